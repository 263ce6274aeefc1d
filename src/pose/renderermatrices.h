#ifndef VELMO_POSE_RENDERERMATRICES_H
#define VELMO_POSE_RENDERERMATRICES_H

// The arithmetic of the renderer matrices and rigid transforms that the
// classic camera and marker records hand to OpenGL and Ogre.

#include <opencv2/core.hpp>

namespace velmo {
namespace detail {

/// The clip-space matrix of the 3x4 projection `cparam` for a viewport of
/// width x height and the clipping range, column-major into m[16]; column 2
/// of `cparam` is negated on the way (the OpenGL camera looks down -Z), and
/// rows are flipped upside down unless `invert`.
void clipMatrixOf(double cparam[3][4], int width, int height, double gnear, double gfar, double* m, bool invert);

/// Splits a 3x4 projection into an upper-triangular intrinsic part `cpara`
/// (cpara[2][2] = 1) and a rigid part `trans`, by Gram-Schmidt on the rows
/// from the last one up. Returns 0.
int decomposeProjection(double source[3][4], double cpara[3][4], double trans[3][4]);

/// Ogre's row-major projection from OpenGL's column-major one.
void glToOgreProjection(const double gl[16], double ogre[16]);

/// The 4x4 transform of rotation R (3 values: Rodrigues, 9: a matrix) and
/// translation T of the same depth (CV_64F or CV_32F; another depth gives an
/// empty matrix), converted to `forceType` unless -1. Throws cv::Exception
/// (StsUnmatchedFormats) for a translation of another depth or too short.
cv::Mat rigidTransform(const cv::Mat& R, const cv::Mat& T, int forceType);

/// Where the camera centre lies in the frame of the pose (Rvec, Tvec):
/// -R^T t. Throws cv::Exception (StsBadSize) unless both hold 3 values.
cv::Point3f cameraLocation(const cv::Mat& Rvec, const cv::Mat& Tvec);

}  // namespace detail
}  // namespace velmo

#endif
