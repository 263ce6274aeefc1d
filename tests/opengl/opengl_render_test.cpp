// Draws a marker's outline with a real OpenGL (Mesa, off screen through
// OSMesa) using the marker's model-view matrix and the camera's projection
// matrix, reads the pixels back and checks that the outline lies on the
// marker's image corners and sides.
#include <GL/osmesa.h>

#include <cmath>
#include <functional>
#include <iostream>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "cameraparameters.h"
#include "marker.h"
#include "markerdetector.h"
#include "scene.h"

using velmo::CameraParameters;
using velmo::Marker;

namespace {

const cv::Size kImage(640, 480);
const cv::Matx33d kCamera(820, 0, 331.5, 0, 805, 236.25, 0, 0, 1);

// An OSMesa context rendering into an RGBA buffer of the image size. With
// yUp the buffer's first row is the bottom of the window (OpenGL's order),
// otherwise its top.
class OffscreenGL {
public:
    OffscreenGL(cv::Size size, bool yUp) : buffer_(size, CV_8UC4, cv::Scalar::all(0)) {
        context_ = OSMesaCreateContextExt(OSMESA_RGBA, 0, 0, 0, nullptr);
        ready_ = context_ && OSMesaMakeCurrent(context_, buffer_.data, GL_UNSIGNED_BYTE, size.width, size.height);
        if (ready_) OSMesaPixelStore(OSMESA_Y_UP, yUp ? 1 : 0);
    }
    ~OffscreenGL() {
        if (!context_) return;
        OSMesaMakeCurrent(nullptr, nullptr, 0, 0, 0);  // releases the framebuffer
        OSMesaDestroyContext(context_);
    }
    OffscreenGL(const OffscreenGL&) = delete;
    OffscreenGL& operator=(const OffscreenGL&) = delete;

    bool ready() const { return ready_; }

