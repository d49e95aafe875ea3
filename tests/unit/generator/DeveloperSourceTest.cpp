// DeveloperSourceTest.cpp - the developer C source byte for byte: the whole file for the
// Client example and for an empty dictionary, the per-field lines at their edges, and the
// write through a temporary.
#include "Fakes.hpp"
#include "TestSupport.hpp"

#include "common/AtomicFile.hpp"
#include "common/Errors.hpp"
#include "generator/DeveloperSource.hpp"

#include <vector>

using namespace quillforge;
using quillforge::test::SameBytes;

namespace {

const std::string kSep = "/*" + std::string(143, '-') + "*/";

// Sections 1 to 6, the same in every file.
const std::vector<std::string> kSharedRoutines = {
    kSep,
    "static DWord GetIntValue(CharPtr aRecord, int len){",
    "int ByteID;",
    "unsigned char aByte;",
    "DWord value = 0;",
    "",
    "\tfor (ByteID = 0; ByteID < len; ByteID++){",
    "\t  aByte = *(aRecord + ByteID);",
    "\t  value = value * 225 + (aByte-1);",
    "\t}//for",
    "",
    "\treturn value;",
    "}",
    "",
    kSep,
    "static void GetStrValue(CharPtr Field, CharPtr aRecord, int len){",
    "int ByteID;",
    "int value = 0;",
    "",
    "\tfor (ByteID = 0; ByteID < len; ByteID++){",
    "\t  *(Field + ByteID) = *(aRecord + ByteID);",
    "\t}//for",
    "\t*(Field + ByteID) = 0;",
    "}",
    "",
    kSep,
    "void IntToBase15(DWord val, CharPtr Base15value){",
    "const MAXBYTES = 10;",
    "unsigned char convertTab[MAXBYTES];",
    "int\t ConvertIndex = -1;",
    "unsigned char aByte;",
    "char tmp[2];",
    "",
    "\t//Base 15 conversion",
    "\twhile(val > 225){",
    "\t\taByte \t= val - (val / 225) * 225;//Modulus",
    "\t\tval\t\t= val / 225;",
    "\t\tconvertTab[++ConvertIndex] = aByte + 1;",
    "\t}",
    "\tconvertTab[++ConvertIndex] = val + 1;",
    "",
    "\t//Fill in the Buffer in reverse sense",
    "\t*Base15value = 0;",
    "\tdo{",
    "\t\ttmp[0] = convertTab[ConvertIndex--];",
    "\t\ttmp[1] = 0;",
    "\t\tStrCat(Base15value, tmp);",
    "\t}while (ConvertIndex > -1);",
    "}",
    "",
    kSep,
    "static void AddDescriptor(int afield, int afieldlen, CharPtr aContent, CharPtr aRecord){",
    "char aType[1+1] = \"\";",
    "char aLen[2+1+1] = \"\";",
    "",
    "\tIntToBase15(afield, aType);//type on 1 byte",
    "\taLen[0] = 1;",
    "\tIntToBase15(afieldlen, aLen+1);//len on 2 bytes",
    "",
    "\t//Add to record buffer",
    "\tStrCat(aRecord, aType);",
    "\tif (StrLen(aLen+1) > 1)",
    "\t\tStrCat(aRecord, aLen+1);//the len is already 2 bytes formatted",
    "\telse",
    "\t\tStrCat(aRecord, aLen);//stuff the len by left",
    "",
    "\tStrCat(aRecord, aContent);",
    "}",
    "",
    kSep,
    "static void AddIntValue(int field, DWord value, CharPtr aRecord){",
    "const MAXBYTES = 10;",
    "char Base15value[MAXBYTES+1];",
    "",
    "\tIntToBase15(value, Base15value);//convertion de la valeur num\xC8rique",
    "\tAddDescriptor(field, StrLen(Base15value), Base15value, aRecord);",
    "}",
    "",
    kSep,
    "static void AddStrValue(int field, CharPtr value, CharPtr aRecord){",
    "",
    "\tAddDescriptor(field, StrLen(value), value, aRecord);",
    "}",
    "",
};

// The Get, Update and Systemize sections for database db with the given per-field lines.
std::vector<std::string> DatabaseRoutines(const std::string& db, const std::string& params,
                                          const std::vector<std::string>& init, const std::vector<std::string>& cases,
                                          const std::vector<std::string>& build,
                                          const std::vector<std::string>& system) {
    std::vector<std::string> l;
    auto add = [&l](std::initializer_list<std::string> lines) { l.insert(l.end(), lines); };
    auto addAll = [&l](const std::vector<std::string>& lines) { l.insert(l.end(), lines.begin(), lines.end()); };
    add({kSep,
         "static Boolean Get" + db + "(" + params + "){",
         "CharPtr\t recPtr;",
         "VoidHand recHandle;",
         "int RdPtr, aType, aLen;",
         "",
         "if ((recordNum >= DmNumRecords(" + db + "DB))  || !recordNum) {",
         "    ShowMessage(ERROR,\"Out Of Index\");//Implement your own ShowMessage primitive",
         "    return false;",
         "}",
         "// Check to make sure there is a record to retrieve.",
         "",
         "//*** Read Database Record ***",
         "recHandle = DmGetRecord(" + db + "DB, recordNum);",
         "recPtr    = MemHandleLock(recHandle);",
         "",
         "//*** Init Record Fields to avoid optional fields missing values ***"});
    addAll(init);
    add({"//*** Read Record Fields ***",
         "",
         "RdPtr = 0;",
         "while (RdPtr + 1 < MemHandleSize(recHandle)){",
         "  aType = GetIntValue(recPtr + RdPtr, 1);",
         "  aLen  = GetIntValue(recPtr + RdPtr + 1, 2);",
         "  RdPtr += 3;",
         "  switch (aType){"});
    addAll(cases);
    add({"  }//switch",
         "  RdPtr += aLen;",
         "}//while",
         "",
         "//*** Unlock Record",
         "MemHandleUnlock(recHandle);",
         "DmReleaseRecord(" + db + "DB, recordNum, 0);",
         "return true;",
         "}",
         "",
         kSep,
         "static Boolean Update" + db + "(" + params + "){",
         "CharPtr\t recPtr;",
         "VoidHand recHandle;",
         "int RdPtr, aType, aLen;",
         "CharPtr\t newRecPtr = 0;",
         "VoidHand newRecHandle = 0;",
         "",
         "//*** Allocate the new record Buffer ***",
         "newRecHandle = MemHandleNew(5120);//Type + Length + \\0 au minimum",
         "if(!newRecHandle) {ShowMessage(ERROR,\"Not enough memory for the new record\"); return false;}"
         "//Implement your own ShowMessage primitive",
         "newRecPtr = MemHandleLock(newRecHandle);",
         "*newRecPtr = 0;",
         "",
         "//*** Build the record ***"});
    addAll(build);
    add({"//*** Write the new record content ***",
         "if ((recordNum >= DmNumRecords(" + db + "DB))  || !(recordNum)) {",
         "  //-- Append a new record --//",
         "  if (!recordNum) recordNum = DmNumRecords(" + db + "DB);//si recordnum est null alors effectuer un append",
         "\trecHandle = DmNewRecord(" + db + "DB, &recordNum, StrLen(newRecPtr)+1);",
         "\tif (!recHandle) {ShowMessage(ERROR,\"Database Append failed\"); MemHandleUnlock(newRecHandle); "
         "MemHandleFree(newRecHandle); return false;}//Implement your own ShowMessage primitive",
         "\trecPtr    = MemHandleLock(recHandle);",
         "}",
         " else",
         "\t{",
         "\t\t//-- Update a record --//",
         "\t\trecHandle = DmResizeRecord(" + db + "DB, recordNum, StrLen(newRecPtr)+1);",
         "\t\tif (!recHandle) {ShowMessage(ERROR,\"Database Update failed\"); MemHandleUnlock(newRecHandle); "
         "MemHandleFree(newRecHandle); return false;}//Implement your own ShowMessage primitive",
         "\t\trecPtr    = MemHandleLock(recHandle);",
         "\t}",
         "",
         "//-- Write the record content --//",
         "DmWrite(recPtr, 0, newRecPtr, StrLen(newRecPtr)+1);",
         "",
         "//*** Release allocated memory",
         "MemHandleUnlock(newRecHandle);",
         "MemHandleFree(newRecHandle);",
         "newRecHandle = 0;",
         "",
         "//*** Unlock Record",
         "MemHandleUnlock(recHandle);",
         "DmReleaseRecord(" + db + "DB, recordNum, true);",
         "return true;",
         "}",
         kSep,
         "static Boolean Systemize" + db + "(DmOpenRef " + db + "DB){",
         "CharPtr\t recPtr;",
         "VoidHand recHandle = 0;",
         "int RdPtr, aType, aLen;",
         "Word recordNum;",
         "CharPtr\t newRecPtr = 0;",
         "VoidHand newRecHandle = 0;",
         "unsigned char systemRecord[]={"});
    addAll(system);
    add({"",
         "//*** Allocate the new record Buffer ***",
         "newRecHandle = MemHandleNew(StrLen(systemRecord)+1);",
         "if(!newRecHandle) {ShowMessage(ERROR,\"Not enough memory for the new record\"); return false;}"
         "//Implement your own ShowMessage primitive",
         "newRecPtr = MemHandleLock(newRecHandle);",
         "*newRecPtr = 0;",
         "",
         "//*** Build the record ***",
         "StrCopy(newRecPtr, systemRecord);",
         "//*** Write the new record content ***",
         "recordNum = 0;",
         "//-- Append a new record --//",
         "recHandle = DmNewRecord(" + db + "DB, &recordNum, StrLen(newRecPtr)+1);",
         "if (!recHandle) {ShowMessage(ERROR,\"Database Append failed\"); MemHandleUnlock(newRecHandle); "
         "MemHandleFree(newRecHandle); return false;}//Implement your own ShowMessage primitive",
         "recPtr    = MemHandleLock(recHandle);",
         "",
         "//-- Write the record content --//",
         "DmWrite(recPtr, 0, newRecPtr, StrLen(newRecPtr)+1);",
         "",
         "//*** Release allocated memory",
         "MemHandleUnlock(newRecHandle);",
         "MemHandleFree(newRecHandle);",
         "newRecHandle = 0;",
         "",
         "//*** Unlock Record",
         "MemHandleUnlock(recHandle);",
         "DmReleaseRecord(" + db + "DB, recordNum, true);",
         "return true;",
         "}"});
    return l;
}

std::string WithCrLf(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& line : lines) out += line + "\r\n";
    return out;
}

