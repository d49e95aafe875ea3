// Users.cpp - `quillforge users` and `quillforge install`: the HotSync user table that
// the library read at load, and handing a .pdb file to a user's next HotSync (the tool
// copies it into the install folder; the library raises the install flag).
#include "Commands.hpp"
#include "Files.hpp"
#include "LibraryCalls.hpp"
#include "Scratch.hpp"

#include "quillforge.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <unistd.h>
#include <filesystem>
#include <iostream>
#include <vector>

namespace qftool {
namespace {

namespace fs = std::filesystem;

struct User {
    int index = 0;
    std::string name, installFolder, backupFolder;
};

// Why the user table is empty, in words, for the status the library kept at load.
std::string WhyNoUsers(int code) {
    std::string why;
    switch (code) {
        case QF_E_NO_PALM_DESKTOP:
            why = "Palm Desktop was not found: neither \"Software\\Palm Computing\\Pilot Desktop\\Core\" nor "
                  "\"Software\\U.S. Robotics\\Pilot Desktop\\Core\" exists under HKEY_CURRENT_USER";
#ifndef _WIN32
            if (const char* registry = std::getenv("QUILLFORGE_REGISTRY"); registry && *registry)
                why += std::string(" in the registry file ") + registry;
            else
                why += " (set QUILLFORGE_REGISTRY to the REGEDIT4 file that stands in for the registry)";
#endif
            break;
        case QF_E_NO_USERS_FILE:
            why = "Palm Desktop's users file (users.dat in the folder its \"Path\" value names) is missing, "
                  "cannot be read or is empty";
            break;
        case QF_E_NO_USERS:
            why = "Palm Desktop's users file holds no HotSync user";
            break;
        default:
            why = "the HotSync users cannot be read";
            break;
    }
    return why + ": " + DescribeAnswer("PDBgetUserInfoEx", code, LastErrorText());
}

// One user's texts through the export that takes buffer sizes; answers its code.
int ReadUser(int index, User& user) {
    for (int size : {4096, 65536}) {
        std::vector<char> name(static_cast<std::size_t>(size)), install(static_cast<std::size_t>(size)),
            backup(static_cast<std::size_t>(size));
        const int code = PDBgetUserInfoEx(index, name.data(), size, install.data(), size, backup.data(), size);
        if (code == QF_E_BUFFER && size < 65536) continue;
        if (code != QF_OK) return code;
        user.index = index;
        user.name = name.data();
        user.installFolder = install.data();
        user.backupFolder = backup.data();
        return QF_OK;
    }
    return QF_E_BUFFER;
}

std::vector<User> ReadUsers() {
    const int count = PDBgetUserCount();
    std::vector<User> users;
    if (count <= 0) {
        User probe;
        const int code = ReadUser(0, probe);
        throw ToolError(WhyNoUsers(code == QF_OK ? QF_E_NO_USERS : code));
    }
    for (int i = 0; i < count; ++i) {
        User user;
        Expect(ReadUser(i, user), "PDBgetUserInfoEx", "user " + std::to_string(i));
        users.push_back(std::move(user));
    }
    return users;
}

const User& FindUser(const std::vector<User>& users, const std::string& wanted) {
    for (const User& u : users)
        if (u.name == wanted) return u;
    if (!wanted.empty() && wanted.find_first_not_of("0123456789") == std::string::npos && wanted.size() < 6) {
        const int index = std::atoi(wanted.c_str());
        if (index < static_cast<int>(users.size())) return users[static_cast<std::size_t>(index)];
    }
    std::string names;
    for (const User& u : users) names += "\n  " + std::to_string(u.index) + "  " + u.name;
    throw ToolError("no HotSync user is named or numbered \"" + wanted + "\"; the users are:" + names);
}

}  // namespace

int RunUsers(bool json) {
    const std::vector<User> users = ReadUsers();
    if (json) {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const User& u : users)
            list.push_back({{"index", u.index}, {"name", u.name}, {"install", u.installFolder}, {"backup", u.backupFolder}});
        std::cout << nlohmann::ordered_json{{"users", std::move(list)}}.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
                  << "\n";
        return 0;
    }
    std::cout << users.size() << (users.size() == 1 ? " HotSync user" : " HotSync users") << "\n";
    for (const User& u : users)
        std::cout << "  " << u.index << "  " << u.name << "\n"
                  << "       install: " << u.installFolder << "\n"
                  << "       backup:  " << u.backupFolder << "\n";
    return 0;
}

int RunInstall(const std::string& file, const std::string& userText) {
    {
        // Refuses what the library does not load before anything is copied.
        const InputFile input(file, kMaxDatabaseBytes);
        LibrarySession session;
        Expect(PDBload(input.Path().c_str()), "PDBload", file + ": not a database the library loads");
    }
    const std::vector<User> users = ReadUsers();
    const User& user = FindUser(users, userText);

    const fs::path folder(user.installFolder);
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        // Palm Desktop makes the install folder with the user; make it when only it is missing.
        if (!fs::is_directory(folder.parent_path(), ec))
            throw ToolError("the install folder of " + user.name + ", " + user.installFolder +
                            ", does not exist, nor the user's folder above it");
        fs::create_directory(folder, ec);
        if (ec) throw ToolError(user.installFolder + ": cannot make the install folder (" + ec.message() + ")");
    }
    const fs::path target = folder / fs::path(file).filename();
    // The copy is complete on disk before it takes the name. A file of that name already
    // waiting in the folder is kept, as a link in the scratch folder, until the flag is
    // raised; when the flag cannot be raised it goes back under its name, unchanged.
    const std::string resolved = ResolveOutput(target.string());
    const std::string bytes = ReadRegularFile(file, UINT64_MAX, "database");
    ScratchFolder scratch(fs::path(resolved).parent_path());
    const std::string copy = (scratch.Path() / "copy").string();
    const std::string kept = (scratch.Path() / "earlier").string();
    WriteNewFile(copy, bytes);
    const bool hadEarlier = fs::exists(fs::symlink_status(resolved, ec));
    const bool earlierKept = hadEarlier && ::link(resolved.c_str(), kept.c_str()) == 0;
    if (hadEarlier && !earlierKept) {
        // No hard links on this file system: the flag first, then the new file, so a
        // failure of either still leaves the earlier file in place.
        const int code = PDBsetInstallFlag(user.index);
        if (code != QF_OK)
            throw LibraryError("cannot raise the install flag of " + user.name + " (the earlier " +
                                   target.filename().string() + " is left as it was)",
                               "PDBsetInstallFlag", code);
        MoveIntoPlace(copy, target.string());
    } else {
        MoveIntoPlace(copy, target.string());
        const int code = PDBsetInstallFlag(user.index);
        if (code != QF_OK) {
            std::string what;
            if (earlierKept && ::rename(kept.c_str(), resolved.c_str()) == 0) {
                what = " (the earlier " + target.filename().string() + " is back as it was)";
            } else if (earlierKept) {
                scratch.Keep();  // the only name the earlier file still has
                what = " (the earlier file could not be put back: it is " + kept + ")";
            } else {
                fs::remove(resolved, ec);
                what = " (the copy was removed again)";
            }
            throw LibraryError("cannot raise the install flag of " + user.name + what, "PDBsetInstallFlag", code);
        }
    }
    std::cout << target.string() << ": " << user.name << "'s next HotSync installs it\n";
    return 0;
}

}  // namespace qftool
