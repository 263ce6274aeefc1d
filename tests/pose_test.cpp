/*
 * Projects squares of known pose into pixel corners, has the marker solve its pose back from them,
 * and compares rotation, translation, printed text and raised errors with what the projection
 * implies. A solve needs four corners, an id other than -1, a positive side length and a camera,
 * given either as a parameter record or as bare matrices. It prints to stdout on success, so the
 * tests wrap each solve in a capture, which also lets them check that text.
 */
#include <cmath>
#include <functional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>

#include "cameraparameters.h"
#include "marker.h"
#include "scene.h"

using velmo::CameraParameters;
using velmo::Marker;

namespace {

// Focal length 800 px: a side of 0.1 seen frontally at distance 1 spans 80 px, from 280 to 360 in
// x.
const cv::Matx33d kCamera(800, 0, 320, 0, 800, 240, 0, 0, 1);

CameraParameters camera(cv::Mat distortion = cv::Mat::zeros(5, 1, CV_32F)) {
    return CameraParameters(cv::Mat(kCamera), distortion, cv::Size(640, 480));
}

Marker markerAt(const velmo_test::Quad& q, int id = 7) {
    return Marker(std::vector<cv::Point2f>(q.begin(), q.end()), id);
}

// The pose matrices hold floats, so they are converted before being read as doubles. The result is
// a copy that later writes to the matrix cannot change.
cv::Vec3d vec(const cv::Mat& m) {
    cv::Mat d;
    m.convertTo(d, CV_64F);
    return cv::Vec3d(d.at<double>(0), d.at<double>(1), d.at<double>(2));
}

cv::Matx33d rotation(const cv::Vec3d& r) {
    cv::Matx33d R;
    cv::Rodrigues(r, R);
    return R;
}

// The relative rotation has trace 1 + 2 cos(angle): equal rotations give 3, hence 0 degrees, and a
// quarter turn gives 1, hence 90. Rounding can push the cosine just past 1, where acos would
// return NaN, so it is clamped.
double rotationErrorDeg(const cv::Vec3d& a, const cv::Vec3d& b) {
    const cv::Matx33d d = rotation(a).t() * rotation(b);
    const double c = std::max(-1.0, std::min(1.0, (cv::trace(d) - 1) / 2));
    return std::acos(c) * 180 / CV_PI;
}

// Captures cannot be nested, and an exception leaving `call` would skip the closing step, so
// callers catch inside the lambda.
std::string captureStdout(const std::function<void()>& call) {
    testing::internal::CaptureStdout();
    call();
    return testing::internal::GetCapturedStdout();
}

std::string textForm(const Marker& m) {
    std::ostringstream s;
    s << m;
    return s.str();
}

}  // namespace

