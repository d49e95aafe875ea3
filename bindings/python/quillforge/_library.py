"""Finding and loading the shared library, the signatures of its exports, the one lock
and the helpers every module calls the library through.

The library holds one database for the whole process and takes no locks; ctypes
releases the GIL around every call but those of HOLDING_GIL. LOCK serialises every
sequence of calls that depends on the library's state (open then add, select then
query, a call then its last error, a buffer too small then the call again): each module
takes it around such a sequence, never across a yield, so an abandoned iterator holds
nothing.

The exports are called without ctypes argument conversion: ctypes then passes a Python
int as a C int, bytes as a char pointer and a byref() or an array as a pointer, which
costs half of what a converting prototype does on every call. In return every caller
passes exactly those kinds, and ints are range-checked before they reach a call (ctypes
would cut an int beyond 32 bits without a word). SIGNATURES records what each export
takes, and a test holds it against the header.

The three adds of a build's record (HOLDING_GIL) are called keeping the GIL: each does
less work in the library than releasing and taking back the GIL costs, and a build makes
them for every field of every record. None of them reads or writes a file or waits, so
other threads lose no more than a few microseconds; LOCK still serialises them.
"""

import ctypes
import os
import shutil
import subprocess
import threading
from typing import Callable, Dict, List, Optional, Tuple

_WINDOWS = os.name == "nt"
_BITS = 8 * ctypes.sizeof(ctypes.c_void_p)

# The one major version of the library's interface that this package speaks.
SONAME = "libquillforge.so.1"
DLL = "Quillforge.dll"

# Values from the header.
TEXT_UTF8 = 1
UNMAPPABLE = {"strict": 0, "replace": 1, "transliterate": 2}
BUFFER_TOO_SMALL = 34

# name: argument kinds, in order ("int", "text" a const char *, "pixels" a const
# unsigned char *, "buffer" a char * or unsigned char * the library writes, "int*" /
# "uint*" an out value or array). Every export answers a 32-bit int.
SIGNATURES: Dict[str, Tuple[str, ...]] = {
    "PDBopen": ("text", "text", "text", "text"),
    "PDBaddNumField": ("text", "int"),
    "PDBaddStrField": ("text", "text"),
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
    "PDBgetVersion": (),
    "PDBgetLastError": ("buffer", "int"),
    "PDBgetFieldNameWithID": ("int", "buffer", "int", "int*"),
    "PDBgetIsBmpFieldWithID": ("int",),
    "PDBgetEntryCount": ("int*",),
    "PDBgetEntryFieldID": ("int", "int*"),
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
    "PDBsetTextEncoding": ("int", "int"),
    "PDBgetReplacedCount": (),
    "PDBdefineField": ("text", "int"),
    "PDBaddPictureField": ("text", "text", "int", "int", "int", "int"),
    "PDBaddPixelField": ("text", "int", "int", "int", "int", "pixels", "int", "int", "int", "int"),
    "PDBgetFieldID": ("text", "int*"),
    "PDBgetResultText": ("int", "buffer", "int", "int*"),
    "PDBgetFilePath": ("buffer", "int", "int*"),
    "PDBinstallFile": ("int", "text", "buffer", "int", "int*"),
    "PDBsetMessages": ("int",),
    "PDBgetNumColumn": ("int", "int", "int", "int*", "buffer"),
    "PDBgetStrColumn": ("int", "int", "int", "buffer", "int", "int*", "int*"),
    "PDBaddColumns": ("int", "int", "ints", "ints", "ints", "text", "int"),
}

# Called keeping the GIL (Library.holding), besides the usual attribute.
HOLDING_GIL = ("PDBaddNumField", "PDBaddStrField", "PDBaddRecord")

LOCK = threading.RLock()


