#include "core/music/LocalLibraryTarget.h"

#include "core/common/FileUtil.h"
#include "core/common/Sqlite.h"
#include "core/common/TextUtil.h"
#include "core/music/TagWriter.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <thread>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace melodrift {

namespace {

namespace fs = std::filesystem;

// Every track lies in the one source and its library playlist.
constexpr std::int32_t cSourceId = 1;
constexpr std::int32_t cLibraryPlaylistId = 1;
constexpr int cLibraryPlaylistKind = 1;
constexpr int cSchemaVersion = 3;
constexpr std::size_t cMaxPlaylistNameBytes = 200;

// A playlist belongs to one playlist folder: each destination has its own playlists, which list
// that destination's files.
constexpr const char* cPlaylistColumns = R"sql((
    playlist_id INTEGER PRIMARY KEY,
    database_id INTEGER NOT NULL UNIQUE,
    name TEXT NOT NULL,
    folder TEXT NOT NULL,
    file TEXT NOT NULL,
    written TEXT NOT NULL DEFAULT '',
    UNIQUE(folder, file));
)sql";

// What the playlist file this program wrote last looked like on disk: a file under the name
// that does not match was put there by someone else and is never replaced.
std::string FileStamp(const std::string& APath)
{
    struct stat info {};
    if (lstat(APath.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::string();
    return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino) + ":" + std::to_string(info.st_size) +
           ":" + std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec);
}

const std::string cSchema = R"sql(
CREATE TABLE IF NOT EXISTS counters(
    name TEXT PRIMARY KEY,
    value INTEGER NOT NULL);
-- Database ids start at 1001, apart from the track and playlist ids, so the two never read alike.
INSERT OR IGNORE INTO counters(name, value) VALUES('database_id', 1000);
CREATE TABLE IF NOT EXISTS tracks(
    track_id INTEGER PRIMARY KEY,
    database_id INTEGER NOT NULL UNIQUE,
    title TEXT NOT NULL,
    artist TEXT NOT NULL,
    location TEXT NOT NULL UNIQUE,
    rating INTEGER NOT NULL DEFAULT 0,
    played_count INTEGER NOT NULL DEFAULT 0);
CREATE INDEX IF NOT EXISTS tracks_by_title ON tracks(title);
CREATE TABLE IF NOT EXISTS playlist_entries(
    playlist_id INTEGER NOT NULL REFERENCES playlists(playlist_id),
    position INTEGER NOT NULL,
    track_id INTEGER NOT NULL REFERENCES tracks(track_id),
    PRIMARY KEY(playlist_id, position));
CREATE TABLE IF NOT EXISTS playlists)sql" + std::string(cPlaylistColumns);

// The first index kept playlists without their folder; they stay in the index under an empty
// folder, which no destination has, and each destination makes its own.
const std::string cPlaylistsWithFolder = "CREATE TABLE playlists_with_folder" + std::string(cPlaylistColumns) + R"sql(
INSERT INTO playlists_with_folder(playlist_id, database_id, name, folder, file)
    SELECT playlist_id, database_id, name, '', file FROM playlists;
DROP TABLE playlists;
ALTER TABLE playlists_with_folder RENAME TO playlists;
)sql";

// A failure of the index reaches the restore as a library error that names the index.
[[noreturn]] void IndexFailed(const TSqliteError& AError)
{
    throw TLibraryError(std::string("Library index: ") + AError.what());
}

std::int32_t ToId(std::int64_t AValue)
{
    if (AValue < 0 || AValue > std::numeric_limits<std::int32_t>::max())
        throw TLibraryError("Library index: object id out of range");
    return static_cast<std::int32_t>(AValue);
}

TLibraryTrack MakeTrack(std::int64_t ATrackId, std::int64_t ADatabaseId, std::string ATitle,
                        std::string AArtist, std::string ALocation)
{
    TLibraryTrack track;
    track.Ids = {cSourceId, cLibraryPlaylistId, ToId(ATrackId), ToId(ADatabaseId)};
    track.Kind = cLibraryFileTrack;
    track.Title = std::move(ATitle);
    track.Artist = std::move(AArtist);
    track.Location = std::move(ALocation);
    return track;
}

class TFinishedAdd : public IAddFileStatus
{
public:
    explicit TFinishedAdd(TLibraryTrack ATrack) : FTrack(std::move(ATrack)) {}
    bool InProgress() override { return false; }
    std::optional<TLibraryTrack> Track() override { return FTrack; }

private:
    TLibraryTrack FTrack;
};

