// LibraryState.hpp - the one library-wide state behind the exports. Only the frame sees it.
#pragma once

#include "bitmap/PdbBitmpapUnit.hpp"
#include "common/ShortBytes.hpp"
#include "common/TextEncoding.hpp"
#include "database/PdbReader.hpp"
#include "hotsync/UserTable.hpp"
#include "platform/Platform.hpp"
#include "records/RecordAssembly.hpp"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace quillforge::frame {

enum class LibraryMode : std::uint8_t { Loaded = 0, Building = 1, Closed = 2 };

// The texts handed out by the string queries, each a new NUL-terminated copy that stays
// where it is until the library unloads. They are kept in blocks of 4 KiB (a text over
// 1 KiB in a block of its own), so a query costs no allocation of its own.
class HandedOutTexts {
public:
    // A new copy of text; throws std::bad_alloc, keeping nothing. Inline where the block
    // in use has room.
    char* Keep(std::string_view text) {
        if (char* copy = KeepInBlock(text)) return copy;
        return KeepInNewBlock(text);
    }
    // Keep where the block in use has room; nullptr, keeping nothing, where it has not.
    char* KeepInBlock(std::string_view text) noexcept {
        const std::size_t size = text.size() + 1;
        if (size > room_ || size > kBlockSize / 4) return nullptr;
        char* copy = next_;
        next_ += size;
        room_ -= size;
        CopyShortBytes(copy, text);
        copy[text.size()] = '\0';
        ++count_;
        return copy;
    }
    std::size_t size() const noexcept { return count_; }  // texts handed out
    void clear() noexcept;

private:
    char* KeepInNewBlock(std::string_view text);
    static constexpr std::size_t kBlockSize = 4096;
    std::vector<std::unique_ptr<char[]>> blocks_;
    char* next_ = nullptr;
    std::size_t room_ = 0;
    std::size_t count_ = 0;
};

// How texts cross the exports (PDBsetTextEncoding), the count of characters replaced on
// the way in, and the scratch buffers the conversions reuse so that a call in UTF-8
// allocates nothing once they have grown.
struct TextState {
    static constexpr int kInSlots = 3;  // the most texts an export takes
    bool utf8 = false;
    Unmappable unmappable = Unmappable::Refuse;
    std::int64_t replaced = 0;         // since the last PDBopen
    std::int64_t replacedInCall = 0;   // by the call under way; counted when it succeeds
    std::string in[kInSlots];
    std::string out;
};

struct LibraryState {
    LibraryMode mode = LibraryMode::Closed;
    std::string fileName;  // as the caller gave it; PDBbuild / PDBcDevelopper change its extension
    std::string creator;   // 4 characters
    std::string type;      // 4 characters
    std::string dbName;    // at most 30 characters, untrimmed
    std::int32_t recordCount = 0;
    std::int32_t currentRecordIndex = -1;

    std::unique_ptr<DatabaseBuild> build;     // while Building
    // The record buffers of the last build, emptied, for the next PDBopen to write into
    // (kept when they hold at most kKeptRecordRoom bytes).
    RecordTable::Storage keptRecords;
    static constexpr std::size_t kKeptRecordRoom = std::size_t{16} << 20;
    std::unique_ptr<TBitmapModule> bitmaps;   // while Building
    std::unique_ptr<LoadedDatabase> loaded;   // while Loaded

    UserTable users;

    TextState text;

    // PDBsetMessages: whether the converter's messages reach the platform's message box.
    bool showMessages = true;

    // The last error text (PDBgetLastError): set by every failing answer of an export
    // that answers a result code, cleared by every successful one.
    std::string lastError;

    // Texts handed out by the string queries: they stay valid until the library unloads.
    HandedOutTexts handedOutTexts;

    platform::Platform platform = platform::SystemPlatform();
};

namespace detail {
extern LibraryState* g_state;
LibraryState& MakeState();
}  // namespace detail

// Inline: every export asks for it several times.
inline LibraryState& State() { return detail::g_state ? *detail::g_state : detail::MakeState(); }

// The field dictionary of the open build or loaded database, or nullptr when Closed.
const FieldDictionary* ActiveDictionary();

// Releases the open build or loaded database and returns to Closed (never throws).
void CloseDatabase() noexcept;

// Start-up and shut-down of the library (process attach / detach, or the POSIX
// constructor and destructor). Start-up reads the HotSync user table.
void LibraryStartup() noexcept;
void LibraryShutdown() noexcept;

// Tests: run the library on other platform services. Re-reads the user table.
void UsePlatform(const platform::Platform& services) noexcept;

}  // namespace quillforge::frame
