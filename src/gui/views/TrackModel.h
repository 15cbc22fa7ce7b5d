#pragma once
// The rows of the music view's track list: each row holds only the position of its track in
// the library's track collection; every text is read from the track when a row is painted.
// The check box of column 1 is the track's own check mark, so a track checked under one
// source shows checked under every other.

#include <QAbstractTableModel>
#include <QIcon>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace melodrift {

class TIpodMusicDb;
class TTrackItem;

// Case-insensitive for the ASCII letters only; every other character compares by its code.
int CompareAsciiNoCase(const std::string& ALeft, const std::string& ARight);
// Whether ANeedle (already upper-cased in ASCII) occurs in AText in any ASCII letter case.
bool ContainsAsciiNoCase(const std::string& AText, const std::string& ANeedle);

class TTrackModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum TColumn : std::uint8_t { clState = 0, clName, clTime, clArtist, clAlbum, clGenre, clSize, clCount };

    TTrackModel(TIpodMusicDb& ADb, QObject* AParent);

    // Replaces every row at once.
    void SetRows(std::vector<int> ARows);
    int TrackOfRow(int ARow) const { return FRows[static_cast<std::size_t>(ARow)]; }
    const std::vector<int>& Rows() const { return FRows; }
    // Sets the check mark of every row of the current rows.
    void CheckAll(bool AChecked);
    // Repaints the transfer-state column after a transfer.
    void StatesChanged();

    // The comparison of two tracks by a column: negative, 0 or positive.
    int CompareTracks(const TTrackItem& ALeft, const TTrackItem& ARight, int AColumn) const;

    int rowCount(const QModelIndex& AParent = QModelIndex()) const override;
    int columnCount(const QModelIndex& AParent = QModelIndex()) const override;
    QVariant data(const QModelIndex& AIndex, int ARole) const override;
    bool setData(const QModelIndex& AIndex, const QVariant& AValue, int ARole) override;
    Qt::ItemFlags flags(const QModelIndex& AIndex) const override;
    QVariant headerData(int ASection, Qt::Orientation AOrientation, int ARole) const override;
    // Stable, so rows that compare equal keep the order of their source.
    void sort(int AColumn, Qt::SortOrder AOrder) override;

private:
    void ColumnChanged(int AColumn, int ARole);

    TIpodMusicDb& FDb;
    std::vector<int> FRows;
    std::array<QIcon, 3> FStateIcons;
};

} // namespace melodrift
