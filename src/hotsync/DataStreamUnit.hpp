// DataStreamUnit.hpp - TDataStream: reads a file byte by byte from its start to its end
// and keeps a window of the last bytes read, so that a scan for a marker can look back at
// the bytes just before it. It never writes and never seeks backwards.
//
// Trouble shows in the end flag and the answers, never as an error: a file that cannot be
// opened or is empty makes Open answer false, and a failed read sets EndOfData. The one
// error is a look-ahead size outside 1 to 255 (ArgumentError, "Anticipation value must be
// 1 thru 255").
//
// Underneath, the bytes come in blocks through positioned reads; the end of the file is
// still seen byte by byte: reading the last byte leaves EndOfData false, and only the read
// after it, which finds nothing, sets it.
#pragma once

#include "platform/Platform.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quillforge {

class TDataStream {
public:
    // Create: no file, EndOfData true, LookAheadSize 0, an empty window.
    explicit TDataStream(platform::FileSystem& files);
    ~TDataStream();  // closes the file if one is open
    TDataStream(const TDataStream&) = delete;
    TDataStream& operator=(const TDataStream&) = delete;

    // Opens an existing file for reading, leaving other programs free to read and write
    // it. True when it opened and holds at least one byte. Keeps the window and LastByte.
    bool Open(const std::string& fileName);

    // Sets the window size and fills the window with Size zero bytes; ArgumentError when
    // Size is outside 1 to 255 (nothing changes then).
    void SetLookAhead(std::int32_t size);

    // The next byte, or 32 (a blank) when EndOfData is or becomes true.
    std::uint8_t ReadByte();

    // Reads until a byte equals target or the last byte of the file was read, and answers
    // whether LastByte equals target. Always tries at least one read, even at the end.
    bool SkipTo(std::uint8_t target);

    // Reads count bytes into text, cut at the first zero byte among them. When a read
    // fails (or EndOfData was already true) text keeps what it held. These bytes do not
    // enter the window and leave LastByte alone. A count below 1 gives the empty text.
    void ReadString(std::int32_t count, std::string& text);

    // Drops the oldest byte of the window and appends value (nothing when there is no
    // window). ReadByte and SkipTo call it for every byte they read.
    void PushLookAhead(std::uint8_t value);

    // Closes the file if one is open. The stream reads nothing afterwards.
    void Close();

    bool EndOfData() const { return endOfData_; }
    std::int32_t LookAheadSize() const { return lookAheadSize_; }
    std::uint8_t LastByte() const { return lastByte_; }
    // The window, oldest byte first; LookAheadSize bytes.
    const std::string& LookAhead() const { return lookAhead_; }
    // Window byte at position 1 (oldest) to LookAheadSize (newest).
    std::uint8_t LookAheadAt(std::int32_t position) const;

private:
    // The next byte of the file into value; false when the read finds nothing or fails.
    bool NextByte(std::uint8_t& value);
    // True when no byte follows the one last taken. Does not count as a read.
    bool AtLastByte();
    // Fetches the next block; false when nothing more came.
    bool Refill();

    platform::FileSystem& files_;
    std::unique_ptr<platform::InputFile> dataFile_;  // DataFile: open from Open to Close
    bool endOfData_ = true;
    std::int32_t lookAheadSize_ = 0;
    std::uint8_t lastByte_ = 0;
    std::string lookAhead_;

    std::vector<unsigned char> block_;
    std::size_t blockUsed_ = 0;    // bytes of block_ already taken
    std::size_t blockFilled_ = 0;  // bytes of block_ holding file content
    std::uint64_t nextOffset_ = 0; // file offset of the byte after the block
};

}  // namespace quillforge
