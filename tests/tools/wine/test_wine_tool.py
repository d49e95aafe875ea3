"""quillforge.exe under Wine against the native quillforge: the same commands on the same
inputs (examples/clients.jsonl with its photos, the CSV fixtures) must write the same
bytes, with SOURCE_DATE_EPOCH fixed; the Windows file handling refuses what is no file
and replaces outputs leaving nothing behind; `users` and `install` go through Wine's
real registry, in a Wine prefix of the test's own."""

import json
import os
import shutil
import subprocess
import tempfile
import unittest

WINE_RUN = os.environ["QF_WINE_RUN"]
WINE = os.environ["QF_WINE"]
WINESERVER = os.environ["QF_WINESERVER"]
SHARED_PREFIX = os.environ["QF_WINEPREFIX"]
WINDOWS_TOOL = os.environ["QF_WINDOWS_TOOL"]
NATIVE_TOOL = os.environ["QF_NATIVE_TOOL"]
SOURCE_DIR = os.environ["QF_SOURCE_DIR"]
EXAMPLES = os.path.join(SOURCE_DIR, "examples")
EPOCH = {"SOURCE_DATE_EPOCH": "1700000000"}


def windows_path(path):
    """A Unix path as Wine's drive Z: shows it."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class WineCase(unittest.TestCase):
    def setUp(self):
        if not os.path.exists(NATIVE_TOOL):
            self.skipTest("no native build: %s is missing (cmake --build --preset default)" % NATIVE_TOOL)
        self.dir = tempfile.mkdtemp(prefix="qf-wine-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def read(self, *parts):
        with open(self.path(*parts), "rb") as f:
            return f.read()

    def windows(self, *args, cwd, stdin=None, env=None):
        full = dict(os.environ, **EPOCH, **(env or {}))
        return subprocess.run([WINE_RUN, WINDOWS_TOOL, *args], cwd=cwd, input=stdin, capture_output=True,
                              env=full, timeout=300)

    def native(self, *args, cwd, stdin=None):
        full = dict(os.environ, **EPOCH)
        full.pop("QUILLFORGE_REGISTRY", None)
        return subprocess.run([NATIVE_TOOL, *args], cwd=cwd, input=stdin, capture_output=True, env=full, timeout=300)

    def both(self, *args, stdin=None, inputs=()):
        """Runs the command in two folders, win/ and posix/, each with a copy of inputs
        (folders or files), and answers the two folders."""
        folders = []
        for side in ("win", "posix"):
            folder = self.path(side)
            os.makedirs(folder)
            for source in inputs:
                name = os.path.basename(source)
                (shutil.copytree if os.path.isdir(source) else shutil.copy)(source, os.path.join(folder, name))
            run = self.windows if side == "win" else self.native
            result = run(*args, cwd=folder, stdin=stdin)
            self.assertEqual(result.returncode, 0, "%s: %s" % (side, result.stderr.decode(errors="replace")))
            folders.append((folder, result))
        return folders

    def assertSameFiles(self, win, posix, names):
        for name in names:
            with self.subTest(name):
                with open(os.path.join(win, name), "rb") as f:
                    mine = f.read()
                with open(os.path.join(posix, name), "rb") as f:
                    theirs = f.read()
                self.assertGreater(len(theirs), 0)
                if mine != theirs:
                    at = next((i for i, (a, b) in enumerate(zip(mine, theirs)) if a != b), min(len(mine), len(theirs)))
                    self.fail("%s differs at byte %d (%d and %d bytes): %s / %s" % (
                        name, at, len(mine), len(theirs), mine[at:at + 16].hex(), theirs[at:at + 16].hex()))


class SameBytesTests(WineCase):
    """Each command writes under Windows what it writes on Linux."""

    def test_clients_with_photos_and_source(self):
        (win, _), (posix, _) = self.both("build", "clients.pdb", "--creator", "ABCD", "--type", "DATA", "--name",
                                         "Clients", "--source", "clients.jsonl",
                                         inputs=[os.path.join(EXAMPLES, "clients.jsonl"), os.path.join(EXAMPLES, "photos")])
        self.assertSameFiles(win, posix, ["clients.pdb", "clients.c"])
        self.assertEqual(sorted(os.listdir(win)), ["clients.c", "clients.jsonl", "clients.pdb", "photos"])

    def test_dump_and_rebuild(self):
        self.both("build", "clients.pdb", "--creator", "ABCD", "--type", "DATA", "--name", "Clients", "clients.jsonl",
                  inputs=[os.path.join(EXAMPLES, "clients.jsonl"), os.path.join(EXAMPLES, "photos")])
        win, posix = self.path("win"), self.path("posix")
        for side, run in ((win, self.windows), (posix, self.native)):
            for args in (["dump", "clients.pdb", "--images", "out", "--output", "dump.jsonl"],
                         ["dump", "clients.pdb", "--format", "csv", "--delimiter", ";", "--bom", "--output", "dump.csv"],
                         ["build", "rebuilt.pdb", "dump.jsonl"],
                         ["build", "rebuilt-csv.pdb", "--like", "clients.pdb", "dump.csv"]):
                result = run(*args, cwd=side)
                self.assertEqual(result.returncode, 0, (side, args, result.stderr))
        pictures = sorted(os.listdir(os.path.join(posix, "out")))
        self.assertEqual(len(pictures), 12)
        self.assertEqual(sorted(os.listdir(os.path.join(win, "out"))), pictures)
        self.assertSameFiles(win, posix, ["clients.pdb", "dump.jsonl", "dump.csv", "rebuilt.pdb", "rebuilt-csv.pdb"] +
                             [os.path.join("out", p) for p in pictures])
        self.assertEqual(self.read("win", "rebuilt.pdb"), self.read("win", "clients.pdb"))

    def test_csv_with_pictures(self):
        # The clients as a typed CSV file with a semicolon and a byte order mark.
        with open(os.path.join(EXAMPLES, "clients.jsonl")) as f:
            clients = [json.loads(line) for line in f]
        table = "\ufeffnumber:number;name:text;city:text;photo:bitmap\r\n" + "".join(
            '%d;"%s";%s;%s\r\n' % (c["number"], c["name"], c["city"], c["photo"]["bitmap"]) for c in clients)
        os.makedirs(self.path("src"))
        with open(self.path("src", "clients.csv"), "w", encoding="utf-8", newline="") as f:
            f.write(table)
        (win, _), (posix, _) = self.both("build", "csv.pdb", "--creator", "ABCD", "--type", "DATA", "--name", "Csv",
                                         "--dither", "--fit", "64x64", "clients.csv",
                                         inputs=[self.path("src", "clients.csv"), os.path.join(EXAMPLES, "photos")])
        self.assertSameFiles(win, posix, ["csv.pdb"])
        self.assertGreater(len(self.read("win", "csv.pdb")), 2000)

    def test_windows_1252_csv_without_kinds(self):
        # Cells in Windows-1252, as a spreadsheet saves them, under a header without kinds.
        table = "id;name;city\r\n1;Zo\xeb;K\xf6ln\r\n2;Ren\xe9e;S\xe3o Paulo\r\n".encode("cp1252")
        folders = []
        for side, run in (("win", self.windows), ("posix", self.native)):
            folder = self.path(side)
            os.makedirs(folder)
            with open(os.path.join(folder, "cities.csv"), "wb") as f:
                f.write(table)
            result = run("build", "cities.pdb", "--creator", "ABCD", "--type", "DATA", "--name", "Cities",
                         "--encoding", "windows-1252", "cities.csv", cwd=folder)
            self.assertEqual(result.returncode, 0, result.stderr)
            folders.append((folder, result))
        self.assertSameFiles(folders[0][0], folders[1][0], ["cities.pdb"])
        # What the tool says is the same too (its console output is UTF-8 bytes as on Linux).
        self.assertEqual(folders[0][1].stdout, folders[1][1].stdout)

    def test_standard_streams_carry_bytes(self):
        with open(os.path.join(EXAMPLES, "clients.jsonl"), "rb") as f:
            records = f.read()
        (win, w), (posix, p) = self.both("build", "-", "--creator", "ABCD", "--type", "DATA", "--name", "Clients", "-",
                                         stdin=records, inputs=[os.path.join(EXAMPLES, "photos")])
        # No CR LF in a database written to standard output.
        self.assertEqual(w.stdout, p.stdout)
        self.assertEqual(w.stdout[60:68], b"DATAABCD")
        info = self.windows("dump", "-", cwd=win, stdin=p.stdout)
        self.assertEqual(info.returncode, 0, info.stderr)
        self.assertEqual(info.stdout, self.native("dump", "-", cwd=posix, stdin=p.stdout).stdout)
        self.assertNotIn(b"\r\n", info.stdout)

    def test_non_ascii_file_and_folder_names(self):
        # Input, pictures, output, developer source and dumped pictures all under names
        # outside ASCII: the paths go from the wide command line to the wide file API.
        for side in ("win", "posix"):
            os.makedirs(self.path(side, "Zoë"))
            os.makedirs(self.path(side, "Köln"))
            shutil.copy(os.path.join(EXAMPLES, "clients.jsonl"), self.path(side, "Zoë", "clients ü.jsonl"))
            shutil.copytree(os.path.join(EXAMPLES, "photos"), self.path(side, "Zoë", "photos"))
        win, posix = self.path("win"), self.path("posix")
        results = {}
        for side, run in ((win, self.windows), (posix, self.native)):
            for args in (["build", os.path.join("Köln", "out.pdb"), "--creator", "ABCD", "--type", "DATA", "--name",
                          "Clients", "--source", os.path.join("Zoë", "clients ü.jsonl")],
                         ["dump", os.path.join("Köln", "out.pdb"), "--images", "Bilder ß", "--output",
                          os.path.join("Köln", "dump ä.jsonl")],
                         ["build", os.path.join("Köln", "rebuilt.pdb"), os.path.join("Köln", "dump ä.jsonl")]):
                result = run(*args, cwd=side)
                self.assertEqual(result.returncode, 0, (side, args, result.stderr.decode(errors="replace")))
                results.setdefault(side, []).append(result)
        written = sorted(os.listdir(os.path.join(posix, "Köln")))
        self.assertIn("out.pdb", written)
        self.assertEqual(len(written), 4)  # the database, its source, the dump, the rebuilt database
        self.assertEqual(sorted(os.listdir(os.path.join(win, "Köln"))), written)
        pictures = sorted(os.listdir(os.path.join(posix, "Bilder ß")))
        self.assertEqual(len(pictures), 12)
        self.assertEqual(sorted(os.listdir(os.path.join(win, "Bilder ß"))), pictures)
        self.assertEqual(sorted(os.listdir(win)), ["Bilder ß", "Köln", "Zoë"])
        self.assertSameFiles(win, posix, [os.path.join("Köln", n) for n in written] +
                             [os.path.join("Bilder ß", p) for p in pictures])
        # The dump names its pictures from the folder of the dump, and the rebuild reads them so.
        self.assertIn('"../Bilder ß/'.encode(), self.read("win", "Köln", "dump ä.jsonl"))
        self.assertEqual(self.read("win", "Köln", "rebuilt.pdb"), self.read("win", "Köln", "out.pdb"))
        # The summaries name the files alike, in UTF-8 (the source beside the output with
        # the system's separator).
        self.assertEqual([r.stdout.replace(b"\\", b"/") for r in results[win]], [r.stdout for r in results[posix]])

    def test_picture(self):
        (win, _), (posix, _) = self.both("picture", os.path.join("photos", "01-AL.bmp"), "al.png", "--fit", "40x40",
                                         inputs=[os.path.join(EXAMPLES, "photos")])
        self.assertSameFiles(win, posix, ["al.png"])


class WindowsFileTests(WineCase):
    """The Windows side of the tool's own file handling."""

    def jsonl(self, folder):
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "r.jsonl"), "w") as f:
            f.write('{"#database":{"name":"R","type":"DATA","creator":"ABCD"}}\n{"n": 1, "t": "one"}\n')

    def test_non_ascii_arguments_survive(self):
        # The name comes from the wide command line as UTF-8 and is stored as Windows-1252.
        self.jsonl(self.path("src"))
        (win, w), (posix, p) = self.both("build", "r.pdb", "--name", "Zoë à Köln €", "r.jsonl",
                                         inputs=[self.path("src", "r.jsonl")])
        self.assertEqual(self.read("win", "r.pdb")[:13], b"Zo\xeb \xe0 K\xf6ln \x80\0")
        self.assertSameFiles(win, posix, ["r.pdb"])
        self.assertEqual(w.stdout, p.stdout)

    def test_an_output_is_replaced_and_nothing_is_left_beside_it(self):
        self.jsonl(self.dir)
        with open(self.path("r.pdb"), "wb") as f:
            f.write(b"old contents")
        result = self.windows("build", "r.pdb", "r.jsonl", cwd=self.dir)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.read("r.pdb")[:2], b"R\0")
        self.assertEqual(sorted(os.listdir(self.dir)), ["r.jsonl", "r.pdb"])
        # A failing build leaves the old file as it was and no scratch folder.
        with open(self.path("bad.jsonl"), "w") as f:
            f.write('{"n": 1}\n{"n": "text"}\n')
        before = self.read("r.pdb")
        failed = self.windows("build", "r.pdb", "--creator", "ABCD", "--type", "DATA", "--name", "R", "bad.jsonl",
                              cwd=self.dir)
        self.assertEqual(failed.returncode, 1)
        self.assertIn(b"bad.jsonl:2", failed.stderr)
        self.assertEqual(self.read("r.pdb"), before)
        self.assertEqual(sorted(os.listdir(self.dir)), ["bad.jsonl", "r.jsonl", "r.pdb"])

    def test_a_linked_output_replaces_the_file_it_names(self):
        self.jsonl(self.dir)
        os.makedirs(self.path("real"))
        with open(self.path("real", "t.pdb"), "wb") as f:
            f.write(b"old contents")
        os.symlink(os.path.join("real", "t.pdb"), self.path("out.pdb"))
        result = self.windows("build", "out.pdb", "r.jsonl", cwd=self.dir)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(os.path.islink(self.path("out.pdb")))
        self.assertEqual(self.read("real", "t.pdb")[:2], b"R\0")
        self.assertEqual(sorted(os.listdir(self.path("real"))), ["t.pdb"])
        self.assertEqual(sorted(os.listdir(self.dir)), ["out.pdb", "r.jsonl", "real"])

    def test_what_is_no_file_is_refused_at_once(self):
        self.jsonl(self.dir)
        os.makedirs(self.path("folder.jsonl"))
        cases = [(["build", "x.pdb", "folder.jsonl"], b"folder.jsonl"),
                 (["build", "x.pdb", "NUL"], b"NUL"),
                 (["info", "folder.jsonl"], b"folder.jsonl"),
                 (["build", "folder.jsonl", "r.jsonl"], b"is a folder"),
                 (["dump", "nothing.pdb"], b"nothing.pdb")]
        for args, part in cases:
            with self.subTest(args):
                result = self.windows(*args, cwd=self.dir)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(part, result.stderr)
                self.assertFalse(os.path.exists(self.path("x.pdb")))

    def test_stale_scratch_folder_is_removed(self):
        # A scratch folder of a process that is gone (Wine hands out no process ID as
        # large as 99999990) goes when the next build runs.
        self.jsonl(self.dir)
        stale = self.path(".quillforge-99999990-0badcafe")
        os.makedirs(stale)
        with open(os.path.join(stale, "output"), "wb") as f:
            f.write(b"half")
        result = self.windows("build", "r.pdb", "r.jsonl", cwd=self.dir)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(sorted(os.listdir(self.dir)), ["r.jsonl", "r.pdb"])


