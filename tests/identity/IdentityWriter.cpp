// IdentityWriter.cpp - writes the same databases through whichever build of the library
// it was compiled with (libquillforge.so, or Quillforge.dll under Wine), so that
// CompareOutputs.cmake can check that POSIX, win32 and win64 write identical bytes: each
// database and its developer C source.
// The inputs are all here: texts with every byte value, numbers at the edges of each
// digit width, names whose case differs, a name past 30 characters, an empty database,
// pictures of each bitmap kind, one of them with no free code, file and database names
// with "/" in them, and a database built from UTF-8 texts with its fields defined up front.
// Each database is then read back and every query's answer written down beside it.
//
//   identity_writer FOLDER      writes its files into FOLDER (made if missing)
#include "BmpWriter.hpp"
#include "Library.hpp"
#include "TestSupport.hpp"

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

quillforge::test::Library* q = nullptr;

std::string LastError();

void Check(int code, const char* what, int expected = 0) {
    if (code != expected)
        throw std::runtime_error(std::string(what) + " answered " + std::to_string(code) + ", expected " +
                                 std::to_string(expected));
}

void Clients() {
    Check(q->PDBopen("clients", "ABCD", "DATA", "Clients"), "PDBopen clients");
    Check(q->PDBaddNumField("Age", 30), "PDBaddNumField");
    Check(q->PDBaddStrField("City", "Paris"), "PDBaddStrField");
    Check(q->PDBaddRecord(), "PDBaddRecord");
    Check(q->PDBbuild(), "PDBbuild clients");
    Check(q->PDBcDevelopper(), "PDBcDevelopper clients");
    Check(q->PDBclose(), "PDBclose");
}

// Many records; texts with every byte value but 0, numbers at the digit boundaries.
void Mixed() {
    static const int kNumbers[] = {0, 1, 223, 224, 225, 226, 50624, 50625, 65535, 11390624, 11390625,
                                   16777216, 2147483647};
    Check(q->PDBopen("mixed.data", " QFid ", "Test", "Mixed contents of every kind, and more"), "PDBopen mixed");
    for (int i = 0; i < 600; ++i) {
        Check(q->PDBaddNumField("ID", i), "PDBaddNumField ID");
        std::string text;
        for (int b = 0; b < i % 300; ++b) text.push_back(static_cast<char>(1 + (i * 31 + b * 7) % 255));
        Check(q->PDBaddStrField(i % 2 ? "Name" : "NAME", text.c_str()), "PDBaddStrField Name");
        Check(q->PDBaddNumField("Value", kNumbers[i % (sizeof kNumbers / sizeof kNumbers[0])]), "PDBaddNumField");
        if (i % 3 == 0) Check(q->PDBaddStrField("Gr\xF6\xDF" "e \xC9t\xE9", i % 2 ? "" : "\xFF\x80 "), "PDBaddStrField");
        if (i % 50 == 0) Check(q->PDBaddStrField("long", std::string(4800, static_cast<char>('a' + i % 26)).c_str()),
                               "PDBaddStrField long");
        Check(q->PDBaddRecord(), "PDBaddRecord");
    }
    Check(q->PDBbuild(), "PDBbuild mixed");
    Check(q->PDBcDevelopper(), "PDBcDevelopper mixed");
    Check(q->PDBclose(), "PDBclose");
}

