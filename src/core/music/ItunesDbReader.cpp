// The iTunesDB / iTunesCDB reader: the binary music database of classic iPods, and the
// fallback of every device whose SQLite library cannot be read. The chunk tree is walked once,
// in file order, by the lengths in the chunk headers; a classic iPod's iTunesDB is read in
// windows of the file as the walk goes, an iTunesCDB or a database read over AFC is held whole.
// Every read is checked against the data, so a damaged database ends in a log line.

#include "core/common/ByteReader.h"
#include "core/common/WindowReader.h"
#include "core/device/IpodDevice.h"
#include "core/music/IpodMusicDb.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace melodrift {

namespace {

constexpr const char* cMhbdIncorrect = "MHDB incorrect";
// The closing U+051E has always been part of this line; users' logs and support know it so.
constexpr const char* cReadException = "Exception on reading iTunesDb\xD4\x9E";

constexpr std::size_t cInflatePiece = 4096;
// A real iTunesCDB body inflates to a few times its size; the cap keeps a crafted zlib stream
// from taking the machine's memory.
constexpr std::uint64_t cMaxInflateRatio = 64;
constexpr std::uint64_t cMaxInflated = std::uint64_t{1} << 30;

// Bytes each walk reads from the start of a chunk.
constexpr std::size_t cMhbdRead = 24;
constexpr std::size_t cMhsdRead = 16;
constexpr std::size_t cListRead = 12; // mhlt, mhlp
constexpr std::size_t cMhitRead = 212;
constexpr std::size_t cMhodRead = 40;
constexpr std::size_t cMhypRead = 48;
constexpr std::size_t cMhipRead = 36;

// A chunk whose total length cannot even hold its tag and two lengths ends the walk it is in
// (0 most of all: stepping by it would stand still). This also bounds every walk, whatever
// count a header claims, by the size of the buffer.
constexpr std::uint32_t cMinChunkLength = 12;

// String mhods below this type hold text; the others (smart rules, playlist column
// settings, ...) are skipped by their length.
constexpr std::uint32_t cFirstNonString = 15;
constexpr std::uint32_t cSmartPlaylistMhod = 50;
// The encoding field of a string mhod: 2 is UTF-8, everything else UTF-16LE.
constexpr std::uint32_t cUtf8Encoding = 2;

class TInflateError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

struct TMhod
{
    std::uint32_t Length = 0; // 0: not an mhod
    std::uint32_t Type = 0;
    std::size_t TextOffset = 0;
    std::uint32_t TextSize = 0;
    bool Utf8 = false;
};

// iTunesCDB keeps the mhbd header uncompressed and compresses everything after it as one zlib
// stream. The stream's bytes become the header followed by the inflated body.
void InflateCdb(TMemoryStream& AStream)
{
    const TByteReader reader(AStream.Data(), AStream.Size());
    reader.Need(0, cMhbdRead);
    const std::size_t headerLength = reader.U32(4);
    reader.Need(0, headerLength);
    const std::size_t packedSize = AStream.Size() - headerLength;
    const std::uint64_t limit =
        std::min<std::uint64_t>(static_cast<std::uint64_t>(packedSize) * cMaxInflateRatio, cMaxInflated);

    z_stream zs{};
    if (inflateInit(&zs) != Z_OK)
        throw TInflateError("zlib: cannot start inflating");
    struct TEnd
    {
        z_stream& Zs;
        ~TEnd() { inflateEnd(&Zs); }
    } end{zs};

    std::vector<std::uint8_t> image(AStream.Data(), AStream.Data() + headerLength);
    const std::uint8_t* input = AStream.Data() + headerLength;
    std::size_t inputLeft = packedSize;
    std::uint8_t piece[cInflatePiece];
    std::uint64_t inflated = 0;
    for (;;) {
        if (zs.avail_in == 0 && inputLeft > 0) {
            const auto take = static_cast<uInt>(std::min<std::size_t>(inputLeft, UINT_MAX));
            zs.next_in = const_cast<Bytef*>(input); // zlib's API is not const-correct
            zs.avail_in = take;
            input += take;
            inputLeft -= take;
        }
        zs.next_out = piece;
        zs.avail_out = cInflatePiece;
        const int rc = inflate(&zs, Z_NO_FLUSH);
        const std::size_t produced = cInflatePiece - zs.avail_out;
        if (produced > limit - inflated)
            throw TInflateError("zlib: inflated iTunesCDB exceeds its size limit");
        inflated += produced;
        image.insert(image.end(), piece, piece + produced);
        if (rc == Z_STREAM_END)
            break;
        // Z_BUF_ERROR with room left in the piece means the input ran out: a cut stream gives
        // what it holds, and the walk reports what is missing.
        if (rc == Z_BUF_ERROR && inputLeft == 0 && zs.avail_in == 0)
            break;
        if (rc != Z_OK && rc != Z_BUF_ERROR)
            throw TInflateError(std::string("zlib: ") + (zs.msg ? zs.msg : "inflate failed"));
    }
    AStream.Bytes().swap(image);
    AStream.SetPosition(0);
}

// Reads the mhod header at APos; a chunk with another tag gives Length 0 and Type 0. The text
// of a string mhod is checked against the data here and decoded only by those that keep it.
TMhod ReadMhod(TWindowReader& AReader, std::size_t APos)
{
    TMhod mhod;
    const std::uint8_t* header = AReader.At(APos, cMhodRead);
    if (!TWindowReader::TagIs(header, "mhod"))
        return mhod;
    mhod.Length = TWindowReader::Le32(header + 8);
    mhod.Type = TWindowReader::Le32(header + 12);
    if (mhod.Type < cFirstNonString) {
        mhod.Utf8 = TWindowReader::Le32(header + 24) == cUtf8Encoding;
        mhod.TextSize = TWindowReader::Le32(header + 28);
        mhod.TextOffset = APos + cMhodRead;
        if (!AReader.Has(mhod.TextOffset, mhod.TextSize))
            throw TShortRead(mhod.TextOffset, mhod.TextSize);
    }
    return mhod;
}

void MhodText(TWindowReader& AReader, const TMhod& AMhod, std::string& AText)
{
    const std::uint8_t* text = AReader.At(AMhod.TextOffset, AMhod.TextSize);
    if (AMhod.Utf8)
        DecodeUtf8(text, AMhod.TextSize, AText);
    else
        DecodeUtf16Le(text, AMhod.TextSize, AText);
}

// AList is the mhsd start plus its header length. False only when no mhlt is there.
bool ReadTrackList(TIpodMusicDb& ADb, TWindowReader& AReader, std::size_t AList)
{
    const std::uint8_t* list = AReader.At(AList, cListRead);
    if (!TWindowReader::TagIs(list, "mhlt"))
        return false;
    const std::uint32_t count = TWindowReader::Le32(list + 8);
    std::size_t q = AList + TWindowReader::Le32(list + 4);
    ADb.ClearTracks();
    TTrackList& tracks = ADb.Tracks();
    std::string texts[6]; // by mhod type 1 title, 2 location, 3 album, 4 artist, 5 genre
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* mhit = AReader.At(q, cMhitRead);
        const std::uint32_t headerLength = TWindowReader::Le32(mhit + 4);
        const std::uint32_t totalLength = TWindowReader::Le32(mhit + 8);
        const std::uint32_t mhodCount = TWindowReader::Le32(mhit + 12);
        const std::uint32_t id = TWindowReader::Le32(mhit + 16);
        const std::uint8_t rating = mhit[31];
        const std::uint32_t size = TWindowReader::Le32(mhit + 36);
        const std::uint32_t length = TWindowReader::Le32(mhit + 40);
        const std::uint32_t playCount = TWindowReader::Le32(mhit + 80);
        if (totalLength < cMinChunkLength)
            break;
        // The strings come first so that a track cut short by the end of the data never
        // enters the model half read.
        for (std::string& text : texts)
            text.clear();
        std::size_t r = q + headerLength;
        for (std::uint32_t j = 0; j < mhodCount; ++j) {
            const TMhod mhod = ReadMhod(AReader, r);
            if (mhod.Length < cMinChunkLength)
                break;
            if (mhod.Type >= 1 && mhod.Type <= 5)
                MhodText(AReader, mhod, texts[mhod.Type]);
            r += mhod.Length;
        }

        TTrackItem& track = tracks.Add();
        track.SetFresh();
        track.FId = id;
        track.FRating = rating;
        track.FSize = size;
        track.FLength = length;
        track.FPlayCount = static_cast<std::int32_t>(playCount);
        track.FTitle = std::move(texts[1]);
        track.FLocation = std::move(texts[2]);
        track.FAlbum = std::move(texts[3]);
        track.FArtist = std::move(texts[4]);
        track.FGenre = std::move(texts[5]);
        track.FMediaKind = TIpodMusicDb::MediaKindOfExt(track.FLocation);
        track.FLengthText = TIpodMusicDb::FormatLength(track.FLength);
        track.FSizeText = ADb.FormatSize(track.FSize);
        tracks.CountChecked(track.FSize);
        ADb.AddToTotal(track.FSize);
        q += totalLength;
    }
    return true;
}

