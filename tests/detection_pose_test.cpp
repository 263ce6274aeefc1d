/*
 * Checks the marker poses that the detector estimates against poses known in advance. Views are
 * projected through one fixed pinhole camera and drawn into a synthetic image, which is then run
 * through detection, and the returned translation and rotation are compared with those used for
 * drawing. Standard output is captured around the detection calls, because its text is part of
 * what is checked: one line per posed marker, nothing when no pose can be computed.
 */
#include <cmath>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>

#include "cameraparameters.h"
#include "marker.h"
#include "markerdetector.h"
#include "scene.h"

using velmo::CameraParameters;
using velmo::Marker;

namespace {

const cv::Size kImage(640, 480);
const cv::Matx33d kCamera(800, 0, 320, 0, 800, 240, 0, 0, 1);
const double kSide = 0.1;

// The distortion is all zero because render() projects with kCamera alone; other coefficients
// would make the estimated pose disagree with the drawn one.
CameraParameters camera(cv::Size size = kImage) {
    return CameraParameters(cv::Mat(kCamera), cv::Mat::zeros(5, 1, CV_32F), size);
}

// The matrix must hold at least three CV_32F elements, since at<float> does not convert from other
// types.
cv::Vec3d vec(const cv::Mat& m) { return cv::Vec3d(m.at<float>(0), m.at<float>(1), m.at<float>(2)); }

// Angle of the single rotation that leads from a to b. The trace of a rotation by t is 1 + 2 cos
// t, so a trace of 2 gives acos(0.5) = 60 degrees. Rounding can push the cosine just past 1 for
// nearly equal rotations, and without the clamp acos would return NaN.
double rotationErrorDeg(const cv::Vec3d& a, const cv::Vec3d& b) {
    cv::Matx33d A, B;
    cv::Rodrigues(a, A);
    cv::Rodrigues(b, B);
    return std::acos(std::max(-1.0, std::min(1.0, (cv::trace(A.t() * B) - 1) / 2))) * 180 / CV_PI;
}

struct View {
    int id;
    cv::Vec3d rvec, tvec;
};

// The scene of these views, each marker drawn exactly where its pose projects it.
cv::Mat render(const std::vector<View>& views) {
    cv::Mat img = velmo_test::plainBackground(kImage, 200);
    for (const View& v : views)
        velmo_test::drawMarker(img, v.id, velmo_test::projectSquare(kCamera, v.rvec, v.tvec, kSide));
    return img;
}

std::string detectQuietly(velmo::MarkerDetector& detector, const cv::Mat& img, std::vector<Marker>& markers,
                          const CameraParameters& cp, float size, bool yPerpendicular = false) {
    testing::internal::CaptureStdout();
    detector.detect(img, markers, cp, size, yPerpendicular);
    return testing::internal::GetCapturedStdout();
}

}  // namespace

TEST(DetectionPose, CleanLargeMarkersAreWithinOnePercentAndOneDegree) {
    struct Case {
        double tilt, axis, turn;
        cv::Vec3d t;
    } cases[] = {
        {0, 0, 0, {0, 0, 0.4}},
        {25, 0, 20, {0.02, -0.01, 0.45}},
        {40, 90, -35, {-0.03, 0.02, 0.5}},
        {50, 200, 120, {0.01, 0.03, 0.4}},
        {30, 315, 250, {0.04, 0.0, 0.6}},
    };
    velmo::MarkerDetector detector;
    for (const auto& c : cases) {
        const View v{123, velmo_test::facingRotation(c.tilt, c.axis, c.turn), c.t};
        std::vector<Marker> markers;
        detectQuietly(detector, render({v}), markers, camera(), static_cast<float>(kSide));
        SCOPED_TRACE(testing::Message() << "tilt " << c.tilt << " turn " << c.turn);
        ASSERT_EQ(markers.size(), 1u);
        EXPECT_EQ(markers[0].id, 123);
        EXPECT_FLOAT_EQ(markers[0].ssize, static_cast<float>(kSide));
        // The error is relative to the distance: at t = (0, 0, 0.4) the estimate may be off by
        // 0.004.
        EXPECT_LT(cv::norm(vec(markers[0].Tvec) - c.t) / cv::norm(c.t), 0.01);
        EXPECT_LT(rotationErrorDeg(vec(markers[0].Rvec), v.rvec), 1.0);
    }
}

