// ColumnAdds.cpp - the checks and refusals of a batch of column adds.
#include "records/ColumnAdds.hpp"

namespace quillforge::detail {

void RefuseColumns(ColumnRefusal::Reason reason, const std::string& text) { throw ColumnRefusal(reason, text); }

// The field's name comes from At, so fieldId must already be a defined ID: AddColumns calls this
// only for columns that CheckColumnBatch has let through. record counts from 0 within the batch,
// not within the database.
void RefuseColumnValue(const DatabaseBuild& build, ColumnRefusal::Reason reason, int record, int fieldId,
                       const std::string& what) {
    RefuseColumns(reason, "record " + std::to_string(record) + " of the batch, field '" +
                              build.Dictionary().At(fieldId).name + "', " + what);
}

// Changes nothing in build, so AddColumns can run it before its try block with nothing to undo.
// numeric receives one flag per column and needs room for columnCount of them.
void CheckColumnBatch(const DatabaseBuild& build, const ColumnBatch& batch, bool* numeric) {
    using Reason = ColumnRefusal::Reason;
    if (batch.count < 0 || batch.columnCount < 0)
        RefuseColumns(Reason::kArgument, "count and columnCount are 0 or more, not " + std::to_string(batch.count) +
                                             " and " + std::to_string(batch.columnCount));
    if (batch.columnCount == 0)
        RefuseColumns(Reason::kArgument, "the batch has no column: its first column is the field that begins a record");
    if (!batch.fieldIds) RefuseColumns(Reason::kArgument, "the field ID pointer is null");
    // AddColumns writes its records in the table's pending room and drops what is pending when it
    // fails, so a record already begun cannot share the table with a batch.
    if (build.HasPendingRecord())
        RefuseColumns(Reason::kArgument, "a record is pending: add it with PDBaddRecord before a batch");
    const FieldDictionary& dictionary = build.Dictionary();
    if (batch.columnCount > dictionary.Count())
        RefuseColumns(Reason::kArgument, "the batch has " + std::to_string(batch.columnCount) + " columns, the database " +
                                             std::to_string(dictionary.Count()) + " fields");
    for (int c = 0; c < batch.columnCount; ++c) {
        const int id = batch.fieldIds[c];
        if (id < 0 || id >= dictionary.Count())
            RefuseColumns(Reason::kFieldId, "column " + std::to_string(c) + " names field ID " + std::to_string(id) +
                                                ", which is not defined (the fields are 0 to " +
                                                std::to_string(dictionary.Count() - 1) + ")");
        // Column 0 must be field 0, and each later ID must exceed the one before, which also rules
        // out duplicates: 0, 2, 5 passes, while 0, 2, 2 is refused at column 2.
        if (c == 0 ? id != 0 : id <= batch.fieldIds[c - 1])
            RefuseColumns(Reason::kArgument, "the columns' field IDs rise from 0: column " + std::to_string(c) +
                                                 " names field ID " + std::to_string(id));
        const std::uint8_t kind = dictionary.At(id).type.Kind();
        numeric[c] = kind == fkNumeric;
        if (!AcceptsAdd(kind, numeric[c] ? fkNumeric : fkString))
            RefuseColumns(Reason::kKind, "the field '" + dictionary.At(id).name + "' is a " + KindWord(kind) +
                                                   " field, which takes no column of values");
        // A pointer is required only once a column needs it: a batch of text columns alone may
        // leave values null.
        if (numeric[c] && !batch.values)
            RefuseColumns(Reason::kArgument, "the values pointer is null and the field '" + dictionary.At(id).name +
                                                 "' is numeric");
        if (!numeric[c] && !batch.texts)
            RefuseColumns(Reason::kArgument, "the texts pointer is null and the field '" + dictionary.At(id).name +
                                                 "' takes texts");
    }
    // count is known not to be negative here, so the cast cannot wrap. A database of 65,530
    // records takes 4 more, but not 5.
    if (build.Records().size() + static_cast<std::size_t>(batch.count) > kMaxUserRecords)
        RefuseColumns(Reason::kTableFull, "the database holds " + std::to_string(build.Records().size()) +
                                              " records, and " + std::to_string(batch.count) +
                                              " more would pass the 65,534 a file holds");
}

}  // namespace quillforge::detail
