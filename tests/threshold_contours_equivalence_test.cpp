// The one-pass adaptive threshold and the border follower against the
// OpenCV calls they replace, bit for bit: random images, synthetic scenes,
// tiny and odd shapes, every block size and constant class the settings can
// produce, both row kernels and several thread counts.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "detect/adaptivethreshold.h"
#include "detect/contours.h"
#include "scene.h"

namespace {

using velmo::detail::RowKernel;

cv::Mat randomImage(cv::Size size, uint64_t seed, int low = 0, int high = 256) {
    cv::Mat image(size, CV_8UC1);
    cv::RNG rng(seed);
    rng.fill(image, cv::RNG::UNIFORM, low, high);
    return image;
}

cv::Mat sceneImage(cv::Size size, uint32_t seed) {
    std::vector<velmo_test::PlacedMarker> placed;
    return velmo_test::manyMarkerScene(size, 10, seed, placed);
}

// Grey images that stress the threshold: uniform noise, noise in a narrow
// band (window means near the pixel values), scenes, and shapes smaller
// than the window.
std::vector<std::pair<std::string, cv::Mat>> greyImages() {
    return {{"noise 97x61", randomImage({97, 61}, 1)},
            {"narrow noise 130x40", randomImage({130, 40}, 2, 100, 108)},
            {"1x1", randomImage({1, 1}, 3)},
            {"1x37", randomImage({1, 37}, 4)},
            {"37x1", randomImage({37, 1}, 5)},
            {"5x3", randomImage({5, 3}, 6)},
            {"17x33", randomImage({17, 33}, 7)},
            {"scene 640x480", sceneImage({640, 480}, 1)},
            {"scene 333x251", sceneImage({333, 251}, 2)}};
}

void expectSame(const cv::Mat& expected, const cv::Mat& actual, const std::string& what) {
    ASSERT_EQ(expected.size(), actual.size()) << what;
    ASSERT_EQ(expected.type(), actual.type()) << what;
    EXPECT_EQ(cv::norm(expected, actual, cv::NORM_INF), 0) << what;
}

TEST(FusedAdaptiveThreshold, EqualsOpenCVForBlockSizesConstantsKernelsAndThreads) {
    const int blockSizes[] = {3, 5, 7, 9, 15, 17, 31, 101, 163, 165};
    const double constants[] = {7, 0, 3.5, -2.5, 2.9, -0.1, 255, -255, 300, -300, 1e12, -1e12};
    for (const auto& named : greyImages())
        for (int blockSize : blockSizes)
            for (double constant : constants) {
                cv::Mat expected;
                cv::adaptiveThreshold(named.second, expected, 255, cv::ADAPTIVE_THRESH_MEAN_C, cv::THRESH_BINARY_INV,
                                      blockSize, constant);
                for (RowKernel kernel : {RowKernel::Vector, RowKernel::Scalar})
                    for (int threads : {1, 3}) {
                        cv::Mat actual;
                        velmo::detail::adaptiveMeanThresholdInv(named.second, actual, blockSize, constant, threads,
                                                                kernel);
                        expectSame(expected, actual,
                                   named.first + " block " + std::to_string(blockSize) + " constant " +
                                       std::to_string(constant) +
                                       (kernel == RowKernel::Scalar ? " scalar" : " vector") + " threads " +
                                       std::to_string(threads));
                    }
            }
}

// Bands of a large image on many threads, a region of a larger image (the
// window must not read outside it) and output onto the input.
TEST(FusedAdaptiveThreshold, EqualsOpenCVOnBandsRegionsAndInPlace) {
    const cv::Mat scene = sceneImage({1280, 720}, 3);
    cv::Mat expected;
    cv::adaptiveThreshold(scene, expected, 255, cv::ADAPTIVE_THRESH_MEAN_C, cv::THRESH_BINARY_INV, 7, 7);
    for (int threads : {1, 2, 4, 7, 16}) {
        cv::Mat actual;
        velmo::detail::adaptiveMeanThresholdInv(scene, actual, 7, 7, threads);
        expectSame(expected, actual, "threads " + std::to_string(threads));
    }

    const cv::Mat region = scene(cv::Rect(101, 57, 300, 200));
    cv::adaptiveThreshold(region, expected, 255, cv::ADAPTIVE_THRESH_MEAN_C, cv::THRESH_BINARY_INV, 9, 4);
    cv::Mat actual;
    velmo::detail::adaptiveMeanThresholdInv(region, actual, 9, 4, 3);
    expectSame(expected, actual, "region");

    cv::Mat inPlace = region.clone();
    velmo::detail::adaptiveMeanThresholdInv(inPlace, inPlace, 9, 4);
    expectSame(expected, inPlace, "in place");
}

// Binary images whose borders exercise every case of the follower: noise of
// several densities (lone pixels, diagonal contacts, holes in holes),
// regions touching the image edges, thin lines, and thresholded scenes.
std::vector<std::pair<std::string, cv::Mat>> binaryImages() {
    std::vector<std::pair<std::string, cv::Mat>> images;
    const int densities[] = {5, 30, 50, 70, 95};
    for (int density : densities) {
        cv::Mat noise = randomImage({83, 59}, uint64_t(density), 0, 100), binary;
        cv::threshold(noise, binary, density - 1, 255, cv::THRESH_BINARY_INV);  // about density % white
        images.emplace_back("noise " + std::to_string(density) + "%", binary);
    }
    cv::Mat values = randomImage({40, 30}, 11);  // any non-zero value counts as white
    values.setTo(0, values < 128);
    images.emplace_back("non-binary values", values);
    images.emplace_back("all white", cv::Mat(20, 30, CV_8UC1, cv::Scalar(255)));
    images.emplace_back("all black", cv::Mat(20, 30, CV_8UC1, cv::Scalar(0)));
    images.emplace_back("1x1 white", cv::Mat(1, 1, CV_8UC1, cv::Scalar(255)));
    images.emplace_back("one row", randomImage({50, 1}, 12) > 128);
    images.emplace_back("one column", randomImage({1, 50}, 13) > 128);
    cv::Mat shapes(120, 160, CV_8UC1, cv::Scalar(0));
    cv::rectangle(shapes, cv::Rect(0, 0, 60, 40), 255, 3);
    cv::rectangle(shapes, cv::Rect(20, 10, 100, 90), 255, cv::FILLED);
    cv::rectangle(shapes, cv::Rect(40, 30, 30, 30), 0, cv::FILLED);
    cv::circle(shapes, cv::Point(55, 45), 6, 255, cv::FILLED);
    cv::line(shapes, cv::Point(0, 119), cv::Point(159, 60), 255, 1);
    images.emplace_back("shapes", shapes);
    for (uint32_t seed : {1u, 2u}) {
        cv::Mat binary;
        cv::adaptiveThreshold(sceneImage({640, 480}, seed), binary, 255, cv::ADAPTIVE_THRESH_MEAN_C,
                              cv::THRESH_BINARY_INV, 7, 7);
        images.emplace_back("scene " + std::to_string(seed), binary);
    }
    const cv::Mat big = images.back().second;
    images.emplace_back("region", big(cv::Rect(13, 17, 301, 203)));
    return images;
}

// Random shapes: noise of any density at any small size, grown or shrunk.
std::vector<std::pair<std::string, cv::Mat>> randomShapes() {
    std::vector<std::pair<std::string, cv::Mat>> images;
    for (uint64_t seed = 0; seed < 300; ++seed) {
        cv::RNG rng(seed);
        const int width = rng.uniform(3, 60), height = rng.uniform(3, 60), density = rng.uniform(5, 95);
        cv::Mat binary;
        cv::threshold(randomImage({width, height}, seed + 1000, 0, 100), binary, density - 1, 255,
                      cv::THRESH_BINARY_INV);
        if (seed % 3 == 0) cv::dilate(binary, binary, cv::Mat());
        if (seed % 3 == 1) cv::erode(binary, binary, cv::Mat());
        images.emplace_back("random shape " + std::to_string(seed), binary);
    }
    return images;
}

void expectSameContours(const std::vector<std::vector<cv::Point>>& expected,
                        const std::vector<std::vector<cv::Point>>& actual, const std::string& what) {
    ASSERT_EQ(expected.size(), actual.size()) << what;
    for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(expected[i], actual[i]) << what << " contour " << i;
}

TEST(ContourTracer, EqualsFindContoursListWithAllPoints) {
    std::vector<std::pair<std::string, cv::Mat>> images = binaryImages();
    for (auto& shape : randomShapes()) images.push_back(std::move(shape));
    for (const auto& named : images) {
        const cv::Mat before = named.second.clone();
        std::vector<std::vector<cv::Point>> expected;
        cv::findContours(named.second, expected, cv::RETR_LIST, cv::CHAIN_APPROX_NONE);
        const std::vector<std::vector<cv::Point>> actual = velmo::detail::traceContours(named.second);
        ASSERT_EQ(expected.size(), actual.size()) << named.first;
        for (size_t i = 0; i < expected.size(); ++i)
            ASSERT_EQ(expected[i], actual[i]) << named.first << " contour " << i;
        EXPECT_EQ(cv::norm(before, named.second, cv::NORM_INF), 0) << named.first << ": input changed";
    }
}

// Larger noise, where borders wind through many bands: every density from
// lone pixels to lone holes, as it is and grown or shrunk.
std::vector<std::pair<std::string, cv::Mat>> bandNoise() {
    std::vector<std::pair<std::string, cv::Mat>> images;
    for (int density = 3; density < 100; density += 4) {
        cv::Mat binary;
        cv::threshold(randomImage({157, 131}, uint64_t(density) + 77, 0, 100), binary, density - 1, 255,
                      cv::THRESH_BINARY_INV);
        if (density % 3 == 1) cv::dilate(binary, binary, cv::Mat());
        if (density % 3 == 2) cv::erode(binary, binary, cv::Mat());
        images.emplace_back("band noise " + std::to_string(density) + "%", binary);
    }
    return images;
}

// Bands of rows, from two to one per row, with the first guess of the
// borders from above and with none (every band reached from above scanned
// again): the sequential result each time.
TEST(ContourTracer, BandsEqualFindContours) {
    std::vector<std::pair<std::string, cv::Mat>> images = binaryImages();
    for (auto& shape : randomShapes()) images.push_back(std::move(shape));
    for (auto& noise : bandNoise()) images.push_back(std::move(noise));
    const velmo::detail::BandStarts starts[] = {velmo::detail::BandStarts::FromStartRows,
                                                velmo::detail::BandStarts::NoneAbove};
    for (const auto& named : images) {
        const cv::Mat before = named.second.clone();
        std::vector<std::vector<cv::Point>> expected;
        cv::findContours(named.second, expected, cv::RETR_LIST, cv::CHAIN_APPROX_NONE);
        for (int bands : {2, 3, 4, 5, 6, 7, named.second.rows})  // the last: one row each
            for (auto start : starts) {
                const std::string what = named.first + ", " + std::to_string(bands) + " bands" +
                                         (start == velmo::detail::BandStarts::NoneAbove ? ", none above" : "");
                expectSameContours(
                    expected,
                    velmo::detail::traceContoursInBands(named.second, bands, velmo::detail::kAnyContourLength, start),
                    what);
                EXPECT_EQ(cv::norm(before, named.second, cv::NORM_INF), 0) << what << ": input changed";
            }
    }
}

// A frame large enough for several threads, through the thread count, with
// every length kept and with a range (the lengths of the borders joined
// from pieces decide), so that many and few pieces are put together.
TEST(ContourTracer, ThreadCountsGiveTheSequentialResult) {
    cv::Mat binary;
    cv::adaptiveThreshold(sceneImage({2880, 1620}, 4), binary, 255, cv::ADAPTIVE_THRESH_MEAN_C, cv::THRESH_BINARY_INV,
                          7, 7);
    std::vector<std::vector<cv::Point>> all;
    cv::findContours(binary, all, cv::RETR_LIST, cv::CHAIN_APPROX_NONE);
    const velmo::detail::ContourLengthRange keeps[] = {velmo::detail::kAnyContourLength, {20, 2000}};
    for (const auto& keep : keeps) {
        std::vector<std::vector<cv::Point>> expected = all;
        for (auto& contour : expected)
            if (int(contour.size()) <= keep.min || int(contour.size()) >= keep.max) contour.clear();
        const std::string kept = " keeping " + std::to_string(keep.min) + ".." + std::to_string(keep.max);
        for (int threads : {1, 2, 3, 4, 5})
            expectSameContours(expected, velmo::detail::traceContours(binary, keep, threads),
                               "threads " + std::to_string(threads) + kept);
        for (int bands : {2, 4, 7, 16})
            expectSameContours(expected, velmo::detail::traceContoursInBands(binary, bands, keep),
                               std::to_string(bands) + " bands" + kept);
    }
}

// Contours outside the kept lengths come back empty in their places.
TEST(ContourTracer, EmptiesContoursOutsideTheKeptLengths) {
    const cv::Mat binary = binaryImages().back().second;
    std::vector<std::vector<cv::Point>> all;
    cv::findContours(binary, all, cv::RETR_LIST, cv::CHAIN_APPROX_NONE);
    const velmo::detail::ContourLengthRange keep{20, 200};
    const auto kept = velmo::detail::traceContours(binary, keep);
    ASSERT_EQ(all.size(), kept.size());
    size_t nonEmpty = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        const int length = static_cast<int>(all[i].size());
        const bool inRange = length > keep.min && length < keep.max;
        EXPECT_EQ(inRange ? all[i] : std::vector<cv::Point>(), kept[i]) << "contour " << i;
        nonEmpty += inRange;
    }
    EXPECT_GT(nonEmpty, 5u);
}

