// Info.cpp - `quillforge info`: the header of a .pdb file and its fields, read from the
// file by the tool itself (the exports answer no header values and no field names), and
// whether the library loads the file.
#include "Commands.hpp"
#include "Cp1252.hpp"
#include "LibraryCalls.hpp"
#include "PdbFile.hpp"
#include "Scratch.hpp"

#include "quillforge.h"

#include <cstdio>
#include <iostream>

namespace qftool {
namespace {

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

std::string AttributeText(unsigned attributes) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%04X", attributes);
    std::string names;
    for (const auto& a : kAttributes)
        if (attributes & a.bit) names += (names.empty() ? "" : ", ") + std::string(a.name);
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

}  // namespace

int RunInfo(const std::string& file) {
    const PdbFile raw(file);
    const PdbHeader& h = raw.Header();
    std::cout << "File:          " << file << "\n"
              << "Size:          " << raw.Size() << " bytes\n"
              << "Name:          " << Cp1252ToUtf8(h.name) << "\n"
              << "Type:          " << FourCC(h.type) << "\n"
              << "Creator:       " << FourCC(h.creator) << "\n"
              << "Attributes:    " << AttributeText(h.attributes) << "\n"
              << "Version:       " << h.version << "\n"
              << "Created:       " << PalmDateText(h.created) << "\n"
              << "Modified:      " << PalmDateText(h.modified) << "\n"
              << "Backed up:     " << PalmDateText(h.backedUp) << "\n"
              << "Modification:  " << h.modificationNumber << "\n"
              << "Records:       " << h.recordCount;
    if (h.recordCount > 0)
        std::cout << " (the system record and " << h.recordCount - 1 << (h.recordCount == 2 ? " record)" : " records)");
    std::cout << "\n";

    int status = 0;
    std::vector<SystemField> fields;
    try {
        fields = raw.Fields();
    } catch (const ToolError& e) {
        std::cout << "Fields:        cannot be read: " << e.what() << "\n";
        status = 1;
    }
    if (status == 0) {
        std::cout << "Fields:        " << fields.size() << "\n";
        if (!fields.empty()) std::cout << "   ID  kind    name\n";
        for (const SystemField& f : fields) {
            char line[32];
            std::snprintf(line, sizeof line, "  %3d  %-6s  ", f.id, KindWord(f.kind));
            std::cout << line << Cp1252ToUtf8(f.name) << "\n";
        }
    }

    // Whether the library reads it, as a host would learn.
    const int code = PDBload(file.c_str());
    if (code == QF_OK) {
        CloseQuietly();
        std::cout << "Library:       loads it\n";
    } else {
        std::cout << "Library:       does not load it: " << DescribeAnswer("PDBload", code) << "\n";
    }
    return status;
}

}  // namespace qftool
