// BenchDatabase.hpp - the database every benchmark works on: 65,534 records of three
// fields (id = i, name = "name-i", qty = 7i mod 50000), built through the exports.
#pragma once

#include "quillforge.h"

#include <charconv>
#include <string>

namespace quillforge::bench {

inline constexpr int kRecords = 65534;

// Builds the database to base + ".pdb"; false when any export refuses.
inline bool BuildBenchDatabase(const std::string& base) {
    if (PDBopen(base.c_str(), "BNCH", "DATA", "Bench") != 0) return false;
    // The host's own work stays small beside the library's: "name-" and the digits by
    // std::to_chars (snprintf alone would cost about a third of the library's time).
    char name[32] = "name-";
    for (int i = 0; i < kRecords; ++i) {
        *std::to_chars(name + 5, name + sizeof name - 1, i).ptr = '\0';
        if (PDBaddNumField("id", i) || PDBaddStrField("name", name) || PDBaddNumField("qty", (7 * i) % 50000) ||
            PDBaddRecord()) {
            PDBclose();
            return false;
        }
    }
    const int rc = PDBbuild();
    PDBclose();
    return rc == 0;
}

}  // namespace quillforge::bench
