// Pose covariance coverage: how often the true pose of a marker or a board
// lies inside the 95 % region of the covariance its pose carries.
//
//   build/accuracy/pose_covariance            all rows, 300 views per row
//   build/accuracy/pose_covariance 100        100 views per row
//   build/accuracy/pose_covariance --quick    25 views per row, the run the tests
//                                             check against accuracy/bounds/pose_covariance.txt
//   build/accuracy/pose_covariance --corners [views]   corner errors against the model
//   build/accuracy/pose_covariance --sides [views] [--csv]   fitted sides' end offsets
//   build/accuracy/pose_covariance --board-corners [views]   board corners, shared errors
//
// A view: a marker (10 cm) or a 5 x 4 board (4 cm markers, 1 cm apart)
// placed at a distance that gives its markers `side` pixels face-on, tilted
// by `tilt` degrees about a random image-plane axis and turned at random,
// off centre; 640 x 480, f = 800 px, no distortion; grey levels 30 and 220,
// blurred by a Gaussian of 0.4 to 1.2 px and with Gaussian noise of 1 to 6
// grey levels (both drawn per view, so the corner noise differs from view
// to view and each pose must measure its own). Corners from a default
// Detector (edges). The error of the pose is e = (w, d): w the rotation
// vector of R_true R^T (camera frame), d = t_true - t, as Pose::covariance
// defines it; the view is inside when e' C^-1 e <= 12.59, the 95 % point of
// chi-square with 6 degrees of freedom.
//
// Columns: views with a pose; inside the 95 % region; mean e' C^-1 e
// (6 when the covariance is right on average); the poses that are the
// wrong planar solution (they fall outside: a covariance does not cover a
// flip); and the rotation and translation standard deviations the
// covariance gives on average (degrees, millimetres) next to the RMS of the
// errors seen.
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
#include "pose/posecovariance.h"
#include "scene.h"
#include "views.h"

