/* host_build_info.c - a host of the library in plain C, compiled against quillforge.h
 * alone: it does what `quillforge build` and `quillforge info` do, through the exports.
 *   host_build_info CSV OUTPUT
 *
 * Build: reads CSV, UTF-8 with a header line of field names and one record a line (no
 * quoting), and writes OUTPUT as a database. Column "id" holds numbers, "photo" the names
 * of picture files beside the CSV, every other column texts. Every field is defined up
 * front in header order, so its ID is its column. Texts go in as UTF-8 and are
 * transliterated where Windows-1252 lacks a character; pictures are scaled to fit
 * 160 x 160, dithered and shrunk further when the record has no room for them.
 *
 * Info: asks the library what the written file and the CSV are, loads the database and
 * prints its header, its fields and every record (pictures as rows of '#' for black and
 * '.' for white, or sampled on a 4 x 4 grid when wider than 32), checking each value
 * against what went in: numbers exactly, pictures within 160 x 160, texts exactly when
 * the library reported no character replaced (and at least one of them changed when it
 * did), and each column read whole against the same column read record by record. What
 * the stored texts and pictures must be is for the caller to compare with the output.
 *
 * The host knows no rule of the format or of the texts: names are folded, extensions put
 * on, characters converted, pictures decoded and the file's kind decided by the library.
 * Any failure or mismatch prints one line on standard error naming the export, its
 * answer, the meaning of the answer and the library's last error text, and exits 1. */
#include <quillforge.h>

#include <errno.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { MAX_LINE = 1024, MAX_COLUMNS = 8, MAX_ROWS = 64, MAX_PATH = 4096 };
enum { COLUMN_NUMBER = QF_KIND_NUMBER, COLUMN_TEXT = QF_KIND_TEXT, COLUMN_PICTURE = QF_KIND_BITMAP };

static const char kCreator[] = "QFhc";
static const char kType[] = "DATA";
static const char kDbName[] = "St\xC3\xA4" "dte"; /* Städte in UTF-8 */

struct table {
    int columns, rows;
    char header[MAX_LINE];
    const char *names[MAX_COLUMNS];
    int kinds[MAX_COLUMNS];
    char lines[MAX_ROWS][MAX_LINE];
    const char *cells[MAX_ROWS][MAX_COLUMNS];
};

static struct table table;

/* ---- reporting ------------------------------------------------------------------- */

/* The library's last error text, read before any other call replaces it. */
static void last_error(char *buffer, int size) {
    if (PDBgetLastError(buffer, size) < 0) buffer[0] = '\0';
}

/* "answered 26 (the bitmap field could not be added)" for any code, from the library. */
static void meaning(int code, char *buffer, int size) {
    int length = 0;
    int rc = PDBgetResultText(code, buffer, size, &length);
    if (rc != 0 && rc != QF_E_BUFFER) snprintf(buffer, (size_t)size, "PDBgetResultText answered %d", rc);
}

static void fail(const char *where, const char *export_name, int code, const char *fmt, ...) {
    char error[1024], text[256], detail[1024] = "";
    last_error(error, sizeof error);
    meaning(code, text, sizeof text);
    if (fmt) {
        va_list args;
        va_start(args, fmt);
        vsnprintf(detail, sizeof detail, fmt, args);
        va_end(args);
    }
    fprintf(stderr, "host: %s%s%s answered %d (%s)%s%s%s%s\n", where ? where : "", where ? ": " : "", export_name,
            code, text, error[0] ? ": " : "", error, detail[0] ? "; " : "", detail);
    exit(1);
}

/* An export that must answer 0. */
static void need(const char *where, const char *export_name, int code) {
    if (code != 0) fail(where, export_name, code, NULL);
}

/* A problem of the host's own input, before the library is asked. */
static void input_error(const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    fprintf(stderr, "host: ");
    vfprintf(stderr, fmt, args);
    fputc('\n', stderr);
    va_end(args);
    exit(1);
}

/* ---- caller buffers: ask with a small buffer, then with the length the export gave -- */

typedef int(QF_CALL *text_query)(char *buffer, int size, int *length);
typedef int(QF_CALL *text_query_of)(int arg, char *buffer, int size, int *length);

