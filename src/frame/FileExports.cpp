// FileExports.cpp - PDBprobeFile, in any mode: what a file is, without loading it and
// without touching the open build or loaded database.
#include "quillforge.h"

#include "common/Errors.hpp"
#include "database/Probe.hpp"
#include "frame/ExportSupport.hpp"
#include "frame/LibraryState.hpp"

#include <string>

using namespace quillforge;
using namespace quillforge::frame;

extern "C" {

QF_API int QF_CALL PDBprobeFile(const char* fileName, int* kind, char* buffer, int bufferSize, int* length) {
    try {
        const ProbeResult result = ProbeFile(*State().platform.files, std::string(Text(fileName)));
        if (!kind) return Refuse(QF_E_BUFFER, "kind is null");
        if (!buffer || bufferSize <= 0) return Refuse(QF_E_BUFFER, "the buffer is null or its size is 0 or less");
        *kind = static_cast<int>(result.kind);
        if (const int rc = CopyOut(result.sentence, buffer, bufferSize, length)) return rc;
        return Succeed();
    } catch (const FileError& e) {
        return Refuse(QF_E_FILE, e);
    } catch (const std::exception& e) {
        return Refuse(QF_E_FILE, e);
    } catch (...) {
        return Refuse(QF_E_FILE);
    }
}

}  // extern "C"
