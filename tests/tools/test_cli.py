"""End-to-end tests of the quillforge command: each command on small inputs, its output
files checked byte for byte at literal offsets, and every kind of bad input."""

import os
import shutil
import struct
import subprocess
import tempfile
import textwrap
import unittest
import zlib

TOOL = os.environ.get("QUILLFORGE_TOOL", "quillforge")
EPOCH_DATE = bytes.fromhex("E179A180")  # SOURCE_DATE_EPOCH 1700000000 as seconds since 1904


def bmp1(width, height, black):
    """A 1-bit BMP of width x height pixels; black is a set of (x, y), (0, 0) top left."""
    row = ((width + 31) // 32) * 4
    pixels = bytearray()
    for y in reversed(range(height)):
        line = bytearray(row)
        for x in range(width):
            if (x, y) not in black:
                line[x // 8] |= 0x80 >> (x % 8)  # palette 1 is white
        pixels += line
    header = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 1, 0, len(pixels), 2835, 2835, 2, 2)
    palette = bytes([0, 0, 0, 0, 255, 255, 255, 0])
    offset = 14 + len(header) + len(palette)
    return b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset) + header + palette + bytes(pixels)


def png_grey(width, height, black):
    """An 8-bit grey PNG of the same kind of picture."""
    rows = b"".join(b"\0" + bytes(0 if (x, y) in black else 255 for x in range(width)) for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def top_row_black_16x2():
    return bmp1(16, 2, {(x, 0) for x in range(16)})


# {"age": 30, "city": "Paris"} as the library writes it: 122 bytes.
AGE_CITY_PARIS = (
    b"Clients\0" + b"Tolvemarquibents Tolvemarquibents"[:24] +
    bytes.fromhex("8000 0000") + EPOCH_DATE * 3 + bytes.fromhex("00000007 00000000 00000000") +
    b"DATA" + b"ABCD" + bytes(8) + bytes.fromhex("0002") +
    bytes.fromhex("00000060 40000000 0000006C 40000001 0000") +
    bytes.fromhex("0104") + b"age" + bytes.fromhex("0205") + b"city" + b"\0" +
    bytes.fromhex("0101 03 011F 02 0106") + b"Paris" + b"\0")


class ToolCase(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="qf-cli-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data):
        mode = "wb" if isinstance(data, bytes) else "w"
        with open(self.path(name), mode, **({} if mode == "wb" else {"encoding": "utf-8", "newline": ""})) as f:
            f.write(data)
        return self.path(name)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def run_tool(self, *args, stdin=None, env=None):
        full_env = dict(os.environ)
        full_env.update(env or {})
        result = subprocess.run([TOOL, *args], cwd=self.dir, input=None if stdin is None else stdin.encode("utf-8"),
                                capture_output=True, env=full_env, timeout=60)
        # Decoded without newline translation: CSV output ends its rows with CR LF.
        result.stdout, result.stderr = result.stdout.decode("utf-8"), result.stderr.decode("utf-8")
        return result

    def ok(self, *args, **kw):
        result = self.run_tool(*args, **kw)
        self.assertEqual(result.returncode, 0, "quillforge %s failed:\n%s" % (" ".join(args), result.stderr))
        return result

    def build(self, out, input_name, *more, name="Clients", **kw):
        return self.ok("build", out, "--creator", "ABCD", "--type", "DATA", "--name", name, *more, input_name, **kw)


class BuildTests(ToolCase):
    def test_jsonl_gives_the_records_byte_for_byte(self):
        self.write("c.jsonl", '{"age": 30, "city": "Paris"}\n')
        result = self.build("c.pdb", "c.jsonl")
        self.assertEqual(self.read("c.pdb"), AGE_CITY_PARIS)
        self.assertIn("c.pdb: 1 record, 2 fields", result.stdout)

    def test_csv_and_standard_input_give_the_same_file(self):
        self.write("c.csv", "age:number,city:text\r\n30,Paris\r\n")
        self.build("csv.pdb", "c.csv")
        self.assertEqual(self.read("csv.pdb"), AGE_CITY_PARIS)
        self.build("stdin.pdb", "-", stdin='{"age": 30, "city": "Paris"}\n')
        self.assertEqual(self.read("stdin.pdb"), AGE_CITY_PARIS)
        self.ok("build", "stdin-csv.pdb", "--creator", "ABCD", "--type", "DATA", "--name", "Clients",
                "--format", "csv", "-", stdin="age:number,city:text\n30,Paris\n")
        self.assertEqual(self.read("stdin-csv.pdb"), AGE_CITY_PARIS)

    def test_the_id0_field_is_added_first_wherever_the_record_names_it(self):
        self.write("c.jsonl", '{"age": 1, "city": "A"}\n\n{"city": "B", "age": 2}\n')
        self.build("c.pdb", "c.jsonl")
        data = self.read("c.pdb")
        # header 78 + 3 list entries + gap = 104; system record 11 bytes + 0 -> record 1 at 116.
        self.assertEqual(data[116:125], bytes.fromhex("01 0102 02 02 0102") + b"A" + b"\0")
        self.assertEqual(data[125:134], bytes.fromhex("01 0102 03 02 0102") + b"B" + b"\0")
        self.assertEqual(len(data), 134)

    def test_csv_cells(self):
        # An empty cell leaves the field out; "" is an empty text; quotes keep commas,
        # quotes and line ends.
        self.write("c.csv", 'age:number,city:text,note:text\n1,"",x\n2,,"a,""b""\nc"\n')
        self.build("c.pdb", "c.csv")
        data = self.read("c.pdb")
        # 3 records: list ends at 78 + 24 + 2 = 104; system record 01 04 age 02 05 city 02 05 note = 17 bytes.
        self.assertEqual(data[104:122], bytes.fromhex("0104") + b"age" + bytes.fromhex("0205") + b"city" +
                         bytes.fromhex("0205") + b"note" + b"\0")
        self.assertEqual(data[122:134], bytes.fromhex("01 0102 02 02 0101 03 0102") + b"x" + b"\0")
        self.assertEqual(data[134:149], bytes.fromhex("01 0102 03 03 0108") + b'a,"b"\nc' + b"\0")
        self.assertEqual(len(data), 149)

    def test_texts_are_stored_as_windows_1252(self):
        self.write("c.jsonl", '{"age": 1, "city": "Zürich €"}\n')
        self.build("c.pdb", "c.jsonl")
        data = self.read("c.pdb")
        self.assertEqual(data[108:124], bytes.fromhex("01 0102 02 02 0109") + b"Z\xfcrich \x80" + b"\0")

    def test_bitmap_field_from_bmp_and_from_png_alike(self):
        os.mkdir(self.path("photos"))
        self.write("photos/top.bmp", top_row_black_16x2())
        self.write("c.jsonl", '{"age": 30, "photo": {"bitmap": "photos/top.bmp"}}\n')
        self.build("c.pdb", os.path.join(".", "c.jsonl"))
        data = self.read("c.pdb")
        self.assertEqual(len(data), 144)
        self.assertEqual(data[96:109], bytes.fromhex("0104") + b"age" + bytes.fromhex("0306") + b"photo" + b"\0")
        self.assertEqual(data[109:144], bytes.fromhex(
            "01 0103 011F"  # age 30
            "A2 0103 0111 A3 0102 03 A4 0102 03"  # width 16, height 2, row bytes 2
            "A5 0102 02 A6 0102 01"  # code 1 stands for the value 0
            "02 0106 FFFF010200"  # the compressed rows
            "00"))
        self.write("photos/top.png", png_grey(16, 2, {(x, 0) for x in range(16)}))
        self.write("png.jsonl", '{"age": 30, "photo": {"bitmap": "photos/top.png"}}\n')
        self.build("png.pdb", "png.jsonl")
        self.assertEqual(self.read("png.pdb"), data)

    def test_source_writes_the_c_file_beside_the_database(self):
        self.write("c.jsonl", '{"age": 30, "city": "Paris"}\n')
        result = self.build("clients.pdb", "c.jsonl", "--source")
        self.assertIn("clients.c", result.stdout)
        source = self.read("clients.c")
        self.assertTrue(source.startswith(b"/*" + b"-" * 143 + b"*/\r\n"), source[:160])
        self.assertIn(b"Word * age, char * city", source)

    def test_source_warns_of_numbers_above_a_word_once_per_field(self):
        self.write("c.jsonl", '{"age": 65535, "zip": 75001}\n{"age": 70000, "zip": 65536}\n{"age": 1, "zip": 99999}\n')
        result = self.build("c.pdb", "c.jsonl", "--source")
        warnings = [line for line in result.stderr.splitlines() if line.startswith("warning:")]
        self.assertEqual(len(warnings), 2, result.stderr)
        self.assertIn('c.jsonl:1: field "zip": 75001 is above 65,535', warnings[0])
        self.assertIn('c.jsonl:2: field "age": 70000 is above 65,535', warnings[1])
        self.assertIn("c.c", warnings[0])
        self.assertTrue(os.path.exists(self.path("c.c")))
        # Without the C source the numbers are no concern.
        self.assertEqual(self.build("d.pdb", "c.jsonl").stderr, "")

    def test_nothing_but_the_outputs_is_left_in_the_folder(self):
        self.write("c.jsonl", '{"age": 30, "city": "Paris"}\n')
        self.build("c.pdb", "c.jsonl")
        self.assertEqual(sorted(os.listdir(self.dir)), ["c.jsonl", "c.pdb"])


class BuildErrorTests(ToolCase):
    """Every failure names the line, the field and the library's answer, exits non-zero and
    leaves no output behind (an earlier file of the output's name stays as it was)."""

    CASES = [
        # (name, input file, its text, message parts)
        ("unknown type in a CSV header", "c.csv", "age:number,photo:image\n1,x.bmp\n",
         ["c.csv:1:", 'field "photo"', 'unknown type "image"']),
        ("CSV column without a type", "c.csv", "age:number,city\n1,x\n", ["c.csv:1:", 'column 2 "city" has no type']),
        ("missing ID-0 field", "c.jsonl", '{"age": 1, "city": "A"}\n{"age": 2}\n{"city": "C"}\n',
         ["c.jsonl:3:", 'no field "age"', 'field "city"', "PDBaddStrField answered 10 (the text field could not be added)"]),
        ("missing ID-0 cell in CSV", "c.csv", "age:number,city:text\n1,A\n,B\n",
         ["c.csv:3:", 'no field "age"', "PDBaddStrField answered 10"]),
        ("missing bitmap file", "c.jsonl", '{"age": 1}\n{"age": 2, "photo": {"bitmap": "gone.bmp"}}\n',
         ["c.jsonl:2:", 'field "photo"', "gone.bmp", "not found",
          "PDBaddBmpField answered 26 (the bitmap field could not be added)"]),
        ("a file that is no picture", "c.jsonl", '{"age": 1, "photo": {"bitmap": "c.jsonl"}}\n',
         ["c.jsonl:1:", 'field "photo"', "was refused", "PDBaddBmpField answered 26"]),
        ("negative number", "c.jsonl", '{"age": 1}\n{"age": -4}\n',
         ["c.jsonl:2:", 'field "age"', "-4", "PDBaddNumField answered 8 (the numeric field could not be added)"]),
        ("text longer than a field holds", "c.jsonl", '{"age": 1, "note": "%s"}\n' % ("x" * 50625),
         ["c.jsonl:1:", 'field "note"', "50625 bytes", "PDBaddStrField answered 10"]),
        ("text where the field holds numbers", "c.jsonl", '{"age": 1}\n{"age": "old"}\n',
         ["c.jsonl:2:", 'field "age"', "holds numbers",
          "PDBaddStrField answered 9 (the field is numeric (add) or not numeric (query))"]),
        ("number where the field holds texts", "c.jsonl", '{"age": 1, "city": "A"}\n{"age": 2, "city": 3}\n',
         ["c.jsonl:2:", 'field "city"', "PDBaddNumField answered 7"]),
        ("picture where the field holds texts", "c.jsonl",
         '{"age": 1, "city": "A"}\n{"age": 2, "city": {"bitmap": "x.bmp"}}\n',
         ["c.jsonl:2:", 'field "city"', "PDBaddBmpField answered 25 (the field exists and is not a bitmap field)"]),
        ("broken JSON", "c.jsonl", '{"age": 1}\n{"age": 2,\n', ["c.jsonl:2:", "not a JSON object"]),
        ("not an object", "c.jsonl", '[1, 2]\n', ["c.jsonl:1:", "must be a JSON object"]),
        ("fraction", "c.jsonl", '{"age": 2.5}\n', ["c.jsonl:1:", 'field "age"', "not a whole number"]),
        ("number beyond 32 bits", "c.jsonl", '{"age": 2147483648}\n', ["c.jsonl:1:", 'field "age"', "2147483647"]),
        ("true is no field value", "c.jsonl", '{"age": 1, "ok": true}\n', ["c.jsonl:1:", 'field "ok"', "boolean"]),
        ("dumped without pictures", "c.jsonl", '{"age": 1, "photo": {"bitmap": null, "width": 2, "height": 2}}\n',
         ["c.jsonl:1:", 'field "photo"', "--images"]),
        ("field named twice", "c.jsonl", '{"age": 1, "Age": 2}\n', ["c.jsonl:1:", 'field "Age"', "twice"]),
        ("character outside Windows-1252", "c.jsonl", '{"age": 1, "city": "東京"}\n',
         ["c.jsonl:1:", 'field "city"', "U+6771"]),
        ("CSV number cell", "c.csv", "age:number\nabc\n", ["c.csv:2:", 'field "age"', "not a whole number"]),
        ("CSV row too long", "c.csv", "age:number\n1,2\n", ["c.csv:2:", "2 cells", "1 columns"]),
        ("CSV quote never closed", "c.csv", 'age:number,city:text\n1,"Par\nis\n', ["c.csv:2:", "never closed"]),
        ("no record at all", "c.jsonl", "\n\n", ["c.jsonl", "holds no record"]),
        ("one record more than a file holds", "c.jsonl", '{"n": 1}\n' * 65535,
         ["c.jsonl:65535:", "does not fit", "65,534 records",
          "PDBaddRecord answered 6 (there is no pending record, or the database is full)"]),
    ]

    def check_failure(self, result, parts):
        self.assertNotEqual(result.returncode, 0)
        for part in parts:
            self.assertIn(part, result.stderr)
        self.assertEqual(result.stdout, "")

    def test_bad_input(self):
        for label, name, text, parts in self.CASES:
            with self.subTest(label):
                self.write(name, text)
                self.write("out.pdb", b"earlier file")
                before = sorted(os.listdir(self.dir))
                result = self.run_tool("build", "out.pdb", "--creator", "ABCD", "--type", "DATA", "--name", "X",
                                       "--source", name)
                self.check_failure(result, parts)
                self.assertEqual(sorted(os.listdir(self.dir)), before)
                self.assertEqual(self.read("out.pdb"), b"earlier file")
                os.remove(self.path(name))

    def test_bad_arguments_name_the_library_answer(self):
        self.write("c.jsonl", '{"age": 1}\n')
        cases = [(["--creator", "ABC", "--type", "DATA", "--name", "X"], "PDBopen answered 2 (the creator is not 4"),
                 (["--creator", "ABCD", "--type", "DAT", "--name", "X"], "PDBopen answered 3 (the type is not 4"),
                 (["--creator", "ABCD", "--type", "DATA", "--name", "   "], "PDBopen answered 4 (the database name"),
                 (["--creator", "ABCD", "--type", "DATA", "--name", "Ⅻ"], "--name")]
        for args, part in cases:
            with self.subTest(part):
                self.check_failure(self.run_tool("build", "out.pdb", *args, "c.jsonl"), [part])
                self.assertEqual(sorted(os.listdir(self.dir)), ["c.jsonl"])

    def test_unreadable_places(self):
        self.write("c.jsonl", '{"age": 1}\n')
        self.check_failure(self.run_tool("build", "out.pdb", "--creator", "ABCD", "--type", "DATA", "--name", "X",
                                         "missing.jsonl"), ["missing.jsonl", "cannot open"])
        self.check_failure(self.run_tool("build", "no/such/dir/out.pdb", "--creator", "ABCD", "--type", "DATA",
                                         "--name", "X", "c.jsonl"), ["no/such/dir", "no such folder"])


class InfoTests(ToolCase):
    def test_header_and_fields(self):
        self.write("c.pdb", AGE_CITY_PARIS)
        out = self.ok("info", "c.pdb").stdout
        for line in ["Size:          122 bytes", "Name:          Clients", "Type:          DATA",
                     "Creator:       ABCD", "Attributes:    0x8000 (open)", "Created:       2023-11-14T22:13:20",
                     "Modified:      2023-11-14T22:13:20", "Backed up:     2023-11-14T22:13:20",
                     "Records:       2 (the system record and 1 record)", "Fields:        2",
                     "    0  number  age", "    1  text    city"]:
            self.assertIn(line + "\n", out)

    def test_dates_kinds_and_names_of_a_foreign_file(self):
        data = bytearray(AGE_CITY_PARIS)
        data[0:8] = b"Caf\xe9s\0\0\0"
        data[36:40] = bytes.fromhex("00000000")  # never created
        data[40:44] = struct.pack(">I", 86400 * 366 + 3661)  # 1905-01-01 01:01:01 (1904 is a leap year)
        data[32:34] = bytes.fromhex("0009")
        data[96] = 0x03  # age becomes a bitmap field
        self.write("c.pdb", bytes(data))
        out = self.ok("info", "c.pdb").stdout
        self.assertIn("Name:          Cafés\n", out)
        self.assertIn("Attributes:    0x0009 (resource, backup)\n", out)
        self.assertIn("Created:       never\n", out)
        self.assertIn("Modified:      1905-01-01T01:01:01\n", out)
        self.assertIn("    0  bitmap  age\n", out)

    def test_files_that_are_no_palm_database(self):
        cases = [("short.pdb", AGE_CITY_PARIS[:60], "shorter than the 78-byte header"),
                 ("list.pdb", AGE_CITY_PARIS[:76] + b"\x00\x09" + AGE_CITY_PARIS[78:90], "runs past the end"),
                 ("missing.pdb", None, "cannot open")]
        for name, data, part in cases:
            with self.subTest(name):
                if data is not None:
                    self.write(name, data)
                result = self.run_tool("info", name)
                self.assertEqual(result.returncode, 1)
                self.assertIn(name, result.stderr)
                self.assertIn(part, result.stderr)

    def test_a_malformed_system_record(self):
        data = bytearray(AGE_CITY_PARIS)
        data[97] = 0x40  # name length 63, past the system record
        self.write("c.pdb", bytes(data))
        result = self.run_tool("info", "c.pdb")
        self.assertEqual(result.returncode, 1)
        self.assertIn("Fields:        cannot be read: the system record is malformed at byte 1", result.stdout)


class DumpTests(ToolCase):
    CLIENTS = textwrap.dedent("""\
        {"number": 1, "name": "Ada", "city": "Zürich", "photo": {"bitmap": "top.bmp"}}
        {"number": 2, "city": "Paris", "name": "Bob"}
        {"number": 3, "name": "", "photo": {"bitmap": "dot.bmp"}, "note": "a \\"quoted\\", line\\nend"}
        """)

    def make_clients(self):
        self.write("top.bmp", top_row_black_16x2())
        self.write("dot.bmp", bmp1(1, 1, {(0, 0)}))
        self.write("c.jsonl", self.CLIENTS)
        self.build("c.pdb", "c.jsonl")

    def test_jsonl_without_pictures(self):
        self.make_clients()
        out = self.ok("dump", "c.pdb").stdout
        self.assertEqual(out.splitlines(), [
            '{"number":1,"name":"Ada","city":"Zürich","photo":{"bitmap":null,"width":16,"height":2}}',
            '{"number":2,"city":"Paris","name":"Bob"}',
            '{"number":3,"name":"","photo":{"bitmap":null,"width":1,"height":1},"note":"a \\"quoted\\", line\\nend"}',
        ])

    def test_csv(self):
        self.make_clients()
        result = self.ok("dump", "c.pdb", "--format", "csv", "--images", "pictures")
        self.assertEqual(result.stdout.split("\r\n"), [
            "number:number,name:text,city:text,photo:bitmap,note:text",
            "1,Ada,Zürich,pictures/1-photo.png,",
            "2,Bob,Paris,,",
            '3,"",,pictures/3-photo.png,"a ""quoted"", line\nend"',
            ""])
        # Record 2 stores city before name, which CSV columns cannot keep.
        self.assertIn("--format jsonl keeps it", result.stderr)

    def test_pictures_as_png(self):
        self.make_clients()
        os.mkdir(self.path("out"))
        self.ok("dump", "c.pdb", "--images", "pictures", "--output", "out/dump.jsonl")
        self.assertEqual(sorted(os.listdir(self.path("pictures"))), ["1-photo.png", "3-photo.png"])
        png = self.read("pictures/1-photo.png")
        self.assertEqual(png[:8], b"\x89PNG\r\n\x1a\n")
        self.assertEqual(png[12:26], b"IHDR" + struct.pack(">II", 16, 2) + bytes([8, 0]))  # 8-bit grey
        with open(self.path("out/dump.jsonl"), encoding="utf-8") as f:
            first = f.readline()
        self.assertIn('"photo":{"bitmap":"../pictures/1-photo.png"}', first)

    def test_build_of_a_dump_is_the_same_file(self):
        self.make_clients()
        for fmt, name in [("jsonl", "d/dump.jsonl"), ("csv", "d/dump.csv")]:
            with self.subTest(fmt):
                os.makedirs(self.path("d"), exist_ok=True)
                self.ok("dump", "c.pdb", "--format", fmt, "--images", "d/img", "--output", name)
                self.build("again-%s.pdb" % fmt, name)
                if fmt == "jsonl":
                    self.assertEqual(self.read("again-jsonl.pdb"), self.read("c.pdb"))
                else:
                    # CSV orders record 2's fields by ID; everything else is the same.
                    again, original = self.read("again-csv.pdb"), self.read("c.pdb")
                    self.assertEqual(len(again), len(original))
                    self.assertNotEqual(again, original)

    def test_csv_build_dumps_back_to_the_same_file(self):
        self.write("top.bmp", top_row_black_16x2())
        self.write("c.csv", "number:number,name:text,photo:bitmap\n1,Ada,top.bmp\n2,\"\",\n")
        self.build("c.pdb", "c.csv")
        self.ok("dump", "c.pdb", "--format", "csv", "--images", "img", "--output", "dump.csv")
        self.build("again.pdb", "dump.csv")
        self.assertEqual(self.read("again.pdb"), self.read("c.pdb"))

    def test_damaged_records(self):
        data = bytearray(AGE_CITY_PARIS)
        data[109] = 0x05  # the first entry's length: 4 x 225 + 2 bytes, past the record
        self.write("long.pdb", bytes(data))
        result = self.run_tool("dump", "long.pdb")
        self.assertEqual(result.returncode, 1)
        self.assertIn("long.pdb: record 1: a field entry runs past the end of its record at byte 0", result.stderr)

        self.write("top.bmp", top_row_black_16x2())
        self.write("c.jsonl", '{"age": 30, "photo": {"bitmap": "top.bmp"}}\n{"age": 31}\n')
        self.build("c.pdb", "c.jsonl")
        data = bytearray(self.read("c.pdb"))
        self.assertEqual(data[146:151], bytes.fromhex("FFFF010200"))  # 8 bytes later than with one record
        data[149] = 0x09  # a run of 9 where 2 packed bytes are left
        self.write("c.pdb", bytes(data))
        result = self.run_tool("dump", "c.pdb", "--images", "img")
        self.assertEqual(result.returncode, 1)
        self.assertIn('c.pdb: record 1: field "photo": the bitmap data is damaged', result.stderr)
        self.assertEqual(result.stdout, '{"age":30,"photo":{"bitmap":null}}\n{"age":31}\n')

    def test_files_the_library_refuses(self):
        self.write("short.pdb", AGE_CITY_PARIS[:60])
        result = self.run_tool("dump", "short.pdb")
        self.assertEqual(result.returncode, 1)
        self.assertIn("shorter than the 78-byte header", result.stderr)
        data = bytearray(AGE_CITY_PARIS)
        data[76:78] = b"\0\0"
        self.write("empty.pdb", bytes(data))
        result = self.run_tool("dump", "empty.pdb")
        self.assertEqual(result.returncode, 1)
        self.assertIn("PDBload answered 16 (the file holds no record)", result.stderr)

    def test_output_file_only_when_complete(self):
        self.write("short.pdb", AGE_CITY_PARIS[:60])
        self.write("dump.jsonl", "earlier\n")
        self.assertEqual(self.run_tool("dump", "short.pdb", "-o", "dump.jsonl").returncode, 1)
        self.assertEqual(self.read("dump.jsonl"), b"earlier\n")
        self.assertEqual(sorted(os.listdir(self.dir)), ["dump.jsonl", "short.pdb"])


REGISTRY = textwrap.dedent("""\
    REGEDIT4

    [HKEY_CURRENT_USER\\Software\\Palm Computing\\Pilot Desktop\\Core]
    "Path"="{palm}"

    [HKEY_CURRENT_USER\\Software\\Palm Computing\\Pilot Desktop\\HotSync Manager]
    "Other"="kept"
    """)


class UsersTests(ToolCase):
    def palm(self, users_dat):
        """A Palm Desktop folder with users_dat (None: no users.dat) and a registry file."""
        palm = self.path("Palm")
        os.makedirs(os.path.join(palm, "AdaL", "Install"))
        if users_dat is not None:
            self.write("Palm/users.dat", users_dat)
        self.write("registry.reg", REGISTRY.format(palm=palm.replace("\\", "\\\\")))
        return {"QUILLFORGE_REGISTRY": self.path("registry.reg")}

    # Two users: 12345 "Ada Lovelace" in AdaL, 263 "Bob" in Bob.
    USERS = (bytes.fromhex("3930 0000 0C") + b"Ada Lovelace" + bytes.fromhex("04") + b"AdaL" +
             bytes.fromhex("AAAA 0701 0000 03") + b"Bob" + bytes.fromhex("03") + b"Bob")

    def test_users_are_listed(self):
        env = self.palm(self.USERS)
        out = self.ok("users", env=env).stdout
        palm = self.path("Palm")
        self.assertEqual(out, "2 HotSync users\n"
                              "  0  Ada Lovelace\n"
                              "       install: %s/AdaL/Install\n"
                              "       backup:  %s/AdaL/Sauvegarde\n"
                              "  1  Bob\n"
                              "       install: %s/Bob/Install\n"
                              "       backup:  %s/Bob/Sauvegarde\n" % (palm, palm, palm, palm))

    def test_install_copies_the_file_and_raises_the_flag(self):
        env = self.palm(self.USERS)
        self.write("c.pdb", AGE_CITY_PARIS)
        for user in ["Ada Lovelace", "0"]:
            with self.subTest(user):
                out = self.ok("install", "c.pdb", "--user", user, env=env).stdout
                self.assertIn("Ada Lovelace's next HotSync installs it", out)
                self.assertEqual(self.read("Palm/AdaL/Install/c.pdb"), AGE_CITY_PARIS)
                self.assertEqual(os.listdir(self.path("Palm/AdaL/Install")), ["c.pdb"])
                registry = self.read("registry.reg").decode()
                self.assertIn('"Install12345"=dword:00000001', registry)
                self.assertIn('"Other"="kept"', registry)

    def test_install_refusals(self):
        env = self.palm(self.USERS)
        self.write("c.pdb", AGE_CITY_PARIS)
        self.write("junk.pdb", b"not a database")
        cases = [(["c.pdb", "--user", "Carol"], 'no HotSync user is named or numbered "Carol"'),
                 (["c.pdb", "--user", "5"], 'no HotSync user is named or numbered "5"'),
                 (["junk.pdb", "--user", "0"], "shorter than the 78-byte header"),
                 # Bob's folder does not exist: nothing is made outside Palm Desktop's own folders.
                 (["c.pdb", "--user", "Bob"], "does not exist")]
        for args, part in cases:
            with self.subTest(part):
                result = self.run_tool("install", *args, env=env)
                self.assertEqual(result.returncode, 1)
                self.assertIn(part, result.stderr)
        self.assertEqual(os.listdir(self.path("Palm/AdaL/Install")), [])
        self.assertNotIn("Install", self.read("registry.reg").decode().replace("HotSync Manager", ""))

    def test_palm_desktop_not_found(self):
        self.write("c.pdb", AGE_CITY_PARIS)
        cases = [(lambda: {"QUILLFORGE_REGISTRY": self.path("none.reg")}, "28", "Palm Desktop was not found"),
                 (lambda: self.palm(None), "30", "users.dat"),
                 (lambda: self.palm(b"\x01\x02\x03\x04 no users here"), "31", "holds no HotSync user")]
        for setup, code, part in cases:
            env = setup()
            for command in (["users"], ["install", "c.pdb", "--user", "0"]):
                with self.subTest(command=command[0], code=code):
                    result = self.run_tool(*command, env=env)
                    self.assertEqual(result.returncode, 1)
                    self.assertIn(part, result.stderr)
                    self.assertIn("answered %s (" % code, result.stderr)
            shutil.rmtree(self.path("Palm"), ignore_errors=True)


class CommandLineTests(ToolCase):
    def test_help_of_every_command_has_an_example(self):
        for command in ["build", "dump", "info", "users", "install"]:
            with self.subTest(command):
                out = self.ok(command, "--help").stdout
                self.assertIn("Example:", out)
                self.assertIn("quillforge " + command, out)
        self.assertIn("reads the header and the field list from the file itself", self.ok("info", "--help").stdout)
        overview = self.ok("--help").stdout
        for command in ["build", "dump", "info", "users", "install"]:
            self.assertIn(command, overview)

    def test_version(self):
        self.assertRegex(self.ok("--version").stdout, r"^quillforge \d+\.\d+\.\d+\n$")

    def test_usage_errors(self):
        for args in [[], ["frobnicate"], ["build", "out.pdb"], ["dump", "c.pdb", "--format", "xml"]]:
            with self.subTest(args):
                result = self.run_tool(*args)
                self.assertEqual(result.returncode, 2)
                self.assertNotEqual(result.stderr, "")


if __name__ == "__main__":
    unittest.main()
