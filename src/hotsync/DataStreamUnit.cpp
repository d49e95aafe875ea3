// DataStreamUnit.cpp - the look-ahead byte stream over a shared read-only file.
#include "hotsync/DataStreamUnit.hpp"

#include "common/Errors.hpp"

#include <algorithm>

namespace quillforge {
namespace {

// users.dat is a few kilobytes; one block usually holds all of it.
constexpr std::size_t kBlockSize = 4096;

constexpr std::uint8_t kBlank = 32;

}  // namespace

TDataStream::TDataStream(platform::FileSystem& files) : files_(files) {}

TDataStream::~TDataStream() { Close(); }

bool TDataStream::Open(const std::string& fileName) {
    Close();
    try {
        dataFile_ = files_.OpenSharedReadWrite(fileName);
    } catch (const FileError&) {
        return false;  // missing, locked, no access: EndOfData stays true
    }
    block_.assign(kBlockSize, 0);
    std::uint64_t size = 0;
    try {
        size = dataFile_->Size();
    } catch (const FileError&) {
        return false;
    }
    // An empty file stays open until Close, with EndOfData true.
    if (size == 0) return false;
    endOfData_ = false;
    return true;
}

void TDataStream::SetLookAhead(std::int32_t size) {
    if (size < 1 || size > 255) throw ArgumentError("Anticipation value must be 1 thru 255");
    lookAheadSize_ = size;
    lookAhead_.assign(static_cast<std::size_t>(size), '\0');
}

void TDataStream::PushLookAhead(std::uint8_t value) {
    if (lookAheadSize_ == 0) return;
    lookAhead_.erase(0, 1);
    lookAhead_.push_back(static_cast<char>(value));
}

std::uint8_t TDataStream::LookAheadAt(std::int32_t position) const {
    if (position < 1 || position > lookAheadSize_)
        throw ArgumentError("look-ahead position " + std::to_string(position) + " outside the window");
    return static_cast<std::uint8_t>(lookAhead_[static_cast<std::size_t>(position - 1)]);
}

std::uint8_t TDataStream::ReadByte() {
    if (endOfData_) return kBlank;
    std::uint8_t value = 0;
    if (!NextByte(value)) {
        endOfData_ = true;
        return kBlank;
    }
    lastByte_ = value;
    PushLookAhead(value);
    return value;
}

bool TDataStream::SkipTo(std::uint8_t target) {
    // No look at EndOfData first: the search always tries one read.
    for (;;) {
        std::uint8_t value = 0;
        if (!NextByte(value)) {
            endOfData_ = true;
            return false;
        }
        lastByte_ = value;
        PushLookAhead(value);
        if (value == target || AtLastByte()) break;
    }
    return lastByte_ == target;
}

void TDataStream::ReadString(std::int32_t count, std::string& text) {
    if (endOfData_) return;
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(std::clamp<std::int32_t>(count, 0, 256)));
    bool cut = false;  // a zero byte ended the text; the rest is read and dropped
    for (std::int32_t i = 0; i < count; ++i) {
        std::uint8_t value = 0;
        if (!NextByte(value)) {
            endOfData_ = true;
            return;  // text keeps its earlier content
        }
        if (value == 0) cut = true;
        if (!cut) bytes.push_back(static_cast<char>(value));
    }
    text = std::move(bytes);
}

void TDataStream::Close() {
    dataFile_.reset();
    endOfData_ = true;
    block_.clear();
    block_.shrink_to_fit();
    blockUsed_ = blockFilled_ = 0;
    nextOffset_ = 0;
}

bool TDataStream::NextByte(std::uint8_t& value) {
    if (blockUsed_ == blockFilled_ && !Refill()) return false;
    value = block_[blockUsed_++];
    return true;
}

bool TDataStream::AtLastByte() { return blockUsed_ == blockFilled_ && !Refill(); }

bool TDataStream::Refill() {
    if (!dataFile_ || block_.empty()) return false;
    std::size_t got = 0;
    try {
        got = dataFile_->ReadAt(nextOffset_, block_.data(), block_.size());
    } catch (const FileError&) {
        return false;  // counts as a read that found nothing
    }
    got = std::min(got, block_.size());
    blockUsed_ = 0;
    blockFilled_ = got;
    nextOffset_ += got;
    return got > 0;
}

}  // namespace quillforge
