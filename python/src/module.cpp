// velmo._velmo: the compiled part of the Python module velmo.
#include "bindings.h"

PYBIND11_MODULE(_velmo, m) {
    m.doc() = "Square fiducial markers: detection, the classic interface and image and video decoding.";
    m.attr("__version__") = VELMO_VERSION;
    velmo_py::bindErrors(m);
    velmo_py::bindDetectorInterface(m);
    velmo_py::bindClassic(m);
    velmo_py::bindIo(m);
    // To come with the camera record, poses, board pose, calibration and
    // drawing helpers: a bindPoses(m) part (Camera.from_file, scaled_to,
    // marker pose with both solutions, board pose, calibrate, draw_*).
    // To come with separated ids: separated_ids(distance) in bindDetectorInterface.
}
