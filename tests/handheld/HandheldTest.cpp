// HandheldTest.cpp - the generated routines at work. For each database the library builds
// the .pdb file and the developer source; the source is compiled with gcc -std=gnu89
// against our Palm OS API stand-in and run by harness.c. What Get reads is checked
// against the library's field queries, what Update and Systemize write is loaded back
// with PDBload, and failed allocations must end the routines cleanly. The number round
// trip also runs on the handheld's CPU, a 68000 with a 16- or a 32-bit int, under
// qemu-m68k.
#include "TestSupport.hpp"
#include "BmpWriter.hpp"

#include "frame/LibraryState.hpp"
#include "quillforge.h"

#include <sys/wait.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <vector>

using namespace quillforge;
using quillforge::test::Hex;
using quillforge::test::ReadFile;
using quillforge::test::SameBytes;
using quillforge::test::TempDir;

namespace {

// A field as the build defines it; the harness knows it by its trimmed name.
struct Field {
    std::string name;
    char kind;  // N numeric, S string, B bitmap
    std::string Key() const { return std::string(Trim(name)); }
};

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

// One word for the shell, whatever bytes it holds.
std::string ShellWord(const std::string& s) {
    std::string out = "'";
    for (const char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// A C string literal of the bytes, each as an octal escape.
std::string CLiteral(std::string_view bytes) {
    std::string out = "\"";
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        out += '\\';
        out += static_cast<char>('0' + (b >> 6));
        out += static_cast<char>('0' + ((b >> 3) & 7));
        out += static_cast<char>('0' + (b & 7));
    }
    return out + "\"";
}

// Bytes as unbroken upper-case hex, the form the harness prints and takes.
std::string Packed(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : bytes) {
        out += kDigits[static_cast<unsigned char>(c) >> 4];
        out += kDigits[static_cast<unsigned char>(c) & 15];
    }
    return out;
}

// Each record's bytes as the file holds them, the zero byte that ends it included.
std::vector<std::string> RecordsOf(const std::string& file) {
    const std::uint32_t n = test::BigEndianAt(file, 76, 2);
    std::vector<std::string> records;
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t start = test::BigEndianAt(file, 78 + 8 * i, 4);
        const std::uint32_t end = i + 1 < n ? test::BigEndianAt(file, 78 + 8 * (i + 1), 4)
                                            : static_cast<std::uint32_t>(file.size());
        if (start > end || end > file.size()) throw std::out_of_range("record list");
        records.push_back(file.substr(start, end - start));
    }
    return records;
}

using FieldValues = std::map<std::string, std::string>;  // trimmed name -> harness value

// What one harness run printed.
struct Outcome {
    int status = -1;
    std::string out, err;
    std::vector<std::string> messages;
    std::map<int, bool> gets;          // record number -> what Get answered
    std::map<int, FieldValues> fields;  // record number -> what Get read
    int result = -1;                   // what Update or Systemize answered
    std::string resources;             // chunks, locks, busy records at the end
};

// The harness names fields by ID; keys gives each ID's trimmed name.
Outcome Parse(int status, const std::string& out, const std::string& err, const std::vector<std::string>& keys) {
    Outcome o;
    o.status = status;
    o.out = out;
    o.err = err;
    std::istringstream in(out);
    int current = -1;
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string word;
        words >> word;
        if (word == "message") {
            o.messages.push_back(line.substr(8));
        } else if (word == "get") {
            int ok = 0;
            words >> current >> ok;
            o.gets[current] = ok != 0;
        } else if (word == "field") {
            std::size_t id = keys.size();
            std::string value;
            words >> id >> value;
            o.fields[current][id < keys.size() ? keys[id] : "field ID " + std::to_string(id)] = value;
        } else if (word == "update" || word == "systemize") {
            words >> o.result;
        } else if (word == "chunks") {
            o.resources = line;
        }
    }
    return o;
}

struct Shell {
    int status;
    std::string out, err;
};

Shell RunShell(const std::string& command, const std::string& errFile) {
    Shell s{-1, "", ""};
    FILE* pipe = popen((command + " 2>" + Quoted(errFile)).c_str(), "r");
    if (!pipe) return s;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) s.out.append(buffer, n);
    const int st = pclose(pipe);
    s.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
    try {
        s.err = ReadFile(errFile);
    } catch (const std::exception&) {
    }
    return s;
}

constexpr const char* kResourcesFreed = "chunks 0 locked 0 busy 0 idle-releases 0";

// Where the harness is built and run: this machine, or the handheld's CPU under the
// user-mode emulator.
struct Target {
    std::string what;
    std::string cc;
    std::string flags;    // for every piece compiled
    std::string runtime;  // a C runtime of our own to compile and link, if any
    std::string link;     // for the final link
    std::string run;      // what runs the harness
};

Target Desktop() {
    const std::string sanitize = QF_HANDHELD_SANITIZE ? " -fsanitize=address,undefined -fno-sanitize-recover=all" : "";
    return {"this machine", QF_HANDHELD_CC, " -g" + sanitize, "", "", ""};
}

