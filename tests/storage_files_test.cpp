// The camera and board readers on hostile files: bytes on which OpenCV's own
// file parser crashes, throws std::length_error or never returns, damaged
// compressed files, endless sources, and files whose values make an invalid
// record. Every one must end in a cv::Exception that names the file and leave
// the record as it was. Files that cv::FileStorage writes must read exactly as
// cv::FileStorage itself reads them.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/resource.h>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>

#include <opencv2/core.hpp>

#include "board.h"
#include "cameraparameters.h"
#include "io/storagefile.h"
#include "tempdir.h"

using velmo::BoardConfiguration;
using velmo::CameraParameters;
namespace fs = std::filesystem;

namespace {

using velmo_test::TempDir;

std::string hostile(const char* name) { return std::string(VELMO_TEST_DATA_DIR) + "/hostile/" + name; }

// Binary mode keeps line ends and compressed data as they are on disk, which the byte-for-byte
// comparisons need. A file that cannot be opened yields an empty string, not an error.
std::string bytesOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Builds a new record on each call, so a test can hand one to a reader and compare it afterwards
// with another that no reader has touched.
CameraParameters exampleCamera() {
    return CameraParameters((cv::Mat_<double>(3, 3) << 912.5, 0, 641.125, 0, 911.25, 362.5, 0, 0, 1),
                            (cv::Mat_<double>(5, 1) << -0.21, 0.125, 7.8e-4, -4.9e-4, -0.138), cv::Size(1280, 720));
}

// The sizes are compared first because cv::norm raises an error on matrices of different size, and
// && stops before it gets there. There is no tolerance: one changed bit of a value makes the
// records differ.
bool sameRecord(const CameraParameters& a, const CameraParameters& b) {
    return a.CamSize == b.CamSize && a.CameraMatrix.size() == b.CameraMatrix.size() &&
           a.Distorsion.size() == b.Distorsion.size() && cv::norm(a.CameraMatrix, b.CameraMatrix, cv::NORM_INF) == 0 &&
           cv::norm(a.Distorsion, b.Distorsion, cv::NORM_INF) == 0;
}

// One marker with id 817, a square of side 100 from (-110, -50) to (-10, 50). The corners are
// assigned after emplace_back because that call sets the id alone.
BoardConfiguration exampleBoard() {
    BoardConfiguration b;
    b.mInfoType = BoardConfiguration::PIX;
    b.emplace_back(817);
    b.back().assign({{-110, -50, 0}, {-10, -50, 0}, {-10, 50, 0}, {-110, 50, 0}});
    return b;
}

// Expects a cv::Exception naming `path` with `code` (any code when 0).
void expectFileError(const std::function<void()>& call, const std::string& path, int code = 0) {
    // Exceptions of other types, such as std::length_error, are not caught here and fail the test
    // through GoogleTest, so a reader has to turn parser errors into cv::Exception.
    try {
        call();
        ADD_FAILURE() << "no exception";
    } catch (const cv::Exception& e) {
        EXPECT_NE(e.err.find(path), std::string::npos) << e.err;
        if (code != 0) {
            EXPECT_EQ(e.code, code) << e.err;
        }
    }
}

// A .yml.gz camera file cut in the middle of its compressed stream.
std::string truncatedGzip(const TempDir& dir) {
    // Half of a real file keeps a valid gzip header and start of data, so the damage shows up
    // while unpacking and not when the file is opened. The new name keeps the .yml.gz ending.
    const std::string whole = dir.file("whole.yml.gz");
    exampleCamera().saveToFile(whole, true);
    const std::string bytes = bytesOf(whole);
    return dir.write("cut.yml.gz", bytes.substr(0, bytes.size() / 2));
}

// The tags are not closed, so each one goes a level deeper. A parser that recurses without a depth
// limit would use up its stack before it reached the end of the input.
std::string deepXml(int depth) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += "<a>";
    return s;
}

// `what` is the label shown when a case fails, `path` the file handed to the reader.
struct HostileFile {
    const char* what;
    std::string path;
};

