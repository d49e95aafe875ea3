// CompareExtras.hpp - the cases of bench_compare beyond the exports against Palm::PDB:
//   memory floor: the whole file in one read, then each record's bytes copied out and its
//                 three fields decoded from memory, what a reader that holds the file
//                 would cost at least;
//   tool:         `quillforge build` and `quillforge dump` of a 65,534-record JSON Lines
//                 file against bench/palm_pdb_json_peer.pl doing the same in Perl (outputs
//                 checked identical);
//   largest:      peak resident size of a process that builds the largest database the
//                 format holds (65,534 records of 5,121 bytes, about 336 MB) and of one
//                 that loads it and reads every record.
#pragma once

#include "database/FormatReader.hpp"
#include "quillforge.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace quillforge::bench {

// Best wall time of runs calls of work, in seconds.
inline double BestSeconds(const std::function<void()>& work, int runs) {
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        work();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

// Peak resident size, in MiB, of a child process running work; *exitedWell (when given)
// tells whether the child ended with status 0 (work may _exit with its own status).
inline double ChildPeakMiB(const std::function<void()>& work, bool* exitedWell = nullptr) {
    const pid_t pid = fork();
    if (pid == 0) {
        work();
        _exit(0);
    }
    int status = 0;
    struct rusage usage {};
    const bool waited = pid > 0 && wait4(pid, &status, 0, &usage) == pid;
    if (exitedWell) *exitedWell = waited && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

inline std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The memory floor of the reader: answers the sum of id, the name's length and qty over
// every record, as ReadAll does through the exports.
inline long long MemoryFloorRead(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) return -1;
    std::string file(static_cast<std::size_t>(st.st_size), '\0');
    const bool whole = ::read(fd, file.data(), file.size()) == static_cast<ssize_t>(file.size());
    ::close(fd);
    if (!whole) return -1;
    // The record list and each record's entries through the core's reader of the format.
    const quillforge::DatabaseHeader header = quillforge::ParseHeader(file);
    const std::size_t n = header.recordCount;
    const std::vector<quillforge::TRecordInfo> records = quillforge::ParseRecordList(
        std::string_view(file).substr(quillforge::pdb::kHeaderSize), n, file.size());
    char record[5121];
    long long sum = 0;
    for (std::size_t r = 1; r < n; ++r) {
        const auto length = static_cast<std::size_t>(records[r].Length());
        std::memcpy(record, file.data() + records[r].Offset(), length);
        const std::string_view content(record, length);
        quillforge::FieldEntryCursor cursor(content);
        quillforge::FieldEntry e;
        while (!cursor.AtEnd() && cursor.TryNext(e) == quillforge::EntryDamage::kNone) {
            if (e.id == 1)
                sum += static_cast<long long>(e.content.substr(0, e.content.find('\0')).size());
            else
                sum += quillforge::ShortDigitsToInt(e.content, 0, e.content.size());
        }
    }
    return sum;
}

// Runs a command and answers the first number it prints (Perl's own timing), or -1.
inline double CommandNumber(const std::string& command) {
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return -1;
    double seconds = -1;
    if (std::fscanf(pipe, "%lf", &seconds) != 1) seconds = -1;
    pclose(pipe);
    return seconds;
}

// The tool against the Perl peer on the benchmark database as JSON Lines. Answers false
// when an output differs from the other's or a command fails.
inline bool CompareTool(const std::string& dir, const std::string& tool, const std::string& libraryPdb, int records) {
    const std::string jsonl = dir + "/bench.jsonl";
    {
        std::ofstream out(jsonl, std::ios::binary);
        for (int i = 0; i < records; ++i)
            out << "{\"id\":" << i << ",\"name\":\"name-" << i << "\",\"qty\":" << (7 * i) % 50000 << "}\n";
    }
    const std::string peer = "perl " QF_SOURCE_DIR "/bench/palm_pdb_json_peer.pl";
    const std::string toolPdb = dir + "/tool.pdb", peerPdb = dir + "/peer-json.pdb";
    bool ok = true;
    const double build = BestSeconds(
        [&] {
            const std::string command = tool + " build " + toolPdb + " --creator BNCH --type DATA --name Bench " + jsonl +
                                        " >/dev/null";
            ok = std::system(command.c_str()) == 0 && ok;
        },
        3);
    const double peerBuild = CommandNumber(peer + " build " + jsonl + " " + peerPdb + " Bench DATA BNCH");
    const std::string built = FileBytes(toolPdb);
    const bool sameBuild = built == FileBytes(peerPdb) && built == FileBytes(libraryPdb);

    const std::string toolDump = dir + "/tool-dump.jsonl", peerDump = dir + "/peer-dump.jsonl";
    const double dump = BestSeconds(
        [&] {
            const std::string command = tool + " dump " + toolPdb + " --output " + toolDump;
            ok = std::system(command.c_str()) == 0 && ok;
        },
        3);
    const double peerDumpSeconds = CommandNumber(peer + " dump " + toolPdb + " " + peerDump);
    // The tool's dump opens with a line that carries the database's header ({"#database": ...});
    // the records follow it, one a line, as the input holds them.
    std::string dumped = FileBytes(toolDump);
    if (dumped.rfind("{\"#database\"", 0) == 0) dumped.erase(0, dumped.find('\n') + 1);
    const bool sameDump = dumped == FileBytes(peerDump) && dumped == FileBytes(jsonl);

    std::printf("tool build: quillforge %.1f ms, Palm::PDB with JSON %.1f ms (%.1fx faster), outputs %s\n", build * 1e3,
                peerBuild * 1e3, peerBuild / build, sameBuild ? "identical" : "DIFFERENT");
    std::printf("tool dump: quillforge %.1f ms, Palm::PDB with JSON %.1f ms (%.1fx faster), outputs %s\n", dump * 1e3,
                peerDumpSeconds * 1e3, peerDumpSeconds / dump, sameDump ? "identical to the input" : "DIFFERENT");
    return ok && sameBuild && sameDump && peerBuild > 0 && peerDumpSeconds > 0;
}

// The peaks of the largest database and the bound they are held to, in MiB; ok is false
// when the build or the load and read failed.
struct LargestFigures {
    bool ok = false;
    double fileMiB = 0;
    double buildPeak = 0;
    double loadPeak = 0;
    double bound = 0;
};

// Peak resident size of building, and of loading and reading, the largest database: every
// record its id and a text that fills it to the 5,121 bytes a record holds.
inline LargestFigures LargestPeaks(const std::string& dir, int records) {
    const std::string base = dir + "/largest", file = base + ".pdb";
    bool built = false, read = false;
    const double buildPeak = ChildPeakMiB([&] {
        if (PDBopen(base.c_str(), "BNCH", "DATA", "Largest") != 0) _exit(1);
        std::string text(5121, 'x');
        for (int i = 0; i < records; ++i) {
            // The id entry takes 3 + its digits; the text entry 3 + what is left.
            const std::size_t digits = i < 15 ? 1 : i < 3375 ? 2 : 3;
            text.resize(5121 - 3 - digits - 3);
            std::to_chars(text.data(), text.data() + 8, i);
            if (PDBaddNumField("id", i) || PDBaddStrField("text", text.c_str()) || PDBaddRecord()) _exit(1);
        }
        _exit(PDBbuild() == 0 && PDBclose() == 0 ? 0 : 1);
    }, &built);
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    const bool sized = !ec && size > 0;
    // The texts come into a host buffer: PDBgetStrField would keep every one of them
    // for the life of the library, another file's worth of memory that is the host's
    // choice, not the reader's.
    const double loadPeak = ChildPeakMiB([&] {
        if (PDBload(file.c_str()) != 0) _exit(1);
        const int n = PDBgetRecordCount();
        std::vector<char> text(5121);
        for (int r = 1; r < n; ++r) {
            int id = 0, length = 0;
            if (PDBgetRecord(r) || PDBgetNumField("id", &id) ||
                PDBgetStrFieldEx("text", text.data(), static_cast<int>(text.size()), &length))
                _exit(1);
        }
        _exit(PDBclose());
    }, &read);
    const double mib = static_cast<double>(sized ? size : 0) / (1024.0 * 1024.0);
    std::filesystem::remove(file, ec);
    return LargestFigures{built && read && sized, mib, buildPeak, loadPeak, 2 * mib + 8};
}

inline void PrintLargest(const LargestFigures& figures, int records) {
    std::printf("largest: %d records, file %.1f MiB; peak resident size %.1f MiB building, %.1f MiB loading and "
                "reading (bound: 2x the file + 8 MiB = %.1f MiB)%s\n",
                records, figures.fileMiB, figures.buildPeak, figures.loadPeak, figures.bound,
                figures.ok ? "" : "; the build or the read FAILED");
}

}  // namespace quillforge::bench