// The 68000 of the handheld, big-endian, with a 16- or 32-bit int. Its programs use the
// freestanding runtime in m68k/, since the 68k C library assumes a 32-bit int. gcc 12
// for this CPU crashes in its induction-variable pass under -mshort from -O1 on, so that
// pass is off. Undefined behaviour (a signed overflow, say) stops the program with an
// illegal instruction: the checks need no run-time library.
Target Handheld68000(int intBits) {
    const std::string dir = std::string(QF_HANDHELD_DIR) + "/m68k";
    const std::string cpu = std::string(" -mcpu=68000") + (intBits == 16 ? " -mshort" : "");
    return {"the 68000 with a " + std::to_string(intBits) + "-bit int",
            QF_M68K_CC,
            cpu + " -O2 -fno-ivopts -fsanitize=undefined -fsanitize-undefined-trap-on-error -ffreestanding -nostdinc -isystem " + Quoted(QF_M68K_INCLUDE) + " -I" +
                Quoted(dir + "/include"),
            dir + "/runtime.c",
            cpu + " -nostdlib -static",
            Quoted(QF_M68K_RUN) + " -cpu m68000 "};
}

// Why the 68000 targets cannot run here, or empty when they can.
std::string Missing68kTools() {
    const auto absent = [](const std::string& program) {
        return program.empty() || !std::filesystem::exists(program);
    };
    std::string missing;
    if (absent(QF_M68K_CC)) missing += " m68k-linux-gnu-gcc (package gcc-m68k-linux-gnu)";
    if (absent(QF_M68K_RUN)) missing += " qemu-m68k (package qemu-user)";
    if (missing.empty()) return "";
    return "the handheld's CPU is not available here, missing:" + missing + "; scripts/deps.sh handheld installs them";
}

// The generated source of one database, compiled into the harness in dir/name/. db is
// the database's C identifier, the one that follows Get, Update and Systemize.
class Handheld {
public:
    Handheld(const TempDir& dir, const std::string& name, const std::string& db, const std::vector<Field>& fields,
             const std::string& source, const Target& target = Desktop())
        : dir_(dir / name), run_(target.run) {
        std::filesystem::create_directories(dir_);
        std::string header = "#define QF_DB " + db + "\n#define QF_FIELDS(X)";
        for (std::size_t i = 0; i < fields.size(); ++i) {
            header += std::string(" X(") + fields[i].kind + ", " + CLiteral(fields[i].Key()) + ", " + std::to_string(i) + ")";
            keys_.push_back(fields[i].Key());
        }
        test::WriteFile(dir_ + "/fields.h", header + "\n");

        const std::string cc = Quoted(target.cc) + target.flags;
        const std::string standin = std::string(QF_HANDHELD_DIR) + "/standin.h";
        const std::string palm = " -std=gnu89 -include " + Quoted(standin);
        const std::string strict = " -std=gnu89 -pedantic -Wall -Wextra -Werror";
        std::string objects = Quoted(dir_ + "/standin.o");
        // The generated file alone, as a translation unit of its own.
        Step(cc + palm + " -fsyntax-only " + Quoted(source));
        // The stand-in, and the runtime if there is one, held to the strictest warnings.
        Step(cc + strict + " -c " + Quoted(std::string(QF_HANDHELD_DIR) + "/standin.c") + " -o " +
             Quoted(dir_ + "/standin.o"));
        if (!target.runtime.empty()) {
            Step(cc + strict + " -c " + Quoted(target.runtime) + " -o " + Quoted(dir_ + "/runtime.o"));
            objects += " " + Quoted(dir_ + "/runtime.o");
        }
        // The harness with the generated file included, as an application includes it.
        Step(cc + palm +
             " -Werror=implicit-function-declaration -Werror=int-conversion -Werror=incompatible-pointer-types"
             " -Werror=return-type -I" + Quoted(QF_HANDHELD_DIR) + " -I" + Quoted(dir_) +
             " '-DQF_GENERATED=\"" + source + "\"' " + Quoted(std::string(QF_HANDHELD_DIR) + "/harness.c") + " " +
             objects + target.link + " -o " + Quoted(dir_ + "/harness"));
    }

    ::testing::AssertionResult Compiled() const {
        if (failure_.empty()) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << failure_;
    }

    Outcome operator()(const std::string& arguments) const {
        const Shell s = RunShell(run_ + Quoted(dir_ + "/harness") + " " + arguments, dir_ + "/stderr.txt");
        return Parse(s.status, s.out, s.err, keys_);
    }

private:
    void Step(const std::string& command) {
        if (!failure_.empty()) return;
        const Shell s = RunShell(command + " >" + Quoted(dir_ + "/cc.txt"), dir_ + "/cc-err.txt");
        if (s.status != 0) failure_ = "command failed: " + command + "\n" + s.err;
    }

    std::string dir_;
    std::string run_;
    std::string failure_;
    std::vector<std::string> keys_;
};

// The library in this process, loaded with a file for as long as this lives.
class Loaded {
public:
    explicit Loaded(const std::string& path) : code_(PDBload(path.c_str())) {}
    ~Loaded() { PDBclose(); }
    int code() const { return code_; }

private:
    int code_;
};

// What the Get routine must read from record index of the loaded file, from the
// library's queries: a field the record lacks reads as 0 or an empty text, and numbers
// arrive as 16-bit Words. Bitmap fields have no query and are left out. A loaded file
// names its fields as the system record holds them, trimmed.
FieldValues LibraryView(int index, const std::vector<Field>& fields) {
    FieldValues view;
    EXPECT_EQ(0, PDBgetRecord(index)) << index;
    for (const auto& f : fields) {
        if (f.kind == 'N') {
            int value = 0;
            const int code = PDBgetNumField(f.Key().c_str(), &value);
            view[f.Key()] = code == 0    ? std::to_string(value & 0xFFFF)
                            : code == 17 ? "0"
                                         : "query answered " + std::to_string(code);
        } else if (f.kind == 'S') {
            char* text = nullptr;
            const int code = PDBgetStrField(f.Key().c_str(), &text);
            view[f.Key()] = code == 0    ? "=" + Packed(text)
                            : code == 18 ? "="
                                         : "query answered " + std::to_string(code);
        }
    }
    return view;
}

