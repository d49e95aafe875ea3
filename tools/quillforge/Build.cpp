// Build.cpp - `quillforge build`: records from JSON Lines or CSV through the build
// exports into a .pdb file (and, with --source, the developer C file).
//
// The library writes into a scratch folder beside the output; the files are renamed to
// their final names only after every record was added and every file written, so a
// failure leaves no output behind and an earlier file of that name as it was.
#include "Commands.hpp"
#include "Cp1252.hpp"
#include "Files.hpp"
#include "Images.hpp"
#include "LibraryCalls.hpp"
#include "Scratch.hpp"

#include "quillforge.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <system_error>
#include <vector>

namespace qftool {
namespace fs = std::filesystem;

namespace {

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

std::string Cp1252Argument(const std::string& what, const std::string& utf8) {
    std::string problem;
    auto bytes = Utf8ToCp1252(utf8, &problem);
    if (!bytes) throw ToolError("--" + what + " " + Quoted(utf8) + ": " + problem);
    return std::move(*bytes);
}

// Puts the ID-0 field first in the record: the first field of the first record is the
// one that begins every record. False when the record does not hold it.
bool PutFirstFieldFirst(InputRecord& record, bool& haveFirst, std::string& firstName, std::string& firstDisplay) {
    if (!haveFirst) {
        firstName = record.fields.front().name;
        firstDisplay = record.fields.front().display;
        haveFirst = true;
        return true;
    }
    const auto it = std::find_if(record.fields.begin(), record.fields.end(),
                                 [&](const InputField& f) { return SameFieldName(f.name, firstName); });
    if (it == record.fields.end()) return false;
    std::rotate(record.fields.begin(), it, it + 1);
    return true;
}

// Calls the add export of a field; answers its code.
int CallAdd(const InputField& field, const std::string& file) {
    switch (field.kind) {
        case ValueKind::Number: return PDBaddNumField(field.name.c_str(), static_cast<int>(field.number));
        case ValueKind::Text: return PDBaddStrField(field.name.c_str(), field.text.c_str());
        case ValueKind::Bitmap: return PDBaddBmpField(field.name.c_str(), file.c_str());
    }
    return QF_OK;
}

const char* AddExport(ValueKind kind) {
    switch (kind) {
        case ValueKind::Number: return "PDBaddNumField";
        case ValueKind::Text: return "PDBaddStrField";
        case ValueKind::Bitmap: return "PDBaddBmpField";
    }
    return "";
}

// The warning for a picture that has something on it and would be stored all white.
std::string BlankWarning(const std::string& context, const std::string& path, const PictureOptions& pictures) {
    std::string why;
    switch (pictures.rule) {
        case PictureRule::PureBlack:
            why = "has no pure black pixel, so it is stored blank (white): give --threshold N (e.g. 128) or --dither "
                  "to turn its colours or greys into black and white";
            break;
        case PictureRule::Threshold:
            why = "has no pixel of luminance " + std::to_string(pictures.threshold) +
                  " or less, so it is stored blank (white): give a higher --threshold or --dither";
            break;
        case PictureRule::Dither:
            why = "is too light for dithering to leave a black pixel, so it is stored blank (white)";
            break;
    }
    return "quillforge: warning: " + context + ": the picture " + Quoted(path) + " " + why;
}

// A refused add: the library's own reason when it gives one, the tool's guess otherwise.
[[noreturn]] void FailAdd(const std::string& context, const char* exportName, int code, const std::string& guess) {
    const std::string text = LastErrorText();
    if (text.empty()) throw LibraryError(context + ": " + guess, exportName, code, "");
    throw LibraryError(context, exportName, code, text);
}

void AddField(const InputField& field, const std::string& where, const fs::path& scratch, const PictureOptions& pictures,
              int& serial) {
    const std::string context = where + ": field " + Quoted(field.display);
    switch (field.kind) {
        case ValueKind::Number: {
            const int code = CallAdd(field, field.text);
            if (code == QF_OK) return;
            FailAdd(context, "PDBaddNumField", code,
                    code == QF_E_NOT_NUMERIC_OR_NOT_TEXT ? "the field holds texts or bitmaps in earlier records, not numbers"
                                                         : "the number " + std::to_string(field.number) + " was refused");
        }
        case ValueKind::Text: {
            const int code = CallAdd(field, field.text);
            if (code == QF_OK) return;
            FailAdd(context, "PDBaddStrField", code,
                    code == QF_E_NUMERIC_KIND ? "the field holds numbers in earlier records, not texts"
                                              : "the text of " + std::to_string(field.text.size()) + " bytes was refused");
        }
        case ValueKind::Bitmap: {
            std::error_code ec;
            const bool exists = fs::is_regular_file(field.text, ec);
            LibraryPicture picture{field.text, false};
            if (exists) {
                try {
                    picture = PictureForLibrary(field.text, scratch.string(), ++serial, pictures);
                } catch (const ToolError& e) {
                    throw ToolError(context + ": " + e.what());
                }
            }
            const int code = CallAdd(field, picture.file);
            if (picture.file != field.text) fs::remove(picture.file, ec);
            if (code == QF_OK) {
                if (picture.comesOutBlank) std::cerr << BlankWarning(context, field.text, pictures) << "\n";
                return;
            }
            // The library may have read a converted copy: the message names the picture.
            FailAdd(context + (code == QF_E_NOT_BITMAP ? "" : ": the picture " + Quoted(field.text)), "PDBaddBmpField", code,
                    code == QF_E_NOT_BITMAP ? "the field holds numbers or texts in earlier records, not bitmaps"
                    : !exists              ? "not found"
                                           : "refused");
        }
    }
}

// The generated handheld routines carry numbers as Word (0 to 65,535): for --source, the
// first record where each field holds a larger number, named in a warning.
struct WideNumber {
    std::string field, where;
    std::int64_t number;
};

void NoteWideNumbers(const InputRecord& record, const std::string& where, std::vector<WideNumber>& wide) {
    for (const InputField& f : record.fields) {
        if (f.kind != ValueKind::Number || f.number <= 65535) continue;
        const auto seen = std::find_if(wide.begin(), wide.end(),
                                       [&](const WideNumber& w) { return SameFieldName(w.field, f.name); });
        if (seen == wide.end()) wide.push_back({f.name, where + ": field " + Quoted(f.display), f.number});
    }
}

}  // namespace

int RunBuild(const BuildOptions& o) {
    const std::string creator = Cp1252Argument("creator", o.creator);
    const std::string type = Cp1252Argument("type", o.type);
    const std::string name = Cp1252Argument("name", o.name);

    // "-": the database goes to standard output, built in a scratch folder of the
    // system's temporary folder; no file named "-" is ever written.
    const bool toStdout = o.output == "-";
    if (toStdout && StandardOutputIsTerminal())
        throw ToolError("will not write a database to a terminal: redirect standard output or name the .pdb file");
    std::error_code ec;
    if (!toStdout && fs::is_directory(o.output, ec)) throw ToolError(o.output + ": is a folder; name the .pdb file to write");
    // The scratch folder lies beside the file the output names (through its links), so
    // that the finished file is renamed into place on the same file system.
    const fs::path output(toStdout ? fs::path("stdout.pdb") : fs::path(ResolveOutput(o.output)));
    if (o.source) ResolveOutput(WithExtension(o.output, ".c"));
    const fs::path folder = toStdout ? fs::temp_directory_path(ec) : output.parent_path();
    if (!folder.empty() && !fs::is_directory(folder, ec)) throw ToolError(folder.string() + ": no such folder");

    InputOptions input;
    if (o.format)
        input.format = *o.format;
    else if (o.delimiter)
        input.format = InputFormat::Csv;
    else
        input.format = o.input == "-" ? InputFormat::Jsonl : FormatForName(o.input);
    input.delimiter = o.delimiter;
    auto reader = OpenInput(o.input, input);

    ScratchFolder scratch(folder);
    const std::string base = (scratch.Path() / output.filename()).string();
    LibrarySession session;
    Expect(PDBopen(base.c_str(), creator.c_str(), type.c_str(), name.c_str()), "PDBopen", "cannot start the build");

    InputRecord record;
    bool haveFirst = false;
    std::string firstName, firstDisplay;
    int records = 0, pictures = 0;
    std::vector<WideNumber> wide;
    while (reader->Next(record)) {
        const std::string where = reader->Source() + ":" + std::to_string(record.line);
        if (record.fields.empty()) throw ToolError(where + ": the record has no field");
        if (!PutFirstFieldFirst(record, haveFirst, firstName, firstDisplay)) {
            // The library refuses every field of a record that its ID-0 field did not
            // begin; its answer to the first one goes into the message.
            const InputField& field = record.fields.front();
            const int code = CallAdd(field, field.kind == ValueKind::Bitmap ? std::string() : field.text);
            throw LibraryError(where + ": the record has no field " + Quoted(firstDisplay) +
                                   ", the field with ID 0 (the first field of the first record), which begins "
                                   "every record; field " + Quoted(field.display) + " cannot be added without it",
                               AddExport(field.kind), code);
        }
        for (const InputField& field : record.fields) AddField(field, where, scratch.Path(), o.pictures, pictures);
        const int added = PDBaddRecord();
        if (added == QF_E_NO_PENDING_RECORD)
            throw LibraryError(where + ": the record does not fit: a database holds at most 65,534 records "
                                       "(65,535 with the system record)", "PDBaddRecord", added);
        Expect(added, "PDBaddRecord", where + ": the record was refused");
        if (o.source) NoteWideNumbers(record, where, wide);
        ++records;
    }
    if (records == 0) throw ToolError(reader->Source() + ": holds no record");
    const int fields = PDBgetFieldCount();

    const std::string shown = toStdout ? std::string("<stdout>") : o.output;
    Expect(PDBbuild(), "PDBbuild", shown + ": cannot write the database");
    if (o.source) Expect(PDBcDevelopper(), "PDBcDevelopper", WithExtension(o.output, ".c") + ": cannot write the developer source");
    const int written = PDBgetRecordCount();
    CloseQuietly();

    const std::string builtPdb = WithExtension(base, ".pdb");
    const std::string sourcePath = WithExtension(o.output, ".c");
    if (toStdout) {
        std::ifstream in(builtPdb, std::ios::binary);
        if (!in || !(std::cout << in.rdbuf()) || !std::cout.flush()) throw ToolError("cannot write the database to standard output");
    } else {
        if (o.source)
            MoveTogetherIntoPlace(scratch, {{WithExtension(base, ".c"), ResolveOutput(sourcePath)},
                                            {builtPdb, ResolveOutput(o.output)}});
        else
            MoveIntoPlace(builtPdb, o.output);
    }

    // The summary goes where it does not mix with the database.
    std::ostream& report = toStdout ? std::cerr : std::cout;
    report << shown << ": " << records << (records == 1 ? " record, " : " records, ") << fields
           << (fields == 1 ? " field" : " fields") << " (" << written << " records with the system record)\n";
    if (o.source) report << sourcePath << ": the developer C source\n";
    for (const WideNumber& w : wide)
        std::cerr << "quillforge: warning: " << w.where << ": " << w.number << " is above 65,535; the routines in " << sourcePath
                  << " carry numbers as Word (0 to 65,535) and read it cut to its low 16 bits\n";
    return 0;
}

}  // namespace qftool
