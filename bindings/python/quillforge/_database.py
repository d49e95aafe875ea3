"""Database: a loaded .pdb file (quillforge.load), read as dicts, rows, columns, stored
entries or a pandas DataFrame.

Whole columns come from the library in one call per field and block of records
(PDBgetNumColumn, PDBgetStrColumn); bitmap fields, which have no column export, one
record at a time. Every block is read under the lock and handed out after it is let go.
"""

import ctypes
import os
from datetime import datetime, timedelta
from typing import Callable, Dict, Iterator, List, Optional, Tuple, Union

from . import _checks
from ._bitmap import Bitmap
from ._checks import PathArg
from ._errors import FormatError, NotFoundError, QuillforgeError, fail
from ._held import Held
from ._library import LOCK, TEXT_UTF8, UNMAPPABLE, Buffer, decode, library, text_query, with_buffer

NUMBER, TEXT, BITMAP = "number", "text", "bitmap"
BLOCK = 16384  # records read per column call
_BITMAP_NOT_FOUND = 37
_FIELD_NAME = 42

Value = Union[int, str, Bitmap]
Record = Dict[str, Value]


class RecordNumberError(NotFoundError, IndexError):
    """A record number outside 1 to the number of records."""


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


_PALM_EPOCH = datetime(1904, 1, 1)


def _palm_date(seconds: int) -> Optional[datetime]:
    """A header date (seconds since 1904-01-01, the handheld's local time) as a naive
    datetime; None for 0, which means never."""
    return _PALM_EPOCH + timedelta(seconds=seconds) if seconds else None


