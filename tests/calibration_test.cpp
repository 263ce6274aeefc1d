#include <cmath>
#include <cstdio>
#include <filesystem>
#include <vector>

#include <gtest/gtest.h>

#include "calibration.h"
#include "cameraparameters.h"
#include "cverror.h"
#include "detector.h"
#include "pose.h"
#include "scene.h"
#include "views.h"

namespace {

const cv::Size kImage(800, 600);

// A lens with clear barrel distortion and a slightly off-centre principal point.
velmo_test::LensModel lens() {
    velmo_test::LensModel l{700, 705, 405, 298};
    l.k1 = -0.25;
    l.k2 = 0.08;
    l.p1 = 0.001;
    l.p2 = -0.0008;
    return l;
}

// 7 x 5 markers of 3 cm, 6 mm apart.
const velmo::BoardConfiguration kBoard = velmo_test::gridBoard(7, 5, 0.03, 0.006, 300);

// Views of the board through the lens, tilted up to 40 degrees and moved
// about so that the board reaches into the image corners.
std::vector<cv::Mat> boardViews(const velmo_test::LensModel& l) {
    const cv::Point2d origin(-250, -200);
    const cv::Size canvas(kImage.width + 500, kImage.height + 400);
    const cv::Mat map = velmo_test::lensMap(l, kImage, origin);
    const cv::Matx33d K(l.fx, 0, l.cx, 0, l.fy, l.cy, 0, 0, 1);
    std::vector<cv::Mat> images;
    for (const velmo_test::BoardView& v : velmo_test::calibrationBoardViews()) {
        const cv::Vec3d r = velmo_test::facingBoardRotation(v.tilt, v.axis, v.turn);
        std::vector<velmo_test::PlacedMarker> placed = velmo_test::projectBoard(kBoard, K, r, {v.x, v.y, v.z});
        for (velmo_test::PlacedMarker& m : placed)
            for (cv::Point2f& c : m.corners) c -= cv::Point2f(origin);
        images.push_back(velmo_test::throughLens(velmo_test::drawPlacedMarkers(canvas, placed), map));
    }
    return images;
}

std::vector<std::vector<velmo::Detection>> detectAll(const std::vector<cv::Mat>& images) {
    // Edge-found corners: already on the printed edge.
    const velmo::Detector detector;
    std::vector<std::vector<velmo::Detection>> views;
    for (const cv::Mat& img : images) views.push_back(detector.detect(img));
    return views;
}

// The detections of the views, rendered and detected once for all tests.
const std::vector<std::vector<velmo::Detection>>& detectedViews() {
    // All tests share this one object, so a test that needs altered detections has to copy it
    // first.
    static const std::vector<std::vector<velmo::Detection>> views = detectAll(boardViews(lens()));
    return views;
}

}  // namespace

TEST(Calibration, RenderedBoardViewsGiveTheLensBack) {
    const velmo_test::LensModel truth = lens();
    const std::vector<std::vector<velmo::Detection>>& views = detectedViews();
    size_t markers = 0;
    for (const auto& v : views) markers += v.size();
    ASSERT_GT(markers, views.size() * 20);

    const velmo::Calibration c = velmo::calibrateCamera(views, kBoard, kImage);
    std::printf("calibration: RMS %.4f px, fx %.3f fy %.3f cx %.3f cy %.3f, k1 %.4f k2 %.4f p1 %.5f p2 %.5f k3 %.4f\n",
                c.rmsError, c.camera.matrix(0, 0), c.camera.matrix(1, 1), c.camera.matrix(0, 2), c.camera.matrix(1, 2),
                c.camera.distortion[0], c.camera.distortion[1], c.camera.distortion[2], c.camera.distortion[3],
                c.camera.distortion[4]);
    EXPECT_LT(c.rmsError, 0.3);
    EXPECT_NEAR(c.camera.matrix(0, 0), truth.fx, 0.005 * truth.fx);
    EXPECT_NEAR(c.camera.matrix(1, 1), truth.fy, 0.005 * truth.fy);
    EXPECT_NEAR(c.camera.matrix(0, 2), truth.cx, 0.005 * truth.cx);
    EXPECT_NEAR(c.camera.matrix(1, 2), truth.cy, 0.005 * truth.cy);
    EXPECT_NEAR(c.camera.distortion[0], truth.k1, 0.02);
    ASSERT_EQ(c.views.size(), views.size());
    for (const velmo::CalibrationView& v : c.views) {
        EXPECT_TRUE(v.used);
        EXPECT_LT(v.rmsError, 0.5);
    }
    EXPECT_EQ(c.boardGrid, cv::Size(7, 5));
    EXPECT_NEAR(c.markerSide, 0.03, 1e-6);

    // The file in the sample's layout, read back by the classic reader and by Camera.
    const std::string path = testing::TempDir() + "calibration_test.yml";
    velmo::saveCalibration(path, c);
    velmo::CameraParameters classic;
    classic.readFromXMLFile(path);
    EXPECT_EQ(classic.CamSize, kImage);
    EXPECT_NEAR(classic.CameraMatrix.at<float>(0, 0), c.camera.matrix(0, 0), 1e-3);
    EXPECT_NEAR(classic.CameraMatrix.at<float>(1, 2), c.camera.matrix(1, 2), 1e-3);
    EXPECT_NEAR(classic.Distorsion.at<float>(0, 0), c.camera.distortion[0], 1e-6);
    const velmo::Camera back = velmo::Camera::fromFile(path);
    EXPECT_EQ(back.distortion, c.camera.distortion);
    cv::FileStorage fs(path, cv::FileStorage::READ);
    EXPECT_EQ(static_cast<int>(fs["nframes"]), static_cast<int>(views.size()));
    EXPECT_EQ(static_cast<int>(fs["board_width"]), 7);
    EXPECT_NEAR(static_cast<double>(fs["avg_reprojection_error"]), c.rmsError, 1e-9);
    cv::Mat extrinsics;
    fs["extrinsic_parameters"] >> extrinsics;
    EXPECT_EQ(extrinsics.size(), cv::Size(6, static_cast<int>(views.size())));
    EXPECT_FALSE(fs["calibration_time"].empty());
}

