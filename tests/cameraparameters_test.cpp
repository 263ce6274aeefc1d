/*
 * Checks the velmo::CameraParameters record and its two file formats with GoogleTest: first the
 * record in memory, then the plain text file, then the YAML/XML file. The tests build a camera
 * from a few numbers, save it or write a file by hand under a TempDir, read it back and compare
 * shape, type and values. Failure tests pin both the code and the text of the cv::Exception: 9000
 * for setParams and the constructor, 9005 for the text reader, 9006 for saving, 9007 for resize
 * and the YAML/XML reader. Several of them also compare the record with a copy taken before the
 * call, so leaving it untouched on failure is part of the contract.
 */
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "cameraparameters.h"
#include "cverror.h"
#include "tempdir.h"

using velmo::CameraParameters;
namespace fs = std::filesystem;

namespace {

using velmo_test::TempDir;

// Binary mode keeps line ends as they are on disk, so comparisons against expected text are exact.
// A file that is empty or cannot be opened gives an empty string, not an error.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Binary mode passes "\r\n", NUL and high bytes through unchanged, which the reader tests depend
// on. The stream closes on return, so the text is on disk before a test opens the file for
// reading.
void writeAll(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Runs `call`, expects a cv::Exception with this code and exact message.
void expectError(const std::function<void()>& call, int code, const std::string& message) {
    try {
        call();
        // ADD_FAILURE records the failure and lets the caller go on. An exception of another type
        // is not caught here and ends the test.
        ADD_FAILURE() << "no exception, expected: " << message;
    } catch (const cv::Exception& e) {
        // err holds the bare message. what() would add OpenCV's own formatting around it, so it
        // could not be compared exactly.
        EXPECT_EQ(e.code, code) << e.err;
        EXPECT_EQ(e.err, message);
    }
}

// Row-major 3x3 camera matrix in double. CameraParameters stores CV_32F, so passing this in
// exercises the conversion too.
cv::Mat pinhole(double fx, double fy, double cx, double cy) {
    return (cv::Mat_<double>(3, 3) << fx, 0, cx, 0, fy, cy, 0, 0, 1);
}

// fx 500, fy 500, cx 320, cy 240, distortion (0.1, -0.2, 0, 0), 640x480.
CameraParameters exampleCamera() {
    // The distortion is a 4x1 column here. The parentheses are needed because the commas belong to
    // OpenCV's initializer and would otherwise separate constructor arguments.
    return CameraParameters(pinhole(500, 500, 320, 240), (cv::Mat_<float>(4, 1) << 0.1f, -0.2f, 0, 0),
                            cv::Size(640, 480));
}

// The type and size checks come first because at<float> on a matrix of another type or shape would
// read wrong memory. A failing ASSERT leaves this helper but not the calling test. The zero
// entries and the bottom row are not compared.
void expectIntrinsics(const CameraParameters& cp, float fx, float fy, float cx, float cy) {
    ASSERT_EQ(cp.CameraMatrix.type(), CV_32FC1);
    ASSERT_EQ(cp.CameraMatrix.size(), cv::Size(3, 3));
    EXPECT_FLOAT_EQ(cp.CameraMatrix.at<float>(0, 0), fx);
    EXPECT_FLOAT_EQ(cp.CameraMatrix.at<float>(1, 1), fy);
    EXPECT_FLOAT_EQ(cp.CameraMatrix.at<float>(0, 2), cx);
    EXPECT_FLOAT_EQ(cp.CameraMatrix.at<float>(1, 2), cy);
}

// Flattens to one row of floats, so a row and a column vector with the same numbers compare equal;
// tests that care about the shape check size() separately. convertTo allocates a continuous
// matrix, which reshape needs in order to change the number of rows.
std::vector<float> values(const cv::Mat& m) {
    cv::Mat f;
    m.convertTo(f, CV_32F);
    f = f.reshape(1, 1);
    return std::vector<float>(f.begin<float>(), f.end<float>());
}

// Exact comparison with no tolerance. Size and type are tested before cv::norm, which throws when
// they differ, and two empty matrices of the same type count as equal without reaching it.
bool sameRecord(const CameraParameters& a, const CameraParameters& b) {
    auto same = [](const cv::Mat& x, const cv::Mat& y) {
        return x.size() == y.size() && x.type() == y.type() && (x.empty() || cv::norm(x, y, cv::NORM_INF) == 0);
    };
    return same(a.CameraMatrix, b.CameraMatrix) && same(a.Distorsion, b.Distorsion) && a.CamSize == b.CamSize;
}

// Exact text expected from saving exampleCamera() as text; cx stands before fy. The same text also
// serves as input that the YAML/XML reader must refuse.
const char* const kExampleText =
    "# Velmo 1.0 CameraParameters\n"
    "fx = 500\n"
    "cx = 320\n"
    "fy = 500\n"
    "cy = 240\n"
    "k1 = 0.1\n"
    "k2 = -0.2\n"
    "p1 = 0\n"
    "p2 = 0\n"
    "width = 640\n"
    "height = 480\n";

}  // namespace

// ----- the record ------------------------------------------------------------

TEST(CameraParameters, DefaultRecordIsEmptyAndInvalid) {
    CameraParameters cp;
    EXPECT_TRUE(cp.CameraMatrix.empty());
    EXPECT_TRUE(cp.Distorsion.empty());
    EXPECT_EQ(cp.CamSize, cv::Size(-1, -1));
    EXPECT_FALSE(cp.isValid());
}

// The matrices count by being present: an identity camera matrix and an all-zero distortion are
// enough. For the size, -1 in either dimension means unset, while 0x0 passes, so isValid() alone
// does not promise a size that resize can scale from.
TEST(CameraParameters, ValidityNeedsBothMatricesAndBothDimensions) {
    struct Case {
        bool camera, distortion;
        cv::Size size;
        bool valid;
    } cases[] = {{true, true, {640, 480}, true}, {false, true, {640, 480}, false}, {true, false, {640, 480}, false},
                 {true, true, {-1, 480}, false}, {true, true, {640, -1}, false},   {true, true, {0, 0}, true}};
    for (const auto& c : cases) {
        CameraParameters cp;
        if (c.camera) cp.CameraMatrix = cv::Mat::eye(3, 3, CV_32F);
        if (c.distortion) cp.Distorsion = cv::Mat::zeros(4, 1, CV_32F);
        cp.CamSize = c.size;
        EXPECT_EQ(cp.isValid(), c.valid) << c.camera << c.distortion << " " << c.size;
    }
}

TEST(CameraParameters, SetParamsConvertsToFloatAndKeepsTheVectorShape) {
    CameraParameters cp;
    // The inputs are double, and narrowing them gives the same floats as the 0.1f style literals,
    // so the exact comparison below holds.
    cp.setParams(pinhole(500, 510, 320, 240), (cv::Mat_<double>(1, 5) << 0.1, -0.2, 0.01, 0.02, 0.3),
                 cv::Size(640, 480));
    expectIntrinsics(cp, 500, 510, 320, 240);
    EXPECT_EQ(cp.Distorsion.type(), CV_32FC1);
    // cv::Size is width by height: Size(5, 1) means one row of five columns, the shape passed in.
    // The 6x1 column further down accordingly has Size(1, 6).
    EXPECT_EQ(cp.Distorsion.size(), cv::Size(5, 1));
    EXPECT_EQ(values(cp.Distorsion), (std::vector<float>{0.1f, -0.2f, 0.01f, 0.02f, 0.3f}));
    EXPECT_EQ(cp.CamSize, cv::Size(640, 480));
    EXPECT_TRUE(cp.isValid());

    // Integer inputs are converted as well, int for the camera matrix and bytes for the
    // distortion, and six coefficients are accepted.
    CameraParameters column(cv::Mat_<int>(pinhole(1, 1, 0, 0)), cv::Mat::zeros(6, 1, CV_8U), cv::Size(3, 2));
    EXPECT_EQ(column.Distorsion.size(), cv::Size(1, 6));
    EXPECT_EQ(column.Distorsion.type(), CV_32FC1);
}

TEST(CameraParameters, SetParamsRejectsWrongShapesAndChangesNothing) {
    // One argument is wrong per case, so the message shows which check fired. Three, eight and
    // zero coefficients are refused; elsewhere in these tests four, five and six are taken.
    struct Case {
        cv::Mat camera, distortion;
        std::string message;
    } cases[] = {
        {cv::Mat::eye(3, 4, CV_64F), cv::Mat::zeros(5, 1, CV_64F), "invalid input cameraMatrix"},
        {cv::Mat(), cv::Mat::zeros(5, 1, CV_64F), "invalid input cameraMatrix"},
        {cv::Mat::eye(3, 3, CV_64F), cv::Mat::zeros(3, 1, CV_64F), "invalid input distorsionCoeff"},
        {cv::Mat::eye(3, 3, CV_64F), cv::Mat::zeros(1, 8, CV_64F), "invalid input distorsionCoeff"},
        {cv::Mat::eye(3, 3, CV_64F), cv::Mat(), "invalid input distorsionCoeff"},
    };
    for (const auto& c : cases) {
        CameraParameters cp = exampleCamera();
        // This comparison works only because copying a record clones its matrices. With shared
        // buffers, a change made in place would show up in both and go unnoticed.
        const CameraParameters before = cp;
        expectError([&] { cp.setParams(c.camera, c.distortion, cv::Size(10, 10)); }, 9000, c.message);
        EXPECT_TRUE(sameRecord(cp, before)) << c.message;
        // The three-argument constructor must refuse the same inputs with the same code and
        // message as setParams.
        expectError([&] { CameraParameters(c.camera, c.distortion, cv::Size(10, 10)); }, 9000, c.message);
    }
}

// Copying a plain cv::Mat shares its buffer, so a copy made member by member would fail here. Both
// the copy constructor and the assignment have to clone.
TEST(CameraParameters, CopiesOwnTheirMatrices) {
    CameraParameters source = exampleCamera();
    CameraParameters copied(source);
    CameraParameters assigned;
    assigned = source;
    EXPECT_NE(assigned.CameraMatrix.data, source.CameraMatrix.data);
    EXPECT_NE(copied.Distorsion.data, source.Distorsion.data);

    source.CameraMatrix.at<float>(0, 0) = 1;
    source.Distorsion.at<float>(0) = 9;
    EXPECT_FLOAT_EQ(copied.CameraMatrix.at<float>(0, 0), 500);
    EXPECT_FLOAT_EQ(assigned.CameraMatrix.at<float>(0, 0), 500);
    EXPECT_FLOAT_EQ(copied.Distorsion.at<float>(0), 0.1f);
    EXPECT_FLOAT_EQ(assigned.Distorsion.at<float>(0), 0.1f);
    EXPECT_EQ(copied.CamSize, cv::Size(640, 480));

    // Assigning over a record whose matrix someone else holds leaves that holder alone.
    CameraParameters target = exampleCamera();
    // A second header on target's buffer. If assignment copied the new numbers into the existing
    // buffer, which has the right size and type for it, shared would change from 500 to 1. The
    // target therefore needs a new buffer.
    cv::Mat shared = target.CameraMatrix;
    CameraParameters other(pinhole(1, 2, 3, 4), cv::Mat::zeros(4, 1, CV_32F), cv::Size(1, 1));
    target = other;
    EXPECT_FLOAT_EQ(shared.at<float>(0, 0), 500);
    EXPECT_FLOAT_EQ(target.CameraMatrix.at<float>(0, 0), 1);

    // Self-assignment must keep the data; an assignment that released its own matrices before
    // copying would lose the fy of 2.
    CameraParameters& self = target;
    target = self;
    EXPECT_FLOAT_EQ(target.CameraMatrix.at<float>(1, 1), 2);
}

TEST(CameraParameters, ResizeScalesTheIntrinsicsAndTakesTheNewSize) {
    CameraParameters cp = exampleCamera();
    // Resizing to the current size has factor 1 on both axes and must leave the numbers alone.
    cp.resize(cv::Size(640, 480));
    expectIntrinsics(cp, 500, 500, 320, 240);

    // Both factors are 0.5: fx goes from 500 to 250, cx from 320 to 160 and cy from 240 to 120.
    // The distortion coefficients do not depend on the image size and stay the same.
    cp.resize(cv::Size(320, 240));
    expectIntrinsics(cp, 250, 250, 160, 120);
    EXPECT_EQ(cp.CamSize, cv::Size(320, 240));
    EXPECT_EQ(values(cp.Distorsion), (std::vector<float>{0.1f, -0.2f, 0, 0}));

    cp.resize(cv::Size(320, 240));  // already that size: nothing changes
    expectIntrinsics(cp, 250, 250, 160, 120);

    // Scaling starts from the current 320x240, not from the original size. The x factor is
    // 1280/320 = 4, giving fx 1000 and cx 640; the y factor is 480/240 = 2, giving fy 500 and cy
    // 240.
    cp.resize(cv::Size(1280, 480));  // the axes scale independently
    expectIntrinsics(cp, 1000, 500, 640, 240);
}

TEST(CameraParameters, ResizeRefusesRecordsItCannotScale) {
    CameraParameters empty;
    expectError([&] { empty.resize(cv::Size(10, 10)); }, 9007, "invalid object");
    CameraParameters noWidth = exampleCamera();
    // A width of 0 passes isValid() but offers no scale factor, since the old width is the
    // divisor. The call must be refused before the intrinsics are touched.
    noWidth.CamSize.width = 0;
    expectError([&] { noWidth.resize(cv::Size(10, 10)); }, 9007, "invalid object");
    expectIntrinsics(noWidth, 500, 500, 320, 240);
}

// ----- the text file ---------------------------------------------------------

TEST(CameraParametersText, WritesTheElevenLinesAndReadsThemBack) {
    TempDir dir;
    const std::string path = dir.file("camera.txt");
    // The second argument picks the format: false writes the text file, true the YAML/XML file.
    exampleCamera().saveToFile(path, false);
    EXPECT_EQ(readAll(path), kExampleText);

    CameraParameters read;
    read.readFromFile(path);
    expectIntrinsics(read, 500, 500, 320, 240);
    // The text reader returns the four coefficients as a 4x1 column. The YAML/XML reader returns a
    // 1x5 row, so the two results differ in shape even for the same camera.
    EXPECT_EQ(read.Distorsion.size(), cv::Size(1, 4));
    EXPECT_EQ(values(read.Distorsion), (std::vector<float>{0.1f, -0.2f, 0, 0}));
    EXPECT_EQ(read.CamSize, cv::Size(640, 480));
    EXPECT_TRUE(read.isValid());
}

// The text format loses precision: 1234567 is written as 1.23457e+06 and would be read back as
// 1234570. Scientific notation for very large and small values is part of the expected output.
TEST(CameraParametersText, FloatsKeepSixSignificantDigits) {
    TempDir dir;
    const std::string path = dir.file("camera.txt");
    CameraParameters cp(pinhole(1234567, 512.34567, 0.00001234, 99.9999999),
                        (cv::Mat_<float>(1, 5) << 1e-5f, 123456.7f, -0.5f, 2.f, 7.f), cv::Size(1, 2));
    cp.saveToFile(path, false);
    // A row vector is written in storage order like a column; k3 is not written.
    EXPECT_EQ(readAll(path),
              "# Velmo 1.0 CameraParameters\nfx = 1.23457e+06\ncx = 1.234e-05\nfy = 512.346\ncy = 100\n"
              "k1 = 1e-05\nk2 = 123457\np1 = -0.5\np2 = 2\nwidth = 1\nheight = 2\n");
}

TEST(CameraParametersText, SaveRefusesInvalidRecordsAndUnwritablePaths) {
    TempDir dir;
    const std::string path = dir.file("never.txt");
    CameraParameters empty;
    // The validity check has to come before the file is opened, in both formats; otherwise a
    // refused save would leave an empty file behind, or wipe an existing one.
    expectError([&] { empty.saveToFile(path, false); }, 9006, "invalid object");
    expectError([&] { empty.saveToFile(path, true); }, 9006, "invalid object");
    EXPECT_FALSE(fs::exists(path));

    // The parent directories do not exist and saving must not create them. Both formats report
    // this with the same message.
    const std::string unwritable = dir.file("missing/dir/camera.txt");
    expectError([&] { exampleCamera().saveToFile(unwritable, false); }, 9006, "could not open file:" + unwritable);
    const std::string unwritableYml = dir.file("missing/dir/camera.yml");
    expectError([&] { exampleCamera().saveToFile(unwritableYml, true); }, 9006, "could not open file:" + unwritableYml);
}

TEST(CameraParametersText, ReaderLineRules) {
    struct Case {
        std::string text;
        // Expected fx; 1 is the default when no line sets it, because the reader starts from an
        // identity camera matrix and four zero coefficients.
        float fx;
        cv::Size size;  // CamSize before reading is (7, 9)
    } cases[] = {
        {"", 1, {7, 9}},                                 // empty file: defaults, size kept
        {"fx=500\n", 1, {7, 9}},                         // key against "=" is not a key
        {"fx =500\n", 500, {7, 9}},                      // blank only before "="
        {"   fx   =   500   \n", 500, {7, 9}},           // several blanks, leading blanks
        {"fx = 500\nfx = 600\n", 600, {7, 9}},           // last value wins
        {"FX = 500\nfxx = 3\n", 1, {7, 9}},              // keys are exact and case-sensitive
        {"width = 64.9\nheight = -3.7\n", 1, {64, -3}},  // dimensions truncate toward zero
        {"width = 1e30\nheight = nan\n", 1, {7, 9}},     // no int value: ignored
        {"fx = 5e2", 500, {7, 9}},                       // no final newline
        {"fx = 500\r\nwidth = 8\r\n", 500, {8, 9}},      // CRLF lines
        {"fx = \nfx = abc\n", 1, {7, 9}},                // no number
        {"fx\n= 500\n", 1, {7, 9}},                      // a setting does not span lines
    };
    TempDir dir;
    const std::string path = dir.file("camera.txt");
    for (const auto& c : cases) {
        writeAll(path, c.text);
        CameraParameters cp;
        // A size no case writes in full, so a dimension that was kept can be told from one that
        // was read. Unlike the matrices, CamSize is not reset to a default by the reader.
        cp.CamSize = cv::Size(7, 9);
        cp.readFromFile(path);
        SCOPED_TRACE(c.text);
        expectIntrinsics(cp, c.fx, 1, 0, 0);
        EXPECT_EQ(cp.CamSize, c.size);
        EXPECT_EQ(values(cp.Distorsion), (std::vector<float>{0, 0, 0, 0}));
    }
}

TEST(CameraParametersText, ReaderIsSafeOnHostileFiles) {
    const std::string longKey(5000, 'k');
    const std::string padding(3000, ' ');
    std::string garbage;
    // Repeatable pseudo-binary data. 7919 is odd, so each run of 256 steps hits every byte value
    // once, NUL and newline included. The text thus breaks into many short lines, and the product
    // stays far below the int limit.
    for (int i = 0; i < 20000; ++i) garbage += static_cast<char>((i * 7919 + 13) % 256);
    // The longest line that counts has 1023 characters without its newline: 1015 blanks plus the 8
    // of "fx = 700". One more blank and the whole line is dropped, leaving fx at 1. In the NUL
    // case the explicit length 14 keeps the embedded zero byte in the string; the line is read up
    // to that byte, so fx is 9 and not 3.
    struct Case {
        std::string name, text;
        float fx;
    } cases[] = {
        {"overlong line", "fx = 500\n" + padding + "fx = 700\nfy = 3\n", 500},
        {"overlong line at the end without newline", "fx = 500\n" + padding + "fx = 700", 500},
        {"line of 1023 characters counts", std::string(1015, ' ') + "fx = 700\n", 700},
        {"line of 1024 characters is ignored", std::string(1016, ' ') + "fx = 700\n", 1},
        {"overlong key", longKey + " = 5\nfx = 600\n", 600},
        {"key of 19 characters", std::string(19, 'a') + " = 5\nfx = 600\n", 600},
        {"key ending in a known key", std::string(30, 'x') + "fx = 5\n", 1},
        {"binary garbage", garbage + "\nfx = 800\n", 800},
        {"nul bytes", std::string("fx = 9\0fx = 3\n", 14) + "cy = 2\n", 9},
    };
    TempDir dir;
    const std::string path = dir.file("hostile.txt");
    for (const auto& c : cases) {
        writeAll(path, c.text);
        CameraParameters cp;
        cp.readFromFile(path);
        EXPECT_FLOAT_EQ(cp.CameraMatrix.at<float>(0, 0), c.fx) << c.name;
    }
    // The overlong line is skipped whole: its tail is not a second line.
    writeAll(path, std::string(2000, 'z') + " fy = 3\n");
    CameraParameters cp;
    cp.readFromFile(path);
    EXPECT_FLOAT_EQ(cp.CameraMatrix.at<float>(1, 1), 1);
}

TEST(CameraParametersText, ReaderErrors) {
    TempDir dir;
    // The second path is the directory itself. Opening a directory as a stream can succeed on some
    // platforms, so it needs the same error as an absent file and must not read as an empty one.
    for (const std::string& path : {dir.file("absent.txt"), dir.file("")}) {
        CameraParameters cp = exampleCamera();
        const CameraParameters before = cp;
        expectError([&] { cp.readFromFile(path); }, 9005, "could not open file:" + path);
        EXPECT_TRUE(sameRecord(cp, before)) << path;
    }
}

// YAML lines have no "key =" form, so nothing is recognised and no error is raised. The result
// looks like that of an empty file; the size still at -1 is what lets a caller notice it through
// isValid().
TEST(CameraParametersText, ReaderIgnoresTheOtherFormat) {
    TempDir dir;
    const std::string path = dir.file("camera.yml");
    exampleCamera().saveToFile(path, true);
    CameraParameters cp;
    cp.readFromFile(path);
    expectIntrinsics(cp, 1, 1, 0, 0);
    EXPECT_EQ(cp.CamSize, cv::Size(-1, -1));
}

// ----- the YAML/XML file -----------------------------------------------------

TEST(CameraParametersXml, RoundTripsInBothSyntaxes) {
    TempDir dir;
    // OpenCV chooses the syntax from the file extension when writing, so the loop covers YAML and
    // XML with the same call.
    for (const char* name : {"camera.yml", "camera.xml", "camera.yaml"}) {
        const std::string path = dir.file(name);
        CameraParameters cp(pinhole(912.5, 911.25, 641.125, 362.5),
                            (cv::Mat_<double>(5, 1) << -0.21, 0.125, 7.8e-4, -4.9e-4, -0.138), cv::Size(1280, 720));
        cp.saveToFile(path, true);
        CameraParameters read;
        read.readFromXMLFile(path);
        SCOPED_TRACE(name);
        expectIntrinsics(read, 912.5f, 911.25f, 641.125f, 362.5f);
        // Written from a 5x1 column but read back as a 1x5 row: this reader normalises the shape.
        EXPECT_EQ(read.Distorsion.size(), cv::Size(5, 1));
        // Exact equality: the file has to carry enough digits to restore the same floats, unlike
        // the text format.
        EXPECT_EQ(values(read.Distorsion), values(cp.Distorsion));
        EXPECT_EQ(read.CamSize, cv::Size(1280, 720));
        EXPECT_TRUE(read.isValid());
    }
}

// Takes a camera through both formats. The text file yields four coefficients, and k3 is filled
// with 0 by the time the YAML file has been read.
TEST(CameraParametersXml, FourCoefficientsGetAZeroFifth) {
    TempDir dir;
    const std::string text = dir.file("camera.txt"), yml = dir.file("camera.yml");
    exampleCamera().saveToFile(text, false);
    CameraParameters fromText;
    fromText.readFromFile(text);
    fromText.saveToFile(yml, true);
    CameraParameters read;
    read.readFromXMLFile(yml);
    EXPECT_EQ(values(read.Distorsion), (std::vector<float>{0.1f, -0.2f, 0, 0, 0}));
}

TEST(CameraParametersXml, AcceptedVariants) {
    const std::string matrix =
        "camera_matrix: !!opencv-matrix\n   rows: 3\n   cols: 3\n   dt: d\n   data: [500., 0., 320., 0., 500., "
        "240., 0., 0., 1.]\n";
    // The reader always ends with five coefficients in these cases: eight are cut after the fifth,
    // four are padded with 0. Element types differ too (dt d, f and u), and the result is still
    // float. A missing width is accepted as 0, whereas a missing height is refused in the
    // rejection test below.
    struct Case {
        std::string name, body;
        cv::Size size;
        std::vector<float> distortion;
    } cases[] = {
        {"eight coefficients keep five",
         "image_width: 640\nimage_height: 480\n" + matrix +
             "distortion_coefficients: !!opencv-matrix\n   rows: 1\n   cols: 8\n   dt: f\n"
             "   data: [1, 2, 3, 4, 5, 6, 7, 8]\n",
         {640, 480},
         {1, 2, 3, 4, 5}},
        {"missing width reads as 0",
         "image_height: 480\n" + matrix +
             "distortion_coefficients: !!opencv-matrix\n   rows: 5\n   cols: 1\n   dt: d\n   data: [1, 2, 3, 4, 5]\n",
         {0, 480},
         {1, 2, 3, 4, 5}},
        {"keys in any order among foreign keys",
         "flags: 3\ndistortion_coefficients: !!opencv-matrix\n   rows: 4\n   cols: 1\n   dt: u\n   data: [1, 2, 3, 4]\n"
         "note: \"hello\"\nimage_height: 2\n" +
             matrix + "image_width: 3\n",
         {3, 2},
         {1, 2, 3, 4, 0}},
    };
    TempDir dir;
    const std::string path = dir.file("camera.yml");
    for (const auto& c : cases) {
        // OpenCV needs the %YAML header to recognise the format, so each body gets it here.
        writeAll(path, "%YAML:1.0\n---\n" + c.body);
        CameraParameters cp;
        cp.readFromXMLFile(path);
        SCOPED_TRACE(c.name);
        expectIntrinsics(cp, 500, 500, 320, 240);  // stored as doubles, read as CV_32F
        EXPECT_EQ(cp.CamSize, c.size);
        EXPECT_EQ(values(cp.Distorsion), c.distortion);
        EXPECT_EQ(cp.Distorsion.size(), cv::Size(5, 1));
    }
}

TEST(CameraParametersXml, RejectedFilesChangeNothing) {
    const std::string dist5 =
        "distortion_coefficients: !!opencv-matrix\n   rows: 5\n   cols: 1\n   dt: d\n   data: [1, 2, 3, 4, 5]\n";
    // These intrinsics differ from exampleCamera(), so a reader that stored the matrix before
    // finding bad dimensions or distortion would be caught by sameRecord.
    const std::string matrix33 =
        "camera_matrix: !!opencv-matrix\n   rows: 3\n   cols: 3\n   dt: d\n   data: [1, 0, 2, 0, 1, 3, 0, 0, 1]\n";
    const std::string sizes = "image_width: 640\nimage_height: 480\n";
    enum What { Camera, Dimensions, Distortion };
    // One part is bad per case and the others are valid, so the message names the check that
    // failed. The three-channel matrix has 3 rows and 3 columns with 27 numbers: testing the size
    // alone would let it through.
    struct Case {
        std::string name, body;
        What error;
    } cases[] = {
        {"camera matrix missing", sizes + dist5, Camera},
        {"camera matrix 3x4",
         sizes +
             "camera_matrix: !!opencv-matrix\n   rows: 3\n   cols: 4\n   dt: d\n   data: [1,0,2,0, 0,1,3,0, "
             "0,0,1,0]\n" +
             dist5,
         Camera},
        {"camera matrix 2x2",
         sizes + "camera_matrix: !!opencv-matrix\n   rows: 2\n   cols: 2\n   dt: d\n   data: [1, 0, 0, 1]\n" + dist5,
         Camera},
        {"camera matrix with three channels",
         sizes + "camera_matrix: !!opencv-matrix\n   rows: 3\n   cols: 3\n   dt: \"3d\"\n   data: [" +
             std::string("1,0,0, 0,1,0, 0,0,1, 1,0,0, 0,1,0, 0,0,1, 1,0,0, 0,1,0, 0,0,1") + "]\n" + dist5,
         Camera},
        {"missing height", "image_width: 640\n" + matrix33 + dist5, Dimensions},
        {"width -1", "image_width: -1\nimage_height: 480\n" + matrix33 + dist5, Dimensions},
        {"distortion missing", sizes + matrix33, Distortion},
        {"three coefficients",
         sizes + matrix33 +
             "distortion_coefficients: !!opencv-matrix\n   rows: 3\n   cols: 1\n   dt: d\n   data: [1, 2, 3]\n",
         Distortion},
    };
    TempDir dir;
    const std::string path = dir.file("camera.yml");
    for (const auto& c : cases) {
        writeAll(path, "%YAML:1.0\n---\n" + c.body);
        CameraParameters cp = exampleCamera();
        const CameraParameters before = cp;
        const std::string what = c.error == Camera       ? " does not contains valid camera matrix"
                                 : c.error == Dimensions ? " does not contains valid camera dimensions"
                                                         : " does not contains valid distortion_coefficients";
        SCOPED_TRACE(c.name);
        expectError([&] { cp.readFromXMLFile(path); }, 9007, "File :" + path + what);
        EXPECT_TRUE(sameRecord(cp, before));
    }
    // A file that does not exist is reported as lacking a camera matrix, not as a failure to open,
    // unlike in the text reader.
    const std::string absent = dir.file("absent.yml");
    CameraParameters cp;
    expectError([&] { cp.readFromXMLFile(absent); }, 9007,
                "File :" + absent + " does not contains valid camera matrix");
}

TEST(CameraParametersXml, MalformedFilesRaiseOpenCvErrors) {
    // These inputs make OpenCV's parser or its matrix reading fail. The two distortion cases also
    // have no camera_matrix, yet the expected error is "cannot be read": the distortion node must
    // be read before a missing camera matrix is reported. Reordering the reader would change the
    // message.
    struct Case {
        std::string name, file, text;
    } cases[] = {
        {"text parameter file", "camera.yml", kExampleText},
        {"binary garbage", "camera.xml", std::string("\x01\x02\xff\xfe garbage {[<", 16)},
        {"empty file", "camera.yml", ""},
        {"camera matrix not numeric", "camera.yml",
         "%YAML:1.0\n---\ncamera_matrix: !!opencv-matrix\n   rows: 3\n   cols: 3\n   dt: d\n   data: "
         "[a,b,c,d,e,f,g,h,i]\n"},
        {"camera matrix is a string", "camera.yml", "%YAML:1.0\n---\ncamera_matrix: \"hello\"\n"},
        {"distortion is a sequence", "camera.yml",
         "%YAML:1.0\n---\nimage_width: 1\nimage_height: 1\ndistortion_coefficients: [1, 2, 3, 4]\n"},
        {"distortion is a scalar", "camera.yml", "%YAML:1.0\n---\ndistortion_coefficients: 5\n"},
        {"data shorter than the matrix", "camera.yml",
         "%YAML:1.0\n---\ncamera_matrix: !!opencv-matrix\n   rows: 3\n   cols: 3\n   dt: d\n   data: [1, 2, 3]\n"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        const std::string path = dir.file(c.file);
        writeAll(path, c.text);
        CameraParameters cp = exampleCamera();
        const CameraParameters before = cp;
        SCOPED_TRACE(c.name);
        try {
            cp.readFromXMLFile(path);
            ADD_FAILURE() << "no exception";
        } catch (const cv::Exception& e) {
            EXPECT_EQ(e.code, 9007);
            // rfind with position 0 tests for a prefix. What follows is OpenCV's own wording,
            // which is left open because it can differ between OpenCV versions.
            EXPECT_EQ(e.err.rfind("File :" + path + " cannot be read: ", 0), 0u) << e.err;
            // The function name must be the reader's, so OpenCV's exception has to be caught and
            // raised anew, not passed through.
            EXPECT_EQ(e.func, "CameraParameters::readFromXMLFile");
        }
        EXPECT_TRUE(sameRecord(cp, before));
    }
    // A directory gets the same prefix but a fixed reason, so here the whole message can be
    // compared.
    CameraParameters cp;
    velmo_test::expectCvError([&] { cp.readFromXMLFile(dir.file("")); }, 9007,
                              "File :" + dir.file("") + " cannot be read: is a directory",
                              "CameraParameters::readFromXMLFile");
}

TEST(CameraParametersXml, ReadsRealCalibrationFiles) {
    struct Case {
        const char* file;
        float fx, fy, cx, cy;
        std::vector<float> distortion;
    } cases[] = {
        {"camera_5coef.yml",
         913.10261733604f,
         911.33934100892f,
         641.17815911513f,
         362.55410625707f,
         {-0.2129734634543764f, 0.12530033644301664f, 7.823217645331088e-04f, -4.9098341102202681e-04f,
          -0.13818661245144409f}},
        {"camera_rational.xml",
         913.10298339931f,
         911.33971081359f,
         641.17829105081f,
         362.55415610465f,
         {-0.21303425469348192f, 0.12693247262558507f, 7.8227698690130681e-04f, -4.9093982819790752e-04f,
          0.10235188377765515f}},
    };
    for (const auto& c : cases) {
        CameraParameters cp;
        // Both files must lie directly in the folder named by VELMO_TEST_DATA_DIR, or the read
        // ends in the camera matrix error.
        cp.readFromXMLFile(std::string(VELMO_TEST_DATA_DIR) + "/" + c.file);
        SCOPED_TRACE(c.file);
        expectIntrinsics(cp, c.fx, c.fy, c.cx, c.cy);
        EXPECT_EQ(cp.CamSize, cv::Size(1280, 720));
        // The coefficients must match the float literals exactly, while expectIntrinsics uses
        // EXPECT_FLOAT_EQ, which allows a difference of 4 ULPs.
        EXPECT_EQ(values(cp.Distorsion), c.distortion);
        EXPECT_TRUE(cp.isValid());
    }
}
