// The side lists of a device: ringtones (Ringtones.plist), books (Books.plist) and voice memos
// (the recordings folder). The two property lists arrive as local XML files (the session turns
// a binary list into XML when it stages it) and are walked as a tree of elements: the plist, its
// first child (the top dictionary), and in each dictionary its children in document order, a key
// element followed by its value element. Only elements count as children; text between them,
// comments and processing instructions are not part of the walk.

#include "core/common/TextUtil.h"
#include "core/device/IpodDevice.h"
#include "core/music/IpodMusicDb.h"

#include <pugixml.hpp>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace melodrift {

namespace {

constexpr const char* cRingtonePrefix = "/iTunes_Control/Ringtones/";
constexpr std::uint32_t cRingtoneLength = 30;
constexpr const char* cRingtoneLengthText = "0:30";
constexpr const char* cBookPrefix = "Books/";
constexpr const char* cVoiceMemoAlbum = "Voice memo";
constexpr const char* cVoiceMemoGenre = "m4a";
constexpr const char* cVoiceMemoPrefix = "Recordings/";

// A ringtone entry names its four tags; a book entry its three fields.
constexpr int cRingtoneTags = 4;
constexpr int cBookFields = 3;

// Whitespace-only text is kept when it is an element's only content: a value of blanks stays
// what the device stored.
constexpr unsigned cParseOptions = pugi::parse_default | pugi::parse_ws_pcdata_single;

using TElements = std::vector<pugi::xml_node>;

TElements ChildElements(const pugi::xml_node& ANode)
{
    TElements children;
    for (pugi::xml_node child = ANode.first_child(); child; child = child.next_sibling())
        if (child.type() == pugi::node_element)
            children.push_back(child);
    return children;
}

// The element's text content: every piece of character data below it, in document order. The
// walk keeps no stack of its own, so a deeply nested list cannot exhaust the thread's.
void AppendText(const pugi::xml_node& ANode, std::string& AText)
{
    for (pugi::xml_node node = ANode.first_child(); node;) {
        if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata)
            AText += node.value();
        if (node.first_child()) {
            node = node.first_child();
            continue;
        }
        while (!node.next_sibling()) {
            node = node.parent();
            if (node == ANode)
                return;
        }
        node = node.next_sibling();
    }
}

std::string ElementText(const pugi::xml_node& ANode)
{
    std::string text;
    AppendText(ANode, text);
    return text;
}

bool TextIs(const pugi::xml_node& ANode, std::string_view AWord)
{
    return SameText(ElementText(ANode), AWord);
}

// The value element that follows the key AWord among the top dictionary's children, or an
// empty node. Keys are searched at every position but the last, values included.
pugi::xml_node TopValue(const pugi::xml_document& ADoc, std::string_view AWord)
{
    const TElements roots = ChildElements(ADoc.document_element());
    if (roots.empty())
        return {};
    const TElements top = ChildElements(roots.front());
    if (top.size() < 2)
        return {};
    for (std::size_t i = 0; i + 1 < top.size(); ++i)
        if (TextIs(top[i], AWord))
            return top[i + 1];
    return {};
}

void FillRingtone(TTrackItem& ATrack, const pugi::xml_node& AEntry)
{
    // Every element but the last is compared, values as well as keys: a value that reads like
    // a tag name takes the element after it.
    const TElements tags = ChildElements(AEntry);
    int hits = 0;
    for (std::size_t j = 0; j + 1 < tags.size() && hits < cRingtoneTags; ++j) {
        const std::string text = ElementText(tags[j]);
        std::string* field = nullptr;
        if (SameText(text, "Name"))
            field = &ATrack.FTitle;
        else if (SameText(text, "Album"))
            field = &ATrack.FAlbum;
        else if (SameText(text, "Artist"))
            field = &ATrack.FArtist;
        else if (SameText(text, "Genre"))
            field = &ATrack.FGenre;
        if (field != nullptr) {
            *field = ElementText(tags[j + 1]);
            ++hits;
        }
    }
}

void FillBook(TTrackItem& ATrack, const TElements& AFields)
{
    int hits = 0;
    for (std::size_t j = 0; j + 1 < AFields.size() && hits < cBookFields; ++j) {
        const std::string text = ElementText(AFields[j]);
        if (SameText(text, "Name")) {
            ATrack.FTitle = ElementText(AFields[j + 1]);
            ++hits;
        } else if (SameText(text, "Path")) {
            ATrack.FLocation = cBookPrefix + ElementText(AFields[j + 1]);
            ++hits;
        } else if (SameText(text, "Artist")) {
            ATrack.FArtist = ElementText(AFields[j + 1]);
            ++hits;
        }
    }
}

