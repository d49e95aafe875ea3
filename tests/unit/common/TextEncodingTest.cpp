// TextEncodingTest.cpp - Windows-1252 and UTF-8: every byte both ways, each policy for a
// character Windows-1252 lacks, decomposed letters, the faults of ill-formed UTF-8 with
// their offsets, the texts of both refusals, the generated tables, and the error texts'
// mixed form.
#include "common/TextEncoding.hpp"

#include "TestSupport.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

using namespace quillforge;
using quillforge::test::Hex;
using quillforge::test::SameBytes;
using quillforge::test::ToHex;
using ::testing::HasSubstr;

namespace {

// No policy is needed in this direction, as every one of the 256 bytes has a UTF-8 form.
std::string ToUtf8(std::string_view cp1252) {
    std::string out;
    AppendWindows1252AsUtf8(cp1252, out);
    return out;
}

// Under Refuse the conversion may throw; then nothing is returned and *replaced keeps the value it
// had before the call.
std::string To1252(std::string_view utf8, Unmappable policy, std::size_t* replaced = nullptr) {
    std::string out;
    const std::size_t n = AppendUtf8AsWindows1252(utf8, policy, out);
    if (replaced) *replaced = n;
    return out;
}

// The written-out rows are needed beside the round trips, because two tables with the same mistake
// would still undo each other. Bytes without a character in Windows-1252, such as 0x81, go to the
// control character of the same number, C2 81, so that they survive as well.
TEST(TextEncoding, EveryByteGoesToUtf8AndBackUnchanged) {
    // The characters of the bytes the table is most likely to get wrong, written out.
    const struct {
        unsigned char byte;
        const char* utf8;
    } known[] = {
        {0x00, "00"},       {0x41, "41"},       {0x7F, "7F"},       {0x80, "E2 82 AC"}, {0x81, "C2 81"},
        {0x82, "E2 80 9A"}, {0x8A, "C5 A0"},    {0x8D, "C2 8D"},    {0x8E, "C5 BD"},    {0x8F, "C2 8F"},
        {0x90, "C2 90"},    {0x91, "E2 80 98"}, {0x99, "E2 84 A2"}, {0x9D, "C2 9D"},    {0x9F, "C5 B8"},
        {0xA0, "C2 A0"},    {0xC0, "C3 80"},    {0xE9, "C3 A9"},    {0xFF, "C3 BF"},
    };
    for (const auto& row : known) {
        SCOPED_TRACE(static_cast<int>(row.byte));
        // Built by count and not from a literal, so that the byte 0x00 stays a text of length one.
        const std::string byte(1, static_cast<char>(row.byte));
        EXPECT_EQ(Hex(row.utf8), ToUtf8(byte));
    }
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    // The policies may differ only for characters that Windows-1252 lacks, so for these 256 all
    // three must give the same bytes and count no replacement.
    for (const Unmappable policy : {Unmappable::Refuse, Unmappable::Replace, Unmappable::Transliterate}) {
        std::size_t replaced = 99;
        EXPECT_TRUE(SameBytes(all, To1252(ToUtf8(all), policy, &replaced)));
        EXPECT_EQ(0u, replaced);
    }
    // Each byte alone, so that no neighbour can hide a wrong length.
    for (int b = 0; b < 256; ++b) {
        const std::string byte(1, static_cast<char>(b));
        ASSERT_EQ(byte, To1252(ToUtf8(byte), Unmappable::Refuse)) << b;
        // The single-character lookups must be inverses too, apart from the string conversions
        // built for whole texts.
        ASSERT_EQ(static_cast<int>(b), Windows1252Byte(Windows1252Character(static_cast<unsigned char>(b))));
    }
}

// Composition comes before the policy: e with a combining acute becomes the one byte E9, counts 0
// and passes even under Refuse. A mark that does not compose counts as a character of its own, so
// o with a double acute gives "o?" under Replace and a bare "o" under Transliterate, with a count
// of 1 both times.
TEST(TextEncoding, EachPolicyForCharactersWindows1252Lacks) {
    // The letter d is written \x64 after \xB3 because a hex escape takes in every hex digit that
    // follows it, and \xB3d would be read as one escape.
    const struct {
        const char* what;
        const char* utf8;
        const char* replace;      // Windows-1252 bytes under Unmappable::Replace
        const char* transliterate;
        // Counts characters of the input, not bytes written: the ligature becomes the two letters
        // "fi" and still counts 1, and the character of four bytes gives a single "?". A character
        // dropped or transliterated counts just like one turned into "?".
        std::size_t replaced;     // under both
    } rows[] = {
        {"Polish", "Z\xC3\xBCrich \xC5\x81\xC3\xB3\x64\xC5\xBA", "Z\xFCrich ?\xF3\x64?", "Z\xFCrich L\xF3\x64z", 2},
        {"double acute", "\xC5\x90", "?", "O", 1},
        {"ligature", "\xEF\xAC\x81", "?", "fi", 1},
        {"u with diaeresis and macron keeps its diaeresis", "\xC7\x96", "?", "\xFC", 1},
        {"Greek has no Latin form", "\xCE\xB1", "?", "?", 1},
        {"a character of four bytes", "a\xF0\x9F\x98\x80z", "a?z", "a?z", 1},
        {"arrow", "\xE2\x86\x92", "?", "->", 1},
        {"the euro sign is Windows-1252's", "\xE2\x82\xAC", "\x80", "\x80", 0},
        {"decomposed e acute composes", "e\xCC\x81t\xC3\xA9", "\xE9t\xE9", "\xE9t\xE9", 0},
        {"a mark that does not compose", "o\xCC\x8B", "o?", "o", 1},
        {"a mark with nothing before it", "\xCC\x81", "?", "?", 1},
        {"U+0080 is not the byte 0x80", "\xC2\x80", "?", "?", 1},
        {"ASCII alone", "plain", "plain", "plain", 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        std::size_t replaced = 99;
        EXPECT_EQ(ToHex(row.replace), ToHex(To1252(row.utf8, Unmappable::Replace, &replaced)));
        EXPECT_EQ(row.replaced, replaced);
        EXPECT_EQ(ToHex(row.transliterate), ToHex(To1252(row.utf8, Unmappable::Transliterate, &replaced)));
        EXPECT_EQ(row.replaced, replaced);
        // Refuse accepts exactly the texts in which the other policies replace nothing, and then
        // writes the same bytes as Replace.
        if (row.replaced == 0) {
            EXPECT_EQ(ToHex(row.replace), ToHex(To1252(row.utf8, Unmappable::Refuse)));
        } else {
            EXPECT_THROW(To1252(row.utf8, Unmappable::Refuse), UnmappableCharacterError);
        }
    }
}

// Characters are counted from one and byte offsets from zero. Seven characters stand before the
// refused one, which makes it character 8; they take eight bytes, 0 to 7, so its offset is 8 as
// well. The two numbers agree only because of the one two-byte letter.
TEST(TextEncoding, ARefusalNamesTheCharacterAndWhereItStands) {
    try {
        std::string out;
        AppendUtf8AsWindows1252("Z\xC3\xBCrich \xC5\x81\xC3\xB3\x64\xC5\xBA", Unmappable::Refuse, out, "the value");
        FAIL() << "no refusal";
    } catch (const UnmappableCharacterError& e) {
        EXPECT_EQ(0x141u, static_cast<unsigned>(e.codePoint()));
        EXPECT_EQ(8u, e.character());
        EXPECT_EQ(8u, e.offset()) << "u with diaeresis takes two bytes";
        EXPECT_THAT(e.what(), HasSubstr("the value holds U+0141 '\xC5\x81' at character 8"));
        EXPECT_THAT(e.what(), HasSubstr("Windows-1252"));
    }
}

// Ill-formed input is refused under every policy; even Replace puts no "?" in its place. The
// offset is that of the byte where the bad sequence begins, not where the fault shows: E2 82 41
// breaks at its third byte but reports 0, and 41 42 C3 reports 2, the lead byte whose continuation
// is absent.
TEST(TextEncoding, IllFormedUtf8IsRefusedNamingItsByte) {
    const struct {
        const char* what;
        std::string bytes;
        std::size_t offset;
        const char* words;
    } rows[] = {
        {"a lone continuation byte", Hex("61 80 62"), 1, "0x80 at byte 1 is a continuation byte"},
        {"an overlong two-byte form", Hex("C0 80"), 0, "overlong"},
        {"an overlong slash", Hex("61 62 C1 AF"), 2, "overlong"},
        {"an overlong three-byte form", Hex("E0 80 AF"), 0, "overlong"},
        {"an overlong four-byte form", Hex("F0 80 80 AF"), 0, "overlong"},
        {"a surrogate", Hex("ED A0 80"), 0, "surrogate"},
        {"above U+10FFFF", Hex("F4 90 80 80"), 0, "above U+10FFFF"},
        {"a byte UTF-8 never has", Hex("41 FF"), 1, "0xFF at byte 1 cannot occur"},
        {"cut short at the end", Hex("41 42 C3"), 2, "cut short"},
        {"cut short by an ASCII byte", Hex("E2 82 41"), 0, "cut short"},
        {"Windows-1252 bytes", "caf\xE9", 3, "0xE9 at byte 3"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        for (const Unmappable policy : {Unmappable::Refuse, Unmappable::Replace, Unmappable::Transliterate}) {
            try {
                std::string out;
                AppendUtf8AsWindows1252(row.bytes, policy, out, "the name");
                // ADD_FAILURE lets the remaining policies and rows run, where FAIL would leave the
                // test at once.
                ADD_FAILURE() << "accepted";
            } catch (const InvalidUtf8Error& e) {
                EXPECT_EQ(row.offset, e.offset());
                EXPECT_THAT(e.what(), HasSubstr(row.words));
                EXPECT_THAT(e.what(), HasSubstr("the name is not well-formed UTF-8"));
            }
        }
    }
    // The largest character and the last before the surrogates are well-formed.
    EXPECT_EQ("??", To1252(Hex("F4 8F BF BF ED 9F BF"), Unmappable::Replace));
}

// The generated tables, as the lookups use them: ascending for the binary search, every
// text a real Windows-1252 text for a character Windows-1252 lacks.
namespace generated {
#include "../../../scripts/Transliteration.inc"
}

// The tables are included a second time inside a namespace of their own, which lets the test walk
// the arrays directly and keeps their names apart from others.
TEST(TextEncoding, TheGeneratedTablesAreSortedAndHoldOnlyWhatWindows1252Lacks) {
    using namespace generated;
    // Without a lower bound, an empty table would pass the loop below unnoticed.
    ASSERT_GT(kTransliterationCount, 1000u);
    for (std::size_t i = 0; i < kTransliterationCount; ++i) {
        const char32_t c = kTransliterationCodePoints[i];
        if (i > 0) {
            // Strictly ascending, so a duplicate code point fails as well as a wrong order.
            ASSERT_LT(kTransliterationCodePoints[i - 1], c) << i;
        }
        // -1 means that Windows-1252 has no byte for the character.
        ASSERT_EQ(-1, Windows1252Byte(c)) << std::hex << static_cast<unsigned>(c);
        const std::string_view text = Transliteration(c);
        // An empty text is how Transliteration says that it has no entry, as the last two spot
        // checks show, so an entry must never be empty itself.
        ASSERT_FALSE(text.empty()) << std::hex << static_cast<unsigned>(c);
        ASSERT_EQ(std::string_view::npos, text.find('\0'));
    }
    for (std::size_t i = 1; i < std::size(kCompositions); ++i) {
        const auto& a = kCompositions[i - 1];
        const auto& b = kCompositions[i];
        // Ordered by letter first and by mark within the same letter; the pair is the key, so a
        // letter may repeat but a pair may not.
        ASSERT_TRUE(a.letter < b.letter || (a.letter == b.letter && a.mark < b.mark)) << i;
    }
    // Spot checks of what the data gives.
    EXPECT_EQ("L", Transliteration(0x141));
    EXPECT_EQ("fi", Transliteration(0xFB01));
    EXPECT_EQ("A", Transliteration(0xFF21));  // fullwidth A
    EXPECT_EQ("", Transliteration(0x4E00));   // a Han character has no Latin form
    EXPECT_EQ("", Transliteration(0x10FFFF));
}

// Well-formed sequences are kept and other bytes are read as Windows-1252, within one text: C3 A9
// stays as it is, while F6, DF and 80 are each converted. The literal is split before "e'" because
// e is a hex digit and would join the escape \xDF.
TEST(TextEncoding, MixedTextsKeepTheirUtf8AndConvertTheRest) {
    std::string out;
    AppendMixedAsUtf8("the file 'caf\xC3\xA9.pdb' and the field 'gr\xF6\xDF" "e' \x80", out);
    EXPECT_EQ("the file 'caf\xC3\xA9.pdb' and the field 'gr\xC3\xB6\xC3\x9F" "e' \xE2\x82\xAC", out);
    EXPECT_TRUE(IsAscii("plain text"));
    EXPECT_FALSE(IsAscii("caf\xE9"));
}

}  // namespace
