"""Every error path of the module as a table: bad arrays, bad options, and
library errors arriving as velmo.Error with code, message and function."""
import errno
import os
import re

import numpy as np
import pytest

import velmo

GREY = np.zeros((20, 30), np.uint8)


class Odd:
    pass


# (what is passed as the image, exception, words the message must contain)
BAD_IMAGES = [
    ("a list", [[0, 1], [2, 3]], TypeError, "numpy.ndarray of dtype uint8"),
    ("None", None, TypeError, "not NoneType"),
    ("bytes", b"\x00" * 600, TypeError, "not bytes"),
    ("an object", Odd(), TypeError, "not Odd"),
    ("float32", GREY.astype(np.float32), TypeError, "dtype uint8, not float32"),
    ("float64 BGR", np.zeros((4, 4, 3)), TypeError, "dtype uint8, not float64"),
    ("uint16", GREY.astype(np.uint16), TypeError, "dtype uint8, not uint16"),
    ("int8", GREY.astype(np.int8), TypeError, "dtype uint8, not int8"),
    ("bool", GREY.astype(bool), TypeError, "dtype uint8, not bool"),
    ("object", np.array([[1, 2]], dtype=object), TypeError, "dtype uint8, not object"),
    ("four channels", np.zeros((4, 4, 4), np.uint8), ValueError, "(H, W, 3) for BGR, not (4, 4, 4)"),
    ("two channels", np.zeros((4, 4, 2), np.uint8), ValueError, "not (4, 4, 2)"),
    ("one dimension", np.zeros(16, np.uint8), ValueError, "not (16,)"),
    ("four dimensions", np.zeros((2, 4, 4, 3), np.uint8), ValueError, "not (2, 4, 4, 3)"),
    ("a scalar array", np.array(3, np.uint8), ValueError, "not ()"),
]


@pytest.mark.parametrize("name,image,error,words", BAD_IMAGES, ids=[b[0] for b in BAD_IMAGES])
def test_bad_images_raise_naming_what_was_expected(name, image, error, words):
    calls = [
        lambda: velmo.Detector().detect(image),
        lambda: velmo.Detector().detect_debug(image),
        lambda: velmo.MarkerDetector().detect(image),
        lambda: velmo.imwrite("unused.png", image),
    ]
    for call in calls:
        with pytest.raises(error) as caught:
            call()
        assert words in str(caught.value)


def test_drawing_needs_a_writeable_array_with_contiguous_rows():
    marker = velmo.Marker([[1, 1], [8, 1], [8, 8], [1, 8]], 3)
    readonly = np.zeros((10, 10, 3), np.uint8)
    readonly.flags.writeable = False
    with pytest.raises(ValueError, match="writeable"):
        marker.draw(readonly, (0, 0, 255))
    with pytest.raises(ValueError, match="contiguous rows"):
        marker.draw(np.zeros((10, 10, 3), np.uint8)[:, ::-1], (0, 0, 255))
    with pytest.raises(ValueError, match="1 to 4 values"):
        marker.draw(np.zeros((10, 10), np.uint8), ())