FieldValues WithoutBitmaps(FieldValues values, const std::vector<Field>& fields) {
    for (const auto& f : fields)
        if (f.kind == 'B') values.erase(f.Key());
    return values;
}

// The two pictures of the bitmap fields, as 24-bit bitmap files in dir, and the
// compressed data that PDBaddBmpField stores for them (each ends with its 0x00).
struct Pictures {
    std::string topRowBlack, stripes;
};

Pictures WritePictures(const TempDir& dir) {
    test::Picture top(16, 2);
    for (std::uint32_t x = 0; x < 16; ++x) top.At(x, 0) = test::kBlack;
    test::Picture stripes(16, 6);
    for (std::uint32_t y = 0; y < 6; ++y)
        for (std::uint32_t x = 0; x < (y < 3 ? 16u : 4u); ++x) stripes.At(x, y) = test::kBlack;
    const Pictures p{dir / "top.bmp", dir / "stripes.bmp"};
    test::WriteFile(p.topRowBlack, test::Bmp24(top));
    test::WriteFile(p.stripes, test::Bmp24(stripes));
    return p;
}

constexpr const char* kTopRowBlackData = "=FFFF010200";
constexpr const char* kStripesData = "=0106F00201F00201F0020100";

const std::vector<Field> kClientFields = {
    {"age", 'N'}, {"name", 'S'}, {"photo", 'B'}, {"city", 'S'}, {"zip", 'N'}};

// client.pdb and client.c in dir: five records, two of them with a bitmap field followed
// by other fields.
void BuildClient(const TempDir& dir) {
    const Pictures pictures = WritePictures(dir);
    ASSERT_EQ(0, PDBopen((dir / "client").c_str(), "ABCD", "DATA", "Client"));
    ASSERT_EQ(0, PDBaddNumField("Age", 30));
    ASSERT_EQ(0, PDBaddStrField("Name", "Ann"));
    ASSERT_EQ(0, PDBaddBmpField("Photo", pictures.topRowBlack.c_str()));
    ASSERT_EQ(0, PDBaddStrField("City", "Paris"));
    ASSERT_EQ(0, PDBaddNumField("Zip", 75001));
    ASSERT_EQ(0, PDBaddRecord());

    ASSERT_EQ(0, PDBaddNumField("age", 0));
    ASSERT_EQ(0, PDBaddBmpField("photo", pictures.stripes.c_str()));
    ASSERT_EQ(0, PDBaddStrField("name", "Bob"));
    ASSERT_EQ(0, PDBaddStrField("city", ""));
    ASSERT_EQ(0, PDBaddRecord());

    ASSERT_EQ(0, PDBaddNumField("age", 224));
    ASSERT_EQ(0, PDBaddRecord());

    ASSERT_EQ(0, PDBaddNumField("age", 15));
    ASSERT_EQ(0, PDBaddStrField("name", "Zo\xE9 \x7F~"));
    ASSERT_EQ(0, PDBaddNumField("zip", 225));
    ASSERT_EQ(0, PDBaddRecord());

    ASSERT_EQ(0, PDBaddNumField("age", 65535));
    ASSERT_EQ(0, PDBaddNumField("zip", 10));
    ASSERT_EQ(0, PDBaddNumField("zip", 20));
    ASSERT_EQ(0, PDBaddRecord());

    ASSERT_EQ(0, PDBbuild());
    ASSERT_EQ(0, PDBcDevelopper());
    ASSERT_EQ(0, PDBclose());
}

class HandheldRoutines : public ::testing::Test {
protected:
    void SetUp() override { frame::LibraryStartup(); }
    void TearDown() override { PDBclose(); }
    TempDir dir;
};

void GetReadsEveryRecordAsTheLibraryDoes(const TempDir& dir, const Target& target) {
    ASSERT_NO_FATAL_FAILURE(BuildClient(dir));
    const Handheld handheld(dir, "hh", "Client", kClientFields, dir / "client.c", target);
    ASSERT_TRUE(handheld.Compiled());
    const Outcome got = handheld("get " + Quoted(dir / "client.pdb"));
    ASSERT_EQ(0, got.status) << got.err;
    EXPECT_EQ(kResourcesFreed, got.resources);

    // Record 0 is the system record and 6 lies past the end: both refused.
    EXPECT_FALSE(got.gets.at(0));
    EXPECT_FALSE(got.gets.at(6));
    EXPECT_EQ((std::vector<std::string>{"1 Out Of Index", "1 Out Of Index"}), got.messages);

    // The fields after a bitmap field are read, and the bitmap's bytes arrive whole.
    EXPECT_EQ((FieldValues{{"age", "30"}, {"name", "=416E6E"}, {"photo", kTopRowBlackData},
                           {"city", "=5061726973"}, {"zip", "9465"}}),  // 75001 in a 16-bit Word
              got.fields.at(1));
    EXPECT_EQ(kStripesData, got.fields.at(2).at("photo"));
    EXPECT_EQ("=426F62", got.fields.at(2).at("name"));

    const Loaded library(dir / "client.pdb");
    ASSERT_EQ(0, library.code());
    ASSERT_EQ(6, PDBgetRecordCount());
    for (int i = 1; i <= 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(got.gets.at(i));
        FieldValues expected = LibraryView(i, kClientFields);
        if (i == 5) {
            // zip stands twice in record 5: the library's query finds the first entry,
            // the Get routine keeps the last.
            EXPECT_EQ("10", expected["zip"]);
            expected["zip"] = "20";
        }
        EXPECT_EQ(expected, WithoutBitmaps(got.fields.at(i), kClientFields));
    }
    EXPECT_EQ("=", got.fields.at(3).at("photo"));
}

