// load_fuzzer.cpp - any bytes as a .pdb file: PDBload through the exports, then
// PDBgetRecord on every index (and a few outside the range) and every field query on
// each, by ID and by every name of the loaded dictionary, then PDBclose. The sanitizers
// catch a read or write outside a buffer; the checks below catch answers that no export
// may give.
#include "Fakes.hpp"

#include "frame/LibraryState.hpp"
#include "quillforge.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace quillforge;

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

bool OneOf(int code, const std::vector<int>& codes) {
    for (int c : codes)
        if (code == c) return true;
    return false;
}

// The field IDs worth asking about: both ends of the range, just outside it, and the
// first few; entry IDs only run to 254, so nothing above that can be found anyway.
std::vector<int> IdsToQuery(int fieldCount) {
    std::vector<int> ids = {-1, fieldCount, fieldCount - 1, 159, 160, 161, 224, 254};
    for (int id = 0; id < fieldCount && id < 24; ++id) ids.push_back(id);
    return ids;
}

// Every query on the selected record; 24 everywhere when no user record is selected.
void QueryEverything(const std::vector<int>& ids, const std::vector<std::string>& names, bool selected) {
    const std::vector<int> none = {24};
    const std::vector<int> num = selected ? std::vector<int>{0, 9, 17} : none;
    const std::vector<int> str = selected ? std::vector<int>{0, 7, 18} : none;
    const std::vector<int> numNull = selected ? std::vector<int>{9, 17} : none;
    const std::vector<int> strNull = selected ? std::vector<int>{7, 18} : none;
    for (int id : ids) {
        int value = 0;
        char* text = nullptr;
        Require(OneOf(PDBgetNumFieldWithID(id, &value), num));
        const int code = PDBgetStrFieldWithID(id, &text);
        Require(OneOf(code, str) && (code != 0 || text != nullptr));
        Require(OneOf(PDBgetIsNumFieldWithID(id), {0, 1, 32}));
        Require(OneOf(PDBgetIsStrFieldWithID(id), {0, 1, 32}));
        Require(OneOf(PDBgetNumFieldWithID(id, nullptr), numNull));
        Require(OneOf(PDBgetStrFieldWithID(id, nullptr), strNull));
    }
    for (const std::string& name : names) {
        int value = 0;
        char* text = nullptr;
        Require(OneOf(PDBgetNumField(name.c_str(), &value), num));
        const int code = PDBgetStrField(name.c_str(), &text);
        Require(OneOf(code, str) && (code != 0 || text != nullptr));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fakes::FakePlatform fake;
    static bool started = false;
    if (!started) {
        frame::UsePlatform(fake.Services());
        frame::LibraryStartup();
        started = true;
    }
    fake.files.files.clear();
    fake.files.files["fuzz.pdb"] = std::string(reinterpret_cast<const char*>(data), size);

    const int loaded = PDBload("fuzz.pdb");
    Require(OneOf(loaded, {0, 1, 16}));
    if (loaded == 0) {
        const int records = PDBgetRecordCount();
        const int fields = PDBgetFieldCount();
        Require(records >= 1 && fields >= 0);
        std::vector<std::string> names;
        for (const auto& entry : frame::State().loaded->Dictionary().Entries()) {
            if (names.size() == 24) break;
            names.push_back(entry.name);
        }
        names.push_back("");
        const std::vector<int> ids = IdsToQuery(fields);
        Require(PDBgetRecord(0) == 19 && PDBgetRecord(records) == 19 && PDBgetRecord(-1) == 19);
        // After each selection, failed ones included (they keep the earlier selection).
        bool selected = false;
        QueryEverything(ids, names, selected);
        for (int index = 1; index < records; ++index) {
            const int rc = PDBgetRecord(index);
            Require(rc == 0 || rc == 19);
            selected = selected || rc == 0;
            QueryEverything(ids, names, selected);
        }
        Require(PDBclose() == 0);
    } else {
        Require(PDBclose() == 23);
    }
    Require(fake.files.exclusivelyHeld.empty());
    // The texts handed out stay until the library unloads; a fuzzing run never unloads,
    // so they go here to keep memory flat.
    frame::State().handedOutTexts.clear();
    return 0;
}
