// writer.cpp - building and writing a database of 65,534 records of three fields
// (id = i, name = "name-i", qty = 7i mod 50000) through the exports, the names formatted
// before the timing, against two floors: one write() of the same bytes, and the same
// write done safely as the library does it (exclusive temporary, write, fsync, rename,
// fsync of the folder), its two fsync calls counted apart as flush_ms.
#include "BenchDatabase.hpp"
#include "quillforge.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using quillforge::bench::kRecords;

std::string Base() {
    return (std::filesystem::temp_directory_path() / ("quillforge-bench-writer-" + std::to_string(getpid()))).string();
}

void BuildAndWrite(benchmark::State& state) {
    const std::string base = Base();
    const std::vector<std::string> names = quillforge::bench::BenchNames();
    for (auto _ : state)
        if (!quillforge::bench::BuildBenchDatabase(base, names)) state.SkipWithError("build failed");
    const auto size = static_cast<std::int64_t>(std::filesystem::file_size(base + ".pdb"));
    state.SetItemsProcessed(state.iterations() * kRecords);
    state.SetBytesProcessed(state.iterations() * size);
    std::filesystem::remove(base + ".pdb");
}
BENCHMARK(BuildAndWrite)->Unit(benchmark::kMillisecond);

void FloorOneWrite(benchmark::State& state) {
    const std::string base = Base() + "-floor";
    if (!quillforge::bench::BuildBenchDatabase(base)) {
        state.SkipWithError("build failed");
        return;
    }
    std::ifstream in(base + ".pdb", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string out = base + ".copy";
    for (auto _ : state) {
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
            state.SkipWithError("write failed");
            break;
        }
        ::close(fd);
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
    std::filesystem::remove(base + ".pdb");
    std::filesystem::remove(out);
}
BENCHMARK(FloorOneWrite)->Unit(benchmark::kMillisecond);

void FloorSafeReplace(benchmark::State& state) {
    const std::string base = Base() + "-safe";
    if (!quillforge::bench::BuildBenchDatabase(base)) {
        state.SkipWithError("build failed");
        return;
    }
    std::ifstream in(base + ".pdb", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string out = base + ".copy";
    double flush = 0;
    for (auto _ : state) {
        const quillforge::bench::SafeReplaceTimes times = quillforge::bench::SafeReplace(out, bytes);
        if (!times.ok) {
            state.SkipWithError("write failed");
            break;
        }
        flush += times.flushSeconds;
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
    if (state.iterations() > 0) state.counters["flush_ms"] = 1e3 * flush / static_cast<double>(state.iterations());
    std::filesystem::remove(base + ".pdb");
    std::filesystem::remove(out);
}
BENCHMARK(FloorSafeReplace)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
