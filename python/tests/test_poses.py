"""Poses from Python: views rendered by the C++ fixtures at known poses give
the C++ results bit for bit and the truth; the real camera files; board pose
and detect_board; calibration from rendered views; layouts and records."""
import math
import os
import pickle

import numpy as np
import pytest

import velmo
from conftest import DATA_DIR, run_reference

SIZE = (640, 480)
K = [[800, 0, 319.5], [0, 800, 239.5], [0, 0, 1]]
REAL_CAMERAS = [("camera_5coef.yml", 5), ("camera_rational.xml", 14)]


def hex_floats(line):
    """The reference's numbers: hexadecimal floats exactly, counts as int."""
    return [float.fromhex(v) if "0x" in v else int(v) for v in line.split()]


def reference_planar(values):
    """(chosen, ambiguity, [(rvec, tvec, error), ...]) from the reference's numbers."""
    chosen, ambiguity, count = int(values[0]), values[1], int(values[2])
    solutions = [(values[3 + 7 * k:6 + 7 * k], values[6 + 7 * k:9 + 7 * k], values[9 + 7 * k]) for k in range(count)]
    return chosen, ambiguity, solutions


def assert_same_planar(planar, reference):
    chosen, ambiguity, solutions = reference
    assert planar.chosen == chosen and planar.ambiguity == ambiguity
    assert len(planar.solutions) == len(solutions)
    for p, (r, t, e) in zip(planar.solutions, solutions):
        assert p.rvec.tolist() == r and p.tvec.tolist() == t and p.reprojection_error == e


@pytest.fixture(scope="module")
def pinhole(tmp_path_factory):
    """The views' camera, written by the classic writer and read by Camera.from_file."""
    path = str(tmp_path_factory.mktemp("camera") / "pinhole.yml")
    velmo.CameraParameters(K, [0, 0, 0, 0, 0], SIZE).saveToFile(path)
    return path


# (tilt, tilt axis, turn) degrees and translation, metres: a 10 cm marker.
MARKER_VIEWS = [
    ("face-on", (0, 0, 0), (0.0, 0.0, 0.5)),
    ("tilted", (35, 20, 15), (0.02, -0.01, 0.6)),
    ("steep and off-centre", (55, 120, -30), (-0.08, 0.05, 0.7)),
]


@pytest.mark.parametrize("name,angles,t", MARKER_VIEWS, ids=[v[0] for v in MARKER_VIEWS])
def test_marker_pose_is_the_cpp_result_and_the_truth(tmp_path, pinhole, name, angles, t):
    image_path = tmp_path / "view.png"
    truth_values = hex_floats(run_reference("markerview", image_path, 42, 0.1, *angles, *t))
    truth = velmo.from_classic_frame(velmo.Pose(rvec=truth_values[:3], tvec=truth_values[3:]))
    reference = run_reference("pose", image_path, pinhole, 0.1).splitlines()

    camera = velmo.Camera.from_file(pinhole)
    image = velmo.imread(image_path, grey=True)
    found = velmo.Detector().detect(image)
    assert [d.id for d in found] == [42] and len(reference) == 1
    pose = velmo.estimate_marker_pose(found[0], 0.1, camera, SIZE)
    assert pose.id == 42
    assert_same_planar(pose, reference_planar(hex_floats(reference[0])[1:]))
    assert velmo.estimate_marker_poses(found, 0.1, camera, SIZE) == [pose]

    best = pose.pose()
    assert velmo.rotation_distance_deg(best, truth) < 2.0
    assert np.linalg.norm(best.tvec - truth.tvec) < 0.02 * np.linalg.norm(truth.tvec)
    # Its covariance, from the corners' side residual: (6, 6), symmetric,
    # positive definite; it goes into a Pose and comes back as it was.
    c = best.covariance
    assert found[0].side_residual > 0
    assert c.shape == (6, 6) and c.dtype == np.float64 and np.array_equal(c, c.T)
    assert np.all(np.linalg.eigvalsh(c) > 0)
    again = velmo.Pose(rvec=best.rvec, tvec=best.tvec, covariance=c)
    assert np.array_equal(again.covariance, c) and pickle.loads(pickle.dumps(again)) == again
    with pytest.raises(TypeError, match=r"\(6, 6\)"):
        velmo.Pose(covariance=np.eye(3))
    # Seen exactly face-on the two planar solutions coincide and one is reported.
    assert 1 <= len(pose.solutions) <= 2 and 0 <= pose.ambiguity <= 1
    # The classic frame is the same pose seen with other axes.
    classic = velmo.to_classic_frame(best)
    S = velmo.classic_frame_to_pose_frame()
    assert np.allclose(classic.rotation(), best.rotation() @ S) and np.array_equal(classic.tvec, best.tvec)


