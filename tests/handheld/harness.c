/* harness.c - runs the generated routines of one database on the Palm OS API stand-in.
 *
 * Built by the handheld tests with -std=gnu89 -include standin.h, together with
 * fields.h, which gives the database's identifier and lists its fields:
 *     #define QF_DB Client
 *     #define QF_FIELDS(X) X(N, "age", 0) X(S, "name", 1) X(B, "photo", 2)
 * (N numeric, S string, B bitmap; then the field's trimmed name as a string literal and
 * its ID; the routines take the fields in ID order, so the harness never needs their C
 * identifiers), and QF_GENERATED, the generated file's name as a string, which is
 * included here as an application includes it (its routines are static).
 *
 * Usage: harness [--fail-at N] [--skip NAME]... COMMAND
 *     get IN                     Get every record 0 to DmNumRecords (both ends refused)
 *     update IN OUT RECNUM F=V.. Update RECNUM (0 appends) with the fields given (a
 *                                number for N, hex bytes for S and B; others null); F
 *                                is the name up to the last =, which may hold = itself
 *     systemize IN|- OUT         Systemize into IN (- : a new, empty database)
 * Prints one line per result ("get I 0|1", "field ID VALUE", "update 0|1",
 * "systemize 0|1"; VALUE is the number, = and the text's bytes in hex, or - for a field
 * whose pointer was null or that was left untouched), "message TEXT" for each ShowMessage, and at the end
 * "chunks N locked N busy N idle-releases N".
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "fields.h"

void ShowMessage(int kind, const char *text) { printf("message %d %s\n", kind, text); }

#include QF_GENERATED

#define QF_CAT(a, b) a##b
#define QF_XCAT(a, b) QF_CAT(a, b)
#define QF_STR(a) #a
#define QF_XSTR(a) QF_STR(a)

#define QF_COUNT(k, n, i) +1
#define QF_NAME(k, n, i) n,
#define QF_KIND(k, n, i) QF_KIND_##k,
#define QF_KIND_N 'N'
#define QF_KIND_S 'S'
#define QF_KIND_B 'B'

enum { kFields = 0 QF_FIELDS(QF_COUNT), kBufferSize = 6000, kCanary = 0xA5 };

static const char *const names[kFields + 1] = {QF_FIELDS(QF_NAME) 0};
static const char kinds[kFields + 1] = {QF_FIELDS(QF_KIND) 0};
static Word numbers[kFields + 1];
static char *texts[kFields + 1];
static int passed[kFields + 1]; /* the field's pointer is passed (else null) */

#define QF_ARG(k, n, i) , QF_ARG_##k(i)
#define QF_ARG_N(i) (passed[i] ? &numbers[i] : (Word *)0)
#define QF_ARG_S(i) (passed[i] ? texts[i] : (char *)0)
#define QF_ARG_B(i) QF_ARG_S(i)

static int FieldIndex(const char *name, size_t length) {
    int i;
    for (i = 0; i < kFields; ++i)
        if (strlen(names[i]) == length && memcmp(names[i], name, length) == 0) return i;
    fprintf(stderr, "harness: no field %.*s\n", (int)length, name);
    exit(2);
    return -1;
}

static int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    fprintf(stderr, "harness: bad hex digit %c\n", c);
    exit(2);
    return 0;
}

/* A text field's bytes as the routine left them: everything up to the last byte that is
 * not the canary, which must be the terminating zero. */
static void PrintText(int i) {
    const unsigned char *b = (const unsigned char *)texts[i];
    int end = kBufferSize, k;
    while (end > 0 && b[end - 1] == kCanary) --end;
    if (end == 0) {
        printf("field %d -\n", i);
        return;
    }
    if (b[end - 1] != 0) {
        printf("field %d unterminated\n", i);
        return;
    }
    printf("field %d =", i);
    for (k = 0; k < end - 1; ++k) printf("%02X", b[k]);
    printf("\n");
}

static DmOpenRef Open(const char *path) {
    DmOpenRef db = strcmp(path, "-") == 0 ? StandinNewDatabase(QF_XSTR(QF_DB)) : StandinLoadDatabase(path);
    if (!db) {
        fprintf(stderr, "harness: cannot load %s\n", path);
        exit(2);
    }
    return db;
}

