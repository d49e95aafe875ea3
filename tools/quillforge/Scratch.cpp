// Scratch.cpp - the scratch folder, its removal on SIGINT, SIGTERM and SIGHUP, the
// removal of stale ones (completing the moves a killed build noted), the library session
// guard.
//
// The signal handler may only make async-signal-safe calls: each live scratch folder
// keeps descriptors of itself and of its parent in a fixed table, and the handler empties
// it with getdents64, unlinkat and close alone, removes it, and then ends the process by
// the same signal with the default action, so the caller still sees how it ended.
#include "Scratch.hpp"

#include "Files.hpp"
#include "LibraryCalls.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <random>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace qftool {
namespace fs = std::filesystem;

namespace {

constexpr const char* kPrefix = ".quillforge-";

#if !defined(_WIN32)

// Scratch folders alive at once: build and install need one each, dump one per folder.
constexpr int kSlots = 8;

struct Slot {
    std::atomic<int> used{0};
    int parentFd = -1;
    int selfFd = -1;
    char name[64] = {};
};
Slot g_slots[kSlots];

#if defined(__linux__)
// Removes what the open folder holds, folders within it too (to a small depth).
void RemoveContents(int dirFd, int depth) {
    struct Entry {
        std::uint64_t ino;
        std::int64_t off;
        unsigned short reclen;
        unsigned char type;
        char name[1];
    };
    alignas(8) char buffer[4096];
    for (int pass = 0; pass < 8; ++pass) {
        bool removed = false;
        ::lseek(dirFd, 0, SEEK_SET);
        for (;;) {
            const long n = ::syscall(SYS_getdents64, dirFd, buffer, sizeof buffer);
            if (n <= 0) break;
            for (long at = 0; at < n;) {
                const auto* e = reinterpret_cast<const Entry*>(buffer + at);
                at += e->reclen;
                const char* name = buffer + (at - e->reclen) + offsetof(Entry, name);
                if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
                if (::unlinkat(dirFd, name, 0) == 0) {
                    removed = true;
                    continue;
                }
                if (errno != EISDIR || depth >= 4) continue;
                const int sub = ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (sub < 0) continue;
                RemoveContents(sub, depth + 1);
                ::close(sub);
                if (::unlinkat(dirFd, name, AT_REMOVEDIR) == 0) removed = true;
            }
        }
        if (!removed) break;
    }
}
#else
void RemoveContents(int, int) {}
#endif

void OnSignal(int signal) {
    const int savedErrno = errno;
    for (Slot& slot : g_slots) {
        if (!slot.used.load()) continue;
        RemoveContents(slot.selfFd, 0);
        ::unlinkat(slot.parentFd, slot.name, AT_REMOVEDIR);
    }
    errno = savedErrno;
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

void InstallHandlersOnce() {
    static const bool installed = [] {
        struct sigaction action {};
        action.sa_handler = &OnSignal;
        sigemptyset(&action.sa_mask);
        for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, s);
        for (int s : {SIGINT, SIGTERM, SIGHUP}) {
            struct sigaction old {};
            // A signal the caller chose to ignore (nohup, a shell's background job) stays ignored.
            if (::sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
            ::sigaction(s, &action, nullptr);
        }
        return true;
    }();
    (void)installed;
}

int Register(const fs::path& parent, const std::string& name) {
    InstallHandlersOnce();
    for (int i = 0; i < kSlots; ++i) {
        Slot& slot = g_slots[i];
        if (slot.used.load() || name.size() >= sizeof slot.name) continue;
        const std::string folder = parent.empty() ? std::string(".") : PathText(parent);
        slot.parentFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        slot.selfFd = ::open((PathOf(folder) / name).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (slot.parentFd < 0 || slot.selfFd < 0) {
            if (slot.parentFd >= 0) ::close(slot.parentFd);
            if (slot.selfFd >= 0) ::close(slot.selfFd);
            slot.parentFd = slot.selfFd = -1;
            return -1;
        }
        std::memcpy(slot.name, name.c_str(), name.size() + 1);
        slot.used.store(1);  // last: the handler sees the slot only once it is whole
        return i;
    }
    return -1;
}

void Unregister(int index) {
    if (index < 0) return;
    Slot& slot = g_slots[index];
    slot.used.store(0);  // first: the handler no longer touches the descriptors
    ::close(slot.parentFd);
    ::close(slot.selfFd);
    slot.parentFd = slot.selfFd = -1;
}

bool ProcessIsGone(long pid) { return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }
long OwnProcess() { return static_cast<long>(::getpid()); }

#else
int Register(const fs::path&, const std::string&) { return -1; }
void Unregister(int) {}
bool ProcessIsGone(long) { return false; }  // not known without more calls: kept
long OwnProcess() { return 0; }
#endif

// The process ID in a scratch folder's name ".quillforge-PID-XXXXXXXX", or 0.
long ProcessOf(const std::string& name) {
    const std::size_t prefix = std::strlen(kPrefix);
    if (name.compare(0, prefix, kPrefix) != 0) return 0;
    const std::size_t dash = name.find('-', prefix);
    if (dash == std::string::npos || dash == prefix || dash - prefix > 10 || name.size() != dash + 9) return 0;
    long pid = 0;
    for (std::size_t i = prefix; i < dash; ++i) {
        if (name[i] < '0' || name[i] > '9') return 0;
        pid = pid * 10 + (name[i] - '0');
    }
    for (std::size_t i = dash + 1; i < name.size(); ++i)
        if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return 0;
    return pid;
}

// The note of MoveTogetherIntoPlace: after a first line, each move as the file's name in
// the scratch folder, a NUL, the target, a NUL (paths hold no NUL).
constexpr const char* kPairNote = "pair";
constexpr const char* kPairHeading = "quillforge moves\n";
constexpr std::size_t kMaxPairNote = 1u << 16;

// Completes the moves a killed process noted in its scratch folder: each file still there
// is renamed onto its target. Without a note (killed before its point of no return)
// nothing is moved, and the targets are as they were.
void CompleteNotedMoves(const fs::path& scratch) {
    std::ifstream in(scratch / kPairNote, std::ios::binary);
    if (!in) return;
    std::string note(kMaxPairNote + 1, '\0');
    in.read(note.data(), static_cast<std::streamsize>(note.size()));
    note.resize(static_cast<std::size_t>(in.gcount()));
    if (note.size() > kMaxPairNote || !note.starts_with(kPairHeading)) return;
    std::size_t at = std::strlen(kPairHeading);
    while (at < note.size()) {
        const std::size_t fromEnd = note.find('\0', at);
        if (fromEnd == std::string::npos) return;
        const std::size_t toEnd = note.find('\0', fromEnd + 1);
        if (toEnd == std::string::npos) return;
        const std::string from = note.substr(at, fromEnd - at), to = note.substr(fromEnd + 1, toEnd - fromEnd - 1);
        at = toEnd + 1;
        // Only a plain name inside the scratch folder, and only a regular file.
        if (from.empty() || from.find('/') != std::string::npos || from == "." || from == ".." || to.empty()) return;
        std::error_code ec;
        if (!fs::is_regular_file(fs::symlink_status(scratch / from, ec))) continue;
        ::rename((scratch / from).c_str(), to.c_str());
    }
}

void SyncPath(const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) throw ToolError(path + ": cannot open it to flush it (" + std::strerror(errno) + ")");
    int rc;
    do rc = ::fsync(fd);
    while (rc != 0 && errno == EINTR);
    const int err = errno;
    ::close(fd);
    if (rc != 0 && !((flags & O_DIRECTORY) != 0 && err == EINVAL))
        throw ToolError(path + ": cannot flush it to disk (" + std::strerror(err) + ")");
}

}  // namespace

SignalsHeld::SignalsHeld() noexcept {
    sigset_t held;
    sigemptyset(&held);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&held, s);
    sigemptyset(&saved_);
    ::sigprocmask(SIG_BLOCK, &held, &saved_);
}

