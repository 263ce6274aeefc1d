"""Square fiducial markers: find them in images, report id and corners, pose them.

    import velmo
    image = velmo.imread("photo.jpg")                       # (H, W, 3) BGR uint8
    camera = velmo.Camera.from_file("camera.yml")
    detector = velmo.Detector(velmo.DetectorOptions(min_marker_side=20))
    for d in detector.detect(image):                        # sorted by id
        pose = velmo.estimate_marker_pose(d, 0.05, camera, (image.shape[1], image.shape[0]))
        print(d.id, d.corners.tolist(), pose.pose().tvec)   # both solutions: pose.solutions

Poses (Camera, estimate_marker_pose, estimate_board_pose, detect_board),
calibration (calibrate_camera, save_calibration), separated_ids and the
drawing helpers (draw_axes, draw_board_outline) follow the C++ names in
snake case. The classic interface is here under its own names too
(MarkerDetector, Marker, CameraParameters, BoardConfiguration, FiducidalMarkers). Library errors raise
velmo.Error (a RuntimeError with code, message and function; str() is the
message): a file to read that is not there as velmo.MissingFile, also a
FileNotFoundError, and a value out of range as velmo.BadValue, also a
ValueError. velmo.dask runs detection over many files or video segments on a
Dask cluster.
"""
import math as _math
import os as _os

from ._velmo import (
    BoardConfiguration,
    BoardDetection,
    BoardPose,
    BoardPoseOptions,
    Calibration,
    CalibrationOptions,
    CalibrationView,
    Camera,
    CameraParameters,
    CornerMethod,
    Detection,
    DetectionDebug,
    Detector,
    DetectorOptions,
    Error,
    BadValue,
    MissingFile,
    FiducidalMarkers,
    FoundBy,
    IdSeparation,
    Marker,
    MarkerDetector,
    MarkerGeometry,
    MarkerInfo,
    MarkerPose,
    Pose,
    PreviousPose,
    ThresholdMethod,
    TrackedMarker,
    TrackedMarkerPose,
    Tracker,
    TrackerOptions,
    VideoReader,
    calibrate_camera,
    classic_frame_to_pose_frame,
    detect_board,
    draw_axes,
    draw_board_outline,
    estimate_board_pose,
    estimate_marker_pose,
    estimate_marker_poses,
    from_classic_frame,
    id_set_distance,
    id_set_mirror_distance,
    imread,
    imwrite,
    mirror_safe_ids,
    mirror_ambiguous_ids,
    is_mirror_ambiguous,
    turn_ambiguous_ids,
    outset_corners,
    predict_board_markers,
    project_points,
    read_marker_in_quad,
    rotation_distance_deg,
    save_calibration,
    separated_ids,
    to_classic_frame,
)
from ._velmo import __version__  # noqa: F401
from ._velmo import _time_native_detect  # noqa: F401  (the overhead benchmark uses it)

__all__ = [
    "BoardConfiguration",
    "BoardDetection",
    "BoardPose",
    "BoardPoseOptions",
    "Calibration",
    "CalibrationOptions",
    "CalibrationView",
    "Camera",
    "CameraParameters",
    "CornerMethod",
    "Detection",
    "DetectionDebug",
    "Detector",
    "DetectorOptions",
    "Error",
    "BadValue",
    "MissingFile",
    "FiducidalMarkers",
    "FoundBy",
    "IdSeparation",
    "Marker",
    "MarkerDetector",
    "MarkerGeometry",
    "MarkerInfo",
    "MarkerPose",
    "Pose",
    "PreviousPose",
    "ThresholdMethod",
    "TrackedMarker",
    "TrackedMarkerPose",
    "Tracker",
    "TrackerOptions",
    "VideoReader",
    "board_record",
    "calibrate_camera",
    "classic_frame_to_pose_frame",
    "detect_board",
    "detect_file",
    "folder_images",
    "detection_record",
    "draw_axes",
    "draw_board_outline",
    "estimate_board_pose",
    "estimate_marker_pose",
    "estimate_marker_poses",
    "from_classic_frame",
    "id_set_distance",
    "id_set_mirror_distance",
    "imread",
    "imwrite",
    "mirror_safe_ids",
    "mirror_ambiguous_ids",
    "is_mirror_ambiguous",
    "turn_ambiguous_ids",
    "outset_corners",
    "pose_record",
    "predict_board_markers",
    "project_points",
    "read_marker_in_quad",
    "rotation_distance_deg",
    "save_calibration",
    "separated_ids",
    "to_classic_frame",
]


