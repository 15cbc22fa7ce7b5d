#pragma once
// The pictures of the album (or camera roll) the photo view shows: one row per picture, each
// row carrying only the picture's position in the library's photo collection (an album) or
// camera-roll collection. Names, check marks and previews are read from the library on demand,
// so switching albums builds nothing but the list of positions; check marks go straight to the
// library's Check and Uncheck, which keep the counters of both collections.

#include <QAbstractListModel>

#include <cstdint>
#include <vector>

namespace melodrift {

class TIpodPhotoDb;

class TPhotoGridModel final : public QAbstractListModel
{
    Q_OBJECT

public:
    explicit TPhotoGridModel(QObject* AParent = nullptr) : QAbstractListModel(AParent) {}

    // Shows the pictures ATags of ALibrary (camera-roll positions when ACameraRoll); one reset.
    // A null library shows nothing.
    void ShowItems(TIpodPhotoDb* ALibrary, bool ACameraRoll, std::vector<std::int32_t> ATags);
    void Clear() { ShowItems(nullptr, false, {}); }

    TIpodPhotoDb* Library() const { return FLibrary; }
    bool CameraRoll() const { return FCameraRoll; }
    // The position in the library's collection of the picture at ARow.
    std::int32_t Tag(int ARow) const { return FTags[static_cast<std::size_t>(ARow)]; }
    bool IsChecked(int ARow) const;
    // Checks or unchecks every row, one change report for the whole list.
    void SetAllChecked(bool AChecked);

    int rowCount(const QModelIndex& AParent = QModelIndex()) const override;
    QVariant data(const QModelIndex& AIndex, int ARole) const override;
    bool setData(const QModelIndex& AIndex, const QVariant& AValue, int ARole) override;
    Qt::ItemFlags flags(const QModelIndex& AIndex) const override;

private:
    void SetChecked(int ARow, bool AChecked);

    TIpodPhotoDb* FLibrary = nullptr;
    bool FCameraRoll = false;
    std::vector<std::int32_t> FTags;
};

} // namespace melodrift
