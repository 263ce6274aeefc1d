// Pose tables: both planar solutions of markers and boards seen by a known
// camera, from the exact corners and from the corners a default Detector
// finds in the rendered view.
//
//   build/accuracy/pose_tables            all tables, 40 views per row
//   build/accuracy/pose_tables 10         10 views per row
//   build/accuracy/pose_tables --quick    8 views per row, the run the tests check
//                                         against accuracy/bounds/pose_tables.txt
//
// A view: a marker (10 cm) or a 5 x 4 board (4 cm markers, 1 cm apart)
// placed at a distance that gives its markers `side` pixels face-on, tilted
// by `tilt` degrees about a random image-plane axis and turned at random,
// off centre; 640 x 480, f = 800 px, no distortion. Columns: rotation error
// of the best solution (mean and 99th percentile), its translation error in
// % of the distance, the second solution's rotation from the truth and its
// reprojection error, the mean ambiguity (best error / second error), how
// often the best solution is the true one (nearer the truth than the
// second), and how many views had a pose.
//
// The fisheye table: a 7 cm marker 30 cm away, its centre `off axis`
// degrees from the optical axis in a random direction, tilted at random,
// seen through an 800 x 600 equidistant fisheye lens (fx 330 px), rendered
// by tracing every sample back through the lens; the same columns, from the
// detected corners with the fisheye camera, and (last two columns) the
// rotation and translation error of the same camera matrix without its
// lens model.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <opencv2/calib3d.hpp>

#include "boardpose.h"
#include "detector.h"
#include "pose.h"
#include "scene.h"
#include "views.h"

namespace {

const cv::Size kImage(640, 480);
const double kFocal = 800;
const cv::Matx33d kK(kFocal, 0, 319.5, 0, kFocal, 239.5, 0, 0, 1);
const double kMarkerSide = 0.1, kBoardMarker = 0.04, kBoardGap = 0.01;

struct Cell {
    std::vector<double> rot, trans, secondRot, secondErr, ambiguity;
    int right = 0, posed = 0, views = 0;
};

double percentile(std::vector<double> v, double q) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, static_cast<size_t>(std::ceil(q * v.size())) - 1);
    return v[i];
}

double mean(const std::vector<double>& v) {
    double s = 0;
    for (double x : v) s += x;
    return v.empty() ? NAN : s / v.size();
}

void record(Cell& cell, const velmo::PlanarPose& p, const velmo::Pose& truth) {
    if (p.empty()) return;
    ++cell.posed;
    const velmo::Pose& best = p.solutions[0];
    const double rot = velmo::rotationDistanceDeg(best, truth);
    cell.rot.push_back(rot);
    cell.trans.push_back(cv::norm(best.tvec - truth.tvec) / cv::norm(truth.tvec) * 100);
    cell.ambiguity.push_back(p.ambiguity);
    if (p.solutions.size() > 1) {
        const double second = velmo::rotationDistanceDeg(p.solutions[1], truth);
        cell.secondRot.push_back(second);
        cell.secondErr.push_back(p.solutions[1].reprojectionError);
        if (rot <= second) ++cell.right;
    } else {
        ++cell.right;
    }
}

velmo::Pose randomPose(double distance, double tilt, double extent, cv::RNG& rng) {
    return velmo_test::randomFacingPose(distance, tilt, extent, kImage.height, kFocal, rng);
}

bool inside(const std::vector<velmo_test::PlacedMarker>& placed) {
    return velmo_test::cornersInside(placed, kImage, 4);
}

velmo::Detection asDetection(const velmo_test::PlacedMarker& m) {
    velmo::Detection d;
    d.id = m.id;
    d.corners = m.corners;
    return d;
}

// The board of one marker, so that markers and boards are rendered alike.
velmo::BoardConfiguration singleMarker(int id) {
    velmo::BoardConfiguration b = velmo_test::gridBoard(1, 1, kMarkerSide, 0, id);
    return b;
}