TEST_F(HandheldRoutines, GetReadsEveryRecordAsTheLibraryDoes) { GetReadsEveryRecordAsTheLibraryDoes(dir, Desktop()); }

TEST_F(HandheldRoutines, GetReadsEveryRecordAsTheLibraryDoesOnThe68000WithEitherIntSize) {
    const std::string missing = Missing68kTools();
    if (!missing.empty()) GTEST_SKIP() << missing;
    for (const int intBits : {16, 32}) {
        const Target target = Handheld68000(intBits);
        SCOPED_TRACE(target.what);
        const TempDir own;
        GetReadsEveryRecordAsTheLibraryDoes(own, target);
    }
}

TEST_F(HandheldRoutines, GetLeavesTheFieldsWithANullPointerUntouched) {
    ASSERT_NO_FATAL_FAILURE(BuildClient(dir));
    const Handheld handheld(dir, "hh", "Client", kClientFields, dir / "client.c");
    ASSERT_TRUE(handheld.Compiled());
    const Outcome got = handheld("--skip name --skip zip get " + Quoted(dir / "client.pdb"));
    ASSERT_EQ(0, got.status) << got.err;
    EXPECT_EQ((FieldValues{{"age", "30"}, {"name", "-"}, {"photo", kTopRowBlackData}, {"city", "=5061726973"},
                           {"zip", "-"}}),
              got.fields.at(1));
}

TEST_F(HandheldRoutines, UpdateAppendsAndOverwritesAndTheLibraryReadsTheResult) {
    ASSERT_NO_FATAL_FAILURE(BuildClient(dir));
    const Handheld handheld(dir, "hh", "Client", kClientFields, dir / "client.c");
    ASSERT_TRUE(handheld.Compiled());

    // Record number 0 appends.
    Outcome u = handheld("update " + Quoted(dir / "client.pdb") + " " + Quoted(dir / "u1.pdb") +
                         " 0 age=41 name=457665 city=526F6D65 zip=65535");
    ASSERT_EQ(0, u.status) << u.err;
    EXPECT_EQ(1, u.result);
    EXPECT_EQ(kResourcesFreed, u.resources);
    // Record 1 becomes a shorter record. The overwrite releases a record that it resized
    // without DmGetRecord; Palm OS clears the busy bit all the same.
    u = handheld("update " + Quoted(dir / "u1.pdb") + " " + Quoted(dir / "u2.pdb") + " 1 age=7 name=416C");
    ASSERT_EQ(0, u.status) << u.err;
    EXPECT_EQ(1, u.result);
    EXPECT_EQ("chunks 0 locked 0 busy 0 idle-releases 1", u.resources);
    // A record number past the end appends as well.
    u = handheld("update " + Quoted(dir / "u2.pdb") + " " + Quoted(dir / "u3.pdb") + " 99 age=5");
    ASSERT_EQ(0, u.status) << u.err;
    EXPECT_EQ(1, u.result);
    EXPECT_TRUE(u.messages.empty());

    const std::vector<std::string> before = RecordsOf(ReadFile(dir / "client.pdb"));
    const std::vector<std::string> after = RecordsOf(ReadFile(dir / "u3.pdb"));
    ASSERT_EQ(8u, after.size());
    // Each record is its content and one zero byte, nothing stale behind it.
    EXPECT_TRUE(SameBytes(Hex("01 01 02 08  02 01 03 41 6C  00"), after[1]));
    EXPECT_TRUE(SameBytes(Hex("01 01 02 2A  02 01 04 45 76 65  04 01 05 52 6F 6D 65  05 01 04 02 43 3D  00"),
                          after[6]));
    EXPECT_TRUE(SameBytes(Hex("01 01 02 06 00"), after[7]));
    for (int i : {0, 2, 3, 4, 5}) EXPECT_TRUE(SameBytes(before[static_cast<std::size_t>(i)], after[static_cast<std::size_t>(i)])) << i;

    // The library reads what the handheld wrote, and so does the handheld.
    const Outcome got = handheld("get " + Quoted(dir / "u3.pdb"));
    ASSERT_EQ(0, got.status) << got.err;
    const Loaded library(dir / "u3.pdb");
    ASSERT_EQ(0, library.code());
    ASSERT_EQ(8, PDBgetRecordCount());
    EXPECT_EQ((FieldValues{{"age", "7"}, {"name", "=416C"}, {"city", "="}, {"zip", "0"}}),
              LibraryView(1, kClientFields));
    EXPECT_EQ((FieldValues{{"age", "41"}, {"name", "=457665"}, {"city", "=526F6D65"}, {"zip", "65535"}}),
              LibraryView(6, kClientFields));
    for (int i : {1, 6, 7}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(LibraryView(i, kClientFields), WithoutBitmaps(got.fields.at(i), kClientFields));
        EXPECT_EQ("=", got.fields.at(i).at("photo"));
    }
}

