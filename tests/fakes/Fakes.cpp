// Fakes.cpp - in-memory platform services for the tests.
#include "Fakes.hpp"

#include "common/Errors.hpp"

#include <algorithm>
#include <cstring>
#include <functional>

namespace quillforge::fakes {
namespace {

// Lower-cases a copy, for comparing registry names without regard to case. The lambda takes
// unsigned char because std::tolower is undefined for negative values, which a plain char may
// hold.
std::string Folded(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Gathers the written bytes in its own string and leaves the target as it was until Commit;
// destroyed without a Commit, it discards them. It keeps a reference to the file system, which
// must outlive it.
class MemoryReplacement : public platform::OutputFile {
public:
    MemoryReplacement(MemoryFileSystem& fs, std::string target) : fs_(fs), target_(std::move(target)) {
        // Counts the replacements alive now. The destructor takes one off whether or not there was
        // a Commit, so a count above zero means that some object still exists.
        ++fs_.openReplacements;
    }
    ~MemoryReplacement() override { --fs_.openReplacements; }
    void Write(const void* data, std::size_t size) override {
        if (committed_) throw FileError(target_, "write", 0, "already committed");
        bytes_.append(static_cast<const char*>(data), size);
    }
    void Commit() override {
        if (committed_) throw FileError(target_, "commit", 0, "already committed");
        // Checked again here because a reader may have taken the target since CreateReplacement.
        // The throw comes before anything changes, so Commit can be repeated once the reader is
        // gone.
        if (fs_.exclusivelyHeld.count(target_)) throw FileError(target_, "rename", 0, "held");
        fs_.files[target_] = std::move(bytes_);
        committed_ = true;
    }

private:
    MemoryFileSystem& fs_;
    std::string target_;
    std::string bytes_;
    bool committed_ = false;
};

// Keeps the path and not the contents, so a change to the file in the map shows at the next call.
// An exclusive reader holds its path until it is destroyed.
class MemoryInputFile : public platform::InputFile {
public:
    MemoryInputFile(MemoryFileSystem& fs, std::string path, bool exclusive)
        : fs_(fs), path_(std::move(path)), exclusive_(exclusive) {}
    ~MemoryInputFile() override {
        // A shared reader must not release the path: an exclusive reader may have opened it later,
        // and the hold would be that reader's.
        if (exclusive_) fs_.exclusivelyHeld.erase(path_);
    }
    std::uint64_t Size() override { return Data().size(); }
    // A file held in memory has no clock: its content's hash stands for the time.
    platform::FileStamp Stamp() override {
        const std::string& d = Data();
        return platform::FileStamp{d.size(), static_cast<std::int64_t>(std::hash<std::string>{}(d)), 0};
    }
    std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t size) override {
        const std::string& d = Data();
        // This also protects the subtraction below, which is unsigned and would wrap for an offset
        // past the end.
        if (offset >= d.size()) return 0;
        // A read near the end is cut to what is left: 20 bytes asked at offset 90 of a 100-byte
        // file give 10.
        const std::size_t n = std::min<std::uint64_t>(size, d.size() - offset);
        std::memcpy(buffer, d.data() + offset, n);
        return n;
    }

private:
    // Looks the path up on each call, so a file removed while open throws instead of leaving a
    // dangling reference.
    const std::string& Data() {
        auto it = fs_.files.find(path_);
        if (it == fs_.files.end()) throw FileError(path_, "read");
        return it->second;
    }
    MemoryFileSystem& fs_;
    std::string path_;
    bool exclusive_;
};

// Asks Tick once before each operation. When it answers true the call throws and the inner file is
// not touched, so a failed Commit leaves the target unchanged.
class FailingOutputFile : public platform::OutputFile {
public:
    FailingOutputFile(FailingFileSystem& fs, std::unique_ptr<platform::OutputFile> inner)
        : fs_(fs), inner_(std::move(inner)) {}
    void Write(const void* data, std::size_t size) override {
        if (fs_.Tick()) throw FileError("(fault)", "write");
        inner_->Write(data, size);
    }
    void Commit() override {
        if (fs_.Tick()) throw FileError("(fault)", "commit");
        inner_->Commit();
    }

private:
    FailingFileSystem& fs_;
    std::unique_ptr<platform::OutputFile> inner_;
};

class FailingInputFile : public platform::InputFile {
public:
    FailingInputFile(FailingFileSystem& fs, std::unique_ptr<platform::InputFile> inner)
        : fs_(fs), inner_(std::move(inner)) {}
    std::uint64_t Size() override {
        if (fs_.Tick()) throw FileError("(fault)", "size");
        return inner_->Size();
    }
    // Does not ask Tick, so taking a stamp neither fails by injection nor shifts the point at
    // which a later operation fails.
    platform::FileStamp Stamp() override { return inner_->Stamp(); }
    std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t size) override {
        if (fs_.Tick()) {
            if (!fs_.shortReads) throw FileError("(fault)", "read");
            // A short read asks for one byte less, 99 instead of 100, and succeeds with that. Size
            // 0 is handled apart because size - 1 would wrap to a huge count.
            return size == 0 ? 0 : inner_->ReadAt(offset, buffer, size - 1);
        }
        return inner_->ReadAt(offset, buffer, size);
    }

private:
    FailingFileSystem& fs_;
    std::unique_ptr<platform::InputFile> inner_;
};

// Works directly on the key stored in the registry, so a write is seen by later handles. Both
// references must outlive this object.
class FakeRegistryKey : public platform::RegistryKey {
public:
    FakeRegistryKey(FakeRegistry& registry, FakeRegistry::Key& key) : registry_(registry), key_(key) {}
    std::optional<std::string> ReadString(const std::string& name) override {
        auto it = Find(name);
        // A value of the other type reads as absent, so callers cannot tell the two cases apart.
        if (it == key_.end() || !it->second.isText) return std::nullopt;
        return it->second.text;
    }
    std::optional<std::uint32_t> ReadDword(const std::string& name) override {
        auto it = Find(name);
        if (it == key_.end() || it->second.isText) return std::nullopt;
        return it->second.dword;
    }
    void WriteDword(const std::string& name, std::uint32_t value) override {
        if (registry_.failWrites) throw FileError(name, "registry write");
        auto it = Find(name);
        FakeRegistry::Value v;
        v.isText = false;
        v.dword = value;
        // An existing value is overwritten under its first spelling: writing "WIDTH" where "Width"
        // exists adds no second entry. It also turns a text value into a number.
        if (it == key_.end())
            key_[name] = v;
        else
            it->second = v;
    }

private:
    // The map is keyed by exact spelling, so a match that ignores case has to walk through the
    // entries.
    FakeRegistry::Key::iterator Find(const std::string& name) {
        for (auto it = key_.begin(); it != key_.end(); ++it)
            if (Folded(it->first) == Folded(name)) return it;
        return key_.end();
    }
    FakeRegistry& registry_;
    FakeRegistry::Key& key_;
};

}  // namespace

