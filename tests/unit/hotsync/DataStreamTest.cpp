// DataStreamTest.cpp - TDataStream over small byte files: where the end flag is set, the
// look-ahead window, SkipTo's read at the end, ReadString outside the window, failed reads,
// and the end of the file seen exactly at every block boundary of the buffer underneath.
#include "Fakes.hpp"
#include "TestSupport.hpp"

#include "common/Errors.hpp"
#include "hotsync/DataStreamUnit.hpp"

#include <string>

using namespace quillforge;
using quillforge::test::Hex;
using quillforge::test::ToHex;

namespace {

// Each test stores bytes in an in-memory file and reads them through a TDataStream, checking the
// answer together with the state a read can change: the last byte, the look-ahead window and the
// end flag. The flag goes up when a read finds nothing, not when the last byte is handed out. Over
// can be called again on the same stream: opening lowers the flag, but the window and the last
// byte carry over from the earlier file.
class DataStream : public ::testing::Test {
protected:
    // A stream open over bytes.
    TDataStream& Over(const std::string& bytes) {
        files.files["f.dat"] = bytes;
        // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void.
        EXPECT_TRUE(stream.Open("f.dat"));
        return stream;
    }
    // The window as hex text, oldest byte first.
    std::string Window() { return ToHex(stream.LookAhead()); }

