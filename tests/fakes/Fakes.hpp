// Fakes.hpp - in-memory stand-ins for the platform services, and a file system that
// fails its Nth operation (disk full, short read) for fault-injection tests.
#pragma once

#include "platform/Platform.hpp"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace quillforge::fakes {

// Files as byte strings keyed by path. Exclusive opens are tracked, so a second one of
// the same path fails while the first is alive, and so does a replacement of it. A
// replacement's bytes live in the replacement until Commit puts them under the target's
// name; openReplacements counts the replacements alive (their temporaries). Folders are
// only the names MakeFolder was asked for; a file's folder is never checked.
class MemoryFileSystem : public platform::FileSystem {
public:
    std::map<std::string, std::string> files;
    std::set<std::string> exclusivelyHeld;
    std::set<std::string> folders;
    int openReplacements = 0;

    std::unique_ptr<platform::OutputFile> CreateReplacement(const std::string& path) override;
    std::unique_ptr<platform::InputFile> OpenExclusiveRead(const std::string& path) override;
    std::unique_ptr<platform::InputFile> OpenSharedReadWrite(const std::string& path) override;
    bool Exists(const std::string& path) override;
    bool MakeFolder(const std::string& path) override;
    void RemoveEmptyFolder(const std::string& path) noexcept override { folders.erase(path); }
};

// Wraps another file system and throws FileError at operation number failAt (counting
// from 1 over every call: replacements begun, opens, writes, reads, commits, sizes). With
// persistent, every operation from failAt on fails too (a full disk, a lost device), not
// only the one. With shortReads, a failing read answers fewer bytes instead.
class FailingFileSystem : public platform::FileSystem {
public:
    explicit FailingFileSystem(platform::FileSystem& inner) : inner_(inner) {}
    long failAt = 0;  // 0: never fail
    bool persistent = false;
    bool shortReads = false;
    long operations = 0;

    // Counts one operation and answers whether it fails.
    bool Tick() {
        ++operations;
        return failAt > 0 && (persistent ? operations >= failAt : operations == failAt);
    }

    std::unique_ptr<platform::OutputFile> CreateReplacement(const std::string& path) override;
    std::unique_ptr<platform::InputFile> OpenExclusiveRead(const std::string& path) override;
    std::unique_ptr<platform::InputFile> OpenSharedReadWrite(const std::string& path) override;
    bool Exists(const std::string& path) override { return inner_.Exists(path); }
    bool MakeFolder(const std::string& path) override;
    void RemoveEmptyFolder(const std::string& path) noexcept override { inner_.RemoveEmptyFolder(path); }

private:
    platform::FileSystem& inner_;
};

class FakeClock : public platform::Clock {
public:
    std::uint32_t now = 0xC0FFEE00u;
    std::uint32_t PalmNow() override { return now; }
};

class CountingMessageBox : public platform::MessageBox {
public:
    struct Shown {
        std::string text, caption;
    };
    std::vector<Shown> shown;
    void Show(const std::string& text, const std::string& caption) override { shown.push_back({text, caption}); }
};

// Keys as paths (case ignored, as the registry does) holding text and DWORD values.
class FakeRegistry : public platform::Registry {
public:
    struct Value {
        bool isText = true;
        std::string text;
        std::uint32_t dword = 0;
    };
    using Key = std::map<std::string, Value>;
    std::map<std::string, Key> keys;  // key path as given by the test
    std::vector<std::string> opened;  // every key path asked for, in order
    bool failWrites = false;

    void SetText(const std::string& key, const std::string& name, const std::string& text);
    void SetDword(const std::string& key, const std::string& name, std::uint32_t value);
    std::unique_ptr<platform::RegistryKey> OpenCurrentUserKey(const std::string& subkey) override;
};

// A platform made of the fakes above.
struct FakePlatform {
    MemoryFileSystem files;
    FakeRegistry registry;
    CountingMessageBox messages;
    FakeClock clock;
    platform::Platform Services() { return platform::Platform{&files, &registry, &messages, &clock}; }
};

}  // namespace quillforge::fakes
