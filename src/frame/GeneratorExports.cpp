// GeneratorExports.cpp - PDBcDevelopper: the developer C source of the open build.
#include "quillforge.h"

#include "database/PdbWriter.hpp"
#include "frame/ExportSupport.hpp"
#include "frame/LibraryState.hpp"
#include "generator/DeveloperSource.hpp"

using namespace quillforge;
using namespace quillforge::frame;

extern "C" {

QF_API int QF_CALL PDBcDevelopper(void) {
    if (const int rc = RequireBuilding()) return rc;
    LibraryState& s = State();
    try {
        // The new name is kept before anything is written, so it stays even when the
        // write then fails; the file itself goes through a temporary and is replaced only
        // when complete.
        std::string path = ReplaceExtension(s.fileName, ".c");
        s.fileName = path;
        WriteDeveloperSource(*s.platform.files, path, s.dbName, s.build->Dictionary());
        return Succeed();
    } catch (const std::exception& e) {
        // Every failure after the mode check (file, memory) has the one code.
        return Refuse(QF_E_SOURCE, e);
    } catch (...) {
        return Refuse(QF_E_SOURCE);
    }
}

}  // extern "C"