# (name, call, velmo error code, words of the message)
LIBRARY_ERRORS = [
    ("view size", lambda: velmo.DetectorOptions(view_size=9), -211, "DetectorOptions.view_size must lie between 10 and 700"),
    ("block size", lambda: velmo.DetectorOptions(threshold_block_size=4), -211, "threshold_block_size must be odd"),
    ("min side", lambda: velmo.DetectorOptions(min_marker_side=0), -211, "min_marker_side must be a finite number"),
    ("max below min", lambda: velmo.DetectorOptions(min_marker_side=30, max_marker_side=20), -211,
     "max_marker_side must not be below min_marker_side"),
    ("infinite constant", lambda: velmo.DetectorOptions(threshold_constant=float("inf")), -211,
     "threshold_constant must be finite"),
    ("threads", lambda: velmo.DetectorOptions(threads=-1), -211, "threads must lie between 0 (all cores) and 1024"),
    ("allowed ids", lambda: velmo.DetectorOptions(allowed_ids=[5, 1024]), -211, "allowed_ids must hold ids"),
    ("min margin", lambda: velmo.DetectorOptions(min_margin=1.5), -211, "min_margin must lie between 0 and 1"),
    ("detector keyword", lambda: velmo.Detector(view_size=2), -211, "view_size"),
    ("marker id", lambda: velmo.FiducidalMarkers.createMarkerImage(1024, 70), 9004, ""),
    ("marker size", lambda: velmo.FiducidalMarkers.createMarkerImage(5, 6), 9004, ""),
    ("marker bits", lambda: velmo.FiducidalMarkers.getMarkerMat(-1), 9189, ""),
    ("board ids", lambda: velmo.FiducidalMarkers.createBoardImage((40, 40), 70, 10), 8888, ""),
    ("warp size", lambda: velmo.MarkerDetector().setWarpSize(9), 1, ""),
    ("size bounds", lambda: velmo.MarkerDetector().setMinMaxSize(0.6, 0.5), 1, ""),
    ("threshold type", lambda: velmo.MarkerDetector().thresHold(0, np.zeros((4, 4, 3), np.uint8)), 9001, ""),
    ("camera file", lambda: velmo.CameraParameters().readFromFile("/nonexistent/camera.txt"), 9005, ""),
    ("camera shape", lambda: velmo.CameraParameters(np.eye(2), np.zeros(5), (640, 480)), 9000, ""),
    ("no pose", lambda: velmo.Marker([[0, 0], [1, 0], [1, 1], [0, 1]], 1).glGetModelViewMatrix(), 9003, ""),
    ("pose of nothing", lambda: velmo.Marker().calculateExtrinsics(0.05, velmo.CameraParameters()), 9004, ""),
    ("board file", lambda: velmo.BoardConfiguration("/nonexistent/board.yml"), -2, ""),
    ("image file", lambda: velmo.imread("/nonexistent/image.png"), -2, "cannot read an image from /nonexistent/image.png"),
    ("image folder", lambda: velmo.imwrite("/nonexistent/out.png", GREY), -2, ""),
    ("empty image", lambda: velmo.imwrite("out.png", np.zeros((0, 3), np.uint8)), -2, "empty image"),
    ("video file", lambda: velmo.VideoReader("/nonexistent/video.avi"), -2, "cannot open a video"),
]


@pytest.mark.parametrize("name,call,code,words", LIBRARY_ERRORS, ids=[e[0] for e in LIBRARY_ERRORS])
def test_library_errors_arrive_as_velmo_error(name, call, code, words):
    with pytest.raises(velmo.Error) as caught:
        call()
    e = caught.value
    assert isinstance(e, RuntimeError)
    assert e.code == code
    assert words in e.message and e.message in str(e)
    assert e.function and isinstance(e.line, int) and e.file


# (name, call, exception, words)
ARGUMENT_ERRORS = [
    ("unknown option", lambda: velmo.DetectorOptions(min_side=3), TypeError, "unexpected keyword argument 'min_side'"),
    ("positional option", lambda: velmo.DetectorOptions(3), TypeError, ""),
    ("option type", lambda: velmo.DetectorOptions(view_size="56"), TypeError, "view_size must be int, not str"),
    ("bool option", lambda: velmo.DetectorOptions(read_near_pairs="no"), TypeError, "read_near_pairs must be bool"),
    ("float for int", lambda: velmo.DetectorOptions(threads=1.5), TypeError, "threads must be int"),
    ("int out of range", lambda: velmo.DetectorOptions(view_size=2 ** 40), ValueError,
     "view_size must be an int from -2147483648 to 2147483647"),
    ("enum option", lambda: velmo.DetectorOptions(corner_method=2), TypeError, "corner_method must be CornerMethod"),
    ("ids option", lambda: velmo.DetectorOptions(allowed_ids=5), TypeError, "allowed_ids must be a sequence of int"),
    ("options type", lambda: velmo.Detector(5), TypeError, ""),
    ("corners shape", lambda: velmo.Marker([[0, 0, 0]]), ValueError, "shape (N, 2)"),
    ("corners type", lambda: velmo.Marker("abc"), TypeError, "array of numbers"),
    ("pose vector", lambda: setattr(velmo.Marker(), "Rvec", [1, 2]), ValueError, "three values"),
    ("camera matrix", lambda: setattr(velmo.CameraParameters(), "CameraMatrix", "abc"), TypeError, "array of numbers"),
    ("camera matrix 3-D", lambda: setattr(velmo.CameraParameters(), "CameraMatrix", np.zeros((2, 2, 2))), ValueError,
     "1-D or 2-D"),
    ("path type", lambda: velmo.imread(5), TypeError, "os.PathLike"),
    ("path with NUL", lambda: velmo.imread("a\0b"), ValueError, "NUL"),
    ("board index", lambda: velmo.BoardConfiguration()[0], IndexError, "out of range"),
    ("corner index", lambda: velmo.Marker()[4], IndexError, "out of range"),
]


