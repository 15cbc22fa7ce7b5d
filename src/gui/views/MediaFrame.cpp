/*
 * Builds and drives the music view: a source tree, made of a library node with four media-kind
 * nodes and then one node for each playlist after the first, beside a track list whose rows are
 * indices into the music database's track list. Choosing a source makes ShowSource fill the track
 * model with those indices, apply the current sort again and put the count and size in the status
 * label. ShowLibrary must run after the database is read; it rebuilds the playlist nodes and
 * reconnects the selection handler. FindNext and StartTransfer work on the same database through
 * the model's row-to-track mapping and the tracks' check marks.
 */
#include "gui/views/MediaFrame.h"

#include "core/music/IpodMusicDb.h"
#include "core/music/LocalLibraryTarget.h"
#include "gui/app/ProductInfo.h"
#include "gui/dialogs/ProgressDialog.h"
#include "gui/dialogs/Prompts.h"
#include "gui/dialogs/TransForm.h"
#include "gui/views/CheckHeader.h"
#include "gui/views/TrackModel.h"
#include "platform/XdgFolders.h"

#include <QCheckBox>
#include <QFile>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QSplitter>
#include <QStandardItemModel>
#include <QTreeView>
#include <QVBoxLayout>

#include <array>

namespace melodrift {

namespace {

// Starting width in pixels of the source pane; the track list gets the rest.
constexpr int cSourceWidth = 225;
constexpr int cHeaderHeight = 22;
// Picture of each source kind, by its place in the list of pictures.
const std::array<const char*, 8> cSourceIcons = {
    ":/icons/source-music.svg",         ":/icons/source-movies.svg",   ":/icons/source-books.svg",
    ":/icons/source-tones.svg",         ":/icons/source-playlist.svg", ":/icons/source-library.svg",
    ":/icons/source-smart-playlist.svg", ":/icons/source-voice-memos.svg",
};
// Indices into cSourceIcons; 0 to 3 are the media kinds, in the same order as the kind nodes.
constexpr int cPictureLibrary = 5;
constexpr int cPicturePlaylist = 4;
constexpr int cPictureSmart = 6;
constexpr int cPictureVoiceMemos = 7;
// Position of the first playlist node among the top node's children.
constexpr int cFirstPlaylistNode = 4;

// APicture indexes cSourceIcons directly and must lie in 0 to 7. A missing resource gives an empty
// icon, so the row shows no picture.
QIcon SourceIcon(int APicture)
{
    const QString name = QString::fromLatin1(cSourceIcons[static_cast<std::size_t>(APicture)]);
    if (!QFile::exists(name))
        return QIcon();
    // The same picture on the selected row: the style's tinted form washes the colours out
    // against the blue selection.
    QIcon icon(name);
    icon.addFile(name, QSize(), QIcon::Selected);
    return icon;
}

// Status text: the count, the word tracks, then the size text exactly as FormatSize produced it.
QString Summary(std::size_t ACount, const std::string& ASizeText)
{
    return QString::number(ACount) + QStringLiteral(" tracks ") + QString::fromStdString(ASizeText);
}

// Uppercases only ASCII a to z; every other byte, including the bytes of multi-byte UTF-8
// characters, passes through unchanged.
char AsciiUpper(char AChar)
{
    return (AChar >= 'a' && AChar <= 'z') ? static_cast<char>(AChar - 'a' + 'A') : AChar;
}

} // namespace

TMediaFrame::TMediaFrame(TIpodDevice& ADevice, QWidget* AOwner)
    : TViewFrame(ADevice, AOwner), FMusicDb(std::make_unique<TIpodMusicDb>(&ADevice))
{
    // The factory is only stored here; StartTransfer calls it when the user asks for tracks to be
    // added to a library.
    FMakeLibraryTarget = [](const std::string& ADestFolder) -> std::unique_ptr<IMusicLibraryTarget> {
        // Playlists go into the destination's "Playlists" folder, next to the tracks they name.
        return std::make_unique<TLocalLibraryTarget>(LocalLibraryIndexPath(ProductInfo.Home.toStdString()),
                                                     ADestFolder);
    };

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setHandleWidth(3);
    splitter->setStyleSheet(QStringLiteral("QSplitter::handle { background-color: rgb(223,223,223); }"));
    outer->addWidget(splitter, 1);

    // The kind nodes are appended in icon order 0 to 3, so a kind node's row equals both its
    // picture index and the media-kind number that ShowSource passes to FillKindRows.
    FSources = new QStandardItemModel(this);
    auto* top = new QStandardItem(SourceIcon(cPictureLibrary), QStringLiteral("Library"));
    top->setEditable(false);
    const std::array<const char*, 4> kinds = {"Music", "Movies", "Books", "Tones"};
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        auto* child = new QStandardItem(SourceIcon(static_cast<int>(i)), QString::fromLatin1(kinds[i]));
        child->setEditable(false);
        top->appendRow(child);
    }
    FSources->appendRow(top);

