"""The exceptions of the binding: QuillforgeError and one subclass per family of failure.

A failure of an export carries the export's name, its result code with the code's
meaning (the library's own table, PDBgetResultText), what the binding was doing, and the
library's explanation of the failure (PDBgetLastError), which names the file, record,
field or byte. A failure the binding finds itself (a value of the wrong type, a closed
database) carries no code.
"""

import errno
import os
import re
import stat
from typing import Dict, Optional, Type

from . import _library


class QuillforgeError(Exception):
    """A failure of the library or of the binding.

    export  -- the export that answered it, e.g. "PDBaddNumField" (None: the binding's own)
    code    -- its result code, e.g. 8 (None: the binding's own)
    meaning -- the code's meaning, from the library's table of result codes
    reason  -- the library's explanation of this failure ("" when it gave none)
    detail  -- what the binding was doing
    """

    export: Optional[str]
    code: Optional[int]

    def __init__(self, export: Optional[str] = None, code: Optional[int] = None, detail: str = "",
                 reason: str = "") -> None:
        self.export, self.code, self.detail, self.reason = export, code, detail, reason
        if code is None:
            self.meaning = ""
            text = detail
        else:
            self.meaning = _library.result_text(code)
            text = "%s answered %d (%s)" % (export, code, self.meaning)
            if reason:
                text += ": " + reason
            if detail:
                text = detail + ": " + text
        super().__init__(text)

    def __str__(self) -> str:
        # OSError's own text would show errno; the message is the library's.
        return self.args[0] if self.args else ""


class ModeError(QuillforgeError):
    """The library is not in the mode the call needs (codes 20 to 24, 33)."""


class DatabaseBusyError(ModeError):
    """The library already holds a database: it holds one at a time (code 20)."""


class ArgumentError(QuillforgeError, ValueError):
    """A value the library or the binding refuses: a creator, type or database name (codes
    2 to 4), a number or text that cannot be stored, a text with a character Windows-1252
    lacks under errors="strict" (38), text that is not well-formed (39), NUL in a text or
    path, a record without its first field."""


class FieldError(ArgumentError):
    """A field refused: its kind differs from the field's kind (7, 9, 25) or its value
    cannot be stored (8, 10)."""


class BitmapError(ArgumentError):
    """A picture the library cannot store as a bitmap field (code 26), or one that does
    not fit the record (41, the reason says which size would)."""


class LimitError(QuillforgeError):
    """The database holds the most records a file can hold (code 6 from PDBaddRecord)."""


class FileError(QuillforgeError, OSError):
    """A file that cannot be read or written (codes 1, 11, 13, 43). A missing file raises
    FileMissingError (also a FileNotFoundError), a folder FileIsFolderError (also an
    IsADirectoryError), a file the user may not read or write FilePermissionError (also a
    PermissionError)."""


class FileMissingError(FileError, FileNotFoundError):
    """The file named is not there."""


class FileIsFolderError(FileError, IsADirectoryError):
    """The name is a folder's, not a file's."""


class FilePermissionError(FileError, PermissionError):
    """The file may not be read or written by this user."""


class FormatError(QuillforgeError):
    """A file or record that is not as the library writes it: no records (16), a record
    that cannot be read (19), a damaged field entry (17, 18 in a record walk) or bitmap
    field (36)."""


class NotFoundError(QuillforgeError, LookupError):
    """A field, field ID or entry that is not there (17, 18, 32, 35, 37, 42)."""


class HotSyncError(QuillforgeError):
    """Palm Desktop, its users file or a user not found (codes 28 to 31)."""


_BY_CODE: Dict[int, Type[QuillforgeError]] = {
    1: FileError, 11: FileError, 13: FileError, 43: FileError,
    2: ArgumentError, 3: ArgumentError, 4: ArgumentError, 38: ArgumentError, 39: ArgumentError,
    40: ArgumentError,
    6: LimitError,
    7: FieldError, 8: FieldError, 9: FieldError, 10: FieldError, 25: FieldError,
    26: BitmapError, 41: BitmapError,
    16: FormatError, 19: FormatError, 36: FormatError,
    17: NotFoundError, 18: NotFoundError, 32: NotFoundError, 35: NotFoundError, 37: NotFoundError,
    42: NotFoundError,
    20: DatabaseBusyError, 21: ModeError, 22: ModeError, 23: ModeError, 24: ModeError, 33: ModeError,
    28: HotSyncError, 29: HotSyncError, 30: HotSyncError, 31: HotSyncError,
}

_BY_ERRNO: Dict[int, Type[FileError]] = {
    errno.ENOENT: FileMissingError, errno.EISDIR: FileIsFolderError, errno.EACCES: FilePermissionError,
    errno.EPERM: FilePermissionError,
}


def error_class(code: int) -> Type[QuillforgeError]:
    return _BY_CODE.get(code, QuillforgeError)


def _file_class(reason: str, path: Optional[bytes]) -> Type[FileError]:
    """Which of Python's file errors a refused file is: the errno in the library's text
    when it gives one, else what the name is now."""
    found = re.search(r"errno (\d+)", reason)
    if found:
        return _BY_ERRNO.get(int(found.group(1)), FileError)
    if path is None:
        return FileError
    try:
        st = os.stat(path)
    except FileNotFoundError:
        return FileMissingError
    except PermissionError:
        return FilePermissionError
    except OSError:
        return FileError
    if stat.S_ISDIR(st.st_mode):
        return FileIsFolderError
    if not os.access(path, os.R_OK):
        return FilePermissionError
    return FileError


def fail(lib: "_library.Library", export: str, code: int, detail: str, kind: Optional[type] = None,
         path: Optional[bytes] = None) -> QuillforgeError:
    """The exception for export's failing code. Call it under the lock, before any other
    export runs: the library's explanation is that of its most recent answer. path is the
    file the call named, for the Python error class of a refused file."""
    reason = _library.last_error(lib)
    chosen = kind or error_class(code)
    if chosen is FileError:
        chosen = _file_class(reason, path)
    error = chosen(export, code, detail, reason)
    if isinstance(error, OSError):
        error.errno = {FileMissingError: errno.ENOENT, FileIsFolderError: errno.EISDIR,
                       FilePermissionError: errno.EACCES}.get(chosen)  # type: ignore[call-overload]
        if path is not None:
            error.filename = os.fsdecode(path)
    return error
