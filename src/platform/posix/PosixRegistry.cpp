// PosixRegistry.cpp - the registry file: reading it, and rewriting one value in it.
#include "platform/posix/PosixRegistry.hpp"

#include "platform/AtomicFile.hpp"
#include "common/Errors.hpp"
#include "common/HexText.hpp"
#include "platform/posix/PosixPlatform.hpp"
#include "platform/posix/PosixSyscalls.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillforge::platform {
namespace {

constexpr std::string_view kCurrentUserRoot = "HKEY_CURRENT_USER";
constexpr std::string_view kVersion4Header = "REGEDIT4";
constexpr std::string_view kVersion5Header = "Windows Registry Editor Version 5.00";
constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

// Registry value kinds as "hex(N):" names them.
constexpr std::uint32_t kKindText = 1;
constexpr std::uint32_t kKindExpandableText = 2;
constexpr std::uint32_t kKindBinary = 3;
constexpr std::uint32_t kKindDword = 4;

char FoldCase(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameFolded(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (FoldCase(a[i]) != FoldCase(b[i])) return false;
    return true;
}

bool StartsFolded(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && SameFolded(text.substr(0, prefix.size()), prefix);
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trimmed(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

// 1 to 8 hexadecimal digits.
std::optional<std::uint32_t> HexNumber(std::string_view digits) {
    if (digits.empty() || digits.size() > 8) return std::nullopt;
    std::uint32_t n = 0;
    for (char c : digits) {
        const int d = HexDigitValue(c);
        if (d < 0) return std::nullopt;
        n = n * 16 + static_cast<std::uint32_t>(d);
    }
    return n;
}

// "01,ab,ff": two hexadecimal digits per byte, commas between; blanks allowed around them.
std::optional<std::string> HexBytes(std::string_view list) {
    std::string bytes;
    list = Trimmed(list);
    if (list.empty()) return bytes;
    for (;;) {
        const std::size_t comma = list.find(',');
        const std::string_view item = Trimmed(list.substr(0, comma));
        if (item.size() != 2 || HexDigitValue(item[0]) < 0 || HexDigitValue(item[1]) < 0) return std::nullopt;
        bytes.push_back(static_cast<char>(HexDigitValue(item[0]) * 16 + HexDigitValue(item[1])));
        if (comma == std::string_view::npos) return bytes;
        list.remove_prefix(comma + 1);
    }
}

// Text stored as bytes: single-byte up to the first zero in a version 4 file, UTF-16 (low
// byte first) up to the first zero unit in a version 5 file. Characters beyond one byte
// become "?", as the single-byte registry functions give them.
std::string TextFromBytes(const std::string& bytes, bool utf16) {
    std::string text;
    if (!utf16) {
        text = bytes.substr(0, bytes.find('\0'));
        return text;
    }
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const unsigned unit = static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        if (unit == 0) break;
        text.push_back(unit <= 0xFF ? static_cast<char>(unit) : '?');
    }
    return text;
}

// A quoted name or text starting at text[pos] == '"', ending before end; pos moves past
// the closing quote. nullopt when unterminated or when a backslash escapes anything but
// a backslash or a quote.
std::optional<std::string> Quoted(const std::string& text, std::size_t& pos, std::size_t end) {
    std::string out;
    std::size_t p = pos + 1;
    while (p < end) {
        const char c = text[p];
        if (c == '"') {
            pos = p + 1;
            return out;
        }
        if (c == '\\') {
            if (p + 1 >= end || (text[p + 1] != '\\' && text[p + 1] != '"')) return std::nullopt;
            out.push_back(text[p + 1]);
            p += 2;
            continue;
        }
        out.push_back(c);
        ++p;
    }
    return std::nullopt;
}

std::string QuotedName(std::string_view name) {
    if (name.empty()) return "@";
    std::string out = "\"";
    for (char c : name) {
        if (c == '\\' || c == '"') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

std::string DwordData(std::uint32_t value) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(value));
    return std::string("dword:") + digits;
}

struct Line {
    std::size_t start, end, next;  // end: before the line end; next: after it
    bool hasLineEnd;
};

std::vector<Line> SplitLines(const std::string& text) {
    std::vector<Line> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t newline = text.find('\n', pos);
        if (newline == std::string::npos) {
            lines.push_back({pos, text.size(), text.size(), false});
            break;
        }
        std::size_t end = newline;
        if (end > pos && text[end - 1] == '\r') --end;
        lines.push_back({pos, end, newline + 1, true});
        pos = newline + 1;
    }
    return lines;
}

// The whole file, or nullopt when it cannot be read or is too large.
std::optional<std::string> ReadWholeFile(const std::string& path) {
    try {
        PosixFileSystem files;
        auto file = files.OpenSharedReadWrite(path);
        const std::uint64_t size = file->Size();
        if (size > kMaxRegistryFileSize) return std::nullopt;
        std::string bytes(static_cast<std::size_t>(size), '\0');
        if (file->ReadAt(0, bytes.data(), bytes.size()) != bytes.size()) return std::nullopt;
        return bytes;
    } catch (const FileError&) {
        return std::nullopt;
    }
}

std::optional<RegeditFile> ReadRegistryFile(const std::string& path) {
    auto bytes = ReadWholeFile(path);
    if (!bytes) return std::nullopt;
    return RegeditFile::Parse(std::move(*bytes));
}

// How long a rewrite waits for another writer of the file to finish: a rewrite holds the
// lock for the time of one read and one small write, so this is only reached when a
// holder hangs.
constexpr long kLockWaitMilliseconds = 10000;

struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) PosixSyscalls::Active().close(fd);  // also drops the flock
    }
};

