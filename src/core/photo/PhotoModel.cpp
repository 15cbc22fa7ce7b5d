#include "core/photo/PhotoModel.h"

namespace melodrift {

TPhotoItem& TPhotoList::Add()
{
    FItems.push_back(std::make_unique<TPhotoItem>(Count()));
    return *FItems.back();
}

void TPhotoList::Check(int AIndex)
{
    TPhotoItem& item = Items(AIndex);
    if (item.FChecked)
        return;
    item.FChecked = true;
    ++FCheckedCount;
    FCheckedSize = SaturatingAdd(FCheckedSize, item.FSize);
}

void TPhotoList::Uncheck(int AIndex)
{
    TPhotoItem& item = Items(AIndex);
    if (!item.FChecked)
        return;
    item.FChecked = false;
    --FCheckedCount;
    FCheckedSize = SaturatingSub(FCheckedSize, item.FSize);
}

void TPhotoList::Delete(int AIndex)
{
    const auto at = FItems.begin() + AIndex;
    if ((*at)->FChecked) {
        --FCheckedCount;
        FCheckedSize = SaturatingSub(FCheckedSize, (*at)->FSize);
    }
    FItems.erase(at);
    for (std::size_t i = static_cast<std::size_t>(AIndex); i < FItems.size(); ++i)
        FItems[i]->FIndex = static_cast<int>(i);
    FIdIndex.clear();
    FIndexedCount = 0;
}

void TPhotoList::Clear()
{
    FItems.clear();
    FCheckedCount = 0;
    FCheckedSize = 0;
    FIdIndex.clear();
    FIndexedCount = 0;
}

// Albums name their photos by image id, and a large library has thousands of album entries: a
// scan per entry would make mapping quadratic. The index covers the items appended so far but
// the last one and catches up on the next call; it keeps the first position of every id, which
// is what a scan from position 0 finds. The last item is compared directly because a reader
// may look up between appending a photo and setting its id. An item whose id changed after it
// was indexed is caught when its old entry is hit, which rebuilds the index.
int TPhotoList::FindById(std::uint32_t AId) const
{
    if (FItems.empty())
        return -1;
    const std::size_t indexable = FItems.size() - 1;
    if (FIndexedCount > indexable) {
        FIdIndex.clear();
        FIndexedCount = 0;
    }
    for (int pass = 0; pass < 2; ++pass) {
        for (; FIndexedCount < indexable; ++FIndexedCount)
            FIdIndex.try_emplace(FItems[FIndexedCount]->FId, static_cast<int>(FIndexedCount));
        const auto found = FIdIndex.find(AId);
        if (found == FIdIndex.end())
            break;
        if (FItems[static_cast<std::size_t>(found->second)]->FId == AId)
            return found->second;
        FIdIndex.clear();
        FIndexedCount = 0;
    }
    return FItems.back()->FId == AId ? static_cast<int>(indexable) : -1;
}

TPhotoAlbumItem& TPhotoAlbumList::Add()
{
    FItems.push_back(std::make_unique<TPhotoAlbumItem>());
    return *FItems.back();
}

std::string TCamPhotoItem::NameOfPath(const std::string& APath)
{
    const auto slash = APath.find_last_of("/\\");
    return slash == std::string::npos ? APath : APath.substr(slash + 1);
}

TCamPhotoItem& TCamPhotoList::Add()
{
    FItems.push_back(std::make_unique<TCamPhotoItem>());
    return *FItems.back();
}

void TCamPhotoList::Check(int AIndex)
{
    TCamPhotoItem& item = Items(AIndex);
    if (item.FChecked)
        return;
    item.FChecked = true;
    ++FCheckedCount;
}

void TCamPhotoList::Uncheck(int AIndex)
{
    TCamPhotoItem& item = Items(AIndex);
    if (!item.FChecked)
        return;
    item.FChecked = false;
    --FCheckedCount;
}

void TCamPhotoList::Clear()
{
    FItems.clear();
    FCheckedCount = 0;
}

} // namespace melodrift
