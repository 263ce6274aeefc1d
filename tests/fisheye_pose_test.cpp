// Poses, board poses and drawing through a fisheye lens, from scenes
// rendered through the lens (velmo_test::drawMarkerThroughFisheye).
#include <algorithm>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "boardpose.h"
#include "detector.h"
#include "drawing.h"
#include "pose.h"
#include "scene.h"
#include "views.h"

using velmo::Pose;

namespace {

const cv::Size kImage(800, 600);
const cv::Matx33d kK(330, 0, 402, 0, 331, 297, 0, 0, 1);
const std::vector<double> kD = {0.05, -0.02, 0.01, -0.004};

velmo::Camera fisheyeCamera() {
    velmo::Camera c(kK, kD, kImage);
    c.model = velmo::LensModel::Fisheye;
    return c;
}

Pose pose(const cv::Vec3d& r, const cv::Vec3d& t) {
    Pose p;
    p.rvec = r;
    p.tvec = t;
    return p;
}

cv::Mat fisheyeScene(const std::vector<std::pair<int, Pose>>& markers, double side) {
    cv::Mat img(kImage, CV_8UC1, cv::Scalar(160));
    for (const auto& [id, at] : markers) velmo_test::drawMarkerThroughFisheye(img, id, side, at.rvec, at.tvec, kK, kD);
    velmo_test::blurImage(img, 0.6);
    velmo_test::addNoise(img, 3, 5);
    return img;
}

const velmo::Detection* findId(const std::vector<velmo::Detection>& found, int id) {
    for (const velmo::Detection& d : found)
        if (d.id == id) return &d;
    return nullptr;
}

double translationError(const Pose& a, const Pose& b) { return cv::norm(a.tvec - b.tvec) / cv::norm(b.tvec); }

// A 3 x 2 board of 5 cm markers, 1 cm apart, and the pose of each of its
// markers when the board is at `board`.
const velmo::BoardConfiguration kBoard = velmo_test::gridBoard(3, 2, 0.05, 0.01, 40);

std::vector<std::pair<int, Pose>> boardMarkers(const Pose& board) {
    std::vector<std::pair<int, Pose>> markers;
    for (size_t i = 0; i < kBoard.size(); ++i) {
        cv::Point3d centre(0, 0, 0);
        for (const cv::Point3f& c : kBoard[i]) centre += cv::Point3d(c) * 0.25;
        const cv::Vec3d t = board.rotation() * cv::Vec3d(centre.x, centre.y, centre.z) + board.tvec;
        markers.emplace_back(kBoard[i].id, pose(board.rvec, t));
    }
    return markers;
}

}  // namespace

