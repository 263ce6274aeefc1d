/*
 * Checks exported marker poses, projection matrices and 4x4 rigid transforms against numbers
 * worked out separately. Builders turn literals into cameras and markers, the tests export these
 * into raw double arrays, and the array helpers turn the arrays back into matrices that are
 * compared with cv::Rodrigues results or pinhole arithmetic. Refusal tests fill the output arrays
 * with 42 beforehand, so that even a partial write shows. The tests share nothing but constants,
 * so their order does not matter.
 */
#include <cmath>
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>

#include "cameraparameters.h"
#include "cverror.h"
#include "marker.h"
#include "markerdetector.h"

using velmo::CameraParameters;
using velmo::Marker;

namespace {

// The default distortion is a vector of four zeros, not an empty matrix. A camera built with it
// must stay silent in the projection tests, which ties the warning to non-zero coefficients and
// not to the mere presence of a vector.
CameraParameters camera(double fx, double fy, double cx, double cy, cv::Size size,
                        cv::Mat distortion = cv::Mat::zeros(4, 1, CV_32F)) {
    return CameraParameters((cv::Mat_<double>(3, 3) << fx, 0, cx, 0, fy, cy, 0, 0, 1), distortion, size);
}

// Both vectors become 3x1 columns of float, the layout on which later at<float>(i) edits of a
// posed marker rely. The rotation r is a Rodrigues vector: its direction is the axis and its
// length the angle in radians.
Marker posed(cv::Vec3f r, cv::Vec3f t) {
    Marker m;
    m.Rvec = (cv::Mat_<float>(3, 1) << r[0], r[1], r[2]);
    m.Tvec = (cv::Mat_<float>(3, 1) << t[0], t[1], t[2]);
    return m;
}

// True when `line` is `text`, then digits (a source line number), then an end of line.
bool isTextAndLineNumber(const std::string& line, const std::string& text) {
    // The 2 stands for at least one digit plus the newline. This test must come first, since it
    // also guarantees that back() and the substr below have characters to work on. With text "ab
    // ", the line "ab \n" has 4 characters where 5 are needed and is refused.
    if (line.size() < text.size() + 2 || line.compare(0, text.size(), text) != 0 || line.back() != '\n') return false;
    // Cuts out what lies between the text and the newline. For text "ab " and line "ab 7\n" that
    // is substr(3, 5 - 3 - 1), the single character "7".
    const std::string number = line.substr(text.size(), line.size() - text.size() - 1);
    return number.find_first_not_of("0123456789") == std::string::npos;
}

// `call` must not let an exception out: GetCapturedStderr would be skipped, the capture would stay
// active, and GoogleTest accepts no second one while it does. Callers that expect an exception
// therefore catch it inside the lambda.
std::string captureStderr(const std::function<void()>& call) {
    testing::internal::CaptureStderr();
    call();
    return testing::internal::GetCapturedStderr();
}

// 4x4 matrix from a column-major array (OpenGL) or a row-major one (Ogre).
cv::Matx44d columnMajor(const double* a) { return cv::Matx44d(a).t(); }
// Matx takes its 16 values row by row, so a row-major array loads as it is, while the OpenGL array
// above needs the transpose. Element 12 of an OpenGL array then lands in row 0, column 3, the x
// translation.
cv::Matx44d rowMajor(const double* a) { return cv::Matx44d(a); }

// Rotation matrix of a unit quaternion (w, x, y, z).
cv::Matx33d quaternionRotation(const double* q) {
    // The formula does not normalise, so a quaternion of another length gives no rotation matrix.
    // For (0, 0, 0, 1) it gives diag(-1, -1, 1), a half turn about z. A quaternion and its
    // negative give the same matrix.
    const double w = q[0], x = q[1], y = q[2], z = q[3];
    return cv::Matx33d(1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y),  //
                       2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x),  //
                       2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y));
}

// Works in double, so the reference is more exact than the float vectors stored in a marker; the
// tolerances of the callers cover the difference.
cv::Matx33d rodrigues(cv::Vec3d r) {
    cv::Matx33d R;
    cv::Rodrigues(r, R);
    return R;
}