def test_previous_pose_chooses_the_flip_only_within_its_tolerance(tmp_path, pinhole):
    image_path = tmp_path / "view.png"
    run_reference("markerview", image_path, 7, 0.1, 10, 0, 0, 0, 0, 1.2)  # small and near face-on: ambiguous
    camera = velmo.Camera.from_file(pinhole)
    found = velmo.Detector().detect(velmo.imread(image_path))
    pose = velmo.estimate_marker_pose(found[0], 0.1, camera, SIZE)
    flip = pose.solutions[1]
    gap = flip.reprojection_error - pose.solutions[0].reprojection_error
    wide = velmo.estimate_marker_pose(found[0], 0.1, camera, SIZE, velmo.PreviousPose(pose=flip, tolerance=gap + 1))
    assert wide.chosen == 1 and wide.pose() == flip
    assert velmo.estimate_marker_pose(found[0], 0.1, camera, SIZE, flip).chosen == (1 if gap <= 1 else 0)
    narrow = velmo.PreviousPose(pose=flip, tolerance=gap / 2)
    assert velmo.estimate_marker_pose(found[0], 0.1, camera, SIZE, narrow).chosen == (0 if gap > 0 else 1)


@pytest.mark.parametrize("name,count", REAL_CAMERAS)
def test_real_camera_files_read_as_in_cpp(name, count):
    path = os.path.join(DATA_DIR, name)
    matrix, distortion, size = run_reference("camera", path).splitlines()
    camera = velmo.Camera.from_file(path)
    assert camera.camera_matrix.dtype == np.float64 and camera.camera_matrix.shape == (3, 3)
    assert camera.camera_matrix.ravel().tolist() == hex_floats(matrix)
    assert camera.distortion.dtype == np.float64 and camera.distortion.tolist() == hex_floats(distortion)
    assert len(camera.distortion) == count and camera.image_size == (1280, 720) == tuple(map(int, size.split()))
    assert pickle.loads(pickle.dumps(camera)) == camera
    assert velmo.Camera(camera.camera_matrix, camera.distortion, camera.image_size) == camera

    half = camera.scaled_to((640, 360))
    fx, cx = camera.camera_matrix[0, 0], camera.camera_matrix[0, 2]
    assert half.camera_matrix[0, 0] == fx / 2 and half.camera_matrix[0, 2] == (cx + 0.5) / 2 - 0.5
    assert half.image_size == (640, 360) and np.array_equal(half.distortion, camera.distortion)
    assert camera.for_image((1280, 720)) == camera and camera.for_image((640, 360)) == half
    with pytest.raises(velmo.Error, match="640x480.*1280x720"):
        camera.scaled_to((640, 480))

    classic = velmo.CameraParameters()
    classic.readFromXMLFile(path)
    from_classic = velmo.Camera.from_classic(classic)
    assert len(from_classic.distortion) == 5  # the classic record keeps five
    assert np.allclose(from_classic.camera_matrix, camera.camera_matrix, rtol=1e-6)


BOARD_VIEWS = [
    ("tilted", (35, 60, 10), (0.01, -0.01, 0.6)),
    ("face-on, turned", (0, 0, 25), (0.0, 0.02, 0.7)),
]


@pytest.fixture(scope="module")
def board_views(tmp_path_factory):
    """name -> (image path, layout path, true Pose)."""
    folder = tmp_path_factory.mktemp("boards")
    out = {}
    for name, angles, t in BOARD_VIEWS:
        image, layout = folder / f"{name}.png", folder / f"{name}.yml"
        v = hex_floats(run_reference("boardview", image, layout, *angles, *t))
        out[name] = (str(image), str(layout), velmo.Pose(rvec=v[:3], tvec=v[3:]))
    return out


