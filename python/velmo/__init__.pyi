# Type stubs of the module velmo (the compiled part is velmo._velmo).
import enum
import os
from typing import Any, Dict, Iterator, List, Optional, Sequence, Tuple, Union

import numpy as np
import numpy.typing as npt

_Path = Union[str, bytes, os.PathLike]
_Image = npt.NDArray[np.uint8]
_Float32 = npt.NDArray[np.float32]
_Size = Tuple[int, int]
_Record = Dict[str, Any]
_Float64 = npt.NDArray[np.float64]

__version__: str

class Error(RuntimeError):
    """An error of the library (cv::Exception)."""
    code: int
    message: str
    function: str
    file: str
    line: int

class MissingFile(Error, FileNotFoundError):
    """A file to be read is not there (errno, strerror and filename set)."""

class BadValue(Error, ValueError):
    """An argument or option out of range or not usable."""

# ----- the application interface ---------------------------------------------

class ThresholdMethod(enum.IntEnum):
    FIXED = 0
    ADAPTIVE = 1
    CANNY = 2

class CornerMethod(enum.IntEnum):
    NONE = 0
    HARRIS = 1
    SUBPIX = 2
    LINES = 3
    EDGES = 4

class DetectorOptions:
    """Settings of a Detector; keyword arguments set any field and are checked at once."""
    _fields: Tuple[str, ...]
    min_marker_side: float
    max_marker_side: float
    min_quad_side: float
    threshold_method: ThresholdMethod
    threshold_block_size: int
    threshold_constant: float
    corner_method: CornerMethod
    view_size: int
    read_fitted_edges: bool
    min_border_distance: float
    threads: int
    allowed_ids: List[int]
    min_margin: float
    read_cells_from_grey: bool
    max_corrected_cells: int
    read_near_pairs: bool
    report_turn_ambiguous_ids: bool
    report_mirror_ambiguous_ids: bool
    read_mirrored: bool
    require_straight_sides: bool
    def __init__(
        self,
        *,
        min_marker_side: float = 12,
        max_marker_side: float = 1,
        min_quad_side: float = 6,
        threshold_method: ThresholdMethod = ThresholdMethod.ADAPTIVE,
        threshold_block_size: int = 7,
        threshold_constant: float = 7,
        corner_method: CornerMethod = CornerMethod.EDGES,
        view_size: int = 56,
        read_fitted_edges: bool = True,
        min_border_distance: float = 2,
        threads: int = 0,
        allowed_ids: Sequence[int] = (),
        min_margin: float = 0,
        read_cells_from_grey: bool = True,
        max_corrected_cells: int = 0,
        read_near_pairs: bool = True,
        report_turn_ambiguous_ids: bool = False,
        report_mirror_ambiguous_ids: bool = False,
        read_mirrored: bool = False,
        require_straight_sides: bool = True,
    ) -> None: ...
    @staticmethod
    def classic() -> DetectorOptions:
        """The classic detector's settings and rules."""

class Detection:
    """One marker found in an image."""
    _fields: Tuple[str, ...]
    @property
    def id(self) -> int: ...
    @property
    def corners(self) -> _Float32:
        """(4, 2) float32: pixels of the input image, clockwise from the reference corner."""
    @property
    def rotations(self) -> int: ...
    @property
    def margin(self) -> float: ...
    @property
    def contour_length(self) -> float: ...
    @property
    def turn_ambiguous(self) -> bool: ...
    @property
    def mirror_ambiguous(self) -> bool: ...
    @property
    def mirrored(self) -> bool: ...
    @property
    def side_residual(self) -> float:
        """RMS distance, pixels, of the edge points from the fitted sides; 0 when not measured."""
    def __init__(self, **fields: Any) -> None: ...

class DetectionDebug:
    """What one detect call saw."""
    _fields: Tuple[str, ...]
    @property
    def binary(self) -> _Image: ...
    @property
    def rejected(self) -> _Float32:
        """(N, 4, 2) float32: corners of the candidates read and rejected."""
    def __init__(self, **fields: Any) -> None: ...