// Several entries lie close to a half turn, where the trace of a rotation is near -1 and a
// quaternion has a small w. The half turn about z in the Ogre export moves these spots: 3.14 about
// x becomes roughly diag(-1, 1, -1), no rotation becomes diag(-1, -1, 1), and -2.9 about z ends
// with a positive trace. Dropping an entry may leave a branch of the quaternion conversion
// untested.
const cv::Vec3f kRotations[] = {{0.1f, -0.2f, 0.3f}, {2.5f, 0.4f, -0.7f}, {0, 3.1f, 0.2f}, {-1.2f, 1.9f, 0.8f},
                                {3.14f, 0, 0},       {0, 0, -2.9f},       {0.f, 0.f, 0.f}};

}  // namespace

// ----- pose export -----------------------------------------------------------

TEST(PoseExport, UnsetPoseRaises9003AndWritesNothing) {
    Marker fresh;
    Marker oneTvec = posed({0, 0, 0}, {1, 2, 3});
    // One component of -999999 must be enough to make the pose count as unset. It is the last of
    // Tvec here and the first of Rvec below, so looking at Tvec's first component alone would miss
    // this case. The value is exact in float.
    oneTvec.Tvec.at<float>(2) = -999999;
    Marker oneRvec = posed({0, 0, 0}, {1, 2, 3});
    oneRvec.Rvec.at<float>(0) = -999999;
    for (const Marker* m : {&fresh, &oneTvec, &oneRvec}) {
        double mv[16], pos[3], q[4];
        std::fill(mv, mv + 16, 42.0);
        std::fill(pos, pos + 3, 42.0);
        std::fill(q, q + 4, 42.0);
        for (int which = 0; which < 2; ++which) {
            try {
                if (which == 0)
                    m->glGetModelViewMatrix(mv);
                else
                    m->OgreGetPoseParameters(pos, q);
                ADD_FAILURE() << "no exception";
            } catch (const cv::Exception& e) {
                EXPECT_EQ(e.code, 9003);
                EXPECT_EQ(e.err, "extrinsic parameters are not set");
                // Both exports must report this same name, whichever of them was called.
                EXPECT_EQ(e.func, "Marker::getModelViewMatrix");
            }
        }
        for (double v : mv) EXPECT_EQ(v, 42.0);
        for (double v : pos) EXPECT_EQ(v, 42.0);
        for (double v : q) EXPECT_EQ(v, 42.0);
    }
}

TEST(PoseExport, IdentityRotationExample) {
    const Marker m = posed({0, 0, 0}, {1, 2, 3});
    double mv[16], pos[3], q[4];
    m.glGetModelViewMatrix(mv);
    // Read the array in columns of four. The negated third row sits at indices 2, 6, 10 and 14 and
    // the translation at 12 to 14, so z = 3 appears as -3 at index 14.
    const double expected[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 1, 2, -3, 1};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(mv[i], expected[i]) << i;
    m.OgreGetPoseParameters(pos, q);
    // The Ogre pose is turned half round z, which changes the sign of x and y and keeps z.
    EXPECT_EQ(cv::Vec3d(pos[0], pos[1], pos[2]), cv::Vec3d(-1, -2, 3));
    EXPECT_EQ(cv::Vec4d(q[0], q[1], q[2], q[3]), cv::Vec4d(0, 0, 0, 1));  // the i = 2 fallback
}

// R is diag(-1, -1, 1) here and the export's own half turn cancels it, leaving the identity. The
// test also fixes the sign: w must be +1, although -1 would describe the same rotation. CV_PI as a
// float is off by about 9e-8, hence the tolerance.
TEST(PoseExport, HalfTurnAboutZGivesTheIdentityQuaternion) {
    const Marker m = posed({0, 0, static_cast<float>(CV_PI)}, {0, 0, 1});
    double pos[3], q[4];
    m.OgreGetPoseParameters(pos, q);
    EXPECT_NEAR(q[0], 1, 1e-6);
    EXPECT_NEAR(q[1], 0, 1e-6);
    EXPECT_NEAR(q[2], 0, 1e-6);
    EXPECT_NEAR(q[3], 0, 1e-6);
}

