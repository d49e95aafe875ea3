// Install.cpp - the copy into the install folder and the install flag around it.
#include "hotsync/Install.hpp"

#include <vector>

namespace quillforge {
namespace {

// Upper limit of one read and one write in Run, 65,536 bytes, so memory use does not grow with the
// file.
constexpr std::size_t kChunk = 1 << 16;

}  // namespace

// Keeps references to files and user, so both must outlive this object; table is read only here,
// to build the folder path.
Installation::Installation(platform::FileSystem& files, const UserTable& table, const TUser& user,
                           const std::string& fileName)
    : files_(files), user_(user), source_(fileName) {
    if (fileName.empty()) throw ArgumentError("the file name is empty");
    const std::string name = platform::FileNameOf(fileName);
    // "docs/" leaves an empty name and "docs/.." leaves "..", neither of which can be a target
    // inside the install folder.
    if (name.empty() || name == "." || name == "..")
        throw ArgumentError("the file name '" + fileName + "' names a folder, not a file");
    folder_ = InstallFolder(table, user);
    target_ = folder_ + kFolderSeparator + name;
    input_ = files.OpenSharedReadWrite(fileName);
}

Installation::~Installation() = default;

void Installation::Run(platform::Registry& registry) {
    // Checked before the folder or the temporary is made, so a file that is too large leaves
    // nothing to undo.
    const std::uint64_t size = input_->Size();
    if (size > kMaxInstallBytes)
        throw InstallCopyError("the file '" + source_ + "' holds " + Thousands(size) + " bytes, more than the " +
                               Thousands(kMaxInstallBytes) + " a file to install may hold");
    bool madeFolder = false;
    try {
        madeFolder = files_.MakeFolder(folder_);
    } catch (const FileError& e) {
        throw InstallCopyError(e.what());
    }
    // A folder made for this copy goes again when the install fails, once the temporary
    // in it is gone; a folder that held something before is never touched.
    struct FolderGuard {
        platform::FileSystem& files;
        const std::string& folder;
        bool armed;
        ~FolderGuard() {
            if (armed) files.RemoveEmptyFolder(folder);
        }
    } guard{files_, folder_, madeFolder};
    // Declared after guard and therefore destroyed before it: the temporary has to go first, or
    // the folder would not be empty and would stay.
    std::unique_ptr<platform::OutputFile> copy;
    try {
        copy = files_.CreateReplacement(target_);
    } catch (const FileError& e) {
        throw InstallCopyError(e.what());
    }
    std::vector<char> buffer(kChunk);
    std::uint64_t done = 0;
    // Runs until a read answers 0, whatever Size said: 100,000 bytes come as 65,536, then 34,464,
    // then 0.
    for (;;) {
        const std::size_t got = input_->ReadAt(done, buffer.data(), buffer.size());  // FileError: the source's
        if (got == 0) break;
        done += got;
        // Other programs may append to the source during the copy, so the limit is tested again
        // before each write.
        if (done > kMaxInstallBytes)
            throw InstallCopyError("the file '" + source_ + "' grew past the " + Thousands(kMaxInstallBytes) +
                                   " bytes a file to install may hold while it was copied");
        try {
            copy->Write(buffer.data(), got);
        } catch (const FileError& e) {
            throw InstallCopyError(e.what());
        }
    }

    // Holds the value from before the raise: with 4 stored, 5 is written and 4 kept here. A
    // missing value gives 0, which still counts as raised; only nullopt means that no key opened.
    std::optional<std::uint32_t> before;
    try {
        before = RaiseInstallFlagFrom(registry, user_);
    } catch (const std::exception& e) {
        throw InstallFlagError(std::string("the install flag could not be raised, so nothing was installed: ") + e.what());
    }
    if (!before)
        throw InstallFlagError("HotSync Manager's registry key (Software\\Palm Computing\\Pilot Desktop\\HotSync "
                               "Manager) cannot be opened, so nothing was installed");

    try {
        copy->Commit();
    } catch (const FileError& e) {
        // The commit error stays the one reported; trouble with the flag is only appended to it.
        std::string text = e.what();
        try {
            if (!PutBackInstallFlag(registry, user_, *before)) text += "; the install flag could not be put back";
        } catch (const std::exception&) {
            text += "; the install flag could not be put back";
        }
        copy.reset();
        throw InstallCopyError(text);
    }
    // Reached only after a successful Commit; every earlier throw leaves a newly made folder to
    // the guard.
    guard.armed = false;
}

}  // namespace quillforge
