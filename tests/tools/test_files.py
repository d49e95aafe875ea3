"""The quillforge command against hostile places and interruptions: outputs that are
links, folders, FIFOs, devices or leftovers, inputs that would block or never end, the
scratch folder under signals and after kills, and install keeping a waiting file. Every
run is bounded by a timeout (a hang fails the test), and every file the command was not
asked to write is compared byte for byte before and after."""

import os
import resource
import signal
import stat
import subprocess
import threading
import time
import unittest

from test_cli import AGE_CITY_PARIS, CLIENTS_LINE, REGISTRY, TOOL, ToolCase, png_grey

HANG = 20  # seconds; only a command that waits for ever comes near it

RECORD = '{"age": 30, "city": "Paris"}\n'


def snapshot(root, skip=()):
    """Every name under root with its kind and bytes (links as their text, not followed)."""
    state = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            full = os.path.join(folder, name)
            rel = os.path.relpath(full, root)
            if rel in skip:
                continue
            mode = os.lstat(full).st_mode
            if stat.S_ISLNK(mode):
                state[rel] = ("link", os.readlink(full))
            elif stat.S_ISREG(mode):
                with open(full, "rb") as f:
                    state[rel] = ("file", f.read(), stat.S_IMODE(mode))
            else:
                state[rel] = ("other", stat.S_IFMT(mode))
    return state


class FilesCase(ToolCase):
    def run_bounded(self, *args, env=None, stdin=None):
        full_env = dict(os.environ)
        full_env.update(env or {})
        result = subprocess.run([TOOL, *args], cwd=self.dir, capture_output=True, env=full_env, timeout=HANG,
                                input=stdin)
        result.stdout, result.stderr = result.stdout.decode("utf-8", "replace"), result.stderr.decode("utf-8", "replace")
        return result

    def build_args(self, out, source="in.jsonl", *more):
        return ["build", out, "--creator", "ABCD", "--type", "DATA", "--name", "Clients", *more, source]

    def scratch_folders(self, folder=None):
        return sorted(n for n in os.listdir(folder or self.dir) if n.startswith(".quillforge-"))


