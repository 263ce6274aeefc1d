"""Every error path of the camera, pose, board, calibration, id set and
drawing functions as a table: library errors arrive as velmo.Error, bad
arguments as TypeError or ValueError naming what was expected."""
import numpy as np
import pytest

import velmo

SIZE = (640, 480)
K = [[800, 0, 319.5], [0, 800, 239.5], [0, 0, 1]]
CAMERA = velmo.Camera(K, [], SIZE)
MARKER = velmo.Detection(id=7, corners=[[100, 100], [200, 100], [200, 200], [100, 200]])
BGR = np.zeros((48, 64, 3), np.uint8)


def pixel_board():
    _, layout = velmo.FiducidalMarkers.createBoardImage((2, 2), 70, 10)
    return layout


def unitless_board():
    board = pixel_board()
    board.mInfoType = velmo.BoardConfiguration.NONE
    return board


def metres_board():
    board = velmo.BoardConfiguration()
    board.mInfoType = velmo.BoardConfiguration.METERS
    board.append(velmo.MarkerInfo(7, [[0, 0, 0], [0.1, 0, 0], [0.1, 0.1, 0], [0, 0.1, 0]]))
    return board


def readonly_bgr():
    image = BGR.copy()
    image.flags.writeable = False
    return image


def bad_corners():
    return velmo.Detection(id=7, corners=[[np.nan, 0], [1, 0], [1, 1], [0, 1]])


POSE = velmo.Pose(tvec=[0, 0, 1])

# (name, call, words of the message)
LIBRARY_ERRORS = [
    ("camera fx", lambda: velmo.Camera(np.diag([0, 800, 1]), [], SIZE), "fx and fy must be positive"),
    ("camera last row", lambda: velmo.Camera([[800, 0, 1], [0, 800, 1], [1, 0, 1]], [], SIZE), "last row"),
    ("distortion count", lambda: velmo.Camera(K, [0.1, 0.2, 0.3], SIZE), "3 coefficients"),
    ("distortion not finite", lambda: velmo.Camera(K, [np.inf, 0, 0, 0], SIZE), "not finite"),
    ("camera without area", lambda: velmo.Camera(K, [], (0, 480)), "no area"),
    ("camera file missing", lambda: velmo.Camera.from_file("/nonexistent/camera.yml"), "cannot be opened"),
    ("classic camera invalid", lambda: velmo.Camera.from_classic(velmo.CameraParameters()), "not valid"),
    ("scaled to another aspect", lambda: CAMERA.scaled_to((640, 360)), "another aspect ratio"),
    ("scaled to nothing", lambda: CAMERA.scaled_to((0, 0)), "no area"),
    ("marker side zero", lambda: velmo.estimate_marker_pose(MARKER, 0, CAMERA, SIZE), ""),
    ("marker side NaN", lambda: velmo.estimate_marker_pose(MARKER, float("nan"), CAMERA, SIZE), ""),
    ("corners not finite", lambda: velmo.estimate_marker_pose(bad_corners(), 0.1, CAMERA, SIZE), ""),
    ("image of another aspect", lambda: velmo.estimate_marker_pose(MARKER, 0.1, CAMERA, (1280, 720)), "aspect"),
    ("pose of nothing", lambda: velmo.MarkerPose().pose(), ""),
    ("board without unit", lambda: velmo.estimate_board_pose([MARKER], unitless_board(), CAMERA, SIZE), ""),
    ("pixel board without scale", lambda: velmo.estimate_board_pose([MARKER], pixel_board(), CAMERA, SIZE), ""),
    ("metres board with a scale", lambda: velmo.estimate_board_pose(
        [MARKER], metres_board(), CAMERA, SIZE, velmo.BoardPoseOptions(metres_per_pixel=0.001)), ""),
    ("inlier threshold", lambda: velmo.estimate_board_pose(
        [MARKER], metres_board(), CAMERA, SIZE, velmo.BoardPoseOptions(inlier_threshold=0)), ""),
    ("detect board without unit", lambda: velmo.detect_board(BGR, [MARKER], unitless_board(), CAMERA), ""),
    ("too few views", lambda: velmo.calibrate_camera([[MARKER]] * 2, metres_board(), SIZE), ""),
    ("calibration file", lambda: velmo.save_calibration("/nonexistent/dir/camera.yml", velmo.Calibration()), ""),
    ("id distance 0", lambda: velmo.separated_ids(0), ""),
    ("id distance 26", lambda: velmo.separated_ids(26), ""),
    ("id listed twice", lambda: velmo.id_set_distance([5, 5]), ""),
    ("id out of range", lambda: velmo.id_set_distance([1024]), ""),
    ("axes length", lambda: velmo.draw_axes(BGR.copy(), CAMERA, POSE, 0), ""),
    ("outline of a board without unit", lambda: velmo.draw_board_outline(BGR.copy(), CAMERA, POSE, unitless_board()),
     ""),
]


@pytest.mark.parametrize("name,call,words", LIBRARY_ERRORS, ids=[e[0] for e in LIBRARY_ERRORS])
def test_library_errors_arrive_as_velmo_error(name, call, words):
    with pytest.raises(velmo.Error) as caught:
        call()
    assert words in caught.value.message and caught.value.function