TEST_F(HandheldRoutines, FieldIdsOfTenAndMoreAndNamesWithBlanks) {
    std::vector<Field> fields;
    ASSERT_EQ(0, PDBopen((dir / "wide").c_str(), "ABCD", "DATA", "Wide"));
    for (int i = 0; i < 12; ++i) {
        // Blanks and a tab around some names: the C code still compiles, and the system
        // record and the queries use the names as the library keeps them.
        const std::string name = i == 3 ? " f3 " : i == 8 ? "\tf8" : "f" + std::to_string(i);
        const char kind = i % 2 ? 'S' : 'N';
        fields.push_back({name, kind});
        if (kind == 'N') {
            ASSERT_EQ(0, PDBaddNumField(name.c_str(), 1000 * i + 7));
        } else {
            ASSERT_EQ(0, PDBaddStrField(name.c_str(), ("text " + std::to_string(i)).c_str()));
        }
    }
    ASSERT_EQ(0, PDBaddRecord());
    ASSERT_EQ(0, PDBbuild());
    ASSERT_EQ(0, PDBcDevelopper());
    ASSERT_EQ(0, PDBclose());

    const Handheld handheld(dir, "hh", "Wide", fields, dir / "wide.c");
    ASSERT_TRUE(handheld.Compiled());
    const Outcome got = handheld("get " + Quoted(dir / "wide.pdb"));
    ASSERT_EQ(0, got.status) << got.err;
    EXPECT_EQ("10007", got.fields.at(1).at("f10"));
    EXPECT_EQ("=74657874203131", got.fields.at(1).at("f11"));  // "text 11"
    {
        const Loaded library(dir / "wide.pdb");
        ASSERT_EQ(0, library.code());
        EXPECT_EQ(LibraryView(1, fields), got.fields.at(1));
    }

    const Outcome u = handheld("update " + Quoted(dir / "wide.pdb") + " " + Quoted(dir / "w2.pdb") +
                               " 1 f3=33 f10=10 f11=41");
    ASSERT_EQ(0, u.status) << u.err;
    EXPECT_EQ(1, u.result);
    EXPECT_TRUE(SameBytes(Hex("04 01 02 33  0B 01 02 0B  0C 01 02 41  00"), RecordsOf(ReadFile(dir / "w2.pdb"))[1]));
    const Loaded library(dir / "w2.pdb");
    ASSERT_EQ(0, library.code());
    const FieldValues view = LibraryView(1, fields);
    EXPECT_EQ("=33", view.at("f3"));
    EXPECT_EQ("10", view.at("f10"));
    EXPECT_EQ("=41", view.at("f11"));
    EXPECT_EQ("0", view.at("f0"));
}

// Names that are no C identifiers, that meet one another once made identifiers, a
// keyword, an empty name and a name that tries to bring its own code: the source
// compiles, Get reads what the library reads, Update writes what the library reads back,
// and Systemize writes the system record with every name's bytes as PDBbuild wrote them.
const std::string kInjection = "x) { system(\"id\"); } if (x";

