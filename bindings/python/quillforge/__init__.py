"""Quillforge for Python: build and read Palm OS database files (.pdb) through the
Quillforge library.

    import quillforge

    with quillforge.build("clients.pdb", creator="ABCD", type="DATA", name="Clients") as db:
        db.add({"number": 1, "name": "Ada Lovelace", "photo": quillforge.Bitmap("ada.bmp")})
        db.source()                       # also writes clients.c for the handheld side

    with quillforge.load("clients.pdb") as db:
        for record in db:                 # dicts: {"number": 1, "name": "Ada Lovelace", ...}
            print(record["name"])
        first = db[1]                     # records are numbered from 1, as the library numbers them

    for user in quillforge.users():       # the HotSync users of Palm Desktop
        print(user.name, user.install_folder)

The library is found through the environment variable QUILLFORGE_LIBRARY, else beside
this package, else in the build folder of the source tree. It holds one database at a
time: opening a second one while the first is open raises DatabaseBusyError. Every
failure of the library raises QuillforgeError with the export, its result code and the
code's meaning. Texts are str (stored as Windows-1252, the handheld's character set).
"""

import ctypes
import os
import shutil
import tempfile
import warnings

from . import _codes, _pdbfile, _text
from ._library import fs_bytes, library

__all__ = ["Bitmap", "Build", "Database", "DatabaseBusyError", "Field", "QuillforgeError", "User", "build",
           "install", "load", "users"]

NUMBER, TEXT, BITMAP = "number", "text", "bitmap"


class QuillforgeError(Exception):
    """A library export answered a failure.

    export  -- the export's name, e.g. "PDBaddNumField"
    code    -- its result code, e.g. 8
    meaning -- the code's meaning, from the library's table of result codes
    name    -- the code's name, e.g. "QF_E_ADD_NUMERIC"
    detail  -- what the binding was doing
    """

    def __init__(self, export, code, detail=""):
        self.export, self.code, self.detail = export, code, detail
        self.meaning, self.name = _codes.meaning(code), _codes.name(code)
        text = "%s answered %d (%s)" % (export, code, self.meaning)
        super().__init__("%s: %s" % (detail, text) if detail else text)


class DatabaseBusyError(QuillforgeError):
    """The library already holds a database: it holds one at a time."""


class Bitmap:
    """A bitmap field. To add one, name the picture file (a Windows BMP); a loaded one
    carries its width and height in pixels (its pixels: `quillforge dump --images`)."""

    def __init__(self, path=None, width=None, height=None):
        self.path, self.width, self.height = path, width, height

    def __eq__(self, other):
        return isinstance(other, Bitmap) and (self.path, self.width, self.height) == (other.path, other.width, other.height)

    def __repr__(self):
        if self.path is not None:
            return "Bitmap(%r)" % (os.fspath(self.path),)
        return "Bitmap(width=%r, height=%r)" % (self.width, self.height)


class Field:
    """A field of a loaded database: its ID, name and kind ("number", "text", "bitmap")."""

    def __init__(self, id, name, kind):
        self.id, self.name, self.kind = id, name, kind

    def __repr__(self):
        return "Field(%d, %r, %r)" % (self.id, self.name, self.kind)


class User:
    """A HotSync user: index, name, install folder, backup folder."""

    def __init__(self, index, name, install_folder, backup_folder):
        self.index, self.name, self.install_folder, self.backup_folder = index, name, install_folder, backup_folder

    def __repr__(self):
        return "User(%d, %r)" % (self.index, self.name)


# The build or loaded database the library holds, or None.
_current = None


def _claim(obj, export, what):
    global _current
    if _current is not None:
        raise DatabaseBusyError(export, 20, "cannot open %s: the library holds one database at a time, and %s is "
                                "still open (close it, or leave its with block, first)" % (what, _current._describe()))
    _current = obj


def _release(obj):
    global _current
    if _current is obj:
        _current = None


def _short(value):
    """A value for a message, cut to a readable length."""
    text = repr(value)
    if len(text) <= 60:
        return text
    return "%s... (%d long)" % (text[:45], len(value)) if hasattr(value, "__len__") else text[:60] + "..."


