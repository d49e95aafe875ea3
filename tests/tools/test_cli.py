"""End-to-end tests of the quillforge command: each command on small inputs, its output
files checked byte for byte at literal offsets, and every kind of bad input."""

import json
import os
import pty
import shutil
import stat
import struct
import subprocess
import tempfile
import textwrap
import unittest
import zlib

from qf_fixtures import CLIENTS_PDB, bmp1  # tests/support

TOOL = os.environ.get("QUILLFORGE_TOOL", "quillforge")
BINARY_DIR = os.environ.get("QUILLFORGE_BINARY_DIR")
FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures")
EPOCH_DATE = bytes.fromhex("E179A180")  # SOURCE_DATE_EPOCH 1700000000 as seconds since 1904


def png_grey(width, height, black):
    """An 8-bit grey PNG of the same kind of picture."""
    rows = b"".join(b"\0" + bytes(0 if (x, y) in black else 255 for x in range(width)) for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def png(width, height, pixels, colour_type):
    """A PNG of width x height pixels: pixels is a list of rows of grey values (colour
    type 0), (r, g, b) triples (2) or (r, g, b, a) quadruples (6)."""
    def sample(p):
        return bytes([p]) if colour_type == 0 else bytes(p)

    rows = b"".join(b"\0" + b"".join(sample(p) for p in row) for row in pixels)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def bmp24(pixels):
    """A 24-bit BMP of rows of (r, g, b), the first row at the top."""
    height, width = len(pixels), len(pixels[0])
    stride = (width * 3 + 3) // 4 * 4
    data = bytearray()
    for row in reversed(pixels):
        line = b"".join(bytes([b, g, r]) for r, g, b in row)
        data += line + bytes(stride - len(line))
    header = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    return b"BM" + struct.pack("<IHHI", 54 + len(data), 0, 0, 54) + header + bytes(data)


def top_row_black_16x2():
    return bmp1(16, 2, {(x, 0) for x in range(16)})


AGE_CITY_PARIS = CLIENTS_PDB  # {"age": 30, "city": "Paris"}: tests/fixtures/clients.pdb
# The first line of a JSON Lines dump of a database named Clients, type DATA, creator ABCD.
CLIENTS_LINE = '{"#database":{"name":"Clients","type":"DATA","creator":"ABCD"}}\n'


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

    def run_tool(self, *args, stdin=None, env=None, binary=False, timeout=60):
        full_env = dict(os.environ)
        full_env.update(env or {})
        if isinstance(stdin, str):
            stdin = stdin.encode("utf-8")
        result = subprocess.run([TOOL, *args], cwd=self.dir, input=stdin, capture_output=True, env=full_env,
                                timeout=timeout)
        # Decoded without newline translation: CSV output ends its rows with CR LF.
        if not binary:
            result.stdout = result.stdout.decode("utf-8")
        result.stderr = result.stderr.decode("utf-8")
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

    def test_null_cells_leave_the_field_out_and_ids_follow_the_header(self):
        # The first row holds no city: the city is field 1 all the same, as the header says.
        self.write("n.csv", 'age:number,city:text,note:text\n1,NA,x\n2,"NA",-\n')
        self.build("n.pdb", "n.csv", "--null", "NA", "--null", "-")
        data = self.read("n.pdb")
        self.assertEqual(data[104:122], bytes.fromhex("0104") + b"age" + bytes.fromhex("0205") + b"city" +
                         bytes.fromhex("0205") + b"note" + b"\0")
        # Record 1: age 1 and note "x"; record 2: age 2 and the quoted city "NA".
        self.assertEqual(data[122:131], bytes.fromhex("01 0102 02 03 0102") + b"x" + b"\0")
        self.assertEqual(data[131:141], bytes.fromhex("01 0102 03 02 0103") + b"NA" + b"\0")
        self.assertEqual(len(data), 141)
        # A first row whose first cell is empty is refused like any other row.
        self.write("e.csv", "age:number,city:text\n,Paris\n2,Lyon\n")
        result = self.run_tool("build", "e.pdb", "--creator", "ABCD", "--type", "DATA", "--name", "X", "e.csv")
        self.assertEqual(result.returncode, 1)
        self.assertIn('e.csv:2: the record has no field "age"', result.stderr)

    def test_comments_are_skipped_when_asked(self):
        self.write("c.csv", "# exported 2024\nage:number,city:text\n# a note\n30,Paris\n")
        self.build("c.pdb", "c.csv", "--skip-comments")
        self.assertEqual(self.read("c.pdb"), AGE_CITY_PARIS)
        self.write("c.jsonl", '# records\n{"age": 30, "city": "Paris"}\n  # more\n')
        self.build("j.pdb", "c.jsonl", "--skip-comments")
        self.assertEqual(self.read("j.pdb"), AGE_CITY_PARIS)
        # Lines still count: a problem after comments names its own line.
        self.write("bad.csv", "# one\n# two\nage:number\n# three\nx\n")
        result = self.run_tool("build", "b.pdb", "--creator", "ABCD", "--type", "DATA", "--name", "X",
                               "--skip-comments", "bad.csv")
        self.assertIn('bad.csv:5: field "age": "x" is not a whole number; hint: if "x" stands for no value, give '
                      "--null x; if the column holds text, give it the kind text (age:text in the header)", result.stderr)
        # Without the option a comment is a header like any other.
        result = self.run_tool("build", "n.pdb", "--creator", "ABCD", "--type", "DATA", "--name", "X", "c.csv")
        self.assertEqual(result.returncode, 1)

    def test_a_windows_1252_csv(self):
        self.write("w.csv", "age:number,city:text\n1,Z\xfcrich \x80\n".encode("latin-1"))
        result = self.run_tool("build", "w.pdb", "--creator", "ABCD", "--type", "DATA", "--name", "X", "w.csv")
        self.assertEqual(result.returncode, 1)
        for part in ['w.csv:2: field "city"', "--encoding windows-1252", "PDBaddStrField answered 39"]:
            self.assertIn(part, result.stderr)
        self.build("w.pdb", "w.csv", "--encoding", "windows-1252")
        self.assertEqual(self.read("w.pdb")[108:124], bytes.fromhex("01 0102 02 02 0109") + b"Z\xfcrich \x80" + b"\0")

    def test_texts_are_stored_as_windows_1252(self):
        self.write("c.jsonl", '{"age": 1, "city": "Zürich €"}\n')
        self.build("c.pdb", "c.jsonl")
        data = self.read("c.pdb")
        self.assertEqual(data[108:124], bytes.fromhex("01 0102 02 02 0109") + b"Z\xfcrich \x80" + b"\0")

    def test_characters_windows_1252_lacks_under_each_policy(self):
        # (policy, the city as stored, the summary's count; None: refused)
        cases = [("refuse", None, None), ("replace", b"?\xf3d?", "2 characters that Windows-1252 lacks replaced"),
                 ("transliterate", b"L\xf3dz", "2 characters that Windows-1252 lacks transliterated")]
        self.write("c.jsonl", '{"age": 1, "city": "Łódź"}\n')
        self.write("one.jsonl", '{"age": 1, "city": "Ł"}\n')
        for policy, stored, summary in cases:
            with self.subTest(policy):
                result = self.run_tool("build", "c.pdb", "--creator", "ABCD", "--type", "DATA", "--name", "Clients",
                                       "--unmappable", policy, "c.jsonl")
                if stored is None:
                    self.assertEqual(result.returncode, 1)
                    for part in ['c.jsonl:1: field "city"', "PDBaddStrField answered 38", "U+0141"]:
                        self.assertIn(part, result.stderr)
                    self.assertFalse(os.path.exists(self.path("c.pdb")))
                    continue
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn(summary, result.stdout)
                self.assertEqual(self.read("c.pdb")[108:120], bytes.fromhex("01 0102 02 02 0105") + stored + b"\0")
                one = self.build("one.pdb", "one.jsonl", "--unmappable", policy).stdout
                self.assertIn("; 1 character that Windows-1252 lacks", one)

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
        warnings = [line for line in result.stderr.splitlines() if line.startswith("quillforge: warning:")]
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

    # Lines at the edges of the plain form a dump writes (printable ASCII keys and texts,
    # whole numbers of 32 bits), read as any JSON reader reads them, inside it or beyond:
    # (line, the line its database dumps as, or a part of the message that refuses it).
    READ = [
        ('{"age":0}', '{"age":0}'),
        ('{"age":-0}', '{"age":0}'),
        ('\t{ "age" : 2147483647 ,\t"city":"A" } ', '{"age":2147483647,"city":"A"}'),
        ('{"age":1,"city":"~ {}:,[]"}', '{"age":1,"city":"~ {}:,[]"}'),
        ('{"age":1,"city":""}', '{"age":1,"city":""}'),
        ('{"age":1,"city":"a\\"b"}', '{"age":1,"city":"a\\"b"}'),
        ('{"age":1,"c\\u0069ty":"x"}', '{"age":1,"city":"x"}'),
        ('{"age":1.0,"city":"Zürich"}', '{"age":1,"city":"Zürich"}'),
        ('{"age":7,"n":1,"m":2}', '{"age":7,"n":1,"m":2}'),
        ('{"age":1}{"age":2}', "not a JSON object"),
        ('{"age":01}', "not a JSON object"),
        ('{"age":1,}', "not a JSON object"),
        ('{"age":1} x', "not a JSON object"),
        ('{"age":1,"city":"tab\there"}', "not a JSON object"),
        ('{"age":1 "city":"A"}', "not a JSON object"),
        ('{"age":1,"age":2}', 'field "age": the field is given twice'),
        ('{"age":-1}', "PDBaddNumField answered 8"),
        ('{"age":12345678901}', "12345678901 is larger than 2147483647"),
        ('{"age":-2147483649}', "-2147483649 is outside the range of a 32-bit number"),
    ]

    def test_plain_lines_and_their_edges(self):
        for line, expected in self.READ:
            with self.subTest(line):
                self.write("p.jsonl", line + "\n")
                result = self.run_tool("build", "p.pdb", "--creator", "ABCD", "--type", "DATA", "--name", "Clients",
                                       "p.jsonl")
                if expected.startswith("{"):
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertEqual(self.ok("dump", "p.pdb").stdout, CLIENTS_LINE + expected + "\n")
                else:
                    self.assertEqual(result.returncode, 1)
                    self.assertIn("p.jsonl:1: ", result.stderr)
                    self.assertIn(expected, result.stderr)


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
         ['c.jsonl:2: field "photo": the picture "gone.bmp": '
          "PDBaddPictureField answered 26 (the bitmap field could not be added): ", "gone.bmp' does not exist"]),
        ("a file that is no picture", "c.jsonl", '{"age": 1, "photo": {"bitmap": "c.jsonl"}}\n',
         ['c.jsonl:1: field "photo": the picture "c.jsonl": PDBaddPictureField answered 26',
          "is not a picture of an accepted format"]),
        ("negative number", "c.jsonl", '{"age": 1}\n{"age": -4}\n',
         ["c.jsonl:2:", 'field "age"', "PDBaddNumField answered 8 (the numeric field could not be added): ",
          "-4 is negative"]),
        ("text longer than a field holds", "c.jsonl", '{"age": 1, "note": "%s"}\n' % ("x" * 50625),
         ["c.jsonl:1:", 'field "note"', "PDBaddStrField answered 10", "50,625 bytes"]),
        ("text where the field holds numbers", "c.jsonl", '{"age": 1}\n{"age": "old"}\n',
         ["c.jsonl:2:", 'field "age"', "PDBaddStrField answered 9 (the field is numeric (add) or not numeric (query)): ",
          "'age' is a numeric field"]),
        ("number where the field holds texts", "c.jsonl", '{"age": 1, "city": "A"}\n{"age": 2, "city": 3}\n',
         ["c.jsonl:2:", 'field "city"', "PDBaddNumField answered 7"]),
        ("picture where the field holds texts", "c.jsonl",
         '{"age": 1, "city": "A"}\n{"age": 2, "city": {"bitmap": "x.bmp"}}\n',
         ["c.jsonl:2:", 'field "city"', "PDBaddPictureField answered 25 (the field exists and is not a bitmap field)"]),
        ("broken JSON", "c.jsonl", '{"age": 1}\n{"age": 2,\n', ["c.jsonl:2:", "not a JSON object"]),
        ("not an object", "c.jsonl", '[1, 2]\n', ["c.jsonl:1:", "must be a JSON object"]),
        ("fraction", "c.jsonl", '{"age": 2.5}\n', ["c.jsonl:1:", 'field "age"', "not a whole number"]),
        ("number beyond 32 bits", "c.jsonl", '{"age": 2147483648}\n', ["c.jsonl:1:", 'field "age"', "2147483647"]),
        ("number beyond any JSON reader's range", "c.jsonl", '{"age": 1}\n{"age": 1e999}\n',
         ["c.jsonl:2: not a JSON object: number overflow parsing '1e999'"]),
        ("true is no field value", "c.jsonl", '{"age": 1, "ok": true}\n', ["c.jsonl:1:", 'field "ok"', "boolean"]),
        ("dumped without pictures", "c.jsonl", '{"age": 1, "photo": {"bitmap": null, "width": 2, "height": 2}}\n',
         ["c.jsonl:1:", 'field "photo"', "--images"]),
        ("field named twice", "c.jsonl", '{"age": 1, "Age": 2}\n', ["c.jsonl:1:", 'field "Age"', "twice"]),
        ("character outside Windows-1252", "c.jsonl", '{"age": 1, "city": "東京"}\n',
         ["c.jsonl:1:", 'field "city"', "U+6771"]),
        ("CSV number cell", "c.csv", "age:number\nabc\n", ["c.csv:2:", 'field "age"', "not a whole number"]),
        ("CSV row too long", "c.csv", "age:number\n1,2,3\n", ["c.csv:2: the row has at least 2 cells, the header names 1 column"]),
        ("CSV row too short", "c.csv", "age:number,city:text,note:text\n1,a,b\n2,c\n",
         ["c.csv:3: the row has 2 cells, the header names 3 columns"]),
        ("CSV quote never closed", "c.csv", 'age:number,city:text\n1,"Par\nis\n', ["c.csv:2:", "never closed"]),
        ("no record at all", "c.jsonl", "\n\n", ["c.jsonl", "holds no record"]),
        # A NUL would cut a name, a text or a path short: refused, naming line and field.
        ("NUL in two JSON keys that it would make one", "c.jsonl", '{"age": 1, "a\\u0000b": 2, "a\\u0000c": 3}\n',
         ['c.jsonl:1: field "a\\u0000b": the name holds the character U+0000 (NUL)']),
        ("NUL in a JSON text", "c.jsonl", '{"age": 1, "city": "Pa\\u0000ris"}\n',
         ['c.jsonl:1: field "city": the text holds the character U+0000 (NUL)']),
        ("NUL in a picture path", "c.jsonl", '{"age": 1, "photo": {"bitmap": "a.bmp\\u0000.txt"}}\n',
         ['c.jsonl:1: field "photo": the picture\'s path holds the character U+0000 (NUL)']),
        ("NUL in a CSV cell", "c.csv", "age:number,city:text\n1,Pa\0ris\n",
         ['c.csv:2: field "city": the cell holds a NUL byte']),
        ("NUL in a quoted CSV cell across lines", "c.csv", 'age:number,city:text\n1,"Pa\nr\0is"\n',
         ['c.csv:3: field "city": the cell holds a NUL byte']),
        ("NUL in a CSV header", "c.csv", "age:number,ci\0ty:text\n1,x\n", ["c.csv:1: column 2: the cell holds a NUL byte"]),
        ("a whole number too large", "c.jsonl", '{"age": 1e23}\n',
         ['c.jsonl:1: field "age": 1e+23 is too large: 2147483647 is the largest number a field holds']),
        ("CR-only line ends in CSV", "c.csv", "age:number\r1\r2\r", ["c.csv:1: a CR that no LF follows", "CR alone"]),
        ("CR-only line ends in JSON Lines", "c.jsonl", '{"age": 1}\r{"age": 2}\r',
         ["c.jsonl:1: a CR that no LF follows", "CR alone"]),
        ("a quoted CSV cell across lines past the largest text", "c.csv",
         'age:number,note:text\n1,"' + ("x" * 1000 + "\n") * 51 + '"\n',
         ['c.csv:52: field "note": the cell holds more than 50,624 characters']),
        ("a JSON Lines line of 100,000 distinct keys", "c.jsonl",
         "{" + ",".join('"%s":0' % "".join("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"[k // 62 ** i % 62]
                                            for i in range(3)) for k in range(100000)) + "}\n",
         ["c.jsonl:1: field ", "the record names more than 160 fields, the most a database holds"]),
        ("a JSON Lines line of 100,000 times one key", "c.jsonl", "{" + ",".join(['"a":0'] * 100000) + "}\n",
         ['c.jsonl:1: field "a": the field is given twice in this record']),
        ("a CSV header of 100,000 columns", "c.csv", ",".join("c%d:number" % k for k in range(100000)) + "\n1\n",
         ["c.csv:1: the header names more than 160 columns, and a database holds at most 160 fields"]),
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


class CheckTests(ToolCase):
    """check reads an input as build does and lists every problem, writing nothing."""

    def check(self, *args, **kw):
        return self.run_tool("check", "--creator", "ABCD", "--type", "DATA", "--name", "Clients", *args, **kw)

    def test_every_problem_is_listed_and_nothing_written(self):
        self.write("c.csv", "age:number,city:text,photo:bitmap\n"
                            "1,Paris,\n"       # fine
                            "x,Lyon,\n"        # not a number
                            ",Nice,\n"         # no field 0
                            "4,東京,\n"        # a character Windows-1252 lacks
                            "5,Rome,gone.png\n"  # a missing picture
                            "6,Oslo\n"         # too few cells
                            "7,Bern,\n")       # fine
        before = sorted(os.listdir(self.dir))
        result = self.check("c.csv")
        self.assertEqual(result.returncode, 1, result.stderr)
        lines = result.stdout.splitlines()
        self.assertEqual(len(lines), 6, result.stdout)
        for line, parts in zip(lines, [['c.csv:3: field "age"', "not a whole number"],
                                       ['c.csv:4: the record has no field "age"'],
                                       ['c.csv:5: field "city"', "U+6771"],
                                       ['c.csv:6: field "photo": the picture', "gone.png"],
                                       ["c.csv:7: the row has 2 cells, the header names 3 columns"],
                                       ["c.csv: 5 problems"]]):
            for part in parts:
                self.assertIn(part, line)
        self.assertEqual(sorted(os.listdir(self.dir)), before)

    def test_a_record_without_its_first_field_after_one_refused_part_way(self):
        # Record 2's fields before the refused one still wait in the library; record 3 has no
        # field 0 and must be refused in the tool's words, not as the library's success.
        self.write("p.jsonl", '{"id": 1, "name": "a", "qty": 3}\n{"id": 2, "name": "b", "qty": -1}\n'
                              '{"name": "c", "qty": 4}\n{"id": 4, "name": "d", "qty": 5}\n')
        result = self.check("p.jsonl")
        self.assertEqual(result.returncode, 1, result.stderr)
        lines = result.stdout.splitlines()
        self.assertEqual(len(lines), 3, result.stdout)
        self.assertTrue(lines[0].startswith('p.jsonl:2: field "qty": PDBaddNumField answered 8'), lines[0])
        self.assertEqual(lines[1], 'p.jsonl:3: the record has no field "id", the field with ID 0 (the first field of '
                                   'the input), which begins every record')
        self.assertEqual(lines[2], "p.jsonl: 2 problems")

    def test_a_sound_input_and_the_cap_on_the_list(self):
        self.write("ok.jsonl", '{"age": 1, "city": "Paris"}\n{"age": 2}\n')
        result = self.check("ok.jsonl")
        self.assertEqual((result.returncode, result.stdout), (0, "ok.jsonl: build would succeed: 2 records, 2 fields\n"))
        self.write("bad.jsonl", '{"age": 1}\n' + '{"age": "x"}\n' * 150)
        result = self.check("bad.jsonl")
        self.assertEqual(result.returncode, 1)
        lines = result.stdout.splitlines()
        self.assertEqual(len(lines), 102)
        self.assertTrue(lines[0].startswith('bad.jsonl:2: field "age"'), lines[0])
        self.assertEqual(lines[100:], ["... and 50 more problems", "bad.jsonl: 150 problems"])
        # A CSV whose structure breaks is listed up to there.
        self.write("q.csv", 'age:number,city:text\nx,a\n2,"never closed\n')
        lines = self.check("q.csv").stdout.splitlines()
        self.assertEqual(len(lines), 3, lines)
        self.assertIn("q.csv:3: a quoted cell is never closed", lines[1])


class CheckDatabaseTests(ToolCase):
    def test_a_database_for_the_handheld(self):
        self.write("c.pdb", AGE_CITY_PARIS)
        self.assertEqual(self.ok("check", "c.pdb").stdout, "c.pdb: sound for the handheld: 1 record, 2 fields\n")
        self.write("w.jsonl", '{"age": 65535, "zip": 75001}\n{"age": 70000, "zip": 1}\n')
        self.build("w.pdb", "w.jsonl")
        result = self.run_tool("check", "w.pdb")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout.splitlines(), [
            'w.pdb: record 2: field "age": 70000 is above 65,535; the generated handheld routines carry numbers as Word',
            'w.pdb: record 1: field "zip": 75001 is above 65,535; the generated handheld routines carry numbers as Word',
            "w.pdb: 2 problems"])
        # What the probe finds in a file that is not sound.
        self.write("cut.pdb", AGE_CITY_PARIS[:100])
        result = self.run_tool("check", "cut.pdb")
        self.assertEqual(result.returncode, 1)
        self.assertIn("cut.pdb: a Palm database cut short", result.stdout)

    def test_a_record_over_the_buffer_of_the_generated_routines(self):
        # One text field of n characters: 3 bytes of type and length, the text and the
        # closing byte make n + 4. The generated routines build a record in 5,120 bytes;
        # a text of "é" counts one byte a character, as the file stores it.
        for letter in ("x", "é"):
            for n, problem in [(5116, None), (5117, "holds 5121 bytes"), (5118, "holds 5122 bytes")]:
                with self.subTest(letter=letter, n=n):
                    self.write("r.jsonl", json.dumps({"note": letter * n}) + "\n")
                    self.build("r.pdb", "r.jsonl")
                    result = self.run_tool("check", "r.pdb")
                    if problem is None:
                        self.assertEqual((result.returncode, result.stdout),
                                         (0, "r.pdb: sound for the handheld: 1 record, 1 field\n"))
                        continue
                    self.assertEqual(result.returncode, 1)
                    self.assertEqual(result.stdout.splitlines(), [
                        "r.pdb: record 1: %s, more than the 5120-byte buffer in which the generated handheld "
                        "routines build a record" % problem, "r.pdb: 1 problem"])
        # Numbers count their digits (1 byte up to 14, 2 from 15, 4 up to 170,859,374, 5
        # from there): each record but the last makes 5,120 bytes.
        records = [(170859375, 5108), (170859374, 5109), (14, 5112), (15, 5112)]
        self.write("n.jsonl", "".join(json.dumps({"a": a, "note": "x" * n}) + "\n" for a, n in records))
        self.build("n.pdb", "n.jsonl")
        word = " is above 65,535; the generated handheld routines carry numbers as Word"
        self.assertEqual(self.run_tool("check", "n.pdb").stdout.splitlines(), [
            'n.pdb: record 1: field "a": 170859375' + word, 'n.pdb: record 2: field "a": 170859374' + word,
            "n.pdb: record 4: holds 5121 bytes, more than the 5120-byte buffer in which the generated handheld "
            "routines build a record",
            "n.pdb: 3 problems"])