    MediaList = new QTreeView(splitter);
    MediaList->setModel(FSources);
    MediaList->setHeaderHidden(true);
    MediaList->setFrameShape(QFrame::NoFrame);
    MediaList->setIndentation(19);
    MediaList->setRootIsDecorated(false);
    MediaList->setItemsExpandable(false);
    MediaList->setExpandsOnDoubleClick(false);
    MediaList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    MediaList->setSelectionMode(QAbstractItemView::SingleSelection);
    MediaList->setIconSize(QSize(20, 20));
    MediaList->setStyleSheet(QStringLiteral("QTreeView { background-color: rgb(230,234,239); }"));
    MediaList->expandAll();
    // Both lists stay disabled until ShowLibrary finds at least one track.
    MediaList->setEnabled(false);
    MediaList->setMinimumWidth(80);

    MusicList = new QTreeView(splitter);
    Tracks = new TTrackModel(*FMusicDb, this);
    // The check box sits in the name column, and toggling it checks or unchecks the rows through
    // CheckAll.
    Header = new TCheckHeader(TTrackModel::clName, MusicList);
    MusicList->setHeader(Header);
    MusicList->setModel(Tracks);
    MusicList->setFrameShape(QFrame::NoFrame);
    MusicList->setRootIsDecorated(false);
    MusicList->setItemsExpandable(false);
    MusicList->setUniformRowHeights(true);
    MusicList->setAllColumnsShowFocus(true);
    MusicList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    MusicList->setSelectionBehavior(QAbstractItemView::SelectRows);
    MusicList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    MusicList->setIconSize(QSize(10, 10));
    QPalette palette = MusicList->palette();
    palette.setColor(QPalette::Active, QPalette::Highlight, QColor(61, 128, 223));
    palette.setColor(QPalette::Inactive, QPalette::Highlight, QColor(215, 214, 218));
    palette.setColor(QPalette::Inactive, QPalette::HighlightedText, Qt::black);
    MusicList->setPalette(palette);
    Header->setFixedHeight(cHeaderHeight);
    Header->setStretchLastSection(false);
    Header->setSectionsClickable(true);
    Header->setSortIndicatorShown(true);
    // A section of -1 shows no sort arrow, which matches FSortColumn starting at -1 with no sort
    // applied.
    Header->setSortIndicator(-1, Qt::AscendingOrder);
    Header->setSectionResizeMode(QHeaderView::Interactive);
    // The state column is fixed at 22 pixels and the name column stretches to take up whatever
    // width the other columns leave.
    Header->setSectionResizeMode(TTrackModel::clState, QHeaderView::Fixed);
    Header->setSectionResizeMode(TTrackModel::clName, QHeaderView::Stretch);
    Header->resizeSection(TTrackModel::clState, 22);
    Header->resizeSection(TTrackModel::clTime, 60);
    Header->resizeSection(TTrackModel::clArtist, 120);
    Header->resizeSection(TTrackModel::clAlbum, 120);
    Header->resizeSection(TTrackModel::clSize, 80);
    // The box is drawn checked at first; SetChecked emits nothing, so the tracks' check marks are
    // not touched here.
    Header->SetChecked(true);
    MusicList->setEnabled(false);
    // sectionClicked arrives only for clicks outside the box; a click on the box is swallowed by
    // the header and arrives only as CheckClicked.
    connect(Header, &QHeaderView::sectionClicked, this, &TMediaFrame::MusicListHeaderClick);
    connect(Header, &TCheckHeader::CheckClicked, this, &TMediaFrame::CheckAll);

    splitter->addWidget(MediaList);
    splitter->addWidget(MusicList);
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({cSourceWidth, 800});
    splitter->setCollapsible(0, false);