/* Calls f0(buffer, ...) or f1(arg, buffer, ...). Returns the answer; on 0 *out holds a
 * new text the caller frees. */
static int ask_text(const char *name, text_query f0, text_query_of f1, int arg, char **out) {
    char small[4];
    int length = -1;
    int rc = f0 ? f0(small, sizeof small, &length) : f1(arg, small, sizeof small, &length);
    if (rc != 0 && rc != QF_E_BUFFER) return rc;
    if (length < 0 || length > 1 << 20) fail(NULL, name, rc, "the text's length came back as %d", length);
    char *text = malloc((size_t)length + 1);
    if (!text) input_error("out of memory");
    int again = -1;
    rc = f0 ? f0(text, length + 1, &again) : f1(arg, text, length + 1, &again);
    if (rc != 0 || again != length || strlen(text) != (size_t)length) {
        free(text);
        fail(NULL, name, rc, "a buffer of %d bytes for a text of %d bytes (now %d)", length + 1, length, again);
    }
    *out = text;
    return 0;
}

/* ---- the CSV ---------------------------------------------------------------------- */

/* Reads one line into line (without its line end). 0 at the end of the file. */
static int read_line(FILE *f, char *line, int number) {
    if (!fgets(line, MAX_LINE, f)) return 0;
    size_t n = strlen(line);
    if (n == MAX_LINE - 1 && line[n - 1] != '\n') input_error("line %d: longer than %d bytes", number, MAX_LINE - 2);
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = '\0';
    return 1;
}

static int split(char *line, const char **cells, int number) {
    int count = 0;
    for (char *cell = line;; ++count) {
        if (count == MAX_COLUMNS) input_error("line %d: more than %d columns", number, MAX_COLUMNS);
        cells[count] = cell;
        char *comma = strchr(cell, ',');
        if (!comma) return count + 1;
        *comma = '\0';
        cell = comma + 1;
    }
}

static void read_csv(const char *csv) {
    FILE *f = fopen(csv, "rb");
    if (!f) input_error("cannot open %s: %s", csv, strerror(errno));
    if (!read_line(f, table.header, 1)) input_error("%s is empty", csv);
    char *header = table.header;
    if (strncmp(header, "\xEF\xBB\xBF", 3) == 0) header += 3;
    table.columns = split(header, table.names, 1);
    for (int c = 0; c < table.columns; ++c)
        table.kinds[c] = strcmp(table.names[c], "id") == 0      ? COLUMN_NUMBER
                         : strcmp(table.names[c], "photo") == 0 ? COLUMN_PICTURE
                                                                : COLUMN_TEXT;
    for (int number = 2;; ++number) {
        if (table.rows == MAX_ROWS) input_error("%s: more than %d records", csv, MAX_ROWS);
        if (!read_line(f, table.lines[table.rows], number)) break;
        if (split(table.lines[table.rows], table.cells[table.rows], number) != table.columns)
            input_error("line %d: not %d columns", number, table.columns);
        ++table.rows;
    }
    fclose(f);
}

static int parse_number(const char *cell, int line) {
    char *end = NULL;
    errno = 0;
    long value = strtol(cell, &end, 10);
    if (cell[0] < '0' || cell[0] > '9' || *end != '\0' || errno == ERANGE || value > INT_MAX)
        input_error("line %d: \"%s\" is not a number from 0 to %d", line, cell, INT_MAX);
    return (int)value;
}

/* ---- build ------------------------------------------------------------------------ */