// Mixes stored fixtures, a device and files written into `dir`, so the caller has to keep `dir`
// until it has finished with the paths. Both readers run through this same list, and a new entry
// is tested against both.
std::vector<HostileFile> hostileFiles(const TempDir& dir) {
    return {
        {"a 14-byte cut XML declaration (OpenCV: null-pointer read)", hostile("xml_declaration_cut.xml")},
        {"a 17-byte YAML file with an empty key (OpenCV: std::length_error)", hostile("empty_key.yml")},
        {"a 21-byte YAML file of dashes (OpenCV: never returns)", hostile("loops_opencv.yml")},
        {"a truncated .yml.gz", truncatedGzip(dir)},
        {"an endless source", "/dev/zero"},
        {"a compressed endless source", dir.write("zeros.yml.gz", std::string(1000, '\0'))},
        {"binary garbage after a YAML signature", dir.write("garbage.yml", std::string("%YAML:1.0\n\x01\xff[{", 14))},
        {"YAML 2.0", dir.write("v2.yml", "%YAML:2.0\na: 1\n")},
        {"an XML root other than opencv_storage", dir.write("other.xml", "<?xml version=\"1.0\"?>\n<x><a>1</a></x>\n")},
        {"a JSON array", dir.write("array.json", "{\"a\": [1, 2}")},
        {"YAML nested 100000 deep", dir.write("deep.yml", "%YAML:1.0\na: " + std::string(100000, '['))},
        {"JSON nested 100000 deep", dir.write("deep.json", "{\"a\": " + std::string(100000, '['))},
        {"XML nested 100000 deep", dir.write("deep.xml", "<?xml version=\"1.0\"?><opencv_storage>" + deepXml(100000))},
    };
}

}  // namespace

TEST(HostileStorageFiles, CameraReaderThrowsNamingTheFileAndChangesNothing) {
    TempDir dir;
    for (const HostileFile& f : hostileFiles(dir)) {
        SCOPED_TRACE(f.what);
        // A new record for each file, so that damage done by one case cannot carry over into the
        // next.
        CameraParameters cp = exampleCamera();
        expectFileError([&] { cp.readFromXMLFile(f.path); }, f.path, 9007);
        // Holds only if the reader fills the record after the whole file has been parsed and
        // checked; assigning fields along the way would leave it half changed.
        EXPECT_TRUE(sameRecord(cp, exampleCamera()));
    }
}

TEST(HostileStorageFiles, BoardReaderThrowsNamingTheFileAndChangesNothing) {
    TempDir dir;
    for (const HostileFile& f : hostileFiles(dir)) {
        SCOPED_TRACE(f.what);
        BoardConfiguration b = exampleBoard();
        // The board reader reports cv::Error::StsError where the camera reader uses 9007.
        expectFileError([&] { b.readFromFile(f.path); }, f.path, cv::Error::StsError);
        // An ASSERT, because b[0] below would be out of range on an emptied board.
        ASSERT_EQ(b.size(), 1u);
        EXPECT_EQ(b[0], exampleBoard()[0]);
    }
}

TEST(CameraTextFile, EndlessSourcesAreRefusedAfterOneMebibyte) {
    TempDir dir;
    // The line starts as a valid entry, has no newline and is 7 + 1048576 + 10 bytes long, 17 over
    // one mebibyte. A reader that waited for the end of the line before checking the size would
    // hang on /dev/zero, the other source.
    const std::string oneLongLine = dir.write("long.txt", "fx = 5 " + std::string((1 << 20) + 10, 'x'));
    for (const std::string& path : {std::string("/dev/zero"), oneLongLine}) {
        SCOPED_TRACE(path);
        CameraParameters cp = exampleCamera();
        // The plain text reader has its own code, 9005, apart from the 9007 of the stored format.
        expectFileError([&] { cp.readFromFile(path); }, path, 9005);
        EXPECT_TRUE(sameRecord(cp, exampleCamera()));
    }
}

