// Dump.cpp - `quillforge dump`: every record of a .pdb file with its fields by name, as
// JSON Lines (what `build` reads back into the same file) or CSV, and bitmap fields as
// PNG files.
//
// Values come from the library's queries (PDBload, PDBgetRecord, PDBget*FieldWithID);
// the names, the order of the fields within a record and the bitmap data come from the
// file itself (PdbFile), since no export hands them out.
#include "BitmapField.hpp"
#include "Commands.hpp"
#include "Cp1252.hpp"
#include "Files.hpp"
#include "Csv.hpp"
#include "Images.hpp"
#include "LibraryCalls.hpp"
#include "PdbFile.hpp"
#include "Scratch.hpp"

#include "quillforge.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>

namespace qftool {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

enum class Kind { Number, Text, Bitmap, Unknown };

struct DumpField {
    int id = 0;
    Kind kind = Kind::Unknown;
    std::string name;  // UTF-8
    bool shadowed = false;  // a field of the same name comes first: queries by name never reach it
};

const char* KindWord(Kind kind) {
    switch (kind) {
        case Kind::Number: return "number";
        case Kind::Text: return "text";
        case Kind::Bitmap: return "bitmap";
        default: return "unknown";
    }
}

// A file name for a field's picture: letters, digits, "-" and "_" kept, others "_".
std::string SafeName(const std::string& name) {
    std::string out;
    for (unsigned char c : name) out += (std::isalnum(c) && c < 0x80) || c == '-' || c == '_' ? static_cast<char>(c) : '_';
    return out.empty() ? "field" : out;
}

class Dumper {
public:
    Dumper(const DumpOptions& o, std::ostream& out, bool toFile, const fs::path& outputFolder)
        : o_(o), out_(out), toFile_(toFile), outputFolder_(outputFolder), raw_(o.file) {}

    // Writes the whole dump; answers the number of bitmap fields whose data was damaged
    // (each shows as {"bitmap": null} and was reported).
    int Run() {
        std::vector<SystemField> stored;
        try {
            stored = raw_.Fields();
        } catch (const ToolError& e) {
            throw ToolError(o_.file + ": " + e.what());
        }
        LibrarySession session;
        Expect(PDBload(o_.file.c_str()), "PDBload", o_.file + ": cannot load the database");
        const int count = PDBgetRecordCount();
        const int fieldCount = PDBgetFieldCount();
        if (fieldCount != static_cast<int>(stored.size()))
            throw ToolError(o_.file + ": the library finds " + std::to_string(fieldCount) +
                            " fields, the system record lists " + std::to_string(stored.size()));
        std::set<std::string> seen;
        for (const SystemField& s : stored) {
            DumpField f;
            f.id = s.id;
            f.name = Cp1252ToUtf8(s.name);
            if (PDBgetIsNumFieldWithID(s.id) == 1)
                f.kind = Kind::Number;
            else if (PDBgetIsStrFieldWithID(s.id) == 1)
                f.kind = Kind::Text;
            else if (s.kind == 2)
                f.kind = Kind::Bitmap;
            f.shadowed = !seen.insert(f.name).second;
            if (f.shadowed) Warn("field " + std::to_string(f.id) + " repeats the name \"" + f.name + "\"; it is left out");
            if (f.kind == Kind::Unknown) Warn("field \"" + f.name + "\" has an unknown kind; it is left out");
            fields_.push_back(std::move(f));
        }
        if (!o_.images.empty()) {
            std::error_code ec;
            fs::create_directories(o_.images, ec);
            if (ec) throw ToolError(o_.images + ": cannot make the folder for the pictures (" + ec.message() + ")");
        }
        if (o_.format == DumpFormat::Csv) WriteCsvHeader();
        for (int r = 1; r < count; ++r) DumpRecord(r);
        if (o_.format == DumpFormat::Csv && leftOutBitmaps_)
            Warn("bitmap fields are left empty: dump with --images DIR to keep them");
        if (o_.format == DumpFormat::Csv && !orderKept_)
            Warn("some records store their fields in an order CSV cannot keep; --format jsonl keeps it");
        return damaged_;
    }

private:
    void Warn(const std::string& what) { std::cerr << "quillforge: warning: " << o_.file << ": " << what << "\n"; }