// Pictures: a pattern with greys (only pure black counts as black), as 24-bit bottom-up
// and top-down and as 1-bit, widths off the 16-pixel rows, and a picture without a
// free code (stored as it is, after the message).
void Pictures() {
    using namespace quillforge::test;
    Picture pattern(101, 37);
    for (std::uint32_t y = 0; y < pattern.height; ++y)
        for (std::uint32_t x = 0; x < pattern.width; ++x) {
            const std::uint32_t v = (x * x + 3 * y * y + x * y) % 11;
            if (v < 4) pattern.At(x, y) = kBlack;
            else if (v < 6) pattern.At(x, y) = Rgb{static_cast<std::uint8_t>(v), 0, 0};
        }
    WriteFile("pattern24.bmp", Bmp24(pattern));
    WriteFile("pattern24-top-down.bmp", Bmp24(pattern, true));
    WriteFile("pattern1.bmp", Bmp1(pattern));
    std::string every;
    for (int v = 1; v <= 255; ++v) every.push_back(static_cast<char>(v));
    every.push_back('\0');
    WriteFile("every-code.bmp", BmpOfPacked(every));

    Check(q->PDBopen("pictures", "PICT", "Test", "Pictures"), "PDBopen pictures");
    for (const char* file : {"pattern24.bmp", "pattern24-top-down.bmp", "pattern1.bmp", "every-code.bmp"}) {
        Check(q->PDBaddStrField("File", file), "PDBaddStrField File");
        Check(q->PDBaddBmpField("Picture", file), "PDBaddBmpField");
        Check(q->PDBaddRecord(), "PDBaddRecord");
    }
    Check(q->PDBbuild(), "PDBbuild pictures");
    Check(q->PDBcDevelopper(), "PDBcDevelopper pictures");
    Check(q->PDBclose(), "PDBclose");
}

// "/" separates folders for both systems: the files go into sub.d/, and the header name
// is what follows the last "/", "\\" or ":" of the database name.
void Folders() {
    std::filesystem::create_directories("sub.d");
    Check(q->PDBopen("sub.d/slash", "SLSH", "Test", "C:\\dir.d/Slash.db"), "PDBopen sub.d/slash");
    Check(q->PDBaddNumField("n", 40000), "PDBaddNumField n");
    Check(q->PDBaddStrField("where", "sub.d/slash.pdb"), "PDBaddStrField where");
    Check(q->PDBaddRecord(), "PDBaddRecord");
    Check(q->PDBcDevelopper(), "PDBcDevelopper sub.d/slash");
    Check(q->PDBbuild(), "PDBbuild sub.d/slash");
    Check(q->PDBclose(), "PDBclose");
}

void Empty() {
    Check(q->PDBopen("empty", "EMPT", "NONE", "E"), "PDBopen empty");
    Check(q->PDBbuild(), "PDBbuild empty");
    Check(q->PDBcDevelopper(), "PDBcDevelopper empty");
    Check(q->PDBclose(), "PDBclose");
}

