// registry_fuzzer.cpp - any bytes as the POSIX registry file: parsing never reads outside
// the text, and a DWORD written into any key it holds reads back from the rewritten text.
#if !defined(_WIN32)
#include "platform/posix/PosixRegistry.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>

using quillforge::platform::RegeditFile;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto file = RegeditFile::Parse(std::string(reinterpret_cast<const char*>(data), size));
    if (!file) return 0;
    for (const char* key : {"K", "Software\\Palm Computing\\Pilot Desktop\\HotSync Manager"}) {
        if (!file->HasKey(key)) continue;
        for (const char* name : {"Install12345", "", "a\"b\\"}) {
            const std::uint32_t value = file->ReadDword(key, name).value_or(0) | 1u;
            const std::string text = file->WithDword(key, name, value);
            auto again = RegeditFile::Parse(text);
            if (!again || again->ReadDword(key, name) != value) std::abort();
        }
    }
    return 0;
}
#endif
