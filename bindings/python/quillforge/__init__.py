"""Quillforge for Python: build and read Palm OS database files (.pdb) through the
Quillforge library.

    import quillforge

    with quillforge.build("clients.pdb", creator="ABCD", type="DATA", name="Clients") as db:
        db.add({"number": 1, "name": "Ada Lovelace", "photo": quillforge.Bitmap("ada.bmp")})
        db.source()                       # also writes clients.c for the handheld side

    with quillforge.load("clients.pdb") as db:
        print(db.name, db.creator, db.modified)
        for record in db:                 # dicts: {"number": 1, "name": "Ada Lovelace", ...}
            print(record["name"])
            record["photo"].save_png("ada.png")
        first = db[1]                     # records are numbered from 1, as the library numbers them
        stored = db.entries(1)            # [(Field, value)] as stored, duplicates included
        for number, name in db.rows("number", "name"):  # named fields only: fewer calls
            print(number, name)

    for user in quillforge.users():       # the HotSync users of Palm Desktop
        print(user.name, user.install_folder)

The library is found through the environment variable QUILLFORGE_LIBRARY, else beside
this package, else through the system's loader (libquillforge.so.1, Quillforge.dll),
else in the build folder of the source tree that holds the package. It holds one
database at a time: opening a second one while the first is open raises
DatabaseBusyError. Every failure raises a subclass of QuillforgeError that carries the
export, its result code and meaning, and the library's own explanation. Texts are str
(stored as Windows-1252, the handheld's character set). Everything the binding reads
comes through the library's exports.
"""

import ctypes
import os
import shutil
import stat
import struct
import warnings
import zlib
from datetime import datetime, timedelta
from typing import IO, Callable, Dict, Iterator, List, Optional, Tuple, Union

from . import _codes, _text
from ._errors import (ArgumentError, BitmapError, DatabaseBusyError, FieldError, FileError, FormatError,
                      HotSyncError, LimitError, ModeError, NotFoundError, QuillforgeError, error_class)
from ._library import Library, fs_bytes, fs_text, library

__all__ = ["ArgumentError", "Bitmap", "BitmapError", "Build", "ClosedError", "Database", "DatabaseBusyError",
           "Field", "FieldError", "FileError", "FormatError", "HotSyncError", "LimitError", "ModeError",
           "NotFoundError", "QuillforgeError", "RecordNumberError", "User", "Value", "build", "install",
           "library_version", "load", "users"]

NUMBER, TEXT, BITMAP = "number", "text", "bitmap"

PathArg = Union[str, bytes, "os.PathLike[str]"]


class ClosedError(ModeError, ValueError):
    """A build or loaded database used after it was closed."""


class RecordNumberError(NotFoundError, IndexError):
    """A record number outside 1 to the number of records."""


