// Dump.cpp - `quillforge dump`: every record of a .pdb file with its fields by name, as
// JSON Lines (what `build` reads back into the same file) or CSV, and bitmap fields as
// PNG files.
//
// Everything comes from the library: the fields' names and kinds, each record's entries
// in stored order, and their values, pictures included.
#include "Commands.hpp"
#include "Csv.hpp"
#include "Files.hpp"
#include "Images.hpp"
#include "LibraryCalls.hpp"
#include "LoadedDatabase.hpp"
#include "Scratch.hpp"

#include "quillforge.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>

namespace qftool {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

struct DumpField {
    LoadedField field;
    std::string name;  // UTF-8
    bool shadowed = false;  // a field of the same name comes first: `build` could not tell them apart
    bool Dumped() const noexcept { return !shadowed && field.kind != FieldKind::Unknown; }
};

// A file name for a field's picture: letters, digits, "-" and "_" kept, others "_".
std::string SafeName(const std::string& name) {
    std::string out;
    for (unsigned char c : name) out += (std::isalnum(c) && c < 0x80) || c == '-' || c == '_' ? static_cast<char>(c) : '_';
    return out.empty() ? "field" : out;
}

class Dumper {
public:
    // Pictures are written into imageFolder and named in the output as if in o.images,
    // where they are moved once the whole dump has succeeded.
    Dumper(const DumpOptions& o, const InputFile& input, std::ostream& out, bool toFile, const fs::path& outputFolder,
           const fs::path& imageFolder)
        : o_(o), input_(input), out_(out), toFile_(toFile), outputFolder_(outputFolder), imageFolder_(imageFolder) {}

    // Writes the whole dump; answers the number of entries that were left out because
    // they are damaged or belong to no field (each was reported).
    int Run() {
        // The library reads a resource database's list as if it listed records; its
        // resources are no records of this format, as its probe says.
        int kind = 0;
        std::string sentence;
        if (const Answer a = ReadText(sentence, [&](char* b, int n, int* l) {
                return PDBprobeFile(input_.Path().c_str(), &kind, b, n, l);
            });
            !a.ok())
            throw LibraryError(input_.Shown(), "PDBprobeFile", a.code, a.error);
        if (kind == QF_PROBE_RESOURCE) throw ToolError(input_.Shown() + ": " + sentence + ": it holds no records to dump");
        LibrarySession session;
        Expect(PDBload(input_.Path().c_str()), "PDBload", input_.Shown() + ": cannot load the database");
        const int count = PDBgetRecordCount();
        std::set<std::string> seen;
        for (LoadedField& loaded : ReadLoadedFields()) {
            DumpField f;
            f.name = loaded.name;
            f.field = std::move(loaded);
            f.shadowed = !seen.insert(f.name).second;
            if (f.shadowed)
                Warn("field " + std::to_string(f.field.id) + " repeats the name \"" + f.name + "\"; it is left out");
            if (f.field.kind == FieldKind::Unknown) Warn("field \"" + f.name + "\" has an unknown kind; it is left out");
            fields_.push_back(std::move(f));
        }
        if (o_.format == DumpFormat::Csv) {
            if (o_.bom) out_ << "\xEF\xBB\xBF";
            WriteCsvHeader();
        } else {
            // The database's names, which `build` takes from this first line.
            const LoadedHeader h = ReadLoadedHeader();
            const Json names{{"#database", Json{{"name", h.name}, {"type", h.type}, {"creator", h.creator}}}};
            out_ << names.dump(-1, ' ', false, Json::error_handler_t::strict) << "\n";
        }
        for (int r = 1; r < count; ++r) DumpRecord(r);
        if (o_.format == DumpFormat::Csv && leftOutBitmaps_)
            Warn("bitmap fields are left empty: dump with --images DIR to keep them");
        if (o_.format == DumpFormat::Csv && !orderKept_)
            Warn("some records store their fields in an order CSV cannot keep; --format jsonl keeps it");
        return damaged_;
    }

private:
    void Warn(const std::string& what) { std::cerr << "quillforge: warning: " << input_.Shown() << ": " << what << "\n"; }
    void Error(const std::string& what) { std::cerr << "quillforge: error: " << input_.Shown() << ": " << what << "\n"; }

