// Info.cpp - `quillforge info`: what a file is (a database in this field format, a Palm
// database of another format, a damaged one, or no Palm database), its header and its
// fields, whether the library loads it and whether every record reads, as text or as one
// JSON document. The exit status says whether the library reads the file whole.
#include "Commands.hpp"
#include "Cp1252.hpp"
#include "LibraryCalls.hpp"
#include "PdbFile.hpp"
#include "Scratch.hpp"

#include "quillforge.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <iostream>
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
constexpr unsigned kResourceAttribute = 0x0001;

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

const char* KindWord(int kind) {
    switch (kind) {
        case 0: return "number";
        case 1: return "text";
        case 2: return "bitmap";
        default: return "unknown";
    }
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
    std::optional<PdbHeader> header;
    std::optional<std::vector<SystemField>> fields;
    std::string fieldsProblem;
    int loadCode = -1;  // the library's answer to PDBload; -1 when not asked
    int recordsRead = 0, recordsWalked = 0;
    std::vector<std::pair<int, std::string>> recordProblems;  // the first kListedProblems
    int recordProblemCount = 0;

    bool ReadsWhole() const {
        return verdict == Verdict::Database && loadCode == QF_OK && recordProblemCount == 0;
    }
};

// Whether a record database's record list is sound: every record starts inside the file,
// no earlier than the one before. Answers the first fault, or an empty text.
std::string RecordListFault(const PdbFile& raw) {
    std::uint32_t previous = 0;
    for (int i = 0; i < raw.RecordCount(); ++i) {
        const std::uint32_t offset = raw.RecordOffset(i);
        if (offset >= raw.Size())
            return "record " + std::to_string(i) + " starts at byte " + std::to_string(offset) + ", past the end of the " +
                   std::to_string(raw.Size()) + "-byte file";
        if (offset < previous)
            return "record " + std::to_string(i) + " starts at byte " + std::to_string(offset) + ", before record " +
                   std::to_string(i - 1);
        previous = offset;
    }
    return {};
}