def _with_extension(path, extension):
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

    def close(self):
        """Releases the build or the loaded database (and its file)."""
        if getattr(self, "_open", False):
            self._open = False
            self._lib.PDBclose()
            _release(self)

    def _check_open(self):
        if not getattr(self, "_open", False):
            raise ValueError((self._what % self.path) + " is closed")

    def __enter__(self):
        return self

    def __exit__(self, kind, value, traceback):
        self.close()
        return False


class Build(_OpenDatabase):
    """A build in progress (see build()). On leaving the with block the .pdb file is
    written; when the block raises, nothing is written."""

    _what = "the build of %s"

    def __init__(self, path, creator, type, name):
        self.path = _with_extension(path, ".pdb")
        self._lib = library()
        self._first = None  # (folded name, name) of the field with ID 0
        self._sources = []
        self._records = 0
        # The generated handheld routines carry numbers as Word (0 to 65,535): for each
        # field, the first record that holds a larger number, and whether it was told.
        self._wide = {}
        args = (fs_bytes(path), _text.to_bytes(creator, "creator"), _text.to_bytes(type, "type"),
                _text.to_bytes(name, "name"))
        _claim(self, "PDBopen", "the build of " + self.path)
        code = self._lib.PDBopen(*args)
        if code != 0:
            _release(self)
            raise QuillforgeError("PDBopen", code, "cannot start the build of " + self.path)
        self._open = True

    def _describe(self):
        return "the build of " + self.path

    def add(self, record):
        """Adds a record: a dict of field name to int (a number, 0 or more), str (a text)
        or Bitmap (a picture file). The first field of the first record gets ID 0 and
        must be in every record (ValueError otherwise); it is added first whatever its
        place in the dict. A record the library refuses is not added, and the build goes
        on."""
        self._check_open()
        if not record:
            raise ValueError("a record needs at least one field")
        items = [(_text.to_bytes(name, "field name %r" % (name,)), name, value) for name, value in record.items()]
        keys = [_text.field_key(raw) for raw, _, _ in items]
        if len(set(keys)) != len(keys):
            raise ValueError("a field is named twice in this record (names compare without regard to case)")
        if self._first is None:
            self._first = (keys[0], items[0][1])
        elif self._first[0] in keys:
            at = keys.index(self._first[0])
            items.insert(0, items.pop(at))
        else:
            raise ValueError("the record has no field %r, the field with ID 0 (the first field of the first record), "
                             "which begins every record" % (self._first[1],))
        for raw, name, value in items:
            code = self._add_field(raw, name, value)
            if code != 0:
                raise QuillforgeError(self._add_export(value), code, "field %r (value %s)" % (name, _short(value)))
        code = self._lib.PDBaddRecord()
        if code != 0:
            raise QuillforgeError("PDBaddRecord", code, "the record was refused")
        self._records += 1
        for raw, name, value in items:
            if isinstance(value, int) and value > 65535 and _text.field_key(raw) not in self._wide:
                self._wide[_text.field_key(raw)] = [name, self._records, value, False]
        if self._sources:
            self._warn_wide()

    def _warn_wide(self):
        for entry in self._wide.values():
            name, record, value, told = entry
            if not told:
                entry[3] = True
                warnings.warn("field %r of record %d: %d is above 65,535; the routines of the developer source %s "
                              "carry numbers as Word (0 to 65,535) and read it cut to its low 16 bits"
                              % (name, record, value, self._sources[-1]), UserWarning, stacklevel=3)

    @staticmethod
    def _add_export(value):
        if isinstance(value, Bitmap) or isinstance(value, os.PathLike):
            return "PDBaddBmpField"
        return "PDBaddNumField" if isinstance(value, int) else "PDBaddStrField"

    def _add_field(self, raw, name, value):
        if isinstance(value, bool) or value is None:
            raise TypeError("field %r: %r is neither a number, a text nor a Bitmap" % (name, value))
        if isinstance(value, int):
            if not -2**31 <= value < 2**31:
                raise ValueError("field %r: %d is outside the range of a 32-bit number" % (name, value))
            return self._lib.PDBaddNumField(raw, value)
        if isinstance(value, (str, bytes, bytearray)):
            return self._lib.PDBaddStrField(raw, _text.to_bytes(value, "field %r" % (name,)))
        if isinstance(value, os.PathLike):
            value = Bitmap(value)
        if isinstance(value, Bitmap):
            if value.path is None:
                raise ValueError("field %r: a Bitmap to add needs the path of its picture file" % (name,))
            return self._lib.PDBaddBmpField(raw, fs_bytes(value.path))
        raise TypeError("field %r: %r is neither a number, a text nor a Bitmap" % (name, value))

    def source(self):
        """Writes the developer C source for the handheld beside the .pdb file; answers
        its path."""
        self._check_open()
        code = self._lib.PDBcDevelopper()
        if code != 0:
            raise QuillforgeError("PDBcDevelopper", code, "cannot write the developer source")
        path = _with_extension(self.path, ".c")
        self._sources.append(path)
        self._warn_wide()
        return path

    def write(self):
        """Writes the .pdb file now (leaving the with block does it too); answers its path."""
        self._check_open()
        code = self._lib.PDBbuild()
        if code != 0:
            raise QuillforgeError("PDBbuild", code, "cannot write " + self.path)
        self._written = True
        return self.path

    def __exit__(self, kind, value, traceback):
        try:
            if kind is None and not getattr(self, "_written", False):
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


