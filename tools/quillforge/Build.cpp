// Build.cpp - `quillforge build`: records from JSON Lines or CSV through the build
// exports into a .pdb file (and, with --source, the developer C file).
//
// The library writes into a scratch folder beside the output; the files are moved to
// their final names only after every record was added and every file written, so a
// failure leaves no output behind and an earlier file of that name as it was. The .pdb
// and its .c move as one (MoveTogetherIntoPlace): a kill leaves both old or both new.
//
// Field names are the library's to compare: each spelling is looked up once
// (PDBgetFieldID) and a name the library does not know yet is defined there and then
// (PDBdefineField), so fields get their IDs in the order the input first names them (a
// CSV header's columns all at once, in order); a record that names one ID twice is
// refused.
#include "Commands.hpp"
#include "Files.hpp"
#include "LibraryCalls.hpp"
#include "LoadedDatabase.hpp"
#include "Scratch.hpp"

#include "quillforge.h"

#include <algorithm>
#include <bitset>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <new>
#include <system_error>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace qftool {
namespace fs = std::filesystem;

namespace {

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

int KindConstant(ValueKind kind) {
    switch (kind) {
        case ValueKind::Number: return QF_KIND_NUMBER;
        case ValueKind::Text: return QF_KIND_TEXT;
        case ValueKind::Bitmap: return QF_KIND_BITMAP;
    }
    return QF_KIND_TEXT;
}

// The IDs of the fields by the names the input spells them, as the library folds and
// assigns them.
class FieldTable {
public:
    // The ID of the field; a name the library does not know is defined with the field's
    // kind. Throws LibraryError naming context(), which is made only then.
    template <typename Context>
    int IdOf(const InputField& field, Context context) {
        if (const auto it = ids_.find(field.name); it != ids_.end()) return it->second;
        int id = -1;
        int code = PDBgetFieldID(field.name.c_str(), &id);
        if (code == QF_E_FIELD_NAME) {
            code = PDBdefineField(field.name.c_str(), KindConstant(field.kind));
            if (code != QF_OK) throw LibraryError(context(), "PDBdefineField", code);
            code = PDBgetFieldID(field.name.c_str(), &id);
        }
        if (code != QF_OK) throw LibraryError(context(), "PDBgetFieldID", code);
        // Spellings that differ only in case are few in sane input; a bound keeps a
        // hostile one from growing the table.
        if (ids_.size() >= 4096) ids_.clear();
        ids_.emplace(field.name, id);
        if (id == 0 && firstDisplay_.empty()) firstDisplay_ = field.display;
        return id;
    }
    const std::string& FirstDisplay() const noexcept { return firstDisplay_; }

private:
    std::unordered_map<std::string, int> ids_;
    std::string firstDisplay_;
};

// Calls the add export of a field; answers its code.
int CallAdd(const InputField& field, const PictureOptions& pictures) {
    switch (field.kind) {
        case ValueKind::Number: return PDBaddNumField(field.name.c_str(), static_cast<int>(field.number));
        case ValueKind::Text: return PDBaddStrField(field.name.c_str(), field.text.c_str());
        case ValueKind::Bitmap:
            return PDBaddPictureField(field.name.c_str(), field.text.c_str(), pictures.maxWidth, pictures.maxHeight,
                                      pictures.Rule(), pictures.fitRecord ? QF_FIT_RECORD : QF_FIT_BOX);
    }
    return QF_OK;
}

const char* AddExport(ValueKind kind) {
    switch (kind) {
        case ValueKind::Number: return "PDBaddNumField";
        case ValueKind::Text: return "PDBaddStrField";
        case ValueKind::Bitmap: return "PDBaddPictureField";
    }
    return "";
}

// How messages name a field of the record at where: "c.jsonl:3: field "age"".
std::string FieldContext(const std::string& where, const InputField& field) {
    return where + ": field " + Quoted(field.display);
}

void AddField(const InputField& field, const std::string& where, const PictureOptions& pictures, bool csv) {
    const int code = CallAdd(field, pictures);
    if (code == QF_OK && field.kind != ValueKind::Bitmap) return;
    const std::string context = FieldContext(where, field);
    if (code == QF_E_INVALID_UTF8 && csv)
        throw ToolError(std::string(LibraryError(context, AddExport(field.kind), code).what()) +
                        "; hint: if the file is Windows-1252, as spreadsheets often save it, give --encoding windows-1252");
    if (code == QF_OK) {
        // The converter's message (a picture that leaves no free code) is the add's
        // last error text: a warning naming the picture.
        if (field.kind == ValueKind::Bitmap)
            if (const std::string message = LastErrorText(); !message.empty())
                std::cerr << "quillforge: warning: " << context << ": the picture " << Quoted(field.text) << ": "
                          << message << "\n";
        return;
    }
    throw LibraryError(field.kind == ValueKind::Bitmap && code != QF_E_NOT_BITMAP
                           ? context + ": the picture " + Quoted(field.text)
                           : context,
                       AddExport(field.kind), code);
}

// The generated handheld routines carry numbers as Word (0 to 65,535): for --source, the
// first record where each field holds a larger number, named in a warning.
struct WideNumber {
    std::string where;
    std::int64_t number;
};

// The problems of a `check`: each one counted and the first kListedProblems printed as
// they are found; in a build the first one is thrown.
class Problems {
public:
    explicit Problems(bool collect) : collect_(collect) {}
    void Add(const ToolError& e) {
        if (!collect_) throw e;
        if (++count_ <= kListedProblems) std::cout << e.what() << "\n";
    }
    int Count() const noexcept { return count_; }
    int Report(const std::string& source, int records, int fields, const char* sound = "build would succeed") const {
        if (count_ > kListedProblems)
            std::cout << "... and " << Counted(count_ - kListedProblems, "more problem", "more problems") << "\n";
        if (count_ == 0)
            std::cout << source << ": " << sound << ": " << Counted(records, "record", "records") << ", "
                      << Counted(fields, "field", "fields") << "\n";
        else
            std::cout << source << ": " << Counted(count_, "problem", "problems") << "\n";
        std::cout.flush();
        return count_ == 0 ? 0 : 1;
    }

private:
    bool collect_;
    int count_ = 0;
};

}  // namespace

