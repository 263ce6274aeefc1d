#ifndef VELMO_DRAWING_H
#define VELMO_DRAWING_H

/// \file
/// Drawing of poses into images: a pose's axes and a board's outline.

#include <opencv2/core.hpp>

#include "board.h"
#include "boardpose.h"
#include "camera.h"
#include "pose.h"

namespace velmo {

/**
 * Draws the axes of a pose into a BGR image: x red, y green, z blue, each
 * `length` long (the unit of the pose's translation), projected through the
 * camera with its distortion. The pose frame's z points into the paper, so
 * the blue axis goes away from the viewer. Parts behind the camera are not
 * drawn. The camera is scaled to the image (Camera::forImage). Throws
 * cv::Exception (cv::Error::StsBadArg) for an image that is not 8-bit BGR
 * or a length that is not positive.
 */
void drawAxes(cv::Mat& image, const Camera& camera, const Pose& pose, double length, int thickness = 2);

/**
 * Draws the outline of a board at `pose` into a BGR image: the rectangle
 * around all its markers, in the plane of the board, its sides sampled so
 * that they bend as the lens bends them. Errors as drawAxes, and those of
 * the board's unit as estimateBoardPose.
 */
void drawBoardOutline(cv::Mat& image, const Camera& camera, const Pose& pose, const BoardConfiguration& board,
                      const BoardPoseOptions& options = {}, cv::Scalar colour = cv::Scalar(0, 255, 255),
                      int thickness = 2);

}  // namespace velmo

#endif
