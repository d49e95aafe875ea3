// NameMemo.hpp - the last few field names a host asked for and the IDs they resolved to.
//
// Hosts name the same few fields record after record, in the same order; folding the case
// of each name and comparing it with the dictionary's costs more than the rest of a query.
// The memo keeps up to four names byte for byte (names of up to 31 bytes) with the ID the
// dictionary's lookup answered. It stays right as long as the names it holds keep their
// IDs, which a dictionary that only grows guarantees: a name that was not found is never
// kept, so a field defined later is found by the lookup.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

namespace quillforge {

class NameMemo {
public:
    static constexpr std::size_t kSlots = 4;
    static constexpr std::size_t kLongestName = 31;

    // The ID kept for name, or -1 when the memo does not hold it.
    int Find(std::string_view name) const noexcept {
        std::size_t slot = next_;
        for (std::size_t tried = 0; tried < kSlots; ++tried, slot = (slot + 1) % kSlots) {
            const Slot& s = slots_[slot];
            if (s.id >= 0 && s.size == name.size() && Same(s.bytes, name)) {
                next_ = (slot + 1) % kSlots;
                return s.id;
            }
        }
        return -1;
    }

    // Keeps name with its ID (id 0 or more), in place of the slot used longest ago.
    void Keep(std::string_view name, int id) noexcept {
        if (id < 0 || name.size() > kLongestName) return;
        Slot& s = slots_[filled_];
        filled_ = (filled_ + 1) % kSlots;
        if (!name.empty()) std::memcpy(s.bytes, name.data(), name.size());
        s.size = name.size();
        s.id = id;
    }

    void Clear() noexcept {
        for (Slot& s : slots_) s.id = -1;
    }

private:
    struct Slot {
        char bytes[kLongestName];
        std::size_t size = 0;
        int id = -1;
    };
    static bool Same(const char* kept, std::string_view name) noexcept {
        for (std::size_t i = 0; i < name.size(); ++i)
            if (kept[i] != name[i]) return false;
        return true;
    }

    Slot slots_[kSlots];
    mutable std::size_t next_ = 0;  // the slot after the last one found: names come in turn
    std::size_t filled_ = 0;
};

}  // namespace quillforge
