// compare.cpp - the library against its peer and its floors, in one run, one line a case:
//   writer: build and write the 65,534-record database through the exports (the names
//           formatted before the clock starts; PDBbuild replaces the file the safe way),
//           against Perl Palm::PDB writing the same bytes (checked identical), the same
//           bytes replaced the same safe way (its fsync calls timed apart) and one write()
//           of them;
//   reader: load it and read every record's three fields by name, by field ID, and as
//           three columns (PDBgetNumColumn, PDBgetStrColumn), against Palm::PDB loading
//           and decoding it, the memory floor and one pread() per record;
//   memory: peak resident size of a process that only builds, and of one that only reads;
//   python: the same build (with db.add() and with db.extend()) and reads through the
//           Python binding (bench/python_host.py),
//           against Palm::PDB, the bytes and the checksums checked against the library's;
//   targets: each target figure of the run, met or not.
// Each timing is the best of several runs, the cases of one kind taken in turn so that
// each sees the same load (the hosts time themselves, after start-up). The figures are
// evidence, not assertions: the run fails only when bytes or checksums differ or a
// command fails.
#include "BenchDatabase.hpp"
#include "CompareExtras.hpp"
#include "quillforge.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

using quillforge::bench::kRecords;

double SecondsOf(const std::function<void()>& work) {
    const auto t0 = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The best time of each case over runs rounds, each round running every case once, in turn.
std::vector<double> BestOfEach(const std::vector<std::function<void()>>& cases, int runs) {
    std::vector<double> best(cases.size(), 1e9);
    for (int i = 0; i < runs; ++i)
        for (std::size_t c = 0; c < cases.size(); ++c) best[c] = std::min(best[c], SecondsOf(cases[c]));
    return best;
}

// How a pass reads each record's three fields: by name or by field ID, the text handed out
// by the library (PDBgetStrField, which keeps it until the library unloads) or copied into
// the host's buffer (the Ex forms, which keep nothing).
enum class ReadBy { kName, kId, kNameEx, kIdEx };

// The sum of id, the name's length and qty over every record (-1 when an export refuses),
// read record by record through the queries.
long long ReadRecords(const std::string& file, ReadBy how) {
    long long sum = 0;
    if (PDBload(file.c_str()) != 0) return -1;
    const int n = PDBgetRecordCount();
    char buffer[64];
    for (int r = 1; r < n; ++r) {
        int id = 0, qty = 0, length = 0;
        char* name = nullptr;
        int rc = PDBgetRecord(r);
        switch (how) {
            case ReadBy::kName:
                rc = rc || PDBgetNumField("id", &id) || PDBgetStrField("name", &name) || PDBgetNumField("qty", &qty);
                break;
            case ReadBy::kId:
                rc = rc || PDBgetNumFieldWithID(0, &id) || PDBgetStrFieldWithID(1, &name) ||
                     PDBgetNumFieldWithID(2, &qty);
                break;
            case ReadBy::kNameEx:
                rc = rc || PDBgetNumField("id", &id) || PDBgetStrFieldEx("name", buffer, sizeof buffer, &length) ||
                     PDBgetNumField("qty", &qty);
                name = buffer;
                break;
            case ReadBy::kIdEx:
                rc = rc || PDBgetNumFieldWithID(0, &id) || PDBgetStrFieldWithIDEx(1, buffer, sizeof buffer, &length) ||
                     PDBgetNumFieldWithID(2, &qty);
                name = buffer;
                break;
        }
        if (rc) {
            PDBclose();
            return -1;
        }
        sum += id + qty + static_cast<long long>(std::strlen(name));
    }
    PDBclose();
    return sum;
}

// The same sum read as three columns, one call a field over every record, as a host that
// knows nothing of the texts' size does it: a first guess of the buffer, grown to what
// PDBgetStrColumn says it needs. The arrays are left unfilled, as malloc leaves a C host's
// (the exports fill every value and offset). A record without a field adds nothing for it.
long long ReadColumns(const std::string& file) {
    if (PDBload(file.c_str()) != 0) return -1;
    const int count = PDBgetRecordCount() - 1;
    const auto size = static_cast<std::size_t>(std::max(count, 0));
    const auto ids = std::make_unique_for_overwrite<int[]>(size), qtys = std::make_unique_for_overwrite<int[]>(size),
               offsets = std::make_unique_for_overwrite<int[]>(size);
    const auto idsPresent = std::make_unique_for_overwrite<unsigned char[]>(size),
               qtysPresent = std::make_unique_for_overwrite<unsigned char[]>(size);
    int bufferSize = 16 * count + 1, length = 0;
    auto names = std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(bufferSize));
    int rc = PDBgetNumColumn(0, 1, count, ids.get(), idsPresent.get());
    if (!rc) rc = PDBgetNumColumn(2, 1, count, qtys.get(), qtysPresent.get());
    if (!rc) rc = PDBgetStrColumn(1, 1, count, names.get(), bufferSize, offsets.get(), &length);
    if (rc == 34 && length > bufferSize) {
        bufferSize = length;
        names = std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(bufferSize));
        rc = PDBgetStrColumn(1, 1, count, names.get(), bufferSize, offsets.get(), &length);
    }
    PDBclose();
    if (rc) return -1;
    long long sum = 0;
    for (std::size_t i = 0; i < size; ++i) {
        if (idsPresent[i]) sum += ids[i];
        if (qtysPresent[i]) sum += qtys[i];
        if (offsets[i] < 0) continue;
        // An offset or a text outside what the export said it filled is a wrong answer.
        if (offsets[i] >= length || length > bufferSize) return -1;
        const std::size_t room = static_cast<std::size_t>(length - offsets[i]);
        const std::size_t text = strnlen(names.get() + offsets[i], room);
        if (text == room) return -1;
        sum += static_cast<long long>(text);
    }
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