// The buffer the generated Update routine builds a record in: its entries and the
// closing zero byte.
constexpr std::size_t kSourceRecordBuffer = 5120;

// The number of base-225 digits a number is stored with: they grow at 15, 3,375,
// 759,375 and 170,859,375.
std::size_t NumberDigits(int value) {
    const auto v = static_cast<std::uint32_t>(value);
    return v < 15u ? 1 : v < 3375u ? 2 : v < 759375u ? 3 : v < 170859375u ? 4 : 5;
}

// `check DB.pdb`: what the probe finds, and the numbers the generated handheld routines
// cannot carry (they hold numbers as Word, 0 to 65,535).
int CheckDatabase(const std::string& file, int kind, const std::string& sentence) {
    Problems problems(true);
    if (kind != QF_PROBE_QUILLFORGE) {
        problems.Add(ToolError(file + ": " + sentence));
        return problems.Report(file, 0, 0, "");
    }
    LibrarySession session;
    Expect(PDBload(file.c_str()), "PDBload", file + ": cannot load the database");
    const int count = PDBgetRecordCount() - 1;
    const std::vector<LoadedField> fields = ReadLoadedFields();
    for (const LoadedField& field : fields) {
        if (field.kind != FieldKind::Number || count <= 0) continue;
        std::vector<int> values(static_cast<std::size_t>(count));
        std::vector<unsigned char> present(static_cast<std::size_t>(count));
        const int code = PDBgetNumColumn(field.id, 1, count, values.data(), present.data());
        if (code != QF_OK) {
            problems.Add(LibraryError(file + ": field " + Quoted(field.name), "PDBgetNumColumn", code));
            continue;
        }
        for (int r = 0; r < count; ++r)
            if (present[static_cast<std::size_t>(r)] && values[static_cast<std::size_t>(r)] > 65535)
                problems.Add(ToolError(file + ": record " + std::to_string(r + 1) + ": field " + Quoted(field.name) + ": " +
                                       std::to_string(values[static_cast<std::size_t>(r)]) +
                                       " is above 65,535; the generated handheld routines carry numbers as Word"));
    }
    // Each record's bytes from its entries: the generated Update routine builds a record
    // in a buffer of kSourceRecordBuffer bytes. A number's content is its base-225 digits,
    // a text's its bytes; a picture's stored size no export gives, so a
    // record with one is judged by its other entries alone ("at least").
    // Texts are counted as the file stores them, in Windows-1252 (the messages above
    // are written; nothing after this reads a name).
    Expect(PDBsetTextEncoding(QF_TEXT_WINDOWS_1252, QF_UNMAPPABLE_REFUSE), "PDBsetTextEncoding",
           file + ": cannot read texts as stored");
    for (int r = 1; r <= count; ++r) {
        const std::string where = file + ": record " + std::to_string(r);
        if (const int code = PDBgetRecord(r); code != QF_OK) {
            problems.Add(LibraryError(where, "PDBgetRecord", code));
            continue;
        }
        std::vector<int> ids;
        if (const Answer a = ReadEntryIds(ids); !a.ok()) {
            problems.Add(LibraryError(where, "PDBgetEntryCount", a.code, a.error));
            continue;
        }
        std::size_t bytes = 1;  // the closing zero byte
        bool picture = false, known = true;
        for (std::size_t e = 0; e < ids.size() && known; ++e) {
            const int entry = static_cast<int>(e);
            const auto field = std::find_if(fields.begin(), fields.end(), [&](const LoadedField& f) { return f.id == ids[e]; });
            const FieldKind kind = field == fields.end() ? FieldKind::Unknown : field->kind;
            if (kind == FieldKind::Number) {
                int value = 0;
                known = ReadEntryNumber(entry, value).ok();
                bytes += 3 + NumberDigits(value);
            } else if (kind == FieldKind::Text) {
                std::string text;
                known = ReadEntryText(entry, text).ok();
                bytes += 3 + text.size();
            } else if (kind == FieldKind::Bitmap) {
                picture = true;
            } else {
                known = false;
            }
        }
        if (known && bytes > kSourceRecordBuffer)
            problems.Add(ToolError(where + ": holds " + (picture ? "at least " : "") + Counted(static_cast<long long>(bytes), "byte", "bytes") +
                                   ", more than the " + std::to_string(kSourceRecordBuffer) +
                                   "-byte buffer in which the generated handheld routines build a record"));
    }
    return problems.Report(file, count, static_cast<int>(fields.size()), "sound for the handheld");
}

