/*
 * Turns detected markers into camera poses, and those poses into drawings, JSON and CSV fields.
 * The constructor checks the settings, then loads the camera and the board layout, and leaves
 * behind the flags that later decide what is estimated and drawn. Estimation first moves the
 * marker corners by the configured outset, then solves each marker and, when a layout was loaded,
 * the whole board. Marker poses stay at the index of their detection, with an empty slot where
 * none was found, so callers can pair the two lists by position. With tracked markers the tracker
 * supplies the marker poses, while the board is solved the same way in both cases.
 */
#include "pose_adapter.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "drawing.h"
#include "pose.h"

namespace velmo_cli {

namespace {

nlohmann::ordered_json vec(const cv::Vec3d& v) { return {v[0], v[1], v[2]}; }

// A 6 x 6 covariance as six rows of six numbers.
nlohmann::ordered_json rows(const cv::Matx66d& m) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (int r = 0; r < 6; ++r) {
        nlohmann::ordered_json row = nlohmann::ordered_json::array();
        for (int c = 0; c < 6; ++c) row.push_back(m(r, c));
        out.push_back(row);
    }
    return out;
}

std::string number(double v) {
    std::ostringstream s;
    s.precision(9);
    s << v;
    return s.str();
}

MarkerPose markerPoseOf(const velmo::PlanarPose& planar) {
    MarkerPose p;
    const velmo::Pose& chosen = planar.pose();
    p.rvec = chosen.rvec;
    p.tvec = chosen.tvec;
    p.error = chosen.reprojectionError;
    p.covariance = chosen.covariance;
    if (planar.solutions.size() > 1) {
        // With two solutions, 1 - chosen is the index of the other one: 0 gives 1, and 1 gives 0.
        // This relies on chosen being 0 or 1.
        const velmo::Pose& other = planar.solutions[1 - planar.chosen];
        p.hasAlternative = true;
        p.alternativeRvec = other.rvec;
        p.alternativeTvec = other.tvec;
        p.alternativeError = other.reprojectionError;
    }
    return p;
}

velmo::Pose libraryPose(const cv::Vec3d& rvec, const cv::Vec3d& tvec) {
    velmo::Pose p;
    p.rvec = rvec;
    p.tvec = tvec;
    return p;
}

// The side of the board's first marker, in metres: the length of the axes drawn on the board.
double boardMarkerSide(const velmo::BoardConfiguration& board, double metresPerPixel) {
    // A result of 0 means there is no side to measure, and drawAxes then leaves the board's axes
    // out.
    if (board.empty() || board[0].size() < 2) return 0;
    const double side = cv::norm(board[0][1] - board[0][0]);
    return metresPerPixel > 0 ? side * metresPerPixel : side;
}

}  // namespace

// Returns the scale to apply to the layout, where 0 means its lengths are used as they are. A
// pixel layout without a scale and a metre layout with one are both refused, since either would
// give wrong distances. If a marker side is 0.04 m in print and 200 pixels in the layout, the
// scale is 0.0002.
double layoutScale(const velmo::BoardConfiguration& layout, const std::string& path, double metresPerPixel,
                   const std::string& option) {
    if (layout.isExpressedInPixels() && metresPerPixel <= 0)
        throw velmo_tools::UsageError("the layout " + path + " is in pixels; " + option +
                                      " METRES_PER_PIXEL gives its scale (the printed marker side in metres "
                                      "divided by the side in pixels)");
    if (layout.isExpressedInMeters() && metresPerPixel > 0)
        throw velmo_tools::UsageError("the layout " + path + " is in metres already; " + option +
                                      " is only for a layout in pixels");
    return layout.isExpressedInPixels() ? metresPerPixel : 0;
}

namespace {

// A file that cannot be used is a bad setting; the reason names the file.
template <typename Load>
void loadFile(const std::string& what, const std::string& path, Load load) {
    try {
        load();
    } catch (const cv::Exception& e) {
        const std::string reason = velmo_tools::failureReason(e);
        // A reason that already names both the kind of file and its path is passed on as it is, so
        // that the message doesn't say them twice. Exceptions other than cv::Exception go through
        // untouched.
        if (reason.find(path) != std::string::npos && reason.find(what) != std::string::npos)
            throw velmo_tools::UsageError(reason);
        throw velmo_tools::UsageError("cannot read the " + what + " " + path + ": " + reason);
    }
}

}  // namespace

