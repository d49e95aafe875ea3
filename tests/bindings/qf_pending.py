"""Which of the library's exports still answer "not available yet" (40): the tests of the
binding's parts that stand on them skip, naming the export, until it is written.

Each export is asked once, with no database open, in a way that a written export
answers with a mode or argument code and changes nothing."""

import ctypes
import os
import unittest

_lib = ctypes.CDLL(os.environ["QUILLFORGE_LIBRARY"])
_NULL = ctypes.c_void_p()

_PROBES = {
    "PDBsetTextEncoding": (7, 7),
    "PDBdefineField": (b"x", 1),
    "PDBaddPictureField": (b"x", b"x.png", 0, 0, 0, 0),
    "PDBaddPixelField": (b"x", 1, 1, 1, 1, b"\0", 0, 0, 0, 0),
    "PDBgetFieldID": (b"x", _NULL),
    "PDBgetResultText": (0, _NULL, 0, _NULL),
    "PDBgetFilePath": (_NULL, 0, _NULL),
    "PDBinstallFile": (-1, b"", _NULL, 0, _NULL),
    "PDBsetMessages": (7,),
    "PDBgetNumColumn": (0, 1, 0, _NULL, _NULL),
    "PDBgetStrColumn": (0, 1, 0, _NULL, 0, _NULL, _NULL),
}


def _pending(name):
    function = getattr(_lib, name, None)
    if function is None:
        return True
    if function(*_PROBES[name]) != 40:
        return False
    text = ctypes.create_string_buffer(256)
    _lib.PDBgetLastError(text, 256)
    return b"not available yet" in text.value


PENDING = sorted(name for name in _PROBES if _pending(name))


def needs(*names):
    """Skips a test or a class while one of the exports it stands on is not written yet."""
    missing = [n for n in names + ("PDBsetTextEncoding", "PDBgetResultText", "PDBgetFilePath", "PDBgetFieldID",
                                   "PDBsetMessages") if n in PENDING]
    return unittest.skipIf(bool(missing), "the library's %s not available yet" % ", ".join(sorted(set(missing))))