TEST(PoseExport, ModelViewIsTheRigidTransformWithTheThirdRowNegated) {
    for (const cv::Vec3f& r : kRotations) {
        const Marker m = posed(r, {0.3f, -0.2f, 1.5f});
        double mv[16];
        m.glGetModelViewMatrix(mv);
        const cv::Matx44d M = columnMajor(mv);
        const cv::Matx33d R = rodrigues(r);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) EXPECT_NEAR(M(i, j), (i == 2 ? -1 : 1) * R(i, j), 1e-6);
        // 0.3f differs from 0.3 by about 1.2e-8, so comparing with double literals needs this
        // small tolerance. The bottom row below involves no rounding and is compared exactly.
        EXPECT_NEAR(M(0, 3), 0.3, 1e-7);
        EXPECT_NEAR(M(1, 3), -0.2, 1e-7);
        EXPECT_NEAR(M(2, 3), -1.5, 1e-7);
        EXPECT_EQ(cv::Vec4d(M(3, 0), M(3, 1), M(3, 2), M(3, 3)), cv::Vec4d(0, 0, 0, 1));
    }
}

TEST(PoseExport, OgreOrientationIsTheHalfTurnedRotation) {
    for (const cv::Vec3f& r : kRotations) {
        const Marker m = posed(r, {0.3f, -0.2f, 1.5f});
        double pos[3], q[4];
        m.OgreGetPoseParameters(pos, q);
        SCOPED_TRACE(testing::Message() << r);
        EXPECT_NEAR(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3], 1, 1e-6);
        // Multiplying by the diagonal from the left negates the first two rows of R. Comparing
        // matrices and not quaternions lets q and -q both pass.
        const cv::Matx33d expected = cv::Matx33d::diag({-1, -1, 1}) * rodrigues(r);
        EXPECT_LT(cv::norm(quaternionRotation(q) - expected, cv::NORM_INF), 1e-5);
        // Exact on purpose: the expected values are the same float literals widened to double, so
        // the position may differ from Tvec in sign but not by rounding.
        EXPECT_EQ(cv::Vec3d(pos[0], pos[1], pos[2]), cv::Vec3d(-0.3f, 0.2f, 1.5f));
    }
}

// ----- projection matrices ---------------------------------------------------

TEST(Projection, ExampleCamera) {
    const CameraParameters cp = camera(500, 500, 320, 240, {640, 480});
    double p[16];
    cp.glGetProjectionMatrix({640, 480}, {640, 480}, p, 1, 100, false);
    // With fx = fy = 500 the scales are 2 * 500 / 640 and 2 * 500 / 480. The principal point (320,
    // 240) is the image centre, which makes the offsets at indices 8 and 9 zero. Clipping at 1 and
    // 100 gives -(100 + 1) / 99 and -2 * 100 * 1 / 99.
    const double expected[16] = {1000.0 / 640, 0, 0, 0,           0, -1000.0 / 480, 0, 0, 0, 0, -101.0 / 99,
                                 -1,           0, 0, -200.0 / 99, 0};
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(p[i], expected[i], 1e-12) << i;
    cp.glGetProjectionMatrix({640, 480}, {640, 480}, p, 1, 100, true);
    EXPECT_NEAR(p[5], 1000.0 / 480, 1e-12);
}

