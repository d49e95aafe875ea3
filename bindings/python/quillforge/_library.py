"""Finding and loading the shared library, and the prototypes of its exports."""

import ctypes
import os

_WINDOWS = os.name == "nt"
_FILE_NAME = "Quillforge.dll" if _WINDOWS else "libquillforge.so"

_c_int_p = ctypes.POINTER(ctypes.c_int)
_c_char_pp = ctypes.POINTER(ctypes.c_char_p)

# name: (argument types); every export answers a 32-bit int.
_PROTOTYPES = {
    "PDBopen": (ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p),
    "PDBaddNumField": (ctypes.c_char_p, ctypes.c_int),
    "PDBaddStrField": (ctypes.c_char_p, ctypes.c_char_p),
    "PDBaddBmpField": (ctypes.c_char_p, ctypes.c_char_p),
    "PDBaddRecord": (),
    "PDBbuild": (),
    "PDBclose": (),
    "PDBcDevelopper": (),
    "PDBgetRecordCount": (),
    "PDBgetFieldCount": (),
    "PDBload": (ctypes.c_char_p,),
    "PDBgetRecord": (ctypes.c_int,),
    "PDBgetNumField": (ctypes.c_char_p, _c_int_p),
    "PDBgetStrField": (ctypes.c_char_p, _c_char_pp),
    "PDBgetNumFieldWithID": (ctypes.c_int, _c_int_p),
    "PDBgetStrFieldWithID": (ctypes.c_int, _c_char_pp),
    "PDBgetIsNumFieldWithID": (ctypes.c_int,),
    "PDBgetIsStrFieldWithID": (ctypes.c_int,),
    "PDBgetUserCount": (),
    "PDBgetUserInfo": (ctypes.c_int, _c_char_pp, _c_char_pp, _c_char_pp),
    "PDBsetInstallFlag": (ctypes.c_int,),
}
# Later than the 21: used when the library has it.
_OPTIONAL = {
    "PDBgetUserInfoEx": (ctypes.c_int, ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p, ctypes.c_int,
                         ctypes.c_char_p, ctypes.c_int),
}


def candidates():
    """Where the library is looked for, in order: $QUILLFORGE_LIBRARY, beside the
    package, the build folder of the source tree the package lies in."""
    named = os.environ.get("QUILLFORGE_LIBRARY")
    if named:
        return [named]
    here = os.path.dirname(os.path.abspath(__file__))
    root = os.path.dirname(os.path.dirname(os.path.dirname(here)))  # bindings/python/quillforge
    found = [os.path.join(here, _FILE_NAME), os.path.join(os.path.dirname(here), _FILE_NAME),
             os.path.join(root, "build", _FILE_NAME)]
    if _WINDOWS:
        bits = "win32" if ctypes.sizeof(ctypes.c_void_p) == 4 else "win64"
        found.append(os.path.join(root, "build", bits, _FILE_NAME))
    return found


class Library:
    """The loaded library with its exports as typed attributes."""

    def __init__(self):
        tried = candidates()
        path = next((p for p in tried if os.path.isfile(p)), None)
        if path is None:
            raise OSError("the Quillforge library was not found; looked for " + ", ".join(tried) +
                          " (set QUILLFORGE_LIBRARY to its path)")
        # 32-bit Windows exports use __stdcall; everywhere else the C convention.
        loader = ctypes.WinDLL if _WINDOWS and ctypes.sizeof(ctypes.c_void_p) == 4 else ctypes.CDLL
        try:
            self.handle = loader(path)
        except OSError as e:
            raise OSError("the Quillforge library %s cannot be loaded: %s" % (path, e)) from None
        self.path = path
        for name, argtypes in _PROTOTYPES.items():
            self._bind(name, argtypes, required=True)
        for name, argtypes in _OPTIONAL.items():
            self._bind(name, argtypes, required=False)

    def _bind(self, name, argtypes, required):
        try:
            function = getattr(self.handle, name)
        except AttributeError:
            if required:
                raise OSError("the Quillforge library %s has no export %s" % (self.path, name)) from None
            setattr(self, name, None)
            return
        function.argtypes = argtypes
        function.restype = ctypes.c_int
        setattr(self, name, function)


_library = None


def library():
    """The library, loaded on first use."""
    global _library
    if _library is None:
        _library = Library()
    return _library


def fs_bytes(path):
    """A path as the library takes it."""
    # The library opens files with the system's single-byte API on Windows.
    return os.fspath(path).encode("mbcs") if _WINDOWS else os.fsencode(os.fspath(path))
