/*
 * Checks how a Camera is made, from a file, from a classic record or from bare values, and how it
 * is scaled to another image size. Small YAML texts are put together from a size block and a
 * distortion block, written to a temporary file and read back, so a single part can be spoilt or
 * left out. Refusals are held to their error code and to words of the message. The scaling tests
 * project points through the full and the scaled camera and compare pixels, then recover a known
 * pose from an image of half the size. The tests share no state, but file names are reused, so
 * each file must be read before the next is written.
 */
#include <cstdio>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>

#include "camera.h"
#include "cameraparameters.h"
#include "cverror.h"
#include "pose.h"

using velmo::Camera;

namespace {

std::string dataFile(const std::string& name) { return std::string(VELMO_TEST_DATA_DIR) + "/" + name; }

// The prefix keeps these files apart from those of other tests in the same temporary folder. The
// stream closes at the end of its statement, so the file is complete when the path is returned.
std::string tempFile(const std::string& name, const std::string& text) {
    const std::string path = testing::TempDir() + "camera_test_" + name;
    std::ofstream(path) << text;
    return path;
}

// A camera file in the sample's layout with the given matrix and distortion text.
std::string yamlCamera(const std::string& distortion,
                       const std::string& size = "image_width: 640\nimage_height: 480\n") {
    // An empty size or distortion text leaves those keys out of the file altogether, which is how
    // the cases of missing entries are made. fx is 500 and fy 510.
    return "%YAML:1.0\n---\n" + size +
           "camera_matrix: !!opencv-matrix\n   rows: 3\n   cols: 3\n   dt: d\n"
           "   data: [ 500., 0., 320., 0., 510., 240., 0., 0., 1. ]\n" +
           distortion;
}

// Gives a column of n different values, 0.01, 0.02 and so on. For n = 4 the data are 0.010000,
// 0.020000, 0.030000, 0.040000, since std::to_string writes six decimals. The row count comes from
// the same n, so the block is well formed even where the count itself is to be refused.
std::string distortionRows(int n) {
    std::string data;
    for (int i = 0; i < n; ++i) data += (i ? ", " : "") + std::to_string(0.01 * (i + 1));
    return "distortion_coefficients: !!opencv-matrix\n   rows: " + std::to_string(n) +
           "\n   cols: 1\n   dt: d\n   data: [ " + data + " ]\n";
}

}  // namespace

TEST(Camera, ReadsCalibrationFilesWithAllTheirCoefficients) {
    struct Case {
        std::string file;
        size_t coefficients;
        double fx, k1, lastNonZero;
        // In OpenCV's order k1, k2, p1, p2, k3, k4, k5, k6 index 4 is k3 and index 7 is k6. The
        // second lies beyond the five that the classic reader keeps, so a list cut short would
        // show.
        size_t lastNonZeroIndex;
    } cases[] = {
        {"camera_5coef.yml", 5, 9.1310261733604000e+02, -2.1297346345437640e-01, -1.3818661245144409e-01, 4},
        {"camera_rational.xml", 14, 9.1310298339931342e+02, -2.1303425469348192e-01, 2.5656231412446034e-01, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const Camera cam = Camera::fromFile(dataFile(c.file));
        EXPECT_EQ(cam.imageSize, cv::Size(1280, 720));
        // An ASSERT, because the coefficients are indexed below.
        ASSERT_EQ(cam.distortion.size(), c.coefficients);
        EXPECT_DOUBLE_EQ(cam.matrix(0, 0), c.fx);
        EXPECT_DOUBLE_EQ(cam.distortion[0], c.k1);
        EXPECT_DOUBLE_EQ(cam.distortion[c.lastNonZeroIndex], c.lastNonZero);

        // The classic reader keeps five; the camera of a classic record has those.
        velmo::CameraParameters classic;
        classic.readFromXMLFile(dataFile(c.file));
        const Camera fromClassic = Camera::fromClassic(classic);
        EXPECT_EQ(fromClassic.distortion.size(), 5u);
        // The tolerance allows for the classic record's single precision: between 256 and 512
        // neighbouring floats are about 0.00003 apart.
        EXPECT_NEAR(fromClassic.matrix(1, 2), cam.matrix(1, 2), 1e-3);
        EXPECT_EQ(fromClassic.imageSize, cam.imageSize);
    }
}

TEST(Camera, CoefficientCountsOfEveryModelAndBadFilesRefused) {
    // These are the lengths OpenCV accepts for a distortion vector that is not empty.
    for (int n : {4, 5, 8, 12, 14}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(Camera::fromFile(tempFile("n.yml", yamlCamera(distortionRows(n)))).distortion.size(),
                  static_cast<size_t>(n));
    }
    struct Bad {
        std::string name, text, inMessage;
    } bad[] = {
        {"six coefficients", yamlCamera(distortionRows(6)), "6 coefficients"},
        {"no distortion", yamlCamera(""), "distortion_coefficients"},
        {"no size", yamlCamera(distortionRows(5), ""), "image_width"},
        {"zero width", yamlCamera(distortionRows(5), "image_width: 0\nimage_height: 480\n"), "no area"},
        {"2x3 matrix",
         "%YAML:1.0\n---\nimage_width: 640\nimage_height: 480\ncamera_matrix: !!opencv-matrix\n   rows: 2\n"
         "   cols: 3\n   dt: d\n   data: [ 1., 0., 0., 0., 1., 0. ]\n" +
             distortionRows(5),
         "not 3x3"},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.name);
        // Each case overwrites the same file, so the path in the message is the same and only the
        // reason tells the cases apart.
        const std::string path = tempFile("bad.yml", b.text);
        try {
            Camera::fromFile(path);
            ADD_FAILURE() << "no exception";
        } catch (const cv::Exception& e) {
            EXPECT_EQ(e.code, cv::Error::StsParseError);
            EXPECT_NE(e.err.find(b.inMessage), std::string::npos) << e.err;
            EXPECT_NE(e.err.find(path), std::string::npos) << e.err;
        }
    }
    const std::string missing = testing::TempDir() + "no_such_camera.yml";
    // A missing file is reported with the same code as a damaged one, so callers need to handle
    // one kind of error for both.
    velmo_test::expectCvError([&] { Camera::fromFile(missing); }, cv::Error::StsParseError,
                              "camera file " + missing + " cannot be opened: no such file", "velmo::Camera::fromFile");
}

