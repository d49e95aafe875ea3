// BitmapExports.cpp - PDBaddBmpField. The converter is not there yet: every bitmap add
// after the mode check fails with 26.
#include "quillforge.h"

#include "frame/LibraryState.hpp"

using namespace quillforge::frame;

extern "C" {

QF_API int QF_CALL PDBaddBmpField(const char* /*fieldName*/, const char* /*bitmapFileName*/) {
    if (State().mode != LibraryMode::Building) return QF_E_NOT_BUILDING;
    return QF_E_BITMAP;
}

}  // extern "C"