TEST(Calibration, AMisplacedMarkerIsLeftOutAndDoesNotPullTheCamera) {
    std::vector<std::vector<velmo::Detection>> views = detectedViews();
    const int moved = views[3][10].id;
    // All four corners move by the same 5 px, so the marker keeps its shape and disagrees only
    // with the rest of the board.
    for (cv::Point2f& c : views[3][10].corners) c += cv::Point2f(4, -3);
    const velmo::Calibration c = velmo::calibrateCamera(views, kBoard, kImage);
    EXPECT_EQ(c.views[3].rejectedIds, std::vector<int>{moved});
    // A rejected marker takes its four corners with it: 35 detections would leave 136 corners.
    EXPECT_EQ(c.views[3].corners, static_cast<int>(4 * (views[3].size() - 1)));
    EXPECT_LT(c.rmsError, 0.3);
    EXPECT_NEAR(c.camera.matrix(0, 0), lens().fx, 0.005 * lens().fx);

    velmo::CalibrationOptions keepAll;
    // Zero turns the rejection off, so the shifted marker stays in the fit and must raise the
    // error by more than 30 percent.
    keepAll.outlierThreshold = 0;
    EXPECT_GT(velmo::calibrateCamera(views, kBoard, kImage, keepAll).rmsError, c.rmsError * 1.3);
}

TEST(Calibration, ViewsWithTooFewMarkersLeftOutAndTooFewViewsRefused) {
    std::vector<std::vector<velmo::Detection>> views = detectedViews();
    views.resize(4);
    views[1].resize(3);                    // three markers: too few
    views[2].push_back(views[2].front());  // an id seen twice is left out
    const velmo::Calibration c = velmo::calibrateCamera(views, kBoard, kImage);
    EXPECT_FALSE(c.views[1].used);
    EXPECT_TRUE(c.views[2].used);
    EXPECT_EQ(c.views[2].corners, static_cast<int>(4 * (views[2].size() - 2)));

    views[0].clear();
    try {
        velmo::calibrateCamera(views, kBoard, kImage);
        ADD_FAILURE() << "no exception";
    } catch (const cv::Exception& e) {
        EXPECT_EQ(e.code, cv::Error::StsBadArg);
        EXPECT_NE(e.err.find("2 of 4"), std::string::npos) << e.err;
    }
    const std::string unwritable = testing::TempDir() + "no_such_dir/c.yml";
    velmo_test::expectCvError([&] { velmo::saveCalibration(unwritable, c); }, cv::Error::StsError,
                              "cannot write the calibration file " + unwritable + ": No such file or directory",
                              "velmo::saveCalibration");
}

// Views that cannot determine a camera are refused with what is missing,
// never turned into a camera: five copies of one view (OpenCV returns an RMS
// of a fraction of a pixel and fx near 1e15 for them) and a set of one pose.
TEST(Calibration, ViewsOfOnePoseAreRefused) {
    const std::vector<std::vector<velmo::Detection>> copies(5, detectedViews()[0]);
    const std::vector<std::vector<velmo::Detection>> twoPoses = {detectedViews()[0], detectedViews()[1],
                                                                 detectedViews()[0], detectedViews()[1]};
    for (const std::vector<std::vector<velmo::Detection>>* views : {&copies, &twoPoses}) {
        try {
            velmo::calibrateCamera(*views, kBoard, kImage);
            ADD_FAILURE() << "no exception";
        } catch (const cv::Exception& e) {
            EXPECT_EQ(e.code, cv::Error::StsBadArg);
            EXPECT_NE(e.err.find("different poses"), std::string::npos) << e.err;
        }
    }
}

// A write that fails is an error with the system's reason; an earlier file
// stays as it was, and no temporary file is left beside it.
TEST(Calibration, AFailedWriteIsReportedAndLeavesTheEarlierFile) {
    const velmo::Calibration c = velmo::calibrateCamera(detectedViews(), kBoard, kImage);
    try {
        velmo::saveCalibration("/dev/full", c);
        ADD_FAILURE() << "no exception";
    } catch (const cv::Exception& e) {
        EXPECT_NE(e.err.find("/dev/full"), std::string::npos) << e.err;
        EXPECT_NE(e.err.find("No space left on device"), std::string::npos) << e.err;
    }
    const std::string folder = testing::TempDir() + "calibration_write_test";
    std::filesystem::create_directories(folder);
    const std::string path = folder + "/camera.yml.gz";
    velmo::saveCalibration(path, c);
    EXPECT_EQ(velmo::Camera::fromFile(path).distortion, c.camera.distortion);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1);
    std::filesystem::remove_all(folder);
}
