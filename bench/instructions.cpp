// instructions.cpp - instructions per export call on the benchmark workload, counted by
// callgrind so that the load of the machine does not move the figures.
//
// Run plainly, it runs itself under `valgrind --tool=callgrind` once per case and prints
// a table; under valgrind (RUNNING_ON_VALGRIND) it runs one case, with instrumentation
// switched on only around the exports being counted: the host's own work (forming the
// names, building the file to read) is not in the figures.
//   bench_instructions             the table (valgrind must be installed)
//   bench_instructions CASE        one case under valgrind (what the table runs)
#include "BenchDatabase.hpp"
#include "quillforge.h"

#include <valgrind/callgrind.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <filesystem>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using quillforge::bench::kRecords;

// Collection on around one export call: COUNT(x) counts x, CALL(x) runs it uncounted.
bool g_counting = false;
struct Counted {
    Counted() {
        if (g_counting) CALLGRIND_TOGGLE_COLLECT;
    }
    ~Counted() {
        if (g_counting) CALLGRIND_TOGGLE_COLLECT;
    }
};
template <typename F>
int Count(bool counted, F call) {
    if (!counted) return call();
    Counted on;
    return call();
}

std::string Scratch() {
    return (std::filesystem::temp_directory_path() / ("quillforge-instructions-" + std::to_string(getpid()))).string();
}

// The build of the benchmark database; which: "all" (the three adds and PDBaddRecord) or
// one export's name.
int Build(const std::string& which) {
    const std::string base = Scratch();
    if (which == "columns") {
        // The same records as one PDBaddColumns, the columns made before counting starts.
        const bool was = g_counting;
        g_counting = false;
        const quillforge::bench::BenchColumns columns =
            quillforge::bench::MakeBenchColumns(quillforge::bench::BenchNames());
        const int ids[] = {0, 1, 2};
        if (PDBopen(base.c_str(), "BNCH", "DATA", "Bench") != 0 || PDBdefineField("id", QF_KIND_NUMBER) ||
            PDBdefineField("name", QF_KIND_TEXT) || PDBdefineField("qty", QF_KIND_NUMBER))
            return 1;
        g_counting = was;
        const int rc = Count(true, [&] {
            return PDBaddColumns(kRecords, 3, ids, columns.values.data(), columns.offsets.data(), columns.texts.data(),
                                 static_cast<int>(columns.texts.size()));
        });
        PDBclose();
        return rc;
    }
    if (PDBopen(base.c_str(), "BNCH", "DATA", "Bench") != 0) return 1;
    const bool all = which == "all";
    char name[32] = "name-";
    for (int i = 0; i < kRecords; ++i) {
        *std::to_chars(name + 5, name + sizeof name - 1, i).ptr = '\0';
        const int qty = (7 * i) % 50000;
        int rc = Count(all || which == "PDBaddNumField", [&] { return PDBaddNumField("id", i); });
        rc |= Count(all || which == "PDBaddStrField", [&] { return PDBaddStrField("name", name); });
        rc |= Count(all || which == "PDBaddNumField", [&] { return PDBaddNumField("qty", qty); });
        rc |= Count(all || which == "PDBaddRecord", [&] { return PDBaddRecord(); });
        if (rc) return 1;
    }
    PDBclose();
    return 0;
}

// Reading every record of the benchmark database: which "byname" or "byid" (PDBgetRecord
// and the three queries, one pass), one export's name (a pass by name, then one by ID), or
// "columns" (the three fields as columns in one call each).
int Read(const std::string& which) {
    const std::string base = Scratch();
    const bool was = g_counting;
    g_counting = false;
    if (!quillforge::bench::BuildBenchDatabase(base)) return 1;
    g_counting = was;
    const std::string file = base + ".pdb";
    if (PDBload(file.c_str()) != 0) return 1;
    const bool all = which == "byname" || which == "byid";
    std::int64_t sum = 0;
    if (which == "columns") {
        std::vector<int> ids(kRecords), qtys(kRecords), offsets(kRecords);
        std::vector<unsigned char> present(kRecords);
        std::vector<char> names(16 * kRecords);
        int length = 0;
        int rc = Count(true, [&] { return PDBgetNumColumn(0, 1, kRecords, ids.data(), present.data()); });
        rc |= Count(true, [&] {
            return PDBgetStrColumn(1, 1, kRecords, names.data(), static_cast<int>(names.size()), offsets.data(), &length);
        });
        rc |= Count(true, [&] { return PDBgetNumColumn(2, 1, kRecords, qtys.data(), present.data()); });
        if (rc) return 1;
        for (int i = 0; i < kRecords; ++i) sum += ids[i] + qtys[i] + static_cast<std::int64_t>(std::strlen(&names[offsets[i]]));
    } else {
        for (int byId = 0; byId < 2; ++byId) {
            if ((which == "byname" && byId) || (which == "byid" && !byId)) continue;
            // The Ex cases take each text into a buffer of the host's instead of a handed-out one.
            const bool ex = which == "PDBgetStrFieldEx" || which == "PDBgetStrFieldWithIDEx";
            char buffer[64];
            int length = 0;
            for (int r = 1; r <= kRecords; ++r) {
                int id = 0, qty = 0;
                char* name = buffer;
                int rc = Count(all || which == "PDBgetRecord", [&] { return PDBgetRecord(r); });
                if (byId) {
                    rc |= Count(all || which == "PDBgetNumFieldWithID", [&] { return PDBgetNumFieldWithID(0, &id); });
                    if (ex)
                        rc |= Count(which == "PDBgetStrFieldWithIDEx",
                                    [&] { return PDBgetStrFieldWithIDEx(1, buffer, sizeof buffer, &length); });
                    else
                        rc |= Count(all || which == "PDBgetStrFieldWithID", [&] { return PDBgetStrFieldWithID(1, &name); });
                    rc |= Count(all || which == "PDBgetNumFieldWithID", [&] { return PDBgetNumFieldWithID(2, &qty); });
                } else {
                    rc |= Count(all || which == "PDBgetNumField", [&] { return PDBgetNumField("id", &id); });
                    if (ex)
                        rc |= Count(which == "PDBgetStrFieldEx",
                                    [&] { return PDBgetStrFieldEx("name", buffer, sizeof buffer, &length); });
                    else
                        rc |= Count(all || which == "PDBgetStrField", [&] { return PDBgetStrField("name", &name); });
                    rc |= Count(all || which == "PDBgetNumField", [&] { return PDBgetNumField("qty", &qty); });
                }
                if (rc) return 1;
                sum += id + qty + static_cast<std::int64_t>(std::strlen(name));
            }
        }
    }
    PDBclose();
    std::filesystem::remove(file);
    std::printf("sum %lld\n", static_cast<long long>(sum));
    return 0;
}

