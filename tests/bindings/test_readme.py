"""Every Python block of the READMEs runs as written: README.md and the package's own
README, each block in a fresh interpreter and folder that holds the files the examples
name (examples/photos from the tree)."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest


SOURCE = os.environ["QF_SOURCE_DIR"]
READMES = [os.path.join(SOURCE, "README.md"), os.path.join(SOURCE, "bindings", "python", "README.md")]


def python_blocks(path):
    with open(path, encoding="utf-8") as f:
        return re.findall(r"^```python\n(.*?)^```$", f.read(), re.M | re.S)
class ReadmeTests(unittest.TestCase):
    def test_every_python_block_runs(self):
        blocks = [(os.path.relpath(path, SOURCE), number, code)
                  for path in READMES for number, code in enumerate(python_blocks(path), 1)]
        self.assertGreaterEqual(len({path for path, _, _ in blocks}), 2)  # each README has its blocks
        # No Palm Desktop: the examples must not need one.
        env = {k: v for k, v in os.environ.items() if k != "QUILLFORGE_REGISTRY"}
        env["QUILLFORGE_REGISTRY"] = os.path.join(tempfile.gettempdir(), "qf-no-such-registry.reg")
        for path, number, code in blocks:
            with self.subTest(readme=path, block=number):
                folder = tempfile.mkdtemp(prefix="qf-readme-")
                self.addCleanup(shutil.rmtree, folder, True)
                shutil.copytree(os.path.join(SOURCE, "examples", "photos"), os.path.join(folder, "examples", "photos"))
                result = subprocess.run([sys.executable, "-c", code], capture_output=True, encoding="utf-8",
                                        errors="backslashreplace", cwd=folder, env=env, timeout=120)
                self.assertEqual(result.returncode, 0, "%s block %d:\n%s\n%s" % (path, number, code, result.stderr))
                self.assertEqual(result.stderr, "")


if __name__ == "__main__":
    unittest.main()
