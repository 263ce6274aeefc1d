/*
 * Turns frame records into timestamped JSON messages and sends them through a MessageSink, which
 * is either an MCAP file opened here or a sink supplied by the caller. Construction declares the
 * channels; then beginSource sets the time origin of an input, add writes its records, and finish
 * closes the file and hands back the first error. The helpers at the top build the JSON pieces
 * that writeFrame puts together. A failure inside add is stored instead of thrown, and the stored
 * text makes later calls of add do nothing.
 */
#include "recording.h"

#include <cmath>
#include <map>

#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>

#include "recording_schemas.h"

namespace velmo_cli {

namespace {

using Json = nlohmann::ordered_json;

constexpr uint64_t kSecond = 1000000000ull;

// Splits nanoseconds into whole seconds and the rest: 1500000000 becomes sec 1 and nsec 500000000.
Json stamp(uint64_t ns) { return {{"sec", ns / kSecond}, {"nsec", ns % kSecond}}; }
Json rgba(double r, double g, double b, double a = 1) { return {{"r", r}, {"g", g}, {"b", b}, {"a", a}}; }

// Annotation coordinates count from the top-left corner of the top-left
// pixel; detections from that pixel's centre.
Json imagePoint(const cv::Point2f& p) { return {{"x", p.x + 0.5}, {"y", p.y + 0.5}}; }

Json vector3(const cv::Vec3d& v) { return {{"x", v[0]}, {"y", v[1]}, {"z", v[2]}}; }

// The unit quaternion of a rotation vector (axis times angle).
Json quaternion(const cv::Vec3d& r) {
    const double angle = cv::norm(r);
    // Without this branch a zero rotation would divide by zero below; the identity is returned
    // instead.
    if (angle < 1e-12) return {{"x", 0.0}, {"y", 0.0}, {"z", 0.0}, {"w", 1.0}};
    // One factor both normalises the axis and applies the half-angle sine. For a half turn about
    // z, r is (0, 0, pi), s is 1 / pi, and the result is z = 1 with w practically 0.
    const double s = std::sin(angle / 2) / angle;
    return {{"x", r[0] * s}, {"y", r[1] * s}, {"z", r[2] * s}, {"w", std::cos(angle / 2)}};
}

// Each marker adds an outline, a dot on corner 0 that shows its orientation, and its id at the
// centre. All of them carry the frame's one timestamp.
Json annotations(const FrameRecord& r, uint64_t time) {
    Json circles = Json::array(), points = Json::array(), texts = Json::array();
    const Json ts = stamp(time);
    for (const velmo::Detection& d : r.markers) {
        Json outline = Json::array();
        cv::Point2f centre(0, 0);
        for (const cv::Point2f& c : d.corners) {
            outline.push_back(imagePoint(c));
            // A quarter of each of the four corners adds up to their mean. The half-pixel shift is
            // left to imagePoint, so it is applied once.
            centre += c * 0.25f;
        }
        points.push_back({{"timestamp", ts},
                          {"type", 2},
                          {"points", outline},
                          {"outline_color", rgba(0.1, 0.9, 0.2)},
                          {"outline_colors", Json::array()},
                          {"fill_color", rgba(0, 0, 0, 0)},
                          {"thickness", 2.0}});
        circles.push_back({{"timestamp", ts},
                           {"position", imagePoint(d.corners[0])},
                           {"diameter", 8.0},
                           {"thickness", 2.0},
                           {"fill_color", rgba(0.9, 0.1, 0.1, 0.6)},
                           {"outline_color", rgba(0.9, 0.1, 0.1)}});
        texts.push_back({{"timestamp", ts},
                         {"position", imagePoint(centre)},
                         {"text", std::to_string(d.id)},
                         {"font_size", 16.0},
                         {"text_color", rgba(1, 1, 1)},
                         {"background_color", rgba(0, 0, 0, 0.6)}});
    }
    return {{"circles", circles}, {"points", points}, {"texts", texts}};
}

// OpenCV's distortion order is ROS's: up to five coefficients are plumb_bob,
// more the rational polynomial (thin prism and tilt terms stay in D).
Json calibration(const velmo::Camera& camera, const cv::Size& size, const std::string& frame, uint64_t time) {
    // A copy, because it is padded below while the camera must stay as it is.
    std::vector<double> d = camera.distortion;
    // Decided before the padding: four coefficients are filled up with a zero to five and stay
    // plumb_bob, eight are kept as they are and count as rational.
    const bool rational = d.size() > 5;
    d.resize(std::max<size_t>(d.size(), 5), 0.0);
    Json k = Json::array(), p = Json::array();
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
            k.push_back(camera.matrix(row, col));
            p.push_back(camera.matrix(row, col));
        }
        // Closes each row of P with a zero fourth column, so P is the 3x4 matrix [K | 0] in row
        // order, while K gets nine numbers.
        p.push_back(0.0);
    }
    return {{"timestamp", stamp(time)},
            {"frame_id", frame},
            {"width", size.width},
            {"height", size.height},
            {"distortion_model", rational ? "rational_polynomial" : "plumb_bob"},
            {"D", d},
            {"K", k},
            {"R", {1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0}},
            {"P", p}};
}

