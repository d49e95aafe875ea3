// AtomicFile.hpp - writing a whole file so that readers see either the old file or the
// complete new one, even after a power loss: the bytes go to a temporary of the writer's
// own beside the target (FileSystem::CreateReplacement), which is flushed to disk and
// renamed over it only after every write succeeded. Writes are buffered.
#pragma once

#include "platform/Platform.hpp"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quillforge {

// Collects small writes into large ones.
class BufferedWriter {
public:
    explicit BufferedWriter(platform::OutputFile& file, std::size_t capacity = 1 << 16);
    void Write(std::string_view bytes);
    // Room for size bytes (at most the capacity) in the buffer, flushing it first when it
    // has not that much left: the caller writes them there, then Wrote counts them.
    char* Room(std::size_t size) {
        if (size > buffer_.size() - used_) Flush();
        return buffer_.data() + used_;
    }
    void Wrote(std::size_t size) noexcept { used_ += size; }
    void Flush();

private:
    platform::OutputFile& file_;
    std::vector<char> buffer_;
    std::size_t used_ = 0;
};

// Starts the replacement of target, lets write fill it and commits it. On any failure
// the temporary is removed, target is left as it was and the error goes on.
void WriteFileAtomically(platform::FileSystem& files, const std::string& target,
                         const std::function<void(BufferedWriter&)>& write);

}  // namespace quillforge