def _package_copy() -> List[str]:
    """The package's own library: the copy a wheel carries in the package's folder, or the
    one installed with the package by cmake --install (which names it in _installed.py)."""
    here = os.path.dirname(os.path.abspath(__file__))
    found = [os.path.join(here, DLL if _WINDOWS else SONAME)]
    try:
        from . import _installed  # type: ignore[attr-defined]
    except ImportError:
        return found
    return found + [os.path.normpath(os.path.join(here, _installed.LIBRARY))]


def _pkg_config() -> Tuple[List[str], str]:
    """The library in the prefix that pkg-config names for quillforge, and what was asked."""
    program = os.environ.get("PKG_CONFIG") or shutil.which("pkg-config") or shutil.which("pkgconf")
    if not program:
        return [], "pkg-config (not installed)"
    try:
        answer = subprocess.run([program, "--variable=libdir", "quillforge"], capture_output=True, text=True,
                                timeout=10)
    except (OSError, subprocess.SubprocessError) as e:
        return [], "pkg-config (%s)" % e
    folder = answer.stdout.strip()
    if answer.returncode != 0 or not folder:
        return [], "pkg-config (no quillforge.pc on its path)"
    name = DLL if _WINDOWS else SONAME
    return [os.path.normpath(os.path.join(folder, name))], ""


def _source_tree_build() -> List[str]:
    """The build folder of the source tree this package lies in (bindings/python/quillforge),
    when it does."""
    here = os.path.dirname(os.path.abspath(__file__))
    root = os.path.dirname(os.path.dirname(os.path.dirname(here)))
    if not os.path.isfile(os.path.join(root, "CMakeLists.txt")):
        return []
    build = os.path.join(root, "build")
    if _WINDOWS:
        return [os.path.join(build, "win32" if _BITS == 32 else "win64", DLL)]
    return [os.path.join(build, SONAME)]


class LibraryNotFoundError(OSError):
    """No Quillforge library could be loaded; the message lists every place looked at."""


class Library:
    """The loaded library: each export an attribute, and the file it was loaded from.

    Looked for in this order: the copy inside the package (a wheel of `make package`
    carries one) or the one installed with it (cmake --install, the Debian package); the file $QUILLFORGE_LIBRARY names; the system's loader, by the bare
    name (libquillforge.so.1, Quillforge.dll); the library folder of the prefix that
    pkg-config names for quillforge; the build folder of a source tree that holds the
    package."""

    def __init__(self) -> None:
        # 32-bit Windows exports use __stdcall; everywhere else the C convention.
        loader = ctypes.WinDLL if _WINDOWS and _BITS == 32 else ctypes.CDLL  # type: ignore[attr-defined]

        class Holding(loader):  # type: ignore[valid-type,misc]
            """The same exports called keeping the GIL (what ctypes.PyDLL does, in either
            calling convention)."""
            _func_flags_ = loader._func_flags_ | (ctypes.PyDLL._func_flags_ & ~ctypes.CDLL._func_flags_)

        looked: List[str] = []
        handle = None
        named = os.environ.get("QUILLFORGE_LIBRARY")
        steps: List[Callable[[], Tuple[List[str], str]]] = [
            lambda: (_package_copy(), ""),
            lambda: ([named], "") if named else ([], "QUILLFORGE_LIBRARY (not set)"),
            lambda: ([DLL if _WINDOWS else SONAME], ""),
            _pkg_config,
            lambda: (_source_tree_build(), ""),
        ]
        for step in steps:
            paths, note = step()
            if note:
                looked.append(note)
            for candidate in paths:
                bare = os.path.basename(candidate) == candidate
                if not bare and not os.path.isfile(candidate):
                    looked.append("%s (not there)" % candidate)
                    if candidate == named:
                        raise LibraryNotFoundError(
                            "the Quillforge library that QUILLFORGE_LIBRARY names, %s, is not there; looked at %s"
                            % (candidate, "; ".join(looked)))
                    continue
                try:
                    handle = loader(candidate)
                except OSError as e:
                    if not bare:
                        # A library that is there but does not load is a fault to show, not to step over.
                        raise LibraryNotFoundError("the Quillforge library %s cannot be loaded: %s"
                                                   % (candidate, e)) from None
                    looked.append("the system's loader for %s (%s)" % (candidate, e))
                    continue
                self.path = candidate
                break
            if handle is not None:
                break
        if handle is None:
            raise LibraryNotFoundError("the Quillforge library was not found; looked at " + "; ".join(looked) +
                                       " (set QUILLFORGE_LIBRARY to its path)")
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
            raise LibraryNotFoundError("the Quillforge library %s is older than this package: it has no export %s"
                                       % (self.path, ", ".join(missing)))
        # The same loaded file again (the handle, not the path: no second load).
        holding = Holding(self.path, handle=handle._handle)
        self.holding: Dict[str, Callable[..., int]] = {}
        for name in HOLDING_GIL:
            function = getattr(holding, name)
            function.restype = ctypes.c_int
            self.holding[name] = function
        # Texts cross in UTF-8 from here on; the library converts them to and from the
        # handheld's Windows-1252. The converter's message goes to the last error text
        # (a warning), never to a message box.
        if self.PDBsetTextEncoding(TEXT_UTF8, UNMAPPABLE["strict"]) != 0 or self.PDBsetMessages(0) != 0:
            raise LibraryNotFoundError("the Quillforge library %s cannot take texts in UTF-8: %s"
                                       % (self.path, last_error(self)))

    def __getattr__(self, name: str):  # the exports, set in __init__
        raise AttributeError(name)


