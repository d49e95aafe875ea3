"""The package's version: the one the project declares in CMake's project(VERSION) in the
CMakeLists.txt two folders up; a source distribution carries it in its PKG-INFO."""

import os
import re

from setuptools import setup

HERE = os.path.dirname(os.path.abspath(__file__))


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


setup(version=version())
