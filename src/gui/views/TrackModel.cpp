/*
 * Presents a list of track positions as a seven-column Qt table. Each row stores only an index
 * into the database's track list, and data() reads that track's fields on every request, so the
 * model holds no copy of any text. Check marks and transfer states live on the tracks themselves:
 * setData and CheckAll write them through the database and then emit dataChanged for the affected
 * cells. sort() reorders only the stored positions, with a stable sort over CompareTracks, and
 * remaps persistent indexes so the selection follows its tracks. The two ASCII helpers serve the
 * name comparisons here and a case-insensitive substring search.
 */
#include "gui/views/TrackModel.h"

#include "core/music/IpodMusicDb.h"

#include <QBrush>
#include <QColor>
#include <QFile>
#include <QSize>

#include <algorithm>

namespace melodrift {

namespace {

// Height returned as every cell's size hint; the width of 0 leaves the width to the view.
constexpr int cRowHeight = 20;
// Background of even rows (0, 2, 4 ...); odd rows get white.
const QColor cEvenRow(241, 245, 250);

// Upper-cases only 'a'..'z'. Bytes of multi-byte UTF-8 sequences pass unchanged, so a non-ASCII
// letter never matches its other case.
char AsciiUpper(char AChar)
{
    return (AChar >= 'a' && AChar <= 'z') ? static_cast<char>(AChar - 'a' + 'A') : AChar;
}

// The explicit length keeps embedded NUL bytes from cutting the text short.
QString Text(const std::string& AText)
{
    return QString::fromUtf8(AText.data(), static_cast<qsizetype>(AText.size()));
}

// An icon missing from the resources yields a null QIcon, which data() still returns for that
// state.
QIcon IconIfPresent(const QString& AName)
{
    return QFile::exists(AName) ? QIcon(AName) : QIcon();
}

// Three-way comparison using only operator<: Sign(3, 7) is -1, Sign(7, 3) is 1 and Sign(5, 5) is
// 0.
template <typename T> int Sign(T ALeft, T ARight)
{
    return ALeft < ARight ? -1 : (ARight < ALeft ? 1 : 0);
}

} // namespace

// Compares byte by byte after upper-casing ASCII letters, as unsigned values so bytes above 127
// sort after all ASCII. When one string is a prefix of the other, the shorter sorts first: "abc"
// against "ABCD" gives -1.
int CompareAsciiNoCase(const std::string& ALeft, const std::string& ARight)
{
    const std::size_t common = std::min(ALeft.size(), ARight.size());
    for (std::size_t i = 0; i < common; ++i) {
        const auto a = static_cast<unsigned char>(AsciiUpper(ALeft[i]));
        const auto b = static_cast<unsigned char>(AsciiUpper(ARight[i]));
        if (a != b)
            return a < b ? -1 : 1;
    }
    return Sign(ALeft.size(), ARight.size());
}

bool ContainsAsciiNoCase(const std::string& AText, const std::string& ANeedle)
{
    // An empty needle is found in any text, including an empty one.
    if (ANeedle.empty())
        return true;
    // Also keeps the unsigned subtraction for `last` below from wrapping around.
    if (ANeedle.size() > AText.size())
        return false;
    // The first character is looked for in both of its cases with memchr-like speed; only there
    // is the rest compared.
    const char first = ANeedle[0];
    // The needle is expected upper-cased, so the lower-case form of its first letter is the only
    // other spelling to accept.
    const char firstLower = (first >= 'A' && first <= 'Z') ? static_cast<char>(first - 'A' + 'a') : first;
    const char* text = AText.data();
    // The last start position where the needle still fits: a text of 10 bytes and a needle of 3
    // give 7.
    const std::size_t last = AText.size() - ANeedle.size();
    for (std::size_t start = 0; start <= last; ++start) {
        const char c = text[start];
        if (c != first && c != firstLower)
            continue;
        std::size_t i = 1;
        // Each text byte is upper-cased and compared with the needle byte as it is, which is why
        // the needle must already be upper-cased.
        while (i < ANeedle.size() && AsciiUpper(text[start + i]) == ANeedle[i])
            ++i;
        if (i == ANeedle.size())
            return true;
    }
    return false;
}

// Keeps a reference to the database, which must outlive the model. The icon at position i is shown
// for a track whose state converts to the int i.
TTrackModel::TTrackModel(TIpodMusicDb& ADb, QObject* AParent) : QAbstractTableModel(AParent), FDb(ADb)
{
    FStateIcons = {IconIfPresent(QStringLiteral(":/icons/state-failed.svg")),
                   IconIfPresent(QStringLiteral(":/icons/state-copied.svg")),
                   IconIfPresent(QStringLiteral(":/icons/state-copied-only.svg"))};
}

void TTrackModel::SetRows(std::vector<int> ARows)
{
    // A full reset rather than per-row signals, so views drop their selection and persistent
    // indexes for the new list.
    beginResetModel();
    FRows = std::move(ARows);
    endResetModel();
}

void TTrackModel::CheckAll(bool AChecked)
{
    // Marks are set by track position, so tracks not among the current rows keep their marks.
    TTrackList& tracks = FDb.Tracks();
    for (int track : FRows) {
        if (AChecked)
            tracks.Check(track);
        else
            tracks.Uncheck(track);
    }
    // One dataChanged for the whole name column instead of one per row.
    ColumnChanged(clName, Qt::CheckStateRole);
}

void TTrackModel::StatesChanged()
{
    ColumnChanged(clState, Qt::DecorationRole);
}

void TTrackModel::ColumnChanged(int AColumn, int ARole)
{
    // With no rows, index(0, ...) would be invalid, so nothing is emitted.
    if (!FRows.empty())
        emit dataChanged(index(0, AColumn), index(rowCount() - 1, AColumn), {ARole});
}

int TTrackModel::CompareTracks(const TTrackItem& ALeft, const TTrackItem& ARight, int AColumn) const
{
    // An unknown column compares every pair as equal, which leaves a stable sort unchanged.
    switch (AColumn) {
    case clState:
        // The state compares by its numeric value, not by its icon.
        return Sign(static_cast<int>(ALeft.FState), static_cast<int>(ARight.FState));
    case clName:
        return CompareAsciiNoCase(ALeft.FTitle, ARight.FTitle);
    case clTime:
        // Length and size sort on their numbers, not on their display text.
        return Sign(ALeft.FLength, ARight.FLength);
    case clArtist:
        return CompareAsciiNoCase(ALeft.FArtist, ARight.FArtist);
    case clAlbum:
        return CompareAsciiNoCase(ALeft.FAlbum, ARight.FAlbum);
    case clGenre:
        return CompareAsciiNoCase(ALeft.FGenre, ARight.FGenre);
    case clSize:
        return Sign(ALeft.FSize, ARight.FSize);
    default:
        return 0;
    }
}

int TTrackModel::rowCount(const QModelIndex& AParent) const
{
    // A flat table: only the invalid root has rows, and children have none.
    return AParent.isValid() ? 0 : static_cast<int>(FRows.size());
}

int TTrackModel::columnCount(const QModelIndex& AParent) const
{
    return AParent.isValid() ? 0 : clCount;
}

QVariant TTrackModel::data(const QModelIndex& AIndex, int ARole) const
{
    // A stale index past the end of FRows returns an empty value instead of reading past the
    // vector.
    if (!AIndex.isValid() || AIndex.row() >= rowCount())
        return {};
    // The track is looked up on each call, so any change to it shows at the next repaint.
    const TTrackItem& track = FDb.Tracks().Items(TrackOfRow(AIndex.row()));
    switch (ARole) {
    case Qt::DisplayRole:
    // The tooltip shows the same text as the cell.
    case Qt::ToolTipRole:
        switch (AIndex.column()) {
        case clName:
            return Text(track.FTitle);
        case clTime:
            return Text(track.FLengthText);
        case clArtist:
            return Text(track.FArtist);
        case clAlbum:
            return Text(track.FAlbum);
        case clGenre:
            return Text(track.FGenre);
        case clSize:
            return Text(track.FSizeText);
        default:
            return {};
        }
    case Qt::CheckStateRole:
        // Only the name column carries a check box; the other columns return no check state, so no
        // box is drawn there.
        if (AIndex.column() == clName)
            return track.FChecked ? Qt::Checked : Qt::Unchecked;
        return {};
    case Qt::DecorationRole:
        if (AIndex.column() == clState) {
            const int state = static_cast<int>(track.FState);
            // A state outside the icon array draws no icon.
            if (state >= 0 && state < static_cast<int>(FStateIcons.size()))
                return FStateIcons[static_cast<std::size_t>(state)];
        }
        return {};
    case Qt::TextAlignmentRole:
        if (AIndex.column() == clTime || AIndex.column() == clSize)
            return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    case Qt::BackgroundRole:
        // Striping follows the row position, so after a sort a track's background can change.
        return (AIndex.row() % 2 == 0) ? QBrush(cEvenRow) : QBrush(Qt::white);
    case Qt::SizeHintRole:
        return QSize(0, cRowHeight);
    default:
        return {};
    }
}

bool TTrackModel::setData(const QModelIndex& AIndex, const QVariant& AValue, int ARole)
{
    // Accepts only check-box edits on the name column; every other edit is refused.
    if (!AIndex.isValid() || AIndex.column() != clName || ARole != Qt::CheckStateRole ||
        AIndex.row() >= rowCount())
        return false;
    const int track = TrackOfRow(AIndex.row());
    // Any value other than Checked, including PartiallyChecked, unchecks the track.
    if (AValue.value<Qt::CheckState>() == Qt::Checked)
        FDb.Tracks().Check(track);
    else
        FDb.Tracks().Uncheck(track);
    emit dataChanged(AIndex, AIndex, {Qt::CheckStateRole});
    return true;
}

Qt::ItemFlags TTrackModel::flags(const QModelIndex& AIndex) const
{
    if (!AIndex.isValid())
        return Qt::NoItemFlags;
    // Without ItemIsEditable, text cells cannot be edited in place.
    Qt::ItemFlags result = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    if (AIndex.column() == clName)
        result |= Qt::ItemIsUserCheckable;
    return result;
}

QVariant TTrackModel::headerData(int ASection, Qt::Orientation AOrientation, int ARole) const
{
    if (AOrientation != Qt::Horizontal)
        return {};
    if (ARole == Qt::DisplayRole) {
        // The clState column has no title; its icons stand alone.
        static const std::array<const char*, clCount> cTitles = {"",      "Name",  "Time", "Artist",
                                                                 "Album", "Genre", "Size"};
        if (ASection >= 0 && ASection < clCount)
            return QString::fromLatin1(cTitles[static_cast<std::size_t>(ASection)]);
    }
    if (ARole == Qt::TextAlignmentRole && (ASection == clTime || ASection == clSize))
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    return {};
}

void TTrackModel::sort(int AColumn, Qt::SortOrder AOrder)
{
    if (AColumn < 0 || AColumn >= clCount)
        return;
    // Unlike SetRows, the layout signals bracket the reorder, so views keep their selection and
    // current row instead of resetting.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    // Where each old row went, to move the selection and the current row with their tracks.
    std::vector<int> order(FRows.size());
    // order starts as the identity permutation 0..n-1 of the old row numbers.
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = static_cast<int>(i);
    const TTrackList& tracks = FDb.Tracks();
    const auto less = [&](int ALeft, int ARight) {
        const int compared = CompareTracks(tracks.Items(FRows[static_cast<std::size_t>(ALeft)]),
                                           tracks.Items(FRows[static_cast<std::size_t>(ARight)]), AColumn);
        // Descending order swaps the test rather than reversing the result, so equal rows still
        // keep their old relative order.
        return AOrder == Qt::AscendingOrder ? compared < 0 : compared > 0;
    };
    std::stable_sort(order.begin(), order.end(), less);
    std::vector<int> rows(FRows.size());
    std::vector<int> newRowOfOld(FRows.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        // Example: old rows [A, B, C] sorted to [C, A, B] give order [2, 0, 1], rows [C, A, B] and
        // newRowOfOld [1, 2, 0].
        rows[i] = FRows[static_cast<std::size_t>(order[i])];
        newRowOfOld[static_cast<std::size_t>(order[i])] = static_cast<int>(i);
    }
    FRows = std::move(rows);
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex& old : before)
        after << index(newRowOfOld[static_cast<std::size_t>(old.row())], old.column());
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

} // namespace melodrift