TEST(DetectionPose, PosedMarkersPrintTheirTextFormInOrder) {
    const std::vector<View> views = {{700, velmo_test::facingRotation(20, 0, 10), {-0.09, 0, 0.7}},
                                     {5, velmo_test::facingRotation(30, 90, -15), {0.09, 0.02, 0.8}}};
    // The distance bounds below hold for the candidate corners; the default
    // line fit puts corners half a pixel inside the edges, which moves the
    // pose of these small markers by about 1 % of their distance.
    velmo::MarkerDetector detector;
    detector.setCornerRefinementMethod(velmo::MarkerDetector::NONE);
    std::vector<Marker> markers;
    const std::string out = detectQuietly(detector, render(views), markers, camera(), static_cast<float>(kSide));
    ASSERT_EQ(markers.size(), 2u);
    std::ostringstream expected;
    // Both the text and the order must match, so the detector has to print in the order of the
    // returned list.
    for (const Marker& m : markers) expected << m << "\n";
    EXPECT_EQ(out, expected.str());
    // The views are drawn with id 700 first, but the result is sorted by id, so markers[0] belongs
    // to views[1] and markers[1] to views[0].
    EXPECT_EQ(markers[0].id, 5);
    EXPECT_LT(cv::norm(vec(markers[0].Tvec) - views[1].tvec), 0.01 * 0.8);
    EXPECT_LT(cv::norm(vec(markers[1].Tvec) - views[0].tvec), 0.01 * 0.7);
}

TEST(DetectionPose, NoPoseWithoutCameraMatrixOrSize) {
    const cv::Mat img = render({{42, velmo_test::facingRotation(20), {0, 0, 0.5}}});
    velmo::MarkerDetector detector;
    // The three cases are an empty camera matrix, a negative size and a zero size. Each must still
    // return the marker, only without a pose.
    for (int which = 0; which < 3; ++which) {
        std::vector<Marker> markers;
        testing::internal::CaptureStdout();
        if (which == 0) detector.detect(img, markers, cv::Mat(), cv::Mat(), static_cast<float>(kSide));
        if (which == 1) detector.detect(img, markers, cv::Mat(kCamera), cv::Mat(), -1);
        if (which == 2) detector.detect(img, markers, camera(), 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << which;
        ASSERT_EQ(markers.size(), 1u) << which;
        // A marker without a pose keeps -1 as its size and -999999 in each pose element.
        EXPECT_EQ(markers[0].ssize, -1.f);
        EXPECT_EQ(vec(markers[0].Tvec), cv::Vec3d::all(-999999));
        EXPECT_EQ(vec(markers[0].Rvec), cv::Vec3d::all(-999999));
    }
}

TEST(DetectionPose, CameraRecordOverloadUsesOnlyItsMatrices) {
    const cv::Mat img = render({{300, velmo_test::facingRotation(35, 45, 30), {0.01, 0.02, 0.5}}});
    velmo::MarkerDetector detector;
    std::vector<Marker> fromRecord, fromMatrices;
    CameraParameters otherSize = camera(cv::Size(1280, 960));  // its size and validity are not looked at
    otherSize.CamSize = cv::Size(-1, -1);
    detectQuietly(detector, img, fromRecord, otherSize, static_cast<float>(kSide), true);
    testing::internal::CaptureStdout();
    detector.detect(img, fromMatrices, cv::Mat(kCamera), cv::Mat::zeros(5, 1, CV_32F), static_cast<float>(kSide), true);
    // Ends the capture begun above; the text itself is not needed here.
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(fromRecord.size(), 1u);
    ASSERT_EQ(fromMatrices.size(), 1u);
    // Exact equality is intended: both overloads receive the same matrices, size and
    // yPerpendicular flag, so even a rounding difference would show that something else entered
    // the computation.
    EXPECT_EQ(vec(fromRecord[0].Rvec), vec(fromMatrices[0].Rvec));
    EXPECT_EQ(vec(fromRecord[0].Tvec), vec(fromMatrices[0].Tvec));
}