static int build(const char *csv, const char *output, char **path) {
    char folder[MAX_PATH], picture[MAX_PATH], where[64];
    snprintf(folder, sizeof folder, "%s", csv);
    char *slash = strrchr(folder, '/'), *backslash = strrchr(folder, '\\');
    if (backslash && (!slash || backslash > slash)) slash = backslash;
    if (slash) slash[1] = '\0';
    else folder[0] = '\0';

    need(NULL, "PDBsetTextEncoding", PDBsetTextEncoding(QF_TEXT_UTF8, QF_UNMAPPABLE_TRANSLITERATE));
    need(NULL, "PDBsetMessages", PDBsetMessages(0));
    need(NULL, "PDBopen", PDBopen(output, kCreator, kType, kDbName));
    for (int c = 0; c < table.columns; ++c) {
        int id = -1;
        snprintf(where, sizeof where, "column %d", c + 1);
        need(where, "PDBdefineField", PDBdefineField(table.names[c], table.kinds[c]));
        need(where, "PDBgetFieldID", PDBgetFieldID(table.names[c], &id));
        if (id != c) fail(where, "PDBgetFieldID", 0, "field \"%s\" has ID %d", table.names[c], id);
    }
    for (int r = 0; r < table.rows; ++r) {
        for (int c = 0; c < table.columns; ++c) {
            const char *name = table.names[c], *cell = table.cells[r][c];
            snprintf(where, sizeof where, "line %d, %s", r + 2, name);
            if (table.kinds[c] == COLUMN_NUMBER) {
                need(where, "PDBaddNumField", PDBaddNumField(name, parse_number(cell, r + 2)));
            } else if (table.kinds[c] == COLUMN_TEXT) {
                need(where, "PDBaddStrField", PDBaddStrField(name, cell));
            } else {
                if (snprintf(picture, sizeof picture, "%s%s", folder, cell) >= (int)sizeof picture)
                    input_error("%s: the picture's path is too long", where);
                need(where, "PDBaddPictureField",
                     PDBaddPictureField(name, picture, 160, 160, QF_PICTURE_DITHER, QF_FIT_RECORD));
                char message[512];
                last_error(message, sizeof message);
                if (message[0]) fprintf(stderr, "host: %s: %s\n", where, message);
            }
        }
        snprintf(where, sizeof where, "line %d", r + 2);
        need(where, "PDBaddRecord", PDBaddRecord());
    }
    int replaced = PDBgetReplacedCount();
    need(NULL, "PDBgetFilePath", ask_text("PDBgetFilePath", PDBgetFilePath, NULL, 0, path));
    need(NULL, "PDBbuild", PDBbuild());
    if (PDBgetRecordCount() != table.rows + 1)
        fail(NULL, "PDBgetRecordCount", PDBgetRecordCount(), "expected %d records", table.rows + 1);
    need(NULL, "PDBclose", PDBclose());
    printf("build: %d records into %s, %d characters replaced\n", table.rows, *path, replaced);
    return replaced;
}

/* ---- info ------------------------------------------------------------------------- */

static const char *probe_name(int kind) {
    switch (kind) {
    case QF_PROBE_QUILLFORGE: return "QF_PROBE_QUILLFORGE";
    case QF_PROBE_EMPTY: return "QF_PROBE_EMPTY";
    case QF_PROBE_RESOURCE: return "QF_PROBE_RESOURCE";
    case QF_PROBE_OTHER: return "QF_PROBE_OTHER";
    case QF_PROBE_DAMAGED: return "QF_PROBE_DAMAGED";
    case QF_PROBE_NOT_PALM: return "QF_PROBE_NOT_PALM";
    case QF_PROBE_NO_RECORDS: return "QF_PROBE_NO_RECORDS";
    default: return "an unknown kind";
    }
}

static void probe(const char *file, const char *label, int expected) {
    char sentence[512];
    int kind = -1, length = -1;
    need(label, "PDBprobeFile", PDBprobeFile(file, &kind, sentence, sizeof sentence, &length));
    if (kind != expected || length != (int)strlen(sentence) || length == 0)
        fail(label, "PDBprobeFile", 0, "kind %d (%s), sentence of %d bytes \"%s\"; expected %s", kind,
             probe_name(kind), length, sentence, probe_name(expected));
    printf("probe %s: %s\n", label, probe_name(kind));
    fprintf(stderr, "host: probe %s: %s\n", label, sentence);
}

static void expect_text(const char *export_name, const char *got, const char *expected) {
    if (strcmp(got, expected) != 0) fail(NULL, export_name, 0, "\"%s\", expected \"%s\"", got, expected);
}

