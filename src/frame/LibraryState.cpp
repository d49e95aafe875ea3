// LibraryState.cpp - the library-wide state, start-up and shut-down.
#include "frame/LibraryState.hpp"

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

}  // namespace

LibraryState& State() {
    static LibraryState* state = new LibraryState();  // lives until LibraryShutdown
    return *state;
}

const FieldDictionary* ActiveDictionary() {
    LibraryState& s = State();
    if (s.mode == LibraryMode::Building && s.build) return &s.build->Dictionary();
    if (s.mode == LibraryMode::Loaded && s.loaded) return &s.loaded->Dictionary();
    return nullptr;
}

void CloseDatabase() noexcept {
    LibraryState& s = State();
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
}

void LibraryShutdown() noexcept {
    LibraryState& s = State();
    CloseDatabase();
    s.users = UserTable{};
    s.handedOutTexts.clear();
    s.fileName.clear();
    s.creator.clear();
    s.type.clear();
    s.dbName.clear();
}

void UsePlatform(const platform::Platform& services) noexcept {
    LibraryState& s = State();
    CloseDatabase();
    s.platform = services;
    LoadUserTable(s);
}

}  // namespace quillforge::frame
