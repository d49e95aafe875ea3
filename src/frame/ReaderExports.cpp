// ReaderExports.cpp - PDBload, PDBgetRecord and the four field queries.
// The loader is not there yet: PDBload refuses every file and, as nothing can be
// loaded, the queries answer their not-Loaded code.
#include "quillforge.h"

#include "frame/LibraryState.hpp"

using namespace quillforge::frame;

extern "C" {

QF_API int QF_CALL PDBload(const char* /*fileName*/) {
    if (State().mode != LibraryMode::Closed) return QF_E_NOT_CLOSED;
    return QF_E_FILE;
}

QF_API int QF_CALL PDBgetRecord(int /*index*/) { return QF_E_NOT_LOADED; }
QF_API int QF_CALL PDBgetNumField(const char* /*fieldName*/, int* /*value*/) { return QF_E_NOT_LOADED; }
QF_API int QF_CALL PDBgetStrField(const char* /*fieldName*/, char** /*text*/) { return QF_E_NOT_LOADED; }
QF_API int QF_CALL PDBgetNumFieldWithID(int /*fieldID*/, int* /*value*/) { return QF_E_NOT_LOADED; }
QF_API int QF_CALL PDBgetStrFieldWithID(int /*fieldID*/, char** /*text*/) { return QF_E_NOT_LOADED; }

}  // extern "C"
