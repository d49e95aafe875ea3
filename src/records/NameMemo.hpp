// NameMemo.hpp - the last few field names a host asked for and the IDs they resolved to.
//
// Hosts name the same few fields record after record, in the same order; folding the case
// of each name and comparing it with the dictionary's costs more than the rest of a query.
// The memo keeps up to four names byte for byte (names of up to 31 bytes) with the ID the
// dictionary's lookup answered. It stays right as long as the names it holds keep their
// IDs, which a dictionary that only grows guarantees: a name that was not found is never
// kept, so a field defined later is found by the lookup.
//
// A host's name comes as a NUL-terminated text: FindText compares it with a kept name
// byte for byte up to its terminating NUL, so it needs no strlen and reads no byte past
// the text's end (a name holding a zero byte is never kept).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace quillforge {

class NameMemo {
public:
    static constexpr std::size_t kSlots = 4;
    static constexpr std::size_t kLongestName = 31;

    // The ID kept for name, or -1 when the memo does not hold it. The slot after the one
    // found last is tried first, inline: names come in turn.
    int Find(std::string_view name) const noexcept {
        const Slot& s = slots_[next_];
        if (s.size == name.size() && Same(s.bytes, name)) {
            next_ = After(next_);
            return s.id;
        }
        return FindOther(name);
    }

    // The ID kept for the NUL-terminated text p (not null), or -1. With asciiOnly only a
    // kept name of ASCII bytes answers: a host that passes UTF-8 names a field by the
    // bytes of the kept Windows-1252 name only where both are ASCII.
    int FindText(const char* p, bool asciiOnly) const noexcept {
        const Slot& s = slots_[next_];
        if (SameText(s, p, asciiOnly)) {
            next_ = s.after;
            return s.id;
        }
        return FindTextOther(p, asciiOnly);
    }

    // Keeps name with its ID (id 0 or more), in place of the slot used longest ago.
    void Keep(std::string_view name, int id) noexcept {
        if (id < 0 || name.size() > kLongestName || name.find('\0') != std::string_view::npos) return;
        Slot& s = slots_[filled_];
        filled_ = (filled_ + 1) % kSlots;
        if (used_ < kSlots) ++used_;
        if (!name.empty()) std::memcpy(s.bytes, name.data(), name.size());
        s.size = name.size();
        s.id = id;
        s.asciiSize = s.size;
        for (const char c : name)
            if (static_cast<unsigned char>(c) >= 0x80) s.asciiSize = kEmpty;
        for (std::size_t slot = 0; slot < kSlots; ++slot) slots_[slot].after = After(slot);
    }

    void Clear() noexcept {
        for (Slot& s : slots_) s = Slot{};
        next_ = filled_ = used_ = 0;
    }

private:
    int FindOther(std::string_view name) const noexcept {
        for (std::size_t slot = 0; slot < kSlots; ++slot) {
            const Slot& s = slots_[slot];
            if (s.size == name.size() && Same(s.bytes, name)) {
                next_ = After(slot);
                return s.id;
            }
        }
        return -1;
    }
    int FindTextOther(const char* p, bool asciiOnly) const noexcept {
        for (std::size_t slot = 0; slot < kSlots; ++slot) {
            const Slot& s = slots_[slot];
            if (SameText(s, p, asciiOnly)) {
                next_ = s.after;
                return s.id;
            }
        }
        return -1;
    }
    static constexpr std::size_t kEmpty = ~std::size_t{0};
    struct Slot {
        char bytes[kLongestName];
        std::size_t size = kEmpty;  // no name's size: an empty slot matches nothing
        std::size_t asciiSize = kEmpty;  // size for a name of ASCII bytes, else kEmpty
        int id = -1;
        std::uint32_t after = 0;  // After(this slot), kept up to date by Keep
    };
    // The kept name against p, byte for byte: the first byte that differs ends the
    // compare, and p's NUL differs from every byte of a kept name, so no byte after it
    // is read.
    static bool SameText(const Slot& s, const char* p, bool asciiOnly) noexcept {
        const std::size_t n = asciiOnly ? s.asciiSize : s.size;
        switch (n) {  // the short names unrolled, each byte still read after the one before
            case 0: return p[0] == '\0';
            case 1: return SameFirst<1>(s.bytes, p);
            case 2: return SameFirst<2>(s.bytes, p);
            case 3: return SameFirst<3>(s.bytes, p);
            case 4: return SameFirst<4>(s.bytes, p);
            case 5: return SameFirst<5>(s.bytes, p);
            case 6: return SameFirst<6>(s.bytes, p);
            case 7: return SameFirst<7>(s.bytes, p);
            case 8: return SameFirst<8>(s.bytes, p);
            default: break;
        }
        if (n > kLongestName) return false;
        for (std::size_t i = 0; i < n; ++i)
            if (s.bytes[i] != p[i]) return false;
        return p[n] == '\0';
    }
    // The n kept bytes against p's first n, in order, and p's NUL after them.
    template <std::size_t N>
    static bool SameFirst(const char* kept, const char* p) noexcept {
        for (std::size_t i = 0; i < N; ++i)
            if (kept[i] != p[i]) return false;
        return p[N] == '\0';
    }
    // The slot tried after slot: the next one filled, or the first after the last filled.
    std::size_t After(std::size_t slot) const noexcept { return slot + 1 < used_ ? slot + 1 : 0; }
    // name's bytes against the kept ones (as many), read in at most two overlapping words
    // for a name of up to 16 bytes; never a byte outside either.
    template <typename Word>
    static bool SameWords(const char* a, const char* b, std::size_t n) noexcept {
        Word x, y, u, v;
        std::memcpy(&x, a, sizeof x);
        std::memcpy(&y, b, sizeof y);
        std::memcpy(&u, a + n - sizeof u, sizeof u);
        std::memcpy(&v, b + n - sizeof v, sizeof v);
        return ((x ^ y) | (u ^ v)) == 0;
    }
    static bool Same(const char* kept, std::string_view name) noexcept {
        const std::size_t n = name.size();
        const char* p = name.data();
        if (n >= 8) {
            if (n <= 16) return SameWords<std::uint64_t>(kept, p, n);
            return std::memcmp(kept, p, n) == 0;
        }
        if (n >= 4) return SameWords<std::uint32_t>(kept, p, n);
        if (n >= 2) return SameWords<std::uint16_t>(kept, p, n);
        return n == 0 || kept[0] == p[0];
    }

    Slot slots_[kSlots];
    mutable std::size_t next_ = 0;  // the slot after the last one found: names come in turn
    std::size_t filled_ = 0;        // the slot the next Keep fills
    std::size_t used_ = 0;          // slots filled so far
};

}  // namespace quillforge
