#include "support/MediaFileWriter.h"

#include <taglib/fileref.h>
#include <taglib/mpegfile.h>
#include <taglib/tag.h>

#include <cstdint>
#include <fstream>
#include <stdexcept>

namespace melodrift::test {

namespace {

void PutBe(std::string& AOut, std::uint64_t AValue, int ABytes)
{
    for (int i = ABytes - 1; i >= 0; --i)
        AOut.push_back(static_cast<char>((AValue >> (8 * i)) & 0xFF));
}

std::string Atom(const char* AType, const std::string& ABody)
{
    std::string atom;
    PutBe(atom, 8 + ABody.size(), 4);
    atom += AType;
    return atom + ABody;
}

// MPEG-1 Layer III, 128 kbit/s, 44.1 kHz, stereo, no CRC: 417-byte frames. Zero side
// information and no main data decode as silence.
std::string SilentMp3()
{
    std::string data;
    for (int i = 0; i < 8; ++i) {
        std::string frame(417, '\0');
        frame[0] = static_cast<char>(0xFF);
        frame[1] = static_cast<char>(0xFB);
        frame[2] = static_cast<char>(0x90);
        data += frame;
    }
    return data;
}

// "fLaC" and the one STREAMINFO block (44.1 kHz, 2 channels, 16 bits, length unknown).
std::string FlacHeader()
{
    std::string data = "fLaC";
    data.push_back(static_cast<char>(0x80)); // last metadata block, type STREAMINFO
    PutBe(data, 34, 3);
    PutBe(data, 4096, 2); // smallest and largest block
    PutBe(data, 4096, 2);
    PutBe(data, 0, 3); // smallest and largest frame: unknown
    PutBe(data, 0, 3);
    PutBe(data, (44100ULL << 44) | (1ULL << 41) | (15ULL << 36), 8);
    data += std::string(16, '\0'); // MD5 of the audio: none
    return data;
}

// ftyp "M4A ", a moov holding only its movie header, and an empty mdat.
std::string M4aHeader()
{
    std::string ftyp = "M4A ";
    PutBe(ftyp, 0, 4);
    ftyp += "M4A mp42isom";
    std::string mvhd;
    PutBe(mvhd, 0, 4);          // version and flags
    PutBe(mvhd, 0, 4);          // created
    PutBe(mvhd, 0, 4);          // modified
    PutBe(mvhd, 1000, 4);       // time scale
    PutBe(mvhd, 0, 4);          // duration
    PutBe(mvhd, 0x00010000, 4); // rate 1.0
    PutBe(mvhd, 0x0100, 2);     // volume 1.0
    mvhd += std::string(10, '\0');
    for (const std::uint32_t value : {0x00010000u, 0u, 0u, 0u, 0x00010000u, 0u, 0u, 0u, 0x40000000u})
        PutBe(mvhd, value, 4); // unity matrix
    mvhd += std::string(24, '\0');
    PutBe(mvhd, 2, 4); // next track id
    return Atom("ftyp", ftyp) + Atom("moov", Atom("mvhd", mvhd)) + Atom("mdat", "");
}

} // namespace

std::string TinyMediaBytes(TTinyMedia AKind)
{
    switch (AKind) {
    case TTinyMedia::tmMp3:
        return SilentMp3();
    case TTinyMedia::tmFlac:
        return FlacHeader();
    case TTinyMedia::tmM4a:
        return M4aHeader();
    }
    return std::string();
}

void WriteTinyMedia(const std::string& APath, TTinyMedia AKind, const std::string& ATitle,
                    const std::string& AArtist, bool AId3v23)
{
    {
        std::ofstream out(APath, std::ios::binary | std::ios::trunc);
        const std::string data = TinyMediaBytes(AKind);
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
        if (!out)
            throw std::runtime_error("cannot write " + APath);
    }
    if (ATitle.empty() && AArtist.empty())
        return;
    TagLib::FileRef ref(APath.c_str(), false);
    if (ref.isNull())
        throw std::runtime_error("TagLib cannot open " + APath);
    ref.tag()->setTitle(TagLib::String(ATitle, TagLib::String::UTF8));
    ref.tag()->setArtist(TagLib::String(AArtist, TagLib::String::UTF8));
    auto* mpeg = dynamic_cast<TagLib::MPEG::File*>(ref.file());
    const bool saved = mpeg != nullptr ? mpeg->save(TagLib::MPEG::File::ID3v2, TagLib::File::StripOthers,
                                                    AId3v23 ? TagLib::ID3v2::v3 : TagLib::ID3v2::v4,
                                                    TagLib::File::DoNotDuplicate)
                                       : ref.save();
    if (!saved)
        throw std::runtime_error("TagLib cannot save " + APath);
}

} // namespace melodrift::test
