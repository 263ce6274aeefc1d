// Corners from the marker's four outer edges, located to a fraction of a
// pixel in the grey image: the corner method of the application detector.
#ifndef VELMO_DETAIL_EDGECORNERS_H
#define VELMO_DETAIL_EDGECORNERS_H

#include <array>

#include <opencv2/core.hpp>

namespace velmo {
namespace detail {

struct EdgeCornerOptions {
    /// Fits, each from the corners of the one before. Default 2.
    int passes = 2;
    /// Edge points per side at most (spread evenly). Default 32.
    int maxPointsPerSide = 32;
    /// Step of the profile samples along the normal, pixels. Default 0.25.
    double profileStep = 0.25;
    /// Lens model (3 x 3 camera matrix and distortion coefficients, OpenCV's
    /// order, single or double precision). When both are given, the edge
    /// points are undistorted before the line fits and the corners distorted
    /// back, so that the curved sides of a wide-angle image meet where the
    /// straight sides of the marker meet. Default none.
    cv::Mat cameraMatrix, distortion;
};

struct EdgeCorners {
    std::array<cv::Point2f, 4> corners{};  ///< refined, or the given ones when !refined
    bool refined = false;
    /// RMS distance of the edge points kept by the last pass's fits from their
    /// lines over the four sides, pixels (points left out as outliers not counted).
    double residualRms = 0;
    /// How wide the edges are across the sides, pixels: over every eighth of
    /// the last pass's edge points, the RMS of the spread of the point's rise
    /// about it (the sigma of a Gaussian blur, with the pixels' own spread;
    /// about 0.4 for a sharp edge), from the samples of its balancing window.
    double edgeWidth = 0;
};

/**
 * Refines the corners of a dark square on a light surround (a marker's
 * outer edge) given approximately, within about a third of a cell, in image
 * pixels, clockwise. Along each side, away from the corners, the edge is
 * located on profiles across it: the strongest dark-to-light rise, then the
 * point that splits the rise's area evenly over a window centred on it
 * (exact for an area-sampled or symmetrically blurred step). A line is
 * fitted to each side's points: first the line most of them agree on (a
 * consensus of lines through pairs of points, so that a stretch of points
 * moved a pixel or so by something dark against the side - a label, a
 * neighbouring square, a shadow - does not lean the start), then total
 * least squares with Huber weights from there, points beyond four robust
 * deviations left out; sides under 20 pixels skip the consensus. Before
 * the last fit, a side's points whose edge shows less than 0.9 of the
 * contrast of its clearest points are dropped: a label or a table a blur's
 * reach away dims the edge's light side and moves its points by up to half
 * a pixel. The corners are the intersections of neighbouring lines: the true
 * outer corners, without the half-pixel inset of contour corners.
 * With a lens model the fit is made in undistorted pixels (see options).
 * The given corners come back unchanged (refined false) when a side has too
 * few edge points, the lines meet outside the image or far from the given
 * corners, or the result is not a convex clockwise quadrilateral.
 */
EdgeCorners refineEdgeCorners(const cv::Mat& grey, const std::array<cv::Point2f, 4>& approximate,
                              const EdgeCornerOptions& options = EdgeCornerOptions());

}  // namespace detail
}  // namespace velmo

#endif
