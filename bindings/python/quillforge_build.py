"""The package's build backend (PEP 517 and PEP 660), standard library only: pip needs
neither setuptools nor wheel to build or install it, with or without network access.

    pip install --no-index ./bindings/python

writes a pure wheel (py3-none-any) of the quillforge package, which finds the library
at run time. Given a library (the config setting library=PATH, or QUILLFORGE_WHEEL_LIBRARY),
it writes a platform wheel that carries it inside the package, as `make package` does:

    python3 bindings/python/quillforge_build.py wheel OUT_DIR [LIBRARY]
    python3 bindings/python/quillforge_build.py sdist OUT_DIR
    python3 bindings/python/quillforge_build.py installed SITE_DIR [LIBRARY]   (for cmake --install)

The version is the project's one version: project(Quillforge VERSION x.y.z) in the
CMakeLists.txt two folders up, or the PKG-INFO of a source distribution.
"""

import base64
import hashlib
import io
import os
import re
import sys
import sysconfig
import tarfile
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
NAME = "quillforge"
SUMMARY = "Build and read Palm OS database files (.pdb) through the Quillforge library"
CLASSIFIERS = [
    "License :: OSI Approved :: MIT License",
    "Programming Language :: Python :: 3",
    "Operating System :: POSIX",
    "Operating System :: Microsoft :: Windows",
    "Typing :: Typed",
]
SONAME = "libquillforge.so.1"
DLL = "Quillforge.dll"


def version():
    cmake = os.path.join(HERE, "..", "..", "CMakeLists.txt")
    if os.path.isfile(cmake):
        with open(cmake, encoding="utf-8") as f:
            found = re.search(r"^project\(\s*Quillforge\s+VERSION\s+([0-9]+\.[0-9]+\.[0-9]+)", f.read(), re.M)
        if found:
            return found.group(1)
        raise RuntimeError("%s declares no project(Quillforge VERSION x.y.z)" % cmake)
    info = os.path.join(HERE, "PKG-INFO")
    if os.path.isfile(info):
        with open(info, encoding="utf-8") as f:
            found = re.search(r"^Version: (\S+)$", f.read(), re.M)
        if found:
            return found.group(1)
    raise RuntimeError("the package's version comes from the Quillforge source tree (CMakeLists.txt two folders "
                       "up) or from a source distribution's PKG-INFO; neither is here")


def _read(name):
    with open(os.path.join(HERE, name), encoding="utf-8") as f:
        return f.read()


def metadata():
    lines = ["Metadata-Version: 2.1", "Name: " + NAME, "Version: " + version(), "Summary: " + SUMMARY,
             "Author: The Quillforge authors", "License: MIT", "Requires-Python: >=3.8"]
    lines += ["Classifier: " + c for c in CLASSIFIERS]
    lines += ["Provides-Extra: pandas", "Requires-Dist: pandas; extra == \"pandas\"",
              "Description-Content-Type: text/markdown", "", _read("README.md")]
    return "\n".join(lines)


def _date_time():
    """The files' time: SOURCE_DATE_EPOCH when set, for a reproducible archive."""
    stamp = int(os.environ.get("SOURCE_DATE_EPOCH", time.time()))
    return max(stamp, 315532800)  # zip cannot hold a time before 1980


def _package_files():
    """(path in the archive, path on disk) of the package's files."""
    folder = os.path.join(HERE, NAME)
    out = []
    for name in sorted(os.listdir(folder)):
        if (name.endswith(".py") and name != "_installed.py") or name == "py.typed":
            out.append((NAME + "/" + name, os.path.join(folder, name)))
    return out


def _replace(target, write):
    """Writes target the safe way: write(file) into a unique temporary beside it, created
    exclusively, flushed to disk and renamed over target; a failure leaves target as it was."""
    temporary = "%s.%d.%s.part" % (target, os.getpid(), os.urandom(4).hex())
    fd = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL | getattr(os, "O_BINARY", 0), 0o644)
    try:
        with os.fdopen(fd, "wb") as f:
            write(f)
            f.flush()
            os.fsync(f.fileno())
        os.replace(temporary, target)
    except BaseException:
        os.remove(temporary)
        raise


def _platform_tag():
    return re.sub(r"[^A-Za-z0-9]", "_", sysconfig.get_platform())


class _Wheel:
    """A wheel being written: each file's digest goes into RECORD."""

    def __init__(self, file, stamp):
        self.zip = zipfile.ZipFile(file, "w", zipfile.ZIP_DEFLATED)
        self.stamp = time.gmtime(stamp)[:6]
        self.records = []

    def add(self, name, data, mode=0o644):
        info = zipfile.ZipInfo(name, self.stamp)
        info.external_attr = (0o100000 | mode) << 16
        info.compress_type = zipfile.ZIP_DEFLATED
        self.zip.writestr(info, data)
        digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
        self.records.append("%s,sha256=%s,%d" % (name, digest, len(data)))

    def close(self, record_name):
        self.records.append(record_name + ",,")
        info = zipfile.ZipInfo(record_name, self.stamp)
        info.external_attr = 0o100644 << 16
        self.zip.writestr(info, "\n".join(self.records) + "\n", zipfile.ZIP_DEFLATED)
        self.zip.close()


