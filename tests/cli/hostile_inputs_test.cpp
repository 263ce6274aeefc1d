// The reproducers of the robustness audit, as a table: each hostile file or
// case, the call it goes to, and the clean outcome expected (a cv::Exception
// or an error record naming the file and the reason, a non-zero exit). None
// may hang, crash or exhaust memory: ctest's TIMEOUT for this suite bounds
// the time; an image refused from its header is never decoded.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "board.h"
#include "camera.h"
#include "cameraparameters.h"
#include "velmo_runs.h"

namespace {

using velmo_app_test::RunResult;
using velmo_app_test::ScratchDir;
using velmo_cli_test::contains;

std::string hostile(const char* name) { return std::string(VELMO_TEST_DATA_DIR) + "/hostile/" + name; }

std::string write(const ScratchDir& dir, const std::string& name, const std::string& bytes) {
    std::ofstream(dir.file(name), std::ios::binary) << bytes;
    return dir.file(name);
}

std::string fifo(const ScratchDir& dir, const std::string& name) {
    EXPECT_EQ(::mkfifo(dir.file(name).c_str(), 0600), 0);
    return dir.file(name);
}

std::string deepXml(int depth) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += "<a>";
    return s;
}

// A .yml.gz that inflates to more than the 16 MiB the readers take.
std::string gzipBomb(const ScratchDir& dir) {
    const std::string path = dir.file("bomb.yml");
    std::ofstream(path, std::ios::binary) << "%YAML:1.0\na: " << std::string(17u << 20, ' ') << "1\n";
    EXPECT_EQ(std::system(("gzip -f " + path).c_str()), 0);
    return path + ".gz";
}

// Expects a cv::Exception whose message names `path` and contains `reason`.
void expectRefusal(const std::function<void()>& call, const std::string& path, const std::string& reason) {
    try {
        call();
        ADD_FAILURE() << "no exception";
    } catch (const cv::Exception& e) {
        EXPECT_TRUE(contains(e.err, path)) << e.err;
        EXPECT_TRUE(contains(e.err, reason)) << e.err;
    }
}

std::string bytesOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A copy of `path` holding only its first `keep` bytes (all but the last
// when negative).
std::string cutCopy(const ScratchDir& dir, const std::string& path, double keep, const std::string& name) {
    const std::string bytes = bytesOf(path);
    const size_t kept = keep < 0 ? bytes.size() + static_cast<size_t>(keep) : static_cast<size_t>(keep * bytes.size());
    return write(dir, name, bytes.substr(0, kept));
}

// Frames that differ from each other (a still video compresses to nothing).
std::vector<cv::Mat> countingFrames(int count) {
    std::vector<cv::Mat> frames;
    for (int i = 0; i < count; ++i) {
        cv::Mat f(240, 320, CV_8UC3, cv::Scalar(40, 90 + i % 100, 200 - i % 100));
        cv::putText(f, std::to_string(i), cv::Point(30, 150), cv::FONT_HERSHEY_SIMPLEX, 3, cv::Scalar(255, 255, 255),
                    5);
        frames.push_back(f);
    }
    return frames;
}

// Written through FFmpeg, as cameras and phones write them (H.264 in MP4).
std::string ffmpegVideo(const ScratchDir& dir, const std::string& name, const char* codec, int frames) {
    const std::string path = dir.file(name);
    cv::VideoWriter writer(path, cv::CAP_FFMPEG, cv::VideoWriter::fourcc(codec[0], codec[1], codec[2], codec[3]), 25,
                           cv::Size(320, 240));
    EXPECT_TRUE(writer.isOpened()) << "FFmpeg cannot write " << codec << " to " << path;
    for (const cv::Mat& f : countingFrames(frames)) writer.write(f);
    return path;
}

struct HostileFile {
    const char* what;
    std::string path;
    const char* reason;  ///< part of the message
};

std::vector<HostileFile> hostileStorageFiles(const ScratchDir& dir) {
    std::string deep = "%YAML:1.0\na: " + std::string(100000, '[');
    return {
        {"21-byte YAML that loops OpenCV's parser", hostile("loops_opencv.yml"), "has no image_width"},
        {"14-byte XML declaration (OpenCV: SIGSEGV)", hostile("xml_declaration_cut.xml"), "invalid XML"},
        {"17-byte YAML with an empty key (OpenCV: std::length_error)", hostile("empty_key.yml"), "image_width"},
        {"YAML nested 100000 deep", write(dir, "deep.yml", deep), "nested too deeply"},
        {"JSON nested 100000 deep", write(dir, "deep.json", "{\"a\": " + std::string(100000, '[')),
         "nested too deeply"},
        {"XML nested 100000 deep", write(dir, "deep.xml", "<?xml version=\"1.0\"?><opencv_storage>" + deepXml(100000)),
         "invalid XML"},
        {".yml.gz inflating beyond 16 MiB", gzipBomb(dir), "larger than 16 MiB when decompressed"},
        {"a FIFO", fifo(dir, "fifo.yml"), "a FIFO, not a regular file"},
        {"a device", "/dev/zero", "character device, not a regular file"},
    };
}

}  // namespace

