// TemporaryName.hpp - the names of the temporaries that replace files, shared by both
// platform layers: ".NAME.PID.RANDOM.qftmp" beside the target NAME, where PID is the
// writer's process ID in decimal and RANDOM twelve lower-case hexadecimal digits. The
// process ID lets a later writer tell the temporaries of a process that died (killed in
// the middle of a build) from those of one still writing; nothing else is ever taken
// for one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace quillforge::platform {

inline constexpr std::string_view kTemporarySuffix = ".qftmp";
inline constexpr std::size_t kTemporaryRandomDigits = 12;
// Bytes of the target's name kept in its temporary's name: with the dots, a process ID of
// up to 10 digits, the random digits and the suffix, the name stays within the 255 bytes
// any file system takes.
inline constexpr std::size_t kMaxKeptName = 200;

// The temporary's name (no folder) for target name name, process pid and random bits.
inline std::string TemporaryName(std::string_view name, std::uint64_t pid, std::uint64_t random) {
    char tail[64];
    std::snprintf(tail, sizeof tail, ".%llu.%012llx", static_cast<unsigned long long>(pid),
                  static_cast<unsigned long long>(random & 0xFFFFFFFFFFFFull));
    std::string out = ".";
    out += name.substr(0, kMaxKeptName);
    out += tail;
    out += kTemporarySuffix;
    return out;
}

// The process ID in a name of exactly the temporaries' pattern (a non-empty NAME, a
// decimal PID of 1 to 10 digits without a leading zero that fits 31 bits, twelve
// lower-case hexadecimal digits); nullopt for every other name.
inline std::optional<std::uint32_t> TemporaryOwner(std::string_view name) {
    if (name.size() <= kTemporarySuffix.size() || name.substr(name.size() - kTemporarySuffix.size()) != kTemporarySuffix)
        return std::nullopt;
    name.remove_suffix(kTemporarySuffix.size());
    if (name.size() < kTemporaryRandomDigits + 1) return std::nullopt;
    for (char c : name.substr(name.size() - kTemporaryRandomDigits))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
    name.remove_suffix(kTemporaryRandomDigits);
    if (name.back() != '.') return std::nullopt;
    name.remove_suffix(1);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    const std::string_view digits = name.substr(dot + 1);
    if (digits.empty() || digits.size() > 10 || digits.front() == '0') return std::nullopt;
    std::uint64_t pid = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        pid = pid * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (pid > 0x7FFFFFFFu) return std::nullopt;
    // What is left is "." and the target's name.
    if (dot < 2 || name.front() != '.') return std::nullopt;
    return static_cast<std::uint32_t>(pid);
}

}  // namespace quillforge::platform
