/*
 * Resets a track to the state every reader starts from, and creates playlists that are never
 * voice-memo lists, either appended at the end or put first.
 */
#include "core/music/TrackList.h"

namespace melodrift {

void TTrackItem::SetFresh()
{
    FChecked = true;
    // Minus one here, while the other ids are zero: the track comes from no music library yet.
    FITunesSourceId = -1;
    FITunesPlaylistId = 0;
    FITunesTrackId = 0;
    FITunesDatabaseId = 0;
    FState = TTransferState::tsNone;
    FFailReason.clear();
    FWasPresent = false;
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