TEST(Camera, ClassicRecordOfSixCoefficientsBecomesTheRationalModel) {
    // Six coefficients are not a length OpenCV takes. The sixth, 0.2, is k4 of the rational model,
    // so the list has to grow to eight with k5 and k6 zero; cutting it to five would drop the 0.2.
    const velmo::CameraParameters classic(cv::Mat(cv::Matx33d(500, 0, 320, 0, 500, 240, 0, 0, 1)),
                                          (cv::Mat_<double>(6, 1) << 0.1, 0.01, 0, 0, 0.001, 0.2), cv::Size(640, 480));
    const Camera cam = Camera::fromClassic(classic);
    ASSERT_EQ(cam.distortion.size(), 8u);
    // The tolerance leaves room for 0.2 having passed through a float, which moves it by about
    // 3e-9.
    EXPECT_NEAR(cam.distortion[5], 0.2, 1e-7);
    EXPECT_EQ(cam.distortion[7], 0);
    velmo_test::expectCvError([] { Camera::fromClassic(velmo::CameraParameters()); }, cv::Error::StsBadArg,
                              "the classic camera record is not valid", "velmo::Camera::fromClassic");
}

// A resized image shows every scene point at (u + 0.5) s - 0.5; the scaled
// camera must project there, distortion included.
TEST(Camera, ScaledCameraProjectsWhereTheResizedImageShowsThePoint) {
    // At half size a point at u = 99.5 belongs at 100 * 0.5 - 0.5 = 49.5. Multiplying the
    // principal point by 0.5 alone would put everything a quarter of a pixel off, far more than
    // the 1e-9 allowed below.
    const Camera cam = Camera::fromFile(dataFile("camera_rational.xml"));
    // The third point lies on the optical axis, where distortion has no effect, so it tests the
    // principal point by itself.
    const std::vector<cv::Point3d> points = {{0.1, -0.05, 0.6}, {-0.3, 0.2, 1.0}, {0.0, 0.0, 2.0}, {0.25, 0.12, 0.5}};
    velmo::Pose identity;
    const std::vector<cv::Point2d> full = velmo::projectPoints(points, identity, cam);
    // 854x480 is not exactly 16:9: the factors are 0.6671875 across and 0.6666667 down. The
    // scaling must accept this rounding of the size and use a factor for each axis.
    for (cv::Size size : {cv::Size(640, 360), cv::Size(1920, 1080), cv::Size(854, 480)}) {
        SCOPED_TRACE(size);
        const Camera scaled = cam.scaledTo(size);
        EXPECT_EQ(scaled.imageSize, size);
        // The coefficients act on normalised coordinates, before the focal lengths, so they do not
        // change with the image size.
        EXPECT_EQ(scaled.distortion, cam.distortion);
        const double sx = static_cast<double>(size.width) / 1280, sy = static_cast<double>(size.height) / 720;
        const std::vector<cv::Point2d> small = velmo::projectPoints(points, identity, scaled);
        for (size_t i = 0; i < points.size(); ++i) {
            EXPECT_NEAR(small[i].x, (full[i].x + 0.5) * sx - 0.5, 1e-9);
            EXPECT_NEAR(small[i].y, (full[i].y + 0.5) * sy - 0.5, 1e-9);
        }
    }
}

