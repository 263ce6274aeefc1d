// Id sets and the printed marker's geometry: separated_ids and the
// ambiguous ids, the sets' distances, MarkerGeometry.
#include <string>

#include <pybind11/stl.h>

#include "bindings.h"
#include "idsets.h"
#include "markergeometry.h"

namespace velmo_py {

// Registers the id set functions, the IdSeparation enum and the MarkerGeometry class with the
// module it is given. The functions hold no state: each forwards its arguments to the velmo
// library, and pybind11/stl.h turns the containers that come back into Python lists.
// MarkerGeometry is built from a side length and then only queried, with OpenCV rectangles and
// points handed out as plain tuples of int.
void bindIdSetsAndGeometry(py::module_& m) {
    // The enum has to be registered before separated_ids: pybind11 converts a default argument to
    // a Python object while the function is being defined, and IdSeparation.MIRROR_SAFE has no
    // Python form until its type is known. Moved below, the import of the module would fail.
    py::enum_<velmo::IdSeparation>(m, "IdSeparation", "What a separated id set keeps its distance from.")
        .value("MIRROR_SAFE", velmo::IdSeparation::MirrorSafe,
               "the other ids in every turn, the id's own turns and every turn of every mirror image of the set")
        .value("TURNS_ONLY", velmo::IdSeparation::TurnsOnly,
               "the other ids in every turn and the id's own turns only: larger sets, not safe against mirrors");
    // The range of `distance` is not tested here; a value such as 0 or 26 goes to
    // velmo::separatedIds as it is, and the error comes from there.
    m.def(
        "separated_ids",
        [](int distance, velmo::IdSeparation separation) { return velmo::separatedIds(distance, separation); },
        py::arg("distance"), py::arg("separation") = velmo::IdSeparation::MirrorSafe,
        "Ids whose codes differ in at least `distance` (1 to 25) of the 25 data cells from each other in every "
        "relative rotation and from their own turns, and with IdSeparation.MIRROR_SAFE (the default) also from "
        "every turn of the mirror image of every id of the set, sorted; velmo.Error outside 1 to 25.");
    m.def(
        "mirror_safe_ids", [](int distance) { return velmo::mirrorSafeIds(distance); }, py::arg("distance"),
        "The same set as separated_ids(distance): every id also `distance` cells from every turn of the mirror "
        "image of every id of the set, its own included; velmo.Error outside 1 to 25.");
    m.def(
        "turn_ambiguous_ids", [] { return velmo::turnAmbiguousIds(); },
        "The ids whose code repeats under a turn (1023), sorted: what DetectorOptions.report_turn_ambiguous_ids "
        "is about.");
    m.def(
        "mirror_ambiguous_ids", [] { return velmo::mirrorAmbiguousIds(); },
        "The 64 ids whose code is its own mirror image in some turn, sorted: a mirrored view of one reads as the "
        "id itself, so whether it was mirrored cannot be told (DetectorOptions.report_mirror_ambiguous_ids).");
    // Bound as a plain function pointer, since one int in and one bool out need no adapting.
    m.def("is_mirror_ambiguous", &velmo::isMirrorAmbiguous, py::arg("id"),
          "True when the code of `id` is its own mirror image in some turn; velmo.Error outside 0 to 1023.");
    m.def("id_set_mirror_distance", &velmo::idSetMirrorDistance, py::arg("ids"),
          "The smallest number of differing data cells between any id and any turn of any id's mirror image.");
    m.def("id_set_distance", &velmo::idSetDistance, py::arg("ids"),
          "The smallest number of differing data cells among the ids (26 for none); velmo.Error for an id "
          "outside 0 to 1023 or listed twice.");

    using velmo::MarkerGeometry;
    // Gives a rectangle as (x, y, width, height), so that callers need no OpenCV type. The
    // data_cell binding captures a copy, because it is called long after this function has
    // returned.
    auto rect = [](const cv::Rect& r) { return py::make_tuple(r.x, r.y, r.width, r.height); };
    // The fields are read-only from Python, so cell and far_border cannot drift from the side they
    // were computed for; another size needs a new object. For a side of 100 the cells are 100 // 7
    // = 14 pixels, six of them take 84, and the bottom and right border gets the remaining 16.
    py::class_<MarkerGeometry>(
        m, "MarkerGeometry",
        "The layout of a printed marker of `side` pixels as FiducidalMarkers.createMarkerImage "
        "draws it: 7 x 7 cells of side // 7 pixels, the bottom and right border taking the rest.")
        .def(py::init<int>(), py::arg("side"))
        .def_readonly("side", &MarkerGeometry::side, "Pixels along a side.")
        .def_readonly("cell", &MarkerGeometry::cell, "side // 7: pixels along a cell side.")
        .def_readonly("far_border", &MarkerGeometry::farBorder, "Width of the bottom and right border.")
        .def(
            "data_cell", [rect](const MarkerGeometry& g, int row, int col) { return rect(g.dataCell(row, col)); },
            py::arg("row"), py::arg("col"), "The pixels (x, y, width, height) of data cell (row, col), each 0 to 4.")
        .def(
            "label_origin",
            [](const MarkerGeometry& g) {
                const cv::Point p = g.labelOrigin();
                return py::make_tuple(p.x, p.y);
            },
            "Bottom-left corner (x, y) of the label text.")
        .def("label_scale", &MarkerGeometry::labelScale, "Font scale of the label.")
        .def_static("label_font", &MarkerGeometry::labelFont, "OpenCV font of the label.")
        .def_static("label_text", &MarkerGeometry::labelText, py::arg("id"), "The label of marker `id`: \"#<id>\".")
        .def("__repr__", [](const MarkerGeometry& g) { return "MarkerGeometry(" + std::to_string(g.side) + ")"; });
}

}  // namespace velmo_py
