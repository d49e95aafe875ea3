// DeveloperSource.cpp - the per-database lines, the rendering of the template blocks and
// the write through a temporary.
#include "generator/DeveloperSource.hpp"

#include "platform/AtomicFile.hpp"
#include "common/HexText.hpp"
#include "generator/Identifiers.hpp"
#include "generator/SourceTemplate.hpp"

#include <vector>

namespace quillforge {
namespace {

using Lines = std::vector<std::string>;
using Identifiers = std::vector<std::string>;  // one per field, in ID order

bool IsNumeric(const FieldDictionary::Entry& field) { return field.type.Kind() == fkNumeric; }

// One byte of the system record array: a character constant for printable ASCII, with '
// and \ escaped, and 0xNN for everything else.
std::string ArrayByte(unsigned char c) {
    if (c < 0x20 || c > 0x7E) return HexText(c);
    if (c == '\'' || c == '\\') return std::string("'\\") + static_cast<char>(c) + "'";
    return std::string("'") + static_cast<char>(c) + "'";
}

// Get: every variable starts at 0, so fields missing from the record read as 0 or "".
Lines InitLines(const Identifiers& names) {
    Lines lines;
    for (const auto& n : names) lines.push_back("if (" + n + ") *" + n + "= 0;");
    return lines;
}

// Get: one case per field ID.
Lines CaseLines(const FieldDictionary& dictionary, const Identifiers& names) {
    static constexpr std::string_view kIndent = "              ";  // 14 blanks
    Lines lines;
    for (int id = 0; id < dictionary.Count(); ++id) {
        const auto& field = dictionary.At(id);
        const std::string& n = names[static_cast<std::size_t>(id)];
        lines.push_back("\tcase " + std::to_string(id) + ":");
        if (IsNumeric(field))
            lines.push_back(std::string(kIndent) + "if (" + n + ") *" + n + "= GetIntValue(recPtr + RdPtr, aLen);");
        else
            lines.push_back(std::string(kIndent) + "if (" + n + ") GetStrValue(" + n + ", recPtr + RdPtr, aLen);");
        lines.push_back(std::string(kIndent) + "break;");
    }
    return lines;
}

// Update: one entry per field that the caller passes.
Lines BuildLines(const FieldDictionary& dictionary, const Identifiers& names) {
    Lines lines;
    for (int id = 0; id < dictionary.Count(); ++id) {
        const auto& field = dictionary.At(id);
        const std::string& n = names[static_cast<std::size_t>(id)];
        const std::string number = std::to_string(id);
        if (IsNumeric(field))
            lines.push_back("if (" + n + ") AddIntValue(" + number + ", *" + n + ", newRecPtr);");
        else
            lines.push_back("if (" + n + ") AddStrValue(" + number + ", " + n + ", newRecPtr);");
    }
    return lines;
}

// Systemize: the system record's bytes, one line per field (kind + 1, trimmed name's
// length + 1, the trimmed name), then the zero that ends the text.
Lines SystemRecordLines(const FieldDictionary& dictionary) {
    Lines lines;
    for (const auto& field : dictionary.Entries()) {
        const std::string_view trimmed = Trim(field.name);
        std::string line = HexText(field.type.Kind() + 1u) + ", " + HexText(static_cast<unsigned>(trimmed.size()) + 1u);
        for (const char c : trimmed) line += ", " + ArrayByte(static_cast<unsigned char>(c));
        lines.push_back(std::move(line));
    }
    if (lines.empty()) {
        lines.push_back("0x00};");
    } else {
        for (std::size_t i = 0; i + 1 < lines.size(); ++i) lines[i] += ",";
        lines.back() += ", 0x00};";
    }
    return lines;
}

struct Holes {
    std::string_view db;
    std::string_view params;
    Lines init, cases, build, system;

    const Lines* Block(std::string_view line) const {
        if (line == "{init}") return &init;
        if (line == "{cases}") return &cases;
        if (line == "{build}") return &build;
        if (line == "{system}") return &system;
        return nullptr;
    }
};

// One template line: \t becomes a tab and È the byte 0xC8 (the template's only
// non-ASCII character, UTF-8 in this source); {db} and {params} are set in as they are.
std::string RenderLine(std::string_view text, const Holes& holes) {
    static constexpr std::string_view kTab = "\\t", kEGrave = "\xC3\x88", kDb = "{db}", kParams = "{params}";
    std::string line;
    for (std::size_t i = 0; i < text.size();) {
        const std::string_view rest = text.substr(i);
        if (rest.starts_with(kTab)) {
            line += '\t';
            i += kTab.size();
        } else if (rest.starts_with(kEGrave)) {
            line += '\xC8';
            i += kEGrave.size();
        } else if (rest.starts_with(kDb)) {
            line += holes.db;
            i += kDb.size();
        } else if (rest.starts_with(kParams)) {
            line += holes.params;
            i += kParams.size();
        } else {
            line += text[i++];
        }
    }
    return line;
}

void RenderBlock(std::string_view block, const Holes& holes, Lines& out) {
    std::size_t start = 0;
    for (std::size_t end; (end = block.find('\n', start)) != std::string_view::npos; start = end + 1) {
        const std::string_view text = block.substr(start, end - start);
        if (const Lines* lines = holes.Block(text))
            out.insert(out.end(), lines->begin(), lines->end());
        else
            out.push_back(RenderLine(text, holes));
    }
}

// The one place where lines get their ends: CR LF after every line, the last included.
Bytes JoinLines(const Lines& lines) {
    std::size_t size = 0;
    for (const auto& line : lines) size += line.size() + 2;
    Bytes out;
    out.reserve(size);
    for (const auto& line : lines) {
        out += line;
        out += "\r\n";
    }
    return out;
}

std::string ParameterList(const std::string& db, const FieldDictionary& dictionary, const Identifiers& names) {
    std::string list = "DmOpenRef " + db + "DB , Word recordNum";
    for (int id = 0; id < dictionary.Count(); ++id)
        list += (IsNumeric(dictionary.At(id)) ? ", Word * " : ", char * ") + names[static_cast<std::size_t>(id)];
    return list;
}

}  // namespace

std::string FieldParameterList(std::string_view dbName, const FieldDictionary& dictionary) {
    const std::string db = DatabaseIdentifier(dbName);
    return ParameterList(db, dictionary, FieldIdentifiers(db, dictionary));
}

Bytes DeveloperSource(std::string_view dbName, const FieldDictionary& dictionary) {
    const std::string db = DatabaseIdentifier(dbName);
    const Identifiers names = FieldIdentifiers(db, dictionary);
    const std::string params = ParameterList(db, dictionary, names);
    const Holes holes{db,
                      params,
                      InitLines(names),
                      CaseLines(dictionary, names),
                      BuildLines(dictionary, names),
                      SystemRecordLines(dictionary)};
    Lines lines;
    for (const std::string_view block : source_template::kSections) {
        lines.emplace_back(source_template::kSeparator);
        RenderBlock(block, holes, lines);
    }
    return JoinLines(lines);
}

void WriteDeveloperSource(platform::FileSystem& files, const std::string& path, std::string_view dbName,
                          const FieldDictionary& dictionary) {
    // The text is complete before the temporary is created: only file operations can
    // fail once it exists.
    const Bytes text = DeveloperSource(dbName, dictionary);
    WriteFileAtomically(files, path, [&text](BufferedWriter& out) { out.Write(text); });
}

}  // namespace quillforge