class Database(Held):
    """A loaded database (see load()): a sequence of records numbered from 1, as the
    library numbers them (record 0 is the system record, which lists the fields).

    fields                -- the Field of each field ID
    name, type, creator   -- the header's texts
    attributes, version   -- the header's attribute bits and version
    created, modified, backed_up -- the header's dates (naive datetimes, None for never)
    modification_number   -- the header's modification number

    A record read as a dict holds the first entry of each field the record has, in
    field-ID order, under the field's name as the file stores it; entries() gives a
    record's entries in stored order, duplicates included."""

    _what = "%s"

    def __init__(self, path: PathArg) -> None:
        raw = _checks.path(path, "the database file")
        self.path = os.fsdecode(path)
        lib = self._lib = library()
        self._text = Buffer(16 * 1024)
        self._rows = Buffer(512)
        self._int, self._int2, self._int3 = ctypes.c_int(), ctypes.c_int(), ctypes.c_int()
        self._refs = tuple(ctypes.byref(v) for v in (self._int, self._int2, self._int3))
        self._values = (ctypes.c_int * BLOCK)()  # the column calls' outs, 208 KiB in all
        self._present = (ctypes.c_ubyte * BLOCK)()
        self._offsets = (ctypes.c_int * BLOCK)()
        with LOCK:
            self._claim("PDBload", self.path)
            try:
                code = lib.PDBsetTextEncoding(TEXT_UTF8, UNMAPPABLE["strict"])
                if code != 0:
                    raise fail(lib, "PDBsetTextEncoding", code, "texts in UTF-8")
                code = lib.PDBload(raw)
                if code != 0:
                    raise fail(lib, "PDBload", code, "cannot load " + self.path, path=raw)
                self._open = True
                self._describe_database()
            except BaseException:
                if self._open:
                    self._open = False
                    lib.PDBclose()
                self._release()
                raise

    # -- the header and the fields ------------------------------------------------------

    def _header_text(self, export: str) -> str:
        code, raw = text_query(self._lib, getattr(self._lib, export))
        if code != 0:
            raise fail(self._lib, export, code, "the header of " + self.path)
        return decode(raw)

    def _header_number(self, export: str, unsigned: bool = False) -> int:
        value = ctypes.c_uint() if unsigned else ctypes.c_int()
        code = getattr(self._lib, export)(ctypes.byref(value))
        if code != 0:
            raise fail(self._lib, export, code, "the header of " + self.path)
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
        for field_id in range(lib.PDBgetFieldCount()):
            code, raw = text_query(lib, lib.PDBgetFieldNameWithID, field_id)
            if code != 0:
                raise fail(lib, "PDBgetFieldNameWithID", code, "%s: field %d" % (self.path, field_id))
            if lib.PDBgetIsNumFieldWithID(field_id) == 1:
                kind: Optional[str] = NUMBER
            elif lib.PDBgetIsStrFieldWithID(field_id) == 1:
                kind = TEXT
            elif lib.PDBgetIsBmpFieldWithID(field_id) == 1:
                kind = BITMAP
            else:
                kind = None
            self.fields.append(Field(field_id, decode(raw), kind))
        # A dict holds each name once: the first field of a name, of a kind the library knows.
        seen = set()
        self._dict_fields = []
        for field in self.fields:
            if field.kind is not None and field.name not in seen:
                seen.add(field.name)
                self._dict_fields.append(field)

    def __len__(self) -> int:
        with LOCK:
            self._check_open()
            return max(self._lib.PDBgetRecordCount() - 1, 0)

    def field(self, name: str) -> Field:
        """The field named name, compared as the library compares names (case ignored)."""
        raw = _checks.text(name, "a field name")
        with LOCK:
            self._check_open()
            code = self._lib.PDBgetFieldID(raw, self._refs[0])
            if code == _FIELD_NAME:
                raise NotFoundError(detail="%s has no field %r" % (self.path, name))
            if code != 0:
                raise fail(self._lib, "PDBgetFieldID", code, "field %r of %s" % (name, self.path))
            return self.fields[self._int.value]

    # -- columns: one call per field and block ------------------------------------------

    def _numbers(self, field: Field, first: int, count: int) -> List[Optional[int]]:
        lib = self._lib
        code = lib.PDBgetNumColumn(field.id, first, count, self._values, self._present)
        if code != 0:
            raise fail(lib, "PDBgetNumColumn", code, "field %r of %s" % (field.name, self.path),
                       FormatError if code in (17, 19) else None)
        values = self._ints(self._values, count)
        present = ctypes.string_at(self._present, count)
        if present.count(0) == 0:
            return values  # type: ignore[return-value]
        return [v if p else None for v, p in zip(values, present)]

    @staticmethod
    def _ints(array: "ctypes.Array[ctypes.c_int]", count: int) -> List[int]:
        return memoryview(array).cast("B").cast("i")[:count].tolist()

    def _texts(self, field: Field, first: int, count: int) -> List[Optional[str]]:
        lib, offsets, length, buffer = self._lib, self._offsets, self._int, self._text
        ref = self._refs[0]
        length.value = -1
        code = with_buffer(lambda b: (lib.PDBgetStrColumn(field.id, first, count, b.raw, b.size, offsets, ref),
                                      length.value), buffer)
        if code != 0:
            raise fail(lib, "PDBgetStrColumn", code, "field %r of %s" % (field.name, self.path),
                       FormatError if code in (18, 19) else None)
        used = length.value
        if 0 < used <= buffer.size and buffer.raw[used - 1] == b"\0":
            # The texts and their NULs fill the first used bytes: one text a record when
            # every record has one.
            texts = ctypes.string_at(buffer.raw, used - 1).decode("utf-8", "surrogateescape").split("\0")
            if len(texts) == count:
                return texts  # type: ignore[return-value]
        starts = self._ints(offsets, count)
        out: List[Optional[str]] = []
        base = ctypes.addressof(buffer.raw)
        for start in starts:
            out.append(ctypes.string_at(base + start).decode("utf-8", "surrogateescape") if start >= 0 else None)
        return out

    def _bitmaps(self, field: Field, first: int, count: int) -> List[Optional[Bitmap]]:
        out = []
        for number in range(first, first + count):
            self._select(number)
            out.append(self._bitmap("PDBgetBmpFieldWithID", lambda *a: self._lib.PDBgetBmpFieldWithID(field.id, *a),
                                    number, field))
        return out

    def _bitmap(self, export: str, query: Callable[..., int], number: int, field: Field) -> Optional[Bitmap]:
        """The picture query(width*, height*, rowBytes*, buffer, size) answers; None when the
        record has none."""
        width, height, row_bytes = self._int, self._int2, self._int3
        refs = self._refs
        code = with_buffer(lambda b: (query(*refs, b.raw, b.size), row_bytes.value * height.value), self._rows)
        if code == _BITMAP_NOT_FOUND:
            return None
        if code != 0:
            raise fail(self._lib, export, code, self._where(number, field), FormatError)
        size = row_bytes.value * height.value
        return Bitmap(width=width.value, height=height.value, row_bytes=row_bytes.value,
                      rows=ctypes.string_at(self._rows.raw, size))

    def _column(self, field: Field, first: int, count: int) -> List:
        if field.kind == NUMBER:
            return self._numbers(field, first, count)
        if field.kind == TEXT:
            return self._texts(field, first, count)
        if field.kind == BITMAP:
            return self._bitmaps(field, first, count)
        return [None] * count

    def _blocks(self, read: Callable[[int, int], List], one: Callable[[int], object]) -> Iterator[List]:
        """What read(first, count) answers for every block of records, each read under the
        lock; a block that meets a damaged record is read again one record at a time with
        one(number), in blocks of one, so every record before the damage comes out before
        the error."""
        total = len(self)
        for first in range(1, total + 1, BLOCK):
            count = min(BLOCK, total - first + 1)
            with LOCK:
                self._check_open()
                try:
                    block = read(first, count)
                except FormatError:
                    block = None
            if block is not None:
                yield block
                continue
            for number in range(first, first + count):
                with LOCK:
                    self._check_open()
                    item = one(number)
                yield [item]

    def _each(self, read: Callable[[int, int], List], one: Callable[[int], object]) -> Iterator:
        for block in self._blocks(read, one):
            yield from block

    def _dicts(self, first: int, count: int) -> List[Record]:
        fields = self._dict_fields
        if not fields:
            return [{} for _ in range(count)]
        names = [f.name for f in fields]
        out: List[Record] = []
        append = out.append
        for row in zip(*[self._column(f, first, count) for f in fields]):
            if None in row:
                append({n: v for n, v in zip(names, row) if v is not None})  # type: ignore[misc]
            else:
                append(dict(zip(names, row)))  # type: ignore[arg-type]
        return out

    def _fields_named(self, names: Tuple[str, ...]) -> List[Field]:
        for name in names:
            if not isinstance(name, str):
                raise TypeError("field names are str, not %s (%r)" % (type(name).__name__, name))
        return [self.field(name) for name in names]

    def column(self, name: str) -> List[Optional[Value]]:
        """The values of field name in every record, in record order: the first entry of
        the field in each record, None where a record has none."""
        field = self._fields_named((name,))[0]
        out: List[Optional[Value]] = []
        for block in self._blocks(lambda first, count: self._column(field, first, count),
                                  lambda number: self._column(field, number, 1)[0]):
            out += block
        return out

    def columns(self) -> Dict[str, List[Optional[Value]]]:
        """Every field's column, by field name in field-ID order (see column())."""
        return {f.name: self.column(f.name) for f in self._dict_fields}  # type: ignore[misc]

    def rows(self, *names: str) -> Iterator[Tuple[Optional[Value], ...]]:
        """The named fields of every record, as tuples in the order named: each the value
        the record's dict holds under that name, None where the record has none. Names
        are compared without regard to case. A name that is no field of the database
        raises NotFoundError."""
        fields = self._fields_named(names)

        def read(first: int, count: int) -> List[tuple]:
            return list(zip(*[self._column(f, first, count) for f in fields])) if fields else [()] * count

        return self._each(read, lambda number: read(number, 1)[0])

    def __getitem__(self, number: int) -> Record:
        if not isinstance(number, int) or isinstance(number, bool):
            raise TypeError("records are numbered by int, from 1, not %s" % type(number).__name__)
        with LOCK:
            count = len(self)
            if number < 0:
                number += count + 1
            if not 1 <= number <= count:
                raise RecordNumberError(detail="record %d: the records are numbered 1 to %d" % (number, count))
            return self._dicts(number, 1)[0]

    def __iter__(self) -> Iterator[Record]:
        return self._each(self._dicts, lambda number: self._dicts(number, 1)[0])

    def to_pandas(self):  # type: ignore[no-untyped-def]
        """The database as a pandas DataFrame, a column per field in field-ID order:
        numbers as Int64 (missing entries pandas.NA), texts as str (missing None),
        pictures as Bitmap objects (missing None). Needs pandas."""
        from ._pandas import to_pandas
        return to_pandas(self)

    # -- the stored entries of one record ------------------------------------------------

    def entries(self, number: int) -> List[Tuple[Field, Optional[Value]]]:
        """Record number's field entries in the order the record stores them, duplicates
        included: (Field, value) each. An entry whose ID is no field of the database comes
        as (Field(id, None, None), None)."""
        if not isinstance(number, int) or isinstance(number, bool):
            raise TypeError("records are numbered by int, from 1, not %s" % type(number).__name__)
        with LOCK:
            count = len(self)
            if not 1 <= number <= count:
                raise RecordNumberError(detail="record %d: the records are numbered 1 to %d" % (number, count))
            lib = self._lib
            self._select(number)
            code = lib.PDBgetEntryCount(self._refs[0])
            if code != 0:
                raise fail(lib, "PDBgetEntryCount", code, "record %d of %s" % (number, self.path))
            out: List[Tuple[Field, Optional[Value]]] = []
            for index in range(self._int.value):
                code = lib.PDBgetEntryFieldID(index, self._refs[0])
                if code != 0:
                    raise fail(lib, "PDBgetEntryFieldID", code, "entry %d of %s" % (index, self.path))
                field_id = self._int.value
                if field_id < 0:
                    raise self._damaged(number, index)
                if field_id < len(self.fields) and self.fields[field_id].kind is not None:
                    field = self.fields[field_id]
                    out.append((field, self._entry_value(number, index, field)))
                else:
                    out.append((Field(field_id, None, None), None))
            return out

    def _select(self, number: int) -> None:
        code = self._lib.PDBgetRecord(number)
        if code != 0:
            raise fail(self._lib, "PDBgetRecord", code, "record %d of %s" % (number, self.path))

    def _damaged(self, number: int, index: int) -> QuillforgeError:
        """The error for an entry listed under -1: the rest of the record, whose type byte
        is no digit. Its value query answers why."""
        code = self._lib.PDBgetEntryNumField(index, self._refs[0])
        return fail(self._lib, "PDBgetEntryNumField", code or 17,
                    "record %d, entry %d of %s" % (number, index, self.path), FormatError)

    def _where(self, number: int, field: Field) -> str:
        return "record %d, field %r of %s" % (number, field.name, self.path)

    def _entry_value(self, number: int, index: int, field: Field) -> Optional[Value]:
        lib = self._lib
        if field.kind == NUMBER:
            code = lib.PDBgetEntryNumField(index, self._refs[0])
            if code != 0:
                raise fail(lib, "PDBgetEntryNumField", code, self._where(number, field), FormatError)
            return self._int.value
        if field.kind == TEXT:
            code, raw = text_query(lib, lib.PDBgetEntryStrField, index, buffer=self._text)
            if code != 0:
                raise fail(lib, "PDBgetEntryStrField", code, self._where(number, field), FormatError)
            return decode(raw)
        return self._bitmap("PDBgetEntryBmpField", lambda *a: lib.PDBgetEntryBmpField(index, *a), number, field)

    def __enter__(self) -> "Database":
        return self


def load(path: PathArg) -> Database:
    """Loads a .pdb file: use it as a context manager; iterate its records as dicts, index
    them by record number (1 to len), or read columns, rows or a DataFrame. Field names
    come back as the file stores them (the library folds names to lower case when it
    builds), texts as str (Windows-1252 on the handheld)."""
    return Database(path)
