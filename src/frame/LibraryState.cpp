// LibraryState.cpp - the library-wide state, start-up and shut-down.
#include "frame/LibraryState.hpp"

#include <cstring>

namespace quillforge::frame {
namespace {

// Reads the HotSync users once; whatever happens, the library still loads (with memory
// exhausted the table stays empty with the status of no Palm Desktop key).
void LoadUserTable(LibraryState& s) noexcept {
    s.users = UserTable{};
    try {
        s.users = LoadUsers(*s.platform.registry, *s.platform.files);
    } catch (...) {
        s.users = UserTable{};
    }
}

constexpr std::size_t kLastErrorRoom = 256;
}  // namespace

// Made at start-up (or first use) and deleted at shut-down, so nothing of it outlives an
// unload of the library, whatever order the loader runs static destructors in.
LibraryState* detail::g_state = nullptr;

LibraryState& detail::MakeState() {
    if (!g_state) g_state = new LibraryState();
    return *g_state;
}

char* HandedOutTexts::KeepInNewBlock(std::string_view text) {
    const std::size_t size = text.size() + 1;
    char* copy = nullptr;
    if (size > kBlockSize / 4) {
        std::unique_ptr<char[]> block(new char[size]);  // not zero-filled: every byte handed out is written
        blocks_.push_back(std::move(block));
        copy = blocks_.back().get();
    } else {
        if (size > room_) {
            std::unique_ptr<char[]> block(new char[kBlockSize]);
            blocks_.push_back(std::move(block));
            next_ = blocks_.back().get();
            room_ = kBlockSize;
        }
        copy = next_;
        next_ += size;
        room_ -= size;
    }
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    ++count_;
    return copy;
}

void HandedOutTexts::clear() noexcept {
    blocks_.clear();
    next_ = nullptr;
    room_ = 0;
    count_ = 0;
}

const FieldDictionary* ActiveDictionary() {
    LibraryState& s = State();
    if (s.mode == LibraryMode::Building && s.build) return &s.build->Dictionary();
    if (s.mode == LibraryMode::Loaded && s.loaded) return &s.loaded->Dictionary();
    return nullptr;
}

void CloseDatabase() noexcept {
    LibraryState& s = State();
    if (s.build) {
        RecordTable::Storage storage = s.build->Records().TakeStorage();
        if (storage.Capacity() <= LibraryState::kKeptRecordRoom) s.keptRecords = std::move(storage);
    }
    s.build.reset();
    s.bitmaps.reset();
    s.loaded.reset();
    s.mode = LibraryMode::Closed;
}

void LibraryStartup() noexcept {
    LibraryState& s = State();
    LoadUserTable(s);
    s.mode = LibraryMode::Closed;
    s.currentRecordIndex = -1;
    s.recordCount = 0;
    s.lastError.clear();
    s.text = TextState{};
    try {
        // Room for most texts, so that a failure from memory running out still says so.
        s.lastError.reserve(kLastErrorRoom);
    } catch (...) {
    }
}

void LibraryShutdown() noexcept {
    if (!detail::g_state) return;
    CloseDatabase();
    delete detail::g_state;  // the user table, the handed-out texts and every library-wide text
    detail::g_state = nullptr;
}

void UsePlatform(const platform::Platform& services) noexcept {
    LibraryState& s = State();
    CloseDatabase();
    s.platform = services;
    LoadUserTable(s);
}

}  // namespace quillforge::frame