std::unique_ptr<platform::OutputFile> MemoryFileSystem::CreateReplacement(const std::string& path) {
    // Only a held target is refused; one that does not exist yet is fine, since Commit adds it.
    if (exclusivelyHeld.count(path)) throw FileError(path, "create", FileProblem::HeldOpen);
    return std::make_unique<MemoryReplacement>(*this, path);
}

std::unique_ptr<platform::InputFile> MemoryFileSystem::OpenExclusiveRead(const std::string& path) {
    if (!files.count(path)) throw FileError(path, "open", FileProblem::Missing);
    if (exclusivelyHeld.count(path)) throw FileError(path, "open", FileProblem::HeldOpen);
    // Made before the file counts as held, so a failure to make it holds nothing.
    auto file = std::make_unique<MemoryInputFile>(*this, path, true);
    exclusivelyHeld.insert(path);
    return file;
}

std::unique_ptr<platform::InputFile> MemoryFileSystem::OpenSharedReadWrite(const std::string& path) {
    if (!files.count(path)) throw FileError(path, "open", FileProblem::Missing);
    if (exclusivelyHeld.count(path)) throw FileError(path, "open", FileProblem::HeldOpen);
    // Does not mark the path as held, so several shared readers can be open together.
    return std::make_unique<MemoryInputFile>(*this, path, false);
}

bool MemoryFileSystem::Exists(const std::string& path) { return files.count(path) != 0; }

bool MemoryFileSystem::MakeFolder(const std::string& path) {
    if (files.count(path)) throw FileError(path, "create the folder", 0, "a file of that name is in the way");
    // True when the folder is new, false when it was already there. Parent folders are not
    // checked.
    return folders.insert(path).second;
}

std::unique_ptr<platform::OutputFile> FailingFileSystem::CreateReplacement(const std::string& path) {
    // The fault comes before the inner call, so no replacement is created or counted. Errors of
    // the inner file system pass through unchanged.
    if (Tick()) throw FileError(path, "create");
    return std::make_unique<FailingOutputFile>(*this, inner_.CreateReplacement(path));
}

std::unique_ptr<platform::InputFile> FailingFileSystem::OpenExclusiveRead(const std::string& path) {
    // Throwing before the inner open means that an injected failure leaves no path held.
    if (Tick()) throw FileError(path, "open");
    return std::make_unique<FailingInputFile>(*this, inner_.OpenExclusiveRead(path));
}

std::unique_ptr<platform::InputFile> FailingFileSystem::OpenSharedReadWrite(const std::string& path) {
    if (Tick()) throw FileError(path, "open");
    return std::make_unique<FailingInputFile>(*this, inner_.OpenSharedReadWrite(path));
}

bool FailingFileSystem::MakeFolder(const std::string& path) {
    if (Tick()) throw FileError(path, "create the folder");
    return inner_.MakeFolder(path);
}

void FakeRegistry::SetText(const std::string& key, const std::string& name, const std::string& text) {
    Value v;
    // isText keeps its default here, and ReadString returns the text only if that is true.
    v.text = text;
    keys[key][name] = v;
}

void FakeRegistry::SetDword(const std::string& key, const std::string& name, std::uint32_t value) {
    Value v;
    v.isText = false;
    v.dword = value;
    keys[key][name] = v;
}

std::unique_ptr<platform::RegistryKey> FakeRegistry::OpenCurrentUserKey(const std::string& subkey) {
    // Noted before the search, so keys that do not exist are listed too.
    opened.push_back(subkey);
    // Bound by reference, so the handle changes the stored key and not a copy. A missing key gives
    // null and is not created.
    for (auto& [path, key] : keys)
        if (Folded(path) == Folded(subkey)) return std::make_unique<FakeRegistryKey>(*this, key);
    return nullptr;
}

}  // namespace quillforge::fakes