class Detector:
    """Finds markers in images; one Detector may serve many threads at once."""
    def __init__(self, options: Optional[DetectorOptions] = None, **fields: Any) -> None: ...
    @property
    def options(self) -> DetectorOptions: ...
    def detect(self, image: _Image) -> List[Detection]:
        """Markers of a uint8 (H, W) grey or (H, W, 3) BGR image, sorted by id."""
    def detect_debug(self, image: _Image) -> Tuple[List[Detection], DetectionDebug]: ...

# ----- tracking ------------------------------------------------------------------

class FoundBy(enum.IntEnum):
    FULL_SEARCH = 0
    NEAR_PREDICTION = 1

class TrackerOptions:
    """Settings of a Tracker; every field by keyword, checked at once."""
    _fields: Tuple[str, ...]
    full_search_every: int
    search_margin: float
    poor_prediction: float
    def __init__(self, *, full_search_every: int = 30, search_margin: float = 0.5, poor_prediction: float = 0.25) -> None: ...

class TrackedMarker(Detection):
    """A marker of one frame of a stream, with its track: a Detection (corners in pixels of the frame)."""
    _fields: Tuple[str, ...]
    @property
    def track(self) -> int: ...
    @property
    def age(self) -> int: ...
    @property
    def found_by(self) -> FoundBy: ...
    def __init__(self, **fields: Any) -> None: ...

class Tracker:
    """Follows markers through the frames of one stream, fed in order; track releases the GIL."""
    def __init__(self, options: Optional[DetectorOptions] = None, tracker_options: Optional[TrackerOptions] = None) -> None: ...
    def track(self, image: _Image, time: float) -> List[TrackedMarker]:
        """Markers of the stream's next frame taken at `time` seconds, sorted by id."""
    def poses(self, markers: Sequence[TrackedMarker], marker_side: float, camera: Camera, image_size: _Size,
              tolerance: float = 1.0) -> List[TrackedMarkerPose]:
        """Poses of the markers track just returned, the planar solution kept steady per track."""
    def reset(self) -> None: ...

class TrackedMarkerPose(MarkerPose):
    """A tracked marker's MarkerPose, chosen steadily."""
    @property
    def track(self) -> int: ...
    @property
    def switched(self) -> bool: ...

# ----- decoding and records ----------------------------------------------------

def imread(path: _Path, grey: bool = False) -> _Image:
    """An image file as (H, W, 3) BGR, or (H, W) with grey=True."""

def imwrite(path: _Path, image: _Image) -> None: ...

class VideoReader:
    """A video file decoded frame by frame; iterating yields (index, time, image)."""
    def __init__(self, path: _Path) -> None: ...
    def read(self) -> Optional[Tuple[int, Optional[float], _Image]]: ...
    def seek(self, index: int) -> None: ...
    def close(self) -> None: ...
    def __iter__(self) -> Iterator[Tuple[int, Optional[float], _Image]]: ...
    def __next__(self) -> Tuple[int, Optional[float], _Image]: ...
    def __enter__(self) -> VideoReader: ...
    def __exit__(self, *args: Any) -> None: ...
    @property
    def path(self) -> str: ...
    @property
    def fps(self) -> float: ...
    @property
    def frame_count(self) -> int: ...
    @property
    def width(self) -> int: ...
    @property
    def height(self) -> int: ...
    @property
    def position(self) -> int: ...

def detect_file(
    path: _Path,
    options: Optional[DetectorOptions] = None,
    start: int = 0,
    stop: Optional[int] = None,
    camera: Optional[Camera] = None,
    marker_size: Optional[float] = None,
    board: Optional[BoardConfiguration] = None,
    board_options: Optional[BoardPoseOptions] = None,
    track: bool = False,
    tracker_options: Optional[TrackerOptions] = None,
) -> Iterator[_Record]:
    """One record per image or frame (of a file, or of a folder's images), as velmo detect's JSON Lines;
    {"source", "error"} for a bad file or path. With camera and marker_size markers gain "pose", with camera
    and board records gain "board"; with track=True a video's markers gain "track", "age", "found_by"."""

def folder_images(folder: _Path) -> List[str]:
    """The image files of a folder and its subfolders, by extension, sorted, as velmo detect takes them."""

