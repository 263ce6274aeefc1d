"""The classic classes under their own names: detection equal to the C++ call,
markers and their poses, the shared real camera files, boards and their
layout files, the marker code."""
import os

import numpy as np
import pytest

import velmo
from conftest import DATA_DIR, run_reference

CAMERA_FILES = ["camera_5coef.yml", "camera_rational.xml"]


def reference_markers(path):
    out = []
    for line in run_reference("classic", path).splitlines():
        f = line.split()
        out.append((int(f[0]), np.array([float.fromhex(v) for v in f[1:]], np.float32).reshape(-1, 2)))
    return out


@pytest.mark.parametrize("scene", ["vga", "hd"])
def test_classic_detection_equals_the_cpp_call(scenes, scene):
    image = velmo.imread(scenes[scene], grey=True)
    markers = velmo.MarkerDetector().detect(image)
    expected = reference_markers(scenes[scene])
    assert len(markers) >= 5
    assert [m.id for m in markers] == [e[0] for e in expected]
    for m, (_, corners) in zip(markers, expected):
        assert np.array_equal(m.corners, corners)


def test_settings_round_trip_and_candidates(vga):
    d = velmo.MarkerDetector()
    assert d.getCornerRefinementMethod() == velmo.MarkerDetector.LINES
    assert d.getThresholdParams() == (7.0, 7.0)
    d.setThresholdMethod(velmo.MarkerDetector.FIXED_THRES)
    d.setThresholdParams(120, 0)
    d.setCornerRefinementMethod(velmo.MarkerDetector.SUBPIX)
    d.setMinMaxSize(0.03, 0.6)
    d.setWarpSize(70)
    assert d.getThresholdMethod() == velmo.MarkerDetector.ThresholdMethods.FIXED_THRES
    assert d.getMinMaxSize() == pytest.approx((0.03, 0.6))
    assert d.getWarpSize() == 70
    d.setDesiredSpeed(1)
    assert (d.getDesiredSpeed(), d.getWarpSize(), d.getCornerRefinementMethod()) == (1, 28, d.NONE)
    markers = d.detect(vga)
    assert markers and d.getThresholdedImage().shape == vga.shape
    assert all(c.shape == (4, 2) for c in d.getCandidates())
    binary = d.thresHold(velmo.MarkerDetector.ADPT_THRES, vga, 7, 7)
    quads = d.detectRectangles(binary)
    assert len(quads) >= len(markers)
    view = d.warp(vga, (56, 56), markers[0].corners)
    assert view.shape == (56, 56)
    assert velmo.FiducidalMarkers.detect(view)[0] == markers[0].id


def test_marker_record():
    m = velmo.Marker([[10, 10], [30, 10], [30, 30], [10, 30]], 42)
    assert (m.id, len(m), m[1], m[-1]) == (42, 4, (30.0, 10.0), (10.0, 30.0))
    assert m.isValid() and not velmo.Marker().isValid()
    assert (m.getArea(), m.getPerimeter(), m.getCenter()) == (400.0, 80.0, (20.0, 20.0))
    assert list(m.Rvec.ravel()) == [-999999] * 3 and m.Rvec.dtype == np.float32
    assert str(m).startswith("42=(10,10) (30,10) (30,30) (10,30) Txyz=-999999")
    assert sorted([velmo.Marker([], 9), m])[0].id == 9
    image = np.zeros((40, 40, 3), np.uint8)
    m.draw(image, (0, 0, 255), 1, False)
    assert image[10, 20, 2] > 200 and image[10, 20, 0] == 0 and image[20, 20].sum() == 0


