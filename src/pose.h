#ifndef VELMO_POSE_H
#define VELMO_POSE_H

#include <array>
#include <vector>

#include <opencv2/core.hpp>

#include "camera.h"
#include "detector.h"

namespace velmo {

/**
 * \file
 * Poses of markers (Pose, PlanarPose, estimateMarkerPose) and their frame.
 *
 * The pose frame of markers and boards alike: the frame of the printed
 * sheet as it lies in front of a reader, x to the right, y down, z into the
 * paper (right-handed). It is the frame of BoardConfiguration's corner
 * coordinates, so a board's layout is used as it is, and a marker is a
 * one-marker board centred on it: its corners are, in reference order
 * (top-left, top-right, bottom-right, bottom-left as printed),
 * (-s/2, -s/2, 0), (s/2, -s/2, 0), (s/2, s/2, 0), (-s/2, s/2, 0).
 * A marker facing the camera upright has the identity rotation, as the
 * camera frame is also x right, y down, z forward. Points above the paper
 * have negative z.
 *
 * The classic frame of Marker::calculateExtrinsics (x down the printed
 * marker, y to the right, z out of the paper) has the same origin;
 * X_pose = S X_classic with S = [0 1 0; 1 0 0; 0 0 -1] (S = S^-1), so
 * R_classic = R_pose S and t is the same (toClassicFrame).
 *
 * A pose maps a point X of the frame to the camera frame as R X + t, R the
 * rotation of rvec; t is in the unit of the given size (metres).
 *
 * The pose functions keep no state and may be called from several threads at once.
 */

/// One rigid pose and how well it explains the points it was solved from.
struct Pose {
    /// Rotation R as a rotation vector (axis times angle, radians; see
    /// cv::Rodrigues), from the pose frame to the camera frame.
    cv::Vec3d rvec;
    /// Translation t: the frame's origin in the camera frame, in the unit of
    /// the size the pose was solved with (metres).
    cv::Vec3d tvec;
    /// RMS reprojection error over those points, pixels.
    double reprojectionError = 0;
    /**
     * How uncertain the pose is: the covariance of its error e = (w, d),
     * a 6-vector, rotation first. The true rotation is exp([w]x) R, w a
     * small rotation vector in the camera frame (radians, about the
     * camera's x, y and z axes, applied after R: rotating the posed frame
     * about the camera's origin), and the true translation is t + d (d in
     * the camera frame, in the unit of t, metres). So rows and columns 0 to
     * 2 are radians, 3 to 5 metres, and a point X of the frame moves by
     * w x (R X) + d.
     *
     * It is the noise of the corners the pose was solved from carried
     * through the solver: with J the Jacobian of the corners' projections
     * by e (2N x 6, from cv::projectPoints) and C the corners' covariance,
     * (J'J)^-1 J'C J (J'J)^-1, which is sigma^2 (J'J)^-1 for independent
     * corners of standard deviation sigma. A corner found on the marker's
     * edges (Detection::sideResidual above 0) has the noise of the lines
     * fitted to its two sides, the edge points' noise estimated from the
     * side residual, so neighbouring corners are correlated; and each
     * side's ends may lie off the true side where the blur of the border's
     * inner edge reaches the windows that place the edge points (a border
     * few edge widths wide, Detection::edgeWidth), more so at an obtuse
     * corner than at an acute one: up to about 0.4 px, nothing beyond a
     * gap of three edge widths. Most of that pull is the same in every
     * marker seen at the same angles, so it is shared by the corners of a
     * board's markers and does not average out over them. Other corners
     * are taken as independent, with the standard deviation that the
     * pose's own reprojection errors give, sqrt(sum r^2 / (2N - 6)), at
     * least 0.05 pixels. Where the solution is the wrong one of two planar
     * solutions (see PlanarPose) the covariance describes the wrong one's
     * neighbourhood: it does not cover a flip. On renders with blur and
     * noise the true pose lies in the 95 % region (chi-square, 6 degrees of
     * freedom) of 95 % of marker poses and of board poses
     * (accuracy/pose_covariance), 89 to 99 % in every row of sizes and
     * tilts (markers of 30 px face-on or tilted by 60 degrees lose most of
     * their misses to flips). Zero for poses not
     * solved from corners (a default Pose) or from too few to fix all six.
     */
    cv::Matx66d covariance = cv::Matx66d::zeros();