    // Declared before the stream, which is built on it: members are made in this order and
    // destroyed in reverse.
    fakes::MemoryFileSystem files;
    TDataStream stream{files};
};

TEST_F(DataStream, BeforeOpenAndOverMissingOrEmptyFilesNothingIsRead) {
    EXPECT_TRUE(stream.EndOfData());
    EXPECT_EQ(0, stream.LookAheadSize());
    // 32 is what a failed ReadByte answers. It is also the code of a blank, so only EndOfData
    // tells the two apart.
    EXPECT_EQ(32, stream.ReadByte());
    std::string text = "kept";
    stream.ReadString(3, text);
    EXPECT_EQ("kept", text);
    EXPECT_FALSE(stream.SkipTo(0));

    EXPECT_FALSE(stream.Open("missing.dat"));
    EXPECT_TRUE(stream.EndOfData());
    stream.Close();

    files.files["empty.dat"] = "";
    EXPECT_FALSE(stream.Open("empty.dat"));
    EXPECT_TRUE(stream.EndOfData());
    EXPECT_EQ(32, stream.ReadByte());
    stream.Close();
}

TEST_F(DataStream, ReadingTheLastByteLeavesTheEndFlagForTheNextRead) {
    Over(Hex("41 00 42"));
    EXPECT_FALSE(stream.EndOfData());
    // SkipTo reads its target as well: it passes 41, takes 00, and leaves 42 for the next read.
    EXPECT_TRUE(stream.SkipTo(0));
    EXPECT_EQ(0, stream.LastByte());
    EXPECT_EQ(0x42, stream.ReadByte());
    EXPECT_FALSE(stream.EndOfData());
    EXPECT_EQ(32, stream.ReadByte());
    EXPECT_TRUE(stream.EndOfData());
    EXPECT_EQ(0x42, stream.LastByte());  // the failed read changed nothing
}

TEST_F(DataStream, SkipToStopsAtTheLastByteThenItsNextCallFails) {
    Over(Hex("01 02 03"));
    // False means that the target was not found, not that the end flag is up. This call takes all
    // three bytes and stops with 03 as the last one; the next call has nothing to take, and that
    // raises the flag.
    EXPECT_FALSE(stream.SkipTo(0));
    EXPECT_EQ(3, stream.LastByte());
    EXPECT_FALSE(stream.EndOfData());
    EXPECT_FALSE(stream.SkipTo(0));
    EXPECT_TRUE(stream.EndOfData());

    // A target that is the last byte is found, and the end is not yet seen.
    Over(Hex("01 02 03"));
    EXPECT_TRUE(stream.SkipTo(3));
    EXPECT_FALSE(stream.EndOfData());
}

TEST_F(DataStream, OnlySkipToReadsOnceTheStreamIsExhausted) {
    fakes::FailingFileSystem counting(files);  // never fails; counts every operation
    files.files["f.dat"] = Hex("07");
    TDataStream s(counting);
    ASSERT_TRUE(s.Open("f.dat"));
    EXPECT_EQ(7, s.ReadByte());
    EXPECT_EQ(32, s.ReadByte());
    ASSERT_TRUE(s.EndOfData());

    // The count is taken after the flag is up, so any increase comes from calls made on an
    // exhausted stream.
    const long before = counting.operations;
    EXPECT_EQ(32, s.ReadByte());
    std::string text = "kept";
    s.ReadString(1, text);
    EXPECT_EQ(before, counting.operations);  // neither touched the file
    EXPECT_EQ("kept", text);
    EXPECT_FALSE(s.SkipTo(7));
    EXPECT_EQ(before + 1, counting.operations);  // SkipTo tried one read
    EXPECT_EQ(7, s.LastByte());
}

TEST_F(DataStream, LookAheadSizeMustBeOneThroughTwoHundredFiftyFive) {
    // The values just outside both limits, and a negative one. A refused size must leave the
    // window as it was, here still of size 0.
    for (int bad : {0, 256, -1}) {
        SCOPED_TRACE(bad);
        try {
            stream.SetLookAhead(bad);
            ADD_FAILURE() << "no error";
        } catch (const ArgumentError& e) {
            EXPECT_STREQ("Anticipation value must be 1 thru 255", e.what());
        }
        EXPECT_EQ(0, stream.LookAheadSize());
    }
    stream.SetLookAhead(1);
    EXPECT_EQ(1, stream.LookAheadSize());
    stream.SetLookAhead(255);
    EXPECT_EQ(255, stream.LookAheadSize());
    EXPECT_EQ(std::string(255, '\0'), stream.LookAhead());
}

TEST_F(DataStream, WindowHoldsTheNewestBytesOfReadByteAndSkipTo) {
    Over(Hex("01 02 03 04 05 06 07"));
    // A window of five starts as zeros and new bytes enter on the right. LookAheadAt counts from 1
    // at the oldest byte, so after 01 and 02 they stand at positions 4 and 5.
    stream.SetLookAhead(5);
    stream.ReadByte();
    stream.ReadByte();
    EXPECT_EQ("00 00 00 01 02", Window());
    EXPECT_EQ(1, stream.LookAheadAt(4));
    EXPECT_EQ(2, stream.LookAheadAt(5));
    EXPECT_TRUE(stream.SkipTo(5));  // SkipTo feeds the window too
    EXPECT_EQ("01 02 03 04 05", Window());
    stream.ReadByte();
    stream.ReadByte();
    EXPECT_EQ("03 04 05 06 07", Window());
    EXPECT_EQ(3, stream.LookAheadAt(1));

    // Exhaustion keeps the window; SetLookAhead clears it.
    EXPECT_EQ(32, stream.ReadByte());
    EXPECT_FALSE(stream.SkipTo(0));
    EXPECT_EQ("03 04 05 06 07", Window());
    stream.SetLookAhead(3);
    EXPECT_EQ("00 00 00", Window());
    // The window now has three places, so 4 is out of range although it was valid a moment ago.
    EXPECT_THROW(stream.LookAheadAt(4), ArgumentError);
    EXPECT_THROW(stream.LookAheadAt(0), ArgumentError);
}

TEST_F(DataStream, ReadStringCutsAtZeroMovesOnByCountAndSkipsTheWindow) {
    Over(Hex("09 41 42 00 43 44"));
    stream.SetLookAhead(2);
    EXPECT_EQ(9, stream.ReadByte());
    std::string text = "old";
    // Four bytes are taken, 41 42 00 43, but the text ends before the zero. The position moves by
    // the count and not by the length of the text, so 44 comes next.
    stream.ReadString(4, text);
    EXPECT_EQ("AB", text);
    EXPECT_EQ("00 09", Window());
    EXPECT_EQ(9, stream.LastByte());
    EXPECT_EQ(0x44, stream.ReadByte());  // four bytes on, past the cut

    Over(Hex("41 42 43"));
    text = "old";
    // A count of zero or less succeeds with an empty text, unlike a failed read, which keeps the
    // old one.
    stream.ReadString(0, text);
    EXPECT_EQ("", text);
    text = "old";
    stream.ReadString(-5, text);
    EXPECT_EQ("", text);
    EXPECT_EQ(0x41, stream.ReadByte());  // nothing was read
}

TEST_F(DataStream, ReadStringPastTheEndKeepsTheTextAndSetsTheFlag) {
    Over(Hex("31 32 33 34 35"));
    std::string text = "before";
    // The read is all or nothing: with five bytes left, asking for ten does not give "12345".
    stream.ReadString(10, text);
    EXPECT_EQ("before", text);
    EXPECT_TRUE(stream.EndOfData());

    // Exactly the bytes left: no failed read, so the flag stays down.
    Over(Hex("31 32 33 34 35"));
    stream.ReadString(5, text);
    EXPECT_EQ("12345", text);
    EXPECT_FALSE(stream.EndOfData());
}

TEST_F(DataStream, EndIsSeenExactlyAtEveryBlockBoundary) {
    // One byte below, at and above a block of 4096, exactly two blocks, and 9000, which ends 808
    // bytes into a third block.
    for (std::size_t size : {4095u, 4096u, 4097u, 8192u, 9000u}) {
        SCOPED_TRACE(size);
        std::string bytes(size, '\x11');
        // The filler is 17 and the last byte 34, so no byte equals 32 and the loop below can take
        // 32 as the end.
        bytes[size - 1] = '\x22';

        Over(bytes);
        std::size_t read = 0;
        while (stream.ReadByte() != 32) ++read;
        EXPECT_EQ(size, read);
        EXPECT_TRUE(stream.EndOfData());

        Over(bytes);
        // Reads exactly the bytes there are. With 4096 or 8192 the buffer is then used up as well,
        // and that alone must not raise the flag.
        for (std::size_t i = 0; i < size; ++i) stream.ReadByte();
        EXPECT_EQ(0x22, stream.LastByte());
        EXPECT_FALSE(stream.EndOfData());

        Over(bytes);
        EXPECT_FALSE(stream.SkipTo(0));  // no zero anywhere: stops at the last byte
        EXPECT_EQ(0x22, stream.LastByte());
        EXPECT_FALSE(stream.EndOfData());
        EXPECT_FALSE(stream.SkipTo(0));
        EXPECT_TRUE(stream.EndOfData());

        Over(bytes);
        EXPECT_TRUE(stream.SkipTo(0x22));
        EXPECT_FALSE(stream.EndOfData());
        std::string text = "kept";
        // SkipTo has taken the last byte, so even one more is too many: the text stays and the
        // flag goes up.
        stream.ReadString(1, text);
        EXPECT_EQ("kept", text);
        EXPECT_TRUE(stream.EndOfData());
    }
}

TEST_F(DataStream, FailedReadsAnswerLikeTheEndAndChangeNothingElse) {
    files.files["f.dat"] = Hex("41 42 43");
    // Operations: 1 open, 2 size, 3 the first block read.
    for (long failAt : {1L, 2L}) {
        // A failure while opening or while asking for the size makes Open itself answer false.
        fakes::FailingFileSystem failing(files);
        failing.failAt = failAt;
        TDataStream s(failing);
        EXPECT_FALSE(s.Open("f.dat"));
        EXPECT_TRUE(s.EndOfData());
    }
    fakes::FailingFileSystem failing(files);
    failing.failAt = 3;
    TDataStream s(failing);
    // Set before Open, which keeps it, so the window can show that the failed read pushed nothing
    // in.
    s.SetLookAhead(2);
    // Open succeeds because the first block is read only when a byte is asked for; the failure
    // appears in ReadByte.
    ASSERT_TRUE(s.Open("f.dat"));
    EXPECT_EQ(32, s.ReadByte());
    EXPECT_TRUE(s.EndOfData());
    EXPECT_EQ(std::string(2, '\0'), s.LookAhead());
    EXPECT_EQ(0, s.LastByte());
}

TEST_F(DataStream, OpenKeepsTheWindowAndCloseEndsReading) {
    Over(Hex("05 06"));
    stream.SetLookAhead(2);
    stream.ReadByte();
    // Opened over a file that still has 06 unread. That byte is dropped and never reaches the
    // window.
    Over(Hex("07"));
    EXPECT_EQ("00 05", Window());
    EXPECT_EQ(5, stream.LastByte());
    // 07 is still unread, so the end seen below comes from Close and not from running out of
    // bytes.
    stream.Close();
    EXPECT_TRUE(stream.EndOfData());
    EXPECT_EQ(32, stream.ReadByte());
    EXPECT_FALSE(stream.SkipTo(7));
}

}  // namespace