// Markers on the axis and far out in the field (where the lens bends the
// most), tilted: the fisheye camera gives each pose back, where the same
// camera matrix without its lens model is far off.
TEST(FisheyePose, MarkersAcrossTheFieldGiveTheirPoseBack) {
    struct Case {
        int id;
        cv::Vec3d rvec, tvec;
    };
    const double side = 0.07;
    const Case cases[] = {
        {12, velmo_test::facingBoardRotation(20, 30, 5), {0.0, 0.0, 0.35}},
        {101, velmo_test::facingBoardRotation(30, 90, -10), {-0.30, 0.05, 0.30}},  // about 45 degrees off the axis
        {333, velmo_test::facingBoardRotation(25, 135, 15), {0.22, 0.17, 0.25}},   // about 48 degrees, towards a corner
        {777, velmo_test::facingBoardRotation(20, 0, 0), {0.05, -0.22, 0.26}},
    };
    std::vector<std::pair<int, Pose>> markers;
    for (const Case& c : cases) markers.emplace_back(c.id, pose(c.rvec, c.tvec));
    const cv::Mat img = fisheyeScene(markers, side);
    if (std::getenv("FISHEYE_DUMP")) cv::imwrite("/tmp/s26b/markers.png", img);
    const std::vector<velmo::Detection> found = velmo::Detector().detect(img);
    const velmo::Camera fisheye = fisheyeCamera();
    const velmo::Camera withoutLens(kK, {}, kImage);
    for (const auto& [id, truth] : markers) {
        SCOPED_TRACE(id);
        const velmo::Detection* d = findId(found, id);
        ASSERT_NE(d, nullptr);
        const velmo::MarkerPose p = velmo::estimateMarkerPose(*d, side, fisheye, kImage);
        ASSERT_FALSE(p.empty());
        EXPECT_LT(velmo::rotationDistanceDeg(p.pose(), truth), 2.0);
        EXPECT_LT(translationError(p.pose(), truth), 0.01);
        EXPECT_LT(p.pose().reprojectionError, 0.3);
        // The corners lie near where the lens puts the true corners (the
        // lines fitted to the bent sides meet a little off them).
        const std::vector<cv::Point3d> square = {
            {-side / 2, -side / 2, 0}, {side / 2, -side / 2, 0}, {side / 2, side / 2, 0}, {-side / 2, side / 2, 0}};
        std::vector<cv::Point2d> expected;
        cv::fisheye::projectPoints(square, expected, truth.rvec, truth.tvec, kK, kD);
        const std::vector<cv::Point2d> projected = velmo::projectPoints(square, truth, fisheye);
        for (int k = 0; k < 4; ++k) {
            EXPECT_LT(cv::norm(projected[k] - expected[k]), 1e-9);
            EXPECT_LT(cv::norm(cv::Point2d(d->corners[k]) - expected[k]), 1.0);
        }
        if (cv::norm(cv::Vec2d(truth.tvec[0], truth.tvec[1])) > 0.1) {
            const velmo::MarkerPose pinhole = velmo::estimateMarkerPose(*d, side, withoutLens, kImage);
            EXPECT_GT(translationError(pinhole.pose(), truth), 0.05);
        }
    }
}

// A board spread over a wide part of the field, and the drawing of its axes
// and outline where the lens puts them.
TEST(FisheyePose, BoardPoseAndDrawingFollowTheLens) {
    const Pose truth = pose(velmo_test::facingBoardRotation(30, 45, 8), {-0.08, 0.04, 0.22});
    const cv::Mat img = fisheyeScene(boardMarkers(truth), 0.05);
    if (std::getenv("FISHEYE_DUMP")) cv::imwrite("/tmp/s26b/board.png", img);
    const std::vector<velmo::Detection> found = velmo::Detector().detect(img);
    const velmo::Camera fisheye = fisheyeCamera();
    const velmo::BoardPose b = velmo::estimateBoardPose(found, kBoard, fisheye, kImage);
    ASSERT_FALSE(b.empty());
    EXPECT_EQ(b.inliers.size(), kBoard.size());
    EXPECT_LT(velmo::rotationDistanceDeg(b.pose(), truth), 1.0);
    EXPECT_LT(translationError(b.pose(), truth), 0.01);
    EXPECT_LT(b.rmsError, 0.3);

    cv::Mat picture(kImage, CV_8UC3, cv::Scalar(0, 0, 0));
    velmo::drawAxes(picture, fisheye, truth, 0.1, 3);
    velmo::drawBoardOutline(picture, fisheye, truth, kBoard, {}, cv::Scalar(255, 255, 255), 3);
    std::vector<cv::Point2d> expected;
    const std::vector<cv::Point3d> points = {{0.05, 0, 0}, {0, 0.05, 0}, {0, 0, 0.05}, {0, kBoard[0][0].y, 0}};
    cv::fisheye::projectPoints(points, expected, truth.rvec, truth.tvec, kK, kD);
    EXPECT_EQ(picture.at<cv::Vec3b>(cv::Point(expected[0])), cv::Vec3b(0, 0, 255));
    EXPECT_EQ(picture.at<cv::Vec3b>(cv::Point(expected[1])), cv::Vec3b(0, 255, 0));
    EXPECT_EQ(picture.at<cv::Vec3b>(cv::Point(expected[2])), cv::Vec3b(255, 0, 0));
    EXPECT_EQ(picture.at<cv::Vec3b>(cv::Point(expected[3])), cv::Vec3b(255, 255, 255));
}