@pytest.mark.parametrize("name", [v[0] for v in BOARD_VIEWS])
def test_board_pose_and_detect_board_are_the_cpp_results_and_the_truth(board_views, pinhole, name):
    image_path, layout_path, truth = board_views[name]
    pose_line, detect_line = run_reference("boardpose", image_path, pinhole, layout_path).splitlines()
    camera = velmo.Camera.from_file(pinhole)
    board = velmo.BoardConfiguration(layout_path)
    image = velmo.imread(image_path, grey=True)
    found = velmo.Detector().detect(image)

    pose = velmo.estimate_board_pose(found, board, camera, SIZE)
    ref = hex_floats(pose_line)
    assert len(pose.inliers) == int(ref[0]) == 20 and pose.rms_error == ref[1] and pose.outliers == []
    assert_same_planar(pose, reference_planar(ref[2:]))
    assert velmo.rotation_distance_deg(pose.pose(), truth) < 0.5
    assert np.linalg.norm(pose.pose().tvec - truth.tvec) < 0.005 * np.linalg.norm(truth.tvec)

    detection = velmo.detect_board(image, found, board, camera)
    ref = hex_floats(detect_line)
    assert len(detection.markers) == int(ref[0]) and len(detection.found_ids) == int(ref[1])
    assert detection.pose.rms_error == ref[2]
    assert_same_planar(detection.pose, reference_planar(ref[3:]))
    predicted = velmo.predict_board_markers(board, pose.pose(), camera)
    assert predicted.shape == (20, 4, 2) and predicted.dtype == np.float32
    assert np.abs(predicted[0] - found[0].corners).max() < 1.0


def test_detect_board_finds_a_marker_the_detector_missed(board_views, pinhole):
    image_path, layout_path, _ = board_views["tilted"]
    camera, board = velmo.Camera.from_file(pinhole), velmo.BoardConfiguration(layout_path)
    image = velmo.imread(image_path)
    found = velmo.Detector().detect(image)
    dropped = found[5]
    detection = velmo.detect_board(image, found[:5] + found[6:], board, camera)
    assert detection.found_ids == [dropped.id] and len(detection.markers) == 20
    again = [m for m in detection.markers if m.id == dropped.id][0]
    assert np.abs(again.corners - dropped.corners).max() < 1.0
    read = velmo.read_marker_in_quad(image, dropped.corners, [dropped.id])
    assert read is not None and read.id == dropped.id
    assert velmo.read_marker_in_quad(image, dropped.corners, [dropped.id + 1]) is None


def test_calibration_from_rendered_views_gives_the_lens_back(tmp_path):
    run_reference("calibviews", tmp_path)
    rms, matrix, distortion = run_reference("calibrate", tmp_path).splitlines()
    board = velmo.BoardConfiguration(str(tmp_path / "board.yml"))
    detector = velmo.Detector()
    views = []
    for k in range(12):
        found = detector.detect(velmo.imread(tmp_path / f"view{k}.png", grey=True))
        views.append(found)
    calibration = velmo.calibrate_camera(views, board, (800, 600))

    assert calibration.rms_error == float.fromhex(rms)
    assert calibration.camera.camera_matrix.ravel().tolist() == hex_floats(matrix)
    assert calibration.camera.distortion.tolist() == hex_floats(distortion)
    fx, fy, cx, cy = (calibration.camera.camera_matrix[i, j] for i, j in [(0, 0), (1, 1), (0, 2), (1, 2)])
    for value, truth in [(fx, 700), (fy, 705), (cx, 405), (cy, 298)]:
        assert abs(value - truth) < 0.005 * truth
    assert abs(calibration.camera.distortion[0] - -0.25) < 0.02
    assert calibration.rms_error < 0.3 and calibration.board_grid == (7, 5)
    assert abs(calibration.marker_side - 0.03) < 1e-6
    assert len(calibration.views) == 12 and all(v.used and v.corners > 0 for v in calibration.views)

    path = tmp_path / "camera.yml"
    velmo.save_calibration(path, calibration)
    assert velmo.Camera.from_file(path) == calibration.camera
    classic = velmo.CameraParameters()
    classic.readFromXMLFile(path)
    assert classic.CamSize == (800, 600)


BOARD_IMAGES = [
    ("grid", lambda: velmo.FiducidalMarkers.createBoardImage((4, 3), 80, 20)),
    ("chessboard", lambda: velmo.FiducidalMarkers.createBoardImage_ChessBoard((5, 4), 70)),
    ("frame", lambda: velmo.FiducidalMarkers.createBoardImage_Frame((4, 4), 60, 15)),
]


@pytest.mark.parametrize("name,make", BOARD_IMAGES, ids=[b[0] for b in BOARD_IMAGES])
@pytest.mark.parametrize("extension", ["yml", "xml"])
def test_board_images_and_layouts_round_trip_and_pose(tmp_path, name, make, extension):
    image, layout = make()
    assert image.dtype == np.uint8 and image.ndim == 2 and layout.isExpressedInPixels()
    path = str(tmp_path / f"layout.{extension}")
    layout.saveToFile(path)
    assert velmo.BoardConfiguration(path) == layout
    assert pickle.loads(pickle.dumps(layout)) == layout
    assert layout != velmo.BoardConfiguration()


