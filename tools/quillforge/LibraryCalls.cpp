// LibraryCalls.cpp - result-code texts from the public header's X-macro.
#include "LibraryCalls.hpp"

#include "quillforge.h"

#include <algorithm>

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

std::string LastErrorText() {
    std::string text(256, '\0');
    int length = PDBgetLastError(text.data(), static_cast<int>(text.size()));
    if (length >= static_cast<int>(text.size())) {
        text.assign(static_cast<std::size_t>(length) + 1, '\0');
        length = PDBgetLastError(text.data(), static_cast<int>(text.size()));
    }
    // With a buffer given, the answer is always the text's length (34 means a bad buffer
    // only when there is none).
    if (length <= 0) return {};
    text.resize(std::min(static_cast<std::size_t>(length), text.size() - 1));
    return text;
}

std::string DescribeAnswer(std::string_view exportName, int code, const std::string& errorText) {
    return std::string(exportName) + " answered " + std::to_string(code) + " (" + std::string(ResultMeaning(code)) + ")" +
           (errorText.empty() ? "" : ": " + errorText);
}

LibraryError::LibraryError(const std::string& context, std::string_view exportName, int code)
    : LibraryError(context, exportName, code, LastErrorText()) {}

LibraryError::LibraryError(const std::string& context, std::string_view exportName, int code, const std::string& errorText)
    : ToolError(context + (context.empty() ? "" : ": ") + DescribeAnswer(exportName, code, errorText)), code_(code) {}

void Expect(int code, std::string_view exportName, const std::string& context) {
    if (code != QF_OK) throw LibraryError(context, exportName, code);
}

void CloseQuietly() noexcept { (void)PDBclose(); }

}  // namespace qftool
