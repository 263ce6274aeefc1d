// Calibration tables: views of a board rendered through known pinhole,
// rational and fisheye lenses (tests/fixtures/lensviews.h) and calibrated.
//
//   calibration_tables [--repeats N] [--quick]
//
// 1. Each model's parameters: truth, result, standard deviation and error
//    in deviations, beside OpenCV's own deviations (calibrateCameraExtended).
// 2. The spread over N repeats (views moved a little and fresh sensor
//    noise each time) against the mean reported deviation.
// 3. The solver's termination: OpenCV's default (30 iterations) against
//    1000 iterations, and how far each solution's lens is from the truth.
// 4. The corners' error by distance from the image centre, as detected and
//    minus the offsets of straight lines along bent sides at the true lens.
// 5. Camera files: each calibrated camera written in each layout and read
//    back.
// --quick: 3 repeats (the gate of tests/accuracy).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include <opencv2/calib3d.hpp>

#include "calibration.h"
#include "camerafile.h"
#include "lensviews.h"
#include "pose/straightsides.h"

namespace {

using velmo_test::BoardView;
using velmo_test::TrueLens;

// Corner pairs of the board markers detected in each view, with where the
// lens truly put them.
struct ViewPoints {
    // One inner vector per view, four entries per marker in corner order. The same pair of indices
    // means the same corner in object, image and truth, so the three must grow together.
    std::vector<std::vector<cv::Point3f>> object;
    std::vector<std::vector<cv::Point2f>> image, truth;
};

// Projects the board through the true lens for each view, then looks up each detection by id in
// both the board and that projection. `views` and `detections` must run in parallel, since one
// index serves both.
ViewPoints matched(const TrueLens& lens, const std::vector<BoardView>& views,
                   const std::vector<std::vector<velmo::Detection>>& detections) {
    std::map<int, const velmo::MarkerInfo*> board;
    for (const velmo::MarkerInfo& m : velmo_test::lensViewBoard()) board[m.id] = &m;
    ViewPoints p;
    for (size_t v = 0; v < views.size(); ++v) {
        std::map<int, velmo_test::PlacedMarker> truth;
        for (const velmo_test::PlacedMarker& m : velmo_test::trueImageCorners(lens, views[v])) truth[m.id] = m;
        // Added even when nothing in the view matches, so that index v here stays index v in
        // `views`; cornerTable() relies on that to pair corners with poses.
        p.object.emplace_back(), p.image.emplace_back(), p.truth.emplace_back();
        for (const velmo::Detection& d : detections[v]) {
            // An id that is not on the board is skipped. Without this test, board[d.id] would
            // insert a null pointer and the next loop would dereference it.
            if (!board.count(d.id)) continue;
            for (int k = 0; k < 4; ++k) {
                p.object.back().push_back((*board[d.id])[k]);
                p.image.back().push_back(d.corners[k]);
                p.truth.back().push_back(truth[d.id].corners[k]);
            }
        }
    }
    return p;
}

// Solves with the model and flags the images were rendered with, so the solved parameters can be
// set against the lens's true ones index by index.
velmo::Calibration calibrated(const TrueLens& lens, const std::vector<std::vector<velmo::Detection>>& detections) {
    velmo::CalibrationOptions options;
    options.model = lens.model;
    options.flags = lens.flags;
    return velmo::calibrateCamera(detections, velmo_test::lensViewBoard(), velmo_test::lensViewImageSize(), options);
}

// OpenCV's solution of the same corners (standard model only).
struct OpenCvSolution {
    double rms = 0;
    cv::Matx33d K;
    // Deviations hold fx, fy, cx and cy first, then one per coefficient in the order of D. The
    // tables index them with the same p as velmo's own parameters.
    std::vector<double> D, deviations;
};

// Passes the lens's own flags, so that OpenCV frees or fixes the same coefficients as the lens's
// model asks for. The poses and per-view errors it also returns are dropped.
OpenCvSolution openCvSolution(const TrueLens& lens, const ViewPoints& p, const cv::TermCriteria& stop) {
    cv::Mat K = cv::Mat::eye(3, 3, CV_64F), D, intrinsic, extrinsic, perView;
    std::vector<cv::Mat> rvecs, tvecs;
    OpenCvSolution s;
    s.rms = cv::calibrateCamera(p.object, p.image, velmo_test::lensViewImageSize(), K, D, rvecs, tvecs, intrinsic,
                                extrinsic, perView, lens.flags, stop);
    s.K = cv::Matx33d(K);
    D = D.reshape(1, 1);
    // OpenCV may return more coefficients, and deviations for more, than the lens has. Both are
    // cut to the lens's length: with 5 coefficients, 5 values and 4 + 5 = 9 deviations are kept.
    for (size_t i = 0; i < lens.D.size(); ++i) s.D.push_back(D.at<double>(static_cast<int>(i)));
    for (size_t i = 0; i < 4 + lens.D.size(); ++i) s.deviations.push_back(intrinsic.at<double>(static_cast<int>(i)));
    return s;
}

// The solve ends at whichever limit is met first. These are the values calibrateCamera uses when
// it is given no criteria.
const cv::TermCriteria kOpenCvDefault(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 30, DBL_EPSILON);

// Decides where OpenCV's columns are filled: cv::calibrateCamera has no fisheye model, so other
// lenses get a dash there.
bool standard(const TrueLens& lens) { return lens.model == velmo::LensModel::Standard; }

// The unmoved views, detected with the default noise argument, so that the tables using them work
// from the same corners; spreadTable() passes its own views and argument instead.
std::vector<std::vector<velmo::Detection>> standardViews(const TrueLens& lens) {
    return velmo_test::detectedLensViews(lens, velmo_test::lensViewPlacements(lens));
}

void parameterTable() {
    std::printf("## Each model's parameters (the 12 views of the lens test)\n\n");
    std::printf("| model | parameter | truth | result | sd | error / sd | OpenCV's sd | error / OpenCV's sd |\n");
    std::printf("|---|---|---|---|---|---|---|---|\n");
    // Lines of the second table are kept back until the loop ends, because printing them at once
    // would break up the Markdown table of parameters.
    std::vector<std::string> summary;
    for (const TrueLens& lens : velmo_test::trueLenses()) {
        const auto detections = standardViews(lens);
        const velmo::Calibration c = calibrated(lens, detections);
        // Stays empty for a lens that is not standard, so its deviations may be read only behind
        // the same standard() test.
        OpenCvSolution cv;
        if (standard(lens))
            cv = openCvSolution(lens, matched(lens, velmo_test::lensViewPlacements(lens), detections), kOpenCvDefault);
        const std::vector<double> truth = velmo_test::trueParameters(lens);
        for (size_t p = 0; p < c.parameters.size(); ++p) {
            const velmo::CalibrationParameter& q = c.parameters[p];
            // The error is taken without its sign. With truth 800, result 801 and deviation 0.5,
            // the error is 1 and the ratio printed is 2.0.
            const double error = std::abs(q.value - truth[p]);
            std::printf("| %s | %s | %.6g | %.6g | %.3g | %.1f |", lens.name, q.name.c_str(), truth[p], q.value,
                        q.stdDev, error / q.stdDev);
            if (standard(lens))
                std::printf(" %.3g | %.1f |\n", cv.deviations[p], error / cv.deviations[p]);
            else
                std::printf(" - | - |\n");
        }
        char line[256];
        // The first two parameters are the focal lengths, given as signed percentages: 801 against
        // a true 800 gives 100 * (801 / 800 - 1) = +0.125. An overlong line is cut at the buffer's
        // end.
        std::snprintf(line, sizeof line, "| %s | %.3f | %.3f | %.2f | %+.3f | %+.3f |", lens.name, c.rmsError,
                      velmo_test::largestLensDifference(lens, c.camera, c.coverage),
                      velmo_test::largestLensDifferenceInDeviations(lens, c),
                      100 * (c.parameters[0].value / truth[0] - 1), 100 * (c.parameters[1].value / truth[1] - 1));
        summary.push_back(line);
    }
    std::printf(
        "\nEach model's fit (lens: largest distance between the true and the solved lens's pixels over "
        "the covered image, in pixels and in deviations of the solved lens's pixel):\n\n"
        "| model | RMS px | lens px | lens deviations | fx error %% | fy error %% |\n|---|---|---|---|---|---|\n");
    for (const std::string& s : summary) std::printf("%s\n", s.c_str());
}

// The lens test's views, each moved by up to 5 mm, tilted by up to 2
// degrees more or less about an axis turned by up to 5 degrees, and turned
// by up to 3 degrees, for repeat `r`.
std::vector<BoardView> movedViews(const TrueLens& lens, int r) {
    // The seed depends on the repeat alone, so a rerun moves the views alike and each lens starts
    // from the same random sequence.
    std::mt19937 random(99 + r);
    std::uniform_real_distribution<double> u(-1, 1);
    std::vector<BoardView> views = velmo_test::lensViewPlacements(lens);
    // The fisheye views shift by half as much, at most 2.5 mm; their angles change by the full
    // amounts.
    const double scale = lens.model == velmo::LensModel::Fisheye ? 0.5 : 1.0;
    for (BoardView& v : views) {
        // Each view takes five draws in a fixed order: x, y, tilt, axis, turn. Adding or
        // reordering a draw changes the later views too, and with them the printed numbers. The
        // distance z is left as placed.
        v.x += 0.005 * scale * u(random), v.y += 0.005 * scale * u(random);
        v.tilt += 2 * u(random), v.axis += 5 * u(random), v.turn += 3 * u(random);
    }
    return views;
}

// Sorts its own copy, so the caller's values keep their order by repeat. Needs at least one value;
// for an even count it takes the upper of the middle two, such as the seventh of 12.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Solves each lens once per repeat and collects values, deviations and OpenCV's deviations by
// parameter, then reduces each parameter to one row. If the reported deviations are right, spread
// / median sd comes out near 1.
void spreadTable(int repeats) {
    std::printf("\n## Spread over %d repeats (views moved a little, fresh sensor noise)\n\n", repeats);
    std::printf(
        "| model | parameter | truth | mean | spread | median sd | spread / median sd | mean error / sd "
        "| within 3 sd | median OpenCV's sd |\n|---|---|---|---|---|---|---|---|---|---|\n");
    std::vector<std::pair<std::string, std::vector<double>>> lensSpread;
    for (const TrueLens& lens : velmo_test::trueLenses()) {
        const size_t n = velmo_test::trueParameters(lens).size();
        // Indexed by parameter first and repeat second; values[p][r] and deviations[p][r] belong
        // to the same solution.
        std::vector<std::vector<double>> values(n), deviations(n), openCv(n);
        std::vector<std::string> names;
        std::vector<double> lensDeviations;
        for (int r = 0; r < repeats; ++r) {
            const std::vector<BoardView> views = movedViews(lens, r);
            // The third argument changes with the repeat, which gives fresh noise each time and
            // yet the same noise in the next run of the program.
            const auto detections = velmo_test::detectedLensViews(lens, views, 1000 + 37 * r);
            const velmo::Calibration c = calibrated(lens, detections);
            lensDeviations.push_back(velmo_test::largestLensDifferenceInDeviations(lens, c));
            // Refilled at each repeat, so that it ends with n names and not n for each repeat.
            names.clear();
            for (size_t p = 0; p < n; ++p) {
                values[p].push_back(c.parameters[p].value), deviations[p].push_back(c.parameters[p].stdDev);
                names.push_back(c.parameters[p].name);
            }
            // Leaves openCv[p] empty for the other lenses, which is why its median is taken below
            // only for standard ones.
            if (!standard(lens)) continue;
            const OpenCvSolution s = openCvSolution(lens, matched(lens, views, detections), kOpenCvDefault);
            for (size_t p = 0; p < n; ++p) openCv[p].push_back(s.deviations[p]);
        }
        const std::vector<double> truth = velmo_test::trueParameters(lens);
        for (size_t p = 0; p < n; ++p) {
            double mean = 0, spread = 0, z = 0;
            int within = 0;
            for (int r = 0; r < repeats; ++r) {
                mean += values[p][r] / repeats;
                // Each error is divided by the deviation of its own repeat, not by the median. For
                // normally distributed errors with right deviations, the mean of these ratios is
                // about 0.8, not 1.
                const double e = std::abs(values[p][r] - truth[p]) / deviations[p][r];
                z += e / repeats;
                within += e <= 3;
            }
            // Needs the finished mean, so it cannot be merged into the loop above.
            for (double v : values[p]) spread += (v - mean) * (v - mean);
            // The sample deviation, dividing by one less than the repeats: values 1, 2 and 3 have
            // mean 2 and squares summing to 2, so the spread is sqrt(2 / 2) = 1. The max keeps a
            // single repeat from dividing by zero.
            spread = std::sqrt(spread / std::max(1, repeats - 1));
            const double sd = median(deviations[p]);
            std::printf("| %s | %s | %.6g | %.6g | %.3g | %.3g | %.2f | %.2f | %d/%d |", lens.name, names[p].c_str(),
                        truth[p], mean, spread, sd, spread / sd, z, within, repeats);
            if (standard(lens))
                std::printf(" %.3g |\n", median(openCv[p]));
            else
                std::printf(" - |\n");
        }
        lensSpread.push_back({lens.name, lensDeviations});
    }
    std::printf(
        "\nThe lens over the repeats, in deviations of its pixel (as in each model's fit):\n\n"
        "| model | median | largest | within 3 |\n|---|---|---|---|\n");
    for (const auto& l : lensSpread)
        std::printf("| %s | %.2f | %.2f | %d/%d |\n", l.first.c_str(), median(l.second),
                    *std::max_element(l.second.begin(), l.second.end()),
                    static_cast<int>(std::count_if(l.second.begin(), l.second.end(), [](double d) { return d <= 3; })),
                    repeats);
}

// Largest distance between the true lens's pixels and those of (K, D).
double lensError(const TrueLens& lens, const cv::Matx33d& K, const std::vector<double>& D,
                 const velmo::CalibrationCoverage& coverage) {
    // The constructor is given no lens model, so it is set afterwards; the coefficients must be
    // read under the model of the lens they are compared with.
    velmo::Camera camera(K, D, velmo_test::lensViewImageSize());
    camera.model = lens.model;
    return velmo_test::largestLensDifference(lens, camera, coverage);
}

// Solves one set of corners twice per standard lens, so the two rows differ by the stopping rule
// alone.
void terminationTable() {
    std::printf("\n## The solver's termination (OpenCV's calibrateCamera on the lens test's corners)\n\n");
    std::printf("| model | iterations | RMS px | fx | k1 | k4 | lens px |\n|---|---|---|---|---|---|---|\n");
    for (const TrueLens& lens : velmo_test::trueLenses()) {
        if (!standard(lens)) continue;
        const auto detections = standardViews(lens);
        const ViewPoints p = matched(lens, velmo_test::lensViewPlacements(lens), detections);
        // Taken from velmo's calibration of the same detections, so that both OpenCV solutions are
        // measured over the same part of the image.
        const velmo::CalibrationCoverage coverage = calibrated(lens, detections).coverage;
        for (int iterations : {30, 1000}) {
            // The run of 30 has the same limits as kOpenCvDefault; the other stops at 1000
            // iterations or at an epsilon of 1e-15, whichever comes first.
            const cv::TermCriteria stop(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, iterations,
                                        iterations == 30 ? DBL_EPSILON : 1e-15);
            const OpenCvSolution s = openCvSolution(lens, p, stop);
            // OpenCV orders the coefficients k1, k2, p1, p2, k3, k4, so k4 is at index 5 and a
            // lens with five coefficients prints a dash.
            std::printf("| %s | %d | %.5f | %.3f | %.4g | %s | %.3f |\n", lens.name, iterations, s.rms, s.K(0, 0),
                        s.D[0], s.D.size() > 5 ? std::to_string(s.D[5]).c_str() : "-",
                        lensError(lens, s.K, s.D, coverage));
        }
    }
}

// Corners detected minus where the lens put them, by distance from the
// principal point: mean outward part and RMS.
void cornerErrorRows(const TrueLens& lens, const ViewPoints& p, const char* which) {
    // Rings 70 px wide around the principal point. A corner 150 px out has 150 / 70 = 2.14 and
    // falls in ring 2, printed as 140-210; the seventh ring also takes whatever lies beyond it.
    const double bin = 70;
    std::vector<double> outward(7, 0), squares(7, 0), count(7, 0);
    const cv::Point2d centre(lens.K(0, 2), lens.K(1, 2));
    for (size_t v = 0; v < p.image.size(); ++v)
        for (size_t i = 0; i < p.image[v].size(); ++i) {
            // The error d and the ray r both start from the true position, so an error in
            // detection cannot move a corner into another ring.
            const cv::Point2d d(p.image[v][i] - p.truth[v][i]), r = cv::Point2d(p.truth[v][i]) - centre;
            const size_t b = std::min<size_t>(6, static_cast<size_t>(cv::norm(r) / bin));
            // The outward part is d projected on the ray: d = (0.3, 0.4) with r = (100, 0) adds
            // 0.3 to outward and 0.25 to squares. The lower limit on the length lets a corner
            // exactly at the principal point add 0 instead of dividing by zero.
            outward[b] += d.dot(r) / std::max(1e-9, cv::norm(r)), squares[b] += d.dot(d), ++count[b];
        }
    // A ring without corners gets no row, which also avoids dividing by a zero count.
    for (size_t b = 0; b < count.size(); ++b)
        if (count[b] > 0)
            std::printf("| %s | %s | %g-%g | %g | %+.4f | %.4f |\n", lens.name, which, b * bin, (b + 1) * bin, count[b],
                        outward[b] / count[b], std::sqrt(squares[b] / count[b]));
}

// Prints each lens's rows twice from one ViewPoints: first the corners as detected, then after
// p.image has been overwritten. The first call must therefore come before the loop over the views.
void cornerTable() {
    std::printf("\n## Corner errors by distance from the principal point (lens test's views)\n\n");
    std::printf("| model | corners | distance px | count | mean outward px | RMS px |\n|---|---|---|---|---|---|\n");
    for (const TrueLens& lens : velmo_test::trueLenses()) {
        const std::vector<BoardView> views = velmo_test::lensViewPlacements(lens);
        ViewPoints p = matched(lens, views, velmo_test::detectedLensViews(lens, views));
        cornerErrorRows(lens, p, "detected");
        // The true lens and not a calibrated one, so what remains in the second set of rows is
        // error of the corners and not of a solution.
        velmo::Camera camera(lens.K, lens.D, velmo_test::lensViewImageSize());
        camera.model = lens.model;
        for (size_t v = 0; v < views.size(); ++v) {
            // Built from the view's own angles, as is the translation passed below, so the offsets
            // are computed at the true pose.
            const cv::Vec3d r = velmo_test::facingBoardRotation(views[v].tilt, views[v].axis, views[v].turn);
            const std::vector<cv::Point3d> object(p.object[v].begin(), p.object[v].end());
            const std::vector<cv::Point2d> image(p.image[v].begin(), p.image[v].end());
            const std::vector<cv::Point2d> straight = velmo::detail::withoutStraightSideOffsets(
                image, object, r, {views[v].x, views[v].y, views[v].z}, camera);
            // The corrected corners must match p.truth index for index, since cornerErrorRows()
            // pairs them by position.
            p.image[v].assign(straight.begin(), straight.end());
        }
        cornerErrorRows(lens, p, "minus bent-side offsets");
    }
}

// The same camera to the bit, but for the principal point within
// `centreTolerance` and coefficients the layout adds as 0 (ROS's plumb_bob
// always has five).
bool sameCamera(const velmo::Camera& a, const velmo::Camera& b, double centreTolerance, double& centreMoved) {
    // The larger of the shifts in x and y. It is set whether or not the cameras match, so the row
    // can show it for a failed comparison as well.
    centreMoved = std::max(std::abs(a.matrix(0, 2) - b.matrix(0, 2)), std::abs(a.matrix(1, 2) - b.matrix(1, 2)));
    std::vector<double> da = a.distortion, db = b.distortion;
    const size_t n = std::max(da.size(), db.size());
    // Pads copies with zeros to one length: four coefficients equal the same four followed by 0,
    // but not the same four followed by a nonzero k3.
    da.resize(n, 0.0), db.resize(n, 0.0);
    return a.model == b.model && a.imageSize == b.imageSize && a.matrix(0, 0) == b.matrix(0, 0) &&
           a.matrix(1, 1) == b.matrix(1, 1) && centreMoved <= centreTolerance && da == db;
}

// Writes one camera, asks which layout the file has, reads it back, compares and deletes it. A
// layout that cannot hold the camera gives a "refused" row, and the table goes on.
void layoutRow(const char* name, const velmo::Camera& camera, velmo::CameraFileFormat format, const char* layout) {
    // The process id keeps runs at the same time apart. Cameras of one layout share the name, one
    // after the other.
    const std::string path = "/tmp/velmo_calibration_tables_" + std::to_string(::getpid()) + "_" + layout;
    velmo::CameraEntry entry;
    entry.camera = camera;
    try {
        velmo::writeCameraFile(path, {entry}, format);
    } catch (const cv::Exception& e) {
        // Drops the message's prefix up to the first ": ", so "writer: too many coefficients"
        // becomes "too many coefficients"; a message without one is printed whole.
        const std::string why = e.err.substr(e.err.find(": ") == std::string::npos ? 0 : e.err.find(": ") + 2);
        std::printf("| %s | %s | %zu | refused: %s | - | - | - | - |\n", layout, name, camera.distortion.size(),
                    why.c_str());
        return;
    }
    // Only the path is passed, so this tests whether the layout is recognised without being told.
    const bool told = velmo::cameraFileFormat(path) == format;
    double centreMoved = 0;
    const velmo::Camera back = velmo::Camera::fromFile(path);
    // COLMAP puts the centre of the top-left pixel at (0.5, 0.5), and a principal point shifted
    // there and back can lose its last bits. The other layouts must return it exactly.
    const bool same = sameCamera(back, camera, format == velmo::CameraFileFormat::Colmap ? 1e-12 : 0, centreMoved);
    std::printf("| %s | %s | %zu | written | %s | %zu | %.2g | %s |\n", layout, name, camera.distortion.size(),
                told ? "yes" : "no", back.distortion.size(), centreMoved, same ? "1" : "0");
    std::remove(path.c_str());
}

void layoutTable() {
    std::printf("\n## Camera files: each calibrated camera written and read back\n\n");
    std::printf(
        "| layout | camera | coefficients | write | told apart | coefficients read | centre moved px "
        "| same camera |\n");
    std::printf("|---|---|---|---|---|---|---|---|\n");
    // Calibrated once, before the loop over the layouts, so that each layout is tried on identical
    // cameras.
    std::vector<std::pair<std::string, velmo::Camera>> cameras;
    for (const TrueLens& lens : velmo_test::trueLenses())
        cameras.emplace_back(lens.name, calibrated(lens, standardViews(lens)).camera);
    // A copy, so the full camera stays in the list. Keeping four coefficients drops k3, the fifth
    // in OpenCV's order; the row's name fits only while the first lens is the pinhole one.
    velmo::Camera fourCoefficients = cameras[0].second;
    fourCoefficients.distortion.resize(4);
    cameras.emplace_back("pinhole, k3 left out", fourCoefficients);
    const std::pair<const char*, velmo::CameraFileFormat> layouts[] = {
        {"opencv", velmo::CameraFileFormat::OpenCV},
        {"ros", velmo::CameraFileFormat::Ros},
        {"kalibr", velmo::CameraFileFormat::Kalibr},
        {"colmap", velmo::CameraFileFormat::Colmap},
    };
    for (const auto& layout : layouts)
        for (const auto& camera : cameras) layoutRow(camera.first.c_str(), camera.second, layout.second, layout.first);
}

}  // namespace

int main(int argc, char** argv) {
    // With both options given, the later one on the command line wins.
    int repeats = 12;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--quick")) {
            repeats = 3;
        } else if (!std::strcmp(argv[i], "--repeats") && i + 1 < argc) {
            // At least 2, because a spread needs two values; "--repeats 1" and text that is not a
            // number, which atoi turns into 0, both give 2. A "--repeats" with nothing after it
            // ends in the usage message.
            repeats = std::max(2, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: calibration_tables [--repeats N] [--quick]\n");
            return 2;
        }
    }
    // The tables share no results: each renders and solves what it needs, so their order affects
    // only the printed output.
    parameterTable();
    spreadTable(repeats);
    terminationTable();
    cornerTable();
    layoutTable();
    return 0;
}
