// DescribeExportsTest.cpp - the exports from ordinal 23 on, in this process on fake
// platform services: their codes in every mode, the buffer rule with canaries, the record
// walk over duplicate, missing, undefined and damaged entries, pictures against the black
// pixels of their source, the loaded header, and the last error text of each failure
// family with the rule of when it is set and cleared.
#include "../bitmap/BmpWriter.hpp"
#include "../database/ReaderFixtures.hpp"
#include "FakeLibrary.hpp"
#include "Fakes.hpp"
#include "TestSupport.hpp"

#include "frame/LibraryState.hpp"
#include "quillforge.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <vector>

using namespace quillforge;
using namespace quillforge::test;
using ::testing::HasSubstr;

namespace {

// Canaries and output variables start with values no correct answer here would give, so a byte or
// number the library should have left alone shows up when it changes. Comparing with 0 would let a
// refusal that writes 0 pass unnoticed.
constexpr unsigned char kFill = 0xA5;
// Negative on purpose: the lengths, counts, sides and IDs read through these pointers are 0 or
// more in the expected answers, apart from the -1 of one damaged entry.
constexpr int kUntouched = -77;

// Reads the text without changing it, so a test may call it repeatedly. The length check holds
// while text and NUL fit the 1,024 bytes; a longer text would be cut and the full length answered
// would differ from strlen.
std::string LastError() {
    char text[1024];
    const int n = PDBgetLastError(text, sizeof text);
    EXPECT_EQ(static_cast<int>(std::strlen(text)), n) << "the length answered is the text's";
    return text;
}

// Black comes in runs of three pixels that shift from row to row: in row 0, x 0 to 2 are black, 3
// to 5 are not, and x 5 is dark grey. A width of 21 leaves bits unused at the end of a row, which
// the picture test relies on.
Picture Checkers(std::uint32_t w, std::uint32_t h) {
    Picture p(w, h);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            if ((x / 3 + y) % 2 == 0) p.At(x, y) = kBlack;
            else if (x % 5 == 0) p.At(x, y) = Rgb{1, 1, 1};  // dark grey: not black
    return p;
}

// Sixteen pixels fill two bytes exactly, so this picture has no padding bits, and its two rows
// differ completely: a swapped row order would show at once.
Picture TopRowBlack() {
    Picture p(16, 2);
    for (std::uint32_t x = 0; x < 16; ++x) p.At(x, 0) = kBlack;
    return p;
}

class DescribeExports : public FakeLibraryTest {
protected:
    // The base class must set up first, since the pictures and the clock are then placed in its
    // fakes. The time has its top bit set, so a date passed through a signed int on the way out
    // would come back negative.
    void SetUp() override {
        FakeLibraryTest::SetUp();
        fake.files.files["checkers.bmp"] = Bmp24(Checkers(21, 9));
        fake.files.files["top.bmp"] = Bmp1(TopRowBlack());
        fake.clock.now = 0xC1A2B3C4u;
    }