std::string ExpectedFile(const std::vector<std::string>& databaseRoutines) {
    std::vector<std::string> all = kSharedRoutines;
    all.insert(all.end(), databaseRoutines.begin(), databaseRoutines.end());
    return WithCrLf(all);
}

FieldDictionary Client() {
    FieldDictionary d;
    d.Define("age", fkNumeric);
    d.Define("name", fkString);
    d.Define("photo", fkBitmap);
    return d;
}

// The file's lines without their CR LF.
std::vector<std::string> LinesOf(const std::string& file) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = file.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(file.substr(start, end - start));
    EXPECT_EQ(file.size(), start) << "text after the last CR LF";
    return lines;
}

bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
    for (const auto& l : lines)
        if (l == line) return true;
    return false;
}

// The lines of the system record array: after "unsigned char systemRecord[]={" up to
// the empty line.
std::vector<std::string> SystemArray(const std::string& file) {
    const auto lines = LinesOf(file);
    std::vector<std::string> out;
    bool inside = false;
    for (const auto& l : lines) {
        if (inside && l.empty()) break;
        if (inside) out.push_back(l);
        if (l == "unsigned char systemRecord[]={") inside = true;
    }
    return out;
}

TEST(DeveloperSource, TheClientExampleByteForByte) {
    const std::string expected = ExpectedFile(DatabaseRoutines(
        "Client", "DmOpenRef ClientDB , Word recordNum, Word * age, char * name, char * photo",
        {"if (age) *age= 0;", "if (name) *name= 0;", "if (photo) *photo= 0;"},
        {"\tcase 0:", "              if (age) *age= GetIntValue(recPtr + RdPtr, aLen);", "              break;",
         "\tcase 1:", "              if (name) GetStrValue(name, recPtr + RdPtr, aLen);", "              break;",
         "\tcase 2:", "              if (photo) GetStrValue(photo, recPtr + RdPtr, aLen);", "              break;"},
        {"if (age) AddIntValue(0, *age, newRecPtr);", "if (name) AddStrValue(1, name, newRecPtr);",
         "if (photo) AddStrValue(2, photo, newRecPtr);"},
        {"0x01, 0x04, 'a', 'g', 'e',", "0x02, 0x05, 'n', 'a', 'm', 'e',",
         "0x03, 0x06, 'p', 'h', 'o', 't', 'o', 0x00};"}));
    const std::string file = DeveloperSource("Client", Client());
    EXPECT_TRUE(SameBytes(expected, file));
    // A few landmarks at fixed offsets: the file opens with the separator, the one byte
    // outside ASCII sits in AddIntValue's comment, and the file ends with "}" CR LF.
    ASSERT_EQ(7835u, file.size());
    EXPECT_EQ(std::string("/*---"), file.substr(0, 5));
    EXPECT_EQ(std::string("*/\r\n"), file.substr(145, 4));
    EXPECT_EQ('\xC8', file[2453]);
    EXPECT_EQ(std::string("num\xC8rique\r\n"), file.substr(2450, 11));
    EXPECT_EQ(std::string("\r\n}\r\n"), file.substr(7830));
}