void Describe(const InputFile& input, Description& d) {
    d.file = input.Shown();
    d.size = input.Size();
    std::optional<PdbFile> raw;
    try {
        raw.emplace(input.Path());
    } catch (const ToolError& e) {
        std::string why = e.what();
        if (const auto colon = why.find(": "); colon != std::string::npos && why.compare(0, colon, input.Path()) == 0)
            why.erase(0, colon + 2);
        if (d.size >= 78) {
            if (const auto open = why.find('('); open != std::string::npos && why.back() == ')')
                why = why.substr(open + 1, why.size() - open - 2);
            d.verdict = Verdict::Damaged;
            d.problem = "the file is cut short or damaged: " + why;
        } else {
            d.verdict = Verdict::NotPalm;
            d.problem = why;
        }
        return;
    }
    d.header = raw->Header();
    if (d.header->attributes & kResourceAttribute) {
        d.verdict = Verdict::Resource;
        d.problem = "a Palm resource database (an application or its resources, as a .prc file holds), "
                    "not a record database: the library reads record databases only";
    } else if (d.header->recordCount == 0) {
        d.verdict = Verdict::Empty;
        d.problem = "the database holds no record, not even the list of fields that begins every database of this format";
    } else if (const std::string fault = RecordListFault(*raw); !fault.empty()) {
        d.verdict = Verdict::Damaged;
        d.problem = "the file is cut short or damaged: " + fault;
    }
    if (d.verdict == Verdict::Database) {
        try {
            d.fields = raw->Fields();
        } catch (const ToolError& e) {
            d.fieldsProblem = e.what();
            // This library's writer leaves its filler text after the name; a file without
            // it whose first record is no list of fields was written by another program.
            if (raw->HasQuillforgeNameFiller()) {
                d.verdict = Verdict::Damaged;
                d.problem = "the list of fields (the first record) is damaged: " + d.fieldsProblem;
            } else {
                d.verdict = Verdict::OtherFormat;
                d.problem = "a Palm record database whose records are not in Quillforge's field format: its first "
                            "record is no list of fields (" + d.fieldsProblem + ")";
            }
        }
    }

    d.loadCode = PDBload(input.Path().c_str());
    if (d.loadCode != QF_OK) return;
    LibrarySession session;
    const int count = PDBgetRecordCount();
    for (int r = 1; r < count; ++r) {
        ++d.recordsWalked;
        std::string problem;
        const int code = PDBgetRecord(r);
        if (code != QF_OK) {
            problem = DescribeAnswer("PDBgetRecord", code);
        } else {
            try {
                (void)PdbFile::Entries(raw->Record(r));
            } catch (const ToolError& e) {
                problem = e.what();
            }
        }
        if (problem.empty()) {
            ++d.recordsRead;
        } else {
            if (d.recordProblems.size() < kListedProblems) d.recordProblems.emplace_back(r, problem);
            ++d.recordProblemCount;
        }
    }
    if (d.verdict == Verdict::Database && d.recordProblemCount > 0) {
        d.verdict = Verdict::Damaged;
        d.problem = std::to_string(d.recordProblemCount) + (d.recordProblemCount == 1 ? " record" : " records") +
                    " of " + std::to_string(d.recordsWalked) + " cannot be read";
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
        const PdbHeader& h = *d.header;
        std::cout << "Name:          " << Cp1252ToUtf8(h.name) << "\n"
                  << "Type:          " << FourCC(h.type) << "\n"
                  << "Creator:       " << FourCC(h.creator) << "\n"
                  << "Attributes:    " << AttributeText(h.attributes) << "\n"
                  << "Version:       " << h.version << "\n"
                  << "Created:       " << PalmDateText(h.created) << "\n"
                  << "Modified:      " << PalmDateText(h.modified) << "\n"
                  << "Backed up:     " << PalmDateText(h.backedUp) << "\n"
                  << "Modification:  " << h.modificationNumber << "\n"
                  << "Records:       " << h.recordCount;
        if (h.recordCount > 0 && d.verdict != Verdict::Resource)
            std::cout << " (the list of fields and " << h.recordCount - 1 << (h.recordCount == 2 ? " record)" : " records)");
        std::cout << "\n";
    }
    if (d.fields) {
        std::cout << "Fields:        " << d.fields->size() << "\n";
        if (!d.fields->empty()) std::cout << "   ID  kind    name\n";
        for (const SystemField& f : *d.fields) {
            char line[32];
            std::snprintf(line, sizeof line, "  %3d  %-6s  ", f.id, KindWord(f.kind));
            std::cout << line << Cp1252ToUtf8(f.name) << "\n";
        }
    }
    if (d.loadCode >= 0) {
        if (d.loadCode == QF_OK) {
            std::cout << "Library:       loads it; ";
            if (d.recordProblemCount == 0)
                std::cout << (d.recordsWalked == 1 ? "its record reads\n" : "every record reads\n");
            else
                std::cout << d.recordsRead << " of " << d.recordsWalked << " records read\n";
            for (const auto& [record, problem] : d.recordProblems)
                std::cout << "               record " << record << ": " << problem << "\n";
            if (d.recordProblemCount > static_cast<int>(d.recordProblems.size()))
                std::cout << "               and " << d.recordProblemCount - static_cast<int>(d.recordProblems.size())
                          << " more\n";
        } else {
            std::cout << "Library:       does not load it: " << DescribeAnswer("PDBload", d.loadCode) << "\n";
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
        const PdbHeader& h = *d.header;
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
                             {"records", h.recordCount}};
    }
    if (d.fields) {
        Json fields = Json::array();
        for (const SystemField& f : *d.fields)
            fields.push_back(Json{{"id", f.id}, {"kind", KindWord(f.kind)}, {"name", Cp1252ToUtf8(f.name)}});
        doc["fields"] = std::move(fields);
    }
    if (d.loadCode >= 0) {
        Json library{{"loads", d.loadCode == QF_OK}, {"code", d.loadCode}};
        if (d.loadCode != QF_OK) {
            library["name"] = std::string(ResultName(d.loadCode));
            library["meaning"] = std::string(ResultMeaning(d.loadCode));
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
