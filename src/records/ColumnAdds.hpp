// ColumnAdds.hpp - many records added at once from columns of values.
//
// A batch is count records of columnCount columns: column c is field fieldIds[c] (the IDs
// rising, the first 0), and value i of it (record i of the batch) is element
// k = c * count + i of values (a number) or of offsets (where a text starts in texts; -1
// leaves the field out of record i; a null offsets leaves nothing out). Each record's
// entries are written straight into the record table as the field adds would write them,
// in column order, and the record is committed; a value refused part way through drops
// every record of the batch again, so the batch goes in whole or not at all.
#pragma once

#include "common/Errors.hpp"
#include "records/RecordAssembly.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace quillforge {

struct ColumnBatch {
    int count = 0;
    int columnCount = 0;
    const int* fieldIds = nullptr;
    const std::int32_t* values = nullptr;
    const int* offsets = nullptr;
    const char* texts = nullptr;
    std::size_t textsSize = 0;
    // Where a refusal stopped the batch (set by AddColumns before it throws from a value):
    // the record of the batch and the field, -1 for a refusal of the batch as a whole.
    mutable int failedRecord = -1;
    mutable int failedField = -1;
};

// Why a batch was refused, for the caller's result codes; what() says which record and
// field in words.
class ColumnRefusal : public QuillforgeError {
public:
    enum class Reason : std::uint8_t {
        kArgument,     // the batch's shape, a pointer, an offset, field 0 left out, a record pending
        kFieldId,      // a field ID that is not defined
        kKind,         // a field of a kind that takes neither numbers nor texts
        kNumber,       // a negative number, or a number that pushes its record past the limit
        kText,         // a text over the content limit, or one that pushes its record past the limit
        kTableFull,    // more records than the database has room for
    };
    ColumnRefusal(Reason reason, const std::string& text) : QuillforgeError(text), reason_(reason) {}
    Reason reason() const noexcept { return reason_; }

private:
    Reason reason_;
};

namespace detail {
// The refusals, out of the loop's way.
[[noreturn]] void RefuseColumns(ColumnRefusal::Reason reason, const std::string& text);
[[noreturn]] void RefuseColumnValue(const DatabaseBuild& build, ColumnRefusal::Reason reason, int record, int fieldId,
                                    const std::string& what);
// The checks of the batch's shape and its columns' fields, before any value.
void CheckColumnBatch(const DatabaseBuild& build, const ColumnBatch& batch, bool* numeric);
}  // namespace detail