const char* Same(bool same) { return same ? "the same" : "DIFFERENT"; }

// One line of the targets block: what the target asks, the figure, met or not.
void Target(const char* target, const std::string& figure, bool met) {
    std::printf("  %-62s %-28s %s\n", target, figure.c_str(), met ? "met" : "not met");
}

// num / den, or NaN (which meets no target) when either is no figure: a host that failed
// has a negative time.
double RatioOf(double num, double den) { return num > 0 && den > 0 ? num / den : std::nan(""); }

std::string Times(double ratio) {
    if (std::isnan(ratio)) return "no figure";
    char text[32];
    // Two decimals below 10, so that a figure beside a limit such as 1.5x shows which side it is on.
    std::snprintf(text, sizeof text, ratio < 10 ? "%.2fx" : "%.1fx", ratio);
    return text;
}

// "N.Nx faster", or "no ratio" when a time is no figure; than names the peer when given.
std::string Faster(double ratio, const std::string& than = "") {
    return std::isnan(ratio) ? "no ratio" : Times(ratio) + " faster" + (than.empty() ? "" : " than " + than);
}

std::string Ms(double seconds) {
    if (seconds < 0) return "FAILED";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f ms", seconds * 1e3);
    return text;
}

}  // namespace

int main() {
    setenv("SOURCE_DATE_EPOCH", "1700000000", 1);
    const std::string dir =
        (std::filesystem::temp_directory_path() / ("quillforge-compare-" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(dir);
    const std::string base = dir + "/bench", file = base + ".pdb", peerFile = dir + "/peer.pdb";
    const std::string peer = "perl " QF_SOURCE_DIR "/bench/palm_pdb_peer.pl";
    const std::string python =
        "QUILLFORGE_LIBRARY='" QF_LIBRARY_FILE "' '" QF_PYTHON "' " QF_SOURCE_DIR "/bench/python_host.py";
    constexpr int kRuns = 7, kHostRuns = 5;

    // The peaks first, while this process holds next to nothing that its children would
    // inherit (the reads below keep every text PDBgetStrField hands out).
    bool peaksOk = quillforge::bench::BuildBenchDatabase(base), peakRun = false;
    const double buildPeak = quillforge::bench::ChildPeakMiB(
        [&] { _exit(quillforge::bench::BuildBenchDatabase(dir + "/peak") ? 0 : 1); }, &peakRun);
    peaksOk = peaksOk && peakRun;
    const double loadPeak =
        quillforge::bench::ChildPeakMiB([&] { _exit(ReadRecords(file, ReadBy::kName) > 0 ? 0 : 1); }, &peakRun);
    peaksOk = peaksOk && peakRun;
    const quillforge::bench::LargestFigures largest = quillforge::bench::LargestPeaks(dir, kRecords);

    // Writer. The build, the safe replacement of the same bytes and one write of them, in
    // turn (the write, a floor, thrice a round). The build's own flush is not visible from
    // outside the library, so the replacement's best flush stands for it: the best build
    // holds at least the best flush, so the difference does not flatter the library.
    const std::vector<std::string> names = quillforge::bench::BenchNames();
    bool built = quillforge::bench::BuildBenchDatabase(base, names);
    const std::string bytes = Slurp(file);
    bool replaced = true, wrote = true;
    double replaceFlush = 1e9;
    const std::function<void()> oneWriteCase = [&] {
        const int fd = ::open((dir + "/floor").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        wrote = fd >= 0 && ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) && wrote;
        if (fd >= 0) ::close(fd);
    };
    const quillforge::bench::BenchColumns benchColumns = quillforge::bench::MakeBenchColumns(names);
    const std::string columnsBase = dir + "/columns";
    bool builtColumns = true;
    const std::vector<double> writer =
        BestOfEach({[&] { built = quillforge::bench::BuildBenchDatabase(base, names) && built; },
                    [&] { builtColumns = quillforge::bench::BuildBenchDatabaseColumns(columnsBase, benchColumns) && builtColumns; },
                    [&] {
                        const quillforge::bench::SafeReplaceTimes times =
                            quillforge::bench::SafeReplace(dir + "/replaced.pdb", bytes);
                        replaced = times.ok && replaced;
                        replaceFlush = std::min(replaceFlush, times.flushSeconds);
                    },
                    oneWriteCase, oneWriteCase, oneWriteCase},
                   kRuns);
    const double build = writer[0], buildColumns = writer[1], replace = writer[2],
                 oneWrite = *std::min_element(writer.begin() + 3, writer.end());
    const double buildUnflushed = build - replaceFlush;
    const std::vector<HostRun> writes =
        RunHosts({peer + " write " + peerFile, python + " write " + dir + "/python",
                  python + " extend " + dir + "/python-extend"},
                 kHostRuns);
    const double peerWrite = writes[0].seconds, pythonWrite = writes[1].seconds, pythonExtend = writes[2].seconds;
    const bool identical = built && Slurp(file) == bytes && Slurp(peerFile) == bytes;
    const bool columnsIdentical = builtColumns && Slurp(columnsBase + ".pdb") == bytes;

    // Reader: the three ways through the exports and the two floors, in turn.
    long long byName = 0, byId = 0, byNameEx = 0, byIdEx = 0, columns = 0, memorySum = 0;
    std::vector<char> buffer(5121);
    const std::vector<double> reader = BestOfEach(
        {[&] { byName = ReadRecords(file, ReadBy::kName); }, [&] { byId = ReadRecords(file, ReadBy::kId); },
         [&] { byNameEx = ReadRecords(file, ReadBy::kNameEx); }, [&] { byIdEx = ReadRecords(file, ReadBy::kIdEx); },
         [&] { columns = ReadColumns(file); }, [&] { memorySum = quillforge::bench::MemoryFloorRead(file); },
         [&] {
             // The record list in one read, then one pread per record of its bytes.
             const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
             const std::size_t n = kRecords + 1;
             std::string list(quillforge::RecordListBytes(n), '\0');
             if (::pread(fd, list.data(), list.size(), quillforge::pdb::kHeaderSize) !=
                 static_cast<ssize_t>(list.size()))
                 std::perror("pread");
             const std::vector<quillforge::TRecordInfo> records = quillforge::ParseRecordList(list, n, bytes.size());
             for (std::size_t r = 1; r < n; ++r)
                 if (::pread(fd, buffer.data(), static_cast<std::size_t>(records[r].Length()), records[r].Offset()) < 0)
                     break;
             ::close(fd);
         }},
        kRuns);
    const double readByName = reader[0], readById = reader[1], readByNameEx = reader[2], readByIdEx = reader[3],
                 readColumns = reader[4], floorMemory = reader[5], floorPread = reader[6];
    // What every read must add up to, from the values the build put in.
    long long sum = 0;
    for (int i = 0; i < kRecords; ++i)
        sum += i + static_cast<long long>(names[static_cast<std::size_t>(i)].size()) + (7 * i) % 50000;
    const std::vector<HostRun> reads = RunHosts(
        {peer + " read " + file, python + " read " + file, python + " rows " + file, python + " columns " + file},
        kHostRuns);
    const HostRun &peerRead = reads[0], &pythonRead = reads[1], &pythonRows = reads[2], &pythonColumns = reads[3];
    const bool pythonIdentical = Slurp(dir + "/python.pdb") == bytes,
               pythonExtendIdentical = Slurp(dir + "/python-extend.pdb") == bytes;

    std::printf("records: %d (+ system record), file: %zu bytes, Palm::PDB wrote %s bytes\n", kRecords, bytes.size(),
                Same(identical));
    // The safe replacement costs more than its fsync calls: a file flushed once makes the
    // rename over it free its blocks. Its whole cost beyond one write (the temporary, the
    // two flushes, the rename) is measured on the same bytes and reported apart; what is
    // left of a build is the library's own work and one write's worth.
    const double replaceExtra = replace - oneWrite;
    const bool writerOk = wrote && replaced;
    const double buildOwn = build - replaceExtra, buildColumnsOwn = buildColumns - replaceExtra;
    const double buildRatio = RatioOf(peerWrite, build), buildOwnRatio = RatioOf(peerWrite, buildOwn),
                 writeRatio = built && writerOk ? RatioOf(buildOwn, oneWrite) : std::nan(""),
                 flushOnlyRatio = built && writerOk ? RatioOf(buildUnflushed, oneWrite) : std::nan("");
    const double columnsBuildRatio = RatioOf(peerWrite, buildColumns),
                 columnsOwnRatio = RatioOf(peerWrite, buildColumnsOwn),
                 columnsWriteRatio = columnsIdentical && writerOk ? RatioOf(buildColumnsOwn, oneWrite) : std::nan("");
    std::printf("writer: library %.1f ms (adds and PDBbuild, its safe replacement in it), Palm::PDB %s (%s)\n",
                build * 1e3, Ms(peerWrite).c_str(), Faster(buildRatio).c_str());
    std::printf(
        "writer: the same bytes replaced the safe way %.2f ms, of it fsync of the file and the folder %.2f ms%s\n",
        replace * 1e3, replaceFlush * 1e3, replaced ? "" : " (a step FAILED)");
    std::printf("writer: one write %.2f ms%s; the library without the flush %.1f ms (%s the floor; %.1fx with it)\n",
                oneWrite * 1e3, wrote ? "" : " (FAILED)", buildUnflushed * 1e3, Times(flushOnlyRatio).c_str(),
                build / oneWrite);
    std::printf("writer: the library with the safe replacement's cost beyond one write (%.2f ms) apart %.1f ms "
                "(%s, %s one write)\n",
                replaceExtra * 1e3, buildOwn * 1e3, Faster(buildOwnRatio).c_str(), Times(writeRatio).c_str());
    std::printf("writer as columns (one PDBaddColumns): library %.1f ms, %s bytes, Palm::PDB %s (%s); with the "
                "replacement's cost apart %.1f ms (%s, %s one write)\n",
                buildColumns * 1e3, Same(columnsIdentical), Ms(peerWrite).c_str(), Faster(columnsBuildRatio).c_str(),
                buildColumnsOwn * 1e3, Faster(columnsOwnRatio).c_str(), Times(columnsWriteRatio).c_str());
    const struct {
        const char* how;
        double seconds;
        long long checksum;
    } readings[] = {
        {"by name", readByName, byName},
        {"by field ID", readById, byId},
        {"by name (Ex texts)", readByNameEx, byNameEx},
        {"by field ID (Ex texts)", readByIdEx, byIdEx},
        {"as columns", readColumns, columns}};
    for (const auto& r : readings)
        std::printf("reader %s: library %.1f ms, Palm::PDB %s (%s), %.1fx the memory floor, checksum %s\n", r.how,
                    r.seconds * 1e3, Ms(peerRead.seconds).c_str(), Faster(RatioOf(peerRead.seconds, r.seconds)).c_str(),
                    r.seconds / floorMemory, Same(r.checksum == sum));
    std::printf(
        "reader: memory floor (one read of the file, each record copied and decoded) %.2f ms, checksum %s; "
        "record list once, one pread per record %.1f ms\n",
        floorMemory * 1e3, Same(memorySum == sum), floorPread * 1e3);
    std::printf(
        "memory: peak resident size %.1f MiB building, %.1f MiB loading and reading%s (checksum %lld, "
        "Palm::PDB's %s)\n",
        buildPeak, loadPeak, peaksOk ? "" : " (a run FAILED)", sum, Same(peerRead.checksum == sum));
    std::printf("python (%s): build %s (%s, %s bytes)\n", QF_PYTHON, Ms(pythonWrite).c_str(),
                Faster(RatioOf(peerWrite, pythonWrite), "Palm::PDB").c_str(), Same(pythonIdentical));
    std::printf("python: build with db.extend() %s (%s, %s bytes)\n", Ms(pythonExtend).c_str(),
                Faster(RatioOf(peerWrite, pythonExtend), "Palm::PDB").c_str(), Same(pythonExtendIdentical));
    const struct {
        const char* how;
        const HostRun& run;
    } pythonReads[] = {{"as dicts", pythonRead}, {"with rows()", pythonRows}, {"as columns (column())", pythonColumns}};
    for (const auto& r : pythonReads)
        std::printf("python: read %s %s (%s, checksum %s)\n", r.how, Ms(r.run.seconds).c_str(),
                    Faster(RatioOf(peerRead.seconds, r.run.seconds), "Palm::PDB").c_str(), Same(r.run.checksum == sum));
#ifdef QF_TOOL_PATH
    const bool toolOk = quillforge::bench::CompareTool(dir, QF_TOOL_PATH, file, kRecords);
#else
    const bool toolOk = true;
    std::printf("tool: not built (QUILLFORGE_TOOLS is OFF)\n");
#endif
    quillforge::bench::PrintLargest(largest, kRecords);
    std::filesystem::remove_all(dir);

    std::printf("targets:\n");
    Target("building at least 100x Palm::PDB (the safe replacement apart)", Times(buildOwnRatio),
           buildOwnRatio >= 100);
    Target("building within 3x one write (the safe replacement apart)", Times(writeRatio), writeRatio <= 3);
    Target("building as columns at least 100x Palm::PDB (replacement apart)", Times(columnsOwnRatio),
           columnsOwnRatio >= 100);
    Target("building as columns within 3x one write (replacement apart)", Times(columnsWriteRatio),
           columnsWriteRatio <= 3);
    for (const auto& r : readings) {
        const std::string how = r.how;
        const double peerRatio = RatioOf(peerRead.seconds, r.seconds), floorRatio = RatioOf(r.seconds, floorMemory);
        Target(("reading " + how + " at least 100x Palm::PDB").c_str(), Times(peerRatio), peerRatio >= 100);
        Target(("reading " + how + " within 1.5x the memory floor").c_str(), Times(floorRatio), floorRatio <= 1.5);
    }
    const double pythonRatio = RatioOf(peerRead.seconds, pythonColumns.seconds);
    Target("the Python host reading as columns at least 20x Palm::PDB", Times(pythonRatio), pythonRatio >= 20);
    const double pythonBuildRatio = RatioOf(peerWrite, pythonWrite), pythonExtendRatio = RatioOf(peerWrite, pythonExtend);
    Target("the Python host building with db.add() at least 4x Palm::PDB", Times(pythonBuildRatio),
           pythonBuildRatio >= 4);
    Target("the Python host building with db.extend() at least 4x Palm::PDB", Times(pythonExtendRatio),
           pythonExtendRatio >= 4);
    char peaks[64];
    std::snprintf(peaks, sizeof peaks, "%.1f of %.1f MiB", largest.buildPeak, largest.bound);
    Target("the largest build within 2x the file + 8 MiB", peaks, largest.ok && largest.buildPeak <= largest.bound);
    std::snprintf(peaks, sizeof peaks, "%.1f of %.1f MiB", largest.loadPeak, largest.bound);
    Target("the largest load and read within 2x the file + 8 MiB", peaks,
           largest.ok && largest.loadPeak <= largest.bound);

    bool pythonOk = pythonWrite > 0 && pythonIdentical && pythonExtend > 0 && pythonExtendIdentical;
    for (const auto& r : pythonReads) pythonOk = pythonOk && r.run.seconds > 0 && r.run.checksum == sum;
    bool readsOk = peerRead.checksum == sum && memorySum == sum;
    for (const auto& r : readings) readsOk = readsOk && r.checksum == sum;
    return identical && columnsIdentical && replaced && wrote && peaksOk && readsOk && pythonOk && toolOk && largest.ok ? 0 : 1;
}