class HostileOutputTests(FilesCase):
    def setUp(self):
        super().setUp()
        self.write("in.jsonl", RECORD)
        self.write("victim", b"precious")
        os.mkdir(self.path("elsewhere"))

    def test_build_into_hostile_targets(self):
        # (what, make the target, expected: "ok" or a part of the error)
        cases = [
            ("folder", lambda p: os.mkdir(p), "is a folder"),
            ("FIFO", lambda p: os.mkfifo(p), "is a FIFO"),
            ("link to a device", lambda p: os.symlink("/dev/null", p), "is a device"),
            ("dangling link", lambda p: os.symlink(self.path("missing.pdb"), p), "the link names no file"),
            ("socket", None, "is not a regular file"),
        ]
        for what, make, part in cases:
            with self.subTest(what):
                target = self.path("out.pdb")
                if make:
                    make(target)
                else:
                    import socket
                    s = socket.socket(socket.AF_UNIX)
                    s.bind(target)
                    s.close()
                before = snapshot(self.dir)
                result = self.run_bounded(*self.build_args("out.pdb", "in.jsonl", "--source"))
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(part, result.stderr)
                self.assertEqual(snapshot(self.dir), before)
                if os.path.isdir(target) and not os.path.islink(target):
                    os.rmdir(target)
                else:
                    os.unlink(target)

    def test_build_through_a_link_replaces_the_file_it_names_and_keeps_its_mode(self):
        real = self.write("elsewhere/real.pdb", b"old")
        os.chmod(real, 0o600)
        os.symlink(real, self.path("out.pdb"))
        os.symlink("elsewhere/real.c", self.path("out.c"))
        self.write("elsewhere/real.c", b"old c")
        os.chmod(self.path("elsewhere/real.c"), 0o640)
        self.ok(*self.build_args("out.pdb", "in.jsonl", "--source"))
        self.assertEqual(os.readlink(self.path("out.pdb")), real)
        self.assertEqual(self.read("elsewhere/real.pdb"), AGE_CITY_PARIS)
        self.assertEqual(stat.S_IMODE(os.stat(real).st_mode), 0o600)
        self.assertEqual(stat.S_IMODE(os.stat(self.path("elsewhere/real.c")).st_mode), 0o640)
        self.assertTrue(self.read("elsewhere/real.c").startswith(b"/*---"))
        self.assertEqual(self.read("victim"), b"precious")
        self.assertEqual(self.scratch_folders(), [])
        self.assertEqual(self.scratch_folders(self.path("elsewhere")), [])

    def test_leftovers_under_temporary_looking_names_are_left_alone(self):
        os.symlink(self.path("victim"), self.path("out.pdb.qftmp"))
        os.mkdir(self.path(".quillforge-0badf00d"))  # an older tool's name: no process to ask
        self.write(".quillforge-0badf00d/keep", b"k")
        os.mkfifo(self.path("out.pdb.tmp"))
        before = snapshot(self.dir)
        self.ok(*self.build_args("out.pdb"))
        after = snapshot(self.dir)
        self.assertEqual(after.pop("out.pdb")[1], AGE_CITY_PARIS)
        self.assertEqual(after, before)

    def test_dump_output_streams_into_devices_and_fifos_and_replaces_files_safely(self):
        self.write("c.pdb", AGE_CITY_PARIS)
        expected = CLIENTS_LINE + '{"age":30,"city":"Paris"}\n'
        # A device: written into, never replaced.
        for device in ["/dev/null", "/dev/stdout"]:
            with self.subTest(device):
                result = self.run_bounded("dump", "c.pdb", "--output", device)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertTrue(stat.S_ISCHR(os.stat("/dev/null").st_mode))
                if device == "/dev/stdout":
                    self.assertEqual(result.stdout, expected)
        # A FIFO with a reader: the reader gets the dump.
        os.mkfifo(self.path("pipe"))
        got = []
        reader = threading.Thread(target=lambda: got.append(open(self.path("pipe"), "rb").read()))
        reader.start()
        time.sleep(0.2)
        result = self.run_bounded("dump", "c.pdb", "--output", "pipe")
        reader.join(HANG)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(got, [expected.encode()])
        self.assertTrue(stat.S_ISFIFO(os.stat(self.path("pipe")).st_mode))
        # A FIFO nobody reads: an error at once, not a hang.
        result = self.run_bounded("dump", "c.pdb", "--output", "pipe")
        self.assertEqual(result.returncode, 1)
        self.assertIn("nothing reads from this FIFO", result.stderr)
        # A file behind a link, mode 0600: the file is replaced, the link and the mode stay.
        real = self.write("elsewhere/dump.jsonl", "old\n")
        os.chmod(real, 0o600)
        os.symlink(real, self.path("dump.jsonl"))
        self.ok("dump", "c.pdb", "--output", "dump.jsonl")
        self.assertTrue(os.path.islink(self.path("dump.jsonl")))
        self.assertEqual(self.read("elsewhere/dump.jsonl"), expected.encode())
        self.assertEqual(stat.S_IMODE(os.stat(real).st_mode), 0o600)
        # A folder: refused.
        os.mkdir(self.path("folder"))
        result = self.run_bounded("dump", "c.pdb", "--output", "folder")
        self.assertEqual(result.returncode, 1)
        self.assertIn("is a folder", result.stderr)
        self.assertEqual(self.scratch_folders(), [])
        self.assertEqual(self.scratch_folders(self.path("elsewhere")), [])