const char* const kBase64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Takes three bytes at a time as one 24-bit number and cuts it into four 6-bit symbols, padding a
// short last group with '='.
std::string base64(const std::vector<uchar>& bytes) {
    std::string out;
    // The exact length of the result, four symbols for each group begun: 4 bytes give (4 + 2) / 3
    // * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t n = std::min<size_t>(3, bytes.size() - i);
        uint32_t v = uint32_t(bytes[i]) << 16;
        if (n > 1) v |= uint32_t(bytes[i + 1]) << 8;
        if (n > 2) v |= bytes[i + 2];
        // n bytes fill n + 1 symbols and the rest is padding. The single byte 0x4D gives the
        // indices 19 and 16, then two pads: "TQ==".
        for (size_t k = 0; k < 4; ++k) out += k <= n ? kBase64[(v >> (18 - 6 * k)) & 63] : '=';
    }
    return out;
}

}  // namespace

// The option pointers are kept so that it can be asked after parsing whether one of them was
// given. They belong to the CLI::App, so they are usable only while it lives.
void addRecordingOptions(CLI::App& cmd, RecordingSettings& s) {
    s.options.push_back(
        cmd.add_option("--mcap-compression", s.compression, "compression of the recording's chunks: zstd, lz4 or none")
            ->check(CLI::IsMember({"zstd", "lz4", "none"}))
            ->capture_default_str());
    // No default is captured, as an empty value means no images: declareChannels then leaves the
    // image channel out.
    s.options.push_back(cmd.add_option("--mcap-images", s.images,
                                       "record the frames too, as jpeg or png, under the annotations (default: none)")
                            ->check(CLI::IsMember({"jpeg", "png"})));
    s.options.push_back(cmd.add_option("--mcap-topic-prefix", s.topicPrefix,
                                       "topics of the recording: PREFIX/detections, /annotations, /image, "
                                       "/calibration, /tf, /poses")
                            ->capture_default_str());
    s.options.push_back(
        cmd.add_option("--mcap-camera-frame", s.cameraFrame, "frame id of the camera")->capture_default_str());
    s.options.push_back(cmd.add_option("--mcap-marker-frame-prefix", s.markerFramePrefix,
                                       "frame id of a marker: PREFIX and its id (a repeated id gets _2, _3, ...)")
                            ->capture_default_str());
    s.options.push_back(
        cmd.add_option("--mcap-board-frame", s.boardFrame, "frame id of the board")->capture_default_str());
}

// Any format other than "png" is encoded as JPEG, so the caller must pass one of the two words
// that the option accepts.
std::string encodedFrame(const cv::Mat& image, const std::string& format) {
    std::vector<uchar> bytes;
    if (!cv::imencode(format == "png" ? ".png" : ".jpg", image, bytes))
        throw cv::Exception(cv::Error::StsError, "cannot encode the frame as " + format, __func__, __FILE__, __LINE__);
    return base64(bytes);
}