# Two users: 12345 "Ada Lovelace" in AdaL, 263 "Bob" in Bob (the layout of users.dat).
USERS = (bytes.fromhex("3930 0000 0C") + b"Ada Lovelace" + bytes.fromhex("04") + b"AdaL" +
         bytes.fromhex("AAAA 0701 0000 03") + b"Bob" + bytes.fromhex("03") + b"Bob")
CORE = r"HKCU\Software\Palm Computing\Pilot Desktop\Core"
MANAGER = r"HKCU\Software\Palm Computing\Pilot Desktop\HotSync Manager"


class RegistryTests(WineCase):
    """`users` and `install` against Wine's registry, in a prefix of this class's own: the
    shared prefix's files hard-linked, its registry files copied (Wine rewrites them by
    renaming, so the shared prefix never changes)."""

    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="qf-wine-registry-")
        cls.prefix = os.path.join(cls.root, "prefix")
        subprocess.run([WINE_RUN, "--setup"], check=True, timeout=600)
        subprocess.run(["cp", "-al", SHARED_PREFIX, cls.prefix], check=True)
        for name in os.listdir(cls.prefix):
            if name.endswith(".reg"):
                target = os.path.join(cls.prefix, name)
                os.unlink(target)
                shutil.copy2(os.path.join(SHARED_PREFIX, name), target)

    @classmethod
    def tearDownClass(cls):
        subprocess.run([WINESERVER, "-k"], env=dict(os.environ, WINEPREFIX=cls.prefix), timeout=60)
        shutil.rmtree(cls.root, True)

    def wine(self, *args, cwd=None):
        env = dict(os.environ, WINEPREFIX=self.prefix, WINEDEBUG="-all", **EPOCH)
        env.pop("DISPLAY", None)
        return subprocess.run([WINE, *args], cwd=cwd or self.dir, capture_output=True, env=env, timeout=300)

    def reg(self, *args):
        result = self.wine("reg", *args)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout.decode("utf-8", "replace")

    def setUp(self):
        super().setUp()
        for tree in (r"HKCU\Software\Palm Computing", r"HKCU\Software\U.S. Robotics"):
            self.wine("reg", "delete", tree, "/f")
        self.palm = self.path("Palm")
        os.makedirs(os.path.join(self.palm, "AdaL", "Install"))
        with open(os.path.join(self.palm, "users.dat"), "wb") as f:
            f.write(USERS)

    def keys(self):
        self.reg("add", CORE, "/v", "Path", "/t", "REG_SZ", "/d", windows_path(self.palm), "/f")
        self.reg("add", MANAGER, "/v", "Other", "/t", "REG_SZ", "/d", "kept", "/f")

    def tool(self, *args):
        return self.wine(WINDOWS_TOOL, *args)

    def test_users_without_palm_desktop(self):
        result = self.tool("users")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout, b"")
        self.assertIn(b"Palm Desktop was not found", result.stderr)
        self.assertNotIn(b"QUILLFORGE_REGISTRY", result.stderr)

    def test_users_from_the_registry(self):
        self.keys()
        palm = windows_path(self.palm)
        doc = json.loads(self.tool("users", "--json").stdout)
        self.assertEqual(doc, {"users": [
            {"index": 0, "name": "Ada Lovelace", "install": palm + "\\AdaL\\Install",
             "backup": palm + "\\AdaL\\Sauvegarde"},
            {"index": 1, "name": "Bob", "install": palm + "\\Bob\\Install", "backup": palm + "\\Bob\\Sauvegarde"}]})
        text = self.tool("users")
        self.assertEqual(text.returncode, 0, text.stderr)
        self.assertTrue(text.stdout.startswith(b"2 HotSync users\n  0  Ada Lovelace\n"), text.stdout)

    def test_install_copies_the_file_and_raises_the_flag(self):
        self.keys()
        shutil.copy(os.path.join(SOURCE_DIR, "tests", "fixtures", "clients.pdb"), self.path("c.pdb"))
        result = self.tool("install", "c.pdb", "--user", "Ada Lovelace")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(b"Ada Lovelace's next HotSync installs it", result.stdout)
        self.assertEqual(self.read("Palm", "AdaL", "Install", "c.pdb"), self.read("c.pdb"))
        self.assertEqual(os.listdir(self.path("Palm", "AdaL", "Install")), ["c.pdb"])
        flag = self.reg("query", MANAGER, "/v", "Install12345")
        self.assertRegex(flag, r"Install12345\s+REG_DWORD\s+0x1")
        self.assertIn("kept", self.reg("query", MANAGER, "/v", "Other"))
        # Bob's folder does not exist: refused, and his flag stays down.
        refused = self.tool("install", "c.pdb", "--user", "Bob")
        self.assertEqual(refused.returncode, 1)
        self.assertIn(b"does not exist", refused.stderr)
        self.assertNotEqual(self.wine("reg", "query", MANAGER, "/v", "Install263").returncode, 0)


if __name__ == "__main__":
    unittest.main()
