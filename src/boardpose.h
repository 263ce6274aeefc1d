#ifndef VELMO_BOARDPOSE_H
#define VELMO_BOARDPOSE_H

/// \file
/// Poses of boards of markers: BoardPoseOptions, BoardPose and BoardDetection.

#include <array>
#include <functional>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>

#include "board.h"
#include "camera.h"
#include "detector.h"
#include "pose.h"

namespace velmo {

/**
 * Settings of a board pose. The board's frame is its layout's (x right,
 * y down, z into the paper; see pose.h), in metres.
 */
struct BoardPoseOptions {
    /// Metres per layout unit of a board in pixels (BoardConfiguration::PIX),
    /// for example 0.001 for a layout drawn at one pixel per millimetre.
    /// Required for PIX; must stay 0 for a board in metres. Default 0.
    double metresPerPixel = 0;
    /// A detected marker belongs to the pose when each of its four corners
    /// reprojects within this many pixels. A marker farther off (misread,
    /// moved on the board, or a second print of an id elsewhere) is an
    /// outlier and does not pull the pose. Default 3 px.
    double inlierThreshold = 3.0;
};

/// Pose of a board, from the corners of the markers that agree with it.
struct BoardPose : PlanarPose {
    /// Indices into the detections given of the board markers the pose was
    /// solved from, ascending.
    std::vector<int> inliers;
    /// Indices of the board markers that were detected but disagree with the pose.
    std::vector<int> outliers;
    /// RMS reprojection error of the inliers' corners at the chosen pose, pixels.
    double rmsError = 0;
};

/**
 * Pose of a board from the detected markers. Detections whose id is not on
 * the board are ignored. Every detected board marker, the largest first,
 * proposes the board poses that its own four corners give; the proposal
 * that the most markers agree with (all four corners within
 * inlierThreshold after refinement on the agreeing markers) wins, and the
 * search ends once one holds more than half of them. The pose is solved
 * again from all corners of those markers (OpenCV's planar solver, both
 * solutions, refined), and the markers that agree with that pose are the
 * inliers. A fisheye camera is honoured as by estimateMarkerPose (the
 * corners corrected for the bent sides in the final solve).
 *
 * No board marker among the detections gives an empty pose. `imageSize` as
 * for estimateMarkerPose. Throws cv::Exception (cv::Error::StsBadArg) for a
 * board without unit, a PIX board without metresPerPixel, a metres board
 * with one, a board marker without exactly four corners or an
 * inlierThreshold that is not positive, and for corners that are not finite.
 *
 * The board functions keep no state and may be called from several threads at once.
 */
BoardPose estimateBoardPose(const std::vector<Detection>& detections, const BoardConfiguration& board,
                            const Camera& camera, cv::Size imageSize, const BoardPoseOptions& options = {},
                            const PreviousPose* previous = nullptr);

/// Image corners of every board marker at `pose` (through the lens, fisheye too), in board
/// order, each in reference order. `camera` must be the camera for the image.
std::vector<std::array<cv::Point2f, 4>> predictBoardMarkers(const BoardConfiguration& board, const Pose& pose,
                                                            const Camera& camera, const BoardPoseOptions& options = {});

/// Reads a marker inside an image quadrilateral: `quad` is where the marker
/// is expected (reference order), `allowedIds` the ids it may have. Returns
/// the marker with corners in pixels of `image`, or nothing.
using MarkerReader = std::function<std::optional<Detection>(
    const cv::Mat& image, const std::array<cv::Point2f, 4>& quad, const std::vector<int>& allowedIds)>;

/**
 * The default MarkerReader: warps the quadrilateral, with a margin of half
 * a marker on every side, into an upright square crop of 7 x 16 px per
 * marker and runs a velmo::Detector restricted to `allowedIds` on it, with
 * a few thresholds (window 7, 15 and 31 px) so that a blurred, dim or
 * shadowed marker is still read; corners are mapped back into the image.
 * Quadrilaterals outside the image, or under 8 px a side, give nothing.
 * Only the surround of the quadrilateral is warped; when it is wider or
 * higher than OpenCV's warp takes (32766 px), throws cv::Exception
 * (cv::Error::StsBadSize).
 */
std::optional<Detection> readMarkerInQuad(const cv::Mat& image, const std::array<cv::Point2f, 4>& quad,
                                          const std::vector<int>& allowedIds);

/// A board's markers in one image and its pose.
struct BoardDetection {
    /// The board markers: the detections given that are on the board, then
    /// those found by the search; sorted by id.
    std::vector<Detection> markers;
    /// Ids of the markers the search found.
    std::vector<int> foundIds;
    /// The pose from `markers` (indices in the pose refer to `markers`).
    BoardPose pose;
};

/**
 * Poses the board, then looks for each board marker that is not an inlier
 * at the place the pose predicts, with `reader` and the marker's own id as
 * the only allowed id; a marker read there whose corners lie within a
 * quarter of its side of the prediction is added, and the board is posed
 * again from all. So a board partly in shadow or blur still gives every
 * marker that can be read. `image` is the image the detections came from
 * (grey or BGR, 8 bit). Errors as estimateBoardPose.
 */
BoardDetection detectBoard(const cv::Mat& image, const std::vector<Detection>& detections,
                           const BoardConfiguration& board, const Camera& camera, const BoardPoseOptions& options = {},
                           const MarkerReader& reader = readMarkerInQuad, const PreviousPose* previous = nullptr);

}  // namespace velmo

#endif
