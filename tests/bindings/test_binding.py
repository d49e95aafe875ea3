"""Tests of the Python binding: finding the library, building, loading, HotSync users,
and the errors it raises."""

import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import textwrap
import unittest
import warnings

import quillforge
from quillforge import _codes, _library

EPOCH_DATE = bytes.fromhex("E179A180")  # SOURCE_DATE_EPOCH 1700000000 as seconds since 1904

# {"age": 30, "city": "Paris"} as the library writes it.
AGE_CITY_PARIS = (
    b"Clients\0" + b"Tolvemarquibents Tolvemarquibents"[:24] + bytes.fromhex("8000 0000") + EPOCH_DATE * 3 +
    bytes.fromhex("00000007 00000000 00000000") + b"DATA" + b"ABCD" + bytes(8) + bytes.fromhex("0002") +
    bytes.fromhex("00000060 40000000 0000006C 40000001 0000") + bytes.fromhex("0104") + b"age" +
    bytes.fromhex("0205") + b"city" + b"\0" + bytes.fromhex("0101 03 011F 02 0106") + b"Paris" + b"\0")


def bmp1(width, height, black):
    """A 1-bit BMP; black is a set of (x, y), (0, 0) top left."""
    row = ((width + 31) // 32) * 4
    pixels = bytearray()
    for y in reversed(range(height)):
        line = bytearray(row)
        for x in range(width):
            if (x, y) not in black:
                line[x // 8] |= 0x80 >> (x % 8)
        pixels += line
    header = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 1, 0, len(pixels), 2835, 2835, 2, 2)
    offset = 14 + len(header) + 8
    return (b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset) + header +
            bytes([0, 0, 0, 0, 255, 255, 255, 0]) + bytes(pixels))


class TempCase(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="qf-py-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def python(self, code, env):
        """Runs code in a fresh interpreter (the library reads the HotSync users once, at load)."""
        full = dict(os.environ)
        full.update(env)
        return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                              env=full, cwd=self.dir, timeout=60)


class LibraryTests(TempCase):
    def test_where_the_library_is_looked_for(self):
        package = os.path.dirname(os.path.abspath(quillforge.__file__))
        root = os.path.dirname(os.path.dirname(os.path.dirname(package)))
        saved = os.environ.pop("QUILLFORGE_LIBRARY")
        try:
            found = _library.candidates()
            self.assertEqual(found[0], os.path.join(package, "libquillforge.so"))
            self.assertIn(os.path.join(root, "build", "libquillforge.so"), found)
            self.assertLess(found.index(os.path.join(package, "libquillforge.so")),
                            found.index(os.path.join(root, "build", "libquillforge.so")))
        finally:
            os.environ["QUILLFORGE_LIBRARY"] = saved
        self.assertEqual(_library.candidates(), [saved])

    def test_a_library_that_is_not_there(self):
        result = self.python("""
            import quillforge
            try:
                quillforge.build("x.pdb", creator="ABCD", type="DATA", name="X")
            except OSError as e:
                print(e)
            """, {"QUILLFORGE_LIBRARY": self.path("nowhere.so")})
        self.assertIn("nowhere.so", result.stdout)
        self.assertIn("QUILLFORGE_LIBRARY", result.stdout)
        self.assertEqual(os.listdir(self.dir), [])

    def test_result_codes_are_the_headers(self):
        header = os.path.join(os.environ["QF_SOURCE_DIR"], "include", "quillforge.h")
        with open(header, encoding="ascii") as f:
            rows = re.findall(r'X\((QF_\w+), (\d+), "([^"]*)"\)', f.read())
        self.assertGreater(len(rows), 20)
        self.assertEqual({int(n): (name, meaning) for name, n, meaning in rows}, _codes.RESULT_CODES)


