// users_fuzzer.cpp - any bytes as Palm Desktop's users.dat, read by LoadUsers on the fake
// registry and file system: no read outside a buffer, and a table that keeps its limits.
#include "Fakes.hpp"

#include "hotsync/UserTable.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace quillforge;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fakes::FakeRegistry registry;
    fakes::MemoryFileSystem files;
    const std::string folder = platform::kFolderSeparator == '/' ? "/palm" : "C:\\Palm";
    registry.SetText(kCoreKeys[0], "Path", folder);
    files.files[folder + kFolderSeparator + "users.dat"] = std::string(reinterpret_cast<const char*>(data), size);

    const UserTable table = LoadUsers(registry, files);
    const UserTableStatus expected = size == 0                ? UserTableStatus::NoUsersFile
                                     : table.users.empty() ? UserTableStatus::NoUsersInFile
                                                           : UserTableStatus::Found;
    if (table.status != expected) std::abort();
    for (const TUser& user : table.users) {
        if (user.UserName.size() > 255 || user.Folder.size() > 255) std::abort();
        if (user.UserName.find('\0') != std::string::npos || user.Folder.find('\0') != std::string::npos) std::abort();
        if (std::stoul(user.UserID) > 65535) std::abort();
    }
    return 0;
}