// At the bounds themselves: filled squares of sides 6 to 12 (outlines of
// 4 (side - 1) points, 20 to 44), those of 24 and 40 points exactly on the
// bounds. Each square is cut by band edges, so that the lengths of borders
// joined from pieces are tested as well as those followed whole.
TEST(ContourTracer, OutlinesAtTheLengthBoundsComeBackEmpty) {
    cv::Mat binary = cv::Mat::zeros(40, 120, CV_8UC1);
    for (int side = 6; side <= 12; ++side) binary(cv::Rect(2 + 16 * (side - 6), 3 + side, side, side)).setTo(255);
    const velmo::detail::ContourLengthRange keep{24, 40};
    std::vector<std::vector<cv::Point>> all;
    cv::findContours(binary, all, cv::RETR_LIST, cv::CHAIN_APPROX_NONE);
    ASSERT_EQ(all.size(), 7u);
    std::vector<int> keptLengths;
    for (const auto& contour : all)
        if (int(contour.size()) > 24 && int(contour.size()) < 40) keptLengths.push_back(int(contour.size()));
    std::sort(keptLengths.begin(), keptLengths.end());
    ASSERT_EQ(keptLengths, (std::vector<int>{28, 32, 36}));  // 20 and 44 outside, 24 and 40 on the bounds
    auto lengthsOf = [](const std::vector<std::vector<cv::Point>>& contours) {
        std::vector<int> lengths;
        for (const auto& contour : contours)
            if (!contour.empty()) lengths.push_back(int(contour.size()));
        std::sort(lengths.begin(), lengths.end());
        return lengths;
    };
    EXPECT_EQ(lengthsOf(velmo::detail::traceContours(binary, keep, 1)), keptLengths) << "one thread";
    for (int bands : {2, 3, 5, 40})
        EXPECT_EQ(lengthsOf(velmo::detail::traceContoursInBands(binary, bands, keep)), keptLengths)
            << bands << " bands";
}

}  // namespace
