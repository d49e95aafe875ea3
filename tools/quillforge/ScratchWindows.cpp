// ScratchWindows.cpp - the scratch folder on Windows, its removal when Ctrl+C, Ctrl+Break
// or the closing of the console ends the process, the removal of stale ones (completing
// the moves a killed build noted), the library session guard.
//
// Windows delivers those events to a handler on a thread of its own: the handler removes
// every live scratch folder, under the lock that their constructors and destructors take,
// and ends the process with the code Ctrl+C gives. While SignalsHeld lives, an event is
// only noted, and it ends the process when SignalsHeld goes.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#undef MessageBox

#include "Scratch.hpp"

#include "Files.hpp"
#include "LibraryCalls.hpp"

#include <io.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <random>
#include <system_error>

namespace qftool {
namespace fs = std::filesystem;

namespace {

constexpr const char* kPrefix = ".quillforge-";
constexpr DWORD kInterruptedExit = 0xC000013A;  // STATUS_CONTROL_C_EXIT

std::mutex g_lock;
std::vector<fs::path>* g_live = nullptr;  // the live scratch folders, under g_lock
std::atomic<int> g_held{0};
std::atomic<bool> g_pending{false};

void RemoveLiveFolders() {
    std::lock_guard<std::mutex> guard(g_lock);
    if (!g_live) return;
    for (const fs::path& folder : *g_live) {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    g_live->clear();
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
    if (g_held.load() > 0) {
        g_pending.store(true);
        return TRUE;
    }
    RemoveLiveFolders();
    ::ExitProcess(kInterruptedExit);
}

void Register(const fs::path& folder) {
    static const bool installed = ::SetConsoleCtrlHandler(&OnConsoleEvent, TRUE) != 0;
    (void)installed;
    std::lock_guard<std::mutex> guard(g_lock);
    if (!g_live) g_live = new std::vector<fs::path>();  // lives as long as the process
    g_live->push_back(folder);
}

void Unregister(const fs::path& folder) {
    std::lock_guard<std::mutex> guard(g_lock);
    if (!g_live) return;
    for (auto it = g_live->begin(); it != g_live->end(); ++it)
        if (*it == folder) {
            g_live->erase(it);
            return;
        }
}

bool ProcessIsGone(unsigned long pid) {
    if (pid == 0) return false;
    HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process) return ::GetLastError() == ERROR_INVALID_PARAMETER;  // no such process
    DWORD code = 0;
    const bool gone = ::GetExitCodeProcess(process, &code) && code != STILL_ACTIVE;
    ::CloseHandle(process);
    return gone;
}

unsigned long OwnProcess() { return ::GetCurrentProcessId(); }

// The process ID in a scratch folder's name ".quillforge-PID-XXXXXXXX", or 0.
unsigned long ProcessOf(const std::string& name) {
    const std::size_t prefix = std::strlen(kPrefix);
    if (name.compare(0, prefix, kPrefix) != 0) return 0;
    const std::size_t dash = name.find('-', prefix);
    if (dash == std::string::npos || dash == prefix || dash - prefix > 10 || name.size() != dash + 9) return 0;
    unsigned long long pid = 0;
    for (std::size_t i = prefix; i < dash; ++i) {
        if (name[i] < '0' || name[i] > '9') return 0;
        pid = pid * 10 + static_cast<unsigned>(name[i] - '0');
    }
    for (std::size_t i = dash + 1; i < name.size(); ++i)
        if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return 0;
    return pid > 0xFFFFFFFFull ? 0 : static_cast<unsigned long>(pid);
}

bool Move(const std::string& from, const std::string& to) {
    return ::MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

// The note of MoveTogetherIntoPlace: after a first line, each move as the file's name in
// the scratch folder, a NUL, the target, a NUL (paths hold no NUL).
constexpr const char* kPairNote = "pair";
constexpr const char* kPairHeading = "quillforge moves\n";
constexpr std::uint64_t kMaxPairNote = 1u << 16;

// Completes the moves a killed process noted in its scratch folder: each file still there
// is moved onto its target. Without a note (killed before its point of no return)
// nothing is moved, and the targets are as they were.
void CompleteNotedMoves(const fs::path& scratch) {
    const std::string notePath = Utf8((scratch / kPairNote).wstring());
    std::string note;
    try {
        note = ReadRegularFile(notePath, kMaxPairNote, "note");
    } catch (const ToolError&) {
        return;
    }
    if (!note.starts_with(kPairHeading)) return;
    std::size_t at = std::strlen(kPairHeading);
    while (at < note.size()) {
        const std::size_t fromEnd = note.find('\0', at);
        if (fromEnd == std::string::npos) return;
        const std::size_t toEnd = note.find('\0', fromEnd + 1);
        if (toEnd == std::string::npos) return;
        const std::string from = note.substr(at, fromEnd - at), to = note.substr(fromEnd + 1, toEnd - fromEnd - 1);
        at = toEnd + 1;
        // Only a plain name inside the scratch folder, and only a regular file.
        if (from.empty() || from.find_first_of("/\\:") != std::string::npos || from == "." || from == ".." || to.empty())
            return;
        std::error_code ec;
        const fs::path file = scratch / PathOf(from);
        if (!fs::is_regular_file(fs::symlink_status(file, ec))) continue;
        Move(Utf8(file.wstring()), to);
    }
}

void FlushFile(const std::string& path) {
    HANDLE h = ::CreateFileW(Wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        throw ToolError(path + ": cannot open it to flush it (" + SystemReason(::GetLastError()) + ")");
    const bool flushed = ::FlushFileBuffers(h) != 0;
    const DWORD error = ::GetLastError();
    ::CloseHandle(h);
    if (!flushed) throw ToolError(path + ": cannot flush it to disk (" + SystemReason(error) + ")");
}

}  // namespace

SignalsHeld::SignalsHeld() noexcept { g_held.fetch_add(1); }

SignalsHeld::~SignalsHeld() {
    if (g_held.fetch_sub(1) == 1 && g_pending.load()) {
        RemoveLiveFolders();
        ::ExitProcess(kInterruptedExit);
    }
}

void MoveTogetherIntoPlace(ScratchFolder& scratch, const std::vector<std::pair<std::string, std::string>>& moves) {
    const fs::path& folder = scratch.Path();
    for (const auto& move : moves) FlushFile(move.first);
    // The earlier files, kept under a second name until every move has succeeded.
    std::vector<std::string> earlier(moves.size());
    for (std::size_t i = 0; i < moves.size(); ++i) {
        const std::string kept = PathText(folder / PathOf("earlier-" + std::to_string(i)));
        if (::CreateHardLinkW(Wide(kept).c_str(), Wide(moves[i].second).c_str(), nullptr)) earlier[i] = kept;
    }
    std::string note = kPairHeading;
    for (const auto& [from, to] : moves) note += Utf8(PathOf(from).filename().wstring()) + '\0' + to + '\0';
    const std::string notePath = Utf8((folder / kPairNote).wstring()), noteTemporary = notePath + ".new";

    SignalsHeld held;
    WriteNewFile(noteTemporary, note);
    if (!Move(noteTemporary, notePath))
        throw ToolError(notePath + ": cannot write the note of the moves (" + SystemReason(::GetLastError()) + ")");
    for (std::size_t i = 0; i < moves.size(); ++i) {
        if (Move(moves[i].first, moves[i].second)) continue;
        const DWORD error = ::GetLastError();
        // Back to the earlier state: no note, the moves done so far undone.
        ::DeleteFileW(Wide(notePath).c_str());
        std::string undone;
        for (std::size_t j = i; j-- > 0;) {
            const bool back = earlier[j].empty() ? ::DeleteFileW(Wide(moves[j].second).c_str()) != 0
                                                 : Move(earlier[j], moves[j].second);
            if (!back) undone += " (" + moves[j].second + " could not be put back)";
        }
        throw ToolError(moves[i].second + ": cannot write the file (" + SystemReason(error) + ")" + undone);
    }
    ::DeleteFileW(Wide(notePath).c_str());
}

int RemoveStaleScratchFolders(const fs::path& folder) {
    int removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = Utf8(it->path().filename().wstring());
        const unsigned long pid = ProcessOf(name);
        if (pid == 0 || pid == OwnProcess() || !ProcessIsGone(pid)) continue;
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
    const fs::path where = parent.empty() ? fs::path(".") : parent;
    for (int attempt = 0; attempt < 16; ++attempt) {
        char name[64];
        std::snprintf(name, sizeof name, "%s%lu-%08x", kPrefix, OwnProcess(), static_cast<unsigned>(random()));
        fs::path candidate = where / name;
        if (::CreateDirectoryW(candidate.c_str(), nullptr)) {
            Register(candidate);
            path_ = std::move(candidate);
            return;
        }
        if (::GetLastError() != ERROR_ALREADY_EXISTS)
            throw ToolError(Utf8(where.wstring()) + ": cannot write into this folder (" + SystemReason(::GetLastError()) + ")");
    }
    throw ToolError(Utf8(where.wstring()) + ": cannot make a scratch folder");
}

ScratchFolder::~ScratchFolder() {
    std::error_code ec;
    if (!path_.empty()) {
        fs::remove_all(path_, ec);
        Unregister(path_);
    }
}

void ScratchFolder::Keep() noexcept {
    if (!path_.empty()) Unregister(path_);
    path_.clear();
}

InputFile::InputFile(const std::string& argument, std::uintmax_t limit) {
    if (argument == "-") {
        std::error_code ec;
        scratch_.emplace(fs::temp_directory_path(ec));
        path_ = Utf8((scratch_->Path() / L"stdin.pdb").wstring());
        shown_ = "<stdin>";
        std::string bytes;
        char buffer[65536];
        for (;;) {
            const int n = ::_read(0, buffer, sizeof buffer);
            if (n < 0) throw ToolError("<stdin>: cannot be read");
            if (n == 0) break;
            bytes.append(buffer, static_cast<std::size_t>(n));
            if (bytes.size() > limit)
                throw ToolError("<stdin>: more than " + std::to_string(limit) + " bytes, more than a Palm database can be");
        }
        WriteNewFile(path_, bytes);
        size_ = bytes.size();
        return;
    }
    path_ = shown_ = argument;
    const int fd = OpenRegular(argument, "");
    const long long size = ::_filelengthi64(fd);
    ::_close(fd);
    if (size < 0) throw ToolError(argument + ": cannot be read");
    size_ = static_cast<std::uintmax_t>(size);
}

LibrarySession::~LibrarySession() { CloseQuietly(); }

bool StandardOutputIsTerminal() noexcept { return _isatty(_fileno(stdout)) != 0; }

}  // namespace qftool
