/*
 * Tests the music view against libraries built two ways: filled straight into the view's own
 * library in code, or written as a device tree that the view opens through a session. Each test's
 * init makes a fresh device skeleton with a classic session, points XDG_CONFIG_HOME at a temporary
 * directory and starts a prompt recorder, whose recorded messages the tests compare. Frame() then
 * builds the view and fills its library, and the helpers read titles, check states and the
 * selection back through the view's track and source models. The transfer tests cannot call the
 * modal dialogs directly, so a 10 ms timer finds each open dialog and fills it in or clicks it.
 */
#include "GuiTest.h"

#include "PromptRecorder.h"
#include "core/music/IpodMusicDb.h"
#include "gui/dialogs/ProgressDialog.h"
#include "gui/dialogs/TransForm.h"
#include "gui/views/CheckHeader.h"
#include "gui/views/MediaFrame.h"
#include "gui/views/TrackModel.h"
#include "support/DeviceTreeWriter.h"
#include "support/ItunesDbWriter.h"
#include "support/ScriptedLibraryTarget.h"
#include "support/SimSession.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace melodrift::test {

namespace {

struct TTrackSpec
{
    const char* Title;
    const char* Artist;
    const char* Album;
    TMediaKind Kind;
    // 64 bits, so the 3,000,000,000 and 2,500,000,000 byte sizes below fit and sort by their full
    // value.
    std::int64_t Size;
    std::uint32_t Length;
    std::uint64_t Id;
};

// Appends tracks to ADb as a reader does: checked, counted, sized.
void AddTracks(TIpodMusicDb& ADb, const std::vector<TTrackSpec>& ATracks)
{
    // Each track is counted as checked with its size and added to the total with the same size. A
    // fresh library therefore starts with all tracks checked and a checked size equal to
    // TotalSize(), which later tests compare against.
    for (const TTrackSpec& spec : ATracks) {
        TTrackItem& track = ADb.Tracks().Add();
        track.SetFresh();
        track.FTitle = spec.Title;
        track.FArtist = spec.Artist;
        track.FAlbum = spec.Album;
        track.FMediaKind = spec.Kind;
        track.FSize = spec.Size;
        track.FLength = spec.Length;
        track.FId = spec.Id;
        track.FLengthText = TIpodMusicDb::FormatLength(spec.Length);
        track.FSizeText = ADb.FormatSize(spec.Size);
        ADb.Tracks().CountChecked(spec.Size);
        ADb.AddToTotal(spec.Size);
    }
}

// Ids may name no track, as 99 does in "Mix". The playlist is returned so the caller can set flags
// such as FVoiceMemos.
TPlayListItem& AddPlaylist(TIpodMusicDb& ADb, const char* AName, std::vector<std::uint64_t> AIds,
                           bool ASmart = false)
{
    TPlayListItem& playlist = ADb.PlayLists().Add();
    playlist.FName = AName;
    playlist.FSmart = ASmart;
    // Entries keep the given order, which is the row order under that playlist: "Mix" lists id 6
    // before id 1.
    for (std::uint64_t id : AIds)
        playlist.AddTrackId(id);
    return playlist;
}

// Every file below ARoot with its size.
std::map<std::string, std::uintmax_t> ListTree(const std::string& ARoot)
{
    std::map<std::string, std::uintmax_t> files;
    // A destination that was never created compares as an empty map.
    if (!fs::exists(ARoot))
        return files;
    // Keys are paths relative to ARoot, and the map keeps them sorted, so two listings compare
    // equal whatever order the iterator walks in. Directories themselves are not listed.
    for (const auto& entry : fs::recursive_directory_iterator(ARoot))
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), ARoot).string()] = entry.file_size();
    return files;
}

} // namespace

class TMediaFrameTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TTempDir> FTemp;
    // A classic session over the "ipod" skeleton that init writes; Frame() builds the view on it.
    std::unique_ptr<TClassicSession> FSession;
    // Replaced on each call of Frame() and reset in cleanup before the session it refers to.
    std::unique_ptr<TMediaFrame> FFrame;
    // Collects the messages the view would show; tests compare its Messages list.
    std::unique_ptr<TPromptRecorder> FPrompts;
    // Each test gets its own settings directory, so a setting written by one test is never read by
    // the next.
    std::unique_ptr<QTemporaryDir> FConfig;

    // A view over a library built in code: Library (ids 1..6 and one voice memo), with the
    // playlists "Mix" (an entry naming no track), "Smart" and the voice-memo playlist.
    TMediaFrame& Frame()
    {
        // Nothing is read from the device here: the library is filled directly, then shown.
        FFrame = std::make_unique<TMediaFrame>(*FSession->Session, nullptr);
        TIpodMusicDb& db = FFrame->Library();
        // Library order, rows 0 to 6: beta song, Alpha, Film, Clip, Novel, été, Memo 1. The memo
        // has id 0 and size 0, and the total size is 5,500,003,157 bytes.
        AddTracks(db, {
                          {"beta song", "Zed", "Blue", TMediaKind::mkAudio, 3000, 61000, 1},
                          {"Alpha", "abba", "red", TMediaKind::mkAudio, 3'000'000'000LL, 1000, 2},
                          {"Film", "Crew", "Cuts", TMediaKind::mkVideo, 2'500'000'000LL, 3600000, 3},
                          {"Clip", "crew", "Cuts", TMediaKind::mkVideo, 100, 5000, 4},
                          {"Novel", "Writer", "", TMediaKind::mkBook, 50, 0, 5},
                          {"\xc3\xa9t\xc3\xa9", "Beta Band", "Summer", TMediaKind::mkAudio, 7, 2000, 6},
                          {"Memo 1", "", "Voice memo", TMediaKind::mkVoiceMemo, 0, 0, 0},
                      });
        // The first playlist acts as the master. No source node is made for it (see the node list
        // checked in FreshLibraryIsAllCheckedWithItsSources).
        AddPlaylist(db, "Library", {1, 2, 3, 4, 5, 6});
        // Under "Mix" the rows are été then beta song, and the size is 7 + 3000 = 3007, as the
        // test checks.
        AddPlaylist(db, "Mix", {6, 99, 1});
        AddPlaylist(db, "Smart", {3}, true);
        AddPlaylist(db, "Voice Memos", {}).FVoiceMemos = true;
        FFrame->resize(900, 400);
        // Fills the source tree and the track model, with the top "Library" node selected.
        FFrame->ShowLibrary();
        return *FFrame;
    }

    // Reads the model in its current row order, so after a sort it returns the sorted order.
    QStringList Column(int AColumn)
    {
        QStringList texts;
        for (int row = 0; row < FFrame->Tracks->rowCount(); ++row)
            texts << FFrame->Tracks->index(row, AColumn).data().toString();
        return texts;
    }
    QStringList Titles() { return Column(TTrackModel::clName); }
    // The checked titles of the current source.
    QStringList CheckedTitles()
    {
        QStringList texts;
        for (int row = 0; row < FFrame->Tracks->rowCount(); ++row) {
            const QModelIndex index = FFrame->Tracks->index(row, TTrackModel::clName);
            // The check box lives in the name column's CheckStateRole.
            if (index.data(Qt::CheckStateRole).value<Qt::CheckState>() == Qt::Checked)
                texts << index.data().toString();
        }
        return texts;
    }
    // -1 selects the top "Library" node. 0 to 6 select Music, Movies, Books, Tones, Mix, Smart and
    // Voice Memos. Changing the current index is what switches the source.
    void SelectSource(int ANode)
    {
        QStandardItemModel* sources = qobject_cast<QStandardItemModel*>(FFrame->MediaList->model());
        const QModelIndex top = sources->index(0, 0);
        FFrame->MediaList->setCurrentIndex(ANode < 0 ? top : sources->index(ANode, 0, top));
    }
    QStringList Selected()
    {
        QStringList texts;
        for (const QModelIndex& index :
             FFrame->MusicList->selectionModel()->selectedRows(TTrackModel::clName))
            texts << index.data().toString();
        return texts;
    }
    // A real mouse click on the header, unlike MusicListHeaderClick, which the tests also call
    // directly.
    void ClickHeader(int ASection)
    {
        TCheckHeader* header = FFrame->Header;
        // The point is 10 pixels inside the section's right edge, at half the header's height.
        const QPoint at(header->sectionViewportPosition(ASection) + header->sectionSize(ASection) - 10,
                        header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
    }

private slots:
    void init()
    {
        FTemp = std::make_unique<TTempDir>();
        // false makes a classic iPod tree; TransferRunsThroughBothDialogs passes true for the
        // simulated iPhone.
        TDeviceTreeWriter tree(FTemp->Sub("ipod"), false);
        tree.MakeSkeleton();
        FSession = std::make_unique<TClassicSession>(tree.Root());
        FConfig = std::make_unique<QTemporaryDir>();
        // Set before any view exists, so the view's settings are read from the empty directory.
        qputenv("XDG_CONFIG_HOME", FConfig->path().toUtf8());
        FPrompts = std::make_unique<TPromptRecorder>();
    }

    void cleanup()
    {
        // The view refers to the session, and the session is rooted in the temporary directory, so
        // they are released in that order. FConfig is left for the next init to replace.
        FFrame.reset();
        FSession.reset();
        FTemp.reset();
        FPrompts.reset();
    }

    void FreshLibraryIsAllCheckedWithItsSources()
    {
        TMediaFrame& frame = Frame();
        QVERIFY(frame.FLoaded);
        QVERIFY(frame.MediaList->isEnabled() && frame.MusicList->isEnabled());
        QVERIFY(frame.Header->Checked());
        QCOMPARE(frame.Tracks->rowCount(), 7);
        QCOMPARE(CheckedTitles().size(), 7);
        // The status bar reads "<count> tracks " followed by the formatted total size.
        QCOMPARE(frame.Sb->text(),
                 QStringLiteral("7 tracks ") +
                     QString::fromStdString(frame.Library().FormatSize(frame.Library().TotalSize())));

        // The master playlist has no node; playlists follow the four kinds in their order.
        const QAbstractItemModel* sources = frame.MediaList->model();
        const QModelIndex top = sources->index(0, 0);
        QCOMPARE(top.data().toString(), QStringLiteral("Library"));
        QStringList nodes;
        for (int i = 0; i < sources->rowCount(top); ++i)
            nodes << sources->index(i, 0, top).data().toString();
        // The four kind nodes come first, then the playlists in the order they were added, without
        // the master.
        QCOMPARE(nodes, (QStringList{"Music", "Movies", "Books", "Tones", "Mix", "Smart", "Voice Memos"}));

        struct TCase
        {
            int Node;
            QStringList Titles;
            const char* Summary;
        };
        // Books (node 2) is not listed. Music leaves out the voice memo; Movies holds the two
        // video tracks.
        const std::vector<TCase> cases = {
            {0, {"beta song", "Alpha", "\u00e9t\u00e9"}, "3 tracks "},
            {1, {"Film", "Clip"}, "2 tracks "},
            {3, {}, "0 tracks "},
            // The entry naming no track is left out of the rows, the count and the size.
            {4, {"\u00e9t\u00e9", "beta song"}, "2 tracks "},
            {5, {"Film"}, "1 tracks "},
            // The voice-memo playlist lists every voice memo, not its own (empty) entries.
            {6, {"Memo 1"}, "1 tracks "},
        };
        for (const TCase& source : cases) {
            SelectSource(source.Node);
            QCOMPARE(Titles(), source.Titles);
            QVERIFY2(frame.Sb->text().startsWith(QLatin1String(source.Summary)),
                     qPrintable(frame.Sb->text()));
        }
        // Mix's size counts only été (7) and beta song (3000); the entry for id 99 adds nothing.
        SelectSource(4);
        QCOMPARE(frame.Sb->text(),
                 QStringLiteral("2 tracks ") + QString::fromStdString(frame.Library().FormatSize(3007)));
    }

    void EmptyLibraryShowsTheMessageAndStaysDisabled()
    {
        FFrame = std::make_unique<TMediaFrame>(*FSession->Session, nullptr);
        // Opens the bare skeleton through the device, so there is no library to read.
        FFrame->OpenLibrary();
        QCOMPARE(FPrompts->Messages,
                 QStringList{QStringLiteral(
                     "Either the media library is empty or it cannot be accessed currently.")});
        QVERIFY(!FFrame->FLoaded);
        QVERIFY(!FFrame->MediaList->isEnabled());
        QVERIFY(FFrame->Sb->text().isEmpty());
        // Find-next on a view that never loaded finds nothing.
        QVERIFY(!FFrame->FindNext(QStringLiteral("a")));
        QVERIFY(!FFrame->GetLibraryLog().empty());
    }

    void ChecksFollowTheTrackAcrossSources()
    {
        TMediaFrame& frame = Frame();
        TTrackList& tracks = frame.Library().Tracks();
        // A track unchecked under a playlist is unchecked under the library.
        SelectSource(4);
        // Under Mix, row 1 is beta song, so the library's checked count drops from 7 to 6.
        frame.Tracks->setData(frame.Tracks->index(1, TTrackModel::clName), Qt::Unchecked, Qt::CheckStateRole);
        QCOMPARE(tracks.CheckedCount(), 6);
        SelectSource(-1);
        QVERIFY(!CheckedTitles().contains(QStringLiteral("beta song")));

        // The header box under "Movies" touches the movies only.
        SelectSource(1);
        // Clicks the header's own check box. Under Movies it unchecks Film and Clip only, leaving
        // 4 checked.
        QTest::mouseClick(frame.Header->viewport(), Qt::LeftButton, {}, frame.Header->CheckRect().center());
        QVERIFY(!frame.Header->Checked());
        QVERIFY(CheckedTitles().isEmpty());
        QCOMPARE(tracks.CheckedCount(), 4);
        // Alpha 3,000,000,000 + Novel 50 + été 7 + Memo 1 0.
        QCOMPARE(tracks.CheckedSize(), 3'000'000'000LL + 50 + 7);
        // Its click does not sort.
        QCOMPARE(frame.Header->sortIndicatorSection(), -1);
        SelectSource(-1);
        QCOMPARE(CheckedTitles(), (QStringList{"Alpha", "Novel", "\u00e9t\u00e9", "Memo 1"}));
        // Checks every track in the library, not just those of the current source.
        frame.CheckAll(true);
        QCOMPARE(tracks.CheckedCount(), 7);
        QCOMPARE(tracks.CheckedSize(), frame.Library().TotalSize());
    }

    void SortingByHeaderClicksStaysAcrossSources()
    {
        TMediaFrame& frame = Frame();
        // Time ascending, then descending; ties keep library order.
        ClickHeader(TTrackModel::clTime);
        // Times 0, 0, 1000, 2000, 5000, 61000, 3600000. Novel and Memo 1 tie at 0 and keep library
        // order.
        QCOMPARE(Titles(),
                 (QStringList{"Novel", "Memo 1", "Alpha", "\u00e9t\u00e9", "Clip", "beta song", "Film"}));
        ClickHeader(TTrackModel::clTime);
        // Descending is not a plain reversal: Novel still comes before Memo 1 at the tie.
        QCOMPARE(Titles(),
                 (QStringList{"Film", "beta song", "Clip", "\u00e9t\u00e9", "Alpha", "Novel", "Memo 1"}));
        QCOMPARE(frame.Header->sortIndicatorOrder(), Qt::DescendingOrder);
        // A new column starts ascending; ASCII letters fold, other characters by their code.
        ClickHeader(TTrackModel::clArtist);
        // Crew (Film) comes before crew (Clip) because they are equal once folded and Film comes
        // first in the library.
        QCOMPARE(Column(TTrackModel::clArtist),
                 (QStringList{"", "abba", "Beta Band", "Crew", "crew", "Writer", "Zed"}));
        // été sorts last: its first byte is above every ASCII letter.
        ClickHeader(TTrackModel::clName);
        QCOMPARE(Titles(),
                 (QStringList{"Alpha", "beta song", "Clip", "Film", "Memo 1", "Novel", "\u00e9t\u00e9"}));
        // Sizes above 2 GiB sort by their full value, and the order holds under another source.
        frame.MusicListHeaderClick(TTrackModel::clSize);
        QCOMPARE(Titles().mid(4), (QStringList{"beta song", "Film", "Alpha"}));
        // The Size sort stays in force: Movies shows Clip (100) before Film, and Music shows été,
        // beta song, Alpha.
        SelectSource(1);
        QCOMPARE(Titles(), (QStringList{"Clip", "Film"}));
        SelectSource(0);
        QCOMPARE(Titles(), (QStringList{"\u00e9t\u00e9", "beta song", "Alpha"}));
        // Column 0 groups the transfer states.
        frame.Library().Tracks().Items(2).FState = TTransferState::tsCopied;
        frame.Library().Tracks().Items(0).FState = TTransferState::tsFailed;
        SelectSource(-1);
        frame.MusicListHeaderClick(TTrackModel::clState);
        // Rows in no state come first, then failed (beta song), then copied (Film).
        QCOMPARE(Titles().mid(5), (QStringList{"beta song", "Film"}));
    }

    void FindNextWalksWrapsAndStops_data()
    {
        QTest::addColumn<QStringList>("selected");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("hits"); // the selection after each search; "-" for none
        // Library rows: beta song, Alpha, Film, Clip, Novel, été, Memo 1.
        QTest::newRow("walks and wraps")
            << QStringList{"Alpha"} << "CUTS" << QStringList{"Film", "Clip", "Film"};
        QTest::newRow("title, album or artist, any case")
            << QStringList{"beta song"} << "bE" << QStringList{"\u00e9t\u00e9", "beta song"};
        QTest::newRow("no selection stops at the last row")
            << QStringList{} << "clip" << QStringList{"Clip", "-"};
        QTest::newRow("the selected row itself is not found again")
            << QStringList{"Novel"} << "novel" << QStringList{"-"};
        QTest::newRow("last row selected wraps to the first")
            << QStringList{"Memo 1"} << "a" << QStringList{"beta song"};
    }

    void FindNextWalksWrapsAndStops()
    {
        QFETCH(QStringList, selected);
        QFETCH(QString, text);
        QFETCH(QStringList, hits);
        TMediaFrame& frame = Frame();
        for (const QString& title : selected) {
            // Row numbers are taken from the library order, since Frame() leaves the library
            // shown.
            const int row = static_cast<int>(Titles().indexOf(title));
            frame.MusicList->selectionModel()->select(
                frame.Tracks->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
        for (const QString& hit : hits) {
            const QStringList before = Selected();
            const bool found = frame.FindNext(text);
            // A miss returns false and leaves the selection exactly as it was.
            if (hit == QLatin1String("-")) {
                QVERIFY(!found);
                QCOMPARE(Selected(), before);
            } else {
                QVERIFY(found);
                QCOMPARE(Selected(), QStringList{hit});
            }
        }
    }

    // The text rules under the sort and the search: ASCII letters fold, nothing else does.
    void TextComparisons()
    {
        struct TContains
        {
            const char* Text;
            const char* Needle; // upper-cased as the search passes it
            bool Found;
        };
        // An empty needle is found in any text, and É does not match é because only ASCII letters
        // fold.
        for (const TContains& c : std::vector<TContains>{{"Blue Moon", "MOON", true},
                                                         {"Blue Moon", "N", true},
                                                         {"Blue Moon", "BLUE MOON!", false},
                                                         {"abc", "", true},
                                                         {"", "A", false},
                                                         {"x-1", "-1", true},
                                                         {"\xc3\xa9t\xc3\xa9", "\xc3\x89", false}})
            QVERIFY2(ContainsAsciiNoCase(c.Text, c.Needle) == c.Found, c.Needle);
        QCOMPARE(CompareAsciiNoCase("abc", "ABC"), 0);
        // A shorter text that is a prefix of the other sorts first.
        QVERIFY(CompareAsciiNoCase("ab", "ABC") < 0);
        // 'Z' is below the first byte of "été", so Zed sorts first.
        QVERIFY(CompareAsciiNoCase("Zed", "\xc3\xa9t\xc3\xa9") < 0);
        // "_" lies between the upper- and lower-case letters: folding to upper puts it after them.
        QVERIFY(CompareAsciiNoCase("_x", "a") > 0);
    }

    void NothingCheckedRefusesTheTransfer()
    {
        TMediaFrame& frame = Frame();
        // Unchecks the whole library, so the transfer has nothing to copy.
        frame.CheckAll(false);
        QVERIFY(!frame.StartTransfer());
        QCOMPARE(FPrompts->Messages,
                 QStringList{QStringLiteral(
                     "Please select tracks you want to transfer by checking their checkboxes.")});
    }

    void TransferRunsThroughBothDialogs_data()
    {
        QTest::addColumn<bool>("ios");
        QTest::addColumn<bool>("restore");
        QTest::newRow("classic iPod") << false << false;
        // The simulated iPhone is not run with the library option.
        QTest::newRow("simulated iPhone") << true << false;
        QTest::newRow("classic iPod, added to the music library") << false << true;
    }

    // The view opened on a device, one row unchecked, a transfer through the options and the
    // progress dialog: the checked files arrive, the unchecked one does not, a missing file
    // fails, column 0 shows the states and the device is unchanged.
    void TransferRunsThroughBothDialogs()
    {
        QFETCH(bool, ios);
        QFETCH(bool, restore);
        TDeviceTreeWriter tree(FTemp->Sub("device"), ios);
        tree.MakeSkeleton();
        // Device paths use colons. The iOS tree keeps music under iTunes_Control.
        const std::string music = ios ? ":iTunes_Control:Music:F00:" : ":iPod_Control:Music:F00:";
        TItunesDbWriter writer;
        const std::vector<std::pair<const char*, const char*>> files = {{"Song One", "ONE.mp3"},
                                                                        {"Song Two", "TWO.mp3"},
                                                                        {"Song Three", "THREE.mp3"},
                                                                        {"Gone", "GONE.mp3"}};
        // id is advanced before Size is set, so the sizes are 1002, 1003, 1004 and 1005 for Song
        // One to Gone.
        std::uint32_t id = 1;
        for (const auto& [title, file] : files) {
            TItdbTrack& track = writer.AddTrack(id++, title, music + file);
            track.Artist = "Band";
            track.Album = "Record";
            track.Size = 1000 + id;
            // Gone gets no file on the device, so its copy fails.
            if (std::string(file) != "GONE.mp3")
                tree.WriteFileOfSize(tree.MusicFolder() + "F00/" + file, track.Size,
                                     static_cast<std::uint8_t>(id));
        }
        writer.AddMasterPlaylist("iPod");
        writer.WriteTo(tree, ios);
        std::unique_ptr<TSimSession> sim;
        std::unique_ptr<TClassicSession> classic;
        TIpodDevice* session = nullptr;
        if (ios) {
            sim = std::make_unique<TSimSession>(tree.Root());
            session = sim->Session.get();
        } else {
            classic = std::make_unique<TClassicSession>(tree.Root());
            session = classic->Session.get();
        }
        // Waits, up to QTRY's timeout, until the session reports the device connected.
        QTRY_VERIFY(session->Connected());
        // Snapshot of the device, compared after the transfer to show nothing on it changed.
        const auto deviceBefore = ListTree(tree.Root());

        FFrame = std::make_unique<TMediaFrame>(*session, nullptr);
        FFrame->show();
        FFrame->OpenLibrary();
        QVERIFY2(FFrame->FLoaded, FFrame->GetLibraryLog().c_str());
        QCOMPARE(Titles(), (QStringList{"Song One", "Song Two", "Song Three", "Gone"}));
        // Unchecks Song Two, leaving Song One, Song Three and Gone: the "3 tracks" in the form's
        // text.
        FFrame->Tracks->setData(FFrame->Tracks->index(1, TTrackModel::clName), Qt::Unchecked,
                                Qt::CheckStateRole);

        TScriptedLibraryTarget* library = nullptr;
        int added = -1;
        // Captures each library target the view makes so the test can count its AddFile calls. If
        // no target is made, added stays -1.
        FFrame->FMakeLibraryTarget = [&library](const std::string&) {
            auto target = std::make_unique<TScriptedLibraryTarget>();
            library = target.get();
            return std::unique_ptr<IMusicLibraryTarget>(std::move(target));
        };
        const QString dest = QString::fromStdString(FTemp->Sub("out"));
        bool formSeen = false;
        bool progressSeen = false;
        QTimer driver;
        // StartTransfer blocks in the modal dialogs, so this timer acts for the user. The form is
        // filled only once (formSeen). The progress dialog is closed once it reports Done, after
        // the AddFile count has been read.
        connect(&driver, &QTimer::timeout, this, [&] {
            if (auto* form = FFrame->findChild<TTransForm*>();
                form != nullptr && form->isVisible() && !formSeen) {
                formSeen = true;
                QVERIFY(form->InfoLb->text().startsWith(QLatin1String("Transfer selected 3 tracks, about ")));
                form->DestEdt->setText(dest);
                form->iTunesCb->setChecked(restore);
                form->FormatCb->setCurrentIndex(1);
                form->OKBtn->click();
            } else if (auto* progress = FFrame->findChild<TProgressDialog*>();
                       progress != nullptr && progress->Done()) {
                progressSeen = true;
                if (library != nullptr)
                    added = library->CountCalls("AddFile");
                progress->ActBtn->click();
            }
        });
        driver.start(10);
        QVERIFY(FFrame->StartTransfer());
        driver.stop();
        QVERIFY(formSeen && progressSeen);

        // Only the checked files that exist arrive: Song One (1002) and Song Three (1004), named
        // by title.
        QCOMPARE(ListTree(dest.toStdString()),
                 (std::map<std::string, std::uintmax_t>{{"Song One.mp3", 1002}, {"Song Three.mp3", 1004}}));
        const TTrackList& tracks = FFrame->Library().Tracks();
        QCOMPARE(tracks.Items(0).FState, TTransferState::tsCopied);
        QCOMPARE(tracks.Items(1).FState, TTransferState::tsNone);
        QCOMPARE(tracks.Items(3).FState, TTransferState::tsFailed);
        FFrame->MusicListHeaderClick(TTrackModel::clState);
        // Song Two (no state), Gone (failed), then the two copied tracks in library order.
        QCOMPARE(Titles(), (QStringList{"Song Two", "Gone", "Song One", "Song Three"}));
        QCOMPARE(ListTree(tree.Root()), deviceBefore);
        QVERIFY(FFrame->GetLibraryLog().find("Copy tracks: 2/3") != std::string::npos);
        // The library gets the 2 copied files only when the option was set.
        QCOMPARE(added, restore ? 2 : -1);
        QCOMPARE(FFrame->GetLibraryLog().find("Sync: 2") != std::string::npos, restore);
        // The session objects are locals, so the view that refers to one is released before they
        // go.
        FFrame.reset();
    }

    void RefusedDestinationCopiesNothing()
    {
        TMediaFrame& frame = Frame();
        // A folder inside the device tree that init wrote.
        const QString inside = QString::fromStdString(FTemp->Sub("ipod/Music"));
        QTimer driver;
        connect(&driver, &QTimer::timeout, this, [&] {
            if (auto* form = FFrame->findChild<TTransForm*>(); form != nullptr && form->isVisible()) {
                form->DestEdt->setText(inside);
                form->OKBtn->click();
            }
        });
        driver.start(10);
        QVERIFY(!frame.StartTransfer());
        driver.stop();
        // The refusal shows exactly one message, and the folder is never created.
        QCOMPARE(FPrompts->Messages.size(), 1);
        QVERIFY(!fs::exists(inside.toStdString()));
    }
};

MELODRIFT_GUI_TEST(TMediaFrameTest)

} // namespace melodrift::test

#include "MediaFrameTest.moc"