def detection_record(detection: Detection, pose: Optional[MarkerPose] = None) -> _Record:
    """id, corners, margin, and "pose" with a MarkerPose."""

def pose_record(pose: MarkerPose) -> _Record:
    """{"rvec", "tvec", "error", "covariance", "alternative": {"rvec", "tvec", "error"}} (alternative when there
    is one; covariance six rows of six)."""

def board_record(board_pose: BoardPose) -> _Record:
    """{"rvec", "tvec", "error", "markers", "covariance"}."""

# ----- the classic interface -----------------------------------------------------

class Marker:
    id: int
    ssize: float
    Rvec: _Float32
    Tvec: _Float32
    corners: _Float32
    def __init__(self, corners: Any = ..., id: int = -1) -> None: ...
    def __len__(self) -> int: ...
    def __getitem__(self, index: int) -> Tuple[float, float]: ...
    def __lt__(self, other: Marker) -> bool: ...
    def isValid(self) -> bool: ...
    def calculateExtrinsics(self, markerSize: float, CP: Any, *args: Any) -> None:
        """(markerSize, CameraParameters, setYPerpendicular=False) or
        (markerSizeMeters, camMatrix, distCoeff=None, setYPerpendicular=False)."""
    def glGetModelViewMatrix(self) -> npt.NDArray[np.float64]: ...
    def OgreGetPoseParameters(self) -> Tuple[npt.NDArray[np.float64], npt.NDArray[np.float64]]: ...
    def getCenter(self) -> Tuple[float, float]: ...
    def getArea(self) -> float: ...
    def getPerimeter(self) -> float: ...
    def draw(self, image: _Image, color: Sequence[float], lineWidth: int = 1, writeId: bool = True) -> None: ...

class CameraParameters:
    CameraMatrix: np.ndarray
    Distorsion: np.ndarray
    CamSize: _Size
    def __init__(self, cameraMatrix: Any = ..., distorsionCoeff: Any = ..., size: _Size = ...) -> None: ...
    def setParams(self, cameraMatrix: Any, distorsionCoeff: Any, size: _Size) -> None: ...
    def isValid(self) -> bool: ...
    def readFromFile(self, path: _Path) -> None: ...
    def saveToFile(self, path: _Path, inXML: bool = True) -> None: ...
    def readFromXMLFile(self, filePath: _Path) -> None: ...
    def resize(self, size: _Size) -> None: ...
    def glGetProjectionMatrix(
        self, orgImgSize: _Size, size: _Size, gnear: float, gfar: float, invert: bool = False
    ) -> List[float]: ...
    def OgreGetProjectionMatrix(
        self, orgImgSize: _Size, size: _Size, gnear: float, gfar: float, invert: bool = False
    ) -> List[float]: ...
    @staticmethod
    def getRTMatrix(R_: Any, T_: Any, forceType: int = -1) -> np.ndarray: ...
    @staticmethod
    def getCameraLocation(Rvec: Any, Tvec: Any) -> Tuple[float, float, float]: ...

class MarkerInfo:
    id: int
    corners: _Float32
    def __init__(self, id: int = -1, corners: Any = None) -> None: ...
    def __len__(self) -> int: ...

class BoardConfiguration:
    NONE: int
    PIX: int
    METERS: int
    mInfoType: int
    def __init__(self, filePath: _Path = ...) -> None: ...
    def __len__(self) -> int: ...
    def __getitem__(self, index: int) -> MarkerInfo: ...
    def __setitem__(self, index: int, info: MarkerInfo) -> None: ...
    def __iter__(self) -> Iterator[MarkerInfo]: ...
    def append(self, info: MarkerInfo) -> None: ...
    def saveToFile(self, sfile: _Path) -> None: ...
    def readFromFile(self, sfile: _Path) -> None: ...
    def isExpressedInMeters(self) -> bool: ...
    def isExpressedInPixels(self) -> bool: ...
    def getIndexOfMarkerId(self, id: int) -> int: ...
    def getMarkerInfo(self, id: int) -> MarkerInfo: ...
    def getIdList(self) -> List[int]: ...

