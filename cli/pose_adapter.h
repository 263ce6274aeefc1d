// Everything the velmo tool knows about poses: the camera file and marker
// size of `velmo detect --camera --marker-size`, the board of `--board`,
// the pose fields of its records and the axes of its pictures, and
// `velmo calibrate`. The rest of the tool sees only these types, so that
// the library's camera record, pose and board-pose functions come in here
// alone.
#ifndef VELMO_CLI_POSE_ADAPTER_H
#define VELMO_CLI_POSE_ADAPTER_H

#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include "detector.h"
#include "printing.h"

namespace velmo_cli {

/// A feature this build of the library cannot provide; the tool exits 1 with it.
struct FeatureUnavailable : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct PoseSettings {
    std::string cameraFile;  ///< camera YAML/XML file; "" for none
    double markerSize = 0;   ///< marker side in metres; 0 for none
    std::string boardFile;   ///< board layout file; "" for none
};

/// A marker's pose in the camera frame, and the other solution of a planar
/// square when one exists.
struct MarkerPose {
    cv::Vec3d rvec, tvec;
    double error = 0;  ///< RMS reprojection error, pixels
    bool hasAlternative = false;
    cv::Vec3d alternativeRvec, alternativeTvec;
    double alternativeError = 0;
};

struct BoardPose {
    cv::Vec3d rvec, tvec;
    double error = 0;  ///< RMS reprojection error, pixels
    int markers = 0;   ///< board markers the pose rests on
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
    /// combination that makes no sense, FeatureUnavailable when they
    /// ask for something this build cannot do, cv::Exception for a bad file.
    explicit PoseAdapter(const PoseSettings& settings);

    /// Whether poses or a board pose are computed at all.
    bool active() const { return active_; }
    /// Whether CSV rows carry pose columns.
    bool markerPoses() const { return markerPoses_; }

    FramePoses estimate(const std::vector<velmo::Detection>& detections, cv::Size imageSize) const;

    /// Draws each marker's and the board's axes into a BGR picture.
    void drawAxes(cv::Mat& picture, const FramePoses& poses) const;

    static nlohmann::ordered_json markerPoseJson(const MarkerPose& pose);
    static nlohmann::ordered_json boardPoseJson(const BoardPose& pose);
    /// CSV header names and a row's values of the pose columns (empty values without a pose).
    static std::vector<std::string> csvHeader();
    static std::vector<std::string> csvValues(const std::optional<MarkerPose>& pose);

private:
    bool active_ = false;
    bool markerPoses_ = false;
};

struct CalibrationSettings {
    std::vector<std::string> inputs;  ///< images, folders or a video of the printed grid board
    std::string layoutFile;           ///< the board's layout file
    std::string output;               ///< camera YAML file to write
    int every = 1;                    ///< every Nth video frame
};

/// `velmo calibrate`: the camera file from views of a board, printing the
/// RMS error and the views used. Returns the exit status; throws
/// FeatureUnavailable when this build cannot calibrate.
int runCalibration(const CalibrationSettings& settings, std::ostream& out);

}  // namespace velmo_cli

#endif
