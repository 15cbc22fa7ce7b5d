/*
 * Presents the positions set by ShowItems as a flat list. Names and check marks are looked up in
 * the library's photo collection or camera-roll collection at the moment of each call, so the
 * model keeps no copies of them. Check changes arrive through setData or SetAllChecked; each
 * writes to the library first and then reports the changed rows.
 */
#include "gui/views/PhotoGridModel.h"

#include "core/photo/IpodPhotoDb.h"

#include <utility>

namespace melodrift {

void TPhotoGridModel::ShowItems(TIpodPhotoDb* ALibrary, bool ACameraRoll, std::vector<std::int32_t> ATags)
{
    beginResetModel();
    FLibrary = ALibrary;
    FCameraRoll = ACameraRoll;
    // Without a library the list is emptied, so rowCount is 0 and no row can reach the null
    // library pointer.
    FTags = ALibrary != nullptr ? std::move(ATags) : std::vector<std::int32_t>{};
    endResetModel();
}

int TPhotoGridModel::rowCount(const QModelIndex& AParent) const
{
    return AParent.isValid() ? 0 : static_cast<int>(FTags.size());
}

bool TPhotoGridModel::IsChecked(int ARow) const
{
    const std::int32_t tag = Tag(ARow);
    // The same position means a different picture in each collection, so FCameraRoll picks which
    // collection is read.
    return FCameraRoll ? FLibrary->CamPhotos().Items(tag).FChecked : FLibrary->Photos().Items(tag).FChecked;
}

QVariant TPhotoGridModel::data(const QModelIndex& AIndex, int ARole) const
{
    if (!AIndex.isValid() || AIndex.row() >= rowCount())
        return {};
    const std::int32_t tag = Tag(AIndex.row());
    switch (ARole) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return QString::fromStdString(FCameraRoll ? FLibrary->CamPhotos().Items(tag).FName
                                                  : FLibrary->Photos().Items(tag).FName);
    case Qt::CheckStateRole:
        return IsChecked(AIndex.row()) ? Qt::Checked : Qt::Unchecked;
    default:
        return {};
    }
}

bool TPhotoGridModel::setData(const QModelIndex& AIndex, const QVariant& AValue, int ARole)
{
    if (ARole != Qt::CheckStateRole || !AIndex.isValid() || AIndex.row() >= rowCount())
        return false;
    // Only Qt::Checked checks the row; Qt::PartiallyChecked or a value that does not convert
    // unchecks it.
    SetChecked(AIndex.row(), AValue.value<Qt::CheckState>() == Qt::Checked);
    emit dataChanged(AIndex, AIndex, {Qt::CheckStateRole});
    return true;
}

void TPhotoGridModel::SetChecked(int ARow, bool AChecked)
{
    const std::int32_t tag = Tag(ARow);
    if (FCameraRoll) {
        if (AChecked)
            FLibrary->CamPhotos().Check(tag);
        else
            FLibrary->CamPhotos().Uncheck(tag);
    } else {
        if (AChecked)
            FLibrary->Photos().Check(tag);
        else
            FLibrary->Photos().Uncheck(tag);
    }
}

void TPhotoGridModel::SetAllChecked(bool AChecked)
{
    const int count = rowCount();
    // Returns early on an empty list, where index(count - 1) would be index(-1) and the reported
    // range would be invalid.
    if (count == 0)
        return;
    for (int row = 0; row < count; ++row)
        SetChecked(row, AChecked);
    emit dataChanged(index(0), index(count - 1), {Qt::CheckStateRole});
}

Qt::ItemFlags TPhotoGridModel::flags(const QModelIndex& AIndex) const
{
    if (!AIndex.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemNeverHasChildren;
}

} // namespace melodrift