# (name, call, exception, words)
ARGUMENT_ERRORS = [
    ("camera matrix shape", lambda: velmo.Camera(np.eye(2), [], SIZE), ValueError, "(3, 3)"),
    ("camera matrix text", lambda: velmo.Camera("abc", [], SIZE), ValueError, "(3, 3)"),
    ("distortion text", lambda: velmo.Camera(K, "abc", SIZE), TypeError, "distortion must be an array of numbers"),
    ("image size type", lambda: velmo.Camera(K, [], 640), TypeError, "(width, height) pair of int"),
    ("camera field", lambda: setattr(velmo.Camera(K, [], SIZE), "image_size", "big"), TypeError,
     "Camera.image_size must be a (width, height) pair of int"),
    ("camera file path", lambda: velmo.Camera.from_file(5), TypeError, "os.PathLike"),
    ("scaled_to size", lambda: CAMERA.scaled_to(640), TypeError, "size must be a (width, height)"),
    ("detection type", lambda: velmo.estimate_marker_pose("marker", 0.1, CAMERA, SIZE), TypeError, ""),
    ("camera type", lambda: velmo.estimate_marker_pose(MARKER, 0.1, K, SIZE), TypeError, ""),
    ("pose image size", lambda: velmo.estimate_marker_pose(MARKER, 0.1, CAMERA, (640,)), TypeError,
     "image_size must be a (width, height) pair of int"),
    ("previous type", lambda: velmo.estimate_marker_pose(MARKER, 0.1, CAMERA, SIZE, previous=3), TypeError,
     "previous must be PreviousPose, Pose or None, not int"),
    ("detections type", lambda: velmo.estimate_marker_poses([MARKER, 3], 0.1, CAMERA, SIZE), TypeError,
     "detections must be a sequence of Detection"),
    ("board options type", lambda: velmo.estimate_board_pose([MARKER], metres_board(), CAMERA, SIZE, {"a": 1}),
     TypeError, "options must be BoardPoseOptions or None, not dict"),
    ("board type", lambda: velmo.estimate_board_pose([MARKER], "board.yml", CAMERA, SIZE), TypeError, ""),
    ("unknown board option", lambda: velmo.BoardPoseOptions(threshold=2), TypeError,
     "unexpected keyword argument 'threshold'"),
    ("board option type", lambda: velmo.BoardPoseOptions(inlier_threshold="3"), TypeError,
     "BoardPoseOptions.inlier_threshold must be float, not str"),
    ("pose vector length", lambda: velmo.Pose(rvec=[1, 2]), TypeError, "Pose.rvec must be three numbers"),
    ("previous pose field", lambda: velmo.PreviousPose(pose=[0, 0, 0]), TypeError, "PreviousPose.pose must be Pose"),
    ("views type", lambda: velmo.calibrate_camera([MARKER], metres_board(), SIZE), TypeError,
     "views must be a sequence of sequences of Detection"),
    ("calibration options", lambda: velmo.calibrate_camera([], metres_board(), SIZE, options=1), TypeError,
     "options must be CalibrationOptions"),
    ("calibration option type", lambda: velmo.CalibrationOptions(flags=1.5), TypeError,
     "CalibrationOptions.flags must be int"),
    ("id distance type", lambda: velmo.separated_ids("3"), TypeError, ""),
    ("outset corners shape", lambda: velmo.outset_corners(np.zeros((3, 2)), 0.5), ValueError, "(4, 2)"),
    ("reader quad shape", lambda: velmo.read_marker_in_quad(BGR, np.zeros((4, 3)), [7]), ValueError, "(4, 2)"),
    ("reader image", lambda: velmo.read_marker_in_quad(BGR.astype(float), MARKER.corners, [7]), TypeError,
     "dtype uint8"),
    ("detect board image", lambda: velmo.detect_board([[0]], [MARKER], metres_board(), CAMERA), TypeError,
     "numpy.ndarray"),
    ("project points shape", lambda: velmo.project_points([[0, 0]], POSE, CAMERA), ValueError, "(N, 3)"),
    ("colour", lambda: velmo.draw_board_outline(BGR.copy(), CAMERA, POSE, metres_board(), colour=()), ValueError,
     "colour must be 1 to 4 numbers"),
]


@pytest.mark.parametrize("name,call,error,words", ARGUMENT_ERRORS, ids=[e[0] for e in ARGUMENT_ERRORS])
def test_bad_arguments_raise_python_errors(name, call, error, words):
    with pytest.raises(error) as caught:
        call()
    assert words in str(caught.value)


# What draw_axes and draw_board_outline are given to draw into.
BAD_CANVASES = [
    ("a list", [[[0, 0, 0]]], TypeError, "numpy.ndarray of dtype uint8 and shape (H, W, 3)"),
    ("None", None, TypeError, "not NoneType"),
    ("float64", np.zeros((48, 64, 3)), TypeError, "dtype uint8, not float64"),
    ("uint16", np.zeros((48, 64, 3), np.uint16), TypeError, "dtype uint8, not uint16"),
    ("grey", np.zeros((48, 64), np.uint8), ValueError, "shape (H, W, 3) (BGR) to draw into, not (48, 64)"),
    ("four channels", np.zeros((48, 64, 4), np.uint8), ValueError, "not (48, 64, 4)"),
    ("read-only", readonly_bgr(), ValueError, "writeable"),
    ("every other column", np.zeros((48, 128, 3), np.uint8)[:, ::2], ValueError, "contiguous rows"),
    ("planes first", np.zeros((3, 48, 64), np.uint8).transpose(1, 2, 0), ValueError, "contiguous rows"),
    ("Fortran order", np.asfortranarray(np.zeros((48, 64, 3), np.uint8)), ValueError, "contiguous rows"),
]


@pytest.mark.parametrize("name,image,error,words", BAD_CANVASES, ids=[c[0] for c in BAD_CANVASES])
def test_drawing_refuses_what_it_cannot_draw_into_in_place(name, image, error, words):
    for call in [lambda: velmo.draw_axes(image, CAMERA, POSE, 0.05),
                 lambda: velmo.draw_board_outline(image, CAMERA, POSE, metres_board())]:
        with pytest.raises(error) as caught:
            call()
        assert words in str(caught.value)
