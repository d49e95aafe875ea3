"""Build.extend() against the add() loop it stands for: over a table of record sequences
(one shape across blocks, mixed shapes, new fields, values the batch leaves to add(),
refused records in a block, a pending record, an iterable that raises, a full
database), both must write the same bytes, raise the same error after the same kept
records, warn alike and count the same replaced characters."""

import os
import shutil
import tempfile
import types
import unittest
import warnings

import quillforge
from quillforge import _build
from qf_fixtures import bmp1  # tests/support

BLOCK = _build._BLOCK


class Label(str):
    pass


class Count(int):
    pass


def plain(start, stop):
    return ({"id": i, "name": "name-%d" % i, "qty": 7 * i % 50000} for i in range(start, stop))


def with_at(records, changes):
    """records (a list) with the records at the given indexes replaced."""
    out = list(records)
    for at, record in changes.items():
        out[at] = record
    return out


def raising(records, after):
    for number, record in enumerate(records):
        if number == after:
            raise RuntimeError("the source failed at %d" % number)
        yield record


class ExtendTests(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="qf-extend-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.picture = os.path.join(self.dir, "dot.bmp")
        with open(self.picture, "wb") as f:
            f.write(bmp1(9, 3, {(0, 0), (8, 2)}))

    def outcome(self, how, make, fields=None, errors="strict", before=None):
        """(error, replaced, warnings, file bytes) of building make()'s records with
        add() one by one or with extend()."""
        folder = os.path.join(self.dir, how)
        shutil.rmtree(folder, True)  # the case before's
        os.mkdir(folder)
        failure = None
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            with quillforge.build(os.path.join(folder, "c.pdb"), creator="ABCD", type="DATA", name="C",
                                  errors=errors, fields=fields) as db:
                if before:
                    before(db)
                try:
                    if how == "add":
                        for record in make():
                            db.add(record)
                    else:
                        db.extend(make())
                except Exception as e:  # noqa: BLE001 - the error is the outcome compared
                    failure = (type(e), str(e).replace(folder, "HERE"))
                replaced = db.replaced
        with open(os.path.join(folder, "c.pdb"), "rb") as f:
            data = f.read()
        shown = [(w.category, str(w.message).replace(folder, "HERE"), w.filename) for w in caught]
        return failure, replaced, shown, data

    def same(self, make, **options):
        """Asserts that extend() gives add()'s outcome; answers it."""
        added = self.outcome("add", make, **options)
        extended = self.outcome("extend", make, **options)
        self.assertEqual(extended[0], added[0])
        self.assertEqual(extended[1:3], added[1:3])
        self.assertEqual(extended[3], added[3])  # bytes last: a difference there is the least telling
        return added

    def records(self, path):
        with quillforge.load(path) as db:
            return list(db)

    def test_extend_is_the_add_loop(self):
        big = list(plain(0, 3 * BLOCK + 17))
        photo = quillforge.Bitmap(self.picture)
        source = lambda db: (db.add({"id": 0, "name": "a", "qty": 1}), db.source())  # noqa: E731
        cases = [
            ("one shape across blocks", lambda: plain(0, 3 * BLOCK + 17), {}),
            ("from a list", lambda: big, {}),
            ("nothing", lambda: iter(()), {}),
            ("fields up front", lambda: plain(0, 50), {"fields": [("id", int), ("name", str), ("qty", int)]}),
            ("mixed shapes", lambda: [
                {"id": 1, "name": "a", "qty": 1}, {"id": 2, "name": "b", "qty": 2}, {"id": 3, "name": "c"},
                {"id": 4, "qty": 4}, {"id": 5}, {"name": "f", "id": 6}, {"id": 7, "qty": 7, "name": "g"},
                {"id": 9, "name": "i", "qty": 9, "city": "Nice"}, {"id": 10, "city": "Lyon", "name": "j"},
                {"id": 11, "name": "k", "city": "Metz", "qty": 11}, {"id": 12, "name": "l", "qty": 12, "city": "Pau"},
            ] * 700, {}),
            ("a field spelt a second way", lambda: with_at(big[:2 * BLOCK], {BLOCK - 5: {"id": 8, "Name": "h"}}), {}),
            ("values add() takes and the batch leaves to it", lambda: with_at(big[:2 * BLOCK], {
                3: {"id": 3, "name": Label("x"), "qty": Count(5)}, 700: {"id": 700, "name": "p", "qty": 70000},
                701: {"id": 701, "name": "q", "qty": 80000}, 900: types.MappingProxyType({"id": 9, "qty": 1}),
                BLOCK + 2: {"id": 1, "name": "pic", "qty": 2, "photo": photo},
                BLOCK + 3: {"id": 1, "name": "pic", "qty": 2, "photo": photo}}), {}),
            ("a field's first number above a Word, the source written", lambda: with_at(big[:BLOCK], {
                10: {"id": 10, "name": "w", "qty": 65536}, 20: {"id": 20, "name": "w", "qty": 2 ** 31 - 1}}),
             {"before": source}),
            ("texts the library converts", lambda: [{"id": i, "name": "Łódź %d €" % i, "qty": i} for i in range(900)],
             {"errors": "transliterate"}),
            ("texts it replaces", lambda: [{"id": i, "name": "東%d" % i} for i in range(900)], {"errors": "replace"}),
            ("a record left pending by a refused add", lambda: plain(0, 900),
             {"before": lambda db: (db.add({"id": 0, "name": "a", "qty": 1}),
                                    self.assertRaises(quillforge.FieldError, db.add, {"id": 1, "qty": -1}))}),
        ]
        refusals = [("negative", {"id": 1, "qty": -1}), ("past 32 bits", {"id": 1, "qty": 2 ** 31}),
                    ("a bool", {"id": 1, "qty": True}), ("a float", {"id": 1, "qty": 1.5}),
                    ("None", {"id": 1, "name": None}), ("a number for a text", {"id": 1, "name": 5}),
                    ("NUL", {"id": 1, "name": "a\0b"}), ("a lone surrogate", {"id": 1, "name": "\ud800"}),
                    ("not Windows-1252", {"id": 1, "name": "東"}), ("a text too long", {"id": 1, "name": "x" * 50625}),
                    ("a record too long", {"id": 1, "name": "x" * 5110, "qty": 2 ** 30}),
                    ("no ID-0 field", {"name": "a"}), ("two spellings", {"id": 1, "name": "a", "NAME": "b"}),
                    ("not a mapping", ["id", 1])]
        for what, bad in refusals:
            cases.append(("refused: " + what, lambda bad=bad: with_at(big[:2 * BLOCK], {BLOCK + 100: bad}), {}))
        cases.append(("the iterable raises", lambda: raising(big, BLOCK + 100), {}))
        for what, make, options in cases:
            with self.subTest(what):
                failure, replaced, shown, data = self.same(make, **options)
                if what.startswith("refused") or what == "the iterable raises":
                    self.assertIsNotNone(failure)
                    self.assertEqual(data[76:78], (BLOCK + 101).to_bytes(2, "big"))  # the records before it, kept
                elif what != "texts it replaces":
                    self.assertIsNone(failure, failure)
                if what == "texts it replaces":
                    self.assertEqual((failure, replaced), (None, 900))
                if what.startswith("a field's first number"):
                    self.assertEqual([m for _, m, _ in shown][0][:40], "field 'qty' of record 12: 65536 is above")
                    self.assertEqual({f for _, _, f in shown}, {__file__})

    def test_what_the_batch_wrote_reads_back(self):
        records = [{"id": 1, "name": "Zoë", "qty": 3}, {"id": 2, "name": "Bob", "qty": 65535},
                   {"id": 3, "qty": 0}, {"id": 4, "name": ""}, {"id": 5, "name": "é" * 40, "qty": 2 ** 31 - 1}]
        path = os.path.join(self.dir, "r.pdb")
        with quillforge.build(path, creator="ABCD", type="DATA", name="R",
                              fields=[("id", int), ("name", str), ("qty", int)]) as db:
            db.add({"id": 0, "name": "first", "qty": 0})  # the names are known from here on
            db.add({"id": 0, "name": "second", "qty": 70000})  # qty's wide number noted here
            db.extend(records * 1000)
        got = self.records(path)
        self.assertEqual(len(got), 5002)
        self.assertEqual(got[2:7], records)
        self.assertEqual(got[-5:], records)

    def test_a_full_database_refuses_at_the_same_record(self):
        self.same(lambda: plain(0, 65540))

    def test_a_closed_build(self):
        with quillforge.build(os.path.join(self.dir, "c.pdb"), creator="ABCD", type="DATA", name="C") as db:
            db.extend(plain(0, 10))
        with self.assertRaises(quillforge.ClosedError):
            db.extend(plain(0, 10))
        db.extend([])  # nothing to add: nothing raised, as for an add() loop

    def test_warnings_name_the_caller(self):
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            with quillforge.build(os.path.join(self.dir, "w.pdb"), creator="ABCD", type="DATA", name="W") as db:
                db.extend(plain(0, 5))
                db.source()
                db.extend(with_at(list(plain(5, 10)), {2: {"id": 7, "name": "x", "qty": 99999}}))
        self.assertEqual([(str(w.message)[:32], w.filename) for w in caught],
                         [("field 'qty' of record 8: 99999 i", __file__)])


if __name__ == "__main__":
    unittest.main()