TEST(Projection, GeneralCameraTable) {
    // fx 700, fy 650, cx 300, cy 260 at 640x480, drawn at 800x600, clip 0.1..50.
    const double W = 800, H = 600, n = 0.1, f = 50;
    // Intrinsics scale with the output size, each axis by its own ratio, here 1.25 for both: fx =
    // 875, fy = 812.5, cx = 375, cy = 325. Index 0 is then 2 * 875 / 800 = 2.1875 and index 8 is 1
    // - 750 / 800 = 0.0625.
    const double fx = 700 * W / 640, fy = 650 * H / 480, cx = 300 * W / 640, cy = 260 * H / 480;
    const CameraParameters cp = camera(700, 650, 300, 260, {640, 480});
    for (bool invert : {false, true}) {
        double p[16];
        cp.glGetProjectionMatrix({640, 480}, {800, 600}, p, n, f, invert);
        // Inverting changes the sign of the two y terms, at indices 5 and 9, and leaves the other
        // elements alone. The off-centre cy makes index 9 non-zero, which the example camera
        // cannot show.
        const double e[16] = {2 * fx / W,
                              0,
                              0,
                              0,
                              0,
                              (invert ? 2 : -2) * fy / H,
                              0,
                              0,
                              1 - 2 * cx / W,
                              invert ? 1 - 2 * cy / H : 2 * cy / H - 1,
                              -(f + n) / (f - n),
                              -1,
                              0,
                              0,
                              -2 * f * n / (f - n),
                              0};
        for (int i = 0; i < 16; ++i) EXPECT_NEAR(p[i], e[i], 1e-9) << i << " invert " << invert;
    }
}

TEST(Projection, OutputSizeScalesLikeHalvedIntrinsics) {
    double scaled[16], halved[16];
    camera(500, 500, 320, 240, {640, 480}).glGetProjectionMatrix({640, 480}, {320, 240}, scaled, 1, 100);
    camera(250, 250, 160, 120, {320, 240}).glGetProjectionMatrix({320, 240}, {320, 240}, halved, 1, 100);
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(scaled[i], halved[i], 1e-12) << i;
}

TEST(Projection, DistortionOnlyWarns) {
    const CameraParameters plain = camera(500, 500, 320, 240, {640, 480});
    // The non-zero coefficient is the second of five, so a check of the first one alone would stay
    // silent.
    const CameraParameters distorted =
        camera(500, 500, 320, 240, {640, 480}, (cv::Mat_<float>(5, 1) << 0, 0.1f, 0, 0, 0));
    double a[16], b[16];
    EXPECT_EQ(captureStderr([&] { plain.glGetProjectionMatrix({640, 480}, {640, 480}, a, 1, 100); }), "");
    const std::string warning = captureStderr([&] {
        distorted.glGetProjectionMatrix({640, 480}, {640, 480}, b, 1, 100);
    });
    EXPECT_TRUE(isTextAndLineNumber(
        warning,
        "CameraParameters::glGetProjectionMatrix :: The camera has distortion coefficients src/cameraparameters "))
        << warning;
    // Exact equality, because distortion must not enter the matrix at all.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(a[i], b[i]) << i;
}

TEST(Projection, RefusedArgumentsRaise9100AndWriteNothing) {
    const CameraParameters good = camera(500, 500, 320, 240, {640, 480});
    CameraParameters invalidDistorted =
        camera(500, 500, 320, 240, {640, 480}, (cv::Mat_<float>(4, 1) << 0.1f, 0, 0, 0));
    // Makes the record invalid while its distortion stays non-zero. This case fixes the order of
    // the steps: the warning is printed first, then the exception is thrown.
    invalidDistorted.CamSize = cv::Size(-1, -1);
    struct Case {
        const CameraParameters* cp;
        cv::Size org, size;
        double gnear, gfar;
        std::string message;
        bool warns;
    } cases[] = {
        {nullptr, {640, 480}, {640, 480}, 1, 100, "invalid camera parameters", false},
        {&invalidDistorted, {640, 480}, {640, 480}, 1, 100, "invalid camera parameters", true},
        {&good, {0, 480}, {640, 480}, 1, 100, "invalid image size: a width or height is 0", false},
        {&good, {640, 480}, {640, 0}, 1, 100, "invalid image size: a width or height is 0", false},
        {&good, {640, 480}, {640, 480}, 5, 5, "invalid clipping range: gnear equals gfar", false},
    };
    // A null cp in the table selects this default-constructed record, which must count as invalid.
    const CameraParameters empty;
    for (const auto& c : cases) {
        const CameraParameters& cp = c.cp ? *c.cp : empty;
        double p[16];
        std::fill(p, p + 16, 42.0);
        for (int ogre = 0; ogre < 2; ++ogre) {
            const std::string err = captureStderr([&] {
                try {
                    if (ogre)
                        cp.OgreGetProjectionMatrix(c.org, c.size, p, c.gnear, c.gfar);
                    else
                        cp.glGetProjectionMatrix(c.org, c.size, p, c.gnear, c.gfar);
                    ADD_FAILURE() << "no exception";
                } catch (const cv::Exception& e) {
                    EXPECT_EQ(e.code, 9100);
                    EXPECT_EQ(e.err, c.message);
                    // The Ogre variant has to fail with the OpenGL function's name, as well as the
                    // same code and message.
                    EXPECT_EQ(e.func, "CameraParameters::glGetProjectionMatrix");
                }
            });
            EXPECT_EQ(!err.empty(), c.warns) << c.message;
        }
        for (double v : p) EXPECT_EQ(v, 42.0) << c.message;
    }
}