TEST(DeveloperSource, AnEmptyDictionaryByteForByte) {
    const std::string expected =
        ExpectedFile(DatabaseRoutines("Db", "DmOpenRef DbDB , Word recordNum", {}, {}, {}, {"0x00};"}));
    const std::string file = DeveloperSource("Db", FieldDictionary());
    EXPECT_TRUE(SameBytes(expected, file));
    ASSERT_EQ(7104u, file.size());
}

TEST(DeveloperSource, EveryLineEndsWithCrLfAndNoOtherLineEndAppears) {
    const std::string file = DeveloperSource("Client", Client());
    for (std::size_t i = 0; i < file.size(); ++i) {
        if (file[i] == '\n') {
            ASSERT_TRUE(i > 0 && file[i - 1] == '\r') << "bare LF at " << i;
        }
        if (file[i] == '\r') {
            ASSERT_TRUE(i + 1 < file.size() && file[i + 1] == '\n') << "bare CR at " << i;
        }
    }
    std::size_t nonAscii = 0;
    for (const char c : file) nonAscii += static_cast<unsigned char>(c) > 0x7E;
    EXPECT_EQ(1u, nonAscii);
}

TEST(DeveloperSource, FieldIdsOfTenAndMoreAreWrittenInFull) {
    FieldDictionary d;
    for (int i = 0; i < 12; ++i) d.Define("f" + std::to_string(i), i % 2 ? fkString : fkNumeric);
    const auto lines = LinesOf(DeveloperSource("Wide", d));
    for (const char* line : {"\tcase 10:", "\tcase 11:", "              if (f10) *f10= GetIntValue(recPtr + RdPtr, aLen);",
                             "              if (f11) GetStrValue(f11, recPtr + RdPtr, aLen);",
                             "if (f10) AddIntValue(10, *f10, newRecPtr);", "if (f11) AddStrValue(11, f11, newRecPtr);"})
        EXPECT_TRUE(HasLine(lines, line)) << line;
    EXPECT_EQ("DmOpenRef WideDB , Word recordNum, Word * f0, char * f1, Word * f2, char * f3, Word * f4, char * f5, "
              "Word * f6, char * f7, Word * f8, char * f9, Word * f10, char * f11",
              FieldParameterList("Wide", d));
}

