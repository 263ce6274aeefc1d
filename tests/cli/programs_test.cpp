// velmo_detector's refusals (huge images, no display, library errors) and
// the printing tools' all-or-nothing writes, run as programs.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <fstream>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "app_test_support.h"
#include "image_guard.h"

namespace {

using velmo_app_test::readFile;
using velmo_app_test::RunResult;
using velmo_app_test::runToEnd;
using velmo_app_test::ScratchDir;

// Runs the detector and the printing tools as child processes and judges them by exit status,
// captured output and the files they leave; one test calls the image size guard directly. Its byte
// helpers feed one another: big-endian numbers and a checksum make chunks, and chunks make a tiny
// PNG with a huge claimed size. Tests work in a scratch folder that is filled before the tool
// starts. For the write tests, a snapshot of that folder before and after the run shows whether
// anything changed.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Writes the most significant byte first, as PNG requires: 100000 is 0x000186A0 and becomes 00 01
// 86 A0. The shift has to be signed, since the loop ends when it drops to -8.
void appendBigEndian(std::string& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

// The CRC of PNG chunks (ISO 3309), bit by bit.
uint32_t crc32Of(const std::string& bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    // Reading bytes as unsigned matters: a negative char such as 0x89 would be sign-extended and
    // disturb the upper 24 bits of the CRC.
    for (unsigned char byte : bytes) {
        crc ^= byte;
        // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the
        // polynomial is applied only for a 1 shifted out. For example, 2 becomes 1, while 1
        // becomes 0xEDB88320.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xFFFFFFFFu;
}

void appendChunk(std::string& png, const std::string& type, const std::string& data) {
    // The length counts the data alone, whereas the CRC below covers type and data. An empty chunk
    // such as IEND therefore has length 0 but still a CRC over its four type letters.
    appendBigEndian(png, static_cast<uint32_t>(data.size()));
    const std::string body = type + data;
    png += body;
    appendBigEndian(png, crc32Of(body));
}

// A PNG of a few bytes whose header claims width x height grey pixels.
std::string pngClaiming(uint32_t width, uint32_t height) {
    std::string png = "\x89PNG\r\n\x1a\n";
    std::string header;
    appendBigEndian(header, width);
    appendBigEndian(header, height);
    // Bit depth 8, then zeros for grey, compression, filter and no interlacing. The explicit
    // length is needed because a plain C string would end at the first zero byte; with it the
    // header has the required 4 + 4 + 5 = 13 bytes.
    header += std::string("\x08\x00\x00\x00\x00", 5);
    appendChunk(png, "IHDR", header);
    // The pixel data stays the same whatever size is claimed, so the file remains tiny even for
    // 100000 x 100000.
    appendChunk(png, "IDAT", std::string("\x78\x9c\x63\x00\x00\x00\x01\x00\x01", 9));
    appendChunk(png, "IEND", "");
    return png;
}

TEST(DetectorProgram, HugeImagesAndLibraryErrorsEndWithAReasonNotAnAbort) {
    ScratchDir dir;
    std::ofstream(dir.file("huge.png"), std::ios::binary) << pngClaiming(100000, 100000);
    const struct Case {
        std::vector<std::string> env;
        const char* message;
    } cases[] = {
        {{}, "huge.png is 100000 x 100000 pixels, more than the limit of 134217728 pixels"},
        {{}, "set VELMO_MAX_IMAGE_PIXELS to raise the limit"},
        // Past our limit, the image library's own refusal is reported, not left to abort the program.
        {{"VELMO_MAX_IMAGE_PIXELS=100000000000"}, "cannot process"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const RunResult r = runToEnd({VELMO_DETECTOR_EXE, "-f", dir.file("huge.png")}, dir.path(), c.env);
        EXPECT_EQ(r.status, 255);
        EXPECT_TRUE(contains(r.err, "velmo_detector: ")) << r.err;
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
    // A normal image under a raised limit is processed as before.
    cv::imwrite(dir.file("scene.png"), velmo_app_test::frameWithTwoMarkers().image);
    const RunResult ok =
        runToEnd({VELMO_DETECTOR_EXE, "-f", dir.file("scene.png")}, dir.path(), {"VELMO_MAX_IMAGE_PIXELS=400000"});
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_TRUE(contains(ok.out, "id= 17")) << ok.out;
    const RunResult low =
        runToEnd({VELMO_DETECTOR_EXE, "-f", dir.file("scene.png")}, dir.path(), {"VELMO_MAX_IMAGE_PIXELS=300000"});
    EXPECT_EQ(low.status, 255);
    EXPECT_TRUE(contains(low.err, "640 x 480 pixels")) << low.err;
}

// The header readers behind the pixel limit, on files of every format they know.
TEST(ImageGuard, SizesComeFromTheHeadersOfEveryKnownFormat) {
    ScratchDir dir;
    const cv::Mat image(23, 37, CV_8UC3, cv::Scalar(10, 200, 90));
    for (const char* ext : {".png", ".jpg", ".bmp", ".ppm", ".pgm"}) {
        SCOPED_TRACE(ext);
        const std::string path = dir.file(std::string("x") + ext);
        cv::Mat grey;
        cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
        ASSERT_TRUE(cv::imwrite(path, std::string(ext) == ".pgm" ? grey : image));
        const std::optional<cv::Size> size = velmo_app::imageSizeFromHeader(path);
        ASSERT_TRUE(size.has_value());
        EXPECT_EQ(*size, cv::Size(37, 23));
        EXPECT_EQ(velmo_app::oversizeReason(path, 37 * 23), "");
        EXPECT_TRUE(contains(velmo_app::oversizeReason(path, 37 * 23 - 1), "37 x 23 pixels"));
    }
    // A JPEG whose frame header follows a large comment segment.
    std::vector<uchar> jpeg;
    ASSERT_TRUE(cv::imencode(".jpg", image, jpeg));
    std::string bytes(jpeg.begin(), jpeg.end());
    const std::string comment(30000, 'c');
    const std::string segment =
        std::string("\xFF\xFE") + char((comment.size() + 2) >> 8) + char((comment.size() + 2) & 0xFF) + comment;
    bytes.insert(2, segment);
    std::ofstream(dir.file("comment.jpg"), std::ios::binary) << bytes;
    EXPECT_EQ(velmo_app::imageSizeFromHeader(dir.file("comment.jpg")), cv::Size(37, 23));
    // Unknown, cut short or missing: no size, and no refusal on that ground.
    for (const std::string& junk : {std::string("GIF89a"), std::string("\x89PNG\r\n"), std::string("\xFF\xD8\xFF"),
                                    std::string("P6\n# only a comment")}) {
        std::ofstream(dir.file("junk"), std::ios::binary) << junk;
        EXPECT_FALSE(velmo_app::imageSizeFromHeader(dir.file("junk")).has_value()) << junk;
    }
    EXPECT_FALSE(velmo_app::imageSizeFromHeader(dir.file("missing.png")).has_value());
    EXPECT_EQ(velmo_app::oversizeReason(dir.file("missing.png"), 1), "");
}

// The tool decodes the files said to be grey as grey: that must give exactly
// the pixels of a colour decode converted to grey, and colour files, alpha
// and deeper samples must never be taken for grey.
TEST(ImageGuard, GreyFilesAreToldApartAndDecodeToTheSamePixels) {
    ScratchDir dir;
    cv::Mat noise(31, 45, CV_8UC3);
    cv::randu(noise, 0, 256);
    cv::Mat grey, withAlpha, deep;
    cv::cvtColor(noise, grey, cv::COLOR_BGR2GRAY);
    cv::cvtColor(grey, withAlpha, cv::COLOR_GRAY2BGRA);
    grey.convertTo(deep, CV_16U, 257);
    const struct Case {
        const char* name;
        cv::Mat image;
        bool grey;
    } cases[] = {
        {"g.png", grey, true},         {"g.jpg", grey, true},   {"c.png", noise, false},
        {"c.jpg", noise, false},       {"d.png", deep, false},  {"g.bmp", grey, false},
        {"a.png", withAlpha, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        ASSERT_TRUE(cv::imwrite(path, c.image));
        EXPECT_EQ(velmo_app::storedAsEightBitGrey(path), c.grey);
        if (!c.grey) continue;
        cv::Mat viaColour;
        cv::cvtColor(cv::imread(path, cv::IMREAD_COLOR), viaColour, cv::COLOR_BGR2GRAY);
        EXPECT_EQ(cv::norm(cv::imread(path, cv::IMREAD_GRAYSCALE), viaColour, cv::NORM_INF), 0);
    }
    std::ofstream(dir.file("junk.png"), std::ios::binary) << std::string("\x89PNG\r\n\x1a\n", 8);
    EXPECT_FALSE(velmo_app::storedAsEightBitGrey(dir.file("junk.png")));
    EXPECT_FALSE(velmo_app::storedAsEightBitGrey(dir.file("missing.png")));
}

TEST(DetectorProgram, WindowModesWithoutADisplayExitWithAMessage) {
    ScratchDir dir;
    cv::imwrite(dir.file("scene.png"), velmo_app_test::frameWithTwoMarkers().image);
    const std::vector<std::vector<std::string>> runs = {
        {VELMO_DETECTOR_EXE, "-fd", dir.file("scene.png")}, {VELMO_DETECTOR_EXE, "-c", "0"}, {VELMO_DETECTOR_EXE}};
    for (const std::vector<std::string>& env : std::vector<std::vector<std::string>>{
             {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}, {"DISPLAY=:97", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}})
        for (const auto& argv : runs) {
            SCOPED_TRACE(env.front() + " " + (argv.size() > 1 ? argv[1] : ""));
            const RunResult r = runToEnd(argv, dir.path(), env);
            EXPECT_EQ(r.status, 255);
            EXPECT_TRUE(contains(r.err, "velmo_detector: no display to show the window on")) << r.err;
        }
    // The still-image mode needs no display.
    const RunResult still = runToEnd({VELMO_DETECTOR_EXE, "-f", dir.file("scene.png")}, dir.path(), {"DISPLAY"});
    EXPECT_EQ(still.status, 0) << still.err;
}

TEST(PrintCode, HelpPrintsItsUsage) {
    for (const char* flag : {"--help", "-h"}) {
        const RunResult r = runToEnd({VELMO_PRINT_CODE, flag});
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(contains(r.out, "usage: velmo_print_code <id 0-1023>")) << r.out;
        EXPECT_TRUE(contains(r.out, "exit status")) << r.out;
        EXPECT_TRUE(r.err.empty());
    }
}

// ---- all-or-nothing writes of the printing tools -----------------------

std::map<std::string, std::string> folderContents(const std::string& dir) {
    // The map is sorted by name, so two snapshots compare equal whatever order the directory is
    // listed in. A changed byte, a lost file or an extra file makes them differ.
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        files[entry.path().filename().string()] = readFile(entry.path().string());
    return files;
}

// A tool run in `dir` whose files may grow to at most `blocks` of 512 bytes,
// as on a nearly full disk (the signal of a write past the limit is ignored,
// so the write fails with an error as on a full disk).
RunResult runWithFileLimit(const std::string& dir, int blocks, const std::vector<std::string>& argv) {
    // Both the ignored signal and the size limit survive exec, and exec puts the tool in the
    // shell's place, so the status seen is the tool's own.
    std::string command = "trap '' XFSZ; ulimit -f " + std::to_string(blocks) + "; exec";
    // Single quotes keep spaces and shell characters literal, so an argument must not itself
    // contain a single quote.
    for (const std::string& a : argv) command += " '" + a + "'";
    return runToEnd({"/bin/sh", "-c", command}, dir);
}

TEST(PrintingTools, AFailedWriteLeavesEveryExistingFileAsItWas) {
    const struct Case {
        const char* what;
        std::vector<std::string> argv;
        int blocks;  // 0: no file size limit
    } cases[] = {
        {"marker image, disk full", {VELMO_CREATE_MARKER, "5", "m.png"}, 1},
        {"marker SVG, disk full", {VELMO_CREATE_MARKER, "--mm", "40", "-s", "700", "5", "m.svg"}, 1},
        {"board image, disk full", {VELMO_CREATE_BOARD, "b.png"}, 4},
        {"board JPEG, disk full", {VELMO_CREATE_BOARD, "b.jpg"}, 4},
        {"velmo board, disk full", {VELMO_TOOL, "board", "--mm", "30", "b.png", "b.svg"}, 4},
        {"velmo marker, disk full", {VELMO_TOOL, "marker", "7", "m.png"}, 1},
        {"a later output fails", {VELMO_CREATE_BOARD, "b.png", "missing-dir/b.png"}, 0},
        {"the layout fails", {VELMO_CREATE_BOARD, "-L", "missing-dir/b.yml", "b.png"}, 0},
        {"a later marker output fails", {VELMO_CREATE_MARKER, "5", "m.png", "m.unknownformat"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        for (const char* name : {"m.png", "m.svg", "b.png", "b.jpg", "b.svg", "b.yml"})
            std::ofstream(dir.file(name)) << "the good old " << name;
        const auto before = folderContents(dir.path());
        const RunResult r =
            c.blocks > 0 ? runWithFileLimit(dir.path(), c.blocks, c.argv) : runToEnd(c.argv, dir.path());
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_TRUE(contains(r.err, "cannot write")) << r.err;
        EXPECT_FALSE(contains(r.out, "wrote")) << r.out;
        EXPECT_EQ(folderContents(dir.path()), before);  // nothing replaced, no temporary file left
    }
}

TEST(PrintingTools, SuccessfulWritesReplaceFilesWithTheUsualPermissions) {
    ScratchDir dir;
    // Only b.png exists beforehand, so the run covers both replacing a file and creating new ones.
    std::ofstream(dir.file("b.png")) << "old";
    const RunResult r = runToEnd({VELMO_CREATE_BOARD, "--mm", "30", "b.png", "b.svg"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    // The old text is not a decodable image and imread returns an empty matrix for such a file, so
    // a non-empty one proves the replacement.
    EXPECT_FALSE(cv::imread(dir.file("b.png")).empty());
    EXPECT_EQ(folderContents(dir.path()).size(), 3u);  // b.png, b.svg, b.yml and nothing else
    // A temporary file created readable by its owner alone would keep that mode when renamed into
    // place. The check expects a umask that leaves others the read bit, such as 022.
    const auto perms = std::filesystem::status(dir.file("b.yml")).permissions();
    EXPECT_NE(perms & std::filesystem::perms::others_read, std::filesystem::perms::none);
}

}  // namespace
