#include "pose/renderermatrices.h"

#include <cmath>

#include <opencv2/calib3d.hpp>

#include "support/errors.h"

namespace velmo {
namespace detail {

namespace {

double norm3(double a, double b, double c) { return std::sqrt(a * a + b * b + c * c); }

double dot3(double a1, double a2, double a3, double b1, double b2, double b3) { return a1 * b1 + a2 * b2 + a3 * b3; }

}  // namespace

// Composes the clip-space matrix of the intrinsic part of `cparam` with its
// rigid part, column-major into m. Column 2 of `cparam` is negated on the way:
// the OpenGL camera looks down -Z.
void clipMatrixOf(double cparam[3][4], int width, int height, double gnear, double gfar, double* m, bool invert) {
    double icpara[3][4], trans[3][4], p[3][3], q[4][4];
    for (int i = 0; i < 3; ++i) cparam[i][2] *= -1.0;
    decomposeProjection(cparam, icpara, trans);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) p[i][j] = icpara[i][j] / icpara[2][2];

    const double w = width, h = height;
    q[0][0] = 2.0 * p[0][0] / w;
    q[0][1] = 2.0 * p[0][1] / w;
    q[0][2] = 2.0 * p[0][2] / w - 1.0;
    q[0][3] = 0.0;
    q[1][0] = 0.0;
    q[1][1] = 2.0 * p[1][1] / h;
    q[1][2] = 2.0 * p[1][2] / h - 1.0;
    q[1][3] = 0.0;
    q[2][0] = 0.0;
    q[2][1] = 0.0;
    q[2][2] = (gfar + gnear) / (gfar - gnear);
    q[2][3] = -2.0 * gfar * gnear / (gfar - gnear);
    q[3][0] = 0.0;
    q[3][1] = 0.0;
    q[3][2] = 1.0;
    q[3][3] = 0.0;

    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 3; ++j)
            m[i + 4 * j] = q[i][0] * trans[0][j] + q[i][1] * trans[1][j] + q[i][2] * trans[2][j];
        m[i + 12] = q[i][0] * trans[0][3] + q[i][1] * trans[1][3] + q[i][2] * trans[2][3] + q[i][3];
    }
    if (!invert) {
        m[1] = -m[1];
        m[5] = -m[5];
        m[9] = -m[9];
        m[13] = -m[13];
    }
}

// Splits a 3x4 projection into an upper-triangular intrinsic part `cpara`
// (normalised to cpara[2][2] = 1) and a rigid part `trans`, by Gram-Schmidt
// on the rows from the last one up.
int decomposeProjection(double source[3][4], double cpara[3][4], double trans[3][4]) {
    double Cpara[3][4];
    const double sign = source[2][3] >= 0 ? 1.0 : -1.0;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) {
            Cpara[r][c] = sign * source[r][c];
            cpara[r][c] = 0.0;
        }

    cpara[2][2] = norm3(Cpara[2][0], Cpara[2][1], Cpara[2][2]);
    for (int j = 0; j < 4; ++j) trans[2][j] = Cpara[2][j] / cpara[2][2];

    cpara[1][2] = dot3(trans[2][0], trans[2][1], trans[2][2], Cpara[1][0], Cpara[1][1], Cpara[1][2]);
    double rem1 = Cpara[1][0] - cpara[1][2] * trans[2][0];
    double rem2 = Cpara[1][1] - cpara[1][2] * trans[2][1];
    double rem3 = Cpara[1][2] - cpara[1][2] * trans[2][2];
    cpara[1][1] = norm3(rem1, rem2, rem3);
    trans[1][0] = rem1 / cpara[1][1];
    trans[1][1] = rem2 / cpara[1][1];
    trans[1][2] = rem3 / cpara[1][1];

    cpara[0][2] = dot3(trans[2][0], trans[2][1], trans[2][2], Cpara[0][0], Cpara[0][1], Cpara[0][2]);
    cpara[0][1] = dot3(trans[1][0], trans[1][1], trans[1][2], Cpara[0][0], Cpara[0][1], Cpara[0][2]);
    rem1 = Cpara[0][0] - cpara[0][1] * trans[1][0] - cpara[0][2] * trans[2][0];
    rem2 = Cpara[0][1] - cpara[0][1] * trans[1][1] - cpara[0][2] * trans[2][1];
    rem3 = Cpara[0][2] - cpara[0][1] * trans[1][2] - cpara[0][2] * trans[2][2];
    cpara[0][0] = norm3(rem1, rem2, rem3);
    trans[0][0] = rem1 / cpara[0][0];
    trans[0][1] = rem2 / cpara[0][0];
    trans[0][2] = rem3 / cpara[0][0];

    trans[1][3] = (Cpara[1][3] - cpara[1][2] * trans[2][3]) / cpara[1][1];
    trans[0][3] = (Cpara[0][3] - cpara[0][1] * trans[1][3] - cpara[0][2] * trans[2][3]) / cpara[0][0];

    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) cpara[r][c] /= cpara[2][2];
    return 0;
}