def build(path, creator, type, name):
    """Starts a build of the database file path (its extension becomes .pdb): use it as a
    context manager, add() each record, and the file is written at the end of the block."""
    return Build(path, creator=creator, type=type, name=name)


class Database(_OpenDatabase):
    """A loaded database (see load()): a sequence of records numbered from 1, as the
    library numbers them (record 0 is the system record, which lists the fields)."""

    def __init__(self, path):
        self.path = os.fspath(path)
        self._lib = library()
        # The file itself first: the library holds a loaded file unshared.
        try:
            self._file = _pdbfile.PdbFile(path)
            stored = self._file.fields()
        except (OSError, _pdbfile.FormatError):
            self._file = None
            stored = []
        _claim(self, "PDBload", self.path)
        code = self._lib.PDBload(fs_bytes(path))
        if code != 0:
            _release(self)
            raise QuillforgeError("PDBload", code, "cannot load " + self.path)
        self._open = True
        if self._file is None or len(stored) != self._lib.PDBgetFieldCount():
            self.close()
            raise QuillforgeError("PDBload", 1, "%s: the system record cannot be read" % self.path)
        self.fields = []
        for i, (kind, raw) in enumerate(stored):
            if self._lib.PDBgetIsNumFieldWithID(i) == 1:
                kind = NUMBER
            elif self._lib.PDBgetIsStrFieldWithID(i) == 1:
                kind = TEXT
            else:
                kind = BITMAP if kind == 2 else None
            self.fields.append(Field(i, _text.to_text(raw), kind))
        self.name = _text.to_text(self._file.name)
        self.type = _text.to_text(self._file.type)
        self.creator = _text.to_text(self._file.creator)
        self.created, self.modified = self._file.created, self._file.modified

    def _describe(self):
        return self.path

    def __len__(self):
        self._check_open()
        return max(self._lib.PDBgetRecordCount() - 1, 0)

    def __getitem__(self, number):
        count = len(self)
        if not isinstance(number, int):
            raise TypeError("records are numbered by int, from 1")
        if number < 0:
            number += count + 1
        if not 1 <= number <= count:
            raise IndexError("record %d: the records are numbered 1 to %d" % (number, count))
        return self._record(number)

    def __iter__(self):
        for number in range(1, len(self) + 1):
            yield self._record(number)

    def _record(self, number):
        code = self._lib.PDBgetRecord(number)
        if code != 0:
            raise QuillforgeError("PDBgetRecord", code, "record %d" % number)
        content = self._file.record(number)
        found = _pdbfile.entries(content)
        record, seen = {}, set()
        for position, (field_id, _start, _length) in enumerate(found):
            if field_id >= len(self.fields) or field_id in seen:
                continue
            seen.add(field_id)
            field = self.fields[field_id]
            if field.name in record or field.kind is None:
                continue  # a repeated name is reached by the first field of that name only
            if field.kind == NUMBER:
                value = ctypes.c_int()
                code = self._lib.PDBgetNumFieldWithID(field_id, ctypes.byref(value))
                if code != 0:
                    raise QuillforgeError("PDBgetNumFieldWithID", code, "record %d, field %r" % (number, field.name))
                record[field.name] = value.value
            elif field.kind == TEXT:
                text = ctypes.c_char_p()  # the buffer belongs to the library: never freed
                code = self._lib.PDBgetStrFieldWithID(field_id, ctypes.byref(text))
                if code != 0:
                    raise QuillforgeError("PDBgetStrFieldWithID", code, "record %d, field %r" % (number, field.name))
                record[field.name] = _text.to_text(text.value or b"")
            else:
                width, height = _pdbfile.bitmap_size(content, found, position)
                record[field.name] = Bitmap(width=width, height=height)
        return record



