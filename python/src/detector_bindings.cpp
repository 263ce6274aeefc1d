// The application interface: DetectorOptions, Detector, Detection, DetectionDebug.
#include <cctype>
#include <chrono>
#include <string>

#include "bindings.h"
#include "detector.h"
#include "records.h"

namespace velmo_py {

namespace {

using velmo::Detection;
using velmo::DetectionDebug;
using velmo::Detector;
using velmo::DetectorOptions;

// Every field of the records, one line each: Python name, C++ member, help.
// A field added to a C++ record is one line here and one in __init__.pyi.
#define VELMO_DETECTOR_OPTIONS_FIELDS(X)                                                                               \
    X(min_marker_side, minMarkerSide,                                                                                  \
      "Smallest marker side sought: pixels when above 1, a fraction of the image's larger side when in (0, 1]. "       \
      "Default 12.")                                                                                                   \
    X(max_marker_side, maxMarkerSide,                                                                                  \
      "Largest marker side sought: pixels when above 1, a fraction of the image's larger side when in (0, 1]. "        \
      "Default 1 (the whole image).")                                                                                  \
    X(min_quad_side, minQuadSide,                                                                                      \
      "Shortest side, pixels, a candidate's outline polygon may have (strictly more than this), 0 or more. "           \
      "Default 6.")                                                                                                    \
    X(threshold_method, thresholdMethod, "Binarization of the grey image (ThresholdMethod). Default ADAPTIVE.")        \
    X(threshold_block_size, thresholdBlockSize,                                                                        \
      "Window of the adaptive threshold, pixels, odd, 3 or more. Default 7.")                                          \
    X(threshold_constant, thresholdConstant,                                                                           \
      "ADAPTIVE: how much darker than the window mean a pixel must be; FIXED: the grey level below which a pixel "     \
      "is dark. Default 7.")                                                                                           \
    X(corner_method, cornerMethod, "How the corners of a read marker are placed (CornerMethod). Default EDGES.")       \
    X(view_size, viewSize, "Side of the canonical view a candidate is read from, pixels, 10 or more. Default 56.")     \
    X(read_fitted_edges, readFittedEdges,                                                                              \
      "Read candidates under about 40 pixels from a bilinear view of their line-fitted outline (off: every "           \
      "candidate from the classic view). Default True.")                                                               \
    X(min_border_distance, minBorderDistance,                                                                          \
      "Corners closer than this to the image border are not reported: pixels at 1 or more, a fraction of the "         \
      "image's width and height in (0, 1), 0 no band. Default 2.")                                                     \
    X(threads, threads, "Threads used inside one detect call; 0 means all cores. Default 0.")                          \
    X(allowed_ids, allowedIds, "Ids that may be reported; empty means every id. Default empty.")                       \
    X(min_margin, minMargin, "Smallest read margin (see Detection.margin) a marker must have, 0 to 1. Default 0.")     \
    X(read_cells_from_grey, readCellsFromGrey, "Read candidates from their cells in the grey image. Default True.")    \
    X(max_corrected_cells, maxCorrectedCells, "Misread data cells corrected within separated allowed_ids. Default 0.") \
    X(read_near_pairs, readNearPairs,                                                                                  \
      "Of two candidates whose corners lie within 10 px of each other, read both and keep the one that decodes "       \
      "instead of keeping the larger before reading. Default True.")                                                   \
    X(report_turn_ambiguous_ids, reportTurnAmbiguousIds,                                                               \
      "Report ids whose code repeats under a turn (1023), flagged Detection.turn_ambiguous. Default False.")           \
    X(report_mirror_ambiguous_ids, reportMirrorAmbiguousIds,                                                           \
      "Report ids whose code is its own mirror image (mirror_ambiguous_ids()), flagged "                               \
      "Detection.mirror_ambiguous. Default False.")                                                                    \
    X(read_mirrored, readMirrored,                                                                                     \
      "Read markers seen in a mirror as themselves, flagged Detection.mirrored; off, such reads are dropped. "         \
      "Default False.")                                                                                                \
    X(require_straight_sides, requireStraightSides,                                                                    \
      "Refuse reads whose outline bulges or whose border is not one cell thick (glyphs of text). Default True.")

// Takes a macro as X and expands it once per line, so one list can feed different uses. The
// field's C++ type picks its conversion in fields.h: corners, four points, becomes a (4, 2) array,
// and a Python value with any other number of points is refused.
#define VELMO_DETECTION_FIELDS(X)                                                                            \
    X(id, id, "Marker id, 0 to 1023.")                                                                       \
    X(corners, corners,                                                                                      \
      "(4, 2) float32 array: corners in pixels of the input image, clockwise from the marker's reference "   \
      "corner (the top-left corner of the marker as printed).")                                              \
    X(rotations, rotations, "Clockwise quarter turns that bring the view into reference orientation.")       \
    X(margin, margin,                                                                                        \
      "How clearly the marker was read: the weakest cell's distance from the marker's cell threshold, as a " \
      "fraction of the marker's contrast (0 to 1).")                                                         \
    X(contour_length, contourLength, "Length of the candidate's contour, in pixels of the input image.")     \
    X(turn_ambiguous, turnAmbiguous, "The id's code repeats under a turn: the reference corner is a guess.") \
    X(mirror_ambiguous, mirrorAmbiguous,                                                                     \
      "The id's code is its own mirror image: a mirrored view reads as it, corners in the mirrored order.")  \
    X(mirrored, mirrored, "Read as the mirror image of the id's code; corners in the printed order.")        \
    X(side_residual, sideResidual,                                                                           \
      "RMS distance, pixels, of the edge points along the four sides from the lines fitted to them (edge "   \
      "corners); the corner noise poses estimate their covariance from. 0 when not measured.")

// The image field converts through cv::Mat: from Python, an empty array becomes an empty Mat and
// any other is cloned, so the record owns its pixels and later changes to the array do not reach
// it. The corners need exactly the shape (N, 4, 2).
#define VELMO_DETECTION_DEBUG_FIELDS(X)                                                    \
    X(binary, binary, "Binary image the candidates were searched in (uint8, 255 = dark).") \
    X(rejected, rejected, "(N, 4, 2) float32 array: corners of the candidates that were read and rejected.")

// The field lists pass three arguments, while VELMO_FIELD_ENTRY also wants the record type and its
// name as text. This adapter adds them: X(threads, threads, "...") becomes
// VELMO_FIELD_ENTRY(DetectorOptions, "DetectorOptions", threads, threads, "...").
#define VELMO_OPTIONS_ENTRY(py_name, member, doc) \
    VELMO_FIELD_ENTRY(DetectorOptions, "DetectorOptions", py_name, member, doc)
#define VELMO_DETECTION_ENTRY(py_name, member, doc) VELMO_FIELD_ENTRY(Detection, "Detection", py_name, member, doc)
#define VELMO_DEBUG_ENTRY(py_name, member, doc) \
    VELMO_FIELD_ENTRY(DetectionDebug, "DetectionDebug", py_name, member, doc)

// The one table behind the constructor, the attributes and the keyword changes of Detector. It is
// built at the first call, once even if several threads arrive together, and handed out by
// reference, so callers share it and must not expect a copy.
const std::vector<Field<DetectorOptions>>& optionFields() {
    // The list has no separators between its lines, so the expansion of each entry has to bring
    // its own comma.
    static const std::vector<Field<DetectorOptions>> fields{VELMO_DETECTOR_OPTIONS_FIELDS(VELMO_OPTIONS_ENTRY)};
    return fields;
}

// Same scheme as optionFields; the keyword constructor and bindFields both read this table, so
// they accept and show the same fields.
const std::vector<Field<Detection>>& detectionFields() {
    static const std::vector<Field<Detection>> fields{VELMO_DETECTION_FIELDS(VELMO_DETECTION_ENTRY)};
    return fields;
}

// Same scheme again, for the record that detectDebug fills.
const std::vector<Field<DetectionDebug>>& debugFields() {
    static const std::vector<Field<DetectionDebug>> fields{VELMO_DETECTION_DEBUG_FIELDS(VELMO_DEBUG_ENTRY)};
    return fields;
}

// The C++ names of the fields, to speak of the Python names in messages.
#define VELMO_NAME_PAIR(py_name, member, doc) {#member, #py_name},
// The C++ name comes first because pythonNames searches by it: the line for viewSize gives
// {"viewSize", "view_size"}. The help text is dropped. Coming from the same list as the bindings,
// the pairs cannot drift from the attribute names.
const std::vector<std::pair<std::string, std::string>> kOptionNames{VELMO_DETECTOR_OPTIONS_FIELDS(VELMO_NAME_PAIR)};

// The cast matters: isalnum is undefined for negative values, which a plain char can have for
// bytes outside ASCII. The underscore counts as part of a name; a dot or colon does not, so a name
// after "DetectorOptions." still starts a word.
bool isNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

/// `text` with every C++ field name, alone or after "DetectorOptions::", in its Python form.
std::string pythonNames(std::string text) {
    // The prefix has 17 characters and its replacement 16. The search resumes at the same place,
    // which ends because the new text holds no "::". "DetectorOptions::viewSize" is now
    // "DetectorOptions.viewSize", and the next loop turns it into "DetectorOptions.view_size".
    for (size_t at = text.find("DetectorOptions::"); at != std::string::npos; at = text.find("DetectorOptions::", at))
        text.replace(at, 17, "DetectorOptions.");
    // Each name is sought through the whole message, so a text that speaks of several fields, or
    // of one field twice, is changed throughout.
    for (const auto& [cpp, python] : kOptionNames) {
        size_t at = 0;
        while ((at = text.find(cpp, at)) != std::string::npos) {
            // Only whole words count, so "viewSize" is replaced in "viewSize must be" but not
            // inside "viewSizes". The tests for the start and end of the text come first and keep
            // the neighbour lookups within it.
            const bool whole = (at == 0 || !isNameChar(text[at - 1])) &&
                               (at + cpp.size() == text.size() || !isNameChar(text[at + cpp.size()]));
            if (whole) text.replace(at, cpp.size(), python);
            // Steps past what was just written or skipped. Without this the loop would not end for
            // threads, whose Python name equals its C++ name and would be found again at the same
            // place.
            at += whole ? python.size() : cpp.size();
        }
    }
    return text;
}

/// Checks options as the Detector constructor does, naming the bad field by
/// its Python name (velmo.Error, as the constructor's cv::Exception).
void validate(const DetectorOptions& options) {
    try {
        // Built only for the checks its constructor makes and dropped at once, so the rules stay
        // in one place and are not repeated here.
        Detector check(options);
    } catch (cv::Exception& e) {
        // The translator in errors.cpp takes the Python message from err, so the names have to be
        // changed in this member, not just in the text of what().
        e.err = pythonNames(e.err);
        // what() returns a string composed earlier from err and the other members; this composes
        // it anew so that it agrees with the changed err.
        e.formatMessage();
        // A bare throw passes on the same exception object with its code, by which the translator
        // chooses between velmo.BadValue and velmo.Error.
        throw;
    }
}

// Merges the two ways of giving options to Detector: `options`, or the defaults for None, is the
// base, and the keywords are laid over it. With view_size=80 given, that field is 80 and the
// others keep the base's values. The base is a copy, so the caller's object stays as it was.
// Nothing is checked for range here; the caller runs validate on the result.
DetectorOptions optionsFrom(const py::object& options, const py::kwargs& changes) {
    DetectorOptions o = optionalRecord<DetectorOptions>(options, "options", "DetectorOptions");
    return recordFromDict(optionFields(), changes, "DetectorOptions", o);
}

std::vector<Detection> detect(const Detector& detector, const py::handle& image) {
    // Needs the GIL, as it reads a Python object, so it comes before the release. Being declared
    // before nogil, arg is also destroyed after it, when the GIL is held again.
    ImageArg arg = imageFromArray(image);
    // Held until the function returns or throws. The result is plain C++ data, and pybind11 turns
    // it into Python objects after the GIL is back.
    py::gil_scoped_release nogil;
    return detector.detect(arg.mat);
}

py::tuple detectDebug(const Detector& detector, const py::handle& image) {
    ImageArg arg = imageFromArray(image);
    DetectionDebug debug;
    // Declared outside the block below so that the results outlive the release of the GIL.
    std::vector<Detection> found;
    {
        // The inner block ends the release before make_tuple, which creates Python objects and
        // must hold the GIL.
        py::gil_scoped_release nogil;
        found = detector.detect(arg.mat, debug);
    }
    return py::make_tuple(found, debug);
}

// Seconds of each of `repeats` detect calls made from C++, for the benchmark
// that compares them with calls made from Python.
std::vector<double> timeNativeDetect(const Detector& detector, const py::handle& image, int repeats) {
    // Converted once, ahead of the loop, so the times leave out the array handling that each call
    // from Python pays for.
    ImageArg arg = imageFromArray(image);
    std::vector<double> seconds;
    py::gil_scoped_release nogil;
    // A count of zero or less runs no call and gives an empty list.
    for (int i = 0; i < repeats; ++i) {
        const auto start = std::chrono::steady_clock::now();
        // Storing the size in a volatile keeps the result in use. The returned vector dies at the
        // end of this statement, so freeing it is part of the measured time.
        volatile size_t n = detector.detect(arg.mat).size();
        (void)n;
        // The clock is read before push_back runs, so growth of the vector is not counted in this
        // call's time.
        seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return seconds;
}

// The values are not exported into the module, so Python reaches them through their class, as in
// ThresholdMethod.ADAPTIVE.
void bindEnums(py::module_& m) {
    py::enum_<velmo::ThresholdMethod>(m, "ThresholdMethod",
                                      "How candidates are found: the binarization of the grey image.")
        .value("FIXED", velmo::ThresholdMethod::Fixed, "grey below threshold_constant is dark")
        .value("ADAPTIVE", velmo::ThresholdMethod::Adaptive,
               "darker than the mean of a threshold_block_size window by threshold_constant")
        .value("CANNY", velmo::ThresholdMethod::Canny, "edges");
    py::enum_<velmo::CornerMethod>(m, "CornerMethod", "How the corners of a read marker are placed.")
        .value("NONE", velmo::CornerMethod::None, "the polygon's integer corners")
        .value("HARRIS", velmo::CornerMethod::Harris, "gradient refiner around each corner")
        .value("SUBPIX", velmo::CornerMethod::Subpix, "cv::cornerSubPix around each corner")
        .value("LINES", velmo::CornerMethod::Lines, "least-squares lines through the contour points of each side")
        .value("EDGES", velmo::CornerMethod::Edges, "lines through sub-pixel edge points along each side");
}

void bindOptions(py::module_& m) {
    py::class_<DetectorOptions> cls(m, "DetectorOptions",
                                    "Settings of a Detector, in natural units; keyword arguments set any field and "
                                    "are checked at once (velmo.Error naming the bad field). Defaults suit "
                                    "applications; DetectorOptions.classic() gives the classic detector's settings.");
    // Accepts keywords only; a positional argument matches no signature and raises TypeError. The
    // record is filled first and checked as a whole, so the order of the keywords does not matter.
    cls.def(py::init([](const py::kwargs& kwargs) {
                DetectorOptions o = recordFromDict(optionFields(), kwargs, "DetectorOptions");
                validate(o);
                return o;
            }),
            "DetectorOptions(**fields): every field by keyword; unknown names raise TypeError.");
    bindFields(cls, optionFields(), "DetectorOptions", true);
    cls.def_static("classic", &DetectorOptions::classic,
                   "The classic detector's settings and rules: size bounds as MarkerDetector's defaults, near pairs "
                   "decided by size before reading.");
}

// Both result records can also be built from Python by keyword. Unlike DetectorOptions, they go
// through no validate step.
void bindResults(py::module_& m) {
    py::class_<Detection> detection(m, "Detection", "One marker found in an image.");
    detection.def(
        py::init([](const py::kwargs& kwargs) { return recordFromDict(detectionFields(), kwargs, "Detection"); }));
    bindFields(detection, detectionFields(), "Detection", false);

    py::class_<DetectionDebug> debug(m, "DetectionDebug",
                                     "What one detect call saw, for a person finding out why a marker was missed.");
    debug.def(
        py::init([](const py::kwargs& kwargs) { return recordFromDict(debugFields(), kwargs, "DetectionDebug"); }));
    bindFields(debug, debugFields(), "DetectionDebug", false);
}

void bindDetector(py::module_& m) {
    py::class_<Detector>(m, "Detector",
                         "Finds markers in images. detect keeps no state and releases the GIL: one Detector may serve "
                         "many Python threads at once.")
        .def(py::init([](const py::object& options, const py::kwargs& changes) {
                 DetectorOptions o = optionsFrom(options, changes);
                 // Runs before the real construction so that a bad field is reported by its Python
                 // name; the constructor on its own would name the C++ member.
                 validate(o);
                 return Detector(o);
             }),
             py::arg("options") = py::none(),
             "Detector(options=None, **fields): a detector with `options` (default DetectorOptions()), any field "
             "changed by keyword. Raises velmo.Error naming the first bad field.")
        .def_property_readonly("options", &Detector::options, "A copy of the detector's options.")
        .def("detect", &detect, py::arg("image"),
             "Markers of an image (uint8 numpy array, (H, W) grey or (H, W, 3) BGR, any strides), sorted by id, as "
             "a list of Detection. An empty image gives an empty list.")
        .def("detect_debug", &detectDebug, py::arg("image"),
             "As detect, and what the call saw: a tuple (list of Detection, DetectionDebug).")
        .def("__repr__",
             [](const Detector& d) { return "Detector(" + std::string(py::repr(py::cast(d.options()))) + ")"; })
        .def(py::pickle([](const Detector& d) { return py::make_tuple(d.options()); },
                        [](const py::tuple& t) { return Detector(t[0].cast<DetectorOptions>()); }));
    // Runs the same conversion as detect and reports its outcome without searching for markers.
    m.def(
        "_wraps_image", [](const py::handle& image) { return imageFromArray(image).wrapped; }, py::arg("image"),
        "True when detect reads the array's own pixels, False when it works on a copy.");
    m.def("_time_native_detect", &timeNativeDetect, py::arg("detector"), py::arg("image"), py::arg("repeats"),
          "Seconds of each of `repeats` detect calls made from C++ (for the overhead benchmark).");
}

}  // namespace

// The order counts: pybind11 writes signatures while binding, and a type registered earlier
// appears there under its Python name. So the enums come before the options that use them, and the
// options and results before Detector.
void bindDetectorInterface(py::module_& m) {
    bindEnums(m);
    bindOptions(m);
    bindResults(m);
    bindDetector(m);
}

}  // namespace velmo_py
