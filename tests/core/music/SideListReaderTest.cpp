// The side lists of a device: ringtones and books from the property lists an iOS device keeps
// (stored binary or XML, staged and converted by the session), and voice memos from the
// recordings folder of both kinds of device.
#include "core/device/DeviceKinds.h"
#include "core/music/IpodMusicDb.h"

#include "support/PlistWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace melodrift::test {
namespace {

// The fields a side list sets from its source, in one line: title|album|artist|genre|location.
std::string Describe(const TTrackItem& ATrack)
{
    // Fields are joined in the order title, album, artist, genre, location. An empty field leaves
    // two bars side by side.
    return ATrack.FTitle + "|" + ATrack.FAlbum + "|" + ATrack.FArtist + "|" + ATrack.FGenre + "|" +
           ATrack.FLocation;
}

std::vector<std::string> DescribeAll(const TIpodMusicDb& AMusic)
{
    // Lines follow the order of the collection, so the tests also check the order in which entries
    // were listed.
    std::vector<std::string> lines;
    for (int i = 0; i < AMusic.Tracks().Count(); ++i)
        lines.push_back(Describe(AMusic.Tracks().Items(i)));
    return lines;
}

// What every side-list track shares: fresh, checked, no id, no size, never rated or played.
void ExpectFreshSideTrack(const TTrackItem& ATrack, TMediaKind AKind)
{
    SCOPED_TRACE(Describe(ATrack));
    EXPECT_EQ(ATrack.FMediaKind, AKind);
    EXPECT_TRUE(ATrack.FChecked);
    EXPECT_EQ(ATrack.FId, 0u);
    EXPECT_EQ(ATrack.FSize, 0);
    EXPECT_EQ(ATrack.FSizeText, "");
    EXPECT_EQ(ATrack.FRating, 0);
    EXPECT_EQ(ATrack.FPlayCount, 0);
    EXPECT_EQ(ATrack.FITunesSourceId, -1);
    EXPECT_EQ(ATrack.FITunesTrackId, 0);
    EXPECT_EQ(ATrack.FState, TTransferState::tsNone);
    EXPECT_EQ(ATrack.FDestFile, "");
    // Every ringtone gets a length of 30, whatever its list says; the NONAME entry's Total Time of
    // 1000 is not used. Other kinds get no length.
    if (AKind == TMediaKind::mkRingtone) {
        EXPECT_EQ(ATrack.FLength, 30u);
        EXPECT_EQ(ATrack.FLengthText, "0:30");
    } else {
        EXPECT_EQ(ATrack.FLength, 0u);
        EXPECT_EQ(ATrack.FLengthText, "");
    }
}

std::string FormName(const testing::TestParamInfo<TPlistForm>& AInfo)
{
    // Gives each instance the suffix Binary or Xml in its test name.
    return AInfo.param == TPlistForm::pfBinary ? "Binary" : "Xml";
}

// An iOS device whose lists are stored in the form of the parameter.
class TSideListPlistTest : public testing::TestWithParam<TPlistForm>
{
protected:
    // The tree is built under FTemp, which works because FTemp is declared first and so is
    // constructed first.
    TSideListPlistTest() : FTree(FTemp.Sub("device"), true) { FTree.MakeSkeleton(); }

    // Opens a new session over the tree and replaces any earlier one, so the lists must be written
    // before the first call.
    TIpodDevice& Connect()
    {
        FIos = std::make_unique<TSimSession>(FTree.Root());
        return *FIos->Session;
    }

    // Staged copies are removed again: nothing stays in the session's work folder.
    void ExpectNothingStaged() { EXPECT_EQ(ListNames(FIos->Session->WorkDir()), std::vector<std::string>{}); }

