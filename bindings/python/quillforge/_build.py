"""Build: a database being built, record by record, and written at the end of its with
block (quillforge.build)."""

import ctypes
import operator
import os
import sys
import warnings
from array import array
from itertools import accumulate, islice
from operator import itemgetter, methodcaller
from typing import Dict, Iterable, List, Mapping, Optional, Sequence, Tuple

from . import _checks
from ._bitmap import Bitmap
from ._checks import PathArg
from ._errors import ArgumentError, fail
from ._held import Held
from ._library import LOCK, TEXT_UTF8, UNMAPPABLE, decode, fs_text, last_error, library, text_query

# PDBdefineField's kinds, by the Python type (or name) that stands for them.
_KINDS = {int: 1, str: 2, Bitmap: 3, "number": 1, "text": 2, "bitmap": 3}
_FIELD_NAME = 42  # QF_E_FIELD_NAME: no field has that name
_PLAN_CACHE = 4096
_acquire, _release = LOCK.acquire, LOCK.release
# The three adds of a record, as module names for add() (set by Build.__init__).
_add_number = _add_text = _add_record = None
# extend(): the records read from the iterable at a time, and so the most that one
# PDBaddColumns call adds.
_BLOCK = 4096
_INT_MAX = 2 ** 31 - 1
_TEXTS_MAX = 1 << 30  # texts of one call, in bytes: offsets stay far within an int
_PACKAGE = os.path.dirname(os.path.abspath(__file__))
_plus_one = (1).__add__


class _Absent:
    """The value of a field that a record of a batch leaves out."""


_ABSENT = _Absent()


def _outside() -> int:
    """The stacklevel of warnings.warn, called from the function that calls this, that
    names the first caller outside the package (the code that called add(), extend(),
    source() or from_pandas())."""
    frame = sys._getframe(1)
    level = 1
    while frame is not None and os.path.dirname(os.path.abspath(frame.f_code.co_filename)) == _PACKAGE:
        frame = frame.f_back
        level += 1
    return level


def _short(value: object) -> str:
    """A value for a message, cut to a readable length."""
    text = repr(value)
    if len(text) <= 60:
        return text
    return "%s... (%d long)" % (text[:45], len(value)) if hasattr(value, "__len__") else text[:60] + "..."  # type: ignore[arg-type]


