#include "core/music/TrackList.h"

#include "core/common/SizeMath.h"

namespace melodrift {

void TTrackItem::SetFresh()
{
    FChecked = true;
    FITunesSourceId = -1;
    FITunesPlaylistId = 0;
    FITunesTrackId = 0;
    FITunesDatabaseId = 0;
    FState = TTransferState::tsNone;
    FFailReason.clear();
    FWasPresent = false;
}

TTrackItem& TTrackList::Add()
{
    FItems.push_back(std::make_unique<TTrackItem>(Count()));
    return *FItems.back();
}

void TTrackList::Check(int AIndex)
{
    TTrackItem& item = Items(AIndex);
    if (item.FChecked)
        return;
    item.FChecked = true;
    ++FCheckedCount;
    FCheckedSize = SaturatingAdd(FCheckedSize, item.FSize);
}

void TTrackList::Uncheck(int AIndex)
{
    TTrackItem& item = Items(AIndex);
    if (!item.FChecked)
        return;
    item.FChecked = false;
    --FCheckedCount;
    FCheckedSize = SaturatingSub(FCheckedSize, item.FSize);
}

void TTrackList::Clear()
{
    FItems.clear();
    FCheckedCount = 0;
    FCheckedSize = 0;
    FIdIndex.clear();
    FIndexedCount = 0;
}

// Playlists name their tracks by id, and every playlist entry of a view, a restore or an
// itdb reader is looked up: a scan per entry would make a large library quadratic. The index
// covers the items appended so far but the last one, and catches up on the next call; it keeps
// the first position of every id, which is what a scan from position 0 finds. The last item
// is compared directly because a reader may look up between appending a track and setting its
// id. An item whose id changed after it was indexed is caught when its old entry is hit, which
// rebuilds the index.
int TTrackList::FindById(std::uint64_t AId) const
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

TPlayListItem& TPlayLists::Add()
{
    FItems.push_back(std::make_unique<TPlayListItem>());
    FItems.back()->FVoiceMemos = false;
    return *FItems.back();
}

TPlayListItem& TPlayLists::InsertFirst()
{
    FItems.insert(FItems.begin(), std::make_unique<TPlayListItem>());
    FItems.front()->FVoiceMemos = false;
    return *FItems.front();
}

} // namespace melodrift
