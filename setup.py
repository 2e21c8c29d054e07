"""Builds the Python package `pelorin` with the project's own CMake build, so
that the library is compiled exactly as everywhere else (its exact
floating-point options and its per-file vector code), then packages the
compiled module beside the package's Python files from python/pelorin.

It builds from the checkout (or its source distribution) only, offline, with
Debian's Python and the packages `bash scripts/setup.sh python` installs; from
the checkout's root (see the README's Python section):
    /usr/bin/python3 -m venv --system-site-packages venv
    venv/bin/pip install --no-build-isolation --no-index .
A wheel: /usr/bin/python3 -m build --wheel --no-isolation (into dist/).

The build runs in build/python-package/; CMAKE_BUILD_PARALLEL_LEVEL sets its jobs.
"""

import os
import re
import shutil
import subprocess
import sys
from importlib.util import find_spec
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent

# What a build that misses Debian's packages is told, rather than setuptools'
# own words ("invalid command 'bdist_wheel'") or CMake's.
FIX = ("`bash scripts/setup.sh python` installs Debian's packages for it; build with Debian's Python in a venv "
       "that sees them: `/usr/bin/python3 -m venv --system-site-packages venv`, then "
       "`venv/bin/pip install --no-build-isolation --no-index .` (see the README's Python section)")


def missing(module, package):
    if find_spec(module) is None:
        sys.exit(f"pelorin: building the module needs {module} (Debian: {package}), which {sys.executable} "
                 f"cannot import: {FIX}")


# pip asks for the wheel's metadata (dist_info) and then the wheel, both
# through the wheel package.
if {"bdist_wheel", "dist_info"} & set(sys.argv):
    missing("wheel", "python3-wheel")


def project_version():
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(pelorin VERSION ([0-9.]+)", text).group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        missing("pybind11", "python3-pybind11")
        missing("numpy", "python3-numpy")
        target = Path(self.get_ext_fullpath(ext.name)).resolve()
        build = Path(self.build_temp).resolve() / "cmake"
        configure = [
            "cmake", "-S", str(ROOT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
            f"-DPython_EXECUTABLE={sys.executable}", "-DPELORIN_BUILD_PYTHON=ON",
            "-DPELORIN_BUILD_TESTS=OFF", "-DPELORIN_BUILD_BENCHMARKS=OFF",
            "-DPELORIN_BUILD_EXAMPLES=OFF", "-DPELORIN_BUILD_TOOLS=OFF", "-DPELORIN_BUILD_VECTORS=OFF",
        ]
        subprocess.run(configure, check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
        subprocess.run(["cmake", "--build", str(build), "--target", "pelorin_python", "--parallel", jobs],
                       check=True)
        built = next((build / "python" / "pelorin").glob("_pelorin*" + target.suffix))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


setup(
    version=project_version(),
    package_dir={"": "python"},
    packages=["pelorin"],
    package_data={"pelorin": ["py.typed", "_pelorin.pyi"]},
    ext_modules=[Extension("pelorin._pelorin", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    options={"build": {"build_base": "build/python-package"}},
    zip_safe=False,
)
