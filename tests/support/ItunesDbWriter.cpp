/*
 * Serializes the tracks and playlists gathered by the Add methods into an iTunesDB byte image.
 * Build walks DataSets, puts a track list or a playlist list inside each mhsd, and puts the mhbd
 * header in front. Begin makes every chunk with a zero total length, and PutLe32 patches that
 * length once the chunk's children exist, so children are always built before their parent.
 * BuildCompressed and WriteTo both go through Build, and the free helpers at the end read, patch
 * and search raw bytes for damaged fixtures.
 */
#include "support/ItunesDbWriter.h"

#include <stdexcept>
#include <zlib.h>

namespace melodrift::test {

namespace {

// Header lengths per chunk kind. A chunk's total length is its header length plus every byte
// appended after the header.
constexpr std::uint32_t cMhsdHeader = 0x60;
constexpr std::uint32_t cListHeader = 0x5C; // mhlt, mhlp
constexpr std::uint32_t cMhypHeader = 0x6C;
constexpr std::uint32_t cMhipHeader = 0x4C;
constexpr std::uint32_t cMhodHeader = 0x18;
constexpr std::uint32_t cStringMhodHeader = 0x28; // mhod header and the string header after it
// The mhod type that carries an mhip's position. BuildPlaylist also uses it for the opaque
// column-settings mhod of each playlist.
constexpr std::uint32_t cPositionMhod = 100;

// Low byte first, so 0x12345678 appends 78 56 34 12.
void AppendLe32(std::string& ABytes, std::uint32_t AValue)
{
    for (int i = 0; i < 4; ++i)
        ABytes += static_cast<char>((AValue >> (8 * i)) & 0xFF);
}

// A chunk header: tag, header length, total length (patched by Finish), then zeros to the
// header length.
std::string Begin(std::string_view ATag, std::uint32_t AHeaderLength)
{
    std::string chunk(ATag);
    AppendLe32(chunk, AHeaderLength);
    AppendLe32(chunk, 0);
    // Fields that are patched later with PutLe32 must fall inside this padded header, or PutLe32
    // throws.
    chunk.resize(AHeaderLength, '\0');
    return chunk;
}

void PutByte(std::string& ABytes, std::size_t AOffset, std::uint8_t AValue)
{
    ABytes[AOffset] = static_cast<char>(AValue);
}

std::string StringMhod(std::uint32_t AType, std::string_view AText, std::uint32_t AEncoding, bool ARaw)
{
    // Raw or UTF-8 text keeps its bytes unchanged; any other encoding converts to UTF-16LE, so the
    // length field counts bytes, not characters.
    const std::string text = (ARaw || AEncoding == cItdbUtf8) ? std::string(AText) : Utf16LeBytes(AText);
    std::string mhod = Begin("mhod", cMhodHeader);
    // The total length is 0x18 for the mhod header, plus 16 for the string header (encoding, byte
    // length, 1, 0), plus the text. For example, "Hi" in UTF-16 gives 0x28 + 4 = 0x2C.
    PutLe32(mhod, 8, static_cast<std::uint32_t>(cStringMhodHeader + text.size()));
    PutLe32(mhod, 12, AType);
    AppendLe32(mhod, AEncoding);
    AppendLe32(mhod, static_cast<std::uint32_t>(text.size()));
    AppendLe32(mhod, 1);
    AppendLe32(mhod, 0);
    return mhod + text;
}

// A non-string mhod: its bytes at 24 and 28 would read as an encoding and a string length far
// past any buffer, so a reader that takes it for a string fails.
std::string OpaqueMhod(std::uint32_t AType)
{
    std::string mhod = Begin("mhod", cMhodHeader);
    PutLe32(mhod, 12, AType);
    AppendLe32(mhod, 1);
    AppendLe32(mhod, 0xFFFFFFF0u);
    mhod.append(16, '\xEE');
    // The length is measured after the 16 filler bytes: 0x18 + 8 + 16 = 48.
    PutLe32(mhod, 8, static_cast<std::uint32_t>(mhod.size()));
    return mhod;
}

std::string PositionMhod(std::uint32_t APosition)
{
    std::string mhod = Begin("mhod", cMhodHeader);
    PutLe32(mhod, 12, cPositionMhod);
    // The position goes at offset 24, and the chunk is zero-padded to a 44-byte total.
    AppendLe32(mhod, APosition);
    mhod.resize(44, '\0');
    PutLe32(mhod, 8, static_cast<std::uint32_t>(mhod.size()));
    return mhod;
}

std::string DataSet(std::uint32_t AType, const std::string& ABody)
{
    std::string set = Begin("mhsd", cMhsdHeader);
    PutLe32(set, 8, static_cast<std::uint32_t>(cMhsdHeader + ABody.size()));
    // Offset 12 holds the data set type that Build takes from DataSets.
    PutLe32(set, 12, AType);
    return set + ABody;
}

} // namespace

// The returned reference lets a test set more fields, but a later Add call may reallocate FTracks
// and leave it dangling.
TItdbTrack& TItunesDbWriter::AddTrack(std::uint32_t AId, std::string ATitle, std::string ALocation)
{
    TItdbTrack& track = FTracks.emplace_back();
    track.Id = AId;
    track.Title = std::move(ATitle);
    track.Location = std::move(ALocation);
    return track;
}

TItdbPlaylist& TItunesDbWriter::AddPlaylist(std::string AName, std::vector<std::uint32_t> ATrackIds)
{
    TItdbPlaylist& playlist = FPlaylists.emplace_back();
    playlist.Name = std::move(AName);
    playlist.TrackIds = std::move(ATrackIds);
    return playlist;
}

TItdbPlaylist& TItunesDbWriter::AddSmartPlaylist(std::string AName, std::vector<std::uint32_t> ATrackIds)
{
    TItdbPlaylist& playlist = AddPlaylist(std::move(AName), std::move(ATrackIds));
    playlist.Smart = true;
    return playlist;
}

// The empty TrackIds are filled only at build time, so tracks added after this call are still
// listed.
TItdbPlaylist& TItunesDbWriter::AddMasterPlaylist(std::string AName)
{
    TItdbPlaylist& playlist = AddPlaylist(std::move(AName));
    playlist.Master = true;
    return playlist;
}

std::string TItunesDbWriter::BuildTrack(const TItdbTrack& ATrack) const
{
    std::string mhods;
    std::uint32_t mhodCount = 0;
    for (const TItdbMhod& extra : ATrack.Extra) {
        // Extras come first. Types 15 and up become opaque mhods, and mhodCount covers them so
        // offset 12 matches the number of children.
        mhods += extra.Type < 15 ? StringMhod(extra.Type, extra.Text, extra.Encoding, extra.Raw)
                                 : OpaqueMhod(extra.Type);
        ++mhodCount;
    }
    const std::string* strings[] = {&ATrack.Title, &ATrack.Location, &ATrack.Album, &ATrack.Artist,
                                    &ATrack.Genre};
    // Type t reads strings[t-1], so 1 is Title and 5 is Genre. A track with only a title and a
    // location gets two mhods.
    for (std::uint32_t type = 1; type <= 5; ++type) {
        if (strings[type - 1]->empty())
            continue;
        mhods += StringMhod(type, *strings[type - 1], ATrack.Encoding, false);
        ++mhodCount;
    }

    std::string mhit = Begin("mhit", MhitHeaderLength);
    // The fixed writes below reach offset 88, so a MhitHeaderLength below 88 makes PutLe32 throw.
    PutLe32(mhit, 8, static_cast<std::uint32_t>(MhitHeaderLength + mhods.size()));
    PutLe32(mhit, 12, mhodCount);
    PutLe32(mhit, 16, ATrack.Id);
    PutLe32(mhit, 20, 1);        // visible
    mhit.replace(24, 4, "3PM "); // file type, stored backwards as an iPod does
    PutByte(mhit, 30, 1);        // compilation flag beside the rating
    PutByte(mhit, 31, ATrack.Rating);
    PutLe32(mhit, 32, 0xFFFFFFFFu); // modification time
    PutLe32(mhit, 36, ATrack.Size);
    PutLe32(mhit, 40, ATrack.Length);
    PutLe32(mhit, 44, 7);           // track number
    PutLe32(mhit, 76, 0xABCDEF01u); // sound check
    PutLe32(mhit, 80, ATrack.PlayCount);
    PutLe32(mhit, 84, ATrack.PlayCount + 1000); // plays since the last sync
    return mhit + mhods;
}

std::string TItunesDbWriter::BuildPlaylist(const TItdbPlaylist& APlaylist, std::uint32_t AIndex) const
{
    // The name is always written as UTF-16, whatever the tracks use.
    std::string body = StringMhod(1, APlaylist.Name, cItdbUtf16, false);
    std::uint32_t mhodCount = 1;
    if (APlaylist.Smart) {
        body += OpaqueMhod(50);
        body += OpaqueMhod(51);
        mhodCount += 2;
    }
    body += OpaqueMhod(cPositionMhod); // the column settings every playlist carries
    ++mhodCount;

    std::vector<std::uint32_t> ids = APlaylist.TrackIds;
    // A master with explicit ids keeps them; only an empty master gets every track.
    if (APlaylist.Master && ids.empty())
        for (const TItdbTrack& track : FTracks)
            ids.push_back(track.Id);
    std::uint32_t position = 0;
    for (const std::uint32_t id : ids) {
        std::string mhip = Begin("mhip", cMhipHeader);
        const std::string child = PositionMhod(position);
        PutLe32(mhip, 8, static_cast<std::uint32_t>(cMhipHeader + child.size()));
        PutLe32(mhip, 12, 1);
        // Positions count from 0, so the third entry has position 2 and group id 0x1002.
        PutLe32(mhip, 20, position + 0x1000); // group id
        PutLe32(mhip, 24, id);
        PutLe32(mhip, 28, 0xFFFFFFFFu); // time added
        body += mhip + child;
        ++position;
    }

    std::string mhyp = Begin("mhyp", cMhypHeader);
    PutLe32(mhyp, 8, static_cast<std::uint32_t>(cMhypHeader + body.size()));
    PutLe32(mhyp, 12, mhodCount);
    // Offset 16 counts the mhips (track entries), while offset 12 counts the mhods.
    PutLe32(mhyp, 16, static_cast<std::uint32_t>(ids.size()));
    PutByte(mhyp, 20, APlaylist.Master ? 1 : 0);
    // AIndex is the order in which Build writes the playlist, so ids run 0x5EED0000, 0x5EED0001
    // and on, masters first.
    PutLe32(mhyp, 28, 0x5EED0000u + AIndex); // playlist id
    return mhyp + body;
}

std::string TItunesDbWriter::Build() const
{
    std::string sets;
    // Each entry yields one mhsd in this order, duplicates included, and offset 20 of the mhbd
    // records how many.
    for (const std::uint32_t type : DataSets) {
        std::string body;
        if (type == 1) {
            body = Begin("mhlt", cListHeader);
            // For mhlt and mhlp, offset 8 is the child count, not a length.
            PutLe32(body, 8, static_cast<std::uint32_t>(FTracks.size()));
            // Capacity hint only: an assumed five string mhods of about 80 bytes per track.
            body.reserve(body.size() + FTracks.size() * (MhitHeaderLength + 5 * 80));
            for (const TItdbTrack& track : FTracks)
                body += BuildTrack(track);
        } else if (type == 2) {
            body = Begin("mhlp", cListHeader);
            PutLe32(body, 8, static_cast<std::uint32_t>(FPlaylists.size()));
            std::uint32_t index = 0;
            // Masters are written first and then the rest, each group in insertion order; the
            // header's count still includes every playlist.
            for (const TItdbPlaylist& playlist : FPlaylists)
                if (playlist.Master)
                    body += BuildPlaylist(playlist, index++);
            for (const TItdbPlaylist& playlist : FPlaylists)
                if (!playlist.Master)
                    body += BuildPlaylist(playlist, index++);
        } else {
            body = Begin("mhla", cListHeader); // an album list: nothing the reader takes
        }
        sets += DataSet(type, body);
    }
    std::string image = Begin("mhbd", MhbdHeaderLength);
    PutLe32(image, 8, static_cast<std::uint32_t>(MhbdHeaderLength + sets.size()));
    PutLe32(image, 12, 1);
    PutLe32(image, 16, 0x19); // database version
    PutLe32(image, 20, static_cast<std::uint32_t>(DataSets.size()));
    return image + sets;
}

std::string TItunesDbWriter::BuildCompressed() const
{
    // The header bytes, including the uncompressed total length at offset 8, stay as Build wrote
    // them.
    return CompressCdbBody(Build(), MhbdHeaderLength);
}

std::string TItunesDbWriter::WriteTo(TDeviceTreeWriter& ATree, bool ACompressed) const
{
    return ATree.WriteFile(ATree.ItunesFolder() + (ACompressed ? "iTunesCDB" : "iTunesDB"),
                           ACompressed ? BuildCompressed() : Build());
}

std::string CompressCdbBody(std::string_view AImage, std::size_t AHeaderLength)
{
    if (AHeaderLength > AImage.size())
        throw std::invalid_argument("header longer than the image");
    // A header length equal to the image size compresses an empty body.
    const std::string_view body = AImage.substr(AHeaderLength);
    // compressBound gives the worst-case size. compress2 lowers packedSize to the real length, and
    // the buffer is then cut to that length.
    uLongf packedSize = compressBound(static_cast<uLong>(body.size()));
    std::string packed(packedSize, '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
                  reinterpret_cast<const Bytef*>(body.data()), static_cast<uLong>(body.size()),
                  Z_BEST_SPEED) != Z_OK)
        throw std::runtime_error("zlib cannot compress");
    packed.resize(packedSize);
    return std::string(AImage.substr(0, AHeaderLength)) + packed;
}