static void Save(DmOpenRef db, const char *path) {
    if (StandinSaveDatabase(db, path) != 0) {
        fprintf(stderr, "harness: cannot save %s\n", path);
        exit(2);
    }
}

static void Get(DmOpenRef db) {
    UInt16 n = DmNumRecords(db), r;
    int i;
    for (r = 0; r <= n; ++r) {
        Boolean ok;
        for (i = 0; i < kFields; ++i) {
            numbers[i] = 0xBEEF;
            memset(texts[i], kCanary, kBufferSize);
        }
        ok = QF_XCAT(Get, QF_DB)(db, r QF_FIELDS(QF_ARG));
        printf("get %u %d\n", (unsigned)r, ok ? 1 : 0);
        if (!ok) continue;
        for (i = 0; i < kFields; ++i) {
            if (!passed[i])
                printf("field %d -\n", i);
            else if (kinds[i] == 'N')
                printf("field %d %u\n", i, (unsigned)numbers[i]);
            else
                PrintText(i);
        }
    }
}

static void SetFields(int argc, char **argv) {
    int a, i;
    for (i = 0; i < kFields; ++i) passed[i] = 0;
    for (a = 0; a < argc; ++a) {
        const char *eq = strrchr(argv[a], '=');
        const char *value;
        if (!eq) {
            fprintf(stderr, "harness: expected NAME=VALUE, got %s\n", argv[a]);
            exit(2);
        }
        i = FieldIndex(argv[a], (size_t)(eq - argv[a]));
        value = eq + 1;
        passed[i] = 1;
        if (kinds[i] == 'N') {
            numbers[i] = (Word)strtoul(value, 0, 10);
        } else {
            size_t k, len = strlen(value);
            if (len % 2 || len / 2 >= kBufferSize) {
                fprintf(stderr, "harness: bad hex text %s\n", value);
                exit(2);
            }
            for (k = 0; k < len / 2; ++k)
                texts[i][k] = (char)(HexDigit(value[2 * k]) * 16 + HexDigit(value[2 * k + 1]));
            texts[i][len / 2] = 0;
        }
    }
}

int main(int argc, char **argv) {
    DmOpenRef db = 0;
    int a = 1, i;
    long failAt = 0;
    for (i = 0; i < kFields; ++i) {
        texts[i] = (char *)malloc(kBufferSize);
        passed[i] = 1;
    }
    for (; a < argc && strncmp(argv[a], "--", 2) == 0; a += 2) {
        if (a + 1 >= argc) return 2;
        if (strcmp(argv[a], "--fail-at") == 0) failAt = strtol(argv[a + 1], 0, 10);
        else if (strcmp(argv[a], "--skip") == 0) passed[FieldIndex(argv[a + 1], strlen(argv[a + 1]))] = 0;
        else return 2;
    }
    if (a >= argc) return 2;
    if (strcmp(argv[a], "get") == 0 && argc == a + 2) {
        db = Open(argv[a + 1]);
        StandinFailAllocation(failAt);
        Get(db);
    } else if (strcmp(argv[a], "update") == 0 && argc >= a + 4) {
        Boolean ok;
        Word recordNum = (Word)strtoul(argv[a + 3], 0, 10);
        db = Open(argv[a + 1]);
        SetFields(argc - (a + 4), argv + a + 4);
        StandinFailAllocation(failAt);
        ok = QF_XCAT(Update, QF_DB)(db, recordNum QF_FIELDS(QF_ARG));
        printf("update %d\n", ok ? 1 : 0);
        Save(db, argv[a + 2]);
    } else if (strcmp(argv[a], "systemize") == 0 && argc == a + 3) {
        Boolean ok;
        db = Open(argv[a + 1]);
        StandinFailAllocation(failAt);
        ok = QF_XCAT(Systemize, QF_DB)(db);
        printf("systemize %d\n", ok ? 1 : 0);
        Save(db, argv[a + 2]);
    } else {
        fprintf(stderr, "harness: bad command line\n");
        return 2;
    }
    StandinFailAllocation(0);
    printf("chunks %ld locked %ld busy %ld idle-releases %ld\n", StandinLiveChunks(), StandinLockedChunks(),
           StandinBusyRecords(db), StandinIdleReleases());
    StandinCloseDatabase(db);
    for (i = 0; i < kFields; ++i) free(texts[i]);
    return 0;
}
