"""pip install of the Python module velmo from a checkout: CMake builds the
extension (with its own copy of the library), setuptools packages it.

    /usr/bin/python3 -m pip install --no-build-isolation .

needs no network: the build uses Debian's cmake, g++, OpenCV, pybind11 and
setuptools. CMake builds in build-pip/ (VELMO_PIP_BUILD_DIR overrides it);
CMAKE_BUILD_PARALLEL_LEVEL sets the build jobs.
"""
import os
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = os.path.dirname(os.path.abspath(__file__))
BUILD_DIR = os.environ.get("VELMO_PIP_BUILD_DIR") or os.path.join(ROOT, "build-pip")


def project_version():
    with open(os.path.join(ROOT, "CMakeLists.txt")) as f:
        return re.search(r"project\(velmo VERSION ([0-9.]+)", f.read()).group(1)


class CMakeBuild(build_ext):
    """Configures the project with only the Python module wanted and builds the extension target."""

    def build_extension(self, ext):
        cmake = shutil.which("cmake") or "cmake"
        subprocess.check_call([
            cmake, "-S", ROOT, "-B", BUILD_DIR, "-DCMAKE_BUILD_TYPE=Release",
            "-DVELMO_BUILD_TESTS=OFF", "-DVELMO_BUILD_BENCHMARKS=OFF", "-DVELMO_BUILD_PYTHON=ON",
            "-DVELMO_SANITIZE=OFF", f"-DPython_EXECUTABLE={sys.executable}",
        ])
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", str(min(4, os.cpu_count() or 1)))
        subprocess.check_call([cmake, "--build", BUILD_DIR, "--target", "_velmo", "-j", jobs])
        built = os.path.join(BUILD_DIR, "python", "velmo", os.path.basename(self.get_ext_filename(ext.name)))
        if not os.path.isfile(built):
            sys.exit(f"the Python module was not built ({built} is missing); see the CMake output above")
        target = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(built, target)


os.makedirs(BUILD_DIR, exist_ok=True)
setup(
    name="velmo",
    version=project_version(),
    description="Square fiducial markers: detection with numpy images, and archives on Dask",
    packages=["velmo"],
    package_dir={"velmo": "python/velmo"},
    package_data={"velmo": ["__init__.pyi", "py.typed"]},
    ext_modules=[Extension("velmo._velmo", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    install_requires=["numpy"],
    extras_require={"dask": ["dask[bag]", "distributed"]},
    python_requires=">=3.7",
    zip_safe=False,
    options={"build": {"build_base": os.path.join(BUILD_DIR, "setuptools")},
             "egg_info": {"egg_base": BUILD_DIR}},
)
