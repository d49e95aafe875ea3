// UserTable.hpp - the HotSync users that Palm Desktop knows for the current user: read
// once from the registry value "Path" and the file users.dat in that folder (LoadUsers),
// and the install flag that tells HotSync Manager that files wait for a user.
//
// Registry keys, under HKEY_CURRENT_USER, each pair tried in order (the second only when
// the first does not open; no key is ever created):
//   Core:             Software\Palm Computing\Pilot Desktop\Core,
//                     else Software\U.S. Robotics\Pilot Desktop\Core         value "Path"
//   HotSync Manager:  Software\Palm Computing\Pilot Desktop\HotSync Manager,
//                     else Software\U.S. Robotics\Pilot Desktop\HotSync Manager
//                                                      values "Install" + user ID (DWORD)
//
// users.dat is scanned for entries of this form and nothing else is read from it:
//   2 bytes  user ID, little-endian      2 bytes  00 00
//   1 byte   L, name length (1 to 255, not 80)   L bytes  user name
//   1 byte   M, folder name length               M bytes  folder name
// A text ends at its first zero byte; the scan still moves on by the full length. An
// entry that the end of the file cuts short is dropped.
#pragma once

#include "platform/Platform.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillforge {

struct TUser {
    std::string UserName;  // at most 255 bytes
    std::string Folder;    // the user's folder inside the Palm Desktop folder, at most 255 bytes
    std::string UserID;    // 0 to 65535 as decimal text
};

// What LoadUsers found; the user exports answer it as their result code when it is not
// Found.
enum class UserTableStatus {
    Found,
    NoPalmDesktopKey,  // neither Core key opened
    NoUsersFile,       // "Path" missing, empty or not text; users.dat missing, unreadable or empty
    NoUsersInFile,     // users.dat read to its end without a user entry
};

struct UserTable {
    std::vector<TUser> users;  // in the order users.dat holds them; the index is the user index
    UserTableStatus status = UserTableStatus::NoPalmDesktopKey;
    std::string palmDesktopFolder;  // the "Path" text as stored; empty when none was read
};

inline constexpr const char* kCoreKeys[] = {
    "Software\\Palm Computing\\Pilot Desktop\\Core",
    "Software\\U.S. Robotics\\Pilot Desktop\\Core",
};
inline constexpr const char* kHotSyncManagerKeys[] = {
    "Software\\Palm Computing\\Pilot Desktop\\HotSync Manager",
    "Software\\U.S. Robotics\\Pilot Desktop\\HotSync Manager",
};

// "\" on Windows, "/" elsewhere: the separator the folders are joined with.
inline constexpr char kFolderSeparator = platform::kFolderSeparator;

// Reads the Palm Desktop folder from the registry and the users from its users.dat.
// Never fails for anything found outside; the status tells what was found.
UserTable LoadUsers(platform::Registry& registry, platform::FileSystem& files);

// Palm Desktop folder + separator + Folder + separator + "Install" / "Sauvegarde".
std::string InstallFolder(const UserTable& table, const TUser& user);
std::string BackupFolder(const UserTable& table, const TUser& user);

// Sets bit 0 of the DWORD value "Install" + UserID in the first HotSync Manager key that
// opens, keeping its other bits (a missing value counts as 0). False when neither key
// opens; a failed write throws (FileError) and nothing is changed.
bool RaiseInstallFlag(platform::Registry& registry, const TUser& user);
// RaiseInstallFlag that also answers the value the flag was raised from (0 when it was missing), or
// nullopt when neither key opens; throws as RaiseInstallFlag does.
std::optional<std::uint32_t> RaiseInstallFlagFrom(platform::Registry& registry, const TUser& user);
// Writes value back as the user's install value in the first HotSync Manager key that
// opens (the undoing of a raise); false when neither key opens, FileError when the write
// fails.
bool PutBackInstallFlag(platform::Registry& registry, const TUser& user, std::uint32_t value);

}  // namespace quillforge