    Sb = new QLabel(QStringLiteral("Loading ..."), this);
    Sb->setAlignment(Qt::AlignCenter);
    Sb->setStyleSheet(QStringLiteral("QLabel { font-family: Tahoma; font-size: 13px; padding: 3px; }"));
    outer->addWidget(Sb);
}

TMediaFrame::~TMediaFrame()
{
    // The models read the library; they go before it.
    MusicList->setModel(nullptr);
    // Tracks is deleted here rather than left to Qt's child cleanup, because that cleanup runs
    // after FMusicDb, which the model refers to, has already been freed.
    delete Tracks;
    Tracks = nullptr;
}

bool TMediaFrame::ReadLibrary()
{
    // True when the library holds at least one track.
    FMusicDb->LoadMusicLibrary(true);
    return FMusicDb->Tracks().Count() > 0;
}

void TMediaFrame::OpenLibrary()
{
    // The result is not needed here, because ShowLibrary checks the track count itself.
    ReadLibrary();
    ShowLibrary();
}

void TMediaFrame::ShowLibrary()
{
    // With an empty library the status is cleared, the message is shown, both lists stay disabled
    // and FLoaded is left as it was.
    if (FMusicDb->Tracks().Count() == 0) {
        Sb->clear();
        ShowMessage(this, TPromptKind::pkInformation,
                    QStringLiteral("Either the media library is empty or it cannot be accessed currently."));
        return;
    }
    BuildSourceTree();
    MediaList->setEnabled(true);
    MusicList->setEnabled(true);
    FLoaded = true;
    emit LoadedChanged();
}

void TMediaFrame::BuildSourceTree()
{
    // The previous selection handler is disconnected first, so a second ShowLibrary does not
    // connect the lambda twice, and removing the old nodes below calls no handler.
    disconnect(MediaList->selectionModel(), nullptr, this, nullptr);
    QStandardItem* top = FSources->item(0);
    // Keeps the four kind nodes and drops the playlist nodes left from an earlier load.
    if (top->rowCount() > cFirstPlaylistNode)
        top->removeRows(cFirstPlaylistNode, top->rowCount() - cFirstPlaylistNode);
    const TPlayLists& playlists = FMusicDb->PlayLists();
    // Playlist 0 is left out, because the library node stands for the whole library. Playlist p
    // lands at row cFirstPlaylistNode + p - 1, so playlist 1 is at row 4, which ShowSource maps
    // back as 4 - 4 + 1 = 1.
    for (int p = 1; p < playlists.Count(); ++p) {
        const TPlayListItem& playlist = playlists.Items(p);
        // A playlist that is both voice memos and smart gets the voice-memo picture.
        const int picture = playlist.FVoiceMemos ? cPictureVoiceMemos
                            : playlist.FSmart    ? cPictureSmart
                                                 : cPicturePlaylist;
        auto* node = new QStandardItem(SourceIcon(picture), QString::fromStdString(playlist.FName));
        node->setEditable(false);
        top->appendRow(node);
    }
    MediaList->expandAll();
    connect(MediaList->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& ACurrent) { MediaListChange(ACurrent); });
    const QModelIndex topIndex = FSources->index(0, 0);
    // Makes the library node current, which through the handler shows the whole library.
    MediaList->selectionModel()->setCurrentIndex(topIndex, QItemSelectionModel::ClearAndSelect);
    // Selecting the node that was already current fires nothing; show the library anyway.
    if (MediaList->currentIndex() == topIndex && Tracks->rowCount() == 0)
        MediaListChange(topIndex);
}

void TMediaFrame::MediaListChange(const QModelIndex& ACurrent)
{
    if (!ACurrent.isValid())
        return;
    // The top node has no parent and maps to -1, the whole library; a child maps to its row, 0 to
    // 3 for a kind and 4 onward for a playlist.
    FSummary = ShowSource(ACurrent.parent().isValid() ? ACurrent.row() : -1);
    Sb->setText(FSummary);
}

// Appends, in track-list order, every track whose media kind equals AKind, and adds up their
// sizes. It adds to what ARows and ASize already hold, so callers start them empty and at zero.
void TMediaFrame::FillKindRows(int AKind, std::vector<int>& ARows, std::int64_t& ASize) const
{
    const TTrackList& tracks = FMusicDb->Tracks();
    for (int i = 0; i < tracks.Count(); ++i) {
        const TTrackItem& track = tracks.Items(i);
        if (static_cast<int>(track.FMediaKind) == AKind) {
            ARows.push_back(i);
            ASize += track.FSize;
        }
    }
}