TEST(Pose, RefusedCallsRaise9004AndChangeNothing) {
    const velmo_test::Quad q = velmo_test::projectSquare(kCamera, velmo_test::facingRotation(0), {0, 0, 1}, 0.1);
    // The first row breaks two rules at once, camera and id; its message fixes which check comes
    // first. With `emptyMatrix` set the matrix overload is called and `validCamera` is not read.
    struct Case {
        std::string name;
        int id, corners;
        float size;
        bool validCamera, emptyMatrix;
        std::string message;
    } cases[] = {
        {"invalid camera, before the marker", -1, 4, 0.1f, false, false,
         "!CP.isValid(): invalid camera parameters. It is not possible to calculate extrinsics"},
        {"id -1", -1, 4, 0.1f, true, false, "!isValid(): invalid marker. It is not possible to calculate extrinsics"},
        {"three corners", 5, 3, 0.1f, true, false,
         "!isValid(): invalid marker. It is not possible to calculate extrinsics"},
        {"size 0", 5, 4, 0.f, true, false, "markerSize<=0: invalid markerSize"},
        {"negative size", 5, 4, -1.f, true, false, "markerSize<=0: invalid markerSize"},
        {"empty camera matrix", 5, 4, 0.1f, true, true, "CameraMatrix is empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Marker m(std::vector<cv::Point2f>(q.begin(), q.begin() + c.corners), c.id);
        // Recognisable values, so that a partial write before the exception would show.
        m.Rvec = (cv::Mat_<float>(3, 1) << 1, 2, 3);
        m.Tvec = (cv::Mat_<float>(3, 1) << 4, 5, 6);
        m.ssize = 2;
        // Copy-constructed, not assigned: an assigned record shares the pose matrices and would
        // compare equal even after a write.
        const Marker before(m);
        const std::string out = captureStdout([&] {
            try {
                if (c.emptyMatrix)
                    m.calculateExtrinsics(c.size, cv::Mat(), cv::Mat());
                else if (c.validCamera)
                    m.calculateExtrinsics(c.size, camera());
                else
                    m.calculateExtrinsics(c.size, CameraParameters());
                ADD_FAILURE() << "no exception";
            } catch (const cv::Exception& e) {
                EXPECT_EQ(e.code, 9004);
                EXPECT_EQ(e.err, c.message);
                EXPECT_EQ(e.func, "Marker::calculateExtrinsics");
            }
        });
        EXPECT_EQ(out, "");
        EXPECT_EQ(vec(m.Rvec), vec(before.Rvec));
        EXPECT_EQ(vec(m.Tvec), vec(before.Tvec));
        EXPECT_EQ(m.ssize, 2.f);
        EXPECT_EQ(static_cast<std::vector<cv::Point2f>>(m), static_cast<std::vector<cv::Point2f>>(before));
    }
}

// Starting the same four points one corner later would give a quarter turn about Z, so a near-zero
// rotation also pins the corner order.
TEST(Pose, FrontalSquareInObjectPointOrder) {
    // Identity pose: the marker frame is the camera frame, the square 1 unit ahead.
    const velmo_test::Quad q = velmo_test::projectSquare(kCamera, {0, 0, 0}, {0, 0, 1}, 0.1);
    Marker m = markerAt(q);
    captureStdout([&] { m.calculateExtrinsics(0.1f, cv::Mat(kCamera), cv::Mat()); });  // no distortion
    EXPECT_LT(cv::norm(vec(m.Tvec) - cv::Vec3d(0, 0, 1)), 1e-4);
    EXPECT_LT(cv::norm(vec(m.Rvec)), 1e-4);
    EXPECT_EQ(m.ssize, 0.1f);
    EXPECT_EQ(m.Rvec.type(), CV_32FC1);
    // cv::Size is width by height, so this is three rows and one column.
    EXPECT_EQ(m.Tvec.size(), cv::Size(1, 3));

    captureStdout([&] { m.calculateExtrinsics(0.1f, camera(), true); });
    EXPECT_LT(cv::norm(vec(m.Rvec) - cv::Vec3d(CV_PI / 2, 0, 0)), 1e-4);
    EXPECT_LT(cv::norm(vec(m.Tvec) - cv::Vec3d(0, 0, 1)), 1e-4);
}

TEST(Pose, KnownPosesFromExactCorners) {
    struct Case {
        double tilt, axis, turn;
        cv::Vec3d t;
        double side;
        bool distorted;
    } cases[] = {
        {0, 0, 0, {0, 0, 0.5}, 0.1, false},
        {40, 0, 10, {0.05, -0.03, 0.8}, 0.1, false},
        {60, 90, -30, {-0.1, 0.05, 1.2}, 0.15, false},
        {25, 45, 170, {0.02, 0.02, 0.3}, 0.04, true},
        {10, 200, 80, {0.3, 0.2, 2.5}, 0.3, true},
    };
    const cv::Mat distortion = (cv::Mat_<double>(5, 1) << -0.2, 0.1, 0.001, -0.0005, -0.05);
    for (const auto& c : cases) {
        const cv::Vec3d r = velmo_test::facingRotation(c.tilt, c.axis, c.turn);
        std::vector<cv::Point3d> object;
        const double h = c.side / 2;
        // Corner order in the marker plane; the solver must assume the same order for the true
        // pose to come back.
        for (auto p : {cv::Point3d(-h, -h, 0), {-h, h, 0}, {h, h, 0}, {h, -h, 0}}) object.push_back(p);
        std::vector<cv::Point2d> image;
        cv::projectPoints(object, r, c.t, kCamera, c.distorted ? distortion : cv::Mat(), image);
        Marker m(std::vector<cv::Point2f>(image.begin(), image.end()), 3);
        captureStdout([&] {
            // Distorted cases go through the camera record, the others through a float matrix with
            // empty distortion, so both overloads are covered.
            if (c.distorted)
                m.calculateExtrinsics(static_cast<float>(c.side), camera(distortion));
            else
                m.calculateExtrinsics(static_cast<float>(c.side), cv::Mat(cv::Matx33f(kCamera)), cv::Mat());
        });
        SCOPED_TRACE(testing::Message() << "tilt " << c.tilt << " turn " << c.turn << " t " << c.t);
        // Relative to the distance: at 0.5 the allowed error is 0.0005.
        EXPECT_LT(cv::norm(vec(m.Tvec) - c.t) / cv::norm(c.t), 1e-3);
        EXPECT_LT(rotationErrorDeg(vec(m.Rvec), r), 0.1);
    }
}

TEST(Pose, YPerpendicularTurnsTheFrameAboutItsOwnXAxis) {
    // An oblique pose is needed: at the identity, turning about the marker's own X axis and about
    // the camera's X axis give the same result.
    const cv::Vec3d r = velmo_test::facingRotation(35, 30, 20);
    Marker plain = markerAt(velmo_test::projectSquare(kCamera, r, {0.02, -0.01, 0.6}, 0.1));
    Marker turned(plain);
    captureStdout([&] {
        plain.calculateExtrinsics(0.1f, camera());
        turned.calculateExtrinsics(0.1f, camera(), true);
    });
    const cv::Matx33d R = rotation(vec(plain.Rvec)), RY = rotation(vec(turned.Rvec));
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(RY(i, 0), R(i, 0), 1e-5);   // X stays
        EXPECT_NEAR(RY(i, 1), R(i, 2), 1e-5);   // new Y is the old Z
        EXPECT_NEAR(RY(i, 2), -R(i, 1), 1e-5);  // new Z is the old -Y
    }
    EXPECT_EQ(vec(turned.Tvec), vec(plain.Tvec));
}

