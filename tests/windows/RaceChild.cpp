// RaceChild.cpp - one of the two processes of a race: loads Quillforge.dll and either
// builds the database BASE.pdb ROUNDS times, of RECORDS records whose values start at
// OFFSET (RaceTest.cpp), or raises the install flags of users FIRST, FIRST + 2, ... below
// COUNT (HotSyncTest.cpp). Exits with 0 when every call answered as it must.
//   windows_race_child BASE RECORDS OFFSET ROUNDS
//   windows_race_child flags FIRST COUNT
#include "Library.hpp"

#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "flags") {
        try {
            quillforge::test::Library q;  // the start-up reads the users now
            for (int i = std::atoi(argv[2]); i < std::atoi(argv[3]); i += 2)
                if (q.PDBsetInstallFlag(i) != 0) return 6;
        } catch (...) {
            return 5;
        }
        return 0;
    }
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
