// PdbReader.cpp - the loader, record selection and the walk through a record's field
// entries. The header and the record list are read once at load; records come through
// the stream's window, so a scan of every record costs one read per window; a selected
// record stays where the window holds it and is copied into the record buffer only
// before a read that may refill the window.
#include "database/PdbReader.hpp"

#include "database/PdbFormat.hpp"
#include "records/QuillforgeToolsUnit.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>


namespace quillforge {
namespace {

// Filled when the library is loaded rather than at compile time: the table is 128 KiB,
// which every binary (the WebAssembly module a page downloads among them) would carry.
std::array<std::uint16_t, 65536> EntrySizes() noexcept {
    // Left without initial values because the two loops write all 65,536 places.
    std::array<std::uint16_t, 65536> sizes;
    // The index is the pair of size bytes as a native 16-bit load sees them. In memory the high
    // digit comes first, so on a little-endian machine it lands in the low half of the index.
    constexpr bool kLittle = std::endian::native == std::endian::little;
    for (unsigned high = 0; high < 256; ++high)
        for (unsigned low = 0; low < 256; ++low)
            sizes[kLittle ? high | low << 8 : high << 8 | low] = static_cast<std::uint16_t>(
                high == 0 || low == 0 ? 0xFFFF : 3 + (high - 1) * kDigitBase + (low - 1));
    return sizes;
}

}  // namespace

// Filled by dynamic initialisation, so a static object in another source file must not rely on it
// in its constructor: the order between files is not fixed.
const std::array<std::uint16_t, 65536> kEntrySizes = EntrySizes();
static_assert(3 + 254 * kDigitBase + 254 < 0xFFFF && kRecordBufferSize < 0xFFFF,
              "no entry is 0xFFFF bytes, and no record holds one of them");

// A window size of 0 becomes 1, so the window always has room for a byte and the arithmetic on its
// size stays meaningful.
TBuffStream::TBuffStream(platform::FileSystem& files, const std::string& path, std::size_t windowSize)
    : file_(files.OpenExclusiveRead(path)), windowSize_(windowSize == 0 ? 1 : windowSize) {
    if (!file_) throw FileError(path, "open");
    // The state of the file as opened; every read is compared with it afterwards.
    stamp_ = file_->Stamp();
}

void TBuffStream::CheckUnchanged() {
    if (file_->Stamp() == stamp_) return;
    // Empties the window before throwing, so bytes from a file that has since changed are not
    // served to a later caller.
    windowUsed_ = 0;
    throw FileChangedError();
}

void TBuffStream::ReadExactly(void* buffer, std::size_t size) {
    const std::size_t got = file_->ReadAt(position_, buffer, size);
    // Comes before the length check, so a file cut short while open is reported as changed and not
    // as malformed. position_ moves only when all the bytes arrived.
    CheckUnchanged();
    // If 78 bytes were wanted and 70 came, the text says 8 bytes early and the position is that of
    // the first byte lacking.
    if (got != size)
        throw FormatError("file ends " + std::to_string(size - got) + " bytes early",
                          static_cast<std::int64_t>(position_ + got));
    position_ += size;
}

// Answers a pointer into the window, filling it first when that pays, or null when the caller
// should read the bytes alone. position_ moves only when a pointer is returned; on null it stays
// for ReadExactly to use and advance. The pointer holds until the next refill.
const char* TBuffStream::InWindow(std::size_t size) {
    const std::uint64_t at = position_;
    const bool inWindow = at >= windowStart_ && at - windowStart_ <= windowUsed_;
    // Subtracts instead of adding, so a large size cannot wrap round and seem to fit.
    if (!(inWindow && size <= windowUsed_ - (at - windowStart_))) {
        // A forward scan moves on into the next window, and so does one that goes on from
        // where the last read alone ended (records lie a zero byte apart); anything else
        // reads alone.
        const bool scanning = windowUsed_ == 0 || (at >= aloneEnd_ && at - aloneEnd_ < windowSize_) ||
                              (at >= windowStart_ && at - windowStart_ < windowUsed_ + windowSize_);
        // A size above the window can never be served from it. For the rest, take a window of
        // 1,000 bytes from 0: a read of 20 bytes at 5000 after it goes alone, and aloneEnd_
        // becomes 5020. The next read at 5021 is 1 byte on, counts as scanning and refills the
        // window there.
        if (size > windowSize_ || !scanning) {
            aloneEnd_ = at + size;
            return nullptr;
        }
        Refill(at, size);
    }
    position_ = at + size;
    return window_.get() + (at - windowStart_);
}

void TBuffStream::ReadThroughWindow(void* buffer, std::size_t size) {
    if (const char* bytes = InWindow(size))
        std::memcpy(buffer, bytes, size);
    else
        ReadExactly(buffer, size);
}

// The view lies in the window or in scratch, which must have room for size bytes. SelectRecordRead
// compares the view's data pointer with its buffer to learn which it was.
std::string_view TBuffStream::ViewThroughWindow(std::size_t size, char* scratch) {
    if (const char* bytes = InWindow(size)) return std::string_view(bytes, size);
    ReadExactly(scratch, size);
    return std::string_view(scratch, size);
}

void TBuffStream::Refill(std::uint64_t at, std::size_t size) {
    // Uninitialised: every byte served is read first.
    if (!window_) window_ = std::unique_ptr<char[]>(new char[windowSize_]);
    // Marks the window empty before its bytes are overwritten, so a read that fails half way does
    // not leave old bounds over new bytes.
    windowUsed_ = 0;
    // Starting on a multiple of a sixteenth of the window also takes in a little of what lies
    // before at. With a window of 65,536 the step is 4,096, and a read at 10,000 starts at 8,192.
    const std::size_t align = std::max<std::size_t>(1, windowSize_ / 16);
    std::uint64_t start = at - at % align;
    // Starting early can push the tail of a large read out of the window: 64,000 bytes at 10,000
    // end at 74,000, past 8,192 + 65,536. Then the window starts at the read itself, which fits
    // because InWindow lets no size above the window through.
    if (at + size > start + windowSize_) start = at;
    // Up to the end of the file as opened, and never less than the bytes wanted: a
    // record past that end then comes short below.
    const std::uint64_t end = stamp_.size;
    std::size_t want = windowSize_;
    if (end > start && end - start < want) want = static_cast<std::size_t>(end - start);
    // Cannot exceed the window, as start was chosen so that at + size lies inside it.
    want = std::max(want, static_cast<std::size_t>(at + size - start));
    const std::size_t got = file_->ReadAt(start, window_.get(), want);
    CheckUnchanged();
    if (got != want)
        throw FormatError("file ends " + std::to_string(want - got) + " bytes early", static_cast<std::int64_t>(start + got));
    // The new bounds are set last, once the bytes are known to be whole and from the unchanged
    // file.
    windowStart_ = start;
    windowUsed_ = got;
}

std::int32_t ReadBigEndian(TBuffStream& stream, std::uint64_t position, int n) {
    if (n != 2 && n != 4) throw ArgumentError("ReadBigEndian reads 2 or 4 bytes");
    char bytes[4] = {};
    stream.SetPosition(position);
    stream.ReadExactly(bytes, static_cast<std::size_t>(n));
    // The view is four bytes wide, but BigEndianAt reads only the first n of them.
    const std::uint32_t value = BigEndianAt(std::string_view(bytes, 4), 0, n);
    // The result is signed, so a four-byte number with its top bit set is refused. Two bytes never
    // reach that.
    if (value > 0x7FFFFFFFu) throw FormatError("big-endian number does not fit 32 bits", static_cast<std::int64_t>(position));
    return static_cast<std::int32_t>(value);
}

LoadedDatabase::LoadedDatabase(platform::FileSystem& files, const std::string& path, std::int32_t& recordCount,
                               std::size_t windowSize)
    : stream_(files, path, windowSize), buffers_(new RecordBuffer[2]) {
    char header[pdb::kHeaderSize];
    stream_.SetPosition(0);
    try {
        stream_.ReadExactly(header, sizeof header);
    } catch (const FormatError& e) {
        throw FormatError("the file '" + path + "' is shorter than the 78-byte header", e.offset());
    }
    header_ = ParseHeader(std::string_view(header, sizeof header));
    const std::int32_t count = header_.recordCount;
    // Handed out before the check for an empty database, so the caller has the count even when
    // NoRecordsError follows.
    recordCount = count;
    if (count == 0) throw NoRecordsError();
    ReadRecordList(count);
    // Record 0 is the system record. It must be selected after the record list is read, and it is
    // still the selected record when the constructor ends.
    SelectRecord(0);
    for (SystemRecordField& field : ParseSystemRecord(SelectedContent())) {
        // kinds_ and dictionary_ grow together, so a field's position in the system record is its
        // ID in both.
        kinds_.push_back(field.kind);
        dictionary_.Append(std::move(field.name), field.kind);
    }
}

void LoadedDatabase::ReadRecordList(std::int32_t count) {
    // One read brings the whole list (at most 524 KB).
    const auto n = static_cast<std::size_t>(count);
    // For 3 records this is 8 * 2 + 4 = 20 bytes; the last entry's attributes and unique ID are
    // not needed.
    const std::size_t listSize = RecordListBytes(n);
    const std::unique_ptr<char[]> list(new char[listSize]);  // every byte is read into
    stream_.SetPosition(pdb::kHeaderSize);
    try {
        stream_.ReadExactly(list.get(), listSize);
    } catch (const FormatError& e) {
        throw FormatError("the record list of " + std::to_string(n) + " records runs past the end of the file",
                          e.offset());
    }
    records_ = ParseRecordList(std::string_view(list.get(), listSize), n, stream_.Size());
}

void LoadedDatabase::SelectRecordRead(int index) {
    // Index 0, the system record, is accepted, though the text names only the user records as the
    // range.
    if (index < 0 || index >= RecordCount())
        throw IndexError("record index " + std::to_string(index) + " is out of range: the user records are 1 to " +
                         std::to_string(RecordCount() - 1));
    const TRecordInfo& record = records_[static_cast<std::size_t>(index)];
    // Only the upper limit is an error. A length of 0 or below passes and selects the record with
    // empty content.
    if (record.Length() > static_cast<std::int32_t>(kRecordBufferSize))
        throw LimitError("record " + std::to_string(index) + " holds " + std::to_string(record.Length()) +
                         " bytes, more than the 5,121 a record can hold");
    std::string_view content;
    if (record.Length() > 0) {
        // A record the window holds is selected where it lies. Any other read can refill
        // the window, so the selected content moves into its record buffer first; the new
        // record is read into the spare buffer (or viewed in the refilled window) and the
        // buffers swap only when the whole record arrived, so a failed read leaves the
        // selection whole.
        const auto size = static_cast<std::size_t>(record.Length());
        const auto offset = static_cast<std::uint64_t>(record.Offset());
        if (const char* bytes = stream_.Peek(offset, size)) {
            content = std::string_view(bytes, size);
        } else {
            // Must come before the read, which may overwrite the window under the selected
            // content. It also ensures that the selection is in buffer current_ if it is in one at
            // all, which leaves the other free.
            KeepSelection();
            const int spare = 1 - current_;
            stream_.SetPosition(offset);
            try {
                content = stream_.ViewThroughWindow(size, buffers_[static_cast<std::size_t>(spare)].data());
            } catch (const FormatError& e) {
                throw FormatError("record " + std::to_string(index) + " runs past the end of the file", e.offset());
            }
            // Bytes that came straight from the file are in the spare buffer, which then becomes
            // the current one. When the view lies in the window the roles stay, and a later
            // KeepSelection copies into buffer current_.
            if (content.data() == buffers_[static_cast<std::size_t>(spare)].data()) current_ = spare;
        }
    }
    // Nothing before this point changes which record is selected, so every throw above leaves the
    // earlier selection in use. The entry list and the index hold positions in the old record and
    // have to go with it.
    selected_ = index;
    selectedContent_ = content;
    entries_.reset();
    ResetEntryIndex();
}

// Copies the selected content out of the window when it lies there. Nothing is done for empty
// content or for content already in a buffer, so repeated calls cost little. The size was held to
// the buffer's when the record was selected.
void LoadedDatabase::KeepSelection() noexcept {
    const char* data = selectedContent_.data();
    const std::size_t size = selectedContent_.size();
    if (size == 0 || data == buffers_[0].data() || data == buffers_[1].data()) return;
    char* kept = buffers_[static_cast<std::size_t>(current_)].data();
    std::memcpy(kept, data, size);
    selectedContent_ = std::string_view(kept, size);  // the entry list and index hold positions: they stay
}

// Decodes the entry at p once more to learn what kind of damage it has and at which byte, and
// keeps both for DescribeFault. p must be the start of an entry already found damaged. The answer
// is always kDamaged, so a caller can return it directly.
QueryFault LoadedDatabase::NoteDamage(std::string_view record, std::size_t p) const noexcept {
    FieldEntry e;
    faultDamage_ = EntryAt(record, p, e);
    faultAt_ = EntryDamageAt(record, p, faultDamage_);
    return QueryFault::kDamaged;
}

// Reads digits from the highest to the lowest, each stored one above its value: the bytes 0x02
// 0x03 are 1 * kDigitBase + 2. offset is where the entry starts, so its content begins 3 bytes
// later. Empty content gives 0. On a fault value is left alone and faultAt_ is set.
QueryFault LoadedDatabase::DecodeNumber(std::string_view content, std::size_t offset, std::int32_t& value) const noexcept {
    // DigitsToInt's rules: a 0x00 byte is no digit, the number must fit 32 bits. Three
    // digits never overflow.
    const auto* b = reinterpret_cast<const unsigned char*>(content.data());
    if (content.size() <= 3 && content.size() > 0) {
        std::int32_t v = 0;
        bool zero = false;
        for (std::size_t i = 0; i < content.size(); ++i) {
            // Zero bytes are only noted here. When one is found the number is dropped and the loop
            // below runs over the same bytes to find its position.
            zero |= b[i] == 0;
            v = v * kDigitBase + (b[i] - 1);
        }
        if (!zero) {
            value = v;
            return QueryFault::kNone;
        }
    }
    std::int64_t result = 0;
    for (std::size_t i = 0; i < content.size(); ++i) {
        if (b[i] == 0) {
            faultAt_ = offset + 3 + i;
            return QueryFault::kNotDigit;
        }
        // 64 bits wide so that the step itself cannot overflow: the result was at most 0x7FFFFFFF
        // before it, and the check follows each digit.
        result = result * kDigitBase + (b[i] - 1);
        if (result > 0x7FFFFFFF) {
            // Overflow concerns the number as a whole, so its first byte is named and not the
            // digit that went too far.
            faultAt_ = offset + 3;
            return QueryFault::kOverflow;
        }
    }
    value = static_cast<std::int32_t>(result);
    return QueryFault::kNone;
}

// Asks the small store of earlier answers first and the dictionary only when that has no ID. The
// dictionary's answer is kept as it is, also when it is negative.
int LoadedDatabase::FieldIdOf(std::string_view name) const noexcept {
    const int kept = names_.Find(name);
    if (kept >= 0) return kept;
    const int id = dictionary_.IdOf(name);
    names_.Keep(name, id);
    return id;
}

// Checks the field's kind and that the selected record has an entry of it. The picture is not
// decoded, so kNone does not promise that its data is good.
QueryFault LoadedDatabase::TryBitmapEntry(int fieldId) const noexcept {
    if (const QueryFault f = CheckField(fieldId, fkBitmap); f != QueryFault::kNone) return f;
    FieldEntry e;
    return FirstEntryOf(SelectedContent(), fieldId, e);
}

// Reads a record for a column scan without selecting it. index must be in range, and the view
// holds only until the next read. A record without content gives an empty view.
std::string_view LoadedDatabase::ReadColumnRecord(int index) {
    // The spare record buffer holds nothing of the selection's.
    const TRecordInfo& record = records_[static_cast<std::size_t>(index)];
    if (record.Length() <= 0) return {};
    if (record.Length() > static_cast<std::int32_t>(kRecordBufferSize))
        throw LimitError("record " + std::to_string(index) + " holds " + std::to_string(record.Length()) +
                         " bytes, more than the 5,121 a record can hold");
    stream_.SetPosition(static_cast<std::uint64_t>(record.Offset()));
    try {
        // current_ does not change, so a selection that lies in its buffer survives. One that lies
        // in the window has to be moved by KeepSelection before this read can refill it.
        return stream_.ViewThroughWindow(static_cast<std::size_t>(record.Length()), buffers_[1 - current_].data());
    } catch (const FormatError& e) {
        throw FormatError("record " + std::to_string(index) + " runs past the end of the file", e.offset());
    }
}

QueryFault LoadedDatabase::NumericColumn(int fieldId, int first, int count, std::int32_t* values,
                                         unsigned char* present, int& faultRecord) {
    // On this return values, present and faultRecord are left as they were; no record has been
    // looked at yet.
    if (const QueryFault f = CheckField(fieldId, fkNumeric); f != QueryFault::kNone) return f;
    const QueryFault f = WalkColumn(
        fieldId, first, count,
        [this, values, present](std::size_t i, std::string_view content) {
            // Numbers of two and three digits (every value from 15 to 759,374) inline, as
            // ShortNumber decodes them; the rest, and every fault, through ColumnNumber.
            const auto* d = reinterpret_cast<const unsigned char*>(content.data());
            if (content.size() == 3) {
                const unsigned d0 = d[0], d1 = d[1], d2 = d[2];
                // The product is 0 exactly when one of the digits is 0x00, so one test covers all
                // three. It is at most 255 * 255 * 255, which fits an unsigned int.
                if (d0 * d1 * d2 != 0) {
                    // Taking 1 off each digit is gathered into a single subtraction. For the bytes
                    // 1, 1, 5 the base terms cancel and 5 - 1 = 4 is left.
                    values[i] = static_cast<std::int32_t>(d0 * (kDigitBase * kDigitBase) + d1 * kDigitBase + d2 -
                                                          (kDigitBase * kDigitBase + kDigitBase + 1));
                    present[i] = 1;
                    return QueryFault::kNone;
                }
            } else if (content.size() == 2) {
                const unsigned d0 = d[0], d1 = d[1];
                if (d0 * d1 != 0) {
                    values[i] = static_cast<std::int32_t>(d0 * kDigitBase + d1 - (kDigitBase + 1));
                    present[i] = 1;
                    return QueryFault::kNone;
                }
            }
            // Takes empty content, single digits, long numbers and any short one with a zero byte,
            // so that faults are worked out in one place.
            return ColumnNumber(content, values[i], present[i]);
        },
        [values, present](std::size_t i) {
            values[i] = 0;
            present[i] = 0;
        },
        faultRecord);
    // The record that stopped the column answers 0 and 0 too.
    if (f != QueryFault::kNone) {
        // faultRecord is a record index while the arrays start at first: a fault in record 12 of a
        // column from 10 clears place 2.
        values[faultRecord - first] = 0;
        present[faultRecord - first] = 0;
    }
    return f;
}

// Completes a fault met in the scan, where only the place i in the column is known. It finds the
// record in the bytes the stream holds and walks its entries again for the offset. The record must
// lie wholly in those bytes, as the pointer arithmetic does not check it.
QueryFault LoadedDatabase::FaultIn(std::size_t i, int first, int fieldId, QueryFault fault, int& faultRecord) const noexcept {
    const int index = first + static_cast<int>(i);
    faultRecord = index;
    const TRecordInfo& record = records_[static_cast<std::size_t>(index)];
    const TBuffStream::Held held = stream_.HeldBytes();
    const std::string_view bytes(held.data + (static_cast<std::uint64_t>(record.Offset()) - held.start),
                                 static_cast<std::size_t>(record.Length()));
    FieldEntry e;
    const QueryFault walked = FirstEntryOf(bytes, fieldId, e);
    // For a damaged entry the second walk's answer is the one to return. Other faults concern the
    // number in an entry that is itself whole.
    if (fault == QueryFault::kDamaged) return walked;
    // ColumnNumber decodes as if the entry began at 0. With the entry at 40 and a zero in its
    // second digit, faultAt_ goes from 4 to 44.
    faultAt_ += e.offset;
    return fault;
}

QueryFault LoadedDatabase::ColumnNumber(std::string_view content, std::int32_t& value, unsigned char& present) const noexcept {
    // Cleared first, so a fault leaves 0 and 0, the same as for a record without the field.
    value = 0;
    present = 0;
    std::int32_t v = 0;
    if (!ShortNumber(content, v))
        if (const QueryFault f = DecodeNumber(content, 0, v); f != QueryFault::kNone)
            return f;
    value = v;
    present = 1;
    return QueryFault::kNone;
}

// Appends to out without clearing it. The byte and the damage come from faultAt_ and faultDamage_,
// so this has to be called before another query sets them anew.
void LoadedDatabase::DescribeFault(QueryFault fault, int fieldId, FieldKind kind, int recordIndex,
                                   std::string& out) const {
    // Pieces appended one by one: out keeps its room from one failure to the next.
    char number[24];
    const auto append = [&](std::int64_t n) {
        out.append(number, static_cast<std::size_t>(std::to_chars(number, number + sizeof number, n).ptr - number));
    };
    const auto owner = [&] {
        out += "record ";
        append(recordIndex);
        out += "'s ";
    };
    const auto field = [&] {
        // An ID outside the dictionary has no name to quote and is given as a number.
        if (fieldId >= 0 && fieldId < dictionary_.Count()) {
            out += "field '";
            out += dictionary_.At(fieldId).name;
            out += '\'';
        } else {
            out += "field ";
            append(fieldId);
        }
    };
    switch (fault) {
        case QueryFault::kNone:
        case QueryFault::kEntryIndex:  // the entry queries' faults: DescribeEntryFault
        case QueryFault::kEntryDamaged:
        case QueryFault::kNotAField: break;
        case QueryFault::kNoSuchField:
            out += "field ID ";
            append(fieldId);
            out += " is not a field of the database (it has ";
            append(dictionary_.Count());
            out += ')';
            break;
        case QueryFault::kWrongKind:
            field();
            out += kind == fkNumeric ? " is not numeric" : kind == fkString ? " is not a text field" : " is not a bitmap field";
            break;
        case QueryFault::kAbsent:
            out += "record ";
            append(recordIndex);
            out += " holds no entry of the field '";
            if (fieldId >= 0 && fieldId < dictionary_.Count()) out += dictionary_.At(fieldId).name;
            out += '\'';
            break;
        case QueryFault::kDamaged:
            owner();
            out += EntryDamageText(faultDamage_);
            out += " at byte ";
            append(static_cast<std::int64_t>(faultAt_));
            break;
        case QueryFault::kNotDigit:
            owner();
            field();
            out += " holds the byte 0x00, which is not a digit at byte ";
            append(static_cast<std::int64_t>(faultAt_));
            break;
        case QueryFault::kOverflow:
            owner();
            field();
            out += " holds a number that does not fit 32 bits at byte ";
            append(static_cast<std::int64_t>(faultAt_));
            break;
    }
}

namespace {

// The exception a throwing query raises for fault, with DescribeFault's words.
[[noreturn]] void Throw(const LoadedDatabase& db, QueryFault fault, int fieldId, FieldKind kind, int recordIndex,
                        std::size_t at) {
    std::string text;
    db.DescribeFault(fault, fieldId, kind, recordIndex, text);
    // The three argument, kind and overflow errors take the whole text. An overflow therefore
    // keeps its "at byte" in the words, while the faults that go on to FormatError pass the
    // position separately.
    switch (fault) {
        case QueryFault::kNoSuchField: throw ArgumentError(text);
        case QueryFault::kWrongKind: throw KindError(text);
        case QueryFault::kOverflow: throw OverflowError(text);
        default: break;
    }
    // A FormatError keeps its words and its byte apart.
    const std::string tail = " at byte " + std::to_string(at);
    // The ending is cut only if it is there with this very number; texts without a position pass
    // unchanged.
    if (text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0)
        text.resize(text.size() - tail.size());
    throw FormatError(text, static_cast<std::int64_t>(at));
}

}  // namespace

// offset is the start of the entry, not of its content, because DecodeNumber adds the 3 bytes
// between them.
std::int32_t LoadedDatabase::Number(int fieldId, std::size_t offset, std::string_view content) const {
    std::int32_t value = 0;
    const QueryFault f = DecodeNumber(content, offset, value);
    if (f != QueryFault::kNone) Throw(*this, f, fieldId, fkNumeric, selected_, faultAt_);
    return value;
}

// Goes straight to the entries without checking the field's kind, and answers the content uncut,
// zero bytes included. The view lies in the selected content and holds no longer than that.
std::optional<std::string_view> LoadedDatabase::FindField(int wantedId) const {
    FieldEntry e;
    const QueryFault f = FirstEntryOf(SelectedContent(), wantedId, e);
    if (f == QueryFault::kAbsent) return std::nullopt;
    if (f != QueryFault::kNone) Throw(*this, f, wantedId, fkString, selected_, faultAt_);
    return e.content;
}

std::optional<std::int32_t> LoadedDatabase::NumericField(int fieldId) const {
    std::int32_t value = 0;
    const QueryFault f = TryNumericField(fieldId, value);
    // A record without the field is an ordinary answer, not an error; everything else throws.
    if (f == QueryFault::kAbsent) return std::nullopt;
    if (f != QueryFault::kNone) Throw(*this, f, fieldId, fkNumeric, selected_, faultAt_);
    return value;
}

std::optional<std::string_view> LoadedDatabase::TextField(int fieldId) const {
    std::string_view text;
    const QueryFault f = TryTextField(fieldId, text);
    if (f == QueryFault::kAbsent) return std::nullopt;
    if (f != QueryFault::kNone) Throw(*this, f, fieldId, fkString, selected_, faultAt_);
    return text;
}

// Lists the selected record's entries on the first call and keeps the list until another record is
// selected. Only positions are stored, so the list still fits after KeepSelection has moved the
// content.
int LoadedDatabase::EntryCount() const noexcept {
    if (!entries_.listed) {
        // The selected content is at most a record buffer long, so every position fits
        // 16 bits and no more than kMaxListed entries are listed.
        const std::string_view record = SelectedContent();
        std::size_t n = 0;
        WalkRecordEntries(record, [&](const RecordEntry& e) {
            // Answering false stops the walk, so the entries past kMaxListed are not counted.
            if (n == EntryList::kMaxListed) return false;
            entries_.at[n] = static_cast<std::uint16_t>(e.offset);
            // With no sub-fields the run is given the entry's own position, which ListedEntry
            // reads as none. Sub-fields from 10 before an entry at 18 are stored as 10 and 18.
            entries_.runAt[n] = static_cast<std::uint16_t>(e.subFields.empty() ? e.offset : e.subFieldsOffset);
            ++n;
            return true;
        });
        entries_.count = static_cast<std::uint16_t>(n);
        entries_.listed = true;
    }
    return entries_.count;
}

bool LoadedDatabase::ListedEntry(int entryIndex, RecordEntry& entry) const noexcept {
    // The call to EntryCount also fills the list, so it has to come before entries_ is read.
    if (entryIndex < 0 || entryIndex >= EntryCount()) return false;
    const std::string_view record = SelectedContent();
    const auto i = static_cast<std::size_t>(entryIndex);
    const std::size_t p = entries_.at[i];
    const std::size_t run = entries_.runAt[i];
    entry = RecordEntry();
    FieldEntry e;
    // The entry is decoded anew from its position, since the list keeps neither its size nor its
    // damage.
    const EntryDamage damage = EntryAt(record, p, e);
    entry.offset = p;
    if (damage != EntryDamage::kNone) {
        // The damaged rest, as WalkRecordEntries lists it.
        const auto type = static_cast<unsigned char>(record[p]);
        // The stored byte is the ID plus 1: 0x01 is field 0, and 0x00 belongs to no field and
        // gives -1.
        entry.fieldId = type == 0 ? -1 : type - 1;
        entry.content = record.substr(p);
        entry.damage = damage;
        entry.damageOffset = EntryDamageAt(record, p, damage);
        return true;
    }
    entry.fieldId = e.id;
    entry.content = e.content;
    // The sub-fields reach from the start of the run up to the entry itself. A damaged entry has
    // returned above without any.
    if (run < p) {
        entry.subFields = record.substr(run, p - run);
        entry.subFieldsOffset = run;
    }
    return true;
}

QueryFault LoadedDatabase::TryEntry(int entryIndex, FieldKind kind, RecordEntry& e) const noexcept {
    if (!ListedEntry(entryIndex, e)) return QueryFault::kEntryIndex;
    const bool isField = e.fieldId >= 0 && static_cast<std::size_t>(e.fieldId) < kinds_.size();
    // Comes before the damage check, so a damaged entry of a known field is reported as the wrong
    // kind when its kind does not match. Only a bad index leaves e without the entry; the other
    // faults fill it in for the callers' messages.
    if (isField && kinds_[static_cast<std::size_t>(e.fieldId)] != kind) return QueryFault::kWrongKind;
    if (e.Damaged()) return QueryFault::kEntryDamaged;
    if (!isField) return QueryFault::kNotAField;
    return QueryFault::kNone;
}

QueryFault LoadedDatabase::TryEntryNumber(int entryIndex, std::int32_t& value) const noexcept {
    RecordEntry e;
    if (const QueryFault f = TryEntry(entryIndex, fkNumeric, e); f != QueryFault::kNone) return f;
    // Gives the entry's offset in the record, so a fault in the digits is placed from the record's
    // start.
    return DecodeNumber(e.content, e.offset, value);
}

QueryFault LoadedDatabase::TryEntryText(int entryIndex, std::string_view& text) const noexcept {
    RecordEntry e;
    if (const QueryFault f = TryEntry(entryIndex, fkString, e); f != QueryFault::kNone) return f;
    // When no zero byte is found, find answers npos and the whole content is the text.
    text = e.content.substr(0, e.content.find('\0'));
    return QueryFault::kNone;
}

void LoadedDatabase::AppendFieldName(std::string& out, int fieldId) const {
    out += "field ";
    if (fieldId < 0 || fieldId >= dictionary_.Count()) {
        AppendDecimal(out, fieldId);
        return;
    }
    out += '\'';
    out += dictionary_.At(fieldId).name;
    out += '\'';
}

void LoadedDatabase::DescribeEntryFault(QueryFault fault, int entryIndex, FieldKind kind, std::string& out) const {
    RecordEntry e;
    // The fault code carries no details, so the entry is looked up again. The words are right only
    // while the same record is selected.
    const bool listed = ListedEntry(entryIndex, e);
    const char* kindName = kind == fkNumeric ? "numeric" : kind == fkString ? "a text field" : "a bitmap field";
    switch (fault) {
        case QueryFault::kEntryIndex:
            out += "entry index ";
            AppendDecimal(out, entryIndex);
            out += " is out of range: ";
            AppendRecordOwner(out, selected_);
            out += "content holds ";
            AppendDecimal(out, EntryCount());
            out += " entries";
            return;
        case QueryFault::kWrongKind:
            AppendRecordOwner(out, selected_);
            out += "entry ";
            AppendDecimal(out, entryIndex);
            out += " is ";
            // -1 is outside the dictionary and is written as a number.
            AppendFieldName(out, listed ? e.fieldId : -1);
            out += ", which is not ";
            out += kindName;
            return;
        case QueryFault::kEntryDamaged:
            if (!listed) return;
            AppendRecordOwner(out, selected_);
            out += EntryDamageText(e.damage);
            out += " at byte ";
            AppendDecimal(out, static_cast<std::int64_t>(e.damageOffset));
            return;
        case QueryFault::kNotAField:
            if (!listed) return;
            AppendRecordOwner(out, selected_);
            out += "entry ";
            AppendDecimal(out, entryIndex);
            out += " has the ID ";
            AppendDecimal(out, e.fieldId);
            out += ", which is not a field of the database at byte ";
            AppendDecimal(out, static_cast<std::int64_t>(e.offset));
            return;
        default:
            // Faults from decoding the number end here, and DescribeFault takes their position
            // from faultAt_.
            DescribeFault(fault, listed ? e.fieldId : -1, kind, selected_, out);
            return;
    }
}

RecordEntry LoadedDatabase::EntryOfKind(int entryIndex, FieldKind kind) const {
    RecordEntry e;
    const QueryFault fault = TryEntry(entryIndex, kind, e);
    if (fault == QueryFault::kNone) return e;
    std::string text;
    DescribeEntryFault(fault, entryIndex, kind, text);
    // The index and kind errors have no byte position. The faults after the switch do, and it is
    // passed apart from the text.
    switch (fault) {
        case QueryFault::kEntryIndex: throw IndexError(text);
        case QueryFault::kWrongKind: throw KindError(text);
        default: break;
    }
    // Has to be the number DescribeEntryFault wrote for the same fault, or the ending below would
    // not match and would stay in the text.
    const std::size_t at = fault == QueryFault::kEntryDamaged ? e.damageOffset : e.offset;
    const std::string tail = " at byte " + std::to_string(at);
    if (text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0)
        text.resize(text.size() - tail.size());
    // The same damage is a different exception type when a bitmap was asked for.
    if (kind == fkBitmap) throw BitmapDataError(text, static_cast<std::int64_t>(at));
    throw FormatError(text, static_cast<std::int64_t>(at));
}

std::int32_t LoadedDatabase::EntryNumber(int entryIndex) const {
    const RecordEntry e = EntryOfKind(entryIndex, fkNumeric);
    // EntryOfKind vouches for the entry and its kind only; the digits are checked here and can
    // still throw.
    return Number(e.fieldId, e.offset, e.content);
}

std::string_view LoadedDatabase::EntryText(int entryIndex) const {
    const std::string_view content = EntryOfKind(entryIndex, fkString).content;
    return content.substr(0, content.find('\0'));
}

MonochromePicture LoadedDatabase::EntryBitmap(int entryIndex) const {
    return DecodeBitmapEntry(EntryOfKind(entryIndex, fkBitmap), selected_);
}

}  // namespace quillforge