class Build(Held):
    """A build in progress (see build()): add() adds a record, extend() many. On leaving
    the with block the .pdb file is written; when the block raises, nothing is written.

    path     -- the file the build writes (the library's extension rule applied)
    replaced -- the characters replaced or transliterated so far (errors="replace" or
                "transliterate")"""

    _what = "the build of %s"

    def __init__(self, path: PathArg, creator: str, type: str, name: str, errors: str = "strict",
                 fields: Optional[Sequence[Tuple[str, object]]] = None) -> None:
        raw_path = _checks.path(path, "the database file")
        args = (raw_path, _checks.text(creator, "creator"), _checks.text(type, "type"), _checks.text(name, "name"))
        if not isinstance(errors, str):
            raise TypeError("errors must be a str, not %s" % (errors.__class__.__name__,))
        if errors not in UNMAPPABLE:
            raise ArgumentError(detail="errors is 'strict', 'replace' or 'transliterate', not %r" % (errors,))
        definitions = []
        for field in fields or ():
            if not isinstance(field, (tuple, list)) or len(field) != 2:
                raise TypeError("each of fields is a (name, kind) pair, not %r" % (field,))
            field_name, kind = field
            raw = _checks.text(field_name, "the field name")
            try:
                definitions.append((raw, _KINDS[kind], field_name))  # type: ignore[index]
            except (KeyError, TypeError):
                raise TypeError("field %r: its kind is int, str or quillforge.Bitmap, not %r"
                                % (field_name, kind)) from None
        self.path = os.fsdecode(path)
        self._lib = lib = library()
        self._plans: Dict[tuple, tuple] = {}  # a record's keys -> ((key, name bytes), ...), ID 0 first
        # The names add() takes on its fast path, each a defined field's one spelling so
        # far (the field with ID 0 apart), to the name's bytes; a field spelt two ways
        # ("age", "Age") has neither here. _spellings: field ID -> its spelling, None
        # once there were two.
        self._names0: Dict[str, bytes] = {}
        self._names: Dict[str, bytes] = {}
        self._spellings: Dict[int, Optional[str]] = {}
        self._first: Optional[str] = None  # the name of the field with ID 0, once there is one
        self._sources: List[str] = []
        self._records = 0
        # The generated handheld routines carry numbers as Word (0 to 65,535): for each
        # field ID, the first record that holds a larger number, and whether it was told.
        self._wide: Dict[int, list] = {}
        self._written: Optional[int] = None  # the records added when the file was last written
        # extend(): field ID and whether it is numeric, by a name of the fast path.
        self._columns: Dict[str, Tuple[int, bool]] = {}
        value = ctypes.c_int()
        self._id = (value, ctypes.byref(value))
        with LOCK:
            self._claim("PDBopen", "the build of " + self.path)
            try:
                code = lib.PDBsetTextEncoding(TEXT_UTF8, UNMAPPABLE[errors])
                if code != 0:
                    raise fail(lib, "PDBsetTextEncoding", code, "texts with errors=%r" % errors)
                code = lib.PDBopen(*args)
                if code != 0:
                    raise fail(lib, "PDBopen", code, "cannot start the build of " + self.path)
                self._open = True
                code, raw = text_query(lib, lib.PDBgetFilePath)
                if code != 0:
                    raise fail(lib, "PDBgetFilePath", code, "the build of " + self.path)
                self.path = fs_text(raw)
                for raw_name, kind, shown in definitions:
                    code = lib.PDBdefineField(raw_name, kind)
                    if code != 0:
                        raise fail(lib, "PDBdefineField", code, "field %r" % (shown,))
            except BaseException:
                if self._open:
                    self._open = False
                    lib.PDBclose()
                self._release()
                raise
        global _add_number, _add_text, _add_record
        hot = lib.holding  # the one library of the process: the same three every time
        _add_number, _add_text, _add_record = hot["PDBaddNumField"], hot["PDBaddStrField"], hot["PDBaddRecord"]

    @property
    def replaced(self) -> int:
        """The characters replaced or transliterated since the build began."""
        with LOCK:
            self._check_open()
            return self._lib.PDBgetReplacedCount()

    def _field_id(self, raw: bytes) -> Optional[int]:
        """The ID of the field named raw (the library compares names), None before it exists."""
        code = self._lib.PDBgetFieldID(raw, self._id[1])
        if code == _FIELD_NAME:
            return None
        if code != 0:
            raise fail(self._lib, "PDBgetFieldID", code, "field %r" % (decode(raw),))
        return self._id[0].value

    def _first_name(self) -> Optional[str]:
        """The name of the field with ID 0, None while no field is defined."""
        if self._first is None and self._lib.PDBgetFieldCount() > 0:
            code, raw = text_query(self._lib, self._lib.PDBgetFieldNameWithID, 0)
            if code != 0:
                raise fail(self._lib, "PDBgetFieldNameWithID", code, "field 0")
            self._first = decode(raw)
        return self._first

    def _plan(self, keys: tuple) -> Tuple[tuple, bool]:
        """The order and library names of a record's fields, the field with ID 0 first, and
        whether every one of them is defined already (then the plan is kept, and its names
        learnt for the fast path)."""
        if not keys:
            raise ArgumentError(detail="a record needs at least one field")
        order = [(key, _checks.text(key, "a field name")) for key in keys]
        ids = [self._field_id(raw) for _, raw in order]
        self._check_twice(keys, ids)
        if 0 in ids:
            at = ids.index(0)
            order.insert(0, order.pop(at))
            ids.insert(0, ids.pop(at))
        else:
            first = self._first_name()
            if first is not None:
                raise ArgumentError(detail="the record has no field %r, the field with ID 0 (the first field "
                                    "defined), which begins every record" % (first,))
        known = None not in ids
        if known:
            self._learn(order, ids)
        return tuple(order), known

    def _learn(self, order: List[Tuple[str, bytes]], ids: List[Optional[int]]) -> None:
        """Notes the spelling of each defined field of a record for the fast path; a field
        met under a second spelling leaves the fast path for good."""
        for (key, raw), field_id in zip(order, ids):
            names = self._names0 if field_id == 0 else self._names
            if field_id not in self._spellings:
                self._spellings[field_id] = key  # type: ignore[index]
                names[key] = raw
            else:
                spelt = self._spellings[field_id]  # type: ignore[index]
                if spelt is not None and spelt != key:
                    self._spellings[field_id] = None  # type: ignore[index]
                    del names[spelt]

    @staticmethod
    def _check_twice(keys: tuple, ids: List[Optional[int]]) -> None:
        seen: Dict[int, str] = {}
        for key, field_id in zip(keys, ids):
            if field_id is None:
                continue
            if field_id in seen:
                raise ArgumentError(detail="fields %r and %r of this record are one field (names compare without "
                                    "regard to case)" % (seen[field_id], key))
            seen[field_id] = key

    def add(self, record: Mapping[str, object]) -> None:
        """Adds a record: a dict of field name to int (a number, 0 or more), str (a text)
        or Bitmap (a picture). Field names are folded to lower case (A to Z) and compared
        without regard to case. The first field defined gets ID 0 and must be in every
        record (ArgumentError otherwise); it is added first whatever its place in the
        dict. A record the library refuses is not added, and the build goes on."""
        if type(record) is not dict:
            if not isinstance(record, Mapping):
                raise TypeError("a record is a dict of field name to value, not %s" % type(record).__name__)
            with LOCK:
                keys = tuple(record)
                return self._add_from(record, keys, self._plans.get(keys) if self._open else None, 0)
        _acquire()  # LOCK, as a with block would take it, for less
        try:
            # The fast path: the record's own order, its first name the ID-0 field's and
            # every name a defined field's one spelling (so no two name one field), ints
            # of a Word (0 to 65,535: no bit above the low 16) and NUL-free strs. Anything
            # else, and any refusal, goes on in _add_from from the value where it
            # stopped: the library took none of that value, so asking again gives the
            # same answer and text.
            # A closed build has no names there, so its records go on in _add_from too.
            names, rest = self._names0, self._names
            for key, value in record.items():
                try:
                    raw = names[key]
                except KeyError:
                    break
                names = rest
                kind = type(value)
                if kind is int:
                    if value >> 16 or _add_number(raw, value):  # type: ignore[misc,operator]
                        break
                elif kind is str:
                    if "\0" in value:  # type: ignore[operator]
                        break
                    try:
                        data = value.encode()  # type: ignore[union-attr]
                    except UnicodeEncodeError:
                        break
                    if _add_text(raw, data):  # type: ignore[misc]
                        break
                else:
                    break
            else:
                if names is rest and not _add_record():  # type: ignore[misc]
                    self._records += 1
                    return None
                key = None  # a record of no field, or one refused as a whole
            keys = tuple(record)
            plan = self._plans.get(keys) if self._open else None
            return self._add_from(record, keys, plan, len(keys) if key is None else keys.index(key))
        finally:
            _release()

    def _add_from(self, record: Mapping[str, object], keys: tuple, plan: Optional[tuple], start: int) -> None:
        """add() for a record whose plan is not known yet (plan None), or from value start
        of a known plan on. Under the lock."""
        lib = self._lib
        known = plan is not None
        if plan is None:
            self._check_open()
            plan, known = self._plan(keys)
            if known:
                if len(self._plans) >= _PLAN_CACHE:  # records of ever new shapes: keep the cache small
                    self._plans.clear()
                self._plans[keys] = plan
        wide = None
        for key, raw in plan[start:]:
            value = record[key]
            kind = type(value)
            if kind is int:
                if not -2147483648 <= value <= 2147483647:  # type: ignore[operator]
                    raise ArgumentError(detail="field %r: %d is outside the range of a 32-bit number" % (key, value))
                code = lib.PDBaddNumField(raw, value)
                if code != 0:
                    raise fail(lib, "PDBaddNumField", code, "field %r (value %s)" % (key, _short(value)))
                if value > 65535:  # type: ignore[operator]
                    wide = (wide or []) + [(key, raw, value)]
            elif kind is str:
                code = lib.PDBaddStrField(raw, _checks.text(value, "field %r" % (key,)))
                if code != 0:
                    raise fail(lib, "PDBaddStrField", code, "field %r (value %s)" % (key, _short(value)))
            else:
                export, code, number = self._add_other(key, raw, value)
                if code != 0:
                    raise fail(lib, export, code, "field %r (value %s)" % (key, _short(value)))
                if number is not None and number > 65535:
                    wide = (wide or []) + [(key, raw, number)]
        if not known:
            # Names met for the first time: two of them may be one field.
            self._check_twice(keys, [self._field_id(raw) for _, raw in plan])
        code = lib.PDBaddRecord()
        if code != 0:
            raise fail(lib, "PDBaddRecord", code, "the record was refused")
        self._records += 1
        if wide:
            for key, raw, number in wide:
                field_id = self._field_id(raw)
                if field_id is not None and field_id not in self._wide:
                    self._wide[field_id] = [key, self._records, number, False]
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
                              % (name, record, value, self._sources[-1]), UserWarning, stacklevel=_outside())

    def _add_other(self, key: str, raw: bytes, value: object) -> Tuple[str, int, Optional[int]]:
        """Adds a value that is not an exact int or str: (export, code, the number added)."""
        lib = self._lib
        if isinstance(value, os.PathLike):
            value = Bitmap(value)
        if isinstance(value, Bitmap):
            export, code = value._add(lib, raw)
            if code == 0:
                notice = last_error(lib)  # the converter's message, kept as the add's text
                if notice:
                    warnings.warn("field %r: %s" % (key, notice), UserWarning, stacklevel=_outside())
            return export, code, None
        if isinstance(value, str):
            return "PDBaddStrField", lib.PDBaddStrField(raw, _checks.text(value, "field %r" % (key,))), None
        if not isinstance(value, bool):
            try:
                number = operator.index(value)  # type: ignore[arg-type]
            except TypeError:
                pass
            else:
                number = _checks.integer(number, "field %r" % (key,))
                return "PDBaddNumField", lib.PDBaddNumField(raw, number), number
        raise TypeError("field %r: %r is neither a number (int), a text (str) nor a quillforge.Bitmap"
                        % (key, value))

    def extend(self, records: Iterable[Mapping[str, object]]) -> None:
        """Adds each record of records (an iterable of what add() takes), in order: the
        same file, fields, errors, warnings and replaced count as calling add() for each,
        only faster. Records are read from the iterable a block of a few thousand at a
        time and handed to the library together (PDBaddColumns); a refusal raises add()'s
        error for that record, the records before it kept, and the rest of its block
        read from the iterable but not added. An error of the iterable itself is raised
        once the records it gave before are added.

        The batch takes dicts whose fields are all known (defined and added before under
        the same spelling), the field with ID 0 first and the others in rising field
        ID, with ints of 0 to 2**31 - 1 and strs without NUL. Every other record goes
        through add() on its own: the first record of each new shape, pictures, other
        types, and a field's first number above 65,535 (which add() notes for the
        developer source).

        The lock (LOCK) is taken for each block, never while the iterable runs: another
        thread's add() goes in between blocks, and an iterable that looks at this build
        as it goes (db.replaced, another add()) sees its records a block later than an
        add() loop would."""
        iterator = iter(records)
        while True:
            block: List[object] = []
            failure: Optional[BaseException] = None
            try:
                block.extend(islice(iterator, _BLOCK))  # keeps what it read when the iterable raises
            except BaseException as e:  # noqa: B036 - raised again below, after the records before it
                failure = e
            if block:
                with LOCK:
                    self._put(block)
            if failure is not None:
                try:
                    raise failure
                finally:
                    failure = None
            if len(block) < _BLOCK:
                return

    def _put(self, block: List[object]) -> None:
        """Adds a block of records for extend(), under the lock: the runs that the batch
        takes in one PDBaddColumns each, every other record through add()."""
        count = len(block)
        shapes: List[Optional[tuple]]
        if list(map(type, block)).count(dict) == count:
            shapes = list(map(tuple, block))  # type: ignore[arg-type]
        else:
            shapes = [tuple(r) if type(r) is dict else None for r in block]  # type: ignore[arg-type]
        plans: Dict[Optional[tuple], Optional[tuple]] = {}
        scan = False  # once a run's values failed the bulk checks: each record checked on its own
        at = 0
        while at < count:
            if not scan and at == 0 and shapes[0] is not None and shapes.count(shapes[0]) == count:
                end = count if self._shape_plan(shapes[0], plans) is not None else 0
            else:
                end = at
                while end < count and self._shape_plan(shapes[end], plans) is not None and \
                        (not scan or self._fits(block[end], plans[shapes[end]])):  # type: ignore[arg-type]
                    end += 1
            if end > at:
                run = block[at:end]
                batch = self._batch(run, shapes[at:end], plans)
                if batch is None and not scan:
                    scan = True  # a value the batch does not take: find it record by record
                    continue
                if batch is None:
                    for record in run:  # texts beyond what one call takes: add() each
                        self.add(record)  # type: ignore[arg-type]
                else:
                    self._commit(run, shapes[at:end], plans, batch)
                at = end
            if at < count:
                self.add(block[at])  # type: ignore[arg-type]
                plans.clear()  # add() may have learnt or dropped names
                at += 1

    def _shape_plan(self, shape: Optional[tuple], plans: Dict[Optional[tuple], Optional[tuple]]) -> Optional[tuple]:
        """((key, field ID, numeric), ...) for a record of these keys that the batch takes:
        add()'s fast path names, the ID-0 field first, the IDs rising; else None."""
        try:
            return plans[shape]
        except KeyError:
            pass
        plan = None
        if shape and self._open and shape[0] in self._names0 and all(key in self._names for key in shape[1:]):
            columns = []
            for key in shape:
                column = self._columns.get(key)
                if column is None:
                    raw = self._names0[key] if key == shape[0] else self._names[key]
                    field_id = self._field_id(raw)
                    if field_id is None:
                        break
                    numeric = self._lib.PDBgetIsNumFieldWithID(field_id) == 1
                    column = self._columns[key] = (field_id, numeric)
                columns.append((key,) + column)
            else:
                if all(a[1] < b[1] for a, b in zip(columns, columns[1:])) and columns[0][1] == 0:
                    plan = tuple(columns)
        plans[shape] = plan
        return plan

    def _fits(self, record: Dict[str, object], plan: tuple) -> bool:
        """Whether every value of record is one the batch takes as add()'s fast path would."""
        wide = self._wide
        for key, field_id, numeric in plan:
            value = record[key]
            if numeric:
                if type(value) is not int or not 0 <= value <= _INT_MAX or (value > 65535 and field_id not in wide):
                    return False
            elif type(value) is not str or "\0" in value:
                return False
            elif not value.isascii():
                try:
                    value.encode()
                except UnicodeEncodeError:
                    return False
        return True

    def _batch(self, run: List[object], shapes: List[Optional[tuple]],
               plans: Dict[Optional[tuple], Optional[tuple]]) -> Optional[tuple]:
        """The arguments of PDBaddColumns for run, records whose shapes the batch takes, or
        None when a value is one it does not take (add() then decides)."""
        count = len(run)
        distinct = set(shapes)
        if len(distinct) == 1:
            columns = plans[shapes[0]]
            whole = True
        else:
            merged = {}
            for shape in distinct:
                for column in plans[shape]:  # type: ignore[union-attr]
                    merged[column[1]] = column
            columns = tuple(merged[k] for k in sorted(merged))
            whole = False
        zeros = array("i", bytes(4 * count))
        values, offsets = array("i"), array("i")
        texts: List[str] = []
        text_slots = []  # where each text column's offsets go in offsets
        wide = self._wide
        for key, field_id, numeric in columns:  # type: ignore[union-attr]
            column = list(map(itemgetter(key), run)) if whole else list(map(methodcaller("get", key, _ABSENT), run))
            kinds = set(map(type, column))
            present = None
            if _Absent in kinds:
                kinds.discard(_Absent)
                present = [value is not _ABSENT for value in column]
            if numeric:
                if kinds != {int}:
                    return None
                if present is not None:
                    column = [value if value is not _ABSENT else 0 for value in column]
                try:
                    numbers = array("i", column)
                except OverflowError:
                    return None
                # A negative number is the library's to refuse (the batch then goes
                # through add()); a field's first above a Word is add()'s to note.
                if field_id not in wide and max(numbers) > 65535:
                    return None
                values += numbers
                offsets += zeros if present is None else array("i", [0 if p else -1 for p in present])
            else:
                if kinds != {str}:
                    return None
                text_slots.append((len(offsets), len(texts), present))
                texts += column if present is None else [value for value in column if value is not _ABSENT]
                values += zeros
                offsets += zeros
        data = b""
        if texts:
            joined = "\0".join(texts)
            if joined.count("\0") != len(texts) - 1:
                return None
            if joined.isascii():
                data = joined.encode("ascii") + b"\0"
                lengths = map(len, texts)
            else:
                try:
                    data = joined.encode() + b"\0"
                except UnicodeEncodeError:
                    return None
                lengths = map(len, data.split(b"\0"))
            if len(data) > _TEXTS_MAX:
                return None
            starts = array("i", list(accumulate(map(_plus_one, lengths), initial=0)))  # a list is read faster
            for c, (slot, first, present) in enumerate(text_slots):
                last = text_slots[c + 1][1] if c + 1 < len(text_slots) else len(texts)
                if present is None:
                    offsets[slot:slot + count] = starts[first:last]
                else:
                    mine = iter(starts[first:last])
                    offsets[slot:slot + count] = array("i", [next(mine) if p else -1 for p in present])
        ids = array("i", [column[1] for column in columns])  # type: ignore[union-attr]
        return count, ids, values, offsets, data

    def _commit(self, run: List[object], shapes: List[Optional[tuple]], plans: Dict[Optional[tuple], Optional[tuple]],
                batch: tuple) -> None:
        """Calls PDBaddColumns with batch, the records of run. A refusal adds nothing:
        the first record then goes through add() (which raises the library's answer, or
        ends a record that an earlier refused add() left pending), and the others are
        tried as a batch once more, then each through add()."""
        if self._call(batch):
            return
        self.add(run[0])  # type: ignore[arg-type]
        rest = run[1:]
        if not rest:
            return
        again = self._batch(rest, shapes[1:], plans)
        if again is not None and self._call(again):
            return
        for record in rest:
            self.add(record)  # type: ignore[arg-type]

    def _call(self, batch: tuple) -> bool:
        """One PDBaddColumns call; whether the library took the batch."""
        count, ids, values, offsets, data = batch
        columns = len(ids)
        code = self._lib.PDBaddColumns(count, columns, (ctypes.c_int * columns).from_buffer(ids),
                                       (ctypes.c_int * len(values)).from_buffer(values),
                                       (ctypes.c_int * len(offsets)).from_buffer(offsets), data or None, len(data))
        if code != 0:
            return False
        self._records += count
        return True

    def source(self) -> str:
        """Writes the developer C source for the handheld beside the .pdb file; answers
        its path."""
        with LOCK:
            self._check_open()
            code = self._lib.PDBcDevelopper()
            if code != 0:
                raise fail(self._lib, "PDBcDevelopper", code, "cannot write the developer source")
        stem = self.path[:-4] if self.path.endswith(".pdb") else self.path
        self._sources.append(stem + ".c")
        self._warn_wide()
        return self._sources[-1]

    def close(self) -> None:
        """Releases the build; records that write() did not write are dropped (leaving the
        with block writes them first)."""
        with LOCK:
            self._names0.clear()  # no fast path for a closed build
            self._names.clear()
            super().close()

    def write(self) -> str:
        """Writes the .pdb file now, with the records added since the last write (leaving
        the with block writes the ones added after this); answers its path."""
        with LOCK:
            self._check_open()
            code = self._lib.PDBbuild()
            if code != 0:
                raise fail(self._lib, "PDBbuild", code, "cannot write " + self.path, path=os.fsencode(self.path))
        self._written = self._records
        return self.path

    def __enter__(self) -> "Build":
        return self

    def __exit__(self, kind: Optional[type], value: Optional[BaseException], traceback: object) -> bool:
        try:
            if kind is None and self._written != self._records:  # never written, or records added since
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


def build(path: PathArg, creator: str, type: str, name: str, errors: str = "strict",
          fields: Optional[Sequence[Tuple[str, object]]] = None) -> Build:
    """Starts a build of the database file path (its extension becomes .pdb): use it as a
    context manager, add() each record, and the file is written at the end of the block.

    creator and type are 4 characters, name the database's name. Texts are str; on the
    handheld they are Windows-1252, and errors says what becomes of a character that
    Windows-1252 lacks: "strict" refuses it (ArgumentError naming it), "replace" stores
    "?", "transliterate" the Latin letters it stands for ("Łódź" becomes "Lódz"), else
    "?"; Build.replaced counts them. Field names are folded to lower case (A to Z).

    fields, e.g. [("id", int), ("name", str), ("photo", quillforge.Bitmap)], defines the
    fields up front in that order (IDs 0, 1, 2, ...): the first one begins every record.

    Build.extend(records) adds many records as add() would, a block at a time."""
    return Build(path, creator=creator, type=type, name=name, errors=errors, fields=fields)
