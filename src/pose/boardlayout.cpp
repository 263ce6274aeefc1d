/*
 * Converts a board's marker corners to metres and refuses layouts that cannot be used.
 * layoutInMetres calls layoutScale once for the factor, then passes it to layoutMarker for each
 * marker.
 */
#include "pose/boardlayout.h"

#include <cmath>
#include <string>

#include "support/errors.h"

namespace velmo {
namespace detail {

namespace {

[[noreturn]] void badBoard(const std::string& why, const char* function) {
    VELMO_THROW(cv::Error::StsBadArg, why, function);
}

}  // namespace

double layoutScale(int unit, double metresPerPixel, const char* function) {
    if (unit == 1) {
        if (metresPerPixel != 0) badBoard("metresPerPixel is for boards in pixels; this board is in metres", function);
        return 1.0;
    }
    if (unit != 0) badBoard("the board has no unit (mInfoType is neither METERS nor PIX)", function);
    // Written as a negated comparison so that NaN is refused along with zero and negative values;
    // infinity needs the second test.
    if (!(metresPerPixel > 0) || !std::isfinite(metresPerPixel))
        badBoard("the board is in pixels: metresPerPixel must give the metres per layout pixel", function);
    return metresPerPixel;
}

LayoutMarker layoutMarker(int id, const std::vector<cv::Point3f>& corners, double scale, const char* function) {
    if (corners.size() != 4)
        badBoard("board marker " + std::to_string(id) + " has " + std::to_string(corners.size()) + " corners, not 4",
                 function);
    LayoutMarker m{id, {}};
    for (int k = 0; k < 4; ++k) {
        const cv::Point3f& c = corners[k];
        // A NaN z also fails here, since NaN != 0 is true.
        if (!std::isfinite(c.x) || !std::isfinite(c.y) || c.z != 0)
            badBoard("board marker " + std::to_string(id) + " has a corner off the plane z = 0", function);
        // At 0.0005 metres per pixel, a corner at (-70, 70) becomes (-0.035, 0.035).
        m.corners[k] = cv::Point3d(c.x * scale, c.y * scale, 0);
    }
    return m;
}

double sideOf(const LayoutMarker& m) {
    double sum = 0;
    // The modulo closes the outline: the fourth side runs from corner 3 back to corner 0.
    for (int k = 0; k < 4; ++k) sum += cv::norm(m.corners[(k + 1) % 4] - m.corners[k]);
    return sum / 4;
}

}  // namespace detail
}  // namespace velmo
