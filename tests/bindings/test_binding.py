"""Tests of the Python binding: finding the library, building, texts, fields defined up
front, loading as dicts, rows and columns, pictures, HotSync users and install, and the
errors it raises."""

import ctypes
import errno
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import textwrap
import types
import unittest
import warnings
import zlib

import quillforge
from quillforge import _library
from qf_fixtures import CLIENTS_PDB, bmp1  # tests/support

HERE = os.path.dirname(os.path.abspath(__file__))
PICTURES_DIR = os.path.join(HERE, "pictures")
HEADER_FILE = os.path.join(os.environ["QF_SOURCE_DIR"], "include", "quillforge.h")

EPOCH_DATE = bytes.fromhex("E179A180")  # SOURCE_DATE_EPOCH 1700000000 as seconds since 1904

AGE_CITY_PARIS = CLIENTS_PDB  # {"age": 30, "city": "Paris"}: tests/fixtures/clients.pdb

HEADER_NAME = CLIENTS_PDB[:32]  # the name field of the Clients database


def entry(field_id, content):
    """A field entry: the ID digit, two length digits, the content."""
    return bytes([field_id + 1, len(content) // 225 + 1, len(content) % 225 + 1]) + content


def digits(value, count):
    """value as count base-225 digits, each byte the digit + 1."""
    out = bytearray()
    for _ in range(count):
        out.insert(0, value % 225 + 1)
        value //= 225
    return bytes(out)


def pdb(fields, records, name=HEADER_NAME, attributes=0x8000, version=0, dates=(EPOCH_DATE,) * 3,
        modification=7, type_=b"DATA", creator=b"ABCD"):
    """A database file as the library lays it out: fields [(kind, name)], records [content]."""
    system = b"".join(bytes([kind + 1, len(n) + 1]) + n for kind, n in fields)
    contents = [system] + list(records)
    offset = 78 + 8 * len(contents) + 2
    listing = bytearray()
    for i, content in enumerate(contents):
        listing += struct.pack(">I", offset) + bytes([0x40]) + i.to_bytes(3, "big")
        offset += len(content) + 1
    header = (name + struct.pack(">HH", attributes, version) + b"".join(dates) +
              struct.pack(">III", modification, 0, 0) + type_ + creator + bytes(8) + struct.pack(">H", len(contents)))
    return header + bytes(listing) + b"\0\0" + b"".join(c + b"\0" for c in contents)


def black_pixels(bitmap):
    """The (x, y) of a loaded bitmap's black pixels, read from its rows."""
    return {(x, y) for y in range(bitmap.height) for x in range(bitmap.width)
            if bitmap.rows[y * bitmap.row_bytes + x // 8] & (0x80 >> (x % 8))}


def png_pixels(data):
    """(width, height, black (x, y) set) of a 1-bit greyscale PNG without filters, checked chunk by chunk."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n", data[:8]
    p, chunks = 8, {}
    while p < len(data):
        length, kind = struct.unpack(">I4s", data[p:p + 8])
        body = data[p + 8:p + 8 + length]
        assert struct.unpack(">I", data[p + 8 + length:p + 12 + length])[0] == zlib.crc32(kind + body), kind
        chunks[kind] = chunks.get(kind, b"") + body
        p += 12 + length
    width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", chunks[b"IHDR"])
    assert (depth, colour, interlace) == (1, 0, 0)
    raw, stride = zlib.decompress(chunks[b"IDAT"]), 1 + (width + 7) // 8
    assert len(raw) == stride * height and b"IEND" in chunks
    black = set()
    for y in range(height):
        line = raw[y * stride:(y + 1) * stride]
        assert line[0] == 0
        black |= {(x, y) for x in range(width) if not line[1 + x // 8] & (0x80 >> (x % 8))}
    return width, height, black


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



def header_codes():
    """{number: (name, meaning)} of the header's QF_RESULT_CODES."""
    with open(HEADER_FILE, encoding="utf-8") as f:
        rows = re.findall(r'X\((QF_\w+), (\d+), "([^"]*)"\)', f.read())
    return {int(n): (name, meaning) for name, n, meaning in rows}


CODES = header_codes()


def system_library():
    """Whether the system's loader finds a libquillforge.so.1 of its own (one installed),
    asked in a fresh process: this one already holds the build's, under that soname."""
    env = {k: v for k, v in os.environ.items() if k != "LD_LIBRARY_PATH"}
    return subprocess.run([sys.executable, "-c", "import ctypes\nctypes.CDLL('libquillforge.so.1')"], env=env,
                          capture_output=True, timeout=60).returncode == 0


SYSTEM_LIBRARY = "the system's loader finds an installed libquillforge.so.1, which the search would stop at"


class LibraryTests(TempCase):
    def found(self, env, code="print(quillforge.library().path)"):
        """What a fresh interpreter answers for code, with QUILLFORGE_LIBRARY and PKG_CONFIG
        out of its environment unless env sets them."""
        full = {k: v for k, v in os.environ.items() if k not in ("QUILLFORGE_LIBRARY", "PKG_CONFIG_PATH")}
        full.update(env)
        return subprocess.run([sys.executable, "-c", "import quillforge\n" + code], capture_output=True, text=True,
                              env=full, cwd=self.dir, timeout=60)

    def package_copy(self):
        """A copy of the package outside the source tree; answers the folder to put on the path."""
        root = self.path("site")
        shutil.copytree(os.path.dirname(quillforge.__file__), os.path.join(root, "quillforge"),
                        ignore=shutil.ignore_patterns("__pycache__"))
        return root
    @unittest.skipIf(system_library(), SYSTEM_LIBRARY)
    def test_where_the_library_is_found_in_order(self):
        site = self.package_copy()
        library = os.environ["QUILLFORGE_LIBRARY"]
        beside = os.path.join(site, "quillforge", "libquillforge.so.1")
        system = self.path("system")
        prefix = self.path("prefix")
        os.makedirs(os.path.join(prefix, "lib", "pkgconfig"))
        shutil.copy(library, os.path.join(prefix, "lib", "libquillforge.so.1"))
        with open(os.path.join(prefix, "lib", "pkgconfig", "quillforge.pc"), "w") as f:
            f.write("prefix=%s\nlibdir=${prefix}/lib\nName: quillforge\nDescription: x\nVersion: 1.0.0\n"
                    "Libs: -L${libdir} -lquillforge\n" % prefix)
        os.mkdir(system)
        shutil.copy(library, os.path.join(system, "libquillforge.so.1"))
        base = {"PYTHONPATH": site + os.pathsep + os.environ["PYTHONPATH"].split(os.pathsep, 1)[1]}
        shutil.copy(library, beside)
        result = self.found(dict(base, QUILLFORGE_LIBRARY=library, LD_LIBRARY_PATH=system))
        self.assertEqual(result.stdout.strip(), beside, result.stderr)  # the package's own copy comes first
        os.remove(beside)
        pkgconfig = os.path.join(prefix, "lib", "pkgconfig")
        for what, env, expected in [
                ("QUILLFORGE_LIBRARY before the system's loader", {"QUILLFORGE_LIBRARY": library,
                                                                   "LD_LIBRARY_PATH": system}, library),
                ("the system's loader before pkg-config", {"LD_LIBRARY_PATH": system, "PKG_CONFIG_PATH": pkgconfig},
                 "libquillforge.so.1"),
                ("the prefix pkg-config names", {"PKG_CONFIG_PATH": pkgconfig},
                 os.path.join(prefix, "lib", "libquillforge.so.1"))]:
            with self.subTest(what):
                result = self.found(dict(base, **env))
                self.assertEqual(result.stdout.strip(), expected, result.stderr)

    @unittest.skipIf(system_library(), SYSTEM_LIBRARY)
    def test_the_error_lists_every_place_it_looked(self):
        site = self.package_copy()
        result = self.found({"PYTHONPATH": site, "PKG_CONFIG_PATH": self.path("nowhere")},
                            "try:\n    quillforge.load('x.pdb')\nexcept OSError as e:\n"
                            "    print(type(e).__name__, e)")
        self.assertIn("LibraryNotFoundError", result.stdout, result.stderr)
        for place in (os.path.join(site, "quillforge", "libquillforge.so.1"), "QUILLFORGE_LIBRARY (not set)",
                      "the system's loader for libquillforge.so.1", "pkg-config"):
            self.assertIn(place, result.stdout)
        self.assertEqual(os.listdir(self.dir), ["site"])

    def test_a_library_named_that_is_not_there(self):
        result = self.found({"QUILLFORGE_LIBRARY": self.path("nowhere.so")},
                            "try:\n    quillforge.build('x.pdb', creator='ABCD', type='DATA', name='X')\n"
                            "except OSError as e:\n    print(e)")
        self.assertIn("QUILLFORGE_LIBRARY names, %s, is not there" % self.path("nowhere.so"), result.stdout)
        self.assertEqual(os.listdir(self.dir), [])

    def test_a_library_older_than_the_package(self):
        # The C library stands in for a Quillforge library without the exports this package calls.
        result = self.found({"QUILLFORGE_LIBRARY": "libc.so.6"},
                            "try:\n    quillforge.build('x.pdb', creator='ABCD', type='DATA', name='X')\n"
                            "except OSError as e:\n    print(e)")
        self.assertIn("libc.so.6 is older than this package: it has no export PDBopen, PDBaddNumField", result.stdout)
    def test_version_is_the_projects(self):
        with open(os.path.join(os.environ["QF_SOURCE_DIR"], "CMakeLists.txt"), encoding="utf-8") as f:
            declared = re.search(r"project\(Quillforge VERSION (\d+\.\d+\.\d+)", f.read()).group(1)
        self.assertEqual(quillforge.__version__, declared)
        self.assertEqual(quillforge.library_version(), declared)

    def test_the_exports_are_called_as_the_header_declares_them(self):
        with open(HEADER_FILE, encoding="utf-8") as f:
            declared = re.findall(r"QF_API int QF_CALL (PDB\w+)\(([^)]*)\);", f.read())
        kinds = {"const char *": "text", "char *": "buffer", "unsigned char *": "buffer", "int": "int",
                 "int *": "int*", "unsigned int *": "uint*", "char **": "char**", "const unsigned char *": "pixels",
                 "const int *": "ints"}
        header_signatures = {}
        for name, args in declared:
            args = " ".join(args.split())
            params = [] if args == "void" else [re.sub(r"\s*\w+$", "", a.strip()) for a in args.split(",")]
            header_signatures[name] = tuple(kinds[p] for p in params)
        for name, signature in _library.SIGNATURES.items():
            with self.subTest(name):
                self.assertEqual(signature, header_signatures.get(name))
        # What the binding leaves out: the queries whose texts belong to the library, the
        # user query without buffer sizes, the field queries of the selected record (it reads
        # columns and entries), the bitmap file add (every picture goes through the picture
        # exports), the bare install flag (PDBinstallFile raises it) and the probe.
        self.assertEqual(set(header_signatures) - set(_library.SIGNATURES),
                         {"PDBgetStrField", "PDBgetStrFieldWithID", "PDBgetUserInfo", "PDBgetNumField",
                          "PDBgetStrFieldEx", "PDBgetBmpField", "PDBgetNumFieldWithID", "PDBgetStrFieldWithIDEx",
                          "PDBaddBmpField", "PDBsetInstallFlag", "PDBprobeFile"})
    def test_meanings_are_the_headers(self):
        self.assertGreater(len(CODES), 30)
        for number, (name, meaning) in CODES.items():
            with self.subTest(name):
                self.assertEqual(_library.result_text(number), meaning)
        self.assertNotEqual(_library.result_text(999), "")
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
            db.add({"city": "\u20ac", "age": 2})  # the ID-0 field goes first; the euro sign is 0x80 on the handheld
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
                     ({"age": 2, "city": quillforge.Bitmap("gone.bmp")}, "PDBaddPictureField", 25)]
            for record, export, code in cases:
                with self.subTest(export=export, code=code):
                    with self.assertRaises(quillforge.FieldError) as caught:
                        db.add(record)
                    e = caught.exception
                    self.assertEqual((e.export, e.code, e.meaning), (export, code, CODES[code][1]))
                    self.assertIn("%s answered %d (%s): %s" % (export, code, e.meaning, e.reason), str(e))
                    self.assertNotEqual(e.reason, "")
                    self.assertIsInstance(e, ValueError)
            for bad, error in [({"age": True}, TypeError), ({"age": None}, TypeError), ({"age": 1.5}, TypeError),
                               ({"age": 2, "city": b"bytes"}, TypeError), ({"age": 2, 5: "x"}, TypeError),
                               ({"age": 2**31}, quillforge.ArgumentError), ({"age": -2**31 - 1}, quillforge.ArgumentError),
                               ({"age": 1, "Age": 2}, quillforge.ArgumentError), ({}, quillforge.ArgumentError),
                               ({"age": 1, "city": "東"}, quillforge.ArgumentError),
                               ({"age": 1, "city": "a\0b"}, quillforge.ArgumentError),
                               ({"age": 1, "c\0ity": "b"}, quillforge.ArgumentError)]:
                with self.subTest(bad=bad):
                    self.assertRaises(error, db.add, bad)
        # Only the first record reached the file: 2 records.
        self.assertEqual(self.read("c.pdb")[76:78], b"\x00\x02")

    def test_a_missing_id0_field_names_it(self):
        with quillforge.build(self.path("c.pdb"), creator="ABCD", type="DATA", name="X") as db:
            db.add({"age": 1})
            with self.assertRaisesRegex(quillforge.ArgumentError, "no field 'age', the field with ID 0"):
                db.add({"city": "B"})
            db.add({"age": 2, "city": "C"})
        self.assertEqual(self.read("c.pdb")[76:78], b"\x00\x03")

    def test_the_id0_field_is_the_first_of_the_first_record_accepted(self):
        with quillforge.build(self.path("c.pdb"), creator="ABCD", type="DATA", name="X") as db:
            self.assertRaises(quillforge.FieldError, db.add, {"age": -1, "city": "A"})
            db.add({"city": "B"})  # age was never defined: city gets ID 0
            db.add({"age": 2, "city": "C"})
            self.assertRaises(quillforge.ArgumentError, db.add, {"age": 3})
        with quillforge.load(self.path("c.pdb")) as db:
            self.assertEqual([f.name for f in db.fields], ["city", "age"])
            self.assertEqual(db.entries(2), [(db.fields[0], "C"), (db.fields[1], 2)])
            self.assertEqual(list(db), [{"city": "B"}, {"city": "C", "age": 2}])

    def test_bad_open_arguments(self):
        for creator, type_, name, code in [("ABC", "DATA", "X", 2), ("ABCD", "DAT", "X", 3), ("ABCD", "DATA", " ", 4)]:
            with self.subTest(code=code):
                with self.assertRaises(quillforge.ArgumentError) as caught:
                    quillforge.build(self.path("c.pdb"), creator=creator, type=type_, name=name)
                self.assertEqual((caught.exception.export, caught.exception.code), ("PDBopen", code))
                self.assertNotEqual(caught.exception.reason, "")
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
                self.assertIsInstance(caught.exception, quillforge.ModeError)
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
        # A black-and-white picture within the limits stores the same bytes by every rule.
        for what, photo in [("the defaults", quillforge.Bitmap(self.path("top.bmp"))),
                            ("pure black, no limit", quillforge.Bitmap(self.path("top.bmp"), max_size=None,
                                                                       dither=False)),
                            ("a threshold, a box", quillforge.Bitmap(self.path("top.bmp"), threshold=128, fit="box"))]:
            with self.subTest(what):
                with quillforge.build(self.path("c.pdb"), creator="ABCD", type="DATA", name="Clients") as db:
                    db.add({"age": 30, "photo": photo})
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

    def test_a_dict_and_any_other_mapping_build_the_same(self):
        # Dicts take add()'s fast path once their names are known; a read-only mapping
        # takes the general one. Both must store, refuse and warn alike.
        class Label(str):
            pass

        class Count(int):
            pass

        records = [
            {"id": 1, "name": "Ada", "qty": 3},  # defines the fields
            {"id": 2, "name": "Bob", "qty": 65535},  # its names are known from here on
            {"id": 3, "name": "a\0b"}, {"id": 3, "qty": -1}, {"id": 3, "qty": True}, {"id": 3, "qty": 2 ** 31},
            {"id": 3, "name": "\ud800"}, {"id": 3, "name": "x" * 50625}, {"id": 3, "name": 5},
            {"id": 3, "qty": 1.5}, {"id": 3, "name": "A", "NAME": "B"}, {"id": 3, 5: "x"}, {"qty": 1}, {},
            {"name": "Cy", "qty": 0, "id": 3},  # the ID-0 field goes first
            {"id": 4, "qty": 70000},  # above a Word: warned, since the source is written
            {"id": 5, "name": Label("Dee"), "qty": Count(7)},
            {"id": 6, "name": "Zoë", "qty": 8, "city": "Nice"},  # a new field
            {"id": 7, "Name": "Eve"},  # a second spelling of name
            {"id": 8, "name": "Fay", "qty": 9},
            {"id": 9, "name": "é" * 16, "qty": 65536, "city": ""},
        ]
        outcomes = {}
        for how, kind in [("dict", dict), ("mapping", types.MappingProxyType)]:
            os.mkdir(self.path(how))
            answers = []
            with warnings.catch_warnings(record=True) as caught:
                warnings.simplefilter("always")
                with quillforge.build(self.path(how + "/c.pdb"), creator="ABCD", type="DATA", name="C") as db:
                    for number, record in enumerate(records):
                        try:
                            db.add(kind(record))
                            answers.append(None)
                        except (TypeError, quillforge.QuillforgeError) as e:
                            answers.append((type(e), str(e)))
                        if number == 1:
                            db.source()
            messages = [str(w.message).replace(self.path(how), "HERE") for w in caught]
            outcomes[how] = (answers, messages, self.read(how + "/c.pdb"))
        self.assertEqual(outcomes["dict"], outcomes["mapping"])
        answers, messages, _ = outcomes["dict"]
        self.assertEqual([answer is None for answer in answers], [True, True] + [False] * 12 + [True] * 7)
        self.assertEqual(messages, ["field 'qty' of record 4: 70000 is above 65,535; the routines of the developer "
                                    "source HERE/c.c carry numbers as Word (0 to 65,535) and read it cut to its low "
                                    "16 bits"])
        with quillforge.load(self.path("dict/c.pdb")) as db:
            self.assertEqual(list(db), [
                {"id": 1, "name": "Ada", "qty": 3}, {"id": 2, "name": "Bob", "qty": 65535},
                {"id": 3, "name": "Cy", "qty": 0}, {"id": 4, "qty": 70000}, {"id": 5, "name": "Dee", "qty": 7},
                {"id": 6, "name": "Zoë", "qty": 8, "city": "Nice"}, {"id": 7, "name": "Eve"},
                {"id": 8, "name": "Fay", "qty": 9}, {"id": 9, "name": "é" * 16, "qty": 65536, "city": ""}])

    def test_a_closed_build_adds_nothing_to_the_next_database(self):
        with quillforge.build(self.path("a.pdb"), creator="ABCD", type="DATA", name="A") as first:
            for number in range(3):  # its names are known for the fast path
                first.add({"id": number, "name": "a"})
        with quillforge.build(self.path("b.pdb"), creator="ABCD", type="DATA", name="B") as second:
            second.add({"id": 7, "name": "b"})
            for record in ({"id": 8, "name": "a"}, {"name": "a", "id": 8}, {"id": 8}, {"other": 8}):
                with self.subTest(record=record):
                    with self.assertRaises(quillforge.ClosedError):
                        first.add(record)
            second.add({"id": 9, "name": "b"})
        with quillforge.load(self.path("b.pdb")) as db:
            self.assertEqual(list(db), [{"id": 7, "name": "b"}, {"id": 9, "name": "b"}])
        with quillforge.load(self.path("a.pdb")) as db:
            self.assertEqual(len(db), 3)

    def test_a_full_database_refuses_the_record_whole(self):
        with quillforge.build(self.path("c.pdb"), creator="ABCD", type="DATA", name="C") as db:
            for number in range(65534):
                db.add({"id": number, "name": "n"})
            for record in ({"id": 1, "name": "over"}, {"id": 2, "name": "over"}):
                with self.assertRaises(quillforge.LimitError) as caught:
                    db.add(record)
                self.assertEqual((caught.exception.export, caught.exception.code), ("PDBaddRecord", 6))
                self.assertIn("65,534 records", caught.exception.reason)
            db.write()
            db.add({"id": 3, "name": "after"})  # the next file's first record
        with quillforge.load(self.path("c.pdb")) as db:
            self.assertEqual(list(db), [{"id": 3, "name": "after"}])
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
            records = list(db)
            photo = records[1]["photo"]
            self.assertEqual(list(records[1]), ["number", "name", "photo"])  # field-ID order
            records[1]["photo"] = (photo.width, photo.height, black_pixels(photo))
            self.assertEqual(records, [{"number": 1, "name": "Ada", "city": "Zürich"},
                                       {"number": 2, "photo": (3, 2, {(0, 0)}), "name": ""},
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
        for closed in (lambda: len(db), lambda: db[1], lambda: list(db)):
            self.assertRaises(quillforge.ClosedError, closed)
            self.assertRaises(ValueError, closed)
        with quillforge.load(path) as again:
            self.assertEqual(len(again), 3)

    def test_files_the_library_refuses(self):
        with open(self.path("short.pdb"), "wb") as f:
            f.write(AGE_CITY_PARIS[:50])
        none = bytearray(AGE_CITY_PARIS)
        none[76:78] = b"\0\0"
        with open(self.path("none.pdb"), "wb") as f:
            f.write(bytes(none))
        for name, code, error in [("short.pdb", 1, quillforge.FileError), ("none.pdb", 16, quillforge.FormatError),
                                  ("missing.pdb", 1, quillforge.FileError)]:
            with self.subTest(name):
                with self.assertRaises(error) as caught:
                    quillforge.load(self.path(name))
                self.assertEqual((caught.exception.export, caught.exception.code), ("PDBload", code))
                self.assertIn(name, caught.exception.reason)
        with quillforge.load(self.make()) as db:  # and the library is Closed again
            self.assertEqual(len(db), 3)


def write_file(path, data):
    with open(path, "wb") as f:
        f.write(data)
    return path


def rle8_bmp(width, height):
    """An 8-bit run-length compressed BMP (BI_RLE8), all pixels colour 0."""
    runs = b"".join(bytes([width, 0, 0, 0]) for _ in range(height)) + b"\x00\x01"
    header = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 8, 1, len(runs), 2835, 2835, 2, 2)
    offset = 14 + len(header) + 8
    return (b"BM" + struct.pack("<IHHI", offset + len(runs), 0, 0, offset) + header +
            bytes([0, 0, 0, 0, 255, 255, 255, 0]) + runs)
class FailureTests(TempCase):
    """Each family of failure raises its own class, whose message carries the library's reason."""

    def test_each_family_has_its_class_and_the_librarys_reason(self):
        write_file(self.path("rle.bmp"), rle8_bmp(8, 2))
        good = write_file(self.path("good.pdb"), AGE_CITY_PARIS)

        def add(record):
            with quillforge.build(self.path("c.pdb"), creator="ABCD", type="DATA", name="X") as db:
                db.add({"age": 1, "city": "A"})
                db.add(record)

        cases = [
            ("missing file", lambda: quillforge.load(self.path("nowhere.pdb")), quillforge.FileError, 1,
             ["nowhere.pdb"]),
            ("creator", lambda: quillforge.build(self.path("c"), creator="ABC", type="DATA", name="X"),
             quillforge.ArgumentError, 2, ["creator"]),
            ("negative number", lambda: add({"age": -5}), quillforge.FieldError, 8, ["-5", "negative"]),
            ("kind", lambda: add({"age": 2, "city": 3}), quillforge.FieldError, 7, ["city"]),
            ("missing picture", lambda: add({"age": 2, "photo": quillforge.Bitmap(self.path("gone.bmp"))}),
             quillforge.BitmapError, 26, ["gone.bmp"]),
            ("compressed picture", lambda: add({"age": 2, "photo": quillforge.Bitmap(self.path("rle.bmp"))}),
             quillforge.BitmapError, 26, ["rle.bmp"]),
        ]
        for what, action, error, code, words in cases:
            with self.subTest(what):
                with self.assertRaises(error) as caught:
                    action()
                e = caught.exception
                self.assertIsInstance(e, quillforge.QuillforgeError)
                self.assertEqual(e.code, code)
                for word in words:
                    self.assertIn(word, e.reason)
                self.assertIn(e.reason, str(e))
        with quillforge.load(good) as db:  # and the library is Closed again after every one
            self.assertEqual(db[1], {"age": 30, "city": "Paris"})
        self.assertTrue(issubclass(quillforge.FileError, OSError))


def bitmap_case(width, height, black):
    return width, height, set(black)


PICTURES = [
    bitmap_case(13, 5, [(x, 0) for x in range(13)] + [(x, 4) for x in range(13)] + [(0, y) for y in range(5)] +
                [(12, y) for y in range(5)] + [(y * 2, y) for y in range(5)]),
    bitmap_case(1, 1, [(0, 0)]),
    bitmap_case(40, 3, [(x, y) for y in range(3) for x in range(40) if (x + y) % 2 == 0]),
    bitmap_case(8, 2, []),
    bitmap_case(160, 160, [(x, y) for y in range(160) for x in range(160) if (x * y) % 7 == 0]),
]
class BitmapTests(TempCase):
    def test_pixels_are_the_pictures(self):
        with quillforge.build(self.path("b.pdb"), creator="ABCD", type="DATA", name="B") as db:
            for i, (width, height, black) in enumerate(PICTURES):
                picture = write_file(self.path("%d.bmp" % i), bmp1(width, height, black))
                db.add({"n": i, "photo": quillforge.Bitmap(picture)})
        with quillforge.load(self.path("b.pdb")) as db:
            loaded = [record["photo"] for record in db]
        for (width, height, black), photo in zip(PICTURES, loaded):
            with self.subTest(size=(width, height)):
                self.assertEqual((photo.width, photo.height), (width, height))
                self.assertGreaterEqual(photo.row_bytes * 8, width)
                self.assertEqual(len(photo.rows), photo.row_bytes * height)
                self.assertEqual(black_pixels(photo), black)
                self.assertEqual([photo.black(x, y) for y in range(height) for x in range(width)],
                                 [(x, y) in black for y in range(height) for x in range(width)])
                self.assertEqual(png_pixels(photo.png()), (width, height, black))
                target = self.path("%dx%d.png" % (width, height))
                self.assertEqual(photo.save_png(target), target)
                with open(target, "rb") as f:
                    self.assertEqual(png_pixels(f.read()), (width, height, black))
        self.assertRaises(IndexError, loaded[0].black, 13, 0)
        self.assertEqual([n for n in os.listdir(self.dir) if n.endswith(".qftmp")], [])

    def test_save_png_replaces_a_file_whole_or_not_at_all(self):
        photo = quillforge.Bitmap(width=2, height=1, row_bytes=2, rows=b"\x80\x00")
        target = write_file(self.path("p.png"), b"old")
        os.chmod(target, 0o640)
        photo.save_png(target)
        with open(target, "rb") as f:
            self.assertEqual(png_pixels(f.read()), (2, 1, {(0, 0)}))
        self.assertEqual(os.stat(target).st_mode & 0o777, 0o640)
        os.mkdir(self.path("folder.png"))
        for bad in (self.path("folder.png"), self.path("nowhere/p.png")):
            with self.subTest(bad):
                self.assertRaises(quillforge.FileError, photo.save_png, bad)
        self.assertEqual(sorted(os.listdir(self.dir)), ["folder.png", "p.png"])
        self.assertRaises(quillforge.ArgumentError, quillforge.Bitmap(self.path("x.bmp")).png)
class HeaderTests(TempCase):
    def test_the_header_fields(self):
        dates = [struct.pack(">I", d) for d in (0xE179A180, 0xFFFFFFFE, 0)]
        data = pdb([(0, b"age")], [entry(0, digits(30, 2))], name=b"Odd name\0" + bytes(23), attributes=0x0009,
                   version=3, dates=dates, modification=0xFEDCBA98, type_=b"TyPe", creator=b"Cr8r")
        with quillforge.load(write_file(self.path("h.pdb"), data)) as db:
            self.assertEqual((db.name, db.type, db.creator), ("Odd name", "TyPe", "Cr8r"))
            self.assertEqual((db.attributes, db.version, db.modification_number), (9, 3, 0xFEDCBA98))
            self.assertEqual(db.created.isoformat(), "2023-11-14T22:13:20")
            self.assertEqual(db.modified.isoformat(), "2040-02-06T06:28:14")
            self.assertIsNone(db.backed_up)
            self.assertEqual(list(db), [{"age": 30}])

    def test_the_fixture_builder_lays_out_what_the_library_writes(self):
        self.assertEqual(pdb([(0, b"age"), (1, b"city")], [entry(0, digits(30, 2)) + entry(1, b"Paris")]),
                         AGE_CITY_PARIS)


FIELDS = [(0, b"age"), (1, b"city"), (2, b"photo")]
# A bitmap group: width 16, height 2, row bytes 2, code 1, byte value 0, then the data.
PHOTO = (entry(161, digits(16, 2)) + entry(162, digits(2, 1)) + entry(163, digits(2, 1)) + entry(164, digits(1, 1)) +
         entry(165, digits(0, 1)) + entry(2, bytes.fromhex("FFFF010200")))
class WalkTests(TempCase):
    def test_records_as_stored_duplicates_and_strangers_included(self):
        records = [entry(0, digits(30, 2)) + entry(1, b"Paris") + entry(0, digits(31, 2)) + entry(7, b"zz") +
                   entry(1, b"Lyon"),
                   entry(0, digits(5, 2)),
                   PHOTO + entry(0, digits(6, 2)),
                   b""]
        with quillforge.load(write_file(self.path("w.pdb"), pdb(FIELDS, records))) as db:
            age, city, photo = db.fields
            self.assertEqual([(f.name, f.kind) for f in db.fields], [("age", "number"), ("city", "text"),
                                                                   ("photo", "bitmap")])
            self.assertEqual(db[1], {"age": 30, "city": "Paris"})
            self.assertEqual(db[2], {"age": 5})
            self.assertEqual(list(db[3]), ["age", "photo"])  # field-ID order; entries() has the stored one
            self.assertEqual(db[4], {})
            self.assertEqual(db.entries(1), [(age, 30), (city, "Paris"), (age, 31),
                                             (quillforge.Field(7, None, None), None), (city, "Lyon")])
            walked = db.entries(3)
            self.assertEqual([(f, v if f is not photo else black_pixels(v)) for f, v in walked],
                             [(photo, {(x, 0) for x in range(16)}), (age, 6)])
            self.assertEqual(db.entries(4), [])
            for number in (0, 5):
                self.assertRaises(quillforge.RecordNumberError, db.entries, number)
            # rows(): the dicts' values by name (case ignored), None where a record has none.
            self.assertEqual(list(db.rows("City", "age", "PHOTO")),
                             [(d.get("city"), d.get("age"), d.get("photo")) for d in db])
            self.assertEqual(list(db.rows("city")), [("Paris",), (None,), (None,), (None,)])
            self.assertRaises(quillforge.NotFoundError, lambda: list(db.rows("age", "nowhere")))

    def test_damaged_records_raise_format_errors(self):
        damaged = [
            ("a 0x00 digit", entry(0, b"\x00\x02")),
            ("an entry past the end of its record", bytes([2, 1, 9]) + b"ab"),
            ("a type byte that is no digit", bytes([0, 1, 3]) + b"ab"),
            ("a bitmap shorter than its rows", PHOTO.replace(entry(162, digits(2, 1)), entry(162, digits(200, 1)))),
        ]
        for what, content in damaged:
            with self.subTest(what):
                records = [entry(0, digits(1, 2)), content]
                with quillforge.load(write_file(self.path("d.pdb"), pdb(FIELDS, records))) as db:
                    for walk in (lambda: list(db), lambda: list(db.rows("age", "city", "photo"))):
                        with self.assertRaises(quillforge.FormatError) as caught:
                            walk()
                        self.assertNotEqual(caught.exception.reason, "")
                    self.assertEqual(db[1], {"age": 1})  # the database goes on answering


    def test_records_the_library_cannot_read_raise_format_errors(self):
        past_end = bytearray(pdb(FIELDS, [entry(0, digits(1, 2)), entry(0, digits(2, 2))]))
        struct.pack_into(">I", past_end, 78 + 16, len(past_end) + 100)  # record 2 starts beyond the file
        cases = [("past the end", bytes(past_end), 1, ["record 1", "past the end"]),
                 ("too long", pdb(FIELDS, [entry(0, digits(1, 2)) * 3000]), 1, ["record 1", "5,121"])]
        for what, data, number, words in cases:
            with self.subTest(what):
                with quillforge.load(write_file(self.path("r.pdb"), data)) as db:
                    with self.assertRaises(quillforge.FormatError) as caught:
                        db[number]
                    self.assertEqual(caught.exception.code, 19)
                    self.assertNotEqual(caught.exception.reason, "")
                    with self.assertRaises(quillforge.FormatError) as caught:
                        db.entries(number)
                    self.assertEqual((caught.exception.export, caught.exception.code), ("PDBgetRecord", 19))
                    for word in words:
                        self.assertIn(word, caught.exception.reason)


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
            "%s/AdaL/Install/c.pdb" % palm, "no HotSync user is named 'Carol'"], result.stderr)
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
    def test_an_earlier_waiting_file_survives_a_flag_that_cannot_be_raised(self):
        env = self.palm()
        waiting = os.path.join(self.path("Palm"), "AdaL", "Install", "c.pdb")
        write_file(waiting, b"the earlier file")
        write_file(self.path("c.pdb"), AGE_CITY_PARIS)
        # The users are read at load; then the registry file becomes a folder, which the
        # flag cannot be written into.
        result = self.python("""
            import os, quillforge
            print(quillforge.users()[0].name)
            os.rename("registry.reg", "registry.old")
            os.mkdir("registry.reg")
            try:
                quillforge.install("c.pdb", 0)
            except quillforge.QuillforgeError as e:
                print(type(e).__name__, e.export, e.code)
            """, env)
        self.assertEqual(result.stdout.splitlines(), ["Ada Lovelace", "HotSyncError PDBinstallFile 28"], result.stderr)
        with open(waiting, "rb") as f:
            self.assertEqual(f.read(), b"the earlier file")
        self.assertEqual(os.listdir(os.path.dirname(waiting)), ["c.pdb"])

    def test_wrong_kinds_of_user_and_path(self):
        for args, error in [(("c.pdb", 1.0), TypeError), ((5, 0), TypeError), (("c\0.pdb", 0), ValueError)]:
            with self.subTest(args):
                self.assertRaises(error, quillforge.install, *args)


def build_file(path, records, **options):
    """Builds records into path with creator ABCD, type DATA, name X; answers the Build."""
    with quillforge.build(path, creator="ABCD", type="DATA", name="X", **options) as db:
        for record in records:
            db.add(record)
    return db
class TextTests(TempCase):
    """Texts cross in UTF-8 and the library converts them; errors= names what becomes of a
    character Windows-1252 lacks."""

    CITY = "Łódź ﬁne Ő €"

    def test_the_three_policies(self):
        cases = [("replace", "?ód? ?ne ? €", 4), ("transliterate", "Lódz fine O €", 4)]
        for errors, stored, replaced in cases:
            with self.subTest(errors):
                with quillforge.build(self.path("t.pdb"), creator="ABCD", type="DATA", name="X", errors=errors) as db:
                    db.add({"age": 1, "city": self.CITY})
                    self.assertEqual(db.replaced, replaced)
                    db.add({"age": 2, "city": "plain"})
                    self.assertEqual(db.replaced, replaced)
                with quillforge.load(self.path("t.pdb")) as db:
                    self.assertEqual(db.column("city"), [stored, "plain"])
                data = self.read("t.pdb")
                self.assertIn(stored.encode("cp1252"), data)
        with quillforge.build(self.path("s.pdb"), creator="ABCD", type="DATA", name="X") as db:
            db.add({"age": 1})
            with self.assertRaises(quillforge.ArgumentError) as caught:
                db.add({"age": 2, "city": self.CITY})
            self.assertEqual((caught.exception.export, caught.exception.code), ("PDBaddStrField", 38))
            self.assertIn("U+0141", caught.exception.reason)
            self.assertEqual(db.replaced, 0)
        self.assertEqual(self.read("s.pdb")[76:78], b"\x00\x02")  # the refused record is not there

    def test_every_windows_1252_character_round_trips(self):
        every = "[" + bytes(range(1, 256)).decode("cp1252", errors="ignore") + "\x81\x8d\x8f\x90\x9d]"
        build_file(self.path("all.pdb"), [{"text": every}, {"text": "Ünïcödé name"}])
        with quillforge.load(self.path("all.pdb")) as db:
            self.assertEqual(list(db), [{"text": every}, {"text": "Ünïcödé name"}])
            self.assertEqual(db.entries(1)[0][1], every)

    def test_names_and_header_texts_cross_too(self):
        build_file(self.path("n.pdb"), [{"Größe": 3, "Straße": "x"}], errors="strict")
        with quillforge.load(self.path("n.pdb")) as db:
            self.assertEqual([f.name for f in db.fields], ["größe", "straße"])  # lower case, A to Z only
            self.assertEqual(db.rows("GRößE").__next__(), (3,))
        with quillforge.build(self.path("h.pdb"), creator="ABCD", type="DATA", name="Café Ł", errors="replace") as db:
            db.add({"n": 1})
        with quillforge.load(self.path("h.pdb")) as db:
            self.assertEqual(db.name, "Café ?")

    def test_nul_and_wrong_types_are_refused_before_any_call(self):
        cases = [
            (lambda: quillforge.build(self.path("e\0.pdb"), creator="ABCD", type="DATA", name="X"), ValueError,
             "the database file"),
            (lambda: quillforge.build(self.path("e.pdb"), creator="AB\0D", type="DATA", name="X"), ValueError,
             "creator"),
            (lambda: quillforge.build(self.path("e.pdb"), creator=1234, type="DATA", name="X"), TypeError,
             "creator must be a str, not int"),
            (lambda: quillforge.build(self.path("e.pdb"), creator="ABCD", type="DATA", name=b"X"), TypeError,
             "name must be a str, not bytes"),
            (lambda: quillforge.build(self.path("e.pdb"), creator="ABCD", type="DATA", name="X", errors="ignore"),
             ValueError, "'strict', 'replace' or 'transliterate'"),
            (lambda: quillforge.load(self.path("e\0.pdb")), ValueError, "NUL"),
            (lambda: quillforge.load(5), TypeError, "a path"),
            (lambda: quillforge.Bitmap("a\0.png"), ValueError, "NUL"),
            (lambda: quillforge.Bitmap(3.5), TypeError, "a picture file's path"),
        ]
        for action, error, words in cases:
            with self.subTest(words):
                with self.assertRaises(error) as caught:
                    action()
                self.assertIn(words, str(caught.exception))
        self.assertEqual(os.listdir(self.dir), [])
        with quillforge.build(self.path("e.pdb"), creator="ABCD", type="DATA", name="X") as db:
            db.add({"age": 1, "city": "a"})
            for record, words in [({"age": 2, "city": "a\0b"}, "field 'city' holds a NUL character at 1"),
                                  ({"age": 2, "ci\0ty": "b"}, "NUL"),
                                  ({"age": 2, "city": "\ud800"}, "lone surrogate")]:
                with self.subTest(words):
                    with self.assertRaises(quillforge.ArgumentError) as caught:
                        db.add(record)
                    self.assertIn(words, str(caught.exception))
        self.assertEqual(os.listdir(self.dir), ["e.pdb"])
        with quillforge.load(self.path("e.pdb")) as db:
            self.assertEqual(list(db), [{"age": 1, "city": "a"}])
            for action, words in [(lambda: db.rows(5), "field names are str, not int"),
                                  (lambda: db.column(b"age"), "field names are str, not bytes"),
                                  (lambda: db["1"], "numbered by int")]:
                with self.subTest(words):
                    with self.assertRaises(TypeError) as caught:
                        action()
                    self.assertIn(words, str(caught.exception))
class FieldTests(TempCase):
    def test_fields_defined_up_front_fix_ids_and_kinds(self):
        with open(self.path("dot.bmp"), "wb") as f:
            f.write(bmp1(3, 2, {(0, 0)}))
        fields = [("ID", int), ("name", str), ("photo", quillforge.Bitmap), ("note", "text")]
        with quillforge.build(self.path("f.pdb"), creator="ABCD", type="DATA", name="X", fields=fields) as db:
            db.add({"name": "Ada", "id": 1})  # id is field 0 although named second
            self.assertRaises(quillforge.FieldError, db.add, {"id": 2, "name": 5})  # the kind is fixed
            self.assertRaises(quillforge.ArgumentError, db.add, {"name": "Bob"})  # id begins every record
            db.add({"id": 3, "photo": quillforge.Bitmap(self.path("dot.bmp"))})
        with quillforge.load(self.path("f.pdb")) as db:
            self.assertEqual([(f.id, f.name, f.kind) for f in db.fields],
                             [(0, "id", "number"), (1, "name", "text"), (2, "photo", "bitmap"), (3, "note", "text")])
            self.assertEqual(db.column("note"), [None, None])
            self.assertEqual(db.column("name"), ["Ada", None])

    def test_bad_definitions(self):
        cases = [([("id", float)], TypeError), ([("id",)], TypeError), ([(3, int)], TypeError),
                 ([("id", int), ("ID", str)], quillforge.FieldError), ([("", int)], quillforge.FieldError)]
        for fields, error in cases:
            with self.subTest(fields):
                self.assertRaises(error, quillforge.build, self.path("f.pdb"), creator="ABCD", type="DATA",
                                  name="X", fields=fields)
        build_file(self.path("f.pdb"), [{"n": 1}], fields=[("n", int), ("n", int)])  # its own kind again: fine
        self.assertEqual(sorted(os.listdir(self.dir)), ["f.pdb"])
class ColumnTests(TempCase):
    def test_columns_rows_and_dicts_agree_across_blocks(self):
        count = quillforge.BLOCK * 2 + 5  # three blocks of the column exports
        records = [{"id": i, "name": "n%d" % i} if i % 3 else {"id": i, "qty": i * 7} for i in range(count)]
        build_file(self.path("c.pdb"), records)
        with quillforge.load(self.path("c.pdb")) as db:
            self.assertEqual(list(db), records)
            self.assertEqual(db.column("id"), list(range(count)))
            self.assertEqual(db.column("NAME"), [r.get("name") for r in records])
            self.assertEqual(db.columns(), {"id": list(range(count)), "name": [r.get("name") for r in records],
                                            "qty": [r.get("qty") for r in records]})
            self.assertEqual(list(db.rows("qty", "id")), [(r.get("qty"), r["id"]) for r in records])
            self.assertEqual(db[count], records[-1])
            self.assertRaises(quillforge.NotFoundError, db.column, "nowhere")

    def test_texts_longer_than_the_buffer(self):
        # Five texts of 4,000 bytes: more than the binding's first buffer holds.
        records = [{"id": i, "text": chr(0x41 + i % 26) * 4000} for i in range(5)]
        build_file(self.path("l.pdb"), records)
        with quillforge.load(self.path("l.pdb")) as db:
            self.assertEqual(db.column("text"), [r["text"] for r in records])
            self.assertEqual(db.entries(2)[1][1], records[1]["text"])
class PictureTests(TempCase):
    """Pictures of every format through the binding store what PDBaddPictureField stores
    when called directly with the same options."""

    FORMATS = ["scene.png", "scene.jpg", "scene.gif", "scene.pgm", "scene.ppm", "scene.bmp", "half_transparent.png",
               "noise.png"]
    OPTIONS = [  # (Bitmap keywords, max width, max height, rule, fit)
        ({}, 160, 160, -1, 1),
        ({"threshold": 100}, 160, 160, 100, 1),
        ({"dither": False, "max_size": None}, 0, 0, 0, 1),
        ({"max_size": (20, 0), "fit": "box"}, 20, 0, -1, 0),
    ]

    def direct(self, picture, max_width, max_height, rule, fit):
        """The file that PDBopen, PDBaddNumField, PDBaddPictureField, PDBaddRecord and PDBbuild
        write, called through ctypes."""
        lib = ctypes.CDLL(os.environ["QUILLFORGE_LIBRARY"])
        target = self.path("direct.pdb").encode()
        self.assertEqual(lib.PDBopen(target, b"ABCD", b"DATA", b"X"), 0)
        try:
            self.assertEqual(lib.PDBaddNumField(b"n", 1), 0)
            code = lib.PDBaddPictureField(b"photo", picture.encode(), max_width, max_height, rule, fit)
            self.assertEqual(code, 0)
            self.assertEqual(lib.PDBaddRecord(), 0)
            self.assertEqual(lib.PDBbuild(), 0)
        finally:
            lib.PDBclose()
        return self.read("direct.pdb")

    def test_each_format_as_the_export_stores_it(self):
        for name in self.FORMATS:
            picture = os.path.join(PICTURES_DIR, name)
            for keywords, *options in self.OPTIONS:
                with self.subTest(name=name, options=keywords):
                    expected = self.direct(picture, *options)
                    build_file(self.path("b.pdb"), [{"n": 1, "photo": quillforge.Bitmap(picture, **keywords)}])
                    self.assertEqual(self.read("b.pdb"), expected)
        with quillforge.load(self.path("b.pdb")) as db:
            photo = db[1]["photo"]
        self.assertEqual(photo.width, 20)  # noise.png, 240 x 200, within 20 wide
        self.assertIn(photo.height, (16, 17))

    def test_scaled_down_never_up_and_transparent_is_white(self):
        build_file(self.path("s.pdb"), [{"n": 1, "photo": quillforge.Bitmap(os.path.join(PICTURES_DIR, name),
                                                                             threshold=250)}
                                        for name in ("noise.png", "scene.png", "half_transparent.png")])
        with quillforge.load(self.path("s.pdb")) as db:
            noise, scene, half = db.column("photo")
        self.assertEqual(noise.width, 160)  # 240 x 200 within 160 x 160, its aspect kept
        self.assertIn(noise.height, (133, 134))
        self.assertEqual((scene.width, scene.height), (48, 32))
        self.assertEqual(black_pixels(half), {(x, y) for x in range(8, 16) for y in range(8)})

    def test_fit_record_shrinks_fit_box_refuses(self):
        noise = os.path.join(PICTURES_DIR, "noise.png")
        filler = "x" * 3000  # leaves the record too little room for a 160 x 133 noise picture
        with quillforge.build(self.path("f.pdb"), creator="ABCD", type="DATA", name="X") as db:
            with self.assertRaises(quillforge.BitmapError) as caught:
                db.add({"n": 1, "text": filler, "photo": quillforge.Bitmap(noise, fit="box")})
            self.assertEqual(caught.exception.code, 41)
            self.assertNotEqual(caught.exception.reason, "")
            db.add({"n": 2, "text": filler, "photo": quillforge.Bitmap(noise)})
        with quillforge.load(self.path("f.pdb")) as db:
            photo = db[1]["photo"]
        self.assertLess(photo.width, 160)
        self.assertLess(photo.height, 133)

    def test_options_the_binding_refuses(self):
        picture = os.path.join(PICTURES_DIR, "scene.png")
        for keywords, error in [({"threshold": 256}, ValueError), ({"threshold": -1}, ValueError),
                                ({"max_size": (-1, 5)}, ValueError), ({"max_size": 160}, TypeError),
                                ({"fit": "stretch"}, ValueError), ({"dither": "yes"}, TypeError)]:
            with self.subTest(keywords):
                self.assertRaises(error, quillforge.Bitmap, picture, **keywords)

    def test_pixels_from_pillow_and_numpy_store_what_the_file_stores(self):
        try:
            from PIL import Image
            import numpy
        except ImportError as e:
            self.skipTest("Pillow and numpy are not installed for %s (%s)" % (sys.executable, e))
        for name in ("scene.png", "scene.pgm", "half_transparent.png", "noise.png"):
            picture = os.path.join(PICTURES_DIR, name)
            expected = self.direct(picture, 160, 160, -1, 1)
            with Image.open(picture) as image:
                image.load()
                for what, source in [("Pillow", image), ("numpy", numpy.asarray(image))]:
                    with self.subTest(name=name, source=what):
                        build_file(self.path("p.pdb"), [{"n": 1, "photo": quillforge.Bitmap(source)}])
                        self.assertEqual(self.read("p.pdb"), expected)
        self.assertRaises(TypeError, quillforge.Bitmap, numpy.zeros((4, 4), dtype=numpy.float32))
        self.assertRaises(TypeError, quillforge.Bitmap, numpy.zeros((4, 4, 2), dtype=numpy.uint8))


def reachable_by_others(path):
    """Whether a user other than the owner may pass through every folder above path."""
    path = os.path.abspath(path)
    while True:
        parent = os.path.dirname(path)
        if parent == path:
            return True
        if not os.stat(parent).st_mode & 0o001:
            return False
        path = parent


class FileErrorTests(TempCase):
    def test_refused_files_are_pythons_file_errors_too(self):
        os.mkdir(self.path("folder.pdb"))
        cases = [("missing.pdb", FileNotFoundError, errno.ENOENT), ("folder.pdb", IsADirectoryError, errno.EISDIR)]
        for name, error, number in cases:
            with self.subTest(name):
                with self.assertRaises(error) as caught:
                    quillforge.load(self.path(name))
                e = caught.exception
                self.assertIsInstance(e, quillforge.FileError)
                self.assertEqual((e.code, e.errno, e.filename), (1, number, self.path(name)))
                self.assertIn(e.reason, str(e))
        with self.assertRaises(FileNotFoundError) as caught:
            build_file(self.path("no/such/folder/x.pdb"), [{"n": 1}])
        self.assertEqual(caught.exception.export, "PDBbuild")

    def test_a_file_the_user_may_not_read(self):
        write_file(self.path("closed.pdb"), AGE_CITY_PARIS)
        os.chmod(self.path("closed.pdb"), 0)
        os.chmod(self.dir, 0o755)
        script = textwrap.dedent("""
            import quillforge, sys
            try:
                quillforge.load(sys.argv[1])
            except PermissionError as e:
                print(type(e).__name__, e.code, e.errno)
            """)
        command, extra = [sys.executable, "-c", script, self.path("closed.pdb")], {}
        if os.geteuid() == 0:
            # Root reads every file: the load runs as nobody, with the system's interpreter
            # (root's own may lie in a folder nobody can enter).
            if not os.path.exists("/usr/bin/python3"):
                self.skipTest("running as root without /usr/bin/python3 to run a load as nobody")
            for needed in (os.path.dirname(quillforge.__file__), os.environ["QUILLFORGE_LIBRARY"], self.dir):
                if not reachable_by_others(needed):
                    self.skipTest(f"running as root in a tree that nobody cannot enter ({needed})")
            command[0] = "/usr/bin/python3"
            extra["preexec_fn"] = lambda: (os.setgid(65534), os.setuid(65534))
        result = subprocess.run(command, capture_output=True, text=True, timeout=60, cwd="/", **extra)
        self.assertEqual(result.stdout, "FilePermissionError 1 13\n", result.stderr)


if __name__ == "__main__":
    unittest.main()