@pytest.mark.parametrize("name", CAMERA_FILES)
def test_real_camera_files(name, tmp_path):
    cam = velmo.CameraParameters()
    cam.readFromXMLFile(os.path.join(DATA_DIR, name))
    assert cam.isValid() and cam.CamSize == (1280, 720)
    K = cam.CameraMatrix
    assert K.dtype == np.float32 and K.shape == (3, 3)
    assert K[0, 0] == pytest.approx(913.10, abs=0.01) and K[1, 2] == pytest.approx(362.55, abs=0.01)
    assert cam.Distorsion.shape == (1, 5)
    for saved in ["copy.yml", "copy.xml"]:
        path = tmp_path / saved
        cam.saveToFile(path)
        again = velmo.CameraParameters()
        again.readFromXMLFile(path)
        assert np.array_equal(again.CameraMatrix, K) and again.CamSize == cam.CamSize
    cam.resize((640, 360))
    assert cam.CamSize == (640, 360) and cam.CameraMatrix[0, 0] == pytest.approx(K[0, 0] / 2)
    assert len(cam.glGetProjectionMatrix((640, 360), (640, 360), 0.01, 100)) == 16


def test_poses_from_detection_and_from_the_marker_agree(vga):
    cam = velmo.CameraParameters()
    cam.readFromXMLFile(os.path.join(DATA_DIR, "camera_5coef.yml"))
    cam.resize((640, 480))
    markers = velmo.MarkerDetector().detect(vga, cam, 0.05)
    assert markers
    for m in markers:
        assert m.ssize == pytest.approx(0.05) and m.Tvec[2, 0] > 0
        again = velmo.Marker(m.corners, m.id)
        again.calculateExtrinsics(0.05, cam.CameraMatrix, cam.Distorsion)
        assert np.array_equal(again.Rvec, m.Rvec) and np.array_equal(again.Tvec, m.Tvec)
    mv = markers[0].glGetModelViewMatrix()
    assert mv.shape == (16,) and mv[15] == 1
    position, orientation = markers[0].OgreGetPoseParameters()
    assert np.linalg.norm(orientation) == pytest.approx(1)
    rt = velmo.CameraParameters.getRTMatrix(markers[0].Rvec, markers[0].Tvec, -1)
    assert rt.shape == (4, 4)
    assert len(velmo.CameraParameters.getCameraLocation(markers[0].Rvec, markers[0].Tvec)) == 3


def test_board_layout_round_trips(tmp_path):
    image, board = velmo.FiducidalMarkers.createBoardImage((3, 2), 70, 14)
    assert image.dtype == np.uint8 and len(board) == 6 and board.isExpressedInPixels()
    ids = board.getIdList()
    assert len(set(ids)) == 6
    found = velmo.MarkerDetector().detect(np.pad(image, 40, constant_values=255))
    assert sorted(m.id for m in found) == sorted(ids)
    for name in ["board.yml", "board.xml", "board.yml.gz"]:
        board.saveToFile(tmp_path / name)
        again = velmo.BoardConfiguration(tmp_path / name)
        assert again.getIdList() == ids and again.mInfoType == velmo.BoardConfiguration.PIX
        for a, b in zip(board, again):
            assert a.id == b.id and np.array_equal(a.corners, b.corners)
    info = board.getMarkerInfo(ids[2])
    assert board.getIndexOfMarkerId(ids[2]) == 2 and info.corners.shape == (4, 3)
    board[0] = velmo.MarkerInfo(ids[0], [[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0]])
    assert board[0].corners[2].tolist() == [1, 1, 0]
    chess, layout = velmo.FiducidalMarkers.createBoardImage_ChessBoard((3, 3), 50, excludedIds=ids)
    assert len(layout) == 5 and not set(layout.getIdList()) & set(ids)
    frame, ring = velmo.FiducidalMarkers.createBoardImage_Frame((3, 3), 50, 10)
    assert len(ring) == 8 and frame.ndim == 2


def test_marker_code_turns():
    image = velmo.FiducidalMarkers.createMarkerImage(300, 70, False)
    assert image.shape == (70, 70) and velmo.FiducidalMarkers.getMarkerMat(300).shape == (5, 5)
    before = image.copy()
    assert velmo.FiducidalMarkers.detect(image) == (300, 0)
    assert np.array_equal(image, before), "the caller's view is not binarised in place"
    turns = {velmo.FiducidalMarkers.detect(np.ascontiguousarray(np.rot90(image, k)))[1] for k in range(4)}
    assert turns == {0, 1, 2, 3}
