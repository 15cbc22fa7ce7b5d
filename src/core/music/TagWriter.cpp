// Rating and play count written into a music file's own tags, and the two tags the library
// index reads back.
#include "core/music/TagWriter.h"

#include "core/common/FileUtil.h"
#include "core/common/TextUtil.h"

#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/popularimeterframe.h>
#include <taglib/tag.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tpropertymap.h>
#include <taglib/xiphcomment.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace melodrift {

namespace {

// The email of the POPM frame that carries our rating and play count.
constexpr const char* cPopmEmail = "no@email";

// FMPS ratings run from 0 to 1.
std::string FmpsRating(int ARating)
{
    char text[16];
    std::snprintf(text, sizeof(text), "%d.%02d", ARating / 100, ARating % 100);
    std::string result = text;
    while (result.back() == '0' && result[result.size() - 2] != '.')
        result.pop_back();
    return result;
}

int PopmRating(int ARating)
{
    return (ARating * 255 + 50) / 100;
}

void SetTxxx(TagLib::ID3v2::Tag& ATag, const char* ADescription, const std::string& AValue)
{
    const TagLib::ID3v2::FrameList frames = ATag.frameList("TXXX");
    for (TagLib::ID3v2::Frame* frame : frames) {
        auto* txxx = dynamic_cast<TagLib::ID3v2::UserTextIdentificationFrame*>(frame);
        if (txxx != nullptr && SameText(txxx->description().to8Bit(true), ADescription))
            ATag.removeFrame(frame, true);
    }
    ATag.addFrame(new TagLib::ID3v2::UserTextIdentificationFrame(
        ADescription, TagLib::StringList(TagLib::String(AValue)), TagLib::String::Latin1));
}

void SetPopm(TagLib::ID3v2::Tag& ATag, std::optional<int> ARating, std::optional<int> APlayCount)
{
    TagLib::ID3v2::PopularimeterFrame* popm = nullptr;
    for (TagLib::ID3v2::Frame* frame : ATag.frameList("POPM")) {
        auto* candidate = dynamic_cast<TagLib::ID3v2::PopularimeterFrame*>(frame);
        if (candidate != nullptr && candidate->email() == cPopmEmail) {
            popm = candidate;
            break;
        }
    }
    if (popm == nullptr) {
        popm = new TagLib::ID3v2::PopularimeterFrame();
        popm->setEmail(cPopmEmail);
        ATag.addFrame(popm);
    }
    if (ARating)
        popm->setRating(PopmRating(*ARating));
    if (APlayCount)
        popm->setCounter(static_cast<unsigned int>(*APlayCount));
}

// Writes rating and play count into the file's own tags; a file TagLib cannot open or save keeps
// its tags as they were.
void WriteTagCountsInPlace(const std::string& APath, std::optional<int> ARating, std::optional<int> APlayCount)
{
    TagLib::FileRef ref(APath.c_str(), false);
    if (ref.isNull())
        return;
    TagLib::File* file = ref.file();
    const std::optional<std::string> rating = ARating ? std::optional(FmpsRating(*ARating)) : std::nullopt;
    const std::optional<std::string> playCount =
        APlayCount ? std::optional(std::to_string(*APlayCount)) : std::nullopt;

    if (auto* mpeg = dynamic_cast<TagLib::MPEG::File*>(file)) {
        TagLib::ID3v2::Tag* tag = mpeg->ID3v2Tag(true);
        // An ID3v2.3 tag stays 2.3: some players read nothing newer.
        const auto version = tag->header()->majorVersion() == 3 ? TagLib::ID3v2::v3 : TagLib::ID3v2::v4;
        if (rating)
            SetTxxx(*tag, "FMPS_Rating", *rating);
        if (playCount)
            SetTxxx(*tag, "FMPS_Playcount", *playCount);
        SetPopm(*tag, ARating, APlayCount);
        mpeg->save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone, version, TagLib::File::DoNotDuplicate);
        return;
    }
    if (auto* mp4 = dynamic_cast<TagLib::MP4::File*>(file)) {
        TagLib::MP4::Tag* tag = mp4->tag();
        if (tag == nullptr)
            return;
        if (rating)
            tag->setItem("----:com.apple.iTunes:FMPS_Rating", TagLib::MP4::Item(TagLib::StringList(*rating)));
        if (playCount)
            tag->setItem("----:com.apple.iTunes:FMPS_Playcount",
                         TagLib::MP4::Item(TagLib::StringList(*playCount)));
        mp4->save();
        return;
    }
    TagLib::Ogg::XiphComment* xiph = nullptr;
    if (auto* flac = dynamic_cast<TagLib::FLAC::File*>(file))
        xiph = flac->xiphComment(true);
    else
        xiph = dynamic_cast<TagLib::Ogg::XiphComment*>(file->tag());
    if (xiph != nullptr) {
        if (rating)
            xiph->addField("FMPS_RATING", *rating, true);
        if (playCount)
            xiph->addField("FMPS_PLAYCOUNT", *playCount, true);
        file->save();
        return;
    }
    // Other formats store the names the way their own tags do.
    TagLib::PropertyMap properties = file->properties();
    if (rating)
        properties.replace("FMPS_RATING", TagLib::StringList(*rating));
    if (playCount)
        properties.replace("FMPS_PLAYCOUNT", TagLib::StringList(*playCount));
    file->setProperties(properties);
    file->save();
}

} // namespace

// Tags are written into a copy that replaces the file only when its size stayed the same: a
// transfer recognises a file it copied before by its size, so a tag that grew the file would
// make the next transfer copy the track again. A crash meanwhile leaves the file as it was.
void WriteTagCounts(const std::string& APath, std::optional<int> ARating, std::optional<int> APlayCount)
{
    struct stat entry {};
    if (lstat(APath.c_str(), &entry) != 0 || !S_ISREG(entry.st_mode))
        return; // a link keeps the file it leads to as it is
    const std::int64_t size = FileSizeOf(APath);
    const std::string folder = std::filesystem::path(APath).parent_path().string();
    std::string templ = folder + "/.tags-XXXXXX";
    std::vector<char> name(templ.begin(), templ.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0)
        return;
    ::close(fd);
    const std::string copy(name.data());
    if (CopyLocalFile(APath, copy, false) == 0) {
        struct stat st {};
        if (stat(APath.c_str(), &st) == 0)
            chmod(copy.c_str(), st.st_mode & 07777);
        WriteTagCountsInPlace(copy, ARating, APlayCount);
        if (FileSizeOf(copy) == size && rename(copy.c_str(), APath.c_str()) == 0)
            return;
    }
    unlink(copy.c_str());
}

void ReadTitleArtist(const std::string& APath, std::string& ATitle, std::string& AArtist)
{
    TagLib::FileRef ref(APath.c_str(), false);
    if (ref.isNull() || ref.tag() == nullptr)
        return;
    ATitle = ref.tag()->title().to8Bit(true);
    AArtist = ref.tag()->artist().to8Bit(true);
}

} // namespace melodrift
