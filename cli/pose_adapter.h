// Everything `velmo detect` knows about poses: the camera file and marker
// size of `--camera --marker-size`, the board of `--board`, the pose fields
// of its records and the axes of its pictures. The rest of the detect
// command sees only these types, so that the library's camera record, pose
// and board-pose functions come in here alone.
#ifndef VELMO_CLI_POSE_ADAPTER_H
#define VELMO_CLI_POSE_ADAPTER_H

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include "board.h"
#include "boardpose.h"
#include "camera.h"
#include "detector.h"
#include "printing.h"
#include "tracker.h"

namespace velmo_cli {

struct PoseSettings {
    std::string cameraFile;  ///< camera YAML/XML file; "" for none
    double markerSize = 0;   ///< marker side in metres; 0 for none
    std::string boardFile;   ///< board layout file; "" for none
    double boardScale = 0;   ///< metres per layout unit of a layout in pixels; 0 for none
    /// Pixels the detected corners are moved outward before a pose: 0.5 for
    /// line-fitted corners, which lie half a pixel inside the printed edge.
    double cornerOutset = 0;
};

/// A marker's pose in the camera frame, and the other solution of a planar
/// square when one exists.
struct MarkerPose {
    cv::Vec3d rvec, tvec;
    double error = 0;  ///< RMS reprojection error, pixels
    cv::Matx66d covariance;  ///< velmo::Pose::covariance of the chosen solution
    bool hasAlternative = false;
    cv::Vec3d alternativeRvec, alternativeTvec;
    double alternativeError = 0;
    /// Tracked poses only: the solution is not the one tilted as the
    /// track's pose of the frame before (velmo::TrackedMarkerPose::switched).
    std::optional<bool> switched;
};

struct BoardPose {
    cv::Vec3d rvec, tvec;
    double error = 0;  ///< RMS reprojection error, pixels
    int markers = 0;   ///< board markers the pose rests on
    cv::Matx66d covariance;  ///< velmo::Pose::covariance
};

/// Poses of one image: one entry per detection (none where no pose was
/// found), and the board's.
struct FramePoses {
    std::vector<std::optional<MarkerPose>> markers;
    std::optional<BoardPose> board;
};

class PoseAdapter {
public:
    /// Reads the files the settings name. Throws velmo_tools::UsageError for a
    /// combination that makes no sense, cv::Exception for a bad file.
    explicit PoseAdapter(const PoseSettings& settings);

    /// Whether poses or a board pose are computed at all.
    bool active() const { return active_; }
    /// Whether markers get poses (and CSV rows pose columns).
    bool markerPoses() const { return markerPoses_; }
    /// Whether a board is posed.
    bool boardPoses() const { return board_.has_value(); }
    /// The camera scaled to images of `size`, as the poses of such an image
    /// use it. Only when active(); throws cv::Exception for another aspect ratio.
    velmo::Camera cameraFor(const cv::Size& size) const { return camera_.forImage(size); }

    /// Poses of one image's detections. `image` is the image they come from
    /// (the board search reads missed board markers in it). Throws
    /// cv::Exception for an image whose aspect ratio is not the camera's.
    FramePoses estimate(const cv::Mat& image, const std::vector<velmo::Detection>& detections) const;
    /// The same for the markers `tracker` just tracked in `image`: marker
    /// poses from the tracker, whose planar choice stays steady from frame
    /// to frame (velmo::Tracker::poses); the board as estimate gives it.
    FramePoses estimateTracked(const cv::Mat& image, const std::vector<velmo::TrackedMarker>& tracks,
                               velmo::Tracker& tracker) const;

    /// Draws each marker's and the board's axes (and the board's outline)
    /// into a BGR picture of the image the poses belong to.
    void drawAxes(cv::Mat& picture, const FramePoses& poses) const;

    static nlohmann::ordered_json markerPoseJson(const MarkerPose& pose);
    static nlohmann::ordered_json boardPoseJson(const BoardPose& pose);
    /// CSV header names and a row's values of the pose columns (empty values without a pose).
    static std::vector<std::string> csvHeader();
    static std::vector<std::string> csvValues(const std::optional<MarkerPose>& pose);

private:
    std::vector<velmo::Detection> edgeCorners(const std::vector<velmo::Detection>& detections) const;
    std::optional<BoardPose> boardPose(const cv::Mat& image, const std::vector<velmo::Detection>& detections) const;

    bool active_ = false;
    bool markerPoses_ = false;
    velmo::Camera camera_;
    double markerSize_ = 0;
    double cornerOutset_ = 0;
    std::optional<velmo::BoardConfiguration> board_;
    velmo::BoardPoseOptions boardOptions_;
    double boardAxisLength_ = 0;  ///< metres
};

/// The scale a board layout needs for poses: `metresPerPixel` for a layout
/// in pixels (required there), 0 for one in metres (where any other value is
/// refused). Throws velmo_tools::UsageError naming `option` otherwise.
double layoutScale(const velmo::BoardConfiguration& layout, const std::string& path, double metresPerPixel,
                   const std::string& option);

}  // namespace velmo_cli

#endif