QString TMediaFrame::ShowSource(int AIndex)
{
    const TTrackList& tracks = FMusicDb->Tracks();
    std::vector<int> rows;
    std::int64_t size = 0;
    // The whole library uses rows 0 to Count - 1 in order, and the size is the database's total
    // rather than a sum taken here.
    if (AIndex < 0) {
        rows.resize(static_cast<std::size_t>(tracks.Count()));
        for (int i = 0; i < tracks.Count(); ++i)
            rows[static_cast<std::size_t>(i)] = i;
        size = FMusicDb->TotalSize();
    } else if (AIndex < cFirstPlaylistNode) {
        FillKindRows(AIndex, rows, size);
    } else {
        // Example: node row 4 gives playlist 1. A position past the last playlist leaves the rows
        // empty, so the status reads 0 tracks.
        const int position = AIndex - cFirstPlaylistNode + 1;
        if (position < FMusicDb->PlayLists().Count()) {
            const TPlayListItem& playlist = FMusicDb->PlayLists().Items(position);
            // A voice-memo playlist is shown by media kind rather than by its id list.
            if (playlist.FVoiceMemos) {
                FillKindRows(static_cast<int>(TMediaKind::mkVoiceMemo), rows, size);
            } else {
                // An id listed twice gives two rows, and its size is counted twice.
                for (std::uint64_t id : playlist.FTrackIds) {
                    // The first track with the id, as a scan from position 0 finds it; an entry
                    // naming no track is left out.
                    const int track = tracks.FindById(id);
                    if (track < 0)
                        continue;
                    rows.push_back(track);
                    size += tracks.Items(track).FSize;
                }
            }
        }
    }
    // rows is moved into the model next, so its size is read first.
    const std::size_t count = rows.size();
    // The selection is cleared before the rows change, so no selected row points into the previous
    // source's rows.
    MusicList->selectionModel()->clear();
    Tracks->SetRows(std::move(rows));
    // Applies the last chosen sort again, so the order carries over from source to source.
    SortRows();
    return Summary(count, FMusicDb->FormatSize(size));
}

void TMediaFrame::CheckAll(bool AChecked)
{
    Tracks->CheckAll(AChecked);
    // The viewport is repainted so every visible check box is redrawn with its new state.
    MusicList->viewport()->update();
}

void TMediaFrame::MusicListHeaderClick(int AColumn)
{
    // Columns outside the model's range, such as -1, are ignored.
    if (AColumn < 0 || AColumn >= TTrackModel::clCount)
        return;
    // A new column starts ascending and the same column again flips the direction. Example: Artist
    // gives ascending, Artist again gives descending, then Album gives ascending.
    if (FSortColumn != AColumn) {
        FSortColumn = AColumn;
        FSortAscending = true;
    } else {
        FSortAscending = !FSortAscending;
    }
    Header->setSortIndicator(FSortColumn, FSortAscending ? Qt::AscendingOrder : Qt::DescendingOrder);
    SortRows();
}

void TMediaFrame::SortRows()
{
    // Until the first header click no sort is applied, and rows keep the order the source
    // produced.
    if (FSortColumn >= 0)
        Tracks->sort(FSortColumn, FSortAscending ? Qt::AscendingOrder : Qt::DescendingOrder);
}