void AwkwardNamesRoundTrip(const TempDir& dir, const Target& target) {
    const struct {
        const char* db;
        const char* identifier;
    } databases[] = {{"my base", "my_base"}, {"2 go", "_2_go"}};
    // In ID order; the build keeps the names lowered. The empty name comes from a null.
    const std::vector<Field> fields = {{"my city", 'S'}, {"", 'N'},         {"int", 'N'},      {"my_city", 'S'},
                                       {kInjection, 'S'}, {" true ", 'N'}, {"9 lives", 'B'}, {"a=b", 'S'}};
    const std::string parameters =
        "DB , Word recordNum, char * my_city, Word * _, Word * int_, char * my_city_2, "
        "char * x____system__id______if__x, Word * true_, char * _9_lives, char * a_b";
    const Pictures pictures = WritePictures(dir);
    for (const auto& database : databases) {
        SCOPED_TRACE(database.db);
        const std::string base = dir / database.identifier;
        ASSERT_EQ(0, PDBopen(base.c_str(), "ABCD", "DATA", database.db));
        ASSERT_EQ(0, PDBaddStrField("my city", "Oslo"));
        ASSERT_EQ(0, PDBaddNumField(nullptr, 11));
        ASSERT_EQ(0, PDBaddNumField("int", 22));
        ASSERT_EQ(0, PDBaddStrField("my_city", "Rome"));
        ASSERT_EQ(0, PDBaddStrField(kInjection.c_str(), "id"));
        ASSERT_EQ(0, PDBaddNumField(" true ", 33));
        ASSERT_EQ(0, PDBaddBmpField("9 lives", pictures.topRowBlack.c_str()));
        ASSERT_EQ(0, PDBaddStrField("a=b", "="));
        ASSERT_EQ(0, PDBaddRecord());
        ASSERT_EQ(0, PDBaddStrField("my city", ""));  // a record begins with the first field
        ASSERT_EQ(0, PDBaddNumField("", 44));
        ASSERT_EQ(0, PDBaddStrField("my_city", "Lima"));
        ASSERT_EQ(0, PDBaddRecord());
        ASSERT_EQ(0, PDBbuild());
        ASSERT_EQ(0, PDBcDevelopper());
        ASSERT_EQ(0, PDBclose());

        const std::string source = ReadFile(base + ".c");
        const std::string id = database.identifier;
        EXPECT_NE(std::string::npos, source.find("static Boolean Get" + id + "(DmOpenRef " + id + parameters + "){\r\n"));
        EXPECT_NE(std::string::npos, source.find("static Boolean Systemize" + id + "(DmOpenRef " + id + "DB){\r\n"));
        EXPECT_EQ(std::string::npos, source.find("system("));

        const Handheld handheld(dir, "hh-" + id, id, fields, base + ".c", target);
        ASSERT_TRUE(handheld.Compiled());
        const Outcome got = handheld("get " + Quoted(base + ".pdb"));
        ASSERT_EQ(0, got.status) << got.err;
        EXPECT_EQ(std::string::npos, got.out.find("uid=")) << "the name's code ran";
        EXPECT_EQ(kResourcesFreed, got.resources);
        EXPECT_EQ((FieldValues{{"my city", "=4F736C6F"}, {"", "11"}, {"int", "22"}, {"my_city", "=526F6D65"},
                               {kInjection, "=6964"}, {"true", "33"}, {"9 lives", kTopRowBlackData}, {"a=b", "=3D"}}),
                  got.fields.at(1));
        EXPECT_EQ((FieldValues{{"my city", "="}, {"", "44"}, {"int", "0"}, {"my_city", "=4C696D61"}, {kInjection, "="},
                               {"true", "0"}, {"9 lives", "="}, {"a=b", "="}}),
                  got.fields.at(2));
        {
            const Loaded library(base + ".pdb");
            ASSERT_EQ(0, library.code());
            for (int i = 1; i <= 2; ++i) EXPECT_EQ(LibraryView(i, fields), WithoutBitmaps(got.fields.at(i), fields)) << i;
        }

        // Update over record 2, each field named as the library knows it.
        const Outcome u = handheld("update " + Quoted(base + ".pdb") + " " + Quoted(base + "-u.pdb") + " 2 " +
                                   ShellWord("=7") + " " + ShellWord(kInjection + "=41") + " " +
                                   ShellWord("my city=42") + " " + ShellWord("a=b=43") + " true=9");
        ASSERT_EQ(0, u.status) << u.err;
        EXPECT_EQ(1, u.result);
        EXPECT_EQ(std::string::npos, u.out.find("uid="));
        {
            const Loaded library(base + "-u.pdb");
            ASSERT_EQ(0, library.code());
            EXPECT_EQ((FieldValues{{"my city", "=42"}, {"", "7"}, {"int", "0"}, {"my_city", "="}, {kInjection, "=41"},
                                   {"true", "9"}, {"a=b", "=43"}}),
                      LibraryView(2, fields));
        }

        const Outcome sys = handheld("systemize - " + Quoted(base + "-s.pdb"));
        ASSERT_EQ(0, sys.status) << sys.err;
        EXPECT_EQ(1, sys.result);
        EXPECT_TRUE(SameBytes(RecordsOf(ReadFile(base + ".pdb"))[0], RecordsOf(ReadFile(base + "-s.pdb"))[0]));
    }
}

TEST_F(HandheldRoutines, AwkwardNamesCompileAndRoundTripOnThisMachine) { AwkwardNamesRoundTrip(dir, Desktop()); }

TEST_F(HandheldRoutines, AwkwardNamesCompileAndRoundTripOnThe68000WithEitherIntSize) {
    const std::string missing = Missing68kTools();
    if (!missing.empty()) GTEST_SKIP() << missing;
    for (const int intBits : {16, 32}) {
        const Target target = Handheld68000(intBits);
        SCOPED_TRACE(target.what);
        const TempDir own;
        AwkwardNamesRoundTrip(own, target);
        PDBclose();
    }
}

