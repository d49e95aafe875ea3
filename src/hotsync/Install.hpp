// Install.hpp - putting a file in a user's install folder for the next HotSync: the copy
// and the install flag, in an order that never leaves the folder changed when the flag
// cannot be raised.
//
// The order:
//   1. the file is opened for reading (never waiting on a FIFO or a device); the user's
//      install folder is made when only it is missing (never its parents), and removed
//      again should a later step fail;
//   2. its bytes are copied into a temporary beside the target, the target itself
//      untouched (platform::FileSystem::CreateReplacement);
//   3. the install flag is raised. When that fails, the temporary goes and the install
//      folder is as it was: a file of the same name waiting there keeps its bytes;
//   4. the temporary is flushed and renamed over the target. When that fails, the flag's
//      earlier value is written back and the target is as it was.
// A HotSync that runs between 3 and 4 finds the flag raised and installs what was
// waiting already; the new file then waits for the next one without its flag, as a file
// copied by hand does.
#pragma once

#include "common/Errors.hpp"
#include "hotsync/UserTable.hpp"
#include "platform/Platform.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace quillforge {

// The largest file installed: above any Palm database (65,535 records of 5,122 bytes).
inline constexpr std::uint64_t kMaxInstallBytes = 512ull << 20;

// The copy into the install folder failed (the folder, the temporary, a write, the
// rename); the install folder is as it was.
class InstallCopyError : public QuillforgeError {
public:
    using QuillforgeError::QuillforgeError;
};

// The install flag could not be raised (no HotSync Manager key, or its write failed);
// nothing was changed.
class InstallFlagError : public QuillforgeError {
public:
    using QuillforgeError::QuillforgeError;
};

class Installation {
public:
    // Opens fileName for reading and works out where it goes: the user's install folder
    // and the file's own name. Throws ArgumentError when fileName is empty or ends in a
    // folder separator, "." or "..", FileError when it cannot be opened (missing, not a
    // regular file, unreadable).
    Installation(platform::FileSystem& files, const UserTable& table, const TUser& user, const std::string& fileName);
    ~Installation();

    // The path the file is installed under.
    const std::string& Target() const noexcept { return target_; }

    // Steps 1 to 4 above. Throws FileError when reading the file fails,
    // InstallCopyError, or InstallFlagError.
    void Run(platform::Registry& registry);

private:
    platform::FileSystem& files_;
    const TUser& user_;
    std::string source_;
    std::string folder_;
    std::string target_;
    std::unique_ptr<platform::InputFile> input_;
};

}  // namespace quillforge
