// velmo._velmo: the compiled part of the Python module velmo.
#include "bindings.h"

// Builds the extension module: sets its doc string and version, then has each bind function
// register its own part, beginning with the errors.
PYBIND11_MODULE(_velmo, m) {
    m.doc() =
        "Square fiducial markers: detection, poses, calibration, the classic interface and image and video decoding.";
    m.attr("__version__") = VELMO_VERSION;
    velmo_py::bindErrors(m);
    velmo_py::bindDetectorInterface(m);
    velmo_py::bindClassic(m);
    velmo_py::bindIo(m);
    velmo_py::bindPoses(m);
    velmo_py::bindIdSetsAndGeometry(m);
    velmo_py::bindDrawing(m);
    velmo_py::bindTracker(m);
}
