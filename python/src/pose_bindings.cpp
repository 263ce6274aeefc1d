// The pose side of the application interface: Camera, marker and board
// poses, detect_board and calibration.
#include <optional>
#include <string>

#include "bindings.h"
#include "boardpose.h"
#include "calibration.h"
#include "cameraparameters.h"
#include "errors.h"
#include "records.h"

namespace velmo_py {

namespace {

using velmo::BoardDetection;
using velmo::BoardPose;
using velmo::BoardPoseOptions;
using velmo::Calibration;
using velmo::CalibrationOptions;
using velmo::CalibrationView;
using velmo::Camera;
using velmo::Detection;
using velmo::MarkerPose;
using velmo::PlanarPose;
using velmo::Pose;
using velmo::PreviousPose;

// ----- field tables ------------------------------------------------------------
// One line per field: Python name, C++ member, help. A field added to a C++
// record is one line here and one in __init__.pyi.

#define VELMO_POSE_FIELDS(X)                                                                              \
    X(rvec, rvec, "Rotation, axis-angle (3,) float64: maps the pose frame to the camera frame.")          \
    X(tvec, tvec, "Translation (3,) float64, in the unit of the size given (metres).")                    \
    X(reprojection_error, reprojectionError, "RMS reprojection error of the points solved from, pixels.") \
    X(covariance, covariance,                                                                             \
      "(6, 6) float64: covariance of the pose's error, rotation first (radians: a small rotation about "  \
      "the camera's axes, applied after R), then translation (camera frame, metres); see Pose::covariance.")

// Each list takes as X the name of a macro with three parameters: Python name, C++ member and
// help. A list names no record type, so this one can serve both MarkerPose and BoardPose. For
// ambiguity, errors of 0.2 and 0.8 pixels give 0.25, a clear choice, while 0.5 and 0.5 give 1.
#define VELMO_PLANAR_FIELDS(X)                                                                                 \
    X(solutions, solutions, "One or two Pose, the smaller reprojection error first; empty: nothing to solve.") \
    X(ambiguity, ambiguity,                                                                                    \
      "Best error divided by the second's, 0 to 1: near 1 the corners cannot tell the two solutions apart.")   \
    X(chosen, chosen, "Index of the solution to use: 0 unless a previous pose chose the other.")

// Passing X on splices the shared planar fields in behind the id. No comma stands between the
// entries, because VELMO_FIELD_ENTRY brings its own.
#define VELMO_MARKER_POSE_FIELDS(X) X(id, id, "Marker id of the detection posed.") VELMO_PLANAR_FIELDS(X)

// The indices count positions in the list of detections the pose was solved from. For the pose
// inside a BoardDetection that list is its `markers`, not the detections the caller passed in.
#define VELMO_BOARD_POSE_FIELDS(X)                                                                              \
    VELMO_PLANAR_FIELDS(X)                                                                                      \
    X(inliers, inliers, "Indices into the detections given of the board markers the pose rests on, ascending.") \
    X(outliers, outliers, "Indices of the board markers detected that disagree with the pose.")                 \
    X(rms_error, rmsError, "RMS reprojection error of the inliers' corners at the chosen pose, pixels.")

// With the default tolerance of 1 and a best error of 0.4 pixels, a second solution at 1.2 is
// still eligible, being 0.8 worse, and is taken if its rotation is nearer to the previous one. At
// 1.5 it is 1.1 worse, and the best solution stays.
#define VELMO_PREVIOUS_POSE_FIELDS(X)                                                                        \
    X(pose, pose, "The pose of the same marker or board in the last frame.")                                 \
    X(tolerance, tolerance,                                                                                  \
      "The solution nearer that rotation is chosen while its error exceeds the best's by at most this many " \
      "pixels. Default 1.")

// For a board laid out in pixels the scale is the printed length divided by the layout length: a
// marker 200 units wide that is printed 0.05 m wide needs 0.05 / 200 = 0.00025.
#define VELMO_BOARD_POSE_OPTIONS_FIELDS(X)                                                                     \
    X(metres_per_pixel, metresPerPixel,                                                                        \
      "Metres per layout unit of a board in pixels (BoardConfiguration.PIX); required for PIX, 0 for a board " \
      "in metres. Default 0.")                                                                                 \
    X(inlier_threshold, inlierThreshold,                                                                       \
      "A detected marker belongs to the pose when each of its corners reprojects within this many pixels. "    \
      "Default 3.")

// The ids in found_ids also occur among `markers`, so they tell which entries came from the search
// and not from the caller.
#define VELMO_BOARD_DETECTION_FIELDS(X)                                                     \
    X(markers, markers,                                                                     \
      "The board markers: those given that are on the board, then those the search found; " \
      "sorted by id.")                                                                      \
    X(found_ids, foundIds, "Ids of the markers the search found.")                          \
    X(pose, pose, "The BoardPose from `markers` (its indices refer to `markers`).")

// The thresholds work at different levels: min_markers_per_view drops whole views,
// outlier_threshold single markers. At four corners a marker, the default minimum of 4 markers
// means at least 16 corners for a view to take part.
#define VELMO_CALIBRATION_OPTIONS_FIELDS(X)                                                                  \
    X(metres_per_pixel, metresPerPixel,                                                                      \
      "Metres per layout unit of a board in pixels (see BoardPoseOptions). "                                 \
      "Default 0.")                                                                                          \
    X(flags, flags,                                                                                          \
      "cv::calibrateCamera flags as they are: 0 gives 5 coefficients, CALIB_RATIONAL_MODEL "                 \
      "(16384) 8. Default 0.")                                                                               \
    X(min_markers_per_view, minMarkersPerView,                                                               \
      "A view takes part when it shows this many board markers. "                                            \
      "Default 4.")                                                                                          \
    X(outlier_threshold, outlierThreshold,                                                                   \
      "After a first solution, markers with a corner farther than this many pixels from its projection are " \
      "left out; 0 keeps all. Default 2.")

// A view left out still has its entry, with `used` false, so position i in the result always
// belongs to view i of the input.
#define VELMO_CALIBRATION_VIEW_FIELDS(X)                                                             \
    X(used, used, "False when the view showed too few board markers and was left out.")              \
    X(corners, corners, "Board corners the view took part with (four per marker); 0 when not used.") \
    X(rejected_ids, rejectedIds, "Ids of the view's markers left out as outliers.")                  \
    X(rms_error, rmsError, "RMS reprojection error of the view, pixels (0 when not used).")          \
    X(pose, pose, "The board's Pose in the view.")

#define VELMO_CALIBRATION_FIELDS(X)                                                              \
    X(camera, camera, "The calibrated Camera.")                                                  \
    X(rms_error, rmsError, "RMS reprojection error over all corners of all used views, pixels.") \
    X(views, views, "One CalibrationView per view given, in order.")                             \
    X(flags, flags, "The cv::calibrateCamera flags used.")                                       \
    X(board_grid, boardGrid, "(columns, rows) of the board's marker grid.")                      \
    X(marker_side, markerSide, "Side of the board's markers, metres.")

// An ordered table of a record's fields. Each Field holds a Python name, a help text, a getter and
// a setter, as the entry written out in cameraFields shows.
template <typename Record>
using Fields = std::vector<Field<Record>>;

// Defines a function that returns the field table of one record. Pasting forms the name of the
// entry macro: for Pose the initialiser becomes VELMO_POSE_FIELDS(VELMO_Pose_ENTRY). Record must
// therefore be a bare name, as velmo::Pose could not be pasted, which is one use of the using
// declarations above. The table is a function-local static, built on the first call, and the
// reference stays valid afterwards.
#define VELMO_TABLE(Record, name, LIST)                                   \
    const Fields<Record>& name() {                                        \
        static const Fields<Record> fields{LIST(VELMO_##Record##_ENTRY)}; \
        return fields;                                                    \
    }

// These adapters add the record type and its Python name to the three values a list supplies. A
// new record needs such a line before its VELMO_TABLE, with the type's exact spelling between
// VELMO_ and _ENTRY, otherwise the pasted name does not exist.
#define VELMO_Pose_ENTRY(p, m, d) VELMO_FIELD_ENTRY(Pose, "Pose", p, m, d)
#define VELMO_MarkerPose_ENTRY(p, m, d) VELMO_FIELD_ENTRY(MarkerPose, "MarkerPose", p, m, d)
#define VELMO_BoardPose_ENTRY(p, m, d) VELMO_FIELD_ENTRY(BoardPose, "BoardPose", p, m, d)
#define VELMO_PreviousPose_ENTRY(p, m, d) VELMO_FIELD_ENTRY(PreviousPose, "PreviousPose", p, m, d)
#define VELMO_BoardPoseOptions_ENTRY(p, m, d) VELMO_FIELD_ENTRY(BoardPoseOptions, "BoardPoseOptions", p, m, d)
#define VELMO_BoardDetection_ENTRY(p, m, d) VELMO_FIELD_ENTRY(BoardDetection, "BoardDetection", p, m, d)
#define VELMO_CalibrationOptions_ENTRY(p, m, d) VELMO_FIELD_ENTRY(CalibrationOptions, "CalibrationOptions", p, m, d)
#define VELMO_CalibrationView_ENTRY(p, m, d) VELMO_FIELD_ENTRY(CalibrationView, "CalibrationView", p, m, d)
#define VELMO_Calibration_ENTRY(p, m, d) VELMO_FIELD_ENTRY(Calibration, "Calibration", p, m, d)

// Each line defines one accessor function. kwargsConstructor takes such a function by pointer,
// while bindFields takes the table it returns.
VELMO_TABLE(Pose, poseFields, VELMO_POSE_FIELDS)
VELMO_TABLE(MarkerPose, markerPoseFields, VELMO_MARKER_POSE_FIELDS)
VELMO_TABLE(BoardPose, boardPoseFields, VELMO_BOARD_POSE_FIELDS)
VELMO_TABLE(PreviousPose, previousPoseFields, VELMO_PREVIOUS_POSE_FIELDS)
VELMO_TABLE(BoardPoseOptions, boardPoseOptionsFields, VELMO_BOARD_POSE_OPTIONS_FIELDS)
VELMO_TABLE(BoardDetection, boardDetectionFields, VELMO_BOARD_DETECTION_FIELDS)
VELMO_TABLE(CalibrationOptions, calibrationOptionsFields, VELMO_CALIBRATION_OPTIONS_FIELDS)
VELMO_TABLE(CalibrationView, calibrationViewFields, VELMO_CALIBRATION_VIEW_FIELDS)
VELMO_TABLE(Calibration, calibrationFields, VELMO_CALIBRATION_FIELDS)

/// Distortion coefficients from None (none) or an array-like of numbers of
/// any shape (a 1 x N or N x 1 matrix as files hold them), in storage order.
std::vector<double> distortionFrom(const py::handle& obj) {
    // None and an empty array both give an empty vector, which stands for a camera without
    // distortion.
    if (obj.is_none()) return {};
    // Text has to be refused by name, because numpy would parse it: converted to float64, the
    // string "0.1" becomes a valid array of one number.
    if (py::isinstance<py::str>(obj) || py::isinstance<py::bytes>(obj))
        throw py::type_error("distortion must be an array of numbers, not str");
    // The flags ask for contiguous float64 in row order, converting other number types and layouts
    // where needed. The copy below relies on this, as it walks the memory from start to end: a 5 x
    // 1 matrix of int gives five doubles.
    py::array_t<double, py::array::c_style | py::array::forcecast> a =
        py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(obj);
    // ensure reports failure by a null array and does not throw. No Python error may be left
    // pending when the clearer TypeError is raised.
    if (!a) {
        PyErr_Clear();
        throw py::type_error("distortion must be an array of numbers, not " +
                             std::string(py::str(py::type::handle_of(obj).attr("__name__"))));
    }
    // Copies the numbers out, since the array may be freed when `a` goes out of scope. The count
    // is not judged here; only the conversion is.
    return std::vector<double>(a.data(), a.data() + a.size());
}

// The camera's distortion is a numpy array of float64 (a list in C++ terms).
const Fields<Camera>& cameraFields() {
    // Written out and not made by VELMO_TABLE, because distortion needs its own getter and setter
    // to appear as a numpy array and accept any shape. VELMO_FIELD_ENTRY ends in a comma, so
    // Field<Camera> follows it directly and one more comma there would not compile.
    static const Fields<Camera> fields{
        VELMO_FIELD_ENTRY(Camera, "Camera", camera_matrix, matrix,
                          "(3, 3) float64: fx, 0, cx; 0, fy, cy; 0, 0, 1 (pixels).") Field<Camera>{
            "distortion", "1-D float64: the distortion coefficients in OpenCV's order; 0, 4, 5, 8, 12 or 14 values.",
            [](const Camera& c) -> py::object { return doubleArray(c.distortion.data(), c.distortion.size()); },
            [](Camera& c, const py::handle& v) { c.distortion = distortionFrom(v); }},
        VELMO_FIELD_ENTRY(Camera, "Camera", image_size, imageSize,
                          "(width, height) of the images the calibration belongs to, pixels.")};
    return fields;
}

// ----- arguments -----------------------------------------------------------------

/// A PreviousPose argument: None, a PreviousPose, or a Pose (default tolerance).
std::optional<PreviousPose> previousFrom(const py::object& obj) {
    if (obj.is_none()) return std::nullopt;
    // The cast copies the record, so the value used later without the GIL does not depend on the
    // Python object.
    if (py::isinstance<PreviousPose>(obj)) return obj.cast<PreviousPose>();
    // Only the pose is given, so the tolerance keeps the default set in the C++ record.
    if (py::isinstance<Pose>(obj)) return PreviousPose{obj.cast<Pose>()};
    throw py::type_error("previous must be PreviousPose, Pose or None, not " +
                         std::string(py::str(py::type::handle_of(obj).attr("__name__"))));
}

/// An image size argument: a (width, height) pair of int.
cv::Size imageSizeFrom(const py::handle& obj, const char* name = "image_size") {
    // The order is width first, the reverse of a numpy shape: an image array of shape (480, 640,
    // 3) has the size (640, 480). `name` is the argument's name in the caller's signature, so that
    // the message fits functions that call it `size`.
    cv::Size size;
    if (!fromPython(obj, size))
        throw py::type_error(std::string(name) + " must be a (width, height) pair of int, not " +
                             std::string(py::str(py::type::handle_of(obj).attr("__name__"))));
    return size;
}

// Copies the detections into C++ storage, which the solvers need because they run without the GIL.
// Indices in a resulting BoardPose count positions in this sequence.
std::vector<Detection> detectionsFrom(const py::handle& obj, const char* name) {
    std::vector<Detection> out;
    if (!fromPython(obj, out)) throw py::type_error(std::string(name) + " must be a sequence of Detection");
    return out;
}

/// Four corners from a (4, 2) array-like; ValueError naming `name` otherwise.
std::array<cv::Point2f, 4> quadFrom(const py::handle& obj, const std::string& name) {
    std::vector<cv::Point2f> points;
    // A wrong shape and a wrong number of points should read the same to the caller. The
    // ValueError of pointsFromArray is dropped and the list emptied, so the size test below raises
    // the one message for both; other exceptions pass through.
    try {
        points = pointsFromArray(obj, name);
    } catch (const py::value_error&) {
        points.clear();
    }
    if (points.size() != 4) throw py::value_error(name + " must be a (4, 2) array of numbers");
    std::array<cv::Point2f, 4> quad;
    // The copy has no bound of its own and fits only because the size was just checked to be
    // exactly four.
    std::copy(points.begin(), points.end(), quad.begin());
    return quad;
}

// ----- bindings ------------------------------------------------------------------

template <typename Record, typename Class>
void kwargsConstructor(Class& cls, const Fields<Record>& (*fields)(), const char* name) {
    // The lambda keeps the table function and the name pointer for as long as the class exists, so
    // `name` must be a string literal or live equally long. The table is fetched on each
    // construction by calling `fields`. The help text may be a temporary, because pybind11 copies
    // it while defining the constructor.
    cls.def(py::init([fields, name](const py::kwargs& kwargs) { return recordFromDict(fields(), kwargs, name); }),
            (std::string(name) + "(**fields): every field by keyword; unknown names raise TypeError.").c_str());
}

void bindCamera(py::module_& m) {
    py::class_<Camera> cls(m, "Camera",
                           "A calibrated camera for the pose functions: camera_matrix (3, 3) float64, every "
                           "distortion coefficient (OpenCV's order) and the image size it belongs to. Pixel (c, r) "
                           "has its centre at (c, r).");
    cls.def(py::init([](const py::handle& matrix, const py::handle& distortion, const py::handle& size) {
                cv::Matx33d k;
                // An argument that is no 3 x 3 array of numbers is a ValueError from here, whereas
                // a well-formed matrix with unusable values is refused by the Camera constructor
                // with velmo.Error.
                if (!fromPython(matrix, k)) throw py::value_error("camera_matrix must be a (3, 3) array of numbers");
                return Camera(k, distortionFrom(distortion), imageSizeFrom(size));
            }),
            py::arg("camera_matrix"), py::arg("distortion"), py::arg("image_size"),
            "Camera(camera_matrix, distortion, image_size): checked at once (velmo.Error for fx or fy not positive, "
            "a last row other than 0 0 1, a distortion count other than 0, 4, 5, 8, 12, 14, or no area).");
    bindFields(cls, cameraFields(), "Camera", true);
    cls.def_static(
           "from_file",
           [](const py::handle& path) {
               const std::string file = pathFrom(path);
               // Tests for a missing file first, so that Python can raise MissingFile for it and
               // keep velmo.Error for a file that exists but cannot be used.
               requireExisting(file, "camera file " + file + " cannot be opened", cv::Error::StsParseError,
                               "velmo::Camera::fromFile");
               return Camera::fromFile(file);
           },
           py::arg("path"),
           "Reads a YAML or XML camera file (image_width, image_height, camera_matrix, "
           "distortion_coefficients), keeping every coefficient; velmo.MissingFile (a FileNotFoundError) "
           "when there is no such file, velmo.Error naming the file and key.")
        .def_static("from_classic", &Camera::fromClassic, py::arg("classic"),
                    "The camera of a valid CameraParameters record.")
        .def(
            "scaled_to",
            [](const Camera& c, const py::handle& size) { return c.scaledTo(imageSizeFrom(size, "size")); },
            py::arg("size"),
            "The same camera for images resized to `size` (width, height), same aspect ratio within a pixel, "
            "else velmo.Error naming both sizes.")
        .def(
            "for_image",
            [](const Camera& c, const py::handle& size) { return c.forImage(imageSizeFrom(size, "size")); },
            py::arg("size"), "This camera when `size` is its image size, else scaled_to(size).")
        .def("check", &Camera::check, "Raises velmo.Error for a camera no pose can use.");
}

// Adds the two accessors shared by the records that carry planar solutions; any Record with pose()
// and empty() will do. The lambdas return by value, so Python gets a copy of the chosen Pose and
// changing it leaves `solutions` as it was.
template <typename Record, typename Class>
void planarMethods(Class& cls) {
    cls.def(
           "pose", [](const Record& p) { return p.pose(); }, "solutions[chosen]; velmo.Error when empty.")
        .def(
            "empty", [](const Record& p) { return p.empty(); }, "True when there was nothing to solve.");
}

// Each class gets its keyword constructor and its attributes from the same field table, so the
// names accepted by the one and offered by the other cannot differ. Pose comes first, as the
// records after it contain poses.
void bindPoseRecords(py::module_& m) {
    py::class_<Pose> pose(m, "Pose",
                          "One rigid pose: a point X of the pose frame maps to R X + t in the camera frame.");
    kwargsConstructor(pose, poseFields, "Pose");
    bindFields(pose, poseFields(), "Pose", true);
    // Both methods compute their result from the pose on each call and store nothing. matrix()
    // relies on cv::Matx keeping its elements row by row: the 16 doubles reshape directly to 4 x
    // 4, with the translation at positions 3, 7 and 11.
    pose.def(
            "rotation", [](const Pose& p) { return toPython(p.rotation()); }, "R as a (3, 3) float64 array.")
        .def(
            "matrix", [](const Pose& p) { return doubleArray(p.matrix().val, 16).attr("reshape")(4, 4); },
            "[R t; 0 0 0 1] as a (4, 4) float64 array.");

    py::class_<MarkerPose> marker(m, "MarkerPose",
                                  "Both solutions of a marker's planar pose problem, best first, and which to use.");
    kwargsConstructor(marker, markerPoseFields, "MarkerPose");
    bindFields(marker, markerPoseFields(), "MarkerPose", false);
    // The type has to be written out, because Record appears only inside the lambdas and cannot be
    // deduced from the argument.
    planarMethods<MarkerPose>(marker);

    py::class_<BoardPose> board(m, "BoardPose", "A board's pose from the corners of the markers that agree with it.");
    kwargsConstructor(board, boardPoseFields, "BoardPose");
    bindFields(board, boardPoseFields(), "BoardPose", false);
    planarMethods<BoardPose>(board);

    py::class_<PreviousPose> previous(m, "PreviousPose",
                                      "Last frame's pose, to choose between two ambiguous solutions.");
    kwargsConstructor(previous, previousPoseFields, "PreviousPose");
    bindFields(previous, previousPoseFields(), "PreviousPose", true);

    py::class_<BoardPoseOptions> options(m, "BoardPoseOptions", "Settings of a board pose.");
    kwargsConstructor(options, boardPoseOptionsFields, "BoardPoseOptions");
    bindFields(options, boardPoseOptionsFields(), "BoardPoseOptions", true);

    py::class_<BoardDetection> detection(m, "BoardDetection", "A board's markers in one image and its pose.");
    kwargsConstructor(detection, boardDetectionFields, "BoardDetection");
    bindFields(detection, boardDetectionFields(), "BoardDetection", false);
}

// Follows the pattern of bindPoseRecords: one table feeds both the constructor and the attributes
// of each class.
void bindCalibrationRecords(py::module_& m) {
    py::class_<CalibrationOptions> options(m, "CalibrationOptions", "Settings of calibrate_camera.");
    kwargsConstructor(options, calibrationOptionsFields, "CalibrationOptions");
    bindFields(options, calibrationOptionsFields(), "CalibrationOptions", true);

    py::class_<CalibrationView> view(m, "CalibrationView", "What calibration made of one view.");
    kwargsConstructor(view, calibrationViewFields, "CalibrationView");
    bindFields(view, calibrationViewFields(), "CalibrationView", false);

    py::class_<Calibration> calibration(m, "Calibration", "Result of calibrate_camera.");
    kwargsConstructor(calibration, calibrationFields, "Calibration");
    bindFields(calibration, calibrationFields(), "Calibration", false);
}

// Shows the pattern of the solver wrappers: everything that reads a Python object happens first,
// then the GIL is released for the computation. The result is a C++ record, which pybind11
// converts only after the function has returned and the GIL is held again.
MarkerPose markerPose(const Detection& d, double side, const Camera& camera, const py::handle& size,
                      const py::object& previous) {
    const cv::Size imageSize = imageSizeFrom(size);
    const std::optional<PreviousPose> prev = previousFrom(previous);
    py::gil_scoped_release nogil;
    // The library takes the previous pose as a pointer, null for none. It points into the local
    // `prev`, which outlives the call.
    return velmo::estimateMarkerPose(d, side, camera, imageSize, prev ? &*prev : nullptr);
}

// Takes no previous pose, since one PreviousPose describes a single marker and could not serve a
// whole list.
std::vector<MarkerPose> markerPoses(const py::handle& detections, double side, const Camera& camera,
                                    const py::handle& size) {
    const std::vector<Detection> found = detectionsFrom(detections, "detections");
    const cv::Size imageSize = imageSizeFrom(size);
    py::gil_scoped_release nogil;
    return velmo::estimateMarkerPoses(found, side, camera, imageSize);
}

BoardPose boardPose(const py::handle& detections, const velmo::BoardConfiguration& board, const Camera& camera,
                    const py::handle& size, const py::object& options, const py::object& previous) {
    const std::vector<Detection> found = detectionsFrom(detections, "detections");
    const cv::Size imageSize = imageSizeFrom(size);
    // The options are converted while the GIL is still held, like the other arguments; moving this
    // below the release would touch Python objects without the lock.
    const BoardPoseOptions o = optionalRecord<BoardPoseOptions>(options, "options", "BoardPoseOptions");
    const std::optional<PreviousPose> prev = previousFrom(previous);
    py::gil_scoped_release nogil;
    return velmo::estimateBoardPose(found, board, camera, imageSize, o, prev ? &*prev : nullptr);
}

// Asks for no image size, unlike the pose estimators, because the image itself is at hand. `arg`
// stays in scope for the whole call, so the pixels remain available during the search.
BoardDetection detectBoard(const py::handle& image, const py::handle& detections,
                           const velmo::BoardConfiguration& board, const Camera& camera, const py::object& options,
                           const py::object& previous) {
    ImageArg arg = imageFromArray(image);
    const std::vector<Detection> found = detectionsFrom(detections, "detections");
    const BoardPoseOptions o = optionalRecord<BoardPoseOptions>(options, "options", "BoardPoseOptions");
    const std::optional<PreviousPose> prev = previousFrom(previous);
    py::gil_scoped_release nogil;
    // The reader passed is the C++ function, named with its namespace to keep it apart from the
    // wrapper of the same name below. The wrapper works on Python objects and could not run here,
    // where the GIL is released.
    return velmo::detectBoard(arg.mat, found, board, camera, o, velmo::readMarkerInQuad, prev ? &*prev : nullptr);
}

py::object readMarkerInQuad(const py::handle& image, const py::handle& quad, const std::vector<int>& allowedIds) {
    ImageArg arg = imageFromArray(image);
    const std::array<cv::Point2f, 4> corners = quadFrom(quad, "quad");
    // Declared outside the block so that the result survives it. The block ends the release of the
    // GIL before py::cast or py::none creates a Python object, which the wrappers returning a
    // plain C++ record need not arrange.
    std::optional<Detection> found;
    {
        py::gil_scoped_release nogil;
        found = velmo::readMarkerInQuad(arg.mat, corners, allowedIds);
    }
    return found ? py::cast(*found) : py::none();
}

Calibration calibrate(const py::handle& views, const velmo::BoardConfiguration& board, const py::handle& size,
                      const py::object& options) {
    // The outer vector has one entry per image and the inner one that image's detections. A flat
    // list of Detection is therefore refused with a TypeError instead of being taken for a single
    // view.
    std::vector<std::vector<Detection>> all;
    if (!fromPython(views, all)) throw py::type_error("views must be a sequence of sequences of Detection");
    const cv::Size imageSize = imageSizeFrom(size);
    const CalibrationOptions o = optionalRecord<CalibrationOptions>(options, "options", "CalibrationOptions");
    py::gil_scoped_release nogil;
    return velmo::calibrateCamera(all, board, imageSize, o);
}

void bindPoseFunctions(py::module_& m) {
    m.def("estimate_marker_pose", &markerPose, py::arg("detection"), py::arg("marker_side"), py::arg("camera"),
          py::arg("image_size"), py::arg("previous") = py::none(),
          "Pose of one Detection of side `marker_side` (metres: tvec comes out in it) in an image of `image_size` "
          "(width, height; the camera is scaled to it): a MarkerPose with both planar solutions, refined, best "
          "first. `previous` (PreviousPose or Pose) may choose the other solution. Releases the GIL.");
    m.def("estimate_marker_poses", &markerPoses, py::arg("detections"), py::arg("marker_side"), py::arg("camera"),
          py::arg("image_size"), "estimate_marker_pose for every detection, in order: a list of MarkerPose.");
    m.def("estimate_board_pose", &boardPose, py::arg("detections"), py::arg("board"), py::arg("camera"),
          py::arg("image_size"), py::arg("options") = py::none(), py::arg("previous") = py::none(),
          "Pose of a BoardConfiguration from the detections of its markers (others are ignored): a BoardPose, "
          "empty when no board marker was detected. Releases the GIL.");
    // Runs with the GIL held throughout, since the options are converted and the array built
    // within one expression.
    m.def(
        "predict_board_markers",
        [](const velmo::BoardConfiguration& board, const Pose& pose, const Camera& camera, const py::object& options) {
            return quadsArray(velmo::predictBoardMarkers(
                board, pose, camera, optionalRecord<BoardPoseOptions>(options, "options", "BoardPoseOptions")));
        },
        py::arg("board"), py::arg("pose"), py::arg("camera"), py::arg("options") = py::none(),
        "Image corners of every board marker at `pose`: an (N, 4, 2) float32 array in board order.");
    m.def("read_marker_in_quad", &readMarkerInQuad, py::arg("image"), py::arg("quad"), py::arg("allowed_ids"),
          "The default marker reader of detect_board: the Detection of a marker with one of `allowed_ids` inside "
          "the (4, 2) quadrilateral `quad` of `image`, or None.");
    m.def("detect_board", &detectBoard, py::arg("image"), py::arg("detections"), py::arg("board"), py::arg("camera"),
          py::arg("options") = py::none(), py::arg("previous") = py::none(),
          "Poses the board, looks for each board marker that is not an inlier where the pose predicts it (the "
          "default reader, read_marker_in_quad) and poses the board again: a BoardDetection. `image` is the "
          "image the detections came from. Releases the GIL.");
    // A square with corners at (10, 10) and (20, 20) moved outward by 0.5 has them at (9.5, 9.5)
    // and (20.5, 20.5). The sides are moved, not the corners, so in a slanted quadrilateral a
    // sharp corner travels farther than a blunt one.
    m.def(
        "outset_corners",
        [](const py::handle& corners, double outward) {
            return toPython(velmo::outsetCorners(quadFrom(corners, "corners"), outward));
        },
        py::arg("corners"), py::arg("outward"),
        "The (4, 2) corners of the quadrilateral whose sides lie `outward` pixels outside those of `corners`; "
        "0.5 takes LINES corners to the printed edge.");
    m.def(
        "project_points",
        [](const py::handle& points, const Pose& pose, const Camera& camera) {
            // The coordinates pass through float before they are widened to double, so the input
            // carries about seven significant digits although the result is float64.
            const std::vector<cv::Point3f> p3 = points3FromArray(points, "points");
            const std::vector<cv::Point3d> pts(p3.begin(), p3.end());
            const std::vector<cv::Point2d> image = velmo::projectPoints(pts, pose, camera);
            // No points give an array of shape (0, 2), not None, so callers can index the columns
            // in every case.
            py::array_t<double> out({static_cast<py::ssize_t>(image.size()), py::ssize_t(2)});
            // This view skips bounds checks. The loop stays inside because the array was created
            // from image.size() with two columns.
            auto v = out.mutable_unchecked<2>();
            for (size_t i = 0; i < image.size(); ++i) v(i, 0) = image[i].x, v(i, 1) = image[i].y;
            return out;
        },
        py::arg("points"), py::arg("pose"), py::arg("camera"),
        "Image points (N, 2) float64 of the (N, 3) points of a posed frame, with distortion.");
    // S takes classic-frame coordinates to pose-frame ones, so a classic point X lands at R S X +
    // t in the camera. As S is a pure rotation about the shared origin, only the rotation has to
    // change.
    m.def("to_classic_frame", &velmo::toClassicFrame, py::arg("pose"),
          "The same pose in the classic marker frame (Marker.calculateExtrinsics): rotation R S.");
    m.def("from_classic_frame", &velmo::fromClassicFrame, py::arg("classic"), "Inverse of to_classic_frame.");
    m.def(
        "classic_frame_to_pose_frame", [] { return toPython(velmo::classicFrameToPoseFrame()); },
        "S, the (3, 3) rotation from classic-frame to pose-frame coordinates.");
    // Compares rotations only, so two poses with different translations can be 0 apart. Turns of
    // 10 and 350 degrees about the same axis differ by 20 degrees, not 340.
    m.def("rotation_distance_deg", &velmo::rotationDistanceDeg, py::arg("a"), py::arg("b"),
          "Angle between the rotations of two poses, degrees.");
}

void bindCalibrationFunctions(py::module_& m) {
    m.def("calibrate_camera", &calibrate, py::arg("views"), py::arg("board"), py::arg("image_size"),
          py::arg("options") = py::none(),
          "Calibrates a camera from views of a board of markers: `views` holds the detections of each image "
          "(corners at the printed edge: outset_corners(d.corners, 0.5) for LINES corners), `image_size` the "
          "images' (width, height). A Calibration; velmo.Error for fewer than three usable views. Releases the GIL.");
    // pathFrom accepts the path argument as the reading functions do, and the file type follows
    // from the name: .yml or .xml, for instance.
    m.def(
        "save_calibration",
        [](const py::handle& path, const Calibration& c) { velmo::saveCalibration(pathFrom(path), c); },
        py::arg("path"), py::arg("calibration"),
        "Writes the calibration in the layout of OpenCV's calibration sample (YAML or XML by the extension); "
        "Camera.from_file and CameraParameters.readFromXMLFile read it.");
}

}  // namespace

// The classes are registered before the functions that use them, because pybind11 writes each
// signature into the help text while defining it and would show raw C++ type names for classes it
// does not know yet.
void bindPoses(py::module_& m) {
    bindCamera(m);
    bindPoseRecords(m);
    bindCalibrationRecords(m);
    bindPoseFunctions(m);
    bindCalibrationFunctions(m);
}

}  // namespace velmo_py
