#pragma once
// The in-memory model of a device's music library: the tracks (songs, videos, books, ringtones,
// voice memos) and the playlists, which refer to tracks by id. Collections are ordered and
// owning; items are only ever removed all at once, so positions stay stable.

#include "core/common/CheckedList.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace melodrift {

enum class TMediaKind : std::uint8_t { mkAudio = 0, mkVideo = 1, mkBook = 2, mkRingtone = 3, mkVoiceMemo = 4 };

enum class TTransferState : std::int32_t { tsNone = -1, tsFailed = 0, tsCopied = 1, tsCopiedOnly = 2 };

class TTrackItem : public TListPosition
{
public:
    // Fields are public members named as the library stores them; readers fill them directly.
    bool FChecked = false;
    std::string FDestFile;
    std::uint8_t FRating = 0;
    std::uint64_t FId = 0;
    std::int64_t FSize = 0;
    std::uint32_t FLength = 0;
    std::int32_t FPlayCount = 0;
    std::string FLocation;
    std::string FTitle;
    std::string FArtist;
    std::string FAlbum;
    std::string FGenre;
    std::string FLengthText;
    std::string FSizeText;
    std::int32_t FITunesSourceId = 0;
    std::int32_t FITunesPlaylistId = 0;
    std::int32_t FITunesTrackId = 0;
    std::int32_t FITunesDatabaseId = 0;
    TMediaKind FMediaKind = TMediaKind::mkAudio;
    TTransferState FState = TTransferState::tsNone;
    // Why the last transfer of the track failed, in words ("no such file on the device").
    std::string FFailReason;
    // The last transfer found the track's copy at the destination already.
    bool FWasPresent = false;

    // The values every reader sets before its own: checked, not in the music library, not
    // transferred.
    void SetFresh();
};

// The tracks; the checked counters describe the checked tracks. The itdb reader alone leaves a
// track without a file checked but uncounted.
class TTrackList : public TCheckedList<TTrackItem>
{
};

class TPlayListItem
{
public:
    std::int64_t FId = 0;
    std::int32_t FCount = 0;
    std::string FName;
    std::vector<std::uint64_t> FTrackIds;
    bool FSmart = false;
    bool FVoiceMemos = false;

    std::uint64_t TrackIds(int AIndex) const { return FTrackIds[static_cast<std::size_t>(AIndex)]; }
    void AddTrackId(std::uint64_t AId)
    {
        FTrackIds.push_back(AId);
        ++FCount;
    }
};

class TPlayLists
{
public:
    TPlayListItem& Items(int AIndex) { return *FItems[static_cast<std::size_t>(AIndex)]; }
    const TPlayListItem& Items(int AIndex) const { return *FItems[static_cast<std::size_t>(AIndex)]; }
    int Count() const { return static_cast<int>(FItems.size()); }
    TPlayListItem& Add();
    // Inserts a new playlist at position 0: the master playlist.
    TPlayListItem& InsertFirst();
    void Clear() { FItems.clear(); }

private:
    std::vector<std::unique_ptr<TPlayListItem>> FItems;
};

} // namespace melodrift
