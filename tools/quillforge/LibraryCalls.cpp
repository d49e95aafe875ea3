// LibraryCalls.cpp - result codes by name (the public header's X-macro) and meaning (the
// library's PDBgetResultText), and the errors that carry them.
#include "LibraryCalls.hpp"

#include "quillforge.h"

#include <algorithm>

namespace qftool {
namespace {

// Turns the library's result codes into names, meanings and exceptions that carry both. Names come
// from a table built at compile time, while meanings and error texts are fetched through the
// exports into buffers that grow when needed. Expect and the LibraryError constructors join these
// parts into one message.
struct CodeName {
    int code;
    std::string_view name;
};

// The name is stringized and the meaning dropped, so the row for QF_E_FILE becomes {1,
// "QF_E_FILE"}.
#define QF_TOOL_CODE_ROW(name, number, meaning) CodeName{number, #name},
constexpr CodeName kCodes[] = {QF_RESULT_CODES(QF_TOOL_CODE_ROW)};
#undef QF_TOOL_CODE_ROW

}  // namespace

std::string_view ResultName(int code) {
    for (const CodeName& row : kCodes)
        if (row.code == code) return row.name;
    return "unknown";
}

std::string ResultMeaning(int code) {
    std::string text(256, '\0');
    int length = 0;
    int rc = PDBgetResultText(code, text.data(), static_cast<int>(text.size()), &length);
    // A length of 300 leads to a second call with 301 bytes. If that fails too, the bare code
    // number is returned.
    if (rc == QF_E_BUFFER && length >= static_cast<int>(text.size())) {
        text.assign(static_cast<std::size_t>(length) + 1, '\0');
        rc = PDBgetResultText(code, text.data(), static_cast<int>(text.size()), &length);
    }
    if (rc != QF_OK) return "code " + std::to_string(code);
    text.resize(static_cast<std::size_t>(length));
    return text;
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
    // Keeps the length below the buffer size even if the second call names a longer text than the
    // first.
    text.resize(std::min(static_cast<std::size_t>(length), text.size() - 1));
    return text;
}

std::string DescribeAnswer(std::string_view exportName, int code, const std::string& errorText) {
    return std::string(exportName) + " answered " + std::to_string(code) + " (" + ResultMeaning(code) + ")" +
           (errorText.empty() ? "" : ": " + errorText);
}

// The error text is read as an argument, before DescribeAnswer calls PDBgetResultText, which
// answers a result code itself and could replace it.
LibraryError::LibraryError(const std::string& context, std::string_view exportName, int code)
    : LibraryError(context, exportName, code, LastErrorText()) {}

LibraryError::LibraryError(const std::string& context, std::string_view exportName, int code, const std::string& errorText)
    : ToolError(context + (context.empty() ? "" : ": ") + DescribeAnswer(exportName, code, errorText)), code_(code) {}

void Expect(int code, std::string_view exportName, const std::string& context) {
    if (code != QF_OK) throw LibraryError(context, exportName, code);
}

std::string Counted(long long n, const std::string& one, const std::string& many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The answer is dropped because this runs in LibrarySession's destructor, where a throw would end
// the program.
void CloseQuietly() noexcept { (void)PDBclose(); }

}  // namespace qftool
