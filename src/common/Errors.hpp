// Errors.hpp - the exception classes that the core throws and the export layer maps to
// result codes. Each one says where the failure happened (a file, an offset, a limit).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace quillforge {

class QuillforgeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A file could not be created, opened, read, written, renamed or closed, or is not a
// file the operation takes (a folder, a device, a FIFO). The message names the operation,
// the path, the reason in words and the system's error number, when there are any:
// "create failed for 'db.pdb': Permission denied (system error 13)".
class FileError : public QuillforgeError {
public:
    FileError(const std::string& path, const std::string& operation, int systemError = 0,
              const std::string& reason = std::string())
        : QuillforgeError(operation + " failed for '" + path + "'" + (reason.empty() ? "" : ": " + reason) +
                          (systemError ? " (system error " + std::to_string(systemError) + ")" : "")),
          path_(path), systemError_(systemError) {}
    const std::string& path() const noexcept { return path_; }
    int systemError() const noexcept { return systemError_; }

private:
    std::string path_;
    int systemError_;
};

// Bytes from outside (a file, a record) do not have the layout they must have.
class FormatError : public QuillforgeError {
public:
    FormatError(const std::string& what, std::int64_t offset)
        : QuillforgeError(what + " at offset " + std::to_string(offset)), offset_(offset) {}
    std::int64_t offset() const noexcept { return offset_; }

private:
    std::int64_t offset_;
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
