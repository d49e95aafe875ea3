// ErrorsTest.cpp - the texts of the core's exceptions, which become the library's last
// error text: a file error in plain words for each kind of problem, the system's own
// numbers sorted into those kinds, counts written with thousands separated.
#include "common/Errors.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <cerrno>
#endif

using namespace quillforge;
using ::testing::HasSubstr;

namespace {

// The text depends on the operation as well as the problem: "create" with Missing blames the
// folder, since a file about to be created is expected not to exist, while "open" with Missing
// blames the file itself. The last row is told apart by its operation alone, because it shares
// FileProblem::Other with "rename" and yet has its own sentence. Rewording an operation string can
// therefore change which message comes out.
TEST(Errors, FileErrorsSayWhatHappenedToWhichFile) {
    const struct {
        const char* operation;
        FileProblem problem;
        const char* text;
    } rows[] = {
        {"open", FileProblem::Missing, "the file 'a.pdb' does not exist"},
        {"create", FileProblem::Missing, "cannot create the file 'a.pdb': its folder does not exist"},
        {"open", FileProblem::HeldOpen, "the file 'a.pdb' is held open by another program"},
        {"create", FileProblem::Denied, "access to the file 'a.pdb' is denied (create)"},
        {"rename", FileProblem::Other, "rename failed for the file 'a.pdb'"},
        {"open (not a regular file)", FileProblem::Other, "the file 'a.pdb' is not a regular file on a disk"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        const FileError e("a.pdb", row.operation, row.problem);
        // Wrapping what() in a std::string makes this compare characters; two plain char pointers
        // would be compared by address.
        EXPECT_EQ(row.text, std::string(e.what()));
        EXPECT_EQ(row.problem, e.problem());
        EXPECT_EQ("a.pdb", e.path());
    }
}

// Several numbers of the system fall into one kind, so a missing file and a missing folder both
// give Missing. A number without a kind of its own, a full disk here or 0, falls to Other.
TEST(Errors, SystemErrorNumbersAreSorted) {
#if defined(_WIN32)
    const int missing = ERROR_FILE_NOT_FOUND, noFolder = ERROR_PATH_NOT_FOUND, held = ERROR_SHARING_VIOLATION,
              denied = ERROR_ACCESS_DENIED, other = ERROR_DISK_FULL;
#else
    const int missing = ENOENT, noFolder = ENOTDIR, held = EWOULDBLOCK, denied = EACCES, other = ENOSPC;
#endif
    EXPECT_EQ(FileProblem::Missing, ClassifySystemError(missing));
    EXPECT_EQ(FileProblem::Missing, ClassifySystemError(noFolder));
    EXPECT_EQ(FileProblem::HeldOpen, ClassifySystemError(held));
    EXPECT_EQ(FileProblem::Denied, ClassifySystemError(denied));
    EXPECT_EQ(FileProblem::Other, ClassifySystemError(other));
    EXPECT_EQ(FileProblem::Other, ClassifySystemError(0));
    // Given a number in place of a FileProblem, the constructor keeps it for systemError(), and
    // the text follows from its kind.
    const FileError full("b.pdb", "write", other);
    EXPECT_THAT(full.what(), HasSubstr("write failed for the file 'b.pdb'"));
    EXPECT_THAT(full.what(), HasSubstr(std::to_string(other))) << "the system's number is kept";
    EXPECT_EQ(other, full.systemError());
    // The whole text is compared here, so for a file held open the sentence must stand alone,
    // without the number that the Other text carries.
    EXPECT_STREQ("the file 'c' is held open by another program", FileError("c", "lock", held).what());
}

// what() joins the detail and the offset, "the entry runs past the end" and 82 giving "... at byte
// 82", while detail() stays free of the position so that a caller can word it differently.
TEST(Errors, FormatErrorsKeepTheirPositionApart) {
    const FormatError e("the entry runs past the end", 82);
    EXPECT_STREQ("the entry runs past the end at byte 82", e.what());
    EXPECT_EQ("the entry runs past the end", e.detail());
    EXPECT_EQ(82, e.offset());
}

// The rows stand on both sides of the first separator, 999 and 1,000, and go up to the largest
// 32-bit value. 1000 also shows that a group keeps its leading zeros: "1,000", not "1,0".
TEST(Errors, CountsHaveTheirThousandsSeparated) {
    const struct {
        std::uint64_t n;
        const char* text;
    } rows[] = {{0, "0"}, {999, "999"}, {1000, "1,000"}, {65534, "65,534"}, {5568640, "5,568,640"},
                {4294967295u, "4,294,967,295"}};
    for (const auto& row : rows) EXPECT_EQ(row.text, Thousands(row.n));
}

}  // namespace
