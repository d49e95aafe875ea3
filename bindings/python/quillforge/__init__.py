"""Quillforge for Python: build and read Palm OS database files (.pdb) through the
Quillforge library.

    import quillforge

    with quillforge.build("clients.pdb", creator="ABCD", type="DATA", name="Clients",
                          fields=[("number", int), ("name", str), ("photo", quillforge.Bitmap)]) as db:
        db.add({"number": 1, "name": "Ada Lovelace", "photo": quillforge.Bitmap("ada.png")})
        db.extend({"number": n, "name": "client %d" % n} for n in range(2, 1000))  # many at once
        db.source()                       # also writes clients.c for the handheld side

    with quillforge.load("clients.pdb") as db:
        for record in db:                 # dicts: {"number": 1, "name": "Ada Lovelace", ...}
            print(record["name"])
        names = db.column("name")         # one field of every record
        frame = db.to_pandas()            # with pandas installed

Field names are folded to lower case (A to Z) and compared without regard to case:
add({"FirstName": ...}) reads back as "firstname". Texts are str in Python and
Windows-1252 on the handheld, converted by the library; build(..., errors=) says what
becomes of a character Windows-1252 lacks ("strict", "replace", "transliterate").
Pictures of any common format become bitmap fields (Bitmap).

The library holds one database for the whole process: opening a second one while the
first is open raises DatabaseBusyError. It takes no locks itself; this package
serialises its calls with one lock, so threads may share a loaded database (each call
sequence runs whole), though they take turns in the library.

The library is looked for in the package's own folder (a wheel carries a copy) or beside
it (the library installed with it by cmake --install), then in the file
QUILLFORGE_LIBRARY names, through the system's loader (libquillforge.so.1,
Quillforge.dll), in the library folder of the prefix that pkg-config names for
quillforge, and in the build folder of the source tree that holds the package; the
error of a failed search lists every place it looked. Every failure raises a subclass
of QuillforgeError that carries the export, its result code and meaning, and the
library's own explanation; a refused file is also the matching FileNotFoundError,
IsADirectoryError or PermissionError.
"""

from ._bitmap import Bitmap
from ._build import Build, build
from ._database import BLOCK, Database, Field, Record, RecordNumberError, Value, load
from ._errors import (ArgumentError, BitmapError, DatabaseBusyError, FieldError, FileError, FileIsFolderError,
                      FileMissingError, FilePermissionError, FormatError, HotSyncError, LimitError, ModeError,
                      NotFoundError, QuillforgeError)
from ._held import ClosedError
from ._hotsync import User, install, users
from ._library import LOCK, LibraryNotFoundError, library
from ._pandas import from_pandas

__all__ = ["ArgumentError", "BLOCK", "Bitmap", "BitmapError", "Build", "ClosedError", "Database", "DatabaseBusyError",
           "Field", "FieldError", "FileError", "FileIsFolderError", "FileMissingError", "FilePermissionError",
           "FormatError", "HotSyncError", "LOCK", "LibraryNotFoundError", "LimitError", "ModeError", "NotFoundError",
           "QuillforgeError", "Record", "RecordNumberError", "User", "Value", "build", "from_pandas", "install",
           "library_version", "load", "users"]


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
