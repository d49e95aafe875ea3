"""Finding and loading the shared library, and the signatures of its exports.

The exports are called without ctypes argument conversion: ctypes then passes a Python
int as a C int, bytes as a char pointer and a byref() or an array as a pointer, which
costs half of what a converting prototype does on every call. In return every caller
passes exactly those kinds, and ints are range-checked before they reach a call (ctypes
would cut an int beyond 32 bits without a word). SIGNATURES records what each export
takes, and a test holds it against the header.
"""

import ctypes
import os
from typing import Dict, List, Optional, Tuple

_WINDOWS = os.name == "nt"
_BITS = 8 * ctypes.sizeof(ctypes.c_void_p)

# The one major version of the library's interface that this package speaks.
_SONAME = "libquillforge.so.1"
_DLL = "Quillforge.dll"

# name: argument kinds, in order ("int", "text" a const char *, "buffer" a char * or
# unsigned char * the library writes, "int*" / "uint*" an out value, "char**" the
# address of a text pointer). Every export answers a 32-bit int.
SIGNATURES: Dict[str, Tuple[str, ...]] = {
    "PDBopen": ("text", "text", "text", "text"),
    "PDBaddNumField": ("text", "int"),
    "PDBaddStrField": ("text", "text"),
    "PDBaddBmpField": ("text", "text"),
    "PDBaddRecord": (),
    "PDBbuild": (),
    "PDBclose": (),
    "PDBcDevelopper": (),
    "PDBgetRecordCount": (),
    "PDBgetFieldCount": (),
    "PDBload": ("text",),
    "PDBgetRecord": ("int",),
    "PDBgetIsNumFieldWithID": ("int",),
    "PDBgetIsStrFieldWithID": ("int",),
    "PDBgetUserCount": (),
    "PDBgetUserInfoEx": ("int", "buffer", "int", "buffer", "int", "buffer", "int"),
    "PDBsetInstallFlag": ("int",),
    "PDBgetVersion": (),
    "PDBgetLastError": ("buffer", "int"),
    "PDBgetFieldNameWithID": ("int", "buffer", "int", "int*"),
    "PDBgetIsBmpFieldWithID": ("int",),
    "PDBgetEntryCount": ("int*",),
    "PDBgetEntryFieldID": ("int", "int*"),
    "PDBgetNumField": ("text", "int*"),
    "PDBgetNumFieldWithID": ("int", "int*"),
    "PDBgetStrFieldEx": ("text", "buffer", "int", "int*"),
    "PDBgetStrFieldWithIDEx": ("int", "buffer", "int", "int*"),
    "PDBgetBmpField": ("text", "int*", "int*", "int*", "buffer", "int"),
    "PDBgetBmpFieldWithID": ("int", "int*", "int*", "int*", "buffer", "int"),
    "PDBgetEntryNumField": ("int", "int*"),
    "PDBgetEntryStrField": ("int", "buffer", "int", "int*"),
    "PDBgetEntryBmpField": ("int", "int*", "int*", "int*", "buffer", "int"),
    "PDBgetDbName": ("buffer", "int", "int*"),
    "PDBgetDbType": ("buffer", "int", "int*"),
    "PDBgetDbCreator": ("buffer", "int", "int*"),
    "PDBgetDbAttributes": ("int*",),
    "PDBgetDbVersion": ("int*",),
    "PDBgetDbCreationDate": ("uint*",),
    "PDBgetDbModificationDate": ("uint*",),
    "PDBgetDbBackupDate": ("uint*",),
    "PDBgetDbModificationNumber": ("uint*",),
}


def _source_tree_build() -> List[str]:
    """The build folder of the source tree this package lies in (bindings/python/quillforge),
    when it does."""
    here = os.path.dirname(os.path.abspath(__file__))
    root = os.path.dirname(os.path.dirname(os.path.dirname(here)))
    if not os.path.isfile(os.path.join(root, "CMakeLists.txt")):
        return []
    build = os.path.join(root, "build")
    if _WINDOWS:
        return [os.path.join(build, "win32" if _BITS == 32 else "win64", _DLL)]
    return [os.path.join(build, _SONAME), os.path.join(build, "libquillforge.so")]


def candidates() -> List[str]:
    """Where the library is looked for, in order: the file $QUILLFORGE_LIBRARY names (and
    nothing else when it is set); beside the package (its folder, then the one above);
    the system's loader, by the bare name; the build folder of a source tree that holds
    the package. Paths are files; the bare name goes to the system's loader."""
    named = os.environ.get("QUILLFORGE_LIBRARY")
    if named:
        return [named]
    here = os.path.dirname(os.path.abspath(__file__))
    names = [_DLL] if _WINDOWS else [_SONAME, "libquillforge.so"]
    found = [os.path.join(folder, name) for folder in (here, os.path.dirname(here)) for name in names]
    found.append(_DLL if _WINDOWS else _SONAME)
    return found + _source_tree_build()


def _is_bare(name: str) -> bool:
    return os.path.basename(name) == name


class Library:
    """The loaded library: each export an attribute, and the file it was loaded from."""

    def __init__(self) -> None:
        tried = candidates()
        # 32-bit Windows exports use __stdcall; everywhere else the C convention.
        loader = ctypes.WinDLL if _WINDOWS and _BITS == 32 else ctypes.CDLL  # type: ignore[attr-defined]
        handle = None
        reasons = []
        for candidate in tried:
            if not _is_bare(candidate) and not os.path.isfile(candidate):
                continue
            try:
                handle = loader(candidate)
            except OSError as e:
                if not _is_bare(candidate):
                    # A library that is there but does not load is a fault to show, not to step over.
                    raise OSError("the Quillforge library %s cannot be loaded: %s" % (candidate, e)) from None
                reasons.append("%s: %s" % (candidate, e))
                continue
            self.path = candidate
            break
        if handle is None:
            raise OSError("the Quillforge library was not found; looked for " + ", ".join(tried) +
                          " (set QUILLFORGE_LIBRARY to its path)" + ("; " + "; ".join(reasons) if reasons else ""))
        self.handle = handle
        missing = []
        for name in SIGNATURES:
            try:
                function = getattr(handle, name)
            except AttributeError:
                missing.append(name)
                continue
            function.restype = ctypes.c_int
            setattr(self, name, function)
        if missing:
            raise OSError("the Quillforge library %s is older than this package: it has no export %s"
                          % (self.path, ", ".join(missing)))

    def __getattr__(self, name: str):  # the exports, set in __init__
        raise AttributeError(name)


_library: Optional[Library] = None


def library() -> Library:
    """The library, loaded on first use."""
    global _library
    if _library is None:
        _library = Library()
    return _library


def fs_bytes(path: "os.PathLike[str] | str | bytes") -> bytes:
    """A path as the library takes it."""
    # The library opens files with the system's single-byte API on Windows.
    if _WINDOWS:
        return os.fsdecode(path).encode("mbcs")
    return os.fsencode(path)


def fs_text(raw: bytes) -> str:
    """A path as the library hands it back."""
    if _WINDOWS:
        return raw.decode("mbcs", "replace")
    return os.fsdecode(raw)