// One case: "build:WHICH" or "read:WHICH".
int RunCase(const std::string& c) {
    const std::size_t colon = c.find(':');
    if (colon == std::string::npos) return 2;
    const std::string part = c.substr(0, colon), which = c.substr(colon + 1);
    g_counting = true;
    if (part == "empty") {
        // The counting's own cost: as many counted calls as a record's reading makes, of
        // nothing.
        volatile int sink = 0;
        for (int i = 0; i < 4 * kRecords; ++i) sink = sink + Count(true, [&] { return sink & 0; });
        return sink;
    }
    if (part == "build") return Build(which);
    if (part == "read") return Read(which);
    return 2;
}

// The instructions callgrind counted in a run, from its output file's "totals:" line.
long long Totals(const std::string& file) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("totals:", 0) == 0 || line.rfind("summary:", 0) == 0) return std::atoll(line.c_str() + line.find(':') + 1);
    return -1;
}

long long Measure(const char* self, const std::string& c) {
    const std::string out = Scratch() + ".callgrind";
    const std::string outArg = "--callgrind-out-file=" + out;
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        if (!std::freopen("/dev/null", "w", stderr) || !std::freopen("/dev/null", "w", stdout)) _exit(127);
        execlp("valgrind", "valgrind", "--tool=callgrind", "--collect-atstart=no", outArg.c_str(), self, c.c_str(),
               static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    const long long n = Totals(out);
    std::filesystem::remove(out);
    return n;
}

struct Row {
    const char* label;
    const char* c;
    double calls;    // calls counted in the case (records, for a record's calls)
    double toggles;  // export calls counted one by one (each adds the counting's own cost)
};

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) return RunCase(argv[1]);
    if (RUNNING_ON_VALGRIND) return RunCase("build:all");
    const double n = kRecords;
    const Row rows[] = {
        {"(the counting's own cost, per call)", "empty:", 4 * n, 0},
        {"build: three adds and PDBaddRecord", "build:all", n, 4 * n},
        {"  PDBaddNumField", "build:PDBaddNumField", 2 * n, 2 * n},
        {"  PDBaddStrField", "build:PDBaddStrField", n, n},
        {"  PDBaddRecord", "build:PDBaddRecord", n, n},
        {"build as columns: a value of PDBaddColumns", "build:columns", 3 * n, 1},
        {"read: PDBgetRecord and three queries by name", "read:byname", n, 4 * n},
        {"read: PDBgetRecord and three queries by ID", "read:byid", n, 4 * n},
        {"  PDBgetRecord", "read:PDBgetRecord", 2 * n, 2 * n},
        {"  PDBgetNumField", "read:PDBgetNumField", 2 * n, 2 * n},
        {"  PDBgetStrField", "read:PDBgetStrField", n, n},
        {"  PDBgetNumFieldWithID", "read:PDBgetNumFieldWithID", 2 * n, 2 * n},
        {"  PDBgetStrFieldWithID", "read:PDBgetStrFieldWithID", n, n},
        {"  PDBgetStrFieldEx (the text into the host's buffer)", "read:PDBgetStrFieldEx", n, n},
        {"  PDBgetStrFieldWithIDEx", "read:PDBgetStrFieldWithIDEx", n, n},
        {"columns: a value of PDBgetNumColumn / PDBgetStrColumn", "read:columns", 3 * n, 3},
    };
    std::printf("Instructions per call, counted by callgrind through the exports (%d records of id, name, qty)\n",
                kRecords);
    std::printf("(per call: the counting's own cost taken out; a record's calls counted as one)\n");
    std::printf("%-56s %14s %10s\n", "case", "instructions", "per call");
    double own = 0;
    for (const Row& row : rows) {
        const long long total = Measure(argv[0], row.c);
        if (total < 0) {
            std::printf("%-56s %14s   (valgrind failed or is missing)\n", row.label, "-");
            continue;
        }
        if (row.toggles == 0) own = static_cast<double>(total) / row.calls;
        const double net = row.toggles == 0 ? own : (static_cast<double>(total) - own * row.toggles) / row.calls;
        std::printf("%-56s %14lld %10.0f\n", row.label, total, net);
    }
    return 0;
}
