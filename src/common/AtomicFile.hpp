// AtomicFile.hpp - writing a whole file so that readers see either the old file or the
// complete new one: the bytes go to a temporary beside the target, which is renamed over
// it only after every write and the close succeeded. Writes are buffered.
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
    void Flush();

private:
    platform::OutputFile& file_;
    std::vector<char> buffer_;
    std::size_t used_ = 0;
};

// The temporary file's name for a target.
std::string TemporaryNameFor(const std::string& target);

// Creates the temporary, lets write fill it, closes it and renames it over target. On
// any failure the temporary is removed, target is left as it was and the error goes on.
void WriteFileAtomically(platform::FileSystem& files, const std::string& target,
                         const std::function<void(BufferedWriter&)>& write);

}  // namespace quillforge
