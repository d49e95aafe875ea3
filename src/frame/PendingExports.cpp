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







// ---- columns ----------------------------------------------------------------------

QF_API int QF_CALL PDBgetNumColumn(int, int, int, int*, unsigned char*) {
    return NotYet("PDBgetNumColumn is not available yet");
}
QF_API int QF_CALL PDBgetStrColumn(int, int, int, char*, int, int*, int*) {
    return NotYet("PDBgetStrColumn is not available yet");
}

// ---- end of columns ---------------------------------------------------------------

}  // extern "C"
