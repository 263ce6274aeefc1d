// What `velmo detect` writes for each image or frame: a JSON object (one
// line) or CSV rows, one per marker.
#ifndef VELMO_CLI_RECORDS_H
#define VELMO_CLI_RECORDS_H

#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "detector.h"
#include "tracker.h"
#include "pose_adapter.h"

namespace velmo_cli {

/// Version of the record layout, printed by `velmo detect --version`.
constexpr int kRecordSchemaVersion = 1;

struct FrameRecord {
    std::string source;
    long long frame = 0;         ///< frame number within a video, 0 for an image
    std::optional<double> time;  ///< video position, seconds; none for an image
    cv::Size size;
    std::vector<velmo::Detection> markers;
    FramePoses poses;  ///< parallel to markers when poses are on
    /// Parallel to markers when the frame was tracked (--track): each
    /// marker's track, age and how it was found.
    std::vector<velmo::TrackedMarker> tracks;
    std::string error;  ///< non-empty: the input could not be read
};

/// The JSON text of a source name: the name as JSON, each byte that is not
/// part of well-formed UTF-8 written as the escape \udc80 to \udcff of its
/// value (lone surrogates, which no UTF-8 name holds: Python's
/// os.fsencode(json.loads(text)) gives the bytes back).
std::string jsonSourceText(const std::string& source);

std::string jsonLine(const FrameRecord& record);

std::string csvHeader(bool poseColumns);
/// One row per marker; an error record gives no rows.
std::string csvRows(const FrameRecord& record, bool poseColumns);

}  // namespace velmo_cli

#endif
