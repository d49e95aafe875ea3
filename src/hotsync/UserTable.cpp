// UserTable.cpp - LoadUsers, the folder texts and the install flag.
#include "hotsync/UserTable.hpp"

#include "hotsync/DataStreamUnit.hpp"

#include <memory>

namespace quillforge {
namespace {

// The first key of the pair that opens, or nullptr.
template <std::size_t N>
std::unique_ptr<platform::RegistryKey> OpenFirst(platform::Registry& registry, const char* const (&keys)[N]) {
    for (const char* key : keys)
        if (auto opened = registry.OpenCurrentUserKey(key)) return opened;
    return nullptr;
}

std::string UserFolder(const UserTable& table, const TUser& user, const char* leaf) {
    std::string path = table.palmDesktopFolder;
    path += kFolderSeparator;
    path += user.Folder;
    path += kFolderSeparator;
    path += leaf;
    return path;
}

// Scans the open stream for user entries and appends every complete one.
void ScanEntries(TDataStream& stream, std::vector<TUser>& users) {
    stream.SetLookAhead(5);
    while (!stream.EndOfData()) {
        if (!stream.SkipTo(0)) continue;
        if (stream.ReadByte() != 0) continue;  // an entry starts after two zero bytes in a row
        const std::uint8_t nameLength = stream.ReadByte();
        // A failed read answers 32, a length like any other: the end flag tells them apart.
        if (stream.EndOfData()) break;
        if (nameLength == 0 || nameLength == 80) continue;

        // The two oldest bytes of the five-byte window, high byte second: for an entry laid
        // out as expected, the two bytes before the zero pair. ReadString does not feed the
        // window, so when a pair follows a folder name at less than two bytes, older bytes
        // (the lengths read before it) stand in.
        TUser user;
        user.UserID = std::to_string(stream.LookAheadAt(2) * 256 + stream.LookAheadAt(1));
        stream.ReadString(nameLength, user.UserName);
        if (stream.EndOfData()) break;
        const std::uint8_t folderLength = stream.ReadByte();
        if (stream.EndOfData()) break;
        stream.ReadString(folderLength, user.Folder);
        if (stream.EndOfData()) break;  // the end of the file cut the folder name short
        users.push_back(std::move(user));
    }
}

}  // namespace

UserTable LoadUsers(platform::Registry& registry, platform::FileSystem& files) {
    UserTable table;
    std::optional<std::string> path;
    {
        auto core = OpenFirst(registry, kCoreKeys);
        if (!core) {
            table.status = UserTableStatus::NoPalmDesktopKey;
            return table;
        }
        path = core->ReadString("Path");
    }  // the registry access closes here, before the file opens
    if (path) table.palmDesktopFolder = *path;

    // Without a folder there is no users.dat of Palm Desktop's to open: "\users.dat" at the
    // root of the drive, or "/users.dat", belongs to someone else.
    if (table.palmDesktopFolder.empty()) {
        table.status = UserTableStatus::NoUsersFile;
        return table;
    }

    TDataStream stream(files);
    if (!stream.Open(table.palmDesktopFolder + kFolderSeparator + "users.dat")) {
        stream.Close();
        table.status = UserTableStatus::NoUsersFile;
        return table;
    }
    ScanEntries(stream, table.users);
    stream.Close();
    table.status = table.users.empty() ? UserTableStatus::NoUsersInFile : UserTableStatus::Found;
    return table;
}

std::string InstallFolder(const UserTable& table, const TUser& user) { return UserFolder(table, user, "Install"); }

std::string BackupFolder(const UserTable& table, const TUser& user) { return UserFolder(table, user, "Sauvegarde"); }

bool RaiseInstallFlag(platform::Registry& registry, const TUser& user) {
    return RaiseInstallFlagFrom(registry, user).has_value();
}

std::optional<std::uint32_t> RaiseInstallFlagFrom(platform::Registry& registry, const TUser& user) {
    auto key = OpenFirst(registry, kHotSyncManagerKeys);
    if (!key) return std::nullopt;
    // The value is a mask of pending install kinds: bit 0 asks for the install folder's
    // files, and the other bits must survive.
    const std::string name = "Install" + user.UserID;
    const std::uint32_t pending = key->ReadDword(name).value_or(0);
    key->WriteDword(name, pending | 1u);
    return pending;
}

bool PutBackInstallFlag(platform::Registry& registry, const TUser& user, std::uint32_t value) {
    auto key = OpenFirst(registry, kHotSyncManagerKeys);
    if (!key) return false;
    key->WriteDword("Install" + user.UserID, value);
    return true;
}

}  // namespace quillforge
