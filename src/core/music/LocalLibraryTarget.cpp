#include "core/music/LocalLibraryTarget.h"

#include "core/common/FileUtil.h"
#include "core/common/TextUtil.h"
#include "core/music/Naming.h"

#include <sqlite3.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/popularimeterframe.h>
#include <taglib/tag.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tpropertymap.h>
#include <taglib/xiphcomment.h>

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
// The email of the POPM frame that carries our rating and play count.
constexpr const char* cPopmEmail = "no@email";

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

[[noreturn]] void Fail(sqlite3* ADb, const std::string& AWhat)
{
    throw TLibraryError("Library index, " + AWhat + ": " +
                        (ADb != nullptr ? sqlite3_errmsg(ADb) : "no database"));
}

// One prepared statement; every value is bound, never spliced into the text.
class TStatement
{
public:
    TStatement(sqlite3* ADb, const char* ASql) : FDb(ADb)
    {
        if (sqlite3_prepare_v2(ADb, ASql, -1, &FStmt, nullptr) != SQLITE_OK)
            Fail(ADb, "prepare");
    }
    ~TStatement() { sqlite3_finalize(FStmt); }
    TStatement(const TStatement&) = delete;
    TStatement& operator=(const TStatement&) = delete;

    TStatement& Bind(int AIndex, std::int64_t AValue)
    {
        if (sqlite3_bind_int64(FStmt, AIndex, AValue) != SQLITE_OK)
            Fail(FDb, "bind");
        return *this;
    }
    TStatement& Bind(int AIndex, const std::string& AValue)
    {
        if (sqlite3_bind_text(FStmt, AIndex, AValue.data(), static_cast<int>(AValue.size()),
                              SQLITE_TRANSIENT) != SQLITE_OK)
            Fail(FDb, "bind");
        return *this;
    }
    // True while a row stands; false when the statement is done.
    bool Step()
    {
        const int rc = sqlite3_step(FStmt);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        Fail(FDb, "step");
    }
    // Makes the statement ready to run again.
    void Reset() { sqlite3_reset(FStmt); }
    std::int64_t Int(int AColumn) const { return sqlite3_column_int64(FStmt, AColumn); }
    std::string Text(int AColumn) const
    {
        const auto* text = sqlite3_column_text(FStmt, AColumn);
        if (text == nullptr)
            return std::string();
        return std::string(reinterpret_cast<const char*>(text),
                           static_cast<std::size_t>(sqlite3_column_bytes(FStmt, AColumn)));
    }

private:
    sqlite3* FDb;
    sqlite3_stmt* FStmt = nullptr;
};

void Exec(sqlite3* ADb, const char* ASql)
{
    char* message = nullptr;
    if (sqlite3_exec(ADb, ASql, nullptr, nullptr, &message) != SQLITE_OK) {
        const std::string text = message != nullptr ? message : "error";
        sqlite3_free(message);
        throw TLibraryError("Library index: " + text);
    }
}

