// tool_files_fuzzer.cpp - the command-line tool's own readers of outside files, on any
// bytes: the .pdb reader behind `info` and `dump` (header, every record, the system
// record's fields, every record's field entries) and the CSV parser behind `build`. Each
// answers or throws ToolError; nothing may read outside its bytes.
#include "Csv.hpp"
#include "LibraryCalls.hpp"
#include "PdbFile.hpp"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    static const std::string path = "/tmp/quillforge-tool-fuzz-" + std::to_string(getpid()) + ".pdb";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    try {
        qftool::PdbFile file(path);
        (void)qftool::PalmDateText(file.Header().created);
        try {
            (void)file.Fields();
        } catch (const qftool::ToolError&) {
        }
        for (int i = 0; i < file.RecordCount(); ++i) {
            try {
                const std::string record = file.Record(i);
                for (const auto& entry : qftool::PdbFile::Entries(record))
                    if (entry.offset + entry.length > record.size()) __builtin_trap();
            } catch (const qftool::ToolError&) {
            }
        }
    } catch (const qftool::ToolError&) {
    }
    try {
        (void)qftool::ParseCsv(bytes, "fuzz");
    } catch (const qftool::ToolError&) {
    }
    return 0;
}
