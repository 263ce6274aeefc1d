"""Shared fixtures: the C++ reference program, synthetic scenes and videos."""
import os
import subprocess

import numpy as np
import pytest

import velmo

REFERENCE = os.environ.get("VELMO_PY_REFERENCE", "")
SOURCE_DIR = os.environ.get("VELMO_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
DATA_DIR = os.path.join(SOURCE_DIR, "tests", "data")


def run_reference(*args):
    """Stdout of the C++ reference program (see reference_detect.cpp)."""
    if not REFERENCE:
        pytest.skip("VELMO_PY_REFERENCE is not set (run through ctest)")
    return subprocess.run([REFERENCE, *map(str, args)], check=True, capture_output=True, text=True).stdout


def reference_detections(image_path, *settings):
    """Detections of the C++ Detector on a file: (id, rotations, corners, margin, contour_length) with the
    corners as float32 and the rest exactly as C++ printed them."""
    found = []
    for line in run_reference("detect", image_path, *settings).splitlines():
        f = line.split()
        values = [float.fromhex(v) for v in f[2:]]
        corners = np.array(values[:8], dtype=np.float32).reshape(4, 2)
        found.append((int(f[0]), int(f[1]), corners, values[8], values[9]))
    return found


def as_tuples(detections):
    return [(d.id, d.rotations, d.corners, d.margin, d.contour_length) for d in detections]


def assert_same_detections(python, reference):
    assert [d[0] for d in python] == [r[0] for r in reference]
    for p, r in zip(python, reference):
        assert p[1] == r[1], f"rotations of marker {p[0]}"
        assert p[2].dtype == np.float32 and p[2].shape == (4, 2)
        assert np.array_equal(p[2], r[2]), f"corners of marker {p[0]}: {p[2]} != {r[2]}"
        assert p[3] == r[3] and p[4] == r[4], f"margin or contour length of marker {p[0]}"


@pytest.fixture(scope="session")
def scenes(tmp_path_factory):
    """Cluttered grey scenes written by the C++ scene renderer: name -> path."""
    folder = tmp_path_factory.mktemp("scenes")
    out = {}
    for name, w, h, count, seed in [("vga", 640, 480, 10, 1), ("hd", 1280, 720, 16, 2)]:
        path = folder / f"{name}.png"
        run_reference("scene", path, w, h, count, seed)
        out[name] = str(path)
    return out


@pytest.fixture(scope="session")
def vga(scenes):
    return velmo.imread(scenes["vga"], grey=True)


@pytest.fixture(scope="session")
def video(tmp_path_factory):
    """An MJPG video of 24 frames, 320 x 240, three moving markers, 10 frames per second."""
    path = tmp_path_factory.mktemp("video") / "moving.avi"
    run_reference("video", path, 320, 240, 24)
    return str(path)