int RunBuild(const BuildOptions& o) {
    // `check` of a Palm database checks it for the handheld; anything else is records.
    if (o.check && o.input != "-") {
        int kind = 0;
        std::string sentence;
        const Answer a = ReadText(sentence, [&](char* b, int n, int* l) {
            return PDBprobeFile(o.input.c_str(), &kind, b, n, l);
        });
        if (!a.ok()) throw LibraryError(o.input, "PDBprobeFile", a.code, a.error);
        if (kind != QF_PROBE_NOT_PALM && kind != QF_PROBE_EMPTY) return CheckDatabase(o.input, kind, sentence);
    }

    // "-": the database goes to standard output, built in a scratch folder of the
    // system's temporary folder; no file named "-" is ever written.
    const bool toStdout = !o.check && o.output == "-";
    if (toStdout && StandardOutputIsTerminal())
        throw ToolError("will not write a database to a terminal: redirect standard output or name the .pdb file");
    std::error_code ec;
    if (!o.check && !toStdout && fs::is_directory(PathOf(o.output), ec))
        throw ToolError(o.output + ": is a folder; name the .pdb file to write");
    // The scratch folder lies beside the file the output names (through its links), so
    // that the finished file is renamed into place on the same file system; `check`
    // and standard output work in the system's temporary folder.
    const bool inTemporary = toStdout || o.check;
    const fs::path output(inTemporary ? fs::path("stdout.pdb") : PathOf(ResolveOutput(o.output)));
    const fs::path folder = inTemporary ? fs::temp_directory_path(ec) : output.parent_path();
    if (!folder.empty() && !fs::is_directory(folder, ec)) throw ToolError(PathText(folder) + ": no such folder");

    InputOptions input;
    if (o.format)
        input.format = *o.format;
    else if (o.delimiter)
        input.format = InputFormat::Csv;
    else
        input.format = o.input == "-" ? InputFormat::Jsonl : FormatForName(o.input);
    input.delimiter = o.delimiter;
    input.nulls = o.nulls;
    input.types = o.types;
    input.skipComments = o.skipComments;
    auto reader = OpenInput(o.input, input);

    // The database's names: the options, else what the input's first line says, else
    // those of the --like database.
    DatabaseNames names{o.name, o.type, o.creator};
    const DatabaseNames carried = reader->Names();
    DatabaseNames like;
    if (!o.like.empty()) {
        const InputFile likeFile(o.like, kMaxDatabaseBytes);
        LibrarySession loaded;
        Expect(PDBload(likeFile.Path().c_str()), "PDBload", o.like + ": --like needs a database the library loads");
        const LoadedHeader h = ReadLoadedHeader();
        like = DatabaseNames{h.name, h.type, h.creator};
    }
    for (auto [value, from, fromLike, option] :
         {std::tuple{&names.name, &carried.name, &like.name, "--name"},
          std::tuple{&names.type, &carried.type, &like.type, "--type"},
          std::tuple{&names.creator, &carried.creator, &like.creator, "--creator"}}) {
        if (value->empty()) *value = from->empty() ? *fromLike : *from;
        if (value->empty())
            throw ToolError(std::string(option) + " is needed: neither the input's first line (as `dump` writes it) "
                            "nor --like OLD.pdb gives it");
    }

    ScratchFolder scratch(folder);
    // Named as the output is named; the library applies its extension rule to the name.
    const std::string base =
        PathText(scratch.Path() / (inTemporary ? fs::path("check.pdb") : PathOf(o.output).filename()));
    LibrarySession session;
    Expect(PDBopen(base.c_str(), names.creator.c_str(), names.type.c_str(), names.name.c_str()), "PDBopen",
           "cannot start the build with --creator " + Quoted(names.creator) + " --type " + Quoted(names.type) +
               " --name " + Quoted(names.name));
    // Where the library writes the database, and the developer source beside it.
    std::string builtPdb;
    if (const Answer a = ReadText(builtPdb, [](char* b, int n, int* l) { return PDBgetFilePath(b, n, l); }); !a.ok())
        throw LibraryError("", "PDBgetFilePath", a.code, a.error);
    const std::string pdbPath = toStdout ? std::string() : o.output;

    FieldTable fields;
    // A CSV header's columns are the fields, in its order.
    Problems problems(o.check);
    for (const InputField& column : reader->Declared()) {
        const std::string where = reader->Source() + ":" + std::to_string(reader->DeclaredLine()) + ": field " +
                                  Quoted(column.display);
        try {
            const int expected = PDBgetFieldCount();
            if (fields.IdOf(column, [&] { return where; }) != expected) throw ToolError(where + ": the header names this field twice");
        } catch (const ToolError& e) {
            problems.Add(e);
        }
    }

    InputRecord record;
    int records = 0;
    std::vector<int> order;
    std::unordered_map<int, WideNumber> wide;
    for (;;) {
        try {
            if (!reader->Next(record)) break;
        } catch (const ToolError& e) {
            problems.Add(e);
            if (!reader->CanContinue()) break;
            continue;
        }
        const std::string where = reader->Source() + ":" + std::to_string(record.line);
        try {
            if (record.fields.empty()) throw ToolError(where + ": the record has no field");
            // Each field's ID; the one with ID 0 goes first, as it begins the record.
            std::bitset<kMaxFields> seen;
            std::size_t first = record.fields.size();
            for (std::size_t i = 0; i < record.fields.size(); ++i) {
                const InputField& field = record.fields[i];
                int id = 0;
                try {
                    id = fields.IdOf(field, [&] { return FieldContext(where, field); });
                } catch (const std::bad_alloc&) {
                    throw ToolError(FieldContext(where, field) + ": memory ran out");
                }
                if (id < 0 || id >= static_cast<int>(kMaxFields))
                    throw ToolError(FieldContext(where, field) + ": the library gave it the ID " + std::to_string(id));
                if (seen.test(static_cast<std::size_t>(id)))
                    throw ToolError(FieldContext(where, field) + ": the field is given twice in this record");
                seen.set(static_cast<std::size_t>(id));
                if (id == 0) first = i;
            }
            if (first == record.fields.size()) {
                // The library refuses every field of a record that its ID-0 field did not
                // begin; its answer to the first one goes into the message.
                const InputField& field = record.fields.front();
                const std::string missing = where + ": the record has no field " + Quoted(fields.FirstDisplay()) +
                                            ", the field with ID 0 (the first field of the input), which begins "
                                            "every record";
                const int code = CallAdd(field, o.pictures);
                // After an earlier record was refused part way (check goes on), its fields may
                // still wait in the library, which then takes this one: the library's answer
                // says nothing about this record, so only the tool's words are given.
                if (code == QF_OK) throw ToolError(missing);
                throw LibraryError(missing + "; field " + Quoted(field.display) + " cannot be added without it",
                                   AddExport(field.kind), code);
            }
            std::rotate(record.fields.begin(), record.fields.begin() + static_cast<std::ptrdiff_t>(first),
                        record.fields.begin() + static_cast<std::ptrdiff_t>(first) + 1);
            for (const InputField& field : record.fields) {
                try {
                    AddField(field, where, o.pictures, input.format == InputFormat::Csv);
                } catch (const std::bad_alloc&) {
                    throw ToolError(where + ": field " + Quoted(field.display) + ": memory ran out");
                }
                if (o.source && field.kind == ValueKind::Number && field.number > 65535) {
                    int id = 0;
                    (void)PDBgetFieldID(field.name.c_str(), &id);
                    wide.try_emplace(id, WideNumber{where + ": field " + Quoted(field.display), field.number});
                    if (std::find(order.begin(), order.end(), id) == order.end()) order.push_back(id);
                }
            }
            const int added = PDBaddRecord();
            if (added == QF_E_NO_PENDING_RECORD)
                throw LibraryError(where + ": the record does not fit: a database holds at most 65,534 records "
                                           "(65,535 with the system record)", "PDBaddRecord", added);
            Expect(added, "PDBaddRecord", where + ": the record was refused");
            ++records;
        } catch (const ToolError& e) {
            problems.Add(e);
        } catch (const std::bad_alloc&) {
            problems.Add(ToolError(where + ": memory ran out"));
        }
    }
    if (records == 0 && problems.Count() == 0) problems.Add(ToolError(reader->Source() + ": holds no record"));
    if (o.check) return problems.Report(reader->Source(), records, PDBgetFieldCount());
    const int fieldCount = PDBgetFieldCount();
    const int replaced = PDBgetReplacedCount();

    const std::string shown = toStdout ? std::string("<stdout>") : o.output;
    Expect(PDBbuild(), "PDBbuild", shown + ": cannot write the database");
    // The developer source is the one other file the library writes into the scratch
    // folder, under the name its rule gives; it goes beside the output under that name.
    std::string builtC, sourcePath;
    if (o.source) {
        Expect(PDBcDevelopper(), "PDBcDevelopper", shown + ": cannot write the developer source");
        for (const fs::directory_entry& entry : fs::directory_iterator(scratch.Path(), ec))
            if (entry.path() != PathOf(builtPdb)) builtC = PathText(entry.path());
        if (ec || builtC.empty()) throw ToolError(shown + ": the developer source was not written");
        sourcePath = PathText(PathOf(o.output).parent_path() / PathOf(builtC).filename());
    }
    const int written = PDBgetRecordCount();
    CloseQuietly();

    if (toStdout) {
        std::ifstream in(PathOf(builtPdb), std::ios::binary);
        if (!in || !(std::cout << in.rdbuf()) || !std::cout.flush()) throw ToolError("cannot write the database to standard output");
    } else if (o.source) {
        MoveTogetherIntoPlace(scratch, {{builtC, ResolveOutput(sourcePath)}, {builtPdb, ResolveOutput(pdbPath)}});
    } else {
        MoveIntoPlace(builtPdb, pdbPath);
    }

    // The summary goes where it does not mix with the database.
    std::ostream& report = toStdout ? std::cerr : std::cout;
    report << shown << ": " << records << (records == 1 ? " record, " : " records, ") << fieldCount
           << (fieldCount == 1 ? " field" : " fields") << " (" << written << " records with the system record)";
    if (replaced > 0)
        report << "; " << replaced << (replaced == 1 ? " character" : " characters") << " that Windows-1252 lacks "
               << (o.unmappable == QF_UNMAPPABLE_TRANSLITERATE ? "transliterated" : "replaced by \"?\"");
    report << "\n";
    if (o.source) report << sourcePath << ": the developer C source\n";
    for (int id : order) {
        const WideNumber& w = wide.at(id);
        std::cerr << "quillforge: warning: " << w.where << ": " << w.number << " is above 65,535; the routines in " << sourcePath
                  << " carry numbers as Word (0 to 65,535) and read it cut to its low 16 bits\n";
    }
    return 0;
}

}  // namespace qftool
