#include "pose_adapter.h"

#include <sstream>

namespace velmo_cli {

namespace {

// This build's library has no camera record, marker or board pose, nor
// calibration from board views: every request for them ends here.
[[noreturn]] void unavailable(const std::string& what) {
    throw FeatureUnavailable(what + " not available in this build of velmo: the library has no camera record, "
                                    "marker pose or board pose yet");
}

nlohmann::ordered_json vec(const cv::Vec3d& v) { return {v[0], v[1], v[2]}; }

std::string number(double v) {
    std::ostringstream s;
    s.precision(9);
    s << v;
    return s.str();
}

}  // namespace

PoseAdapter::PoseAdapter(const PoseSettings& s) {
    const bool wantsPoses = !s.cameraFile.empty() || s.markerSize > 0;
    if (wantsPoses && (s.cameraFile.empty() || s.markerSize <= 0))
        throw velmo_tools::UsageError("--camera and --marker-size go together: a pose needs both");
    if (!s.boardFile.empty() && s.cameraFile.empty())
        throw velmo_tools::UsageError("--board needs --camera, the camera the images come from");
    if (wantsPoses) unavailable("marker poses (--camera, --marker-size) are");
    if (!s.boardFile.empty()) unavailable("board poses (--board) are");
}

FramePoses PoseAdapter::estimate(const std::vector<velmo::Detection>& detections, cv::Size) const {
    FramePoses poses;
    poses.markers.resize(detections.size());
    return poses;
}

void PoseAdapter::drawAxes(cv::Mat&, const FramePoses&) const {}

nlohmann::ordered_json PoseAdapter::markerPoseJson(const MarkerPose& p) {
    nlohmann::ordered_json j = {{"rvec", vec(p.rvec)}, {"tvec", vec(p.tvec)}, {"error", p.error}};
    if (p.hasAlternative)
        j["alternative"] = {
            {"rvec", vec(p.alternativeRvec)}, {"tvec", vec(p.alternativeTvec)}, {"error", p.alternativeError}};
    return j;
}

nlohmann::ordered_json PoseAdapter::boardPoseJson(const BoardPose& p) {
    return {{"rvec", vec(p.rvec)}, {"tvec", vec(p.tvec)}, {"error", p.error}, {"markers", p.markers}};
}

std::vector<std::string> PoseAdapter::csvHeader() {
    return {"rx", "ry", "rz", "tx", "ty", "tz", "pose_error"};
}

std::vector<std::string> PoseAdapter::csvValues(const std::optional<MarkerPose>& p) {
    if (!p) return std::vector<std::string>(csvHeader().size());
    return {number(p->rvec[0]), number(p->rvec[1]), number(p->rvec[2]), number(p->tvec[0]),
            number(p->tvec[1]), number(p->tvec[2]), number(p->error)};
}

int runCalibration(const CalibrationSettings&, std::ostream&) { unavailable("calibration (velmo calibrate) is"); }

}  // namespace velmo_cli