// Texts in UTF-8, transliterated where Windows-1252 lacks a character, with the fields
// defined before the first add; what the describe exports answer goes into texts.notes.
void Texts() {
    Check(q->PDBsetTextEncoding(1, 2), "PDBsetTextEncoding");
    Check(q->PDBopen("texts", "\xC3\x87" "AVA", "Test", "Z\xC3\xBCrich \xC5\x81\xC3\xB3\x64\xC5\xBA \xEF\xAC\x81"),
          "PDBopen texts");
    Check(q->PDBdefineField("Stadt", 2), "PDBdefineField Stadt");
    Check(q->PDBdefineField("Gr\xC3\xB6\xC3\x9F" "e", 1), "PDBdefineField Groesse");
    Check(q->PDBdefineField("Bild", 3), "PDBdefineField Bild");
    Check(q->PDBdefineField("STADT", 1), "PDBdefineField STADT", 7);
    static const char* const kValues[] = {
        "\xE2\x82\xAC\xE2\x80\x9A\xC6\x92\xE2\x80\x9E\xE2\x80\xA6\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D\xC5\xB8\xC3\xBF",
        "\xC5\x90\xC5\x91 \xCE\xB1\xCE\xB2 \xE2\x86\x92 \xF0\x9F\x98\x80 e\xCC\x81 \xC7\x96",
        "",
    };
    int record = 0;
    for (const char* value : kValues) {
        Check(q->PDBaddStrField("stadt", value), "PDBaddStrField stadt");
        Check(q->PDBaddNumField("GR\xC3\xB6\xC3\x9F" "E", ++record), "PDBaddNumField");
        Check(q->PDBaddStrField("bild", "\xC3\xA9"), "PDBaddStrField bild");
        Check(q->PDBaddRecord(), "PDBaddRecord");
    }
    std::string notes = "replaced " + std::to_string(q->PDBgetReplacedCount()) + "\n";
    char text[512];
    int length = 0, id = -1;
    for (const char* name : {"stadt", "GR\xC3\x96\xC3\x9F" "E", "bild", "nothing", "\xFF", "\xC5\x81"}) {
        const int rc = q->PDBgetFieldID(name, &id);
        notes += std::string("id of [") + name + "] " + std::to_string(rc) + " " + std::to_string(id) + " (" +
                 LastError() + ")\n";
    }
    Check(q->PDBgetFilePath(text, sizeof text, &length), "PDBgetFilePath");
    notes += "path [" + std::string(text) + "] " + std::to_string(length) + "\n";
    for (int code = -1; code <= 44; ++code) {
        const int rc = q->PDBgetResultText(code, text, sizeof text, &length);
        notes += "code " + std::to_string(code) + " -> " + std::to_string(rc) + " [" + text + "]\n";
    }
    Check(q->PDBbuild(), "PDBbuild texts");
    Check(q->PDBcDevelopper(), "PDBcDevelopper texts");
    Check(q->PDBclose(), "PDBclose");
    std::FILE* f = std::fopen("texts.notes", "wb");
    if (!f || std::fwrite(notes.data(), 1, notes.size(), f) != notes.size() || std::fclose(f) != 0)
        throw std::runtime_error("cannot write texts.notes");
    Check(q->PDBsetTextEncoding(0, 0), "PDBsetTextEncoding");
}

// Loads a written database and writes what every query answers for every record and
// field into NAME.answers: the reader must agree across systems as the writer does.
// The last error text, for the answers file.
std::string LastError() {
    char text[512];
    q->PDBgetLastError(text, sizeof text);
    return text;
}

// FNV-1a of bytes: pictures' rows are compared by their hash.
std::string Hash(const unsigned char* bytes, std::size_t size) {
    std::uint32_t h = 2166136261u;
    for (std::size_t i = 0; i < size; ++i) h = (h ^ bytes[i]) * 16777619u;
    return std::to_string(h);
}

// The header, the field names and kinds, and each record's walk through the exports of
// ordinal 23 on.
std::string Describe() {
    std::string out = "version " + std::to_string(q->PDBgetVersion()) + "\n";
    char text[6000];
    int length = 0, n = 0;
    unsigned int u = 0;
    q->PDBgetDbName(text, sizeof text, &length);
    out += "name [" + std::string(text) + "] " + std::to_string(length);
    q->PDBgetDbType(text, sizeof text, &length);
    out += " type [" + std::string(text) + "]";
    q->PDBgetDbCreator(text, sizeof text, &length);
    out += " creator [" + std::string(text) + "]";
    q->PDBgetDbAttributes(&n);
    out += " attributes " + std::to_string(n);
    q->PDBgetDbVersion(&n);
    out += " version " + std::to_string(n);
    q->PDBgetDbModificationNumber(&u);
    out += " modification " + std::to_string(u) + "\n";
    for (int field = -1; field <= q->PDBgetFieldCount(); ++field) {
        const int rc = q->PDBgetFieldNameWithID(field, text, sizeof text, &length);
        out += "  field " + std::to_string(field) + " -> " + std::to_string(rc) +
               (rc == 0 ? " [" + std::string(text) + "]" : " (" + LastError() + ")") + " bmp? " +
               std::to_string(q->PDBgetIsBmpFieldWithID(field)) + "\n";
    }
    std::vector<unsigned char> rows(1 << 20);
    for (int record = 1; record < q->PDBgetRecordCount(); ++record) {
        Check(q->PDBgetRecord(record), "PDBgetRecord");
        int count = 0;
        Check(q->PDBgetEntryCount(&count), "PDBgetEntryCount");
        out += "record " + std::to_string(record) + " entries " + std::to_string(count) + "\n";
        for (int entry = 0; entry <= count; ++entry) {
            int id = -1, value = 0, w = 0, h = 0, rb = 0;
            const int idCode = q->PDBgetEntryFieldID(entry, &id);
            out += "  " + std::to_string(entry) + " id " + std::to_string(idCode) + "/" + std::to_string(id);
            const int num = q->PDBgetEntryNumField(entry, &value);
            out += " num " + std::to_string(num) + (num == 0 ? " = " + std::to_string(value) : "");
            const int str = q->PDBgetEntryStrField(entry, text, sizeof text, &length);
            out += " str " + std::to_string(str) + (str == 0 ? " = [" + std::string(text) + "]" : "");
            const int bmp = q->PDBgetEntryBmpField(entry, &w, &h, &rb, rows.data(), static_cast<int>(rows.size()));
            out += " bmp " + std::to_string(bmp) +
                   (bmp == 0 ? " = " + std::to_string(w) + "x" + std::to_string(h) + "/" + std::to_string(rb) + " " +
                                   Hash(rows.data(), static_cast<std::size_t>(rb) * static_cast<std::size_t>(h))
                             : " (" + LastError() + ")");
            out += "\n";
        }
    }
    return out;
}

