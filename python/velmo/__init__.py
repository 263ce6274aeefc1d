"""Square fiducial markers: find them in images and report id and corners.

    import velmo
    image = velmo.imread("photo.jpg")                       # (H, W, 3) BGR uint8
    detector = velmo.Detector(velmo.DetectorOptions(min_marker_side=20))
    for d in detector.detect(image):                        # sorted by id
        print(d.id, d.corners.tolist(), d.margin)

The classic interface is here under its own names too (MarkerDetector, Marker,
CameraParameters, BoardConfiguration, FiducidalMarkers). Library errors raise
velmo.Error (a RuntimeError with code, message and function). velmo.dask runs
detection over many files or video segments on a Dask cluster.
"""
import os as _os

from ._velmo import (
    BoardConfiguration,
    CameraParameters,
    CornerMethod,
    Detection,
    DetectionDebug,
    Detector,
    DetectorOptions,
    Error,
    FiducidalMarkers,
    Marker,
    MarkerDetector,
    MarkerInfo,
    ThresholdMethod,
    VideoReader,
    imread,
    imwrite,
)
from ._velmo import __version__  # noqa: F401
from ._velmo import _time_native_detect  # noqa: F401  (the overhead benchmark uses it)

__all__ = [
    "BoardConfiguration",
    "CameraParameters",
    "CornerMethod",
    "Detection",
    "DetectionDebug",
    "Detector",
    "DetectorOptions",
    "Error",
    "FiducidalMarkers",
    "Marker",
    "MarkerDetector",
    "MarkerInfo",
    "ThresholdMethod",
    "VideoReader",
    "detect_file",
    "detection_record",
    "imread",
    "imwrite",
]


def detection_record(detection):
    """A detection as a plain dict: id, corners [[x, y] x 4] in pixels, margin."""
    # To come with the camera record: "pose" {rvec, tvec, error, alternative}.
    return {
        "id": detection.id,
        "corners": detection.corners.tolist(),
        "margin": detection.margin,
    }


def _frame_record(source, frame, time, image, detector):
    return {
        "source": source,
        "frame": frame,
        "time": time,
        "width": int(image.shape[1]),
        "height": int(image.shape[0]),
        "markers": [detection_record(d) for d in detector.detect(image)],
    }


def _is_image_file(path):
    # An image file is recognised by its content, as the image decoders do; a
    # file no decoder claims is tried as a video.
    from ._velmo import _have_image_reader

    return _have_image_reader(path)


def detect_file(path, options=None, start=0, stop=None):
    """Detects markers in an image or video file; yields one record per image
    or frame, as the JSON Lines of `velmo detect`:

        {"source": path, "frame": 0, "time": None, "width": W, "height": H,
         "markers": [{"id": 7, "corners": [[x, y], ...], "margin": 0.42}]}

    `frame` counts from 0 within a video (0 for an image) and `time` is the
    video position in seconds (None for an image). For a video only frames
    start <= frame < stop are read (stop None: to the end). A file that cannot
    be read gives one record {"source": path, "error": message} instead.
    `options` is a DetectorOptions (default DetectorOptions()).
    """
    source = _os.fsdecode(path)
    detector = Detector(options)
    try:
        if not _os.path.isfile(path):
            raise OSError("no such file: " + source)
        if _is_image_file(path):
            if start == 0 and (stop is None or stop > 0):
                yield _frame_record(source, 0, None, imread(path), detector)
            return
        reader = VideoReader(path)
    except (Error, OSError) as e:
        yield {"source": source, "error": _message(e)}
        return
    with reader:
        if start:
            reader.seek(start)
        frames = 0
        for index, time, image in reader:
            if stop is not None and index >= stop:
                break
            frames += 1
            yield _frame_record(source, index, time, image, detector)
        # A video that opens but gives no frame at all is a bad input, not an
        # empty result; a segment that starts past the end is just empty.
        if frames == 0 and start == 0 and stop != 0:
            yield {"source": source, "error": "cannot read a frame from " + source}


def _message(error):
    return getattr(error, "message", None) or str(error)
