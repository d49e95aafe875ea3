// reader.cpp - reading the 65,534-record database of the writer benchmark (id = i,
// name = "name-i", qty = 7i mod 50000), built through the core into a temporary file:
// PDBload, then every record selected and its three fields queried, by name and by ID,
// through the exports; the three fields as columns (PDBgetNumColumn, PDBgetStrColumn); the
// same through the core classes alone; and the floor, one pread() per record of the same
// bytes (what a reader without its window would cost).
// Peer: bench/palm_pdb_peer.pl read FILE.
#include "database/PdbReader.hpp"
#include "database/PdbWriter.hpp"
#include "frame/LibraryState.hpp"
#include "quillforge.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace quillforge;

constexpr int kRecords = 65534;

// The database file, built once per run and removed at exit.
struct Database {
    std::string path;
    Database() {
        path = (std::filesystem::temp_directory_path() / ("quillforge-bench-reader-" + std::to_string(getpid()) + ".pdb"))
                   .string();
        DatabaseBuild build;
        build.Dictionary().Define("id", fkNumeric);
        build.Dictionary().Define("name", fkString);
        build.Dictionary().Define("qty", fkNumeric);
        char name[32];
        for (int i = 0; i < kRecords; ++i) {
            std::snprintf(name, sizeof name, "name-%d", i);
            build.BeginRecord();
            build.AddEntry(0, i);
            build.AddEntry(1, std::string_view(name));
            build.AddEntry(2, (7 * i) % 50000);
            build.AddRecord();
        }
        WriteDatabase(*platform::SystemPlatform().files, path, DatabaseIdentity{"Bench", "DATA", "BNCH"}, 0,
                      build.Dictionary().SystemRecord(), build.Records());
    }
    ~Database() { std::filesystem::remove(path); }
};

const Database& TheDatabase() {
    static const Database db;
    return db;
}

// What every record's three fields add up to, to check that each pass read them all.
std::int64_t ExpectedSum() {
    std::int64_t sum = 0;
    for (int i = 0; i < kRecords; ++i)
        sum += i + static_cast<std::int64_t>(5 + std::to_string(i).size()) + (7 * i) % 50000;  // "name-" and i
    return sum;
}

template <typename Query>
void ThroughTheExports(benchmark::State& state, Query query) {
    const std::string& path = TheDatabase().path;
    const std::int64_t expected = ExpectedSum();
    for (auto _ : state) {
        if (PDBload(path.c_str()) != 0) {
            state.SkipWithError("PDBload failed");
            break;
        }
        std::int64_t sum = 0;
        for (int r = 1; r <= kRecords; ++r) {
            if (PDBgetRecord(r) != 0) break;
            sum += query();
        }
        PDBclose();
        if (sum != expected) {
            state.SkipWithError("a query answered wrong");
            break;
        }
        state.PauseTiming();
        frame::State().handedOutTexts.clear();  // the texts of this pass; hosts never free them
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}

void ExportsByName(benchmark::State& state) {
    ThroughTheExports(state, [] {
        int id = 0, qty = 0;
        char* name = nullptr;
        if (PDBgetNumField("id", &id) || PDBgetStrField("name", &name) || PDBgetNumField("qty", &qty)) return -1LL;
        return static_cast<long long>(id) + static_cast<long long>(std::strlen(name)) + qty;
    });
}
BENCHMARK(ExportsByName)->Unit(benchmark::kMillisecond);

void ExportsById(benchmark::State& state) {
    ThroughTheExports(state, [] {
        int id = 0, qty = 0;
        char* name = nullptr;
        if (PDBgetNumFieldWithID(0, &id) || PDBgetStrFieldWithID(1, &name) || PDBgetNumFieldWithID(2, &qty))
            return -1LL;
        return static_cast<long long>(id) + static_cast<long long>(std::strlen(name)) + qty;
    });
}
BENCHMARK(ExportsById)->Unit(benchmark::kMillisecond);

// The three fields of every record in three calls, into buffers made once.
void ExportsColumns(benchmark::State& state) {
    const std::string& path = TheDatabase().path;
    const std::int64_t expected = ExpectedSum();
    std::vector<int> ids(kRecords), qtys(kRecords), offsets(kRecords);
    std::vector<unsigned char> present(kRecords);
    std::vector<char> names(16 * kRecords);
    for (auto _ : state) {
        int length = 0;
        if (PDBload(path.c_str()) != 0 || PDBgetNumColumn(0, 1, kRecords, ids.data(), present.data()) != 0 ||
            PDBgetStrColumn(1, 1, kRecords, names.data(), static_cast<int>(names.size()), offsets.data(), &length) != 0 ||
            PDBgetNumColumn(2, 1, kRecords, qtys.data(), present.data()) != 0) {
            PDBclose();
            state.SkipWithError("a column export failed");
            break;
        }
        PDBclose();
        std::int64_t sum = 0;
        for (int i = 0; i < kRecords; ++i)
            sum += ids[i] + qtys[i] + (offsets[i] >= 0 ? static_cast<std::int64_t>(std::strlen(&names[offsets[i]])) : 0);
        if (sum != expected) {
            state.SkipWithError("a column answered wrong");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(ExportsColumns)->Unit(benchmark::kMillisecond);

void CoreById(benchmark::State& state) {
    const std::string& path = TheDatabase().path;
    const std::int64_t expected = ExpectedSum();
    for (auto _ : state) {
        std::int32_t count = 0;
        LoadedDatabase db(*platform::SystemPlatform().files, path, count);
        std::int64_t sum = 0;
        for (int r = 1; r < count; ++r) {
            db.SelectRecord(r);
            sum += *db.NumericField(0) + static_cast<std::int64_t>(db.TextField(1)->size()) + *db.NumericField(2);
        }
        if (sum != expected) {
            state.SkipWithError("a query answered wrong");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(CoreById)->Unit(benchmark::kMillisecond);

// The floor: the record list read once, then one pread() per record into a buffer of
// the reader's size, and nothing else.
void FloorOnePreadPerRecord(benchmark::State& state) {
    const std::string& path = TheDatabase().path;
    const int fd = ::open(path.c_str(), O_RDONLY);
    std::string list(RecordListBytes(kRecords + 1), '\0');
    if (fd < 0 || ::pread(fd, list.data(), list.size(), pdb::kHeaderSize) != static_cast<ssize_t>(list.size())) {
        state.SkipWithError("cannot read the record list");
        return;
    }
    const auto size = static_cast<std::uint64_t>(std::filesystem::file_size(path));
    std::vector<std::pair<std::uint32_t, std::uint32_t>> records;  // offset, length
    for (const TRecordInfo& r : ParseRecordList(list, kRecords + 1, size))
        records.emplace_back(static_cast<std::uint32_t>(r.Offset()), static_cast<std::uint32_t>(r.Length()));
    records.erase(records.begin());  // the system record
    ::close(fd);
    char buffer[5121];
    for (auto _ : state) {
        const int f = ::open(path.c_str(), O_RDONLY);
        std::int64_t bytes = 0;
        for (const auto& [offset, length] : records) bytes += ::pread(f, buffer, length, offset);
        ::close(f);
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(FloorOnePreadPerRecord)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
