"""The binding's load() on names that are no regular file: a FIFO, a device, a folder.
Each answers PDBload's 1 at once (a FIFO must never keep load() waiting for a writer)."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest


HANG = 20  # seconds; only a load that waits for ever comes near it
class NonRegularFileTests(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="qf-special-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def test_load_refuses_fifos_devices_and_folders_at_once(self):
        os.mkfifo(os.path.join(self.dir, "fifo.pdb"))
        os.mkdir(os.path.join(self.dir, "folder.pdb"))
        for name in ["fifo.pdb", "folder.pdb", "/dev/zero", "/dev/null"]:
            with self.subTest(name):
                path = os.path.join(self.dir, name)
                # In a process of its own, so that a hang fails the test instead of stalling it.
                script = ("import quillforge, sys\n"
                          "try:\n"
                          "    quillforge.load(sys.argv[1])\n"
                          "except quillforge.QuillforgeError as e:\n"
                          "    print(e.code)\n")
                result = subprocess.run([sys.executable, "-c", script, path], capture_output=True, timeout=HANG,
                                        text=True)
                self.assertEqual(result.stdout.strip(), "1", result.stderr)


if __name__ == "__main__":
    unittest.main()
