// LibraryCalls.cpp - result-code texts from the public header's X-macro.
#include "LibraryCalls.hpp"

#include "quillforge.h"

namespace qftool {
namespace {

struct CodeText {
    int code;
    std::string_view name;
    std::string_view meaning;
};

#define QF_TOOL_CODE_ROW(name, number, meaning) CodeText{number, #name, meaning},
constexpr CodeText kCodes[] = {QF_RESULT_CODES(QF_TOOL_CODE_ROW)};
#undef QF_TOOL_CODE_ROW

const CodeText* Find(int code) {
    for (const CodeText& row : kCodes)
        if (row.code == code) return &row;
    return nullptr;
}

}  // namespace

std::string_view ResultName(int code) {
    const CodeText* row = Find(code);
    return row ? row->name : std::string_view("unknown");
}

std::string_view ResultMeaning(int code) {
    const CodeText* row = Find(code);
    return row ? row->meaning : std::string_view("a code this tool does not know");
}

std::string DescribeAnswer(std::string_view exportName, int code) {
    return std::string(exportName) + " answered " + std::to_string(code) + " (" + std::string(ResultMeaning(code)) + ")";
}

LibraryError::LibraryError(const std::string& context, std::string_view exportName, int code)
    : ToolError(context + (context.empty() ? "" : ": ") + DescribeAnswer(exportName, code)), code_(code) {}

void Expect(int code, std::string_view exportName, const std::string& context) {
    if (code != QF_OK) throw LibraryError(context, exportName, code);
}

void CloseQuietly() noexcept { (void)PDBclose(); }

}  // namespace qftool
