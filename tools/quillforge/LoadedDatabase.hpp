// LoadedDatabase.hpp - the database the library has loaded, read through the exports
// only: its header, its fields by ID with their names and kinds, and each record's
// entries in stored order with their values. Texts and pictures come into buffers sized
// as the library says they must be.
#pragma once

#include "Images.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace qftool {

enum class FieldKind { Number, Text, Bitmap, Unknown };

const char* KindWord(FieldKind kind) noexcept;

struct LoadedField {
    int id = 0;
    FieldKind kind = FieldKind::Unknown;
    std::string name;  // as stored (Windows-1252)
};

struct LoadedHeader {
    std::string name, type, creator;  // as stored
    int attributes = 0, version = 0;
    std::uint32_t created = 0, modified = 0, backedUp = 0, modificationNumber = 0;
};

// What one call answered: its code and, when not 0, the library's error text.
struct Answer {
    int code = 0;
    std::string error;
    bool ok() const noexcept { return code == 0; }
};

// An answer with the library's error text when it is not 0.
Answer Result(int code);

// A text export of the form f(buffer, size, &length): asked again with the size the
// library names when the first buffer is too small.
template <typename Call>
Answer ReadText(std::string& out, Call call) {
    std::string buffer(256, '\0');
    int length = 0;
    int code = call(buffer.data(), static_cast<int>(buffer.size()), &length);
    if (code == 34 && length >= static_cast<int>(buffer.size())) {  // QF_E_BUFFER: the size it needs
        buffer.assign(static_cast<std::size_t>(length) + 1, '\0');
        code = call(buffer.data(), static_cast<int>(buffer.size()), &length);
    }
    if (code != 0) return Result(code);
    out.assign(buffer.data(), static_cast<std::size_t>(length));
    return {};
}

// The loaded database's header, every value through its export; throws LibraryError.
LoadedHeader ReadLoadedHeader();

// The fields 0 to PDBgetFieldCount() - 1; throws LibraryError.
std::vector<LoadedField> ReadLoadedFields();

// The selected record's entries: the field ID of each, in stored order.
Answer ReadEntryIds(std::vector<int>& ids);

// An entry's value; value is set only when the answer is 0.
Answer ReadEntryNumber(int entry, int& value);
Answer ReadEntryText(int entry, std::string& text);
Answer ReadEntryPicture(int entry, Monochrome& picture);

}  // namespace qftool