// Rolls back unless committed.
class TTransaction
{
public:
    explicit TTransaction(sqlite3* ADb) : FDb(ADb) { Exec(ADb, "BEGIN IMMEDIATE"); }
    ~TTransaction()
    {
        if (!FDone)
            sqlite3_exec(FDb, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    TTransaction(const TTransaction&) = delete;
    TTransaction& operator=(const TTransaction&) = delete;
    void Commit()
    {
        Exec(FDb, "COMMIT");
        FDone = true;
    }

private:
    sqlite3* FDb;
    bool FDone = false;
};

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

// --- tags ---------------------------------------------------------------------------------------

// FMPS ratings run from 0 to 1.
std::string FmpsRating(int ARating)
{
    char text[16];
    std::snprintf(text, sizeof(text), "%d.%02d", ARating / 100, ARating % 100);
    std::string result = text;
    while (result.back() == '0' && result[result.size() - 2] != '.')
        result.pop_back();
    return result;
}

int PopmRating(int ARating)
{
    return (ARating * 255 + 50) / 100;
}

void SetTxxx(TagLib::ID3v2::Tag& ATag, const char* ADescription, const std::string& AValue)
{
    const TagLib::ID3v2::FrameList frames = ATag.frameList("TXXX");
    for (TagLib::ID3v2::Frame* frame : frames) {
        auto* txxx = dynamic_cast<TagLib::ID3v2::UserTextIdentificationFrame*>(frame);
        if (txxx != nullptr && SameText(txxx->description().to8Bit(true), ADescription))
            ATag.removeFrame(frame, true);
    }
    ATag.addFrame(new TagLib::ID3v2::UserTextIdentificationFrame(
        ADescription, TagLib::StringList(TagLib::String(AValue)), TagLib::String::Latin1));
}

void SetPopm(TagLib::ID3v2::Tag& ATag, std::optional<int> ARating, std::optional<int> APlayCount)
{
    TagLib::ID3v2::PopularimeterFrame* popm = nullptr;
    for (TagLib::ID3v2::Frame* frame : ATag.frameList("POPM")) {
        auto* candidate = dynamic_cast<TagLib::ID3v2::PopularimeterFrame*>(frame);
        if (candidate != nullptr && candidate->email() == cPopmEmail) {
            popm = candidate;
            break;
        }
    }
    if (popm == nullptr) {
        popm = new TagLib::ID3v2::PopularimeterFrame();
        popm->setEmail(cPopmEmail);
        ATag.addFrame(popm);
    }
    if (ARating)
        popm->setRating(PopmRating(*ARating));
    if (APlayCount)
        popm->setCounter(static_cast<unsigned int>(*APlayCount));
}

// Writes rating and play count into the file's own tags; a file TagLib cannot open or save keeps
// its tags as they were.
void WriteTagCountsInPlace(const std::string& APath, std::optional<int> ARating, std::optional<int> APlayCount)
{
    TagLib::FileRef ref(APath.c_str(), false);
    if (ref.isNull())
        return;
    TagLib::File* file = ref.file();
    const std::optional<std::string> rating = ARating ? std::optional(FmpsRating(*ARating)) : std::nullopt;
    const std::optional<std::string> playCount =
        APlayCount ? std::optional(std::to_string(*APlayCount)) : std::nullopt;

    if (auto* mpeg = dynamic_cast<TagLib::MPEG::File*>(file)) {
        TagLib::ID3v2::Tag* tag = mpeg->ID3v2Tag(true);
        // An ID3v2.3 tag stays 2.3: some players read nothing newer.
        const auto version = tag->header()->majorVersion() == 3 ? TagLib::ID3v2::v3 : TagLib::ID3v2::v4;
        if (rating)
            SetTxxx(*tag, "FMPS_Rating", *rating);
        if (playCount)
            SetTxxx(*tag, "FMPS_Playcount", *playCount);
        SetPopm(*tag, ARating, APlayCount);
        mpeg->save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone, version, TagLib::File::DoNotDuplicate);
        return;
    }
    if (auto* mp4 = dynamic_cast<TagLib::MP4::File*>(file)) {
        TagLib::MP4::Tag* tag = mp4->tag();
        if (tag == nullptr)
            return;
        if (rating)
            tag->setItem("----:com.apple.iTunes:FMPS_Rating", TagLib::MP4::Item(TagLib::StringList(*rating)));
        if (playCount)
            tag->setItem("----:com.apple.iTunes:FMPS_Playcount",
                         TagLib::MP4::Item(TagLib::StringList(*playCount)));
        mp4->save();
        return;
    }
    TagLib::Ogg::XiphComment* xiph = nullptr;
    if (auto* flac = dynamic_cast<TagLib::FLAC::File*>(file))
        xiph = flac->xiphComment(true);
    else
        xiph = dynamic_cast<TagLib::Ogg::XiphComment*>(file->tag());
    if (xiph != nullptr) {
        if (rating)
            xiph->addField("FMPS_RATING", *rating, true);
        if (playCount)
            xiph->addField("FMPS_PLAYCOUNT", *playCount, true);
        file->save();
        return;
    }
    // Other formats store the names the way their own tags do.
    TagLib::PropertyMap properties = file->properties();
    if (rating)
        properties.replace("FMPS_RATING", TagLib::StringList(*rating));
    if (playCount)
        properties.replace("FMPS_PLAYCOUNT", TagLib::StringList(*playCount));
    file->setProperties(properties);
    file->save();
}

// Tags are written into a copy that replaces the file only when its size stayed the same: a
// transfer recognises a file it copied before by its size, so a tag that grew the file would
// make the next transfer copy the track again. A crash meanwhile leaves the file as it was.
void WriteTagCounts(const std::string& APath, std::optional<int> ARating, std::optional<int> APlayCount)
{
    struct stat entry {};
    if (lstat(APath.c_str(), &entry) != 0 || !S_ISREG(entry.st_mode))
        return; // a link keeps the file it leads to as it is
    const std::int64_t size = FileSizeOf(APath);
    const std::string folder = std::filesystem::path(APath).parent_path().string();
    std::string templ = folder + "/.tags-XXXXXX";
    std::vector<char> name(templ.begin(), templ.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0)
        return;
    ::close(fd);
    const std::string copy(name.data());
    if (CopyLocalFile(APath, copy, false) == 0) {
        struct stat st {};
        if (stat(APath.c_str(), &st) == 0)
            chmod(copy.c_str(), st.st_mode & 07777);
        WriteTagCountsInPlace(copy, ARating, APlayCount);
        if (FileSizeOf(copy) == size && rename(copy.c_str(), APath.c_str()) == 0)
            return;
    }
    unlink(copy.c_str());
}

void ReadTitleArtist(const std::string& APath, std::string& ATitle, std::string& AArtist)
{
    TagLib::FileRef ref(APath.c_str(), false);
    if (ref.isNull() || ref.tag() == nullptr)
        return;
    ATitle = ref.tag()->title().to8Bit(true);
    AArtist = ref.tag()->artist().to8Bit(true);
}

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
    sqlite3_close_v2(FDb);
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

sqlite3* TLocalLibraryTarget::Db()
{
    if (FDb == nullptr)
        throw TLibraryError("The library index is not open");
    return FDb;
}

void TLocalLibraryTarget::Start()
{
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
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(FIndexPath.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        const std::string message = db != nullptr ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close_v2(db);
        throw TLibraryError("Cannot open the library index " + FIndexPath + ": " + message);
    }
    try {
        sqlite3_busy_timeout(db, 5000);
        // Each playlist entry is its own transaction; WAL without a sync per commit keeps that
        // fast and the index consistent.
        Exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;");
        std::int64_t version = 0;
        {
            TStatement read(db, "PRAGMA user_version");
            if (read.Step())
                version = read.Int(0);
        }
        if (version > cSchemaVersion)
            throw TLibraryError("The library index " + FIndexPath + " was written by a newer version");
        // The playlists table is rebuilt while the entries still name it.
        TTransaction transaction(db);
        if (version == 1)
            Exec(db, cPlaylistsWithFolder.c_str());
        if (version == 2)
            Exec(db, "ALTER TABLE playlists ADD COLUMN written TEXT NOT NULL DEFAULT ''");
        Exec(db, cSchema.c_str());
        Exec(db, ("PRAGMA user_version=" + std::to_string(cSchemaVersion)).c_str());
        transaction.Commit();
        Exec(db, "PRAGMA foreign_keys=ON;");
    } catch (...) {
        sqlite3_close_v2(db);
        throw;
    }
    FDb = db;
    // The files of the index are canonical paths; the destination is compared in that form.
    std::error_code error;
    const fs::path music = fs::weakly_canonical(FMusicFolder, error);
    FMusicKey = error ? FMusicFolder : music.string();
    while (FMusicKey.size() > 1 && FMusicKey.back() == '/')
        FMusicKey.pop_back();
}

std::int32_t TLocalLibraryTarget::NextDatabaseId()
{
    TStatement next(Db(), "UPDATE counters SET value = value + 1 WHERE name = 'database_id' RETURNING value");
    if (!next.Step())
        throw TLibraryError("Library index: the id counter is missing");
    return ToId(next.Int(0));
}

std::vector<TLibraryTrack> TLocalLibraryTarget::FindTracks(const std::string& ATitle)
{
    // Only this destination's files: a playlist of this destination must list its own copies,
    // not those of another destination that hold the same track.
    TStatement find(Db(), "SELECT track_id, database_id, title, artist, location FROM tracks "
                          "WHERE title = ?1 AND substr(location, 1, length(?2)) = ?2 ORDER BY track_id");
    find.Bind(1, ATitle).Bind(2, FMusicKey + "/");
    std::vector<TLibraryTrack> tracks;
    while (find.Step())
        tracks.push_back(MakeTrack(find.Int(0), find.Int(1), find.Text(2), find.Text(3), find.Text(4)));
    return tracks;
}

std::unique_ptr<IAddFileStatus> TLocalLibraryTarget::AddFile(const std::string& APath)
{
    return AddFileAs(APath, std::string(), std::string());
}

std::unique_ptr<IAddFileStatus> TLocalLibraryTarget::AddFileAs(const std::string& APath, const std::string& ATitle,
                                                               const std::string& AArtist)
{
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

    TTransaction transaction(Db());
    std::int64_t trackId = 0;
    std::int64_t databaseId = 0;
    TStatement existing(Db(), "SELECT track_id, database_id FROM tracks WHERE location = ?1");
    existing.Bind(1, location);
    if (existing.Step()) {
        trackId = existing.Int(0);
        databaseId = existing.Int(1);
        TStatement update(Db(), "UPDATE tracks SET title = ?1, artist = ?2 WHERE track_id = ?3");
        update.Bind(1, title).Bind(2, artist).Bind(3, trackId).Step();
    } else {
        databaseId = NextDatabaseId();
        TStatement insert(Db(),
                          "INSERT INTO tracks(database_id, title, artist, location) VALUES(?1, ?2, ?3, ?4)");
        insert.Bind(1, databaseId).Bind(2, title).Bind(3, artist).Bind(4, location).Step();
        trackId = sqlite3_last_insert_rowid(Db());
    }
    TLibraryTrack track = MakeTrack(trackId, databaseId, title, artist, location);
    transaction.Commit();
    return std::make_unique<TFinishedAdd>(std::move(track));
}

std::optional<TLocalTrackRecord> TLocalLibraryTarget::TrackByTrackId(std::int64_t ATrackId)
{
    TStatement find(Db(), "SELECT track_id, database_id, title, artist, location, rating, played_count "
                          "FROM tracks WHERE track_id = ?1");
    find.Bind(1, ATrackId);
    if (!find.Step())
        return std::nullopt;
    TLocalTrackRecord record;
    record.Track = MakeTrack(find.Int(0), find.Int(1), find.Text(2), find.Text(3), find.Text(4));
    record.Rating = static_cast<int>(find.Int(5));
    record.PlayedCount = static_cast<int>(find.Int(6));
    return record;
}

std::optional<TLocalTrackRecord> TLocalLibraryTarget::ReadTrack(const TLibraryObjectIds& AIds)
{
    if (AIds.SourceId != cSourceId || AIds.PlaylistId != cLibraryPlaylistId)
        return std::nullopt;
    std::optional<TLocalTrackRecord> record = TrackByTrackId(AIds.TrackId);
    if (record && record->Track.Ids != AIds)
        return std::nullopt;
    return record;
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
{
    const TLibraryTrack track = GetObjectById(ATrack);
    const int rating = std::clamp(ARating, 0, 100);
    TStatement update(Db(), "UPDATE tracks SET rating = ?1 WHERE track_id = ?2");
    update.Bind(1, rating).Bind(2, track.Ids.TrackId).Step();
    WriteTagCounts(track.Location, rating, std::nullopt);
}

void TLocalLibraryTarget::SetPlayedCount(const TLibraryObjectIds& ATrack, int ACount)
{
    const TLibraryTrack track = GetObjectById(ATrack);
    const int count = std::max(ACount, 0);
    TStatement update(Db(), "UPDATE tracks SET played_count = ?1 WHERE track_id = ?2");
    update.Bind(1, count).Bind(2, track.Ids.TrackId).Step();
    WriteTagCounts(track.Location, std::nullopt, count);
}

std::vector<TLibraryPlaylist> TLocalLibraryTarget::Playlists()
{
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
    TStatement list(Db(), "SELECT playlist_id, database_id, name FROM playlists WHERE folder = ?1 "
                          "ORDER BY playlist_id");
    list.Bind(1, FMusicKey);
    while (list.Step()) {
        TLibraryPlaylist playlist;
        playlist.Ids = {cSourceId, ToId(list.Int(0)), 0, ToId(list.Int(1))};
        playlist.Kind = cLibraryUserPlaylist;
        playlist.Name = list.Text(2);
        playlists.push_back(std::move(playlist));
    }
    return playlists;
}

TLibraryPlaylist TLocalLibraryTarget::CreatePlaylist(const std::string& AName)
{
    Flush();
    const std::string folder = PlaylistFolder();
    const int folderError = ForceDirectories(folder);
    if (folderError != 0)
        throw TLibraryError("Cannot create " + folder + ": " + std::strerror(folderError));

    const std::string file = FreePlaylistFile(AName);

    TTransaction transaction(Db());
    const std::int32_t databaseId = NextDatabaseId();
    TStatement insert(
        Db(), "INSERT INTO playlists(playlist_id, database_id, name, folder, file) "
              "VALUES(max((SELECT coalesce(max(playlist_id), 0) FROM playlists), ?1) + 1, ?2, ?3, ?4, ?5)");
    insert.Bind(1, cLibraryPlaylistId).Bind(2, databaseId).Bind(3, AName).Bind(4, FMusicKey).Bind(5, file).Step();
    const std::int64_t playlistId = sqlite3_last_insert_rowid(Db());
    transaction.Commit();

    TLibraryPlaylist playlist;
    playlist.Ids = {cSourceId, ToId(playlistId), 0, databaseId};
    playlist.Kind = cLibraryUserPlaylist;
    playlist.Name = AName;
    WritePlaylistFile(playlistId);
    return playlist;
}

std::string TLocalLibraryTarget::FreePlaylistFile(const std::string& AName)
{
    // A file already in the folder belongs to the user or to another playlist; it is never
    // replaced.
    const std::string folder = PlaylistFolder();
    const std::string base = CleanPlaylistName(AName);
    TStatement taken(Db(), "SELECT 1 FROM playlists WHERE folder = ?1 AND file = ?2");
    for (int n = 1; n <= 1000; ++n) {
        const std::string candidate = (n == 1 ? base : base + " (" + std::to_string(n) + ")") + ".m3u8";
        taken.Reset();
        taken.Bind(1, FMusicKey).Bind(2, candidate);
        const bool inIndex = taken.Step();
        if (!inIndex && !PathExistsLocal(JoinPath(folder, candidate)))
            return candidate;
    }
    throw TLibraryError("No free file name for the playlist " + AName);
}

std::int64_t TLocalLibraryTarget::UserPlaylistId(const TLibraryPlaylist& APlaylist)
{
    TStatement find(Db(), "SELECT 1 FROM playlists WHERE playlist_id = ?1 AND database_id = ?2 AND folder = ?3");
    find.Bind(1, APlaylist.Ids.PlaylistId).Bind(2, APlaylist.Ids.DatabaseId).Bind(3, FMusicKey);
    if (APlaylist.Ids.SourceId != cSourceId || !find.Step())
        throw TLibraryError("No user playlist " + APlaylist.Name);
    return APlaylist.Ids.PlaylistId;
}

bool TLocalLibraryTarget::PlaylistHasTrack(const TLibraryPlaylist& APlaylist, const std::string& ATitle)
{
    if (APlaylist.Ids.SourceId == cSourceId && APlaylist.Ids.PlaylistId == cLibraryPlaylistId)
        return !FindTracks(ATitle).empty();
    const std::int64_t playlistId = UserPlaylistId(APlaylist);
    // The first entry of the title after the cursor, else the first of all.
    TStatement find(Db(), "SELECT e.position FROM playlist_entries e JOIN tracks t ON t.track_id = e.track_id "
                          "WHERE e.playlist_id = ?1 AND t.title = ?2 ORDER BY e.position <= ?3, e.position LIMIT 1");
    std::int64_t& cursor = Cursor(playlistId);
    find.Bind(1, playlistId).Bind(2, ATitle).Bind(3, cursor);
    if (!find.Step())
        return false;
    cursor = find.Int(0);
    return true;
}

std::int64_t& TLocalLibraryTarget::Cursor(std::int64_t APlaylistId)
{
    const auto found = FCursors.find(APlaylistId);
    if (found != FCursors.end())
        return found->second;
    // A walk starts before the first entry; outside a walk a track is added at the end.
    std::int64_t start = 0;
    if (!FWalking) {
        TStatement last(Db(), "SELECT coalesce(max(position), 0) FROM playlist_entries WHERE playlist_id = ?1");
        last.Bind(1, APlaylistId);
        if (last.Step())
            start = last.Int(0);
    }
    return FCursors.emplace(APlaylistId, start).first->second;
}

void TLocalLibraryTarget::AddTrackToPlaylist(const TLibraryPlaylist& APlaylist, const TLibraryTrack& ATrack)
{
    const std::int64_t playlistId = UserPlaylistId(APlaylist);
    const TLibraryTrack track = GetObjectById(ATrack.Ids);
    std::int64_t& cursor = Cursor(playlistId);
    // A playlist lists each track once, even when its title in the index is not the device's
    // (a file without tags is indexed under its file name).
    TStatement listed(Db(), "SELECT position FROM playlist_entries WHERE playlist_id = ?1 AND track_id = ?2");
    listed.Bind(1, playlistId).Bind(2, track.Ids.TrackId);
    if (listed.Step()) {
        cursor = listed.Int(0);
        return;
    }
    // The track goes right after the entry the restore met last, so that tracks added by a
    // later transfer take their places in the device's order. The entries behind move up one,
    // through negative positions, as the key allows no two entries at one position.
    TTransaction transaction(Db());
    TStatement away(Db(), "UPDATE playlist_entries SET position = -(position + 1) WHERE playlist_id = ?1 AND "
                          "position > ?2");
    away.Bind(1, playlistId).Bind(2, cursor).Step();
    TStatement back(Db(), "UPDATE playlist_entries SET position = -position WHERE playlist_id = ?1 AND position < 0");
    back.Bind(1, playlistId).Step();
    TStatement insert(Db(), "INSERT INTO playlist_entries(playlist_id, position, track_id) VALUES(?1, ?2, ?3)");
    insert.Bind(1, playlistId).Bind(2, cursor + 1).Bind(3, track.Ids.TrackId).Step();
    transaction.Commit();
    ++cursor;
    FDirtyPlaylists.insert(playlistId);
}

void TLocalLibraryTarget::Flush()
{
    while (!FDirtyPlaylists.empty()) {
        const std::int64_t playlistId = *FDirtyPlaylists.begin();
        FDirtyPlaylists.erase(FDirtyPlaylists.begin());
        WritePlaylistFile(playlistId);
    }
}

std::string TLocalLibraryTarget::PlaylistFile(const TLibraryPlaylist& APlaylist)
{
    TStatement find(Db(), "SELECT file FROM playlists WHERE playlist_id = ?1");
    find.Bind(1, UserPlaylistId(APlaylist));
    if (!find.Step())
        return std::string();
    return JoinPath(PlaylistFolder(), find.Text(0));
}

// The whole file is written under a temporary name and renamed over the old one, so that a
// player never reads half a playlist. Entries are paths relative to the playlist folder.
void TLocalLibraryTarget::WritePlaylistFile(std::int64_t APlaylistId)
{
    TStatement find(Db(), "SELECT file, written, name FROM playlists WHERE playlist_id = ?1 AND folder = ?2");
    find.Bind(1, APlaylistId).Bind(2, FMusicKey);
    if (!find.Step())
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
    TStatement entries(Db(),
                       "SELECT t.location FROM playlist_entries e JOIN tracks t ON t.track_id = e.track_id "
                       "WHERE e.playlist_id = ?1 ORDER BY e.position");
    entries.Bind(1, APlaylistId);
    while (entries.Step()) {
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
    TStatement update(Db(), "UPDATE playlists SET file = ?2, written = ?3 WHERE playlist_id = ?1");
    update.Bind(1, APlaylistId).Bind(2, file).Bind(3, FileStamp(target)).Step();
}

std::string TLocalLibraryTarget::Version()
{
    return "local library index " + std::to_string(cSchemaVersion) + ", SQLite " + sqlite3_libversion();
}

void TLocalLibraryTarget::Pause(int AMilliseconds)
{
    if (FPause)
        FPause(AMilliseconds);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(AMilliseconds));
}

} // namespace melodrift
