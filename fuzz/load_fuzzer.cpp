// load_fuzzer.cpp - any bytes as a .pdb file: PDBload through the exports, then the
// header and the field names, PDBgetRecord on every index (and a few outside the range)
// and every field query on each, by ID and by every name of the loaded dictionary, the
// record walk with every entry's value, then PDBclose. The sanitizers catch a read or
// write outside a buffer; the checks below catch answers that no export may give, a
// write past the bytes an export may write, and a last error text that does not follow
// its rule (set on a failure, empty after a success).
#include "Fakes.hpp"

#include "frame/LibraryState.hpp"
#include "quillforge.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <cstdlib>
#include <string>
#include <vector>

using namespace quillforge;

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

// A few result codes, held without an allocation: a run asks about thousands of answers.
struct Codes {
    int codes[4] = {};
    int count = 0;
    Codes(std::initializer_list<int> list) {
        for (int c : list)
            if (count < 4) codes[count++] = c;
    }
};

bool OneOf(int code, const Codes& codes) {
    for (int i = 0; i < codes.count; ++i)
        if (code == codes.codes[i]) return true;
    return false;
}

// A short list held without an allocation.
template <typename T, int N>
struct Few {
    T items[N] = {};
    int count = 0;
    void Add(T item) {
        if (count < N) items[count++] = item;
    }
    const T* begin() const { return items; }
    const T* end() const { return items + count; }
};
using Ids = Few<int, 32>;
using Names = Few<const char*, 25>;

// The field IDs worth asking about: both ends of the range, just outside it, and the
// first few; entry IDs only run to 254, so nothing above that can be found anyway.
Ids IdsToQuery(int fieldCount) {
    Ids ids;
    for (int id : {-1, fieldCount, fieldCount - 1, 159, 160, 161, 224, 254}) ids.Add(id);
    for (int id = 0; id < fieldCount && id < 24; ++id) ids.Add(id);
    return ids;
}

constexpr unsigned char kFill = 0xA5;

// A static pool of canary bytes, all kFill between checks: a check hands out its last
// size bytes (a write past them runs into the pool's end, where AddressSanitizer's redzone
// catches it, as it would past a buffer of its own) and puts back what an export wrote.
template <std::size_t N>
struct Pool {
    unsigned char bytes[N];
    Pool() { std::memset(bytes, kFill, N); }
    unsigned char* Tail(std::size_t size) {
        Require(size <= N);
        return bytes + (N - size);
    }
};

// The answer, after checking the last error text: empty after 0, not empty after a
// failure.
int Answer(int code) {
    char text[8];
    const int length = PDBgetLastError(text, sizeof text);
    Require(length >= 0 && (code == 0) == (length == 0));
    Require(static_cast<int>(std::strlen(text)) == std::min(length, 7) || length > 7);
    return code;
}

constexpr std::size_t kRows = 6 * 1024 * 1024;  // room for the largest picture's rows
constexpr std::size_t kWhole = 6000;             // room for the longest text

// Shared by every check: one of each, whatever the export.
Pool<kWhole + 16> textPool;
Pool<kRows + 8> picturePool;
std::vector<unsigned char> rows(kRows);

// Whether the n bytes at p all still hold kFill: one memcmp against bytes that do, rather
// than a compare per byte (which the fuzzer's instrumentation makes slow).
bool Untouched(const unsigned char* p, std::size_t n) {
    static const std::vector<unsigned char> fill(kRows + 16, kFill);
    Require(n <= fill.size());
    return std::memcmp(p, fill.data(), n) == 0;
}

// A text export into a buffer of each interesting size with canaries around it.
template <typename Get>
void CheckText(Get get, const Codes& failures) {
    char whole[kWhole];
    int length = -1;
    const int code = Answer(get(whole, sizeof whole, &length));
    if (code != 0) {
        Require(OneOf(code, failures));
        return;
    }
    Require(length >= 0 && static_cast<std::size_t>(length) == std::strlen(whole));
    for (int size : {length + 1, length, 1}) {
        if (size <= 0) continue;
        const std::size_t areaSize = static_cast<std::size_t>(size) + 16;
        unsigned char* area = textPool.Tail(areaSize);
        int again = -1;
        const int rc = Answer(get(reinterpret_cast<char*>(area + 8), size, &again));
        Require(rc == (size > length ? 0 : 34) && again == length);
        const std::size_t n = std::strlen(reinterpret_cast<char*>(area + 8));
        Require(n < static_cast<std::size_t>(size) && std::memcmp(area + 8, whole, n) == 0);
        Require(Untouched(area, 8) && Untouched(area + 9 + n, areaSize - 9 - n));
        std::memset(area + 8, kFill, n + 1);
    }
    Require(Answer(get(nullptr, 10, &length)) == 34);
}

