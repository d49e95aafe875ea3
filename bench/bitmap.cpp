// bitmap.cpp - ConvertBitmap (read, decode, pack, count runs, code dictionary, encode) on
// 160 x 160 and 1,024 x 768 pictures, a 1-bit one of mixed content (text-like strokes,
// solid areas, noise, white space) and a 24-bit photo-like one (gradients, grain, shadows
// down to pure black), against stb_image decoding the same file alone. Each conversion
// reports pictures per second and ratio_to_decode, its time over the decode's time
// (target: at most 2). The pictures come from the tests' BMP writer and are read from the
// tests' in-memory file system.
#include "BmpWriter.hpp"
#include "Fakes.hpp"

#include "bitmap/PdbBitmpapUnit.hpp"

#include <benchmark/benchmark.h>

#define STBI_NO_STDIO
#include <stb_image.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <tuple>

namespace {

using quillforge::Bytes;

constexpr std::uint32_t kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

// Mixed content: lines of "text" (short strokes), a solid block, a halftone gradient
// (ordered dither), white space.
std::string MixedOneBit(std::uint32_t w, std::uint32_t h) {
    std::mt19937 rng(1);
    const std::uint32_t rowBytes = (w + 7) / 8;
    std::string rows(std::size_t{rowBytes} * h, '\0');  // from the top, 1 = black
    for (std::uint32_t i = 0; i < h; ++i) {
        const std::uint32_t y = h - 1 - i;  // bottom up, the order of the random numbers
        for (std::uint32_t x = 0; x < w; ++x) {
            bool black;
            if (y < h / 2) black = (y % 12) < 8 && (x % 7) < 2 && (rng() % 3) != 0;  // text lines
            else if (x < w / 3) black = y < 3 * h / 4;                              // solid block
            else if (x < 2 * w / 3) black = kBayer[y % 4][x % 4] * w < 16 * (x - w / 3) * 3;  // halftone
            else black = false;                                                      // white space
            if (black) rows[std::size_t{y} * rowBytes + x / 8] |= static_cast<char>(0x80 >> (x % 8));
        }
    }
    return quillforge::test::Bmp1FromRows(w, h, rows, rowBytes);
}

// Photo-like: smooth gradients with grain, and shadows clipped to pure black.
std::string PhotoLike(std::uint32_t w, std::uint32_t h) {
    std::mt19937 rng(2);
    std::normal_distribution<double> grain(0, 6);
    quillforge::test::Picture picture(w, h);
    for (std::uint32_t i = 0; i < h; ++i) {
        const std::uint32_t y = h - 1 - i;  // bottom up, the order of the random numbers
        for (std::uint32_t x = 0; x < w; ++x) {
            const double u = double(x) / w, v = double(y) / h;
            const double light = 160 * (0.5 + 0.5 * std::sin(6 * u + 3 * v)) * (0.3 + v) - 40;
            std::uint8_t rgb[3];
            for (int c = 0; c < 3; ++c) {
                const double value = light * (0.8 + 0.1 * c) + grain(rng);
                rgb[c] = static_cast<std::uint8_t>(value <= 0 ? 0 : value >= 255 ? 255 : value);
            }
            picture.At(x, y) = {rgb[2], rgb[1], rgb[0]};
        }
    }
    return quillforge::test::Bmp24(picture);
}

const std::string& File(int kind, std::uint32_t w, std::uint32_t h) {
    static std::map<std::tuple<int, std::uint32_t, std::uint32_t>, std::string> files;
    auto& f = files[{kind, w, h}];
    if (f.empty()) f = kind == 1 ? MixedOneBit(w, h) : PhotoLike(w, h);
    return f;
}

stbi_uc* Decode(const std::string& file) {
    int x, y, n;
    return stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(file.data()), static_cast<int>(file.size()), &x, &y,
                                 &n, 3);
}

// Each conversion is timed against a decode of the same file right after it, outside the
// measured time, so that both see the same machine.
void Convert(benchmark::State& state) {
    const std::string& file = File(static_cast<int>(state.range(0)), static_cast<std::uint32_t>(state.range(1)),
                                   static_cast<std::uint32_t>(state.range(2)));
    quillforge::fakes::MemoryFileSystem files;
    files.files["picture.bmp"] = file;
    quillforge::fakes::CountingMessageBox messages;
    quillforge::TBitmapModule module;
    Bytes data;
    quillforge::CodeDictionary codes;
    std::uint16_t w, h, rb;
    using Clock = std::chrono::steady_clock;
    Clock::duration converting{}, decoding{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        module.ConvertBitmap(files, messages, "picture.bmp", data, codes, w, h, rb);
        benchmark::DoNotOptimize(data.data());
        const auto t1 = Clock::now();
        state.PauseTiming();
        const auto t2 = Clock::now();
        stbi_image_free(Decode(file));
        decoding += Clock::now() - t2;
        messages.shown.clear();
        converting += t1 - t0;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["ratio_to_decode"] = std::chrono::duration<double>(converting) / decoding;
    state.counters["data_bytes"] = static_cast<double>(data.size());
    state.counters["codes"] = static_cast<double>(codes.size());
}

void StbDecodeAlone(benchmark::State& state) {
    const std::string& file = File(static_cast<int>(state.range(0)), static_cast<std::uint32_t>(state.range(1)),
                                   static_cast<std::uint32_t>(state.range(2)));
    for (auto _ : state) {
        stbi_uc* pixels = Decode(file);
        benchmark::DoNotOptimize(pixels);
        stbi_image_free(pixels);
    }
    state.SetItemsProcessed(state.iterations());
}

// Arguments: kind (1: 1-bit mixed content, 24: 24-bit photo-like), width, height.
void Pictures(benchmark::internal::Benchmark* b) {
    b->ArgNames({"bits", "width", "height"});
    for (int kind : {1, 24})
        for (auto [w, h] : {std::pair{160, 160}, std::pair{1024, 768}}) b->Args({kind, w, h});
}

BENCHMARK(Convert)->Apply(Pictures)->Unit(benchmark::kMicrosecond);
BENCHMARK(StbDecodeAlone)->Apply(Pictures)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
