// The drawing helpers: axes and board outlines drawn into numpy images.
#include <string>
#include <vector>

#include <pybind11/stl.h>

#include "bindings.h"
#include "boardpose.h"
#include "drawing.h"
#include "records.h"

namespace velmo_py {

namespace {

using velmo::BoardPoseOptions;
using velmo::Camera;
using velmo::Pose;

/// A BGR image to draw into in place: uint8 (TypeError), shape (H, W, 3) and
/// writeable with contiguous rows (ValueError).
cv::Mat bgrImageToDrawInto(const py::handle& obj) {
    // Refuses lists and other array-likes instead of converting them: a conversion would make a
    // temporary array, and the drawing would be lost with it.
    if (!py::isinstance<py::array>(obj))
        throw py::type_error("image must be a numpy.ndarray of dtype uint8 and shape (H, W, 3) (BGR), not " +
                             std::string(py::str(py::type::handle_of(obj).attr("__name__"))));
    // Takes a new reference to the same array and converts nothing, so the pixels stay the
    // caller's.
    py::array a = py::reinterpret_borrow<py::array>(obj);
    // Kind 'u' with one byte per item is uint8; bool (kind 'b') and int8 (kind 'i') are refused
    // although they are as wide.
    if (a.dtype().kind() != 'u' || a.itemsize() != 1)
        throw py::type_error("image must have dtype uint8, not " + std::string(py::str(a.dtype())));
    // The number of dimensions is tested first because shape(2) itself raises on an array with
    // fewer than three. Grey (480, 640) and four-channel (480, 640, 4) images both end here.
    if (a.ndim() != 3 || a.shape(2) != 3)
        throw py::value_error("image must have shape (H, W, 3) (BGR) to draw into, not " +
                              std::string(py::str(py::tuple(a.attr("shape")))));
    return writableImage(a);
}

// Channels not given stay 0, as a cv::Scalar starts out zeroed: (255,) becomes (255, 0, 0, 0),
// pure blue.
cv::Scalar colourFrom(const py::handle& obj) {
    std::vector<double> c;
    if (!fromPython(obj, c) || c.empty() || c.size() > 4)
        throw py::value_error("colour must be 1 to 4 numbers (blue, green, red)");
    cv::Scalar s;
    for (size_t i = 0; i < c.size(); ++i) s[static_cast<int>(i)] = c[i];
    return s;
}

}  // namespace

void bindDrawing(py::module_& m) {
    // Unlike detect, the drawing functions keep the GIL throughout, so other Python threads wait
    // while they write into the caller's array.
    m.def(
        "draw_axes",
        [](const py::handle& image, const Camera& camera, const Pose& pose, double length, int thickness) {
            cv::Mat target = bgrImageToDrawInto(image);
            velmo::drawAxes(target, camera, pose, length, thickness);
        },
        py::arg("image"), py::arg("camera"), py::arg("pose"), py::arg("length"), py::arg("thickness") = 2,
        "Draws the axes of `pose` into `image` in place (uint8 (H, W, 3) BGR, writeable, contiguous rows): x red, "
        "y green, z blue, each `length` long, through the camera scaled to the image.");
    m.def(
        "draw_board_outline",
        [](const py::handle& image, const Camera& camera, const Pose& pose, const velmo::BoardConfiguration& board,
           const py::object& options, const py::handle& colour, int thickness) {
            cv::Mat target = bgrImageToDrawInto(image);
            const BoardPoseOptions o = optionalRecord<BoardPoseOptions>(options, "options", "BoardPoseOptions");
            // colourFrom runs before drawBoardOutline is entered, so a bad colour, like bad
            // options above, raises with the image still untouched. The default (0, 255, 255),
            // yellow in BGR, takes the same path.
            velmo::drawBoardOutline(target, camera, pose, board, o, colourFrom(colour), thickness);
        },
        py::arg("image"), py::arg("camera"), py::arg("pose"), py::arg("board"), py::arg("options") = py::none(),
        py::arg("colour") = py::make_tuple(0, 255, 255), py::arg("thickness") = 2,
        "Draws the outline of `board` at `pose` into `image` in place (as draw_axes), bending as the lens does.");
}

}  // namespace velmo_py