    // Draws the square of half side h in the marker's plane as a line loop;
    // returns the lit pixels as an 8-bit mask in buffer order.
    cv::Mat drawOutline(const double projection[16], const double modelview[16], double h) {
        glViewport(0, 0, buffer_.cols, buffer_.rows);
        glDisable(GL_DEPTH_TEST);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glMatrixMode(GL_PROJECTION);
        glLoadMatrixd(projection);
        glMatrixMode(GL_MODELVIEW);
        glLoadMatrixd(modelview);
        glColor3f(1, 1, 1);
        glLineWidth(1);
        glBegin(GL_LINE_LOOP);
        glVertex3d(-h, -h, 0);
        glVertex3d(-h, h, 0);
        glVertex3d(h, h, 0);
        glVertex3d(h, -h, 0);
        glEnd();
        glFinish();
        cv::Mat red;
        cv::extractChannel(buffer_, red, 0);
        return red > 127;
    }

private:
    cv::Mat buffer_;
    OSMesaContext context_ = nullptr;
    bool ready_ = false;
};

double distanceToSegment(cv::Point2d p, cv::Point2d a, cv::Point2d b) {
    const cv::Point2d d = b - a;
    const double t = std::max(0.0, std::min(1.0, (p - a).dot(d) / d.dot(d)));
    return cv::norm(p - (a + t * d));
}

double distanceToOutline(cv::Point2d p, const Marker& m) {
    double best = 1e9;
    for (int k = 0; k < 4; ++k) best = std::min(best, distanceToSegment(p, m[k], m[(k + 1) % 4]));
    return best;
}

// Image positions of the lit pixels. OpenGL's pixel (c, r) covers window
// [c, c + 1) x [r, r + 1), and the projection puts image point (u, v) at
// window x = u, so a lit pixel stands for the image point at its centre.
std::vector<cv::Point2d> litPoints(const cv::Mat& mask) {
    std::vector<cv::Point> pixels;
    cv::findNonZero(mask, pixels);
    std::vector<cv::Point2d> points;
    for (const cv::Point& p : pixels) points.emplace_back(p.x + 0.5, p.y + 0.5);
    return points;
}

struct OutlineCheck {
    double farthestLit = 0;    // worst distance of a lit pixel from the outline
    double worstCoverage = 0;  // worst distance of a point of a side from a lit pixel
    double worstCorner = 0;    // worst distance of a drawn corner from the marker's corner
};

cv::Point2d intersect(const cv::Vec4f& a, const cv::Vec4f& b) {
    // Lines as point + direction (cv::fitLine's vx, vy, x0, y0).
    const cv::Point2d p(a[2], a[3]), d(a[0], a[1]), q(b[2], b[3]), e(b[0], b[1]);
    const double t = ((q - p).x * e.y - (q - p).y * e.x) / (d.x * e.y - d.y * e.x);
    return p + t * d;
}

// Compares the lit pixels with the marker's outline. The drawn corners are
// the intersections of lines fitted to the lit pixels of each side, which
// measures where the outline runs rather than how a line's end pixel is
// rasterized.
OutlineCheck compare(const std::vector<cv::Point2d>& lit, const Marker& m) {
    OutlineCheck check;
    for (const auto& p : lit) check.farthestLit = std::max(check.farthestLit, distanceToOutline(p, m));
    auto nearestLit = [&](cv::Point2d q) {
        double best = 1e9;
        for (const auto& p : lit) best = std::min(best, cv::norm(p - q));
        return best;
    };
    const double cornerZone = 3;  // pixels at each end of a side that only the corner test looks at
    cv::Vec4f sideLines[4];
    for (int k = 0; k < 4; ++k) {
        const cv::Point2d a = m[k], b = m[(k + 1) % 4];
        const double length = cv::norm(b - a);
        for (double s = cornerZone; s <= length - cornerZone; s += 0.5)
            check.worstCoverage = std::max(check.worstCoverage, nearestLit(a + (b - a) * (s / length)));
        std::vector<cv::Point2f> side;
        for (const auto& p : lit)
            if (distanceToSegment(p, a, b) < 1.5 && cv::norm(p - a) > cornerZone && cv::norm(p - b) > cornerZone)
                side.emplace_back(p);
        cv::fitLine(side, sideLines[k], cv::DIST_L2, 0, 0.01, 0.01);
    }
    for (int k = 0; k < 4; ++k)
        check.worstCorner =
            std::max(check.worstCorner, cv::norm(intersect(sideLines[(k + 3) % 4], sideLines[k]) - cv::Point2d(m[k])));
    return check;
}

// A marker of side `side` at the pose, with the corners that pose projects
// to and the pose that Marker::calculateExtrinsics finds from them.
Marker posedMarker(const cv::Vec3d& rvec, const cv::Vec3d& tvec, double side) {
    const velmo_test::Quad q = velmo_test::projectSquare(kCamera, rvec, tvec, side);
    Marker m(std::vector<cv::Point2f>(q.begin(), q.end()), 17);
    testing::internal::CaptureStdout();
    m.calculateExtrinsics(static_cast<float>(side), cv::Mat(kCamera), cv::Mat());
    testing::internal::GetCapturedStdout();
    return m;
}

}  // namespace

