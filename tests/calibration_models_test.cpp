// Calibration through known lenses of each model, the options that fix
// parameters, the dropped views and the coverage report.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "calibration.h"
#include "detector.h"
#include "scene.h"
#include "views.h"

namespace {

const cv::Size kImage(800, 600);
// 7 x 5 markers of 3 cm, 6 mm apart.
const velmo::BoardConfiguration kBoard = velmo_test::gridBoard(7, 5, 0.03, 0.006, 300);

struct Lens {
    const char* name;
    velmo::LensModel model;
    int flags;
    cv::Matx33d K;
    std::vector<double> D;
    double margin;  // ideal canvas beyond the image, pixels
};

const Lens kLenses[] = {
    {"pinhole",
     velmo::LensModel::Standard,
     0,
     {700, 0, 405, 0, 705, 298, 0, 0, 1},
     {-0.25, 0.08, 0.001, -0.0008, 0.0},
     500},
    {"rational",
     velmo::LensModel::Standard,
     cv::CALIB_RATIONAL_MODEL,
     {690, 0, 398, 0, 692, 303, 0, 0, 1},
     {0.3, -0.1, 0.0005, -0.0005, 0.01, 0.55, -0.05, 0.02},
     500},
    {"fisheye", velmo::LensModel::Fisheye, 0, {330, 0, 402, 0, 331, 297, 0, 0, 1}, {0.05, -0.02, 0.01, -0.004}, 1400},
};

// Image pixel -> ideal (pinhole) pixel of the lens, shifted by `origin`.
cv::Mat idealMap(const Lens& lens, cv::Point2d origin) {
    std::vector<cv::Point2d> pixels, ideal;
    for (int r = 0; r < kImage.height; ++r)
        for (int c = 0; c < kImage.width; ++c) pixels.emplace_back(c, r);
    const cv::TermCriteria stop(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 100, 1e-12);
    if (lens.model == velmo::LensModel::Fisheye)
        cv::fisheye::undistortPoints(pixels, ideal, lens.K, lens.D, cv::noArray(), lens.K, stop);
    else
        cv::undistortPoints(pixels, ideal, lens.K, lens.D, cv::noArray(), lens.K, stop);
    cv::Mat map(kImage, CV_32FC2);
    for (size_t i = 0; i < ideal.size(); ++i)
        map.at<cv::Vec2f>(static_cast<int>(i)) =
            cv::Vec2f(static_cast<float>(ideal[i].x - origin.x), static_cast<float>(ideal[i].y - origin.y));
    return map;
}

using Placement = velmo_test::BoardView;

// The calibration views, moved nearer by `zScale` (for the fisheye lens:
// its field is wider).
std::vector<Placement> placements(double zScale) {
    std::vector<Placement> p = velmo_test::calibrationBoardViews();
    for (Placement& v : p) v.x *= zScale, v.y *= zScale, v.z *= zScale;
    return p;
}

std::vector<std::vector<velmo::Detection>> detectedViews(const Lens& lens, const std::vector<Placement>& views) {
    const cv::Point2d origin(-lens.margin, -lens.margin);
    const cv::Size canvas(kImage.width + 2 * static_cast<int>(lens.margin),
                          kImage.height + 2 * static_cast<int>(lens.margin));
    const cv::Mat map = idealMap(lens, origin);
    const velmo::Detector detector;
    std::vector<std::vector<velmo::Detection>> detections;
    for (const Placement& v : views) {
        const cv::Vec3d r = velmo_test::facingBoardRotation(v.tilt, v.axis, v.turn);
        std::vector<velmo_test::PlacedMarker> placed = velmo_test::projectBoard(kBoard, lens.K, r, {v.x, v.y, v.z});
        for (velmo_test::PlacedMarker& m : placed)
            for (cv::Point2f& c : m.corners) c -= cv::Point2f(origin);
        cv::Mat image = velmo_test::throughLens(velmo_test::drawPlacedMarkers(canvas, placed), map);
        // Sensor noise: the residuals then show what the corners' errors are.
        velmo_test::blurImage(image, 0.7);
        velmo_test::addNoise(image, 6, 11 + static_cast<uint32_t>(detections.size()));
        detections.push_back(detector.detect(image));
    }
    return detections;
}

// Largest distance, pixels, between where the true lens and the solution put
// the rays of a grid over the image parts that the views covered.
double largestLensDifference(const Lens& lens, const velmo::Calibration& calibration) {
    const velmo::Camera& camera = calibration.camera;
    const velmo::CalibrationCoverage& coverage = calibration.coverage;
    std::vector<cv::Point2d> pixels, rays, back;
    for (int r = 0; r < kImage.height; r += 40)
        for (int c = 0; c < kImage.width; c += 40) {
            const int cell = (r * coverage.grid.height / kImage.height) * coverage.grid.width +
                             c * coverage.grid.width / kImage.width;
            if (coverage.cornersPerCell[cell] >= 40) pixels.emplace_back(c, r);
        }
    const cv::TermCriteria stop(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 100, 1e-12);
    if (lens.model == velmo::LensModel::Fisheye)
        cv::fisheye::undistortPoints(pixels, rays, lens.K, lens.D, cv::noArray(), cv::noArray(), stop);
    else
        cv::undistortPoints(pixels, rays, lens.K, lens.D, cv::noArray(), cv::noArray(), stop);
    std::vector<cv::Point3d> points;
    for (const cv::Point2d& p : rays) points.emplace_back(p.x, p.y, 1.0);
    const cv::Vec3d zero(0, 0, 0);
    if (camera.model == velmo::LensModel::Fisheye)
        cv::fisheye::projectPoints(points, back, zero, zero, camera.matrix, camera.distortion);
    else
        cv::projectPoints(points, zero, zero, camera.matrix, camera.distortion, back);
    double worst = 0;
    for (size_t i = 0; i < pixels.size(); ++i) worst = std::max(worst, cv::norm(back[i] - pixels[i]));
    return worst;
}

double zScaleOf(const Lens& lens) { return lens.model == velmo::LensModel::Fisheye ? 0.5 : 1.0; }

}  // namespace