TEST(CameraStoredFile, ValuesThatMakeAnInvalidRecordAreRefused) {
    // The values are passed as text, so that spellings such as .nan or 99999999999 reach the
    // parser unchanged. `fx` is the first element of the camera matrix and `k1` the first
    // distortion coefficient; everything else is fixed and valid, which leaves the varied value as
    // the sole reason for a refusal.
    const auto file = [](const std::string& width, const std::string& height, const std::string& fx,
                         const std::string& k1) {
        return "%YAML:1.0\n---\nimage_width: " + width + "\nimage_height: " + height +
               "\ncamera_matrix: !!opencv-matrix\n   rows: 3\n   cols: 3\n   dt: d\n   data: [ " + fx +
               ", 0., 320., 0., 500., 240., 0., 0., 1. ]\ndistortion_coefficients: !!opencv-matrix\n   rows: 5\n"
               "   cols: 1\n   dt: d\n   data: [ " +
               k1 + ", 0., 0., 0., 0. ]\n";
    };
    // 1e300 is finite as a double but beyond the float maximum of about 3.4e38, and the record
    // holds floats, so a check made before the conversion would let it through. The minus sign is
    // tried on each size separately, as a test of the product or of one side would not be enough.
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"negative width", file("-640", "480", "500.", "0.")},
        {"negative height", file("640", "-1", "500.", "0.")},
        {"zero height", file("640", "0", "500.", "0.")},
        {"width beyond int", file("99999999999", "480", "500.", "0.")},
        {"NaN width", file(".nan", "480", "500.", "0.")},
        {"NaN focal length", file("640", "480", ".Nan", "0.")},
        {"infinite focal length", file("640", "480", ".Inf", "0.")},
        {"focal length beyond float", file("640", "480", "1e300", "0.")},
        {"NaN distortion", file("640", "480", "500.", ".Nan")},
        {"infinite distortion", file("640", "480", "500.", "-.Inf")},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.write("camera.yml", c.text);
        CameraParameters cp = exampleCamera();
        expectFileError([&] { cp.readFromXMLFile(path); }, path, 9007);
        EXPECT_TRUE(sameRecord(cp, exampleCamera()));
    }
    // The same file with sound values is read.
    CameraParameters cp;
    // Shows that the template itself is readable, so the refusals above come from the values and
    // not from the layout.
    cp.readFromXMLFile(dir.write("camera.yml", file("640", "480", "500.", "0.1")));
    EXPECT_EQ(cp.CamSize, cv::Size(640, 480));
    // The file stores doubles (dt: d) but the record holds float, hence at<float>.
    EXPECT_EQ(cp.CameraMatrix.at<float>(0, 0), 500.f);
}

// What cv::FileStorage itself reads from a file it wrote (or from OpenCV's
// calibration sample): the reference the library's own parser must match.
CameraParameters readWithFileStorage(const std::string& path) {
    cv::FileStorage fs(path, cv::FileStorage::READ);
    int w = 0, h = 0;
    cv::Mat camera, distortion;
    fs["image_width"] >> w;
    fs["image_height"] >> h;
    fs["camera_matrix"] >> camera;
    fs["distortion_coefficients"] >> distortion;
    // Brings the coefficients to the form of a record, one row of five floats. A shorter vector
    // leaves zeros at the end and a longer one is cut after the fifth value.
    cv::Mat d = cv::Mat::zeros(1, 5, CV_32F), values;
    // The vector may be a row or a column in the file. As one single-channel row its length is
    // values.cols, which bounds the loop below.
    distortion.reshape(1, 1).convertTo(values, CV_32F);
    for (int i = 0; i < 5 && i < values.cols; ++i) d.at<float>(0, i) = values.at<float>(0, i);
    CameraParameters cp;
    camera.convertTo(cp.CameraMatrix, CV_32F);
    cp.Distorsion = d;
    cp.CamSize = cv::Size(w, h);
    return cp;
}

TEST(CameraStoredFile, ReadsAsFileStorageDoesInEveryFormat) {
    TempDir dir;
    std::vector<std::string> paths = {std::string(VELMO_TEST_DATA_DIR) + "/camera_5coef.yml",
                                      std::string(VELMO_TEST_DATA_DIR) + "/camera_rational.xml"};
    // Values that need all 17 digits, written in every syntax cv::FileStorage has.
    const CameraParameters odd((cv::Mat_<double>(3, 3) << 1234.567890123, 0, 0.1 + 0.2, 0, 1e-7, 1e7, 0, 0, 1),
                               (cv::Mat_<double>(1, 4) << -1.0 / 3, 2.0 / 3, -1e-30, 7), cv::Size(7, 3));
    // The ending of the name selects YAML, XML or JSON, and .gz adds compression, so each name
    // takes a different path through the reader.
    for (const char* name : {"c.yml", "c.yaml", "c.xml", "c.json", "c.yml.gz", "c.xml.gz", "c.json.gz"}) {
        CameraParameters copy = odd;
        copy.saveToFile(dir.file(name), true);
        paths.push_back(dir.file(name));
    }
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        CameraParameters cp;
        cp.readFromXMLFile(path);
        // An exact match, so a number parsed one rounding step away from what cv::FileStorage
        // reads counts as an error.
        EXPECT_TRUE(sameRecord(cp, readWithFileStorage(path)));
    }
}

