/*
 * Turns the marker detections of several images into a solved camera with error figures, and
 * writes such a result to disk. calibrateCamera pairs each view's detected corners with the
 * board's corners, solves, leaves out poorly fitting markers and then whole views, solves again
 * after each removal, and fills the result from the last solution. The list of usable views and
 * the solution run in parallel: entry u of one belongs to entry u of the other, so the camera must
 * be solved again whenever the list changes. Each usable view also carries its position among the
 * views given, which leads back to its entry in the result. saveCalibration works from a finished
 * result alone.
 */
#include "calibration.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <fstream>
#include <map>
#include <set>
#include <cstdio>

#include <opencv2/calib3d.hpp>

#include "io/stagedwrite.h"
#include "pose/boardlayout.h"
#include "support/errors.h"
#include "pose/calibrationsolve.h"
#include "pose/coverage.h"

namespace velmo {

namespace {

// Shared by the count of usable views, the count of different poses and the view outlier step,
// which refuses to go below it.
constexpr int kMinViews = 3;

// The three lists stay in step: marker m has its id at ids[m] and its corners at 4m to 4m + 3 in
// both object and image. Code that removes a marker must remove it from all three.
struct ViewPoints {
    int index;                        // position among the views given
    std::vector<cv::Point3f> object;  // four corners per marker
    std::vector<cv::Point2f> image;
    std::vector<int> ids;  // one per marker
};

// Corners of the board markers of one view, matched by id; an id seen
// twice cannot be matched and is left out.
ViewPoints matchView(int index, const std::vector<Detection>& detections,
                     const std::map<int, const detail::LayoutMarker*>& byId) {
    // Ids are counted in a pass of their own, since a single pass would already have accepted the
    // first detection of an id before meeting the second.
    std::map<int, int> seen;
    for (const Detection& d : detections) ++seen[d.id];
    ViewPoints v{index, {}, {}, {}};
    for (const Detection& d : detections) {
        const auto it = byId.find(d.id);
        if (it == byId.end() || seen[d.id] != 1) continue;
        for (int k = 0; k < 4; ++k) {
            // Corner k of the detection is paired with corner k of the layout, so both must number
            // a marker's corners in the same order.
            v.object.push_back(cv::Point3f(it->second->corners[k]));
            v.image.push_back(d.corners[k]);
        }
        v.ids.push_back(d.id);
    }
    return v;
}

using detail::CalibrationSolution;

// Views go to the solver in the order of `views`, and callers read rvecs, tvecs and perView of the
// solution by that same position.
CalibrationSolution solve(const std::vector<ViewPoints>& views, cv::Size imageSize, const CalibrationOptions& o) {
    detail::CalibrationPoints points;
    for (const ViewPoints& v : views) {
        points.object.push_back(v.object);
        points.image.push_back(v.image);
    }
    // The flags reach the chosen solver unchanged, so they must be cv::fisheye::CALIB_* values for
    // the fisheye model and cv::CALIB_* values for the standard one.
    return o.model == LensModel::Fisheye ? detail::solveFisheye(points, imageSize, o.flags)
                                         : detail::solveStandard(points, imageSize, o.flags);
}

// Leaves out the markers of `v` with a corner farther than `threshold`
// pixels from its projection at the solved camera; returns their ids.
std::vector<int> dropFarMarkers(ViewPoints& v, const CalibrationSolution& s, size_t view, double threshold,
                                LensModel model) {
    // `view` is the position in the list that was solved, not v.index; the two differ as soon as
    // an earlier view has been left out.
    const std::vector<cv::Point2f> projected =
        detail::projectThroughLens(v.object, s.rvecs[view], s.tvecs[view], s.K, s.D, model);
    ViewPoints kept{v.index, {}, {}, {}};
    std::vector<int> dropped;
    for (size_t m = 0; m < v.ids.size(); ++m) {
        double worst = 0;
        // The worst corner decides for the whole marker: marker 2 covers corners 8 to 11, and
        // distances of 0.3, 0.4, 2.5 and 0.2 px give 2.5, which is over a threshold of 2.
        for (size_t k = 4 * m; k < 4 * m + 4; ++k) worst = std::max(worst, cv::norm(projected[k] - v.image[k]));
        if (!(worst <= threshold)) {
            dropped.push_back(v.ids[m]);
            continue;
        }
        kept.object.insert(kept.object.end(), v.object.begin() + 4 * m, v.object.begin() + 4 * m + 4);
        kept.image.insert(kept.image.end(), v.image.begin() + 4 * m, v.image.begin() + 4 * m + 4);
        kept.ids.push_back(v.ids[m]);
    }
    v = kept;
    return dropped;
}

// Called before the first solution and again after marker outliers are removed, because that step
// can take whole views with it. `given` only serves the message.
void requireViews(size_t used, size_t given, int minMarkers, const char* fn) {
    if (used < static_cast<size_t>(kMinViews))
        VELMO_THROW(cv::Error::StsBadArg,
                    "calibration needs at least " + std::to_string(kMinViews) + " views with " +
                        std::to_string(minMarkers) + " board markers or more; " + std::to_string(used) + " of " +
                        std::to_string(given) + " have them",
                    fn);
}

// Whether two views show the board alike: every corner of the markers both
// see within a pixel (a copy of a view adds nothing to a calibration).
bool sameView(const ViewPoints& a, const ViewPoints& b) {
    // Views without a marker in common cannot be compared and count as different, hence the false
    // returned when nothing matched.
    bool common = false;
    for (size_t i = 0; i < a.ids.size(); ++i)
        for (size_t j = 0; j < b.ids.size(); ++j) {
            if (a.ids[i] != b.ids[j]) continue;
            common = true;
            for (size_t k = 0; k < 4; ++k)
                if (cv::norm(a.image[4 * i + k] - b.image[4 * j + k]) > 1.0) return false;
        }
    return common;
}

// A calibration from views of one pose (copies of a view, a camera that did
// not move) has no solution; cv::calibrateCamera returns one anyway.
void requireDistinctViews(const std::vector<ViewPoints>& used, const char* fn) {
    // Each view is compared with the first representative of every pose found so far. With views
    // A, A, B, B the list ends as A, B, which is one short of the minimum. The pointers refer into
    // `used`, which stays unchanged here.
    std::vector<const ViewPoints*> distinct;
    for (const ViewPoints& v : used)
        if (std::none_of(distinct.begin(), distinct.end(), [&](const ViewPoints* d) { return sameView(*d, v); }))
            distinct.push_back(&v);
    if (distinct.size() < static_cast<size_t>(kMinViews))
        VELMO_THROW(cv::Error::StsBadArg,
                    "calibration needs views of the board in at least " + std::to_string(kMinViews) +
                        " different poses; the " + std::to_string(used.size()) + " usable views show only " +
                        std::to_string(distinct.size()) + " (move the board or the camera between views)",
                    fn);
}

// Views that differ too little in tilt leave the focal length undetermined:
// the solver's own uncertainty of fx or fy is then of the order of the value.
void requireDeterminedFocalLength(const CalibrationSolution& s, const char* fn) {
    const double fx = s.K(0, 0), fy = s.K(1, 1);
    // The solver lists fx and fy first among its deviations. A missing deviation counts as 0, so
    // then only the values of fx and fy themselves are tested.
    const double sx = s.stdDeviations.empty() ? 0 : s.stdDeviations[0];
    const double sy = s.stdDeviations.size() < 2 ? 0 : s.stdDeviations[1];
    // The bound is strict: with fx = 800 a deviation of 199 passes and 200 does not. The isfinite
    // tests come along because an infinite fx would satisfy the comparisons.
    const bool determined = std::isfinite(fx) && std::isfinite(fy) && fx > 0 && fy > 0 && std::isfinite(sx) &&
                            std::isfinite(sy) && sx < 0.25 * fx && sy < 0.25 * fy;
    if (!determined)
        VELMO_THROW(cv::Error::StsBadArg,
                    "the views do not determine the focal length (too little variety of pose: tilt the board "
                    "differently in different views)",
                    fn);
}

// Distinct values, equal within a tenth of a marker.
int distinctCount(std::vector<double> values, double tolerance) {
    std::sort(values.begin(), values.end());
    int count = 0;
    // Sorted values are compared with their neighbour, not with the start of the group. For 0,
    // 0.001, 0.05, 0.0505 and 0.1 with a tolerance of 0.004 the count is 3.
    for (size_t i = 0; i < values.size(); ++i)
        if (i == 0 || values[i] - values[i - 1] > tolerance) ++count;
    return count;
}

void describeBoard(const std::vector<detail::LayoutMarker>& layout, Calibration& c) {
    // Without markers the grid and side keep their defaults, and the mean below does not divide by
    // zero.
    if (layout.empty()) return;
    std::vector<double> xs, ys;
    double side = 0;
    for (const detail::LayoutMarker& m : layout) {
        xs.push_back(m.corners[0].x);
        ys.push_back(m.corners[0].y);
        side += detail::sideOf(m);
    }
    c.markerSide = side / layout.size();
    // The first corner of every marker stands for its place, so markers of one column share an x
    // and markers of one row share a y, up to the tolerance.
    c.boardGrid = cv::Size(distinctCount(xs, c.markerSide / 10), distinctCount(ys, c.markerSide / 10));
}

std::string fixed3(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", v);
    return text;
}

// Markers far from their projection leave their view; a view left with
// too few markers leaves the calibration. True when anything was left out.
bool dropMarkerOutliers(std::vector<ViewPoints>& used, const CalibrationSolution& s, const CalibrationOptions& o,
                        size_t minCorners, std::vector<CalibrationView>& views) {
    bool dropped = false;
    std::vector<ViewPoints> kept;
    for (size_t u = 0; u < used.size(); ++u) {
        const size_t markers = used[u].ids.size();
        // The entry is found through index, since u counts only the views still in use.
        CalibrationView& view = views[used[u].index];
        // This shrinks used[u] in place, which is why the marker count for the message is taken
        // beforehand.
        view.rejectedIds = dropFarMarkers(used[u], s, u, o.outlierThreshold, o.model);
        dropped = dropped || !view.rejectedIds.empty();
        if (used[u].image.size() >= minCorners) {
            kept.push_back(std::move(used[u]));
        } else {
            view.dropReason = std::to_string(view.rejectedIds.size()) + " of " + std::to_string(markers) +
                              " markers farther than " + fixed3(o.outlierThreshold) + " px from the solution";
        }
    }
    // Replaced even when nothing was dropped, because the views have been moved out of the old
    // list. Their order is kept, so an unchanged list still matches the solution.
    used = std::move(kept);
    return dropped;
}

// A view that fits far worse than the others (a moved board, motion blur)
// is left out whole. True when one was.
bool dropViewOutliers(std::vector<ViewPoints>& used, const CalibrationSolution& s, const CalibrationOptions& o,
                      std::vector<CalibrationView>& views) {
    std::vector<double> errors = s.perView;
    std::nth_element(errors.begin(), errors.begin() + errors.size() / 2, errors.end());
    // For an even number of views this is the upper of the two middle errors: of 0.2, 0.3, 0.4 and
    // 1.5 it is 0.4.
    const double median = errors[errors.size() / 2];
    // The second term keeps a very good calibration from losing views over tiny differences. With
    // a median of 0.4, a factor of 3 and a threshold of 2 the limit is max(1.2, 1.0) = 1.2 px;
    // with a median of 0.1 it is 1.0 px, not 0.3.
    const double limit = std::max(o.viewOutlierFactor * median, o.outlierThreshold / 2);
    std::vector<ViewPoints> kept;
    std::vector<size_t> dropped;
    for (size_t u = 0; u < used.size(); ++u) {
        // Copied rather than moved, since the function may still return false below and must then
        // leave `used` intact.
        if (s.perView[u] <= limit)
            kept.push_back(used[u]);
        else
            dropped.push_back(u);
    }
    // Too few views left: the solution is what the views give.
    if (dropped.empty() || kept.size() < static_cast<size_t>(kMinViews)) return false;
    // Reasons are written only once the removal is certain, and before `used` is replaced, because
    // u indexes the old list.
    for (size_t u : dropped)
        views[used[u].index].dropReason = "RMS " + fixed3(s.perView[u]) + " px, more than " +
                                          fixed3(o.viewOutlierFactor) + " times the views' median of " +
                                          fixed3(median) + " px";
    used = std::move(kept);
    return true;
}

// Expects the solution of exactly these views; entries of views left out keep used = false and the
// reason noted earlier.
void fillResult(const std::vector<ViewPoints>& used, const CalibrationSolution& s, cv::Size imageSize, LensModel model,
                Calibration& result) {
    result.rmsError = s.rms;
    result.camera = Camera(s.K, s.D, imageSize);
    // The model is set ahead of check() so that the check runs on the completed camera.
    result.camera.model = model;
    result.camera.check();
    const char* const names[] = {"fx", "fy", "cx", "cy"};
    const std::vector<std::string> coefficients = detail::coefficientNames(model, s.D.size());
    const double matrixValues[] = {s.K(0, 0), s.K(1, 1), s.K(0, 2), s.K(1, 2)};
    // Deviations come as fx, fy, cx, cy and then the coefficients, so p = 4 is s.D[0]. When the
    // solver gave none, the parameter list stays empty.
    for (size_t p = 0; p < s.stdDeviations.size(); ++p) {
        const double value = p < 4 ? matrixValues[p] : s.D[p - 4];
        result.parameters.push_back({p < 4 ? names[p] : coefficients[p - 4], value, s.stdDeviations[p]});
    }
    // Copying a cv::Mat shares its data; the clone gives the result its own.
    result.covariance = s.covariance.clone();
    detail::CoverageInput coverage;
    for (size_t u = 0; u < used.size(); ++u) {
        CalibrationView& view = result.views[used[u].index];
        view.used = true;
        view.dropReason.clear();
        view.corners = static_cast<int>(used[u].image.size());
        view.rmsError = s.perView[u];
        view.pose.rvec = s.rvecs[u];
        view.pose.tvec = s.tvecs[u];
        view.pose.reprojectionError = s.perView[u];
        coverage.corners.push_back(used[u].image);
        coverage.poses.push_back(view.pose);
    }
    result.coverage = detail::describeCoverage(coverage, imageSize);
}

void writeDeviations(cv::FileStorage& fs, const std::vector<CalibrationParameter>& parameters) {
    // With no deviations both keys are left out of the file instead of being written empty.
    if (parameters.empty()) return;
    fs << "parameter_names"
       << "[";
    for (const CalibrationParameter& p : parameters) fs << p.name;
    fs << "]";
    std::vector<double> sd;
    for (const CalibrationParameter& p : parameters) sd.push_back(p.stdDev);
    fs << "parameter_std_deviations" << cv::Mat(sd);
}

void writeDroppedViews(cv::FileStorage& fs, const std::vector<CalibrationView>& views) {
    fs << "dropped_views"
       << "[";
    for (size_t i = 0; i < views.size(); ++i) {
        if (views[i].used) continue;
        // The colon asks cv::FileStorage for the compact flow style, which puts each dropped
        // view's mapping inline.
        fs << "{:"
           << "view" << (views[i].name.empty() ? std::to_string(i) : views[i].name) << "reason" << views[i].dropReason
           << "}";
    }
    fs << "]";
}

}  // namespace

Calibration calibrateCamera(const std::vector<std::vector<Detection>>& views, const BoardConfiguration& board,
                            cv::Size imageSize, const CalibrationOptions& options) {
    const char* fn = "velmo::calibrateCamera";
    if (imageSize.width <= 0 || imageSize.height <= 0)
        VELMO_THROW(cv::Error::StsBadArg, "the image size has no area", fn);
    const std::vector<detail::LayoutMarker> layout = detail::layoutInMetres(board, options.metresPerPixel, fn);
    std::map<int, const detail::LayoutMarker*> byId;
    // The map points into `layout`, which therefore has to outlive it unchanged. If an id occurred
    // twice in the layout, emplace would keep the first.
    for (const detail::LayoutMarker& m : layout) byId.emplace(m.id, &m);
    // Written as a negated comparison so that NaN, for which every comparison is false, is refused
    // too; the next check does the same.
    if (!(options.outlierThreshold >= 0)) VELMO_THROW(cv::Error::StsBadArg, "outlierThreshold must be 0 or more", fn);
    if (!(options.viewOutlierFactor == 0 || options.viewOutlierFactor >= 1))
        VELMO_THROW(cv::Error::StsBadArg, "viewOutlierFactor must be 0 or at least 1", fn);

    Calibration result;
    result.flags = options.flags;
    describeBoard(layout, result);
    result.views.resize(views.size());
    // Four corners per marker, so a minimum of 4 markers means 16 corners. A setting of 0 or less
    // still demands one marker, which keeps empty views away from the solver.
    const size_t minCorners = 4 * static_cast<size_t>(std::max(1, options.minMarkersPerView));
    std::vector<ViewPoints> used;
    for (size_t i = 0; i < views.size(); ++i) {
        ViewPoints v = matchView(static_cast<int>(i), views[i], byId);
        if (v.image.size() >= minCorners)
            used.push_back(std::move(v));
        else
            result.views[i].dropReason = std::to_string(v.ids.size()) + " board markers, " +
                                         std::to_string(options.minMarkersPerView) + " needed";
    }
    requireViews(used.size(), views.size(), options.minMarkersPerView, fn);
    requireDistinctViews(used, fn);

    CalibrationSolution solution = solve(used, imageSize, options);
    // Markers go first, so that one misread marker does not inflate the error of an otherwise good
    // view and cost the whole view in the next step.
    if (options.outlierThreshold > 0 && dropMarkerOutliers(used, solution, options, minCorners, result.views)) {
        requireViews(used.size(), views.size(), options.minMarkersPerView, fn);
        solution = solve(used, imageSize, options);
    }
    // Judges by the solution renewed above. No count of views is needed afterwards, as this step
    // never leaves fewer than kMinViews.
    if (options.outlierThreshold > 0 && options.viewOutlierFactor > 0 &&
        dropViewOutliers(used, solution, options, result.views))
        solution = solve(used, imageSize, options);
    // Tested on the last solution only, since removing outliers changes both the focal length and
    // its uncertainty.
    requireDeterminedFocalLength(solution, fn);
    fillResult(used, solution, imageSize, options.model, result);
    return result;
}

void saveCalibration(const std::string& path, const Calibration& c) {
    // Composed in memory (format by the name's extension, as cv::FileStorage
    // chooses it), then written staged and checked: see io/stagedwrite.h.
    const bool compress = path.size() > 3 && path.compare(path.size() - 3, 3, ".gz") == 0;
    // The compression suffix is removed before the format is chosen: "cam.xml.gz" becomes
    // "cam.xml" and is written as XML, then compressed.
    const std::string plainName = compress ? path.substr(0, path.size() - 3) : path;
    // Searching for the slash as well keeps a dot in a directory name from passing as an
    // extension: "runs.d/cam" stops at the slash and falls back to YAML.
    const size_t dot = plainName.find_last_of("./");
    const std::string extension =
        dot != std::string::npos && plainName[dot] == '.' ? plainName.substr(dot) : std::string(".yml");
    cv::FileStorage fs(extension, cv::FileStorage::WRITE | cv::FileStorage::MEMORY);
    std::vector<const CalibrationView*> used;
    for (const CalibrationView& v : c.views)
        if (v.used) used.push_back(&v);

    const std::time_t now = std::time(nullptr);
    char when[64] = "";
    std::strftime(when, sizeof when, "%c", std::localtime(&now));
    fs << "calibration_time" << when;
    fs << "nframes" << static_cast<int>(used.size());
    fs << "image_width" << c.camera.imageSize.width;
    fs << "image_height" << c.camera.imageSize.height;
    fs << "board_width" << c.boardGrid.width;
    fs << "board_height" << c.boardGrid.height;
    fs << "square_size" << c.markerSide;
    fs << "flags" << c.flags;
    fs << "camera_matrix" << cv::Mat(c.camera.matrix);
    std::vector<double> k = c.camera.distortion;
    if (k.empty()) k.assign(5, 0.0);  // readers expect the coefficients
    fs << "distortion_coefficients" << cv::Mat(k);
    fs << "avg_reprojection_error" << c.rmsError;
    // Row i of both matrices is the i-th used view, not the i-th view given; the names or
    // positions of the others are under dropped_views.
    cv::Mat errors(static_cast<int>(used.size()), 1, CV_32F);
    cv::Mat extrinsics(static_cast<int>(used.size()), 6, CV_64F);
    for (size_t i = 0; i < used.size(); ++i) {
        errors.at<float>(static_cast<int>(i)) = static_cast<float>(used[i]->rmsError);
        for (int j = 0; j < 3; ++j) {
            extrinsics.at<double>(static_cast<int>(i), j) = used[i]->pose.rvec[j];
            extrinsics.at<double>(static_cast<int>(i), 3 + j) = used[i]->pose.tvec[j];
        }
    }
    fs << "distortion_model" << (c.camera.model == LensModel::Fisheye ? "fisheye" : "standard");
    writeDeviations(fs, c.parameters);
    writeDroppedViews(fs, c.views);
    // Without used views the matrices have no rows, so their keys are omitted.
    if (!used.empty()) {
        fs << "per_view_reprojection_errors" << errors;
        fs.writeComment("a set of 6-tuples (rotation vector + translation vector) for each view");
        fs << "extrinsic_parameters" << extrinsics;
    }
    try {
        // releaseAndGetString closes the storage, so everything must have been put into it by now.
        // cv::Exception does not derive from std::runtime_error, so OpenCV's own errors pass the
        // handler below unchanged.
        detail::writeFileStaged(path, fs.releaseAndGetString(), compress);
    } catch (const std::runtime_error& e) {
        VELMO_THROW(cv::Error::StsError, "cannot write the calibration file " + path + ": " + e.what(),
                    "velmo::saveCalibration");
    }
}

}  // namespace velmo