// The focal lengths within 0.5 % and the lens within a fraction of a pixel
// everywhere in the image; the table of truth, result and standard
// deviation is printed for each model.
TEST(CalibrationModels, RenderedViewsThroughEachLensGiveItBack) {
    for (const Lens& lens : kLenses) {
        SCOPED_TRACE(lens.name);
        const auto views = detectedViews(lens, placements(zScaleOf(lens)));
        velmo::CalibrationOptions options;
        options.model = lens.model;
        options.flags = lens.flags;
        const velmo::Calibration c = velmo::calibrateCamera(views, kBoard, kImage, options);
        EXPECT_EQ(c.camera.model, lens.model);
        EXPECT_LT(c.rmsError, 0.3);
        const double truth[] = {lens.K(0, 0), lens.K(1, 1), lens.K(0, 2), lens.K(1, 2)};
        ASSERT_EQ(c.parameters.size(), 4 + lens.D.size());
        const double lensError = largestLensDifference(lens, c);
        std::printf("| %s | RMS %.3f px | lens within %.3f px |\n", lens.name, c.rmsError, lensError);
        for (size_t p = 0; p < c.parameters.size(); ++p) {
            const velmo::CalibrationParameter& q = c.parameters[p];
            const double t = p < 4 ? truth[p] : lens.D[p - 4];
            std::printf("| %s | %s | %.6g | %.6g | %.3g | %.1f |\n", lens.name, q.name.c_str(), t, q.value, q.stdDev,
                        std::abs(q.value - t) / q.stdDev);
            EXPECT_GT(q.stdDev, 0) << q.name;
            if (p < 2) {
                EXPECT_NEAR(q.value, t, 0.005 * t) << q.name;
            }
            if (p >= 2 && p < 4) {
                EXPECT_NEAR(q.value, t, 1.0) << q.name;
            }
            // The rational model's coefficients trade against each other
            // (the lens stays right); the camera matrix is within 3 sigma
            // for every model, the fisheye's too now that its corners are
            // corrected for the bent sides (before: fx 10 sigma low).
            if (p < 4) {
                EXPECT_LT(std::abs(q.value - t), 3 * q.stdDev) << q.name;
            }
        }
        EXPECT_LT(lensError, 0.25);
    }
}

// The live selection keeps each new view, refuses the same view again, a
// view moved by a pixel and one with too few markers, and calibrates the
// kept views for their coverage once there are three.
TEST(CalibrationModels, LiveSelectionKeepsNewViewsOnly) {
    const Lens& lens = kLenses[0];
    const auto views = detectedViews(lens, placements(1.0));
    velmo::CalibrationViewSelector selector(kBoard, kImage);
    EXPECT_EQ(selector.coverage().advice, "no views yet");
    for (size_t v = 0; v < views.size(); ++v) {
        SCOPED_TRACE(v);
        EXPECT_TRUE(selector.offer(views[v]));
        EXPECT_FALSE(selector.offer(views[v]));
        std::vector<velmo::Detection> moved = views[v];
        for (velmo::Detection& d : moved)
            for (cv::Point2f& c : d.corners) c += cv::Point2f(1, 0);
        EXPECT_FALSE(selector.offer(moved));
        EXPECT_FALSE(selector.offer(std::vector<velmo::Detection>(views[v].begin(), views[v].begin() + 3)));
        if (v < 2) {
            EXPECT_FALSE(selector.enough(1));
        }
    }
    EXPECT_EQ(selector.views().size(), views.size());
    const velmo::Calibration all = velmo::calibrateCamera(views, kBoard, kImage);
    EXPECT_EQ(selector.coverage().cornersPerCell, all.coverage.cornersPerCell);
    EXPECT_EQ(selector.coverage().advice, all.coverage.advice);
    EXPECT_EQ(selector.enough(12), all.coverage.advice == "the views cover the image, sizes and tilts well");
    EXPECT_FALSE(selector.enough(13));
    std::printf("advice after %zu views: %s\n", views.size(), all.coverage.advice.c_str());
    EXPECT_THROW(velmo::CalibrationViewSelector(kBoard, cv::Size(0, 10)), cv::Exception);
}