def load(path):
    """Loads a .pdb file: use it as a context manager; iterate its records as dicts, or
    index them by record number (1 to len)."""
    return Database(path)


def _user_info(lib, index):
    """(code, User or None) for user index."""
    if lib.PDBgetUserInfoEx is not None:
        for size in (4096, 65536):
            buffers = [ctypes.create_string_buffer(size) for _ in range(3)]
            code = lib.PDBgetUserInfoEx(index, buffers[0], size, buffers[1], size, buffers[2], size)
            if code != 34:
                break
    else:
        # The older export takes no sizes: buffers far beyond its documented needs.
        size = 65536
        buffers = [ctypes.create_string_buffer(size) for _ in range(3)]
        pointers = [ctypes.c_char_p(ctypes.addressof(b)) for b in buffers]
        code = lib.PDBgetUserInfo(index, *[ctypes.byref(p) for p in pointers])
    if code != 0:
        return code, None
    name, install, backup = (b.value for b in buffers)
    return 0, User(index, _text.to_text(name), os.fsdecode(install), os.fsdecode(backup))


def users():
    """The HotSync users that Palm Desktop knows, as the library read them when it was
    loaded. Raises QuillforgeError (28, 30 or 31) when Palm Desktop or its users are not
    found."""
    lib = library()
    export = "PDBgetUserInfoEx" if lib.PDBgetUserInfoEx is not None else "PDBgetUserInfo"
    count = lib.PDBgetUserCount()
    if count <= 0:
        code, _ = _user_info(lib, 0)
        raise QuillforgeError(export, code or 31, "no HotSync user")
    out = []
    for index in range(count):
        code, user = _user_info(lib, index)
        if code != 0:
            raise QuillforgeError(export, code, "user %d" % index)
        out.append(user)
    return out


def install(path, user):
    """Copies the .pdb file into a HotSync user's install folder (user: a User, a name
    or an index) and raises the user's install flag; answers the copy's path."""
    found = users()
    if not isinstance(user, User):
        match = [u for u in found if u.name == user] or [u for u in found if isinstance(user, int) and u.index == user]
        if not match:
            raise ValueError("no HotSync user is named or numbered %r" % (user,))
        user = match[0]
    if not os.path.isdir(user.install_folder):
        # Palm Desktop makes the install folder with the user; make it when only it is missing.
        if not os.path.isdir(os.path.dirname(user.install_folder)):
            raise FileNotFoundError("the install folder of %s, %s, does not exist, nor the user's folder above it"
                                    % (user.name, user.install_folder))
        os.mkdir(user.install_folder)
    target = os.path.join(user.install_folder, os.path.basename(os.fspath(path)))
    scratch = tempfile.mkdtemp(prefix=".quillforge-", dir=user.install_folder)
    try:
        shutil.copyfile(path, os.path.join(scratch, "copy"))
        os.replace(os.path.join(scratch, "copy"), target)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    code = library().PDBsetInstallFlag(user.index)
    if code != 0:
        os.remove(target)
        raise QuillforgeError("PDBsetInstallFlag", code, "cannot raise the install flag of %s" % user.name)
    return target