class FiducidalMarkers:
    @staticmethod
    def getMarkerMat(id: int) -> _Image: ...
    @staticmethod
    def detect(view: _Image) -> Tuple[int, int]: ...
    @staticmethod
    def createMarkerImage(id: int, size: int, addWaterMark: bool = True) -> _Image: ...
    @staticmethod
    def createBoardImage(
        gridSize: _Size, MarkerSize: int, MarkerDistance: int, excludedIds: Optional[Sequence[int]] = None
    ) -> Tuple[_Image, BoardConfiguration]: ...
    @staticmethod
    def createBoardImage_ChessBoard(
        gridSize: _Size, MarkerSize: int, centerData: bool = True, excludedIds: Optional[Sequence[int]] = None
    ) -> Tuple[_Image, BoardConfiguration]: ...
    @staticmethod
    def createBoardImage_Frame(
        gridSize: _Size, MarkerSize: int, MarkerDistance: int, centerData: bool = True,
        excludedIds: Optional[Sequence[int]] = None,
    ) -> Tuple[_Image, BoardConfiguration]: ...

class MarkerDetector:
    class ThresholdMethods(enum.IntEnum):
        FIXED_THRES = 0
        ADPT_THRES = 1
        CANNY = 2
    class CornerRefinementMethod(enum.IntEnum):
        NONE = 0
        HARRIS = 1
        SUBPIX = 2
        LINES = 3
    FIXED_THRES = ThresholdMethods.FIXED_THRES
    ADPT_THRES = ThresholdMethods.ADPT_THRES
    CANNY = ThresholdMethods.CANNY
    NONE = CornerRefinementMethod.NONE
    HARRIS = CornerRefinementMethod.HARRIS
    SUBPIX = CornerRefinementMethod.SUBPIX
    LINES = CornerRefinementMethod.LINES
    def __init__(self) -> None: ...
    def detect(self, input: _Image, *args: Any, **kwargs: Any) -> List[Marker]:
        """detect(input, camParams, markerSizeMeters=-1, setYPerpendicular=False) or
        detect(input, camMatrix=None, distCoeff=None, markerSizeMeters=-1, setYPerpendicular=False)."""
    def setThresholdMethod(self, m: ThresholdMethods) -> None: ...
    def getThresholdMethod(self) -> ThresholdMethods: ...
    def setThresholdParams(self, param1: float, param2: float) -> None: ...
    def getThresholdParams(self) -> Tuple[float, float]: ...
    def getThresholdedImage(self) -> _Image: ...
    def setCornerRefinementMethod(self, method: CornerRefinementMethod) -> None: ...
    def getCornerRefinementMethod(self) -> CornerRefinementMethod: ...
    def setMinMaxSize(self, min: float = 0.04, max: float = 0.5) -> None: ...
    def getMinMaxSize(self) -> Tuple[float, float]: ...
    def enableErosion(self, enable: bool) -> None: ...
    def setDesiredSpeed(self, val: int) -> None: ...
    def getDesiredSpeed(self) -> int: ...
    def setWarpSize(self, val: int) -> None: ...
    def getWarpSize(self) -> int: ...
    def pyrDown(self, level: int) -> None: ...
    def thresHold(self, method: int, grey: _Image, param1: float = -1, param2: float = -1) -> _Image: ...
    def detectRectangles(self, thres: _Image) -> List[_Float32]: ...
    def getCandidates(self) -> List[_Float32]: ...
    def warp(self, in_: _Image, size: _Size, points: Any) -> _Image: ...
    @staticmethod
    def glGetProjectionMatrix(
        CamMatrix: CameraParameters, orgImgSize: _Size, size: _Size, gnear: float, gfar: float, invert: bool = False
    ) -> List[float]: ...

# ----- camera, poses, boards, calibration ------------------------------------

