// UserTable.hpp - the HotSync users that Palm Desktop knows.
#pragma once

#include <string>
#include <vector>

namespace quillforge {

struct TUser {
    std::string UserName;
    std::string Folder;
    std::string UserID;
};

// Not yet read from Palm Desktop: a later change brings LoadUsers.
struct UserTable {
    std::vector<TUser> users;
    int status = 28;
    std::string palmDesktopFolder;
};

}  // namespace quillforge