    TTempDir FTemp;
    TDeviceTreeWriter FTree;
    std::unique_ptr<TSimSession> FIos;
};

TEST_P(TSideListPlistTest, RingtonesAreListedWithTheirTags)
{
    std::vector<TRingtoneEntry> entries = {
        MakeRingtone("ABCD.m4r", "Marimba Café", "Töne", "Jörg & Co", "Ringtone"),
        MakeRingtone("EFGH.M4R", "着信音"),
        MakeRingtone("Notes.txt", "Not a ringtone"),
        MakeRingtone("../../../etc/passwd.m4r", "Climber"),
        {"NONAME.m4r", {{"Artist", PlistString("Nobody")}, {"Total Time", PlistInteger(1000)}}},
    };
    WriteRingtonesPlist(FTree, RingtonesPlistXml(entries), GetParam());
    TIpodMusicDb music(&Connect());

    EXPECT_TRUE(music.ReadRingtones());

    // The location is the device's ringtone folder and the key, whatever the key holds: the
    // session refuses a path that leads outside the device when the track is copied.
    EXPECT_EQ(DescribeAll(music),
              (std::vector<std::string>{
                  "Marimba Café|Töne|Jörg & Co|Ringtone|/iTunes_Control/Ringtones/ABCD.m4r",
                  "着信音||||/iTunes_Control/Ringtones/EFGH.M4R",
                  "Climber||||/iTunes_Control/Ringtones/../../../etc/passwd.m4r",
                  "||Nobody||/iTunes_Control/Ringtones/NONAME.m4r",
              }));
    for (int i = 0; i < music.Tracks().Count(); ++i)
        ExpectFreshSideTrack(music.Tracks().Items(i), TMediaKind::mkRingtone);
    // All four listed ringtones are checked, but their sizes are zero, so the checked size stays
    // 0.
    EXPECT_EQ(music.Tracks().CheckedCount(), 4);
    EXPECT_EQ(music.Tracks().CheckedSize(), 0);
    EXPECT_EQ(music.Log(), "");
    ExpectNothingStaged();
}

// A book needs three or more children and a Path to get a location. "One pair only" has two
// children and is dropped, while "Pathless" is listed with an empty location. Paths are prefixed
// with Books/ unchanged.
TEST_P(TSideListPlistTest, BooksAreListedWithTheirPaths)
{
    std::vector<TPlistDict> books = {
        MakeBook("Moby Dick", "moby.epub", "Herman Melville"),
        MakeBook("Ça ira – 第一巻", "Ça ira.pdf"),
        {{"Name", PlistString("One pair only")}},
        MakeBook("Escape", "../../../../etc/shadow"),
        {{"Name", PlistString("Pathless")}, {"Artist", PlistString("Anon")}},
        MakeBook("Unpacked", "1A2B3C4D.epub/"),
    };
    WriteBooksPlist(FTree, BooksPlistXml(books), GetParam());
    TIpodMusicDb music(&Connect());

    EXPECT_TRUE(music.ReadBooks());

    EXPECT_EQ(DescribeAll(music), (std::vector<std::string>{
                                      "Moby Dick||Herman Melville||Books/moby.epub",
                                      "Ça ira – 第一巻||||Books/Ça ira.pdf",
                                      "Escape||||Books/../../../../etc/shadow",
                                      "Pathless||Anon||",
                                      "Unpacked||||Books/1A2B3C4D.epub/",
                                  }));
    for (int i = 0; i < music.Tracks().Count(); ++i)
        ExpectFreshSideTrack(music.Tracks().Items(i), TMediaKind::mkBook);
    EXPECT_EQ(music.Tracks().CheckedCount(), 5);
    EXPECT_EQ(music.Log(), "");
    ExpectNothingStaged();
}

// Lists shaped in ways the device does not write. The walk does not look at element names, so
// a list in an array or a value where a dictionary belongs is walked like any other.
struct TShapeCase
{
    // Names the case in the trace.
    const char* Name;
    bool Books;      // Books.plist, else Ringtones.plist
    std::string Xml; // the whole list
    bool XmlOnly;    // not a valid property list: stored as XML only
    // The description lines the read must list, in order.
    std::vector<std::string> Expected;
};

std::vector<TShapeCase> ShapeCases()
{
    // A ringtone entry carrying only a title, reused by the ringtone cases.
    const std::string tone = PlistDict({{"Name", PlistString("Tone")}});
    // A complete book entry, reused by the book cases.
    const std::string book = PlistDict(MakeBook("Book", "b.epub"));
    // In ValueReadsLikeATag the Album key takes "Name"; that value is then matched as a tag, so
    // the next element, the key "Artist", becomes the title; the Artist key then takes "Bob". In
    // ThreeHitsAtMost the first Path, Name and Artist make three hits, so the second Path is never
    // read.
    return {
        {"EmptyRingtones", false, PlistDocument(PlistDict({{"Ringtones", PlistDict({})}})), false, {}},
        {"NoRingtonesKey",
         false,
         PlistDocument(PlistDict({{"Other", PlistDict({{"A.m4r", tone}})}})),
         false,
         {}},
        {"RingtonesKeyInOtherCase",
         false,
         PlistDocument(PlistDict({{"RINGTONES", PlistDict({{"A.m4r", tone}})}})),
         false,
         {"Tone||||/iTunes_Control/Ringtones/A.m4r"}},
        {"EmptyTopDict", false, PlistDocument("<dict/>"), false, {}},
        {"TopIsAnArray",
         false,
         PlistDocument("<array>" + PlistString("Ringtones") + PlistDict({{"A.m4r", tone}}) + "</array>"),
         false,
         {"Tone||||/iTunes_Control/Ringtones/A.m4r"}},
        {"RingtonesInAnArray",
         false,
         PlistDocument(PlistDict({{"Ringtones", "<array>" + PlistString("B.m4r") + tone + "</array>"}})),
         false,
         {"Tone||||/iTunes_Control/Ringtones/B.m4r"}},
        {"EntryIsAString",
         false,
         PlistDocument(PlistDict({{"Ringtones", PlistDict({{"C.m4r", PlistString("Name")}})}})),
         false,
         {"||||/iTunes_Control/Ringtones/C.m4r"}},
        {"EmptyKeyName",
         false,
         PlistDocument(PlistDict({{"Ringtones", PlistDict({{".m4r", tone}})}})),
         false,
         {"Tone||||/iTunes_Control/Ringtones/.m4r"}},
        {"TagNamesInOtherCase",
         false,
         PlistDocument(
             PlistDict({{"Ringtones", PlistDict({{"D.m4r", PlistDict({{"NAME", PlistString("Loud")},
                                                                      {"genre", PlistString("Pop")}})}})}})),
         false,
         {"Loud|||Pop|/iTunes_Control/Ringtones/D.m4r"}},
        // Values are compared as well as keys: the value "Name" takes the key after it as title.
        {"ValueReadsLikeATag",
         false,
         PlistDocument(
             PlistDict({{"Ringtones", PlistDict({{"E.m4r", PlistDict({{"Album", PlistString("Name")},
                                                                      {"Artist", PlistString("Bob")}})}})}})),
         false,
         {"Artist|Name|Bob||/iTunes_Control/Ringtones/E.m4r"}},
        // Four hits end the search, a repeated tag counting as one of them.
        {"FourHitsAtMost",
         false,
         PlistDocument(
             PlistDict({{"Ringtones", PlistDict({{"F.m4r", PlistDict({{"Name", PlistString("One")},
                                                                      {"Name", PlistString("Two")},
                                                                      {"Album", PlistString("Al")},
                                                                      {"Artist", PlistString("Ar")},
                                                                      {"Genre", PlistString("Ge")}})}})}})),
         true,
         {"Two|Al|Ar||/iTunes_Control/Ringtones/F.m4r"}},
        {"LastKeyWithoutValue",
         false,
         PlistDocument("<dict><key>Ringtones</key><dict><key>G.m4r</key>" + tone +
                       "<key>H.m4r</key></dict></dict>"),
         true,
         {"Tone||||/iTunes_Control/Ringtones/G.m4r"}},
        // Text, comments and CDATA between and inside the elements: only elements are walked,
        // and an element's text is all the character data inside it.
        {"TextAndCommentsBetweenElements",
         false,
         PlistDocument(
             "<dict><!-- list -->stray<key>Ring<![CDATA[tones]]></key>text<dict><?pi x?><key>I.m4r</key>"
             "<dict><key>Name</key><string>In<b>ner</b> &amp; out</string></dict></dict></dict>"),
         true,
         {"Inner & out||||/iTunes_Control/Ringtones/I.m4r"}},
        {"TopKeyWithoutValue", false, PlistDocument("<dict><key>Ringtones</key></dict>"), true, {}},
        {"EmptyPlist", false, PlistDocument(""), true, {}},

        {"EmptyBooks", true, PlistDocument(PlistDict({{"Books", "<array/>"}})), false, {}},
        {"BooksKeyInOtherCase",
         true,
         PlistDocument(PlistDict({{"books", "<array>" + book + "</array>"}})),
         false,
         {"Book||||Books/b.epub"}},
        {"BooksInADict",
         true,
         PlistDocument(PlistDict({{"Books", PlistDict({{"x", book}, {"y", PlistString("s")}})}})),
         false,
         {"Book||||Books/b.epub"}},
        {"BookEntriesNotDicts",
         true,
         PlistDocument(
             PlistDict({{"Books", "<array>" + PlistString("Name") + PlistInteger(3) + book + "</array>"}})),
         false,
         {"Book||||Books/b.epub"}},
        {"BookNameNotAString",
         true,
         PlistDocument(PlistDict({{"Books", "<array>" +
                                                PlistDict({{"Name", PlistInteger(42)},
                                                           {"Path", "<array><string>p</string></array>"}}) +
                                                "</array>"}})),
         false,
         {"42||||Books/p"}},
        // Three children are enough for a book; the last key has no value to read.
        {"BookOfThreeChildren",
         true,
         PlistDocument("<dict><key>Books</key><array><dict><key>Name</key><string>Odd</string><key>Path</key>"
                       "</dict></array></dict>"),
         true,
         {"Odd||||"}},
        {"ThreeHitsAtMost",
         true,
         PlistDocument(PlistDict({{"Books", "<array>" +
                                                PlistDict({{"Path", PlistString("first.epub")},
                                                           {"Name", PlistString("N")},
                                                           {"Artist", PlistString("A")},
                                                           {"Path", PlistString("second.epub")}}) +
                                                "</array>"}})),
         true,
         {"N||A||Books/first.epub"}},
    };
}

// A subclass gives the shape cases their own suite, so the suite can be instantiated separately
// below.
class TSideListShapeTest : public TSideListPlistTest
{
};

TEST_P(TSideListShapeTest, ListsOfEveryShape)
{
    for (const TShapeCase& shape : ShapeCases()) {
        // Cases marked XmlOnly cannot be stored in the binary form, so that run skips them.
        if (shape.XmlOnly && GetParam() == TPlistForm::pfBinary)
            continue;
        SCOPED_TRACE(shape.Name);
        if (shape.Books)
            WriteBooksPlist(FTree, shape.Xml, GetParam());
        else
            WriteRingtonesPlist(FTree, shape.Xml, GetParam());
        // One session serves every case and is opened after the first list is written. Each case
        // writes its list before reading and removes both lists afterwards, so no case sees
        // another's list.
        TIpodMusicDb music(FIos ? FIos->Session.get() : &Connect());

        EXPECT_TRUE(shape.Books ? music.ReadBooks() : music.ReadRingtones());

        EXPECT_EQ(DescribeAll(music), shape.Expected);
        // Every listed entry is checked, so the checked count equals the number of expected lines.
        EXPECT_EQ(music.Tracks().CheckedCount(), static_cast<int>(shape.Expected.size()));
        for (int i = 0; i < music.Tracks().Count(); ++i)
            ExpectFreshSideTrack(music.Tracks().Items(i),
                                 shape.Books ? TMediaKind::mkBook : TMediaKind::mkRingtone);
        ExpectNothingStaged();
        // Both lists are removed, whichever one the case wrote, before the next case runs.
        std::filesystem::remove(FTree.Root() + "/Books/Books.plist");
        std::filesystem::remove(FTree.Root() + "/" + FTree.ItunesFolder() + "Ringtones.plist");
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, TSideListPlistTest, testing::Values(TPlistForm::pfXml, TPlistForm::pfBinary),
                         FormName);
INSTANTIATE_TEST_SUITE_P(Forms, TSideListShapeTest, testing::Values(TPlistForm::pfXml, TPlistForm::pfBinary),
                         FormName);

// Lists that cannot be read end quietly: nothing listed, nothing in the music log, no crash.
TEST(TSideListDamageTest, UnreadableListsListNothing)
{
    // A valid two-entry list whose prefix is cut off to make the truncated case.
    const std::string fullList = RingtonesPlistXml({MakeRingtone("A.m4r", "A"), MakeRingtone("B.m4r", "B")});
    const struct
    {
        const char* Name;
        std::string Bytes;
    } cases[] = {
        // A DOM reader fails on load: the complete first entry is not walked either.
        {"Truncated", fullList.substr(0, fullList.find("<key>B.m4r"))},
        {"NotXml", "Ringtones A.m4r"},
        {"Empty", ""},
        {"DamagedBinary", std::string("bplist00\xD1\x01\x02", 11) + std::string(40, '\xFF')},
        {"BinaryCutShort", BinaryPlistFromXml(fullList).substr(0, 60)},
    };
    // Each case builds a fresh tree holding the same damaged bytes in both list files. Both reads
    // must fail, list nothing and leave the music log empty.
    for (const auto& damage : cases) {
        SCOPED_TRACE(damage.Name);
        TTempDir temp;
        TDeviceTreeWriter tree(temp.Sub("device"), true);
        tree.MakeSkeleton();
        tree.WriteFile(tree.ItunesFolder() + "Ringtones.plist", damage.Bytes);
        tree.WriteFile("Books/Books.plist", damage.Bytes);
        TSimSession ios(tree.Root());
        TIpodMusicDb music(ios.Session.get());

        EXPECT_FALSE(music.ReadRingtones());
        EXPECT_FALSE(music.ReadBooks());

        EXPECT_EQ(music.Tracks().Count(), 0);
        EXPECT_EQ(music.Tracks().CheckedCount(), 0);
        EXPECT_EQ(music.Log(), "");
    }
}

// A binary property list of the given encoded objects (references ARefSize bytes wide), the
// first one on top.
std::string Bplist(const std::vector<std::string>& AObjects, int ARefSize)
{
    // Writes the low ASize bytes of AValue, most significant first.
    auto bigEndian = [](std::uint64_t AValue, int ASize) {
        std::string bytes;
        for (int i = ASize - 1; i >= 0; --i)
            bytes += static_cast<char>((AValue >> (8 * i)) & 0xFF);
        return bytes;
    };
    std::string file = "bplist00";
    std::string table;
    // Each object's offset from the start of the file is recorded in four bytes before the object
    // is appended. With two objects, the offsets are 8 and 8 plus the first object's length.
    for (const std::string& object : AObjects) {
        table += bigEndian(file.size(), 4);
        file += object;
    }
    const std::uint64_t tableOffset = file.size();
    file += table;
    // The trailer is six zero bytes, then an offset width of 4 and the given reference width, then
    // three eight-byte fields: object count, top object 0, and offset-table position.
    file += std::string(6, '\0') + static_cast<char>(4) + static_cast<char>(ARefSize);
    file += bigEndian(AObjects.size(), 8) + bigEndian(0, 8) + bigEndian(tableOffset, 8);
    return file;
}

// An array of the given references.
std::string BplistArray(const std::vector<std::uint64_t>& ARefs, int ARefSize)
{
    // The reference count shares the marker byte's low four bits, so at most 15 references fit.
    // The arrays below use 14, one or none.
    std::string bytes(1, static_cast<char>(0xA0 | ARefs.size()));
    for (const std::uint64_t ref : ARefs)
        for (int i = ARefSize - 1; i >= 0; --i)
            bytes += static_cast<char>((ref >> (8 * i)) & 0xFF);
    return bytes;
}

// {"Ringtones": object 2}, the start of both hostile lists below.
std::vector<std::string> RingtonesTop()
{
    // Objects 0 and 1, so each hostile list puts its own objects from index 2 onward.
    return {std::string("\xD1\x00\x00\x01\x00\x00\x02", 7), "\x59Ringtones"};
}

// Lists that a converter would expand to gigabytes (arrays sharing their references) or that
// nest deep enough to overflow its stack are refused before conversion, with the session's line.
TEST(TSideListDamageTest, HostileBinaryListsAreRefused)
{
    std::vector<std::string> shared = RingtonesTop();
    // Levels 2 to 23 make 22 arrays, each holding 14 references to the next level, followed by an
    // empty array. Fully expanded, that is 14 to the power 22 leaves.
    for (std::uint64_t level = 2; level < 24; ++level)
        shared.push_back(BplistArray(std::vector<std::uint64_t>(14, level + 1), 3));
    shared.push_back(BplistArray({}, 3));
    std::vector<std::string> deep = RingtonesTop();
    constexpr std::uint64_t cLevels = 300'000;
    // A chain of 299,998 arrays, each holding the next, ends in an empty one. Together with the
    // top two, that makes 300,001 objects, which three-byte references can still number.
    for (std::uint64_t level = 2; level < cLevels; ++level)
        deep.push_back(BplistArray({level + 1}, 3));
    deep.push_back(BplistArray({}, 3));
    const struct
    {
        const char* Name;
        std::string Bytes;
    } cases[] = {{"SharedReferences", Bplist(shared, 3)}, {"NestedDeep", Bplist(deep, 3)}};
    for (const auto& hostile : cases) {
        SCOPED_TRACE(hostile.Name);
        TTempDir temp;
        TDeviceTreeWriter tree(temp.Sub("device"), true);
        tree.MakeSkeleton();
        tree.WriteFile(tree.ItunesFolder() + "Ringtones.plist", hostile.Bytes);
        TSimSession ios(tree.Root());
        TIpodMusicDb music(ios.Session.get());
        EXPECT_FALSE(music.ReadRingtones());
        EXPECT_EQ(music.Tracks().Count(), 0);
        // The refusal appears exactly once in the session's own log.
        EXPECT_EQ(CountOf(ios.Session->Log(), "copy ringplist failed: the list is damaged or too large to read"), 1);
    }
}

TEST(TSideListDamageTest, MissingListsAreLoggedByTheSession)
{
    TTempDir temp;
    TDeviceTreeWriter tree(temp.Sub("device"), true);
    tree.MakeSkeleton();
    // Purchased books are not listed.
    tree.WriteFile("Books/Purchases/Purchases.plist", BooksPlistXml({MakeBook("Bought", "bought.epub")}));
    TSimSession ios(tree.Root());
    TIpodMusicDb music(ios.Session.get());

    EXPECT_FALSE(music.ReadRingtones());
    EXPECT_FALSE(music.ReadBooks());

    EXPECT_EQ(music.Tracks().Count(), 0);
    EXPECT_EQ(music.Log(), "");
    // Each missing list adds exactly one failure line to the session log, with the text as the
    // session writes it.
    EXPECT_EQ(CountOf(ios.Session->Log(), "copy ringplist failed: "), 1);
    EXPECT_EQ(CountOf(ios.Session->Log(), "Copy bookplist failed: "), 1);
}

TEST(TSideListDamageTest, ClassicIpodHasNoLists)
{
    TTempDir temp;
    TDeviceTreeWriter tree(temp.Sub("ipod"), false);
    tree.MakeSkeleton();
    WriteRingtonesPlist(tree, RingtonesPlistXml({MakeRingtone("A.m4r", "A")}), TPlistForm::pfXml);
    WriteBooksPlist(tree, BooksPlistXml({MakeBook("B", "b.epub")}), TPlistForm::pfXml);
    TClassicSession classic(tree.Root());
    // The session log is captured before any read, so the check below proves the reads added
    // nothing to it.
    const std::string sessionLog = classic.Session->Log();
    TIpodMusicDb music(classic.Session.get());

    EXPECT_FALSE(music.ReadRingtones());
    EXPECT_FALSE(music.ReadBooks());

    EXPECT_EQ(music.Tracks().Count(), 0);
    EXPECT_EQ(classic.Session->Log(), sessionLog);
}

TEST(TSideListDamageTest, NoSessionListsNothing)
{
    // Without a session every side list reads as nothing.
    TIpodMusicDb music(nullptr);
    EXPECT_FALSE(music.ReadRingtones());
    EXPECT_FALSE(music.ReadBooks());
    EXPECT_EQ(music.ReadVoiceMemos(), 0);
    EXPECT_EQ(music.Tracks().Count(), 0);
}

// --- voice memos, both kinds of device ----------------------------------------------------------

class TSideListVoiceMemoTest : public TDeviceKindTest
{
};

// TDeviceKindTest supplies the tree and session for the kind of device in the parameter.
TEST_P(TSideListVoiceMemoTest, RecordingsBecomeVoiceMemos)
{
    // The title is the name before its first dot.
    const struct
    {
        const char* File;
        const char* Title;
    } memos[] = {
        {"Memo 12.m4a", "Memo 12"},
        {"2023.05.01 Talk.m4a", "2023"},
        {"Interview.final.v2.M4A", "Interview"},
        {"Été à Paris – 録音.m4a", "Été à Paris – 録音"},
        {".early.m4a", ""},
    };
    // Each recording is 100 bytes, yet the check below expects a size of 0, so the memo's size is
    // not taken from its file.
    for (const auto& memo : memos)
        Tree().WriteFileOfSize(std::string("Recordings/") + memo.File, 100);
    Tree().WriteFile("Recordings/Notes.txt", "not a recording");
    TIpodMusicDb music(&Connect());

    // The .m4a extension is matched without case, so five count and Notes.txt is left out.
    // ".early.m4a" gets an empty title.
    EXPECT_EQ(music.ReadVoiceMemos(), 5);

    std::vector<std::string> expected;
    for (const auto& memo : memos)
        expected.push_back(std::string(memo.Title) + "|Voice memo||m4a|Recordings/" + memo.File);
    std::vector<std::string> listed = DescribeAll(music);
    // Both lists are sorted, so the test does not depend on the order in which the folder is
    // listed.
    std::sort(expected.begin(), expected.end());
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, expected);
    for (int i = 0; i < music.Tracks().Count(); ++i)
        ExpectFreshSideTrack(music.Tracks().Items(i), TMediaKind::mkVoiceMemo);
    EXPECT_EQ(music.Tracks().CheckedCount(), 5);
    EXPECT_EQ(music.Tracks().CheckedSize(), 0);
    EXPECT_EQ(music.Log(), "");
}

// Voice memos are appended after what the collection already holds.
TEST_P(TSideListVoiceMemoTest, MemosAreAppended)
{
    Tree().WriteFileOfSize("Recordings/Memo.m4a", 10);
    TIpodMusicDb music(&Connect());
    TTrackItem& song = music.Tracks().Add();
    song.SetFresh();
    song.FSize = 7;
    // Records the song in the checked totals, so the expectations below show the memo adding to
    // the count but not to the size.
    music.Tracks().CountChecked(7);

    EXPECT_EQ(music.ReadVoiceMemos(), 1);

    // The memo follows the existing song at index 1.
    ASSERT_EQ(music.Tracks().Count(), 2);
    EXPECT_EQ(music.Tracks().Items(1).FTitle, "Memo");
    EXPECT_EQ(music.Tracks().CheckedCount(), 2);
    EXPECT_EQ(music.Tracks().CheckedSize(), 7);
}

TEST_P(TSideListVoiceMemoTest, NoRecordingsFolder)
{
    TIpodMusicDb music(&Connect());
    // A device without a Recordings folder lists no memos and reports zero.
    EXPECT_EQ(music.ReadVoiceMemos(), 0);
    EXPECT_EQ(music.Tracks().Count(), 0);
}

// Runs the memo tests once on a classic device and once on an iOS device.
INSTANTIATE_TEST_SUITE_P(Kinds, TSideListVoiceMemoTest,
                         testing::Values(TDeviceKind::dkClassic, TDeviceKind::dkIos), KindName);

} // namespace
} // namespace melodrift::test
