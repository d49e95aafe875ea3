// TemporaryNameTest.cpp - the temporaries' names: what a writer makes reads back as its
// process ID, and only names of exactly that pattern name a process at all.
#include "platform/TemporaryName.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using quillforge::platform::TemporaryName;
using quillforge::platform::TemporaryOwner;

namespace {

TEST(TemporaryName, CarriesTheWritersProcessIdAndReadsBack) {
    EXPECT_EQ(".db.pdb.4242.00000000abcd.qftmp", TemporaryName("db.pdb", 4242, 0xABCD));
    EXPECT_EQ(".a.1.ffffffffffff.qftmp", TemporaryName("a", 1, ~0ull));  // 48 random bits
    for (const std::uint64_t pid : {1ull, 77ull, 2147483647ull}) {
        SCOPED_TRACE(pid);
        EXPECT_EQ(pid, TemporaryOwner(TemporaryName("clients.pdb", pid, 0x123456789ABCull)));
    }
    // A long target name is cut, and the name still fits a file system's 255 bytes.
    const std::string name = TemporaryName(std::string(300, 'n'), 2147483647, 1);
    EXPECT_LE(name.size(), 255u);
    EXPECT_EQ(2147483647u, TemporaryOwner(name));
}

TEST(TemporaryName, OnlyTheExactPatternNamesAProcess) {
    const struct {
        const char* name;
        std::optional<std::uint32_t> owner;
    } rows[] = {
        {".db.pdb.12.0123456789ab.qftmp", 12u},
        {".x.y.z.99.000000000000.qftmp", 99u},           // dots in the target's name
        {"db.pdb.12.0123456789ab.qftmp", std::nullopt},  // no leading dot
        {"..12.0123456789ab.qftmp", std::nullopt},       // no target name
        {".12.0123456789ab.qftmp", std::nullopt},
        {".db.012.0123456789ab.qftmp", std::nullopt},    // leading zero
        {".db.0.0123456789ab.qftmp", std::nullopt},
        {".db.2147483648.0123456789ab.qftmp", std::nullopt},  // beyond any process ID
        {".db.99999999999.0123456789ab.qftmp", std::nullopt},
        {".db.1x.0123456789ab.qftmp", std::nullopt},
        {".db.12.0123456789AB.qftmp", std::nullopt},     // upper-case digits
        {".db.12.0123456789a.qftmp", std::nullopt},      // eleven digits
        {".db.12.0123456789abc.qftmp", std::nullopt},    // thirteen
        {".db.12-0123456789ab.qftmp", std::nullopt},
        {".db.12.0123456789ab.qftmp.bak", std::nullopt},
        {".db.12.0123456789ab.QFTMP", std::nullopt},
        {".db.pdb.0123456789ab.qftmp", std::nullopt},    // no process ID
        {"db.pdb.qftmp", std::nullopt},
        {".qftmp", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.owner, TemporaryOwner(row.name));
    }
}

}  // namespace