bool TMediaFrame::FindNext(const QString& AText)
{
    const int rowCount = Tracks->rowCount();
    // There is nothing to search before the library is shown (MediaList is enabled only then) or
    // in an empty source.
    if (!MediaList->isEnabled() || rowCount == 0)
        return false;
    // The needle is uppercased once here; title, album and artist are then searched for it
    // ignoring ASCII case.
    std::string needle = AText.toStdString();
    for (char& c : needle)
        c = AsciiUpper(c);

    // The topmost selected row; the search starts just after it and wraps around, so that row
    // itself is never tested.
    int start = -1;
    for (const QModelIndex& selected : MusicList->selectionModel()->selectedRows()) {
        if (start < 0 || selected.row() < start)
            start = selected.row();
    }
    // Example with 10 rows: a selection at row 3 tests 4 to 9 and then 0 to 2; a selection at 9
    // tests 0 to 8; no selection tests 0 to 9 once. With one row selected out of one, nothing is
    // tested.
    int candidate = (start < 0 || start + 1 >= rowCount) ? 0 : start + 1;
    const TTrackList& tracks = FMusicDb->Tracks();
    int hit = -1;
    while (candidate != start) {
        // The row is mapped to its track through the model, because after a sort the row order
        // differs from the track-list order.
        const TTrackItem& track = tracks.Items(Tracks->TrackOfRow(candidate));
        if (ContainsAsciiNoCase(track.FTitle, needle) || ContainsAsciiNoCase(track.FAlbum, needle) ||
            ContainsAsciiNoCase(track.FArtist, needle)) {
            hit = candidate;
            break;
        }
        ++candidate;
        if (candidate >= rowCount) {
            // Without a selection the search ends at the last row.
            if (start < 0)
                break;
            candidate = 0;
        }
    }
    if (hit < 0)
        return false;
    QItemSelectionModel* selection = MusicList->selectionModel();
    const auto rowFlags = QItemSelectionModel::Rows;
    // Only the row the search started from is deselected; any other selected rows keep their
    // selection.
    if (start >= 0)
        selection->select(Tracks->index(start, 0), QItemSelectionModel::Deselect | rowFlags);
    const QModelIndex hitIndex = Tracks->index(hit, TTrackModel::clName);
    selection->select(hitIndex, QItemSelectionModel::Select | rowFlags);
    // NoUpdate moves the current index without changing the selection just made.
    selection->setCurrentIndex(hitIndex, QItemSelectionModel::NoUpdate);
    MusicList->scrollTo(hitIndex, QAbstractItemView::PositionAtCenter);
    return true;
}

bool TMediaFrame::StartTransfer()
{
    const TTrackList& tracks = FMusicDb->Tracks();
    // Counts checked tracks across the whole library, not only those of the current source.
    const int count = tracks.CheckedCount();
    if (count == 0) {
        ShowMessage(
            this, TPromptKind::pkInformation,
            QStringLiteral("Please select tracks you want to transfer by checking their checkboxes."));
        return false;
    }
    std::string dest;
    bool addToLibrary = false;
    {
        TTransForm form(this);
        form.Prepare(QString::number(count) + QStringLiteral(" tracks, about ") +
                         QString::fromStdString(FMusicDb->FormatSize(tracks.CheckedSize())),
                     true);
        // The iTunes media folder is filled in only when the form leaves the destination empty.
        if (form.DestEdt->text().isEmpty()) {
            std::string folder;
            FMusicDb->GetITunesMediaFolder(folder);
            form.DestEdt->setText(QString::fromStdString(folder));
        }
        // Cancelling returns before the database's organize setting or destination folder is
        // changed.
        if (form.exec() != QDialog::Accepted)
            return false;
        // The folder's check counts only tracks not yet under their names, which the style sets.
        FMusicDb->FOrganize = static_cast<std::uint8_t>(form.FOrganize);
        // The entered text goes to SetDestFolder through the callback; an empty result ends the
        // transfer without starting it.
        dest = TTransForm::AcceptDestination(this, form.DestEdt->text(), [this](std::string& APath) {
            return FMusicDb->SetDestFolder(APath);
        });
        if (dest.empty())
            return false;
        // Read here, before the form is destroyed at the closing brace.
        addToLibrary = form.iTunesCb->isChecked();
    }
    // target stays null when no library was asked for or no factory is set, and null is then
    // passed to the transfer thread. It is declared outside the progress block so it outlives the
    // transfer.
    std::unique_ptr<IMusicLibraryTarget> target;
    if (addToLibrary && FMakeLibraryTarget)
        target = FMakeLibraryTarget(FMusicDb->FDestFolder);
    {
        // The progress dialog lives in its own block, so it is gone before the track states are
        // refreshed.
        TProgressDialog progress(this);
        progress.RunTransfer(FMusicDb->FDestFolder, true, QString(), tracks.CheckedCount(),
                             TProgressDialog::MusicThread(*FMusicDb, addToLibrary, target.get()));
    }
    // The transfer changes per-track states, so the model is told and the view repainted.
    Tracks->StatesChanged();
    MusicList->viewport()->update();
    return true;
}

std::string TMediaFrame::GetLibraryLog() const
{
    // Without a database the log is empty text.
    return FMusicDb ? FMusicDb->Log() : std::string();
}

} // namespace melodrift
