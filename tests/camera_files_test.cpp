// Camera files in the layouts users bring: round trips for every layout and
// lens model, files as ROS, Kalibr and COLMAP write them, and damaged files.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "camera.h"
#include "camerafile.h"

namespace {

using velmo::Camera;
using velmo::CameraEntry;
using velmo::CameraFileFormat;
using velmo::LensModel;

// The macro is wrapped in a std::string first, so the + signs join strings; two bare literals
// could not be added.
std::string dataFile(const std::string& name) { return std::string(VELMO_TEST_DATA_DIR) + "/" + name; }

// Returns the full path so that a call can stand inside the reader's argument. The unnamed stream
// is destroyed at the end of its statement, which flushes and closes the file before the path is
// handed on; a named stream would still be open at the return. A file of the same name is
// overwritten, and a folder in the name must already exist, as colmap_in does for the COLMAP test.
std::string writeText(const std::string& name, const std::string& text) {
    const std::string path = testing::TempDir() + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// The constructor takes no model, so the model is set afterwards. The coefficients therefore have
// to pass the constructor's own count check first, which the four of a fisheye lens do.
Camera cameraOf(LensModel model, std::vector<double> k) {
    // The values carry many digits, and fx differs from fy, so a writer that rounds its numbers or
    // a reader that swaps the axes fails the exact comparisons below.
    Camera c(cv::Matx33d(712.3456789012345, 0, 401.1234567, 0, 714.98765432109, 298.7654321, 0, 0, 1), k,
             cv::Size(800, 600));
    c.model = model;
    return c;
}

// Only the principal point gets a tolerance, because a layout may shift it; with 0 EXPECT_NEAR
// asks for equality as well. The distortion vectors are compared with their lengths, so four
// coefficients that come back as five with a zero at the end count as a difference.
void expectSameCamera(const Camera& a, const Camera& b, double centreTolerance) {
    EXPECT_EQ(a.model, b.model);
    EXPECT_EQ(a.imageSize, b.imageSize);
    EXPECT_EQ(a.matrix(0, 0), b.matrix(0, 0));
    EXPECT_EQ(a.matrix(1, 1), b.matrix(1, 1));
    EXPECT_NEAR(a.matrix(0, 2), b.matrix(0, 2), centreTolerance);
    EXPECT_NEAR(a.matrix(1, 2), b.matrix(1, 2), centreTolerance);
    EXPECT_EQ(a.distortion, b.distortion);
}

}  // namespace

// Write, read back (told apart by content), same camera to the last bit
// the layout keeps; what a layout cannot hold is refused with the reason.
TEST(CameraFiles, EveryLayoutAndModelRoundTrips) {
    const Camera fiveCoefficients = cameraOf(LensModel::Standard, {-0.25, 0.0812345, 0.00123, -0.00087, 0.0156});
    const Camera fourCoefficients = cameraOf(LensModel::Standard, {-0.25, 0.0812345, 0.00123, -0.00087});
    const Camera rational = cameraOf(LensModel::Standard, {0.3, -0.1, 0.0005, -0.0005, 0.01, 0.55, -0.05, 0.02});
    const Camera fisheye = cameraOf(LensModel::Fisheye, {0.05, -0.02, 0.01, -0.004});
    // No coefficients must come back as no coefficients: a reader that filled in zeros would fail
    // the comparison of the vectors.
    const Camera noDistortion = cameraOf(LensModel::Standard, {});
    // A case with writable false is a pair of layout and lens that the writer has to refuse, such
    // as five coefficients for Kalibr or fourteen for ROS.
    struct Case {
        const char* name;
        CameraFileFormat format;
        Camera camera;
        bool writable;
    } cases[] = {
        {"opencv5", CameraFileFormat::OpenCV, fiveCoefficients, true},
        {"opencv8", CameraFileFormat::OpenCV, rational, true},
        {"opencvfisheye", CameraFileFormat::OpenCV, fisheye, true},
        {"ros5", CameraFileFormat::Ros, fiveCoefficients, true},
        {"ros8", CameraFileFormat::Ros, rational, true},
        {"rosfisheye", CameraFileFormat::Ros, fisheye, true},
        {"kalibr4", CameraFileFormat::Kalibr, fourCoefficients, true},
        {"kalibrfisheye", CameraFileFormat::Kalibr, fisheye, true},
        {"kalibr5", CameraFileFormat::Kalibr, fiveCoefficients, false},
        {"colmap0", CameraFileFormat::Colmap, noDistortion, true},
        {"colmap4", CameraFileFormat::Colmap, fourCoefficients, true},
        {"colmap5", CameraFileFormat::Colmap, fiveCoefficients, true},
        {"colmap8", CameraFileFormat::Colmap, rational, true},
        {"colmapfisheye", CameraFileFormat::Colmap, fisheye, true},
        {"ros14", CameraFileFormat::Ros, cameraOf(LensModel::Standard, std::vector<double>(14, 0.001)), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every layout gets the same ending, so the format can be recognised only from what is in
        // the file.
        const std::string path = testing::TempDir() + c.name + ".camera";
        CameraEntry entry;
        entry.camera = c.camera;
        if (!c.writable) {
            // After a refusal there is nothing to read back, hence the continue.
            EXPECT_THROW(velmo::writeCameraFile(path, {entry}, c.format), cv::Exception);
            continue;
        }
        velmo::writeCameraFile(path, {entry}, c.format);
        EXPECT_EQ(velmo::cameraFileFormat(path), c.format);
        // COLMAP's half-pixel shift rounds where the centre crosses a power of two.
        const double centre = c.format == CameraFileFormat::Colmap ? 1e-12 : 0;
        expectSameCamera(Camera::fromFile(path), c.camera, centre);
        // Both ways in are held to the same result: the single camera and the list of entries.
        // Here at(0) turns an empty list into an exception instead of an invalid access.
        expectSameCamera(velmo::readCameraFile(path).at(0).camera, c.camera, centre);
    }
}

TEST(CameraFiles, FilesAsTheToolsWriteThemAreRead) {
    // ROS camera_info, as camera_calibration_parsers writes it.
    const Camera ros = Camera::fromFile(dataFile("camera_files/ros_camera_info.yaml"));
    EXPECT_EQ(ros.imageSize, cv::Size(640, 480));
    // Exact comparison is right here: the decimal text in the file and the literal in the code
    // round to the same double if the reader parses correctly.
    EXPECT_EQ(ros.matrix(0, 0), 430.215550);
    EXPECT_EQ(ros.matrix(1, 2), 227.224800);
    EXPECT_EQ(ros.distortion, (std::vector<double>{-0.337586, 0.111612, -0.000218, -0.000030, 0}));
    const std::vector<CameraEntry> rosEntries = velmo::readCameraFile(dataFile("camera_files/ros_camera_info.yaml"));
    EXPECT_EQ(rosEntries.at(0).name, "narrow_stereo");
    // An ASSERT, since the next line indexes the list and must not run when it is shorter.
    ASSERT_EQ(rosEntries[0].matrices.size(), 2u);
    // cv::Size names the columns first, so this is a matrix of 3 rows and 4 columns.
    EXPECT_EQ(rosEntries[0].matrices[1].second.size(), cv::Size(4, 3));

    // Kalibr camchain: cameras chosen by name, the transform between them kept.
    const std::string camchain = dataFile("camera_files/kalibr_camchain.yaml");
    const std::vector<CameraEntry> kalibr = velmo::readCameraFile(camchain);
    ASSERT_EQ(kalibr.size(), 2u);
    EXPECT_EQ(kalibr[0].camera.matrix(0, 2), 367.215);
    EXPECT_EQ(kalibr[0].rostopic, "/cam0/image_raw");
    EXPECT_EQ(velmo::readCamera(camchain, "cam1").model, LensModel::Fisheye);
    ASSERT_EQ(kalibr[1].matrices.size(), 1u);
    EXPECT_EQ(kalibr[1].matrices[0].first, "T_cn_cnm1");
    EXPECT_EQ(kalibr[1].matrices[0].second.at<double>(0, 3), -0.1100741);
    const std::string again = testing::TempDir() + "camchain_again.yaml";
    // Writing the entries that were read and reading them again checks what a Camera alone does
    // not hold: the transform to the neighbouring camera and the list of overlaps.
    velmo::writeCameraFile(again, kalibr, CameraFileFormat::Kalibr);
    const std::vector<CameraEntry> back = velmo::readCameraFile(again);
    ASSERT_EQ(back.size(), 2u);
    // The infinity norm is the largest difference of any element, so 0 means that the two
    // transforms are identical.
    EXPECT_EQ(cv::norm(back[1].matrices[0].second, kalibr[1].matrices[0].second, cv::NORM_INF), 0);
    EXPECT_EQ(back[1].overlaps, std::vector<int>{0});
    EXPECT_THROW(velmo::readCamera(camchain, "cam7"), cv::Exception);

    // COLMAP: the principal point moves half a pixel; cameras chosen by id.
    const std::string colmap = dataFile("camera_files/colmap_cameras.txt");
    const std::vector<CameraEntry> cams = velmo::readCameraFile(colmap);
    ASSERT_EQ(cams.size(), 4u);
    // COLMAP has models with a single focal length; it has to arrive in both fx and fy.
    EXPECT_EQ(cams[0].camera.matrix(0, 0), cams[0].camera.matrix(1, 1));
    // COLMAP puts the centre of the first pixel at 0.5 and OpenCV at 0, so a centre of 1536 in the
    // file becomes 1535.5.
    EXPECT_EQ(cams[0].camera.matrix(0, 2), 1535.5);
    EXPECT_EQ(velmo::readCamera(colmap, "3").distortion, (std::vector<double>{-0.1, 0.02, 0.001, -0.0005}));
    EXPECT_EQ(velmo::readCamera(colmap, "4").model, LensModel::Fisheye);
}

// ROS's own parser (Debian's camera-calibration-parsers-tools: its convert
// program reads a camera_info file and writes it again with ROS's writer)
// takes the files we write, and we read what it writes back, to the bit.
TEST(CameraFiles, RosOwnParserReadsOursAndWeReadItsOwn) {
    const std::string convert = "/usr/lib/camera_calibration_parsers/convert";
    // The stream serves only to see whether the program can be opened. GTEST_SKIP leaves the test
    // at once, so nothing below runs without it.
    if (!std::ifstream(convert)) GTEST_SKIP() << convert << " is not installed (camera-calibration-parsers-tools)";
    const Camera cameras[] = {
        cameraOf(LensModel::Standard, {-0.2512345678901, 0.0812, 0.00123, -0.000456, 0.0101}),
        cameraOf(LensModel::Standard, {-0.3, 0.1, 0.0005, -0.0005, 0.01, 0.55, -0.05, 0.02}),
        cameraOf(LensModel::Fisheye, {0.05, -0.02, 0.01, -0.004}),
    };
    for (const Camera& camera : cameras) {
        SCOPED_TRACE(camera.distortion.size());
        const std::string ours = testing::TempDir() + "velmo_camera_info.yaml";
        const std::string theirs = testing::TempDir() + "ros_camera_info.yaml";
        // The output name is the same in each pass. Without the removal, a converter that wrote
        // nothing could pass on the file of an earlier run.
        std::remove(theirs.c_str());
        velmo::writeCameraFile(ours, {CameraEntry{"velmo_camera", camera, {}, {}, {}}}, CameraFileFormat::Ros);
        // The quotes keep a temporary folder with spaces in its name as one argument.
        const std::string command = convert + " '" + ours + "' '" + theirs + "' > /dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        EXPECT_EQ(velmo::cameraFileFormat(theirs), CameraFileFormat::Ros);
        const std::vector<CameraEntry> back = velmo::readCameraFile(theirs);
        ASSERT_EQ(back.size(), 1u);
        EXPECT_EQ(back[0].name, "velmo_camera");
        expectSameCamera(back[0].camera, camera, 0);
    }
}

// COLMAP itself (Debian's colmap: model_converter reads a text model and
// writes it again) takes our cameras.txt, and we read its own by id. The
// set-up does not install colmap: it brings ATLAS, which becomes the
// system's BLAS and LAPACK and moves the last digits of every pose.
TEST(CameraFiles, ColmapReadsOursAndWeReadItsOwn) {
    // The shell returns a non-zero status when it cannot find the command, which leads to the
    // skip.
    if (std::system("colmap help > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "colmap is not installed (apt-get install colmap to run this test)";
    // The ids are neither in order nor without gaps, so choosing by position instead of by id
    // would give the wrong camera for 7 and 3.
    const std::vector<CameraEntry> cameras = {
        {"1", cameraOf(LensModel::Standard, {-0.2512345678901, 0.0812, 0.00123, -0.000456}), {}, {}, {}},
        {"7", cameraOf(LensModel::Standard, {-0.3, 0.1, 0.0005, -0.0005, 0.01, 0.55, -0.05, 0.02}), {}, {}, {}},
        {"3", cameraOf(LensModel::Fisheye, {0.05, -0.02, 0.01, -0.004}), {}, {}, {}},
    };
    const std::string in = testing::TempDir() + "colmap_in", out = testing::TempDir() + "colmap_out";
    // Both folders start empty, so no file of an earlier run can be read as a result. They must
    // exist before writeText, whose stream creates no folders.
    ASSERT_EQ(std::system(("rm -rf '" + in + "' '" + out + "' && mkdir -p '" + in + "' '" + out + "'").c_str()), 0);
    velmo::writeCameraFile(in + "/cameras.txt", cameras, CameraFileFormat::Colmap);
    // A COLMAP text model is made of three files. Empty lists of images and points are enough for
    // a model that holds cameras only.
    writeText("colmap_in/images.txt", "");
    writeText("colmap_in/points3D.txt", "");
    const std::string command = "colmap model_converter --input_path '" + in + "' --output_path '" + out +
                                "' --output_type TXT > /dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    EXPECT_EQ(velmo::readCameraFile(out + "/cameras.txt").size(), cameras.size());
    for (const CameraEntry& entry : cameras) {
        SCOPED_TRACE(entry.name);
        // The half pixel is added on writing and taken off on reading, so the centre may differ in
        // its last bits; all else must be equal.
        expectSameCamera(velmo::readCamera(out + "/cameras.txt", entry.name), entry.camera, 1e-12);
    }
}

TEST(CameraFiles, MisspeltAndDamagedFilesGiveClearErrors) {
    // Some ROS releases wrote "distortion_coefficents".
    std::ifstream in(dataFile("camera_files/ros_camera_info.yaml"));
    // The extra parentheses around the first iterator keep the line from being parsed as a
    // function declaration.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // 23 is the length of the correctly spelt key. If the key were not in the file, find would
    // return npos and replace would throw, so the test cannot pass on unchanged text.
    text.replace(text.find("distortion_coefficients"), 23, "distortion_coefficents");
    EXPECT_EQ(Camera::fromFile(writeText("ros_misspelt.yaml", text)).distortion.size(), 5u);

    // The reason is a piece of text that the error message must contain, such as the unknown
    // model's name or the malformed number "500x".
    const struct {
        const char* name;
        const char* text;
        const char* reason;
    } bad[] = {
        {"ros_model",
         "image_width: 640\nimage_height: 480\ndistortion_model: weird\ncamera_matrix: {rows: 3, cols: 3, "
         "data: [1, 0, 1, 0, 1, 1, 0, 0, 1]}\ndistortion_coefficients: {rows: 1, cols: 0, data: []}\n",
         "weird"},
        {"ros_short",
         "image_width: 640\nimage_height: 480\ncamera_name: x\ncamera_matrix: {rows: 3, cols: 3, data: [1, 2]}\n",
         "rows x cols"},
        {"kalibr_omni", "cam0:\n  camera_model: omni\n  intrinsics: [1, 2, 3, 4, 5]\n", "omni"},
        {"kalibr_nan",
         "cam0:\n  camera_model: pinhole\n  intrinsics: [.nan, 2, 3, 4]\n  resolution: [10, 10]\n"
         "  distortion_model: radtan\n  distortion_coeffs: [0, 0, 0, 0]\n",
         "fx"},
        {"colmap_model", "# c\n1 PINHOLE 640 480 500 500\n", "PINHOLE takes 4"},
        {"colmap_number", "1 PINHOLE 640 480 500 500x 320 240\n", "500x"},
        {"deep",
         "a: "
         "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]"
         "]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]\n",
         ""},
    };
    // The COLMAP texts get the ending .yaml too, so their errors must come from the COLMAP reader
    // being chosen by content.
    for (const auto& b : bad) {
        SCOPED_TRACE(b.name);
        const std::string path = writeText(std::string(b.name) + ".yaml", b.text);
        try {
            velmo::readCameraFile(path);
            // Reached only when nothing was thrown. It records the failure without leaving the
            // loop, so the remaining cases still run.
            ADD_FAILURE() << "no exception";
        } catch (const cv::Exception& e) {
            EXPECT_EQ(e.code, cv::Error::StsParseError);
            // The message has to name the file as well as the reason, so that a user with several
            // camera files knows which one is damaged.
            EXPECT_NE(e.err.find(path), std::string::npos) << e.err;
            EXPECT_NE(e.err.find(b.reason), std::string::npos) << e.err;
        }
        EXPECT_THROW(Camera::fromFile(path), cv::Exception);
    }
}
