#ifndef VELMO_DETECT_PIPELINE_H
#define VELMO_DETECT_PIPELINE_H

// The detection pipeline that both detectors run: grey image -> candidates
// -> reading -> corners -> filters. Each detector translates its own
// settings into a PipelineSettings record and the pipeline's markers back
// into its own results; what differs between them is data here, not code.

#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "codes/codebook.h"
#include "detect/candidate.h"
#include "detect/candidatereading.h"
#include "detect/trustrules.h"

namespace velmo {
namespace detail {

/// How one search window turns the grey image into a binary image (white =
/// dark in the scene).
struct Binarization {
    enum class Method {
        Fixed,     ///< white where grey <= threshold
        Adaptive,  ///< white more than `constant` below the mean of a `threshold` window (thresholdAdaptive)
        Canny,     ///< white on the Canny edges
        Blank      ///< nothing white (a method the caller does not know)
    };
    Method method = Method::Adaptive;
    double threshold = 7;  ///< Fixed: grey level; Adaptive: window side (made odd, see adaptiveBlockSize)
    double constant = 7;   ///< Adaptive only
    bool erode = false;    ///< one 3 x 3 erosion of the binary image afterwards
};

/// The image a search window binarizes.
enum class Reduction {
    /// The grey image itself.
    None,
    /// cv::pyrDown `level` times. Size bounds are fractions of the reduced
    /// image, polygon rules unscaled, and candidates come back to full size
    /// with scaleToFullResolution, as the classic pyramid works.
    Pyramid,
    /// 2 x 2 means once (level 1): the full image's bounds scaled down, and
    /// contours brought back at one point per full-size boundary pixel.
    HalfMeans
};

struct SearchWindow {
    Binarization binarization;
    Reduction reduction = Reduction::None;
    int level = 0;  ///< times halved (0 with Reduction::None)
};

/// Which outlines become candidates.
struct CandidateBounds {
    /// Marker side: above 1 in pixels (outline of more than 2.5 x min and
    /// fewer than 4 x max + 4 points), in (0, 1] a fraction of the larger
    /// image side L (more than 4 L min and fewer than 4 L max points).
    double minSide = 0.04, maxSide = 0.5;
    /// Every side of the simplified polygon longer than this, full-size pixels.
    double minPolygonSide = 10;
    /// See QuadrilateralRules::minAreaShare; 0: no area test.
    double minAreaShare = 0;
};

/// Of two candidates with near corners (nearCorners), such as the inner and
/// outer outline of one border:
enum class NearPairRule {
    ReadBoth,         ///< both are read; the filters decide
    LargerPerWindow,  ///< the larger is kept, in each window's own pixels, before reading
    LargerOfAll       ///< the larger is kept, once the windows' candidates are joined
};

/// How a candidate is read.
struct Reader {
    enum class Kind {
        View,      ///< a canonical view, identified by `identify`
        GreyCells  ///< cells sampled in the grey image, decoded against `codebook`
    };
    Kind kind = Kind::View;
    IdFunction identify;  ///< View: -1 for no marker
    int viewSize = 56;    ///< View; GreyCells: the view of a small candidate's second read
    /// Candidates of fewer than kFittedReadMaxOutline outline points are read
    /// from the bilinear view of their line-fitted outline (View), or read so
    /// a second time when their grey cells look like a marker but decode to
    /// no id (GreyCells).
    bool fittedSmall = false;
    std::shared_ptr<const Codebook> codebook;  ///< GreyCells
    int maxCorrectedCells = 0;                 ///< GreyCells
};

/// Outlines of fewer points (markers under about 40 px) are the small ones
/// of Reader::fittedSmall.
constexpr size_t kFittedReadMaxOutline = 160;

enum class CornerPlacement {
    None,    ///< the polygon's corners
    Harris,  ///< the gradient refiner (stepCornersOnGradients) on all markers' corners
    Subpix,  ///< cv::cornerSubPix on all markers' corners
    Lines,   ///< line fit to each side's outline, through the camera when it has one
    Edges    ///< lines fitted to sub-pixel edge points (refineEdgeCorners)
};

struct PipelineSettings {
    std::vector<SearchWindow> windows{SearchWindow()};
    CandidateBounds bounds;
    NearPairRule nearPairs = NearPairRule::LargerPerWindow;
    Reader reader;
    /// A read marker is reported with a margin of at least this and, when
    /// the list is not empty, an id of the list.
    double minMargin = 0;
    std::vector<int> allowedIds;
    /// Ids whose code repeats under a turn (isTurnAmbiguous) are not reported.
    bool refuseTurnAmbiguous = false;
    /// Ids whose code is its own mirror image (isMirrorAmbiguous) are not reported.
    bool refuseMirrorAmbiguous = false;
    /// What a read must show of a square's shape to be reported.
    ShapeRules shape;
    CornerPlacement corners = CornerPlacement::Lines;
    /// No corner closer to the image border: at 1 or more pixels, in (0, 1)
    /// a fraction of the width (left, right) and height (top, bottom)
    /// truncated to whole pixels, 0 no band.
    double borderDistance = 0.01;
    /// Camera for the line fit (both or neither), CV_32F or CV_64F.
    cv::Mat cameraMatrix, distortion;
    /// Threads of one run: 0 all cores, 1 the calling thread alone (OpenCV's
    /// own calls included), n at most n.
    int threads = 0;
    /// Named in the errors of the run.
    const char* function = "velmo::detect";
    /// Fill PipelineResult::refused (for a debug output).
    bool keepRefusals = false;
};

/// The images of one run. A caller that keeps them between runs (the
/// classic detector does) passes its own; their buffers are reused.
struct PipelineImages {
    cv::Mat& grey;     ///< the grey image (the input itself when it is grey)
    cv::Mat& binary;   ///< the first window's binary image
    cv::Mat& reduced;  ///< the first window's pyramid image, with Reduction::Pyramid
    cv::Mat& eroded;   ///< scratch of the erosion
};

/// A candidate read as a marker, corners in reference order (the marker's
/// top-left corner as printed first, then clockwise).
struct FoundMarker {
    int id;
    int rotations;
    double margin;
    int contourPoints;
    Corners corners;
    bool onEdges = false;  ///< corners already found on the edges
    /// Read as the mirror image of the id's code: the corners are still
    /// clockwise in the image, from the mirrored code's reference corner.
    bool mirrored = false;
    /// With corners found on the edges: the side fit's residual, pixels
    /// (EdgeCorners::residualRms); 0 otherwise.
    double sideResidual = 0;
    /// With corners found on the edges: their width (EdgeCorners::edgeWidth); 0 otherwise.
    double edgeWidth = 0;
    int window = 0;  ///< the search window whose candidate it was read from
};

struct PipelineResult {
    std::vector<FoundMarker> markers;  ///< sorted by id, at most one per id
    std::vector<Corners> rejected;     ///< read and not reported, as found, in candidate order
    /// With keepRefusals: the rejected ones with the reason, in the same
    /// order, then those read as markers and dropped by the filters (a
    /// duplicate id, a corner in the border band), in reference order.
    struct Refused {
        Corners corners;
        std::string reason;
    };
    std::vector<Refused> refused;
};

/// Runs the pipeline on an 8-bit grey or BGR image that is not empty (the
/// front ends check the image). Every failure is a cv::Exception.
PipelineResult runPipeline(const cv::Mat& image, const PipelineSettings& settings, const PipelineImages& images);

}  // namespace detail
}  // namespace velmo

#endif