// A playlist file name as the index stores it: one plain component of the playlist folder.
bool IsPlainFileName(const std::string& AName)
{
    return !AName.empty() && AName.front() != '.' && AName.find('/') == std::string::npos &&
           AName.find('\0') == std::string::npos;
}

} // namespace

TLocalLibraryTarget::TLocalLibraryTarget(std::string AIndexPath, std::string AMusicFolder)
    : FIndexPath(std::move(AIndexPath)), FMusicFolder(std::move(AMusicFolder))
{
}

TLocalLibraryTarget::~TLocalLibraryTarget()
{
    try {
        Flush();
    } catch (const std::exception&) {
        // The files that could not be written stay as they were; the index keeps the entries.
    }
}

std::string TLocalLibraryTarget::CleanPlaylistName(const std::string& AName)
{
    std::string name = AName;
    name.erase(std::remove(name.begin(), name.end(), '\0'), name.end());
    // The characters track names replace, so that a FAT or exFAT destination takes the file.
    ReplaceNameChars(name);
    const auto firstKept = name.find_first_not_of(". ");
    name.erase(0, firstKept == std::string::npos ? name.size() : firstKept);
    name = TrimBlanks(Utf8PrefixBytes(name, cMaxPlaylistNameBytes));
    return name.empty() ? std::string("Playlist") : name;
}

std::string TLocalLibraryTarget::PlaylistFolder() const
{
    return JoinPath(FMusicFolder, "Playlists");
}

TSqliteDatabase& TLocalLibraryTarget::Db()
{
    if (FDb == nullptr)
        throw TLibraryError("The library index is not open");
    return *FDb;
}

void TLocalLibraryTarget::Start()
try {
    if (FDb != nullptr)
        return;
    if (FIndexPath.empty())
        throw TLibraryError("No folder for the library index (HOME is not set)");
    const std::string parent = fs::path(FIndexPath).parent_path().string();
    if (!parent.empty()) {
        const int error = ForceDirectories(parent);
        if (error != 0)
            throw TLibraryError("Cannot create " + parent + ": " + std::strerror(error));
    }
    std::unique_ptr<TSqliteDatabase> db;
    try {
        db = std::make_unique<TSqliteDatabase>(FIndexPath, TSqliteAccess::saReadWrite);
    } catch (const TSqliteError& e) {
        throw TLibraryError("Cannot open the library index " + FIndexPath + ": " + e.what());
    }
    // Each playlist entry is its own transaction; WAL without a sync per commit keeps that
    // fast and the index consistent.
    db->Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;");
    const std::int64_t version = db->GetTable("PRAGMA user_version").Int64(0);
    if (version > cSchemaVersion)
        throw TLibraryError("The library index " + FIndexPath + " was written by a newer version");
    {
        // The playlists table is rebuilt while the entries still name it.
        TSqliteTransaction transaction(*db);
        if (version == 1)
            db->Exec(cPlaylistsWithFolder);
        if (version == 2)
            db->Exec("ALTER TABLE playlists ADD COLUMN written TEXT NOT NULL DEFAULT ''");
        db->Exec(cSchema);
        db->Exec("PRAGMA user_version=" + std::to_string(cSchemaVersion));
        transaction.Commit();
    }
    db->Exec("PRAGMA foreign_keys=ON;");
    FDb = std::move(db);
    // The files of the index are canonical paths; the destination is compared in that form.
    std::error_code error;
    const fs::path music = fs::weakly_canonical(FMusicFolder, error);
    FMusicKey = error ? FMusicFolder : music.string();
    while (FMusicKey.size() > 1 && FMusicKey.back() == '/')
        FMusicKey.pop_back();
} catch (const TSqliteError& e) {
    IndexFailed(e);
}

std::int32_t TLocalLibraryTarget::NextDatabaseId()
{
    TSqliteTable next =
        Db().Prepare("UPDATE counters SET value = value + 1 WHERE name = 'database_id' RETURNING value");
    if (!next.Run())
        throw TLibraryError("Library index: the id counter is missing");
    return ToId(next.Int64(0));
}

