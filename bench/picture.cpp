// picture.cpp - how fast hostile pictures are refused, beside the work on a real one: a
// PNG that declares 65,535 x 65,535 pixels, a JPEG of 5,000 scans (each would cost a pass
// over every coefficient), a 16 MiB PPM cut short by one byte, set against decoding the
// 512 x 512 photo of the tests and adding it, dithered, shrunk to fit a record. Every
// refusal comes from the headers or a walk over the file's structure, before a pixel is
// decoded: its time stays in microseconds whatever the declared size.
#include "Fakes.hpp"

#include "bitmap/PictureField.hpp"
#include "bitmap/PictureImage.hpp"

#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

using namespace quillforge;

std::string Be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

std::string DeclaredPng(std::uint32_t width, std::uint32_t height) {
    return "\x89PNG\r\n\x1a\n" + Be32(13) + "IHDR" + Be32(width) + Be32(height) + std::string("\x08\x02\0\0\0", 5) +
           "CRC!" + Be32(0) + "IEND" + "CRC!";
}

std::string ManyScanJpeg(int scans) {
    std::string j("\xFF\xD8\xFF\xC0\x00\x0B\x08\x1A\x10\x1A\x10\x01\x01\x11\x00", 15);  // 6,672 x 6,672 grey
    for (int i = 0; i < scans; ++i) j += std::string("\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00\x2A", 11);
    return j + "\xFF\xD9";
}

std::string Photo() {
    std::ifstream in(QF_SOURCE_DIR "/tests/fixtures/pictures/photo.jpg", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void Refuse(benchmark::State& state, const std::string& file) {
    for (auto _ : state) {
        try {
            benchmark::DoNotOptimize(DecodePicture(file, "hostile"));
            state.SkipWithError("the picture was not refused");
            break;
        } catch (const QuillforgeError&) {
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}

void BM_RefuseDeclaredHugePng(benchmark::State& state) { Refuse(state, DeclaredPng(65535, 65535)); }
BENCHMARK(BM_RefuseDeclaredHugePng);

void BM_RefuseManyScanJpeg(benchmark::State& state) { Refuse(state, ManyScanJpeg(5000)); }
BENCHMARK(BM_RefuseManyScanJpeg);

void BM_RefuseCutShortPpm(benchmark::State& state) {
    std::string ppm = "P6 2048 2730 255\n";
    ppm.append(std::size_t{2048} * 2730 * 3 - 1, '\x80');
    Refuse(state, ppm);
}
BENCHMARK(BM_RefuseCutShortPpm);

void BM_DecodePhoto(benchmark::State& state) {
    const std::string photo = Photo();
    for (auto _ : state) benchmark::DoNotOptimize(DecodePicture(photo, "photo.jpg"));
}
BENCHMARK(BM_DecodePhoto);

void BM_AddPhotoShrunkToFit(benchmark::State& state) {
    fakes::MemoryFileSystem files;
    fakes::CountingMessageBox messages;
    files.files["photo.jpg"] = Photo();
    TBitmapModule converter;
    for (auto _ : state) {
        DatabaseBuild build;
        AddPictureField(build, converter, files, messages, "photo", "photo.jpg",
                        PictureRequest{0, 0, kDitherRule, true});
        benchmark::DoNotOptimize(build.PendingRecord());
    }
}
BENCHMARK(BM_AddPhotoShrunkToFit)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
