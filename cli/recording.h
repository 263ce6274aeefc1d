// `velmo detect --format mcap`: the records of a run as an MCAP recording
// that Foxglove opens, on these channels (topics under --mcap-topic-prefix,
// /velmo by default):
//   PREFIX/detections   velmo.Detections           every JSON Lines record, as it is
//   PREFIX/annotations  foxglove.ImageAnnotations  outlines, id labels, reference corners
//   PREFIX/image        foxglove.CompressedImage   the frames (--mcap-images jpeg|png)
//   PREFIX/calibration  foxglove.CameraCalibration the camera at each frame's size (--camera)
//   PREFIX/tf           foxglove.FrameTransforms   camera -> marker_ID and camera -> board (poses)
//   PREFIX/poses        foxglove.PosesInFrame      the marker poses in the camera frame
// The same channels go live to Foxglove with --foxglove (live_stream.h).
// Log times: a video's frames at their position, a camera's at the wall
// clock of their capture; images one second apart, and each input starts one
// second after the last time of the input before it.
#ifndef VELMO_CLI_RECORDING_H
#define VELMO_CLI_RECORDING_H

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>
#include <opencv2/core.hpp>

#include "mcap_writer.h"
#include "pose_adapter.h"
#include "records.h"

namespace velmo_cli {

struct RecordingSettings {
    std::string compression = "zstd";
    std::string images;  ///< "", "jpeg" or "png"
    std::string topicPrefix = "/velmo";
    std::string cameraFrame = "camera";
    std::string markerFramePrefix = "marker_";
    std::string boardFrame = "board";
    /// Set by addRecordingOptions: whether any recording option was given.
    std::vector<const CLI::Option*> options;
};

/// Declares the --mcap-* options of `velmo detect` on `command`.
void addRecordingOptions(CLI::App& command, RecordingSettings& settings);

/// The frame as `format` (jpeg or png) in base64, as CompressedImage carries it.
std::string encodedFrame(const cv::Mat& image, const std::string& format);

/// Where the messages of a recording go: an MCAP file or a live stream.
/// Every message is JSON, on a channel with a JSON Schema.
class MessageSink {
public:
    virtual ~MessageSink() = default;
    /// Declares a channel; its id. `schema` is the JSON Schema text of `schemaName`.
    virtual int addChannel(const std::string& topic, const std::string& schemaName, const std::string& schema,
                           const std::map<std::string, std::string>& metadata) = 0;
    /// One message at `time` (nanoseconds); may throw on a failed write.
    virtual void write(int channel, uint64_t time, const std::string& message) = 0;
};

class Recording {
public:
    /// Opens the file and declares the channels the settings and poses call
    /// for. Throws McapWriteError.
    Recording(const std::string& path, const RecordingSettings& settings, const PoseAdapter& poses);
    /// The same channels on `sink`, which outlives the recording.
    Recording(MessageSink& sink, const RecordingSettings& settings, const PoseAdapter& poses);
    ~Recording();

    /// The next input begins; `wallClock` (nanoseconds since 1970) is when a
    /// camera opened, none for files.
    void beginSource(std::optional<uint64_t> wallClock);
    /// One record; `image` is encodedFrame()'s text, or "" without images.
    /// A write error is kept for finish() and later records are dropped.
    void add(const FrameRecord& record, const std::string& image);
    bool failed() const { return !error_.empty(); }
    /// Completes the file; the error of a write that failed, or "".
    std::string finish();

private:
    void declareChannels();
    uint64_t logTime(const FrameRecord& record);
    void writeFrame(const FrameRecord& record, const std::string& image, uint64_t time);

    RecordingSettings settings_;
    const PoseAdapter& poses_;
    std::unique_ptr<McapWriter> writer_;  // of a recording to a file
    std::unique_ptr<MessageSink> fileSink_;
    MessageSink* sink_ = nullptr;
    std::string error_;
    int detections_ = -1, annotations_ = -1, image_ = -1, calibration_ = -1, transforms_ = -1, posesChannel_ = -1;
    // The input's time origin, and where the next input's begins.
    uint64_t base_ = 0, nextBase_ = 0;
    bool camera_ = false;
};

}  // namespace velmo_cli

#endif
