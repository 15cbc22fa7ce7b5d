/* A plain C lister of an iPod's iTunesDB, the yardstick of `melodrift-cli music list --json`:
 * it reads DEVICE/iPod_Control/iTunes/iTunesDB whole, walks the chunk tree by the lengths in
 * the chunk headers, converts the UTF-16LE strings to UTF-8 and prints the same JSON document
 * through stdio, byte for byte as melodrift-cli prints it for a classic iPod that has only an
 * iTunesDB.
 *
 *   itunesdb_list DEVICE_FOLDER > out.json
 *
 * Tracks keep offsets into the file buffer; their texts are converted while they are printed.
 * Exit 0 when the database was read, 1 when it could not be. */

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

/* A string's place inside the loaded database buffer, not a copy of it. */
typedef struct {
    uint32_t offset; /* of the UTF-16LE bytes; length 0 when the track has no such string */
    uint32_t length;
    /* Set when the mhod's field at +24 equals 2; otherwise the bytes are read as UTF-16LE. */
    int utf8;        /* the mhod says its string is UTF-8 (encoding 2) */
} text_ref;

typedef struct {
    uint32_t id;
    uint8_t rating;
    uint32_t size;
    uint32_t length_ms;
    uint32_t play_count;
    /* Six slots so the mhod type indexes the array directly; slot 0 is never filled. */
    text_ref text[6]; /* by mhod type: 1 title, 2 location, 3 album, 4 artist, 5 genre */
} track;

typedef struct {
    text_ref name;
    int smart;
    /* The playlist's ids are ids[first_id] through ids[first_id + id_count - 1]. */
    uint32_t first_id; /* index into the shared id array */
    uint32_t id_count;
} playlist;

/* The whole file, read once in main; every offset is checked with has() before it is read. */
static const uint8_t *db;
static size_t db_size;

static track *tracks;
static size_t track_count;
static playlist *playlists;
static size_t playlist_count, playlist_capacity;
static uint32_t *ids;
static size_t id_count, id_capacity;

/* Compares the remaining bytes instead of computing at + n, so a huge offset or length cannot wrap
   around. */
static int has(size_t at, size_t n) { return at <= db_size && db_size - at >= n; }