// AList is the mhsd start plus its header length. False only when no mhlp is there.
bool ReadPlayLists(TIpodMusicDb& ADb, TWindowReader& AReader, std::size_t AList)
{
    const std::uint8_t* list = AReader.At(AList, cListRead);
    if (!TWindowReader::TagIs(list, "mhlp"))
        return false;
    const std::uint32_t count = TWindowReader::Le32(list + 8);
    std::size_t q = AList + TWindowReader::Le32(list + 4);
    TPlayLists& playLists = ADb.PlayLists();
    playLists.Clear();
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* mhyp = AReader.At(q, cMhypRead);
        const std::uint32_t headerLength = TWindowReader::Le32(mhyp + 4);
        const std::uint32_t totalLength = TWindowReader::Le32(mhyp + 8);
        const std::uint32_t entryCount = TWindowReader::Le32(mhyp + 16);
        if (totalLength < cMinChunkLength)
            break;
        // The database's first playlist, its master playlist, takes position 0.
        TPlayListItem& playList = playLists.Add();

        // The strings run until the first chunk that is not an mhod, normally the first mhip;
        // the mhod count of the header is not trusted. The end of the data also ends them: an
        // empty last playlist is not a short read.
        std::size_t r = q + headerLength;
        while (r != AReader.Size()) {
            const TMhod mhod = ReadMhod(AReader, r);
            if (mhod.Length < cMinChunkLength)
                break;
            if (mhod.Type == 1)
                MhodText(AReader, mhod, playList.FName);
            else if (mhod.Type == cSmartPlaylistMhod)
                playList.FSmart = true;
            r += mhod.Length;
            if (mhod.Type == 0)
                break;
        }

        // The count is only a hint: every entry takes at least cMinChunkLength bytes.
        playList.FTrackIds.reserve(std::min<std::size_t>(
            entryCount, (AReader.Size() - std::min(r, AReader.Size())) / cMinChunkLength));
        for (std::uint32_t j = 0; j < entryCount; ++j) {
            const std::uint8_t* mhip = AReader.At(r, cMhipRead);
            const std::uint32_t entryLength = TWindowReader::Le32(mhip + 8);
            if (entryLength < cMinChunkLength)
                break;
            if (TWindowReader::TagIs(mhip, "mhip"))
                playList.AddTrackId(TWindowReader::Le32(mhip + 24));
            r += entryLength;
        }
        q += totalLength;
    }
    return true;
}