    /// R, the 3 x 3 rotation matrix of rvec.
    cv::Matx33d rotation() const;
    /// [R t; 0 0 0 1].
    cv::Matx44d matrix() const;
};

/// The rotation S that takes classic-frame coordinates into the pose frame.
cv::Matx33d classicFrameToPoseFrame();
/// The same pose expressed in the classic marker frame (rotation R S).
Pose toClassicFrame(const Pose& pose);
/// Inverse of toClassicFrame.
Pose fromClassicFrame(const Pose& classic);

/// Angle between the rotations of two poses, degrees.
double rotationDistanceDeg(const Pose& a, const Pose& b);

/**
 * The solutions of a planar pose problem. A plane seen by a camera has up to
 * two poses that explain the points nearly alike (the second tilts the plane
 * the other way about the line of sight); near face-on, or for a small
 * marker, image noise can make the wrong one fit better.
 */
struct PlanarPose {
    /// One or two solutions, the smaller reprojection error first; empty
    /// when there was nothing to solve.
    std::vector<Pose> solutions;
    /// Best error divided by the second's, 0 to 1: near 0 the corners tell
    /// the two apart clearly, near 1 they cannot. 0 with one solution.
    double ambiguity = 0;
    /// Index of the solution to use: 0 unless a previous pose chose the other.
    int chosen = 0;

    /// True when there is no solution (pose() would throw).
    bool empty() const { return solutions.empty(); }
    /// solutions[chosen]; throws cv::Exception (cv::Error::StsError) when empty.
    const Pose& pose() const;
};

/**
 * A previous pose (of the same marker or board in the last video frame) may
 * decide between two ambiguous solutions: the one nearer the previous
 * rotation is chosen when its reprojection error exceeds the best's by at
 * most `tolerance` pixels. When it fits clearly worse, the image wins.
 */
struct PreviousPose {
    /// The pose of the last frame, in the same frame and unit as the new one.
    Pose pose;
    /// How much larger a reprojection error (pixels) the solution nearer
    /// `pose` may have and still be chosen. Default 1.
    double tolerance = 1.0;
};

/// Applies a previous pose to `planar` (sets `chosen`) as PreviousPose says.
void choosePreviousPose(PlanarPose& planar, const PreviousPose& previous);

/// The planar pose solutions of one marker (see estimateMarkerPose).
struct MarkerPose : PlanarPose {
    /// The marker's id, as detected; -1 in a default MarkerPose.
    int id = -1;
};

/**
 * Pose of one detected marker of side `markerSide` (metres, or any unit: t
 * comes out in it) from its four corners, by OpenCV's planar square solver
 * (cv::solvePnPGeneric, SOLVEPNP_IPPE_SQUARE); both solutions are refined by
 * Levenberg-Marquardt and sorted by reprojection error. Where the flipped
 * solution has no minimum of its own (strong perspective) and its
 * refinement ends at the other, it is kept as the solver gave it.
 *
 * Through a fisheye camera (LensModel::Fisheye) the corners are undistorted
 * with cv::fisheye for the planar solver, the refinement minimizes the
 * pixel errors through the lens, and, since the lens bends the marker's
 * sides, the corners (where straight lines fitted to the sides meet) are
 * corrected for the bend at the first pose before the pose is solved again.
 *
 * `imageSize` is the size of the image the corners come from; the camera is
 * scaled to it (Camera::forImage), and a size of another aspect ratio
 * throws cv::Exception. A side that is not positive and finite, or corners
 * that are not finite, throw cv::Exception (cv::Error::StsBadArg).
 */
MarkerPose estimateMarkerPose(const Detection& marker, double markerSide, const Camera& camera, cv::Size imageSize,
                              const PreviousPose* previous = nullptr);

/// estimateMarkerPose for every detection, in order.
std::vector<MarkerPose> estimateMarkerPoses(const std::vector<Detection>& markers, double markerSide,
                                            const Camera& camera, cv::Size imageSize);

/**
 * The corners of the quadrilateral whose sides lie `outward` pixels outside
 * those of `corners` (negative: inside): each side moved along its normal,
 * corners where the moved sides meet. CornerMethod::Lines corners come
 * from lines through the centres of the outermost dark pixels, half a pixel
 * inside the printed edge; outsetCorners(d.corners, 0.5) gives the edge's
 * corners, which calibration and the distance of a pose want. A degenerate
 * quadrilateral (parallel neighbouring sides) is returned unchanged.
 */
std::array<cv::Point2f, 4> outsetCorners(const std::array<cv::Point2f, 4>& corners, double outward);

/// Projects points of a posed frame into the image through the camera's
/// lens: cv::projectPoints, or cv::fisheye::projectPoints for a fisheye camera.
std::vector<cv::Point2d> projectPoints(const std::vector<cv::Point3d>& points, const Pose& pose, const Camera& camera);

}  // namespace velmo

#endif
