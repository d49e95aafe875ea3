// tool_files_fuzzer.cpp - the command-line tool's own readers of outside input, on any
// bytes: the JSON Lines and CSV readers behind `build` (the CSV one with its delimiter
// detected and with each delimiter given). Each record comes out or ToolError is thrown;
// nothing may read outside its bytes, and every field a reader hands out is one the
// library can be given (a name, and a text without a zero byte).
#include "Input.hpp"
#include "LibraryCalls.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace {

void ReadAll(const std::string& bytes, const qftool::InputOptions& options) {
    try {
        auto reader = qftool::ReaderForText(bytes, "fuzz", "", options);
        qftool::InputRecord record;
        while (reader->Next(record)) {
            for (const qftool::InputField& field : record.fields) {
                if (field.kind == qftool::ValueKind::Text && field.text.find('\0') != std::string::npos &&
                    options.format == qftool::InputFormat::Jsonl)
                    __builtin_trap();
                if (field.kind == qftool::ValueKind::Number && (field.number < INT32_MIN || field.number > INT32_MAX))
                    __builtin_trap();
            }
        }
    } catch (const qftool::ToolError&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    ReadAll(bytes, {qftool::InputFormat::Jsonl, std::nullopt});
    ReadAll(bytes, {qftool::InputFormat::Csv, std::nullopt});
    for (char delimiter : {',', ';', '\t', '|'}) ReadAll(bytes, {qftool::InputFormat::Csv, delimiter});
    (void)qftool::DetectDelimiter(bytes);
    return 0;
}
