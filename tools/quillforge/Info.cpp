// Info.cpp - `quillforge info`: what a file is, as the library's probe says it (its kind
// and a sentence: this library's database, an empty one, a resource database, another
// program's, a damaged one with its first fault, or no Palm database), then, for a file
// the library loads, its header and its fields through the reading exports; as text or as
// one JSON document. The exit status says whether the file is a sound database of this
// format that the library loads.
#include "Commands.hpp"
#include "LibraryCalls.hpp"
#include "LoadedDatabase.hpp"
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

// The JSON word for each of the probe's kinds.
const char* KindName(int kind) {
    switch (kind) {
        case QF_PROBE_QUILLFORGE: return "quillforge";
        case QF_PROBE_EMPTY: return "empty file";
        case QF_PROBE_RESOURCE: return "resource database";
        case QF_PROBE_OTHER: return "other record format";
        case QF_PROBE_DAMAGED: return "damaged";
        case QF_PROBE_NOT_PALM: return "not a Palm database";
        case QF_PROBE_NO_RECORDS: return "empty";
    }
    return "unknown";
}

struct Description {
    std::string file;
    std::uintmax_t size = 0;
    int kind = 0;              // QF_PROBE_*
    std::string sentence;      // the probe's
    std::optional<LoadedHeader> header;
    int recordCount = 0;
    std::optional<std::vector<LoadedField>> fields;
    int loadCode = -1;  // the library's answer to PDBload; -1 when not asked
    std::string loadError;

    bool ReadsWhole() const { return kind == QF_PROBE_QUILLFORGE && loadCode == QF_OK; }
};

void Describe(const InputFile& input, Description& d) {
    d.file = input.Shown();
    d.size = input.Size();
    std::string sentence;
    const Answer probe = ReadText(sentence, [&](char* b, int n, int* l) {
        return PDBprobeFile(input.Path().c_str(), &d.kind, b, n, l);
    });
    if (!probe.ok()) throw LibraryError(input.Shown(), "PDBprobeFile", probe.code, probe.error);
    d.sentence = std::move(sentence);
    // The header and fields of what the library loads, and its answer for a Palm
    // database it does not; a file that is none only as the probe says it.
    if (d.kind == QF_PROBE_NOT_PALM || d.kind == QF_PROBE_EMPTY) return;
    d.loadCode = PDBload(input.Path().c_str());
    d.loadError = d.loadCode == QF_OK ? std::string() : LastErrorText();
    if (d.loadCode != QF_OK) return;
    LibrarySession session;
    d.header = ReadLoadedHeader();
    d.recordCount = PDBgetRecordCount();
    d.fields = ReadLoadedFields();
}

void PrintText(const Description& d) {
    std::cout << "File:          " << d.file << "\n"
              << "Size:          " << Counted(static_cast<long long>(d.size), "byte", "bytes") << "\n"
              << "Format:        " << d.sentence << "\n";
    if (d.header) {
        const LoadedHeader& h = *d.header;
        std::cout << "Name:          " << h.name << "\n"
                  << "Type:          " << FourCC(h.type) << "\n"
                  << "Creator:       " << FourCC(h.creator) << "\n"
                  << "Attributes:    " << AttributeText(h.attributes) << "\n"
                  << "Version:       " << h.version << "\n"
                  << "Created:       " << PalmDateText(h.created) << "\n"
                  << "Modified:      " << PalmDateText(h.modified) << "\n"
                  << "Backed up:     " << PalmDateText(h.backedUp) << "\n"
                  << "Modification:  " << h.modificationNumber << "\n"
                  << "Records:       " << d.recordCount;
        if (d.recordCount > 0 && d.kind != QF_PROBE_RESOURCE)
            std::cout << " (the list of fields and " << d.recordCount - 1 << (d.recordCount == 2 ? " record)" : " records)");
        std::cout << "\n";
    }
    if (d.fields) {
        std::cout << "Fields:        " << d.fields->size() << "\n";
        if (!d.fields->empty()) std::cout << "   ID  kind    name\n";
        for (const LoadedField& f : *d.fields) {
            char line[32];
            std::snprintf(line, sizeof line, "  %3d  %-7s ", f.id, KindWord(f.kind));
            std::cout << line << f.name << "\n";
        }
    }
    if (d.loadCode == QF_OK)
        std::cout << "Library:       loads it\n";
    else if (d.loadCode > 0)
        std::cout << "Library:       does not load it: " << DescribeAnswer("PDBload", d.loadCode, d.loadError) << "\n";
}

Json DateJson(std::uint32_t seconds) {
    return Json{{"seconds", seconds}, {"time", seconds ? Json(PalmDateText(seconds)) : Json(nullptr)}};
}

void PrintJson(const Description& d) {
    Json doc = Json::object();
    doc["file"] = d.file;
    doc["size"] = d.size;
    doc["format"] = KindName(d.kind);
    doc["description"] = d.sentence;
    if (d.kind != QF_PROBE_QUILLFORGE) doc["problem"] = d.sentence;
    if (d.header) {
        const LoadedHeader& h = *d.header;
        doc["header"] = Json{{"name", h.name},
                             {"type", h.type},
                             {"creator", h.creator},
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
            fields.push_back(Json{{"id", f.id}, {"kind", KindWord(f.kind)}, {"name", f.name}});
        doc["fields"] = std::move(fields);
    }
    if (d.loadCode >= 0) {
        Json library{{"loads", d.loadCode == QF_OK}, {"code", d.loadCode}};
        if (d.loadCode != QF_OK) {
            library["name"] = std::string(ResultName(d.loadCode));
            library["meaning"] = std::string(ResultMeaning(d.loadCode));
            library["error"] = d.loadError;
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
