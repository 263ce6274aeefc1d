// The contour measures of the candidate search against OpenCV's (the
// simplification against cv::approxPolyDP vertex for vertex, at many
// tolerances, and the enclosed area against cv::contourArea) on closed
// contours of every kind the search meets (traced outlines of scenes and of
// noise) and of kinds it does not (random point clouds, repeated and
// collinear points, tiny contours, coordinates beyond 16 bits or below 0).
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "detect/contours.h"
#include "detect/polygonsimplify.h"
#include "detect/quadrilaterals.h"
#include "scene.h"

namespace {

using Contour = std::vector<cv::Point>;

struct ContourKind {
    std::string name;
    std::vector<Contour> contours;
};

std::vector<Contour> tracedOutlines(const cv::Mat& grey, int blockSize) {
    cv::Mat binary;
    cv::adaptiveThreshold(grey, binary, 255, cv::ADAPTIVE_THRESH_MEAN_C, cv::THRESH_BINARY_INV, blockSize, 7);
    return velmo::detail::traceContours(binary);
}

std::vector<Contour> sceneOutlines() {
    std::vector<velmo_test::PlacedMarker> placed;
    std::vector<Contour> all;
    for (uint32_t seed : {1u, 2u})
        for (int block : {7, 15}) {
            const std::vector<Contour> traced =
                tracedOutlines(velmo_test::manyMarkerScene({640, 480}, 10, seed, placed), block);
            all.insert(all.end(), traced.begin(), traced.end());
        }
    return all;
}

std::vector<Contour> noiseOutlines() {
    cv::Mat noise(200, 300, CV_8UC1);
    cv::RNG rng(11);
    rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
    cv::GaussianBlur(noise, noise, cv::Size(5, 5), 1.5);
    return tracedOutlines(noise, 5);
}

// Random points in a box of `side`: many equal distances and repeated points.
std::vector<Contour> pointClouds(int count, int maxPoints, int side, uint64_t seed) {
    cv::RNG rng(seed);
    std::vector<Contour> clouds(count);
    for (Contour& c : clouds) {
        c.resize(1 + rng.uniform(0, maxPoints));
        for (cv::Point& p : c) p = {rng.uniform(0, side), rng.uniform(0, side)};
    }
    return clouds;
}

// Closed eight-neighbour walks from `origin`, as a border follower's steps run.
std::vector<Contour> closedWalks(int count, uint64_t seed, cv::Point origin = {500, 500}) {
    static const cv::Point steps[8] = {{1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}};
    cv::RNG rng(seed);
    std::vector<Contour> walks(count);
    for (Contour& c : walks) {
        const int half = rng.uniform(1, 120);
        cv::Point p = origin;
        for (int k = 0; k < half; ++k) {
            c.push_back(p);
            p += steps[rng.uniform(0, 8)];
        }
        for (int k = half - 1; k > 0; --k) c.push_back(c[k] + cv::Point(rng.uniform(0, 2), 0));
    }
    return walks;
}

// Squares and thin shapes, turned and drawn at integer points.
std::vector<Contour> drawnShapes() {
    std::vector<Contour> shapes;
    for (int angle = 0; angle < 90; angle += 7)
        for (int side : {12, 30, 85}) {
            cv::Mat image = cv::Mat::zeros(200, 200, CV_8UC1);
            const cv::RotatedRect box({100.f, 100.f}, {float(side), float(side) * (angle % 2 ? 1.f : 0.4f)},
                                      float(angle));
            cv::Point2f corners[4];
            box.points(corners);
            std::vector<cv::Point> polygon(corners, corners + 4);
            cv::fillConvexPoly(image, polygon, 255);
            const std::vector<Contour> traced = velmo::detail::traceContours(image);
            shapes.insert(shapes.end(), traced.begin(), traced.end());
        }
    shapes.push_back({{3, 3}});
    shapes.push_back({{3, 3}, {3, 3}});
    shapes.push_back({{3, 3}, {9, 3}});
    shapes.push_back({{3, 3}, {3, 3}, {3, 3}, {3, 3}});
    shapes.push_back({{0, 0}, {1, 1}, {2, 2}, {3, 3}, {2, 2}, {1, 1}});
    shapes.push_back({{0, 0}, {5, 0}, {10, 0}, {10, 5}, {10, 10}, {5, 10}, {0, 10}, {0, 5}});
    return shapes;
}

std::vector<ContourKind> contourKinds() {
    return {{"scene outlines", sceneOutlines()},
            {"noise outlines", noiseOutlines()},
            {"small point clouds", pointClouds(2000, 12, 6, 1)},
            {"large point clouds", pointClouds(500, 300, 400, 2)},
            {"closed walks", closedWalks(2000, 3)},
            // Beyond 16-bit coordinates, and below 0, the wide arithmetic.
            {"walks far out", closedWalks(300, 4, {70000, 40000})},
            {"walks across 32767", closedWalks(300, 5, {32760, 10})},
            {"walks beyond 32767", closedWalks(300, 7, {50000, 30000})},
            {"walks below zero", closedWalks(300, 6, {-20, -40})},
            {"drawn shapes", drawnShapes()}};
}

TEST(PolygonSimplify, EqualsApproxPolyDPOnEveryContourKind) {
    const double fractions[] = {0.05, 0.0, 0.01, 0.02, 0.1, 0.3, 1.0};
    for (const ContourKind& kind : contourKinds()) {
        ASSERT_GT(kind.contours.size(), 5u) << kind.name;
        size_t compared = 0;
        for (size_t i = 0; i < kind.contours.size(); ++i)
            for (double fraction : fractions) {
                const Contour& contour = kind.contours[i];
                const double epsilon = fraction * contour.size();
                Contour expected, actual{{-1, -1}};
                cv::approxPolyDP(contour, expected, epsilon, true);
                velmo::detail::simplifyClosedContour(contour, epsilon, actual);
                ASSERT_EQ(expected, actual)
                    << kind.name << " contour " << i << " of " << contour.size() << " points, epsilon " << epsilon;
                ++compared;
            }
        EXPECT_GT(compared, 0u);
    }
}

// Contours of images up to 32768 pixels a side take the four-term sum, the
// ones far out the plain one; both must give twice OpenCV's area.
TEST(EnclosedArea, IsTwiceContourAreaOnEveryContourKind) {
    for (const ContourKind& kind : contourKinds())
        for (size_t i = 0; i < kind.contours.size(); ++i) {
            const Contour& contour = kind.contours[i];
            cv::Rect box = cv::boundingRect(contour);
            const cv::Size image(std::max(box.br().x, 1), std::max(box.br().y, 1));
            const double expected = 2 * cv::contourArea(contour);
            for (const cv::Size size : {image, cv::Size(40000, 40000)})
                ASSERT_EQ(double(velmo::detail::twiceEnclosedArea(contour, size)), expected)
                    << kind.name << " contour " << i << " of " << contour.size() << " points, image " << size;
        }
}

TEST(PolygonSimplify, EmptyContourGivesEmptyPolygon) {
    Contour polygon{{1, 2}};
    velmo::detail::simplifyClosedContour({}, 3.0, polygon);
    EXPECT_TRUE(polygon.empty());
}

}  // namespace
