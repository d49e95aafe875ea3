// HotSyncExports.cpp - the HotSync user exports, in any mode: PDBgetUserCount,
// PDBgetUserInfo, its sized form PDBgetUserInfoEx, and PDBsetInstallFlag. The user table
// was read at start-up; its status answers for every index while it is not 0.
#include "quillforge.h"

#include "common/Errors.hpp"
#include "frame/LibraryState.hpp"

#include <cstring>
#include <string>

using namespace quillforge;
using namespace quillforge::frame;

namespace {

// The user at index, or nullptr when the index is out of range.
const TUser* UserAt(int index) {
    const auto& users = State().users.users;
    if (index < 0 || static_cast<std::size_t>(index) >= users.size()) return nullptr;
    return &users[static_cast<std::size_t>(index)];
}

void CopyText(const std::string& text, char* buffer) {
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
}

// The buffer holds text and its zero byte.
bool Fits(const std::string& text, const char* buffer, int size) {
    return buffer && size > 0 && text.size() < static_cast<std::size_t>(size);
}

}  // namespace

extern "C" {

QF_API int QF_CALL PDBgetUserCount(void) { return static_cast<int>(State().users.users.size()); }

QF_API int QF_CALL PDBgetUserInfo(int index, char** userName, char** installFolder, char** backupFolder) {
    const UserTable& table = State().users;
    if (table.status != kUsersFound) return table.status;
    try {
        const TUser* user = UserAt(index);
        if (!user) return QF_E_USER_INDEX;
        if (!userName || !*userName || !installFolder || !*installFolder || !backupFolder || !*backupFolder)
            return QF_E_USER_INDEX;
        // Every text is made before the first byte is written.
        const std::string install = InstallFolder(table, *user);
        const std::string backup = BackupFolder(table, *user);
        CopyText(user->UserName, *userName);
        CopyText(install, *installFolder);
        CopyText(backup, *backupFolder);
        return QF_OK;
    } catch (...) {
        // Memory ran out before anything was written.
        return QF_E_USER_INDEX;
    }
}

QF_API int QF_CALL PDBgetUserInfoEx(int index, char* userName, int userNameSize, char* installFolder,
                                    int installFolderSize, char* backupFolder, int backupFolderSize) {
    const UserTable& table = State().users;
    if (table.status != kUsersFound) return table.status;
    try {
        const TUser* user = UserAt(index);
        if (!user) return QF_E_USER_INDEX;
        const std::string install = InstallFolder(table, *user);
        const std::string backup = BackupFolder(table, *user);
        if (!Fits(user->UserName, userName, userNameSize) || !Fits(install, installFolder, installFolderSize) ||
            !Fits(backup, backupFolder, backupFolderSize))
            return QF_E_BUFFER;
        CopyText(user->UserName, userName);
        CopyText(install, installFolder);
        CopyText(backup, backupFolder);
        return QF_OK;
    } catch (...) {
        return QF_E_USER_INDEX;
    }
}

QF_API int QF_CALL PDBsetInstallFlag(int index) {
    const UserTable& table = State().users;
    if (table.status != kUsersFound) return table.status;
    try {
        const TUser* user = UserAt(index);
        if (!user) return QF_E_USER_INDEX;
        if (!RaiseInstallFlag(*State().platform.registry, *user)) return QF_E_NO_PALM_DESKTOP;
        return QF_OK;
    } catch (const FileError&) {
        // The value could not be written: HotSync Manager's key is as it was.
        return QF_E_NO_PALM_DESKTOP;
    } catch (...) {
        return QF_E_NO_PALM_DESKTOP;
    }
}

}  // extern "C"
