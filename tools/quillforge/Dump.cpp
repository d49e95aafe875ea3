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
#include <charconv>
#include <filesystem>
#include <fstream>
#include <iostream>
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

// The attribute bit of a Palm resource database (dmHdrAttrResDB). A file without it is
// never one; a file with it is handed to the library's probe, which says what it is.
constexpr int kResourceAttribute = 0x0001;

// The output of a dump gathers in one buffer that goes to the stream in large writes.
constexpr std::size_t kOutputChunk = 1 << 16;

// Appends text as a JSON string, byte for byte as the JSON library writes it (UTF-8 kept,
// the quote, the backslash and control characters escaped, a text that is not UTF-8
// refused): printable ASCII, what nearly every text is, as it stands, and any other text
// through the JSON library itself.
void AppendJsonString(std::string& out, std::string_view text) {
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b >= 0x80 || b == '"' || b == '\\') {
            out += Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::strict);
            return;
        }
    }
    out += '"';
    out.append(text);
    out += '"';
}

void AppendNumber(std::string& out, long long n) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    out.append(digits, end);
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
        LibrarySession session;
        Load();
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
        values_.resize(fields_.size());
        keys_.resize(fields_.size());
        storedIn_.assign(fields_.size(), 0);
        text_.resize(4096);
        buffer_.reserve(kOutputChunk + 8192);
        if (o_.format == DumpFormat::Csv) {
            if (o_.bom) buffer_ += "\xEF\xBB\xBF";
            WriteCsvHeader();
        } else {
            // The database's names, which `build` takes from this first line.
            const LoadedHeader h = ReadLoadedHeader();
            const Json names{{"#database", Json{{"name", h.name}, {"type", h.type}, {"creator", h.creator}}}};
            buffer_ += names.dump(-1, ' ', false, Json::error_handler_t::strict);
            buffer_ += '\n';
        }
        try {
            for (int r = 1; r < count; ++r) {
                lineStart_ = buffer_.size();
                DumpRecord(r);
                if (buffer_.size() >= kOutputChunk) Flush();
            }
        } catch (...) {
            // The records before the one that failed are written, as a stream shows them.
            buffer_.resize(lineStart_);
            out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
            buffer_.clear();
            throw;
        }
        Flush();
        if (o_.format == DumpFormat::Csv && leftOutBitmaps_)
            Warn("bitmap fields are left empty: dump with --images DIR to keep them");
        if (o_.format == DumpFormat::Csv && !orderKept_)
            Warn("some records store their fields in an order CSV cannot keep; --format jsonl keeps it");
        return damaged_;
    }

