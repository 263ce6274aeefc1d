// The marker code of the classic interface, over the library's own.
#include "velmofidmarkers.h"

#include "codes/markercode.h"
#include "errors.h"
#include "support/errors.h"

namespace velmo {

// Thin forwarding layer: the work happens in the detail functions, and only getMarkerMat checks
// its argument before passing it on.
cv::Mat FiducidalMarkers::getMarkerMat(int id) {
    // Both ends are valid ids; -1, which a Marker without an id carries, is refused here.
    if (id < 0 || id > 1023)
        VELMO_THROW(errors::InvalidMarkerId, "Invalid marker id", "FiducidalMarkers::getMarkerMat");
    return detail::markerCode(id);
}

// Same reader that MarkerDetector's constructor installs by default, so both identify a view
// alike.
int FiducidalMarkers::detect(const cv::Mat& in, int& nRotations) { return detail::identifyMarkerView(in, nRotations); }

int FiducidalMarkers::analyzeMarkerImage(cv::Mat& grey, int& nRotations) {
    return detail::identifyBinarisedView(grey, nRotations);
}

cv::Mat FiducidalMarkers::rotate(const cv::Mat& in) { return detail::turnedCells(in); }

int FiducidalMarkers::hammDistMarker(cv::Mat bits) { return detail::rowWordMismatches(bits); }

}  // namespace velmo