def test_a_grid_board_image_at_a_known_scale_gives_its_distance():
    # The board image at one pixel per millimetre, seen face-on by a camera of
    # f = 1000 px whose centre is the image centre, is one metre away.
    # The ids are drawn at random; the Detector's defaults refuse 1023 (the
    # same after a half turn) and the ids that are their own mirror image, so
    # they stay off this board.
    refused = sorted(set(velmo.turn_ambiguous_ids()) | set(velmo.mirror_ambiguous_ids()))
    image, layout = velmo.FiducidalMarkers.createBoardImage((4, 3), 80, 20, excludedIds=refused)
    padded = np.pad(image, 40, constant_values=255)
    h, w = padded.shape
    camera = velmo.Camera([[1000, 0, w / 2 - 0.5], [0, 1000, h / 2 - 0.5], [0, 0, 1]], [], (w, h))
    found = velmo.Detector().detect(padded)
    options = velmo.BoardPoseOptions(metres_per_pixel=0.001)
    pose = velmo.estimate_board_pose(found, layout, camera, (w, h), options)
    assert len(pose.inliers) == len(layout) == 12
    assert velmo.rotation_distance_deg(pose.pose(), velmo.Pose()) < 1.0
    assert np.allclose(pose.pose().tvec, [0, 0, 1], atol=0.005)


def test_marker_images_follow_their_geometry():
    for side in [70, 140, 75]:
        image = velmo.FiducidalMarkers.createMarkerImage(123, side, False)
        geometry = velmo.MarkerGeometry(side)
        assert image.shape == (side, side) and geometry.cell == side // 7
        assert geometry.far_border == side - 6 * geometry.cell
        bits = velmo.FiducidalMarkers.getMarkerMat(123)
        for row in range(5):
            for col in range(5):
                x, y, cw, ch = geometry.data_cell(row, col)
                assert (image[y:y + ch, x:x + cw] == 255 * bits[row, col]).all()
    assert velmo.MarkerGeometry.label_text(5) == "#5"


def test_separated_ids_keep_their_distance():
    turns_only = velmo.IdSeparation.TURNS_ONLY
    assert len(velmo.separated_ids(1, turns_only)) == 1023 and 1023 not in velmo.separated_ids(1, turns_only)
    for distance in [3, 5, 7]:
        for separation in velmo.IdSeparation.__members__.values():
            ids = velmo.separated_ids(distance, separation)
            assert ids == sorted(ids) and velmo.id_set_distance(ids) >= distance
        # Mirror-safe by default: no mirrored marker of the set is an id of it.
        ids = velmo.separated_ids(distance)
        mirror_safe = velmo.separated_ids(distance, separation=velmo.IdSeparation.MIRROR_SAFE)
        assert ids == velmo.mirror_safe_ids(distance) == mirror_safe
        assert velmo.id_set_mirror_distance(ids) >= distance
        assert velmo.id_set_mirror_distance(velmo.separated_ids(distance, turns_only)) < distance
    assert [len(velmo.separated_ids(d)) for d in (1, 3, 5)] == [480, 436, 93]
    assert [len(velmo.separated_ids(d, turns_only)) for d in (3, 5)] == [951, 206]
    assert velmo.separated_ids(15) == [] and velmo.separated_ids(15, turns_only) == []


def test_drawing_lands_where_the_pose_projects_and_in_the_callers_array(pinhole):
    camera = velmo.Camera.from_file(pinhole)
    pose = velmo.Pose(rvec=[0.2, -0.3, 0.1], tvec=[0.0, 0.0, 0.5])
    canvas = np.zeros((480 + 20, 640 + 30, 3), np.uint8)
    view = canvas[10:490, 20:660]  # a view with the parent's row stride
    velmo.draw_axes(view, camera, pose, 0.05)

    def near(point, channel):
        u, v = (int(round(c)) for c in point)
        return view[v - 3:v + 4, u - 3:u + 4, channel].max()

    ends = velmo.project_points([[0, 0, 0], [0.04, 0, 0], [0, 0.04, 0]], pose, camera)
    assert ends.shape == (3, 2) and ends.dtype == np.float64
    assert near(ends[0], 2) > 0 and near(ends[1], 2) > 0 and near(ends[2], 1) > 0  # x red, y green
    assert not canvas[:10].any() and not canvas[:, :20].any()

    _, layout = velmo.FiducidalMarkers.createBoardImage((3, 2), 80, 20)
    outline = np.zeros((480, 640, 3), np.uint8)
    velmo.draw_board_outline(outline, camera, pose, layout, velmo.BoardPoseOptions(metres_per_pixel=0.0005),
                             colour=(255, 0, 0), thickness=1)
    drawn = outline.any(axis=2)
    assert drawn.sum() > 200 and not outline[drawn][:, 1:].any()


