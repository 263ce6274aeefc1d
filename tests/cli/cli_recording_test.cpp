// `velmo detect --format mcap`: every recording the tool writes here is read
// back by the MCAP reference library for TypeScript (tests/mcap/reader.mjs:
// structure, CRCs, index, every message against Foxglove's JSON Schemas,
// velmo.Detections against the JSON Lines of the same run); failed writes
// leave nothing under the recording's name.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>

#include <opencv2/core/persistence.hpp>

#include "velmo_runs.h"

namespace {

using nlohmann::json;
using velmo_app_test::RunResult;
using velmo_app_test::ScratchDir;
using velmo_cli_test::contains;
using velmo_cli_test::velmo;
using velmo_cli_test::writeImage;

// The inputs: two images with markers, one without, a video of four frames
// and the camera they were taken with (640 x 480).
struct Inputs {
    // Declared ahead of camera, whose initialiser calls dir.file(): members are initialised in
    // declaration order, so swapping the two would use dir before it exists.
    ScratchDir dir;
    std::string camera = dir.file("camera.yml");

    // The clip's second frame shows two markers and the other three frames show three, so marker
    // sets change within one video. That is why a case with just the clip still expects all five
    // marker frames.
    Inputs() {
        writeImage(dir.file("a.png"), velmo_app_test::frameWithTwoMarkers().image);
        writeImage(dir.file("b.png"), velmo_app_test::frameWithoutMarkers().image);
        const cv::Mat three = velmo_app_test::frameWithThreeMarkers().image;
        velmo_app_test::writeVideo(dir.file("clip.avi"),
                                   {three, velmo_app_test::frameWithTwoMarkers().image, three, three});
        // The YAML file is finished when fs is destroyed at the end of this constructor, so a test
        // can hand camera to the tool as soon as it has an Inputs.
        cv::FileStorage fs(camera, cv::FileStorage::WRITE);
        fs << "image_width" << 640 << "image_height" << 480 << "camera_matrix"
           << cv::Mat(cv::Matx33d(800, 0, 319.5, 0, 800, 239.5, 0, 0, 1)) << "distortion_coefficients"
           << cv::Mat(cv::Matx<double, 1, 5>(0.05, -0.1, 0.001, 0.002, 0.01));
    }
};

// The reader's summary of `mcap` (skips without Node.js and the reader's packages).
json readRecording(const std::string& mcap, const std::string& jsonLines) {
    const std::string reader = std::string(VELMO_MCAP_READER_DIR) + "/reader.mjs";
    if (!std::filesystem::exists(std::string(VELMO_MCAP_READER_DIR) + "/node_modules")) return nullptr;
    std::vector<std::string> argv = {"node", reader, mcap};
    if (!jsonLines.empty()) argv.push_back(jsonLines);
    const RunResult r = velmo_app_test::runToEnd(argv, ".", {}, std::chrono::seconds(120));
    EXPECT_EQ(r.status, 0) << r.err;
    // accept() tests the text first because parse() throws on malformed JSON.
    if (r.status != 0 || !json::accept(r.out)) return json::object();
    return json::parse(r.out);
}

// A macro and not a function, because GTEST_SKIP returns from the function it stands in: inside a
// helper it would leave only the helper, and the test would carry on. It belongs at the top of a
// test, before any input is made.
#define SKIP_WITHOUT_READER()                                                           \
    if (!std::filesystem::exists(std::string(VELMO_MCAP_READER_DIR) + "/node_modules")) \
    GTEST_SKIP() << "no MCAP reader in " VELMO_MCAP_READER_DIR                          \
                    " (Node.js with npm is missing, or "                                \
                    "tests/mcap/install.sh has not run: ctest runs it first)"

std::vector<json> lines(const std::string& path) { return velmo_cli_test::records(velmo_app_test::readFile(path)); }

// Log times by the documented rule: images one second apart, a video's
// frames at their position, each input one second after the one before.
std::set<uint64_t> expectedLogTimes(const std::vector<json>& records) {
    std::set<uint64_t> times;
    uint64_t base = 0, next = 0;
    std::string source;
    for (const json& r : records) {
        // A new input is recognised by a change of source, so the same file listed twice in a row
        // would count as one input. The cases checked against this function avoid that.
        if (r["source"] != source) base = next;
        source = r["source"];
        const double seconds = r.contains("time") && r["time"].is_number() ? r["time"].get<double>() : 0.0;
        // Rounded, not truncated: a product that lands just under a whole nanosecond would
        // otherwise come out one too low.
        const uint64_t t = base + static_cast<uint64_t>(std::llround(seconds * 1e9));
        // max keeps the furthest end seen so far, so the next input starts after the latest frame
        // even if a later record has an earlier time.
        next = std::max<uint64_t>(next, t + 1000000000ull);
        times.insert(t);
    }
    return times;
}

// One pair of runs and what its recording must hold. recordingArgs stay apart from detectArgs
// because the tool refuses --mcap-* options without --format mcap. topics maps topic to schema
// name; it and frameIds are compared as whole sets, so a surplus entry fails just as a missing one
// does.
struct RecordingCase {
    std::string name;
    std::vector<std::string> detectArgs;     // shared with the JSON Lines run
    std::vector<std::string> recordingArgs;  // --mcap-* options
    std::string compression;                 // as the chunks name it
    std::map<std::string, std::string> topics;
    std::set<std::string> frameIds;
};

// Each case runs the tool twice with the same detection arguments, first to JSON Lines and then to
// MCAP. The text run provides the expected status, messages, record count and times, so none of
// these are written out by hand.
TEST(VelmoRecording, EveryRecordingReadsBackWholeAndValidWithTheJsonLinesOfTheSameRun) {
    SKIP_WITHOUT_READER();
    Inputs in;
    const std::string a = in.dir.file("a.png"), b = in.dir.file("b.png"), clip = in.dir.file("clip.avi");
    const std::vector<RecordingCase> cases = {
        {"plain",
         {a, b, clip},
         {},
         "zstd",
         {{"/velmo/detections", "velmo.Detections"}, {"/velmo/annotations", "foxglove.ImageAnnotations"}},
         {}},
        {"poses and jpeg frames, lz4",
         {a, clip, b, "--camera", in.camera, "--marker-size", "0.05"},
         {"--mcap-images", "jpeg", "--mcap-compression", "lz4"},
         "lz4",
         {{"/velmo/detections", "velmo.Detections"},
          {"/velmo/annotations", "foxglove.ImageAnnotations"},
          {"/velmo/image", "foxglove.CompressedImage"},
          {"/velmo/calibration", "foxglove.CameraCalibration"},
          {"/velmo/tf", "foxglove.FrameTransforms"},
          {"/velmo/poses", "foxglove.PosesInFrame"}},
         {"camera", "marker_3", "marker_17", "marker_5", "marker_200", "marker_999"}},
        {"tracked, with poses",
         {clip, "--track", "--full-every", "3", "--camera", in.camera, "--marker-size", "0.05"},
         {},
         "zstd",
         {{"/velmo/detections", "velmo.Detections"},
          {"/velmo/annotations", "foxglove.ImageAnnotations"},
          {"/velmo/calibration", "foxglove.CameraCalibration"},
          {"/velmo/tf", "foxglove.FrameTransforms"},
          {"/velmo/poses", "foxglove.PosesInFrame"}},
         {"camera", "marker_3", "marker_17", "marker_5", "marker_200", "marker_999"}},
        {"own names, png frames, no compression, an unreadable input, three jobs",
         {clip, in.dir.file("missing.png"), a, "--camera", in.camera, "--marker-size", "0.05", "-j", "3"},
         {"--mcap-images", "png", "--mcap-compression", "none", "--mcap-topic-prefix", "/cam1", "--mcap-camera-frame",
          "cam1_optical", "--mcap-marker-frame-prefix", "tag"},
         "",
         {{"/cam1/detections", "velmo.Detections"},
          {"/cam1/annotations", "foxglove.ImageAnnotations"},
          {"/cam1/image", "foxglove.CompressedImage"},
          {"/cam1/calibration", "foxglove.CameraCalibration"},
          {"/cam1/tf", "foxglove.FrameTransforms"},
          {"/cam1/poses", "foxglove.PosesInFrame"}},
         {"cam1_optical", "tag3", "tag17", "tag5", "tag200", "tag999"}},
    };
    for (const RecordingCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string jsonl = in.dir.file("run.jsonl"), mcap = in.dir.file("run.mcap");
        // -q: the closing summary, with its timings, would differ between the runs.
        std::vector<std::string> args = {"detect", "-o", jsonl, "-q"};
        args.insert(args.end(), c.detectArgs.begin(), c.detectArgs.end());
        const RunResult text = velmo(args);
        // Index 2 is the value of -o, so the list above must keep "detect", "-o", path as its
        // first three entries.
        args[2] = mcap;
        args.insert(args.end(), {"--format", "mcap"});
        args.insert(args.end(), c.recordingArgs.begin(), c.recordingArgs.end());
        const RunResult recorded = velmo(args);
        // Compared with the text run instead of 0, since one case contains an input that cannot be
        // read.
        ASSERT_EQ(recorded.status, text.status) << recorded.err;
        EXPECT_EQ(recorded.err, text.err);

        const json summary = readRecording(mcap, jsonl);
        const std::vector<json> records = lines(jsonl);
        size_t frames = 0;
        // Counts the records that stand for a decoded frame; one with an "error" has no picture
        // behind it.
        for (const json& r : records) frames += !r.contains("error");
        std::map<std::string, std::string> topics;
        for (const auto& [topic, t] : summary["topics"].items()) {
            topics[topic] = t["schema"];
            const bool perRecord = t["schema"] == "velmo.Detections";
            // Detections carry one message per record, errors included, while every other topic
            // has one per decoded frame. With the clip, one error record and a.png, that makes 6
            // detections and 5 messages on each other topic.
            EXPECT_EQ(t["messages"], perRecord ? records.size() : frames) << topic;
            if (perRecord) {
                EXPECT_EQ(t["metadata"]["record_schema"], "1");
            }
        }
        EXPECT_EQ(topics, c.topics);
        // Exactly one entry is expected, so chunks with mixed compression would fail; uncompressed
        // chunks are named by an empty string.
        EXPECT_EQ(summary["compression"], json::array({c.compression}));
        EXPECT_EQ(summary["metadata"]["velmo"]["record_schema"], "1");
        EXPECT_EQ(std::set<std::string>(summary["frameIds"].begin(), summary["frameIds"].end()), c.frameIds);
        std::set<uint64_t> times;
        // The reader gives log times as strings, and stoull turns them into full 64-bit
        // nanoseconds without passing through a double.
        for (const json& t : summary["logTimes"]) times.insert(std::stoull(t.get<std::string>()));
        // Sets ignore repeats, as several topics share a frame's time; lost or doubled messages
        // are caught by the counts above.
        EXPECT_EQ(times, expectedLogTimes(records));
    }
}

TEST(VelmoRecording, ManyFramesSpreadOverChunksWithTheirIndexes) {
    SKIP_WITHOUT_READER();
    Inputs in;
    std::vector<std::string> args = {"detect",        "-o",  in.dir.file("run.jsonl"), "--camera", in.camera,
                                     "--marker-size", "0.05"};
    for (int i = 0; i < 12; ++i) args.push_back(in.dir.file("clip.avi"));  // 48 frames
    // The JSON Lines run has no -j while the recording below uses four jobs, so the reader holds
    // the parallel run against the one made without that option.
    ASSERT_EQ(velmo(args).status, 0);
    args[2] = in.dir.file("run.mcap");
    args.insert(args.end(), {"--format", "mcap", "--mcap-images", "png", "-j", "4"});
    const RunResult r = velmo(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const json summary = readRecording(in.dir.file("run.mcap"), in.dir.file("run.jsonl"));
    EXPECT_GT(summary["chunks"].get<int>(), 2);  // about 1 MiB of PNG frames a chunk
    // 12 passes over a clip of 4 frames.
    EXPECT_EQ(summary["topics"]["/velmo/image"]["messages"], 48);
}

// Runs the shell blocks of recordings.md as they stand, in a scratch folder laid out with the
// names they use: photos/, clip.avi and camera.yml. Renaming a file in the document means changing
// the setup or the names read back here.
TEST(VelmoRecording, TheDocumentsCommandsWriteRecordingsThatReadBack) {
    SKIP_WITHOUT_READER();
    Inputs in;
    std::filesystem::create_directories(in.dir.file("photos"));
    std::filesystem::rename(in.dir.file("a.png"), in.dir.file("photos/a.png"));
    std::filesystem::rename(in.dir.file("b.png"), in.dir.file("photos/b.png"));
    std::vector<std::string> blocks;  // the live stream's block runs in cli_live_test
    for (const std::string& block : velmo_cli_test::shellBlocks(std::string(VELMO_DOCS_DIR) + "/recordings.md"))
        if (!contains(block, "--foxglove")) blocks.push_back(block);
    // Keeps the loop from passing on an empty list, and makes anyone who adds or removes a block
    // look at the checks below.
    ASSERT_EQ(blocks.size(), 3u);
    // The built tool's folder comes first, so a plain "velmo" in a block finds it ahead of an
    // installed one.
    const std::string path = "PATH=" + std::filesystem::path(VELMO_TOOL).parent_path().string() + ":/usr/bin:/bin";
    for (const std::string& block : blocks) {
        SCOPED_TRACE(block);
        // -e ends the block at its first failing command; without it the status would be that of
        // the last command alone.
        const RunResult r =
            velmo_app_test::runToEnd({"/bin/sh", "-ec", block}, in.dir.path(), {path}, std::chrono::seconds(120));
        EXPECT_EQ(r.status, 0) << r.err;
    }
    const json front = readRecording(in.dir.file("front.mcap"), "");
    EXPECT_EQ(front["compression"], json::array({"lz4"}));
    EXPECT_TRUE(front["topics"].contains("/front/tf"));
    for (const char* name : {"run.mcap", "clip.mcap"})
        EXPECT_GT(readRecording(in.dir.file(name), "")["messages"].get<int>(), 0) << name;
    // To standard output, written straight.
    const RunResult piped = velmo({"detect", in.dir.file("photos"), "--format", "mcap", "-o", "-"});
    ASSERT_EQ(piped.status, 0) << piped.err;
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the reader opens it.
    std::ofstream(in.dir.file("piped.mcap"), std::ios::binary) << piped.out;
    // Two images on two topics, detections and annotations: b.png has no markers and still gets
    // both messages, and without a camera or --mcap-images there are no further topics.
    EXPECT_EQ(readRecording(in.dir.file("piped.mcap"), "")["messages"], 2 + 2);
}

// A file-size limit stands for a full disk: the write fails half-way.
RunResult velmoWithFileLimit(const std::vector<std::string>& args, int blocks) {
    std::vector<std::string> argv = {"/bin/sh", "-c", "ulimit -f " + std::to_string(blocks) + " && exec \"$0\" \"$@\"",
                                     VELMO_TOOL};
    argv.insert(argv.end(), args.begin(), args.end());
    return velmo_app_test::runToEnd(argv, ".", {}, std::chrono::seconds(120));
}

// Needs no reader, so it runs without Node.js too.
TEST(VelmoRecording, AFailedWriteLeavesNoFileClaimingToBeARecording) {
    Inputs in;
    const std::string clip = in.dir.file("clip.avi"), mcap = in.dir.file("run.mcap");
    // Ends in "-o" so that with() only has to append the output path. PNG frames of three clips
    // make the recording large enough to hit the limit.
    const std::vector<std::string> record = {"detect",        clip,  clip, clip, "--format", "mcap",
                                             "--mcap-images", "png", "-o"};
    auto with = [&](const std::string& out) {
        std::vector<std::string> a = record;
        a.push_back(out);
        return a;
    };
    {  // the disk fills up: an earlier recording of that name stays as it was, nothing else is left
        std::ofstream(mcap) << "earlier recording";
        const RunResult r = velmoWithFileLimit(with(mcap), 40);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(contains(r.err, "velmo: cannot write " + mcap + ": File too large")) << r.err;
        EXPECT_EQ(velmo_app_test::readFile(mcap), "earlier recording");
        std::set<std::string> files;
        for (const auto& e : std::filesystem::directory_iterator(in.dir.path())) files.insert(e.path().filename());
        // The whole folder is listed, so a partial file left under some other name would show up
        // as well.
        EXPECT_EQ(files, (std::set<std::string>{"a.png", "b.png", "camera.yml", "clip.avi", "run.mcap"}));
    }
    // /dev/full opens normally and fails on writing, while the others cannot be opened as files.
    // Where the reason stops at the path, the system's own wording is left unchecked.
    const struct {
        std::string out, reason;
    } refused[] = {
        {"/dev/full", "velmo: cannot write /dev/full: No space left on device"},
        {in.dir.file("no/such/folder/run.mcap"), "velmo: cannot write " + in.dir.file("no/such/folder/run.mcap")},
        {in.dir.path(), "velmo: cannot write " + in.dir.path() + ": it is a folder"},
        {"/proc/velmo-run.mcap", "velmo: cannot write /proc/velmo-run.mcap"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.out);
        const RunResult r = velmo(with(c.out));
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(contains(r.err, c.reason)) << r.err;
    }
    // The tool must not create missing parent folders on its way to failing.
    EXPECT_FALSE(std::filesystem::exists(in.dir.file("no")));
    // --mcap-* options belong to --format mcap.
    const RunResult misplaced = velmo({"detect", clip, "--mcap-images", "png"});
    // Status 2 marks a wrong command line, as opposed to 1 for a write that failed.
    EXPECT_EQ(misplaced.status, 2);
    EXPECT_TRUE(contains(misplaced.err, "--mcap-images is an option of --format mcap")) << misplaced.err;
}

}  // namespace