static void print_picture(int width, int height, int row_bytes, const unsigned char *rows) {
    int sampled = width > 32;
    int step_x = sampled && width >= 4 ? width / 4 : 1, step_y = sampled && height >= 4 ? height / 4 : 1;
    for (int y = step_y / 2; y < height; y += step_y) {
        fputs("  ", stdout);
        for (int x = step_x / 2; x < width; x += step_x)
            putchar(rows[y * row_bytes + x / 8] & (0x80 >> (x % 8)) ? '#' : '.');
        putchar('\n');
    }
}

/* Reads and prints record index; *changed counts its texts that differ from the CSV. */
static void show_record(int index, char **texts, int *numbers, int *changed) {
    const char **cells = table.cells[index - 1];
    char where[32];
    snprintf(where, sizeof where, "record %d", index);
    need(where, "PDBgetRecord", PDBgetRecord(index));
    printf("record %d:", index);
    unsigned char *picture = NULL;
    int width = 0, height = 0, row_bytes = 0;
    for (int c = 0; c < table.columns; ++c) {
        printf("%s %s ", c ? "," : "", table.names[c]);
        if (table.kinds[c] == COLUMN_NUMBER) {
            int value = -1;
            need(where, "PDBgetNumFieldWithID", PDBgetNumFieldWithID(c, &value));
            if (value != parse_number(cells[c], index + 1))
                fail(where, "PDBgetNumFieldWithID", 0, "%s is %d, not %s", table.names[c], value, cells[c]);
            numbers[c] = value;
            printf("%d", value);
        } else if (table.kinds[c] == COLUMN_TEXT) {
            need(where, "PDBgetStrFieldWithIDEx", ask_text("PDBgetStrFieldWithIDEx", NULL, PDBgetStrFieldWithIDEx, c, &texts[c]));
            if (strcmp(texts[c], cells[c]) != 0) ++*changed;
            printf("\"%s\"", texts[c]);
        } else {
            unsigned char probe_buffer[1];
            int rc = PDBgetBmpFieldWithID(c, &width, &height, &row_bytes, probe_buffer, 1);
            if (rc != QF_E_BUFFER && rc != 0) fail(where, "PDBgetBmpFieldWithID", rc, NULL);
            if (width < 1 || height < 1 || width > 160 || height > 160 || row_bytes < (width + 7) / 8)
                fail(where, "PDBgetBmpFieldWithID", rc, "a picture %d x %d of %d bytes a row, for a limit of 160 x 160",
                     width, height, row_bytes);
            free(picture);
            picture = malloc((size_t)row_bytes * (size_t)height);
            if (!picture) input_error("out of memory");
            need(where, "PDBgetBmpFieldWithID",
                 PDBgetBmpFieldWithID(c, &width, &height, &row_bytes, picture, row_bytes * height));
            printf("%dx%d", width, height);
        }
    }
    putchar('\n');
    if (picture) print_picture(width, height, row_bytes, picture);
    free(picture);
}

/* Each number and text column read whole, against the values read record by record. */
static void check_columns(int rows, char *texts[][MAX_COLUMNS], int numbers[][MAX_COLUMNS]) {
    int values[MAX_ROWS], offsets[MAX_ROWS];
    unsigned char present[MAX_ROWS];
    for (int c = 0; c < table.columns; ++c) {
        if (table.kinds[c] == COLUMN_NUMBER) {
            need(table.names[c], "PDBgetNumColumn", PDBgetNumColumn(c, 1, rows, values, present));
            for (int r = 0; r < rows; ++r)
                if (!present[r] || values[r] != numbers[r][c])
                    fail(table.names[c], "PDBgetNumColumn", 0, "record %d: %d (present %d), expected %d", r + 1,
                         values[r], present[r], numbers[r][c]);
        } else if (table.kinds[c] == COLUMN_TEXT) {
            char small[8];
            int length = -1, rc = PDBgetStrColumn(c, 1, rows, small, sizeof small, offsets, &length);
            if (rc != QF_E_BUFFER || length <= (int)sizeof small)
                fail(table.names[c], "PDBgetStrColumn", rc, "with 8 bytes for %d texts, length %d", rows, length);
            char *buffer = malloc((size_t)length);
            if (!buffer) input_error("out of memory");
            need(table.names[c], "PDBgetStrColumn", PDBgetStrColumn(c, 1, rows, buffer, length, offsets, NULL));
            for (int r = 0; r < rows; ++r)
                if (offsets[r] < 0 || offsets[r] >= length || strcmp(buffer + offsets[r], texts[r][c]) != 0)
                    fail(table.names[c], "PDBgetStrColumn", 0, "record %d: offset %d, expected \"%s\"", r + 1,
                         offsets[r], texts[r][c]);
            free(buffer);
        }
    }
    printf("columns: every number and text column read whole matches the records\n");
}