SignalsHeld::~SignalsHeld() { ::sigprocmask(SIG_SETMASK, &saved_, nullptr); }

void MoveTogetherIntoPlace(ScratchFolder& scratch, const std::vector<std::pair<std::string, std::string>>& moves) {
    const fs::path& folder = scratch.Path();
    // Each file complete on disk, with the permissions of the file it replaces.
    for (const auto& [from, to] : moves) {
        struct stat st {};
        if (::lstat(to.c_str(), &st) == 0) ::chmod(from.c_str(), st.st_mode & 07777);
        SyncPath(from, O_RDONLY | O_NOFOLLOW);
    }
    // The earlier files, kept under a second name until every move has succeeded.
    std::vector<std::string> earlier(moves.size());
    for (std::size_t i = 0; i < moves.size(); ++i) {
        const std::string kept = PathText(folder / PathOf("earlier-" + std::to_string(i)));
        if (::link(moves[i].second.c_str(), kept.c_str()) == 0) earlier[i] = kept;
    }
    std::string note = kPairHeading;
    for (const auto& [from, to] : moves) note += PathText(PathOf(from).filename()) + '\0' + to + '\0';
    const std::string notePath = PathText(folder / kPairNote), noteTemporary = notePath + ".new";

    SignalsHeld held;
    WriteNewFile(noteTemporary, note);
    if (::rename(noteTemporary.c_str(), notePath.c_str()) != 0)
        throw ToolError(notePath + ": cannot write the note of the moves (" + std::strerror(errno) + ")");
    SyncPath(PathText(folder), O_RDONLY | O_DIRECTORY);
    for (std::size_t i = 0; i < moves.size(); ++i) {
        if (::rename(moves[i].first.c_str(), moves[i].second.c_str()) == 0) continue;
        const int err = errno;
        // Back to the earlier state: no note, the moves done so far undone.
        ::unlink(notePath.c_str());
        std::string undone;
        for (std::size_t j = i; j-- > 0;) {
            const bool back = earlier[j].empty() ? ::unlink(moves[j].second.c_str()) == 0
                                                 : ::rename(earlier[j].c_str(), moves[j].second.c_str()) == 0;
            if (!back) undone += " (" + moves[j].second + " could not be put back)";
        }
        throw ToolError(moves[i].second + ": cannot write the file (" + std::strerror(err) + ")" + undone);
    }
    for (const auto& move : moves) {
        const fs::path parent = PathOf(move.second).parent_path();
        SyncPath(parent.empty() ? std::string(".") : PathText(parent), O_RDONLY | O_DIRECTORY);
    }
    ::unlink(notePath.c_str());
}

