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
#include "lensviews.h"

namespace {

using velmo_test::TrueLens;

const cv::Size kImage = velmo_test::lensViewImageSize();
const velmo::BoardConfiguration& kBoard = velmo_test::lensViewBoard();

}  // namespace

// The focal lengths within 0.5 %, every parameter within 3 of its standard
// deviations and the lens within a fraction of a pixel everywhere in the
// image; the table of truth, result and standard deviation is printed for
// each model (accuracy/calibration_tables prints it with OpenCV's own
// deviations beside). The rational lens's radial coefficients trade
// numerator against denominator along a direction the views barely
// determine: its k1 comes out near 30 (truth 0.3) with the same lens to
// 0.1 px, and the deviations must say so, as OpenCV's (0.16) did not.
TEST(CalibrationModels, RenderedViewsThroughEachLensGiveItBack) {
    for (const TrueLens& lens : velmo_test::trueLenses()) {
        SCOPED_TRACE(lens.name);
        const auto views = velmo_test::detectedLensViews(lens, velmo_test::lensViewPlacements(lens));
        velmo::CalibrationOptions options;
        options.model = lens.model;
        options.flags = lens.flags;
        const velmo::Calibration c = velmo::calibrateCamera(views, kBoard, kImage, options);
        EXPECT_EQ(c.camera.model, lens.model);
        EXPECT_LT(c.rmsError, 0.3);
        const std::vector<double> truth = velmo_test::trueParameters(lens);
        ASSERT_EQ(c.parameters.size(), truth.size());
        const double lensError = velmo_test::largestLensDifference(lens, c.camera, c.coverage);
        std::printf("| %s | RMS %.3f px | lens within %.3f px |\n", lens.name, c.rmsError, lensError);
        for (size_t p = 0; p < c.parameters.size(); ++p) {
            const velmo::CalibrationParameter& q = c.parameters[p];
            const double t = truth[p];
            std::printf("| %s | %s | %.6g | %.6g | %.3g | %.1f |\n", lens.name, q.name.c_str(), t, q.value, q.stdDev,
                        std::abs(q.value - t) / q.stdDev);
            EXPECT_GT(q.stdDev, 0) << q.name;
            EXPECT_LT(std::abs(q.value - t), 3 * q.stdDev) << q.name;
            if (p < 2) {
                EXPECT_NEAR(q.value, t, 0.005 * t) << q.name;
            }
            if (p >= 2 && p < 4) {
                EXPECT_NEAR(q.value, t, 1.0) << q.name;
            }
        }
        if (lens.flags & cv::CALIB_RATIONAL_MODEL) {
            EXPECT_GT(c.parameters[4].stdDev, 10 * std::abs(truth[4])) << "k1 reported as determined";
        }
        EXPECT_LT(lensError, 0.25);
    }
}

// The live selection keeps each new view, refuses the same view again, a
// view moved by a pixel and one with too few markers, and calibrates the
// kept views for their coverage once there are three.
TEST(CalibrationModels, LiveSelectionKeepsNewViewsOnly) {
    const TrueLens& lens = velmo_test::trueLenses()[0];
    const auto views = velmo_test::detectedLensViews(lens, velmo_test::lensViewPlacements(lens));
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
