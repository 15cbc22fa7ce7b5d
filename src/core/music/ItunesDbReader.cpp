// The iTunesDB / iTunesCDB reader: the binary music database of classic iPods, and the
// fallback of every device whose SQLite library cannot be read. The whole file is held in
// memory and the chunk tree is walked once, in file order, by the lengths in the chunk headers;
// every read is checked against the buffer, so a damaged database ends in a log line.

#include "core/common/ByteReader.h"
#include "core/device/IpodDevice.h"
#include "core/music/IpodMusicDb.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <stdexcept>
#include <string>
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
// of a string mhod is checked against the buffer here and decoded only by those that keep it.
TMhod ReadMhod(const TByteReader& AReader, std::size_t APos)
{
    TMhod mhod;
    AReader.Need(APos, cMhodRead);
    if (!AReader.TagIs(APos, "mhod"))
        return mhod;
    mhod.Length = AReader.U32(APos + 8);
    mhod.Type = AReader.U32(APos + 12);
    if (mhod.Type < cFirstNonString) {
        mhod.Utf8 = AReader.U32(APos + 24) == cUtf8Encoding;
        mhod.TextSize = AReader.U32(APos + 28);
        mhod.TextOffset = APos + cMhodRead;
        AReader.Need(mhod.TextOffset, mhod.TextSize);
    }
    return mhod;
}

std::string MhodText(const TByteReader& AReader, const TMhod& AMhod)
{
    return AMhod.Utf8 ? AReader.Utf8(AMhod.TextOffset, AMhod.TextSize)
                      : AReader.Utf16Le(AMhod.TextOffset, AMhod.TextSize);
}

// AList is the mhsd start plus its header length. False only when no mhlt is there.
bool ReadTrackList(TIpodMusicDb& ADb, const TByteReader& AReader, std::size_t AList)
{
    AReader.Need(AList, cListRead);
    if (!AReader.TagIs(AList, "mhlt"))
        return false;
    ADb.ClearTracks();
    TTrackList& tracks = ADb.Tracks();
    const std::uint32_t count = AReader.U32(AList + 8);
    std::size_t q = AList + AReader.U32(AList + 4);
    std::string texts[6]; // by mhod type 1 title, 2 location, 3 album, 4 artist, 5 genre
    for (std::uint32_t i = 0; i < count; ++i) {
        AReader.Need(q, cMhitRead);
        const std::uint32_t headerLength = AReader.U32(q + 4);
        const std::uint32_t totalLength = AReader.U32(q + 8);
        const std::uint32_t mhodCount = AReader.U32(q + 12);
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
                texts[mhod.Type] = MhodText(AReader, mhod);
            r += mhod.Length;
        }

        TTrackItem& track = tracks.Add();
        track.SetFresh();
        track.FId = AReader.U32(q + 16);
        track.FRating = AReader.U8(q + 31);
        track.FSize = AReader.U32(q + 36);
        track.FLength = AReader.U32(q + 40);
        track.FPlayCount = static_cast<std::int32_t>(AReader.U32(q + 80));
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
bool ReadPlayLists(TIpodMusicDb& ADb, const TByteReader& AReader, std::size_t AList)
{
    AReader.Need(AList, cListRead);
    if (!AReader.TagIs(AList, "mhlp"))
        return false;
    TPlayLists& playLists = ADb.PlayLists();
    playLists.Clear();
    const std::uint32_t count = AReader.U32(AList + 8);
    std::size_t q = AList + AReader.U32(AList + 4);
    for (std::uint32_t i = 0; i < count; ++i) {
        AReader.Need(q, cMhypRead);
        const std::uint32_t headerLength = AReader.U32(q + 4);
        const std::uint32_t totalLength = AReader.U32(q + 8);
        const std::uint32_t entryCount = AReader.U32(q + 16);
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
                playList.FName = MhodText(AReader, mhod);
            else if (mhod.Type == cSmartPlaylistMhod)
                playList.FSmart = true;
            r += mhod.Length;
            if (mhod.Type == 0)
                break;
        }

        for (std::uint32_t j = 0; j < entryCount; ++j) {
            AReader.Need(r, cMhipRead);
            const std::uint32_t entryLength = AReader.U32(r + 8);
            if (entryLength < cMinChunkLength)
                break;
            if (AReader.TagIs(r, "mhip"))
                playList.AddTrackId(AReader.U32(r + 24));
            r += entryLength;
        }
        q += totalLength;
    }
    return true;
}

} // namespace

bool TIpodMusicDb::ReadITunesDb()
{
    if (FDevice == nullptr)
        return false;
    TMemoryStream stream;
    bool compressed = false;
    if (!FDevice->LoadMusicDb(stream, compressed))
        return false;
    return ReadITunesDbStream(stream, compressed);
}

bool TIpodMusicDb::ReadITunesDbStream(TMemoryStream& AStream, bool ACompressed)
{
    bool result = false;
    try {
        if (ACompressed)
            InflateCdb(AStream);
        const TByteReader reader(AStream.Data(), AStream.Size());
        reader.Need(0, cMhbdRead);
        if (!reader.TagIs(0, "mhbd")) {
            AddLog(cMhbdIncorrect);
            return false;
        }
        const std::uint32_t setCount = reader.U32(20);
        std::size_t p = reader.U32(4);
        for (std::uint32_t i = 0; i < setCount; ++i) {
            reader.Need(p, cMhsdRead);
            const std::uint32_t headerLength = reader.U32(p + 4);
            const std::uint32_t totalLength = reader.U32(p + 8);
            const std::uint32_t type = reader.U32(p + 12);
            if (totalLength < cMinChunkLength)
                break;
            if (type == 1) {
                result = ReadTrackList(*this, reader, p + headerLength);
                if (!result)
                    return false;
            } else if (type == 2) {
                if (!ReadPlayLists(*this, reader, p + headerLength))
                    return result;
            }
            p += totalLength;
        }
        return result;
    } catch (const std::exception&) {
        AddLog(cReadException + (FDevice != nullptr ? FDevice->Log() : std::string()));
    } catch (...) {
        AddLog(cReadException + (FDevice != nullptr ? FDevice->Log() : std::string()));
    }
    return result;
}

} // namespace melodrift