PoseAdapter::PoseAdapter(const PoseSettings& s) : markerSize_(s.markerSize), cornerOutset_(s.cornerOutset) {
    // A board's layout gives its own sizes: --camera with --board alone poses the board only.
    const bool wantsPoses = s.markerSize > 0 || (!s.cameraFile.empty() && s.boardFile.empty());
    // A marker size alone, or a camera with neither size nor board, ends here. A camera with a
    // board and no marker size passes, because wantsPoses is false then.
    if (wantsPoses && (s.cameraFile.empty() || s.markerSize <= 0))
        throw velmo_tools::UsageError("--camera and --marker-size go together: a pose needs both");
    if (!s.boardFile.empty() && s.cameraFile.empty())
        throw velmo_tools::UsageError("--board needs --camera, the camera the images come from");
    if (s.boardScale > 0 && s.boardFile.empty())
        throw velmo_tools::UsageError("--board-scale is the scale of a --board layout; no --board was given");
    if (!s.cameraFile.empty())
        loadFile("camera file", s.cameraFile, [&] { camera_ = velmo::Camera::fromFile(s.cameraFile); });
    if (!s.boardFile.empty()) {
        loadFile("board layout", s.boardFile, [&] { board_.emplace(s.boardFile); });
        // The layout must be loaded by now, because its own unit decides whether a scale is
        // required or refused.
        boardOptions_.metresPerPixel = layoutScale(*board_, s.boardFile, s.boardScale, "--board-scale");
        boardAxisLength_ = boardMarkerSide(*board_, boardOptions_.metresPerPixel);
    }
    markerPoses_ = wantsPoses;
    // A camera alone makes the adapter active; marker poses have their own flag, as a board can be
    // posed without them.
    active_ = !s.cameraFile.empty();
}

// Works on a copy, so the caller's detections keep the corners as detected.
std::vector<velmo::Detection> PoseAdapter::edgeCorners(const std::vector<velmo::Detection>& detections) const {
    std::vector<velmo::Detection> moved = detections;
    if (cornerOutset_ != 0)
        for (velmo::Detection& d : moved) d.corners = velmo::outsetCorners(d.corners, cornerOutset_);
    return moved;
}

// Needs a loaded board, and detections whose corners have already been moved by the outset.
std::optional<BoardPose> PoseAdapter::boardPose(const cv::Mat& image,
                                                const std::vector<velmo::Detection>& detections) const {
    // The markers the search finds come from a detector with line-fitted
    // corners as well: they are moved to the printed edge like the others.
    const double outset = cornerOutset_;
    const velmo::MarkerReader reader = [outset](const cv::Mat& img, const std::array<cv::Point2f, 4>& quad,
                                                const std::vector<int>& ids) {
        std::optional<velmo::Detection> d = velmo::readMarkerInQuad(img, quad, ids);
        // Only markers read here are moved; moving the ones passed in again would apply the outset
        // twice.
        if (d && outset != 0) d->corners = velmo::outsetCorners(d->corners, outset);
        return d;
    };
    const velmo::BoardDetection found = velmo::detectBoard(image, detections, *board_, camera_, boardOptions_, reader);
    if (found.pose.empty()) return std::nullopt;
    BoardPose p;
    p.rvec = found.pose.pose().rvec;
    p.tvec = found.pose.pose().tvec;
    p.error = found.pose.rmsError;
    // Counts the markers that agree with the pose, which can be fewer than those detected.
    p.markers = static_cast<int>(found.pose.inliers.size());
    p.covariance = found.pose.pose().covariance;
    return p;
}

FramePoses PoseAdapter::estimate(const cv::Mat& image, const std::vector<velmo::Detection>& detections) const {
    FramePoses poses;
    // Sized before the early return, so that even without a camera there is one empty slot per
    // detection.
    poses.markers.resize(detections.size());
    if (!active_) return poses;
    // Checked once per image, so that an image of another aspect ratio than
    // the camera's is refused even when it shows no marker.
    const velmo::Camera camera = camera_.forImage(image.size());
    const std::vector<velmo::Detection> edges = edgeCorners(detections);
    if (markerPoses_)
        for (size_t i = 0; i < edges.size(); ++i) {
            const velmo::MarkerPose p = velmo::estimateMarkerPose(edges[i], markerSize_, camera, image.size());
            if (!p.empty()) poses.markers[i] = markerPoseOf(p);
        }
    if (board_) poses.board = boardPose(image, edges);
    return poses;
}

