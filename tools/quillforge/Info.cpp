// Info.cpp - `quillforge info`: what a file is (a database in this field format, a Palm
// database of another format, a damaged one, or no Palm database), its header and its
// fields, whether the library loads it and whether every record reads, as text or as one
// JSON document. The exit status says whether the library reads the file whole.
//
// A file the library loads is described through the exports alone: header, fields, and
// every record walked entry by entry. For a file it refuses, the header comes from the
// core's own header reader (compiled into the tool), and the record list is looked at
// only to tell a file cut short from one of another format.
#include "Commands.hpp"
#include "Cp1252.hpp"
#include "LibraryCalls.hpp"
#include "LoadedDatabase.hpp"
#include "Scratch.hpp"

#include "database/FormatReader.hpp"
#include "database/PdbFormat.hpp"

#include "quillforge.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>

namespace qftool {
namespace {

using Json = nlohmann::ordered_json;

// Palm OS database header attributes (dmHdrAttr...).
constexpr struct {
    unsigned bit;
    const char* name;
} kAttributes[] = {
    {0x0001, "resource"}, {0x0002, "read-only"}, {0x0004, "app info dirty"}, {0x0008, "backup"},
    {0x0010, "install newer"}, {0x0020, "reset after install"}, {0x0040, "copy prevention"},
    {0x0080, "stream"}, {0x0100, "hidden"}, {0x0200, "launchable data"}, {0x0400, "recyclable"},
    {0x0800, "bundle"}, {0x8000, "open"},
};

// The record problems listed one by one; beyond them only their number is told.
constexpr std::size_t kListedProblems = 10;

std::vector<std::string> AttributeNames(unsigned attributes) {
    std::vector<std::string> names;
    for (const auto& a : kAttributes)
        if (attributes & a.bit) names.emplace_back(a.name);
    return names;
}

std::string AttributeText(unsigned attributes) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%04X", attributes);
    std::string names;
    for (const std::string& name : AttributeNames(attributes)) names += (names.empty() ? "" : ", ") + name;
    return names.empty() ? hex : std::string(hex) + " (" + names + ")";
}

// A four-character code for display: printable bytes as they are, others as \xNN.
std::string FourCC(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

// "2023-11-14T22:13:20" for a Palm OS date (seconds since 1904-01-01, local time);
// "never" for 0.
std::string PalmDateText(std::uint32_t seconds) {
    if (seconds == 0) return "never";
    // Days since 1904-01-01 to a civil date (Howard Hinnant's days_from_civil inverse),
    // with no time zone: the file holds local time already.
    const std::int64_t days1904 = seconds / 86400;
    const std::uint32_t rest = seconds % 86400;
    std::int64_t z = days1904 - 24107 + 719468;  // 1904-01-01 is 24,107 days before 1970-01-01
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02u:%02u:%02u", static_cast<int>(year), static_cast<int>(month),
                  static_cast<int>(day), rest / 3600, rest / 60 % 60, rest % 60);
    return text;
}

// What the file is.
enum class Verdict {
    Database,        // a database in this field format (it may still fail to load or read)
    Empty,           // a Palm database with no record, not even the list of fields
    Resource,        // a Palm resource database (.prc)
    OtherFormat,     // a Palm record database whose records are not in this field format
    Damaged,         // a database of this format that is cut short or damaged
    NotPalm,         // no Palm database at all
};

const char* VerdictWord(Verdict v) {
    switch (v) {
        case Verdict::Database: return "quillforge";
        case Verdict::Empty: return "empty";
        case Verdict::Resource: return "resource database";
        case Verdict::OtherFormat: return "other record format";
        case Verdict::Damaged: return "damaged";
        case Verdict::NotPalm: return "not a Palm database";
    }
    return "";
}

struct Description {
    std::string file;
    std::uintmax_t size = 0;
    Verdict verdict = Verdict::Database;
    std::string problem;  // why the verdict, when it is not Database
    std::optional<LoadedHeader> header;
    int recordCount = 0;
    std::optional<std::vector<LoadedField>> fields;
    int loadCode = -1;  // the library's answer to PDBload; -1 when not asked
    std::string loadError;
    int recordsRead = 0, recordsWalked = 0;
    std::vector<std::pair<int, std::string>> recordProblems;  // the first kListedProblems
    int recordProblemCount = 0;