    bool IsField(int id) const noexcept { return id >= 0 && id < static_cast<int>(fields_.size()); }

    void DumpRecord(int r) {
        const std::string record = "record " + std::to_string(r);
        const std::string where = input_.Shown() + ": " + record;
        Expect(PDBgetRecord(r), "PDBgetRecord", where);
        std::vector<int> ids;
        if (const Answer a = ReadEntryIds(ids); !a.ok()) throw LibraryError(where, "PDBgetEntryCount", a.code, a.error);

        // The fields in the order the record stores them, each once: a JSON object and
        // `build` hold one value per field.
        std::vector<std::pair<int, int>> order;  // field ID, entry index
        std::set<int> present;
        for (int i = 0; i < static_cast<int>(ids.size()); ++i) {
            const int id = ids[static_cast<std::size_t>(i)];
            if (!IsField(id)) {
                // An entry of no field: the library says what it is (a damaged rest of
                // the record, or an ID the list of fields does not hold).
                int unused = 0;
                const Answer a = ReadEntryNumber(i, unused);
                Warn(record + ": entry " + std::to_string(i) + " is left out: " + (a.error.empty() ? "it belongs to no field" : a.error));
                ++damaged_;
                continue;
            }
            if (!present.insert(id).second) {
                Warn(record + ": field \"" + fields_[static_cast<std::size_t>(id)].name +
                     "\" is stored more than once; the first is dumped");
                continue;
            }
            order.emplace_back(id, i);
        }
        for (std::size_t i = 1; i < order.size(); ++i)
            if (order[i].first < order[i - 1].first) orderKept_ = false;

        Json object = Json::object();
        std::map<int, Json> values;
        for (const auto& [id, entry] : order) {
            const DumpField& f = fields_[static_cast<std::size_t>(id)];
            if (!f.Dumped()) continue;
            const std::string fieldWhere = where + ": field \"" + f.name + "\"";
            Json value;
            if (f.field.kind == FieldKind::Number) {
                int n = 0;
                if (const Answer a = ReadEntryNumber(entry, n); !a.ok())
                    throw LibraryError(fieldWhere, "PDBgetEntryNumField", a.code, a.error);
                value = n;
            } else if (f.field.kind == FieldKind::Text) {
                std::string text;
                if (const Answer a = ReadEntryText(entry, text); !a.ok())
                    throw LibraryError(fieldWhere, "PDBgetEntryStrField", a.code, a.error);
                value = text;
            } else {
                value = Picture(r, f, entry, record + ": field \"" + f.name + "\"");
            }
            object[f.name] = value;
            values[id] = std::move(value);
        }
        if (o_.format == DumpFormat::Jsonl)
            out_ << object.dump(-1, ' ', false, Json::error_handler_t::strict) << "\n";
        else
            WriteCsvRow(values);
        if (!out_) throw ToolError("cannot write the output");
    }