// Words from 32,768 to 65,535 are where an int of 16 bits turns negative. The library
// writes them, Get reads them, Update writes them back (appended and over a record), and
// the library and Get read what Update wrote.
void WordsRoundTrip(const TempDir& dir, const Target& target) {
    const std::vector<Field> fields = {{"n", 'N'}, {"s", 'S'}, {"w", 'N'}};
    ASSERT_EQ(0, PDBopen((dir / "words").c_str(), "ABCD", "DATA", "Words"));
    const int rows[][2] = {{32768, 40000}, {65535, 32767}, {225, 50625}, {0, 65535}};
    for (const auto& row : rows) {
        ASSERT_EQ(0, PDBaddNumField("n", row[0]));
        ASSERT_EQ(0, PDBaddStrField("s", "x"));
        ASSERT_EQ(0, PDBaddNumField("w", row[1]));
        ASSERT_EQ(0, PDBaddRecord());
    }
    ASSERT_EQ(0, PDBbuild());
    ASSERT_EQ(0, PDBcDevelopper());
    ASSERT_EQ(0, PDBclose());

    const Handheld handheld(dir, "hh", "Words", fields, dir / "words.c", target);
    ASSERT_TRUE(handheld.Compiled());
    const Outcome got = handheld("get " + Quoted(dir / "words.pdb"));
    ASSERT_EQ(0, got.status) << got.err;
    EXPECT_EQ(kResourcesFreed, got.resources);
    for (int i = 1; i <= 4; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(got.gets.at(i));
        EXPECT_EQ(std::to_string(rows[i - 1][0]), got.fields.at(i).at("n"));
        EXPECT_EQ(std::to_string(rows[i - 1][1]), got.fields.at(i).at("w"));
    }

    Outcome u = handheld("update " + Quoted(dir / "words.pdb") + " " + Quoted(dir / "u1.pdb") +
                         " 0 n=40000 s=41 w=65535");
    ASSERT_EQ(0, u.status) << u.err;
    EXPECT_EQ(1, u.result);
    u = handheld("update " + Quoted(dir / "u1.pdb") + " " + Quoted(dir / "u2.pdb") + " 1 n=32768 w=32767");
    ASSERT_EQ(0, u.status) << u.err;
    EXPECT_EQ(1, u.result);
    const std::vector<std::string> records = RecordsOf(ReadFile(dir / "u2.pdb"));
    ASSERT_EQ(6u, records.size());
    // 32768 = 145 x 225 + 143; 40000 = 177 x 225 + 175; 32767 = 145 x 225 + 142;
    // 65535 = (1 x 225 + 66) x 225 + 60. Each digit is stored plus 1.
    EXPECT_TRUE(SameBytes(Hex("01 01 03 92 90  03 01 03 92 8F  00"), records[1]));
    EXPECT_TRUE(SameBytes(Hex("01 01 03 B2 B0  02 01 02 41  03 01 04 02 43 3D  00"), records[5]));

    const Outcome back = handheld("get " + Quoted(dir / "u2.pdb"));
    ASSERT_EQ(0, back.status) << back.err;
    const Loaded library(dir / "u2.pdb");
    ASSERT_EQ(0, library.code());
    const struct {
        int record;
        int n, w;
    } expected[] = {{1, 32768, 32767}, {5, 40000, 65535}};
    for (const auto& e : expected) {
        SCOPED_TRACE(e.record);
        int value = -1;
        ASSERT_EQ(0, PDBgetRecord(e.record));
        ASSERT_EQ(0, PDBgetNumField("n", &value));
        EXPECT_EQ(e.n, value);
        ASSERT_EQ(0, PDBgetNumField("w", &value));
        EXPECT_EQ(e.w, value);
        EXPECT_EQ(std::to_string(e.n), back.fields.at(e.record).at("n"));
        EXPECT_EQ(std::to_string(e.w), back.fields.at(e.record).at("w"));
    }
}

TEST_F(HandheldRoutines, WordsAbove32767RoundTripOnThisMachine) { WordsRoundTrip(dir, Desktop()); }

// The handheld's CPU: the routines must not depend on the int size.
TEST_F(HandheldRoutines, WordsAbove32767RoundTripOnThe68000WithEitherIntSize) {
    const std::string missing = Missing68kTools();
    if (!missing.empty()) GTEST_SKIP() << missing;
    for (const int intBits : {16, 32}) {
        const Target target = Handheld68000(intBits);
        SCOPED_TRACE(target.what);
        const TempDir own;
        WordsRoundTrip(own, target);
        PDBclose();
    }
}

// Systemize into an empty database writes the system record that PDBbuild wrote.
TEST_F(HandheldRoutines, SystemizeWritesTheSystemRecordOfPdbBuild) {
    const struct {
        const char* db;
        std::vector<Field> fields;
        const char* systemRecord;
    } rows[] = {
        {"Client", kClientFields,
         "01 04 61 67 65  02 05 6E 61 6D 65  03 06 70 68 6F 74 6F  02 05 63 69 74 79  01 04 7A 69 70  00"},
        {"Empty", {}, "00"},
        {"Blanks", {{" zip ", 'N'}, {"\tcity\t", 'S'}}, "01 04 7A 69 70  02 05 63 69 74 79  00"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.db);
        const std::string base = dir / row.db;
        ASSERT_EQ(0, PDBopen(base.c_str(), "ABCD", "DATA", row.db));
        for (const auto& f : row.fields) {
            if (f.kind == 'N') {
                ASSERT_EQ(0, PDBaddNumField(f.name.c_str(), 1));
            } else if (f.kind == 'S') {
                ASSERT_EQ(0, PDBaddStrField(f.name.c_str(), "x"));
            } else {
                ASSERT_EQ(0, PDBaddBmpField(f.name.c_str(), WritePictures(dir).topRowBlack.c_str()));
            }
        }
        ASSERT_EQ(0, PDBbuild());
        ASSERT_EQ(0, PDBcDevelopper());
        ASSERT_EQ(0, PDBclose());

        const Handheld handheld(dir, std::string("hh-") + row.db, row.db, row.fields, base + ".c");
        ASSERT_TRUE(handheld.Compiled());
        const Outcome s = handheld("systemize - " + Quoted(base + "-system.pdb"));
        ASSERT_EQ(0, s.status) << s.err;
        EXPECT_EQ(1, s.result);
        EXPECT_EQ(kResourcesFreed, s.resources);

        const std::vector<std::string> built = RecordsOf(ReadFile(base + ".pdb"));
        const std::vector<std::string> systemized = RecordsOf(ReadFile(base + "-system.pdb"));
        ASSERT_EQ(1u, systemized.size());
        EXPECT_TRUE(SameBytes(Hex(row.systemRecord), systemized[0]));
        EXPECT_TRUE(SameBytes(built[0], systemized[0]));

        const Loaded library(base + "-system.pdb");
        ASSERT_EQ(0, library.code());
        ASSERT_EQ(static_cast<int>(row.fields.size()), PDBgetFieldCount());
        for (std::size_t i = 0; i < row.fields.size(); ++i) {
            EXPECT_EQ(row.fields[i].kind == 'N' ? 1 : 0, PDBgetIsNumFieldWithID(static_cast<int>(i)));
            EXPECT_EQ(row.fields[i].kind == 'S' ? 1 : 0, PDBgetIsStrFieldWithID(static_cast<int>(i)));
        }
    }
}

