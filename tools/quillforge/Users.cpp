// Users.cpp - `quillforge users` and `quillforge install`: the HotSync user table that
// the library read at load, and handing a .pdb file to a user's next HotSync (the
// library copies it into the install folder and raises the install flag).
#include "Commands.hpp"
#include "Files.hpp"
#include "LibraryCalls.hpp"
#include "LoadedDatabase.hpp"
#include "Scratch.hpp"

#include "quillforge.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <vector>

namespace qftool {
namespace {

namespace fs = std::filesystem;

// One row of the user table, copied out of the library's buffers. The index is the number the
// library knows the user by: ReadUser asks with it and RunInstall hands it to PDBinstallFile.
struct User {
    int index = 0;
    std::string name, installFolder, backupFolder;
};

// Why the user table is empty, in words, for the status the library kept at load.
std::string WhyNoUsers(int code) {
    // The sentence chosen by code comes first. The call's name, the code and the library's last
    // error text follow it, so even the default case still shows the cause.
    std::string why;
    switch (code) {
        case QF_E_NO_PALM_DESKTOP:
            why = "Palm Desktop was not found: neither \"Software\\Palm Computing\\Pilot Desktop\\Core\" nor "
                  "\"Software\\U.S. Robotics\\Pilot Desktop\\Core\" exists under HKEY_CURRENT_USER";
#ifndef _WIN32
            // A variable that is set but empty counts as unset, and gets the hint instead.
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
    // All three buffers share one size. If 4096 bytes are too few, the call is repeated once with
    // 65536; QF_E_BUFFER at that size is returned like any other failure, and user stays
    // untouched.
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
    // The count does not say why there are no users, so user 0 is asked for just to get a status
    // code. Should that call succeed after all, the table is reported as holding no user. Callers
    // therefore never get an empty vector.
    if (count <= 0) {
        User probe;
        const int code = ReadUser(0, probe);
        throw ToolError(WhyNoUsers(code == QF_OK ? QF_E_NO_USERS : code));
    }
    // Users are added in index order from 0, so users[i] is the user numbered i; FindUser relies
    // on this.
    for (int i = 0; i < count; ++i) {
        User user;
        Expect(ReadUser(i, user), "PDBgetUserInfoEx", "user " + std::to_string(i));
        users.push_back(std::move(user));
    }
    return users;
}

// An exact name wins over a number: with a user named "2", the text "2" picks that one, not index
// 2. Of two equal names the first is taken, and the other can be reached by its number. The result
// refers into users, which must outlive it.
const User& FindUser(const std::vector<User>& users, const std::string& wanted) {
    for (const User& u : users)
        if (u.name == wanted) return u;
    // Only digits, and at most five of them, so atoi yields no more than 99999 and cannot
    // overflow. "007" means user 7, while "-1" and "2a" end in the error below.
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
        // The replace handler turns bytes that are not valid UTF-8 into U+FFFD; with the default
        // one, dump would throw on such a name or folder.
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
        // Made before the load, so that a failed load is closed too, and after input, so that the
        // library lets go before input's destructor runs. The block ends both before the user
        // table is read.
        LibrarySession session;
        Expect(PDBload(input.Path().c_str()), "PDBload", file + ": not a database the library loads");
    }
    const std::vector<User> users = ReadUsers();
    // Refers into users, so that vector has to stay alive and unchanged until the last message.
    const User& user = FindUser(users, userText);

    std::string installed;
    const Answer a = ReadText(installed, [&](char* b, int n, int* l) {
        return PDBinstallFile(user.index, file.c_str(), b, n, l);
    });
    if (!a.ok()) throw LibraryError("cannot install " + file + " for " + user.name, "PDBinstallFile", a.code, a.error);
    std::cout << installed << ": " << user.name << "'s next HotSync installs it\n";
    return 0;
}

}  // namespace qftool