class BlockingInputTests(FilesCase):
    def test_inputs_that_would_block_or_never_end_are_refused_at_once(self):
        os.mkfifo(self.path("fifo"))
        os.mkdir(self.path("folder"))
        self.write("c.pdb", AGE_CITY_PARIS)
        self.write("pic.jsonl", '{"age": 1, "photo": {"bitmap": "fifo"}}\n')
        cases = [
            (self.build_args("out.pdb", "fifo"), "is a FIFO"),
            (self.build_args("out.pdb", "/dev/zero"), "is a device"),
            (self.build_args("out.pdb", "folder"), "folder"),
            (self.build_args("out.pdb", "pic.jsonl"), "PDBaddPictureField answered 26"),
            (["info", "fifo"], "is a FIFO"),
            (["dump", "fifo"], "is a FIFO"),
            (["info", "/dev/zero"], "is a device"),
            (["install", "fifo", "--user", "0"], "is a FIFO"),
        ]
        before = snapshot(self.dir)
        for args, part in cases:
            with self.subTest(" ".join(args)):
                result = self.run_bounded(*args)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(part, result.stderr)
                self.assertEqual(snapshot(self.dir), before)

    def test_a_line_past_1_mib_is_an_error_naming_it(self):
        long_line = b"x" * (1024 * 1024 + 10)
        for what, data, line in [("first line", long_line, 1),
                                 ("third line", (RECORD * 2).encode() + long_line + b"\n", 3)]:
            with self.subTest(what):
                result = self.run_bounded(*self.build_args("out.pdb", "-"), stdin=data)
                self.assertEqual(result.returncode, 1)
                self.assertIn("<stdin>:%d: the line is longer than 1 MiB" % line, result.stderr)
                self.assertFalse(os.path.exists(self.path("out.pdb")))

    def test_a_fifo_as_registry_or_users_file_does_not_hang_the_start(self):
        os.mkfifo(self.path("fifo.reg"))
        palm = self.path("Palm")
        os.mkdir(palm)
        os.mkfifo(os.path.join(palm, "users.dat"))
        self.write("registry.reg", REGISTRY.format(palm=palm))
        for env, part in [({"QUILLFORGE_REGISTRY": self.path("fifo.reg")}, "answered 28"),
                          ({"QUILLFORGE_REGISTRY": self.path("registry.reg")}, "answered 30")]:
            with self.subTest(part):
                self.assertEqual(self.run_bounded("--version", env=env).returncode, 0)
                result = self.run_bounded("users", env=env)
                self.assertEqual(result.returncode, 1)
                self.assertIn(part, result.stderr)


class StreamingInputTests(FilesCase):
    """build reads its input a record at a time: its peak memory does not grow with the
    input's size. Each run's peak resident size comes from wait4 on that one child."""

    def peak_kib(self, args, chunks):
        """Runs the tool with the chunks on standard input; answers (exit status, stderr,
        peak resident KiB of that process)."""
        # Under AddressSanitizer freed memory waits in a quarantine that counts as
        # resident; a small one keeps the measure about the tool.
        env = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":quarantine_size_mb=1")
        child = subprocess.Popen([TOOL, *args], cwd=self.dir, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.PIPE, env=env)
        errors = []
        reader = threading.Thread(target=lambda: errors.append(child.stderr.read()))
        reader.start()
        try:
            for chunk in chunks:
                child.stdin.write(chunk)
            child.stdin.close()
        except BrokenPipeError:
            pass
        _, status, usage = os.wait4(child.pid, 0)
        child.returncode = os.waitstatus_to_exitcode(status)
        reader.join(HANG)
        return child.returncode, errors[0].decode("utf-8", "replace"), usage.ru_maxrss

    def test_peak_memory_stays_flat_as_the_input_grows(self):
        # Records whose lines are mostly padding: 96 MiB of input that stores a few KiB.
        # JSON Lines pads with blanks between tokens, CSV with blanks around a number.
        padded_json = b'{"n": 1,' + b" " * (1 << 19) + b'"t": "x"}\n'
        padded_csv = b"1" + b" " * 50000 + b",x\n"
        cases = [("jsonl", ["--format", "jsonl"], b"", padded_json, 192),
                 ("csv", ["--format", "csv"], b"n:number,t:text\n", padded_csv, 2013)]
        for label, fmt, header, row, rows in cases:
            with self.subTest(label):
                args = self.build_args("out.pdb", "-", *fmt)
                status, err, small = self.peak_kib(args, [header, row])
                self.assertEqual(status, 0, err)
                status, err, large = self.peak_kib(args, [header] + [row] * rows)
                self.assertEqual(status, 0, err)
                self.assertIn("the list of fields and %d records" % rows, self.ok("info", "out.pdb").stdout)
                # 96 MiB more input; a reader that held it would grow by as much.
                self.assertLess(large - small, 24 * 1024, "peak grew from %d to %d KiB" % (small, large))


class MemoryTests(FilesCase):
    def test_memory_that_runs_out_is_reported_with_the_line(self):
        # The address space a small build needs, found by halving; with a megabyte more,
        # a record line of a megabyte cannot be read, and the refusal names its line.
        linked = subprocess.run(["ldd", TOOL], capture_output=True, text=True).stdout
        if "libasan" in linked or "libtsan" in linked:
            self.skipTest("a sanitizer reserves the address space a limit would bound")
        small = b'{"age": 1, "city": "x"}\n'
        big = b'{"age": 1}\n{"age": 2, "city": "' + b"x" * 1000000 + b'"}\n'

        def run(limit, data, out="small.pdb"):
            def bounded():
                resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
            return subprocess.run([TOOL, *self.build_args(out, "-")], cwd=self.dir, input=data,
                                  capture_output=True, preexec_fn=bounded, timeout=HANG)

        low, high = 1 << 20, 1 << 34
        self.assertEqual(run(high, small).returncode, 0)
        while high - low > 1 << 16:
            middle = (low + high) // 2
            if run(middle, small).returncode == 0:
                high = middle
            else:
                low = middle
        result = run(high + (1 << 20), big, "out.pdb")
        self.assertEqual(result.returncode, 1)
        self.assertRegex(result.stderr.decode(), r"^quillforge: error: <stdin>:2: memory ran out while reading the "
                                                 r"(line|record)\n$")
        self.assertFalse(os.path.exists(self.path("out.pdb")))


