// ExportSupport.cpp - the shared parts of the exports: error text, mode checks, buffers.
#include "frame/ExportSupport.hpp"

#include "quillforge.h"

#include <cstring>
#include <new>

namespace quillforge::frame {
namespace {

// In UTF-8 the text's Windows-1252 names become UTF-8 (file names in it stay as given).
void SetLastError(std::string_view text) noexcept {
    LibraryState& s = State();
    std::string& last = s.lastError;
    try {
        // The text must not be a view of lastError itself, because the clear comes before the text
        // is read. Pure ASCII skips the conversion, its bytes being the same in both encodings.
        if (s.text.utf8 && !IsAscii(text)) {
            last.clear();
            AppendMixedAsUtf8(text, last);
        } else {
            last.assign(text);
        }
    } catch (...) {
        // Memory ran out: as much of the text as the room already held takes, which
        // needs no allocation. Never a stale text.
        last.assign(text.substr(0, last.capacity()));
    }
}

// True when text is well-formed UTF-8 and holds at least one multi-byte sequence.
bool IsMultiByteUtf8(std::string_view text) noexcept {
    bool multiByte = false;
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        // The lead byte gives the sequence's length; 0 marks a byte that cannot start one, such as
        // a continuation byte. Windows-1252 "été" (E9 74 E9) claims three bytes at E9, but 74 is
        // no continuation byte, so the answer is false.
        std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
        // C0 and C1 could only begin overlong forms of ASCII, hence the limit of C2. The length
        // test keeps the loop below from reading past the end.
        if (n == 0 || (n > 1 && b < 0xC2) || text.size() - i < n) return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        multiByte = multiByte || n > 1;
        i += n;
    }
    return multiByte;
}

}  // namespace

std::string_view InTextUtf8(std::string_view text, int slot, const char* what) {
    TextState& t = State().text;
    // This view is the caller's own memory, not scratch, so it lives only as long as the argument
    // does.
    if (IsAscii(text)) return text;
    // A slot outside the array shares slot 0, where it overwrites any text still held from that
    // slot.
    std::string& scratch = t.in[slot >= 0 && slot < TextState::kInSlots ? slot : 0];
    scratch.clear();
    // The count adds up over all the texts of one call and stays provisional: SucceedClearing
    // moves it to the total, Refuse drops it.
    t.replacedInCall += static_cast<std::int64_t>(AppendUtf8AsWindows1252(text, t.unmappable, scratch, what));
    return scratch;
}

std::string_view OutTextUtf8(std::string_view text) {
    if (IsAscii(text)) return text;
    std::string& scratch = State().text.out;
    scratch.clear();
    AppendWindows1252AsUtf8(text, scratch);
    return scratch;
}

int RefuseText(const TextError& e) noexcept {
    return Refuse(dynamic_cast<const UnmappableCharacterError*>(&e) ? QF_E_UNMAPPABLE : QF_E_INVALID_UTF8, e);
}

int SucceedClearing() noexcept {
    LibraryState& s = State();
    s.lastError.clear();
    if (s.text.replacedInCall) {
        s.text.replaced += s.text.replacedInCall;
        // Without the reset, the next successful call would count the same replacements again.
        s.text.replacedInCall = 0;
    }
    return QF_OK;
}

void AddMessages::Show(const std::string& text, const std::string& caption) {
    // Kept before the test for silence, so that a host that turned the boxes off can still read
    // the message as the last error text.
    last_ = text;
    LibraryState& s = State();
    if (s.showMessages && s.platform.messages) s.platform.messages->Show(text, caption);
}

int Succeed(const AddMessages& messages) noexcept {
    // This has to come first: it clears the last error text and would wipe the message set after
    // it.
    Succeed();
    if (!messages.Last().empty()) SetLastError(messages.Last());
    return QF_OK;
}

int Refuse(int code, std::string_view text) noexcept {
    // A refused call's replacements must not leak into the total at the next success.
    State().text.replacedInCall = 0;
    // An exception whose what() is empty also ends up here with the code's meaning.
    SetLastError(text.empty() ? std::string_view(CodeMeaning(code)) : text);
    return code;
}

int Refuse(int code, const std::exception& e) noexcept {
    if (dynamic_cast<const std::bad_alloc*>(&e)) return Refuse(code, "memory ran out");
    return Refuse(code, e.what());
}

int Refuse(int code) noexcept { return Refuse(code, std::string_view()); }

void AsHostText(std::string& text) {
    if (IsAscii(text)) return;
    // Converted into a second string because the source is read while the result grows. If memory
    // runs out, text is unchanged and the exception goes to the caller.
    std::string utf8;
    AppendMixedAsUtf8(text, utf8);
    text.swap(utf8);
}

int RefuseFieldId(int fieldId, int count) noexcept {
    return RefuseComposed(QF_E_FIELD_ID, [&](std::string& text) {
        text += "field ID ";
        AppendDecimal(text, fieldId);
        text += " is out of range: the database has ";
        AppendDecimal(text, count);
        text += " fields";
    });
}