def _write_wheel(wheel_directory, files, tag):
    ver = version()
    dist_info = "%s-%s.dist-info" % (NAME, ver)
    name = "%s-%s-%s.whl" % (NAME, ver, tag)
    def write(file):
        wheel = _Wheel(file, _date_time())
        try:
            _fill(wheel)
        except BaseException:
            wheel.zip.close()
            raise

    def _fill(wheel):
        for arcname, data, mode in files:
            wheel.add(arcname, data, mode)
        wheel.add(dist_info + "/METADATA", metadata().encode("utf-8"))
        wheel.add(dist_info + "/WHEEL", ("Wheel-Version: 1.0\nGenerator: quillforge_build\nRoot-Is-Purelib: %s\n"
                                         "Tag: %s\n" % ("true" if tag == "py3-none-any" else "false", tag)).encode())
        wheel.add(dist_info + "/top_level.txt", (NAME + "\n").encode())
        wheel.add(dist_info + "/LICENSE", _read("LICENSE").encode("utf-8"))
        wheel.close(dist_info + "/RECORD")

    _replace(os.path.join(wheel_directory, name), write)
    return name


def _library_setting(config_settings):
    library = (config_settings or {}).get("library") or os.environ.get("QUILLFORGE_WHEEL_LIBRARY")
    if library and not os.path.isfile(library):
        raise RuntimeError("the library to put in the wheel, %s, is not there" % library)
    return library


# -- PEP 517 --------------------------------------------------------------------------------


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def get_requires_for_build_editable(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    dist_info = "%s-%s.dist-info" % (NAME, version())
    os.makedirs(os.path.join(metadata_directory, dist_info), exist_ok=True)
    data = metadata().encode("utf-8")
    _replace(os.path.join(metadata_directory, dist_info, "METADATA"), lambda f: f.write(data))
    return dist_info


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    files = []
    for arcname, path in _package_files():
        with open(path, "rb") as f:
            files.append((arcname, f.read(), 0o644))
    library = _library_setting(config_settings)
    tag = "py3-none-any"
    if library:
        with open(library, "rb") as f:
            files.append((NAME + "/" + (DLL if library.lower().endswith(".dll") else SONAME), f.read(), 0o755))
        tag = "py3-none-" + _platform_tag()
    return _write_wheel(wheel_directory, files, tag)


def build_editable(wheel_directory, config_settings=None, metadata_directory=None):
    # A path file that puts this folder on sys.path: the package is used where it lies.
    files = [("__editable__.%s.pth" % NAME, (HERE + "\n").encode(sys.getfilesystemencoding()), 0o644)]
    return _write_wheel(wheel_directory, files, "py3-none-any")


def build_sdist(sdist_directory, config_settings=None):
    ver = version()
    base = "%s-%s" % (NAME, ver)
    target = os.path.join(sdist_directory, base + ".tar.gz")
    stamp = _date_time()
    members = [(name, os.path.join(HERE, name)) for name in ("pyproject.toml", "quillforge_build.py", "README.md",
                                                              "LICENSE")]
    members += _package_files()
    def write(file):
        with tarfile.open(fileobj=file, mode="w:gz", format=tarfile.PAX_FORMAT) as tar:
            def add(name, data):
                info = tarfile.TarInfo(base + "/" + name)
                info.size, info.mtime, info.mode = len(data), stamp, 0o644
                tar.addfile(info, io.BytesIO(data))
            for name, path in members:
                with open(path, "rb") as f:
                    add(name, f.read())
            add("PKG-INFO", metadata().encode("utf-8"))

    _replace(target, write)
    return base + ".tar.gz"


def write_installed(site, library=None):
    """What `cmake --install` puts beside the package's files in site: the dist-info that
    importlib.metadata reads and, given the library's path relative to the package's
    folder, quillforge/_installed.py, which names it."""
    dist_info = os.path.join(site, "%s-%s.dist-info" % (NAME, version()))
    os.makedirs(dist_info, exist_ok=True)
    files = {os.path.join(dist_info, "METADATA"): metadata(), os.path.join(dist_info, "INSTALLER"): "cmake\n",
             os.path.join(dist_info, "top_level.txt"): NAME + "\n", os.path.join(dist_info, "LICENSE"): _read("LICENSE")}
    if library:
        os.makedirs(os.path.join(site, NAME), exist_ok=True)
        files[os.path.join(site, NAME, "_installed.py")] = (
            '"""Written by cmake --install: where the library of the same install lies, relative to this '
            'folder."""\n\nLIBRARY = %r\n' % library)
    for path, text in files.items():
        _replace(path, lambda f, data=text.encode("utf-8"): f.write(data))


if __name__ == "__main__":
    if len(sys.argv) < 3 or sys.argv[1] not in ("wheel", "sdist", "installed"):
        sys.exit("usage: quillforge_build.py wheel OUT_DIR [LIBRARY] | sdist OUT_DIR | installed SITE_DIR [LIBRARY]")
    os.makedirs(sys.argv[2], exist_ok=True)
    if sys.argv[1] == "installed":
        write_installed(sys.argv[2], sys.argv[3] if len(sys.argv) > 3 else None)
    elif sys.argv[1] == "wheel":
        print(os.path.join(sys.argv[2], build_wheel(sys.argv[2], {"library": sys.argv[3]} if len(sys.argv) > 3
                                                     else None)))
    else:
        print(os.path.join(sys.argv[2], build_sdist(sys.argv[2])))
