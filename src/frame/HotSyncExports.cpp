// HotSyncExports.cpp - the HotSync user exports. The user table is not read yet, so it is
// always empty with the status "no Palm Desktop key" (28).
#include "quillforge.h"

#include "frame/LibraryState.hpp"

using namespace quillforge::frame;

extern "C" {

QF_API int QF_CALL PDBgetUserCount(void) { return static_cast<int>(State().users.users.size()); }

QF_API int QF_CALL PDBgetUserInfo(int /*index*/, char** /*userName*/, char** /*installFolder*/,
                                  char** /*backupFolder*/) {
    return State().users.status;
}

QF_API int QF_CALL PDBsetInstallFlag(int /*index*/) { return State().users.status; }

}  // extern "C"
