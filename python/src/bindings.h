// The parts of the module velmo._velmo, each bound in its own file.
#ifndef VELMO_PYTHON_BINDINGS_H
#define VELMO_PYTHON_BINDINGS_H

#include <pybind11/pybind11.h>

#include "arrays.h"
#include "errors.h"

namespace velmo_py {

/// DetectorOptions, Detector, Detection, DetectionDebug and their enums.
void bindDetectorInterface(pybind11::module_& m);
/// MarkerDetector, Marker, CameraParameters, BoardConfiguration, FiducidalMarkers.
void bindClassic(pybind11::module_& m);
/// imread, imwrite, VideoReader.
void bindIo(pybind11::module_& m);
/// Camera, marker and board poses, detect_board, calibration, separated ids,
/// MarkerGeometry and the drawing helpers.
void bindPoses(pybind11::module_& m);
/// TrackerOptions, Tracker, TrackedMarker and FoundBy.
void bindTracker(pybind11::module_& m);

}  // namespace velmo_py

#endif
