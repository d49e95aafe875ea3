"""The binding as a user gets it, offline: the library installed into a fresh prefix with
`cmake --install` (which puts the Python package beside it), and for every interpreter
named, the package installed with pip into fresh virtual environments without site
packages, setuptools or wheel, once from the source tree and once as the platform wheel
that carries the library. A host script runs against each, the library found in each of
the documented ways.

    install_test.py CMAKE BUILD_DIR SOURCE_DIR PYTHON...

The package is installed from a copy of the source tree's pieces it needs (CMakeLists.txt
for the version, LICENSE, bindings/python), so that the build leaves nothing in the tree. Exits 77
(skipped) while the library lacks an export the host script stands on.
"""

import glob
import json
import os
import shutil
import subprocess
import sys
import tempfile
import textwrap


HOST = textwrap.dedent("""
    import json, os, sys
    from importlib import metadata
    import quillforge
    with quillforge.build("clients", creator="ABCD", type="DATA", name="Clients") as db:
        db.add({"number": 1, "name": "Ada"})
        db.add({"number": 2, "name": "Zürich"})
    with quillforge.load("clients.pdb") as db:
        records = list(db)
        header = [db.name, db.type, db.creator]
    try:
        quillforge.load("missing.pdb")
        error = None
    except FileNotFoundError as e:
        error = [e.code, e.reason]
    files = [str(f) for f in metadata.files("quillforge") or []]
    print(json.dumps({"package": quillforge.__file__, "library": quillforge.library().path,
                      "version": quillforge.__version__, "distribution": metadata.version("quillforge"),
                      "records": records, "header": header, "error": error,
                      "license": "MIT License" in metadata.distribution("quillforge").read_text("LICENSE"),
                      "typed": any(f.endswith("quillforge/py.typed") for f in files) or not files}))
    """)

NO_LIBRARY = textwrap.dedent("""
    import json, quillforge
    try:
        quillforge.load("x.pdb")
        error = ""
    except OSError as e:
        error = str(e)
    print(json.dumps({"version": quillforge.__version__, "error": error}))
    """)

def run(command, **kwargs):
    result = subprocess.run(command, capture_output=True, text=True, timeout=300, **kwargs)
    if result.returncode != 0:
        sys.exit("failed (%d): %s\n%s\n%s" % (result.returncode, " ".join(command), result.stdout, result.stderr))
    return result.stdout


class Checks:
    def __init__(self, declared):
        self.declared, self.failures = declared, []

    def host(self, way, python, env, cwd, expect):
        before = len(self.failures)
        os.makedirs(cwd)
        out = json.loads(run([python, "-c", HOST], env=env, cwd=cwd))
        want = {"version": self.declared, "distribution": self.declared, "license": True, "typed": True,
                "records": [{"number": 1, "name": "Ada"}, {"number": 2, "name": "Zürich"}],
                "header": ["Clients", "DATA", "ABCD"]}
        want.update(expect)
        for key, value in want.items():
            if out[key] != value:
                self.failures.append("%s: %s is %r, expected %r" % (way, key, out[key], value))
        if not out["error"] or out["error"][0] != 1 or "missing.pdb" not in out["error"][1]:
            self.failures.append("%s: loading a missing file gave %r, expected a FileNotFoundError, code 1, naming "
                                 "the file" % (way, out["error"]))
        print("%s: %s" % (way, "ok" if len(self.failures) == before else "FAILED"))


def venv(python, folder, plain):
    """A fresh virtual environment of python without site packages, setuptools or wheel."""
    run([python, "-m", "venv", folder], env=plain)
    bin_python = os.path.join(folder, "bin", "python")
    run([bin_python, "-m", "pip", "uninstall", "-q", "-y", "setuptools", "wheel"], env=plain)
    left = run([bin_python, "-c", "import importlib.util as u; print([m for m in ('setuptools', 'wheel') "
                "if u.find_spec(m)])"], env=plain).strip()
    if left != "[]":
        sys.exit("the venv of %s still has %s" % (python, left))
    return bin_python


