/* standin.c - the Palm OS API stand-in: chunks, records, .pdb files (see standin.h). */
#include "standin.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Keeps every chunk on one global list and a database as an array of records whose handles point
   into it, so a handle or record pointer is checked against what is alive before use. NewChunk
   puts plain memory and record chunks on that list and DisposeChunk takes them off; isRecord tells
   which of the two owners may free one. Misuse by the caller ends in Fatal, while a failed
   allocation, real or forced through the shared countdown, answers 0. Loading and saving translate
   between the record array and a .pdb file's header, entry list and record bytes. */
struct StandinChunk {
    unsigned char *data;
    UInt32 size;
    int locks;
    int isRecord;
    struct StandinChunk *next; /* every live chunk, for handle checks */
};

typedef struct {
    MemHandle chunk;
    UInt8 attributes;
    UInt32 uniqueId;
    int busy;
} Record;

struct StandinDatabase {
    /* Kept raw in file layout, so a save carries over the name, type and other bytes it does not
       overwrite. */
    unsigned char header[78];
    Record *records;
    UInt16 count;
    UInt16 capacity;
    /* Stays above every ID loaded or handed out, so a new record's ID differs from those present. */
    UInt32 nextUniqueId;
};

enum { kHeaderSize = 78, kListEntrySize = 8 };
#define kMaxRecords 65535u /* past a 16-bit int's range: not an enum constant */
enum { kDirty = 0x40, kBusy = 0x20 };

static struct StandinChunk *liveChunks = 0;
static long failCountdown = 0;
static long idleReleases = 0;

static void Fatal(const char *where, const char *what) {
    fprintf(stderr, "standin: fatal error in %s: %s\n", where, what);
    fflush(stderr);
    abort();
}

/* True when n survives the trip through size_t, which has 16 bits under -mshort. */
static int FitsSize(unsigned long n) { return (size_t)n == n; }

/* Counts one allocation; true when it is the one that must fail. */
static int AllocationFails(void) {
    /* Zero means no failure is pending. With 2, the first call leaves 1 and succeeds, the second
       reaches 0 and fails, and later calls succeed again. */
    if (failCountdown <= 0) return 0;
    return --failCountdown == 0;
}

static struct StandinChunk *CheckedChunk(MemHandle h, const char *where) {
    struct StandinChunk *c;
    if (!h) Fatal(where, "null handle");
    /* Compares addresses only and never reads through h, which may point to freed memory. */
    for (c = liveChunks; c; c = c->next)
        if (c == h) return c;
    Fatal(where, "handle of a freed or unknown chunk");
    return 0;
}

static MemHandle NewChunk(UInt32 size, int fill, int isRecord) {
    struct StandinChunk *c;
    /* With a 16-bit size_t, 70000 would be cut to 4464 and the chunk would be shorter than its
       recorded size. */
    if (!FitsSize(size)) return 0;
    c = (struct StandinChunk *)malloc(sizeof *c);
    if (!c) return 0;
    /* A loaded record may be empty, and malloc(0) may answer null, which would look like exhausted
       memory. */
    c->data = (unsigned char *)malloc(size ? size : 1);
    if (!c->data) {
        free(c);
        return 0;
    }
    memset(c->data, fill, size);
    c->size = size;
    c->locks = 0;
    c->isRecord = isRecord;
    c->next = liveChunks;
    liveChunks = c;
    return c;
}

static void DisposeChunk(struct StandinChunk *c) {
    struct StandinChunk **p;
    /* Walks the links rather than the chunks, so removing the head needs no special case. */
    for (p = &liveChunks; *p; p = &(*p)->next) {
        if (*p == c) {
            *p = c->next;
            break;
        }
    }
    free(c->data);
    free(c);
}

MemHandle MemHandleNew(UInt32 size) {
    /* The zero test comes first, so a refused size does not use up the failure countdown. */
    if (size == 0 || AllocationFails()) return 0;
    return NewChunk(size, 0xA5, 0);
}

MemPtr MemHandleLock(MemHandle h) {
    struct StandinChunk *c = CheckedChunk(h, "MemHandleLock");
    ++c->locks;
    return c->data;
}

Err MemHandleUnlock(MemHandle h) {
    struct StandinChunk *c = CheckedChunk(h, "MemHandleUnlock");
    if (c->locks == 0) Fatal("MemHandleUnlock", "chunk not locked");
    --c->locks;
    return errNone;
}

