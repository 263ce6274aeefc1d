// Calibration through known lenses of each model, the options that fix
// parameters, the dropped views and the coverage report.
#include <algorithm>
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
// determine: its k1 comes out at 15.4 (truth 0.3) with the same lens to
// 0.11 px, and the deviations must say so (28.6), as OpenCV's (0.16) did not;
// the lens itself is held to the uncertainty of its pixels.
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
        const double lensDeviations = velmo_test::largestLensDifferenceInDeviations(lens, c);
        std::printf("| %s | RMS %.3f px | lens within %.3f px, %.2f deviations |\n", lens.name, c.rmsError, lensError,
                    lensDeviations);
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
        // What the views determine, the rational lens's too: its pixels,
        // within 3 of their deviations from the parameters' covariance.
        EXPECT_LT(lensDeviations, 3.0);
    }
}

namespace {

// The board's true corners in each view with Gaussian noise of `sigma`
// pixels on each coordinate, as detections; markers reaching out of the
// image are left out.
std::vector<std::vector<velmo::Detection>> noisyTrueCorners(const TrueLens& lens, double sigma, uint32_t seed) {
    cv::RNG rng(seed);
    const cv::Rect2f inside(0, 0, static_cast<float>(kImage.width - 1), static_cast<float>(kImage.height - 1));
    std::vector<std::vector<velmo::Detection>> views;
    for (const velmo_test::BoardView& v : velmo_test::lensViewPlacements(lens)) {
        std::vector<velmo::Detection> view;
        for (const velmo_test::PlacedMarker& m : velmo_test::trueImageCorners(lens, v)) {
            velmo::Detection d;
            d.id = m.id;
            bool visible = true;
            for (int k = 0; k < 4; ++k) {
                visible = visible && inside.contains(m.corners[k]);
                d.corners[k] = m.corners[k] + cv::Point2f(static_cast<float>(rng.gaussian(sigma)),
                                                          static_cast<float>(rng.gaussian(sigma)));
            }
            if (visible) view.push_back(d);
        }
        views.push_back(view);
    }
    return views;
}

}  // namespace

// Over repeats of the same views with fresh corner noise the parameters
// spread as their reported deviations say: on average over the
// parameters the spread is the mean reported deviation within 15 %
// (OpenCV's own deviations: 0.71, a residual variance over points instead
// of residuals). For the rational lens the radial coefficients spread by
// far more than their values; their reported deviations must not be
// smaller than half that spread (OpenCV's: k1 0.24 against a spread of 4.4).
TEST(CalibrationModels, DeviationsAreTheSpreadOverRepeatedNoise) {
    struct Case {
        size_t lens;
        int repeats;
    };
    for (const Case& k : {Case{0, 24}, Case{1, 16}}) {
        const TrueLens& lens = velmo_test::trueLenses()[k.lens];
        SCOPED_TRACE(lens.name);
        velmo::CalibrationOptions options;
        options.flags = lens.flags;
        std::vector<std::vector<double>> values, deviations;
        std::vector<std::string> names;
        for (int r = 0; r < k.repeats; ++r) {
            const velmo::Calibration c =
                velmo::calibrateCamera(noisyTrueCorners(lens, 0.04, 100 + r), kBoard, kImage, options);
            values.emplace_back(), deviations.emplace_back();
            names.clear();
            for (const velmo::CalibrationParameter& q : c.parameters) {
                values.back().push_back(q.value), deviations.back().push_back(q.stdDev);
                names.push_back(q.name);
            }
        }
        double ratioSum = 0;
        int determined = 0;
        for (size_t p = 0; p < values[0].size(); ++p) {
            double mean = 0, spread = 0;
            std::vector<double> sd;
            for (int r = 0; r < k.repeats; ++r) mean += values[r][p] / k.repeats, sd.push_back(deviations[r][p]);
            for (int r = 0; r < k.repeats; ++r) spread += (values[r][p] - mean) * (values[r][p] - mean);
            spread = std::sqrt(spread / (k.repeats - 1));
            std::sort(sd.begin(), sd.end());
            const double reported = sd[sd.size() / 2];
            const bool radialOfRational = (lens.flags & cv::CALIB_RATIONAL_MODEL) && p >= 4 && p != 6 && p != 7;
            std::printf("| %s | %s | spread %.3g | median reported %.3g |\n", lens.name, names[p].c_str(), spread,
                        reported);
            if (radialOfRational) {
                EXPECT_GT(reported, spread / 2) << p;
            } else {
                ratioSum += spread / reported;
                ++determined;
            }
        }
        EXPECT_NEAR(ratioSum / determined, 1.0, 0.15);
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
