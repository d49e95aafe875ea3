// PosixSystem.cpp - message box, clock and the bundle of POSIX services.
#include "platform/posix/PosixPlatform.hpp"
#include "platform/posix/PosixRegistry.hpp"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace quillforge::platform {

void PosixMessageBox::Show(const std::string& text, const std::string& /*caption*/) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
}

std::uint32_t PosixClock::PalmNow() {
    if (auto fixed = PalmTimeFromSourceDateEpoch(std::getenv("SOURCE_DATE_EPOCH"))) return *fixed;
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    localtime_r(&now, &local);
    // Local wall-clock seconds: the Palm OS clock has no time zone.
    const std::int64_t localSeconds = static_cast<std::int64_t>(now) + local.tm_gmtoff;
    return static_cast<std::uint32_t>(localSeconds + kPalmEpochOffset);
}

Platform SystemPlatform() {
    static PosixFileSystem files;
    static PosixRegistry registry;
    static PosixMessageBox messages;
    static PosixClock clock;
    return Platform{&files, &registry, &messages, &clock};
}

}  // namespace quillforge::platform