TEST(Projection, PixelsMapToNormalizedDeviceCoordinates) {
    const double fx = 610, fy = 590, cx = 330, cy = 235, W = 640, H = 480, n = 0.5, f = 20;
    const CameraParameters cp = camera(fx, fy, cx, cy, {640, 480});
    double p[16], mv[16];
    cp.glGetProjectionMatrix({640, 480}, {640, 480}, p, n, f);
    // With a zero pose the model-view matrix is diag(1, 1, -1, 1), so PM takes points given
    // directly in the camera frame, z forward.
    posed({0, 0, 0}, {0, 0, 0}).glGetModelViewMatrix(mv);
    const cv::Matx44d PM = columnMajor(p) * columnMajor(mv);
    for (cv::Vec3d X : {cv::Vec3d(0.1, -0.2, 2), cv::Vec3d(-0.5, 0.3, 1), cv::Vec3d(0, 0, n), cv::Vec3d(1, 1, f)}) {
        const cv::Vec4d clip = PM * cv::Vec4d(X[0], X[1], X[2], 1);
        // The pinhole projection in pixels. For (0.1, -0.2, 2), u = 610 * 0.05 + 330 = 360.5 and v
        // = 590 * -0.1 + 235 = 176, which map to about 0.1266 and 0.2667. Pixel v grows downwards
        // and device y upwards, hence the swapped sign.
        const double u = fx * X[0] / X[2] + cx, v = fy * X[1] / X[2] + cy;
        EXPECT_NEAR(clip[0] / clip[3], 2 * u / W - 1, 1e-12) << X;
        EXPECT_NEAR(clip[1] / clip[3], 1 - 2 * v / H, 1e-12) << X;
        // Depth is pinned on the two clipping planes: -1 at n and 1 at f. For points between them
        // the value is compared with itself.
        const double depth = X[2] == n ? -1 : X[2] == f ? 1 : clip[2] / clip[3];
        EXPECT_NEAR(clip[2] / clip[3], depth, 1e-12) << X;
    }
}

TEST(Projection, OgrePairGivesTheClipCoordinatesOfTheOpenGlPair) {
    const CameraParameters cp = camera(800, 780, 330, 250, {640, 480});
    for (bool invert : {false, true}) {
        double gl[16], ogre[16];
        cp.glGetProjectionMatrix({640, 480}, {1280, 960}, gl, 0.05, 30, invert);
        cp.OgreGetProjectionMatrix({640, 480}, {1280, 960}, ogre, 0.05, 30, invert);
        for (const cv::Vec3f& r : kRotations) {
            const Marker m = posed(r, {0.1f, -0.05f, 0.9f});
            double mv[16], pos[3], q[4];
            m.glGetModelViewMatrix(mv);
            m.OgreGetPoseParameters(pos, q);
            cv::Matx44d node = cv::Matx44d::eye();  // Ogre scene node: rotation, then position
            const cv::Matx33d R = quaternionRotation(q);
            for (int i = 0; i < 3; ++i) {
                for (int j = 0; j < 3; ++j) node(i, j) = R(i, j);
                node(i, 3) = pos[i];
            }
            // Ogre eye coordinates (-x, -y, z) are the OpenGL ones (x, y, -z) negated. The
            // products can agree only if the first three columns of the two projections differ in
            // sign too, so a pose from one pair must not be mixed with the projection of the
            // other.
            const cv::Matx44d glPair = columnMajor(gl) * columnMajor(mv), ogrePair = rowMajor(ogre) * node;
            for (cv::Vec4d X : {cv::Vec4d(0, 0, 0, 1), cv::Vec4d(0.05, 0.05, 0, 1), cv::Vec4d(-0.05, 0.02, 0.1, 1)}) {
                const cv::Vec4d a = glPair * X, b = ogrePair * X;
                // Compared before the division by w, so a pair that differs by a common factor or
                // sign fails even though its divided coordinates would match. The bound is
                // relative because clip values grow with the scene.
                EXPECT_LT(cv::norm(a - b), 1e-5 * cv::norm(a)) << r << " " << X;
            }
        }
    }
}