class Camera:
    """A calibrated camera: camera_matrix (3, 3) float64, distortion (OpenCV's order), image_size."""
    _fields: Tuple[str, ...]
    camera_matrix: _Float64
    distortion: _Float64
    image_size: _Size
    def __init__(self, camera_matrix: Any, distortion: Any, image_size: _Size) -> None: ...
    @staticmethod
    def from_file(path: _Path) -> Camera:
        """A YAML or XML camera file, every coefficient kept."""
    @staticmethod
    def from_classic(classic: CameraParameters) -> Camera: ...
    def scaled_to(self, size: _Size) -> Camera:
        """The camera for images resized to size (same aspect ratio)."""
    def for_image(self, size: _Size) -> Camera: ...
    def check(self) -> None: ...

class Pose:
    """A rigid pose: X maps to R X + t."""
    _fields: Tuple[str, ...]
    rvec: _Float64
    tvec: _Float64
    reprojection_error: float
    covariance: _Float64
    """(6, 6): covariance of the error, rotation (radians, about the camera's axes) then translation (metres)."""
    def __init__(self, *, rvec: Any = ..., tvec: Any = ..., reprojection_error: float = 0,
                 covariance: Any = ...) -> None: ...
    def rotation(self) -> _Float64: ...
    def matrix(self) -> _Float64: ...

class MarkerPose:
    """Both planar solutions of a marker, best first."""
    _fields: Tuple[str, ...]
    @property
    def id(self) -> int: ...
    @property
    def solutions(self) -> List[Pose]: ...
    @property
    def ambiguity(self) -> float: ...
    @property
    def chosen(self) -> int: ...
    def __init__(self, **fields: Any) -> None: ...
    def pose(self) -> Pose:
        """solutions[chosen]; velmo.Error when empty."""
    def empty(self) -> bool: ...

class BoardPose:
    """A board's pose from the markers that agree with it."""
    _fields: Tuple[str, ...]
    @property
    def solutions(self) -> List[Pose]: ...
    @property
    def ambiguity(self) -> float: ...
    @property
    def chosen(self) -> int: ...
    @property
    def inliers(self) -> List[int]: ...
    @property
    def outliers(self) -> List[int]: ...
    @property
    def rms_error(self) -> float: ...
    def __init__(self, **fields: Any) -> None: ...
    def pose(self) -> Pose: ...
    def empty(self) -> bool: ...

class PreviousPose:
    """Last frame's pose, to choose between ambiguous solutions."""
    _fields: Tuple[str, ...]
    pose: Pose
    tolerance: float
    def __init__(self, *, pose: Pose = ..., tolerance: float = 1.0) -> None: ...

class BoardPoseOptions:
    """Settings of a board pose."""
    _fields: Tuple[str, ...]
    metres_per_pixel: float
    inlier_threshold: float
    def __init__(self, *, metres_per_pixel: float = 0, inlier_threshold: float = 3.0) -> None: ...

class BoardDetection:
    """A board's markers in one image and its pose."""
    _fields: Tuple[str, ...]
    @property
    def markers(self) -> List[Detection]: ...
    @property
    def found_ids(self) -> List[int]: ...
    @property
    def pose(self) -> BoardPose: ...
    def __init__(self, **fields: Any) -> None: ...

class CalibrationOptions:
    """Settings of calibrate_camera."""
    _fields: Tuple[str, ...]
    metres_per_pixel: float
    flags: int
    min_markers_per_view: int
    outlier_threshold: float
    def __init__(
        self, *, metres_per_pixel: float = 0, flags: int = 0, min_markers_per_view: int = 4,
        outlier_threshold: float = 2.0,
    ) -> None: ...

class CalibrationView:
    """What calibration made of one view."""
    _fields: Tuple[str, ...]
    @property
    def used(self) -> bool: ...
    @property
    def corners(self) -> int: ...
    @property
    def rejected_ids(self) -> List[int]: ...
    @property
    def rms_error(self) -> float: ...
    @property
    def pose(self) -> Pose: ...
    def __init__(self, **fields: Any) -> None: ...

class Calibration:
    """Result of calibrate_camera."""
    _fields: Tuple[str, ...]
    @property
    def camera(self) -> Camera: ...
    @property
    def rms_error(self) -> float: ...
    @property
    def views(self) -> List[CalibrationView]: ...
    @property
    def flags(self) -> int: ...
    @property
    def board_grid(self) -> _Size: ...
    @property
    def marker_side(self) -> float: ...
    def __init__(self, **fields: Any) -> None: ...

