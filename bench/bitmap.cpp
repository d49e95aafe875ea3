// bitmap.cpp - ConvertBitmap (read, decode, pack, count runs, code dictionary, encode) on
// 160 x 160 and 1,024 x 768 pictures, a 1-bit one of mixed content (text-like strokes,
// solid areas, noise, white space) and a 24-bit photo-like one (gradients, grain, shadows
// down to pure black), against stb_image decoding the same file alone. Each conversion
// reports pictures per second and ratio_to_decode, its time over the decode's time
// (target: at most 2).
#include "bitmap/PdbBitmpapUnit.hpp"
#include "common/Errors.hpp"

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

// The one file the benchmark reads, from memory.
class OneFile : public quillforge::platform::FileSystem {
public:
    explicit OneFile(std::string bytes) : bytes_(std::move(bytes)) {}
    std::unique_ptr<quillforge::platform::OutputFile> CreateReplacement(const std::string& p) override { throw quillforge::FileError(p, "create"); }
    std::unique_ptr<quillforge::platform::InputFile> OpenExclusiveRead(const std::string& p) override { return OpenSharedReadWrite(p); }
    std::unique_ptr<quillforge::platform::InputFile> OpenSharedReadWrite(const std::string&) override {
        struct In : quillforge::platform::InputFile {
            const std::string& b;
            explicit In(const std::string& bytes) : b(bytes) {}
            std::uint64_t Size() override { return b.size(); }
            std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t size) override {
                if (offset >= b.size()) return 0;
                const std::size_t n = std::min<std::uint64_t>(size, b.size() - offset);
                std::memcpy(buffer, b.data() + offset, n);
                return n;
            }
        };
        return std::make_unique<In>(bytes_);
    }
    bool Exists(const std::string&) override { return true; }

private:
    std::string bytes_;
};

class Silent : public quillforge::platform::MessageBox {
public:
    void Show(const std::string&, const std::string&) override {}
};

constexpr std::uint32_t kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

void Le(std::string& out, std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

std::string Headers(std::uint32_t w, std::uint32_t h, int bits, std::uint32_t palette, std::uint32_t pixelBytes) {
    const std::uint32_t offset = 54 + 4 * palette;
    std::string out = "BM";
    Le(out, offset + pixelBytes, 4);
    Le(out, 0, 4);
    Le(out, offset, 4);
    Le(out, 40, 4);
    Le(out, w, 4);
    Le(out, h, 4);
    Le(out, 1, 2);
    Le(out, static_cast<std::uint32_t>(bits), 2);
    Le(out, 0, 4);
    Le(out, pixelBytes, 4);
    Le(out, 0, 16);
    return out;
}

// Mixed content: lines of "text" (short strokes), a solid block, a halftone gradient
// (ordered dither), white space.
std::string MixedOneBit(std::uint32_t w, std::uint32_t h) {
    std::mt19937 rng(1);
    const std::uint32_t stride = (w + 31) / 32 * 4;
    std::string out = Headers(w, h, 1, 2, stride * h);
    out += std::string("\xFF\xFF\xFF\x00\x00\x00\x00\x00", 8);
    for (std::uint32_t i = 0; i < h; ++i) {
        const std::uint32_t y = h - 1 - i;
        std::string row(stride, '\0');
        for (std::uint32_t x = 0; x < w; ++x) {
            bool black;
            if (y < h / 2) black = (y % 12) < 8 && (x % 7) < 2 && (rng() % 3) != 0;  // text lines
            else if (x < w / 3) black = y < 3 * h / 4;                              // solid block
            else if (x < 2 * w / 3) black = kBayer[y % 4][x % 4] * w < 16 * (x - w / 3) * 3;  // halftone
            else black = false;                                                      // white space
            if (black) row[x / 8] |= static_cast<char>(0x80 >> (x % 8));
        }
        out += row;
    }
    return out;
}

// Photo-like: smooth gradients with grain, and shadows clipped to pure black.
std::string PhotoLike(std::uint32_t w, std::uint32_t h) {
    std::mt19937 rng(2);
    std::normal_distribution<double> grain(0, 6);
    const std::uint32_t stride = (w * 3 + 3) / 4 * 4;
    std::string out = Headers(w, h, 24, 0, stride * h);
    for (std::uint32_t i = 0; i < h; ++i) {
        const std::uint32_t y = h - 1 - i;
        std::string row(stride, '\0');
        for (std::uint32_t x = 0; x < w; ++x) {
            const double u = double(x) / w, v = double(y) / h;
            const double light = 160 * (0.5 + 0.5 * std::sin(6 * u + 3 * v)) * (0.3 + v) - 40;
            for (int c = 0; c < 3; ++c) {
                const double value = light * (0.8 + 0.1 * c) + grain(rng);
                row[x * 3 + static_cast<std::uint32_t>(c)] = static_cast<char>(value <= 0 ? 0 : value >= 255 ? 255 : value);
            }
        }
        out += row;
    }
    return out;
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
    OneFile files(file);
    Silent messages;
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