std::vector<TLibraryTrack> TLocalLibraryTarget::FindTracks(const std::string& ATitle)
try {
    // Only this destination's files: a playlist of this destination must list its own copies,
    // not those of another destination that hold the same track.
    TSqliteTable find =
        Db().Prepare("SELECT track_id, database_id, title, artist, location FROM tracks "
                     "WHERE title = ?1 AND substr(location, 1, length(?2)) = ?2 ORDER BY track_id");
    find.Bind(1, ATitle).Bind(2, FMusicKey + "/");
    std::vector<TLibraryTrack> tracks;
    for (find.Run(); !find.Eof(); find.Next())
        tracks.push_back(MakeTrack(find.Int64(0), find.Int64(1), find.Text(2), find.Text(3), find.Text(4)));
    return tracks;
} catch (const TSqliteError& e) {
    IndexFailed(e);
}

std::unique_ptr<IAddFileStatus> TLocalLibraryTarget::AddFile(const std::string& APath)
{
    return AddFileAs(APath, std::string(), std::string());
}

std::unique_ptr<IAddFileStatus> TLocalLibraryTarget::AddFileAs(const std::string& APath, const std::string& ATitle,
                                                               const std::string& AArtist)
try {
    Db();
    if (APath.empty() || !FileExists(APath))
        return nullptr;
    std::error_code error;
    fs::path absolute = fs::canonical(APath, error);
    if (error)
        return nullptr;
    const std::string location = absolute.string();

    std::string title;
    std::string artist;
    ReadTitleArtist(location, title, artist);
    if (title.empty())
        title = !ATitle.empty() ? ATitle : absolute.stem().string();
    if (artist.empty())
        artist = AArtist;

    TSqliteTransaction transaction(Db());
    std::int64_t trackId = 0;
    std::int64_t databaseId = 0;
    TSqliteTable existing = Db().Prepare("SELECT track_id, database_id FROM tracks WHERE location = ?1");
    existing.Bind(1, location);
    if (existing.Run()) {
        trackId = existing.Int64(0);
        databaseId = existing.Int64(1);
        TSqliteTable update = Db().Prepare("UPDATE tracks SET title = ?1, artist = ?2 WHERE track_id = ?3");
        update.Bind(1, title).Bind(2, artist).Bind(3, trackId).Run();
    } else {
        databaseId = NextDatabaseId();
        TSqliteTable insert =
            Db().Prepare("INSERT INTO tracks(database_id, title, artist, location) VALUES(?1, ?2, ?3, ?4)");
        insert.Bind(1, databaseId).Bind(2, title).Bind(3, artist).Bind(4, location).Run();
        trackId = Db().LastInsertRowId();
    }
    TLibraryTrack track = MakeTrack(trackId, databaseId, title, artist, location);
    transaction.Commit();
    return std::make_unique<TFinishedAdd>(std::move(track));
} catch (const TSqliteError& e) {
    IndexFailed(e);
}

std::optional<TLocalTrackRecord> TLocalLibraryTarget::TrackByTrackId(std::int64_t ATrackId)
{
    TSqliteTable find =
        Db().Prepare("SELECT track_id, database_id, title, artist, location, rating, played_count "
                     "FROM tracks WHERE track_id = ?1");
    find.Bind(1, ATrackId);
    if (!find.Run())
        return std::nullopt;
    TLocalTrackRecord record;
    record.Track = MakeTrack(find.Int64(0), find.Int64(1), find.Text(2), find.Text(3), find.Text(4));
    record.Rating = static_cast<int>(find.Int64(5));
    record.PlayedCount = static_cast<int>(find.Int64(6));
    return record;
}

std::optional<TLocalTrackRecord> TLocalLibraryTarget::ReadTrack(const TLibraryObjectIds& AIds)
try {
    if (AIds.SourceId != cSourceId || AIds.PlaylistId != cLibraryPlaylistId)
        return std::nullopt;
    std::optional<TLocalTrackRecord> record = TrackByTrackId(AIds.TrackId);
    if (record && record->Track.Ids != AIds)
        return std::nullopt;
    return record;
} catch (const TSqliteError& e) {
    IndexFailed(e);
}

TLibraryTrack TLocalLibraryTarget::GetObjectById(const TLibraryObjectIds& AIds)
{
    std::optional<TLocalTrackRecord> record = ReadTrack(AIds);
    if (!record)
        throw TLibraryError("No track with the ids " + std::to_string(AIds.SourceId) + ", " +
                            std::to_string(AIds.PlaylistId) + ", " + std::to_string(AIds.TrackId) + ", " +
                            std::to_string(AIds.DatabaseId));
    return record->Track;
}