Err MemHandleFree(MemHandle h) {
    struct StandinChunk *c = CheckedChunk(h, "MemHandleFree");
    /* The database frees its own chunks on close; freeing one here would leave its record with a
       dead handle. */
    if (c->isRecord) Fatal("MemHandleFree", "chunk belongs to a database record");
    DisposeChunk(c);
    return errNone;
}

UInt32 MemHandleSize(MemHandle h) { return CheckedChunk(h, "MemHandleSize")->size; }

static DmOpenRef CheckedDatabase(DmOpenRef db, const char *where) {
    if (!db) Fatal(where, "null database");
    return db;
}

UInt16 DmNumRecords(DmOpenRef db) { return CheckedDatabase(db, "DmNumRecords")->count; }

MemHandle DmGetRecord(DmOpenRef db, UInt16 index) {
    Record *r;
    CheckedDatabase(db, "DmGetRecord");
    if (index >= db->count) return 0;
    r = &db->records[index];
    if (r->busy) return 0;
    r->busy = 1;
    return r->chunk;
}

Err DmReleaseRecord(DmOpenRef db, UInt16 index, Boolean dirty) {
    Record *r;
    CheckedDatabase(db, "DmReleaseRecord");
    if (index >= db->count) Fatal("DmReleaseRecord", "index out of range");
    r = &db->records[index];
    /* Counted instead of fatal, so a test can ask for the total afterwards. */
    if (!r->busy) ++idleReleases;
    r->busy = 0;
    if (dirty) r->attributes |= kDirty;
    return errNone;
}

static int Reserve(DmOpenRef db, UInt32 count) {
    Record *grown;
    UInt32 capacity;
    if (count <= db->capacity) return 1;
    if (count > kMaxRecords) return 0;
    capacity = db->capacity ? 2 * (UInt32)db->capacity : 8u;
    /* Loading asks for the whole count at once: 100 records from an empty array get 100 places,
       not 8. */
    if (capacity < count) capacity = count;
    /* Doubling 32768 gives 65536, which would become 0 in the 16-bit capacity field. */
    if (capacity > kMaxRecords) capacity = kMaxRecords;
    if (!FitsSize(capacity * (UInt32)sizeof *grown)) return 0;
    /* The old array stays valid and owned by db if this fails. On success it may have moved, so
       Record pointers taken earlier are stale. */
    grown = (Record *)realloc(db->records, capacity * sizeof *grown);
    if (!grown) return 0;
    db->records = grown;
    db->capacity = (UInt16)capacity;
    return 1;
}

/* Needs at <= count. On failure the array is unchanged and the chunk still belongs to the caller,
   who must dispose of it. */
static MemHandle InsertRecord(DmOpenRef db, UInt16 at, MemHandle chunk, UInt8 attributes, UInt32 uniqueId) {
    if (!Reserve(db, (UInt32)db->count + 1)) return 0;
    /* The ranges overlap, hence memmove. With 5 records and at 2, records 2 to 4 move to 3 to 5. */
    memmove(&db->records[at + 1], &db->records[at], (size_t)(db->count - at) * sizeof(Record));
    db->records[at].chunk = chunk;
    db->records[at].attributes = attributes;
    db->records[at].uniqueId = uniqueId;
    db->records[at].busy = 0;
    ++db->count;
    return chunk;
}

MemHandle DmNewRecord(DmOpenRef db, UInt16 *atP, UInt32 size) {
    MemHandle chunk;
    UInt16 at;
    CheckedDatabase(db, "DmNewRecord");
    if (!atP) Fatal("DmNewRecord", "null index pointer");
    if (size == 0 || db->count == kMaxRecords || AllocationFails()) return 0;
    /* With 3 records, an index of 65535 becomes 3, which appends. */
    at = *atP > db->count ? db->count : *atP;
    chunk = NewChunk(size, 0xFF, 1);
    if (!chunk) return 0;
    if (!InsertRecord(db, at, chunk, kDirty, db->nextUniqueId++)) {
        DisposeChunk(chunk);
        return 0;
    }
    /* InsertRecord leaves the record idle, as loading needs; a new one stays busy until
       DmReleaseRecord. */
    db->records[at].busy = 1;
    *atP = at;
    return chunk;
}

