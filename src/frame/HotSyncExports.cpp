// HotSyncExports.cpp - the HotSync user exports, in any mode: PDBgetUserCount,
// PDBgetUserInfo, its sized form PDBgetUserInfoEx, PDBsetInstallFlag and PDBinstallFile. The user table
// was read at start-up; while its status is not Found, every index answers the status's
// code.
#include "quillforge.h"

#include "common/Errors.hpp"
#include "frame/ExportSupport.hpp"
#include "frame/LibraryState.hpp"
#include "hotsync/Install.hpp"

#include <cstring>
#include <string>

using namespace quillforge;
using namespace quillforge::frame;

namespace {

// The user name buffer PDBgetUserInfo's host provides, its NUL included.
constexpr std::size_t kUserNameBytes = 256;

// 0 when the table holds users, else its status's code with the error text set.
int RequireUsers() noexcept {
    const UserTable& table = State().users;
    switch (table.status) {
        case UserTableStatus::Found: return 0;
        case UserTableStatus::NoPalmDesktopKey:
            return Refuse(QF_E_NO_PALM_DESKTOP, "Palm Desktop's registry key (Software\\Palm Computing\\Pilot "
                                                "Desktop\\Core) was not found when the library was loaded");
        case UserTableStatus::NoUsersFile:
            try {
                return Refuse(QF_E_NO_USERS_FILE,
                              table.palmDesktopFolder.empty()
                                  ? std::string("Palm Desktop's registry key holds no folder (its value 'Path')")
                                  : "Palm Desktop's folder '" + table.palmDesktopFolder +
                                        "' or its users.dat is missing, unreadable or empty");
            } catch (...) {
                return Refuse(QF_E_NO_USERS_FILE);
            }
        case UserTableStatus::NoUsersInFile:
            return Refuse(QF_E_NO_USERS, "Palm Desktop's users.dat holds no user");
    }
    return Refuse(QF_E_NO_PALM_DESKTOP);
}

// The user at index; throws IndexError when the index is out of range.
const TUser& UserAt(int index) {
    const auto& users = State().users.users;
    if (index < 0 || static_cast<std::size_t>(index) >= users.size())
        throw IndexError("user index " + std::to_string(index) + " is out of range: there are " +
                         std::to_string(users.size()) + " users");
    return users[static_cast<std::size_t>(index)];
}

void CopyText(std::string_view text, char* buffer) {
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
}

// The buffer holds text and its zero byte.
bool Fits(std::string_view text, const char* buffer, int size) {
    return buffer && size > 0 && text.size() < static_cast<std::size_t>(size);
}

}  // namespace

extern "C" {

QF_API int QF_CALL PDBgetUserCount(void) { return static_cast<int>(State().users.users.size()); }

QF_API int QF_CALL PDBgetUserInfo(int index, char** userName, char** installFolder, char** backupFolder) {
    if (const int rc = RequireUsers()) return rc;
    const UserTable& table = State().users;
    try {
        const TUser& user = UserAt(index);
        if (!userName || !*userName || !installFolder || !*installFolder || !backupFolder || !*backupFolder)
            return Refuse(QF_E_USER_INDEX, "a text pointer is null, or points to a null buffer");
        // Every text is made before the first byte is written.
        const std::string install = InstallFolder(table, user);
        const std::string backup = BackupFolder(table, user);
        // The host's buffer holds 256 bytes: a name in UTF-8 (up to 3 bytes a character)
        // is cut to 255 bytes before a character.
        std::string_view name = OutText(user.UserName);
        name = name.substr(0, FittingPrefix(name, kUserNameBytes - 1));
        CopyText(name, *userName);
        CopyText(install, *installFolder);
        CopyText(backup, *backupFolder);
        return Succeed();
    } catch (const std::exception& e) {
        // The index, or memory that ran out before anything was written.
        return Refuse(QF_E_USER_INDEX, e);
    } catch (...) {
        return Refuse(QF_E_USER_INDEX);
    }
}

QF_API int QF_CALL PDBgetUserInfoEx(int index, char* userName, int userNameSize, char* installFolder,
                                    int installFolderSize, char* backupFolder, int backupFolderSize) {
    if (const int rc = RequireUsers()) return rc;
    const UserTable& table = State().users;
    try {
        const TUser& user = UserAt(index);
        const std::string install = InstallFolder(table, user);
        const std::string backup = BackupFolder(table, user);
        const std::string_view name = OutText(user.UserName);
        const struct {
            std::string_view text;
            const char* buffer;
            int size;
            const char* what;
        } outs[] = {{name, userName, userNameSize, "user name"},
                    {install, installFolder, installFolderSize, "install folder"},
                    {backup, backupFolder, backupFolderSize, "backup folder"}};
        for (const auto& o : outs)
            if (!Fits(o.text, o.buffer, o.size))
                return Refuse(QF_E_BUFFER, std::string("the ") + o.what + " buffer is null or smaller than the " +
                                               std::to_string(o.text.size() + 1) + " bytes of the text and its NUL");
        CopyText(name, userName);
        CopyText(install, installFolder);
        CopyText(backup, backupFolder);
        return Succeed();
    } catch (const std::exception& e) {
        return Refuse(QF_E_USER_INDEX, e);
    } catch (...) {
        return Refuse(QF_E_USER_INDEX);
    }
}

QF_API int QF_CALL PDBsetInstallFlag(int index) {
    if (const int rc = RequireUsers()) return rc;
    try {
        const TUser& user = UserAt(index);
        if (!RaiseInstallFlag(*State().platform.registry, user))
            return Refuse(QF_E_NO_PALM_DESKTOP, "HotSync Manager's registry key (Software\\Palm Computing\\Pilot "
                                                "Desktop\\HotSync Manager) cannot be opened");
        return Succeed();
    } catch (const IndexError& e) {
        return Refuse(QF_E_USER_INDEX, e);
    } catch (const std::exception& e) {
        // The value could not be written: HotSync Manager's key is as it was.
        return Refuse(QF_E_NO_PALM_DESKTOP, e);
    } catch (...) {
        return Refuse(QF_E_NO_PALM_DESKTOP);
    }
}

QF_API int QF_CALL PDBinstallFile(int userIndex, const char* fileName, char* installedPath, int bufferSize,
                                  int* length) {
    if (const int rc = RequireUsers()) return rc;
    try {
        const TUser& user = UserAt(userIndex);
        Installation installation(*State().platform.files, State().users, user, std::string(Text(fileName)));
        const std::string& path = installation.Target();
        // A buffer too small answers before anything is copied.
        if (installedPath && !Fits(path, installedPath, bufferSize)) return CopyOut(path, installedPath, bufferSize, length);
        installation.Run(*State().platform.registry);
        if (installedPath) CopyText(path, installedPath);
        if (length) *length = static_cast<int>(path.size());
        return Succeed();
    } catch (const IndexError& e) {
        return Refuse(QF_E_USER_INDEX, e);
    } catch (const InstallFlagError& e) {
        return Refuse(QF_E_NO_PALM_DESKTOP, e);
    } catch (const InstallCopyError& e) {
        return Refuse(QF_E_INSTALL, e);
    } catch (const FileError& e) {
        return Refuse(QF_E_FILE, e);  // the file to install: missing, not a regular file, unreadable
    } catch (const ArgumentError& e) {
        return Refuse(QF_E_FILE, e);
    } catch (const std::exception& e) {
        return Refuse(QF_E_INSTALL, e);
    } catch (...) {
        return Refuse(QF_E_INSTALL);
    }
}

}  // extern "C"