int RemoveStaleScratchFolders(const fs::path& folder) {
    int removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = PathText(it->path().filename());
        const long pid = ProcessOf(name);
        if (pid == 0 || pid == OwnProcess() || !ProcessIsGone(pid)) continue;
        // Only a real folder, or a file a killed WriteFileSafely left: a link of that name
        // is never followed.
        std::error_code statEc;
        const fs::file_status status = fs::symlink_status(it->path(), statEc);
        if (fs::is_regular_file(status)) {
            std::error_code removeEc;
            if (fs::remove(it->path(), removeEc)) ++removed;
            continue;
        }
        if (!fs::is_directory(status)) continue;
        CompleteNotedMoves(it->path());
        std::error_code removeEc;
        if (fs::remove_all(it->path(), removeEc) != static_cast<std::uintmax_t>(-1) && !removeEc) ++removed;
    }
    return removed;
}

ScratchFolder::ScratchFolder(const fs::path& parent) {
    RemoveStaleScratchFolders(parent);
    std::random_device random;
    for (int attempt = 0; attempt < 16; ++attempt) {
        char name[64];
        std::snprintf(name, sizeof name, "%s%ld-%08x", kPrefix, OwnProcess(), static_cast<unsigned>(random()));
        std::error_code ec;
        fs::path candidate = parent / name;
        if (fs::create_directory(candidate, ec)) {
            fs::permissions(candidate, fs::perms::owner_all, ec);
            path_ = std::move(candidate);
            slot_ = Register(parent, name);
            return;
        }
        if (ec) throw ToolError(PathText(parent.empty() ? fs::path(".") : parent) + ": cannot write into this folder (" + ec.message() + ")");
    }
    throw ToolError(PathText(parent) + ": cannot make a scratch folder");
}

ScratchFolder::~ScratchFolder() {
    // Removed while the handler still knows it: a signal in the middle of the removal
    // then finishes it instead of leaving half of it.
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
    Unregister(slot_);
}

void ScratchFolder::Keep() noexcept {
    Unregister(slot_);
    slot_ = -1;
    path_.clear();
}

InputFile::InputFile(const std::string& argument, std::uintmax_t limit) {
    if (argument == "-") {
        std::error_code ec;
        scratch_.emplace(fs::temp_directory_path(ec));
        path_ = PathText(scratch_->Path() / "stdin.pdb");
        shown_ = "<stdin>";
        std::ofstream out(path_, std::ios::binary);
        char buffer[65536];
        while (std::cin.read(buffer, sizeof buffer) || std::cin.gcount() > 0) {
            size_ += static_cast<std::uintmax_t>(std::cin.gcount());
            if (size_ > limit)
                throw ToolError("<stdin>: more than " + std::to_string(limit) + " bytes, more than a Palm database can be");
            out.write(buffer, std::cin.gcount());
        }
        if (std::cin.bad() || !out.flush()) throw ToolError("<stdin>: cannot be read");
        return;
    }
    path_ = shown_ = argument;
    const int fd = OpenRegular(argument, "");
    struct stat st {};
    const bool sized = ::fstat(fd, &st) == 0;
    ::close(fd);
    if (!sized) throw ToolError(argument + ": cannot be read");
    size_ = static_cast<std::uintmax_t>(st.st_size);
}

LibrarySession::~LibrarySession() { CloseQuietly(); }

bool StandardOutputIsTerminal() noexcept {
#ifdef _WIN32
    return _isatty(_fileno(stdout)) != 0;
#else
    return isatty(STDOUT_FILENO) == 1;
#endif
}

}  // namespace qftool
