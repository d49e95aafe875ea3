// Errors.hpp - the exception classes that the core throws and the export layer maps to
// result codes. Each one says where the failure happened (a file, an offset, a limit).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace quillforge {

// n with thousands separated by commas, as the error texts write counts: "65,534".
inline std::string Thousands(std::uint64_t n) {
    const std::string digits = std::to_string(n);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

class QuillforgeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What went wrong with a file, in the terms a host's user understands. The platform
// layer's system error numbers are sorted into these by ClassifySystemError.
enum class FileProblem { Other, Missing, HeldOpen, Denied };

// The problem that a system error number (errno on POSIX, GetLastError() on Windows)
// stands for, and its own wording ("system error 5" where the system has none).
FileProblem ClassifySystemError(int systemError) noexcept;
std::string SystemErrorText(int systemError);

// A file could not be created, opened, read, written, renamed or closed, or is not a
// file the operation takes (a folder, a device, a FIFO). The text says which file and why
// in plain words: "the file 'a.pdb' is held open by another program", "replace failed
// for the file 'out': is a FIFO, not a file". A reason given by the thrower (what the
// platform layer found) is kept in the text; a system error number is sorted into the
// problems above and its own wording added.
class FileError : public QuillforgeError {
public:
    FileError(const std::string& path, const std::string& operation, int systemError = 0)
        : FileError(path, operation, systemError, ClassifySystemError(systemError), std::string()) {}
    FileError(const std::string& path, const std::string& operation, FileProblem problem)
        : FileError(path, operation, 0, problem, std::string()) {}
    FileError(const std::string& path, const std::string& operation, int systemError, const std::string& reason)
        : FileError(path, operation, systemError, ClassifySystemError(systemError), reason) {}
    const std::string& path() const noexcept { return path_; }
    int systemError() const noexcept { return systemError_; }
    FileProblem problem() const noexcept { return problem_; }

private:
    FileError(const std::string& path, const std::string& operation, int systemError, FileProblem problem,
              const std::string& reason)
        : QuillforgeError(Describe(path, operation, systemError, problem, reason)), path_(path),
          systemError_(systemError), problem_(problem) {}
    static std::string Describe(const std::string& path, const std::string& operation, int systemError,
                                FileProblem problem, const std::string& reason) {
        const std::string file = "the file '" + path + "'";
        const bool creating = operation.rfind("create", 0) == 0;
        // A reason of the thrower's own says more than the problem's plain words: it
        // follows them. (The system's wording of the number comes from SystemErrorText.)
        const bool ownReason = !reason.empty();
        const std::string detail = ownReason ? ": " + reason : std::string();
        if (operation.find("(not a") != std::string::npos) return file + " is not a regular file on a disk";
        switch (problem) {
            case FileProblem::Missing:
                return (creating ? "cannot create " + file + ": its folder does not exist" : file + " does not exist") +
                       (ownReason ? " (" + reason + ")" : std::string());
            case FileProblem::HeldOpen: return file + " is held open by another program" + detail;
            case FileProblem::Denied: return "access to " + file + " is denied (" + operation + ")" + detail;
            case FileProblem::Other: break;
        }
        return operation + " failed for " + file + detail +
               (systemError ? " (" + SystemErrorText(systemError) + ")" : "");
    }
    std::string path_;
    int systemError_;
    FileProblem problem_;
};

// Bytes from outside (a file, a record) do not have the layout they must have.
class FormatError : public QuillforgeError {
public:
    FormatError(const std::string& what, std::int64_t offset)
        : QuillforgeError(what + " at byte " + std::to_string(offset)), detail_(what), offset_(offset) {}
    // What is wrong, without the position.
    const std::string& detail() const noexcept { return detail_; }
    std::int64_t offset() const noexcept { return offset_; }

private:
    std::string detail_;
    std::int64_t offset_;
};

// A bitmap field's sub-fields or compressed data do not describe a picture.
class BitmapDataError : public FormatError {
public:
    using FormatError::FormatError;
};

// A size or count passed one of the library's limits (record length, field count, ...).
class LimitError : public QuillforgeError {
public:
    using QuillforgeError::QuillforgeError;
};

// An argument that the operation cannot take (a negative number, a bad width).
class ArgumentError : public QuillforgeError {
public:
    using QuillforgeError::QuillforgeError;
};

// An index (of a record, an entry, a field) outside the range that holds something.
class IndexError : public ArgumentError {
public:
    using ArgumentError::ArgumentError;
};

// Checked 32-bit arithmetic left the signed range.
class OverflowError : public QuillforgeError {
public:
    using QuillforgeError::QuillforgeError;
};

// An operation that the current state does not allow (no pending record, ...).
class StateError : public QuillforgeError {
public:
    using QuillforgeError::QuillforgeError;
};

// A field name is defined with one kind and used as another.
class KindError : public QuillforgeError {
public:
    using QuillforgeError::QuillforgeError;
};

}  // namespace quillforge
