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
/// MarkerDetector (called by bindClassic).
void bindClassicDetector(pybind11::module_& m);
/// imread, imwrite, VideoReader.
void bindIo(pybind11::module_& m);
/// Camera, marker and board poses, detect_board and calibration.
void bindPoses(pybind11::module_& m);
/// draw_axes and draw_board_outline.
void bindDrawing(pybind11::module_& m);
/// separated_ids and the other id sets, MarkerGeometry.
void bindIdSetsAndGeometry(pybind11::module_& m);
/// TrackerOptions, Tracker, TrackedMarker and FoundBy.
void bindTracker(pybind11::module_& m);

}  // namespace velmo_py

#endif
