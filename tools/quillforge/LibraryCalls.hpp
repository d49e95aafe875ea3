// LibraryCalls.hpp - what the tool says about the library's answers: the name and meaning
// of every result code (from QF_RESULT_CODES), and the errors the commands report.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace qftool {

// "QF_E_FILE" and "the file name is empty, ..." for 1; a neutral text for a number the
// header does not list.
std::string_view ResultName(int code);
std::string_view ResultMeaning(int code);

// "PDBaddNumField answered 8 (the numeric field could not be added)".
std::string DescribeAnswer(std::string_view exportName, int code);

// A failure the command reports and then exits non-zero. The message is complete: it
// names the input line, the field and the library's answer where there is one.
class ToolError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A library answer that is not 0, with what the tool was doing.
class LibraryError : public ToolError {
public:
    LibraryError(const std::string& context, std::string_view exportName, int code);
    int code() const noexcept { return code_; }

private:
    int code_;
};

// Calls that must answer 0: throws LibraryError(context, exportName, code) otherwise.
void Expect(int code, std::string_view exportName, const std::string& context);

// Ends any build or load the library holds, so a failing command leaves it Closed.
void CloseQuietly() noexcept;

}  // namespace qftool