void TLocalLibraryTarget::SetRating(const TLibraryObjectIds& ATrack, int ARating)
try {
    const TLibraryTrack track = GetObjectById(ATrack);
    const int rating = std::clamp(ARating, 0, 100);
    TSqliteTable update = Db().Prepare("UPDATE tracks SET rating = ?1 WHERE track_id = ?2");
    update.Bind(1, rating).Bind(2, track.Ids.TrackId).Run();
    WriteTagCounts(track.Location, rating, std::nullopt);
} catch (const TSqliteError& e) {
    IndexFailed(e);
}

void TLocalLibraryTarget::SetPlayedCount(const TLibraryObjectIds& ATrack, int ACount)
try {
    const TLibraryTrack track = GetObjectById(ATrack);
    const int count = std::max(ACount, 0);
    TSqliteTable update = Db().Prepare("UPDATE tracks SET played_count = ?1 WHERE track_id = ?2");
    update.Bind(1, count).Bind(2, track.Ids.TrackId).Run();
    WriteTagCounts(track.Location, std::nullopt, count);
} catch (const TSqliteError& e) {
    IndexFailed(e);
}

std::vector<TLibraryPlaylist> TLocalLibraryTarget::Playlists()
try {
    Flush();
    // A restore asks for the playlists before it walks each one.
    FCursors.clear();
    FWalking = true;
    std::vector<TLibraryPlaylist> playlists;
    TLibraryPlaylist library;
    library.Ids = {cSourceId, cLibraryPlaylistId, 0, 0};
    library.Kind = cLibraryPlaylistKind;
    library.Name = "Library";
    playlists.push_back(library);
    TSqliteTable list = Db().Prepare("SELECT playlist_id, database_id, name FROM playlists WHERE folder = ?1 "
                                     "ORDER BY playlist_id");
    list.Bind(1, FMusicKey);
    for (list.Run(); !list.Eof(); list.Next()) {
        TLibraryPlaylist playlist;
        playlist.Ids = {cSourceId, ToId(list.Int64(0)), 0, ToId(list.Int64(1))};
        playlist.Kind = cLibraryUserPlaylist;
        playlist.Name = list.Text(2);
        playlists.push_back(std::move(playlist));
    }
    return playlists;
} catch (const TSqliteError& e) {
    IndexFailed(e);
}

TLibraryPlaylist TLocalLibraryTarget::CreatePlaylist(const std::string& AName)
try {
    Flush();
    const std::string folder = PlaylistFolder();
    const int folderError = ForceDirectories(folder);
    if (folderError != 0)
        throw TLibraryError("Cannot create " + folder + ": " + std::strerror(folderError));

    const std::string file = FreePlaylistFile(AName);

    TSqliteTransaction transaction(Db());
    const std::int32_t databaseId = NextDatabaseId();
    TSqliteTable insert = Db().Prepare(
        "INSERT INTO playlists(playlist_id, database_id, name, folder, file) "
        "VALUES(max((SELECT coalesce(max(playlist_id), 0) FROM playlists), ?1) + 1, ?2, ?3, ?4, ?5)");
    insert.Bind(1, cLibraryPlaylistId)
        .Bind(2, databaseId)
        .Bind(3, AName)
        .Bind(4, FMusicKey)
        .Bind(5, file)
        .Run();
    const std::int64_t playlistId = Db().LastInsertRowId();
    transaction.Commit();

    TLibraryPlaylist playlist;
    playlist.Ids = {cSourceId, ToId(playlistId), 0, databaseId};
    playlist.Kind = cLibraryUserPlaylist;
    playlist.Name = AName;
    WritePlaylistFile(playlistId);
    return playlist;
} catch (const TSqliteError& e) {
    IndexFailed(e);
}

std::string TLocalLibraryTarget::FreePlaylistFile(const std::string& AName)
{
    // A file already in the folder belongs to the user or to another playlist; it is never
    // replaced.
    const std::string folder = PlaylistFolder();
    const std::string base = CleanPlaylistName(AName);
    TSqliteTable taken = Db().Prepare("SELECT 1 FROM playlists WHERE folder = ?1 AND file = ?2");
    for (int n = 1; n <= 1000; ++n) {
        const std::string candidate = (n == 1 ? base : base + " (" + std::to_string(n) + ")") + ".m3u8";
        taken.Bind(1, FMusicKey).Bind(2, candidate);
        const bool inIndex = taken.Run();
        if (!inIndex && !PathExistsLocal(JoinPath(folder, candidate)))
            return candidate;
    }
    throw TLibraryError("No free file name for the playlist " + AName);
}

