// compare.cpp - the library against its peer and its floor, in one run, one line a case:
//   writer: build and write the 65,534-record database through the exports, against Perl
//           Palm::PDB writing the same bytes (checked identical) and one write() of them;
//   reader: load it, select every record and read its three fields by name, against
//           Palm::PDB loading and decoding it and one pread() per record;
//   memory: peak resident size of a process that only builds, and of one that only reads;
//   python: the same build and read through the Python binding (bench/python_host.py),
//           against Palm::PDB, the bytes and the checksum checked against the library's.
// Each timing is the best of several runs (the hosts time themselves, after start-up).
// The figures are evidence, not assertions.
#include "BenchDatabase.hpp"
#include "CompareExtras.hpp"
#include "quillforge.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

using quillforge::bench::kRecords;

double Seconds(const std::function<void()>& work, int runs) {
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        work();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

long long ReadAll(const std::string& file) {
    long long sum = 0;
    if (PDBload(file.c_str()) != 0) return -1;
    const int n = PDBgetRecordCount();
    for (int r = 1; r < n; ++r) {
        int id = 0, qty = 0;
        char* name = nullptr;
        if (PDBgetRecord(r) || PDBgetNumField("id", &id) || PDBgetStrField("name", &name) ||
            PDBgetNumField("qty", &qty))
            return -1;
        sum += id + qty + static_cast<long long>(std::char_traits<char>::length(name));
    }
    PDBclose();
    return sum;
}

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A host program's own timing: the first number it prints, and the second (a checksum)
// when it prints one; seconds stays negative when the program fails.
struct HostRun {
    double seconds = -1;
    long long checksum = -1;
};

HostRun RunHost(const std::string& command) {
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return {};
    HostRun run;
    const int read = std::fscanf(pipe, "%lf %lld", &run.seconds, &run.checksum);
    if (pclose(pipe) != 0 || read < 1) return {};
    return run;
}

// The best of runs runs of each command, taken in turn so that every host sees the same
// load on a shared machine; a command that fails once counts as failed.
std::vector<HostRun> RunHosts(const std::vector<std::string>& commands, int runs) {
    std::vector<HostRun> best(commands.size());
    std::vector<bool> failed(commands.size(), false);
    for (int i = 0; i < runs; ++i) {
        for (std::size_t c = 0; c < commands.size(); ++c) {
            const HostRun run = RunHost(commands[c]);
            if (run.seconds < 0) failed[c] = true;
            if (best[c].seconds < 0 || run.seconds < best[c].seconds) best[c].seconds = run.seconds;
            best[c].checksum = run.checksum;
        }
    }
    for (std::size_t c = 0; c < commands.size(); ++c)
        if (failed[c]) best[c] = {};
    return best;
}

}  // namespace