TEST(HostileInputs, CameraFromFileRefusesEveryReproducer) {
    ScratchDir dir;
    for (const HostileFile& f : hostileStorageFiles(dir)) {
        SCOPED_TRACE(f.what);
        expectRefusal([&] { velmo::Camera::fromFile(f.path); }, f.path, f.reason);
    }
}

TEST(HostileInputs, FifosAreRefusedByEveryReader) {
    ScratchDir dir;
    const std::string layout = fifo(dir, "layout.yml"), text = fifo(dir, "camera.txt"),
                      stored = fifo(dir, "camera.xml");
    velmo::BoardConfiguration board;
    expectRefusal([&] { board.readFromFile(layout); }, layout, "FIFO");
    velmo::CameraParameters classic;
    expectRefusal([&] { classic.readFromXMLFile(stored); }, stored, "FIFO");
    expectRefusal([&] { classic.readFromFile(text); }, text, "FIFO");

    const std::string image = fifo(dir, "image.png"), video = fifo(dir, "video.avi");
    const RunResult r =
        velmo_cli_test::velmo({"detect", image, video, "--camera", fifo(dir, "c.yml"), "--marker-size", "0.05"});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_TRUE(contains(r.err, "a FIFO, not a regular file")) << r.err;
    const RunResult d = velmo_cli_test::velmo({"detect", image, video});
    EXPECT_EQ(d.status, 1) << d.err;
    const std::vector<nlohmann::json> records = velmo_cli_test::records(d.out);
    ASSERT_EQ(records.size(), 2u) << d.out;
    for (const nlohmann::json& rec : records) EXPECT_TRUE(contains(rec.value("error", ""), "FIFO")) << rec.dump();
    const RunResult c =
        velmo_cli_test::velmo({"calibrate", "-L", fifo(dir, "board.yml"), "-o", dir.file("out.yml"), image});
    EXPECT_EQ(c.status, 1) << c.err;
    EXPECT_TRUE(contains(c.err, "FIFO")) << c.err;
    const RunResult p = velmo_app_test::runToEnd({VELMO_DETECTOR_EXE, "-f", image});
    EXPECT_NE(p.status, 0);
    EXPECT_TRUE(contains(p.err, "FIFO")) << p.err;
}