TEST(Camera, PoseCallsScaleToTheImageOrRefuseAnotherAspectRatio) {
    const Camera cam = Camera::fromFile(dataFile("camera_5coef.yml"));
    // The marker seen in a half-size image, projected through the half-size camera.
    const Camera half = cam.scaledTo(cv::Size(640, 360));
    velmo::Pose truth;
    truth.rvec = cv::Vec3d(0.3, -0.2, 0.1);
    truth.tvec = cv::Vec3d(0.02, -0.01, 0.5);
    // Half the marker's side in metres, hence the side of 2 * h in the pose calls.
    const double h = 0.025;
    const std::vector<cv::Point2d> corners =
        velmo::projectPoints({{-h, -h, 0}, {h, -h, 0}, {h, h, 0}, {-h, h, 0}}, truth, half);
    velmo::Detection d;
    d.id = 3;
    for (int k = 0; k < 4; ++k) d.corners[k] = cv::Point2f(corners[k]);

    // The camera passed is the full-size one, though the corners come from the half-size one.
    // Without scaling, its doubled focal lengths would put the marker about twice as far away,
    // near 1 m instead of 0.5 m.
    const velmo::MarkerPose p = velmo::estimateMarkerPose(d, 2 * h, cam, cv::Size(640, 360));
    EXPECT_LT(cv::norm(p.pose().tvec - truth.tvec), 1e-4);
    EXPECT_LT(velmo::rotationDistanceDeg(p.pose(), truth), 0.05);

    try {
        // 640x480 is 4:3 and the camera's 1280x720 is 16:9, so this image cannot be a resized one
        // of that camera, and a guessed scale would give a wrong pose.
        velmo::estimateMarkerPose(d, 2 * h, cam, cv::Size(640, 480));
        ADD_FAILURE() << "no exception";
    } catch (const cv::Exception& e) {
        EXPECT_EQ(e.code, cv::Error::StsBadSize);
        EXPECT_NE(e.err.find("640x480"), std::string::npos) << e.err;
        EXPECT_NE(e.err.find("1280x720"), std::string::npos) << e.err;
    }
    velmo_test::expectCvError([&] { cam.scaledTo(cv::Size(0, 0)); }, cv::Error::StsBadSize,
                              "image size 0x0 has no area", "velmo::Camera::scaledTo");
}

TEST(Camera, InvalidValuesRefused) {
    const cv::Matx33d good(500, 0, 320, 0, 500, 240, 0, 0, 1);
    // Each case spoils one value and leaves the others valid, so the expected message can come
    // from that value only. NaN needs a case of its own because every ordered comparison with it
    // is false: a plain test for fy <= 0 would let it through.
    struct Case {
        std::string name;
        cv::Matx33d m;
        std::vector<double> k;
        cv::Size size;
        std::string message;
    } cases[] = {
        {"zero fx",
         cv::Matx33d(0, 0, 320, 0, 500, 240, 0, 0, 1),
         {},
         {640, 480},
         "camera matrix: fx and fy must be positive and finite"},
        {"NaN fy",
         cv::Matx33d(500, 0, 320, 0, NAN, 240, 0, 0, 1),
         {},
         {640, 480},
         "camera matrix: fx and fy must be positive and finite"},
        {"last row",
         cv::Matx33d(500, 0, 320, 0, 500, 240, 0, 0, 2),
         {},
         {640, 480},
         "camera matrix: the last row must be 0 0 1 and element (1, 0) 0"},
        {"three coefficients",
         good,
         {0, 0, 0},
         {640, 480},
         "distortion: 3 coefficients; OpenCV takes 0, 4, 5, 8, 12 or 14"},
        {"infinite coefficient", good, {0, INFINITY, 0, 0}, {640, 480}, "distortion: a coefficient is not finite"},
        {"no size", good, {}, {0, 480}, "image size 0x480 has no area"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The expected function name is that of the check, not of the constructor, so the
        // constructor must leave the refusal to it.
        velmo_test::expectCvError([&] { Camera(c.m, c.k, c.size); }, cv::Error::StsBadArg, c.message,
                                  "velmo::Camera::check");
    }
    // The counter-check: the matrix shared by the cases above is accepted, and so is an empty list
    // of coefficients.
    EXPECT_NO_THROW(Camera(good, {}, {640, 480}));
}
