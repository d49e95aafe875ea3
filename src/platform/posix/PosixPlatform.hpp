// PosixPlatform.hpp - the POSIX implementations of the platform interfaces.
#pragma once

#include "platform/Platform.hpp"

namespace quillforge::platform {

class PosixFileSystem final : public FileSystem {
public:
    std::unique_ptr<OutputFile> CreateSharedRead(const std::string& path) override;
    std::unique_ptr<InputFile> OpenExclusiveRead(const std::string& path) override;
    std::unique_ptr<InputFile> OpenSharedReadWrite(const std::string& path) override;
    bool Exists(const std::string& path) override;
    void Replace(const std::string& from, const std::string& to) override;
    void Remove(const std::string& path) noexcept override;
};

// Writes the message as one line on standard error: POSIX has no modal box to show.
class PosixMessageBox final : public MessageBox {
public:
    void Show(const std::string& text, const std::string& caption) override;
};

class PosixClock final : public Clock {
public:
    std::uint32_t PalmNow() override;
};

}  // namespace quillforge::platform