@pytest.mark.parametrize("name,call,error,words", ARGUMENT_ERRORS, ids=[e[0] for e in ARGUMENT_ERRORS])
def test_bad_arguments_raise_python_errors(name, call, error, words):
    with pytest.raises(error) as caught:
        call()
    assert words in str(caught.value)


def _malformed_camera(tmp_path):
    path = tmp_path / "camera.yml"
    path.write_text("%YAML:1.0\na: [\n")
    return path


# (name, call given a scratch folder, exception classes, the message exactly or a callable giving it)
PLAIN_MESSAGES = [
    ("missing image", lambda d: velmo.imread(d / "none.png"), (FileNotFoundError, velmo.Error),
     lambda d: f"cannot read an image from {d / 'none.png'}: no such file"),
    ("missing video", lambda d: velmo.VideoReader(d / "none.avi"), (FileNotFoundError, velmo.Error),
     lambda d: f"cannot open a video from {d / 'none.avi'}: no such file"),
    ("missing camera", lambda d: velmo.Camera.from_file(d / "none.yml"), (FileNotFoundError, velmo.Error),
     lambda d: f"camera file {d / 'none.yml'} cannot be opened: no such file"),
    ("missing board", lambda d: velmo.BoardConfiguration(d / "none.yml"), (FileNotFoundError, velmo.Error),
     lambda d: f"board file {d / 'none.yml'} cannot be opened: no such file"),
    ("malformed camera", lambda d: velmo.Camera.from_file(_malformed_camera(d)), (velmo.Error,),
     lambda d: f"camera file {d / 'camera.yml'} cannot be read: invalid YAML at line 3: did not find expected node content"),
    ("view size", lambda d: velmo.DetectorOptions(view_size=9), (ValueError, velmo.Error),
     "DetectorOptions.view_size must lie between 10 and 700"),
    ("min side", lambda d: velmo.DetectorOptions(min_marker_side=-3), (ValueError, velmo.Error), None),
    ("threads", lambda d: velmo.DetectorOptions(threads=-1), (ValueError, velmo.Error), None),
    ("camera focal length", lambda d: velmo.Camera(np.diag([0.0, 500.0, 1.0]), [], (640, 480)),
     (ValueError, velmo.Error), "camera matrix: fx and fy must be positive and finite"),
]


@pytest.mark.parametrize("name,call,classes,message", PLAIN_MESSAGES, ids=[m[0] for m in PLAIN_MESSAGES])
def test_messages_are_plain_and_errors_have_the_python_class_of_their_kind(tmp_path, name, call, classes, message):
    with pytest.raises(classes[0]) as caught:
        call(tmp_path)
    e = caught.value
    assert all(isinstance(e, c) for c in classes)
    assert str(e) == e.message
    if message is not None:
        assert e.message == (message(tmp_path) if callable(message) else message)
    for decoration in ["OpenCV(", "error: (", ".cpp", "in function"]:
        assert decoration not in str(e)
    assert not re.search(r"[0-9]{16,}", str(e))
    if isinstance(e, FileNotFoundError):
        assert e.errno == errno.ENOENT and e.filename.endswith("none" + os.path.splitext(e.filename)[1])
