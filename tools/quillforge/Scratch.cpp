// Scratch.cpp - the scratch folder, the library session guard and the extension rule.
#include "Scratch.hpp"

#include "LibraryCalls.hpp"

#include <cstdio>
#include <random>
#include <system_error>

namespace qftool {
namespace fs = std::filesystem;

ScratchFolder::ScratchFolder(const fs::path& parent) {
    std::random_device random;
    for (int attempt = 0; attempt < 16; ++attempt) {
        char name[32];
        std::snprintf(name, sizeof name, ".quillforge-%08x", static_cast<unsigned>(random()));
        std::error_code ec;
        fs::path candidate = parent / name;
        if (fs::create_directory(candidate, ec)) {
            path_ = std::move(candidate);
            return;
        }
        if (ec) throw ToolError((parent.empty() ? fs::path(".") : parent).string() + ": cannot write into this folder (" + ec.message() + ")");
    }
    throw ToolError(parent.string() + ": cannot make a scratch folder");
}

ScratchFolder::~ScratchFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

LibrarySession::~LibrarySession() { CloseQuietly(); }

std::string WithExtension(const std::string& path, const std::string& extension) {
    for (std::size_t i = path.size(); i-- > 0;) {
        const char c = path[i];
        if (c == '.') return path.substr(0, i) + extension;
        if (c == '/' || c == '\\' || c == ':') break;
    }
    return path + extension;
}

}  // namespace qftool