void glToOgreProjection(const double gl[16], double ogre[16]) {
    // The OpenGL matrix times diag(-1, -1, -1, 1), stored row by row.
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 3; ++c) ogre[4 * r + c] = -gl[4 * c + r];
        ogre[4 * r + 3] = gl[12 + r];
    }
}

namespace {

size_t valueCount(const cv::Mat& m) { return m.total() * m.channels(); }

// Fills the 4x4 identity `matrix` (element type T) with the rotation R and
// the first three values of T_ in its last column.
template <typename T>
void fillRigidTransform(const cv::Mat& R, const cv::Mat& T_, cv::Mat& matrix) {
    cv::Mat R33 = matrix(cv::Rect(0, 0, 3, 3));
    if (R.total() == 3) {
        cv::Rodrigues(R, R33);
    } else if (R.total() == 9) {
        // Nine values are a 3x3 matrix row by row, whether shaped 3x3, 9x1 or 1x9.
        cv::Mat R3x3 = (R.isContinuous() ? R : R.clone()).reshape(R.channels(), 3);
        R3x3.copyTo(R33);
    }
    const cv::Mat t = T_.isContinuous() ? T_ : T_.clone();
    const T* tv = t.ptr<T>(0);
    for (int i = 0; i < 3; ++i) matrix.at<T>(i, 3) = tv[i];
}

}  // namespace

cv::Mat rigidTransform(const cv::Mat& R_, const cv::Mat& T_, int forceType) {
    cv::Mat Matrix;
    const bool isDouble = R_.type() == CV_64FC1, isFloat = R_.depth() == CV_32F;
    if (isDouble || isFloat) {
        // The translation is read as values of the rotation's type; anything
        // else would reinterpret its bytes.
        if (T_.depth() != R_.depth() || valueCount(T_) < 3)
            VELMO_THROW(cv::Error::StsUnmatchedFormats,
                        "T_ must hold 3 values of the same depth as R_ (CV_64F or CV_32F)",
                        "CameraParameters::getRTMatrix");
        if (isDouble) {
            Matrix = cv::Mat::eye(4, 4, CV_64F);
            fillRigidTransform<double>(R_, T_, Matrix);
        } else {
            Matrix = cv::Mat::eye(4, 4, CV_32F);
            fillRigidTransform<float>(R_, T_, Matrix);
        }
    }
    if (forceType == -1 || Matrix.empty()) return Matrix;
    cv::Mat converted;
    Matrix.convertTo(converted, forceType, 1, 0);
    return converted;
}

cv::Point3f cameraLocation(const cv::Mat& Rvec, const cv::Mat& Tvec) {
    if (valueCount(Rvec) != 3 || valueCount(Tvec) != 3)
        VELMO_THROW(cv::Error::StsBadSize, "Rvec and Tvec must hold 3 values each",
                    "CameraParameters::getCameraLocation");
    cv::Mat r, t;
    Rvec.convertTo(r, CV_32F);
    Tvec.convertTo(t, CV_32F);
    t = t.reshape(1, 1);  // a 3x1 and a 1x3 translation are read alike
    cv::Mat m33;
    cv::Rodrigues(r, m33);
    cv::Mat m44 = cv::Mat::eye(4, 4, CV_32F);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) m44.at<float>(i, j) = m33.at<float>(i, j);
        m44.at<float>(i, 3) = t.at<float>(0, i);
    }
    // The inverse maps camera to marker coordinates; its translation column is
    // where the camera centre lies in the marker frame (-R^T t).
    const cv::Mat inverse = m44.inv(cv::DECOMP_LU);
    return cv::Point3f(inverse.at<float>(0, 3), inverse.at<float>(1, 3), inverse.at<float>(2, 3));
}

}  // namespace detail
}  // namespace velmo