/* Little-endian read; the caller must already have checked that four bytes lie at at. */
static uint32_t u32(size_t at)
{
    const uint8_t *p = db + at;
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

/* Case-insensitive, so "MHOD" also matches "mhod". */
static int tag_is(size_t at, const char *tag) { return strncasecmp((const char *)db + at, tag, 4) == 0; }

/* Doubles the capacity, starting at 64 elements, and exits on failure; the caller must store the
   returned pointer. */
static void *grow(void *array, size_t *capacity, size_t element)
{
    size_t wanted = *capacity ? *capacity * 2 : 64;
    void *bigger = realloc(array, wanted * element);
    if (!bigger) {
        fprintf(stderr, "out of memory\n");
        exit(1);
    }
    *capacity = wanted;
    return bigger;
}

/* Reads the mhod at at; returns its total length, 0 when it is not a usable mhod. */
static uint32_t read_mhod(size_t at, uint32_t *type, text_ref *text)
{
    *type = 0;
    /* Cleared first so every early return leaves a zero-length text, which prints as "". */
    text->length = 0;
    if (!has(at, 40) || !tag_is(at, "mhod"))
        return 0;
    uint32_t total = u32(at + 8);
    /* A total under 12 would let the caller's walk stall or step backwards, so such a chunk ends
       the walk. */
    if (total < 12)
        return 0;
    *type = u32(at + 12);
    /* Types below 15 are read as strings: length at +28, bytes from +40. Other types are only
       stepped over by their total. */
    if (*type < 15) {
        uint32_t n = u32(at + 28);
        /* The whole string must lie inside the file, or the mhod counts as unusable. */
        if (!has(at + 40, n))
            return 0;
        text->offset = (uint32_t)(at + 40);
        text->length = n;
        text->utf8 = u32(at + 24) == 2;
    }
    return total;
}

static int read_tracks(size_t list)
{
    if (!has(list, 12) || !tag_is(list, "mhlt"))
        return 0;
    uint32_t count = u32(list + 8);
    /* The first track chunk follows the list header, whose length is at +4. */
    size_t q = list + u32(list + 4);
    /* Every track steps at least 12 bytes on: the count cannot claim more than the file holds. */
    size_t most = db_size / 12 + 1;
    /* With db_size 1200 and a claimed count of 0xFFFFFFFF, only 101 tracks are allocated. */
    tracks = calloc(count < most ? count : most, sizeof(track));
    if (!tracks)
        return 0;
    track_count = 0;
    for (uint32_t i = 0; i < count; i++) {
        /* Each track needs 212 bytes in the file before its fixed fields are read. */
        if (!has(q, 212))
            break;
        uint32_t header = u32(q + 4), total = u32(q + 8), mhods = u32(q + 12);
        if (total < 12)
            break;
        track *t = &tracks[track_count];
        memset(t, 0, sizeof *t);
        size_t r = q + header;
        /* The walk stops at the first unusable mhod. A repeated type overwrites the earlier
           string, so the last one wins. */
        for (uint32_t j = 0; j < mhods; j++) {
            uint32_t type;
            text_ref text;
            uint32_t length = read_mhod(r, &type, &text);
            if (length == 0)
                break;
            if (type >= 1 && type <= 5)
                t->text[type] = text;
            r += length;
        }
        t->id = u32(q + 16);
        /* The rating is the single byte at +31. */
        t->rating = db[q + 31];
        t->size = u32(q + 36);
        t->length_ms = u32(q + 40);
        t->play_count = u32(q + 80);
        track_count++;
        /* The next track starts after this track's total length, which covers its mhods. */
        q += total;
    }
    /* Tracks read before a broken chunk are kept; 0 means only that there is no mhlt or no memory. */
    return 1;
}

static void read_playlists(size_t list)
{
    if (!has(list, 12) || !tag_is(list, "mhlp"))
        return;
    uint32_t count = u32(list + 8);
    size_t q = list + u32(list + 4);
    for (uint32_t i = 0; i < count; i++) {
        if (!has(q, 48))
            break;
        /* The entry count sits at +16, after the header and total lengths. */
        uint32_t header = u32(q + 4), total = u32(q + 8), entries = u32(q + 16);
        if (total < 12)
            break;
        if (playlist_count == playlist_capacity)
            playlists = grow(playlists, &playlist_capacity, sizeof(playlist));
        playlist *p = &playlists[playlist_count++];
        memset(p, 0, sizeof *p);
        /* Recorded before any entry is appended, so the playlist's ids form one contiguous run. */
        p->first_id = (uint32_t)id_count;
        size_t r = q + header;
        /* The mhods run until read_mhod rejects a chunk; an mhip entry is not tagged "mhod", so
           the first entry ends the run. Type 1 names the playlist and type 50 marks it smart. */
        while (r != db_size) {
            uint32_t type;
            text_ref text;
            uint32_t length = read_mhod(r, &type, &text);
            if (length == 0)
                break;
            if (type == 1)
                p->name = text;
            else if (type == 50)
                p->smart = 1;
            r += length;
        }
        /* Chunks that are not mhip are stepped over but not counted; each mhip gives its track id
           at +24. */
        for (uint32_t j = 0; j < entries; j++) {
            if (!has(r, 36))
                break;
            uint32_t length = u32(r + 8);
            if (length < 12)
                break;
            if (tag_is(r, "mhip")) {
                if (id_count == id_capacity)
                    ids = grow(ids, &id_capacity, sizeof(uint32_t));
                ids[id_count++] = u32(r + 24);
                p->id_count++;
            }
            r += length;
        }
        q += total;
    }
}

/* --- output ---------------------------------------------------------------------------- */

static void put_code(uint32_t c)
{
    char buf[8];
    if (c == '"' || c == '\\') {
        putchar('\\');
        putchar((int)c);
    } else if (c == '\n') {
        fputs("\\n", stdout);
    } else if (c == '\r') {
        fputs("\\r", stdout);
    } else if (c == '\t') {
        fputs("\\t", stdout);
    } else if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
        printf("\\u%04x", (unsigned)c);
    } else if (c < 0x80) {
        putchar((int)c);
    } else if (c < 0x800) {
        buf[0] = (char)(0xC0 | c >> 6);
        buf[1] = (char)(0x80 | (c & 0x3F));
        fwrite(buf, 1, 2, stdout);
    } else if (c < 0x10000) {
        /* For example U+20AC becomes E2 82 AC. */
        buf[0] = (char)(0xE0 | c >> 12);
        buf[1] = (char)(0x80 | (c >> 6 & 0x3F));
        buf[2] = (char)(0x80 | (c & 0x3F));
        fwrite(buf, 1, 3, stdout);
    } else {
        buf[0] = (char)(0xF0 | c >> 18);
        buf[1] = (char)(0x80 | (c >> 12 & 0x3F));
        buf[2] = (char)(0x80 | (c >> 6 & 0x3F));
        buf[3] = (char)(0x80 | (c & 0x3F));
        fwrite(buf, 1, 4, stdout);
    }
}