int main() {
    setenv("SOURCE_DATE_EPOCH", "1700000000", 1);
    const std::string dir = (std::filesystem::temp_directory_path() / ("quillforge-compare-" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(dir);
    const std::string base = dir + "/bench", file = base + ".pdb", peerFile = dir + "/peer.pdb";
    const std::string peer = "perl " QF_SOURCE_DIR "/bench/palm_pdb_peer.pl";
    const std::string python = "QUILLFORGE_LIBRARY='" QF_LIBRARY_FILE "' '" QF_PYTHON "' " QF_SOURCE_DIR
                               "/bench/python_host.py";
    constexpr int kHostRuns = 5;

    const double write = Seconds([&] { quillforge::bench::BuildBenchDatabase(base); }, 5);
    const std::string bytes = Slurp(file);
    const std::vector<HostRun> writes =
        RunHosts({peer + " write " + peerFile, python + " write " + dir + "/python"}, kHostRuns);
    const double peerWrite = writes[0].seconds, pythonWrite = writes[1].seconds;
    const bool identical = Slurp(peerFile) == bytes;
    const double floorWrite = Seconds(
        [&] {
            const int fd = ::open((dir + "/floor").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (::write(fd, bytes.data(), bytes.size()) < 0) std::perror("write");
            ::close(fd);
        },
        20);

    long long sum = 0;
    const double read = Seconds([&] { sum = ReadAll(file); }, 5);
    const std::vector<HostRun> reads =
        RunHosts({peer + " read " + file, python + " read " + file, python + " rows " + file}, kHostRuns);
    const HostRun &peerRead = reads[0], &pythonRead = reads[1], &pythonRows = reads[2];
    std::vector<char> buffer(5121);
    // The floor: the record list in one read, then one pread per record of its bytes.
    const double floorRead = Seconds(
        [&] {
            const int fd = ::open(file.c_str(), O_RDONLY);
            const std::size_t n = kRecords + 1;
            std::string list(quillforge::RecordListBytes(n), '\0');
            if (::pread(fd, list.data(), list.size(), quillforge::pdb::kHeaderSize) != static_cast<ssize_t>(list.size()))
                std::perror("pread");
            const std::vector<quillforge::TRecordInfo> records = quillforge::ParseRecordList(list, n, bytes.size());
            for (std::size_t r = 1; r < n; ++r)
                if (::pread(fd, buffer.data(), static_cast<std::size_t>(records[r].Length()), records[r].Offset()) < 0) break;
            ::close(fd);
        },
        5);

    long long memorySum = 0;
    const double floorMemory = Seconds([&] { memorySum = quillforge::bench::MemoryFloorRead(file); }, 5);
    const bool pythonIdentical = Slurp(dir + "/python.pdb") == bytes;

    const double buildPeak = quillforge::bench::ChildPeakMiB([&] { quillforge::bench::BuildBenchDatabase(dir + "/peak"); });
    const double loadPeak = quillforge::bench::ChildPeakMiB([&] { ReadAll(file); });

    std::printf("records: %d (+ system record), file: %zu bytes, Palm::PDB wrote %s bytes\n", kRecords, bytes.size(),
                identical ? "the same" : "DIFFERENT");
    std::printf("writer: library %.1f ms, Palm::PDB %.1f ms (%.1fx faster), one write %.2f ms (%.1fx the floor)\n",
                write * 1e3, peerWrite * 1e3, peerWrite / write, floorWrite * 1e3, write / floorWrite);
    std::printf("reader: library %.1f ms, Palm::PDB %.1f ms (%.1fx faster), one pread per record %.1f ms (%.1fx the floor)\n",
                read * 1e3, peerRead.seconds * 1e3, peerRead.seconds / read, floorRead * 1e3, read / floorRead);
    std::printf("reader: memory floor (one read of the file, each record copied and decoded) %.2f ms (%.1fx the floor)\n",
                floorMemory * 1e3, read / floorMemory);
    std::printf("memory: peak resident size %.1f MiB building, %.1f MiB loading and reading (checksum %lld)\n",
                buildPeak, loadPeak, sum);
    std::printf("python (%s): build %.1f ms (%.1fx faster than Palm::PDB, %s bytes); read as dicts %.1f ms "
                "(%.1fx faster than Palm::PDB, checksum %s); read with rows() %.1f ms (%.1fx faster, checksum %s)\n",
                QF_PYTHON, pythonWrite * 1e3, peerWrite / pythonWrite, pythonIdentical ? "the same" : "DIFFERENT",
                pythonRead.seconds * 1e3, peerRead.seconds / pythonRead.seconds,
                pythonRead.checksum == sum ? "the same" : "DIFFERENT", pythonRows.seconds * 1e3,
                peerRead.seconds / pythonRows.seconds, pythonRows.checksum == sum ? "the same" : "DIFFERENT");
#ifdef QF_TOOL_PATH
    const bool toolOk = quillforge::bench::CompareTool(dir, QF_TOOL_PATH, file, kRecords);
#else
    const bool toolOk = true;
    std::printf("tool: not built (QUILLFORGE_TOOLS is OFF)\n");
#endif
    const bool largestOk = quillforge::bench::LargestPeaks(dir, kRecords);
    std::filesystem::remove_all(dir);
    const bool pythonOk = pythonWrite > 0 && pythonIdentical && pythonRead.seconds > 0 && pythonRead.checksum == sum &&
                          pythonRows.seconds > 0 && pythonRows.checksum == sum;
    return identical && sum > 0 && peerRead.checksum == sum && pythonOk && memorySum == sum && toolOk && largestOk ? 0
                                                                                                                   : 1;
}
