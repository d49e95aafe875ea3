// compare.cpp - the library against its peer and its floor, in one run, one line a case:
//   writer: build and write the 65,534-record database through the exports, against Perl
//           Palm::PDB writing the same bytes (checked identical) and one write() of them;
//   reader: load it, select every record and read its three fields by name, against
//           Palm::PDB loading and decoding it and one pread() per record;
//   memory: peak resident size of a process that only builds, and of one that only reads.
// Each timing is the best of several runs. The figures are evidence, not assertions.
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

// Runs a shell command and answers the first number it prints (Perl's own timing).
double PeerSeconds(const std::string& command) {
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return -1;
    double seconds = -1;
    if (std::fscanf(pipe, "%lf", &seconds) != 1) seconds = -1;
    pclose(pipe);
    return seconds;
}

// Peak resident size, in MiB, of a child process running work.
double PeakMiB(const std::function<void()>& work) {
    const pid_t pid = fork();
    if (pid == 0) {
        work();
        _exit(0);
    }
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

}  // namespace

int main() {
    setenv("SOURCE_DATE_EPOCH", "1700000000", 1);
    const std::string dir = (std::filesystem::temp_directory_path() / ("quillforge-compare-" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(dir);
    const std::string base = dir + "/bench", file = base + ".pdb", peerFile = dir + "/peer.pdb";
    const std::string peer = "perl " QF_SOURCE_DIR "/bench/palm_pdb_peer.pl";

    const double write = Seconds([&] { quillforge::bench::BuildBenchDatabase(base); }, 5);
    const std::string bytes = Slurp(file);
    const double peerWrite = PeerSeconds(peer + " write " + peerFile);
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
    const double peerRead = PeerSeconds(peer + " read " + file);
    std::vector<char> buffer(5121);
    // The floor: the record list in one read, then one pread per record of its bytes.
    const double floorRead = Seconds(
        [&] {
            const int fd = ::open(file.c_str(), O_RDONLY);
            const std::size_t n = kRecords + 1;
            std::vector<unsigned char> list(8 * n);
            if (::pread(fd, list.data(), list.size(), 78) != static_cast<ssize_t>(list.size())) std::perror("pread");
            auto offset = [&](std::size_t i) {
                return i == n ? static_cast<unsigned>(bytes.size())
                              : (list[8 * i] << 24u) | (list[8 * i + 1] << 16u) | (list[8 * i + 2] << 8u) | list[8 * i + 3];
            };
            for (std::size_t r = 1; r < n; ++r)
                if (::pread(fd, buffer.data(), offset(r + 1) - offset(r) - 1, offset(r)) < 0) break;
            ::close(fd);
        },
        5);

    long long memorySum = 0;
    const double floorMemory = Seconds([&] { memorySum = quillforge::bench::MemoryFloorRead(file); }, 5);

    const double buildPeak = PeakMiB([&] { quillforge::bench::BuildBenchDatabase(dir + "/peak"); });
    const double loadPeak = PeakMiB([&] { ReadAll(file); });

    std::printf("records: %d (+ system record), file: %zu bytes, Palm::PDB wrote %s bytes\n", kRecords, bytes.size(),
                identical ? "the same" : "DIFFERENT");
    std::printf("writer: library %.1f ms, Palm::PDB %.1f ms (%.1fx faster), one write %.2f ms (%.1fx the floor)\n",
                write * 1e3, peerWrite * 1e3, peerWrite / write, floorWrite * 1e3, write / floorWrite);
    std::printf("reader: library %.1f ms, Palm::PDB %.1f ms (%.1fx faster), one pread per record %.1f ms (%.1fx the floor)\n",
                read * 1e3, peerRead * 1e3, peerRead / read, floorRead * 1e3, read / floorRead);
    std::printf("reader: memory floor (one read of the file, each record copied and decoded) %.2f ms (%.1fx the floor)\n",
                floorMemory * 1e3, read / floorMemory);
    std::printf("memory: peak resident size %.1f MiB building, %.1f MiB loading and reading (checksum %lld)\n",
                buildPeak, loadPeak, sum);
#ifdef QF_TOOL_PATH
    const bool toolOk = quillforge::bench::CompareTool(dir, QF_TOOL_PATH, file, kRecords);
#else
    const bool toolOk = true;
    std::printf("tool: not built (QUILLFORGE_TOOLS is OFF)\n");
#endif
    const bool largestOk = quillforge::bench::LargestPeaks(dir, kRecords);
    std::filesystem::remove_all(dir);
    return identical && sum > 0 && memorySum == sum && toolOk && largestOk ? 0 : 1;
}