std::int64_t TLocalLibraryTarget::UserPlaylistId(const TLibraryPlaylist& APlaylist)
{
    TSqliteTable find =
        Db().Prepare("SELECT 1 FROM playlists WHERE playlist_id = ?1 AND database_id = ?2 AND folder = ?3");
    find.Bind(1, APlaylist.Ids.PlaylistId).Bind(2, APlaylist.Ids.DatabaseId).Bind(3, FMusicKey);
    if (APlaylist.Ids.SourceId != cSourceId || !find.Run())
        throw TLibraryError("No user playlist " + APlaylist.Name);
    return APlaylist.Ids.PlaylistId;
}

bool TLocalLibraryTarget::PlaylistHasTrack(const TLibraryPlaylist& APlaylist, const std::string& ATitle)
try {
    if (APlaylist.Ids.SourceId == cSourceId && APlaylist.Ids.PlaylistId == cLibraryPlaylistId)
        return !FindTracks(ATitle).empty();
    const std::int64_t playlistId = UserPlaylistId(APlaylist);
    // The first entry of the title after the cursor, else the first of all.
    TSqliteTable find = Db().Prepare(
        "SELECT e.position FROM playlist_entries e JOIN tracks t ON t.track_id = e.track_id "
        "WHERE e.playlist_id = ?1 AND t.title = ?2 ORDER BY e.position <= ?3, e.position LIMIT 1");
    std::int64_t& cursor = Cursor(playlistId);
    find.Bind(1, playlistId).Bind(2, ATitle).Bind(3, cursor);
    if (!find.Run())
        return false;
    cursor = find.Int64(0);
    return true;
} catch (const TSqliteError& e) {
    IndexFailed(e);
}

std::int64_t& TLocalLibraryTarget::Cursor(std::int64_t APlaylistId)
{
    const auto found = FCursors.find(APlaylistId);
    if (found != FCursors.end())
        return found->second;
    // A walk starts before the first entry; outside a walk a track is added at the end.
    std::int64_t start = 0;
    if (!FWalking) {
        TSqliteTable last =
            Db().Prepare("SELECT coalesce(max(position), 0) FROM playlist_entries WHERE playlist_id = ?1");
        last.Bind(1, APlaylistId);
        if (last.Run())
            start = last.Int64(0);
    }
    return FCursors.emplace(APlaylistId, start).first->second;
}

void TLocalLibraryTarget::AddTrackToPlaylist(const TLibraryPlaylist& APlaylist, const TLibraryTrack& ATrack)
try {
    const std::int64_t playlistId = UserPlaylistId(APlaylist);
    const TLibraryTrack track = GetObjectById(ATrack.Ids);
    std::int64_t& cursor = Cursor(playlistId);
    // A playlist lists each track once, even when its title in the index is not the device's
    // (a file without tags is indexed under its file name).
    TSqliteTable listed =
        Db().Prepare("SELECT position FROM playlist_entries WHERE playlist_id = ?1 AND track_id = ?2");
    listed.Bind(1, playlistId).Bind(2, track.Ids.TrackId);
    if (listed.Run()) {
        cursor = listed.Int64(0);
        return;
    }
    // The track goes right after the entry the restore met last, so that tracks added by a
    // later transfer take their places in the device's order. The entries behind move up one,
    // through negative positions, as the key allows no two entries at one position.
    TSqliteTransaction transaction(Db());
    TSqliteTable away =
        Db().Prepare("UPDATE playlist_entries SET position = -(position + 1) WHERE playlist_id = ?1 AND "
                     "position > ?2");
    away.Bind(1, playlistId).Bind(2, cursor).Run();
    TSqliteTable back = Db().Prepare(
        "UPDATE playlist_entries SET position = -position WHERE playlist_id = ?1 AND position < 0");
    back.Bind(1, playlistId).Run();
    TSqliteTable insert =
        Db().Prepare("INSERT INTO playlist_entries(playlist_id, position, track_id) VALUES(?1, ?2, ?3)");
    insert.Bind(1, playlistId).Bind(2, cursor + 1).Bind(3, track.Ids.TrackId).Run();
    transaction.Commit();
    ++cursor;
    FDirtyPlaylists.insert(playlistId);
} catch (const TSqliteError& e) {
    IndexFailed(e);
}