// Waits for the exclusive lock of the open file, a bounded time.
void LockExclusively(int fd, const std::string& path) {
    for (long waited = 0;; waited += 2) {
        if (PosixSyscalls::Active().flock(fd, LOCK_EX | LOCK_NB) == 0) return;
        const int err = errno;
        if (err == EINTR) continue;
        if (err != EWOULDBLOCK) throw FileError(path, "lock", err);
        if (waited >= kLockWaitMilliseconds)
            throw FileError(path, "lock", err, "another writer holds the registry file");
        struct timespec pause {0, 2 * 1000 * 1000};
        ::nanosleep(&pause, nullptr);
    }
}

std::optional<std::string> ReadOpenFile(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > kMaxRegistryFileSize)
        return std::nullopt;
    std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = PosixSyscalls::Active().pread(fd, bytes.data() + done, bytes.size() - done,
                                                        static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        done += static_cast<std::size_t>(n);
    }
    return bytes;
}

class PosixRegistryKey final : public RegistryKey {
public:
    PosixRegistryKey(std::string path, std::string subkey, RegeditFile snapshot)
        : path_(std::move(path)), subkey_(std::move(subkey)), snapshot_(std::move(snapshot)) {}

    std::optional<std::string> ReadString(const std::string& name) override {
        return snapshot_.ReadString(subkey_, name);
    }
    std::optional<std::uint32_t> ReadDword(const std::string& name) override {
        return snapshot_.ReadDword(subkey_, name);
    }
    void WriteDword(const std::string& name, std::uint32_t value) override {
        // The read, the change and the rename run under an exclusive lock of the file, so
        // that two writers in any processes never lose each other's values. The lock is
        // taken on the file the path names now: a writer that waited while another renamed
        // a new file into place holds the lock of the old one, and starts again.
        const std::string target = ResolveLinks(path_);
        for (;;) {
            Descriptor file;
            file.fd = OpenRegularForReading(target);
            LockExclusively(file.fd, path_);
            struct stat held {}, named {};
            if (::fstat(file.fd, &held) != 0) throw FileError(path_, "stat", errno);
            if (::stat(target.c_str(), &named) != 0 || held.st_ino != named.st_ino || held.st_dev != named.st_dev)
                continue;
            // The file as it is now, so that a change made since the key was opened is kept.
            // A file that does not read as a registry file is never rewritten.
            auto bytes = ReadOpenFile(file.fd);
            if (!bytes) throw FileError(path_, "read registry file", 0, "cannot be read or is too large");
            auto current = RegeditFile::Parse(std::move(*bytes));
            if (!current) throw FileError(path_, "read registry file", 0, "not in the registry file format; left as it is");
            if (!current->HasKey(subkey_)) throw FileError(path_, "registry write", 0, "the key '" + subkey_ + "' is gone");
            std::string text = current->WithDword(subkey_, name, value);
            auto updated = RegeditFile::Parse(text);
            if (!updated) throw FileError(path_, "registry rewrite", 0, "the new text would not read back");
            PosixFileSystem files;  // the replacement keeps the file's permissions
            WriteFileAtomically(files, target, [&](BufferedWriter& out) { out.Write(text); });
            snapshot_ = std::move(*updated);
            return;
        }
    }

private:
    std::string path_;
    std::string subkey_;
    RegeditFile snapshot_;
};

}  // namespace