void measure(bool board, double sidePx, double tilt, int views, Cell& exact, Cell& detected) {
    const double physical = board ? kBoardMarker : kMarkerSide;
    const double distance = kFocal * physical / sidePx;
    const velmo::Camera camera(kK, {}, kImage);
    const velmo::Detector detector;
    for (int v = 0; v < views; ++v) {
        cv::RNG rng(7919 * v + static_cast<int>(sidePx * 13 + tilt * 101) + (board ? 50000 : 0));
        // Ids the Detector's defaults report (the board skips the others too).
        const int firstId = velmo_test::nearestReportedId((37 * v + 11) % 1000);
        const velmo::BoardConfiguration layout =
            board ? velmo_test::gridBoard(5, 4, kBoardMarker, kBoardGap, firstId % 1000 < 1000 - 20 ? firstId : 3)
                  : singleMarker(firstId);
        const double extent = board ? 5 * kBoardMarker + 4 * kBoardGap : kMarkerSide;
        velmo::Pose truth;
        std::vector<velmo_test::PlacedMarker> placed;
        for (int attempt = 0; attempt < 20; ++attempt) {
            truth = randomPose(distance, tilt, extent, rng);
            placed = velmo_test::projectBoard(layout, kK, truth.rvec, truth.tvec);
            if (inside(placed)) break;
            placed.clear();
        }
        if (placed.empty()) continue;
        ++exact.views;
        ++detected.views;
        std::vector<velmo::Detection> exactCorners;
        for (const auto& m : placed) exactCorners.push_back(asDetection(m));
        const cv::Mat img = velmo_test::drawPlacedMarkers(kImage, placed);
        const std::vector<velmo::Detection> found = detector.detect(img);
        if (board) {
            record(exact, velmo::estimateBoardPose(exactCorners, layout, camera, kImage), truth);
            record(detected, velmo::estimateBoardPose(found, layout, camera, kImage), truth);
        } else {
            record(exact, velmo::estimateMarkerPose(exactCorners[0], kMarkerSide, camera, kImage), truth);
            for (const velmo::Detection& d : found)
                if (d.id == firstId) record(detected, velmo::estimateMarkerPose(d, kMarkerSide, camera, kImage), truth);
        }
    }
}