// A picture export: the sides and rows must agree, and a buffer one byte short is refused
// with the sides written and the rows untouched.
template <typename Get>
void CheckPicture(Get get, const Codes& failures) {
    int w = -1, h = -1, rb = -1;
    const int code = Answer(get(&w, &h, &rb, rows.data(), static_cast<int>(rows.size())));
    if (code != 0) {
        Require(OneOf(code, failures) && w == -1 && h == -1 && rb == -1);
        return;
    }
    Require(w >= 1 && w <= 65535 && h >= 1 && h <= 65535 && rb >= (w + 7) / 8);
    const std::size_t size = static_cast<std::size_t>(rb) * static_cast<std::size_t>(h);
    Require(size <= rows.size());
    unsigned char* small = picturePool.Tail(size + 8);
    int w2 = -1, h2 = -1, rb2 = -1;
    Require(Answer(get(&w2, &h2, &rb2, small, static_cast<int>(size - 1))) == 34);
    Require(w2 == w && h2 == h && rb2 == rb);
    Require(Untouched(small, size + 8));
}

// The selected record's walk: every entry's ID and value through every entry query.
void WalkRecord(int fieldCount) {
    int count = -1;
    Require(Answer(PDBgetEntryCount(&count)) == 0 && count >= 0 && count <= 5121 / 3 + 1);
    for (int i = 0; i < count && i < 64; ++i) {
        int id = -7;
        Require(Answer(PDBgetEntryFieldID(i, &id)) == 0 && id >= -1 && id <= 254);
        const bool defined = id >= 0 && id < fieldCount;
        int value = 0;
        Require(OneOf(Answer(PDBgetEntryNumField(i, &value)), defined ? Codes{0, 9, 17} : Codes{17}));
        CheckText([&](char* b, int n, int* l) { return PDBgetEntryStrField(i, b, n, l); },
                  defined ? Codes{7, 18} : Codes{18});
        CheckPicture([&](int* w, int* h, int* rb, unsigned char* b, int n) { return PDBgetEntryBmpField(i, w, h, rb, b, n); },
                     defined ? Codes{25, 36} : Codes{36});
    }
    int id = -7;
    Require(Answer(PDBgetEntryFieldID(count, &id)) == 35 && id == -7);
    Require(Answer(PDBgetEntryNumField(-1, &id)) == 35);
}

// The header and the field list, which need no record.
void DescribeDatabase(int fieldCount) {
    for (auto get : {PDBgetDbName, PDBgetDbType, PDBgetDbCreator}) CheckText(get, {});
    int n = -1;
    unsigned int u = 0;
    Require(Answer(PDBgetDbAttributes(&n)) == 0 && n >= 0 && n <= 65535);
    Require(Answer(PDBgetDbVersion(&n)) == 0 && n >= 0 && n <= 65535);
    for (auto get : {PDBgetDbCreationDate, PDBgetDbModificationDate, PDBgetDbBackupDate, PDBgetDbModificationNumber})
        Require(Answer(get(&u)) == 0);
    for (int id = -1; id <= fieldCount && id < 24; ++id) {
        CheckText([&](char* b, int size, int* l) { return PDBgetFieldNameWithID(id, b, size, l); },
                  {32});
        Require(OneOf(PDBgetIsBmpFieldWithID(id), {0, 1, 32}));
    }
}

// Every query on the selected record; 24 everywhere when no user record is selected.
void QueryEverything(const Ids& ids, const Names& names, bool selected) {
    const Codes none = {24};
    const Codes num = selected ? Codes{0, 9, 17} : none;
    const Codes str = selected ? Codes{0, 7, 18} : none;
    const Codes numNull = selected ? Codes{9, 17} : none;
    const Codes strNull = selected ? Codes{7, 18} : none;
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
        if (!selected) continue;
        CheckText([&](char* b, int n, int* l) { return PDBgetStrFieldWithIDEx(id, b, n, l); }, {7, 18});
        CheckPicture([&](int* w, int* h, int* rb, unsigned char* b, int n) { return PDBgetBmpFieldWithID(id, w, h, rb, b, n); },
                     {25, 36, 37});
    }
    for (const char* name : names) {
        int value = 0;
        char* text = nullptr;
        Require(OneOf(PDBgetNumField(name, &value), num));
        const int code = PDBgetStrField(name, &text);
        Require(OneOf(code, str) && (code != 0 || text != nullptr));
        if (!selected) continue;
        CheckText([&](char* b, int n, int* l) { return PDBgetStrFieldEx(name, b, n, l); }, {7, 18});
        CheckPicture([&](int* w, int* h, int* rb, unsigned char* b, int n) { return PDBgetBmpField(name, w, h, rb, b, n); },
                     {25, 36, 37});
    }
    if (selected) WalkRecord(PDBgetFieldCount());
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
    // The input is the one file there; its name and room stay from run to run.
    if (fake.files.files.size() != 1) fake.files.files.clear();
    fake.files.files["fuzz.pdb"].assign(reinterpret_cast<const char*>(data), size);

    const int loaded = PDBload("fuzz.pdb");
    Require(OneOf(loaded, {0, 1, 16}));
    if (loaded == 0) {
        const int records = PDBgetRecordCount();
        const int fields = PDBgetFieldCount();
        Require(records >= 1 && fields >= 0);
        // The dictionary's own names: they stay in place while the database is loaded.
        Names names;
        for (const auto& entry : frame::State().loaded->Dictionary().Entries()) {
            if (names.count == 24) break;
            names.Add(entry.name.c_str());
        }
        names.Add("");
        const Ids ids = IdsToQuery(fields);
        DescribeDatabase(fields);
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
