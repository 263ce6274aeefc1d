/*
 * Projects the line work of a pose into an image and strokes it segment by segment. Both public
 * functions check the image type, fit the camera to the image size, cut each straight edge into
 * short pieces with sampled and pass the points to drawPolyline, which projects them and drops the
 * segments it cannot draw. The image is changed in place and no state is kept between calls.
 */
#include "drawing.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "pose/boardlayout.h"
#include "support/errors.h"

namespace velmo {

namespace {

// Points this close to the camera plane (in the pose's unit) are not drawn.
constexpr double kNearest = 1e-6;
// Segments per side of the outline, so that distortion shows.
constexpr int kOutlineSegments = 32;

void requireBgr(const cv::Mat& image, const char* function) {
    if (image.type() != CV_8UC3) VELMO_THROW(cv::Error::StsBadArg, "the image must be 8-bit BGR", function);
}

// Compares the point's depth in the camera frame, after the pose is applied. Projection divides by
// that depth, so a point behind the camera could still get a plausible pixel.
bool inFront(const cv::Point3d& p, const Pose& pose) {
    const cv::Vec3d c = pose.rotation() * cv::Vec3d(p.x, p.y, p.z) + pose.tvec;
    return c[2] > kNearest;
}

// Draws the polyline through `points` (pose frame), skipping pieces behind the camera.
void drawPolyline(cv::Mat& image, const Camera& camera, const Pose& pose, const std::vector<cv::Point3d>& points,
                  const cv::Scalar& colour, int thickness) {
    const std::vector<cv::Point2d> p = projectPoints(points, pose, camera);
    // Writing i + 1 < size rather than i < size - 1 keeps an empty list from wrapping the unsigned
    // size.
    for (size_t i = 0; i + 1 < points.size(); ++i) {
        if (!inFront(points[i], pose) || !inFront(points[i + 1], pose)) continue;
        // One NaN or infinity among the four coordinates makes the sum non-finite, so a single
        // test covers them.
        if (!std::isfinite(p[i].x + p[i].y + p[i + 1].x + p[i + 1].y)) continue;
        cv::line(image, p[i], p[i + 1], colour, thickness, cv::LINE_AA);
    }
}

// Returns both ends, so 8 segments give 9 points at fractions 0, 0.125 and so on up to 1.
// `segments` must be positive, as it is the divisor.
std::vector<cv::Point3d> sampled(const cv::Point3d& a, const cv::Point3d& b, int segments) {
    std::vector<cv::Point3d> points;
    for (int i = 0; i <= segments; ++i) points.push_back(a + (b - a) * (static_cast<double>(i) / segments));
    return points;
}

}  // namespace

void drawAxes(cv::Mat& image, const Camera& camera, const Pose& pose, double length, int thickness) {
    const char* fn = "velmo::drawAxes";
    requireBgr(image, fn);
    // Written as a negated comparison so that NaN is refused too.
    if (!(length > 0) || !std::isfinite(length))
        VELMO_THROW(cv::Error::StsBadArg, "the axis length must be positive and finite", fn);
    const Camera cam = camera.forImage(image.size());
    const cv::Point3d origin(0, 0, 0);
    const cv::Point3d ends[3] = {{length, 0, 0}, {0, length, 0}, {0, 0, length}};
    const cv::Scalar colours[3] = {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}};
    for (int axis = 0; axis < 3; ++axis)
        drawPolyline(image, cam, pose, sampled(origin, ends[axis], 8), colours[axis], thickness);
}

void drawBoardOutline(cv::Mat& image, const Camera& camera, const Pose& pose, const BoardConfiguration& board,
                      const BoardPoseOptions& options, cv::Scalar colour, int thickness) {
    const char* fn = "velmo::drawBoardOutline";
    requireBgr(image, fn);
    const std::vector<detail::LayoutMarker> layout = detail::layoutInMetres(board, options.metresPerPixel, fn);
    if (layout.empty()) return;
    const Camera cam = camera.forImage(image.size());
    // The bounds start inverted, so the first corner sets all four.
    double x0 = HUGE_VAL, y0 = HUGE_VAL, x1 = -HUGE_VAL, y1 = -HUGE_VAL;
    for (const detail::LayoutMarker& m : layout)
        for (const cv::Point3d& c : m.corners) {
            x0 = std::min(x0, c.x), x1 = std::max(x1, c.x);
            y0 = std::min(y0, c.y), y1 = std::max(y1, c.y);
        }
    const cv::Point3d corners[4] = {{x0, y0, 0}, {x1, y0, 0}, {x1, y1, 0}, {x0, y1, 0}};
    for (int k = 0; k < 4; ++k)
        drawPolyline(image, cam, pose, sampled(corners[k], corners[(k + 1) % 4], kOutlineSegments), colour, thickness);
}

}  // namespace velmo
