// Library.hpp - the built shared library loaded at run time, as a host loads it, with
// every export resolved by name. ABI tests use this and nothing internal.
#pragma once

#include "quillforge.h"

#include <string>

namespace quillforge::test {

struct Library {
    // Loads the library at path (QF_LIBRARY_PATH by default); throws when it cannot, or
    // when an export is missing.
    explicit Library(const std::string& path = QF_LIBRARY_PATH);
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // The address of an export by name, or nullptr.
    void* Symbol(const char* name) const;

#define QF_EXPORT_POINTER(ret, name, params) ret(QF_CALL* name) params = nullptr;
#include "ExportList.inc"
#undef QF_EXPORT_POINTER

private:
    void* handle_ = nullptr;
};

// Builds the clients database through the library's exports (age 30 / city Paris, then
// age 3375) as base + ".pdb" and answers that path; each export's answer is checked.
std::string BuildClients(Library& q, const std::string& base);

}  // namespace quillforge::test
