// RaceChild.cpp - one of the two builders of RaceTest.cpp: loads Quillforge.dll and builds
// the database BASE.pdb ROUNDS times, of RECORDS records whose values start at OFFSET.
// Exits with 0 when every build answered 0.
//   windows_race_child BASE RECORDS OFFSET ROUNDS
#include "Library.hpp"

#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc != 5) return 2;
    const std::string base = argv[1];
    const int records = std::atoi(argv[2]), offset = std::atoi(argv[3]), rounds = std::atoi(argv[4]);
    try {
        quillforge::test::Library q;
        for (int round = 0; round < rounds; ++round) {
            if (q.PDBopen(base.c_str(), "ABCD", "DATA", "Race") != 0) return 3;
            for (int i = 0; i < records; ++i) {
                q.PDBaddNumField("n", i + offset);
                q.PDBaddStrField("t", "some text to make the records longer");
                q.PDBaddRecord();
            }
            const int code = q.PDBbuild();
            q.PDBclose();
            // A build may find the target held by the other builder's rename or by the
            // parent reading it: Windows then refuses the move, and the build answers 11
            // with the target as it was.
            if (code != 0 && code != 11) return 4;
        }
    } catch (...) {
        return 5;
    }
    return 0;
}