// The walk of the whole database; true when a track list was read.
bool ReadDatabase(TIpodMusicDb& ADb, TWindowReader& AReader, bool& AResult)
{
    const std::uint8_t* mhbd = AReader.At(0, cMhbdRead);
    if (!TWindowReader::TagIs(mhbd, "mhbd")) {
        ADb.AddLog(cMhbdIncorrect);
        return false;
    }
    const std::uint32_t setCount = TWindowReader::Le32(mhbd + 20);
    std::size_t p = TWindowReader::Le32(mhbd + 4);
    for (std::uint32_t i = 0; i < setCount; ++i) {
        const std::uint8_t* mhsd = AReader.At(p, cMhsdRead);
        const std::uint32_t headerLength = TWindowReader::Le32(mhsd + 4);
        const std::uint32_t totalLength = TWindowReader::Le32(mhsd + 8);
        const std::uint32_t type = TWindowReader::Le32(mhsd + 12);
        if (totalLength < cMinChunkLength)
            break;
        if (type == 1) {
            AResult = ReadTrackList(ADb, AReader, p + headerLength);
            if (!AResult)
                return false;
        } else if (type == 2) {
            if (!ReadPlayLists(ADb, AReader, p + headerLength))
                return AResult;
        }
        p += totalLength;
    }
    return AResult;
}

} // namespace

bool TIpodMusicDb::ReadITunesDb()
{
    if (FDevice == nullptr)
        return false;
    TMemoryStream stream;
    bool compressed = false;
    int fd = -1;
    std::size_t size = 0;
    if (!FDevice->OpenMusicDb(stream, compressed, fd, size))
        return false;
    if (fd < 0)
        return ReadITunesDbStream(stream, compressed);
    // A classic iPod's iTunesDB is walked in windows of the file, never held whole.
    struct TClose
    {
        int Fd;
        ~TClose() { ::close(Fd); }
    } close{fd};
    bool result = false;
    try {
        TWindowReader reader(fd, size);
        return ReadDatabase(*this, reader, result);
    } catch (...) {
        AddLog(cReadException + FDevice->Log());
    }
    return result;
}

bool TIpodMusicDb::ReadITunesDbStream(TMemoryStream& AStream, bool ACompressed)
{
    bool result = false;
    try {
        if (ACompressed)
            InflateCdb(AStream);
        TWindowReader reader(AStream.Data(), AStream.Size());
        return ReadDatabase(*this, reader, result);
    } catch (...) {
        AddLog(cReadException + (FDevice != nullptr ? FDevice->Log() : std::string()));
    }
    return result;
}

} // namespace melodrift