class ScratchTests(FilesCase):
    def dead_pid(self):
        child = subprocess.Popen(["true"])
        child.wait()
        return child.pid

    def test_stale_scratch_folders_are_removed_and_live_ones_kept(self):
        self.write("in.jsonl", RECORD)
        dead = ".quillforge-%d-0123abcd" % self.dead_pid()
        live = ".quillforge-%d-89abcdef" % os.getpid()
        os.mkdir(self.path(dead))
        self.write(dead + "/picture-1.bmp", b"left by a killed build")
        os.mkdir(self.path(live))
        # A temporary file a killed dump or picture left (WriteFileSafely's), and one of a
        # live process.
        self.write(".quillforge-%d-00c0ffee" % self.dead_pid(), b"half a PNG")
        live_file = ".quillforge-%d-11c0ffee" % os.getpid()
        self.write(live_file, b"being written")
        # A link under a stale-looking name is not followed into what it names.
        os.mkdir(self.path("elsewhere"))
        self.write("elsewhere/victim", b"precious")
        linked = ".quillforge-%d-00000000" % self.dead_pid()
        os.symlink(self.path("elsewhere"), self.path(linked))
        self.ok(*self.build_args("out.pdb"))
        self.assertEqual(self.scratch_folders(), sorted([live, linked, live_file]))
        self.assertEqual(self.read("elsewhere/victim"), b"precious")

    def test_sigint_and_sigterm_remove_the_scratch_folder(self):
        # Many records with a PNG picture each: the build converts them into the scratch
        # folder, which gives time to catch it at work.
        self.write("p.png", png_grey(160, 160, {(x, x) for x in range(160)}))
        self.write("many.jsonl", "".join('{"n": %d, "photo": {"bitmap": "p.png"}}\n' % i for i in range(3000)))
        for sig in [signal.SIGINT, signal.SIGTERM]:
            with self.subTest(sig.name):
                caught = False
                for attempt in range(5):
                    process = subprocess.Popen([TOOL, *self.build_args("out.pdb", "many.jsonl")], cwd=self.dir,
                                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                    deadline = time.monotonic() + HANG
                    while process.poll() is None and not self.scratch_folders() and time.monotonic() < deadline:
                        time.sleep(0.001)
                    if process.poll() is None:
                        time.sleep(0.05)  # let it write pictures into the folder
                        process.send_signal(sig)
                        caught = True
                    code = process.wait(HANG)
                    if os.path.exists(self.path("out.pdb")):
                        os.unlink(self.path("out.pdb"))
                    if caught:
                        self.assertEqual(code, -sig)
                        break
                self.assertTrue(caught, "the build always ended before the signal")
                self.assertEqual(self.scratch_folders(), [])
                self.assertFalse(os.path.exists(self.path("out.pdb")))


# A stand-in for rename() that kills the process (SIGKILL, no handler runs) when it is
# asked to rename a file onto a name ending in $QF_KILL_AT_RENAME_ONTO; the library's own
# renames of its temporaries (*.qftmp) into the scratch folder pass.
KILL_AT_RENAME = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
int rename(const char *from, const char *to) {
    static int (*real)(const char *, const char *);
    const char *suffix = getenv("QF_KILL_AT_RENAME_ONTO");
    size_t n = strlen(to), k = suffix ? strlen(suffix) : 0;
    if (k && n >= k && strcmp(to + n - k, suffix) == 0 && !strstr(from, ".qftmp")) raise(SIGKILL);
    if (!real) real = (int (*)(const char *, const char *))dlsym(RTLD_NEXT, "rename");
    return real(from, to);
}
"""


class SourcePairTests(FilesCase):
    """build --source replaces the .pdb and its .c as a pair: a kill at any rename leaves
    the next run in that folder to complete both moves or to make neither."""

    def test_a_kill_between_the_renames_is_completed_by_the_next_run(self):
        shim = self.write("kill_at_rename.c", KILL_AT_RENAME)
        library = self.path("kill_at_rename.so")
        subprocess.run(["cc", "-shared", "-fPIC", "-o", library, shim, "-ldl"], check=True)
        self.write("old.jsonl", RECORD)
        self.write("new.jsonl", '{"age": 31, "town": "Lyon"}\n')
        os.mkdir(self.path("fresh"))
        self.ok("build", "fresh/c.pdb", "--creator", "ABCD", "--type", "DATA", "--name", "Clients", "--source",
                self.path("new.jsonl"))
        new_pdb, new_c = self.read("fresh/c.pdb"), self.read("fresh/c.c")
        self.write("other.jsonl", RECORD)
        # (the name whose rename is killed, the pair after the next run)
        for onto, after in [("/pair", "old"), ("c.c", "new"), ("c.pdb", "new")]:
            with self.subTest(onto):
                self.ok(*self.build_args("c.pdb", "old.jsonl", "--source"))
                old_pdb, old_c = self.read("c.pdb"), self.read("c.c")
                self.assertNotEqual(old_c, new_c)
                env = {"LD_PRELOAD": library, "QF_KILL_AT_RENAME_ONTO": onto,
                       "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"}
                killed = self.run_bounded(*self.build_args("c.pdb", "new.jsonl", "--source"), env=env)
                self.assertEqual(killed.returncode, -signal.SIGKILL, killed.stderr)
                self.assertEqual(len(self.scratch_folders()), 1)
                # Any later command that makes a scratch folder here repairs the pair.
                self.ok(*self.build_args("other.pdb", "other.jsonl"))
                self.assertEqual(self.scratch_folders(), [])
                expected = (new_pdb, new_c) if after == "new" else (old_pdb, old_c)
                self.assertEqual((self.read("c.pdb"), self.read("c.c")), expected)


class InstallTests(FilesCase):
    USERS = bytes.fromhex("3930 0000 0C") + b"Ada Lovelace" + bytes.fromhex("04") + b"AdaL"

    def palm(self, hotsync_key=True):
        palm = self.path("Palm")
        os.makedirs(os.path.join(palm, "AdaL", "Install"), exist_ok=True)
        self.write("Palm/users.dat", self.USERS)
        registry = REGISTRY.format(palm=palm)
        if not hotsync_key:
            registry = registry[:registry.index("[HKEY_CURRENT_USER\\Software\\Palm Computing\\Pilot Desktop\\HotSync")]
        self.write("registry.reg", registry)
        return {"QUILLFORGE_REGISTRY": self.path("registry.reg")}

    def test_a_failed_flag_leaves_the_waiting_file_exactly_as_it_was(self):
        env = self.palm(hotsync_key=False)
        self.write("c.pdb", AGE_CITY_PARIS)
        waiting = self.write("Palm/AdaL/Install/c.pdb", b"the earlier file, still to be installed")
        os.chmod(waiting, 0o640)
        inode = os.stat(waiting).st_ino
        before = snapshot(self.dir)
        result = self.run_bounded("install", "c.pdb", "--user", "0", env=env)
        self.assertEqual(result.returncode, 1)
        self.assertIn("PDBinstallFile answered 28", result.stderr)
        self.assertIn("nothing was installed", result.stderr)
        self.assertEqual(snapshot(self.dir), before)
        self.assertEqual(os.stat(waiting).st_ino, inode)

    def test_a_new_copy_replaces_the_waiting_file_once_the_flag_is_raised(self):
        env = self.palm()
        self.write("c.pdb", AGE_CITY_PARIS)
        waiting = self.write("Palm/AdaL/Install/c.pdb", b"the earlier file")
        os.chmod(waiting, 0o600)
        self.ok("install", "c.pdb", "--user", "0", env=env)
        self.assertEqual(self.read("Palm/AdaL/Install/c.pdb"), AGE_CITY_PARIS)
        self.assertEqual(stat.S_IMODE(os.stat(waiting).st_mode), 0o600)
        self.assertEqual(os.listdir(self.path("Palm/AdaL/Install")), ["c.pdb"])
        self.assertIn('"Install12345"=dword:00000001', self.read("registry.reg").decode())


if __name__ == "__main__":
    unittest.main()
