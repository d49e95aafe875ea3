// PdbWriter.hpp - writing a .pdb file from the build in memory, and the file-name rules
// shared with the developer source generator.
#pragma once

#include "platform/Platform.hpp"
#include "records/RecordAssembly.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillforge {

// Replaces the extension of fileName by extension (".pdb", ".c"): when the last of ".",
// "\", ":" and "/" is a ".", everything from it is replaced; otherwise extension is
// appended. "/" counts on Windows too, whose file functions take it as a separator.
std::string ReplaceExtension(std::string_view fileName, std::string_view extension);

// The header name for a database name: the text after the last "\", ":" or "/", cut
// before its first "." unless that stands first, then trimmed.
std::string HeaderName(std::string_view dbName);

struct DatabaseIdentity {
    std::string dbName;   // at most 30 characters
    std::string type;     // 4 characters
    std::string creator;  // 4 characters
};

// The 32 name bytes of the header.
Bytes HeaderNameField(std::string_view dbName);

// Writes header, record list, gap, the system record and every record to a temporary
// beside path and renames it over path. Throws LimitError (before touching any file)
// when the records, system record included, pass 65,535; FileError on I/O failures.
// Answers the number of records written, system record included.
int WriteDatabase(platform::FileSystem& files, const std::string& path, const DatabaseIdentity& identity,
                  std::uint32_t date, const Bytes& systemRecord, const RecordTable& records);

}  // namespace quillforge
