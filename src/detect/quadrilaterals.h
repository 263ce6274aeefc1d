#ifndef VELMO_DETAIL_QUADRILATERALS_H
#define VELMO_DETAIL_QUADRILATERALS_H

#include <cstdint>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "detect/candidate.h"
#include "detect/contours.h"

namespace velmo {
namespace detail {

/// What a contour must look like, besides its length, to be a candidate: its
/// simplification tolerance and the shortest side its polygon may have.
/// Default-constructed, the classic detector's rules.
struct QuadrilateralRules {
    /// cv::approxPolyDP's epsilon, as a fraction of the contour's length.
    double epsilonFraction = 0.05;
    /// Every side of the simplified polygon is longer than this, pixels.
    float minSide = 10;
    /// Above 0: a contour of n points must enclose at least this share of
    /// (n / 4)^2, the area of the upright square it would trace, to be
    /// simplified at all. A square at any turn encloses 1 to 2 times that, a
    /// square seen at 80 degrees about half; wiggly outlines of texture far
    /// less, and they are most of the contours when small markers are
    /// sought. 0 (the classic rule): no such test.
    double minAreaShare = 0;
};

/// The length range of the classic size bounds, fractions of the larger side
/// of the binary image: 4 x side x fraction, truncated and held within int
/// range.
ContourLengthRange contourLengthRange(cv::Size binarySize, float minFraction, float maxFraction);

/**
 * Every quadrilateral outline of `binary` (white = dark in the scene): the
 * contours (all of them, no nesting) whose length lies in `lengths` and that
 * isPlausibleQuadrilateral accepts after simplification to
 * rules.epsilonFraction of their length, corners made clockwise
 * (makeClockwise) with the contour reversed along with them, in contour
 * order, simplified exactly as cv::approxPolyDP simplifies
 * (simplifyClosedContour). `binary` is left as it is. The border following
 * (traceContours) and the polygon tests run on up to `maxThreads` threads
 * (0: teamFor's full team), with the same result for every count.
 */
std::vector<Candidate> findQuadrilaterals(const cv::Mat& binary, ContourLengthRange lengths,
                                          const QuadrilateralRules& rules = QuadrilateralRules(), int maxThreads = 0);

/// The second half of findQuadrilaterals: its candidates among `contours`,
/// as traceContours found them in a binary image of `binarySize` (contours
/// outside `lengths` may be empty). The contours taken move into their
/// candidates. The same result for every thread count, so that a caller may
/// trace on one thread and test the polygons on many.
std::vector<Candidate> quadrilateralsAmong(std::vector<std::vector<cv::Point>>& contours, cv::Size binarySize,
                                           ContourLengthRange lengths, const QuadrilateralRules& rules,
                                           int maxThreads = 0);
/// Twice the area the closed contour encloses, exactly: the absolute
/// shoelace sum that cv::contourArea takes in doubles, in integers (the
/// contours of texture are many, and the sum costs a fifth of OpenCV's call
/// on them). The contour's points lie in an image of `imageSize`; up to
/// 32768 pixels a side four terms are taken at a time.
int64_t twiceEnclosedArea(const std::vector<cv::Point>& contour, cv::Size imageSize);

/// A simplified contour that can be a marker's outline: four points, convex,
/// no side of `minSide` pixels or less.
bool isPlausibleQuadrilateral(const std::vector<cv::Point>& polygon, float minSide = 10);

/// Puts corners 0, 1, 2 in clockwise order as seen in the image (y down) by
/// exchanging corners 1 and 3; true when it did.
bool makeClockwise(Corners& corners);

/// True when the corners of a and b lie, position by position, less than 10
/// pixels apart on average.
bool nearCorners(const Corners& a, const Corners& b);

/// Every pair (i, j), i < j, of candidates with near corners, in order of i
/// and then j. All pairs are tested, in parallel for long lists on at most
/// `maxThreads` threads (0: teamFor's full team).
std::vector<std::pair<int, int>> nearPairs(const std::vector<Candidate>& candidates, int maxThreads = 0);

/// The near-pair rule: of the two candidates of each near pair (the inner
/// and outer outline of one thin border) the one with the smaller
/// wholePixelPerimeter goes, the first on a tie. A removed candidate still
/// takes part in its other pairs.
void removeSmallerOfNearPairs(std::vector<Candidate>& candidates, int maxThreads = 0);

/// True when every corner of a lies within `tolerance` pixels of the
/// corner of b at the same position, for some cyclic shift of b's corners.
bool sameQuadrilateral(const Corners& a, const Corners& b, float tolerance);

/// Appends to `into` the candidates of `more` (found in another binary image
/// of the same grey image) that are not the same quadrilateral as one of
/// `into` within `tolerance` pixels (sameQuadrilateral): one outline found at
/// two thresholds is read once. Order: `into`, then the new ones of `more`.
void appendDistinct(std::vector<Candidate>& into, std::vector<Candidate>&& more, float tolerance);

/// Corners and contours of candidates found on pyramid level `level` back
/// in pixels of the full image: times 2^level, plus level / 2 - 1/2 (contour
/// points truncated to whole pixels).
void scaleToFullResolution(std::vector<Candidate>& candidates, int level);

}  // namespace detail
}  // namespace velmo

#endif