    Json Picture(int r, const DumpField& f, int entry, const std::string& where) {
        Monochrome picture;
        if (const Answer a = ReadEntryPicture(entry, picture); !a.ok()) {
            Error(where + ": " + DescribeAnswer("PDBgetEntryBmpField", a.code, a.error));
            ++damaged_;
            return Json{{"bitmap", nullptr}};
        }
        if (o_.images.empty()) return Json{{"bitmap", nullptr}, {"width", picture.width}, {"height", picture.height}};
        std::string file = std::to_string(r) + "-" + SafeName(f.name);
        if (!imageNames_.insert(file).second) file.append("-").append(std::to_string(f.field.id));
        imageNames_.insert(file);
        const fs::path png = PathOf(o_.images) / PathOf(file + ".png");
        try {
            WritePng(PathText(imageFolder_ / PathOf(file + ".png")), picture);
        } catch (const ToolError& e) {
            throw ToolError(input_.Shown() + ": " + where + ": " + e.what());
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
        return Json{{"bitmap", GenericPathText(shown)}};
    }

    void WriteCsvHeader() {
        bool firstColumn = true;
        for (const DumpField& f : fields_) {
            if (!f.Dumped()) continue;
            if (!firstColumn) out_ << o_.delimiter;
            out_ << CsvQuoteHeader(f.name + ":" + KindWord(f.field.kind), o_.delimiter);
            firstColumn = false;
        }
        out_ << "\r\n";
    }

    void WriteCsvRow(const std::map<int, Json>& values) {
        bool firstColumn = true;
        for (const DumpField& f : fields_) {
            if (!f.Dumped()) continue;
            if (!firstColumn) out_ << o_.delimiter;
            firstColumn = false;
            const auto it = values.find(f.field.id);
            if (it == values.end()) continue;
            const Json& v = it->second;
            if (v.is_number())
                out_ << v.get<int>();
            else if (v.is_string())
                out_ << CsvQuote(v.get<std::string>(), true, o_.delimiter);
            else if (v.is_object() && v["bitmap"].is_string())
                out_ << CsvQuote(v["bitmap"].get<std::string>(), false, o_.delimiter);
            else
                leftOutBitmaps_ = true;
        }
        out_ << "\r\n";
    }

    const DumpOptions& o_;
    const InputFile& input_;
    std::ostream& out_;
    bool toFile_;
    fs::path outputFolder_;
    fs::path imageFolder_;
    std::vector<DumpField> fields_;
    std::set<std::string> imageNames_;
    bool orderKept_ = true;
    bool leftOutBitmaps_ = false;
    int damaged_ = 0;
};

// The pictures of a dump: written into a scratch folder beside the folder named, and
// moved into it only when the whole dump has succeeded, so that a failed dump leaves no
// picture behind.
class PictureFolder {
public:
    explicit PictureFolder(const std::string& folder) : target_(PathOf(folder)) {
        if (folder.empty()) return;
        if (folder == "-") throw ToolError("--images names a folder; \"-\" is no folder");
        std::error_code ec;
        const fs::file_status status = fs::status(target_, ec);
        if (fs::exists(status) && !fs::is_directory(status)) throw ToolError(folder + ": is not a folder");
        const fs::path parent = target_.parent_path();
        if (!parent.empty() && !fs::is_directory(parent, ec)) throw ToolError(PathText(parent) + ": no such folder");
        scratch_.emplace(parent);
    }

    fs::path Writing() const { return scratch_ ? scratch_->Path() : fs::path(); }

    // Moves the pictures in, each put in place as every output of the tool is (a picture
    // of the same name is replaced); the folder is made when there is none yet.
    void Commit() {
        if (!scratch_) return;
        std::error_code ec;
        fs::create_directory(target_, ec);
        if (ec) throw ToolError(PathText(target_) + ": cannot make the folder (" + ec.message() + ")");
        std::vector<fs::path> written;
        for (const fs::directory_entry& entry : fs::directory_iterator(scratch_->Path(), ec)) written.push_back(entry.path());
        if (ec) throw ToolError(PathText(target_) + ": cannot move the pictures in (" + ec.message() + ")");
        for (const fs::path& picture : written) MoveIntoPlace(PathText(picture), PathText(target_ / picture.filename()));
    }

private:
    fs::path target_;
    std::optional<ScratchFolder> scratch_;
};

}  // namespace

int RunDump(const DumpOptions& o) {
    const InputFile input(o.file, kMaxDatabaseBytes);
    PictureFolder pictures(o.images);
    if (o.output.empty() || o.output == "-") {
        const int damaged = Dumper(o, input, std::cout, false, fs::path(), pictures.Writing()).Run();
        std::cout.flush();
        if (!std::cout) throw ToolError("cannot write the output");
        pictures.Commit();
        return damaged ? 1 : 0;
    }
    // A file is written beside the output and renamed over it once complete; a device or
    // a FIFO (/dev/null, /dev/stdout, a pipe) is written straight into.
    const fs::path output(PathOf(o.output));
    StreamTarget target(o.output);
    const int damaged = Dumper(o, input, target.Stream(), target.IsFile(), output.parent_path(), pictures.Writing()).Run();
    pictures.Commit();
    target.Commit();
    return damaged ? 1 : 0;
}

}  // namespace qftool
