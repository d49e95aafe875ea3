// ReplayDriver.cpp - a main() for a fuzz target without libFuzzer: every file named on the
// command line, and every file directly inside a folder named there, goes once through
// LLVMFuzzerTestOneInput. Any C++17 compiler builds it, so the seed corpora replay in
// every build the tests run in (native, sanitizers, both Windows builds under Wine); the
// target's own checks abort on a wrong answer and the sanitizers catch the rest.
//
// Each input sits in a heap buffer of exactly its size, so a read one byte past the end
// is an overflow that AddressSanitizer reports. Nothing to replay is a failure: a corpus
// that was not made must not pass as one that ran clean.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

// The files of one argument: itself, or the regular files in it, by name.
bool Collect(const fs::path& argument, std::vector<fs::path>& files) {
    std::error_code error;
    if (fs::is_directory(argument, error)) {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(argument, error))
            if (entry.is_regular_file(error)) found.push_back(entry.path());
        if (error) return false;
        std::sort(found.begin(), found.end());
        files.insert(files.end(), found.begin(), found.end());
        return true;
    }
    if (!fs::is_regular_file(argument, error)) return false;
    files.push_back(argument);
    return true;
}

bool Replay(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return false;
    // A fresh allocation of exactly the file's size (none for an empty file, as libFuzzer).
    std::unique_ptr<std::uint8_t[]> data(bytes.empty() ? nullptr : new std::uint8_t[bytes.size()]);
    std::copy(bytes.begin(), bytes.end(), data.get());
    LLVMFuzzerTestOneInput(data.get(), bytes.size());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<fs::path> files;
    for (int i = 1; i < argc; ++i) {
        if (!Collect(argv[i], files)) {
            std::fprintf(stderr, "%s: not a readable file or folder\n", argv[i]);
            return 1;
        }
    }
    if (files.empty()) {
        std::fprintf(stderr, "no input to replay (usage: %s FILE-OR-FOLDER...)\n", argc > 0 ? argv[0] : "replay");
        return 1;
    }
    for (const fs::path& file : files) {
        std::printf("%s\n", file.string().c_str());
        std::fflush(stdout);  // the last name printed is the input that crashed
        if (!Replay(file)) {
            std::fprintf(stderr, "%s: cannot be read\n", file.string().c_str());
            return 1;
        }
    }
    std::printf("replayed %lu inputs\n", static_cast<unsigned long>(files.size()));
    return 0;
}
