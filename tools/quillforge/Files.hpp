// Files.hpp - how the tool reads its inputs and puts its outputs in place.
//
// Reads never wait: a FIFO, a device or a folder named as an input is refused at once
// (standard input, "-", is the way to read a pipe). Record inputs are read as a stream,
// a buffer at a time (InputStream); their readers bound each line and cell.
//
// Outputs are replaced safely, in plain POSIX calls (no export writes a host's own bytes
// to a file): a file of the tool's own beside the target, created exclusively, flushed
// to disk and renamed over it, the folder flushed. A target that is a link has the file
// it names replaced; a folder, device, FIFO or socket is refused, except where an output
// is a stream (StreamTarget), which goes straight into a device or FIFO.
#pragma once

#include "Csv.hpp"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace qftool {

// What the library says a file that is not a regular one is ("is a FIFO, not a file"),
// from its probe's refusal; "is not a regular file" when it says nothing of the kind.
std::string NotAFile(const std::string& path);

// A descriptor of the regular file at path, read-only: opened without waiting
// (O_NONBLOCK), checked by fstat, then blocking again. ToolError "path: doing: why"
// otherwise ("no such file", or NotAFile's words). The caller closes it.
int OpenRegular(const std::string& path, const std::string& doing);

// The whole of a regular file, at most limit bytes (ToolError beyond, naming the size).
std::string ReadRegularFile(const std::string& path, std::uint64_t limit, const std::string& what = "file");

// An input read a buffer at a time: the regular file at path or, for "-", standard
// input. The file is opened without waiting (O_NONBLOCK) and refused unless fstat says it
// is a regular file; a UTF-8 byte order mark at its start is skipped. ToolError, naming
// source ("<stdin>" for "-"), when it cannot be opened or read.
class InputStream final : public ByteSource {
public:
    InputStream(const std::string& path, std::string source);
    ~InputStream() override;
    InputStream(const InputStream&) = delete;
    InputStream& operator=(const InputStream&) = delete;

    int Get() override { return pos_ < end_ || Fill() ? static_cast<unsigned char>(buffer_[pos_++]) : -1; }
    int Peek() override { return pos_ < end_ || Fill() ? static_cast<unsigned char>(buffer_[pos_]) : -1; }
    std::string_view Buffered() override {
        return pos_ < end_ || Fill() ? std::string_view(buffer_ + pos_, end_ - pos_) : std::string_view();
    }
    void Skip(std::size_t n) override { pos_ += n; }
    const std::string& Source() const noexcept { return source_; }

private:
    bool Fill();

    int fd_ = -1;
    bool own_ = false;
    std::string source_;
    std::size_t pos_ = 0, end_ = 0;
    char buffer_[1 << 16];
};

// The file that an output name stands for: its links followed. ToolError when that is a
// folder, a device, a FIFO, a socket, or a link that names no file.
std::string ResolveOutput(const std::string& path);

// Moves the complete file from (in the same folder as the resolved target) over target:
// it takes the permissions of the file it replaces, is flushed to disk, renamed, and the
// folder flushed. ToolError on failure; from is then left for its scratch folder to go.
void MoveIntoPlace(const std::string& from, const std::string& target);

// Replaces the file at path (or creates it) with bytes: a temporary named as a scratch
// folder is (.quillforge-PID-XXXXXXXX, so that a later run removes it when a kill left
// it) made exclusively beside the file it names, given its permissions, written, flushed,
// renamed over it, the folder flushed. ToolError on failure, the target as it was.
void WriteFileSafely(const std::string& path, std::string_view bytes);

// Writes bytes to a new file of the tool's own at path (which must not exist yet) and
// flushes it to disk; ToolError on failure.
void WriteNewFile(const std::string& path, std::string_view bytes);

// An output stream: a device or FIFO that exists under the name is written straight into
// (opened without waiting: a FIFO nobody reads is an error, not a hang); anything else is
// a file that Commit puts in place through a scratch file. Without Commit nothing is put
// in place.
class StreamTarget {
public:
    explicit StreamTarget(const std::string& path);
    ~StreamTarget();
    StreamTarget(const StreamTarget&) = delete;
    StreamTarget& operator=(const StreamTarget&) = delete;

    std::ostream& Stream();
    // True when the target is a file (the folder of the output then matters for paths).
    bool IsFile() const noexcept { return isFile_; }
    // Flushes the stream; for a file, moves it into place. ToolError on failure.
    void Commit();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    bool isFile_ = true;
};

// The tool holds every path as UTF-8 text. PathOf makes the std::filesystem path of such
// a text and PathText the text of a path; every conversion between the two goes through
// them, since on Windows fs::path(std::string) and path.string() would read and write the
// bytes in the C runtime's narrow code page.
#ifdef _WIN32
std::filesystem::path PathOf(const std::string& utf8);  // ToolError for bytes that are not UTF-8
std::string PathText(const std::filesystem::path& path);
std::string GenericPathText(const std::filesystem::path& path);  // with "/" between names
#else
inline std::filesystem::path PathOf(const std::string& utf8) { return std::filesystem::path(utf8); }
inline std::string PathText(const std::filesystem::path& path) { return path.string(); }
inline std::string GenericPathText(const std::filesystem::path& path) { return path.generic_string(); }
#endif

#ifdef _WIN32
// Windows (FilesWindows.cpp): the tool's paths are UTF-8, converted for the W file API.
std::wstring Wide(const std::string& utf8);          // ToolError for bytes that are not UTF-8
std::string Utf8(const std::wstring& wide);
std::string SystemReason(unsigned long error);        // FormatMessageW's words and the number

// Made first in main: argc and argv become the UTF-8 arguments of the wide command line
// (CommandLineToArgvW), the standard streams binary, the console's output UTF-8.
class WindowsArguments {
public:
    WindowsArguments(int& argc, char**& argv);

private:
    std::vector<std::string> values_;
    std::vector<char*> pointers_;
};
#endif

}  // namespace qftool