static void info(const char *path, const char *csv, int replaced) {
    static const char *const kinds[] = {"", "number", "text", "bitmap"};
    char *text = NULL;
    probe(path, path, QF_PROBE_QUILLFORGE);
    probe(csv, "the CSV", QF_PROBE_NOT_PALM);

    need(path, "PDBload", PDBload(path));
    need(NULL, "PDBgetFilePath", ask_text("PDBgetFilePath", PDBgetFilePath, NULL, 0, &text));
    expect_text("PDBgetFilePath", text, path);
    free(text);
    char *name = NULL, *type = NULL, *creator = NULL;
    need(NULL, "PDBgetDbName", ask_text("PDBgetDbName", PDBgetDbName, NULL, 0, &name));
    need(NULL, "PDBgetDbType", ask_text("PDBgetDbType", PDBgetDbType, NULL, 0, &type));
    need(NULL, "PDBgetDbCreator", ask_text("PDBgetDbCreator", PDBgetDbCreator, NULL, 0, &creator));
    expect_text("PDBgetDbName", name, kDbName);
    expect_text("PDBgetDbType", type, kType);
    expect_text("PDBgetDbCreator", creator, kCreator);
    printf("load %s: \"%s\", type %s, creator %s, %d records and the system record\n", path, name, type, creator,
           PDBgetRecordCount() - 1);
    free(name);
    free(type);
    free(creator);

    if (PDBgetFieldCount() != table.columns)
        fail(NULL, "PDBgetFieldCount", PDBgetFieldCount(), "expected %d fields", table.columns);
    for (int c = 0; c < table.columns; ++c) {
        int id = -1;
        need(table.names[c], "PDBgetFieldNameWithID", ask_text("PDBgetFieldNameWithID", NULL, PDBgetFieldNameWithID, c, &text));
        expect_text("PDBgetFieldNameWithID", text, table.names[c]);
        free(text);
        need(table.names[c], "PDBgetFieldID", PDBgetFieldID(table.names[c], &id));
        int kind = PDBgetIsNumFieldWithID(c) == 1 ? COLUMN_NUMBER
                   : PDBgetIsStrFieldWithID(c) == 1 ? COLUMN_TEXT
                   : PDBgetIsBmpFieldWithID(c) == 1 ? COLUMN_PICTURE
                                                    : 0;
        if (id != c || kind != table.kinds[c])
            fail(table.names[c], "PDBgetFieldID", 0, "ID %d, kind %d; expected ID %d, kind %d", id, kind, c,
                 table.kinds[c]);
        printf("field %d: %s, %s\n", c, table.names[c], kinds[kind]);
    }

    int rows = PDBgetRecordCount() - 1, changed = 0;
    if (rows != table.rows) fail(NULL, "PDBgetRecordCount", rows + 1, "expected %d records", table.rows + 1);
    static char *texts[MAX_ROWS][MAX_COLUMNS];
    static int numbers[MAX_ROWS][MAX_COLUMNS];
    for (int r = 0; r < rows; ++r) show_record(r + 1, texts[r], numbers[r], &changed);
    check_columns(rows, texts, numbers);
    if ((replaced == 0) != (changed == 0))
        fail(NULL, "PDBgetReplacedCount", replaced, "%d texts read back other than they went in", changed);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < table.columns; ++c) free(texts[r][c]);
    need(NULL, "PDBclose", PDBclose());
}

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: host_build_info CSV OUTPUT\n");
        return 2;
    }
    char *path = NULL;
    read_csv(argv[1]);
    int replaced = build(argv[1], argv[2], &path);
    info(path, argv[1], replaced);
    free(path);
    return 0;
}
