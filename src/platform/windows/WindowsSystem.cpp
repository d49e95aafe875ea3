// WindowsSystem.cpp - message box, clock and the bundle of Windows services.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#undef MessageBox  // the platform interface of that name, not the API's macro

#include "platform/windows/WindowsPlatform.hpp"

namespace quillforge::platform {
namespace {

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day) {
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

// SOURCE_DATE_EPOCH from the process environment. GetEnvironmentVariableA rather than
// getenv: the C runtime's copy misses changes a host makes with SetEnvironmentVariable.
std::optional<std::uint32_t> SourceDateEpoch() {
    char text[32];
    const DWORD length = GetEnvironmentVariableA("SOURCE_DATE_EPOCH", text, sizeof text);
    if (length == 0 || length >= sizeof text) return std::nullopt;  // unset, or too long to be a time
    return PalmTimeFromSourceDateEpoch(text);
}

}  // namespace

std::uint32_t PalmSecondsFromCivil(int year, int month, int day, int hour, int minute, int second) {
    const std::int64_t days = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    const std::int64_t unixSeconds = days * 86400 + hour * 3600 + minute * 60 + second;
    // Wraps like the 32-bit Palm OS clock (after 2040-02-06) instead of overflowing.
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(unixSeconds + kPalmEpochOffset));
}

void WindowsMessageBox::Show(const std::string& text, const std::string& caption) {
    // No owner window is known: MB_TASKMODAL keeps the host's own windows disabled
    // until the box is closed.
    MessageBoxA(nullptr, text.c_str(), caption.c_str(), MB_OK | MB_ICONWARNING | MB_TASKMODAL);
}

std::uint32_t WindowsClock::PalmNow() {
    if (auto fixed = SourceDateEpoch()) return *fixed;
    SYSTEMTIME now {};
    GetLocalTime(&now);  // local wall-clock time: the Palm OS clock has no time zone
    return PalmSecondsFromCivil(now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond);
}

Platform SystemPlatform() {
    static WindowsFileSystem files;
    static WindowsRegistry registry;
    static WindowsMessageBox messages;
    static WindowsClock clock;
    return Platform{&files, &registry, &messages, &clock};
}

}  // namespace quillforge::platform
