// AddRulesTest.cpp - the order of an add's checks in the core's build, pinned: kind,
// value, record size, definition, pending record. Each row sets a build up, makes one
// add that two rules could refuse, and checks which one did and what stayed.
#include "TestSupport.hpp"

#include "common/Errors.hpp"
#include "records/RecordAssembly.hpp"

#include <functional>
#include <string>

using namespace quillforge;
using namespace quillforge::test;

namespace {

// Turns the outcome of f into a word that the rows can compare. Handlers are tried from top to
// bottom, so the one for std::exception has to stay last; it keeps the message, so an unexpected
// error shows up in the failed comparison.
std::string Thrown(const std::function<void()>& f) {
    try {
        f();
    } catch (const KindError&) {
        return "Kind";
    } catch (const ArgumentError&) {
        return "Argument";
    } catch (const LimitError&) {
        return "Limit";
    } catch (const StateError&) {
        return "State";
    } catch (const std::exception& e) {
        return std::string("other: ") + e.what();
    }
    return "none";
}

// id (numeric, ID 0) and text (ID 1), with a record pending that holds both.
void Fields(DatabaseBuild& b) {
    // This order gives the IDs: a new build defines id as 0 and text as 1. Rows that count fields
    // start from these two.
    b.AddNumericField("id", 1);
    b.AddTextField("text", "abc");
}

TEST(AddRules, TheFirstRuleThatAppliesDecides) {
    // One byte more than the longest text an entry can hold, 224 * 225 + 224 = 50624.
    const std::string big(50625, 'x');
    const struct {
        const char* what;
        std::function<void(DatabaseBuild&)> setUp;
        std::function<void(DatabaseBuild&)> add;
        const char* error;
        // Counted after a refused add too: 3 after an error means that the new name was defined
        // before the add failed.
        int fieldsAfter;
    } rows[] = {
        {"kind before a negative number", Fields, [](DatabaseBuild& b) { b.AddNumericField("TEXT", -5); }, "Kind", 2},
        {"a negative number defines nothing", Fields, [](DatabaseBuild& b) { b.AddNumericField("new", -5); },
         "Argument", 2},
        {"kind before the content limit", Fields, [&](DatabaseBuild& b) { b.AddTextField("ID", big); }, "Kind", 2},
        {"the content limit defines nothing", Fields, [&](DatabaseBuild& b) { b.AddTextField("new", big); }, "Limit",
         2},
        {"the record size defines nothing",
         [](DatabaseBuild& b) {
             // The long text alone takes 3 + 5100 = 5103 bytes, and the add needs 3 + 20 = 23
             // more. That makes at least 5126, past the 5121 a record holds.
             Fields(b);
             b.AddTextField("text", std::string(5100, 'y'));
         },
         [](DatabaseBuild& b) { b.AddTextField("new", std::string(20, 'z')); }, "Limit", 2},
        {"a field that begins a record is measured against an empty one",
         [](DatabaseBuild& b) {
             Fields(b);
             b.AddTextField("text", std::string(5100, 'y'));
         },
         [](DatabaseBuild& b) { b.AddNumericField("id", 2); }, "none", 2},
        {"the definition stays when no record is pending",
         [](DatabaseBuild& b) {
             // AddRecord leaves nothing pending, so the text has no record to go into. The pending
             // record is checked last, after "new" has become the third field.
             Fields(b);
             b.AddRecord();
         },
         [](DatabaseBuild& b) { b.AddTextField("new", "x"); }, "State", 3},
        {"a text goes into a bitmap field",
         [](DatabaseBuild& b) {
             // Defines pic as the third field. The add finds it as "PIC" because lookups ignore
             // case, so the count stays 3.
             Fields(b);
             b.BitmapFieldForAdd("pic");
         },
         [](DatabaseBuild& b) { b.AddTextField("PIC", "x"); }, "none", 3},
        {"a number does not", [](DatabaseBuild& b) {
             Fields(b);
             b.BitmapFieldForAdd("pic");
         },
         [](DatabaseBuild& b) { b.AddNumericField("pic", 1); }, "Kind", 3},
        {"a picture does not go into a text field", Fields, [](DatabaseBuild& b) { b.BitmapFieldForAdd("Text"); },
         "Kind", 2},
        {"a new bitmap field is defined before any picture", Fields,
         [](DatabaseBuild& b) { b.BitmapFieldForAdd("pic"); }, "none", 3},
        {"a full dictionary",
         [](DatabaseBuild& b) {
             // Fields takes IDs 0 and 1 and the loop 2 to 159, which makes 160, the most a
             // dictionary holds. The names are short, so the count is what refuses the next one,
             // not the system record's size.
             Fields(b);
             for (int i = 2; i < 160; ++i) b.BitmapFieldForAdd("f" + std::to_string(i));
         },
         [](DatabaseBuild& b) { b.AddTextField("one more", "x"); }, "Limit", 160},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        DatabaseBuild b;
        row.setUp(b);
        // A copy, to compare with the bytes after the add. "(none)" stands for no pending record,
        // so the comparison also catches a refused add that began one.
        const std::string before = b.PendingRecord() ? std::string(b.PendingRecord()->Content()) : "(none)";
        EXPECT_EQ(row.error, Thrown([&] { row.add(b); }));
        EXPECT_EQ(row.fieldsAfter, b.Dictionary().Count());
        if (std::string(row.error) != "none") {
            const std::string after = b.PendingRecord() ? std::string(b.PendingRecord()->Content()) : "(none)";
            EXPECT_TRUE(SameBytes(before, after)) << "a refused add leaves the pending record";
        }
    }
}

TEST(AddRules, TheFileLimitIsCheckedWhenARecordIsAdded) {
    DatabaseBuild b;
    b.AddNumericField("id", 0);
    // Fills the table with empty records up to one below the limit, without an add for each. The
    // pending id record outlives the resize and becomes the last one that fits.
    b.Records().resize(kMaxUserRecords - 1);
    EXPECT_TRUE(b.AddRecord());
    // A full table does not stop a new record from being begun; only AddRecord refuses it.
    b.AddNumericField("id", 1);
    try {
        b.AddRecord();
        FAIL() << "no LimitError";
    } catch (const LimitError& e) {
        EXPECT_NE(std::string::npos, std::string(e.what()).find("65,534 records"));
    }
    // The refusal comes before anything moves: the record is still pending and the table keeps its
    // size.
    EXPECT_TRUE(b.HasPendingRecord());
    EXPECT_EQ(kMaxUserRecords, b.Records().size());
}

}  // namespace
