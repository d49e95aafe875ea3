// Picture.cpp - `quillforge picture`: the 1-bit picture that a picture file becomes in a
// bitmap field under build's picture options, written as a PNG file to look at before
// building. The library does the conversion: a database of one record holding the field
// is built in a scratch folder of the system's temporary folder, loaded, and its field
// read back.
#include "Commands.hpp"
#include "Files.hpp"
#include "LibraryCalls.hpp"
#include "LoadedDatabase.hpp"
#include "Scratch.hpp"

#include "quillforge.h"

#include <filesystem>
#include <iostream>
#include <system_error>

namespace qftool {

int RunPicture(const std::string& input, const std::string& output, const PictureOptions& pictures) {
    namespace fs = std::filesystem;
    const std::string target = ResolveOutput(output);
    std::error_code ec;
    ScratchFolder scratch(fs::temp_directory_path(ec));
    const std::string base = PathText(scratch.Path() / "picture.pdb");
    std::string built;
    {
        LibrarySession session;
        Expect(PDBopen(base.c_str(), "QFPV", "DATA", "Picture"), "PDBopen", "cannot start the conversion");
        Expect(PDBaddNumField("n", 0), "PDBaddNumField", "cannot start the conversion");
        const int code = PDBaddPictureField("picture", input.c_str(), pictures.maxWidth, pictures.maxHeight,
                                            pictures.Rule(), pictures.fitRecord ? QF_FIT_RECORD : QF_FIT_BOX);
        if (code != QF_OK) throw LibraryError(input, "PDBaddPictureField", code);
        if (const std::string message = LastErrorText(); !message.empty())
            std::cerr << "quillforge: warning: " << input << ": " << message << "\n";
        Expect(PDBaddRecord(), "PDBaddRecord", input);
        if (const Answer a = ReadText(built, [](char* b, int n, int* l) { return PDBgetFilePath(b, n, l); }); !a.ok())
            throw LibraryError("", "PDBgetFilePath", a.code, a.error);
        Expect(PDBbuild(), "PDBbuild", input + ": cannot convert the picture");
    }
    LibrarySession session;
    Expect(PDBload(built.c_str()), "PDBload", input + ": cannot read the converted picture");
    Expect(PDBgetRecord(1), "PDBgetRecord", input + ": cannot read the converted picture");
    Monochrome picture;
    if (const Answer a = ReadEntryPicture(1, picture); !a.ok())
        throw LibraryError(input + ": cannot read the converted picture", "PDBgetEntryBmpField", a.code, a.error);
    WritePng(target, picture);
    std::cout << output << ": " << picture.width << " x " << picture.height << " pixels, as a bitmap field holds "
              << input << "\n";
    return 0;
}

}  // namespace qftool
