"""The exceptions of the binding: QuillforgeError and one subclass per family of failure.

A failure of an export carries the export's name, its result code with the code's name
and meaning, what the binding was doing, and the library's own explanation of the most
recent failure (PDBgetLastError), which names the file, record, field or byte. A
failure the binding finds itself (a value the library cannot take, a closed database)
carries no code.
"""

from typing import Dict, Optional, Type

from . import _codes


class QuillforgeError(Exception):
    """A failure of the library or of the binding.

    export  -- the export that answered it, e.g. "PDBaddNumField" (None: the binding's own)
    code    -- its result code, e.g. 8 (None: the binding's own)
    name    -- the code's name, e.g. "QF_E_ADD_NUMERIC"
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
            self.meaning, self.name = "", ""
            text = detail
        else:
            self.meaning, self.name = _codes.meaning(code), _codes.name(code)
            text = "%s answered %d (%s)" % (export, code, self.meaning)
            if reason:
                text += ": " + reason
            if detail:
                text = detail + ": " + text
        super().__init__(text)


class ModeError(QuillforgeError):
    """The library is not in the mode the call needs (codes 20 to 24, 33)."""


class DatabaseBusyError(ModeError):
    """The library already holds a database: it holds one at a time (code 20)."""


class ArgumentError(QuillforgeError, ValueError):
    """A value the library or the binding refuses: a creator, type or database name (codes
    2 to 4), a number or text that cannot be stored, a record without its first field."""


class FieldError(ArgumentError):
    """A field refused: its kind differs from the field's kind (7, 9, 25) or its value
    cannot be stored (8, 10)."""


class BitmapError(ArgumentError):
    """A picture the library cannot store as a bitmap field (code 26)."""


class LimitError(QuillforgeError):
    """The database holds the most records a file can hold (code 6 from PDBaddRecord)."""


class FileError(QuillforgeError, OSError):
    """A file that cannot be read or written (codes 1, 11, 13)."""


class FormatError(QuillforgeError):
    """A file or record that is not as the library writes it: no records (16), a record
    that cannot be read (19), a damaged field entry (17, 18 in a record walk) or bitmap
    field (36)."""


class NotFoundError(QuillforgeError, LookupError):
    """A field, field ID or entry that is not there (17, 18, 32, 35, 37)."""


class HotSyncError(QuillforgeError):
    """Palm Desktop, its users file or a user not found (codes 28 to 31)."""


_BY_CODE: Dict[int, Type[QuillforgeError]] = {
    1: FileError, 11: FileError, 13: FileError,
    2: ArgumentError, 3: ArgumentError, 4: ArgumentError,
    6: LimitError,
    7: FieldError, 8: FieldError, 9: FieldError, 10: FieldError, 25: FieldError,
    26: BitmapError,
    16: FormatError, 19: FormatError, 36: FormatError,
    17: NotFoundError, 18: NotFoundError, 32: NotFoundError, 35: NotFoundError, 37: NotFoundError,
    20: DatabaseBusyError, 21: ModeError, 22: ModeError, 23: ModeError, 24: ModeError, 33: ModeError,
    28: HotSyncError, 29: HotSyncError, 30: HotSyncError, 31: HotSyncError,
}


def error_class(code: int) -> Type[QuillforgeError]:
    return _BY_CODE.get(code, QuillforgeError)