void WalkRingtones(TIpodMusicDb& AMusic, const pugi::xml_document& ADoc)
{
    const pugi::xml_node list = TopValue(ADoc, "Ringtones");
    if (!list)
        return;
    const TElements entries = ChildElements(list);
    TTrackList& tracks = AMusic.Tracks();
    for (std::size_t i = 0; i + 1 < entries.size(); i += 2) {
        const std::string key = ElementText(entries[i]);
        // The key is the ringtone's file name; other entries of the list are skipped with their value.
        if (TIpodMusicDb::MediaKindOfExt(key) != TMediaKind::mkRingtone)
            continue;
        TTrackItem& track = tracks.Add();
        track.SetFresh();
        track.FLength = cRingtoneLength;
        track.FLocation = cRingtonePrefix + key;
        track.FLengthText = cRingtoneLengthText;
        track.FMediaKind = TMediaKind::mkRingtone;
        tracks.CountChecked(track.FSize);
        FillRingtone(track, entries[i + 1]);
    }
}

void WalkBooks(TIpodMusicDb& AMusic, const pugi::xml_document& ADoc)
{
    const pugi::xml_node list = TopValue(ADoc, "Books");
    if (!list)
        return;
    TTrackList& tracks = AMusic.Tracks();
    for (pugi::xml_node entry = list.first_child(); entry; entry = entry.next_sibling()) {
        if (entry.type() != pugi::node_element)
            continue;
        // A dictionary of one key and its value does not describe a book.
        const TElements fields = ChildElements(entry);
        if (fields.size() <= 2)
            continue;
        TTrackItem& track = tracks.Add();
        track.SetFresh();
        track.FMediaKind = TMediaKind::mkBook;
        tracks.CountChecked(track.FSize);
        FillBook(track, fields);
    }
}

// Stages a property list, walks it and removes the staged copy. A list that is missing, cannot
// be parsed or fails during the walk ends quietly: the session has logged a failed copy, and
// the tracks appended before a failure stay. True when the list was staged, parsed and walked.
template <typename TStage, typename TWalk> bool ReadPlist(TIpodMusicDb& AMusic, TStage AStage, TWalk AWalk)
{
    TIpodDevice* device = AMusic.Device();
    if (device == nullptr)
        return false;
    std::string path;
    bool result = false;
    try {
        AStage(*device, path);
        if (path.empty())
            return false;
        pugi::xml_document doc;
        if (doc.load_file(path.c_str(), cParseOptions)) {
            AWalk(AMusic, doc);
            result = true;
        }
    } catch (...) {
        result = false;
    }
    // Only an iOS device stages its lists; the session removes nothing but its own work file.
    if (!path.empty())
        device->DeleteStaged(path);
    return result;
}

} // namespace

bool TIpodMusicDb::ReadRingtones()
{
    return ReadPlist(
        *this, [](TIpodDevice& ADevice, std::string& APath) { ADevice.StageRingtonesPlist(APath); },
        WalkRingtones);
}

bool TIpodMusicDb::ReadBooks()
{
    // Books.plist lists the books the user added; Purchases.plist is not read.
    return ReadPlist(
        *this, [](TIpodDevice& ADevice, std::string& APath) { ADevice.StageBooksPlist(false, APath); },
        WalkBooks);
}

int TIpodMusicDb::ReadVoiceMemos()
{
    if (FDevice == nullptr)
        return 0;
    try {
        std::vector<std::string> names;
        const int count = FDevice->ListRecordings(names);
        for (const std::string& name : names) {
            TTrackItem& track = FTracks.Add();
            track.SetFresh();
            track.FAlbum = cVoiceMemoAlbum;
            track.FGenre = cVoiceMemoGenre;
            track.FMediaKind = TMediaKind::mkVoiceMemo;
            // "Memo 12.m4a" is titled "Memo 12"; a name without a dot has no title.
            const auto dot = name.find('.');
            if (dot != std::string::npos)
                track.FTitle = name.substr(0, dot);
            // Both kinds of device keep their recordings in /Recordings at the root, the folder
            // they are listed from and copied from.
            track.FLocation = cVoiceMemoPrefix + name;
            FTracks.CountChecked(track.FSize);
        }
        return count;
    } catch (...) {
        return 0;
    }
}

} // namespace melodrift