    void DumpRecord(int r) {
        const std::string where = o_.file + ": record " + std::to_string(r);
        Expect(PDBgetRecord(r), "PDBgetRecord", where);
        std::string content;
        std::vector<FieldEntry> entries;
        try {
            content = raw_.Record(r);
            entries = PdbFile::Entries(content);
        } catch (const ToolError& e) {
            throw ToolError(where + ": " + e.what());
        }
        // The fields in the order the record stores them, each once (the queries answer
        // the first entry of a field).
        std::vector<int> order;
        std::vector<char> present(fields_.size(), 0);
        for (const FieldEntry& e : entries)
            if (e.id >= 0 && e.id < static_cast<int>(fields_.size()) && !present[static_cast<std::size_t>(e.id)]) {
                present[static_cast<std::size_t>(e.id)] = 1;
                order.push_back(e.id);
            }
        for (std::size_t i = 1; i < order.size(); ++i)
            if (order[i] < order[i - 1]) orderKept_ = false;

        Json record = Json::object();
        std::map<int, Json> values;
        for (int id : order) {
            const DumpField& f = fields_[static_cast<std::size_t>(id)];
            if (f.shadowed || f.kind == Kind::Unknown) continue;
            const std::string fieldWhere = where + ": field \"" + f.name + "\"";
            Json value;
            if (f.kind == Kind::Number) {
                int n = 0;
                Expect(PDBgetNumFieldWithID(id, &n), "PDBgetNumFieldWithID", fieldWhere);
                value = n;
            } else if (f.kind == Kind::Text) {
                char* text = nullptr;  // belongs to the library: never freed here
                Expect(PDBgetStrFieldWithID(id, &text), "PDBgetStrFieldWithID", fieldWhere);
                value = Cp1252ToUtf8(text ? text : "");
            } else {
                value = Picture(r, f, content, entries, fieldWhere);
            }
            // The CSV row wants the values by field; JSON Lines only the object.
            if (o_.format == DumpFormat::Csv) values[id] = value;
            record[f.name] = std::move(value);
        }
        if (o_.format == DumpFormat::Jsonl)
            out_ << record.dump(-1, ' ', false, Json::error_handler_t::strict) << "\n";
        else
            WriteCsvRow(values);
        if (!out_) throw ToolError("cannot write the output");
    }

    Json Picture(int r, const DumpField& f, const std::string& content, const std::vector<FieldEntry>& entries,
                 const std::string& where) {
        std::string problem;
        bool damaged = false;
        const auto picture = DecodeBitmapField(content, entries, f.id, &problem, &damaged);
        if (!picture) {
            if (damaged) {
                std::cerr << "quillforge: error: " << where << ": " << problem << "\n";
                ++damaged_;
            } else {
                Warn("record " + std::to_string(r) + ": field \"" + f.name + "\": " + problem);
            }
            return Json{{"bitmap", nullptr}};
        }
        if (o_.images.empty()) return Json{{"bitmap", nullptr}, {"width", picture->width}, {"height", picture->height}};
        std::string file = std::to_string(r) + "-" + SafeName(f.name);
        if (!imageNames_.insert(file).second) file.append("-").append(std::to_string(f.id));
        imageNames_.insert(file);
        const fs::path png = fs::path(o_.images) / (file + ".png");
        try {
            WritePng(png.string(), *picture);
        } catch (const ToolError& e) {
            throw ToolError(where + ": " + e.what());
        }
        // The path as `build` takes it: relative to the folder of the output.
        // On standard output that is the current folder, and the path stays as given.
        fs::path shown = png;
        if (toFile_) {
            std::error_code ec;
            const fs::path folder = outputFolder_.empty() ? fs::path(".") : outputFolder_;
            const fs::path rel = fs::relative(fs::absolute(png, ec), fs::absolute(folder, ec), ec);
            if (!ec && !rel.empty()) shown = rel;
        }
        return Json{{"bitmap", shown.generic_string()}};
    }

    void WriteCsvHeader() {
        bool firstColumn = true;
        for (const DumpField& f : fields_) {
            if (f.shadowed || f.kind == Kind::Unknown) continue;
            out_ << (firstColumn ? "" : ",") << CsvQuote(f.name + ":" + KindWord(f.kind), false);
            firstColumn = false;
        }
        out_ << "\r\n";
    }

    void WriteCsvRow(const std::map<int, Json>& values) {
        bool firstColumn = true;
        for (const DumpField& f : fields_) {
            if (f.shadowed || f.kind == Kind::Unknown) continue;
            out_ << (firstColumn ? "" : ",");
            firstColumn = false;
            const auto it = values.find(f.id);
            if (it == values.end()) continue;
            const Json& v = it->second;
            if (v.is_number())
                out_ << v.get<int>();
            else if (v.is_string())
                out_ << CsvQuote(v.get<std::string>(), true);
            else if (v.is_object() && v["bitmap"].is_string())
                out_ << CsvQuote(v["bitmap"].get<std::string>(), false);
            else
                leftOutBitmaps_ = true;
        }
        out_ << "\r\n";
    }

    const DumpOptions& o_;
    std::ostream& out_;
    bool toFile_;
    fs::path outputFolder_;
    PdbFile raw_;
    std::vector<DumpField> fields_;
    std::set<std::string> imageNames_;
    bool orderKept_ = true;
    bool leftOutBitmaps_ = false;
    int damaged_ = 0;
};

}  // namespace

int RunDump(const DumpOptions& o) {
    if (o.output.empty() || o.output == "-") {
        const int damaged = Dumper(o, std::cout, false, fs::path()).Run();
        std::cout.flush();
        if (!std::cout) throw ToolError("cannot write the output");
        return damaged ? 1 : 0;
    }
    // A file is written beside the output and renamed over it once complete; a device or
    // a FIFO (/dev/null, /dev/stdout, a pipe) is written straight into.
    const fs::path output(o.output);
    StreamTarget target(o.output);
    const int damaged = Dumper(o, target.Stream(), target.IsFile(), output.parent_path()).Run();
    target.Commit();
    return damaged ? 1 : 0;
}

}  // namespace qftool
