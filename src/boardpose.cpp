#include "boardpose.h"

#include <algorithm>
#include <cmath>
#include <map>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "pose/boardlayout.h"
#include "detect/canonicalview.h"
#include "support/errors.h"
#include "pose/planarsolver.h"
#include "pose/posecovariance.h"

namespace velmo {

namespace {

// A detected board marker: its detection index, layout corners and image corners.
struct Observed {
    int index;
    std::vector<cv::Point3d> object;
    std::vector<cv::Point2d> image;
    double sidePx;
    detail::EdgeMeasures edges;
};

// A proposal that agrees with this many markers, at this error.
struct Consensus {
    Pose pose;
    std::vector<int> members;  // positions in the observed list
    double rms = 0;
};

// Before the first refinement a proposal comes from one marker only, whose
// tilt is uncertain; it gathers its supporters with a wider tolerance.
constexpr double kLooseFactor = 4.0;
constexpr double kLooseSideFraction = 0.3;
constexpr int kRefinements = 2;

std::vector<Observed> observe(const std::vector<Detection>& detections,
                              const std::vector<detail::LayoutMarker>& layout) {
    std::map<int, const detail::LayoutMarker*> byId;
    for (const detail::LayoutMarker& m : layout) byId.emplace(m.id, &m);
    std::vector<Observed> observed;
    for (size_t i = 0; i < detections.size(); ++i) {
        const auto it = byId.find(detections[i].id);
        if (it == byId.end()) continue;
        Observed o{static_cast<int>(i), {}, {}, 0, {detections[i].sideResidual, detections[i].edgeWidth}};
        for (const cv::Point2f& c : detections[i].corners)
            if (!std::isfinite(c.x) || !std::isfinite(c.y))
                VELMO_THROW(cv::Error::StsBadArg, "detection corners must be finite", "velmo::estimateBoardPose");
        for (int k = 0; k < 4; ++k) {
            o.object.push_back(it->second->corners[k]);
            o.image.push_back(detections[i].corners[k]);
        }
        for (int k = 0; k < 4; ++k) o.sidePx += cv::norm(o.image[(k + 1) % 4] - o.image[k]) / 4;
        observed.push_back(o);
    }
    return observed;
}

double largestCornerError(const Observed& o, const Pose& pose, const Camera& camera) {
    const std::vector<cv::Point2d> p = projectPoints(o.object, pose, camera);
    double worst = 0;
    for (int k = 0; k < 4; ++k) worst = std::max(worst, cv::norm(p[k] - o.image[k]));
    return std::isfinite(worst) ? worst : HUGE_VAL;
}

std::vector<int> agreeing(const std::vector<Observed>& observed, const Pose& pose, const Camera& camera,
                          double threshold, bool loose) {
    std::vector<int> members;
    for (size_t i = 0; i < observed.size(); ++i) {
        const double limit =
            loose ? std::max(kLooseFactor * threshold, kLooseSideFraction * observed[i].sidePx) : threshold;
        if (largestCornerError(observed[i], pose, camera) < limit) members.push_back(static_cast<int>(i));
    }
    return members;
}

void gather(const std::vector<Observed>& observed, const std::vector<int>& members, std::vector<cv::Point3d>& object,
            std::vector<cv::Point2d>& image) {
    object.clear();
    image.clear();
    for (int m : members) {
        object.insert(object.end(), observed[m].object.begin(), observed[m].object.end());
        image.insert(image.end(), observed[m].image.begin(), observed[m].image.end());
    }
}

// Grows one proposal into the set of markers that agree with it.
Consensus grow(const std::vector<Observed>& observed, const Pose& proposal, const Camera& camera, double threshold) {
    Consensus c;
    c.pose = proposal;
    c.members = agreeing(observed, proposal, camera, threshold, true);
    std::vector<cv::Point3d> object;
    std::vector<cv::Point2d> image;
    for (int round = 0; round < kRefinements && !c.members.empty(); ++round) {
        gather(observed, c.members, object, image);
        c.pose = detail::refinePose(object, image, c.pose, camera);
        c.members = agreeing(observed, c.pose, camera, threshold, false);
    }
    gather(observed, c.members, object, image);
    c.rms = detail::reprojectionRms(object, image, c.pose, camera);
    return c;
}

bool better(const Consensus& a, const Consensus& b) {
    if (a.members.size() != b.members.size()) return a.members.size() > b.members.size();
    return a.rms < b.rms;
}

// Proposals come from the largest markers first, whose corners fix the
// pose best; a consensus of more than half of the markers is the board
// (two disjoint sets cannot both hold a majority), so the search ends there.
Consensus bestConsensus(const std::vector<Observed>& observed, const Camera& camera, double threshold) {
    std::vector<const Observed*> order;
    for (const Observed& o : observed) order.push_back(&o);
    std::stable_sort(order.begin(), order.end(),
                     [](const Observed* a, const Observed* b) { return a->sidePx > b->sidePx; });
    Consensus best;
    for (const Observed* o : order) {
        for (const Pose& proposal : detail::solvePlane(o->object, o->image, camera).solutions) {
            const Consensus c = grow(observed, proposal, camera, threshold);
            if (better(c, best)) best = c;
        }
        if (2 * best.members.size() > observed.size()) return best;
    }
    return best;
}

}  // namespace

BoardPose estimateBoardPose(const std::vector<Detection>& detections, const BoardConfiguration& board,
                            const Camera& camera, cv::Size imageSize, const BoardPoseOptions& options,
                            const PreviousPose* previous) {
    const char* fn = "velmo::estimateBoardPose";
    if (!(options.inlierThreshold > 0) || !std::isfinite(options.inlierThreshold))
        VELMO_THROW(cv::Error::StsBadArg, "inlierThreshold must be positive and finite", fn);
    const std::vector<detail::LayoutMarker> layout = detail::layoutInMetres(board, options.metresPerPixel, fn);
    const Camera cam = camera.forImage(imageSize);
    const std::vector<Observed> observed = observe(detections, layout);

    BoardPose result;
    const Consensus best = bestConsensus(observed, cam, options.inlierThreshold);
    if (best.members.empty()) {
        for (const Observed& o : observed) result.outliers.push_back(o.index);
        std::sort(result.outliers.begin(), result.outliers.end());
        return result;
    }
    std::vector<int> members = best.members;
    std::vector<cv::Point3d> object;
    std::vector<cv::Point2d> image;
    gather(observed, members, object, image);
    static_cast<PlanarPose&>(result) = detail::solveMarkerCorners(object, image, cam);
    if (result.empty()) return result;
    // The pose from all agreeing corners may take in a marker the consensus
    // was just short of, or let one go: its own agreement decides, once.
    const std::vector<int> agreeingFinal = agreeing(observed, result.solutions[0], cam, options.inlierThreshold, false);
    if (!agreeingFinal.empty() && agreeingFinal != members) {
        members = agreeingFinal;
        gather(observed, members, object, image);
        const PlanarPose again = detail::solveMarkerCorners(object, image, cam);
        if (!again.empty()) static_cast<PlanarPose&>(result) = again;
    }
    std::vector<detail::EdgeMeasures> edges;
    for (int m : members) edges.push_back(observed[m].edges);
    detail::setCovariances(result, object, image, edges, cam);
    if (previous) choosePreviousPose(result, *previous);
    for (size_t i = 0; i < observed.size(); ++i) {
        const bool member = std::find(members.begin(), members.end(), static_cast<int>(i)) != members.end();
        (member ? result.inliers : result.outliers).push_back(observed[i].index);
    }
    std::sort(result.inliers.begin(), result.inliers.end());
    std::sort(result.outliers.begin(), result.outliers.end());
    result.rmsError = result.pose().reprojectionError;
    return result;
}

std::vector<std::array<cv::Point2f, 4>> predictBoardMarkers(const BoardConfiguration& board, const Pose& pose,
                                                            const Camera& camera, const BoardPoseOptions& options) {
    const std::vector<detail::LayoutMarker> layout =
        detail::layoutInMetres(board, options.metresPerPixel, "velmo::predictBoardMarkers");
    std::vector<std::array<cv::Point2f, 4>> quads;
    for (const detail::LayoutMarker& m : layout) {
        const std::vector<cv::Point2d> p =
            projectPoints(std::vector<cv::Point3d>(m.corners.begin(), m.corners.end()), pose, camera);
        quads.push_back({cv::Point2f(p[0]), cv::Point2f(p[1]), cv::Point2f(p[2]), cv::Point2f(p[3])});
    }
    return quads;
}

// ---------------------------------------------------------------------------
// Reading a marker where the board says it is
// ---------------------------------------------------------------------------

namespace {

// The crop: 16 px per cell, half a marker of margin around it for the quiet
// zone and for an imperfect prediction.
constexpr int kCropMarker = 7 * 16;
constexpr int kCropMargin = kCropMarker / 2;
constexpr int kCropSide = kCropMarker + 2 * kCropMargin;
constexpr double kMinQuadSide = 8;
// A read marker counts as the predicted one within this part of its side.
constexpr double kPlaceTolerance = 0.25;

bool quadIsReadable(const std::array<cv::Point2f, 4>& quad, cv::Size size) {
    for (int k = 0; k < 4; ++k) {
        const cv::Point2f& p = quad[k];
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
        if (p.x < 0 || p.y < 0 || p.x > size.width - 1 || p.y > size.height - 1) return false;
        if (cv::norm(quad[(k + 1) % 4] - p) < kMinQuadSide) return false;
    }
    const double area = cv::contourArea(std::vector<cv::Point2f>(quad.begin(), quad.end()));
    return area > kMinQuadSide * kMinQuadSide;
}

cv::Mat greyOf(const cv::Mat& image) {
    if (image.type() == CV_8UC1) return image;
    if (image.type() == CV_8UC3) {
        cv::Mat grey;
        cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
        return grey;
    }
    VELMO_THROW(cv::Error::StsBadArg, "the image must be 8-bit grey or BGR", "velmo::readMarkerInQuad");
}

double meanCornerDistance(const std::array<cv::Point2f, 4>& a, const std::array<cv::Point2f, 4>& b) {
    double sum = 0;
    for (int k = 0; k < 4; ++k) sum += cv::norm(a[k] - b[k]);
    return sum / 4;
}

double meanSide(const std::array<cv::Point2f, 4>& q) {
    double sum = 0;
    for (int k = 0; k < 4; ++k) sum += cv::norm(q[(k + 1) % 4] - q[k]);
    return sum / 4;
}

// Blur smears the cells of a small marker into its border, so that the
// detector's contour or its reading fails; unsharp masking of the crop
// (amount, sigma in crop pixels) brings the cells back. Tried in order.
struct Sharpening {
    double amount, sigma;
};
constexpr Sharpening kSharpenings[] = {{0, 0}, {2, 8}, {4, 6}};

cv::Mat sharpened(const cv::Mat& crop, const Sharpening& s) {
    if (s.amount <= 0) return crop;
    cv::Mat smooth, out;
    cv::GaussianBlur(crop, smooth, cv::Size(), s.sigma);
    cv::addWeighted(crop, 1 + s.amount, smooth, -s.amount, 0, out);
    return out;
}

// The part of `image` that the crop samples: the bounds of the crop's
// corners mapped by `cropToImage`, with a pixel more for the bilinear
// neighbours, within the image. The whole image when the map sends a crop
// corner to infinity (the crop is then not a bounded quadrilateral).
cv::Rect sampledRegion(const cv::Mat& cropToImage, cv::Size image) {
    const double s = kCropSide;
    const cv::Matx33d H(cropToImage);
    double left = HUGE_VAL, top = HUGE_VAL, right = -HUGE_VAL, bottom = -HUGE_VAL;
    for (const cv::Vec3d& p : {cv::Vec3d(0, 0, 1), cv::Vec3d(s, 0, 1), cv::Vec3d(s, s, 1), cv::Vec3d(0, s, 1)}) {
        const cv::Vec3d q = H * p;
        if (!(q[2] > 0)) return cv::Rect(cv::Point(), image);
        left = std::min(left, q[0] / q[2]), right = std::max(right, q[0] / q[2]);
        top = std::min(top, q[1] / q[2]), bottom = std::max(bottom, q[1] / q[2]);
    }
    // Clamped before the conversion: a nearly vanishing crop corner lies
    // beyond int range.
    const auto within = [](double v, int side) { return static_cast<int>(std::clamp(v, -1.0, double(side))); };
    const cv::Point from(within(std::floor(left) - 2, image.width), within(std::floor(top) - 2, image.height));
    const cv::Point to(within(std::ceil(right) + 2, image.width), within(std::ceil(bottom) + 2, image.height));
    return cv::Rect(from, to) & cv::Rect(cv::Point(), image);
}

// The upright crop, warped from only the region it samples: OpenCV's warp
// takes sources of at most 32766 px a side, and a marker of a huge image
// needs no more than its neighbourhood.
cv::Mat warpedCrop(const cv::Mat& grey, const cv::Mat& cropToImage) {
    const cv::Rect region = sampledRegion(cropToImage, grey.size());
    detail::requireGeneralWarpSize(region.size(), "velmo::readMarkerInQuad");
    const cv::Matx33d toRegion(1, 0, -region.x, 0, 1, -region.y, 0, 0, 1);
    cv::Mat crop;
    const cv::Mat cropToRegion(toRegion * cv::Matx33d(cropToImage));
    cv::warpPerspective(grey(region), crop, cropToRegion, cv::Size(kCropSide, kCropSide),
                        cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_REPLICATE);
    return crop;
}

// The marker read in the crop nearest the expected corners, if one lies near them.
std::optional<Detection> readNearest(const cv::Mat& crop, int window, const std::vector<int>& allowedIds,
                                     const std::array<cv::Point2f, 4>& expected) {
    DetectorOptions o;
    o.allowedIds = allowedIds;
    o.thresholdBlockSize = window;
    o.minMarkerSide = kCropMarker / 2.0;
    o.maxMarkerSide = kCropMarker * 1.5;
    o.threads = 1;
    // The canonical-view reader with line-fitted corners, on which the
    // sharpened crops and the place tolerance were tuned.
    o.readCellsFromGrey = false;
    o.cornerMethod = CornerMethod::Lines;
    o.minMargin = 0.1;
    std::optional<Detection> nearest;
    for (const Detection& d : Detector(o).detect(crop)) {
        const double distance = meanCornerDistance(d.corners, expected);
        if (distance < kCropMarker * kPlaceTolerance &&
            (!nearest || distance < meanCornerDistance(nearest->corners, expected)))
            nearest = d;
    }
    return nearest;
}

Detection mappedBack(const Detection& inCrop, const cv::Mat& cropToImage) {
    std::vector<cv::Point2f> in(inCrop.corners.begin(), inCrop.corners.end()), out;
    cv::perspectiveTransform(in, out, cropToImage);
    Detection found = inCrop;
    for (int k = 0; k < 4; ++k) found.corners[k] = out[k];
    found.contourLength = inCrop.contourLength * meanSide(found.corners) / meanSide(inCrop.corners);
    return found;
}

}  // namespace

std::optional<Detection> readMarkerInQuad(const cv::Mat& image, const std::array<cv::Point2f, 4>& quad,
                                          const std::vector<int>& allowedIds) {
    if (image.empty() || !quadIsReadable(quad, image.size())) return std::nullopt;
    const cv::Mat grey = greyOf(image);
    const float a = kCropMargin, b = kCropMargin + kCropMarker;
    const cv::Point2f cropCorners[4] = {{a, a}, {b, a}, {b, b}, {a, b}};
    const cv::Point2f imageCorners[4] = {quad[0], quad[1], quad[2], quad[3]};
    const cv::Mat cropToImage = cv::getPerspectiveTransform(cropCorners, imageCorners);
    const cv::Mat crop = warpedCrop(grey, cropToImage);

    const std::array<cv::Point2f, 4> expected = {cropCorners[0], cropCorners[1], cropCorners[2], cropCorners[3]};
    for (const Sharpening& sharpening : kSharpenings) {
        const cv::Mat view = sharpened(crop, sharpening);
        for (int window : {7, 15, 31}) {
            const std::optional<Detection> read = readNearest(view, window, allowedIds, expected);
            if (read) return mappedBack(*read, cropToImage);
        }
    }
    return std::nullopt;
}

BoardDetection detectBoard(const cv::Mat& image, const std::vector<Detection>& detections,
                           const BoardConfiguration& board, const Camera& camera, const BoardPoseOptions& options,
                           const MarkerReader& reader, const PreviousPose* previous) {
    BoardDetection result;
    for (const Detection& d : detections)
        if (board.getIndexOfMarkerId(d.id) != -1) result.markers.push_back(d);
    result.pose = estimateBoardPose(result.markers, board, camera, image.size(), options, previous);
    if (result.pose.empty() || !reader) return result;

    const Camera cam = camera.forImage(image.size());
    const std::vector<std::array<cv::Point2f, 4>> predicted =
        predictBoardMarkers(board, result.pose.pose(), cam, options);
    std::vector<int> inlierIds;
    for (int i : result.pose.inliers) inlierIds.push_back(result.markers[i].id);
    for (size_t k = 0; k < board.size(); ++k) {
        const int id = board[k].id;
        if (std::find(inlierIds.begin(), inlierIds.end(), id) != inlierIds.end()) continue;
        const std::optional<Detection> found = reader(image, predicted[k], {id});
        if (!found || found->id != id ||
            meanCornerDistance(found->corners, predicted[k]) > kPlaceTolerance * meanSide(predicted[k]))
            continue;
        result.markers.push_back(*found);
        result.foundIds.push_back(id);
    }
    if (result.foundIds.empty()) return result;
    std::stable_sort(result.markers.begin(), result.markers.end(),
                     [](const Detection& x, const Detection& y) { return x.id < y.id; });
    result.pose = estimateBoardPose(result.markers, board, camera, image.size(), options, previous);
    return result;
}

}  // namespace velmo
