// ReaderFixtures.hpp - .pdb files for the reader tests, laid out by hand here rather than
// by the library's writer. The reader takes nothing from the header but the record count
// at offset 76 and nothing from a list entry but its first 4 bytes, so the rest of those
// bytes is zero or fixed.
#pragma once

#include "TestSupport.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace quillforge::test {

// 76 zero bytes and the 2-byte record count.
inline std::string HeaderWithCount(std::uint16_t count) {
    std::string h(76, '\0');
    h.push_back(static_cast<char>(count >> 8));
    h.push_back(static_cast<char>(count & 0xFF));
    return h;
}

// One record list entry: the offset, attributes 40, unique ID 0.
inline std::string ListEntry(std::uint32_t offset) {
    std::string e;
    for (int shift = 24; shift >= 0; shift -= 8) e.push_back(static_cast<char>((offset >> shift) & 0xFF));
    return e + Hex("40 00 00 00");
}

// A well-formed file of these record contents (the system record first): header, list,
// the two gap bytes, and each record followed by its zero byte.
inline std::string LayOut(const std::vector<std::string>& records) {
    std::string file = HeaderWithCount(static_cast<std::uint16_t>(records.size()));
    std::uint32_t offset = static_cast<std::uint32_t>(78 + 8 * records.size() + 2);
    for (const std::string& r : records) {
        file += ListEntry(offset);
        offset += static_cast<std::uint32_t>(r.size() + 1);
    }
    file += Hex("00 00");
    for (const std::string& r : records) file += r + std::string(1, '\0');
    return file;
}

// The age/city database (tests/fixtures/pdb/age_city.pdb), its header zero but for the
// record count: system record age (numeric) and city (text); record 1 age 30, city Paris;
// record 2 age 3375 alone. 137 bytes.
inline std::string AgeCityFile() { return Fixture("pdb/age_city.pdb"); }

// A text entry of field ID 1 whose content is size bytes of fill (size below 50625).
inline std::string TextEntry1(std::size_t size, char fill) {
    std::string e = Hex("02");
    e.push_back(static_cast<char>(size / 225 + 1));
    e.push_back(static_cast<char>(size % 225 + 1));
    return e + std::string(size, fill);
}

}  // namespace quillforge::test