namespace {

const cv::Size kImage(640, 480);
const double kFocal = 800;
const cv::Matx33d kK(kFocal, 0, 319.5, 0, kFocal, 239.5, 0, 0, 1);
const double kMarkerSide = 0.1, kBoardMarker = 0.04, kBoardGap = 0.01;
const double kChiSquare95 = 12.5916;  // 6 degrees of freedom

struct Row {
    int views = 0, posed = 0, inside = 0, flipped = 0;
    double mahalanobis = 0;
    double rotSigma = 0, transSigma = 0, rotErr2 = 0, transErr2 = 0;
};

velmo::Pose randomPose(double distance, double tilt, double extent, cv::RNG& rng) {
    return velmo_test::randomFacingPose(distance, tilt, extent, kImage.height, kFocal, rng);
}

bool inside(const std::vector<velmo_test::PlacedMarker>& placed) {
    return velmo_test::cornersInside(placed, kImage, 6);
}

// View v of one marker of `id`, `side` pixels at `tilt` degrees, blurred,
// without noise; empty where it leaves the image. `placed`: where it is.
cv::Mat blurredMarkerView(double side, double tilt, double blur, int v, int id,
                          std::vector<velmo_test::PlacedMarker>& placed) {
    cv::RNG rng(977u * v + static_cast<uint32_t>(side * 7 + tilt * 3));
    const velmo::BoardConfiguration layout = velmo_test::gridBoard(1, 1, kMarkerSide, 0, id);
    const velmo::Pose truth = randomPose(kFocal * kMarkerSide / side, tilt, kMarkerSide, rng);
    placed = velmo_test::projectBoard(layout, kK, truth.rvec, truth.tvec);
    if (!inside(placed)) return cv::Mat();
    velmo_test::RenderOptions render;
    render.black = 30;
    render.white = 220;
    cv::Mat img = velmo_test::drawPlacedMarkers(kImage, placed, 220, render);
    velmo_test::blurImage(img, blur);
    return img;
}

// The error of `pose` against `truth`: rotation in the camera frame, then translation.
cv::Vec6d poseError(const velmo::Pose& pose, const velmo::Pose& truth) {
    cv::Vec3d w;
    cv::Rodrigues(truth.rotation() * pose.rotation().t(), w);
    const cv::Vec3d d = truth.tvec - pose.tvec;
    return cv::Vec6d(w[0], w[1], w[2], d[0], d[1], d[2]);
}

void record(Row& row, const velmo::PlanarPose& planar, const velmo::Pose& truth) {
    if (planar.empty()) return;
    ++row.posed;
    const velmo::Pose& pose = planar.pose();
    if (planar.solutions.size() > 1) {
        const velmo::Pose& other = planar.solutions[1 - planar.chosen];
        if (velmo::rotationDistanceDeg(other, truth) < velmo::rotationDistanceDeg(pose, truth)) ++row.flipped;
    }
    const cv::Vec6d e = poseError(pose, truth);
    cv::Matx66d inverse;
    const double d2 = cv::invert(pose.covariance, inverse, cv::DECOMP_CHOLESKY) ? (e.t() * inverse * e)(0) : HUGE_VAL;
    row.mahalanobis += std::min(d2, 1000.0);
    if (d2 <= kChiSquare95) ++row.inside;
    const cv::Matx66d& C = pose.covariance;
    row.rotSigma += std::sqrt((C(0, 0) + C(1, 1) + C(2, 2)) / 3) * 180 / CV_PI;
    row.transSigma += std::sqrt((C(3, 3) + C(4, 4) + C(5, 5)) / 3) * 1000;
    row.rotErr2 += (e[0] * e[0] + e[1] * e[1] + e[2] * e[2]) / 3;
    row.transErr2 += (e[3] * e[3] + e[4] * e[4] + e[5] * e[5]) / 3;
}

cv::Mat noisyView(const std::vector<velmo_test::PlacedMarker>& placed, cv::RNG& rng, uint32_t seed) {
    velmo_test::RenderOptions render;
    render.black = 30;
    render.white = 220;
    cv::Mat img = velmo_test::drawPlacedMarkers(kImage, placed, 220, render);
    velmo_test::blurImage(img, rng.uniform(0.4, 1.2));
    velmo_test::addNoise(img, rng.uniform(1.0, 6.0), seed);
    return img;
}

Row measure(bool board, double sidePx, double tilt, int views) {
    const double physical = board ? kBoardMarker : kMarkerSide;
    const double distance = kFocal * physical / sidePx;
    const velmo::Camera camera(kK, {}, kImage);
    const velmo::Detector detector;
    Row row;
    for (int v = 0; v < views; ++v) {
        const uint32_t seed = 7919u * v + static_cast<uint32_t>(sidePx * 13 + tilt * 101) + (board ? 50000u : 0u);
        cv::RNG rng(seed);
        const int firstId = velmo_test::nearestReportedId((37 * v + 11) % 980);
        const velmo::BoardConfiguration layout = board ? velmo_test::gridBoard(5, 4, kBoardMarker, kBoardGap, firstId)
                                                       : velmo_test::gridBoard(1, 1, kMarkerSide, 0, firstId);
        const double extent = board ? 5 * kBoardMarker + 4 * kBoardGap : kMarkerSide;
        velmo::Pose truth;
        std::vector<velmo_test::PlacedMarker> placed;
        for (int attempt = 0; attempt < 20 && placed.empty(); ++attempt) {
            truth = randomPose(distance, tilt, extent, rng);
            placed = velmo_test::projectBoard(layout, kK, truth.rvec, truth.tvec);
            if (!inside(placed)) placed.clear();
        }
        if (placed.empty()) continue;
        ++row.views;
        const std::vector<velmo::Detection> found = detector.detect(noisyView(placed, rng, seed));
        if (board) {
            record(row, velmo::estimateBoardPose(found, layout, camera, kImage), truth);
        } else {
            for (const velmo::Detection& d : found)
                if (d.id == firstId) record(row, velmo::estimateMarkerPose(d, kMarkerSide, camera, kImage), truth);
        }
    }
    return row;
}

void table(bool board, const std::vector<double>& sides, int views) {
    const std::vector<double> tilts = {0, 20, 40, 60};
    std::printf("\n%s\n\n", board ? "Board (5 x 4 markers), detected corners" : "Marker, detected corners");
    std::printf(
        "| side px | tilt | posed | inside 95 %% | mean d2 | flipped | rot sd deg | rot rms deg | trans sd mm "
        "| trans rms mm |\n");
    std::printf("|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    Row all;
    for (double side : sides)
        for (double tilt : tilts) {
            const Row r = measure(board, side, tilt, views);
            const double n = std::max(r.posed, 1);
            std::printf("| %.0f | %.0f | %d/%d | %.1f | %.2f | %d | %.3f | %.3f | %.3f | %.3f |\n", side, tilt, r.posed,
                        r.views, 100.0 * r.inside / n, r.mahalanobis / n, r.flipped, r.rotSigma / n,
                        std::sqrt(r.rotErr2 / n) * 180 / CV_PI, r.transSigma / n, std::sqrt(r.transErr2 / n) * 1000);
            all.posed += r.posed;
            all.inside += r.inside;
            all.flipped += r.flipped;
        }
    std::printf("\n%s, all rows: %.1f %% of %d poses inside their 95 %% region, %d flipped\n",
                board ? "Board" : "Marker", 100.0 * all.inside / std::max(all.posed, 1), all.posed, all.flipped);
}

// Corner errors against the side-fit model: per view, the detected corners'
// error from the true ones, normalised by the model's standard deviation of
// each coordinate; RMS of that (1 when the model is right).
void cornerTable(int views) {
    std::printf("\nCorner errors against the side-fit model\n\n");
    std::printf("| side px | tilt | blur | noise | corners | err rms px | model sd px | ratio | residual px |\n");
    std::printf("|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    const velmo::Detector detector;
    for (double side : {30.0, 60.0, 120.0})
        for (double tilt : {0.0, 40.0, 60.0})
            for (double blur : {0.5, 1.2})
                for (double noise : {0.0, 2.0, 6.0}) {
                    double err2 = 0, model2 = 0, ratio2 = 0, residual = 0;
                    int n = 0;
                    for (int v = 0; v < views; ++v) {
                        const int id = velmo_test::nearestReportedId((37 * v + 11) % 980);
                        std::vector<velmo_test::PlacedMarker> placed;
                        cv::Mat img = blurredMarkerView(side, tilt, blur, v, id, placed);
                        if (img.empty()) continue;
                        if (noise > 0) velmo_test::addNoise(img, noise, 31u * v + 5);
                        for (const velmo::Detection& d : detector.detect(img)) {
                            if (d.id != id || d.sideResidual <= 0) continue;
                            std::array<cv::Point2d, 4> q;
                            for (int k = 0; k < 4; ++k) q[k] = d.corners[k];
                            const auto C = velmo::detail::sideFitCornerCovariance(
                                q, velmo::detail::edgePointSigma(d.sideResidual, q), d.edgeWidth);
                            for (int k = 0; k < 4; ++k) {
                                const cv::Point2d e = cv::Point2d(d.corners[k]) - cv::Point2d(placed[0].corners[k]);
                                err2 += e.dot(e) / 2;
                                model2 += (C(2 * k, 2 * k) + C(2 * k + 1, 2 * k + 1)) / 2;
                                ratio2 += (e.x * e.x / C(2 * k, 2 * k) + e.y * e.y / C(2 * k + 1, 2 * k + 1)) / 2;
                                ++n;
                            }
                            residual += d.sideResidual;
                        }
                    }
                    n = std::max(n, 1);
                    std::printf("| %.0f | %.0f | %.1f | %.0f | %d | %.3f | %.3f | %.2f | %.3f |\n", side, tilt, blur,
                                noise, n, std::sqrt(err2 / n), std::sqrt(model2 / n), std::sqrt(ratio2 / n),
                                4 * residual / n);
                }
}

// Where the fitted sides lie against the true ones, noise-free renders: per
// side, the normal offsets of the fitted line at its two ends (its corners),
// split into a shift (their mean) and a turn (half their difference), with
// the detections' edge width, the border's width across the sides and how
// far the corners' angles are from square; then the ends' offsets by the
// corner angle. With --csv, one line per end on stderr (side, tilt, blur,
// border width across, a seventh of the neighbouring side, side length,
// edge width, offset, corner angle in degrees, border width across at that
// end): the data the end-offset law of the covariance was fitted to.
void sideTable(int views, bool csv) {
    std::printf("\nFitted sides against the true ones (no noise)\n\n");
    std::printf("| side px | tilt | blur | sides | shift rms | turn rms | edge width | width px | angle dev |\n");
    std::printf("|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    const velmo::Detector detector;
    struct Bin { double n = 0, sum = 0, sum2 = 0; };
    std::vector<Bin> byAngle(8);
    for (double side : {20.0, 30.0, 45.0, 60.0, 120.0})
        for (double tilt : {0.0, 20.0, 40.0, 50.0, 60.0, 70.0})
            for (double blur : {0.4, 0.6, 0.8, 1.0, 1.2}) {
                double shift2 = 0, turn2 = 0, model2 = 0, width = 0, angle = 0;
                int n = 0;
                for (int v = 0; v < views; ++v) {
                    const int id = velmo_test::nearestReportedId((37 * v + 11) % 980);
                    std::vector<velmo_test::PlacedMarker> placed;
                    const cv::Mat img = blurredMarkerView(side, tilt, blur, v, id, placed);
                    if (img.empty()) continue;
                    for (const velmo::Detection& d : detector.detect(img)) {
                        if (d.id != id || d.sideResidual <= 0) continue;
                        std::array<cv::Point2d, 4> t, q;
                        for (int k = 0; k < 4; ++k) t[k] = placed[0].corners[k], q[k] = d.corners[k];
                        model2 += 4 * d.edgeWidth;
                        for (int k = 0; k < 4; ++k) {
                            const cv::Point2d a = t[k], b = t[(k + 1) % 4], dir = (b - a) / cv::norm(b - a);
                            const cv::Point2d nrm(dir.y, -dir.x);
                            const double oa = nrm.dot(q[k] - a), ob = nrm.dot(q[(k + 1) % 4] - b);
                            shift2 += 0.25 * (oa + ob) * (oa + ob);
                            turn2 += 0.25 * (oa - ob) * (oa - ob);
                            const cv::Point2d prev = t[(k + 3) % 4] - a, next = t[(k + 2) % 4] - b;
                            const double height = 0.5 * (std::abs(nrm.dot(prev)) + std::abs(nrm.dot(next)));
                            width += height / 7;
                            for (int e = 0; e < 2; ++e) {
                                const cv::Point2d other = e == 0 ? prev : next;
                                const double cosA = (e == 0 ? dir : -dir).dot(other) / cv::norm(other);
                                const double deg = std::acos(cosA) * 180 / CV_PI;
                                angle += std::abs(deg - 90) / 2;
                                if (csv) {
                                    const double across = std::min(cv::norm(q[(k + 3) % 4] - q[k]),
                                                                   cv::norm(q[(k + 2) % 4] - q[(k + 1) % 4]));
                                    std::fprintf(stderr, "%g,%g,%g,%g,%g,%g,%g,%g,%g,%g\n", side, tilt, blur, height / 7,
                                                 across / 7, cv::norm(b - a), d.edgeWidth, e == 0 ? oa : ob, deg,
                                                 std::abs(nrm.dot(other)) / 7);
                                }
                                if (tilt == 60 && blur == 1.2) {
                                    const int bin = std::clamp(static_cast<int>((deg - 50) / 10), 0, 7);
                                    const double o = e == 0 ? oa : ob;
                                    byAngle[bin].n += 1; byAngle[bin].sum += o; byAngle[bin].sum2 += o * o;
                                }
                            }
                            ++n;
                        }
                    }
                }
                n = std::max(n, 1);
                std::printf("| %.0f | %.0f | %.1f | %d | %.3f | %.3f | %.3f | %.2f | %.1f |\n", side, tilt, blur, n,
                            std::sqrt(shift2 / n), std::sqrt(turn2 / n), model2 / n, width / n, angle / n);
            }
    std::printf("\nEnd offsets by the corner angle at that end, tilt 60, blur 1.2, all sides\n\n| angle | ends | mean px | rms px |\n|---:|---:|---:|---:|\n");
    for (int b = 0; b < 8; ++b)
        if (byAngle[b].n > 0)
            std::printf("| %d-%d | %.0f | %.3f | %.3f |\n", 50 + 10 * b, 60 + 10 * b, byAngle[b].n, byAngle[b].sum / byAngle[b].n,
                        std::sqrt(byAngle[b].sum2 / byAngle[b].n));
}

// Board corners against the side-fit model, noise-free: the corners' error
// RMS, the model's standard deviation and their ratio as in the corner
// table; the board pose's mean e' C^-1 e; and the RMS over views of the
// mean error of each corner over the board's markers: near the corners'
// RMS where their errors are the same in every marker, so that they do not
// average out over the board.
void boardCornerTable(int views) {
    std::printf("\nBoard (5 x 4 markers) corners against the side-fit model, no noise\n\n");
    std::printf("| side px | tilt | blur | corners | err rms px | model sd px | ratio | pose mean d2 | board-mean err px |\n");
    std::printf("|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    const velmo::Detector detector;
    const velmo::Camera camera(kK, {}, kImage);
    for (double side : {30.0, 60.0})
        for (double tilt : {0.0, 40.0, 60.0})
            for (double blur : {0.5, 0.8, 1.2}) {
                double err2 = 0, model2 = 0, ratio2 = 0, d2sum = 0, shared2 = 0;
                int sharedN = 0;
                int n = 0, poses = 0;
                for (int v = 0; v < views; ++v) {
                    cv::RNG rng(977u * v + static_cast<uint32_t>(side * 7 + tilt * 3));
                    const int firstId = (37 * v + 11) % 980;
                    const velmo::BoardConfiguration layout = velmo_test::gridBoard(5, 4, kBoardMarker, kBoardGap, firstId);
                    const velmo::Pose truth = randomPose(kFocal * kBoardMarker / side, tilt, 5 * kBoardMarker + 4 * kBoardGap, rng);
                    const auto placed = velmo_test::projectBoard(layout, kK, truth.rvec, truth.tvec);
                    if (!inside(placed)) continue;
                    velmo_test::RenderOptions render;
                    render.black = 30;
                    render.white = 220;
                    cv::Mat img = velmo_test::drawPlacedMarkers(kImage, placed, 220, render);
                    velmo_test::blurImage(img, blur);
                    const auto found = detector.detect(img);
                    std::array<cv::Point2d, 4> meanErr{};
                    int members = 0;
                    for (const velmo::Detection& d : found) {
                        for (const auto& pm : placed)
                            if (pm.id == d.id) {
                                ++members;
                                for (int k = 0; k < 4; ++k) meanErr[k] += cv::Point2d(d.corners[k]) - cv::Point2d(pm.corners[k]);
                            }
                    }
                    for (int k = 0; k < 4 && members > 0; ++k) { meanErr[k] /= members; shared2 += meanErr[k].dot(meanErr[k]) / 2; ++sharedN; }
                    for (const velmo::Detection& d : found) {
                        for (const auto& pm : placed) {
                            if (pm.id != d.id || d.sideResidual <= 0) continue;
                            std::array<cv::Point2d, 4> q;
                            for (int k = 0; k < 4; ++k) q[k] = d.corners[k];
                            const auto C = velmo::detail::sideFitCornerCovariance(q, velmo::detail::edgePointSigma(d.sideResidual, q), d.edgeWidth);
                            for (int k = 0; k < 4; ++k) {
                                const cv::Point2d e = cv::Point2d(d.corners[k]) - cv::Point2d(pm.corners[k]);
                                err2 += e.dot(e) / 2;
                                model2 += (C(2 * k, 2 * k) + C(2 * k + 1, 2 * k + 1)) / 2;
                                ratio2 += (e.x * e.x / C(2 * k, 2 * k) + e.y * e.y / C(2 * k + 1, 2 * k + 1)) / 2;
                                ++n;
                            }
                        }
                    }
                    const velmo::BoardPose bp = velmo::estimateBoardPose(found, layout, camera, kImage);
                    if (bp.empty()) continue;
                    const cv::Vec6d e = poseError(bp.pose(), truth);
                    cv::Matx66d inv;
                    if (cv::invert(bp.pose().covariance, inv, cv::DECOMP_CHOLESKY)) { d2sum += std::min((e.t() * inv * e)(0), 1000.0); ++poses; }
                }
                n = std::max(n, 1);
                std::printf("| %.0f | %.0f | %.1f | %d | %.4f | %.4f | %.2f | %.2f | %.4f |\n", side, tilt, blur, n, std::sqrt(err2 / n),
                            std::sqrt(model2 / n), std::sqrt(ratio2 / n), d2sum / std::max(poses, 1), std::sqrt(shared2 / std::max(sharedN, 1)));
            }
}

}  // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const int views = quick ? 25 : argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
    if (argc > 1 && std::strcmp(argv[1], "--corners") == 0) {
        cornerTable(argc > 2 ? std::atoi(argv[2]) : 40);
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "--sides") == 0) {
        sideTable(argc > 2 ? std::atoi(argv[2]) : 40, argc > 3 && std::strcmp(argv[3], "--csv") == 0);
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "--board-corners") == 0) {
        boardCornerTable(argc > 2 ? std::atoi(argv[2]) : 20);
        return 0;
    }
    table(false, {30, 60, 120}, views);
    table(true, {30, 60}, views);
    return 0;
}
