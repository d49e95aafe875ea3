// LibraryCalls.hpp - what the tool says about the library's answers: the name of every
// result code (from QF_RESULT_CODES) and its meaning (the library's PDBgetResultText),
// and the errors the commands report.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace qftool {

// "QF_E_FILE" for 1, from the header's list ("unknown" for a number it does not hold),
// and "the file name is empty, ...", the library's own text for the code.
std::string_view ResultName(int code);
std::string ResultMeaning(int code);

// The library's text about its last failing answer (PDBgetLastError), "" when none. Read
// it right after the call: the next call that answers a result code replaces it.
std::string LastErrorText();

// "PDBaddNumField answered 8 (the numeric field could not be added): <why>", with the
// library's error text when there is one.
std::string DescribeAnswer(std::string_view exportName, int code, const std::string& errorText = "");

// "1 column", "2 columns": a count with its noun in the number it takes.
std::string Counted(long long n, const std::string& one, const std::string& many);

// A failure the command reports and then exits non-zero. The message is complete: it
// names the input line, the field and the library's answer where there is one.
class ToolError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A library answer that is not 0, with what the tool was doing and the library's error
// text (read when the LibraryError is made, so make it right after the call).
class LibraryError : public ToolError {
public:
    LibraryError(const std::string& context, std::string_view exportName, int code);
    LibraryError(const std::string& context, std::string_view exportName, int code, const std::string& errorText);
    int code() const noexcept { return code_; }

private:
    int code_;
};

// Calls that must answer 0: throws LibraryError(context, exportName, code) otherwise.
void Expect(int code, std::string_view exportName, const std::string& context);

// Ends any build or load the library holds, so a failing command leaves it Closed.
void CloseQuietly() noexcept;

}  // namespace qftool