    // Fields age (0, numeric), city (1, text), photo (2, bitmap), note (3, text):
    //   record 1: age 30, city Paris, photo checkers, city Lyon (a duplicate)
    //   record 2: age 3375 alone
    //   record 3: age 7, note "" (empty), photo top
    void BuildClients() {
        // Fields are defined by their first use, so the order of the adds fixes the IDs: note
        // comes only in record 3 and gets ID 3. Age and age, or City and city, are one field
        // because names are lowered. The library is left closed, ready for a load or another
        // build.
        ASSERT_EQ(0, PDBopen("clients", "ABCD", "DATA", "Clients"));
        ASSERT_EQ(0, PDBaddNumField("Age", 30));
        ASSERT_EQ(0, PDBaddStrField("City", "Paris"));
        ASSERT_EQ(0, PDBaddBmpField("Photo", "checkers.bmp"));
        ASSERT_EQ(0, PDBaddStrField("city", "Lyon"));
        ASSERT_EQ(0, PDBaddRecord());
        ASSERT_EQ(0, PDBaddNumField("age", 3375));
        ASSERT_EQ(0, PDBaddRecord());
        ASSERT_EQ(0, PDBaddNumField("age", 7));
        ASSERT_EQ(0, PDBaddStrField("Note", ""));
        ASSERT_EQ(0, PDBaddBmpField("photo", "top.bmp"));
        ASSERT_EQ(0, PDBaddRecord());
        ASSERT_EQ(0, PDBbuild());
        ASSERT_EQ(0, PDBclose());
    }
    // A fatal assertion leaves only the function it stands in. If building fails, this still tries
    // the load, and the test that called it runs on, so look at the first failure reported.
    void LoadClients() {
        BuildClients();
        ASSERT_EQ(0, PDBload("clients.pdb"));
    }
    // Answers the code instead of asserting it, so the caller decides what it expects. The file
    // name is reused, so a test that loads twice closes the database in between.
    int Load(const std::string& file) {
        fake.files.files["hand.pdb"] = file;
        return PDBload("hand.pdb");
    }
};

// --- codes in every mode ---------------------------------------------------------------

TEST_F(DescribeExports, EveryNewExportAnswersItsModeCode) {
    char text[64];
    int a = 0, b = 0, c = 0, n = 0;
    unsigned int u = 0;
    unsigned char rows[256];
    // The enumerators index codes below, so their order must stay the order of the four columns.
    // The trace prints the mode as its number, 0 for Closed to 3 for Selected.
    enum Mode { Closed, Building, LoadedNoRecord, Selected };
    // Columns run from closed to selected. For PDBgetEntryCount, 22 means nothing is loaded, 24
    // that no record is selected, and 0 success. The field queries by ID also work during a build
    // and answer 33 only when closed; the 1 of PDBgetIsBmpFieldWithID is its yes, not an error
    // code.
    const struct {
        const char* name;
        std::function<int()> call;
        int codes[4];
    } rows_[] = {
        {"PDBgetVersion", [&] { return PDBgetVersion(); }, {QF_VERSION_NUMBER, QF_VERSION_NUMBER, QF_VERSION_NUMBER, QF_VERSION_NUMBER}},
        {"PDBgetFieldNameWithID", [&] { return PDBgetFieldNameWithID(1, text, sizeof text, &n); }, {33, 0, 0, 0}},
        {"PDBgetIsBmpFieldWithID", [&] { return PDBgetIsBmpFieldWithID(2); }, {33, 1, 1, 1}},
        {"PDBgetEntryCount", [&] { return PDBgetEntryCount(&n); }, {22, 22, 24, 0}},
        {"PDBgetEntryFieldID", [&] { return PDBgetEntryFieldID(0, &n); }, {22, 22, 24, 0}},
        {"PDBgetStrFieldEx", [&] { return PDBgetStrFieldEx("city", text, sizeof text, &n); }, {22, 22, 24, 0}},
        {"PDBgetStrFieldWithIDEx", [&] { return PDBgetStrFieldWithIDEx(1, text, sizeof text, &n); }, {22, 22, 24, 0}},
        {"PDBgetBmpField", [&] { return PDBgetBmpField("photo", &a, &b, &c, rows, sizeof rows); }, {22, 22, 24, 0}},
        {"PDBgetBmpFieldWithID", [&] { return PDBgetBmpFieldWithID(2, &a, &b, &c, rows, sizeof rows); }, {22, 22, 24, 0}},
        {"PDBgetEntryNumField", [&] { return PDBgetEntryNumField(0, &n); }, {22, 22, 24, 0}},
        {"PDBgetEntryStrField", [&] { return PDBgetEntryStrField(1, text, sizeof text, &n); }, {22, 22, 24, 0}},
        {"PDBgetEntryBmpField", [&] { return PDBgetEntryBmpField(2, &a, &b, &c, rows, sizeof rows); }, {22, 22, 24, 0}},
        {"PDBgetDbName", [&] { return PDBgetDbName(text, sizeof text, &n); }, {22, 22, 0, 0}},
        {"PDBgetDbType", [&] { return PDBgetDbType(text, sizeof text, &n); }, {22, 22, 0, 0}},
        {"PDBgetDbCreator", [&] { return PDBgetDbCreator(text, sizeof text, &n); }, {22, 22, 0, 0}},
        {"PDBgetDbAttributes", [&] { return PDBgetDbAttributes(&n); }, {22, 22, 0, 0}},
        {"PDBgetDbVersion", [&] { return PDBgetDbVersion(&n); }, {22, 22, 0, 0}},
        {"PDBgetDbCreationDate", [&] { return PDBgetDbCreationDate(&u); }, {22, 22, 0, 0}},
        {"PDBgetDbModificationDate", [&] { return PDBgetDbModificationDate(&u); }, {22, 22, 0, 0}},
        {"PDBgetDbBackupDate", [&] { return PDBgetDbBackupDate(&u); }, {22, 22, 0, 0}},
        {"PDBgetDbModificationNumber", [&] { return PDBgetDbModificationNumber(&u); }, {22, 22, 0, 0}},
    };
    // Must run before the loop, because the last two modes load the file it writes.
    BuildClients();
    for (const Mode mode : {Closed, Building, LoadedNoRecord, Selected}) {
        // The code is ignored: in the first round nothing is open and the close is refused. In
        // later rounds it ends the previous mode, including a build whose record was never added.
        PDBclose();
        // The three adds define the same IDs and kinds as the clients file, so ID 1 has a name and
        // ID 2 is a bitmap here too. The fields exist as soon as they are added; no finished
        // record is needed.
        if (mode == Building) {
            ASSERT_EQ(0, PDBopen("other", "ABCD", "DATA", "Other"));
            ASSERT_EQ(0, PDBaddNumField("age", 1));
            ASSERT_EQ(0, PDBaddStrField("city", "x"));
            ASSERT_EQ(0, PDBaddBmpField("photo", "top.bmp"));
        }
        if (mode == LoadedNoRecord || mode == Selected) {
            ASSERT_EQ(0, PDBload("clients.pdb"));
        }
        if (mode == Selected) {
            // Record 1 suits all the rows: entries 0, 1 and 2 are a number, a text and a picture,
            // and both city and photo are present. Record 3 has no city and would fail the queries
            // for it.
            ASSERT_EQ(0, PDBgetRecord(1));
        }
        for (const auto& row : rows_) {
            SCOPED_TRACE(std::string(row.name) + " in mode " + std::to_string(mode));
            EXPECT_EQ(row.codes[mode], row.call());
        }
    }
}

TEST_F(DescribeExports, VersionIsTheHeadersNumber) {
    // Version 1.2.3 would give 10203. The header states the version as parts, as one number and as
    // a string, and this ties the three together so that changing one alone fails.
    EXPECT_EQ(QF_VERSION_MAJOR * 10000 + QF_VERSION_MINOR * 100 + QF_VERSION_PATCH, PDBgetVersion());
    EXPECT_EQ(QF_VERSION_NUMBER, PDBgetVersion());
    EXPECT_STREQ(QF_VERSION_STRING, (std::to_string(QF_VERSION_MAJOR) + "." + std::to_string(QF_VERSION_MINOR) + "." +
                                     std::to_string(QF_VERSION_PATCH)).c_str());
}

// --- the buffer rule -------------------------------------------------------------------

// A text export as a host calls it.
using TextCall = std::function<int(char*, int, int*)>;

// Calls get with a buffer of size bytes placed inside a larger canary-filled array and
// checks what it may write: the cut text and its NUL, nothing else.
void CheckTextBuffer(const TextCall& get, const std::string& text) {
    // For Paris, full is 5: size 6 takes it whole with code 0, size 5 gets Pari and its NUL with
    // code 34, size 1 gets the NUL alone. Sizes 0 and -1 and a null buffer get 34 and nothing
    // written. An empty text makes full 0, so a size of full is then a refusal of the second sort.
    const int full = static_cast<int>(text.size());
    const struct {
        int size;
        bool nullBuffer;
    } rows[] = {{full + 1, false}, {full + 8, false}, {full, false}, {1, false}, {0, false}, {-1, false}, {full + 1, true}};
    for (const auto& row : rows) {
        // Exactly text + NUL and more: whole; less: cut to size - 1; no buffer: nothing.
        const bool none = row.nullBuffer || row.size <= 0;
        // The NUL needs a byte of its own, hence a size equal to the text length is already too
        // small.
        const int code = none || row.size <= full ? 34 : 0;
        // -1 stands for nothing written at all, which differs from 0, where the NUL alone is
        // written.
        const int written = none ? -1 : std::min(full, row.size - 1);
        // The length pointer is optional: leaving it null must change neither the code nor the
        // bytes written.
        for (const bool withLength : {true, false}) {
            SCOPED_TRACE("size " + std::to_string(row.size) + (row.nullBuffer ? " null buffer" : "") +
                         (withLength ? "" : " null length"));
            // The buffer starts 8 bytes in. The largest size claimed, full + 8, ends at full + 16
            // and leaves 16 guard bytes behind it, so writes before or past the buffer land in the
            // array and are seen.
            std::vector<unsigned char> area(static_cast<std::size_t>(full) + 32, kFill);
            char* buffer = row.nullBuffer ? nullptr : reinterpret_cast<char*>(area.data() + 8);
            int length = kUntouched;
            EXPECT_EQ(code, get(buffer, row.size, withLength ? &length : nullptr));
            if (withLength) {
                // The length reported is that of the whole text even when it was cut, so a caller
                // can learn the size to allocate. Where the buffer itself is refused, the length
                // stays unwritten.
                EXPECT_EQ(written < 0 ? kUntouched : full, length);
            }
            for (std::size_t i = 0; i < area.size(); ++i) {
                // Signed, because the guard bytes before the buffer have positions -8 to -1. Bytes
                // after the NUL but still within the claimed size must also keep their fill.
                const long at = static_cast<long>(i) - 8;
                if (written >= 0 && at >= 0 && at < written) {
                    ASSERT_EQ(static_cast<unsigned char>(text[static_cast<std::size_t>(at)]), area[i]) << "byte " << at;
                } else if (written >= 0 && at == written) {
                    ASSERT_EQ(0, area[i]) << "the NUL at " << at;
                } else {
                    ASSERT_EQ(kFill, area[i]) << "canary at " << at;
                }
            }
        }
    }
}

TEST_F(DescribeExports, TextsFollowTheBufferRule) {
    LoadClients();
    ASSERT_EQ(0, PDBgetRecord(1));
    // The calls capture nothing, since the selected record is state of the library. By name and by
    // ID the city is Paris, the first entry; only the query by entry 3 reaches the duplicate,
    // Lyon. The name in capitals shows that lookup ignores case.
    const struct {
        const char* name;
        TextCall call;
        std::string text;
    } rows[] = {
        {"field name", [](char* b, int s, int* l) { return PDBgetFieldNameWithID(2, b, s, l); }, "photo"},
        {"text by name", [](char* b, int s, int* l) { return PDBgetStrFieldEx("CITY", b, s, l); }, "Paris"},
        {"text by ID", [](char* b, int s, int* l) { return PDBgetStrFieldWithIDEx(1, b, s, l); }, "Paris"},
        {"entry text", [](char* b, int s, int* l) { return PDBgetEntryStrField(3, b, s, l); }, "Lyon"},
        {"database name", [](char* b, int s, int* l) { return PDBgetDbName(b, s, l); }, "Clients"},
        {"type", [](char* b, int s, int* l) { return PDBgetDbType(b, s, l); }, "DATA"},
        {"creator", [](char* b, int s, int* l) { return PDBgetDbCreator(b, s, l); }, "ABCD"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        CheckTextBuffer(row.call, row.text);
    }
    // An empty text: a buffer of one byte holds it.
    ASSERT_EQ(0, PDBgetRecord(3));
    CheckTextBuffer([](char* b, int s, int* l) { return PDBgetStrFieldEx("note", b, s, l); }, "");
}

TEST_F(DescribeExports, ATooSmallBufferSaysSoAndTheTextStillCounts) {
    LoadClients();
    ASSERT_EQ(0, PDBgetRecord(1));
    // Three bytes hold two characters and the NUL, so Paris becomes Pa while the length still says
    // 5; the second call then needs 5 + 1 bytes.
    char small[3];
    int length = 0;
    EXPECT_EQ(34, PDBgetStrFieldEx("city", small, sizeof small, &length));
    EXPECT_STREQ("Pa", small);
    EXPECT_EQ(5, length);
    EXPECT_THAT(LastError(), HasSubstr("too small"));
    // Asking again with the size learned gets it whole and clears the text.
    std::vector<char> fits(static_cast<std::size_t>(length) + 1);
    EXPECT_EQ(0, PDBgetStrFieldEx("city", fits.data(), static_cast<int>(fits.size()), &length));
    EXPECT_STREQ("Paris", fits.data());
    EXPECT_EQ("", LastError());
}

TEST_F(DescribeExports, LastErrorFollowsTheBufferRuleAndAnswersTheLength) {
    // Any failure would do here: it only provides a text to read back.
    EXPECT_EQ(22, PDBgetRecord(1));
    const std::string text = LastError();
    ASSERT_GT(text.size(), 4u);
    const int full = static_cast<int>(text.size());
    // Unlike the other text exports, this one answers the full length even when it cuts the text,
    // so a caller detects the cut by comparing the answer with its size. Only an unusable buffer
    // answers 34. In written, -1 again means that not even a NUL is stored.
    const struct {
        int size;
        bool nullBuffer;
        int answer;
        int written;
    } rows[] = {
        {full + 1, false, full, full}, {full, false, full, full - 1}, {1, false, full, 0},
        {0, false, 34, -1},            {-5, false, 34, -1},           {full + 1, true, 34, -1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.size);
        std::vector<unsigned char> area(static_cast<std::size_t>(full) + 32, kFill);
        char* buffer = row.nullBuffer ? nullptr : reinterpret_cast<char*>(area.data() + 8);
        EXPECT_EQ(row.answer, PDBgetLastError(buffer, row.size));
        for (std::size_t i = 0; i < area.size(); ++i) {
            const long at = static_cast<long>(i) - 8;
            if (row.written >= 0 && at >= 0 && at < row.written)
                ASSERT_EQ(static_cast<unsigned char>(text[static_cast<std::size_t>(at)]), area[i]);
            else if (row.written >= 0 && at == row.written)
                ASSERT_EQ(0, area[i]);
            else
                ASSERT_EQ(kFill, area[i]) << "canary at " << at;
        }
    }
    // The loop included calls refused with 34, so this also shows that such a refusal does not
    // replace the text being read.
    EXPECT_EQ(text, LastError()) << "reading it leaves it";
}

TEST_F(DescribeExports, TextsAreCutAtACharacter) {
    // A UTF-8 file name in the error text is cut before a sequence, never inside one;
    // a single-byte text is cut at any byte.
    EXPECT_EQ(1, PDBload("caf\xC3\xA9\xC3\xA9.pdb"));
    const std::string text = LastError();
    const std::size_t at = text.find("\xC3\xA9");
    ASSERT_NE(std::string::npos, at);
    char buffer[64];
    // Keeps the larger size used below, at + 3, within the 64 bytes of the buffer.
    ASSERT_LT(at + 2, sizeof buffer);
    // Size at + 2 leaves at + 1 bytes before the NUL, room for only the first byte of the
    // sequence, so the cut moves back to at. One byte more and the character fits whole.
    EXPECT_EQ(static_cast<int>(text.size()), PDBgetLastError(buffer, static_cast<int>(at + 2)));
    EXPECT_EQ(text.substr(0, at), buffer) << "the sequence would not fit whole";
    EXPECT_EQ(static_cast<int>(text.size()), PDBgetLastError(buffer, static_cast<int>(at + 3)));
    EXPECT_EQ(text.substr(0, at + 2), buffer);

    ASSERT_EQ(0, PDBopen("db", "ABCD", "DATA", "Db"));
    ASSERT_EQ(0, PDBaddStrField("na\xE9me", "x"));  // Windows-1252, not UTF-8
    int length = 0;
    // Four bytes leave three before the NUL, so the cut falls right after E9. In UTF-8 that byte
    // would open a longer sequence and be dropped; in a single-byte text it is a whole character
    // and must stay.
    EXPECT_EQ(34, PDBgetFieldNameWithID(0, buffer, 4, &length));
    EXPECT_EQ(std::string("na\xE9"), buffer);
    EXPECT_EQ(5, length);
}

TEST_F(DescribeExports, NumbersAndPointersRefuseNullAndWriteNothing) {
    LoadClients();
    ASSERT_EQ(0, PDBgetRecord(1));
    int n = kUntouched;
    EXPECT_EQ(34, PDBgetEntryCount(nullptr));
    EXPECT_EQ(34, PDBgetEntryFieldID(0, nullptr));
    EXPECT_EQ(34, PDBgetEntryNumField(0, nullptr));
    EXPECT_EQ(34, PDBgetDbAttributes(nullptr));
    EXPECT_EQ(34, PDBgetDbVersion(nullptr));
    EXPECT_EQ(34, PDBgetDbCreationDate(nullptr));
    EXPECT_EQ(34, PDBgetDbModificationDate(nullptr));
    EXPECT_EQ(34, PDBgetDbBackupDate(nullptr));
    EXPECT_EQ(34, PDBgetDbModificationNumber(nullptr));
    // Record 1 has four entries, 0 to 3, so 4 is the first index past the end and -1 lies below
    // the range. Here the pointer is good, and n must still keep its value.
    EXPECT_EQ(35, PDBgetEntryFieldID(4, &n));
    EXPECT_EQ(35, PDBgetEntryNumField(-1, &n));
    EXPECT_EQ(kUntouched, n);
}

// --- pictures --------------------------------------------------------------------------

TEST_F(DescribeExports, BitmapRowsAreTheSourcesBlackPixels) {
    LoadClients();
    const struct {
        int record;
        Picture source;
        int entry;
    } rows[] = {{1, Checkers(21, 9), 2}, {3, TopRowBlack(), 2}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.record);
        ASSERT_EQ(0, PDBgetRecord(row.record));
        // Rows are padded to whole 16-bit words: 21 pixels give (21 + 15) / 16 = 2 words, 4 bytes,
        // and 16 pixels give 1 word, 2 bytes.
        const int expectedRowBytes = static_cast<int>((row.source.width + 15) / 16 * 2);
        const std::size_t size = static_cast<std::size_t>(expectedRowBytes) * row.source.height;
        // The same picture is fetched by name, by ID and by entry index, each with a buffer of
        // exactly the needed size: 36 bytes for the checkers, 4 for the other.
        for (int how = 0; how < 3; ++how) {
            std::vector<unsigned char> area(size + 16, kFill);
            int w = kUntouched, h = kUntouched, rb = kUntouched;
            const int rc = how == 0   ? PDBgetBmpField("PHOTO", &w, &h, &rb, area.data() + 8, static_cast<int>(size))
                           : how == 1 ? PDBgetBmpFieldWithID(2, &w, &h, &rb, area.data() + 8, static_cast<int>(size))
                                      : PDBgetEntryBmpField(row.entry, &w, &h, &rb, area.data() + 8, static_cast<int>(size));
            ASSERT_EQ(0, rc) << LastError();
            EXPECT_EQ(static_cast<int>(row.source.width), w);
            EXPECT_EQ(static_cast<int>(row.source.height), h);
            EXPECT_EQ(expectedRowBytes, rb);
            // Runs over the padding bits as well: with 4 bytes to a row, x goes to 31, and bits 21
            // to 31 must be 0.
            for (std::uint32_t y = 0; y < row.source.height; ++y)
                for (std::uint32_t x = 0; x < static_cast<std::uint32_t>(rb) * 8; ++x) {
                    const unsigned char byte = area[8 + y * static_cast<std::size_t>(rb) + x / 8];
                    // The leftmost pixel is the highest bit of its byte: pixel 0 is bit 7 of byte
                    // 0 and pixel 8 is bit 7 of byte 1.
                    const bool black = (byte >> (7 - x % 8)) & 1;
                    // The width is tested first because At must not be asked for a pixel beyond
                    // the source.
                    const bool sourceBlack = x < row.source.width && row.source.At(x, y) == kBlack;
                    ASSERT_EQ(sourceBlack, black) << "pixel " << x << ", " << y;
                }
            for (std::size_t i = 0; i < 8; ++i) {
                ASSERT_EQ(kFill, area[i]);
                ASSERT_EQ(kFill, area[8 + size + i]);
            }
        }
    }
}

TEST_F(DescribeExports, ATooSmallPictureBufferGetsTheSidesOnly) {
    LoadClients();
    ASSERT_EQ(0, PDBgetRecord(1));
    const int size = 4 * 9;  // rowBytes 4 for 21 pixels, 9 rows
    // A size that is merely too small still yields width, height and row bytes, from which a
    // caller can work out 4 * 9 = 36 and ask again. A size of 0 or less, or a null buffer, yields
    // nothing.
    const struct {
        int size;
        bool nullBuffer;
        bool sides;  // the three numbers written
    } rows[] = {{size - 1, false, true}, {1, false, true}, {0, false, false}, {-3, false, false}, {size, true, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.size);
        std::vector<unsigned char> area(size + 16, kFill);
        int w = kUntouched, h = kUntouched, rb = kUntouched;
        EXPECT_EQ(34, PDBgetBmpField("photo", &w, &h, &rb, row.nullBuffer ? nullptr : area.data() + 8, row.size));
        EXPECT_EQ(row.sides ? 21 : kUntouched, w);
        EXPECT_EQ(row.sides ? 9 : kUntouched, h);
        EXPECT_EQ(row.sides ? 4 : kUntouched, rb);
        // A picture is not cut as a text is: one byte short, and no row is stored.
        for (unsigned char c : area) ASSERT_EQ(kFill, c);
    }
    int w = kUntouched, h = kUntouched;
    unsigned char rowsBuffer[64];
    // Any of the three number pointers being null refuses the whole call, so the two good ones
    // must not be filled either.
    EXPECT_EQ(34, PDBgetBmpField("photo", &w, &h, nullptr, rowsBuffer, sizeof rowsBuffer));
    EXPECT_EQ(kUntouched, w);
    EXPECT_EQ(kUntouched, h);
}

// --- the record walk -------------------------------------------------------------------

// Every entry of the selected record as "id:value" ("n=30", "s=Paris", "b=WxH", or the
// code of a refusal).
std::string Walk() {
    // Asks each entry as a number, a text and a picture in turn and prints the first that
    // succeeds. With none, it prints the three codes in that order, as in 2:9/7/36. The buffers
    // suit the small fixtures; a text of 64 bytes or more would be refused with 34 and could show
    // as codes.
    int count = kUntouched;
    if (PDBgetEntryCount(&count) != 0) return "(no count)";
    std::string out;
    for (int i = 0; i < count; ++i) {
        int id = kUntouched;
        EXPECT_EQ(0, PDBgetEntryFieldID(i, &id));
        out += (i ? " " : "") + std::to_string(id) + ":";
        int value = 0;
        char text[64];
        int w = 0, h = 0, rb = 0;
        unsigned char rows[512];
        const int num = PDBgetEntryNumField(i, &value);
        const int str = PDBgetEntryStrField(i, text, sizeof text, nullptr);
        const int bmp = PDBgetEntryBmpField(i, &w, &h, &rb, rows, sizeof rows);
        if (num == 0) out += "n=" + std::to_string(value);
        else if (str == 0) out += "s=" + std::string(text);
        else if (bmp == 0) out += "b=" + std::to_string(w) + "x" + std::to_string(h);
        else out += std::to_string(num) + "/" + std::to_string(str) + "/" + std::to_string(bmp);
    }
    // The index equal to the count is one past the end, so every walk also checks that bound, even
    // for a record with no entries, where it is 0.
    int id = kUntouched;
    EXPECT_EQ(35, PDBgetEntryFieldID(count, &id));
    EXPECT_EQ(kUntouched, id);
    return out;
}

TEST_F(DescribeExports, TheWalkListsEntriesInStoredOrderWithDuplicates) {
    LoadClients();
    // Stored order is the order of the adds, not of the IDs: in record 3 note, ID 3, comes before
    // photo, ID 2. An empty text is still an entry and prints as 3:s= with nothing behind it.
    const struct {
        int record;
        const char* walk;
    } rows[] = {
        {1, "0:n=30 1:s=Paris 2:b=21x9 1:s=Lyon"},
        {2, "0:n=3375"},
        {3, "0:n=7 3:s= 2:b=16x2"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.record);
        ASSERT_EQ(0, PDBgetRecord(row.record));
        EXPECT_EQ(row.walk, Walk());
    }
    // The by-name and by-ID queries keep answering the first entry of a field.
    ASSERT_EQ(0, PDBgetRecord(1));
    char text[16];
    EXPECT_EQ(0, PDBgetStrFieldWithIDEx(1, text, sizeof text, nullptr));
    EXPECT_STREQ("Paris", text);
}

TEST_F(DescribeExports, TheWalkOfHandMadeRecords) {
    // Fields: n (0, numeric), t (1, text), p (2, bitmap).
    const std::string system = Hex("01 02 6E  02 02 74  03 02 70");
    // The five entries A2 to A6 are sub-fields of the picture entry that follows them. The walk
    // shows the whole group with its 03 entry as a single 2:b=16x2.
    const std::string group = Hex("A2 01 03 01 11  A3 01 02 03  A4 01 02 03  A5 01 02 02  A6 01 02 01");
    const std::string picture = group + Hex("03 01 06 FF FF 01 02 00");
    // An entry opens with its field ID plus 1, so 0A is listed as 9 and 00 as -1. In 1:9/18/25 the
    // field is a text: a number query answers 9, a picture query 25, both for the wrong kind, and
    // the text query 18, as the entry runs past the record's end. A damaged rest counts as one
    // last entry, and the sound entries before it stay readable.
    const struct {
        const char* what;
        std::string record;
        const char* walk;
    } rows[] = {
        {"no content", "", ""},
        {"a missing field and a duplicate", Hex("02 01 03 61 62  02 01 02 63"), "1:s=ab 1:s=c"},
        {"a picture between two numbers", Hex("01 01 02 06") + picture + Hex("01 01 02 07"), "0:n=5 2:b=16x2 0:n=6"},
        {"an ID that is no field, and a reserved one", Hex("0A 01 02 06  A1 01 02 06  01 01 02 06"),
         "9:17/18/36 160:17/18/36 0:n=5"},
        {"a text stored under a bitmap field has no picture", Hex("03 01 03 61 62"), "2:9/7/36"},
        {"sub-fields with no entry after them are not listed", Hex("01 01 02 06") + group, "0:n=5"},
        {"a numeric digit 0x00", Hex("01 01 03 02 00  02 01 02 61"), "0:17/7/25 1:s=a"},
        {"a damaged rest", Hex("01 01 02 06  02 01 09 61"), "0:n=5 1:9/18/25"},
        {"a damaged rest whose type byte is 0x00", Hex("01 01 02 06  00 01 02 61"), "0:n=5 -1:17/18/36"},
        {"a cut header", Hex("01 01 02 06  02"), "0:n=5 1:9/18/25"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_EQ(0, Load(LayOut({system, row.record})));
        ASSERT_EQ(0, PDBgetRecord(1));
        EXPECT_EQ(row.walk, Walk());
        ASSERT_EQ(0, PDBclose());
    }
}

TEST_F(DescribeExports, ADigitZeroAnswers17ByNameByIdAndByEntry) {
    // The second of the three digit bytes is 0x00. The whole number is refused: v must not receive
    // a value made from the digits before or after it, whichever of the three queries is used.
    ASSERT_EQ(0, Load(LayOut({Hex("01 02 6E"), Hex("01 01 04 02 00 03")})));
    ASSERT_EQ(0, PDBgetRecord(1));
    int v = kUntouched;
    EXPECT_EQ(17, PDBgetNumField("n", &v));
    EXPECT_EQ(17, PDBgetNumFieldWithID(0, &v));
    EXPECT_EQ(17, PDBgetEntryNumField(0, &v));
    EXPECT_EQ(kUntouched, v);
    EXPECT_THAT(LastError(), HasSubstr("0x00"));
}

// --- the loaded header -----------------------------------------------------------------

TEST_F(DescribeExports, TheHeaderAsWrittenAndAsStored) {
    LoadClients();
    int n = 0;
    unsigned int u = 0;
    ASSERT_EQ(0, PDBgetDbAttributes(&n));
    EXPECT_EQ(0x8000, n);
    ASSERT_EQ(0, PDBgetDbVersion(&n));
    EXPECT_EQ(0, n);
    // The three getters share one signature, which lets a single loop run over them. A new file
    // gets the same time in all three dates, the backup date included.
    for (auto get : {PDBgetDbCreationDate, PDBgetDbModificationDate, PDBgetDbBackupDate}) {
        ASSERT_EQ(0, get(&u));
        EXPECT_EQ(0xC1A2B3C4u, u) << "the date of the build, above 2^31";
    }
    ASSERT_EQ(0, PDBgetDbModificationNumber(&u));
    EXPECT_EQ(7u, u);
    ASSERT_EQ(0, PDBclose());

    // Every field distinct, written here byte by byte.
    std::string file = LayOut({""});
    // The pieces add up to the 78 bytes of the header, so replacing it moves nothing behind it,
    // and the last two bytes keep a record count of 1 for the one record laid out. The explicit
    // lengths 5 and 4 keep the zero bytes inside the literals. The j bytes after the name, and the
    // e after ty, must not be read as text.
    const std::string header = std::string("Name\0", 5) + std::string(27, 'j') +
                               Hex("12 34 56 78  FF FF FF FE  80 00 00 01  00 00 00 02  DE AD BE EF") +
                               Hex("00 00 00 00  00 00 00 00") + std::string("ty\0e", 4) + "CRTR" +
                               Hex("00 00 00 00  00 00 00 00 00 01");
    file.replace(0, 78, header);
    ASSERT_EQ(0, Load(file));
    char text[40];
    int length = 0;
    ASSERT_EQ(0, PDBgetDbName(text, sizeof text, &length));
    EXPECT_STREQ("Name", text);
    EXPECT_EQ(4, length);
    ASSERT_EQ(0, PDBgetDbType(text, sizeof text, &length));
    EXPECT_STREQ("ty", text);
    ASSERT_EQ(0, PDBgetDbCreator(text, sizeof text, &length));
    EXPECT_STREQ("CRTR", text);
    ASSERT_EQ(0, PDBgetDbAttributes(&n));
    // Numbers are stored high byte first, so 12 34 reads as 0x1234. No two header values are
    // alike, so a getter reading its neighbour's bytes would fail.
    EXPECT_EQ(0x1234, n);
    ASSERT_EQ(0, PDBgetDbVersion(&n));
    EXPECT_EQ(0x5678, n);
    ASSERT_EQ(0, PDBgetDbCreationDate(&u));
    EXPECT_EQ(0xFFFFFFFEu, u);
    ASSERT_EQ(0, PDBgetDbModificationDate(&u));
    EXPECT_EQ(0x80000001u, u);
    ASSERT_EQ(0, PDBgetDbBackupDate(&u));
    EXPECT_EQ(2u, u);
    ASSERT_EQ(0, PDBgetDbModificationNumber(&u));
    EXPECT_EQ(0xDEADBEEFu, u);

    // A name of all 32 bytes, no zero byte among them.
    file.replace(0, 32, std::string(32, 'N'));
    ASSERT_EQ(0, PDBclose());
    ASSERT_EQ(0, Load(file));
    ASSERT_EQ(0, PDBgetDbName(text, sizeof text, &length));
    EXPECT_EQ(std::string(32, 'N'), text);
}

TEST_F(DescribeExports, FieldNamesInBothModesAndTheBitmapKind) {
    ASSERT_EQ(0, PDBopen("db", "ABCD", "DATA", "Db"));
    ASSERT_EQ(0, PDBaddNumField("Age", 1));
    ASSERT_EQ(0, PDBaddBmpField("PHOTO", "top.bmp"));
    char text[16];
    int length = 0;
    ASSERT_EQ(0, PDBgetFieldNameWithID(1, text, sizeof text, &length));
    EXPECT_STREQ("photo", text) << "lowered as defined";
    // Two fields are defined, so 2 is the first ID without one. After the close the answer changes
    // from 32 to 33, as there are then no fields to ask about at all.
    EXPECT_EQ(32, PDBgetFieldNameWithID(2, text, sizeof text, &length));
    EXPECT_EQ(32, PDBgetFieldNameWithID(-1, text, sizeof text, &length));
    EXPECT_EQ(0, PDBgetIsBmpFieldWithID(0));
    EXPECT_EQ(1, PDBgetIsBmpFieldWithID(1));
    EXPECT_EQ(32, PDBgetIsBmpFieldWithID(2));
    ASSERT_EQ(0, PDBclose());
    EXPECT_EQ(33, PDBgetIsBmpFieldWithID(0));

    // Loaded: names exactly as the file stores them, blanks and case included.
    ASSERT_EQ(0, Load(LayOut({Hex("02 08 20 50 72 69 63 65 20  03 02 51  04 02 58")})));
    ASSERT_EQ(0, PDBgetFieldNameWithID(0, text, sizeof text, &length));
    EXPECT_STREQ(" Price ", text);
    EXPECT_EQ(7, length);
    // One row for each field, with the answers of the number, text and bitmap queries. A kind that
    // is none of these answers 0 to all three and is not an error.
    const int kinds[][3] = {{0, 1, 0}, {0, 0, 1}, {0, 0, 0}};  // text, bitmap, kind 3
    for (int id = 0; id < 3; ++id) {
        SCOPED_TRACE(id);
        EXPECT_EQ(kinds[id][0], PDBgetIsNumFieldWithID(id));
        EXPECT_EQ(kinds[id][1], PDBgetIsStrFieldWithID(id));
        EXPECT_EQ(kinds[id][2], PDBgetIsBmpFieldWithID(id));
    }
}

// --- the last error text ---------------------------------------------------------------

TEST_F(DescribeExports, EachFailureFamilySaysWhy) {
    // The file itself is a complete database, so the load can fail only because it is held.
    fake.files.files["held.pdb"] = AgeCityFile();
    fake.files.exclusivelyHeld.insert("held.pdb");
    fake.files.files["short.pdb"] = std::string(40, '\0');
    fake.files.files["zero.pdb"] = HeaderWithCount(0) + Hex("00 00");
    fake.files.files["rle.bmp"] = [] {
        std::string f = Bmp1(Picture(16, 2));
        f[30] = 1;  // BI_RLE8
        return f;
    }();
    // Sixteen pixels of 3 bytes make 48 bytes a row, 96 in all. After the usual 54 bytes of
    // headers only 6 of them remain, so the headers read well and the picture data runs out.
    fake.files.files["cut.bmp"] = Bmp24(Picture(16, 2)).substr(0, 60);
    fake.files.files["long-record.pdb"] =
        LayOut({Hex("01 02 6E  02 02 74"), Hex("01 01 02 06  02 01 09 61 62")});
    // 12 records, the last one's field entry runs past its end at byte 4.
    std::vector<std::string> twelve(13, Hex("01 01 02 06"));
    twelve[0] = Hex("01 02 6E  02 02 74");
    twelve[12] = Hex("01 01 02 06  02 01 09 61");
    fake.files.files["twelve.pdb"] = LayOut(twelve);

    // The codes of the set-up calls are not checked; a failed set-up shows as a wrong code from
    // the call itself. Two rows also fix an order of checks: a null count pointer answers 22 when
    // nothing is loaded, and the damaged entry answers 18 although the buffer is null.
    const struct {
        const char* what;
        std::function<void()> setUp;
        std::function<int()> call;
        int code;
        std::vector<const char*> words;
    } rows[] = {
        {"held open", [] {}, [] { return PDBload("held.pdb"); }, 1, {"held.pdb", "held open by another program"}},
        {"missing", [] {}, [] { return PDBload("gone.pdb"); }, 1, {"gone.pdb", "does not exist"}},
        {"short header", [] {}, [] { return PDBload("short.pdb"); }, 1, {"short.pdb", "78-byte header"}},
        {"no records", [] {}, [] { return PDBload("zero.pdb"); }, 16, {"zero.pdb", "no record"}},
        {"wrong mode", [] {}, [] { return PDBaddRecord(); }, 21, {"PDBopen"}},
        {"not loaded", [] {}, [] { return PDBgetEntryCount(nullptr); }, 22, {"PDBload"}},
        {"bad creator", [] {}, [] { return PDBopen("x", "ABC", "DATA", "Db"); }, 2, {"creator", "ABC", "3"}},
        {"run-length picture", [] { PDBopen("p", "ABCD", "DATA", "P"); PDBaddNumField("id", 1); },
         [] { return PDBaddBmpField("pic", "rle.bmp"); }, 26, {"rle.bmp", "run-length compressed", "not accepted"}},
        {"truncated picture", [] { PDBopen("p", "ABCD", "DATA", "P"); PDBaddNumField("id", 1); },
         [] { return PDBaddBmpField("pic", "cut.bmp"); }, 26, {"cut.bmp", "truncated"}},
        {"missing picture", [] { PDBopen("p", "ABCD", "DATA", "P"); PDBaddNumField("id", 1); },
         [] { return PDBaddBmpField("pic", "nowhere.bmp"); }, 26, {"nowhere.bmp", "does not exist"}},
        {"kind", [] { PDBopen("p", "ABCD", "DATA", "P"); PDBaddNumField("id", 1); },
         [] { return PDBaddStrField("ID", "x"); }, 9, {"'id'", "numeric"}},
        {"no pending record", [] { PDBopen("p", "ABCD", "DATA", "P"); PDBaddNumField("id", 1); PDBaddRecord(); },
         [] { return PDBaddStrField("name", "x"); }, 10, {"no record is pending", "'id'"}},
        {"negative number", [] { PDBopen("p", "ABCD", "DATA", "P"); }, [] { return PDBaddNumField("id", -5); }, 8,
         {"-5", "negative"}},
        {"text too long", [] { PDBopen("p", "ABCD", "DATA", "P"); PDBaddNumField("id", 1); },
         [] { return PDBaddStrField("t", std::string(50625, 'x').c_str()); }, 10, {"50,625", "50,624"}},
        {"record past its end", [] { PDBload("twelve.pdb"); PDBgetRecord(12); },
         [] { return PDBgetStrFieldWithIDEx(1, nullptr, 0, nullptr); }, 18,
         {"record 12's field entry runs past the end of the record at byte 4"}},
        {"record index", [] { PDBload("twelve.pdb"); }, [] { return PDBgetRecord(13); }, 19, {"13", "1 to 12"}},
        {"not in the record", [] { PDBload("long-record.pdb"); PDBgetRecord(1); },
         [] { int v; return PDBgetNumField("missing", &v); }, 17, {"no field 'missing'"}},
        {"entry index", [] { PDBload("long-record.pdb"); PDBgetRecord(1); },
         [] { int v; return PDBgetEntryFieldID(7, &v); }, 35, {"entry index 7", "2 entries"}},
        {"field ID", [] { PDBload("long-record.pdb"); }, [] { return PDBgetIsNumFieldWithID(5); }, 32,
         {"field ID 5", "2 fields"}},
        {"buffer", [] { PDBload("long-record.pdb"); }, [] { return PDBgetDbName(nullptr, 10, nullptr); }, 34,
         {"buffer is null"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Ends what the previous row opened. If nothing is open this fails and sets a text of its
        // own, which the call under test must then replace.
        PDBclose();
        row.setUp();
        EXPECT_EQ(row.code, row.call());
        // Read before any further export call, since a later success would clear the text and a
        // later failure replace it.
        const std::string text = LastError();
        for (const char* word : row.words) EXPECT_THAT(text, HasSubstr(word));
    }
}

TEST_F(DescribeExports, SuccessClearsTheTextAndCountsLeaveIt) {
    EXPECT_EQ("", LastError()) << "empty after start-up";
    // Closing with nothing open gives a failure text without needing any set-up.
    EXPECT_EQ(23, PDBclose());
    const std::string text = LastError();
    ASSERT_NE("", text);
    // The exports that answer no result code leave it.
    PDBgetRecordCount();
    PDBgetFieldCount();
    PDBgetUserCount();
    PDBgetVersion();
    EXPECT_EQ(text, LastError());
    ASSERT_EQ(0, PDBopen("db", "ABCD", "DATA", "Db"));
    EXPECT_EQ("", LastError());
    ASSERT_EQ(0, PDBaddNumField("n", 1));
    EXPECT_EQ(22, PDBgetRecord(1));  // a failure sets it again
    const std::string notLoaded = LastError();
    ASSERT_NE("", notLoaded);
    // The value n is numeric, so these give one 1 and two 0s. They are answers to a question, and
    // neither may pass for a success that clears the text or a failure that sets it.
    EXPECT_EQ(1, PDBgetIsNumFieldWithID(0));
    EXPECT_EQ(0, PDBgetIsStrFieldWithID(0));
    EXPECT_EQ(0, PDBgetIsBmpFieldWithID(0));
    EXPECT_EQ(notLoaded, LastError()) << "kind queries answering 1 or 0 leave it";
    EXPECT_EQ(32, PDBgetIsBmpFieldWithID(9));
    EXPECT_NE(notLoaded, LastError()) << "their 32 sets it";
    // The record begun before the failed queries is still pending and can be added: a refused
    // query sets the text but leaves the build as it was.
    ASSERT_EQ(0, PDBaddRecord());
    EXPECT_EQ("", LastError());
}

}  // namespace