namespace {

// Adapts the MCAP writer to MessageSink. It holds only a reference, so the writer has to outlive
// every call made through it.
class McapSink : public MessageSink {
public:
    explicit McapSink(McapWriter& writer) : writer_(writer) {}
    int addChannel(const std::string& topic, const std::string& schemaName, const std::string& schema,
                   const std::map<std::string, std::string>& metadata) override {
        // A schema is registered for each channel, and the channel refers to it by the id returned
        // here.
        const uint16_t id = writer_.addSchema(schemaName, "jsonschema", schema);
        return static_cast<int>(writer_.addChannel(id, topic, "json", metadata));
    }
    void write(int channel, uint64_t time, const std::string& message) override {
        // The narrowing is harmless for ids that came from addChannel, which widened them from the
        // writer's own. One time fills both time arguments.
        writer_.write(static_cast<uint16_t>(channel), time, time, message);
    }

private:
    McapWriter& writer_;
};

}  // namespace

// The settings are copied, but the pose adapter is kept by reference and must outlive the
// recording. Channels are declared last because that already calls the sink.
Recording::Recording(const std::string& path, const RecordingSettings& s, const PoseAdapter& poses)
    : settings_(s), poses_(poses) {
    writer_ = std::make_unique<McapWriter>(path, mcapCompression(s.compression), "velmo " + std::string(VELMO_VERSION));
    writer_->addMetadata("velmo",
                         {{"version", VELMO_VERSION}, {"record_schema", std::to_string(kRecordSchemaVersion)}});
    fileSink_ = std::make_unique<McapSink>(*writer_);
    sink_ = fileSink_.get();
    declareChannels();
}

// No writer is created here, so finish has no file to complete and just returns the stored error.
Recording::Recording(MessageSink& sink, const RecordingSettings& s, const PoseAdapter& poses)
    : settings_(s), poses_(poses), sink_(&sink) {
    declareChannels();
}

Recording::~Recording() = default;

// Ids of channels that are not declared keep their initial -1, and writeFrame tests for that
// before it builds their messages.
void Recording::declareChannels() {
    const RecordingSettings& s = settings_;
    const std::string version = std::to_string(kRecordSchemaVersion);
    auto channel = [&](const std::string& topic, const std::string& schema,
                       const std::map<std::string, std::string>& metadata = {}) {
        return sink_->addChannel(s.topicPrefix + "/" + topic, schema, recordingSchema(schema), metadata);
    };
    detections_ = channel("detections", "velmo.Detections", {{"record_schema", version}});
    annotations_ = channel("annotations", "foxglove.ImageAnnotations");
    if (!s.images.empty()) image_ = channel("image", "foxglove.CompressedImage");
    if (poses_.active()) calibration_ = channel("calibration", "foxglove.CameraCalibration");
    // Markers and the board share this channel, so either kind of pose calls for it; the list of
    // poses below holds markers only.
    if (poses_.markerPoses() || poses_.boardPoses()) transforms_ = channel("tf", "foxglove.FrameTransforms");
    if (poses_.markerPoses()) posesChannel_ = channel("poses", "foxglove.PosesInFrame");
}

void Recording::beginSource(std::optional<uint64_t> wallClock) {
    camera_ = wallClock.has_value();
    // A camera starts at its wall clock. A file starts where the inputs before it left off, and
    // the first one at 0.
    base_ = camera_ ? *wallClock : nextBase_;
}

uint64_t Recording::logTime(const FrameRecord& r) {
    // A missing or negative time counts as the start of the input.
    const double seconds = r.time ? std::max(0.0, *r.time) : 0.0;
    const uint64_t time = base_ + static_cast<uint64_t>(std::llround(seconds * 1e9));
    // With base 0, a frame at 2.5 s is logged at 2500000000 and moves the next input's start to
    // 3500000000. The maximum keeps that start from moving back when frames come out of order.
    nextBase_ = std::max(nextBase_, time + kSecond);
    return time;
}