_library: Optional[Library] = None


def library() -> Library:
    """The library, loaded on first use."""
    global _library
    if _library is None:
        with LOCK:
            if _library is None:
                _library = Library()
    return _library


class Buffer:
    """A growable caller buffer."""

    __slots__ = ("raw", "size")

    def __init__(self, size: int = 256) -> None:
        self.raw = ctypes.create_string_buffer(size)
        self.size = size

    def grow(self, needed: int) -> None:
        if needed >= self.size:
            self.size = max(needed + 1, 2 * self.size)
            self.raw = ctypes.create_string_buffer(self.size)


def with_buffer(call: Callable[[Buffer], Tuple[int, int]], buffer: Buffer) -> int:
    """The one caller-buffer retry: call(buffer) answers (code, bytes needed); a code 34
    that names more bytes than the buffer holds grows it and calls once more."""
    code, needed = call(buffer)
    if code == BUFFER_TOO_SMALL and needed >= buffer.size:
        buffer.grow(needed)
        code, needed = call(buffer)
    return code


def text_query(lib: Library, function: Callable[..., int], *args: object, buffer: Optional[Buffer] = None) -> \
        Tuple[int, bytes]:
    """(code, bytes) of a text query shaped function(*args, buffer, size, length*)."""
    buffer = buffer or Buffer()
    length = ctypes.c_int()
    ref = ctypes.byref(length)
    code = with_buffer(lambda b: (function(*args, b.raw, b.size, ref), length.value), buffer)
    return code, (buffer.raw[:length.value] if code == 0 else b"")


def decode(raw: bytes) -> str:
    """A text of the library: UTF-8 (file names inside a message are the system's bytes)."""
    return raw.decode("utf-8", "surrogateescape")


def last_error(lib: Library) -> str:
    """The library's explanation of its most recent failure ("" when it gave none)."""
    buffer = Buffer(1024)
    code = with_buffer(lambda b: (BUFFER_TOO_SMALL, n) if (n := lib.PDBgetLastError(b.raw, b.size)) >= b.size
                       else (0, n), buffer)
    return decode(buffer.raw.value) if code == 0 else ""


def result_text(code: int) -> str:
    """The meaning of a result code, from the library's table."""
    lib = library()
    with LOCK:
        answer, raw = text_query(lib, lib.PDBgetResultText, code)
    return decode(raw) if answer == 0 else "result code %d" % code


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