# ----- records -----------------------------------------------------------------------


def test_records_gain_marker_poses_and_the_board_as_velmo_detect_writes_them(board_views, pinhole):
    image_path, layout_path, _ = board_views["tilted"]
    camera, board = velmo.Camera.from_file(pinhole), velmo.BoardConfiguration(layout_path)
    plain, = velmo.detect_file(image_path)
    record, = velmo.detect_file(image_path, camera=camera, marker_size=0.04, board=board)
    assert "board" not in plain and all("pose" not in m for m in plain["markers"])
    assert [{k: m[k] for k in ("id", "corners", "margin", "side_residual")} for m in record["markers"]] == plain["markers"]

    image = velmo.imread(image_path)
    found = velmo.Detector().detect(image)
    for marker, detection in zip(record["markers"], found):
        expected = velmo.estimate_marker_pose(detection, 0.04, camera, SIZE)
        pose = marker["pose"]
        assert list(pose) == ["rvec", "tvec", "error", "covariance", "alternative"]  # velmo detect's order
        assert pose["rvec"] == expected.pose().rvec.tolist() and pose["tvec"] == expected.pose().tvec.tolist()
        assert pose["error"] == expected.pose().reprojection_error
        assert pose["covariance"] == expected.pose().covariance.tolist()
        assert pose["alternative"] == {"rvec": expected.solutions[1].rvec.tolist(),
                                       "tvec": expected.solutions[1].tvec.tolist(),
                                       "error": expected.solutions[1].reprojection_error}
    board_pose = velmo.detect_board(image, found, board, camera).pose  # as velmo detect --board
    assert record["board"] == {"rvec": board_pose.pose().rvec.tolist(), "tvec": board_pose.pose().tvec.tolist(),
                               "error": board_pose.rms_error, "markers": 20,
                               "covariance": board_pose.pose().covariance.tolist()}
    # Marker poses alone, and a board that is not in the image: no "board".
    other = velmo.BoardConfiguration()
    other.mInfoType = velmo.BoardConfiguration.METERS
    other.append(velmo.MarkerInfo(999, [[0, 0, 0], [0.01, 0, 0], [0.01, 0.01, 0], [0, 0.01, 0]]))
    alone, = velmo.detect_file(image_path, camera=camera, board=other)
    assert "board" not in alone and all("pose" not in m for m in alone["markers"])


def test_records_of_an_image_the_camera_does_not_fit_are_errors(board_views, tmp_path):
    image_path = board_views["tilted"][0]
    camera = velmo.Camera(K, [], (1280, 720))  # another aspect ratio
    record, = velmo.detect_file(image_path, camera=camera, marker_size=0.04)
    assert set(record) == {"source", "error"} and "aspect ratio" in record["error"]


@pytest.mark.parametrize("kwargs,error,words", [
    ({"marker_size": 0.05}, ValueError, "need a camera"),
    ({"board": velmo.BoardConfiguration()}, ValueError, "need a camera"),
    ({"camera": "camera.yml", "marker_size": 0.05}, TypeError, "velmo.Camera"),
    ({"camera": velmo.Camera(K, [], SIZE), "marker_size": -0.05}, ValueError, "positive number of metres"),
    ({"camera": velmo.Camera(K, [], SIZE), "marker_size": "5 cm"}, ValueError, "positive number of metres"),
    ({"camera": velmo.Camera(K, [], SIZE), "board": "board.yml"}, TypeError, "velmo.BoardConfiguration"),
])
def test_records_refuse_poses_without_what_they_need(board_views, kwargs, error, words):
    with pytest.raises(error, match=words):
        next(velmo.detect_file(board_views["tilted"][0], **kwargs))


def test_the_readme_example_runs_and_poses_every_marker(monkeypatch, capsys):
    from conftest import SOURCE_DIR
    with open(os.path.join(SOURCE_DIR, "README.md")) as f:
        readme = f.read()
    start = readme.index("```python\nimport velmo\n\nimage = velmo.imread") + len("```python\n")
    example = readme[start:readme.index("```", start)]
    assert len(example.strip().splitlines()) <= 11
    monkeypatch.chdir(SOURCE_DIR)
    exec(compile(example, "README.md", "exec"), {})
    lines = capsys.readouterr().out.splitlines()
    assert len(lines) == len(velmo.Detector(min_marker_side=20).detect(velmo.imread(
        os.path.join(SOURCE_DIR, "examples", "markers.png")))) > 0
