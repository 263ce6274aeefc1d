// Undistorted images: markers seen through a distorting lens and through a
// fisheye lens are found, after undistortImage, where the same camera
// matrix without distortion puts them.
#include <algorithm>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>

#include "camera.h"
#include "detector.h"
#include "scene.h"
#include "views.h"

namespace {

// Carries one scene from the helper that renders it to the test: the test straightens the image
// with the camera, detects markers in the result and compares their corners with the ideal ones by
// id, so ids must be unique within a scene.
struct Seen {
    cv::Mat image;
    velmo::Camera camera;
    std::vector<velmo_test::PlacedMarker> ideal;  // corners without distortion
};

// Markers near the corners of a strongly barrel-distorting lens.
Seen throughBarrelLens() {
    const velmo_test::LensModel lens = velmo_test::barrelLens();
    Seen s;
    s.image = cv::Mat(480, 640, CV_8UC1, cv::Scalar(255));
    s.ideal = {{7, velmo_test::squareQuad({120, 100}, 90, 10)}, {300, velmo_test::squareQuad({520, 380}, 90, -15)}};
    for (const auto& m : s.ideal) velmo_test::drawMarkerDistorted(s.image, m.id, m.corners, lens);
    cv::Mat K, D;
    // Both matrices become CV_64F first because the iterators below read D's elements as double.
    lens.cameraMatrix().convertTo(K, CV_64F);
    lens.distortion().convertTo(D, CV_64F);
    s.camera = velmo::Camera(cv::Matx33d(K), std::vector<double>(D.begin<double>(), D.end<double>()), s.image.size());
    return s;
}

// Markers 30 and 40 degrees off the axis of a fisheye lens.
Seen throughFisheyeLens() {
    const cv::Matx33d K(330, 0, 402, 0, 331, 297, 0, 0, 1);
    const std::vector<double> D = {0.05, -0.02, 0.01, -0.004};
    Seen s;
    s.image = cv::Mat(600, 800, CV_8UC1, cv::Scalar(255));
    s.camera = velmo::Camera(K, D, s.image.size());
    // The constructor is given no lens model, so it is set here; four coefficients alone would
    // also fit the standard model.
    s.camera.model = velmo::LensModel::Fisheye;
    const struct {
        int id;
        cv::Vec3d rvec, tvec;
    } markers[] = {{21, velmo_test::facingBoardRotation(10, 0, 5), {-0.17, -0.05, 0.3}},
                   {651, velmo_test::facingBoardRotation(15, 90, -20), {0.15, 0.16, 0.27}}};
    for (const auto& m : markers) {
        velmo_test::drawMarkerThroughFisheye(s.image, m.id, 0.08, m.rvec, m.tvec, K, D);
        const velmo::BoardConfiguration one = velmo_test::gridBoard(1, 1, 0.08, 0, m.id);
        // Projected with K alone, without D, which gives the pinhole position; the board has a
        // single marker, hence [0].
        s.ideal.push_back(velmo_test::projectBoard(one, K, m.rvec, m.tvec)[0]);
    }
    return s;
}

}  // namespace

TEST(UndistortImage, MarkersLieWhereThePinholeOfTheSameMatrixPutsThem) {
    for (const Seen& seen : {throughBarrelLens(), throughFisheyeLens()}) {
        SCOPED_TRACE(seen.camera.model == velmo::LensModel::Fisheye ? "fisheye" : "standard");
        const cv::Mat straight = velmo::undistortImage(seen.image, seen.camera);
        ASSERT_EQ(straight.size(), seen.image.size());
        ASSERT_EQ(straight.type(), seen.image.type());
        const std::vector<velmo::Detection> found = velmo::Detector().detect(straight);
        for (const velmo_test::PlacedMarker& m : seen.ideal) {
            SCOPED_TRACE(m.id);
            const auto d =
                std::find_if(found.begin(), found.end(), [&](const velmo::Detection& x) { return x.id == m.id; });
            // Stops the test before a missing marker's end iterator is dereferenced below.
            ASSERT_NE(d, found.end());
            // Corners are compared index by index, so an outline starting at another corner fails
            // too, by about a marker side.
            for (int k = 0; k < 4; ++k) EXPECT_LT(cv::norm(d->corners[k] - m.corners[k]), 0.5);
        }
        // Without distortion the image stays as it was, but for the resampling.
        const velmo::Camera pinhole(seen.camera.matrix, {}, seen.camera.imageSize);
        // NORM_INF is the largest difference of any pixel, so 0 demands an identical image.
        EXPECT_EQ(cv::norm(velmo::undistortImage(seen.image, pinhole), seen.image, cv::NORM_INF), 0);
    }
    const velmo::Camera camera = throughBarrelLens().camera;
    EXPECT_THROW(velmo::undistortImage(cv::Mat(), camera), cv::Exception);
    // The camera was made for 640 x 480, so 360 rows do not match it.
    EXPECT_THROW(velmo::undistortImage(cv::Mat(360, 640, CV_8UC1), camera), cv::Exception);
}