TEST(BoardStoredFile, ReadsEveryFormatItsWriterHas) {
    TempDir dir;
    for (const char* name : {"b.json", "b.xml.gz", "b.json.gz"}) {
        SCOPED_TRACE(name);
        exampleBoard().saveToFile(dir.file(name));
        // The constructor that takes a path reads the file, so this covers a full round trip from
        // writer to reader.
        BoardConfiguration b(dir.file(name));
        EXPECT_EQ(b.mInfoType, BoardConfiguration::PIX);
        ASSERT_EQ(b.size(), 1u);
        EXPECT_EQ(b[0].id, 817);
        EXPECT_EQ(b[0], exampleBoard()[0]);
    }
}

// Typing of plain tokens, as cv::FileStorage 4.6 types them (each row was
// checked against it), except that an int beyond 32 bits stays text instead
// of being cut to its low bits.
TEST(StorageTokens, TypedAsFileStorageTypesThem) {
    using velmo::storage::Node;
    // `value` matters for numeric kinds; text rows carry a 0 that is not looked at. A leading 0
    // means octal, so 010 is 8, and 0x1F is 16 + 15 = 31. The low 32 bits of 99999999999 are
    // 1215752191, a believable positive number, which is why the token has to stay text: a cut
    // value would pass later range checks.
    const struct {
        const char* token;
        Node::Kind kind;
        double value;
    } cases[] = {
        {"1280", Node::Int, 1280},
        {"0x1F", Node::Int, 31},
        {"010", Node::Int, 8},
        {"+3", Node::Int, 3},
        {"-7", Node::Int, -7},
        {".5", Node::Real, 0.5},
        {"1e5", Node::Real, 1e5},
        {"0.", Node::Real, 0},
        {"-2.5e-3", Node::Real, -2.5e-3},
        {".Inf", Node::Real, HUGE_VAL},
        {"-.Inf", Node::Real, -HUGE_VAL},
        {"abc", Node::String, 0},
        {"d", Node::String, 0},
        {"99999999999", Node::String, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.token);
        const Node n = velmo::storage::scalarFromToken(c.token);
        EXPECT_EQ(n.kind, c.kind);
        if (n.isNumber()) {
            EXPECT_EQ(n.number(), c.value);
        }
    }
    // NaN is unequal to itself, so it cannot be a row of the table and needs isnan.
    EXPECT_TRUE(std::isnan(velmo::storage::scalarFromToken(".Nan").real));
    // A token that starts as a number but is not one is a parse error there too.
    for (const char* bad : {"12abc", "1.2.3", "2026-12-21", "-5x"})
        EXPECT_THROW(velmo::storage::scalarFromToken(bad), velmo::storage::FileError) << bad;
}

namespace {

// Runs `write` with writes past `bytes` bytes failing (EFBIG, "File too
// large"), as a full disk fails them part-way.
void withFileSizeLimit(rlim_t bytes, const std::function<void()>& write) {
    // The limit holds for the whole process, so the old one is kept and put back. `write` must not
    // throw, or the two restoring calls at the end would be skipped.
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    // Crossing the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, the write call fails with EFBIG instead and the writer can report it.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = before;
    // Lowers the soft limit alone. An ordinary process may raise that again up to the hard limit,
    // but could not undo a lowered hard limit.
    limited.rlim_cur = bytes;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    write();
    ::setrlimit(RLIMIT_FSIZE, &before);
    // Comes after the limit is lifted, so there is no moment with the low limit in force and the
    // signal deadly again.
    std::signal(SIGXFSZ, previous);
}

// Joins code and message into one string, such as "9006 could not write file:" and the rest, so a
// single prefix comparison checks both. A call that succeeds gives "no error", which matches none
// of the expected prefixes.
std::string errorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const cv::Exception& e) {
        return std::to_string(e.code) + " " + e.err;
    }
    return "no error";
}

}  // namespace