TEST(Projection, DeprecatedDetectorEntryPointForwards) {
    // Unequal focal lengths, an off-centre principal point, a halved output size and invert = true
    // make a dropped or swapped argument change the matrix.
    CameraParameters cp = camera(500, 520, 310, 250, {640, 480});
    double a[16], b[16];
    cp.glGetProjectionMatrix({640, 480}, {320, 240}, a, 0.1, 10, true);
    const std::string err = captureStderr([&] {
        velmo::MarkerDetector::glGetProjectionMatrix(cp, {640, 480}, {320, 240}, b, 0.1, 10, true);
    });
    EXPECT_TRUE(isTextAndLineNumber(err,
                                    "MarkerDetector::glGetProjectionMatrix . This a deprecated function. "
                                    "Use CameraParameters::glGetProjectionMatrix instead. src/markerdetector "))
        << err;
    for (int i = 0; i < 16; ++i) EXPECT_EQ(a[i], b[i]) << i;
}

// ----- rigid transforms ------------------------------------------------------

TEST(RigidTransform, Examples) {
    const cv::Mat expected = (cv::Mat_<double>(4, 4) << 1, 0, 0, 1, 0, 1, 0, 2, 0, 0, 1, 3, 0, 0, 0, 1);
    const cv::Mat rd = cv::Mat::zeros(3, 1, CV_64F), td = (cv::Mat_<double>(3, 1) << 1, 2, 3);
    const cv::Mat rf = cv::Mat::zeros(3, 1, CV_32F), tf = (cv::Mat_<float>(3, 1) << 1, 2, 3);
    struct Case {
        std::string name;
        cv::Mat R, T;
        // `force` is the requested output type, with -1 meaning the type of R; `type` is what must
        // come out.
        int force, type;
    } cases[] = {
        {"double", rd, td, -1, CV_64F},
        {"float", rf, tf, -1, CV_32F},
        {"float forced to double", rf, tf, CV_64F, CV_64F},
        {"double row translation", rd, td.t(), -1, CV_64F},
        {"float row translation", rf, tf.t(), -1, CV_32F},
        {"double rotation matrix", cv::Mat::eye(3, 3, CV_64F), td, -1, CV_64F},
    };
    for (const auto& c : cases) {
        const cv::Mat M = CameraParameters::getRTMatrix(c.R, c.T, c.force);
        ASSERT_EQ(M.type(), c.type) << c.name;
        cv::Mat d;
        // Brings float and double results to one type for cv::norm. Nothing is lost, since the
        // entries are small whole numbers, and the comparison can demand exactly 0.
        M.convertTo(d, CV_64F);
        EXPECT_EQ(cv::norm(d, expected, cv::NORM_INF), 0) << c.name;
    }
}

