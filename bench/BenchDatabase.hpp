// BenchDatabase.hpp - the database every benchmark works on: 65,534 records of three
// fields (id = i, name = "name-i", qty = 7i mod 50000), built through the exports; and the
// safe replacement of a file as the library does it, timed, the floor of its write.
#pragma once

#include "quillforge.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quillforge::bench {

inline constexpr int kRecords = 65534;

// The names "name-0" to "name-65533", formatted before any timing starts so that the
// build's time is the library's alone. Each fits a std::string's own storage.
inline std::vector<std::string> BenchNames() {
    std::vector<std::string> names;
    names.reserve(kRecords);
    char name[32] = "name-";
    for (int i = 0; i < kRecords; ++i) names.emplace_back(name, std::to_chars(name + 5, name + sizeof name, i).ptr);
    return names;
}

// Builds the database to base + ".pdb" from names (BenchNames()); false when any export
// refuses or names is short.
inline bool BuildBenchDatabase(const std::string& base, const std::vector<std::string>& names) {
    if (names.size() < static_cast<std::size_t>(kRecords)) return false;
    if (PDBopen(base.c_str(), "BNCH", "DATA", "Bench") != 0) return false;
    for (int i = 0; i < kRecords; ++i) {
        if (PDBaddNumField("id", i) || PDBaddStrField("name", names[static_cast<std::size_t>(i)].c_str()) ||
            PDBaddNumField("qty", (7 * i) % 50000) || PDBaddRecord()) {
            PDBclose();
            return false;
        }
    }
    const int rc = PDBbuild();
    PDBclose();
    return rc == 0;
}

inline bool BuildBenchDatabase(const std::string& base) { return BuildBenchDatabase(base, BenchNames()); }

// The same records as a host holds them in columns for PDBaddColumns: id, name and qty
// one after another in values and offsets, the names in one buffer. Made before any
// timing starts.
struct BenchColumns {
    std::vector<int> values, offsets;
    std::string texts;
};
inline BenchColumns MakeBenchColumns(const std::vector<std::string>& names) {
    BenchColumns c;
    c.values.assign(3 * static_cast<std::size_t>(kRecords), 0);
    c.offsets.assign(3 * static_cast<std::size_t>(kRecords), 0);
    for (int i = 0; i < kRecords; ++i) {
        const auto at = static_cast<std::size_t>(i);
        c.values[at] = i;
        c.values[2 * static_cast<std::size_t>(kRecords) + at] = (7 * i) % 50000;
        c.offsets[static_cast<std::size_t>(kRecords) + at] = static_cast<int>(c.texts.size());
        c.texts += names[at];
        c.texts += '\0';
    }
    return c;
}

// Builds the database to base + ".pdb" with one PDBaddColumns: the same bytes.
inline bool BuildBenchDatabaseColumns(const std::string& base, const BenchColumns& c) {
    if (PDBopen(base.c_str(), "BNCH", "DATA", "Bench") != 0) return false;
    const int ids[] = {0, 1, 2};
    const bool added = PDBdefineField("id", QF_KIND_NUMBER) == 0 && PDBdefineField("name", QF_KIND_TEXT) == 0 &&
                       PDBdefineField("qty", QF_KIND_NUMBER) == 0 &&
                       PDBaddColumns(kRecords, 3, ids, c.values.data(), c.offsets.data(), c.texts.data(),
                                     static_cast<int>(c.texts.size())) == 0;
    const int rc = added ? PDBbuild() : -1;
    PDBclose();
    return rc == 0;
}

// One safe replacement of target by bytes: an exclusive temporary beside it, the bytes
// written, fsync, close, rename over target, fsync of the folder. seconds is the whole,
// flushSeconds the two fsync calls within it; ok is false when a step failed.
struct SafeReplaceTimes {
    bool ok = false;
    double seconds = 0;
    double flushSeconds = 0;
};

inline SafeReplaceTimes SafeReplace(const std::string& target, std::string_view bytes) {
    using Clock = std::chrono::steady_clock;
    const auto since = [](Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); };
    std::string temporary = target;
    temporary.append(".").append(std::to_string(getpid())).append(".tmp");
    const std::filesystem::path parent = std::filesystem::path(target).parent_path();
    const std::string folder = parent.empty() ? std::string(".") : parent.string();
    SafeReplaceTimes times;
    const auto t0 = Clock::now();
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return times;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0 && errno != EINTR) break;
        if (n > 0) done += static_cast<std::size_t>(n);
    }
    auto flush = Clock::now();
    const bool synced = done == bytes.size() && ::fsync(fd) == 0;
    times.flushSeconds = since(flush);
    if (::close(fd) != 0 || !synced || ::rename(temporary.c_str(), target.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return times;
    }
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return times;
    flush = Clock::now();
    // A file system that cannot flush a folder (EINVAL) orders the rename itself.
    const bool folderSynced = ::fsync(dir) == 0 || errno == EINVAL;
    times.flushSeconds += since(flush);
    ::close(dir);
    times.seconds = since(t0);
    times.ok = folderSynced;
    return times;
}

}  // namespace quillforge::bench