class BuildTests(TempCase):
    def test_a_build_writes_the_file_at_the_end_of_the_block(self):
        target = self.path("clients.pdb")
        with quillforge.build(target, creator="ABCD", type="DATA", name="Clients") as db:
            db.add({"age": 30, "city": "Paris"})
            self.assertFalse(os.path.exists(target))
        self.assertEqual(self.read("clients.pdb"), AGE_CITY_PARIS)
        self.assertEqual(db.path, target)

    def test_values_and_the_id0_field(self):
        with quillforge.build(self.path("c"), creator=" ABCD ", type="DATA", name="Clients") as db:
            db.add({"age": 1, "city": "Zürich"})
            db.add({"city": b"\x80", "age": 2})  # the ID-0 field goes first; bytes pass unchanged
        data = self.read("c.pdb")
        # 3 records: the system record at 104 (11 bytes and 0), record 1 at 116.
        self.assertEqual(data[116:116 + 14], bytes.fromhex("01 0102 02 02 0107") + b"Z\xfcrich" + b"\0")
        self.assertEqual(data[130:130 + 9], bytes.fromhex("01 0102 03 02 0102 80 00"))
        self.assertEqual(len(data), 139)

    def test_errors_carry_the_export_and_the_code(self):
        with quillforge.build(self.path("c.pdb"), creator="ABCD", type="DATA", name="X") as db:
            db.add({"age": 1, "city": "A"})
            cases = [({"age": -1}, "PDBaddNumField", 8), ({"age": 2, "city": 3}, "PDBaddNumField", 7),
                     ({"age": 2, "city": "x" * 50625}, "PDBaddStrField", 10),
                     ({"age": 2, "city": quillforge.Bitmap("gone.bmp")}, "PDBaddBmpField", 25)]
            for record, export, code in cases:
                with self.subTest(export=export, code=code):
                    with self.assertRaises(quillforge.QuillforgeError) as caught:
                        db.add(record)
                    e = caught.exception
                    self.assertEqual((e.export, e.code, e.meaning), (export, code, _codes.RESULT_CODES[code][1]))
                    self.assertIn("%s answered %d (%s)" % (export, code, e.meaning), str(e))
            for bad, error in [({"age": True}, TypeError), ({"age": None}, TypeError), ({"age": 1.5}, TypeError),
                               ({"age": 2**31}, ValueError), ({"age": 1, "Age": 2}, ValueError), ({}, ValueError),
                               ({"age": 1, "city": "東"}, ValueError), ({"age": 1, "city": "a\0b"}, ValueError)]:
                with self.subTest(bad=bad):
                    self.assertRaises(error, db.add, bad)
        # Only the first record reached the file: 2 records.
        self.assertEqual(self.read("c.pdb")[76:78], b"\x00\x02")

    def test_a_missing_id0_field_names_it(self):
        with quillforge.build(self.path("c.pdb"), creator="ABCD", type="DATA", name="X") as db:
            db.add({"age": 1})
            with self.assertRaisesRegex(ValueError, "no field 'age', the field with ID 0"):
                db.add({"city": "B"})
            db.add({"age": 2, "city": "C"})
        self.assertEqual(self.read("c.pdb")[76:78], b"\x00\x03")

    def test_bad_open_arguments(self):
        for creator, type_, name, code in [("ABC", "DATA", "X", 2), ("ABCD", "DAT", "X", 3), ("ABCD", "DATA", " ", 4)]:
            with self.subTest(code=code):
                with self.assertRaises(quillforge.QuillforgeError) as caught:
                    quillforge.build(self.path("c.pdb"), creator=creator, type=type_, name=name)
                self.assertEqual((caught.exception.export, caught.exception.code), ("PDBopen", code))
        with quillforge.build(self.path("c.pdb"), creator="ABCD", type="DATA", name="X") as db:
            db.add({"age": 1})  # the library is Closed again after each refusal

    def test_an_abandoned_build_writes_nothing(self):
        with self.assertRaises(RuntimeError):
            with quillforge.build(self.path("c.pdb"), creator="ABCD", type="DATA", name="X") as db:
                db.add({"age": 1})
                raise RuntimeError("stop")
        self.assertEqual(os.listdir(self.dir), [])
        with quillforge.build(self.path("c.pdb"), creator="ABCD", type="DATA", name="X") as db:
            db.add({"age": 1})
        self.assertEqual(os.listdir(self.dir), ["c.pdb"])

    def test_one_database_at_a_time(self):
        with quillforge.build(self.path("a.pdb"), creator="ABCD", type="DATA", name="A") as db:
            db.add({"age": 1})
            for opener in (lambda: quillforge.build(self.path("b.pdb"), creator="ABCD", type="DATA", name="B"),
                           lambda: quillforge.load(self.path("a.pdb"))):
                with self.assertRaises(quillforge.DatabaseBusyError) as caught:
                    opener()
                self.assertEqual(caught.exception.code, 20)
                self.assertIn("one database at a time", str(caught.exception))
                self.assertIn("a.pdb", str(caught.exception))
            db.add({"age": 2})  # the first build goes on undisturbed
        self.assertEqual(self.read("a.pdb")[76:78], b"\x00\x03")
        with quillforge.build(self.path("b.pdb"), creator="ABCD", type="DATA", name="B") as db:
            db.add({"age": 1})
        db.close()  # closing twice is harmless

    def test_bitmap_field_from_a_bmp_file(self):
        with open(self.path("top.bmp"), "wb") as f:
            f.write(bmp1(16, 2, {(x, 0) for x in range(16)}))
        with quillforge.build(self.path("c.pdb"), creator="ABCD", type="DATA", name="Clients") as db:
            db.add({"age": 30, "photo": quillforge.Bitmap(self.path("top.bmp"))})
        self.assertEqual(self.read("c.pdb")[109:144], bytes.fromhex(
            "01 0103 011F A2 0103 0111 A3 0102 03 A4 0102 03 A5 0102 02 A6 0102 01 02 0106 FFFF010200 00"))

    def test_source(self):
        with quillforge.build(self.path("c.pdb"), creator="ABCD", type="DATA", name="Clients") as db:
            db.add({"age": 30, "city": "Paris"})
            path = db.source()
        self.assertEqual(path, self.path("c.c"))
        with open(path, "rb") as f:
            self.assertIn(b"Word * age, char * city", f.read())

    def test_the_paths_it_answers_are_the_files_the_library_writes(self):
        os.mkdir(self.path("sub.d"))
        for given, pdb, c in [("sub.d/clients", "sub.d/clients.pdb", "sub.d/clients.c"),
                              ("sub.d/clients.old", "sub.d/clients.pdb", "sub.d/clients.c"),
                              ("sub.d/clients.", "sub.d/clients.pdb", "sub.d/clients.c")]:
            with self.subTest(given):
                with quillforge.build(self.path(given), creator="ABCD", type="DATA", name="Clients") as db:
                    db.add({"age": 30})
                    self.assertEqual(db.source(), self.path(c))
                self.assertEqual(db.path, self.path(pdb))
                self.assertEqual(sorted(os.listdir(self.path("sub.d"))), ["clients.c", "clients.pdb"])
                for name in (pdb, c):
                    os.remove(self.path(name))

    def test_source_warns_of_numbers_above_a_word_once_per_field(self):
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            with quillforge.build(self.path("c.pdb"), creator="ABCD", type="DATA", name="Clients") as db:
                db.add({"age": 65535, "zip": 75001})
                path = db.source()  # zip, in record 1, is told here
                db.add({"Age": 70000, "zip": 65536})  # age at once, since the source is written
                db.add({"age": 1, "zip": 99999})
                db.source()
            with quillforge.build(self.path("d.pdb"), creator="ABCD", type="DATA", name="Clients") as db:
                db.add({"age": 70000})  # no developer source: no concern
        messages = [str(w.message) for w in caught]
        self.assertEqual(len(messages), 2, messages)
        self.assertIn("field 'zip' of record 1: 75001 is above 65,535", messages[0])
        self.assertIn(path, messages[0])
        self.assertIn("field 'Age' of record 2: 70000 is above 65,535", messages[1])
        self.assertEqual(caught[0].filename, __file__)


