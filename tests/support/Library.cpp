// Library.cpp - loading the shared library at run time.
#include "Library.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace quillforge::test {

Library::Library(const std::string& path) {
#if defined(_WIN32)
    // Under Wine the cross builds pass the path on drive Z:, the Unix root, so it holds
    // whatever the current directory is.
    handle_ = reinterpret_cast<void*>(LoadLibraryA(path.c_str()));
    if (!handle_) throw std::runtime_error("cannot load " + path + " (error " + std::to_string(GetLastError()) + ")");
#else
    // RTLD_NOW resolves function references while loading, so an unresolved one fails here and not
    // at its first call. RTLD_LOCAL keeps the library's symbols from serving libraries loaded
    // later.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) throw std::runtime_error("cannot load " + path + ": " + dlerror());
#endif
// ExportList.inc is expanded twice: in the class it declares one function pointer per export, here
// it fills each of them. #name turns the member's own name into the string looked up, so both must
// be spelled alike.
#define QF_EXPORT_POINTER(ret, name, params)                                              \
    name = reinterpret_cast<ret(QF_CALL*) params>(Symbol(#name));                         \
    if (!name) throw std::runtime_error("missing export " #name);
#include "ExportList.inc"
#undef QF_EXPORT_POINTER
}

// The export pointers lead into the unloaded library afterwards, so no copy of them may be called
// once this object is gone.
Library::~Library() {
#if defined(_WIN32)
    FreeLibrary(reinterpret_cast<HMODULE>(handle_));
#else
    dlclose(handle_);
#endif
}

void* Library::Symbol(const char* name) const {
#if defined(_WIN32)
    return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(handle_), name));
#else
    return dlsym(handle_, name);
#endif
}

// EXPECT rather than ASSERT, which cannot be used in a function that returns a value; the path is
// therefore returned even after a failed step. The second record is added without a City.
std::string BuildClients(Library& q, const std::string& base) {
    EXPECT_EQ(0, q.PDBopen(base.c_str(), "ABCD", "DATA", "Clients"));
    EXPECT_EQ(0, q.PDBaddNumField("Age", 30));
    EXPECT_EQ(0, q.PDBaddStrField("City", "Paris"));
    EXPECT_EQ(0, q.PDBaddRecord());
    EXPECT_EQ(0, q.PDBaddNumField("Age", 3375));
    EXPECT_EQ(0, q.PDBaddRecord());
    EXPECT_EQ(0, q.PDBbuild());
    EXPECT_EQ(0, q.PDBclose());
    return base + ".pdb";
}

}  // namespace quillforge::test
