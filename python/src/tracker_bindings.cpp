// Tracking through a stream: TrackerOptions, Tracker, TrackedMarker, FoundBy.
#include <memory>
#include <mutex>
#include <string>

#include "bindings.h"
#include "records.h"
#include "camera.h"
#include "tracker.h"

namespace velmo_py {

namespace {

using velmo::TrackedMarker;
using velmo::Tracker;
using velmo::TrackerOptions;

// Each row is X(Python name, C++ member, doc). VELMO_FIELD_ENTRY turns the first into a string
// that serves as property name, constructor keyword and pickle key, so renaming it makes existing
// pickles fail with TypeError. The ranges in the docs are only text; the Tracker constructor
// enforces them.
#define VELMO_TRACKER_OPTIONS_FIELDS(X)                                                                        \
    X(full_search_every, fullSearchEvery,                                                                      \
      "Frames from one search of the whole frame to the next, 1 to 1000000: a marker that comes into view is " \
      "found within this many frames. Default 30.")                                                            \
    X(search_margin, searchMargin,                                                                             \
      "Margin of the region searched around a marker's prediction, in marker sides, 0 to 10 (plus half the "   \
      "predicted motion, twice the last miss and 16 pixels). Default 0.5.")                                    \
    X(poor_prediction, poorPrediction,                                                                         \
      "A prediction off by more than this many marker sides, (0, 10], beyond twice the last miss, makes the "  \
      "next frame a whole-frame search. Default 0.25.")

// The rows repeat the members inherited from Detection because repr, equality and pickling see
// only this table: a member without a row would be dropped by a pickle and ignored by ==. Row
// order is the order of _fields and of the repr.
#define VELMO_TRACKED_MARKER_FIELDS(X)                                                                       \
    X(id, id, "Marker id, 0 to 1023.")                                                                       \
    X(corners, corners,                                                                                      \
      "(4, 2) float32 array: corners in pixels of the frame, clockwise from the marker's reference corner, " \
      "as Detector.detect gives them for the whole frame.")                                                  \
    X(rotations, rotations, "Clockwise quarter turns that bring the view into reference orientation.")       \
    X(margin, margin, "How clearly the marker was read, 0 to 1 (as Detection.margin).")                      \
    X(contour_length, contourLength, "Length of the candidate's contour, in pixels of the frame.")           \
    X(side_residual, sideResidual, "The side fit's residual, pixels (as Detection.side_residual).")          \
    X(track, track, "The track's number, the same while the marker stays in view; never reused.")            \
    X(age, age, "Frames of the track so far, this one included (1 on the first).")                           \
    X(found_by, foundBy, "FoundBy.FULL_SEARCH or FoundBy.NEAR_PREDICTION.")

// Binds the record type and its error-message name, leaving the three arguments a row supplies.
// Each expansion ends in a comma, so the rows join into one initializer list.
#define VELMO_TRACKER_OPTIONS_ENTRY(p, m, d) VELMO_FIELD_ENTRY(TrackerOptions, "TrackerOptions", p, m, d)
#define VELMO_TRACKED_MARKER_ENTRY(p, m, d) VELMO_FIELD_ENTRY(TrackedMarker, "TrackedMarker", p, m, d)

// The table is built on the first call and lives until the process ends, so the reference stays
// valid. The constructor lambda calls this again on each use, while bindFields copies the entries
// into its own lambdas.
const std::vector<Field<TrackerOptions>>& trackerOptionFields() {
    static const std::vector<Field<TrackerOptions>> fields{VELMO_TRACKER_OPTIONS_FIELDS(VELMO_TRACKER_OPTIONS_ENTRY)};
    return fields;
}

const std::vector<Field<TrackedMarker>>& trackedMarkerFields() {
    static const std::vector<Field<TrackedMarker>> fields{VELMO_TRACKED_MARKER_FIELDS(VELMO_TRACKED_MARKER_ENTRY)};
    return fields;
}

// One Tracker serves one stream on one thread at a time: calls from several
// Python threads (the GIL is released while tracking) wait for each other.
struct PyTracker {
    // Hold `busy` for every use after construction.
    Tracker tracker;
    // Not recursive, so a function holding it must not call another that locks it. It also makes
    // PyTracker impossible to copy or move.
    std::mutex busy;
};

std::vector<TrackedMarker> track(PyTracker& t, const py::handle& image, double time) {
    // Reads a Python object, so it must run before the GIL is released. Being declared first,
    // `arg` outlives the tracking call and is destroyed only once the GIL is held again.
    ImageArg arg = imageFromArray(image);
    py::gil_scoped_release nogil;
    // Declared after `nogil`, so it is destroyed first: `busy` is free before this thread waits
    // for the GIL. In the opposite order, a reset holding the GIL and waiting for `busy` would
    // deadlock with this call.
    std::lock_guard<std::mutex> lock(t.busy);
    return t.tracker.track(arg.mat, time);
}

// pybind11 has converted the list to a C++ vector before this runs, so the body touches no Python
// objects. The lock covers one call, not a track and poses pair: threads sharing a Tracker must
// keep that order themselves.
std::vector<velmo::TrackedMarkerPose> poses(PyTracker& t, const std::vector<TrackedMarker>& markers, double side,
                                            const velmo::Camera& camera, std::pair<int, int> size, double tolerance) {
    py::gil_scoped_release nogil;
    std::lock_guard<std::mutex> lock(t.busy);
    // The size is (width, height), the reverse of a numpy shape: an image of shape (480, 640)
    // needs image_size (640, 480).
    return t.tracker.poses(markers, side, camera, cv::Size(size.first, size.second), tolerance);
}

}  // namespace

// Detection and MarkerPose must be registered before this is called, since pybind11 refuses a
// class whose base it does not know.
void bindTracker(py::module_& m) {
    py::enum_<velmo::FoundBy>(m, "FoundBy", "How a tracked marker was found in its frame.")
        .value("FULL_SEARCH", velmo::FoundBy::FullSearch, "by a search of the whole frame")
        .value("NEAR_PREDICTION", velmo::FoundBy::NearPrediction, "in the region around its predicted place");

    py::class_<TrackerOptions> options(m, "TrackerOptions",
                                       "Settings of a Tracker; keyword arguments set any field and are checked at "
                                       "once (velmo.Error naming the bad field).");
    options.def(py::init([](const py::kwargs& kwargs) {
                    // Starts from a default record: TrackerOptions(search_margin=1.0) changes
                    // searchMargin and leaves the other two at their defaults.
                    TrackerOptions o = recordFromDict(trackerOptionFields(), kwargs, "TrackerOptions");
                    // Built only so that its constructor checks the ranges, then discarded. The
                    // property setters and unpickling do not pass through here; their values are
                    // checked when a Tracker is made from the options.
                    Tracker check(velmo::DetectorOptions(), o);  // velmo.Error naming a bad field
                    return o;
                }),
                "TrackerOptions(**fields): every field by keyword; unknown names raise TypeError.");
    bindFields(options, trackerOptionFields(), "TrackerOptions", true);

    // A Detection in Python as in C++: it goes wherever a Detection does
    // (poses, drawing, records).
    py::class_<TrackedMarker, velmo::Detection> marker(m, "TrackedMarker",
                                                       "A marker of one frame of a stream, with its track: a Detection.");
    // Values are converted but not range-checked, and fields left out keep the C++ defaults.
    marker.def(py::init(
        [](const py::kwargs& kwargs) { return recordFromDict(trackedMarkerFields(), kwargs, "TrackedMarker"); }));
    // Read-only properties do not hinder construction or unpickling, which write through
    // Field::set rather than through the properties.
    bindFields(marker, trackedMarkerFields(), "TrackedMarker", false);

    // No constructor is bound, so Python code gets these from Tracker.poses.
    py::class_<velmo::TrackedMarkerPose, velmo::MarkerPose>(m, "TrackedMarkerPose",
                                                            "A tracked marker's MarkerPose, chosen steadily.")
        .def_readonly("track", &velmo::TrackedMarkerPose::track, "The marker's track (TrackedMarker.track).")
        .def_readonly("switched", &velmo::TrackedMarkerPose::switched,
                      "The chosen solution is not the one tilted as the track's pose of the frame before: the "
                      "image demanded the flip.");

    py::class_<PyTracker>(m, "Tracker",
                          "Follows markers through the frames of one stream (a video or a camera), fed in order. "
                          "track releases the GIL; Trackers of different streams run in parallel.")
        .def(py::init([](const py::object& options, const py::object& trackerOptions) {
                 // Built on the heap because the mutex rules out moving a PyTracker; pybind11
                 // takes over the unique_ptr. The final {} constructs the mutex in place.
                 return std::unique_ptr<PyTracker>(
                     new PyTracker{Tracker(optionalRecord<velmo::DetectorOptions>(options, "options", "DetectorOptions"),
                                           optionalRecord<TrackerOptions>(trackerOptions, "tracker_options", "TrackerOptions")),
                                   {}});
             }),
             py::arg("options") = py::none(), py::arg("tracker_options") = py::none(),
             "Tracker(options=None, tracker_options=None): DetectorOptions and TrackerOptions (defaults when "
             "None). Raises velmo.Error naming the first bad field.")
        .def("poses", &poses, py::arg("markers"), py::arg("marker_side"), py::arg("camera"), py::arg("image_size"),
             py::arg("tolerance") = 1.0,
             "Poses of the markers track just returned (a list of TrackedMarker) of a frame of image_size (width, "
             "height), as estimate_marker_poses gives them but with the planar solution kept steady per track: the "
             "one tilted as the track's pose of the frame before, while its error exceeds the best's by at most "
             "`tolerance` pixels. A list of TrackedMarkerPose. Releases the GIL.")
        .def("track", &track, py::arg("image"), py::arg("time"),
             "Markers of the stream's next frame (uint8 numpy array, (H, W) grey or (H, W, 3) BGR) taken at `time` "
             "(seconds, finite, not before the previous frame's), sorted by id, as a list of TrackedMarker. An "
             "empty image ends every track.")
        .def(
            "reset",
            [](PyTracker& t) {
                // Waits for a running track or poses call to finish, so the tracks never vanish in
                // the middle of a frame.
                std::lock_guard<std::mutex> lock(t.busy);
                t.tracker.reset();
            },
            "Ends every track: the next frame is searched whole, as a first frame.");
}

}  // namespace velmo_py