MemHandle DmResizeRecord(DmOpenRef db, UInt16 index, UInt32 newSize) {
    struct StandinChunk *c;
    unsigned char *data;
    CheckedDatabase(db, "DmResizeRecord");
    if (index >= db->count || newSize == 0) return 0;
    c = CheckedChunk(db->records[index].chunk, "DmResizeRecord");
    /* A lock means the caller may still hold a pointer to the bytes that are about to be freed. */
    if (c->locks) Fatal("DmResizeRecord", "record is locked");
    if (AllocationFails()) return 0;
    /* The record moves, as it may on the handheld: the old bytes are freed. */
    data = (unsigned char *)malloc(newSize);
    if (!data) return 0;
    /* Filled first and then overlaid with the old bytes: growing from 10 to 16 leaves the last 6
       as 0xFF. */
    memset(data, 0xFF, newSize);
    memcpy(data, c->data, newSize < c->size ? newSize : c->size);
    free(c->data);
    c->data = data;
    c->size = newSize;
    /* The handle is unchanged, but a pointer from an earlier lock is not, so the record must be
       locked again. */
    return c;
}

Err DmWrite(void *recordP, UInt32 offset, const void *srcP, UInt32 bytes) {
    struct StandinChunk *c;
    /* The chunk is found by its data address, so recordP must be exactly what MemHandleLock
       returned; a position inside the record goes in offset. */
    for (c = liveChunks; c; c = c->next)
        if (c->isRecord && c->data == (unsigned char *)recordP) break;
    if (!c) Fatal("DmWrite", "pointer is not the start of a record");
    if (!c->locks) Fatal("DmWrite", "record not locked");
    /* Subtracting after the offset test avoids a sum that could wrap. For size 10 and offset 8, 2
       bytes fit and 3 do not. */
    if (offset > c->size || bytes > c->size - offset) Fatal("DmWrite", "write past the end of the record");
    if (!srcP && bytes) Fatal("DmWrite", "null source");
    /* The source may lie inside the same record. */
    memmove(c->data + offset, srcP, bytes);
    return errNone;
}

UInt16 StrLen(const Char *src) {
    if (!src) Fatal("StrLen", "null text");
    return (UInt16)strlen(src);
}

Char *StrCopy(Char *dst, const Char *src) {
    if (!dst || !src) Fatal("StrCopy", "null text");
    return strcpy(dst, src);
}

Char *StrCat(Char *dst, const Char *src) {
    if (!dst || !src) Fatal("StrCat", "null text");
    return strcat(dst, src);
}

/* ---- .pdb files -------------------------------------------------------------------- */

static UInt32 BigEndian(const unsigned char *p, int width) {
    UInt32 v = 0;
    int i;
    for (i = 0; i < width; ++i) v = (v << 8) | p[i];
    return v;
}

static void PutBigEndian(unsigned char *p, UInt32 v, int width) {
    int i;
    /* Fills from the last byte backwards: 300 in two bytes stores 0x2C, then 0x01 before it. Bits
       beyond the width are dropped. */
    for (i = width - 1; i >= 0; --i) {
        p[i] = (unsigned char)(v & 0xFF);
        v >>= 8;
    }
}

static unsigned char *ReadWholeFile(const char *path, long *size) {
    FILE *f = fopen(path, "rb");
    unsigned char *bytes = 0;
    long n;
    if (!f) return 0;
    if (fseek(f, 0, SEEK_END) == 0 && (n = ftell(f)) >= 0 && FitsSize((unsigned long)n) &&
        fseek(f, 0, SEEK_SET) == 0) {
        /* An empty file still yields a buffer, so null means failure only; the caller judges the
           size. */
        bytes = (unsigned char *)malloc(n ? (size_t)n : 1);
        if (bytes && fread(bytes, 1, (size_t)n, f) != (size_t)n) {
            free(bytes);
            bytes = 0;
        }
        *size = n;
    }
    fclose(f);
    return bytes;
}

DmOpenRef StandinNewDatabase(const char *name) {
    DmOpenRef db = (DmOpenRef)calloc(1, sizeof *db);
    if (!db) return 0;
    /* At most 31 bytes are copied, so byte 31 keeps the zero from calloc and ends the name. */
    strncpy((char *)db->header, name, 31);
    memcpy(db->header + 60, "DATA", 4);
    memcpy(db->header + 64, "QFHH", 4);
    return db;
}

