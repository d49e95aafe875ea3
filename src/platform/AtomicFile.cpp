// AtomicFile.cpp - buffered writes into a replacement of the target.
#include "platform/AtomicFile.hpp"

#include <cstring>

namespace quillforge {

BufferedWriter::BufferedWriter(platform::OutputFile& file, std::size_t capacity)
    : file_(file), buffer_(capacity) {}

void BufferedWriter::Write(std::string_view bytes) {
    if (bytes.size() >= buffer_.size()) {
        Flush();
        file_.Write(bytes.data(), bytes.size());
        return;
    }
    if (bytes.size() > buffer_.size() - used_) Flush();
    std::memcpy(buffer_.data() + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
}

void BufferedWriter::Flush() {
    if (used_ == 0) return;
    const std::size_t n = used_;
    used_ = 0;
    file_.Write(buffer_.data(), n);
}

void WriteFileAtomically(platform::FileSystem& files, const std::string& target,
                         const std::function<void(BufferedWriter&)>& write) {
    // The replacement removes its temporary when it goes without a successful Commit.
    const std::unique_ptr<platform::OutputFile> file = files.CreateReplacement(target);
    BufferedWriter out(*file);
    write(out);
    out.Flush();
    file->Commit();
}

}  // namespace quillforge
