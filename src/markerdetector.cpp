#include "markerdetector.h"

#include <iostream>

#include "cameraparameters.h"

#include "velmofidmarkers.h"

namespace velmo {

MarkerDetector::MarkerDetector()
    : _thresMethod(ADPT_THRES),
      _thresParam1(7),
      _thresParam2(7),
      _cornerMethod(LINES),
      _minSize(0.04f),
      _maxSize(0.5f),
      _speed(0),
      _markerWarpSize(56),
      _doErosion(false),
      _borderDistThres(0.01f),
      pyrdown_level(0),
      markerIdDetector_ptrfunc(FiducidalMarkers::detect) {}

MarkerDetector::~MarkerDetector() = default;

void MarkerDetector::setMinMaxSize(float min, float max) {
    if (min <= 0 || min > 1)
        throw cv::Exception(1, " min parameter out of range", "MarkerDetector::setMinMaxSize", __FILE__, __LINE__);
    if (max <= 0 || max > 1)
        throw cv::Exception(1, " max parameter out of range", "MarkerDetector::setMinMaxSize", __FILE__, __LINE__);
    if (min > max) throw cv::Exception(1, " min>max", "MarkerDetector::setMinMaxSize", __FILE__, __LINE__);
    _minSize = min;
    _maxSize = max;
}

void MarkerDetector::setWarpSize(int val) {
    if (val < 10)
        throw cv::Exception(1, " invalid canonical image size", "MarkerDetector::setWarpSize", __FILE__, __LINE__);
    _markerWarpSize = val;
}

// Presets: 0 is the most careful (erosion, sub-pixel corners, 56-pixel view);
// 1 and 2 drop the refinement and halve the view; 3 changes nothing. A value
// above 3 means 2. Erosion, once on, stays on until enableErosion(false).
void MarkerDetector::setDesiredSpeed(int val) {
    if (val < 0)
        val = 0;
    else if (val > 3)
        val = 2;
    _speed = val;
    switch (val) {
        case 0:
            _markerWarpSize = 56;
            _cornerMethod = SUBPIX;
            _doErosion = true;
            break;
        case 1:
        case 2:
            _markerWarpSize = 28;
            _cornerMethod = NONE;
            break;
        default:
            break;
    }
}

// ---------------------------------------------------------------------------
// Deprecated renderer entry point (kept for older callers)
// ---------------------------------------------------------------------------

void MarkerDetector::glGetProjectionMatrix(CameraParameters& CamMatrix, cv::Size orgImgSize, cv::Size size,
                                           double proj_matrix[16], double gnear, double gfar, bool invert) {
    std::cerr << "MarkerDetector::glGetProjectionMatrix . This a deprecated function. Use "
                 "CameraParameters::glGetProjectionMatrix instead. "
              << "src/markerdetector" << " " << __LINE__ << std::endl;
    CamMatrix.glGetProjectionMatrix(orgImgSize, size, proj_matrix, gnear, gfar, invert);
}

}  // namespace velmo