// Headers announcing more pixels than the limit, in formats and places the
// first guard did not look: refused before any decoding.
TEST(HostileInputs, OversizedImagesAreRefusedFromTheirHeaders) {
    const struct {
        const char* file;
        const char* maxPixels;
        const char* size;
    } cases[] = {
        {"webp_16383x16383.webp", "1000", "16383 x 16383 pixels"},
        {"tiff_32000x32000.tif", "134217728", "32000 x 32000 pixels"},
        {"jpeg_frame_after_128k_app1.jpg", "134217728", "32000 x 32000 pixels"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const RunResult r = velmo_cli_test::velmo({"detect", "--max-pixels", c.maxPixels, hostile(c.file)});
        EXPECT_EQ(r.status, 1) << r.err;
        const std::vector<nlohmann::json> records = velmo_cli_test::records(r.out);
        ASSERT_EQ(records.size(), 1u) << r.out;
        EXPECT_TRUE(contains(records[0].value("error", ""), c.size)) << records[0].dump();
    }
}

// Output that cannot be written fails the run with the system's reason.
TEST(HostileInputs, FailedWritesAreReported) {
    ScratchDir dir;
    cv::imwrite(dir.file("a.png"), velmo_app_test::frameWithTwoMarkers().image);
    for (const char* format : {"json", "csv"}) {
        SCOPED_TRACE(format);
        const RunResult toFull =
            velmo_cli_test::velmo({"detect", "--format", format, "-o", "/dev/full", dir.file("a.png")});
        EXPECT_EQ(toFull.status, 1);
        EXPECT_TRUE(contains(toFull.err, "cannot write /dev/full: No space left on device")) << toFull.err;
        const RunResult stdoutFull = velmo_app_test::runToEnd(
            {"/bin/sh", "-c",
             std::string(VELMO_TOOL) + " detect --format " + format + " " + dir.file("a.png") + " > /dev/full"});
        EXPECT_EQ(stdoutFull.status, 1);
        EXPECT_TRUE(contains(stdoutFull.err, "cannot write standard output: No space left on device"))
            << stdoutFull.err;
    }
    // An earlier records file is kept whole when the run cannot complete it,
    // and replaced whole when it can.
    const std::string records = write(dir, "records.jsonl", "earlier\n");
    const RunResult ok = velmo_cli_test::velmo({"detect", "-o", records, dir.file("a.png")});
    EXPECT_EQ(ok.status, 0) << ok.err;
    std::ifstream in(records);
    std::string first;
    std::getline(in, first);
    EXPECT_TRUE(contains(first, "\"markers\"")) << first;
}

// The last frames of an H.264 stream come out of the decoder only at the end
// of the file, without a timestamp of their own: their times still follow
// the container's clock.
TEST(HostileInputs, VideoTimesRunToTheLastFrame) {
    ScratchDir dir;
    const std::string mp4 = ffmpegVideo(dir, "h264.mp4", "avc1", 60), mkv = ffmpegVideo(dir, "h264.mkv", "avc1", 30);
    const std::string avi = dir.file("mjpeg.avi");
    velmo_app_test::writeVideo(avi, countingFrames(30), 25);
    const struct {
        std::string video;
        const char* every;
        size_t records;
    } cases[] = {{mp4, "1", 60}, {mp4, "7", 9}, {mkv, "1", 30}, {avi, "1", 30}, {avi, "4", 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.video + " --every " + c.every);
        const RunResult r = velmo_cli_test::velmo({"detect", "--every", c.every, c.video});
        EXPECT_EQ(r.status, 0) << r.err;
        const std::vector<nlohmann::json> records = velmo_cli_test::records(r.out);
        ASSERT_EQ(records.size(), c.records) << r.out;
        for (const nlohmann::json& rec : records)
            EXPECT_NEAR(rec["time"].get<double>(), rec["frame"].get<double>() / 25, 1e-6) << rec.dump();
    }
}

// Decoders end a cut video quietly and fill a cut JPEG with grey, with no
// more than a warning: the tool reports both and fails, and takes the
// complete files.
TEST(HostileInputs, CutImagesAndVideosAreReported) {
    ScratchDir dir;
    cv::Mat picture = velmo_app_test::frameWithTwoMarkers().image;
    cv::randn(picture(cv::Rect(0, 0, 80, 80)), 128, 60);  // texture enough for a long scan
    const std::string jpeg = dir.file("baseline.jpg"), progressive = dir.file("progressive.jpg");
    ASSERT_TRUE(cv::imwrite(jpeg, picture));
    ASSERT_TRUE(cv::imwrite(progressive, picture, {cv::IMWRITE_JPEG_PROGRESSIVE, 1}));
    const std::string avi = dir.file("whole.avi");
    velmo_app_test::writeVideo(avi, countingFrames(40), 25);
    const std::string mjpegAvi = ffmpegVideo(dir, "ffmpeg.avi", "MJPG", 40);
    const char* const jpegCut = "the JPEG data ends before the end of the image (the file is cut short)";
    const struct {
        std::string file;
        const char* error;  ///< nullptr: a complete file, read without error
    } cases[] = {
        {jpeg, nullptr},
        {progressive, nullptr},
        {avi, nullptr},
        {mjpegAvi, nullptr},
        {cutCopy(dir, jpeg, 1.0 / 3, "third.jpg"), jpegCut},
        {cutCopy(dir, jpeg, -2, "no_end_marker.jpg"), jpegCut},
        {cutCopy(dir, progressive, 0.5, "half_progressive.jpg"), jpegCut},
        {cutCopy(dir, avi, 0.5, "half.avi"), "the file is cut short or damaged"},
        {cutCopy(dir, mjpegAvi, 0.5, "half_ffmpeg.avi"), "the file is cut short or damaged"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const RunResult r = velmo_cli_test::velmo({"detect", c.file});
        const std::vector<nlohmann::json> records = velmo_cli_test::records(r.out);
        ASSERT_FALSE(records.empty()) << r.err;
        if (c.error == nullptr) {
            EXPECT_EQ(r.status, 0) << r.err;
            for (const nlohmann::json& rec : records) EXPECT_FALSE(rec.contains("error")) << rec.dump();
            continue;
        }
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_TRUE(contains(records.back().value("error", ""), c.error)) << records.back().dump();
        EXPECT_TRUE(contains(r.err, c.error)) << r.err;
    }
    const RunResult classic = velmo_app_test::runToEnd({VELMO_DETECTOR_EXE, "-f", dir.file("third.jpg")});
    EXPECT_NE(classic.status, 0);
    EXPECT_TRUE(contains(classic.err, jpegCut)) << classic.err;
}

// A line of pixels holds no marker: a record without markers, not an error.
TEST(HostileInputs, ImagesOnePixelAcrossHaveNoMarkers) {
    ScratchDir dir;
    for (const cv::Size size : {cv::Size(1, 1), cv::Size(1, 200), cv::Size(200, 1), cv::Size(3, 1)}) {
        const std::string name = std::to_string(size.width) + "x" + std::to_string(size.height) + ".png";
        SCOPED_TRACE(name);
        ASSERT_TRUE(cv::imwrite(dir.file(name), cv::Mat(size, CV_8UC1, cv::Scalar(100))));
        const RunResult r = velmo_cli_test::velmo({"detect", dir.file(name)});
        EXPECT_EQ(r.status, 0) << r.err;
        const std::vector<nlohmann::json> records = velmo_cli_test::records(r.out);
        ASSERT_EQ(records.size(), 1u) << r.out;
        EXPECT_EQ(records[0]["markers"], nlohmann::json::array()) << r.out;
    }
}

// File names need not be UTF-8: each byte outside well-formed UTF-8 becomes
// \udc80 to \udcff in `source` (never in a UTF-8 name), so that two names
// differing there give two sources and the name can be rebuilt from it.
TEST(HostileInputs, SourcesKeepNamesThatAreNotUtf8) {
    ScratchDir dir;
    const struct {
        std::string name, source;  // the file name, and its JSON text in `source`
    } cases[] = {
        {"\xff\xfe.png", "\\udcff\\udcfe.png"},
        {"\xff\xfd.png", "\\udcff\\udcfd.png"},
        {"\xc3\xa9t\xc3\xa9 \xe6\x97\xa5.png", "\xc3\xa9t\xc3\xa9 \xe6\x97\xa5.png"},  // well-formed: as it is
        {"a\"b\\c.png", "a\\\"b\\\\c.png"},
        {"\xed\xa0\x80.png", "\\udced\\udca0\\udc80.png"},                 // an encoded surrogate
        {"\xc0\xaf.png", "\\udcc0\\udcaf.png"},                            // an overlong '/'
        {"\xf4\x90\x80\x80.png", "\\udcf4\\udc90\\udc80\\udc80.png"},      // beyond U+10FFFF
        {"\xe2\x82 \xe2\x82\xac.png", "\\udce2\\udc82 \xe2\x82\xac.png"},  // a cut sequence, then the euro sign
    };
    cv::Mat image(40, 40, CV_8UC1, cv::Scalar(200));
    std::string decode =
        "import json, os, sys\nfor line in sys.stdin: sys.stdout.buffer.write(os.fsencode(json.loads(line)['source']) "
        "+ b'\\n')\n";
    for (const auto& c : cases) ASSERT_TRUE(cv::imwrite(dir.file(c.name), image)) << c.source;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        const RunResult r = velmo_cli_test::velmo({"detect", dir.file(c.name)});
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string prefix = "{\"source\":\"" + dir.file("") + c.source + "\",\"frame\":0,";
        EXPECT_EQ(r.out.substr(0, prefix.size()), prefix);
        const RunResult back =
            velmo_app_test::runToEnd({"/bin/sh", "-c", "printf '%s\\n' \"$1\" | /usr/bin/python3 -c \"$2\"", "sh",
                                      r.out.substr(0, r.out.size() - 1), decode});
        EXPECT_EQ(back.out, dir.file(c.name) + "\n") << back.err;
    }
}