// Each allocation the routines make fails in turn: the routine shows its message,
// returns false, frees what it holds and leaves the database as it was.
TEST_F(HandheldRoutines, AFailedAllocationReturnsFalseAndChangesNothing) {
    ASSERT_NO_FATAL_FAILURE(BuildClient(dir));
    const Handheld handheld(dir, "hh", "Client", kClientFields, dir / "client.c");
    ASSERT_TRUE(handheld.Compiled());
    const std::string client = Quoted(dir / "client.pdb");
    const struct {
        const char* what;
        std::string input, command;
        std::vector<std::string> messages;  // the message of the failure at allocation 1, 2, ...
    } rows[] = {
        {"append", client, "update 0 age=1 name=41",
         {"1 Not enough memory for the new record", "1 Database Append failed"}},
        {"overwrite", client, "update 1 age=1", {"1 Not enough memory for the new record", "1 Database Update failed"}},
        {"systemize", "-", "systemize", {"1 Not enough memory for the new record", "1 Database Append failed"}},
        {"systemize in front", client, "systemize",
         {"1 Not enough memory for the new record", "1 Database Append failed"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string out = dir / "out.pdb";
        // The command with the output file after the input (and before update's record number).
        const std::string verb = row.command.substr(0, row.command.find(' '));
        const std::string rest = row.command.size() > verb.size() ? row.command.substr(verb.size()) : "";
        const std::string args = verb + " " + row.input + " " + Quoted(out) + rest;
        const std::vector<std::string> recordsBefore =
            row.input == "-" ? std::vector<std::string>{} : RecordsOf(ReadFile(dir / "client.pdb"));
        for (std::size_t failAt = 1; failAt <= row.messages.size() + 1; ++failAt) {
            SCOPED_TRACE(failAt);
            const Outcome o = handheld("--fail-at " + std::to_string(failAt) + " " + args);
            ASSERT_EQ(0, o.status) << o.err;
            if (failAt > row.messages.size()) {
                EXPECT_EQ(1, o.result);  // no allocation left to fail
                EXPECT_TRUE(o.messages.empty());
                continue;
            }
            EXPECT_EQ(0, o.result);
            EXPECT_EQ(std::vector<std::string>{row.messages[failAt - 1]}, o.messages);
            EXPECT_EQ(kResourcesFreed, o.resources);
            EXPECT_EQ(recordsBefore, RecordsOf(ReadFile(out)));
        }
    }
}

// The stand-in shows what the routines' safeguards are for: with the walk bounded by
// StrLen instead of the record's size, Get stops at the bitmap's zero byte; writing
// StrLen bytes instead of StrLen + 1 leaves the record's last byte as memory held it.
TEST_F(HandheldRoutines, TheStandInExposesAnUnsafeWalkAndAMissingTerminator) {
    ASSERT_NO_FATAL_FAILURE(BuildClient(dir));
    std::string source = ReadFile(dir / "client.c");
    auto replace = [&source](const std::string& from, const std::string& to) {
        for (std::size_t at; (at = source.find(from)) != std::string::npos;) source.replace(at, from.size(), to);
    };
    replace("while (RdPtr + 1 < MemHandleSize(recHandle)){", "while (RdPtr < StrLen(recPtr)){");
    replace("DmWrite(recPtr, 0, newRecPtr, StrLen(newRecPtr)+1);", "DmWrite(recPtr, 0, newRecPtr, StrLen(newRecPtr));");
    test::WriteFile(dir / "unsafe.c", source);
    const Handheld handheld(dir, "hh", "Client", kClientFields, dir / "unsafe.c");
    ASSERT_TRUE(handheld.Compiled());

    const Outcome got = handheld("get " + Quoted(dir / "client.pdb"));
    ASSERT_EQ(0, got.status) << got.err;
    EXPECT_EQ(kTopRowBlackData, got.fields.at(1).at("photo"));
    EXPECT_EQ("=", got.fields.at(1).at("city"));  // Paris is never reached
    EXPECT_EQ("0", got.fields.at(1).at("zip"));

    Outcome u = handheld("update " + Quoted(dir / "client.pdb") + " " + Quoted(dir / "o1.pdb") + " 1 age=7 name=416C");
    ASSERT_EQ(0, u.status) << u.err;
    // The former record's tenth byte, the second n of Ann, stands where the zero belongs.
    EXPECT_TRUE(SameBytes(Hex("01 01 02 08  02 01 03 41 6C  6E"), RecordsOf(ReadFile(dir / "o1.pdb"))[1]));
    u = handheld("update " + Quoted(dir / "client.pdb") + " " + Quoted(dir / "o2.pdb") + " 0 age=7");
    ASSERT_EQ(0, u.status) << u.err;
    EXPECT_TRUE(SameBytes(Hex("01 01 02 08 FF"), RecordsOf(ReadFile(dir / "o2.pdb"))[6]));
}

}  // namespace
