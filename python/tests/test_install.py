"""Both ways of installing: cmake --install into a scratch prefix, and pip
from a copy of the checkout into a scratch target, offline. Each result is
imported by a fresh interpreter outside the source and build trees."""
import glob
import os
import shutil
import subprocess
import sys

import pytest

from conftest import SOURCE_DIR

BUILD_DIR = os.environ.get("VELMO_BUILD_DIR", "")
PYTHON = "/usr/bin/python3"

USE = """
import numpy as np, velmo, sys
image = np.full((300, 300), 255, np.uint8)
image[80:220, 80:220] = velmo.FiducidalMarkers.createMarkerImage(421, 140, False)
found = velmo.Detector().detect(image)
assert [d.id for d in found] == [421], found
import velmo.dask
print(velmo.__file__)
"""


def clean_env(**extra):
    env = {k: v for k, v in os.environ.items() if not k.startswith(("PYTHON", "VELMO_"))}
    env.update(extra)
    return env


def use_installed(package_parent, workdir):
    out = subprocess.run([PYTHON, "-c", USE], cwd=workdir, env=clean_env(PYTHONPATH=str(package_parent)),
                         capture_output=True, text=True)
    assert out.returncode == 0, out.stderr
    return out.stdout.strip()


def test_default_install_folder_is_on_the_interpreters_path():
    sys.path.insert(0, os.path.join(SOURCE_DIR, "python"))
    from install_dir import package_dir

    paths = subprocess.run([PYTHON, "-c", "import sys; print('\\n'.join(sys.path))"], capture_output=True,
                           text=True, env=clean_env()).stdout.split()
    assert os.path.join("/usr/local", package_dir("/usr/local")) in paths
    assert os.path.join("/usr", package_dir("/usr")) in paths


def test_cmake_install_into_a_scratch_prefix(tmp_path):
    if not BUILD_DIR:
        pytest.skip("VELMO_BUILD_DIR is not set (run through ctest)")
    prefix = tmp_path / "prefix"
    subprocess.run(["cmake", "--install", BUILD_DIR, "--prefix", str(prefix)], check=True, capture_output=True)
    packages = glob.glob(str(prefix / "**" / "velmo" / "__init__.py"), recursive=True)
    assert len(packages) == 1
    folder = os.path.dirname(packages[0])
    assert {"__init__.pyi", "dask.py", "py.typed"} <= set(os.listdir(folder))
    assert glob.glob(os.path.join(folder, "_velmo.*.so"))
    assert use_installed(os.path.dirname(folder), tmp_path) == packages[0]


def test_pip_install_offline_from_a_checkout(tmp_path):
    checkout = tmp_path / "checkout"
    shutil.copytree(SOURCE_DIR, checkout, symlinks=True,
                    ignore=shutil.ignore_patterns(".git", "build*", "Testing", "__pycache__", "*.egg-info"))
    target = tmp_path / "target"
    env = clean_env(PIP_NO_INDEX="1", PIP_DISABLE_PIP_VERSION_CHECK="1", CMAKE_BUILD_PARALLEL_LEVEL="4",
                    HOME=str(tmp_path))
    out = subprocess.run([PYTHON, "-m", "pip", "install", "--no-build-isolation", "--no-index", "--no-deps",
                          "--target", str(target), str(checkout)], env=env, capture_output=True, text=True)
    assert out.returncode == 0, out.stdout[-4000:] + out.stderr[-4000:]
    assert {"__init__.py", "__init__.pyi", "dask.py", "py.typed"} <= set(os.listdir(target / "velmo"))
    assert use_installed(target, tmp_path) == str(target / "velmo" / "__init__.py")