/* Length of the valid UTF-8 sequence at p (n bytes left), 0 when it is not one. */
static size_t utf8_length(const uint8_t *p, size_t n, uint32_t *code)
{
    size_t length;
    uint32_t c, min;
    /* Rejects overlong forms through min (C0 80 gives 0, which is below 0x80), surrogates, and
       values above 0x10FFFF. */
    if (p[0] < 0x80) {
        *code = p[0];
        return 1;
    }
    if ((p[0] & 0xE0) == 0xC0) {
        length = 2, c = p[0] & 0x1F, min = 0x80;
    } else if ((p[0] & 0xF0) == 0xE0) {
        length = 3, c = p[0] & 0x0F, min = 0x800;
    } else if ((p[0] & 0xF8) == 0xF0) {
        length = 4, c = p[0] & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    /* A sequence cut off by the end of the string is invalid. */
    if (length > n)
        return 0;
    for (size_t i = 1; i < length; i++) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        c = c << 6 | (p[i] & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return 0;
    *code = c;
    return length;
}

/* One character of a text; in a location ':' and '\\' become '/' and leading '/' are left out. */
static void put_text_code(uint32_t c, int location, int *leading)
{
    /* ":iPod_Control:Music:F1:T1.mp3" prints as "iPod_Control/Music/F1/T1.mp3"; leading starts
       true only for locations, so other texts keep their slashes. */
    if (location && (c == ':' || c == '\\'))
        c = '/';
    if (*leading && c == '/')
        return;
    *leading = 0;
    put_code(c);
}

/* The string as a JSON literal. */
static void put_text(text_ref t, int location)
{
    const uint8_t *p = db + t.offset;
    int leading = location;
    putchar('"');
    if (t.utf8) {
        size_t i = 0;
        /* Stops at a NUL or at the stored length. An invalid byte prints as U+FFFD and the walk
           moves on one byte. */
        while (i < t.length && p[i] != 0) {
            uint32_t c;
            size_t n = utf8_length(p + i, t.length - i, &c);
            if (n == 0) {
                c = 0xFFFD;
                n = 1;
            }
            i += n;
            put_text_code(c, location, &leading);
        }
    } else {
        /* An odd trailing byte is ignored. */
        size_t units = t.length / 2;
        for (size_t i = 0; i < units; i++) {
            uint32_t c = p[2 * i] | (uint32_t)p[2 * i + 1] << 8;
            if (c == 0)
                break;
            /* A high surrogate with a following low one combines, so D83D DE00 gives U+1F600. Any
               lone surrogate prints as U+FFFD. */
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units) {
                uint32_t next = p[2 * i + 2] | (uint32_t)p[2 * i + 3] << 8;
                if (next >= 0xDC00 && next <= 0xDFFF) {
                    c = 0x10000 + ((c - 0xD800) << 10) + (next - 0xDC00);
                    i++;
                }
            }
            if (c >= 0xD800 && c <= 0xDFFF)
                c = 0xFFFD;
            put_text_code(c, location, &leading);
        }
    }
    putchar('"');
}

static const char *kind_of(text_ref location)
{
    /* The extension runs from the last '.' unless a ':' or '\' follows it. */
    char ext[16];
    size_t n = 0;
    const uint8_t *p = db + location.offset;
    /* Units are bytes for UTF-8 and 16-bit code units for UTF-16; UTF-8 is compared byte by byte,
       which is enough for the ASCII extensions checked. */
    size_t units = location.utf8 ? location.length : location.length / 2;
    size_t end = units;
    for (size_t i = 0; i < units; i++) {
        uint32_t c = location.utf8 ? p[i] : (p[2 * i] | (uint32_t)p[2 * i + 1] << 8);
        if (c == 0) {
            end = i;
            break;
        }
    }
    /* dot stays equal to end when there is no '.', which means "audio". */
    size_t dot = end;
    for (size_t i = end; i-- > 0;) {
        uint32_t c = location.utf8 ? p[i] : (p[2 * i] | (uint32_t)p[2 * i + 1] << 8);
        if (c == '.') {
            dot = i;
            break;
        }
    }
    if (dot == end)
        return "audio";
    for (size_t i = dot; i < end; i++) {
        uint32_t c = location.utf8 ? p[i] : (p[2 * i] | (uint32_t)p[2 * i + 1] << 8);
        if (c == ':' || c == '\\')
            return "audio";
        /* Keeps at most 15 characters and turns non-ASCII ones into '?'; ":Music:F1:T1.M4V" gives
           ".M4V", which is "video". */
        if (n < sizeof ext - 1)
            ext[n++] = c < 0x80 ? (char)c : '?';
    }
    ext[n] = 0;
    if (!strcasecmp(ext, ".mp4") || !strcasecmp(ext, ".m4v") || !strcasecmp(ext, ".mov"))
        return "video";
    if (!strcasecmp(ext, ".epub") || !strcasecmp(ext, ".pdf"))
        return "book";
    if (!strcasecmp(ext, ".m4r"))
        return "ringtone";
    return "audio";
}

static void put_size_text(uint64_t bytes)
{
    /* Below 1 MiB sizes print in KB; up to and including exactly 1 GiB they print in MB. For
       example 5368709 prints as "5.12 MB". */
    if (bytes < 1048576)
        printf("\"%.2f KB\"", (double)bytes / 1024);
    else if (bytes <= 1073741824)
        printf("\"%.2f MB\"", (double)bytes / 1024 / 1024);
    else
        printf("\"%.2f GB\"", (double)bytes / 1024 / 1024 / 1024);
}

static void put_length_text(uint32_t ms)
{
    /* For example 3725000 ms is 62 minutes, so it prints as "1:02:05"; 185000 ms prints as "3:05". */
    uint32_t minutes = ms / 60000, seconds = ms / 1000 % 60;
    if (minutes < 60)
        printf("\"%u:%02u\"", minutes, seconds);
    else
        printf("\"%u:%02u:%02u\"", ms / 3600000, minutes % 60, seconds);
}

static void put_plain(const char *s)
{
    putchar('"');
    /* Each byte is passed as its own code point, so a byte of 0x80 or above is re-encoded as two
       UTF-8 bytes; for example 0xC3 becomes C3 83. */
    for (; *s; s++)
        put_code((uint8_t)*s);
    putchar('"');
}

static void print_document(const char *root)
{
    /* 32-bit sizes summed in 64 bits. Every track is printed as checked, so the same sum serves as
       both total_size and checked_size. */
    uint64_t total = 0;
    for (size_t i = 0; i < track_count; i++)
        total += tracks[i].size;

    fputs("{\"device\":{\"kind\":\"classic\",\"name\":", stdout);
    /* The device name is the first playlist's name, the one printed as master. */
    if (playlist_count > 0)
        put_text(playlists[0].name, 0);
    else
        fputs("\"iPod\"", stdout);
    fputs(",\"root\":", stdout);
    put_plain(root);
    printf("},\"loaded\":true,\"total_size\":%llu,\"checked_count\":%zu,\"checked_size\":%llu,\"tracks\":[",
           (unsigned long long)total, track_count, (unsigned long long)total);
    for (size_t i = 0; i < track_count; i++) {
        const track *t = &tracks[i];
        /* The index is 1-based. */
        printf("%s{\"index\":%zu,\"id\":\"%u\",\"title\":", i ? "," : "", i + 1, t->id);
        put_text(t->text[1], 0);
        fputs(",\"artist\":", stdout);
        put_text(t->text[4], 0);
        fputs(",\"album\":", stdout);
        put_text(t->text[3], 0);
        fputs(",\"genre\":", stdout);
        put_text(t->text[5], 0);
        fputs(",\"location\":", stdout);
        put_text(t->text[2], 1);
        printf(",\"size\":%u,\"length_ms\":%u,\"length_text\":", t->size, t->length_ms);
        put_length_text(t->length_ms);
        fputs(",\"size_text\":", stdout);
        put_size_text(t->size);
        /* The play count is printed as signed, so values of 2^31 and above appear negative. */
        printf(",\"rating\":%u,\"play_count\":%d,\"kind\":\"%s\",\"checked\":true}", t->rating,
               (int32_t)t->play_count, kind_of(t->text[2]));
    }
    fputs("],\"playlists\":[", stdout);
    for (size_t i = 0; i < playlist_count; i++) {
        const playlist *p = &playlists[i];
        /* Every playlist id is printed as "0". */
        printf("%s{\"index\":%zu,\"id\":\"0\",\"name\":", i ? "," : "", i + 1);
        put_text(p->name, 0);
        printf(",\"master\":%s,\"smart\":%s,\"voice_memos\":false,\"track_ids\":[", i == 0 ? "true" : "false",
               p->smart ? "true" : "false");
        for (uint32_t j = 0; j < p->id_count; j++)
            printf("%s\"%u\"", j ? "," : "", ids[p->first_id + j]);
        fputs("]}", stdout);
    }
    /* melodrift-cli tries the SQLite libraries first; on a device without one its log holds the
     * line of that attempt. */
    fputs("],\"log\":[\"itdb,\"]}\n", stdout);
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: itunesdb_list DEVICE_FOLDER\n");
        return 2;
    }
    char path[4096];
    /* A longer path is cut to fit, and the fopen below then fails on it. */
    snprintf(path, sizeof path, "%s/iPod_Control/iTunes/iTunesDB", argv[1]);
    FILE *f = fopen(path, "rb");
    struct stat st;
    if (!f || fstat(fileno(f), &st) != 0) {
        perror(path);
        return 1;
    }
    /* The 1 GiB cap also keeps every offset within the 32-bit fields of text_ref. */
    if (st.st_size > 0x40000000) {
        fprintf(stderr, "%s: too large\n", path);
        return 1;
    }
    db_size = (size_t)st.st_size;
    /* Asks for one byte for an empty file, so NULL means only a failed allocation. */
    uint8_t *buffer = malloc(db_size ? db_size : 1);
    if (!buffer || fread(buffer, 1, db_size, f) != db_size) {
        fprintf(stderr, "%s: cannot read\n", path);
        return 1;
    }
    fclose(f);
    db = buffer;

    /* 24 bytes are needed: the header length at +4 and the set count at +20. */
    if (!has(0, 24) || !tag_is(0, "mhbd")) {
        fprintf(stderr, "%s: not an iTunesDB\n", path);
        return 1;
    }
    uint32_t sets = u32(20);
    size_t p = u32(4);
    int have_tracks = 0;
    /* Sets are walked by their total lengths. Type 1 holds tracks and type 2 playlists; other
       types are skipped. */
    for (uint32_t i = 0; i < sets; i++) {
        if (!has(p, 16))
            break;
        uint32_t header = u32(p + 4), total = u32(p + 8), type = u32(p + 12);
        if (total < 12)
            break;
        if (type == 1) {
            have_tracks = read_tracks(p + header);
            if (!have_tracks)
                break;
        } else if (type == 2) {
            read_playlists(p + header);
        }
        p += total;
    }
    /* Fails when no set of type 1 was found or its track list could not be read. */
    if (!have_tracks) {
        fprintf(stderr, "%s: no track list\n", path);
        return 1;
    }
    print_document(argv[1]);
    free(tracks);
    free(playlists);
    free(ids);
    free(buffer);
    /* A failed flush of the JSON output exits with 1. */
    return fflush(stdout) == 0 ? 0 : 1;
}