TEST(OpenGL, OutlineDrawnWithTheMatricesLiesOnTheMarkerCorners) {
    struct Case {
        double tilt, axis, turn;
        cv::Vec3d t;
        double side;
    } cases[] = {
        {0, 0, 0, {0, 0, 0.6}, 0.1},
        {35, 0, 15, {0.05, -0.02, 0.7}, 0.12},
        {55, 120, -40, {-0.08, 0.05, 0.9}, 0.15},
        {20, 250, 100, {0.1, 0.08, 1.4}, 0.2},
    };
    CameraParameters cp(cv::Mat(kCamera), cv::Mat::zeros(5, 1, CV_32F), kImage);
    for (bool invert : {false, true}) {
        // invert flips the picture vertically, so that OpenGL's bottom-up rows
        // come out in image order.
        OffscreenGL gl(kImage, /*yUp=*/invert);
        ASSERT_TRUE(gl.ready()) << "no OSMesa context";
        double projection[16];
        cp.glGetProjectionMatrix(kImage, kImage, projection, 0.01, 100, invert);
        for (const auto& c : cases) {
            const Marker m = posedMarker(velmo_test::facingRotation(c.tilt, c.axis, c.turn), c.t, c.side);
            double modelview[16];
            m.glGetModelViewMatrix(modelview);
            const std::vector<cv::Point2d> lit = litPoints(gl.drawOutline(projection, modelview, c.side / 2));
            SCOPED_TRACE(testing::Message() << "invert " << invert << " tilt " << c.tilt << " turn " << c.turn);
            ASSERT_GT(lit.size(), 0.8 * m.getPerimeter());
            const OutlineCheck check = compare(lit, m);
            EXPECT_LE(check.farthestLit, 1.0);
            EXPECT_LE(check.worstCoverage, 1.0);
            EXPECT_LE(check.worstCorner, 1.0);
            std::cout << "outline: lit pixel at most " << check.farthestLit << " px off, sides covered within "
                      << check.worstCoverage << " px, corners within " << check.worstCorner << " px\n";
        }
    }
}

TEST(OpenGL, OutputSizeOtherThanTheCalibrationSize) {
    // Drawn at twice the calibration size, the outline lies on the corners scaled by 2.
    const cv::Size big(kImage.width * 2, kImage.height * 2);
    CameraParameters cp(cv::Mat(kCamera), cv::Mat::zeros(5, 1, CV_32F), kImage);
    OffscreenGL gl(big, false);
    ASSERT_TRUE(gl.ready());
    double projection[16], modelview[16];
    cp.glGetProjectionMatrix(kImage, big, projection, 0.01, 100, false);
    Marker m = posedMarker(velmo_test::facingRotation(30, 45, 10), {0.02, 0.01, 0.8}, 0.1);
    m.glGetModelViewMatrix(modelview);
    const std::vector<cv::Point2d> lit = litPoints(gl.drawOutline(projection, modelview, 0.05));
    for (auto& p : m) p *= 2.f;
    const OutlineCheck check = compare(lit, m);
    EXPECT_LE(check.farthestLit, 1.0);
    EXPECT_LE(check.worstCoverage, 1.0);
    EXPECT_LE(check.worstCorner, 1.0);
}

TEST(OpenGL, OutlineOfADetectedPoseLiesOnTheDetectedCorners) {
    // A rendered marker, detected and posed by the detector: the outline drawn
    // with its model-view matrix runs through the corners the detector found.
    const double side = 0.1;
    cv::Mat img = velmo_test::plainBackground(kImage, 200);
    const velmo_test::Quad q =
        velmo_test::projectSquare(kCamera, velmo_test::facingRotation(40, 30, 25), {0.02, -0.01, 0.55}, side);
    velmo_test::drawMarker(img, 321, q);
    CameraParameters cp(cv::Mat(kCamera), cv::Mat::zeros(5, 1, CV_32F), kImage);
    velmo::MarkerDetector detector;
    std::vector<Marker> markers;
    testing::internal::CaptureStdout();
    detector.detect(img, markers, cp, static_cast<float>(side));
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(markers.size(), 1u);

    OffscreenGL gl(kImage, false);
    ASSERT_TRUE(gl.ready());
    double projection[16], modelview[16];
    cp.glGetProjectionMatrix(kImage, kImage, projection, 0.01, 100, false);
    markers[0].glGetModelViewMatrix(modelview);
    const OutlineCheck check = compare(litPoints(gl.drawOutline(projection, modelview, side / 2)), markers[0]);
    EXPECT_LE(check.farthestLit, 1.0);
    EXPECT_LE(check.worstCoverage, 1.0);
    EXPECT_LE(check.worstCorner, 1.0);
    std::cout << "detected pose outline: lit pixel at most " << check.farthestLit << " px off, corners within "
              << check.worstCorner << " px\n";
}
