// ExportSupport.hpp - what every export does the same way, written once: a null text as
// the empty text, texts in the host's encoding (InText, OutText), the mode checks, the
// last error text set by a failing answer and cleared by a successful one, and copying
// texts and pictures into host buffers.
//
// An export reads:
//     if (const int rc = RequireLoaded()) return rc;
//     try { ...one core call...; return Succeed(); }
//     catch (const KindError& e) { return Refuse(QF_E_..., e); } ... catch (...) { return Refuse(code); }
#pragma once

#include "common/ShortBytes.hpp"
#include "bitmap/BitmapDecoder.hpp"
#include "frame/LibraryState.hpp"
#include "platform/Platform.hpp"

#include <exception>
#include <string>
#include <string_view>

namespace quillforge::frame {

// A text argument: a null pointer is the empty text.
inline std::string_view Text(const char* p) noexcept { return p ? std::string_view(p) : std::string_view(); }

// Texts in the host's encoding. Every text argument but a file or folder name goes in
// through InText and every text answered goes out through OutText. With
// QF_TEXT_WINDOWS_1252 (the default) both hand the bytes on as they are; with
// QF_TEXT_UTF8 they convert between the host's UTF-8 and the Windows-1252 that the core
// and the file hold, into scratch buffers of the state (a text of ASCII alone is handed
// on as it is).
//
// InText: the Windows-1252 form of p. An export that takes more than one text gives each
// its own slot (0, 1, 2); the view stays valid until the next InText of that slot. Throws
// TextError (RefuseText maps it to 38 or 39) for text that is not well-formed UTF-8 or,
// under QF_UNMAPPABLE_REFUSE, holds a character Windows-1252 lacks; what names the text
// in the error text ("the field name"). Replacements are counted when the call succeeds.
std::string_view InTextUtf8(std::string_view text, int slot, const char* what);
inline std::string_view InText(const LibraryState& s, const char* p, int slot, const char* what) {
    if (!s.text.utf8) return Text(p);
    return InTextUtf8(Text(p), slot, what);
}
inline std::string_view InText(const char* p, int slot = 0, const char* what = "the text") {
    return InText(State(), p, slot, what);
}
// OutText: the host's form of a Windows-1252 text, valid until the next OutText. Throws
// std::bad_alloc only.
std::string_view OutTextUtf8(std::string_view text);
inline std::string_view OutText(std::string_view text) {
    if (!State().text.utf8) return text;
    return OutTextUtf8(text);
}
// 38 for a character Windows-1252 lacks, 39 for text that is not UTF-8, with its text.
int RefuseText(const TextError& e) noexcept;

// 0 after clearing the last error text (and counting the call's replaced characters).
// Inline: on the way of every successful call it is two compares when there is nothing to
// clear or count.
// The forms that take the state are for exports that already hold it.
int SucceedClearing() noexcept;
inline int Succeed(const LibraryState& s) noexcept {
    if (s.lastError.empty() && s.text.replacedInCall == 0) return 0;
    return SucceedClearing();
}
inline int Succeed() noexcept { return Succeed(State()); }
// The quick paths of the hottest exports, which answer the common case with no call and
// hand everything else to the export's whole path: the state when the call would have
// nothing to clear or count on success, with a loaded database and a user record
// selected (QuickSelected) or a loaded database (QuickLoaded) or a build (QuickBuilding);
// else nullptr.
inline bool NothingToClear(const LibraryState& s) noexcept { return s.lastError.empty() && s.text.replacedInCall == 0; }
inline LibraryState* QuickSelected() noexcept {
    LibraryState* s = detail::g_state;
    if (s && s->mode == LibraryMode::Loaded && s->loaded && s->currentRecordIndex >= 1 && NothingToClear(*s)) return s;
    return nullptr;
}
inline LibraryState* QuickLoaded() noexcept {
    LibraryState* s = detail::g_state;
    if (s && s->mode == LibraryMode::Loaded && s->loaded && NothingToClear(*s)) return s;
    return nullptr;
}
inline LibraryState* QuickBuilding() noexcept {
    LibraryState* s = detail::g_state;
    if (s && s->mode == LibraryMode::Building && s->build && NothingToClear(*s)) return s;
    return nullptr;
}

// code after setting the last error text to text (or, should memory run out, to the
// code's meaning).
int Refuse(int code, std::string_view text) noexcept;
// code after setting the last error text to the exception's own text ("memory ran out"
// for std::bad_alloc).
int Refuse(int code, const std::exception& e) noexcept;
// code after setting the last error text to the code's meaning.
int Refuse(int code) noexcept;

// code, with the last error text composed in its place by compose(text), which appends
// to the emptied text: the text keeps its room from one failure to the next, so a
// refusal allocates nothing once the library has answered one as long. Windows-1252
// names in it become UTF-8 for a UTF-8 host. Should memory run out, the text is the
// code's meaning. (Numbers go in with AppendDecimal.)
void AsHostText(std::string& text);
template <typename Compose>
int RefuseComposed(int code, Compose compose) noexcept {
    try {
        std::string& text = State().lastError;
        text.clear();
        compose(text);
        State().text.replacedInCall = 0;
        if (State().text.utf8) AsHostText(text);
        return code;
    } catch (...) {
        return Refuse(code);
    }
}
// 32: the text of a field ID outside the dictionary of count fields.
int RefuseFieldId(int fieldId, int count) noexcept;

// The code's meaning, from QF_RESULT_CODES ("" for a number not in it).
const char* CodeMeaning(int code) noexcept;

// Mode checks: 0 when the mode is right, else the mode's code with the error text set.
// The passing cases of the checks the hot exports make are inline compares; the refusals
// are out of line.
int RequireClosed() noexcept;    // 20
int RefuseNotBuilding() noexcept;
inline int RequireBuilding(const LibraryState& s) noexcept {  // 21
    if (s.mode == LibraryMode::Building && s.build) return 0;
    return RefuseNotBuilding();
}
inline int RequireBuilding() noexcept { return RequireBuilding(State()); }
int RefuseNotLoaded() noexcept;
inline int RequireLoaded(const LibraryState& s) noexcept {  // 22
    if (s.mode == LibraryMode::Loaded && s.loaded) return 0;
    return RefuseNotLoaded();
}
inline int RequireLoaded() noexcept { return RequireLoaded(State()); }
int RequireOpen() noexcept;      // 23
// Loaded, and a user record selected: 22 or 24.
int RefuseNoSelectedRecord() noexcept;
inline int RequireSelectedRecord(const LibraryState& s) noexcept {
    if (s.mode == LibraryMode::Loaded && s.loaded && s.currentRecordIndex >= 1) return 0;
    return RefuseNoSelectedRecord();
}
inline int RequireSelectedRecord() noexcept { return RequireSelectedRecord(State()); }

// Copies text and its NUL into buffer (the header's rule for caller buffers): 0, or 34
// with the text cut (at a UTF-8 sequence's start when the text is UTF-8) for a buffer
// too small, or 34 with nothing written for a null buffer or a size of 0 or less.
// *length (when length is not null) gets the full length unless nothing is written.
// Sets the last error text on 34; on 0 leaves it to the caller.
int CopyOut(std::string_view text, char* buffer, int bufferSize, int* length) noexcept;
// CopyOut's success: text and its NUL into a buffer that holds them, *length set; false,
// writing nothing, for a null buffer or one too small (CopyOut then answers). Inline for
// the text queries' quick paths.
inline bool CopyOutWhole(std::string_view text, char* buffer, int bufferSize, int* length) noexcept {
    if (!buffer || bufferSize <= 0 || text.size() >= static_cast<std::size_t>(bufferSize)) return false;
    CopyShortBytes(buffer, text);
    buffer[text.size()] = '\0';
    if (length) *length = static_cast<int>(text.size());
    return true;
}
// The number of bytes of text that fit in room bytes without cutting a UTF-8 sequence
// (any number when the text is not UTF-8).
std::size_t FittingPrefix(std::string_view text, std::size_t room) noexcept;

// Writes the picture's sides and rows under the same rule: 34 for a null width, height
// or rowBytes pointer or a null or too small buffer (the three numbers are written for a
// buffer too small, nothing for the rest).
int CopyOut(const MonochromePicture& picture, int* width, int* height, int* rowBytes, unsigned char* buffer,
            int bufferSize) noexcept;

// The converter's message box for one add: each message goes on to the platform's
// message box unless PDBsetMessages(0) silenced them, and the last one is kept.
class AddMessages final : public platform::MessageBox {
public:
    void Show(const std::string& text, const std::string& caption) override;
    const std::string& Last() const noexcept { return last_; }

private:
    std::string last_;
};

// 0 after setting the last error text to the add's last message (cleared when it had
// none): an add that raised a message still succeeds, and a host can read the message.
int Succeed(const AddMessages& messages) noexcept;

// The kind query for a field ID in any mode: 1 or 0, 32 out of range, 33 nothing open.
int KindQuery(int fieldId, int kind) noexcept;

}  // namespace quillforge::frame