const char* CodeMeaning(int code) noexcept {
#define QF_MEANING_CASE_(name, number, meaning) \
    case number: return meaning;
    // The list expands to one case per code, so a code added there gets its meaning here, and a
    // number listed twice does not compile.
    switch (code) { QF_RESULT_CODES(QF_MEANING_CASE_) }
#undef QF_MEANING_CASE_
    return "";
}

int RequireClosed() noexcept {
    if (State().mode == LibraryMode::Closed) return 0;
    return Refuse(QF_E_NOT_CLOSED, State().mode == LibraryMode::Building
                                       ? "a build is open: PDBclose ends it first"
                                       : "a database is loaded: PDBclose closes it first");
}

int RefuseNotBuilding() noexcept {
    return Refuse(QF_E_NOT_BUILDING, "no build is open: PDBopen starts one");
}

int RefuseNotLoaded() noexcept {
    return Refuse(QF_E_NOT_LOADED, "no database is loaded: PDBload loads one");
}

int RequireOpen() noexcept {
    if (State().mode != LibraryMode::Closed) return 0;
    return Refuse(QF_E_ALREADY_CLOSED, "nothing is open to close");
}

int RefuseNoSelectedRecord() noexcept {
    // The inline check lumps both failures together; asking again lets "not loaded" win over "no
    // record selected".
    if (const int rc = RequireLoaded()) return rc;
    return Refuse(QF_E_NO_RECORD_SELECTED, "no record has been selected: PDBgetRecord selects one");
}

std::size_t FittingPrefix(std::string_view text, std::size_t room) noexcept {
    if (text.size() <= room) return text.size();
    // A cut before a byte that continues no sequence stays where it is, whatever the
    // text; only a cut inside a sequence needs to know whether the text is UTF-8.
    if ((static_cast<unsigned char>(text[room]) & 0xC0) != 0x80 || !IsMultiByteUtf8(text)) return room;
    // Steps back to the sequence's lead byte, which is then left out as well. For "aé" (61 C3 A9)
    // and room 2, the byte at 2 is A9, so cut moves to 1 and only "a" fits.
    std::size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return cut;
}

int CopyOut(std::string_view text, char* buffer, int bufferSize, int* length) noexcept {
    if (CopyOutWhole(text, buffer, bufferSize, length)) return QF_OK;
    if (!buffer || bufferSize <= 0) return Refuse(QF_E_BUFFER, "the buffer is null or its size is 0 or less");
    const auto size = static_cast<std::size_t>(bufferSize);
    // One byte is held back for the NUL: with a buffer of 4, "abcde" gives "abc" and its NUL, and
    // *length becomes 5.
    const std::size_t n = FittingPrefix(text, size - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    // The full length leaves out the NUL, so a host that retries needs a buffer of at least one
    // byte more.
    if (length) *length = static_cast<int>(text.size());
    if (n == text.size()) return QF_OK;
    return RefuseComposed(QF_E_BUFFER, [&](std::string& out) {
        out += "the buffer of ";
        AppendDecimal(out, bufferSize);
        out += " bytes is too small for the text of ";
        AppendDecimal(out, static_cast<std::int64_t>(text.size()));
        out += " bytes and its NUL";
    });
}

int CopyOut(const MonochromePicture& picture, int* width, int* height, int* rowBytes, unsigned char* buffer,
            int bufferSize) noexcept {
    if (!width || !height || !rowBytes) return Refuse(QF_E_BUFFER, "a width, height or row bytes pointer is null");
    if (!buffer || bufferSize <= 0) return Refuse(QF_E_BUFFER, "the buffer is null or its size is 0 or less");
    *width = static_cast<int>(picture.Width());
    *height = static_cast<int>(picture.Height());
    *rowBytes = static_cast<int>(picture.RowBytes());
    const std::vector<std::uint8_t>& rows = picture.Packed();
    // Unlike a text, a picture is never cut: its rows are copied whole or not at all.
    if (rows.size() > static_cast<std::size_t>(bufferSize)) {
        return RefuseComposed(QF_E_BUFFER, [&](std::string& out) {
            out += "the buffer of ";
            AppendDecimal(out, bufferSize);
            out += " bytes is too small for the ";
            AppendDecimal(out, static_cast<std::int64_t>(rows.size()));
            out += " bytes of the picture's rows";
        });
    }
    std::memcpy(buffer, rows.data(), rows.size());
    return QF_OK;
}

int KindQuery(int fieldId, int kind) noexcept {
    const FieldDictionary* d = ActiveDictionary();
    if (!d) return Refuse(QF_E_NO_DATABASE, "no database is open");
    if (fieldId < 0 || fieldId >= d->Count()) return RefuseFieldId(fieldId, d->Count());
    // Here 0 means "another kind", not success, and the last error text is left as it was. At is
    // reached only with an ID already checked against Count.
    return d->At(fieldId).type.Kind() == kind ? 1 : 0;
}

}  // namespace quillforge::frame