private:
    // What a record holds of one field: its number, text or picture.
    struct Value {
        int number = 0;
        std::string text;  // UTF-8; its capacity kept from record to record
        Json picture;
    };

    // A message comes after the complete records before it, where a terminal that shows
    // both outputs puts it.
    void Warn(const std::string& what) {
        FlushLines();
        std::cerr << "quillforge: warning: " << input_.Shown() << ": " << what << "\n";
    }
    void Error(const std::string& what) {
        FlushLines();
        std::cerr << "quillforge: error: " << input_.Shown() << ": " << what << "\n";
    }

    bool IsField(int id) const noexcept { return id >= 0 && id < static_cast<int>(fields_.size()); }

    // Loads the input, refusing a resource database in the probe's words: the library
    // reads a resource database's list as if it listed records, but its resources are no
    // records of this format. Only a file whose header has the resource bit, or that does
    // not load, is probed (the probe reads every record once).
    void Load() {
        const Answer loaded = Result(PDBload(input_.Path().c_str()));
        if (!loaded.ok()) {
            RefuseResource();
            throw LibraryError(input_.Shown() + ": cannot load the database", "PDBload", loaded.code, loaded.error);
        }
        int attributes = 0;
        Expect(PDBgetDbAttributes(&attributes), "PDBgetDbAttributes", input_.Shown());
        if ((attributes & kResourceAttribute) == 0) return;
        // The probe opens the file itself, which the library holds unshared while it is
        // loaded (on Windows no other opening succeeds).
        Expect(PDBclose(), "PDBclose", input_.Shown());
        RefuseResource();
        Expect(PDBload(input_.Path().c_str()), "PDBload", input_.Shown() + ": cannot load the database");
    }

    // Throws when the library's probe cannot read the input or finds a resource database.
    void RefuseResource() {
        int kind = 0;
        std::string sentence;
        if (const Answer a = ReadText(sentence, [&](char* b, int n, int* l) {
                return PDBprobeFile(input_.Path().c_str(), &kind, b, n, l);
            });
            !a.ok())
            throw LibraryError(input_.Shown(), "PDBprobeFile", a.code, a.error);
        if (kind == QF_PROBE_RESOURCE) throw ToolError(input_.Shown() + ": " + sentence + ": it holds no records to dump");
    }

    void Flush() {
        out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
        buffer_.clear();
        lineStart_ = 0;
        if (!out_) throw ToolError("cannot write the output");
    }

    // Writes the lines of the records before the one being dumped, keeping its own.
    void FlushLines() {
        if (lineStart_ == 0) return;
        const std::string line = buffer_.substr(lineStart_);
        buffer_.resize(lineStart_);
        Flush();
        buffer_ = line;
    }

    static std::string RecordName(int r) { return "record " + std::to_string(r); }
    std::string Where(int r) const { return input_.Shown() + ": " + RecordName(r); }
    std::string FieldWhere(int r, const DumpField& f) const { return Where(r) + ": field \"" + f.name + "\""; }

    // The selected record's text entry into value, through a buffer kept for the whole dump.
    Answer ReadTextEntry(int entry, std::string& value) {
        int length = 0;
        int code = PDBgetEntryStrField(entry, text_.data(), static_cast<int>(text_.size()), &length);
        if (code == QF_E_BUFFER && length >= static_cast<int>(text_.size())) {
            text_.resize(static_cast<std::size_t>(length) + 1);
            code = PDBgetEntryStrField(entry, text_.data(), static_cast<int>(text_.size()), &length);
        }
        if (code != QF_OK) return Result(code);
        value.assign(text_.data(), static_cast<std::size_t>(length));
        return {};
    }

    void DumpRecord(int r) {
        if (const int code = PDBgetRecord(r); code != QF_OK) throw LibraryError(Where(r), "PDBgetRecord", code);
        if (const Answer a = ReadEntryIds(ids_); !a.ok()) throw LibraryError(Where(r), "PDBgetEntryCount", a.code, a.error);

        // The fields in the order the record stores them, each once: a JSON object and
        // `build` hold one value per field. storedIn_[id] is the last record that stored it.
        order_.clear();
        for (int i = 0; i < static_cast<int>(ids_.size()); ++i) {
            const int id = ids_[static_cast<std::size_t>(i)];
            if (!IsField(id)) {
                // An entry of no field: the library says what it is (a damaged rest of
                // the record, or an ID the list of fields does not hold).
                int unused = 0;
                const Answer a = ReadEntryNumber(i, unused);
                Warn(RecordName(r) + ": entry " + std::to_string(i) + " is left out: " +
                     (a.error.empty() ? "it belongs to no field" : a.error));
                ++damaged_;
                continue;
            }
            int& stored = storedIn_[static_cast<std::size_t>(id)];
            if (stored == r) {
                Warn(RecordName(r) + ": field \"" + fields_[static_cast<std::size_t>(id)].name +
                     "\" is stored more than once; the first is dumped");
                continue;
            }
            stored = r;
            order_.emplace_back(id, i);
        }
        for (std::size_t i = 1; i < order_.size(); ++i)
            if (order_[i].first < order_[i - 1].first) orderKept_ = false;

        for (const auto& [id, entry] : order_) {
            const DumpField& f = fields_[static_cast<std::size_t>(id)];
            if (!f.Dumped()) continue;
            Value& value = values_[static_cast<std::size_t>(id)];
            if (f.field.kind == FieldKind::Number) {
                if (const Answer a = ReadEntryNumber(entry, value.number); !a.ok())
                    throw LibraryError(FieldWhere(r, f), "PDBgetEntryNumField", a.code, a.error);
            } else if (f.field.kind == FieldKind::Text) {
                if (const Answer a = ReadTextEntry(entry, value.text); !a.ok())
                    throw LibraryError(FieldWhere(r, f), "PDBgetEntryStrField", a.code, a.error);
            } else {
                value.picture = Picture(r, f, entry, RecordName(r) + ": field \"" + f.name + "\"");
            }
        }
        if (o_.format == DumpFormat::Jsonl)
            WriteJsonObject();
        else
            WriteCsvRow(r);
    }

    // The record's values as one JSON object, its members in stored order.
    void WriteJsonObject() {
        buffer_ += '{';
        bool first = true;
        for (const auto& [id, entry] : order_) {
            const DumpField& f = fields_[static_cast<std::size_t>(id)];
            if (!f.Dumped()) continue;
            if (!first) buffer_ += ',';
            first = false;
            std::string& key = keys_[static_cast<std::size_t>(id)];
            if (key.empty()) {
                AppendJsonString(key, f.name);
                key += ':';
            }
            buffer_ += key;
            const Value& value = values_[static_cast<std::size_t>(id)];
            if (f.field.kind == FieldKind::Number)
                AppendNumber(buffer_, value.number);
            else if (f.field.kind == FieldKind::Text)
                AppendJsonString(buffer_, value.text);
            else
                buffer_ += value.picture.dump(-1, ' ', false, Json::error_handler_t::strict);
        }
        buffer_ += "}\n";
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
            if (!firstColumn) buffer_ += o_.delimiter;
            buffer_ += CsvQuoteHeader(f.name + ":" + KindWord(f.field.kind), o_.delimiter);
            firstColumn = false;
        }
        buffer_ += "\r\n";
    }

    // Record r's values in the columns of the fields, by ID.
    void WriteCsvRow(int r) {
        bool firstColumn = true;
        for (const DumpField& f : fields_) {
            if (!f.Dumped()) continue;
            if (!firstColumn) buffer_ += o_.delimiter;
            firstColumn = false;
            const auto id = static_cast<std::size_t>(f.field.id);
            if (storedIn_[id] != r) continue;
            const Value& v = values_[id];
            if (f.field.kind == FieldKind::Number) {
                AppendNumber(buffer_, v.number);
            } else if (f.field.kind == FieldKind::Text) {
                buffer_ += CsvQuote(v.text, true, o_.delimiter);
            } else if (const auto path = v.picture.find("bitmap"); path != v.picture.end() && path->is_string()) {
                buffer_ += CsvQuote(path->get<std::string>(), false, o_.delimiter);
            } else {
                leftOutBitmaps_ = true;
            }
        }
        buffer_ += "\r\n";
    }

    const DumpOptions& o_;
    const InputFile& input_;
    std::ostream& out_;
    bool toFile_;
    fs::path outputFolder_;
    fs::path imageFolder_;
    std::vector<DumpField> fields_;
    std::vector<Value> values_;   // by field ID: what the record being dumped holds
    std::vector<std::string> keys_;  // by field ID: its name as a JSON member's, with the colon, once written
    std::vector<int> storedIn_;   // by field ID: the last record that stored the field
    std::vector<int> ids_;        // the selected record's entries: the field ID of each
    std::vector<std::pair<int, int>> order_;  // field ID and entry index, each field once
    std::string text_;            // where the library copies a text
    std::string buffer_;          // output not yet written
    std::size_t lineStart_ = 0;   // where the record being dumped begins in buffer_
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
