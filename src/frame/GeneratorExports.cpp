// GeneratorExports.cpp - PDBcDevelopper. The generator is not there yet: after the mode
// check it fails with 13 and writes nothing.
#include "quillforge.h"

#include "frame/LibraryState.hpp"

using namespace quillforge::frame;

extern "C" {

QF_API int QF_CALL PDBcDevelopper(void) {
    if (State().mode != LibraryMode::Building) return QF_E_NOT_BUILDING;
    return QF_E_SOURCE;
}

}  // extern "C"
