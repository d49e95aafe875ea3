// AssemblyTest.cpp - the field dictionary and the bytes of assembled records.
#include "TestSupport.hpp"

#include "common/Errors.hpp"
#include "records/RecordAssembly.hpp"

#include <cstring>
#include <memory>

using namespace quillforge;
using quillforge::test::Hex;
using quillforge::test::SameBytes;

namespace {

TEST(FieldDictionary, LooksUpIgnoringCaseAndKeepsTheFirstSpellingLowered) {
    FieldDictionary d;
    EXPECT_FALSE(d.Lookup("price"));
    EXPECT_EQ(0, d.Define("Price", fkNumeric));
    EXPECT_EQ("price", d.At(0).name);
    EXPECT_EQ(0, d.Lookup("PRICE"));
    EXPECT_EQ(0, d.Lookup("pRiCe"));
    EXPECT_FALSE(d.Lookup(" price"));  // a blank makes another name
    EXPECT_EQ(1, d.Define(" Price", fkString));
    EXPECT_EQ(" price", d.At(1).name);
    // Accented letters of the single-byte code page fold too.
    EXPECT_EQ(2, d.Define("caf\xC9", fkString));
    EXPECT_EQ(2, d.Lookup("caf\xE9"));
}

// Lookups in any order answer the first entry of the name, whatever was found before
// (a loaded dictionary may hold a name twice: "b" at 1 and 3, "B" at 4).
TEST(FieldDictionary, EveryLookupAnswersTheFirstEntryOfTheName) {
    FieldDictionary d;
    for (const char* name : {"a", "b", "c", "b", "B", "d"}) d.Append(name, fkNumeric);
    const struct {
        const char* what;
        std::vector<const char*> names;
        std::vector<int> ids;  // -1: not found
    } rows[] = {
        {"in stored order, again and again", {"a", "b", "c", "a", "b", "c", "d"}, {0, 1, 2, 0, 1, 2, 5}},
        {"after the first b, the next entry is b too", {"b", "b", "B", "b"}, {1, 1, 1, 1}},
        {"after c, the next entry is a later b", {"c", "b", "c", "B"}, {2, 1, 2, 1}},
        {"backwards", {"d", "c", "b", "a"}, {5, 2, 1, 0}},
        {"a missing name between", {"a", "x", "b", "", "c"}, {0, -1, 1, -1, 2}},
        {"the last entry, then the first", {"d", "a", "D", "A"}, {5, 0, 5, 0}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        for (std::size_t i = 0; i < row.names.size(); ++i) {
            const auto found = d.Lookup(row.names[i]);
            EXPECT_EQ(row.ids[i], found ? *found : -1) << "lookup " << i << " of '" << row.names[i] << "'";
        }
    }
}

// The memo answers a kept name only for the same bytes: names of every length it keeps,
// against names that differ from them in one byte (first, middle, last) or one length.
TEST(NameMemo, AnswersOnlyTheSameBytes) {
    for (std::size_t n = 1; n <= NameMemo::kLongestName; ++n) {
        SCOPED_TRACE("names of " + std::to_string(n) + " bytes");
        std::string name;
        for (std::size_t i = 0; i < n; ++i) name.push_back(static_cast<char>('a' + i % 26));
        NameMemo memo;
        memo.Keep(name, 7);
        EXPECT_EQ(7, memo.Find(name));
        for (const std::size_t at : {std::size_t{0}, n / 2, n - 1}) {
            std::string other = name;
            other[at] = 'Z';
            EXPECT_EQ(-1, memo.Find(other)) << "differs at byte " << at;
        }
        EXPECT_EQ(-1, memo.Find(std::string_view(name).substr(0, n - 1)));
        EXPECT_EQ(-1, memo.Find(name + "a"));
        // The bytes are the memo's own copy: the caller's buffer may change.
        const std::string same = name;
        name[0] = 'Z';
        EXPECT_EQ(7, memo.Find(same));
    }
    NameMemo memo;
    const std::string longest(NameMemo::kLongestName + 1, 'x');
    memo.Keep(longest, 1);  // too long to keep
    EXPECT_EQ(-1, memo.Find(longest));
    memo.Keep("", 2);
    EXPECT_EQ(2, memo.Find(""));
}

// A host's NUL-terminated name is compared up to its NUL and no further: each text
// below sits at the end of an allocation of its own size, so a read past its NUL is an
// overflow (AddressSanitizer). Under asciiOnly a kept name with a byte above 0x7F is not
// answered, and a name holding a zero byte is never kept.
TEST(NameMemo, FindsHostTextsByTheirBytesUpToTheirEnd) {
    NameMemo memo;
    memo.Keep("qty", 2);
    memo.Keep("caf\xE9", 3);
    memo.Keep(std::string_view("a\0b", 3), 4);
    const auto find = [&](std::string_view text, bool asciiOnly) {
        const std::unique_ptr<char[]> exact(new char[text.size() + 1]);
        std::memcpy(exact.get(), text.data(), text.size());
        exact[text.size()] = '\0';
        return memo.FindText(exact.get(), asciiOnly);
    };
    const struct {
        const char* text;
        bool asciiOnly;
        int id;
    } rows[] = {
        {"qty", false, 2}, {"qty", true, 2},     {"qt", false, -1},  {"q", false, -1},      {"", false, -1},
        {"qtyx", false, -1}, {"Qty", false, -1}, {"caf\xE9", false, 3}, {"caf\xE9", true, -1}, {"caf", false, -1},
        {"a", false, -1},
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.id, find(row.text, row.asciiOnly)) << '"' << row.text << "\" asciiOnly " << row.asciiOnly;
    // Names of every length kept, against texts that differ from them at each byte or in
    // their length, each text at the end of its own allocation.
    for (std::size_t n = 0; n <= NameMemo::kLongestName; ++n) {
        SCOPED_TRACE("a name of " + std::to_string(n) + " bytes");
        std::string name;
        for (std::size_t k = 0; k < n; ++k) name.push_back(static_cast<char>('a' + k % 26));
        NameMemo one;
        one.Keep(name, 5);
        const auto in = [&](const std::string& text) {
            const std::unique_ptr<char[]> exact(new char[text.size() + 1]);
            std::memcpy(exact.get(), text.data(), text.size() + 1);
            return one.FindText(exact.get(), false);
        };
        EXPECT_EQ(5, in(name));
        EXPECT_EQ(-1, in(name + "z"));
        if (n > 0) {
            EXPECT_EQ(-1, in(name.substr(0, n - 1)));
        }
        for (std::size_t at = 0; at < n; ++at) {
            std::string other = name;
            other[at] = 'Z';
            EXPECT_EQ(-1, in(other)) << "differs at byte " << at;
        }
    }
    // The same answers as Find, slot after slot and in any order.
    for (const char* name : {"qty", "caf\xE9", "qty", "qty", "caf\xE9"}) EXPECT_EQ(memo.Find(name), find(name, false));
}

// Names asked for in turn, in any order, each answered with its own ID; a fifth name
// takes the place of the one kept longest ago, and Clear forgets every name.
TEST(NameMemo, NamesInAnyOrderAndTheOldestGoesFirst) {
    NameMemo memo;
    const char* names[] = {"id", "name", "qty"};
    for (int i = 0; i < 3; ++i) memo.Keep(names[i], i);
    const int orders[][6] = {{0, 1, 2, 0, 1, 2}, {2, 1, 0, 2, 1, 0}, {1, 1, 0, 0, 2, 2}, {0, 2, 0, 2, 1, 1}};
    for (const auto& order : orders)
        for (const int k : order) EXPECT_EQ(k, memo.Find(names[k])) << names[k];
    memo.Keep("a", 3);
    memo.Keep("b", 4);  // the fifth: "id" goes
    EXPECT_EQ(-1, memo.Find("id"));
    EXPECT_EQ(1, memo.Find("name"));
    EXPECT_EQ(2, memo.Find("qty"));
    EXPECT_EQ(3, memo.Find("a"));
    EXPECT_EQ(4, memo.Find("b"));
    memo.Clear();
    for (const char* name : {"name", "qty", "a", "b"}) EXPECT_EQ(-1, memo.Find(name)) << name;
    memo.Keep("qty", 9);
    EXPECT_EQ(9, memo.Find("qty"));
}

// The table's bytes are the file's records, each with its zero byte; the pending record
// sits behind them and outlives clear and resize.
TEST(RecordTable, RecordsAndThePendingRecordShareOneBuffer) {
    RecordTable t;
    const auto expect = [&](const char* fileBytes, const char* pending, const std::vector<const char*>& contents) {
        EXPECT_TRUE(SameBytes(Hex(fileBytes), t.FileBytes()));
        if (pending) {
            ASSERT_TRUE(t.HasPending());
            EXPECT_TRUE(SameBytes(Hex(pending), t.Pending()));
        } else {
            EXPECT_FALSE(t.HasPending());
        }
        ASSERT_EQ(contents.size(), t.size());
        for (std::size_t i = 0; i < contents.size(); ++i)
            EXPECT_TRUE(SameBytes(Hex(contents[i]), t[i].Content())) << "record " << i;
    };
    t.push_back(Hex("01 02"));
    expect("01 02 00", nullptr, {"01 02"});
    t.ReserveForPending(2, true);
    t.BeginPending();
    t.AppendPending(Hex("0A 0B"));
    expect("01 02 00", "0A 0B", {"01 02"});
    t.ReserveForPending(1, true);
    t.BeginPending();  // discards 0A 0B
    t.AppendPending(Hex("0C"));
    t.CommitPending();
    expect("01 02 00 0C 00", nullptr, {"01 02", "0C"});
    t.ReserveForPending(1, true);
    t.BeginPending();
    t.AppendPending(Hex("0D"));
    t.resize(4);  // two empty records go in before the pending one
    expect("01 02 00 0C 00 00 00", "0D", {"01 02", "0C", "", ""});
    t.resize(1);
    expect("01 02 00", "0D", {"01 02"});
    t.clear();
    expect("", "0D", {});
    t.CommitPending();
    t.push_back("");
    expect("0D 00 00", nullptr, {"0D", ""});
}

TEST(FieldDictionary, SystemRecordHoldsKindLengthAndTrimmedName) {
    FieldDictionary d;
    d.Define("age", fkNumeric);
    d.Define("city", fkString);
    EXPECT_TRUE(SameBytes(Hex("01 04 61 67 65 02 05 63 69 74 79"), d.SystemRecord()));
    d.Define("  Photo ", fkBitmap);
    EXPECT_TRUE(SameBytes(Hex("01 04 61 67 65 02 05 63 69 74 79 03 06 70 68 6F 74 6F"), d.SystemRecord()));
    EXPECT_TRUE(FieldDictionary().SystemRecord().empty());
}

TEST(FieldDictionary, RefusesDefinitionsPastItsLimits) {
    FieldDictionary d;
    for (int i = 0; i < 160; ++i) d.Define("f" + std::to_string(i), fkNumeric);
    EXPECT_FALSE(d.CanDefine("another"));
    EXPECT_THROW(d.Define("another", fkNumeric), LimitError);
    EXPECT_EQ(160, d.Count());

    FieldDictionary names;
    EXPECT_TRUE(names.CanDefine(std::string(224, 'n')));
    EXPECT_TRUE(names.CanDefine("  " + std::string(224, 'n') + "  "));  // the trimmed length counts
    EXPECT_FALSE(names.CanDefine(std::string(225, 'n')));

    // 22 names of 224 bytes make a system record of 22 * 226 = 4972 bytes; one more
    // of 224 would pass 5121, one of 147 (149 bytes) just fits.
    FieldDictionary big;
    for (int i = 0; i < 22; ++i) big.Define(std::string(223, 'a') + static_cast<char>('a' + i), fkString);
    EXPECT_FALSE(big.CanDefine(std::string(148, 'z')));
    EXPECT_TRUE(big.CanDefine(std::string(147, 'z')));
}

struct EntryRow {
    const char* what;
    FieldKind kind;
    std::int32_t number;
    std::string text;
    const char* bytes;
};

TEST(FieldEntries, BytesOfEachForm) {
    const EntryRow rows[] = {
        {"numeric 300", fkNumeric, 300, "", "01 01 03 02 4C"},
        {"numeric 15", fkNumeric, 15, "", "01 01 03 01 10"},
        {"numeric 0", fkNumeric, 0, "", "01 01 02 01"},
        {"text abc", fkString, 0, "abc", "01 01 04 61 62 63"},
        {"empty text", fkString, 0, "", "01 01 01"},
        {"text on a bitmap field", fkBitmap, 0, "ab", "01 01 03 61 62"},
    };
    for (const EntryRow& row : rows) {
        SCOPED_TRACE(row.what);
        FieldDictionary d;
        d.Define("f", row.kind);
        const Bytes entry = row.kind == fkNumeric ? EncodeNumericEntry(d, 0, row.number) : EncodeTextEntry(d, 0, row.text);
        EXPECT_TRUE(SameBytes(Hex(row.bytes), entry));
    }
}

TEST(FieldEntries, LengthDigitsAtTheirBoundaries) {
    FieldDictionary d;
    d.Define("t", fkString);
    EXPECT_TRUE(SameBytes(Hex("01 01 E1"), EncodeTextEntry(d, 0, std::string(224, 'x')).substr(0, 3)));
    EXPECT_TRUE(SameBytes(Hex("01 02 01"), EncodeTextEntry(d, 0, std::string(225, 'x')).substr(0, 3)));
    EXPECT_TRUE(SameBytes(Hex("01 E1 E1"), EncodeTextEntry(d, 0, std::string(50624, 'x')).substr(0, 3)));
    EXPECT_THROW(EncodeTextEntry(d, 0, std::string(50625, 'x')), LimitError);
}

TEST(FieldEntries, ReservedIdsAlwaysTakeNumbers) {
    FieldDictionary d;
    d.Define("name", fkString);
    EXPECT_TRUE(SameBytes(Hex("A2 01 03 01 11"), EncodeNumericEntry(d, 161, 16)));
    EXPECT_THROW(EncodeTextEntry(d, 161, "x"), ArgumentError);
    EXPECT_THROW(EncodeNumericEntry(d, 0, 1), ArgumentError);  // a text field
    EXPECT_THROW(EncodeNumericEntry(d, 225, 1), ArgumentError);
}

TEST(DatabaseBuild, RecordsBeginWithTheirFirstFieldAndMoveToTheTable) {
    DatabaseBuild b;
    b.Dictionary().Define("age", fkNumeric);
    b.Dictionary().Define("city", fkString);
    EXPECT_THROW(b.AddEntry(1, "abc"), StateError);  // nothing pending yet
    b.BeginRecord();
    b.AddEntry(0, 300);
    b.AddEntry(1, "abc");
    ASSERT_TRUE(b.AddRecord());
    EXPECT_FALSE(b.AddRecord());
    ASSERT_EQ(1u, b.Records().size());
    EXPECT_TRUE(SameBytes(Hex("01 01 03 02 4C 02 01 04 61 62 63"), b.Records()[0].Content()));
}

TEST(DatabaseBuild, AppendPastTheRecordBufferChangesNothing) {
    DatabaseBuild b;
    b.Dictionary().Define("t", fkString);
    b.AppendEntries(EncodeTextEntry(b.Dictionary(), 0, std::string(5000, 'a')), true);
    const Bytes before(b.PendingRecord()->Content());
    // 5003 bytes so far; 118 more fit exactly (5121), 119 do not.
    EXPECT_THROW(b.AppendEntries(std::string(119, 'x'), false), LimitError);
    EXPECT_TRUE(SameBytes(before, b.PendingRecord()->Content()));
    EXPECT_THROW(b.AppendEntries(std::string(5122, 'x'), true), LimitError);
    EXPECT_TRUE(SameBytes(before, b.PendingRecord()->Content()));  // the refused new record did not replace it
    b.AppendEntries(std::string(118, 'x'), false);
    EXPECT_EQ(5121u, b.PendingRecord()->Size());
}

}  // namespace