def detection_record(detection, pose=None):
    """A detection as a plain dict: id, corners [[x, y] x 4] in pixels, margin,
    side_residual (pixels; with edge corners only), and with a MarkerPose its
    "pose" (see pose_record)."""
    record = {
        "id": detection.id,
        "corners": detection.corners.tolist(),
        "margin": detection.margin,
    }
    if detection.side_residual > 0:  # measured with edge corners only
        record["side_residual"] = detection.side_residual
    if pose is not None and not pose.empty():
        record["pose"] = pose_record(pose)
    return record


def _solution(pose):
    return {"rvec": pose.rvec.tolist(), "tvec": pose.tvec.tolist(), "error": pose.reprojection_error}


def pose_record(pose):
    """A MarkerPose as velmo detect writes it: the chosen solution's rvec,
    tvec, error (RMS pixels) and covariance (six rows of six, Pose.covariance),
    and the other planar solution as "alternative" (rvec, tvec, error) when
    there is one; a TrackedMarkerPose also "switched"."""
    record = _solution(pose.pose())
    record["covariance"] = pose.pose().covariance.tolist()
    if len(pose.solutions) > 1:
        record["alternative"] = _solution(pose.solutions[1 - pose.chosen])
    if isinstance(pose, TrackedMarkerPose):
        record["switched"] = pose.switched
    return record


def board_record(board_pose):
    """A BoardPose as velmo detect writes it: rvec, tvec, error (RMS pixels of
    the inliers' corners), markers (how many board markers the pose rests on)
    and covariance (six rows of six, Pose.covariance)."""
    chosen = board_pose.pose()
    return {
        "rvec": chosen.rvec.tolist(),
        "tvec": chosen.tvec.tolist(),
        "error": board_pose.rms_error,
        "markers": len(board_pose.inliers),
        "covariance": chosen.covariance.tolist(),
    }


class _Poser:
    """What detect_file poses in each image: markers (a camera and a marker
    size) and a board (a camera and a layout)."""

    def __init__(self, camera, marker_size, board, board_options):
        if camera is not None and not isinstance(camera, Camera):
            raise TypeError("camera must be a velmo.Camera or None, not " + type(camera).__name__)
        if (marker_size is not None or board is not None) and camera is None:
            raise ValueError("marker_size and board need a camera: the camera the images come from")
        if marker_size is not None and not (isinstance(marker_size, (int, float)) and 0 < marker_size < _math.inf):
            raise ValueError("marker_size must be a positive number of metres, not " + repr(marker_size))
        if board is not None and not isinstance(board, BoardConfiguration):
            raise TypeError("board must be a velmo.BoardConfiguration or None, not " + type(board).__name__)
        self.camera, self.marker_size, self.board = camera, marker_size, board
        self.board_options = board_options

    def markers(self, detections, size, tracker=None):
        # Tracked markers keep their planar choice steady, as velmo detect --track.
        if self.marker_size is None:
            return [None] * len(detections)
        if tracker is not None:
            return tracker.poses(detections, self.marker_size, self.camera.for_image(size), size)
        return estimate_marker_poses(detections, self.marker_size, self.camera, size)

    def board_pose(self, image, detections):
        # As velmo detect: the pose from the detected board markers, then
        # the missed ones looked for where it puts them, and posed again.
        if self.board is None:
            return None
        pose = detect_board(image, detections, self.board, self.camera, self.board_options).pose
        return None if pose.empty() else pose


def _frame_record(source, frame, time, image, detector, poser, tracker=None):
    # A pose that cannot be had for this image (a camera calibrated for
    # another aspect ratio) makes the record an error, as for velmo detect.
    try:
        return _posed_frame_record(source, frame, time, image, detector, poser, tracker)
    except Error as e:
        record = {"source": source, "error": _message(e)}
        if time is not None or frame:
            record = {"source": source, "frame": frame, "error": _message(e)}
        return record


_FOUND_BY = {FoundBy.FULL_SEARCH: "full_search", FoundBy.NEAR_PREDICTION: "near_prediction"}


def _marker_record(detection, pose):
    # The fields in velmo detect's order: the track's before the pose.
    record = detection_record(detection)
    if isinstance(detection, TrackedMarker):
        record.update(track=detection.track, age=detection.age, found_by=_FOUND_BY[detection.found_by])
    if pose is not None and not pose.empty():
        record["pose"] = pose_record(pose)
    return record