class FixtureCheckTests(ToolCase):
    """check against the spreadsheet and picture fixtures of tests/fixtures/tool and
    tests/fixtures/pictures: the exact list of problems, and that the option the hint
    names makes the input sound."""

    TOOL_FIXTURES = os.path.join(os.path.dirname(FIXTURES), "..", "fixtures", "tool")
    PICTURES = os.path.join(os.path.dirname(FIXTURES), "..", "fixtures", "pictures")

    def check(self, *args, **kw):
        return self.run_tool("check", "--creator", "ABCD", "--type", "DATA", "--name", "Clients", *args, **kw)

    NOT_UTF8 = ('windows_1252.csv:%d: field "city": PDBaddStrField answered 39 (a text is not well-formed UTF-8): the '
                "value is not well-formed UTF-8: the byte 0x%s at byte 1 cannot occur in UTF-8; hint: if the file is "
                "Windows-1252, as spreadsheets often save it, give --encoding windows-1252")
    NO_SIGN = ("is not a whole number from 0 to 2,147,483,647: a number field holds no sign; hint: give the column "
               "the kind text (qty:text in the header)")
    # (fixture, the lines check prints, the options that make it sound, the summary then)
    CASES = [
        ("untyped.csv", ["untyped.csv: build would succeed: 3 records, 3 fields"], None, None),
        ("windows_1252.csv", [NOT_UTF8 % (2, "F6"), NOT_UTF8 % (3, "FC"), "windows_1252.csv: 2 problems"],
         ["--encoding", "windows-1252"], "2 records, 2 fields"),
        ("na.csv", ['na.csv:3: field "qty": "NA" is not a whole number; hint: if "NA" stands for no value, give --null NA; '
                    "if the column holds text, give it the kind text (qty:text in the header)", "na.csv: 1 problem"],
         ["--null", "NA"], "3 records, 3 fields"),
        ("ragged.csv", ["ragged.csv:3: the row has 2 cells, the header names 3 columns (an empty cell leaves a field out; "
                        "the delimiters stay)",
                        "ragged.csv:5: the row has at least 4 cells, the header names 3 columns", "ragged.csv: 2 problems"],
         None, None),
        ("empty_first_cell.csv", ['empty_first_cell.csv:2: the record has no field "id", the field with ID 0 (the first '
                                  'field of the input), which begins every record; field "name" cannot be added without '
                                  "it: PDBaddStrField answered 10 (the text field could not be added): no record is "
                                  "pending: a record begins with the field 'id', the first one defined",
                                  "empty_first_cell.csv: 1 problem"], None, None),
        ("decimals.csv", ['decimals.csv:3: field "qty": "3,14" is not a whole number: it holds a comma (a decimal comma '
                          "or a thousands separator); hint: give the column the kind text (qty:text in the header)",
                          'decimals.csv:4: field "qty": "-2" ' + NO_SIGN, 'decimals.csv:5: field "qty": "+7" ' + NO_SIGN,
                          'decimals.csv:6: field "qty": "2.5" is not a whole number: it holds a decimal point; hint: give '
                          "the column the kind text (qty:text in the header)", "decimals.csv: 4 problems"], None, None),
    ]

    def test_check_lists_the_problems_of_each_spreadsheet(self):
        for name, lines, fix, summary in self.CASES:
            with self.subTest(name):
                shutil.copy(os.path.join(self.TOOL_FIXTURES, name), self.path(name))
                result = self.check(name)
                self.assertEqual(result.stdout.splitlines(), lines)
                self.assertEqual(result.returncode, 0 if len(lines) == 1 and "would succeed" in lines[0] else 1)
                if fix:
                    result = self.check(*fix, name)
                    self.assertEqual((result.returncode, result.stdout),
                                     (0, "%s: build would succeed: %s\n" % (name, summary)))
        self.assertIn("--types auto chose iata:text,name:text,runway:number", self.check("untyped.csv").stderr)
        # The kinds a header lacks given by --types: the hint names that option.
        self.write("t.csv", "item,qty\nbolts,-2\n")
        self.assertEqual(self.check("--types", "item:text,qty:number", "t.csv").stdout.splitlines()[0],
                         't.csv:2: field "qty": "-2" is not a whole number from 0 to 2,147,483,647: a number field '
                         "holds no sign; hint: give the column the kind text (--types qty:text)")

    def test_what_check_accepts_builds(self):
        shutil.copy(os.path.join(self.TOOL_FIXTURES, "windows_1252.csv"), self.path("w.csv"))
        self.build("w.pdb", "w.csv", "--encoding", "windows-1252")
        self.assertIn(b"\x01\x01\x05K\xf6ln\x02", self.read("w.pdb"))  # ID 0, 4 bytes, "Köln", then ID 1
        shutil.copy(os.path.join(self.TOOL_FIXTURES, "na.csv"), self.path("na.csv"))
        self.build("na.pdb", "na.csv", "--null", "NA")
        rows = [json.loads(line) for line in self.ok("dump", "na.pdb").stdout.splitlines()[1:]]
        self.assertEqual(rows, [{"name": "bolts", "qty": 12}, {"name": "nuts"},
                                {"name": "washers", "qty": 7, "note": "loose"}])

    def test_a_colour_photo_and_a_jpeg_cut_short(self):
        with open(os.path.join(self.PICTURES, "photo.jpg"), "rb") as f:
            photo = f.read()
        self.write("photo.jpg", photo)  # 512 x 512, colour
        self.write("cut.jpg", photo[:len(photo) // 2])
        self.write("p.jsonl", '{"id": 1, "photo": {"bitmap": "photo.jpg"}}\n')
        result = self.check("p.jsonl")
        self.assertEqual((result.returncode, result.stdout), (0, "p.jsonl: build would succeed: 1 record, 2 fields\n"))
        self.build("p.pdb", "p.jsonl")
        picture = json.loads(self.ok("dump", "p.pdb").stdout.splitlines()[1])["photo"]
        self.assertEqual((picture["width"], picture["height"]), (160, 160))
        self.assertEqual(self.ok("check", "p.pdb").stdout, "p.pdb: sound for the handheld: 1 record, 2 fields\n")
        self.write("c.jsonl", '{"id": 1, "photo": {"bitmap": "photo.jpg"}}\n{"id": 2, "photo": {"bitmap": "cut.jpg"}}\n')
        result = self.check("c.jsonl")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout.splitlines(), [
            'c.jsonl:2: field "photo": the picture "cut.jpg": PDBaddPictureField answered 26 (the bitmap field could '
            "not be added): the JPEG picture 'cut.jpg' is cut short or damaged: it ends inside its data at byte %d"
            % (len(photo) // 2), "c.jsonl: 1 problem"])


class StandardInputKindsTests(ToolCase):
    """--types auto on input read once: the kinds from the rows held in memory."""

    def check_stdin(self, text, *args):
        return self.run_tool("check", "--creator", "ABCD", "--type", "DATA", "--name", "X", "--format", "csv", *args, "-",
                             stdin=text)

    def test_a_later_cell_that_contradicts_the_kind(self):
        rows = "n,t\n" + "".join("%d,x\n" % i for i in range(1, 1001))
        # Row 1,001 (line 1,002) is past the 1,000 held: the choice stands, the cell is refused.
        result = self.check_stdin(rows + "1.5,y\n7,z\n")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout.splitlines(), [
            '<stdin>:1002: field "n": "1.5" is not a whole number: it holds a decimal point; hint: give the column the '
            "kind text (--types n:text,t:text; --types auto chose number from the first 1000 rows of <stdin>)",
            "<stdin>: 1 problem"])
        self.assertIn("chose n:number,t:text from its first 1000 rows (give --types if later rows differ)", result.stderr)
        self.assertEqual(self.check_stdin(rows + "1.5,y\n", "--types", "n:text,t:text").returncode, 0)
        # Among the held rows it makes the column text, as a file's first pass does.
        result = self.check_stdin("n,t\n1,x\n1.5,y\n")
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertIn("--types auto chose n:text,t:text\n", result.stderr)

    def test_faults_among_the_held_rows_keep_their_lines(self):
        # A ragged row and one with too many cells among the held rows: each is listed at
        # its line, and the rows after them are still read.
        result = self.check_stdin("n,t\n1,x\n2\n3,x,y\n4,x\nq,x\n")
        self.assertEqual(result.stdout.splitlines(), [
            "<stdin>:3: the row has 1 cell, the header names 2 columns (an empty cell leaves a field out; the "
            "delimiters stay)",
            "<stdin>:4: the row has at least 3 cells, the header names 2 columns",
            '<stdin>:6: field "n": "q" is not a whole number; hint: if "q" stands for no value, give --null q; if the '
            "column holds text, give it the kind text (--types n:text,t:text; --types auto chose number from the "
            "first 2 rows of <stdin>)",
            "<stdin>: 3 problems"])

    def test_the_build_from_standard_input_is_the_files(self):
        text = "age,city\n30,Paris\n"
        self.write("c.csv", text)
        self.build("f.pdb", "c.csv")
        self.build("s.pdb", "-", "--format", "csv", stdin=text)
        self.assertEqual(self.read("s.pdb"), self.read("f.pdb"))


class SpreadsheetTests(ToolCase):
    """CSV as spreadsheets save it: semicolons or tabs, a byte order mark, CR LF, delimiters
    inside quotes. The delimiter is found from the header or given; a header that splits
    wrongly is refused with the option to give."""

    # (label, input name, its bytes, arguments, the city stored): each builds
    # AGE_CITY_PARIS with that city, whose five letters keep every offset.
    ACCEPTED = [
        ("semicolon, BOM, CR LF, quoted delimiter", "c.csv",
         b'\xef\xbb\xbfage:number;city:text\r\n30;"Pa;is"\r\n', [], b"Pa;is"),
        ("tab, BOM, CR LF, quoted tab", "c.csv", b'\xef\xbb\xbfage:number\tcity:text\r\n30\t"Pa\tis"\r\n', [], b"Pa\tis"),
        ("tab by a .tsv name", "c.tsv", b"age:number\tcity:text\n30\tParis\n", [], b"Paris"),
        ("comma with a quoted semicolon", "c.csv", b'age:number,city:text\n30,"Pa;is"\n', [], b"Pa;is"),
        ("semicolon with a bare comma in a cell", "c.csv", b"age:number;city:text\n30;Pa,is\n", [], b"Pa,is"),
        ("quoted header names", "c.csv", b'"age:number";"city:text"\n30;Paris\n', [], b"Paris"),
        ("a pipe given", "c.csv", b"age:number|city:text\n30|Paris\n", ["--delimiter", "|"], b"Paris"),
        ("tab given by name, CSV by the option", "c.txt", b"age:number\tcity:text\n30\tParis\n",
         ["--delimiter", "tab"], b"Paris"),
        ("semicolon given by name", "c.csv", b"age:number;city:text\n30;Paris\n", ["--delimiter", "semicolon"],
         b"Paris"),
    ]

    def test_spreadsheet_files(self):
        for label, name, data, args, city in self.ACCEPTED:
            with self.subTest(label):
                self.write(name, data)
                self.build("c.pdb", name, *args)
                self.assertEqual(self.read("c.pdb"), AGE_CITY_PARIS.replace(b"Paris", city))

    # (label, header line, parts of the message)
    REFUSED = [
        ("pipes, not detected", "age:number|city:text",
         ['column 1 "age:number|city:text"', 'the type ":number"', "--delimiter '|'"]),
        ("a semicolon inside a comma-split name", "a;b:text,c:number",
         ['column 1 "a;b:text"', "a semicolon", "--delimiter ';'", "--delimiter , to keep the name"]),
        ("a tab inside a name", "a\tb:text,c:number", ["a tab", "--delimiter tab"]),
        ("a type inside a name, nothing after it", "a:number:text",
         ['the type ":number"', "--delimiter with the character that separates the columns"]),
    ]

    def test_a_header_without_kinds(self):
        # No kinds at all: semicolons found by the most cells, kinds by a first pass.
        self.write("c.csv", "age;city\n30;Paris\n")
        result = self.build("c.pdb", "c.csv")
        self.assertEqual(self.read("c.pdb"), AGE_CITY_PARIS)
        self.assertEqual(result.stderr, "quillforge: c.csv: the header names no kinds; --types auto chose "
                                        "age:number,city:text\n")
        # A column with one cell that is no whole number from 0 to 2,147,483,647 is text.
        self.write("z.csv", "n,zip\n1,75001\n2,7500A\n3,\n")
        self.assertIn("chose n:number,zip:text", self.build("z.pdb", "z.csv").stderr)
        self.write("m.csv", "n,big\n1,2147483648\n")
        self.assertIn("chose n:number,big:text", self.build("m.pdb", "m.csv").stderr)
        # Standard input, read once, is judged by the rows it holds; given kinds, and for a
        # mixed header.
        result = self.build("a.pdb", "-", "--format", "csv", stdin="age,city\n30,Paris\n")
        self.assertEqual(self.read("a.pdb"), AGE_CITY_PARIS)
        self.assertEqual(result.stderr, "quillforge: <stdin>: the header names no kinds; --types auto chose "
                                        "age:number,city:text\n")
        self.build("s.pdb", "-", "--format", "csv", "--types", "age:number,city:text", stdin="age,city\n30,Paris\n")
        self.assertEqual(self.read("s.pdb"), AGE_CITY_PARIS)
        self.write("x.csv", "age:number,city\n30,Paris\n")
        self.build("x.pdb", "x.csv", "--types", "city:text")
        self.assertEqual(self.read("x.pdb"), AGE_CITY_PARIS)

    def test_a_wrong_split_is_refused_with_the_option_to_give(self):
        for label, header, parts in self.REFUSED:
            with self.subTest(label):
                self.write("c.csv", header + "\n1\n")
                result = self.run_tool("build", "c.pdb", "--creator", "ABCD", "--type", "DATA", "--name", "X", "c.csv")
                self.assertEqual(result.returncode, 1)
                self.assertIn("c.csv:1: ", result.stderr)
                for part in parts:
                    self.assertIn(part, result.stderr)
                self.assertFalse(os.path.exists(self.path("c.pdb")))

    def test_a_given_delimiter_keeps_names_that_hold_others(self):
        self.write("c.csv", "a;b:text,c:number\nx,1\n")
        self.build("c.pdb", "c.csv", "--delimiter", ",")
        self.assertEqual(self.ok("dump", "c.pdb").stdout, CLIENTS_LINE + '{"a;b":"x","c":1}\n')

    def test_dump_for_spreadsheets_reads_back(self):
        self.write("c.jsonl", '{"age": 30, "city": "Pa;is"}\n{"age": 31, "city": "Lyon"}\n')
        self.build("c.pdb", "c.jsonl")
        cases = [([], b"age:number,city:text\r\n30,Pa;is\r\n31,Lyon\r\n"),
                 (["--delimiter", ";", "--bom"], b'\xef\xbb\xbfage:number;city:text\r\n30;"Pa;is"\r\n31;Lyon\r\n'),
                 (["--delimiter", "tab"], b"age:number\tcity:text\r\n30\tPa;is\r\n31\tLyon\r\n"),
                 (["--delimiter", "|"], b"age:number|city:text\r\n30|Pa;is\r\n31|Lyon\r\n")]
        for args, expected in cases:
            with self.subTest(args=args):
                self.ok("dump", "c.pdb", "--format", "csv", *args, "--output", "d.csv")
                self.assertEqual(self.read("d.csv"), expected)
                given = args[:2] if args[1:2] == ["|"] else []  # a pipe is not one of the detected three
                self.build("again.pdb", "d.csv", *given)
                self.assertEqual(self.read("again.pdb"), self.read("c.pdb"))

    def test_names_holding_delimiters_read_back_without_the_option(self):
        # Quoted in the header, a name holding a comma or a semicolon is one column.
        self.write("c.jsonl", '{"id": 1, "a,b": "x", "c;d": "y"}\n')
        self.build("c.pdb", "c.jsonl")
        for delimiter in [",", ";", "tab"]:
            with self.subTest(delimiter=delimiter):
                self.ok("dump", "c.pdb", "--format", "csv", "--delimiter", delimiter, "--output", "d.csv")
                self.build("again.pdb", "d.csv")
                self.assertEqual(self.read("again.pdb"), self.read("c.pdb"))

    def test_option_misuse_is_a_usage_error(self):
        self.write("c.csv", "age:number\n1\n")
        self.write("c.pdb", AGE_CITY_PARIS)
        build = ["build", "o.pdb", "--creator", "ABCD", "--type", "DATA", "--name", "X"]
        cases = [build + ["--delimiter", "ab", "c.csv"], build + ["--delimiter", '"', "c.csv"],
                 build + ["--delimiter", "", "c.csv"], build + ["--delimiter", "é", "c.csv"],
                 build + ["--format", "jsonl", "--delimiter", ";", "c.csv"],
                 ["dump", "c.pdb", "--bom"], ["dump", "c.pdb", "--delimiter", ";"],
                 ["dump", "c.pdb", "--format", "csv", "--delimiter", "two"]]
        for args in cases:
            with self.subTest(args=args):
                result = self.run_tool(*args)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertNotEqual(result.stderr, "")
                self.assertEqual(result.stdout, "")
        self.assertFalse(os.path.exists(self.path("o.pdb")))


GREYS = [[0, 60, 100, 128, 129, 200, 254, 255], [255, 254, 200, 129, 128, 100, 60, 0]]
GREY_BMP = [[(v, v, v) for v in row] for row in GREYS]
COLOURS = [[(255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 0), (100, 100, 100), (101, 101, 101), (255, 255, 255),
            (0, 0, 0)]]
ALPHA = [[(0, 0, 0, 0), (0, 0, 0, 255), (0, 0, 0, 128), (255, 255, 255, 0)]]


# fixtures/halves.jpg, 16 x 8, was made with ImageMagick:
#   convert -size 8x8 'xc:rgb(30,40,90)' -size 8x8 'xc:rgb(230,210,190)' +append \
#           -sampling-factor 1x1 -quality 95 -strip halves.jpg
def fixture(name):
    with open(os.path.join(FIXTURES, name), "rb") as f:
        return f.read()


class PictureTests(ToolCase):
    """Pictures of every common kind become the 1-bit picture the library stores: by the
    library's pure-black rule, a luminance threshold or Floyd-Steinberg dithering."""

    def stored_as(self, name, picture, args, width, height, black):
        """Builds a database with the picture and one with the expected 1-bit BMP: the
        two files must be the same byte for byte."""
        self.write(name, picture)
        self.write("p.jsonl", '{"age": 1, "photo": {"bitmap": "%s"}}\n' % name)
        self.build("p.pdb", "p.jsonl", *args)
        self.write("expected.bmp", bmp1(width, height, black))
        self.write("e.jsonl", '{"age": 1, "photo": {"bitmap": "expected.bmp"}}\n')
        self.build("e.pdb", "e.jsonl")
        self.assertEqual(self.read("p.pdb"), self.read("e.pdb"))

    # (label, file name, picture, arguments, width, height, black pixels)
    CASES = [
        ("grey PNG, threshold 128", "g.png", png(8, 2, GREYS, 0), ["--threshold", "128"], 8, 2,
         {(0, 0), (1, 0), (2, 0), (3, 0), (4, 1), (5, 1), (6, 1), (7, 1)}),
        ("grey PNG, threshold 0 keeps pure black only", "g.png", png(8, 2, GREYS, 0), ["--threshold", "0"], 8, 2,
         {(0, 0), (7, 1)}),
        ("grey PNG, no option: dithered", "g.png", png(8, 2, GREYS, 0), [], 8, 2, None),
        ("grey 24-bit BMP, threshold 128", "g.bmp", bmp24(GREY_BMP), ["--threshold", "128"], 8, 2,
         {(0, 0), (1, 0), (2, 0), (3, 0), (4, 1), (5, 1), (6, 1), (7, 1)}),
        ("grey 24-bit BMP, threshold 0: the library's rule", "g.bmp", bmp24(GREY_BMP), ["--threshold", "0"], 8, 2,
         {(0, 0), (7, 1)}),
        ("grey 24-bit BMP, threshold 50% is 128", "g.bmp", bmp24(GREY_BMP), ["--threshold", "50%"], 8, 2,
         {(0, 0), (1, 0), (2, 0), (3, 0), (4, 1), (5, 1), (6, 1), (7, 1)}),
        # Luminances: red 76, green 150, blue 29, yellow 226, greys 100 and 101.
        ("colour PNG, threshold 100", "c.png", png(8, 1, COLOURS, 2), ["--threshold", "100"], 8, 1,
         {(0, 0), (2, 0), (4, 0), (7, 0)}),
        ("colour BMP, threshold 100", "c.bmp", bmp24(COLOURS), ["--threshold", "100"], 8, 1,
         {(0, 0), (2, 0), (4, 0), (7, 0)}),
        # Transparent pixels lie on white: half-transparent black is grey 127.
        ("transparent PNG, threshold 128", "a.png", png(4, 1, ALPHA, 6), ["--threshold", "128"], 4, 1,
         {(1, 0), (2, 0)}),
        ("transparent PNG, threshold 0", "a.png", png(4, 1, ALPHA, 6), ["--threshold", "0"], 4, 1, {(1, 0)}),
        # 16 x 8: left half rgb(30, 40, 91) (luminance 45), right half rgb(231, 210, 191).
        ("colour JPEG, threshold 128", "halves.jpg", fixture("halves.jpg"), ["--threshold", "128"], 16, 8,
         {(x, y) for x in range(8) for y in range(8)}),
        ("mid grey dithers into a checkerboard", "m.png", png(4, 4, [[128] * 4] * 4, 0), ["--dither"], 4, 4,
         {(x, y) for x in range(4) for y in range(4) if (x + y) % 2 == 1}),
        ("grey 100 dithered", "d.png", png(6, 3, [[100] * 6] * 3, 0), ["--dither"], 6, 3,
         {(0, 0), (0, 1), (0, 2), (2, 0), (2, 1), (2, 2), (3, 0), (3, 2), (4, 1), (5, 0), (5, 2)}),
        ("a 1-bit BMP dithered stays as it is", "t.bmp", top_row_black_16x2(), ["--dither"], 16, 2,
         {(x, 0) for x in range(16)}),
        ("no option dithers", "m.png", png(4, 4, [[128] * 4] * 4, 0), [], 4, 4,
         {(x, y) for x in range(4) for y in range(4) if (x + y) % 2 == 1}),
    ]

    def test_pictures(self):
        for label, name, picture, args, width, height, black in self.CASES:
            with self.subTest(label):
                if black is None:  # the default is --dither
                    self.write(name, picture)
                    self.write("p.jsonl", '{"age": 1, "photo": {"bitmap": "%s"}}\n' % name)
                    self.build("d.pdb", "p.jsonl", "--dither")
                    self.build("p.pdb", "p.jsonl")
                    self.assertEqual(self.read("p.pdb"), self.read("d.pdb"))
                    continue
                self.stored_as(name, picture, args, width, height, black)

    def test_pictures_fit_the_screen_and_then_the_record(self):
        # Stripes of 4 white, 8 black, 4 white pixels: no two packed bytes alike in a row,
        # 80,000 packed bytes at 3,200 x 200 that no run shortens.
        stripes = [[0 if (x // 4) % 4 in (1, 2) else 255 for x in range(3200)]] * 200
        self.write("wide.png", png(3200, 200, stripes, 0))
        self.write("p.jsonl", '{"age": 1, "photo": {"bitmap": "wide.png"}}\n')
        # (arguments, the size stored; None: refused with the size that would fit)
        for args, size in [([], (160, 10)), (["--fit", "640x640"], (640, 40)), (["--fit", "none"], None)]:
            with self.subTest(args=args):
                if os.path.exists(self.path("p.pdb")):
                    os.remove(self.path("p.pdb"))
                result = self.run_tool("build", "p.pdb", "--creator", "ABCD", "--type", "DATA", "--name", "X",
                                       "--threshold", "128", *args, "p.jsonl")
                if size is None:
                    self.assertEqual(result.returncode, 1)
                    for part in ['p.jsonl:1: field "photo": the picture "wide.png": PDBaddPictureField answered 41',
                                 "at 3,200 x 200 pixels", "fits the 5,117 bytes the record has left"]:
                        self.assertIn(part, result.stderr)
                    self.assertFalse(os.path.exists(self.path("p.pdb")))
                    continue
                self.assertEqual(result.returncode, 0, result.stderr)
                photo = json.loads(self.ok("dump", "p.pdb").stdout.splitlines()[1])["photo"]
                self.assertEqual((photo["width"], photo["height"]), size)
                # A box the record cannot hold is shrunk until the field fits it.
        self.ok("build", "big.pdb", "--creator", "ABCD", "--type", "DATA", "--name", "X", "--threshold", "128",
                "--fit", "3200x3200", "p.jsonl")
        photo = json.loads(self.ok("dump", "big.pdb").stdout.splitlines()[1])["photo"]
        self.assertGreater(photo["width"], 640)
        self.assertLess(photo["width"], 3200)

    def test_dithering_a_jpeg_keeps_dark_dark_and_light_light(self):
        # Dithering spreads each half's grey: the dark half is mostly black, the light
        # half mostly white, and neither is uniform.
        self.write("halves.jpg", fixture("halves.jpg"))
        self.write("p.jsonl", '{"age": 1, "photo": {"bitmap": "halves.jpg"}}\n')
        self.build("p.pdb", "p.jsonl", "--dither")
        self.ok("dump", "p.pdb", "--images", "img")
        black = png_black(self.read("img/1-photo.png"))
        dark = sum(1 for x, y in black if x < 8)
        light = sum(1 for x, y in black if x >= 8)
        self.assertGreater(dark, 48)
        self.assertLess(dark, 64)
        self.assertGreater(light, 0)
        self.assertLess(light, 16)

    def test_picture_writes_what_a_field_would_hold(self):
        self.write("t.bmp", top_row_black_16x2())
        result = self.ok("picture", "t.bmp", "t.png")
        self.assertEqual(result.stdout, "t.png: 16 x 2 pixels, as a bitmap field holds t.bmp\n")
        self.assertEqual(png_black(self.read("t.png")), {(x, 0) for x in range(16)})
        # The build's options: a grey picture under a threshold, and the box.
        self.write("g.png", png(8, 2, GREYS, 0))
        self.ok("picture", "g.png", "g.png.png", "--threshold", "128")
        self.assertEqual(png_black(self.read("g.png.png")),
                         {(0, 0), (1, 0), (2, 0), (3, 0), (4, 1), (5, 1), (6, 1), (7, 1)})
        self.write("big.png", png(640, 320, [[0] * 640] * 320, 0))
        self.assertIn("160 x 80 pixels", self.ok("picture", "big.png", "b.png").stdout)
        self.assertIn("64 x 32 pixels", self.ok("picture", "big.png", "b.png", "--fit", "64x64").stdout)
        self.write("no.png", b"not a picture")
        result = self.run_tool("picture", "no.png", "n.png")
        self.assertEqual(result.returncode, 1)
        self.assertIn("no.png: PDBaddPictureField answered 26", result.stderr)
        self.assertFalse(os.path.exists(self.path("n.png")))

    def test_the_converters_message_becomes_a_warning_naming_the_picture(self):
        # A row of 2,048 pixels whose 256 packed bytes are every byte value: the picture
        # leaves the compression no free code. The library's message is no box and no raw
        # line; the tool says it as a warning with the line, the field and the picture.
        self.write("all.bmp", bmp1(2048, 1, {(8 * k + b, 0) for k in range(256) for b in range(8) if k & (0x80 >> b)}))
        self.write("p.jsonl", '{"age": 1}\n{"age": 2, "photo": {"bitmap": "all.bmp"}}\n')
        result = self.build("p.pdb", "p.jsonl", "--fit", "none")
        self.assertEqual(result.stderr, 'quillforge: warning: p.jsonl:2: field "photo": the picture "all.bmp": '
                                        "Unable to compress bitmap !!!\n")
        self.write("q.jsonl", '{"age": 1}\n{"age": 2, "photo": {"bitmap": "g.png"}}\n')
        self.write("g.png", png(2, 1, [[0, 200]], 0))
        self.assertEqual(self.build("q.pdb", "q.jsonl").stderr, "")

    def test_refused_pictures_and_options(self):
        huge = png(1, 1, [[0]], 0).replace(struct.pack(">II", 1, 1), struct.pack(">II", 16000, 16000))
        cases = [("broken.png", b"\x89PNG\r\n\x1a\n" + b"garbage" * 4, "PNG picture 'broken.png' is cut short or damaged"),
                 ("huge.png", huge, "16,000 x 16,000 pixels, too large"),
                 ("broken.jpg", b"\xff\xd8\xff\xe0" + bytes(20), "JPEG picture 'broken.jpg' is damaged")]
        for name, data, part in cases:
            with self.subTest(name):
                self.write(name, data)
                self.write("p.jsonl", '{"age": 1, "photo": {"bitmap": "%s"}}\n' % name)
                result = self.run_tool("build", "p.pdb", "--creator", "ABCD", "--type", "DATA", "--name", "X",
                                       "--threshold", "100", "p.jsonl")
                self.assertEqual(result.returncode, 1)
                for p in ["p.jsonl:1: ", 'field "photo"', '"%s"' % name, part]:
                    self.assertIn(p, result.stderr)
                self.assertFalse(os.path.exists(self.path("p.pdb")))
        self.write("g.png", png(1, 1, [[0]], 0))
        self.write("p.jsonl", '{"age": 1, "photo": {"bitmap": "g.png"}}\n')
        for args in (["--threshold", "256"], ["--threshold", "-1"], ["--threshold", "101%"], ["--threshold", "1.5"],
                     ["--threshold", "10", "--dither"], ["--fit", "160"], ["--fit", "0x10"], ["--fit", "big"]):
            with self.subTest(args=args):
                result = self.run_tool("build", "p.pdb", "--creator", "ABCD", "--type", "DATA", "--name", "X", *args,
                                       "p.jsonl")
                self.assertEqual(result.returncode, 2)
                self.assertFalse(os.path.exists(self.path("p.pdb")))


def png_black(data):
    """The black pixels of an 8-bit grey PNG without interlacing, as `dump --images`
    writes them: every row's filter undone."""
    pos, idat, width = 8, b"", 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height = struct.unpack(">II", body[:8])
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw, rows, previous = zlib.decompress(idat), [], bytes(width)
    for y in range(height):
        line = raw[y * (width + 1):(y + 1) * (width + 1)]
        kind, row = line[0], bytearray(line[1:])
        for x in range(width):
            a = row[x - 1] if x else 0
            b = previous[x]
            c = previous[x - 1] if x else 0
            if kind == 1:
                row[x] = (row[x] + a) & 255
            elif kind == 2:
                row[x] = (row[x] + b) & 255
            elif kind == 3:
                row[x] = (row[x] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                row[x] = (row[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(row))
        previous = bytes(row)
    return {(x, y) for y, row in enumerate(rows) for x, v in enumerate(row) if v == 0}


class StreamTests(ToolCase):
    """"-" is standard input for every input and standard output for every stream output."""

    def test_build_to_standard_output(self):
        self.write("c.jsonl", '{"age": 30, "city": "Paris"}\n')
        before = sorted(os.listdir(self.dir))
        result = self.run_tool("build", "-", "--creator", "ABCD", "--type", "DATA", "--name", "Clients", "c.jsonl",
                               binary=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, AGE_CITY_PARIS)
        self.assertIn("<stdout>: 1 record, 2 fields", result.stderr)
        self.assertEqual(sorted(os.listdir(self.dir)), before)
        result = self.run_tool("build", "-", "--creator", "ABCD", "--type", "DATA", "--name", "Clients", "-",
                               stdin="age:number;city:text\n30;Paris\n", binary=True)
        self.assertEqual(result.stdout, b"", result.stderr)  # standard input is JSON Lines unless told
        self.assertEqual(result.returncode, 1)
        result = self.run_tool("build", "-", "--creator", "ABCD", "--type", "DATA", "--name", "Clients",
                               "--delimiter", ";", "-", stdin="age:number;city:text\n30;Paris\n", binary=True)
        self.assertEqual(result.stdout, AGE_CITY_PARIS, result.stderr)
        self.assertEqual(sorted(os.listdir(self.dir)), before)

    def test_build_to_standard_output_refusals(self):
        self.write("c.jsonl", '{"age": 30, "city": "Paris"}\n')
        result = self.run_tool("build", "-", "--creator", "ABCD", "--type", "DATA", "--name", "C", "--source", "c.jsonl")
        self.assertEqual(result.returncode, 2)
        self.assertIn("--source", result.stderr)
        # Binary data is never written to a terminal.
        leader, follower = pty.openpty()
        self.addCleanup(os.close, leader)
        with open(follower, "wb", closefd=True) as terminal:
            done = subprocess.run([TOOL, "build", "-", "--creator", "ABCD", "--type", "DATA", "--name", "C", "c.jsonl"],
                                  cwd=self.dir, stdout=terminal, stderr=subprocess.PIPE, timeout=60)
        self.assertEqual(done.returncode, 1)
        self.assertIn(b"terminal", done.stderr)
        self.assertEqual(sorted(os.listdir(self.dir)), ["c.jsonl"])

    def test_dump_and_info_read_standard_input(self):
        self.write("c.pdb", AGE_CITY_PARIS)
        self.assertEqual(self.ok("dump", "-", stdin=AGE_CITY_PARIS).stdout, self.ok("dump", "c.pdb").stdout)
        self.assertEqual(self.ok("dump", "c.pdb", "--output", "-").stdout, CLIENTS_LINE + '{"age":30,"city":"Paris"}\n')
        from_stdin = json.loads(self.ok("info", "--json", "-", stdin=AGE_CITY_PARIS).stdout)
        from_file = json.loads(self.ok("info", "--json", "c.pdb").stdout)
        self.assertEqual(from_stdin.pop("file"), "<stdin>")
        from_file.pop("file")
        self.assertEqual(from_stdin, from_file)
        result = self.run_tool("info", "-", stdin=AGE_CITY_PARIS[:-3])
        self.assertEqual(result.returncode, 1)
        self.assertIn("File:          <stdin>\n", result.stdout)
        self.assertEqual(sorted(os.listdir(self.dir)), ["c.pdb"])

    def test_install_needs_a_file_name(self):
        result = self.run_tool("install", "-", "--user", "0", stdin=AGE_CITY_PARIS)
        self.assertEqual(result.returncode, 2)
        self.assertIn("FILE must name a file", result.stderr)


def palm_header(name, attributes, type_, creator, count):
    """A 78-byte Palm database header with the dates of SOURCE_DATE_EPOCH."""
    return (name.ljust(32, b"\0") + struct.pack(">HH", attributes, 1) + EPOCH_DATE * 3 + bytes(12) + type_ + creator +
            bytes(8) + struct.pack(">H", count))


def resource_database():
    """A Palm resource database (.prc): one resource "code" 1, in 10-byte list entries."""
    code = b"\x4e\x75" * 8
    return (palm_header(b"Tiny App", 0x0001, b"appl", b"TINY", 1) + b"code" + struct.pack(">HI", 1, 90) + b"\0\0" +
            code)


def memo_database():
    """A record database of another program (no field list): two text records."""
    records = [b"Buy milk\0", b"Call Ada\0"]
    head = palm_header(b"MemoDB", 0x0008, b"DATA", b"memo", 2)
    offset = 78 + 8 * 2 + 2
    listing = b""
    for i, r in enumerate(records):
        listing += struct.pack(">I", offset) + bytes([0x40, 0, 0, i])
        offset += len(r)
    return head + listing + b"\0\0" + b"".join(records)


class InfoTests(ToolCase):
    def test_header_and_fields(self):
        self.write("c.pdb", AGE_CITY_PARIS)
        result = self.run_tool("info", "c.pdb")
        self.assertEqual(result.returncode, 0, result.stderr)
        for line in ["Size:          122 bytes",
                     "Format:        a Quillforge database (type 'DATA', creator 'ABCD') of 2 fields and 1 record",
                     "Name:          Clients", "Type:          DATA",
                     "Creator:       ABCD", "Attributes:    0x8000 (open)", "Created:       2023-11-14T22:13:20",
                     "Modified:      2023-11-14T22:13:20", "Backed up:     2023-11-14T22:13:20",
                     "Records:       2 (the list of fields and 1 record)", "Fields:        2",
                     "    0  number  age", "    1  text    city", "Library:       loads it"]:
            self.assertIn(line + "\n", result.stdout)

    def test_dates_kinds_and_names_of_a_foreign_file(self):
        data = bytearray(AGE_CITY_PARIS)
        data[0:8] = b"Caf\xe9s\0\0\0"
        data[36:40] = bytes.fromhex("00000000")  # never created
        data[40:44] = struct.pack(">I", 86400 * 366 + 3661)  # 1905-01-01 01:01:01 (1904 is a leap year)
        data[32:34] = bytes.fromhex("0018")
        data[96] = 0x03  # age becomes a bitmap field
        self.write("c.pdb", bytes(data))
        out = self.run_tool("info", "c.pdb").stdout
        self.assertIn("Name:          Cafés\n", out)
        self.assertIn("Attributes:    0x0018 (backup, install newer)\n", out)
        self.assertIn("Created:       never\n", out)
        self.assertIn("Modified:      1905-01-01T01:01:01\n", out)
        self.assertIn("    0  bitmap  age\n", out)
        doc = json.loads(self.run_tool("info", "--json", "c.pdb").stdout)
        self.assertEqual(doc["header"]["name"], "Cafés")
        self.assertEqual(doc["header"]["attributeNames"], ["backup", "install newer"])
        self.assertEqual(doc["header"]["created"], {"seconds": 0, "time": None})
        self.assertEqual(doc["header"]["modified"], {"seconds": 86400 * 366 + 3661, "time": "1905-01-01T01:01:01"})
        self.assertEqual(doc["fields"][0], {"id": 0, "kind": "bitmap", "name": "age"})

    @staticmethod
    def damaged_field_list():
        data = bytearray(AGE_CITY_PARIS)
        data[97] = 0x40  # name length 63, past the list of fields
        return bytes(data)

    @staticmethod
    def empty():
        data = bytearray(AGE_CITY_PARIS[:96])
        data[76:78] = b"\0\0"
        return bytes(data)

    # (label, file, exit status, JSON format, parts of the Format line)
    KINDS = [
        ("a database of this format", AGE_CITY_PARIS, 0, "quillforge", ["a Quillforge database", "2 fields"]),
        ("no record at all", empty.__func__(), 1, "empty", ["holds no record"]),
        ("a resource database", resource_database(), 1, "resource database", ["resource database", ".prc"]),
        ("records of another program", memo_database(), 1, "other record format",
         ["another program", "type 'DATA', creator 'memo'", "not in Quillforge's field format"]),
        ("cut inside the last record", AGE_CITY_PARIS[:-3], 1, "damaged",
         ["a damaged Quillforge database", "record 1", "runs past the end of the record"]),
        ("cut before the last record", AGE_CITY_PARIS[:100], 1, "damaged",
         ["cut short", "record 1 starts at byte 108, past the end of the 100-byte file"]),
        ("a record list that would overlap itself", AGE_CITY_PARIS[:76] + b"\x00\x09" + AGE_CITY_PARIS[78:90], 1,
         "not a Palm database", ["inside the header and the list of 9 records"]),
        ("cut inside the record list", AGE_CITY_PARIS[:76] + b"\x00\x09" + AGE_CITY_PARIS[78:80], 1, "damaged",
         ["cut short", "its list of 9 records needs"]),
        ("a damaged list of fields", damaged_field_list.__func__(), 1, "damaged", ["list of fields", "damaged"]),
        ("shorter than a header", AGE_CITY_PARIS[:60], 1, "not a Palm database", ["shorter than the 78-byte header"]),
    ]

    def test_each_kind_of_file(self):
        # A record database as Perl's Palm::PDB writes it, with records of its own layout.
        perl = ('use Palm::PDB; use Palm::Raw; my $db = Palm::Raw->new(); $db->{name} = "PerlDB"; '
                '$db->{creator} = "PERL"; $db->{type} = "DATA"; '
                'for my $t ("hello world", "second") { my $r = $db->append_Record(); $r->{data} = $t; } '
                '$db->Write($ARGV[0]);')
        subprocess.run(["perl", "-e", perl, self.path("perl.pdb")], check=True, timeout=60)
        kinds = self.KINDS + [("written by Palm::PDB", self.read("perl.pdb"), 1, "other record format",
                               ["not in Quillforge's field format"])]
        for label, data, status, word, parts in kinds:
            with self.subTest(label):
                self.write("f.pdb", data)
                text = self.run_tool("info", "f.pdb")
                self.assertEqual(text.returncode, status, text.stdout + text.stderr)
                self.assertEqual(text.stderr, "")
                format_line = [line for line in text.stdout.splitlines() if line.startswith("Format:")]
                self.assertEqual(len(format_line), 1, text.stdout)
                for part in parts:
                    self.assertIn(part, format_line[0])
                result = self.run_tool("info", "--json", "f.pdb")
                self.assertEqual(result.returncode, status)
                doc = json.loads(result.stdout)
                self.assertEqual(doc["file"], "f.pdb")
                self.assertEqual(doc["size"], len(data))
                self.assertEqual(doc["format"], word)
                self.assertEqual(doc["readsWhole"], status == 0)
                self.assertEqual("problem" in doc, status != 0)

    def test_json_facts(self):
        self.write("c.pdb", AGE_CITY_PARIS)
        doc = json.loads(self.ok("info", "--json", "c.pdb").stdout)
        self.assertEqual(doc["header"], {
            "name": "Clients", "type": "DATA", "creator": "ABCD", "attributes": 0x8000, "attributeNames": ["open"],
            "version": 0, "created": {"seconds": 1700000000 + 2082844800, "time": "2023-11-14T22:13:20"},
            "modified": {"seconds": 1700000000 + 2082844800, "time": "2023-11-14T22:13:20"},
            "backedUp": {"seconds": 1700000000 + 2082844800, "time": "2023-11-14T22:13:20"},
            "modificationNumber": 7, "records": 2})
        self.assertEqual(doc["fields"], [{"id": 0, "kind": "number", "name": "age"},
                                         {"id": 1, "kind": "text", "name": "city"}])
        self.assertEqual(doc["library"]["loads"], True)
        self.assertEqual(doc["description"], "a Quillforge database (type 'DATA', creator 'ABCD') of 2 fields and 1 record")

        self.write("empty.pdb", self.empty())
        doc = json.loads(self.run_tool("info", "--json", "empty.pdb").stdout)
        self.assertEqual((doc["library"]["loads"], doc["library"]["code"]), (False, 16))
        self.write("cut.pdb", AGE_CITY_PARIS[:-3])
        doc = json.loads(self.run_tool("info", "--json", "cut.pdb").stdout)
        # The library loads it; its probe finds the record that does not read.
        self.assertEqual((doc["format"], doc["library"]["loads"], doc["readsWhole"]), ("damaged", True, False))
        self.assertIn("record 1", doc["description"])
        self.assertEqual(doc["problem"], doc["description"])

    def test_what_is_no_file_gets_one_line(self):
        os.mkdir(self.path("folder.pdb"))
        os.mkfifo(self.path("fifo.pdb"))
        cases = [("folder.pdb", "is a folder"), ("fifo.pdb", "is a FIFO"), ("missing.pdb", "no such file"),
                 ("/dev/null", "is a device")]
        for name, part in cases:
            for args in (["info", name], ["info", "--json", name], ["dump", name]):
                with self.subTest(args=args):
                    result = self.run_tool(*args, timeout=10)
                    self.assertEqual(result.returncode, 1)
                    self.assertEqual(result.stdout, "")
                    self.assertEqual(result.stderr.count("\n"), 1, result.stderr)
                    self.assertIn(name + ": " + part, result.stderr)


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
            CLIENTS_LINE.strip(),
            '{"number":1,"name":"Ada","city":"Zürich","photo":{"bitmap":null,"width":16,"height":2}}',
            '{"number":2,"city":"Paris","name":"Bob"}',
            '{"number":3,"name":"","photo":{"bitmap":null,"width":1,"height":1},"note":"a \\"quoted\\", line\\nend"}',
        ])

    # Texts of each kind of character, in fields whose names need escapes too.
    TEXTS = ["plain ASCII ~ {} [] :,", "", "tab\there", "\x01 and \x1f", "DEL \x7f", "back\\slash", 'a "quote"',
             "€uro, ÿ, Zürich", "\u0081 undefined in Windows-1252", "é" * 2500, "short after long"]

    def test_texts_as_a_json_writer_that_keeps_utf8_writes_them(self):
        names = ["text", 'say "hi"', "prénom"]
        records = [{"n": i, names[i % 3]: t} for i, t in enumerate(self.TEXTS)]
        lines = [json.dumps(r, ensure_ascii=False, separators=(",", ":")) + "\n" for r in records]
        self.write("t.jsonl", "".join(lines))
        self.build("t.pdb", "t.jsonl")
        self.assertEqual(self.ok("dump", "t.pdb").stdout, CLIENTS_LINE + "".join(lines))

    def test_a_resource_bit_the_probe_confirms_or_not(self):
        # The header's resource bit: the probe finds a resource database and the dump is
        # refused; with a name no Palm database has, the probe finds none, and it is dumped.
        data = bytearray(AGE_CITY_PARIS)
        data[32:34] = b"\x80\x01"
        self.write("res.pdb", bytes(data))
        result = self.run_tool("dump", "res.pdb", "--output", "out.jsonl")
        self.assertEqual(result.returncode, 1)
        self.assertIn("res.pdb: a Palm resource database (type 'DATA', creator 'ABCD', 2 resources)", result.stderr)
        self.assertFalse(os.path.exists(self.path("out.jsonl")))
        data[2] = 0x01
        self.write("odd.pdb", bytes(data))
        self.assertEqual(self.ok("dump", "odd.pdb").stdout,
                         '{"#database":{"name":"Cl\\u0001ents","type":"DATA","creator":"ABCD"}}\n{"age":30,"city":"Paris"}\n')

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
            self.assertEqual(f.readline(), CLIENTS_LINE)
            first = f.readline()
        self.assertIn('"photo":{"bitmap":"../pictures/1-photo.png"}', first)

    def test_build_of_a_dump_is_the_same_file(self):
        self.make_clients()
        for fmt, name in [("jsonl", "d/dump.jsonl"), ("csv", "d/dump.csv")]:
            with self.subTest(fmt):
                os.makedirs(self.path("d"), exist_ok=True)
                self.ok("dump", "c.pdb", "--format", fmt, "--images", "d/img", "--output", name)
                # No --creator, --type or --name: a JSON Lines dump names its database, and
                # --like takes the names from the original.
                self.ok("build", "again-%s.pdb" % fmt, *(["--like", "c.pdb"] if fmt == "csv" else []), name)
                if fmt == "jsonl":
                    self.assertEqual(self.read("again-jsonl.pdb"), self.read("c.pdb"))
                else:
                    # CSV orders record 2's fields by ID; everything else is the same.
                    again, original = self.read("again-csv.pdb"), self.read("c.pdb")
                    self.assertEqual(len(again), len(original))
                    self.assertNotEqual(again, original)

    def test_the_names_a_build_takes_and_the_one_it_lacks(self):
        self.make_clients()
        self.ok("dump", "c.pdb", "--images", "img", "--output", "d.jsonl")
        # An option wins over the dump's first line.
        self.ok("build", "renamed.pdb", "--name", "Other", "d.jsonl")
        self.assertEqual(self.read("renamed.pdb")[:6], b"Other\0")
        self.assertEqual(self.read("renamed.pdb")[60:68], b"DATAABCD")
        self.write("plain.jsonl", '{"age": 1}\n')
        result = self.run_tool("build", "p.pdb", "--type", "DATA", "--name", "X", "plain.jsonl")
        self.assertEqual(result.returncode, 1)
        self.assertIn("--creator is needed", result.stderr)
        self.write("odd.jsonl", '{"#database": {"name": "X", "colour": "red"}}\n{"age": 1}\n')
        result = self.run_tool("build", "p.pdb", "odd.jsonl")
        self.assertIn('odd.jsonl:1: field "#database": "colour" is none of name, type and creator', result.stderr)
        self.assertFalse(os.path.exists(self.path("p.pdb")))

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
        self.assertIn('long.pdb: record 1: field "age": PDBgetEntryNumField answered 17', result.stderr)
        self.assertIn("record 1's field entry runs past the end of the record at byte 0", result.stderr)

        self.write("top.bmp", top_row_black_16x2())
        self.write("c.jsonl", '{"age": 30, "photo": {"bitmap": "top.bmp"}}\n{"age": 31}\n')
        self.build("c.pdb", "c.jsonl")
        data = bytearray(self.read("c.pdb"))
        self.assertEqual(data[146:151], bytes.fromhex("FFFF010200"))  # 8 bytes later than with one record
        data[149] = 0x09  # a run of 9 where 2 packed bytes are left
        self.write("c.pdb", bytes(data))
        result = self.run_tool("dump", "c.pdb", "--images", "img")
        self.assertEqual(result.returncode, 1)
        self.assertIn('c.pdb: record 1: field "photo": PDBgetEntryBmpField answered 36 (the bitmap field is damaged): '
                      "record 1's bitmap data", result.stderr)
        self.assertEqual(result.stdout, CLIENTS_LINE + '{"age":30,"photo":{"bitmap":null}}\n{"age":31}\n')

    def test_what_a_record_holds_beyond_its_fields(self):
        # Record 1 holds city twice and an entry of ID 5, which no field has: the first
        # city is dumped, the rest left out with a warning, and the exit status says so.
        data = AGE_CITY_PARIS[:108]  # header, list and list of fields; record 1 at 108 runs to the end
        content = bytes.fromhex("0101 03 011F 02 0102") + b"A" + bytes.fromhex("02 0102") + b"B" + bytes.fromhex("06 0102") + b"Z"
        self.write("odd.pdb", data + content + b"\0")
        result = self.run_tool("dump", "odd.pdb")
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(result.stdout, CLIENTS_LINE + '{"age":30,"city":"A"}\n')
        self.assertIn('record 1: field "city" is stored more than once; the first is dumped', result.stderr)
        self.assertIn("record 1: entry 3 is left out: ", result.stderr)
        self.assertIn("ID 5, which is not a field", result.stderr)

    def test_files_the_library_refuses(self):
        self.write("tiny.prc", resource_database())
        result = self.run_tool("dump", "tiny.prc")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout, "")
        self.assertIn("tiny.prc: a Palm resource database", result.stderr)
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

    def make_failing_dump(self):
        """A database whose record 1 holds a picture and whose record 2 is cut short: a dump
        writes the picture, then fails."""
        self.write("top.bmp", top_row_black_16x2())
        self.write("c.jsonl", '{"age": 1, "photo": {"bitmap": "top.bmp"}}\n{"age": 2, "note": "abc"}\n')
        self.build("c.pdb", "c.jsonl")
        self.write("cut.pdb", self.read("c.pdb")[:-3])
        os.remove(self.path("c.pdb"))
        os.remove(self.path("c.jsonl"))

    def test_a_failed_dump_leaves_no_picture(self):
        self.make_failing_dump()
        os.mkdir(self.path("kept"))
        self.write("kept/old.png", b"earlier picture")
        for images, output in [("img", []), ("img", ["--output", "d.jsonl"]), ("kept", []), ("kept", ["-o", "d.jsonl"])]:
            with self.subTest(images=images, output=output):
                before = sorted(os.listdir(self.dir))
                result = self.run_tool("dump", "cut.pdb", "--images", images, *output)
                self.assertEqual(result.returncode, 1)
                self.assertIn("cut.pdb: record 2", result.stderr)
                self.assertEqual(sorted(os.listdir(self.dir)), before)
                self.assertEqual(os.listdir(self.path("kept")), ["old.png"])
                self.assertEqual(self.read("kept/old.png"), b"earlier picture")

    def test_pictures_join_a_folder_that_exists(self):
        self.make_clients()
        os.mkdir(self.path("img"))
        self.write("img/1-photo.png", b"replaced")
        self.write("img/other.txt", b"kept")
        self.ok("dump", "c.pdb", "--images", "img")
        self.assertEqual(sorted(os.listdir(self.path("img"))), ["1-photo.png", "3-photo.png", "other.txt"])
        self.assertEqual(png_black(self.read("img/1-photo.png")), {(x, 0) for x in range(16)})
        self.assertEqual(png_black(self.read("img/3-photo.png")), {(0, 0)})
        self.assertEqual(self.read("img/other.txt"), b"kept")
        self.assertEqual(sorted(n for n in os.listdir(self.dir) if n.startswith(".")), [])
        for bad, part in [("c.pdb", "is not a folder"), ("no/such/img", "no such folder"), ("-", "no folder")]:
            with self.subTest(bad):
                result = self.run_tool("dump", "c.pdb", "--images", bad)
                self.assertEqual(result.returncode, 1)
                self.assertIn(part, result.stderr)
                self.assertEqual(result.stdout, "")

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

    def test_users_as_json(self):
        env = self.palm(self.USERS)
        palm = self.path("Palm")
        doc = json.loads(self.ok("users", "--json", env=env).stdout)
        self.assertEqual(doc, {"users": [
            {"index": 0, "name": "Ada Lovelace", "install": palm + "/AdaL/Install", "backup": palm + "/AdaL/Sauvegarde"},
            {"index": 1, "name": "Bob", "install": palm + "/Bob/Install", "backup": palm + "/Bob/Sauvegarde"}]})
        result = self.run_tool("users", "--json", env={"QUILLFORGE_REGISTRY": self.path("none.reg")})
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout, "")
        self.assertIn("Palm Desktop was not found", result.stderr)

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


COMMANDS = ["build", "check", "dump", "picture", "info", "users", "install", "completion"]


class CommandLineTests(ToolCase):
    def test_help_of_every_command_has_an_example(self):
        for command in COMMANDS:
            with self.subTest(command):
                out = self.ok(command, "--help").stdout
                self.assertIn("Example:", out)
                self.assertIn("quillforge " + command, out)
        overview = self.ok("--help").stdout
        for command in COMMANDS:
            self.assertIn(command, overview)

    def test_version(self):
        self.assertRegex(self.ok("--version").stdout, r"^quillforge \d+\.\d+\.\d+\n$")

    def test_usage_errors(self):
        for args in [[], ["build", "out.pdb"], ["dump", "c.pdb", "--format", "xml"], ["info", "--jsn", "c.pdb"]]:
            with self.subTest(args):
                result = self.run_tool(*args)
                self.assertEqual(result.returncode, 2)
                self.assertNotEqual(result.stderr, "")

    def test_an_unknown_command_is_named_with_the_commands(self):
        for args in [["frobnicate"], ["frobnicate", "c.pdb"], ["--version", "nope"]]:
            with self.subTest(args):
                result = self.run_tool(*args)
                self.assertEqual(result.returncode, 2)
                self.assertEqual(result.stdout, "")
                self.assertIn('unknown command "%s"' % args[-1 if args[0] == "--version" else 0], result.stderr)
                self.assertIn("the commands are " + ", ".join(COMMANDS), result.stderr)

    def complete(self, script, words):
        """What bash completes for words (the last one being typed) with script loaded."""
        line = " ".join("'%s'" % w for w in words)
        program = ('source "$1"; COMP_WORDS=(%s); COMP_CWORD=%d; _quillforge; printf "%%s\\n" "${COMPREPLY[@]}"'
                   % (line, len(words) - 1))
        done = subprocess.run(["bash", "--norc", "--noprofile", "-c", program, "bash", script], cwd=self.dir,
                              capture_output=True, text=True, timeout=30)
        self.assertEqual(done.returncode, 0, done.stderr)
        return sorted(w for w in done.stdout.split("\n") if w)

    # (words typed, what completes)
    BASH = [
        (["quillforge", ""], sorted(COMMANDS + ["-h", "--help", "--version"])),
        (["quillforge", "du"], ["dump"]),
        (["quillforge", "dump", "--format", ""], ["csv", "jsonl"]),
        (["quillforge", "build", "--delimiter", "s"], ["semicolon"]),
        (["quillforge", "dump", "--im"], ["--images"]),
        (["quillforge", "build", "--th"], ["--threshold"]),
        (["quillforge", "info", "--"], ["--help", "--json"]),
        (["quillforge", "dump", "--images", ""], ["photos"]),
        (["quillforge", "build", "--creator", ""], []),
        (["quillforge", "info", "c"], ["c.pdb"]),
        (["quillforge", "dump", "c.pdb", "-o", "p"], ["photos"]),
        (["quillforge", "completion", ""], ["bash", "zsh"]),
    ]

    def test_bash_completion(self):
        os.mkdir(self.path("photos"))
        self.write("c.pdb", AGE_CITY_PARIS)
        self.write("quillforge.bash", self.ok("completion", "bash").stdout)
        for words, expected in self.BASH:
            with self.subTest(words=words):
                self.assertEqual(self.complete("quillforge.bash", words), expected)

    @unittest.skipUnless(shutil.which("zsh"), "zsh is not installed")
    def test_zsh_completion_is_a_valid_completion_function(self):
        script = self.ok("completion", "zsh").stdout
        self.assertTrue(script.startswith("#compdef quillforge\n"))
        self.write("_quillforge", script)
        done = subprocess.run(["zsh", "-n", self.path("_quillforge")], capture_output=True, text=True, timeout=30)
        self.assertEqual(done.returncode, 0, done.stderr)
        for command in COMMANDS:
            self.assertIn("\n                %s) _arguments" % command, script)
        self.assertIn("'--format[Output format (default jsonl)]:format:(jsonl csv)'", script)
        self.assertIn("'--images[Folder for the bitmap fields, written as PNG files]:images:_files -/'", script)

    def test_completion_into_a_file(self):
        self.ok("completion", "zsh", "--output", "_quillforge")
        self.assertEqual(self.read("_quillforge").decode(), self.ok("completion", "zsh").stdout)
        self.assertEqual(sorted(os.listdir(self.dir)), ["_quillforge"])
        self.assertEqual(self.run_tool("completion", "fish").returncode, 2)

    @unittest.skipUnless(BINARY_DIR, "QUILLFORGE_BINARY_DIR names no build folder")
    def test_cmake_install_puts_the_completion_scripts_in_place(self):
        prefix = self.path("prefix")
        done = subprocess.run(["cmake", "--install", BINARY_DIR, "--prefix", prefix], capture_output=True, text=True,
                              timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr)
        for shell, path in [("bash", "share/bash-completion/completions/quillforge"),
                            ("zsh", "share/zsh/site-functions/_quillforge")]:
            with self.subTest(shell):
                with open(os.path.join(prefix, path), encoding="utf-8") as f:
                    self.assertEqual(f.read(), self.ok("completion", shell).stdout)


if __name__ == "__main__":
    unittest.main()