DmOpenRef StandinLoadDatabase(const char *path) {
    long size = 0;
    unsigned char *file = ReadWholeFile(path, &size);
    DmOpenRef db;
    UInt32 count, i;
    if (!file) return 0;
    db = (DmOpenRef)calloc(1, sizeof *db);
    if (!db || size < kHeaderSize) goto fail;
    memcpy(db->header, file, kHeaderSize);
    count = BigEndian(file + 76, 2);
    /* The entry list must fit before any entry is read: 3 records need 78 + 24 = 102 bytes. */
    if ((UInt32)size < kHeaderSize + kListEntrySize * count || !Reserve(db, count)) goto fail;
    for (i = 0; i < count; ++i) {
        const unsigned char *entry = file + kHeaderSize + kListEntrySize * i;
        UInt32 offset = BigEndian(entry, 4);
        /* The file stores no record sizes; a record runs to the next one's offset, and the last to
           the end of the file. */
        UInt32 end = i + 1 < count ? BigEndian(entry + kListEntrySize, 4) : (UInt32)size;
        MemHandle chunk;
        /* Also refuses offsets that go backwards, which would make end - offset wrap. Equal
           offsets give an empty record. */
        if (offset < kHeaderSize + kListEntrySize * count || end < offset || end > (UInt32)size) goto fail;
        chunk = NewChunk(end - offset, 0, 1);
        if (!chunk) goto fail;
        memcpy(chunk->data, file + offset, end - offset);
        /* Cannot fail, because Reserve has already made room for all count records. */
        InsertRecord(db, (UInt16)i, chunk, entry[4], BigEndian(entry + 5, 3));
        if (db->records[i].uniqueId >= db->nextUniqueId) db->nextUniqueId = db->records[i].uniqueId + 1;
    }
    free(file);
    return db;
fail:
    free(file);
    /* Frees just the records inserted so far, and accepts the null db of a failed calloc. */
    StandinCloseDatabase(db);
    return 0;
}

int StandinSaveDatabase(DmOpenRef db, const char *path) {
    unsigned char header[kHeaderSize], entry[kListEntrySize], gap[2] = {0, 0};
    UInt32 offset, i;
    FILE *f = fopen(path, "wb");
    int ok;
    if (!f) return 1;
    /* Works on a copy, so saving leaves the database in memory unchanged. */
    memcpy(header, db->header, kHeaderSize);
    PutBigEndian(header + 52, 0, 4); /* no application info */
    PutBigEndian(header + 56, 0, 4); /* no sort info */
    PutBigEndian(header + 72, 0, 4);
    PutBigEndian(header + 76, db->count, 2);
    ok = fwrite(header, 1, kHeaderSize, f) == kHeaderSize;
    /* Record data starts after the list and the 2-byte gap: at 104 for 3 records. */
    offset = kHeaderSize + kListEntrySize * (UInt32)db->count + 2;
    for (i = 0; ok && i < db->count; ++i) {
        PutBigEndian(entry, offset, 4);
        /* Being busy belongs to the running program, so the bit is not written even if it was
           loaded. */
        entry[4] = (UInt8)(db->records[i].attributes & ~kBusy);
        PutBigEndian(entry + 5, db->records[i].uniqueId, 3);
        ok = fwrite(entry, 1, kListEntrySize, f) == kListEntrySize;
        offset += db->records[i].chunk->size;
    }
    ok = ok && fwrite(gap, 1, 2, f) == 2;
    for (i = 0; ok && i < db->count; ++i)
        ok = fwrite(db->records[i].chunk->data, 1, db->records[i].chunk->size, f) == db->records[i].chunk->size;
    /* fclose runs even after a failed write, and its own result counts because it flushes buffered
       bytes. */
    return fclose(f) != 0 || !ok;
}

void StandinCloseDatabase(DmOpenRef db) {
    UInt32 i;
    if (!db) return;
    /* Goes through DisposeChunk so the global list keeps no freed chunks; all handles to these
       records die here. */
    for (i = 0; i < db->count; ++i) DisposeChunk(db->records[i].chunk);
    free(db->records);
    free(db);
}

/* Replaces any countdown still pending. */
void StandinFailAllocation(long n) { failCountdown = n; }

long StandinLiveChunks(void) {
    long n = 0;
    struct StandinChunk *c;
    for (c = liveChunks; c; c = c->next) n += !c->isRecord;
    return n;
}

long StandinLockedChunks(void) {
    long n = 0;
    struct StandinChunk *c;
    for (c = liveChunks; c; c = c->next) n += c->locks > 0;
    return n;
}

long StandinBusyRecords(DmOpenRef db) {
    long n = 0;
    UInt32 i;
    for (i = 0; i < db->count; ++i) n += db->records[i].busy;
    return n;
}

long StandinIdleReleases(void) { return idleReleases; }