def _posed_frame_record(source, frame, time, image, detector, poser, tracker=None):
    detections = tracker.track(image, time) if tracker is not None else detector.detect(image)
    size = (int(image.shape[1]), int(image.shape[0]))
    record = {
        "source": source,
        "frame": frame,
        "time": time,
        "width": size[0],
        "height": size[1],
        "markers": [_marker_record(d, p) for d, p in zip(detections, poser.markers(detections, size, tracker))],
    }
    board = poser.board_pose(image, detections)
    if board is not None:
        record["board"] = board_record(board)
    return record


def _is_image_file(path):
    # An image file is recognised by its content, as the image decoders do; a
    # file no decoder claims is tried as a video.
    from ._velmo import _have_image_reader

    return _have_image_reader(path)


# The extensions velmo detect takes from a folder.
_IMAGE_EXTENSIONS = frozenset(
    ".bmp .dib .jpg .jpeg .jpe .jp2 .png .webp .pbm .pgm .ppm .pxm .pnm .pfm .sr .ras .tif .tiff .exr .hdr .pic".split()
)


def folder_images(folder):
    """The image files of a folder and its subfolders, by extension, in sorted
    order, as velmo detect takes them from a folder."""
    found = []
    for root, _dirs, files in _os.walk(folder):
        found.extend(_os.path.join(root, f) for f in files if _os.path.splitext(f)[1].lower() in _IMAGE_EXTENSIONS)
    return sorted(found)


def detect_file(path, options=None, start=0, stop=None, camera=None, marker_size=None, board=None,
                board_options=None, track=False, tracker_options=None):
    """Detects markers in an image or video file, or in the images of a folder
    (folder_images); yields one record per image or frame, as the JSON Lines
    of `velmo detect`:

        {"source": path, "frame": 0, "time": None, "width": W, "height": H,
         "markers": [{"id": 7, "corners": [[x, y], ...], "margin": 0.42}]}

    `frame` counts from 0 within a video (0 for an image) and `time` is the
    video position in seconds (None for an image). For a video only frames
    start <= frame < stop are read (stop None: to the end). A file that cannot
    be read gives one record {"source": path, "error": message} instead, as
    does a path where nothing is ("no such file or folder") and a folder
    without images ("no images in this folder").
    `options` is a DetectorOptions (default DetectorOptions()).

    With a Camera and marker_size (metres) every marker gains "pose"
    (pose_record: rvec, tvec, error, covariance, alternative); with a Camera
    and a BoardConfiguration each record gains "board" (board_record: rvec,
    tvec, error, markers, covariance) when a board marker was seen, from detect_board as in
    velmo detect --board (missed board markers looked for); board_options is a
    BoardPoseOptions (metres_per_pixel for a layout in pixels). The camera is
    scaled to each image's size.

    With track=True the frames of a video are followed by one Tracker
    (tracker_options a TrackerOptions), as velmo detect --track does: its
    markers gain "track", "age" and "found_by". The tracks begin at `start`
    (the first frame is searched whole) and their numbers count from 0 within
    this call. Images are detected as without tracking.
    """
    poser = _Poser(camera, marker_size, board, board_options)
    detector = Detector(options)
    tracker = (lambda: Tracker(options, tracker_options)) if track else (lambda: None)
    if _os.path.isdir(path):
        images = folder_images(path)
        if not images:
            yield {"source": _os.fsdecode(path), "error": "no images in this folder"}
        for image in images:
            yield from _detect_one(image, detector, poser, 0, None, tracker)
        return
    yield from _detect_one(path, detector, poser, start, stop, tracker)


def _detect_one(path, detector, poser, start, stop, new_tracker):
    source = _os.fsdecode(path)
    try:
        if not _os.path.exists(path):
            raise OSError("no such file or folder")
        if not _os.path.isfile(path):
            raise OSError("not a file")
        # A file named as an image is read as one, as velmo detect does: one
        # that does not decode is a damaged image, not a video.
        if _is_image_file(path) or _os.path.splitext(source)[1].lower() in _IMAGE_EXTENSIONS:
            if start == 0 and (stop is None or stop > 0):
                yield _frame_record(source, 0, None, imread(path), detector, poser)
            return
        reader = VideoReader(path)
    except (Error, OSError) as e:
        yield {"source": source, "error": _message(e)}
        return
    tracker = new_tracker()
    with reader:
        if start:
            reader.seek(start)
        frames = 0
        for index, time, image in reader:
            if stop is not None and index >= stop:
                break
            frames += 1
            yield _frame_record(source, index, time, image, detector, poser, tracker)
        # A video that opens but gives no frame at all is a bad input, not an
        # empty result; a segment that starts past the end is just empty.
        if frames == 0 and start == 0 and stop != 0:
            yield {"source": source, "error": "cannot read a frame from " + source}


def _message(error):
    return getattr(error, "message", None) or str(error)