def estimate_marker_pose(
    detection: Detection, marker_side: float, camera: Camera, image_size: _Size,
    previous: Union[PreviousPose, Pose, None] = None,
) -> MarkerPose:
    """Both planar solutions of one marker's pose; releases the GIL."""

def estimate_marker_poses(
    detections: Sequence[Detection], marker_side: float, camera: Camera, image_size: _Size
) -> List[MarkerPose]: ...

def estimate_board_pose(
    detections: Sequence[Detection], board: BoardConfiguration, camera: Camera, image_size: _Size,
    options: Optional[BoardPoseOptions] = None, previous: Union[PreviousPose, Pose, None] = None,
) -> BoardPose:
    """A board's pose from its detected markers; empty when none is seen."""

def predict_board_markers(
    board: BoardConfiguration, pose: Pose, camera: Camera, options: Optional[BoardPoseOptions] = None
) -> _Float32:
    """(N, 4, 2) image corners of every board marker at pose."""

def read_marker_in_quad(image: _Image, quad: Any, allowed_ids: Sequence[int]) -> Optional[Detection]: ...

def detect_board(
    image: _Image, detections: Sequence[Detection], board: BoardConfiguration, camera: Camera,
    options: Optional[BoardPoseOptions] = None, previous: Union[PreviousPose, Pose, None] = None,
) -> BoardDetection:
    """Board pose, then a search for the missing board markers where the pose predicts them."""

def outset_corners(corners: Any, outward: float) -> _Float32: ...
def project_points(points: Any, pose: Pose, camera: Camera) -> _Float64: ...
def to_classic_frame(pose: Pose) -> Pose: ...
def from_classic_frame(classic: Pose) -> Pose: ...
def classic_frame_to_pose_frame() -> _Float64: ...
def rotation_distance_deg(a: Pose, b: Pose) -> float: ...

def calibrate_camera(
    views: Sequence[Sequence[Detection]], board: BoardConfiguration, image_size: _Size,
    options: Optional[CalibrationOptions] = None,
) -> Calibration:
    """A camera from views of a board of markers; releases the GIL."""

def save_calibration(path: _Path, calibration: Calibration) -> None: ...

class IdSeparation(enum.IntEnum):
    MIRROR_SAFE = 0
    TURNS_ONLY = 1

def separated_ids(distance: int, separation: IdSeparation = IdSeparation.MIRROR_SAFE) -> List[int]:
    """Ids at least `distance` data cells apart in every rotation (and, mirror-safe, from every mirror image)."""

def id_set_distance(ids: Sequence[int]) -> int: ...
def mirror_safe_ids(distance: int) -> List[int]: ...
def id_set_mirror_distance(ids: Sequence[int]) -> int: ...
def turn_ambiguous_ids() -> List[int]: ...
def mirror_ambiguous_ids() -> List[int]: ...
def is_mirror_ambiguous(id: int) -> bool: ...

class MarkerGeometry:
    """The layout of a printed marker of `side` pixels."""
    def __init__(self, side: int) -> None: ...
    @property
    def side(self) -> int: ...
    @property
    def cell(self) -> int: ...
    @property
    def far_border(self) -> int: ...
    def data_cell(self, row: int, col: int) -> Tuple[int, int, int, int]: ...
    def label_origin(self) -> Tuple[int, int]: ...
    def label_scale(self) -> float: ...
    @staticmethod
    def label_font() -> int: ...
    @staticmethod
    def label_text(id: int) -> str: ...

def draw_axes(image: _Image, camera: Camera, pose: Pose, length: float, thickness: int = 2) -> None:
    """Draws the pose's axes into a (H, W, 3) BGR uint8 array in place."""

def draw_board_outline(
    image: _Image, camera: Camera, pose: Pose, board: BoardConfiguration,
    options: Optional[BoardPoseOptions] = None, colour: Sequence[float] = (0, 255, 255), thickness: int = 2,
) -> None:
    """Draws the board's outline into a (H, W, 3) BGR uint8 array in place."""