// Adds the batch's records to build. textOf(text) gives the form of a host's text that the
// record holds (valid until its next call); it may throw, refusing the batch, and then
// batch.failedRecord and failedField say whose text it was. Throws ColumnRefusal,
// std::bad_alloc or what textOf throws, and then nothing is added.
template <typename TextOf>
void AddColumns(DatabaseBuild& build, const ColumnBatch& batch, TextOf&& textOf) {
    if (batch.count == 0 && batch.columnCount >= 0) return;
    bool numeric[kDigitBase] = {};
    detail::CheckColumnBatch(build, batch, numeric);
    RecordTable& table = build.Records();
    const std::size_t before = table.size();
    const auto count = static_cast<std::size_t>(batch.count);
    const auto columns = static_cast<std::size_t>(batch.columnCount);
    // Room for the whole batch at once, so that the table grows once and not record by
    // record: the entry heads, three digits a number (numbers below 759,375), every text
    // the buffer holds and each record's zero byte, never more than the batch's records
    // can hold. A batch of larger numbers grows the room once more on the way.
    std::size_t perRecord = 1, texts = 0;
    for (std::size_t c = 0; c < columns; ++c) {
        perRecord += kEntryOverhead + (numeric[c] ? 3 : 0);
        if (!numeric[c]) texts = batch.textsSize;
    }
    table.ReserveRecords(count, std::min(count * perRecord + texts, count * (kRecordBufferSize + 1)));
    // Each column's field and where its values and offsets begin.
    struct Column {
        int id;
        bool numeric;
        const std::int32_t* values;
        const int* offsets;
    };
    Column column[kMaxFieldCount];
    for (std::size_t c = 0; c < columns; ++c)
        column[c] = {batch.fieldIds[c], numeric[c], numeric[c] ? batch.values + c * count : nullptr,
                     batch.offsets ? batch.offsets + c * count : nullptr};
    try {
        for (std::size_t i = 0; i < count; ++i) {
            // Each record is put straight into the table, entry after entry: the kinds were
            // checked for the whole batch and column 0 begins every record, so what can stop
            // an entry is its value and the record's 5,121 bytes. The room holds the largest
            // record, its zero byte and the 8-byte copy of a number's digits.
            char* const record = table.PendingRoom(kRecordBufferSize + 1 + 8, true);
            std::size_t size = 0;
            for (std::size_t c = 0; c < columns; ++c) {
                const Column& col = column[c];
                const int id = col.id;
                const int offset = col.offsets ? col.offsets[i] : 0;
                if (offset == -1) {
                    if (c == 0)
                        detail::RefuseColumnValue(build, ColumnRefusal::Reason::kArgument, static_cast<int>(i), id,
                                                  "leaves out the field that begins every record");
                    continue;
                }
                if (col.numeric) {
                    const std::int32_t value = col.values[i];
                    if (value < 0)
                        detail::RefuseColumnValue(build, ColumnRefusal::Reason::kNumber, static_cast<int>(i), id,
                                                  "holds the negative number " + std::to_string(value));
                    std::size_t n = 0;
                    const std::uint64_t digits = NumberDigitsWord(static_cast<std::uint32_t>(value), n);
                    if (kEntryOverhead + n > kRecordBufferSize - size)
                        detail::RefuseColumnValue(build, ColumnRefusal::Reason::kNumber, static_cast<int>(i), id,
                                                  "would pass the 5,121 bytes a record can hold");
                    PutNumericEntry(id, digits, n, record + size);
                    size += kEntryOverhead + n;
                } else {
                    if (offset < 0 || static_cast<std::size_t>(offset) >= batch.textsSize)
                        detail::RefuseColumnValue(build, ColumnRefusal::Reason::kArgument, static_cast<int>(i), id,
                                                  "has the offset " + std::to_string(offset) + ", outside the " +
                                                      std::to_string(batch.textsSize) + " bytes of texts");
                    const char* start = batch.texts + offset;
                    const auto* end = static_cast<const char*>(
                        std::memchr(start, 0, batch.textsSize - static_cast<std::size_t>(offset)));
                    if (!end)
                        detail::RefuseColumnValue(build, ColumnRefusal::Reason::kArgument, static_cast<int>(i), id,
                                                  "has a text whose NUL is not within the bytes of texts");
                    batch.failedRecord = static_cast<int>(i);
                    batch.failedField = id;
                    const std::string_view text = textOf(std::string_view(start, static_cast<std::size_t>(end - start)));
                    batch.failedRecord = batch.failedField = -1;
                    if (text.size() > kMaxContentLength)
                        detail::RefuseColumnValue(build, ColumnRefusal::Reason::kText, static_cast<int>(i), id,
                                                  "holds a text of " + Thousands(text.size()) +
                                                      " bytes, more than the 50,624 a field can hold");
                    if (kEntryOverhead + text.size() > kRecordBufferSize - size)
                        detail::RefuseColumnValue(build, ColumnRefusal::Reason::kText, static_cast<int>(i), id,
                                                  "would pass the 5,121 bytes a record can hold");
                    PutTextEntry(id, text, record + size);
                    size += kEntryOverhead + text.size();
                }
            }
            table.PendingWritten(size, true);
            table.CommitPending();
        }
    } catch (...) {
        table.resize(before);
        table.DropPending();
        throw;
    }
}

}  // namespace quillforge