// The classic writers compose the file whole and write it staged: a failed
// write is an error with the system's reason and leaves an earlier file as
// it was; a file written is byte for byte what cv::FileStorage writes.
TEST(StoredFileWrites, FailedWritesAreErrorsAndKeepEarlierFiles) {
    TempDir dir;
    const struct {
        const char* name;
        std::function<void(const std::string&)> save;
        const char* failure;  ///< code and message up to the path
    } writers[] = {
        {"camera.txt", [](const std::string& p) { exampleCamera().saveToFile(p, false); },
         "9006 could not write file:"},
        {"camera.yml", [](const std::string& p) { exampleCamera().saveToFile(p, true); }, "9006 could not write file:"},
        {"camera.xml.gz", [](const std::string& p) { exampleCamera().saveToFile(p, true); },
         "9006 could not write file:"},
        {"board.yml", [](const std::string& p) { exampleBoard().saveToFile(p); }, "-2 cannot write board file '"},
        {"board.json", [](const std::string& p) { exampleBoard().saveToFile(p); }, "-2 cannot write board file '"},
    };
    for (const auto& w : writers) {
        SCOPED_TRACE(w.name);
        // On Linux /dev/full opens normally and fails each write with ENOSPC, so the error arises
        // while writing and not while opening.
        const std::string full = errorOf([&] { w.save("/dev/full"); });
        // rfind with position 0 can match at the very start and nowhere else, which makes it a
        // starts-with test.
        EXPECT_EQ(full.rfind(w.failure, 0), 0u) << full;
        EXPECT_NE(full.find("/dev/full"), std::string::npos) << full;
        EXPECT_NE(full.find("No space left on device"), std::string::npos) << full;

        const std::string path = dir.file(w.name), earlier(300, 'e');
        // The unnamed stream is destroyed at the end of this statement, so the 300 bytes are
        // flushed and the file closed before the limit applies.
        std::ofstream(path, std::ios::binary) << earlier;
        std::string cut;
        // The first 40 bytes may still be written, so the failure comes part-way through. errorOf
        // sits inside the limited call and catches the exception there, which lets the limit be
        // restored.
        withFileSizeLimit(40, [&] { cut = errorOf([&] { w.save(path); }); });
        EXPECT_EQ(cut.rfind(w.failure, 0), 0u) << cut;
        EXPECT_NE(cut.find("File too large"), std::string::npos) << cut;
        // A writer that opened the target directly would have truncated it by now. The old bytes
        // survive only when new content goes elsewhere first and replaces the file after it is
        // complete.
        EXPECT_EQ(bytesOf(path), earlier);
        // The staging file has .tmp- in its name and must be gone after a failure too.
        for (const auto& entry : fs::directory_iterator(fs::path(path).parent_path()))
            EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
    }
    // Written whole: the bytes cv::FileStorage itself writes.
    for (const char* name : {"camera.yml", "camera.xml", "camera.json"}) {
        SCOPED_TRACE(name);
        exampleCamera().saveToFile(dir.file(name), true);
        // The prefix leaves the ending alone, from which cv::FileStorage chooses the syntax.
        const std::string direct = dir.file(std::string("direct_") + name);
        {
            // The braces end the life of `fs` before the comparison; its destructor finishes the
            // document and closes the file. Without them the bytes read below could be incomplete.
            cv::FileStorage fs(direct, cv::FileStorage::WRITE);
            const CameraParameters c = exampleCamera();
            // The keys must come in the same order as in saveToFile, since the files are compared
            // as bytes and not as parsed values.
            fs << "image_width" << c.CamSize.width << "image_height" << c.CamSize.height;
            fs << "camera_matrix" << c.CameraMatrix << "distortion_coefficients" << c.Distorsion;
        }
        EXPECT_EQ(bytesOf(dir.file(name)), bytesOf(direct));
    }
}
