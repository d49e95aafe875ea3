// RoundTripTest.cpp - random databases built, written, loaded and read back: every query
// by ID and by name must answer what was added. Dictionaries mix numeric and text fields
// (bitmap fields too through the core), names that differ in case (one field) or only in
// surrounding blanks (two fields, the same name once loaded), names over 100
// characters; records leave fields out, repeat them, hold numbers on every digit-length
// boundary and texts from empty to 5,000 bytes. The model below is the test's own: it
// does not ask the library how names fold, trim or encode.
#include "FakeLibrary.hpp"
#include "Fakes.hpp"
#include "TestSupport.hpp"

#include "database/PdbReader.hpp"
#include "database/PdbWriter.hpp"
#include "frame/LibraryState.hpp"
#include "quillforge.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <random>
#include <type_traits>

using namespace quillforge;

namespace {

char Fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

std::string Folded(std::string s) {
    for (char& c : s) c = Fold(c);
    return s;
}

std::string Trimmed(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= 32) ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32) --e;
    return s.substr(b, e - b);
}

// Bytes of a numeric field's content: one digit per two base-15 digits, plus one.
std::size_t NumericContentSize(std::int32_t v) {
    int n = 1;
    for (std::int64_t x = v / 15; x > 0; x /= 15) ++n;
    return static_cast<std::size_t>(n / 2 + 1);
}

const std::int32_t kBoundaries[] = {0,        1,        14,        15,        224,       225,
                                    3374,     3375,     50624,     50625,     759374,    759375,
                                    11390624, 11390625, 170859374, 170859375, 2147483646, 2147483647};

struct Field {
    std::string name;  // as defined, case and blanks included
    FieldKind kind;
};

struct Add {
    int id;
    std::string spelling;  // the name the add used: the field's name with its case changed
    std::int32_t number = 0;
    std::string text;
};

struct Plan {
    std::vector<Field> fields;  // in ID order
    std::vector<std::vector<Add>> records;

    // What the loaded dictionary holds: each name lowered and trimmed as the system
    // record stores it.
    std::string LoadedName(int id) const { return Folded(Trimmed(fields[static_cast<std::size_t>(id)].name)); }
    int LoadedLookup(const std::string& name) const {
        for (int i = 0; i < static_cast<int>(fields.size()); ++i)
            if (LoadedName(i) == Folded(name)) return i;
        return -1;
    }
    const Add* FirstEntry(std::size_t record, int id) const {
        for (const Add& a : records[record])
            if (a.id == id) return &a;
        return nullptr;
    }
};

class Generator {
public:
    Generator(unsigned seed, bool core) : rng_(seed), core_(core) {}

    Plan Make() {
        Plan p;
        std::vector<Field> pool;
        const int poolSize = Between(1, 9);
        for (int k = 0; k < poolSize; ++k) pool.push_back(Field{NewName(pool), NewKind()});
        std::vector<int> idOf(pool.size(), -1);
        std::size_t systemRecord = 0;

        const int records = Between(0, 20);
        for (int r = 0; r < records; ++r) {
            std::vector<Add> rec;
            std::size_t budget = kRecordBufferSize;
            // The field with ID 0 begins every record; the first record picks it.
            std::size_t first = 0;
            if (p.fields.empty())
                first = static_cast<std::size_t>(Between(0, poolSize - 1));
            else
                while (idOf[first] != 0) ++first;
            AddEntry(p, rec, pool, idOf, first, budget, systemRecord);
            for (int e = Between(0, 8); e > 0; --e) {
                const auto k = static_cast<std::size_t>(Between(0, poolSize - 1));
                if (k == first) continue;  // adding it again would begin another record
                AddEntry(p, rec, pool, idOf, k, budget, systemRecord);
            }
            p.records.push_back(std::move(rec));
        }
        return p;
    }