std::optional<RegeditFile> RegeditFile::Parse(std::string text) {
    if (text.size() > kMaxRegistryFileSize || text.find('\0') != std::string::npos) return std::nullopt;
    RegeditFile file;
    file.text_ = std::move(text);
    const std::string& t = file.text_;
    const std::vector<Line> lines = SplitLines(t);
    if (lines.empty()) return std::nullopt;

    std::string_view header(t.data() + lines[0].start, lines[0].end - lines[0].start);
    if (header.substr(0, kUtf8Mark.size()) == kUtf8Mark) header.remove_prefix(kUtf8Mark.size());
    header = Trimmed(header);
    bool utf16 = false;
    if (header == kVersion5Header)
        utf16 = true;
    else if (header != kVersion4Header)
        return std::nullopt;
    // assign(1, c) rather than = "\n": GCC 12 at -O3 warns falsely (-Wrestrict) on the latter.
    if (lines[0].hasLineEnd && t[lines[0].end] == '\n') file.lineEnd_.assign(1, '\n');

    Section* section = nullptr;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::size_t begin = lines[i].start, end = lines[i].end;
        while (begin < end && IsBlank(t[begin])) ++begin;
        while (end > begin && IsBlank(t[end - 1])) --end;
        if (begin == end || t[begin] == ';') continue;

        if (t[begin] == '[') {
            if (end - begin < 2 || t[end - 1] != ']') return std::nullopt;
            const std::string_view path(t.data() + begin + 1, end - begin - 2);
            Section next;
            if (SameFolded(path, kCurrentUserRoot)) {
                next.currentUser = true;
            } else if (path.size() > kCurrentUserRoot.size() && StartsFolded(path, kCurrentUserRoot) &&
                       path[kCurrentUserRoot.size()] == '\\') {
                next.currentUser = true;
                next.subkey = std::string(path.substr(kCurrentUserRoot.size() + 1));
            }
            next.insertAt = lines[i].next;
            next.insertNeedsLineEnd = !lines[i].hasLineEnd;
            file.sections_.push_back(std::move(next));
            section = &file.sections_.back();
            continue;
        }

        if (!section) return std::nullopt;  // a value before the first key
        Value value;
        std::size_t p = begin;
        if (t[p] == '@') {
            ++p;
        } else if (t[p] == '"') {
            auto name = Quoted(t, p, end);
            if (!name) return std::nullopt;
            value.name = std::move(*name);
        } else {
            return std::nullopt;
        }
        while (p < end && IsBlank(t[p])) ++p;
        if (p >= end || t[p] != '=') return std::nullopt;
        ++p;
        while (p < end && IsBlank(t[p])) ++p;
        if (p >= end) return std::nullopt;
        value.dataStart = p;
        value.dataEnd = end;
        const std::string_view data(t.data() + p, end - p);

        if (t[p] == '"') {
            auto content = Quoted(t, p, end);
            if (!content || p != end) return std::nullopt;
            value.kind = Kind::Text;
            value.text = std::move(*content);
        } else if (data == "-") {
            value.kind = Kind::Deleted;  // an import's "remove this value": none is there
        } else if (StartsFolded(data, "dword:")) {
            auto number = HexNumber(data.substr(6));
            if (!number) return std::nullopt;
            value.kind = Kind::Dword;
            value.dword = *number;
        } else if (StartsFolded(data, "hex")) {
            std::string_view rest = data.substr(3);
            std::uint32_t kind = kKindBinary;
            if (!rest.empty() && rest.front() == '(') {
                const std::size_t close = rest.find(')');
                if (close == std::string_view::npos) return std::nullopt;
                auto number = HexNumber(rest.substr(1, close - 1));
                if (!number) return std::nullopt;
                kind = *number;
                rest.remove_prefix(close + 1);
            }
            if (rest.empty() || rest.front() != ':') return std::nullopt;
            rest.remove_prefix(1);
            // A final backslash continues the byte list on the next line.
            std::string list(rest);
            while (!list.empty() && list.back() == '\\') {
                list.pop_back();
                if (++i >= lines.size()) return std::nullopt;
                const std::string_view more =
                    Trimmed(std::string_view(t.data() + lines[i].start, lines[i].end - lines[i].start));
                list.append(more);
                value.dataEnd = static_cast<std::size_t>(more.data() - t.data()) + more.size();
            }
            auto bytes = HexBytes(list);
            if (!bytes) return std::nullopt;
            if (kind == kKindText || kind == kKindExpandableText) {
                value.kind = Kind::Text;
                value.text = TextFromBytes(*bytes, utf16);
            } else if (kind == kKindDword && bytes->size() == 4) {
                value.kind = Kind::Dword;
                for (int b = 3; b >= 0; --b)
                    value.dword = (value.dword << 8) | static_cast<unsigned char>((*bytes)[static_cast<std::size_t>(b)]);
            } else {
                value.kind = Kind::Other;
            }
        } else {
            return std::nullopt;
        }
        section->values.push_back(std::move(value));
        section->insertAt = lines[i].next;
        section->insertNeedsLineEnd = !lines[i].hasLineEnd;
    }
    return file;
}