def main():
    cmake, build, source = sys.argv[1:4]
    pythons = sys.argv[4:] or [sys.executable]
    scratch = tempfile.mkdtemp(prefix="qf-install-")
    # The interpreters, pip and the venvs are not instrumented: no sanitizer runtime for them.
    plain = {k: v for k, v in os.environ.items()
             if k not in ("LD_PRELOAD", "QUILLFORGE_LIBRARY", "PYTHONPATH", "LD_LIBRARY_PATH", "PKG_CONFIG_PATH")}
    try:
        prefix = os.path.join(scratch, "prefix")
        run([cmake, "--install", build, "--prefix", prefix], env=plain)
        found = glob.glob(os.path.join(prefix, "lib*", "**", "libquillforge.so.1"), recursive=True)
        if len(found) != 1:
            sys.exit("cmake --install put no single libquillforge.so.1 under %s/lib*: %s" % (prefix, found))
        installed = os.path.realpath(found[0])
        pkgconfig = glob.glob(os.path.join(prefix, "lib*", "**", "pkgconfig", "quillforge.pc"), recursive=True)
        with open(os.path.join(source, "CMakeLists.txt"), encoding="utf-8") as f:
            declared = f.read().split("project(Quillforge VERSION ", 1)[1].split()[0]
        checks = Checks(declared)
        # The host scripts load the library: a sanitizer build's runtimes go in first for them.
        host_env = dict(plain, SOURCE_DATE_EPOCH="1700000000",
                        **{k: os.environ[k] for k in ("LD_PRELOAD", "ASAN_OPTIONS") if k in os.environ})

        # The package cmake --install put beside the library finds that library.
        site = os.path.join(prefix, "lib", "python3", "dist-packages")
        checks.host("cmake --install", sys.executable, dict(host_env, PYTHONPATH=site),
                    os.path.join(scratch, "cmake-install"),
                    {"package": os.path.join(site, "quillforge", "__init__.py"),
                     "library": os.path.normpath(os.path.join(os.path.dirname(found[0]), "libquillforge.so.1"))})

        tree = os.path.join(scratch, "tree")
        os.makedirs(os.path.join(tree, "bindings"))
        for name in ("CMakeLists.txt", "LICENSE"):  # bindings/python/LICENSE links to the tree's
            shutil.copy(os.path.join(source, name), tree)
        shutil.copytree(os.path.join(source, "bindings", "python"), os.path.join(tree, "bindings", "python"),
                        symlinks=True, ignore=shutil.ignore_patterns("__pycache__", "build", "*.egg-info"))
        wheels = os.path.join(scratch, "wheels")
        wheel = run([sys.executable, os.path.join(tree, "bindings", "python", "quillforge_build.py"), "wheel", wheels,
                     installed], env=plain).strip()
        if not wheel.endswith("-py3-none-linux_x86_64.whl") and "-py3-none-linux_" not in wheel:
            checks.failures.append("the wheel that carries the library is %s, not platform-tagged" % wheel)

        for number, python in enumerate(pythons):
            version = run([python, "-c", "import sys; print('%d.%d.%d' % sys.version_info[:3])"], env=plain).strip()
            label = "%s (%s)" % (python, version)
            # From the source tree.
            folder = os.path.join(scratch, "venv-tree-%d" % number)
            bin_python = venv(python, folder, plain)
            run([bin_python, "-m", "pip", "install", "--no-index", "--no-cache-dir",
                 os.path.join(tree, "bindings", "python")], env=plain, cwd=scratch)
            site = run([bin_python, "-c", "import sysconfig; print(sysconfig.get_paths()['purelib'])"],
                       env=plain).strip()
            package = os.path.join(site, "quillforge", "__init__.py")
            ways = [("QUILLFORGE_LIBRARY", {"QUILLFORGE_LIBRARY": installed}, installed),
                    ("the system's loader", {"LD_LIBRARY_PATH": os.path.dirname(installed)}, "libquillforge.so.1")]
            if pkgconfig:
                ways.append(("pkg-config", {"PKG_CONFIG_PATH": os.path.dirname(pkgconfig[0])},
                             os.path.normpath(os.path.join(os.path.dirname(pkgconfig[0]), "..", "libquillforge.so.1"))))
            for way, extra, library in ways:
                checks.host("%s, from the tree, %s" % (label, way), bin_python, dict(host_env, **extra),
                            os.path.join(scratch, "work-%d-%s" % (number, way.replace(" ", "-").replace("'", ""))),
                            {"package": package, "library": library})
            # No library anywhere: the version is still the package's, and the first use
            # says every place it looked.
            out = json.loads(run([bin_python, "-c", NO_LIBRARY], env=host_env, cwd=scratch))
            looked = [os.path.join(site, "quillforge", "libquillforge.so.1"), "QUILLFORGE_LIBRARY",
                      "the system's loader for libquillforge.so.1", "pkg-config"]
            if out["version"] != declared or not all(place in out["error"] for place in looked):
                checks.failures.append("%s without a library: %r, expected version %s and an error naming %s"
                                       % (label, out, declared, looked))
            # The wheel that carries the library, in a venv of its own, with nothing set.
            folder = os.path.join(scratch, "venv-wheel-%d" % number)
            bin_python = venv(python, folder, plain)
            run([bin_python, "-m", "pip", "install", "--no-index", "--no-cache-dir", wheel], env=plain, cwd=scratch)
            site = run([bin_python, "-c", "import sysconfig; print(sysconfig.get_paths()['purelib'])"],
                       env=plain).strip()
            checks.host("%s, the wheel" % label, bin_python, host_env, os.path.join(scratch, "work-wheel-%d" % number),
                        {"package": os.path.join(site, "quillforge", "__init__.py"),
                         "library": os.path.join(site, "quillforge", "libquillforge.so.1")})
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    if checks.failures:
        sys.exit("\n".join(checks.failures))


if __name__ == "__main__":
    main()