TEST(RigidTransform, RotationBlock) {
    const cv::Mat t = (cv::Mat_<double>(3, 1) << 0, 0, 0);
    // A quarter turn about z takes x to y, so the first column is (0, 1, 0). The cosine of CV_PI /
    // 2 is about 6e-17 and not 0, hence the tolerance.
    const cv::Mat quarter = CameraParameters::getRTMatrix((cv::Mat_<double>(3, 1) << 0, 0, CV_PI / 2), t, -1);
    const cv::Mat expected = (cv::Mat_<double>(3, 3) << 0, -1, 0, 1, 0, 0, 0, 0, 1);
    EXPECT_LT(cv::norm(quarter(cv::Rect(0, 0, 3, 3)), expected, cv::NORM_INF), 1e-12);

    const cv::Matx33d R = rodrigues({0.3, -0.4, 1.1});
    const cv::Mat M = CameraParameters::getRTMatrix(cv::Mat(R), t, -1);
    // A 3x3 rotation must come through unchanged; a detour over a rotation vector would leave
    // rounding errors.
    EXPECT_EQ(cv::norm(M(cv::Rect(0, 0, 3, 3)), cv::Mat(R), cv::NORM_INF), 0);
    // Nine values in a vector are the matrix row by row.
    const cv::Mat asVector = CameraParameters::getRTMatrix(cv::Mat(R).reshape(1, 9), t, -1);
    EXPECT_EQ(cv::norm(asVector(cv::Rect(0, 0, 3, 3)), cv::Mat(R), cv::NORM_INF), 0);
}

TEST(RigidTransform, UnsupportedTypes) {
    const cv::Mat t8 = cv::Mat::zeros(3, 1, CV_8U);
    // An unsupported rotation type gives an empty matrix and no exception, and asking for a valid
    // output type does not change that.
    EXPECT_TRUE(CameraParameters::getRTMatrix(cv::Mat::zeros(3, 1, CV_8U), t8, -1).empty());
    EXPECT_TRUE(CameraParameters::getRTMatrix(cv::Mat::zeros(3, 1, CV_8U), t8, CV_64F).empty());
    // R and T differ in depth here, yet the result is still empty, so the type of R is judged
    // before the match with T.
    EXPECT_TRUE(CameraParameters::getRTMatrix(cv::Mat::zeros(3, 1, CV_32S), t8, CV_32F).empty());
    // A translation that is not of the rotation's depth, or too short, is an error, never reinterpreted.
    for (const auto& [R, T] : {std::pair{cv::Mat(cv::Mat::zeros(3, 1, CV_64F)), cv::Mat(cv::Mat::zeros(3, 1, CV_32F))},
                               std::pair{cv::Mat(cv::Mat::zeros(3, 1, CV_32F)), cv::Mat(cv::Mat::zeros(3, 1, CV_64F))},
                               std::pair{cv::Mat(cv::Mat::zeros(3, 1, CV_64F)), cv::Mat(cv::Mat::zeros(2, 1, CV_64F))}})
        velmo_test::expectCvError([&] { CameraParameters::getRTMatrix(R, T, -1); }, cv::Error::StsUnmatchedFormats,
                                  "T_ must hold 3 values of the same depth as R_ (CV_64F or CV_32F)",
                                  "CameraParameters::getRTMatrix");
}

TEST(RigidTransform, CameraLocationIsTheCameraCentreInMarkerCoordinates) {
    for (const cv::Vec3f& r : kRotations) {
        const cv::Vec3f t(0.2f, -0.1f, 1.3f);
        // The transpose serves as the inverse because R is orthonormal. Without rotation the
        // centre is simply -t, here (-0.2, 0.1, -1.3).
        const cv::Vec3d expected = -(rodrigues(r).t() * cv::Vec3d(t));  // R X + t = 0
        const cv::Mat rvec = (cv::Mat_<float>(3, 1) << r[0], r[1], r[2]);
        const cv::Mat column = (cv::Mat_<float>(3, 1) << t[0], t[1], t[2]);
        // Row and column translations must give the same point.
        for (const cv::Mat& tvec : {column, cv::Mat(column.t())}) {
            const cv::Point3f c = CameraParameters::getCameraLocation(rvec, tvec);
            EXPECT_LT(cv::norm(cv::Vec3d(c.x, c.y, c.z) - expected), 1e-5) << r;
        }
    }
    EXPECT_THROW(CameraParameters::getCameraLocation(cv::Mat::zeros(3, 1, CV_32F), cv::Mat::zeros(2, 1, CV_32F)),
                 cv::Exception);
}
