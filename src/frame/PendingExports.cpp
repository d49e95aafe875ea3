// PendingExports.cpp - exports declared in the header whose work is still being written.
// Each answers QF_E_ARGUMENT with a text that says so. Every block below goes when its
// export is written in its own file.
#include "quillforge.h"

#include "frame/ExportSupport.hpp"

using namespace quillforge::frame;

namespace {
int NotYet(const char* name) noexcept { return Refuse(QF_E_ARGUMENT, std::string_view(name)); }
}  // namespace

extern "C" {

// ---- texts and fields -------------------------------------------------------------

QF_API int QF_CALL PDBsetTextEncoding(int, int) { return NotYet("PDBsetTextEncoding is not available yet"); }
QF_API int QF_CALL PDBgetReplacedCount(void) { return 0; }
QF_API int QF_CALL PDBdefineField(const char*, int) { return NotYet("PDBdefineField is not available yet"); }
QF_API int QF_CALL PDBgetFieldID(const char*, int*) { return NotYet("PDBgetFieldID is not available yet"); }
QF_API int QF_CALL PDBgetResultText(int, char*, int, int*) { return NotYet("PDBgetResultText is not available yet"); }
QF_API int QF_CALL PDBgetFilePath(char*, int, int*) { return NotYet("PDBgetFilePath is not available yet"); }

// ---- end of texts and fields ------------------------------------------------------



// ---- pictures ---------------------------------------------------------------------

QF_API int QF_CALL PDBaddPictureField(const char*, const char*, int, int, int, int) {
    return NotYet("PDBaddPictureField is not available yet");
}
QF_API int QF_CALL PDBaddPixelField(const char*, int, int, int, int, const unsigned char*, int, int, int, int) {
    return NotYet("PDBaddPixelField is not available yet");
}
QF_API int QF_CALL PDBsetMessages(int) { return NotYet("PDBsetMessages is not available yet"); }

// ---- end of pictures --------------------------------------------------------------



// ---- install and probe ------------------------------------------------------------

QF_API int QF_CALL PDBinstallFile(int, const char*, char*, int, int*) {
    return NotYet("PDBinstallFile is not available yet");
}
QF_API int QF_CALL PDBprobeFile(const char*, int*, char*, int, int*) {
    return NotYet("PDBprobeFile is not available yet");
}

// ---- end of install and probe -----------------------------------------------------




}  // extern "C"