void Recording::add(const FrameRecord& r, const std::string& image) {
    if (failed()) return;
    try {
        std::string line = jsonLine(r);
        line.pop_back();  // the line's end
        const uint64_t time = logTime(r);
        // Records that carry an error are written to this channel as well; only frames without one
        // go on to the picture and pose channels.
        sink_->write(detections_, time, line);
        if (r.error.empty()) writeFrame(r, image, time);
    } catch (const std::exception& e) {
        error_ = e.what();
    }
}

void Recording::writeFrame(const FrameRecord& r, const std::string& image, uint64_t time) {
    auto put = [&](int channel, const Json& message) {
        // Compact output. Bytes that are not valid UTF-8, say in a frame name from the command
        // line, are replaced, where the default handler would throw.
        sink_->write(channel, time, message.dump(-1, ' ', false, Json::error_handler_t::replace));
    };
    if (image_ >= 0 && !image.empty())
        put(image_, {{"timestamp", stamp(time)},
                     {"frame_id", settings_.cameraFrame},
                     {"data", image},
                     {"format", settings_.images}});
    put(annotations_, annotations(r, time));
    // The camera is scaled to this frame's size. An image of another aspect ratio makes cameraFor
    // throw, which add keeps as the recording's error.
    if (calibration_ >= 0)
        put(calibration_, calibration(poses_.cameraFor(r.size), r.size, settings_.cameraFrame, time));
    // Marker poses also declare the transform channel, so returning here never skips a poses
    // message that is due.
    if (transforms_ < 0) return;
    Json transforms = Json::array(), poses = Json::array();
    // Counts the posed markers of each id within this frame, so the numbering starts afresh with
    // the next one.
    std::map<int, int> seen;
    auto transform = [&](const std::string& child, const cv::Vec3d& rvec, const cv::Vec3d& tvec) {
        transforms.push_back({{"timestamp", stamp(time)},
                              {"parent_frame_id", settings_.cameraFrame},
                              {"child_frame_id", child},
                              {"translation", vector3(tvec)},
                              {"rotation", quaternion(rvec)}});
    };
    // Markers and poses are matched by index, and the loop stops at the shorter list, as when a
    // record has no poses.
    for (size_t i = 0; i < r.markers.size() && i < r.poses.markers.size(); ++i) {
        const std::optional<MarkerPose>& p = r.poses.markers[i];
        if (!p) continue;
        // Two posed markers with id 7 become marker_7 and marker_7_2 under the default prefix,
        // which keeps child frame names apart. A marker without a pose was skipped above and uses
        // up no number.
        const int repeat = ++seen[r.markers[i].id];
        const std::string suffix = repeat > 1 ? "_" + std::to_string(repeat) : "";
        transform(settings_.markerFramePrefix + std::to_string(r.markers[i].id) + suffix, p->rvec, p->tvec);
        poses.push_back({{"position", vector3(p->tvec)}, {"orientation", quaternion(p->rvec)}});
    }
    if (r.poses.board) transform(settings_.boardFrame, r.poses.board->rvec, r.poses.board->tvec);
    // Sent even when the list is empty, so each frame that gets this far has a message on this
    // channel.
    put(transforms_, {{"transforms", transforms}});
    if (posesChannel_ >= 0)
        put(posesChannel_, {{"timestamp", stamp(time)}, {"frame_id", settings_.cameraFrame}, {"poses", poses}});
}

std::string Recording::finish() {
    // A recording that has already failed is not completed, so its first error is the one
    // returned.
    if (!failed() && writer_) {
        try {
            writer_->finish();
        } catch (const std::exception& e) {
            error_ = e.what();
        }
    }
    // The file sink still refers to this writer, so for a file no record may be added after
    // finish.
    writer_.reset();  // removes the unfinished file
    return error_;
}

}  // namespace velmo_cli