class LoadTests(TempCase):
    def make(self):
        with open(self.path("dot.bmp"), "wb") as f:
            f.write(bmp1(3, 2, {(0, 0)}))
        with quillforge.build(self.path("c.pdb"), creator="ABCD", type="DATA", name="Clients") as db:
            db.add({"number": 1, "name": "Ada", "city": "Zürich"})
            db.add({"number": 2, "photo": quillforge.Bitmap(self.path("dot.bmp")), "name": ""})
            db.add({"number": 3, "city": "Paris", "name": "Bob"})
        return self.path("c.pdb")

    def test_records_as_dicts(self):
        with quillforge.load(self.make()) as db:
            self.assertEqual(len(db), 3)
            self.assertEqual(list(db), [{"number": 1, "name": "Ada", "city": "Zürich"},
                                        {"number": 2, "photo": quillforge.Bitmap(width=3, height=2), "name": ""},
                                        {"number": 3, "city": "Paris", "name": "Bob"}])
            self.assertEqual(db[1]["name"], "Ada")
            self.assertEqual(db[-1]["name"], "Bob")
            for number in (0, 4, -4):
                with self.subTest(number=number):
                    self.assertRaises(IndexError, db.__getitem__, number)
            self.assertEqual([(f.id, f.name, f.kind) for f in db.fields],
                             [(0, "number", "number"), (1, "name", "text"), (2, "city", "text"), (3, "photo", "bitmap")])
            self.assertEqual((db.name, db.type, db.creator), ("Clients", "DATA", "ABCD"))
            self.assertEqual(db.created.isoformat(), "2023-11-14T22:13:20")

    def test_loaded_is_one_database_too(self):
        path = self.make()
        with quillforge.load(path) as db:
            with self.assertRaises(quillforge.DatabaseBusyError):
                quillforge.build(self.path("other.pdb"), creator="ABCD", type="DATA", name="B")
            self.assertEqual(db[3]["number"], 3)
        self.assertRaises(ValueError, len, db)
        with quillforge.load(path) as again:
            self.assertEqual(len(again), 3)

    def test_files_the_library_refuses(self):
        with open(self.path("short.pdb"), "wb") as f:
            f.write(AGE_CITY_PARIS[:50])
        none = bytearray(AGE_CITY_PARIS)
        none[76:78] = b"\0\0"
        with open(self.path("none.pdb"), "wb") as f:
            f.write(bytes(none))
        for name, code in [("short.pdb", 1), ("none.pdb", 16), ("missing.pdb", 1)]:
            with self.subTest(name):
                with self.assertRaises(quillforge.QuillforgeError) as caught:
                    quillforge.load(self.path(name))
                self.assertEqual((caught.exception.export, caught.exception.code), ("PDBload", code))
        with quillforge.load(self.make()) as db:  # and the library is Closed again
            self.assertEqual(len(db), 3)