def library_version() -> str:
    """The version of the loaded library, "major.minor.patch"."""
    number = library().PDBgetVersion()
    return "%d.%d.%d" % (number // 10000, number // 100 % 100, number % 100)


def __getattr__(name: str) -> str:
    # __version__ is the library's: the package and the library share the project's one version.
    if name == "__version__":
        try:
            return library_version()
        except OSError:
            # No library to ask: the version this package was installed with, the same one.
            from importlib import metadata
            try:
                return metadata.version("quillforge")
            except metadata.PackageNotFoundError:
                raise AttributeError("__version__: the Quillforge library was not found and the package is not "
                                     "installed") from None
    raise AttributeError("module 'quillforge' has no attribute %r" % name)


# ---------------------------------------------------------------------------------------
# Failures


_ERROR_SIZE = 1024
_error_buffer = ctypes.create_string_buffer(_ERROR_SIZE)


def _last_error(lib: Library) -> str:
    """The library's explanation of its most recent failure ("" when it gave none)."""
    length = lib.PDBgetLastError(_error_buffer, _ERROR_SIZE)
    if length <= 0:
        return ""
    if length < _ERROR_SIZE:
        return _text.message(_error_buffer[:length])
    bigger = ctypes.create_string_buffer(length + 1)
    length = min(lib.PDBgetLastError(bigger, length + 1), length)
    return _text.message(bigger[:length])


def _fail(lib: Library, export: str, code: int, detail: str,
          kind: Optional[type] = None) -> QuillforgeError:
    """The exception for export's failing code; call it before any other export runs, for
    the library's explanation is that of the most recent failure."""
    return (kind or error_class(code))(export, code, detail, _last_error(lib))


# ---------------------------------------------------------------------------------------
# Values


_PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
_INVERT = bytes(255 - b for b in range(256))


def _png_chunk(kind: bytes, data: bytes) -> bytes:
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


class Bitmap:
    """A bitmap field. To add one, name the picture file (a Windows BMP). A loaded one
    carries its pixels: width and height in pixels, row_bytes bytes per row, and rows,
    the rows top to bottom, packed 1 = black, most significant bit first."""

    def __init__(self, path: Optional[PathArg] = None, width: Optional[int] = None, height: Optional[int] = None,
                 row_bytes: Optional[int] = None, rows: Optional[bytes] = None) -> None:
        self.path, self.width, self.height, self.row_bytes, self.rows = path, width, height, row_bytes, rows

    def _key(self) -> tuple:
        return (self.path, self.width, self.height, self.row_bytes, self.rows)

    def __eq__(self, other: object) -> bool:
        return isinstance(other, Bitmap) and self._key() == other._key()

    def __hash__(self) -> int:
        return hash(self._key())

    def __repr__(self) -> str:
        if self.path is not None:
            return "Bitmap(%r)" % (os.fspath(self.path),)
        return "Bitmap(width=%r, height=%r, row_bytes=%r)" % (self.width, self.height, self.row_bytes)

    def _pixels(self) -> Tuple[int, int, int, bytes]:
        if self.rows is None or self.width is None or self.height is None or self.row_bytes is None:
            raise ArgumentError(detail="this Bitmap names a picture file, %r; only a loaded one carries pixels"
                                % (self.path,))
        return self.width, self.height, self.row_bytes, self.rows

    def black(self, x: int, y: int) -> bool:
        """Whether the pixel at (x, y), (0, 0) top left, is black."""
        width, height, row_bytes, rows = self._pixels()
        if not (0 <= x < width and 0 <= y < height):
            raise IndexError("pixel (%d, %d) is outside the %d x %d bitmap" % (x, y, width, height))
        at = y * row_bytes + x // 8
        return at < len(rows) and bool(rows[at] & (0x80 >> (x % 8)))

    def png(self) -> bytes:
        """The picture as a PNG file: 1-bit greyscale, black and white."""
        width, height, row_bytes, rows = self._pixels()
        if width <= 0 or height <= 0:
            raise ArgumentError(detail="a %d x %d bitmap has no pixels to save" % (width, height))
        used = (width + 7) // 8
        lines = []
        for y in range(height):
            row = rows[y * row_bytes:y * row_bytes + min(used, row_bytes)]
            row += bytes(used - len(row))  # pixels beyond the stored row are white
            lines.append(b"\0" + row.translate(_INVERT))  # PNG greyscale: 0 is black
        header = struct.pack(">IIBBBBB", width, height, 1, 0, 0, 0, 0)
        return (_PNG_SIGNATURE + _png_chunk(b"IHDR", header) + _png_chunk(b"IDAT", zlib.compress(b"".join(lines), 9))
                + _png_chunk(b"IEND", b""))

    def save_png(self, path: PathArg) -> str:
        """Writes the picture as a PNG file (replacing path whole or not at all); answers path."""
        data = self.png()
        _replace_file(path, lambda f: f.write(data))
        return os.fsdecode(path)


Value = Union[int, str, Bitmap]
Record = Dict[str, Value]


class Field:
    """A field of a loaded database: its ID, name and kind ("number", "text", "bitmap",
    or None for a kind the library does not know)."""

    def __init__(self, id: int, name: Optional[str], kind: Optional[str]) -> None:
        self.id, self.name, self.kind = id, name, kind

    def __eq__(self, other: object) -> bool:
        return isinstance(other, Field) and (self.id, self.name, self.kind) == (other.id, other.name, other.kind)

    def __hash__(self) -> int:
        return hash((self.id, self.name, self.kind))

    def __repr__(self) -> str:
        return "Field(%d, %r, %r)" % (self.id, self.name, self.kind)


class User:
    """A HotSync user: index, name, install folder, backup folder."""

    def __init__(self, index: int, name: str, install_folder: str, backup_folder: str) -> None:
        self.index, self.name, self.install_folder, self.backup_folder = index, name, install_folder, backup_folder

    def __repr__(self) -> str:
        return "User(%d, %r)" % (self.index, self.name)


# ---------------------------------------------------------------------------------------
# Files the binding writes itself


def _replace_file(path: PathArg, write: Callable[[IO[bytes]], object]) -> None:
    """Writes path through a unique temporary beside it, created exclusively and never
    through a link, flushed to disk and renamed over path; a failure removes the
    temporary and leaves path as it was. A path that names a link is replaced itself;
    one that names a folder, device or FIFO is refused."""
    target = os.fspath(path)
    shown = os.fsdecode(target)
    folder = os.path.dirname(os.path.abspath(target))
    mode = None
    try:
        st = os.lstat(target)
    except FileNotFoundError:
        pass
    except OSError as e:
        raise FileError(detail="cannot write %s: %s" % (shown, e.strerror)) from None
    else:
        if stat.S_ISREG(st.st_mode):
            mode = stat.S_IMODE(st.st_mode)
        elif not stat.S_ISLNK(st.st_mode):
            raise FileError(detail="cannot write %s: it is not a regular file" % shown)
    flags = os.O_WRONLY | os.O_CREAT | os.O_EXCL | getattr(os, "O_NOFOLLOW", 0) | getattr(os, "O_BINARY", 0)
    for _ in range(100):
        temporary = os.path.join(folder, ".%s.%s.qftmp" % (os.path.basename(shown), os.urandom(6).hex()))
        try:
            fd = os.open(temporary, flags, 0o666)
            break
        except FileExistsError:
            continue
        except OSError as e:
            raise FileError(detail="cannot write %s: %s" % (shown, e.strerror)) from None
    else:
        raise FileError(detail="cannot write %s: no unique temporary name beside it" % shown)
    try:
        with os.fdopen(fd, "wb") as f:
            if mode is not None and hasattr(os, "fchmod"):
                os.fchmod(f.fileno(), mode)
            write(f)
            f.flush()
            os.fsync(f.fileno())
        os.replace(temporary, target)
    except BaseException as e:
        try:
            os.remove(temporary)
        except OSError:
            pass
        if isinstance(e, OSError) and not isinstance(e, QuillforgeError):
            raise FileError(detail="cannot write %s: %s" % (shown, e.strerror or e)) from None
        raise
    if os.name != "nt":
        try:
            fd = os.open(folder, os.O_RDONLY)
        except OSError:
            return
        try:
            os.fsync(fd)
        except OSError:
            pass
        finally:
            os.close(fd)


# ---------------------------------------------------------------------------------------
# The one database the library holds

_current = None


def _claim(obj: "_OpenDatabase", export: str, what: str) -> None:
    global _current
    if _current is not None:
        raise DatabaseBusyError(export, 20, "cannot open %s: the library holds one database at a time, and %s is "
                                "still open (close it, or leave its with block, first)" % (what, _current._describe()))
    _current = obj


def _release(obj: "_OpenDatabase") -> None:
    global _current
    if _current is obj:
        _current = None


def _short(value: object) -> str:
    """A value for a message, cut to a readable length."""
    text = repr(value)
    if len(text) <= 60:
        return text
    return "%s... (%d long)" % (text[:45], len(value)) if hasattr(value, "__len__") else text[:60] + "..."  # type: ignore[arg-type]


def _with_extension(path: str, extension: str) -> str:
    """The name the library writes: the last extension replaced, or one appended. "/",
    "\\" and ":" end the search on every platform, as they do in the library."""
    text = os.fspath(path)
    for i in range(len(text) - 1, -1, -1):
        if text[i] == ".":
            return text[:i] + extension
        if text[i] in "/\\:":
            break
    return text + extension


class _OpenDatabase:
    """What a build and a loaded database share: the one database the library holds,
    released by close() or on leaving the with block."""

    _what = "%s"  # how a closed one is named in errors
    path: str
    _lib: Library

    def close(self) -> None:
        """Releases the build or the loaded database (and its file)."""
        if getattr(self, "_open", False):
            self._open = False
            self._lib.PDBclose()
            _release(self)

    def _check_open(self) -> None:
        if not getattr(self, "_open", False):
            raise ClosedError(detail=(self._what % self.path) + " is closed")

    def _describe(self) -> str:
        return self._what % self.path

    def __enter__(self) -> "_OpenDatabase":
        return self

    def __exit__(self, kind: Optional[type], value: Optional[BaseException], traceback: object) -> bool:
        self.close()
        return False


_INT_MIN, _INT_MAX = -2 ** 31, 2 ** 31 - 1
_ENCODE_TABLE = _text.ENCODE_TABLE


class Build(_OpenDatabase):
    """A build in progress (see build()). On leaving the with block the .pdb file is
    written; when the block raises, nothing is written."""

    _what = "the build of %s"

    def __init__(self, path: PathArg, creator: str, type: str, name: str) -> None:
        self.path = _with_extension(os.fsdecode(path), ".pdb")
        self._lib = library()
        self._first: Optional[Tuple[bytes, str]] = None  # (folded name, name) of the field with ID 0, once known
        self._plans: Dict[tuple, tuple] = {}  # a record's keys -> ((key, name bytes), ...) in add order
        self._sources: List[str] = []
        self._records = 0
        # The generated handheld routines carry numbers as Word (0 to 65,535): for each
        # field (by folded name), the first record that holds a larger number, and whether
        # it was told.
        self._wide: Dict[bytes, list] = {}
        self._written = False
        self._add_number, self._add_text = self._lib.PDBaddNumField, self._lib.PDBaddStrField
        self._add_record = self._lib.PDBaddRecord
        args = (fs_bytes(path), _text.to_bytes(creator, "creator"), _text.to_bytes(type, "type"),
                _text.to_bytes(name, "name"))
        _claim(self, "PDBopen", "the build of " + self.path)
        code = self._lib.PDBopen(*args)
        if code != 0:
            _release(self)
            raise _fail(self._lib, "PDBopen", code, "cannot start the build of " + self.path)
        self._open = True

    def _plan(self, keys: tuple) -> tuple:
        """The order and library names of a record's fields (checked once per set of keys)."""
        if not keys:
            raise ArgumentError(detail="a record needs at least one field")
        names = []
        for key in keys:
            if not isinstance(key, str):
                raise TypeError("field names are str, not %r" % (key,))
            names.append(_text.to_bytes(key, "field name %r" % (key,)))
        folded = [_text.field_key(raw) for raw in names]
        if len(set(folded)) != len(folded):
            raise ArgumentError(detail="a field is named twice in this record (names compare without regard to case)")
        order = list(zip(keys, names))
        if self._first is None:
            pass  # no record accepted yet: this one's first field will get ID 0
        elif self._first[0] in folded:
            order.insert(0, order.pop(folded.index(self._first[0])))
        else:
            raise ArgumentError(detail="the record has no field %r, the field with ID 0 (the first field of the "
                                "first record), which begins every record" % (self._first[1],))
        return tuple(order)

    def add(self, record: Record) -> None:
        """Adds a record: a dict of field name to int (a number, 0 or more), str (a text)
        or Bitmap (a picture file). The first field of the first record gets ID 0 and
        must be in every record (ArgumentError otherwise); it is added first whatever its
        place in the dict. A record the library refuses is not added, and the build goes
        on."""
        if not self._open:
            self._check_open()
        keys = tuple(record)
        plan = self._plans.get(keys)
        if plan is None:
            if len(self._plans) >= 4096:  # records of ever new shapes: keep the cache small
                self._plans.clear()
            plan = self._plans[keys] = self._plan(keys)
        # The hot path: exact ints and strs inline, everything else through _add_other.
        add_number, add_text, encode, table = self._add_number, self._add_text, _text.charmap_encode, _ENCODE_TABLE
        wide = None
        for key, raw in plan:
            value = record[key]
            kind = type(value)
            if kind is int:
                if not -2147483648 <= value <= 2147483647:
                    raise ArgumentError(detail="field %r: %d is outside the range of a 32-bit number" % (key, value))
                code = add_number(raw, value)
                if code != 0:
                    raise _fail(self._lib, "PDBaddNumField", code, "field %r (value %s)" % (key, _short(value)))
                if value > 65535:
                    wide = (wide or []) + [(key, raw, value)]
            elif kind is str:
                try:
                    data = encode(value, "strict", table)[0]
                except UnicodeEncodeError:
                    data = _text.to_bytes(value, "field %r" % (key,))  # raises, saying which character
                code = add_text(raw, data)
                if code != 0:
                    raise _fail(self._lib, "PDBaddStrField", code, "field %r (value %s)" % (key, _short(value)))
            else:
                export, code = self._add_other(key, raw, value)
                if code != 0:
                    raise _fail(self._lib, export, code, "field %r (value %s)" % (key, _short(value)))
                if export == "PDBaddNumField" and int(value) > 65535:  # type: ignore[call-overload]
                    wide = (wide or []) + [(key, raw, int(value))]  # type: ignore[call-overload]
        code = self._add_record()
        if code != 0:
            raise _fail(self._lib, "PDBaddRecord", code, "the record was refused")
        self._records += 1
        if self._first is None:
            # The first record accepted fixes the field with ID 0; the orders planned
            # before it knew none.
            self._first = (_text.field_key(plan[0][1]), plan[0][0])
            self._plans.clear()
        if wide:
            for key, raw, value in wide:
                folded = _text.field_key(raw)
                if folded not in self._wide:
                    self._wide[folded] = [key, self._records, value, False]
            if self._sources:
                self._warn_wide()

    def _warn_wide(self) -> None:
        """Warns, once per field, of a number above 65,535 in a database whose developer
        source is written: its routines read such a number cut to its low 16 bits."""
        for entry in self._wide.values():
            name, record, value, told = entry
            if not told:
                entry[3] = True
                warnings.warn("field %r of record %d: %d is above 65,535; the routines of the developer source %s "
                              "carry numbers as Word (0 to 65,535) and read it cut to its low 16 bits"
                              % (name, record, value, self._sources[-1]), UserWarning, stacklevel=3)

    def _add_other(self, key: str, raw: bytes, value: object) -> Tuple[str, int]:
        lib = self._lib
        if isinstance(value, bool) or value is None:
            raise TypeError("field %r: %r is neither a number, a text nor a Bitmap" % (key, value))
        if isinstance(value, int):
            number = int(value)
            if not _INT_MIN <= number <= _INT_MAX:
                raise ArgumentError(detail="field %r: %d is outside the range of a 32-bit number" % (key, number))
            return "PDBaddNumField", lib.PDBaddNumField(raw, number)
        if isinstance(value, (str, bytes, bytearray)):
            return "PDBaddStrField", lib.PDBaddStrField(raw, _text.to_bytes(value, "field %r" % (key,)))
        if isinstance(value, os.PathLike):
            value = Bitmap(value)
        if isinstance(value, Bitmap):
            if value.path is None:
                raise ArgumentError(detail="field %r: a Bitmap to add needs the path of its picture file" % (key,))
            return "PDBaddBmpField", lib.PDBaddBmpField(raw, fs_bytes(value.path))
        raise TypeError("field %r: %r is neither a number, a text nor a Bitmap" % (key, value))

    def source(self) -> str:
        """Writes the developer C source for the handheld beside the .pdb file; answers
        its path."""
        self._check_open()
        code = self._lib.PDBcDevelopper()
        if code != 0:
            raise _fail(self._lib, "PDBcDevelopper", code, "cannot write the developer source")
        path = _with_extension(self.path, ".c")
        self._sources.append(path)
        self._warn_wide()
        return path

    def write(self) -> str:
        """Writes the .pdb file now (leaving the with block does it too); answers its path."""
        self._check_open()
        code = self._lib.PDBbuild()
        if code != 0:
            raise _fail(self._lib, "PDBbuild", code, "cannot write " + self.path)
        self._written = True
        return self.path

    def __enter__(self) -> "Build":
        return self

    def __exit__(self, kind: Optional[type], value: Optional[BaseException], traceback: object) -> bool:
        try:
            if kind is None and not self._written:
                self.write()
            elif kind is not None:
                # An abandoned build leaves no developer source of its own behind.
                for path in self._sources:
                    try:
                        os.remove(path)
                    except OSError:
                        pass
        finally:
            self.close()
        return False


def build(path: PathArg, creator: str, type: str, name: str) -> Build:
    """Starts a build of the database file path (its extension becomes .pdb): use it as a
    context manager, add() each record, and the file is written at the end of the block."""
    return Build(path, creator=creator, type=type, name=name)


_PALM_EPOCH = datetime(1904, 1, 1)


def _palm_date(seconds: int) -> Optional[datetime]:
    """A header date (seconds since 1904-01-01, the handheld's local time) as a naive
    datetime; None for 0, which means never."""
    return _PALM_EPOCH + timedelta(seconds=seconds) if seconds else None


class Database(_OpenDatabase):
    """A loaded database (see load()): a sequence of records numbered from 1, as the
    library numbers them (record 0 is the system record, which lists the fields).

    fields                -- the Field of each field ID
    name, type, creator   -- the header's texts
    attributes, version   -- the header's attribute bits and version
    created, modified, backed_up -- the header's dates (naive datetimes, None for never)
    modification_number   -- the header's modification number
    """

    _what = "%s"

    def __init__(self, path: PathArg) -> None:
        self.path = os.fsdecode(path)
        lib = self._lib = library()
        _claim(self, "PDBload", self.path)
        code = lib.PDBload(fs_bytes(path))
        if code != 0:
            _release(self)
            raise _fail(lib, "PDBload", code, "cannot load " + self.path)
        self._open = True
        try:
            self._describe_database()
        except BaseException:
            self.close()
            raise
        # Reused by every query: one buffer for texts, one for bitmap rows, one int each;
        # the buffers start small and grow to the largest text or bitmap met.
        self._text = ctypes.create_string_buffer(256)
        self._rows = ctypes.create_string_buffer(512)
        self._int = ctypes.c_int()
        self._int_ref = ctypes.byref(self._int)
        self._id = ctypes.c_int()
        self._id_ref = ctypes.byref(self._id)
        self._size = ctypes.c_int(), ctypes.c_int(), ctypes.c_int()
        self._size_refs = tuple(ctypes.byref(v) for v in self._size)
        self._read: Optional[Callable[[int], Record]] = None

    def _header_text(self, export: str) -> str:
        function = getattr(self._lib, export)
        buffer, length = ctypes.create_string_buffer(64), ctypes.c_int()
        code = function(buffer, 64, ctypes.byref(length))
        if code == 34 and length.value >= 64:
            buffer = ctypes.create_string_buffer(length.value + 1)
            code = function(buffer, length.value + 1, ctypes.byref(length))
        if code != 0:
            raise _fail(self._lib, export, code, "the header of " + self.path)
        return _text.to_text(buffer[:length.value])

    def _header_number(self, export: str, unsigned: bool = False) -> int:
        value = ctypes.c_uint() if unsigned else ctypes.c_int()
        code = getattr(self._lib, export)(ctypes.byref(value))
        if code != 0:
            raise _fail(self._lib, export, code, "the header of " + self.path)
        return value.value

    def _describe_database(self) -> None:
        lib = self._lib
        self.name = self._header_text("PDBgetDbName")
        self.type = self._header_text("PDBgetDbType")
        self.creator = self._header_text("PDBgetDbCreator")
        self.attributes = self._header_number("PDBgetDbAttributes")
        self.version = self._header_number("PDBgetDbVersion")
        self.created = _palm_date(self._header_number("PDBgetDbCreationDate", True))
        self.modified = _palm_date(self._header_number("PDBgetDbModificationDate", True))
        self.backed_up = _palm_date(self._header_number("PDBgetDbBackupDate", True))
        self.modification_number = self._header_number("PDBgetDbModificationNumber", True)
        self.fields: List[Field] = []
        buffer, length = ctypes.create_string_buffer(256), ctypes.c_int()
        for field_id in range(lib.PDBgetFieldCount()):
            code = lib.PDBgetFieldNameWithID(field_id, buffer, 256, ctypes.byref(length))
            if code == 34 and length.value >= 256:
                buffer = ctypes.create_string_buffer(length.value + 1)
                code = lib.PDBgetFieldNameWithID(field_id, buffer, length.value + 1, ctypes.byref(length))
            if code != 0:
                raise _fail(lib, "PDBgetFieldNameWithID", code, "%s: field %d" % (self.path, field_id))
            if lib.PDBgetIsNumFieldWithID(field_id) == 1:
                kind: Optional[str] = NUMBER
            elif lib.PDBgetIsStrFieldWithID(field_id) == 1:
                kind = TEXT
            elif lib.PDBgetIsBmpFieldWithID(field_id) == 1:
                kind = BITMAP
            else:
                kind = None
            self.fields.append(Field(field_id, _text.to_text(buffer[:length.value]), kind))
        self._kinds = [f.kind for f in self.fields]
        self._names = [f.name for f in self.fields]

    def __len__(self) -> int:
        self._check_open()
        return max(self._lib.PDBgetRecordCount() - 1, 0)

    def __getitem__(self, number: int) -> Record:
        count = len(self)
        if not isinstance(number, int) or isinstance(number, bool):
            raise TypeError("records are numbered by int, from 1")
        if number < 0:
            number += count + 1
        if not 1 <= number <= count:
            raise RecordNumberError(detail="record %d: the records are numbered 1 to %d" % (number, count))
        return self._record(number)

    def __iter__(self) -> Iterator[Record]:
        count = len(self)
        read = self._read or self._reader()
        self._read = read
        for number in range(1, count + 1):
            yield read(number)

    def rows(self, *names: str) -> Iterator[Tuple[Optional[Value], ...]]:
        """The named fields of every record, as tuples in the order named: each the value
        the record's dict holds under that name, None where the record has none. Faster
        than the dicts when a few fields are wanted: one query per field, by field ID.
        A name that is no field of the database raises NotFoundError."""
        count = len(self)
        wanted = []
        for name in names:
            key = _text.field_key(_text.to_bytes(name, "field name %r" % (name,)))
            found = [f for f in self.fields if _text.field_key(_text.to_bytes(f.name or "", "")) == key]
            if not found:
                raise NotFoundError(detail="%s has no field %r" % (self.path, name))
            wanted.append(found)
        read = self._read or self._reader()
        self._read = read
        if any(len(found) > 1 for found in wanted):
            # Two fields of one name: the dict's value is whichever comes first in the record.
            for number in range(1, count + 1):
                record = read(number)
                yield tuple(record.get(found[0].name) for found in wanted)  # type: ignore[arg-type]
            return
        lib, path = self._lib, self.path
        select = lib.PDBgetRecord
        number_of, text_of = lib.PDBgetNumFieldWithID, lib.PDBgetStrFieldWithIDEx
        value, value_ref, length, length_ref = self._size[1], self._size_refs[1], self._size[0], self._size_refs[0]
        decode, table = _text.charmap_decode, _text.DECODE_TABLE
        plan = [(found[0].id, (NUMBER, TEXT, BITMAP, None).index(found[0].kind)) for found in wanted]
        text, text_size = self._text, len(self._text)
        for number in range(1, count + 1):
            code = select(number)
            if code != 0:
                raise _fail(lib, "PDBgetRecord", code, "record %d of %s" % (number, path))
            row: List[Optional[Value]] = []
            for field_id, kind in plan:
                if kind == 0:
                    if number_of(field_id, value_ref) != 0:
                        break
                    row.append(value.value)
                elif kind == 1:
                    code = text_of(field_id, text, text_size, length_ref)
                    if code == 34 and length.value >= text_size:
                        text = self._text = ctypes.create_string_buffer(length.value + 1)
                        text_size = len(text)
                        code = text_of(field_id, text, text_size, length_ref)
                    if code != 0:
                        break
                    row.append(decode(text.value, "strict", table)[0])
                elif kind == 2:
                    picture = self._bitmap_by_id(field_id)
                    if picture is None:
                        break
                    row.append(picture)
                else:
                    row.append(None)  # a kind the library does not know: no dict holds it either
            else:
                yield tuple(row)
                continue
            # Not found, or damaged: the record walk tells which (and raises for damage).
            record = read(number)
            yield tuple(record.get(found[0].name) for found in wanted)  # type: ignore[arg-type]

    def _bitmap_by_id(self, field_id: int) -> Optional[Bitmap]:
        """Field field_id's picture in the selected record; None when the query fails."""
        bitmap_of = self._lib.PDBgetBmpFieldWithID
        code = bitmap_of(field_id, *self._size_refs, self._rows, len(self._rows))
        width, height, row_bytes = (v.value for v in self._size)
        if code == 34 and row_bytes * height >= len(self._rows):
            self._rows = ctypes.create_string_buffer(max(row_bytes * height, 1))
            code = bitmap_of(field_id, *self._size_refs, self._rows, len(self._rows))
        if code != 0:
            return None
        return Bitmap(width=width, height=height, row_bytes=row_bytes, rows=self._rows[:row_bytes * height])

    def entries(self, number: int) -> List[Tuple[Field, Optional[Value]]]:
        """Record number's field entries in the order the record stores them, duplicates
        included: (Field, value) each. An entry whose ID is no field of the database comes
        as (Field(id, None, None), None)."""
        count = len(self)
        if not isinstance(number, int) or isinstance(number, bool):
            raise TypeError("records are numbered by int, from 1")
        if not 1 <= number <= count:
            raise RecordNumberError(detail="record %d: the records are numbered 1 to %d" % (number, count))
        out: List[Tuple[Field, Optional[Value]]] = []
        for index in range(self._select(number)):
            field_id = self._entry_field(index)
            if field_id < 0:
                raise self._damaged(number, index)
            if 0 <= field_id < len(self.fields) and self.fields[field_id].kind is not None:
                out.append((self.fields[field_id], self._entry_value(number, index, self.fields[field_id])))
            else:
                out.append((Field(field_id, None, None), None))
        return out

    def _select(self, number: int) -> int:
        """Selects record number; answers its count of field entries."""
        lib = self._lib
        code = lib.PDBgetRecord(number)
        if code != 0:
            raise _fail(lib, "PDBgetRecord", code, "record %d of %s" % (number, self.path))
        code = lib.PDBgetEntryCount(self._int_ref)
        if code != 0:
            raise _fail(lib, "PDBgetEntryCount", code, "record %d of %s" % (number, self.path))
        return self._int.value

    def _entry_field(self, index: int) -> int:
        code = self._lib.PDBgetEntryFieldID(index, self._id_ref)
        if code != 0:
            raise _fail(self._lib, "PDBgetEntryFieldID", code, "entry %d of %s" % (index, self.path))
        return self._id.value

    def _record(self, number: int) -> Record:
        """Record number as a dict: each field's first entry, in stored order."""
        if self._read is None:
            self._read = self._reader()
        return self._read(number)

    def _reader(self) -> Callable[[int], Record]:
        """The reader of records as dicts. Every call of the loop is an export, so all it
        uses is bound once here (a closure's variables are the cheapest to reach)."""
        lib, path = self._lib, self.path
        select, entry_count, entry_field = lib.PDBgetRecord, lib.PDBgetEntryCount, lib.PDBgetEntryFieldID
        number_of, text_of = lib.PDBgetEntryNumField, lib.PDBgetEntryStrField
        count, count_ref, ident, id_ref = self._int, self._int_ref, self._id, self._id_ref
        value, value_ref = self._size[1], self._size_refs[1]
        length_ref = self._size_refs[0]
        decode, table = _text.charmap_decode, _text.DECODE_TABLE
        # Per field ID: (name, 0 number / 1 text / 2 bitmap); a kind the library does not know is left out.
        plan = {f.id: (f.name, (NUMBER, TEXT, BITMAP).index(f.kind)) for f in self.fields if f.kind is not None}
        find = plan.get
        text, text_size = self._text, len(self._text)

        def read(number: int) -> Record:
            nonlocal text, text_size
            code = select(number)
            if code != 0:
                raise _fail(lib, "PDBgetRecord", code, "record %d of %s" % (number, path))
            code = entry_count(count_ref)
            if code != 0:
                raise _fail(lib, "PDBgetEntryCount", code, "record %d of %s" % (number, path))
            record: Record = {}
            for index in range(count.value):
                code = entry_field(index, id_ref)
                if code != 0:
                    raise _fail(lib, "PDBgetEntryFieldID", code, "record %d, entry %d of %s" % (number, index, path))
                field = find(ident.value)
                if field is None:
                    if ident.value < 0:
                        raise self._damaged(number, index)
                    continue  # no field of this database: the record walk lists it, a dict has no name for it
                name, kind = field
                if name in record:
                    continue  # a repeated entry or name: the first one is the field's value, as in the queries
                if kind == 0:
                    code = number_of(index, value_ref)
                    if code != 0:
                        raise _fail(lib, "PDBgetEntryNumField", code, self._where(number, ident.value), FormatError)
                    record[name] = value.value
                elif kind == 1:
                    code = text_of(index, text, text_size, length_ref)
                    if code == 0:
                        record[name] = decode(text.value, "strict", table)[0]
                    else:
                        record[name] = self._long_text(code, number, index, ident.value)
                        text, text_size = self._text, len(self._text)
                else:
                    record[name] = self._entry_bitmap(number, index, ident.value)
            return record

        return read

    def _damaged(self, number: int, index: int) -> QuillforgeError:
        """The error for an entry listed under -1: the rest of the record, whose type byte
        is no digit. Its value query answers why."""
        code = self._lib.PDBgetEntryNumField(index, self._int_ref)
        return _fail(self._lib, "PDBgetEntryNumField", code or 17,
                     "record %d, entry %d of %s" % (number, index, self.path), FormatError)

    def _where(self, number: int, field_id: int) -> str:
        return "record %d, field %r of %s" % (number, self._names[field_id], self.path)

    def _entry_value(self, number: int, index: int, field: Field) -> Value:
        lib = self._lib
        if field.kind == NUMBER:
            code = lib.PDBgetEntryNumField(index, self._int_ref)
            if code != 0:
                raise _fail(lib, "PDBgetEntryNumField", code, self._where(number, field.id), FormatError)
            return self._int.value
        if field.kind == TEXT:
            length = self._size[0]
            code = lib.PDBgetEntryStrField(index, self._text, len(self._text), self._size_refs[0])
            if code == 0:
                return _text.to_text(self._text[:length.value])
            return self._long_text(code, number, index, field.id)
        return self._entry_bitmap(number, index, field.id)

    def _long_text(self, code: int, number: int, index: int, field_id: int) -> str:
        """A text entry that did not fit the buffer (34), or a failure to raise."""
        length = self._size[0]
        if code == 34 and length.value >= len(self._text):
            self._text = ctypes.create_string_buffer(length.value + 1)
            code = self._lib.PDBgetEntryStrField(index, self._text, len(self._text), self._size_refs[0])
            if code == 0:
                return _text.to_text(self._text[:length.value])
        raise _fail(self._lib, "PDBgetEntryStrField", code, self._where(number, field_id), FormatError)

    def _entry_bitmap(self, number: int, index: int, field_id: int) -> Bitmap:
        lib = self._lib
        width, height, row_bytes = self._size
        code = lib.PDBgetEntryBmpField(index, *self._size_refs, self._rows, len(self._rows))
        if code == 34 and row_bytes.value * height.value >= len(self._rows):
            self._rows = ctypes.create_string_buffer(max(row_bytes.value * height.value, 1))
            code = lib.PDBgetEntryBmpField(index, *self._size_refs, self._rows, len(self._rows))
        if code != 0:
            raise _fail(lib, "PDBgetEntryBmpField", code, self._where(number, field_id), FormatError)
        return Bitmap(width=width.value, height=height.value, row_bytes=row_bytes.value,
                      rows=self._rows[:row_bytes.value * height.value])

    def __enter__(self) -> "Database":
        return self


def load(path: PathArg) -> Database:
    """Loads a .pdb file: use it as a context manager; iterate its records as dicts, or
    index them by record number (1 to len)."""
    return Database(path)


# ---------------------------------------------------------------------------------------
# HotSync


def _user_info(lib: Library, index: int) -> Tuple[int, Optional[User]]:
    """(code, User or None) for user index."""
    for size in (4096, 65536):
        buffers = [ctypes.create_string_buffer(size) for _ in range(3)]
        code = lib.PDBgetUserInfoEx(index, buffers[0], size, buffers[1], size, buffers[2], size)
        if code != 34:
            break
    if code != 0:
        return code, None
    name, install, backup = (b.value for b in buffers)
    return 0, User(index, _text.to_text(name), fs_text(install), fs_text(backup))


def users() -> List[User]:
    """The HotSync users that Palm Desktop knows, as the library read them when it was
    loaded. Raises HotSyncError (codes 28, 30 or 31) when Palm Desktop or its users are
    not found."""
    lib = library()
    count = lib.PDBgetUserCount()
    if count <= 0:
        code, _ = _user_info(lib, 0)
        raise _fail(lib, "PDBgetUserInfoEx", code or 31, "no HotSync user", HotSyncError)
    out = []
    for index in range(count):
        code, user = _user_info(lib, index)
        if code != 0 or user is None:
            raise _fail(lib, "PDBgetUserInfoEx", code, "user %d" % index)
        out.append(user)
    return out


def install(path: PathArg, user: Union[User, str, int]) -> str:
    """Copies the .pdb file into a HotSync user's install folder (user: a User, a name
    or an index) and raises the user's install flag; answers the copy's path."""
    found = users()
    if not isinstance(user, User):
        match = [u for u in found if u.name == user] or [u for u in found if isinstance(user, int) and u.index == user]
        if not match:
            raise ArgumentError(detail="no HotSync user is named or numbered %r" % (user,))
        user = match[0]
    if not os.path.isdir(user.install_folder):
        # Palm Desktop makes the install folder with the user; make it when only it is missing.
        if not os.path.isdir(os.path.dirname(user.install_folder)):
            raise FileError(detail="the install folder of %s, %s, does not exist, nor the user's folder above it"
                            % (user.name, user.install_folder))
        os.mkdir(user.install_folder)
    target = os.path.join(user.install_folder, os.path.basename(os.fsdecode(path)))
    try:
        source = open(path, "rb")
    except OSError as e:
        raise FileError(detail="cannot read %s: %s" % (os.fsdecode(path), e.strerror)) from None
    with source:
        _replace_file(target, lambda f: shutil.copyfileobj(source, f, 1 << 20))
    lib = library()
    code = lib.PDBsetInstallFlag(user.index)
    if code != 0:
        error = _fail(lib, "PDBsetInstallFlag", code, "cannot raise the install flag of %s" % user.name)
        os.remove(target)
        raise error
    return target