void TLocalLibraryTarget::Flush()
try {
    while (!FDirtyPlaylists.empty()) {
        const std::int64_t playlistId = *FDirtyPlaylists.begin();
        FDirtyPlaylists.erase(FDirtyPlaylists.begin());
        WritePlaylistFile(playlistId);
    }
} catch (const TSqliteError& e) {
    IndexFailed(e);
}

std::string TLocalLibraryTarget::PlaylistFile(const TLibraryPlaylist& APlaylist)
try {
    TSqliteTable find = Db().Prepare("SELECT file FROM playlists WHERE playlist_id = ?1");
    find.Bind(1, UserPlaylistId(APlaylist));
    if (!find.Run())
        return std::string();
    return JoinPath(PlaylistFolder(), find.Text(0));
} catch (const TSqliteError& e) {
    IndexFailed(e);
}

// The whole file is written under a temporary name and renamed over the old one, so that a
// player never reads half a playlist. Entries are paths relative to the playlist folder.
void TLocalLibraryTarget::WritePlaylistFile(std::int64_t APlaylistId)
{
    TSqliteTable find =
        Db().Prepare("SELECT file, written, name FROM playlists WHERE playlist_id = ?1 AND folder = ?2");
    find.Bind(1, APlaylistId).Bind(2, FMusicKey);
    if (!find.Run())
        return;
    std::string file = find.Text(0);
    const std::string written = find.Text(1);
    const std::string name = find.Text(2);
    if (!IsPlainFileName(file))
        throw TLibraryError("Library index: the playlist file name " + file + " leaves the playlist folder");

    const std::string folder = PlaylistFolder();
    const int folderError = ForceDirectories(folder);
    if (folderError != 0)
        throw TLibraryError("Cannot create " + folder + ": " + std::strerror(folderError));
    std::error_code error;
    const fs::path base = fs::weakly_canonical(folder, error);

    std::string text = "#EXTM3U\n";
    TSqliteTable entries =
        Db().Prepare("SELECT t.location FROM playlist_entries e JOIN tracks t ON t.track_id = e.track_id "
                     "WHERE e.playlist_id = ?1 ORDER BY e.position");
    entries.Bind(1, APlaylistId);
    for (entries.Run(); !entries.Eof(); entries.Next()) {
        const std::string location = entries.Text(0);
        // A line break would split the entry; such a file cannot be listed.
        if (location.find_first_of("\r\n") != std::string::npos)
            continue;
        fs::path relative = error ? fs::path() : fs::path(location).lexically_relative(base);
        text += (relative.empty() ? location : relative.generic_string()) + "\n";
    }

    // Only the file this program wrote last under the name is replaced. Another file there (the
    // user's, or one put in place of ours) keeps its name, and the playlist moves to a free one.
    std::string target = JoinPath(folder, file);
    int result = EEXIST;
    for (int attempt = 0; attempt < 3 && result == EEXIST; ++attempt) {
        const bool ours = !written.empty() && FileStamp(target) == written;
        if (!ours && PathExistsLocal(target)) {
            file = FreePlaylistFile(name);
            target = JoinPath(folder, file);
        }
        TAtomicFile out(target);
        result = out.Error();
        if (result == 0 && !out.Write(text.data(), text.size()))
            result = out.Error();
        if (result == 0)
            result = out.Commit(!ours);
        else
            out.Discard();
    }
    if (result != 0)
        throw TLibraryError("Cannot write the playlist " + target + ": " + std::strerror(result));
    TSqliteTable update = Db().Prepare("UPDATE playlists SET file = ?2, written = ?3 WHERE playlist_id = ?1");
    update.Bind(1, APlaylistId).Bind(2, file).Bind(3, FileStamp(target)).Run();
}

std::string TLocalLibraryTarget::Version()
{
    return "local library index " + std::to_string(cSchemaVersion) + ", SQLite " +
           TSqliteDatabase::LibraryVersion();
}

void TLocalLibraryTarget::Pause(int AMilliseconds)
{
    if (FPause)
        FPause(AMilliseconds);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(AMilliseconds));
}

} // namespace melodrift