    int Between(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

    std::string Respell(const std::string& name) {
        std::string s = name;
        for (char& c : s)
            if (std::isalpha(static_cast<unsigned char>(c)) && Between(0, 1))
                c = static_cast<char>(std::islower(static_cast<unsigned char>(c)) ? c - 32 : c + 32);
        return s;
    }

private:
    std::string NewName(const std::vector<Field>& pool) {
        for (;;) {
            std::string name;
            const int shape = Between(0, 9);
            if (shape == 0 && !pool.empty()) {
                // The same name as another field but for blanks around it: another field
                // while building, the same name once loaded.
                name = Trimmed(pool[static_cast<std::size_t>(Between(0, static_cast<int>(pool.size()) - 1))].name);
                name = std::string(static_cast<std::size_t>(Between(0, 2)), ' ') + Respell(name) +
                       std::string(static_cast<std::size_t>(Between(0, 1)), '\t');
            } else {
                const int length = shape == 1 ? Between(101, 200) : Between(1, 12);
                static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-. ";
                for (int i = 0; i < length; ++i) name.push_back(kLetters[Between(0, sizeof kLetters - 2)]);
            }
            bool taken = Trimmed(name).empty();
            for (const Field& f : pool) taken = taken || Folded(f.name) == Folded(name);
            if (!taken) return name;
        }
    }

    FieldKind NewKind() {
        const int k = Between(0, core_ ? 4 : 1);
        return k == 0 ? fkNumeric : k == 4 ? fkBitmap : fkString;
    }

    std::int32_t NewNumber() {
        if (Between(0, 2) == 0) return std::uniform_int_distribution<std::int32_t>(0, 2147483647)(rng_);
        return kBoundaries[Between(0, std::size(kBoundaries) - 1)];
    }

    std::string NewText(std::size_t room) {
        static const std::size_t kSizes[] = {0, 1, 7, 224, 225, 5000};
        std::size_t size = Between(0, 2) ? kSizes[Between(0, std::size(kSizes) - 1)]
                                         : static_cast<std::size_t>(Between(0, 400));
        size = std::min(size, room);
        std::string text(size, '\0');
        // Texts through the exports end at their first zero, so only the core gets zeros.
        for (char& c : text) c = static_cast<char>(Between(core_ && Between(0, 30) == 0 ? 0 : 1, 255));
        return text;
    }

    // Adds an entry of pool field k when it fits the record (and, for a field not yet
    // defined, the system record), defining the field at its first add as the build does.
    void AddEntry(Plan& p, std::vector<Add>& rec, const std::vector<Field>& pool, std::vector<int>& idOf,
                  std::size_t k, std::size_t& budget, std::size_t& systemRecord) {
        const std::size_t nameSize = 2 + Trimmed(pool[k].name).size();
        if (idOf[k] < 0 && systemRecord + nameSize > kRecordBufferSize) return;
        Add a{idOf[k] >= 0 ? idOf[k] : static_cast<int>(p.fields.size()), Respell(pool[k].name), 0, {}};
        std::size_t size;
        if (pool[k].kind == fkNumeric) {
            a.number = NewNumber();
            size = 3 + NumericContentSize(a.number);
        } else {
            // A bitmap field (core only) is preceded by its five sub-field entries of 4
            // bytes each.
            const std::size_t extra = pool[k].kind == fkBitmap ? 3 + 5 * 4 : 3;
            if (budget < extra) return;
            a.text = NewText(budget - extra);
            size = extra + a.text.size();
        }
        if (size > budget) return;
        budget -= size;
        if (idOf[k] < 0) {
            systemRecord += nameSize;
            idOf[k] = a.id;
            p.fields.push_back(pool[k]);
        }
        rec.push_back(std::move(a));
    }

    std::mt19937 rng_;
    bool core_;
};

// Checks every query on every record against the plan. Query(id or name) answers a code
// and, on 0, the value found.
struct Answer {
    int code;
    std::string value;  // empty unless code is 0
};

void Same(const Answer& expected, const Answer& actual) {
    EXPECT_EQ(expected.code, actual.code);
    EXPECT_TRUE(test::SameBytes(expected.value, actual.value));
}

template <typename NumById, typename TextById, typename NumByName, typename TextByName>
void CheckAll(const Plan& p, Generator& g, const std::function<int(int)>& select, NumById numById,
              TextById textById, NumByName numByName, TextByName textByName) {
    const int fieldCount = static_cast<int>(p.fields.size());
    auto expected = [&](std::size_t r, int id, bool numeric) -> Answer {
        if (id < 0 || id >= fieldCount) return {numeric ? 17 : 18, ""};
        const FieldKind kind = p.fields[static_cast<std::size_t>(id)].kind;
        if (numeric && kind != fkNumeric) return {9, ""};
        if (!numeric && kind != fkString) return {7, ""};
        const Add* a = p.FirstEntry(r, id);
        if (!a) return {numeric ? 17 : 18, ""};
        return {0, numeric ? std::to_string(a->number) : a->text.substr(0, a->text.find('\0'))};
    };
    for (std::size_t r = 0; r < p.records.size(); ++r) {
        SCOPED_TRACE("record " + std::to_string(r + 1));
        ASSERT_EQ(0, select(static_cast<int>(r + 1)));
        for (int id = -1; id <= fieldCount; ++id) {
            SCOPED_TRACE("field " + std::to_string(id));
            Same(expected(r, id, true), numById(id));
            Same(expected(r, id, false), textById(id));
            if (id < 0 || id >= fieldCount) continue;
            const std::string& defined = p.fields[static_cast<std::size_t>(id)].name;
            for (const std::string& name : {defined, p.LoadedName(id), g.Respell(p.LoadedName(id))}) {
                SCOPED_TRACE("name '" + name + "'");
                const int found = p.LoadedLookup(name);
                Same(expected(r, found, true), numByName(name));
                Same(expected(r, found, false), textByName(name));
            }
        }
    }
}

// The core answers in exceptions; these map them as the exports do.
template <typename Call>
Answer CoreAnswer(bool numeric, Call call) {
    try {
        auto v = call();
        if (!v) return {numeric ? 17 : 18, ""};
        if constexpr (std::is_same_v<std::decay_t<decltype(*v)>, std::int32_t>)
            return {0, std::to_string(*v)};
        else
            return {0, std::string(*v)};
    } catch (const KindError&) {
        return {numeric ? 9 : 7, ""};
    } catch (...) {
        return {numeric ? 17 : 18, ""};
    }
}

TEST(RoundTrip, CoreBuildWriteLoadAndQuery) {
    for (unsigned seed = 1; seed <= 300; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Generator g(seed, true);
        const Plan p = g.Make();

        DatabaseBuild build;
        for (const Field& f : p.fields) build.Dictionary().Define(f.name, f.kind);
        for (const auto& rec : p.records) {
            for (const Add& a : rec) {
                const FieldKind kind = p.fields[static_cast<std::size_t>(a.id)].kind;
                Bytes entries;
                if (kind == fkNumeric) {
                    entries = EncodeNumericEntry(build.Dictionary(), a.id, a.number);
                } else {
                    if (kind == fkBitmap)
                        for (int sub = 161; sub <= 165; ++sub) entries += EncodeNumericEntry(build.Dictionary(), sub, 7);
                    entries += EncodeTextEntry(build.Dictionary(), a.id, a.text);
                }
                build.AppendEntries(entries, a.id == 0);
            }
            ASSERT_TRUE(build.AddRecord());
        }
        fakes::MemoryFileSystem fs;
        WriteDatabase(fs, "r.pdb", DatabaseIdentity{"R", "DATA", "TEST"}, 1, build.Dictionary().SystemRecord(),
                      build.Records());

        std::int32_t count = 0;
        LoadedDatabase db(fs, "r.pdb", count);
        ASSERT_EQ(static_cast<std::int32_t>(p.records.size() + 1), count);
        ASSERT_EQ(static_cast<int>(p.fields.size()), db.Dictionary().Count());
        for (int id = 0; id < db.Dictionary().Count(); ++id) {
            EXPECT_EQ(p.LoadedName(id), db.Dictionary().At(id).name);
            EXPECT_EQ(p.fields[static_cast<std::size_t>(id)].kind, db.Dictionary().At(id).type.Kind());
        }
        auto idOf = [&](const std::string& name) {
            const auto id = db.Dictionary().Lookup(name);
            return id ? *id : -1;
        };
        CheckAll(
            p, g,
            [&](int r) {
                db.SelectRecord(r);
                return 0;
            },
            [&](int id) { return CoreAnswer(true, [&] { return db.NumericField(id); }); },
            [&](int id) { return CoreAnswer(false, [&] { return db.TextField(id); }); },
            [&](const std::string& n) { return CoreAnswer(true, [&] { return db.NumericField(idOf(n)); }); },
            [&](const std::string& n) { return CoreAnswer(false, [&] { return db.TextField(idOf(n)); }); });
        if (HasFatalFailure() || HasFailure()) return;
    }
}

class RoundTripExports : public test::FakeLibraryTest {
protected:
};

Answer ExportNumber(int code, int value) { return {code, code == 0 ? std::to_string(value) : ""}; }
Answer ExportText(int code, const char* text) { return {code, code == 0 ? std::string(text) : ""}; }

TEST_F(RoundTripExports, BuildThroughTheExportsThenLoadAndQuery) {
    for (unsigned seed = 1; seed <= 150; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Generator g(seed, false);
        const Plan p = g.Make();
        ASSERT_EQ(0, PDBopen("rt", "TEST", "DATA", "Round trip"));
        for (const auto& rec : p.records) {
            for (const Add& a : rec) {
                if (p.fields[static_cast<std::size_t>(a.id)].kind == fkNumeric)
                    ASSERT_EQ(0, PDBaddNumField(a.spelling.c_str(), a.number)) << a.spelling;
                else
                    ASSERT_EQ(0, PDBaddStrField(a.spelling.c_str(), a.text.c_str())) << a.spelling;
            }
            ASSERT_EQ(0, PDBaddRecord());
        }
        ASSERT_EQ(0, PDBbuild());
        ASSERT_EQ(0, PDBclose());

        ASSERT_EQ(0, PDBload("rt.pdb"));
        ASSERT_EQ(static_cast<int>(p.records.size() + 1), PDBgetRecordCount());
        ASSERT_EQ(static_cast<int>(p.fields.size()), PDBgetFieldCount());
        for (int id = 0; id < PDBgetFieldCount(); ++id) {
            const FieldKind kind = p.fields[static_cast<std::size_t>(id)].kind;
            EXPECT_EQ(kind == fkNumeric ? 1 : 0, PDBgetIsNumFieldWithID(id));
            EXPECT_EQ(kind == fkString ? 1 : 0, PDBgetIsStrFieldWithID(id));
        }
        CheckAll(
            p, g, [](int r) { return PDBgetRecord(r); },
            [](int id) {
                int v = 0;
                const int code = PDBgetNumFieldWithID(id, &v);
                return ExportNumber(code, v);
            },
            [](int id) {
                char* t = nullptr;
                const int code = PDBgetStrFieldWithID(id, &t);
                return ExportText(code, t);
            },
            [](const std::string& n) {
                int v = 0;
                const int code = PDBgetNumField(n.c_str(), &v);
                return ExportNumber(code, v);
            },
            [](const std::string& n) {
                char* t = nullptr;
                const int code = PDBgetStrField(n.c_str(), &t);
                return ExportText(code, t);
            });
        ASSERT_EQ(0, PDBclose());
        if (HasFailure()) return;
        frame::State().handedOutTexts.clear();  // keeps the loop's memory flat; no text is used again
    }
}

}  // namespace