TEST(DeveloperSource, SystemRecordArrayRows) {
    struct Field {
        std::string name;
        FieldKind kind;
    };
    const struct {
        const char* what;
        std::vector<Field> fields;
        std::vector<std::string> lines;
    } rows[] = {
        {"one field", {{"age", fkNumeric}}, {"0x01, 0x04, 'a', 'g', 'e', 0x00};"}},
        {"nine characters give 0x0A", {{"abcdefghi", fkString}},
         {"0x02, 0x0A, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 0x00};"}},
        {"fifteen characters give 0x10", {{"abcdefghijklmno", fkBitmap}},
         {"0x03, 0x10, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o', 0x00};"}},
        {"the trimmed name and its length", {{" \tmy field \n", fkNumeric}},
         {"0x01, 0x09, 'm', 'y', ' ', 'f', 'i', 'e', 'l', 'd', 0x00};"}},
        {"a name of blanks only", {{"   ", fkString}, {"b", fkNumeric}}, {"0x02, 0x01,", "0x01, 0x02, 'b', 0x00};"}},
        {"quote and backslash escaped", {{"it's", fkString}, {"a\\b", fkString}},
         {"0x02, 0x05, 'i', 't', '\\'', 's',", "0x02, 0x04, 'a', '\\\\', 'b', 0x00};"}},
        {"bytes outside printable ASCII as numbers", {{"x\x1Fy\x7F\xE9\xC8~ ", fkString}},
         {"0x02, 0x08, 'x', 0x1F, 'y', 0x7F, 0xE9, 0xC8, '~', 0x00};"}},
        {"a 224-character name", {{std::string(224, 'z'), fkNumeric}}, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        FieldDictionary d;
        for (const auto& f : row.fields) d.Define(f.name, f.kind);
        const auto lines = SystemArray(DeveloperSource("Db", d));
        if (row.lines.empty()) {
            ASSERT_EQ(1u, lines.size());
            EXPECT_EQ("0x01, 0xE1, ", lines[0].substr(0, 12));
            EXPECT_EQ(12u + 224u * 5u + 6u, lines[0].size());  // "'z', " per byte, then "0x00};"
            continue;
        }
        EXPECT_EQ(row.lines, lines);
    }
}

TEST(DeveloperSource, NamesWithBlanksKeepThemOutsideTheSystemRecord) {
    FieldDictionary d;
    d.Define(" zip ", fkNumeric);
    d.Define("my town", fkString);
    const std::string file = DeveloperSource("Db", d);
    const auto lines = LinesOf(file);
    EXPECT_EQ("DmOpenRef DbDB , Word recordNum, Word *  zip , char * my town", FieldParameterList("Db", d));
    for (const char* line : {"if ( zip ) * zip = 0;", "if (my town) *my town= 0;",
                             "              if ( zip ) * zip = GetIntValue(recPtr + RdPtr, aLen);",
                             "              if (my town) GetStrValue(my town, recPtr + RdPtr, aLen);",
                             "if ( zip ) AddIntValue(0, * zip , newRecPtr);",
                             "if (my town) AddStrValue(1, my town, newRecPtr);"})
        EXPECT_TRUE(HasLine(lines, line)) << line;
    EXPECT_EQ((std::vector<std::string>{"0x01, 0x04, 'z', 'i', 'p',", "0x02, 0x08, 'm', 'y', ' ', 't', 'o', 'w', 'n', 0x00};"}),
              SystemArray(file));
}

TEST(DeveloperSource, NamesAreSetInByteForByteWithoutTemplateTreatment) {
    // What the template text uses as notation (\t, the UTF-8 of È, the hole names) stays
    // as it is when it comes from a name.
    FieldDictionary d;
    d.Define("a\\tb{db}\xC3\x88", fkString);
    const std::string file = DeveloperSource("N{params}\\t", d);
    const auto lines = LinesOf(file);
    EXPECT_TRUE(HasLine(lines, "static Boolean GetN{params}\\t(DmOpenRef N{params}\\tDB , Word recordNum, char * "
                               "a\\tb{db}\xC3\x88){"));
    EXPECT_TRUE(HasLine(lines, "if (a\\tb{db}\xC3\x88) *a\\tb{db}\xC3\x88= 0;"));
}

TEST(DeveloperSource, ADatabaseNameIsWrittenAsGiven) {
    const auto lines = LinesOf(DeveloperSource(" My Base ", FieldDictionary()));
    EXPECT_TRUE(HasLine(lines, "static Boolean Get My Base (DmOpenRef  My Base DB , Word recordNum){"));
    EXPECT_TRUE(HasLine(lines, "static Boolean Systemize My Base (DmOpenRef  My Base DB){"));
    EXPECT_TRUE(HasLine(lines, "DmReleaseRecord( My Base DB, recordNum, true);"));
}

TEST(DeveloperSource, WriteGoesThroughATemporaryAndReplacesTheTargetOnlyWhenComplete) {
    fakes::MemoryFileSystem memory;
    const FieldDictionary d = Client();
    const std::string text = DeveloperSource("Client", d);
    bool succeeded = false;
    for (long failAt = 1; !succeeded && failAt < 50; ++failAt) {
        SCOPED_TRACE(failAt);
        memory.files = {{"dir/client.c", "old contents"}};
        fakes::FailingFileSystem failing(memory);
        failing.failAt = failAt;
        try {
            WriteDeveloperSource(failing, "dir/client.c", "Client", d);
            succeeded = true;
        } catch (const FileError&) {
            EXPECT_EQ("old contents", memory.files["dir/client.c"]);
        }
        EXPECT_EQ(1u, memory.files.size()) << "a temporary was left behind";
    }
    ASSERT_TRUE(succeeded);
    EXPECT_TRUE(SameBytes(text, memory.files["dir/client.c"]));
}

}  // namespace