// Decodes by lead byte, and continuation bytes are only masked. A lead byte whose sequence would
// run past the end is written as one unit of its own value. Code points from 0x10000 become a
// surrogate pair: U+1F600 minus 0x10000 is 0xF600, which gives D83D DE00.
std::string Utf16LeBytes(std::string_view AUtf8)
{
    std::string out;
    std::size_t i = 0;
    const auto byte = [&](std::size_t AAt) { return static_cast<std::uint8_t>(AUtf8[AAt]); };
    const auto unit = [&](std::uint32_t AUnit) {
        out += static_cast<char>(AUnit & 0xFF);
        out += static_cast<char>(AUnit >> 8);
    };
    while (i < AUtf8.size()) {
        std::uint32_t code = byte(i);
        std::size_t length = 1;
        if (code >= 0xF0 && i + 3 < AUtf8.size()) {
            code = ((code & 0x07) << 18) | ((byte(i + 1) & 0x3F) << 12) | ((byte(i + 2) & 0x3F) << 6) |
                   (byte(i + 3) & 0x3F);
            length = 4;
        } else if (code >= 0xE0 && i + 2 < AUtf8.size()) {
            code = ((code & 0x0F) << 12) | ((byte(i + 1) & 0x3F) << 6) | (byte(i + 2) & 0x3F);
            length = 3;
        } else if (code >= 0xC0 && i + 1 < AUtf8.size()) {
            code = ((code & 0x1F) << 6) | (byte(i + 1) & 0x3F);
            length = 2;
        }
        if (code >= 0x10000) {
            code -= 0x10000;
            unit(0xD800 + (code >> 10));
            unit(0xDC00 + (code & 0x3FF));
        } else {
            unit(code);
        }
        i += length;
    }
    return out;
}