void ReadBack(const char* name) {
    const std::string pdb = std::string(name) + ".pdb";
    Check(q->PDBload(pdb.c_str()), "PDBload");
    std::string out = "records " + std::to_string(q->PDBgetRecordCount()) + " fields " +
                      std::to_string(q->PDBgetFieldCount()) + "\n";
    out += Describe();
    for (int record = 0; record <= q->PDBgetRecordCount(); ++record) {
        out += "record " + std::to_string(record) + " -> " + std::to_string(q->PDBgetRecord(record)) + "\n";
        for (int field = -1; field <= q->PDBgetFieldCount(); ++field) {
            int value = -1;
            char* text = nullptr;
            out += "  " + std::to_string(field) + " num? " + std::to_string(q->PDBgetIsNumFieldWithID(field)) +
                   " str? " + std::to_string(q->PDBgetIsStrFieldWithID(field));
            const int numCode = q->PDBgetNumFieldWithID(field, &value);
            out += " num " + std::to_string(numCode) + (numCode == 0 ? " = " + std::to_string(value) : "");
            const int strCode = q->PDBgetStrFieldWithID(field, &text);
            out += " str " + std::to_string(strCode) + (strCode == 0 && text ? " = [" + std::string(text) + "]" : "");
            out += "\n";
        }
    }
    Check(q->PDBclose(), "PDBclose");
    std::FILE* f = std::fopen((std::string(name) + ".answers").c_str(), "wb");
    if (!f || std::fwrite(out.data(), 1, out.size(), f) != out.size() || std::fclose(f) != 0)
        throw std::runtime_error(std::string("cannot write ") + name + ".answers");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: identity_writer FOLDER\n");
        return 2;
    }
    try {
        std::filesystem::create_directories(argv[1]);
        // Relative names from here on: the file names then read the same on every system.
        std::filesystem::current_path(argv[1]);
        quillforge::test::Library library;
        q = &library;
        Clients();
        Mixed();
        Pictures();
        Empty();
        Folders();
        Texts();
        for (const char* name : {"clients", "mixed", "pictures", "sub.d/slash"}) ReadBack(name);
        // The texts database read back as UTF-8 (its answers) and as Windows-1252.
        Check(q->PDBsetTextEncoding(1, 0), "PDBsetTextEncoding");
        ReadBack("texts");
        Check(q->PDBsetTextEncoding(0, 0), "PDBsetTextEncoding");
        std::filesystem::rename("texts.answers", "texts-utf8.answers");
        ReadBack("texts");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "identity_writer: %s\n", e.what());
        return 1;
    }
    return 0;
}
