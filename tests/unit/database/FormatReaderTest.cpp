// FormatReaderTest.cpp - the one reader of the format over bytes: the header, the
// field-entry cursor with its bounds and texts, the record listing a host walks, and the
// first entry of a field with the sub-fields before it.
#include "TestSupport.hpp"

#include "common/Errors.hpp"
#include "database/FormatReader.hpp"

#include <gmock/gmock.h>

using namespace quillforge;
using namespace quillforge::test;
using ::testing::HasSubstr;

namespace {

// Feeds short byte records to the reader and compares what comes out. The cursor is the basic
// step: it yields one entry at a time and throws a FormatError at damage. The listing walks a
// whole record, joins groups of sub-fields to the entry behind them and reports damage as a last
// element instead of throwing, while the search for one field stops at its first entry and throws
// only if damage comes before it. The header is parsed apart from these, from its fixed 78 bytes.
TEST(FormatReader, CursorStepsThroughEntriesAndRefusesWhatRunsPastTheRecord) {
    // Where a refusal points depends on the damage. A zero byte is reported at its own place (0
    // for the type, 1 and 2 for the length), but an entry that is cut short or runs past the end
    // is reported at its start: in "content runs past", the entry at byte 4 claims 5 - 1 = 4 bytes
    // and has 2.
    const struct {
        const char* what;
        const char* record;
        const char* entries;  // "id@offset:hex content" each, then "!offset message" on a refusal
    } rows[] = {
        {"empty", "", ""},
        {"two entries", "01 01 02 06  02 01 03 61 62", "0@0:06 1@4:61 62"},
        {"content of length 0", "02 01 01", "1@0:"},
        {"the largest ID", "E1 01 02 05", "224@0:05"},
        {"a byte above 0xE1 reads as byte - 1", "FF 01 01", "254@0:"},
        {"type and length cut", "01 01 02 06  02 01", "0@0:06 !4 record 3's field entry's type and length run past"},
        {"content runs past", "01 01 02 06  02 01 05 61 62", "0@0:06 !4 record 3's field entry runs past the end"},
        {"type byte 0x00", "00 01 02 61", "!0 record 3's field entry's type holds the byte 0x00"},
        {"first length byte 0x00", "02 00 02 61", "!1 record 3's field entry's length holds the byte 0x00"},
        {"second length byte 0x00", "02 01 00 61", "!2 record 3's field entry's length holds the byte 0x00"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string record = Hex(row.record);
        FieldEntryCursor cursor(record, 3);
        std::string got;
        // The try encloses the whole walk, so the entries read before the damage stay in got and
        // are compared along with the refusal.
        try {
            while (!cursor.AtEnd()) {
                const FieldEntry e = cursor.Next();
                got += (got.empty() ? "" : " ") + std::to_string(e.id) + "@" + std::to_string(e.offset) + ":" +
                       ToHex(e.content);
            }
        } catch (const FormatError& e) {
            const std::size_t position = cursor.Position();
            got += (got.empty() ? "!" : " !") + std::to_string(e.offset()) + " " + e.detail();
            EXPECT_EQ(position, cursor.Position()) << "a refusal leaves the position";
            EXPECT_THAT(e.what(), HasSubstr("at byte " + std::to_string(e.offset())));
        }
        // A prefix is enough because the rows give only the beginning of each refusal's message.
        EXPECT_THAT(got, ::testing::StartsWith(row.entries));
    }
}

// The message starts with "the field entry" where a cursor given the index 3 says "record 3's
// field entry". The entry claims 4 bytes and has 1, and its start, byte 0, is still named.
TEST(FormatReader, WithoutAnIndexTheRecordIsNotNamed) {
    const std::string record = Hex("02 01 05 61");
    FieldEntryCursor cursor(record);
    try {
        cursor.Next();
        FAIL() << "no FormatError";
    } catch (const FormatError& e) {
        EXPECT_EQ("the field entry runs past the end of the record at byte 0", std::string(e.what()));
    }
}

// Writes a listing as one line of text. "2@16+4/12" is an entry of field 2 at byte 16 whose
// sub-fields start at byte 4 and take 12 bytes, and "!6" at the end of an entry means damage at
// byte 6.
std::string Listing(std::string_view record) {
    std::string out;
    for (const RecordEntry& e : ListRecordEntries(record)) {
        out += (out.empty() ? "" : " ") + std::to_string(e.fieldId) + "@" + std::to_string(e.offset);
        if (!e.subFields.empty()) out += "+" + std::to_string(e.subFieldsOffset) + "/" + std::to_string(e.subFields.size());
        if (e.Damaged()) out += "!" + std::to_string(e.damageOffset);
    }
    return out;
}

TEST(FormatReader, ListingAttachesSubFieldsAndEndsWithADamagedRest) {
    // Type bytes A2, A3 and A4 are IDs 161, 162 and 163, since the ID is the byte less 1. Each
    // entry takes 4 bytes.
    const std::string group = "A2 01 02 02  A3 01 02 02  A4 01 02 03";  // 12 bytes
    // A group is attached to the next ordinary entry and then starts anew: with two groups the
    // second begins at 12 + 4 = 16 and belongs to the entry at 28. With no entry behind it, a
    // group is left out of the list. IDs 160 and 166 lie just outside the sub-field range and are
    // listed themselves. A damaged sub-field is listed all the same, and a type byte 0x00 shows as
    // ID -1.
    const struct {
        const char* what;
        std::string record;
        const char* listing;
    } rows[] = {
        {"plain entries, a duplicate", Hex("01 01 02 06  02 01 02 61  02 01 02 62"), "0@0 1@4 1@8"},
        {"sub-fields travel with the entry after them", Hex("01 01 02 06 " + group + " 03 01 02 00"), "0@0 2@16+4/12"},
        {"two groups", Hex(group + " 03 01 02 00 " + group + " 03 01 02 00"), "2@12+0/12 2@28+16/12"},
        {"sub-fields at the end are not listed", Hex("01 01 02 06 " + group), "0@0"},
        {"IDs 160 and 166 are listed", Hex("A1 01 02 06  A7 01 02 06"), "160@0 166@4"},
        {"a damaged rest ends the list", Hex("01 01 02 06  02 01 09 61"), "0@0 1@4!4"},
        {"a damaged sub-field is the damaged rest", Hex("01 01 02 06  A2 01 09"), "0@0 161@4!4"},
        {"a damaged rest with a type byte 0x00", Hex("01 01 02 06  00 01 02"), "0@0 -1@4!4"},
        {"the damage's own byte", Hex("01 01 02 06  02 01 00"), "0@0 1@4!6"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(row.listing, Listing(row.record));
    }
    const std::string record = Hex("01 01 02 06  02 01 09 61");
    const auto damaged = ListRecordEntries(record);
    ASSERT_EQ(2u, damaged.size());
    // The listing is not told which record it reads, so the index is supplied only when the words
    // are made.
    EXPECT_EQ("record 5's field entry runs past the end of the record", DamageText(damaged[1].damage, 5));
    // For a damaged rest the content is everything from the entry's first byte, head included,
    // because its length cannot be relied on to cut it.
    EXPECT_TRUE(SameBytes(Hex("02 01 09 61"), damaged[1].content));
}

TEST(FormatReader, FindRecordEntryAnswersTheFirstAndStopsThere) {
    // The entries start at bytes 0, 4, 8, 12 and 16: field 0, sub-field 161, field 2 twice, and
    // one that claims 8 bytes with none left. Field 2 is found at byte 8, so the search for it
    // ends before the damage at 16.
    const std::string record = Hex("01 01 02 06  A2 01 02 02  03 01 02 61  03 01 02 62  05 01 09");
    const auto first = FindRecordEntry(record, 2, 1);
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(SameBytes("a", first->content));
    EXPECT_EQ(8u, first->offset);
    EXPECT_EQ(4u, first->subFieldsOffset);
    EXPECT_TRUE(SameBytes(Hex("A2 01 02 02"), first->subFields));
    EXPECT_FALSE(FindRecordEntry(record, 0, 1)->subFields.size()) << "no sub-fields before the first entry";
    const auto sub = FindRecordEntry(record, 161, 1);
    ASSERT_TRUE(sub.has_value()) << "a sub-field ID is an entry of its own";
    EXPECT_EQ(4u, sub->offset);
    // Three outcomes must stay distinct: an entry found, nullopt when a sound record lacks the
    // field, and an exception when damage ends the search, since the field might have stood behind
    // it.
    EXPECT_THROW(FindRecordEntry(record, 3, 1), FormatError) << "the damage lies before any entry of field 3";
    EXPECT_FALSE(FindRecordEntry(Hex("01 01 02 06"), 3, 1).has_value());
}

// The numbers differ from one another, so two fields read from each other's places would show. The
// name takes 32 bytes and ends at its first zero byte, with the x's behind it as bytes that must
// be ignored. Values with the top bit set, such as 0xFFFE for the record count, must come out
// unsigned.
TEST(FormatReader, HeaderFieldsAtTheirOffsets) {
    std::string h = std::string("Db\0", 3) + std::string(29, 'x') +
                    Hex("80 01 00 02  00 00 00 03  00 00 00 04  FF FF FF FF  00 00 00 07  00 00 00 08  00 00 00 09") +
                    "DATAABCD" + Hex("00 00 00 0A  00 00 00 0B  FF FE");
    ASSERT_EQ(78u, h.size());
    // Bytes behind the header are allowed and ignored, as a caller may pass the beginning of a
    // longer file.
    const DatabaseHeader d = ParseHeader(h + "more");
    EXPECT_EQ("Db", d.name);
    EXPECT_EQ(0x8001, d.attributes);
    EXPECT_EQ(2, d.version);
    EXPECT_EQ(3u, d.creationDate);
    EXPECT_EQ(4u, d.modificationDate);
    EXPECT_EQ(0xFFFFFFFFu, d.backupDate);
    EXPECT_EQ(7u, d.modificationNumber);
    EXPECT_EQ(8u, d.appInfo);
    EXPECT_EQ(9u, d.sortInfo);
    EXPECT_EQ("DATA", d.type);
    EXPECT_EQ("ABCD", d.creator);
    EXPECT_EQ(10u, d.uniqueIdSeed);
    EXPECT_EQ(11u, d.nextRecordList);
    EXPECT_EQ(0xFFFE, d.recordCount);
    try {
        // One byte short of the header. The offset in the error is 77, the place where the bytes
        // ran out.
        ParseHeader(h.substr(0, 77));
        FAIL() << "no FormatError";
    } catch (const FormatError& e) {
        EXPECT_THAT(e.what(), HasSubstr("shorter than the 78-byte header"));
        EXPECT_EQ(77, e.offset());
    }
}

}  // namespace
