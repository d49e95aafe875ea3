"""The binding as a user gets it: the library installed into a fresh prefix with
`cmake --install`, the package installed with pip into a fresh virtual environment
without network access, and a host script run against the installed library, found in
each of the three ways (QUILLFORGE_LIBRARY, the system's loader, beside the package).

    install_test.py CMAKE BUILD_DIR SOURCE_DIR

The package is installed from a copy of the source tree's pieces it needs (CMakeLists.txt
for the version, LICENSE, bindings/python), so that the build leaves nothing in the tree.
"""

import ctypes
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
    from quillforge import _library
    with quillforge.build("clients", creator="ABCD", type="DATA", name="Clients") as db:
        db.add({"number": 1, "name": "Ada"})
        db.add({"number": 2, "name": "Zürich"})
    with quillforge.load("clients.pdb") as db:
        records = list(db)
        header = [db.name, db.type, db.creator]
    try:
        quillforge.load("missing.pdb")
        error = None
    except quillforge.FileError as e:
        error = [e.code, e.reason]
    files = [str(f) for f in metadata.files("quillforge")]
    print(json.dumps({"package": quillforge.__file__, "library": _library.library().path,
                      "version": quillforge.__version__, "distribution": metadata.version("quillforge"),
                      "records": records, "header": header, "error": error,
                      "license": metadata.distribution("quillforge").read_text("LICENSE"),
                      "typed": any(f.endswith("quillforge/py.typed") for f in files)}))
    """)

NO_LIBRARY = textwrap.dedent("""
    import json, quillforge
    try:
        quillforge.load("x.pdb")
        error = False
    except OSError as e:
        error = "QUILLFORGE_LIBRARY" in str(e) and "libquillforge.so.1" in str(e)
    print(json.dumps({"version": quillforge.__version__, "error": error}))
    """)


def run(command, **kwargs):
    result = subprocess.run(command, capture_output=True, text=True, **kwargs)
    if result.returncode != 0:
        sys.exit("failed (%d): %s\n%s\n%s" % (result.returncode, " ".join(command), result.stdout, result.stderr))
    return result.stdout


def main():
    cmake, build, source = sys.argv[1:4]
    scratch = tempfile.mkdtemp(prefix="qf-install-")
    failures = []
    try:
        prefix = os.path.join(scratch, "prefix")
        run([cmake, "--install", build, "--prefix", prefix])
        found = glob.glob(os.path.join(prefix, "lib*", "**", "libquillforge.so.1"), recursive=True)
        if len(found) != 1:
            sys.exit("cmake --install put no single libquillforge.so.1 under %s/lib*: %s" % (prefix, found))
        installed = found[0]

        tree = os.path.join(scratch, "tree")
        os.makedirs(os.path.join(tree, "bindings"))
        for name in ("CMakeLists.txt", "LICENSE"):
            shutil.copy(os.path.join(source, name), tree)
        shutil.copytree(os.path.join(source, "bindings", "python"), os.path.join(tree, "bindings", "python"),
                        symlinks=True, ignore=shutil.ignore_patterns("__pycache__", "build", "*.egg-info"))

        # The interpreter, pip and setuptools are not instrumented: no sanitizer runtime for them.
        plain = {k: v for k, v in os.environ.items()
                 if k not in ("LD_PRELOAD", "QUILLFORGE_LIBRARY", "PYTHONPATH", "LD_LIBRARY_PATH")}
        venv = os.path.join(scratch, "venv")
        # The system's site packages give setuptools' wheel builder (Debian: python3-wheel).
        run([sys.executable, "-m", "venv", "--system-site-packages", venv], env=plain)
        python = os.path.join(venv, "bin", "python")
        run([python, "-m", "pip", "install", "--no-index", "--no-build-isolation", "--no-cache-dir",
             os.path.join(tree, "bindings", "python")], env=plain, cwd=scratch)
        site = run([python, "-c", "import sysconfig; print(sysconfig.get_paths()['purelib'])"], env=plain).strip()

        with open(os.path.join(tree, "LICENSE"), encoding="utf-8") as f:
            license_text = f.read()
        with open(os.path.join(source, "CMakeLists.txt"), encoding="utf-8") as f:
            declared = f.read().split("project(Quillforge VERSION ", 1)[1].split()[0]

        host_env = {k: v for k, v in os.environ.items() if k not in ("QUILLFORGE_LIBRARY", "PYTHONPATH")}
        beside = os.path.join(site, "quillforge", "libquillforge.so.1")
        ways = [("QUILLFORGE_LIBRARY", {"QUILLFORGE_LIBRARY": installed}, installed),
                ("the system's loader", {"LD_LIBRARY_PATH": os.path.dirname(installed)}, "libquillforge.so.1"),
                ("beside the package", {}, beside)]
        for way, extra, expected_library in ways:
            before = len(failures)
            if way == "beside the package":
                shutil.copy(installed, beside)
            work = os.path.join(scratch, way.replace(" ", "-").replace("'", ""))
            os.mkdir(work)
            out = json.loads(run([python, "-c", HOST], env=dict(host_env, **extra), cwd=work))
            expect = {
                "package": os.path.join(site, "quillforge", "__init__.py"),
                "library": expected_library,
                "version": declared, "distribution": declared,
                "records": [{"number": 1, "name": "Ada"}, {"number": 2, "name": "Zürich"}],
                "header": ["Clients", "DATA", "ABCD"],
                "license": license_text, "typed": True,
            }
            for key, value in expect.items():
                if out[key] != value:
                    failures.append("%s: %s is %r, expected %r" % (way, key, out[key], value))
            if not out["error"] or out["error"][0] != 1 or "missing.pdb" not in out["error"][1]:
                failures.append("%s: loading a missing file gave %r, expected code 1 naming the file"
                                % (way, out["error"]))
            print("%s: %s" % (way, "ok" if len(failures) == before else "FAILED"))
        # No library anywhere: the version is still the one the package was installed with,
        # and the first use says where the library was looked for.
        os.remove(beside)
        try:
            ctypes.CDLL("libquillforge.so.1")
            print("without a library: not run, the system's loader finds an installed libquillforge.so.1")
        except OSError:
            out = json.loads(run([python, "-c", NO_LIBRARY], env=host_env, cwd=scratch))
            if out != {"version": declared, "error": True}:
                failures.append("without a library: %r, expected version %s and an OSError naming "
                                "QUILLFORGE_LIBRARY" % (out, declared))
            print("without a library: %s" % ("ok" if not failures else "FAILED"))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    if failures:
        sys.exit("\n".join(failures))


if __name__ == "__main__":
    main()