bool RegeditFile::HasKey(std::string_view subkey) const {
    if (subkey.empty()) return true;  // the root always exists
    for (const Section& s : sections_) {
        if (!s.currentUser) continue;
        if (SameFolded(s.subkey, subkey)) return true;
        if (s.subkey.size() > subkey.size() && StartsFolded(s.subkey, subkey) && s.subkey[subkey.size()] == '\\')
            return true;
    }
    return false;
}

const RegeditFile::Value* RegeditFile::Find(std::string_view subkey, std::string_view name) const {
    // Later lines win, as when the file is imported.
    const Value* found = nullptr;
    for (const Section& s : sections_) {
        if (!s.currentUser || !SameFolded(s.subkey, subkey)) continue;
        for (const Value& v : s.values)
            if (SameFolded(v.name, name)) found = &v;
    }
    return found;
}

std::optional<std::string> RegeditFile::ReadString(std::string_view subkey, std::string_view name) const {
    const Value* v = Find(subkey, name);
    if (!v || v->kind != Kind::Text) return std::nullopt;
    return v->text;
}

std::optional<std::uint32_t> RegeditFile::ReadDword(std::string_view subkey, std::string_view name) const {
    const Value* v = Find(subkey, name);
    if (!v || v->kind != Kind::Dword) return std::nullopt;
    return v->dword;
}

std::string RegeditFile::WithDword(std::string_view subkey, std::string_view name, std::uint32_t value) const {
    const std::string data = DwordData(value);
    if (const Value* v = Find(subkey, name)) {
        std::string out = text_;
        out.replace(v->dataStart, v->dataEnd - v->dataStart, data);
        return out;
    }
    const std::string line = QuotedName(name) + "=" + data;
    const Section* last = nullptr;
    for (const Section& s : sections_)
        if (s.currentUser && SameFolded(s.subkey, subkey)) last = &s;
    std::string out = text_;
    if (last) {
        out.insert(last->insertAt, last->insertNeedsLineEnd ? lineEnd_ + line : line + lineEnd_);
        return out;
    }
    // The key exists only through keys below it: it gets a section of its own at the end.
    if (!out.empty() && out.back() != '\n') out += lineEnd_;
    out += lineEnd_;
    out += "[" + std::string(kCurrentUserRoot) + (subkey.empty() ? "" : "\\") + std::string(subkey) + "]";
    out += lineEnd_ + line + lineEnd_;
    return out;
}

std::unique_ptr<RegistryKey> PosixRegistry::OpenCurrentUserKey(const std::string& subkey) {
    std::string path;
    if (fixedPath_) {
        path = *fixedPath_;
    } else if (const char* named = std::getenv("QUILLFORGE_REGISTRY")) {
        path = named;
    }
    if (path.empty()) return nullptr;
    auto file = ReadRegistryFile(path);
    if (!file || !file->HasKey(subkey)) return nullptr;
    return std::make_unique<PosixRegistryKey>(path, subkey, std::move(*file));
}

}  // namespace quillforge::platform