void PutLe32(std::string& ABytes, std::size_t AOffset, std::uint32_t AValue)
{
    // Overwrites in place and never grows the string, unlike AppendLe32.
    if (AOffset + 4 > ABytes.size())
        throw std::out_of_range("PutLe32 past the end");
    for (int i = 0; i < 4; ++i)
        ABytes[AOffset + static_cast<std::size_t>(i)] = static_cast<char>((AValue >> (8 * i)) & 0xFF);
}

std::uint32_t GetLe32(std::string_view ABytes, std::size_t AOffset)
{
    if (AOffset + 4 > ABytes.size())
        throw std::out_of_range("GetLe32 past the end");
    std::uint32_t value = 0;
    // Reading from the highest byte down means bytes 01 00 00 00 give 1.
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | static_cast<std::uint8_t>(ABytes[AOffset + static_cast<std::size_t>(i)]);
    return value;
}

std::size_t FindTag(std::string_view ABytes, std::string_view ATag, int ANth)
{
    std::size_t at = ABytes.find(ATag);
    // Each further search starts one byte past the previous hit. ANth 0 or a negative value
    // returns the first hit.
    for (int i = 0; i < ANth && at != std::string_view::npos; ++i)
        at = ABytes.find(ATag, at + 1);
    return at;
}

void ReplaceTag(std::string& ABytes, std::string_view ATag, std::string_view AReplacement)
{
    // A replacement of the same length keeps every offset and chunk length valid.
    for (std::size_t at = ABytes.find(ATag); at != std::string::npos; at = ABytes.find(ATag, at + 1))
        ABytes.replace(at, ATag.size(), AReplacement);
}

} // namespace melodrift::test