FramePoses PoseAdapter::estimateTracked(const cv::Mat& image, const std::vector<velmo::TrackedMarker>& tracks,
                                        velmo::Tracker& tracker) const {
    const std::vector<velmo::Detection> detections(tracks.begin(), tracks.end());
    // Without marker poses there is nothing to ask the tracker, so the plain estimate handles the
    // frame.
    if (!active_ || !markerPoses_) return estimate(image, detections);
    FramePoses poses;
    poses.markers.resize(tracks.size());
    const velmo::Camera camera = camera_.forImage(image.size());
    // The copy keeps the tracked type, since the tracker takes tracked markers and not plain
    // detections.
    std::vector<velmo::TrackedMarker> edges = tracks;
    if (cornerOutset_ != 0)
        for (velmo::TrackedMarker& m : edges) m.corners = velmo::outsetCorners(m.corners, cornerOutset_);
    const std::vector<velmo::TrackedMarkerPose> tracked = tracker.poses(edges, markerSize_, camera, image.size());
    for (size_t i = 0; i < tracked.size(); ++i)
        if (!tracked[i].empty()) {
            // Relies on the tracker answering in the order of the tracks, with no more entries
            // than there are tracks.
            poses.markers[i] = markerPoseOf(tracked[i]);
            poses.markers[i]->switched = tracked[i].switched;
        }
    if (board_) poses.board = boardPose(image, edgeCorners(detections));
    return poses;
}

void PoseAdapter::drawAxes(cv::Mat& picture, const FramePoses& poses) const {
    if (!active_) return;
    for (const std::optional<MarkerPose>& p : poses.markers)
        if (p) velmo::drawAxes(picture, camera_, libraryPose(p->rvec, p->tvec), markerSize_ / 2);
    if (poses.board && board_) {
        const velmo::Pose pose = libraryPose(poses.board->rvec, poses.board->tvec);
        velmo::drawBoardOutline(picture, camera_, pose, *board_, boardOptions_);
        if (boardAxisLength_ > 0) velmo::drawAxes(picture, camera_, pose, 2 * boardAxisLength_, 3);
    }
}

// The "alternative" key appears only when a second solution exists, and "switched" only for poses
// that came from the tracker, where false is written too.
nlohmann::ordered_json PoseAdapter::markerPoseJson(const MarkerPose& p) {
    nlohmann::ordered_json j = {
        {"rvec", vec(p.rvec)}, {"tvec", vec(p.tvec)}, {"error", p.error}, {"covariance", rows(p.covariance)}};
    if (p.hasAlternative)
        j["alternative"] = {
            {"rvec", vec(p.alternativeRvec)}, {"tvec", vec(p.alternativeTvec)}, {"error", p.alternativeError}};
    if (p.switched) j["switched"] = *p.switched;
    return j;
}

nlohmann::ordered_json PoseAdapter::boardPoseJson(const BoardPose& p) {
    return {{"rvec", vec(p.rvec)},
            {"tvec", vec(p.tvec)},
            {"error", p.error},
            {"markers", p.markers},
            {"covariance", rows(p.covariance)}};
}

std::vector<std::string> PoseAdapter::csvHeader() { return {"rx", "ry", "rz", "tx", "ty", "tz", "pose_error"}; }

// The values follow the column order of csvHeader, so the two must change together. A missing pose
// gives as many empty fields as there are columns, which keeps later columns in place.
std::vector<std::string> PoseAdapter::csvValues(const std::optional<MarkerPose>& p) {
    if (!p) return std::vector<std::string>(csvHeader().size());
    return {number(p->rvec[0]), number(p->rvec[1]), number(p->rvec[2]), number(p->tvec[0]),
            number(p->tvec[1]), number(p->tvec[2]), number(p->error)};
}

}  // namespace velmo_cli
