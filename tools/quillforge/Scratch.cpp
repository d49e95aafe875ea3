// Scratch.cpp - the scratch folder, the library session guard and the extension rule.
#include "Scratch.hpp"

#include "LibraryCalls.hpp"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <random>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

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

InputFile::InputFile(const std::string& argument, std::uintmax_t limit) {
    if (argument == "-") {
        std::error_code ec;
        scratch_.emplace(fs::temp_directory_path(ec));
        path_ = (scratch_->Path() / "stdin.pdb").string();
        shown_ = "<stdin>";
        std::ofstream out(path_, std::ios::binary);
        char buffer[65536];
        while (std::cin.read(buffer, sizeof buffer) || std::cin.gcount() > 0) {
            size_ += static_cast<std::uintmax_t>(std::cin.gcount());
            if (size_ > limit)
                throw ToolError("<stdin>: more than " + std::to_string(limit) + " bytes, more than a Palm database can be");
            out.write(buffer, std::cin.gcount());
        }
        if (std::cin.bad() || !out.flush()) throw ToolError("<stdin>: cannot be read");
        return;
    }
    path_ = shown_ = argument;
    std::error_code ec;
    const fs::file_status status = fs::status(argument, ec);
    if (status.type() == fs::file_type::not_found) throw ToolError(argument + ": no such file");
    if (ec) throw ToolError(argument + ": cannot be read (" + ec.message() + ")");
    switch (status.type()) {
        case fs::file_type::regular: break;
        case fs::file_type::directory: throw ToolError(argument + ": is a folder, not a file");
        case fs::file_type::fifo: throw ToolError(argument + ": is a FIFO, not a regular file");
        case fs::file_type::socket: throw ToolError(argument + ": is a socket, not a regular file");
        case fs::file_type::block:
        case fs::file_type::character: throw ToolError(argument + ": is a device, not a regular file");
        default: throw ToolError(argument + ": is not a regular file");
    }
    size_ = fs::file_size(argument, ec);
    if (ec) throw ToolError(argument + ": cannot be read (" + ec.message() + ")");
}

LibrarySession::~LibrarySession() { CloseQuietly(); }

void ReplaceFile(const std::string& path, const std::string& content) {
    const fs::path target(path);
    std::error_code ec;
    if (fs::is_directory(target, ec)) throw ToolError(path + ": is a folder");
    ScratchFolder scratch(target.parent_path());
    const fs::path temp = scratch.Path() / "file";
    {
        std::ofstream out(temp, std::ios::binary);
        if (!out.write(content.data(), static_cast<std::streamsize>(content.size())) || !out.flush())
            throw ToolError(path + ": cannot write the file");
    }
    fs::rename(temp, target, ec);
    if (ec) throw ToolError(path + ": cannot write the file (" + ec.message() + ")");
}

bool StandardOutputIsTerminal() noexcept {
#ifdef _WIN32
    return _isatty(_fileno(stdout)) != 0;
#else
    return isatty(STDOUT_FILENO) == 1;
#endif
}

std::string WithExtension(const std::string& path, const std::string& extension) {
    for (std::size_t i = path.size(); i-- > 0;) {
        const char c = path[i];
        if (c == '.') return path.substr(0, i) + extension;
        if (c == '/' || c == '\\' || c == ':') break;
    }
    return path + extension;
}

}  // namespace qftool
