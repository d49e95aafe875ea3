// PdbReader.cpp - the loader, record selection and the walk through a record's field
// entries. The header and the record list are read once at load; records come through
// the stream's window, so a scan of every record costs one read per window, and the
// selected record is copied into the record buffer.
#include "database/PdbReader.hpp"

#include "database/PdbFormat.hpp"
#include "records/QuillforgeToolsUnit.hpp"

#include <algorithm>
#include <cstring>


namespace quillforge {
TBuffStream::TBuffStream(platform::FileSystem& files, const std::string& path, std::size_t windowSize)
    : file_(files.OpenExclusiveRead(path)), windowSize_(windowSize == 0 ? 1 : windowSize) {
    if (!file_) throw FileError(path, "open");
}

void TBuffStream::ReadExactly(void* buffer, std::size_t size) {
    const std::size_t got = file_->ReadAt(position_, buffer, size);
    if (got != size)
        throw FormatError("file ends " + std::to_string(size - got) + " bytes early",
                          static_cast<std::int64_t>(position_ + got));
    position_ += size;
}

void TBuffStream::ReadThroughWindow(void* buffer, std::size_t size) {
    const std::uint64_t at = position_;
    const bool inWindow = at >= windowStart_ && at - windowStart_ <= windowUsed_;
    if (!(inWindow && size <= windowUsed_ - (at - windowStart_))) {
        // A forward scan moves on into the next window; anything else reads alone.
        const bool scanning = windowUsed_ == 0 || (at >= windowStart_ && at - windowStart_ < windowUsed_ + windowSize_);
        if (size > windowSize_ || !scanning) {
            ReadExactly(buffer, size);
            return;
        }
        Refill(at, size);
    }
    std::memcpy(buffer, window_.get() + (at - windowStart_), size);
    position_ = at + size;
}

void TBuffStream::Refill(std::uint64_t at, std::size_t size) {
    if (!window_) window_ = std::make_unique<char[]>(windowSize_);
    windowUsed_ = 0;
    const std::size_t align = std::max<std::size_t>(1, windowSize_ / 16);
    std::uint64_t start = at - at % align;
    if (at + size > start + windowSize_) start = at;
    // Up to the end of the file as last seen, and never less than the bytes wanted: a
    // record past that end then comes short below.
    if (!sizeKnown_) Size();
    std::size_t want = windowSize_;
    if (knownSize_ > start && knownSize_ - start < want) want = static_cast<std::size_t>(knownSize_ - start);
    want = std::max(want, static_cast<std::size_t>(at + size - start));
    const std::size_t got = file_->ReadAt(start, window_.get(), want);
    if (got != want)
        throw FormatError("file ends " + std::to_string(want - got) + " bytes early", static_cast<std::int64_t>(start + got));
    windowStart_ = start;
    windowUsed_ = got;
}

std::uint64_t TBuffStream::Size() {
    knownSize_ = file_->Size();
    sizeKnown_ = true;
    return knownSize_;
}

std::int32_t ReadBigEndian(TBuffStream& stream, std::uint64_t position, int n) {
    if (n != 2 && n != 4) throw ArgumentError("ReadBigEndian reads 2 or 4 bytes");
    char bytes[4] = {};
    stream.SetPosition(position);
    stream.ReadExactly(bytes, static_cast<std::size_t>(n));
    const std::uint32_t value = BigEndianAt(std::string_view(bytes, 4), 0, n);
    if (value > 0x7FFFFFFFu) throw FormatError("big-endian number does not fit 32 bits", static_cast<std::int64_t>(position));
    return static_cast<std::int32_t>(value);
}

LoadedDatabase::LoadedDatabase(platform::FileSystem& files, const std::string& path, std::int32_t& recordCount,
                               std::size_t windowSize)
    : stream_(files, path, windowSize), buffers_(std::make_unique<RecordBuffer[]>(2)) {
    char header[pdb::kHeaderSize];
    stream_.SetPosition(0);
    try {
        stream_.ReadExactly(header, sizeof header);
    } catch (const FormatError& e) {
        throw FormatError("the file '" + path + "' is shorter than the 78-byte header", e.offset());
    }
    header_ = ParseHeader(std::string_view(header, sizeof header));
    const std::int32_t count = header_.recordCount;
    recordCount = count;
    if (count == 0) throw NoRecordsError();
    ReadRecordList(count);
    SelectRecord(0);
    for (SystemRecordField& field : ParseSystemRecord(SelectedContent()))
        dictionary_.Append(std::move(field.name), field.kind);
}

void LoadedDatabase::ReadRecordList(std::int32_t count) {
    // One read brings the whole list (at most 524 KB).
    const auto n = static_cast<std::size_t>(count);
    std::string list(RecordListBytes(n), '\0');
    stream_.SetPosition(pdb::kHeaderSize);
    try {
        stream_.ReadExactly(list.data(), list.size());
    } catch (const FormatError& e) {
        throw FormatError("the record list of " + std::to_string(n) + " records runs past the end of the file",
                          e.offset());
    }
    records_ = ParseRecordList(list, n, stream_.Size());
}

void LoadedDatabase::SelectRecord(int index) {
    if (index < 0 || index >= RecordCount())
        throw IndexError("record index " + std::to_string(index) + " is out of range: the user records are 1 to " +
                         std::to_string(RecordCount() - 1));
    const TRecordInfo& record = records_[static_cast<std::size_t>(index)];
    if (record.Length() > static_cast<std::int32_t>(kRecordBufferSize))
        throw LimitError("record " + std::to_string(index) + " holds " + std::to_string(record.Length()) +
                         " bytes, more than the 5,121 a record can hold");
    if (record.Length() > 0) {
        const int spare = 1 - current_;
        stream_.SetPosition(static_cast<std::uint64_t>(record.Offset()));
        try {
            stream_.ReadThroughWindow(buffers_[spare].data(), static_cast<std::size_t>(record.Length()));
        } catch (const FormatError& e) {
            throw FormatError("record " + std::to_string(index) + " runs past the end of the file", e.offset());
        }
        current_ = spare;
    }
    selected_ = index;
    entries_.reset();
}

std::string_view LoadedDatabase::SelectedContent() const noexcept {
    if (selected_ < 0) return {};
    const std::int32_t length = records_[static_cast<std::size_t>(selected_)].Length();
    if (length <= 0) return {};
    return std::string_view(buffers_[current_].data(), static_cast<std::size_t>(length));
}

namespace {

// The first field entry with ID wantedId, walked with the cursor alone: what
// FindRecordEntry answers for the numeric and text queries, without gathering the bitmap
// sub-fields that only a picture needs.
std::optional<FieldEntry> FirstEntry(std::string_view record, int wantedId, int recordIndex) {
    FieldEntryCursor cursor(record, recordIndex);
    while (!cursor.AtEnd()) {
        const FieldEntry e = cursor.Next();
        if (e.id == wantedId) return e;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string_view> LoadedDatabase::FindField(int wantedId) const {
    const auto entry = FirstEntry(SelectedContent(), wantedId, selected_);
    if (!entry) return std::nullopt;
    return entry->content;
}

std::uint8_t LoadedDatabase::KindOf(int fieldId) const {
    if (fieldId < 0 || fieldId >= dictionary_.Count())
        throw ArgumentError("field ID " + std::to_string(fieldId) + " is not a field of the database (it has " +
                            std::to_string(dictionary_.Count()) + ")");
    return dictionary_.At(fieldId).type.Kind();
}

std::string LoadedDatabase::FieldName(int fieldId) const {
    if (fieldId < 0 || fieldId >= dictionary_.Count()) return "field " + std::to_string(fieldId);
    return "field '" + dictionary_.At(fieldId).name + "'";
}

std::int32_t LoadedDatabase::Number(int fieldId, std::size_t offset, std::string_view content) const {
    // The texts are made only on a failure: this is every numeric query's path.
    try {
        return ShortDigitsToInt(content, 0, content.size());
    } catch (const FormatError& e) {
        throw FormatError(RecordOwner(selected_) + FieldName(fieldId) + " holds the byte 0x00, which is not a digit",
                          static_cast<std::int64_t>(offset + 3) + e.offset());
    } catch (const OverflowError&) {
        throw OverflowError(RecordOwner(selected_) + FieldName(fieldId) +
                            " holds a number that does not fit 32 bits at byte " + std::to_string(offset + 3));
    }
}

std::optional<std::int32_t> LoadedDatabase::NumericField(int fieldId) const {
    if (KindOf(fieldId) != fkNumeric) throw KindError(FieldName(fieldId) + " is not numeric");
    const auto entry = FirstEntry(SelectedContent(), fieldId, selected_);
    if (!entry) return std::nullopt;
    return Number(entry->id, entry->offset, entry->content);
}

std::optional<std::string_view> LoadedDatabase::TextField(int fieldId) const {
    if (KindOf(fieldId) != fkString) throw KindError(FieldName(fieldId) + " is not a text field");
    auto content = FindField(fieldId);
    if (!content) return std::nullopt;
    return content->substr(0, content->find('\0'));
}

std::optional<MonochromePicture> LoadedDatabase::BitmapField(int fieldId) const {
    if (KindOf(fieldId) != fkBitmap) throw KindError(FieldName(fieldId) + " is not a bitmap field");
    const auto entry = FindRecordEntry(SelectedContent(), fieldId, selected_);
    if (!entry) return std::nullopt;
    return DecodeBitmapEntry(*entry, selected_);
}

const std::vector<RecordEntry>& LoadedDatabase::Entries() const {
    if (!entries_) entries_ = ListRecordEntries(SelectedContent(), selected_);
    return *entries_;
}

const RecordEntry& LoadedDatabase::EntryOfKind(int entryIndex, FieldKind kind, const char* kindName) const {
    const std::vector<RecordEntry>& entries = Entries();
    if (entryIndex < 0 || static_cast<std::size_t>(entryIndex) >= entries.size())
        throw IndexError("entry index " + std::to_string(entryIndex) + " is out of range: " + RecordOwner(selected_) +
                         "content holds " + std::to_string(entries.size()) + " entries");
    const RecordEntry& e = entries[static_cast<std::size_t>(entryIndex)];
    if (e.fieldId >= 0 && e.fieldId < dictionary_.Count() && dictionary_.At(e.fieldId).type.Kind() != kind)
        throw KindError(RecordOwner(selected_) + "entry " + std::to_string(entryIndex) + " is " + FieldName(e.fieldId) +
                        ", which is not " + kindName);
    if (!e.damage.empty()) {
        if (kind == fkBitmap) throw BitmapDataError(e.damage, static_cast<std::int64_t>(e.damageOffset));
        throw FormatError(e.damage, static_cast<std::int64_t>(e.damageOffset));
    }
    if (e.fieldId < 0 || e.fieldId >= dictionary_.Count()) {
        const std::string what = RecordOwner(selected_) + "entry " + std::to_string(entryIndex) + " has the ID " +
                                 std::to_string(e.fieldId) + ", which is not a field of the database";
        if (kind == fkBitmap) throw BitmapDataError(what, static_cast<std::int64_t>(e.offset));
        throw FormatError(what, static_cast<std::int64_t>(e.offset));
    }
    return e;
}

std::int32_t LoadedDatabase::EntryNumber(int entryIndex) const {
    const RecordEntry& e = EntryOfKind(entryIndex, fkNumeric, "numeric");
    return Number(e.fieldId, e.offset, e.content);
}

std::string_view LoadedDatabase::EntryText(int entryIndex) const {
    const std::string_view content = EntryOfKind(entryIndex, fkString, "a text field").content;
    return content.substr(0, content.find('\0'));
}

MonochromePicture LoadedDatabase::EntryBitmap(int entryIndex) const {
    return DecodeBitmapEntry(EntryOfKind(entryIndex, fkBitmap, "a bitmap field"), selected_);
}

}  // namespace quillforge