void printHeader(const char* title) {
    std::printf("\n%s\n\n", title);
    std::printf(
        "| side px | tilt | rot mean | rot p99 | trans %% | 2nd rot | 2nd err px | ambiguity | best right "
        "| posed |\n");
    std::printf("|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
}

void printRow(double side, double tilt, const Cell& c) {
    std::printf("| %.0f | %.0f | %.3f | %.3f | %.3f | %.1f | %.3f | %.3f | %d/%d | %d/%d |\n", side, tilt, mean(c.rot),
                percentile(c.rot, 0.99), mean(c.trans), mean(c.secondRot), mean(c.secondErr), mean(c.ambiguity),
                c.right, c.posed, c.posed, c.views);
}

void table(bool board, const std::vector<double>& sides, int views) {
    const std::vector<double> tilts = {0, 5, 15, 30, 45, 60, 75};
    std::vector<std::vector<Cell>> exact(sides.size(), std::vector<Cell>(tilts.size())),
        detected(sides.size(), std::vector<Cell>(tilts.size()));
    Cell allDetected;
    for (size_t s = 0; s < sides.size(); ++s)
        for (size_t t = 0; t < tilts.size(); ++t)
            measure(board, sides[s], tilts[t], views, exact[s][t], detected[s][t]);
    const std::string what = board ? "Board (5 x 4 markers)" : "Marker";
    printHeader((what + ", exact corners").c_str());
    for (size_t s = 0; s < sides.size(); ++s)
        for (size_t t = 0; t < tilts.size(); ++t) printRow(sides[s], tilts[t], exact[s][t]);
    printHeader((what + ", detected corners").c_str());
    for (size_t s = 0; s < sides.size(); ++s)
        for (size_t t = 0; t < tilts.size(); ++t) {
            printRow(sides[s], tilts[t], detected[s][t]);
            const Cell& c = detected[s][t];
            allDetected.rot.insert(allDetected.rot.end(), c.rot.begin(), c.rot.end());
        }
    std::printf("\n%s, detected corners, all rows: rotation error p99 %.3f deg, max %.3f deg over %zu poses\n",
                what.c_str(), percentile(allDetected.rot, 0.99), percentile(allDetected.rot, 1.0),
                allDetected.rot.size());
}

// ----- fisheye --------------------------------------------------------------

const cv::Size kFisheyeImage(800, 600);
const cv::Matx33d kFisheyeK(330, 0, 402, 0, 331, 297, 0, 0, 1);
const std::vector<double> kFisheyeD = {0.05, -0.02, 0.01, -0.004};
constexpr double kFisheyeMarker = 0.07, kFisheyeDistance = 0.3;

// The marker and its quiet zone lie inside the image.
bool insideThroughFisheye(const velmo::Pose& pose) {
    const double q = kFisheyeMarker * 9 / 14;
    const std::vector<cv::Point3d> zone = {{-q, -q, 0}, {q, -q, 0}, {q, q, 0}, {-q, q, 0}};
    std::vector<cv::Point2d> image;
    cv::fisheye::projectPoints(zone, image, pose.rvec, pose.tvec, kFisheyeK, kFisheyeD);
    for (const cv::Point2d& p : image)
        if (!(p.x >= 4 && p.y >= 4 && p.x <= kFisheyeImage.width - 5 && p.y <= kFisheyeImage.height - 5)) return false;
    return true;
}

void measureFisheye(double offAxis, double tilt, int views, Cell& fisheye, Cell& pinhole) {
    velmo::Camera camera(kFisheyeK, kFisheyeD, kFisheyeImage);
    camera.model = velmo::LensModel::Fisheye;
    const velmo::Camera withoutLens(kFisheyeK, {}, kFisheyeImage);
    const velmo::Detector detector;
    for (int v = 0; v < views; ++v) {
        cv::RNG rng(104729 * v + static_cast<int>(offAxis * 17 + tilt * 101));
        const int id = velmo_test::nearestReportedId((37 * v + 11) % 1000);
        velmo::Pose truth;
        bool seen = false;
        for (int attempt = 0; attempt < 20 && !seen; ++attempt) {
            const double direction = rng.uniform(0., 2 * CV_PI), angle = offAxis * CV_PI / 180;
            truth.rvec = velmo_test::facingBoardRotation(tilt, rng.uniform(0., 360.), rng.uniform(0., 360.));
            truth.tvec = kFisheyeDistance * cv::Vec3d(std::sin(angle) * std::cos(direction),
                                                      std::sin(angle) * std::sin(direction), std::cos(angle));
            seen = insideThroughFisheye(truth);
        }
        if (!seen) continue;
        cv::Mat img(kFisheyeImage, CV_8UC1, cv::Scalar(160));
        velmo_test::drawMarkerThroughFisheye(img, id, kFisheyeMarker, truth.rvec, truth.tvec, kFisheyeK, kFisheyeD);
        velmo_test::blurImage(img, 0.6);
        velmo_test::addNoise(img, 3, 5 + v);
        ++fisheye.views;
        ++pinhole.views;
        for (const velmo::Detection& d : detector.detect(img)) {
            if (d.id != id) continue;
            record(fisheye, velmo::estimateMarkerPose(d, kFisheyeMarker, camera, kFisheyeImage), truth);
            record(pinhole, velmo::estimateMarkerPose(d, kFisheyeMarker, withoutLens, kFisheyeImage), truth);
        }
    }
}

void fisheyeTable(int views) {
    std::printf("\nMarker through a fisheye lens, detected corners\n\n");
    std::printf(
        "| off axis | tilt | rot mean | rot p99 | trans %% | 2nd rot | 2nd err px | ambiguity | best right "
        "| posed | no lens: rot mean | trans %% |\n");
    std::printf("|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (double offAxis : {0.0, 20.0, 40.0, 55.0})
        for (double tilt : {0.0, 30.0, 60.0}) {
            Cell fisheye, pinhole;
            measureFisheye(offAxis, tilt, views, fisheye, pinhole);
            std::printf("| %.0f | %.0f | %.3f | %.3f | %.3f | %.1f | %.3f | %.3f | %d/%d | %d/%d | %.2f | %.2f |\n",
                        offAxis, tilt, mean(fisheye.rot), percentile(fisheye.rot, 0.99), mean(fisheye.trans),
                        mean(fisheye.secondRot), mean(fisheye.secondErr), mean(fisheye.ambiguity), fisheye.right,
                        fisheye.posed, fisheye.posed, fisheye.views, mean(pinhole.rot), mean(pinhole.trans));
        }
}

}  // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const int views = quick ? 8 : argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
    table(false, {60, 100, 200}, views);
    table(true, {30, 45, 60}, views);
    fisheyeTable(views);
    return 0;
}