TEST(Pose, WritesTheTextFormAndSharesThePoseWithAssignedRecords) {
    Marker m = markerAt(velmo_test::projectSquare(kCamera, velmo_test::facingRotation(20), {0, 0, 0.5}, 0.05));
    Marker assigned;
    // Assigned before the solve, so the new pose reaches this record only if the shared matrices
    // are written in place, not replaced.
    assigned = m;
    const std::string out = captureStdout([&] { m.calculateExtrinsics(0.05f, camera()); });
    EXPECT_EQ(out, textForm(m) + "\n");
    EXPECT_EQ(vec(assigned.Tvec), vec(m.Tvec));  // written in place
    EXPECT_NEAR(vec(m.Tvec)[2], 0.5, 1e-3);
}

TEST(Pose, CameraRecordAndMatricesGiveTheSamePose) {
    const cv::Mat distortion = (cv::Mat_<float>(1, 4) << -0.1f, 0.05f, 0, 0);
    // The corners are projected without lens distortion but solved with it, so only agreement
    // between the two overloads is checked, not the true pose.
    Marker a = markerAt(velmo_test::projectSquare(kCamera, velmo_test::facingRotation(30, 60), {0.1, 0, 1}, 0.2));
    Marker b(a);
    captureStdout([&] {
        a.calculateExtrinsics(0.2f, camera(distortion));
        b.calculateExtrinsics(0.2f, cv::Mat(kCamera), distortion);
    });
    EXPECT_EQ(vec(a.Rvec), vec(b.Rvec));
    EXPECT_EQ(vec(a.Tvec), vec(b.Tvec));
}

TEST(Pose, PrintWritesALabelledPoint) {
    EXPECT_EQ(captureStdout([] { velmo::print(cv::Point3f(1, 2, 3), "p"); }), "p 1 2 3\n");
    // Default stream formatting: six significant digits, no trailing zeros, and an exponent for
    // very small values.
    EXPECT_EQ(captureStdout([] { velmo::print(cv::Point3f(0.5f, -2, 1e-7f), "t"); }), "t 0.5 -2 1e-07\n");
}
