/*
 * Converts a board's marker corners to metres in double precision, throwing at the first entry
 * that breaks a rule. The scale is settled once, before any marker is read, and then applied to
 * each corner. Errors carry the name of the calling function passed in, and a board without
 * markers gives an empty layout.
 */
#include "boardlayout.h"

#include <cmath>
#include <string>

#include "errors.h"

namespace velmo {
namespace detail {

namespace {

[[noreturn]] void badBoard(const std::string& why, const char* function) {
    VELMO_THROW(cv::Error::StsBadArg, why, function);
}

double unitScale(const BoardConfiguration& board, double metresPerPixel, const char* function) {
    if (board.isExpressedInMeters()) {
        if (metresPerPixel != 0) badBoard("metresPerPixel is for boards in pixels; this board is in metres", function);
        return 1.0;
    }
    if (!board.isExpressedInPixels()) badBoard("the board has no unit (mInfoType is neither METERS nor PIX)", function);
    // The negated test rejects NaN along with zero and negatives; isfinite is left to catch
    // infinity.
    if (!(metresPerPixel > 0) || !std::isfinite(metresPerPixel))
        badBoard("the board is in pixels: metresPerPixel must give the metres per layout pixel", function);
    return metresPerPixel;
}

}  // namespace

std::vector<LayoutMarker> layoutInMetres(const BoardConfiguration& board, double metresPerPixel,
                                         const char* function) {
    const double scale = unitScale(board, metresPerPixel, function);
    std::vector<LayoutMarker> layout;
    layout.reserve(board.size());
    for (const MarkerInfo& info : board) {
        // Checked before the loop below, which indexes corners 0 to 3.
        if (info.size() != 4)
            badBoard("board marker " + std::to_string(info.id) + " has " + std::to_string(info.size()) +
                         " corners, not 4",
                     function);
        LayoutMarker m{info.id, {}};
        for (int k = 0; k < 4; ++k) {
            const cv::Point3f& c = info[k];
            // z needs no isfinite test, since NaN and infinity also compare unequal to 0.
            if (!std::isfinite(c.x) || !std::isfinite(c.y) || c.z != 0)
                badBoard("board marker " + std::to_string(info.id) + " has a corner off the plane z = 0", function);
            m.corners[k] = cv::Point3d(c.x * scale, c.y * scale, 0);
        }
        layout.push_back(m);
    }
    return layout;
}

double sideOf(const LayoutMarker& m) {
    double sum = 0;
    // The modulo closes the outline from corner 3 back to 0; a 0.04 x 0.02 rectangle sums to 0.12
    // and gives 0.03.
    for (int k = 0; k < 4; ++k) sum += cv::norm(m.corners[(k + 1) % 4] - m.corners[k]);
    return sum / 4;
}

}  // namespace detail
}  // namespace velmo