    bool ReadsWhole() const {
        return verdict == Verdict::Database && loadCode == QF_OK && recordProblemCount == 0;
    }
};

// The first bytes of the file, up to limit.
std::string ReadPrefix(const std::string& path, std::size_t limit) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes(limit, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(limit));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

LoadedHeader FromRaw(const quillforge::DatabaseHeader& raw) {
    LoadedHeader h;
    h.name = raw.name;
    h.type = raw.type;
    h.creator = raw.creator;
    h.attributes = raw.attributes;
    h.version = raw.version;
    h.created = raw.creationDate;
    h.modified = raw.modificationDate;
    h.backedUp = raw.backupDate;
    h.modificationNumber = raw.modificationNumber;
    return h;
}

// For a record database the library refused: the first record that starts past the end
// of the file, or a list that runs past it, in words; empty when the list is sound.
std::string CutShort(const std::string& path, std::uintmax_t size, int count) {
    namespace pdb = quillforge::pdb;
    const std::uintmax_t listEnd = pdb::kHeaderSize + pdb::kRecordEntrySize * static_cast<std::uintmax_t>(count);
    if (listEnd > size)
        return "its list of " + std::to_string(count) + " records runs past the end of the " + std::to_string(size) +
               "-byte file";
    const std::string list = ReadPrefix(path, static_cast<std::size_t>(listEnd));
    if (list.size() < listEnd) return "it cannot be read";
    for (int i = 0; i < count; ++i) {
        const std::uint32_t offset = quillforge::BigEndianAt(list, pdb::kHeaderSize + pdb::kRecordEntrySize * static_cast<std::size_t>(i), 4);
        if (offset >= size)
            return "record " + std::to_string(i) + " starts at byte " + std::to_string(offset) + ", past the end of the " +
                   std::to_string(size) + "-byte file";
    }
    return {};
}

// Whether the name field holds, after the name and its zero byte, the filler text that
// this library's writer puts there: the mark of a file it wrote.
bool HasNameFiller(const std::string& header) {
    namespace pdb = quillforge::pdb;
    const std::string_view name = std::string_view(header).substr(pdb::kNameOffset, pdb::kNameSize);
    const std::size_t nul = name.find('\0');
    if (nul == std::string_view::npos || nul + 1 >= name.size()) return false;
    const std::string_view rest = name.substr(nul + 1);
    return pdb::kNameFiller.substr(0, rest.size()) == rest;
}

// The first entry of the selected record that does not read, in the library's words;
// empty when every one reads.
std::string RecordProblem(const std::vector<LoadedField>& fields) {
    std::vector<int> ids;
    if (const Answer a = ReadEntryIds(ids); !a.ok()) return DescribeAnswer("PDBgetEntryCount", a.code, a.error);
    for (int i = 0; i < static_cast<int>(ids.size()); ++i) {
        const int id = ids[static_cast<std::size_t>(i)];
        const FieldKind kind = id >= 0 && id < static_cast<int>(fields.size()) ? fields[static_cast<std::size_t>(id)].kind
                                                                              : FieldKind::Number;
        Answer a;
        int number = 0;
        std::string text;
        Monochrome picture;
        switch (kind) {
            case FieldKind::Number: a = ReadEntryNumber(i, number); break;
            case FieldKind::Text: a = ReadEntryText(i, text); break;
            case FieldKind::Bitmap: a = ReadEntryPicture(i, picture); break;
            case FieldKind::Unknown: break;
        }
        if (!a.ok()) return a.error.empty() ? "entry " + std::to_string(i) + " does not read" : a.error;
    }
    return {};
}

void Describe(const InputFile& input, Description& d) {
    namespace pdb = quillforge::pdb;
    d.file = input.Shown();
    d.size = input.Size();
    const std::string head = ReadPrefix(input.Path(), pdb::kHeaderSize);
    if (head.size() < pdb::kHeaderSize) {
        d.verdict = Verdict::NotPalm;
        d.problem = std::to_string(d.size) + " bytes, shorter than the 78-byte header of a Palm database";
        return;
    }
    const quillforge::DatabaseHeader raw = quillforge::ParseHeader(head);
    const bool resource = raw.attributes & kResourceAttribute;
    if (resource)
        d.problem = "a Palm resource database (an application or its resources, as a .prc file holds), "
                    "not a record database: Quillforge reads record databases only";

    d.loadCode = PDBload(input.Path().c_str());
    d.loadError = d.loadCode == QF_OK ? std::string() : LastErrorText();
    if (d.loadCode != QF_OK) {
        d.header = FromRaw(raw);
        d.recordCount = raw.recordCount;
        if (resource) {
            d.verdict = Verdict::Resource;
        } else if (raw.recordCount == 0) {
            d.verdict = Verdict::Empty;
            d.problem = "the database holds no record, not even the list of fields that begins every database of this "
                        "format";
        } else if (const std::string cut = CutShort(input.Path(), d.size, raw.recordCount); !cut.empty()) {
            d.verdict = Verdict::Damaged;
            d.problem = "the file is cut short or damaged: " + cut;
        } else if (HasNameFiller(head)) {
            d.verdict = Verdict::Damaged;
            d.problem = "the list of fields (the first record) is damaged: " + d.loadError;
        } else {
            d.verdict = Verdict::OtherFormat;
            d.problem = "a Palm record database whose records are not in Quillforge's field format: its first record "
                        "is no list of fields (" + d.loadError + ")";
        }
        return;
    }

    LibrarySession session;
    d.header = ReadLoadedHeader();
    d.recordCount = PDBgetRecordCount();
    d.fields = ReadLoadedFields();
    if (resource) d.verdict = Verdict::Resource;
    for (int r = 1; r < d.recordCount; ++r) {
        ++d.recordsWalked;
        const int code = PDBgetRecord(r);
        const std::string problem = code == QF_OK ? RecordProblem(*d.fields) : DescribeAnswer("PDBgetRecord", code, LastErrorText());
        if (problem.empty()) {
            ++d.recordsRead;
        } else {
            if (d.recordProblems.size() < kListedProblems) d.recordProblems.emplace_back(r, problem);
            ++d.recordProblemCount;
        }
    }
    if (d.verdict == Verdict::Database && d.recordProblemCount > 0) {
        d.verdict = Verdict::Damaged;
        d.problem = "the file is cut short or damaged: " + std::to_string(d.recordProblemCount) + " of its " +
                    std::to_string(d.recordsWalked) + (d.recordsWalked == 1 ? " record" : " records") + " cannot be read";
    }
}

void PrintText(const Description& d) {
    std::cout << "File:          " << d.file << "\n"
              << "Size:          " << d.size << " bytes\n";
    std::cout << "Format:        ";
    switch (d.verdict) {
        case Verdict::Database: std::cout << "a Palm database in Quillforge's field format\n"; break;
        case Verdict::NotPalm: std::cout << "not a Palm database: " << d.problem << "\n"; break;
        default: std::cout << d.problem << "\n"; break;
    }
    if (d.header) {
        const LoadedHeader& h = *d.header;
        std::cout << "Name:          " << Cp1252ToUtf8(h.name) << "\n"
                  << "Type:          " << FourCC(h.type) << "\n"
                  << "Creator:       " << FourCC(h.creator) << "\n"
                  << "Attributes:    " << AttributeText(h.attributes) << "\n"
                  << "Version:       " << h.version << "\n"
                  << "Created:       " << PalmDateText(h.created) << "\n"
                  << "Modified:      " << PalmDateText(h.modified) << "\n"
                  << "Backed up:     " << PalmDateText(h.backedUp) << "\n"
                  << "Modification:  " << h.modificationNumber << "\n"
                  << "Records:       " << d.recordCount;
        if (d.recordCount > 0 && (d.verdict == Verdict::Database || d.verdict == Verdict::Damaged))
            std::cout << " (the list of fields and " << d.recordCount - 1 << (d.recordCount == 2 ? " record)" : " records)");
        std::cout << "\n";
    }
    if (d.fields) {
        std::cout << "Fields:        " << d.fields->size() << "\n";
        if (!d.fields->empty()) std::cout << "   ID  kind    name\n";
        for (const LoadedField& f : *d.fields) {
            char line[32];
            std::snprintf(line, sizeof line, "  %3d  %-7s ", f.id, KindWord(f.kind));
            std::cout << line << Cp1252ToUtf8(f.name) << "\n";
        }
    }
    if (d.loadCode >= 0) {
        if (d.loadCode == QF_OK) {
            std::cout << "Library:       loads it; ";
            if (d.recordsWalked == 0)
                std::cout << "it holds no record besides the list of fields\n";
            else if (d.recordProblemCount == 0)
                std::cout << (d.recordsWalked == 1 ? "its record reads\n" : "every record reads\n");
            else
                std::cout << d.recordsRead << " of " << d.recordsWalked << " records read\n";
            for (const auto& [record, problem] : d.recordProblems)
                std::cout << "               record " << record << ": " << problem << "\n";
            if (d.recordProblemCount > static_cast<int>(d.recordProblems.size()))
                std::cout << "               and " << d.recordProblemCount - static_cast<int>(d.recordProblems.size())
                          << " more\n";
        } else {
            std::cout << "Library:       does not load it: " << DescribeAnswer("PDBload", d.loadCode, d.loadError) << "\n";
        }
    }
}

Json DateJson(std::uint32_t seconds) {
    return Json{{"seconds", seconds}, {"time", seconds ? Json(PalmDateText(seconds)) : Json(nullptr)}};
}

void PrintJson(const Description& d) {
    Json doc = Json::object();
    doc["file"] = d.file;
    doc["size"] = d.size;
    doc["format"] = VerdictWord(d.verdict);
    if (!d.problem.empty()) doc["problem"] = d.problem;
    if (d.header) {
        const LoadedHeader& h = *d.header;
        doc["header"] = Json{{"name", Cp1252ToUtf8(h.name)},
                             {"type", Cp1252ToUtf8(h.type)},
                             {"creator", Cp1252ToUtf8(h.creator)},
                             {"attributes", h.attributes},
                             {"attributeNames", AttributeNames(h.attributes)},
                             {"version", h.version},
                             {"created", DateJson(h.created)},
                             {"modified", DateJson(h.modified)},
                             {"backedUp", DateJson(h.backedUp)},
                             {"modificationNumber", h.modificationNumber},
                             {"records", d.recordCount}};
    }
    if (d.fields) {
        Json fields = Json::array();
        for (const LoadedField& f : *d.fields)
            fields.push_back(Json{{"id", f.id}, {"kind", KindWord(f.kind)}, {"name", Cp1252ToUtf8(f.name)}});
        doc["fields"] = std::move(fields);
    }
    if (d.loadCode >= 0) {
        Json library{{"loads", d.loadCode == QF_OK}, {"code", d.loadCode}};
        if (d.loadCode != QF_OK) {
            library["name"] = std::string(ResultName(d.loadCode));
            library["meaning"] = std::string(ResultMeaning(d.loadCode));
            library["error"] = d.loadError;
        } else {
            library["recordsWalked"] = d.recordsWalked;
            library["recordsRead"] = d.recordsRead;
            Json problems = Json::array();
            for (const auto& [record, problem] : d.recordProblems) problems.push_back(Json{{"record", record}, {"problem", problem}});
            library["recordProblems"] = std::move(problems);
            library["recordProblemCount"] = d.recordProblemCount;
        }
        doc["library"] = std::move(library);
    }
    doc["readsWhole"] = d.ReadsWhole();
    std::cout << doc.dump(2, ' ', false, Json::error_handler_t::replace) << "\n";
}

}  // namespace

int RunInfo(const std::string& file, bool json) {
    const InputFile input(file, kMaxDatabaseBytes);
    Description d;
    Describe(input, d);
    if (json)
        PrintJson(d);
    else
        PrintText(d);
    std::cout.flush();
    if (!std::cout) throw ToolError("cannot write the output");
    return d.ReadsWhole() ? 0 : 1;
}

}  // namespace qftool