REGISTRY = """REGEDIT4

[HKEY_CURRENT_USER\\Software\\Palm Computing\\Pilot Desktop\\Core]
"Path"="{palm}"

[HKEY_CURRENT_USER\\Software\\Palm Computing\\Pilot Desktop\\HotSync Manager]
"""


class UserTests(TempCase):
    USERS = bytes.fromhex("3930 0000 0C") + b"Ada Lovelace" + bytes.fromhex("04") + b"AdaL"

    def palm(self, users_dat=USERS):
        palm = self.path("Palm")
        os.makedirs(os.path.join(palm, "AdaL", "Install"))
        if users_dat is not None:
            with open(os.path.join(palm, "users.dat"), "wb") as f:
                f.write(users_dat)
        with open(self.path("registry.reg"), "w") as f:
            f.write(REGISTRY.format(palm=palm))
        return {"QUILLFORGE_REGISTRY": self.path("registry.reg")}

    def test_users_and_install(self):
        env = self.palm()
        with open(self.path("c.pdb"), "wb") as f:
            f.write(AGE_CITY_PARIS)
        result = self.python("""
            import quillforge
            for u in quillforge.users():
                print(u.index, u.name, u.install_folder, u.backup_folder)
            print(quillforge.install("c.pdb", "Ada Lovelace"))
            try:
                quillforge.install("c.pdb", "Carol")
            except ValueError as e:
                print(e)
            """, env)
        palm = self.path("Palm")
        self.assertEqual(result.stdout.splitlines(), [
            "0 Ada Lovelace %s/AdaL/Install %s/AdaL/Sauvegarde" % (palm, palm),
            "%s/AdaL/Install/c.pdb" % palm, "no HotSync user is named or numbered 'Carol'"], result.stderr)
        with open(os.path.join(palm, "AdaL", "Install", "c.pdb"), "rb") as f:
            self.assertEqual(f.read(), AGE_CITY_PARIS)
        self.assertIn('"Install12345"=dword:00000001', self.read("registry.reg").decode())

    def test_palm_desktop_not_found(self):
        for setup, code in [(lambda: {"QUILLFORGE_REGISTRY": self.path("none.reg")}, 28),
                            (lambda: self.palm(None), 30), (lambda: self.palm(b"\x05\x06"), 31)]:
            with self.subTest(code=code):
                result = self.python("""
                    import quillforge
                    try:
                        quillforge.users()
                    except quillforge.QuillforgeError as e:
                        print(e.export, e.code)
                    """, setup())
                self.assertEqual(result.stdout, "PDBgetUserInfoEx %d\n" % code, result.stderr)
                shutil.rmtree(self.path("Palm"), ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
