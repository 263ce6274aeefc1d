#ifndef VELMO_DETECTOR_H
#define VELMO_DETECTOR_H

/// \file
/// Detector, its options and its results: markers found in one image.

#include <array>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace velmo {

/// How the grey image is turned into the binary image in which marker
/// outlines are searched.
enum class ThresholdMethod {
    Fixed,     ///< dark where grey <= thresholdConstant (0 to 255)
    Adaptive,  ///< dark where grey is more than thresholdConstant below the mean of its
               ///< thresholdBlockSize window: copes with uneven light
    Canny      ///< Canny edges (thresholds 10 and 220); both threshold fields unused
};

/// How the corners of a read marker are placed.
enum class CornerMethod {
    None,    ///< the outline polygon's whole-pixel corners
    Harris,  ///< the library's gradient refiner around each corner
    Subpix,  ///< cv::cornerSubPix (5 x 5 half window) around each corner
    Lines,   ///< intersections of least-squares lines through the outline of each side
    Edges    ///< intersections of lines fitted to sub-pixel edge points found along each side
             ///< in the grey image: the printed corners, without the outline's half-pixel inset
};

/**
 * Settings of a Detector, in pixels of the image handed to detect, whatever
 * its resolution. Default-constructed options suit applications: markers from
 * 12 pixels to the whole image are found, of near candidates the one that
 * reads is kept, and nothing is printed. DetectorOptions::classic() gives the
 * settings and rules of MarkerDetector.
 *
 * The Detector constructor checks every field and throws cv::Exception
 * (cv::Error::StsOutOfRange) naming the first bad one.
 */
struct DetectorOptions {
    /// Smallest marker side sought. Above 1: pixels, at any resolution; a
    /// candidate's outline must then have more than 2.5 x minMarkerSide
    /// points, which a marker of that side has even when turned by 45
    /// degrees (so upright markers a little smaller pass too). In (0, 1]: the
    /// classic bound, a fraction of the image's larger side L, the outline
    /// having more than 4 x L x minMarkerSide points. Default 12 pixels: the
    /// smallest side at which the 7 cells of a row, 1.7 pixels each, are still
    /// read reliably on sharp images. Classic 0.04.
    double minMarkerSide = 12;
    /// Largest marker side sought. Above 1: pixels, the outline having fewer
    /// than 4 x maxMarkerSide + 4 points; in (0, 1]: a fraction of the larger
    /// side L, fewer than 4 x L x maxMarkerSide points. Default 1 (the whole
    /// image): a marker held close to the camera is found. Classic 0.5.
    double maxMarkerSide = 1;
    /// Shortest side, in pixels, the outline polygon of a candidate may have
    /// (strictly more than this), 0 or more. Default 6: half the default
    /// smallest marker, which allows a 12-pixel marker seen at a steep angle
    /// while slivers of clutter are refused. Classic 10.
    double minQuadSide = 6;

    /// Default Adaptive: it follows uneven lighting and shadows.
    ThresholdMethod thresholdMethod = ThresholdMethod::Adaptive;
    /// Adaptive: side of the window of the local mean, pixels, odd, 3 to 255.
    /// Default 7: narrow enough to keep the cells of a 12-pixel marker apart.
    /// With readCellsFromGrey, candidates are also searched with this window
    /// on the image halved by 2 x 2 means (twice as wide in full-size pixels,
    /// 14 by default), which keeps the border of a blurred or unevenly lit
    /// marker in one piece.
    int thresholdBlockSize = 7;
    /// Adaptive: how much darker than the window mean a pixel must be to be
    /// dark, grey levels, finite (may be negative). Fixed: the grey level at
    /// or below which a pixel is dark, 0 to 255. Default 7 (Adaptive): above
    /// sensor noise, below the contrast of a printed edge.
    double thresholdConstant = 7;

    /// Default Edges: the true outer corners to a few hundredths of a pixel
    /// on sharp images and about a tenth under blur and noise, where Lines
    /// sits half a pixel inside the edge by construction (which biases a pose
    /// by about one part in the side length). Classic Lines.
    CornerMethod cornerMethod = CornerMethod::Edges;
    /// Read each candidate from the grey image: every cell sampled at
    /// sub-pixel points, split from the others by a threshold of the
    /// candidate's own cells, the border required dark and the surround
    /// light (so thin rings, frames and blobs are refused), decoded exactly,
    /// or, failing that, read again at the corners found on its edges, with
    /// misread cells corrected as maxCorrectedCells allows. Candidates come
    /// from two adaptive windows (see thresholdBlockSize) and the near-pair
    /// rule, when on, decides after reading. Off: the canonical views below
    /// (viewSize, readFittedEdges), as the classic detector reads. Default
    /// on: it finds small, blurred and badly lit markers the views lose, and
    /// no false ones on clutter. Classic off.
    bool readCellsFromGrey = true;
    /// Data cells that may be read wrong and corrected, 0 to 12. A
    /// correction needs ids whose codes lie apart: at most (d - 1) / 2 cells
    /// are corrected for allowedIds d cells apart (velmo::idSetDistance), so
    /// for every id (allowedIds empty) only exact codes are read. Only cells
    /// read close to the threshold are corrected, never a clear one. With
    /// readCellsFromGrey only. Recommended: allowedIds =
    /// velmo::separatedIds(3) with 1 cell, or separatedIds(5) with 2 (mirror-
    /// safe sets by default, which keep their distance, so corrections stay
    /// safe; the turn-only sets of IdSeparation::TurnsOnly keep it too).
    /// Default 0.
    int maxCorrectedCells = 0;

    /// Side of the canonical view a candidate is read from, pixels, 10 to 700.
    /// Default 56: 8 pixels per cell, enough to count each cell's pixels.
    /// Not used with readCellsFromGrey.
    int viewSize = 56;
    /// Read each candidate whose outline has fewer than 160 points (a marker
    /// under about 40 pixels) from a bilinear view of its line-fitted
    /// outline, taken half a pixel outwards to the printed edge; larger ones
    /// from the classic view. Off: every candidate from the classic
    /// nearest-neighbour view between the outline polygon's whole-pixel
    /// corners, which puts the cells of a marker under 16 pixels up to a
    /// third of a cell off and misreads most of them. Default on; it costs a
    /// line fit and a bilinear view per small candidate. With
    /// readCellsFromGrey, on: a small candidate whose grey cells look like a
    /// marker but decode to no id is read from that view too, and its id
    /// kept only when the grey cells read its code but for one weak cell
    /// (12 px markers turned by 20 degrees need it).
    bool readFittedEdges = true;

    /// Corners closer than this to the image border are not reported: a
    /// marker cut by the border has an outline closed along the border. At 1
    /// or more: pixels; in (0, 1): a fraction of the image's width (left and
    /// right) and height (top and bottom); 0: no band. Default 2 pixels, so
    /// that markers close to the edge are still found. Classic 0.01.
    double minBorderDistance = 2;

    /// Threads used inside one detect call: 0 means all cores (the
    /// pool's full team, see velmo::setThreadCount in threads.h), 1 means the calling thread alone, OpenCV's own calls
    /// included (use this to run one detector per application thread); above
    /// 1 the detector's loops use that many threads and OpenCV's calls use
    /// OpenCV's pool (cv::setNumThreads). 0 to 1024. Default 0.
    int threads = 0;

    /// Ids that may be reported (0 to 1023 each); markers read with any other
    /// id are dropped as if rejected. Empty means every id. Default empty.
    std::vector<int> allowedIds;
    /// Smallest read margin (see Detection::margin) a marker must have to be
    /// reported, 0 to 1. Default 0: the grey-cell reader's own tests (dark
    /// border, light surround, an exact code, corrections of weak cells
    /// only) keep false markers out, and a small or blurred marker often has
    /// one cell near its threshold (12 px markers turned by 20 degrees read
    /// near 0.06). With readCellsFromGrey off, 0.1 is advised: a view read
    /// whose weakest cell was within a tenth of tipping over is more likely
    /// a misread than a marker. Classic 0.
    double minMargin = 0;

    /// Report ids whose code repeats under a turn (id 1023, the same after a
    /// half turn): its reference corner, and with it the rotation and any
    /// pose, is then a guess between two, which Detection::turnAmbiguous
    /// states. Default off: such markers are dropped as if rejected, even
    /// when allowedIds lists them. Classic on (MarkerDetector reports 1023).
    /// Id 1023 is also its own mirror image: it is reported only with
    /// reportMirrorAmbiguousIds on as well.
    bool reportTurnAmbiguousIds = false;
    /// Report ids whose code is its own mirror image in some turn
    /// (velmo::mirrorAmbiguousIds: 64 ids, 1023 among them). Seen in a
    /// mirror, through a selfie camera or in a transposed image, such a
    /// marker reads as the id itself with its corners in the mirrored order:
    /// readMirrored cannot tell, Detection::mirrored stays off and a pose
    /// from it may be a reflection, which Detection::mirrorAmbiguous states.
    /// They are also the ids that glyphs and plates of printed text read as
    /// most often, being symmetric. Default off: such markers are dropped as
    /// if rejected, even when allowedIds lists them. Classic on.
    bool reportMirrorAmbiguousIds = false;
    /// Read markers seen in a mirror (a mirror, a selfie camera, a
    /// transposed image) as themselves, flagged Detection::mirrored. Off, a
    /// read that matches the mirror image of an id's code better than any
    /// code is dropped as if rejected. Either way the reader can only tell
    /// mirrored markers whose mirror images are not themselves codes of the
    /// ids sought: with every id, 960 of 1024 mirrored markers read as
    /// another id; with allowedIds = velmo::separatedIds(d) (mirror-safe,
    /// the same set as velmo::mirrorSafeIds(d)) none does.
    /// With readCellsFromGrey only. Default off.
    bool readMirrored = false;
    /// Refuse what reads like a marker without a marker's shape: an outline
    /// whose sides bulge outwards (over the middle of each side, its points
    /// on average more than 0.9 pixels or 8 % of the side outside the line
    /// between its corners), or a dark border that is not one cell thick
    /// where light data cells show its inner edge (within 0.33 cells, in the
    /// marker's own perspective; 0.66 on two adjacent sides, as a marker
    /// printed at a side that is not a multiple of 7 has its bottom and right
    /// border thicker). The glyphs of printed text ("0", "O", "D",
    /// "B", boxed labels) and rounded plates fail one or the other. With
    /// readCellsFromGrey only. Default on; classic off.
    bool requireStraightSides = true;

    /// Of two candidates whose corners lie within 10 px of each other (a
    /// small marker and the edge of the white paper around it, or the inner
    /// and outer edge of a marker's border), read both and keep the one that
    /// decodes, the larger when both decode to one id (of a marker that
    /// the full-size search and the half-size one both outline, the
    /// full-size outline is kept: it seeds the corners better at a steep
    /// tilt). Off, the larger is
    /// kept before either is read, as the classic detector does, which loses
    /// printed markers under about 45 pixels on a darker surface. Default on.
    bool readNearPairs = true;

    /// The classic detector's settings and rules, with which detect reports
    /// the ids and corners that MarkerDetector::detect reports with its
    /// defaults: sides 0.04 to 0.5 of the larger image side, no polygon side
    /// of 10 pixels or less, the classic view, border band 0.01, near pairs
    /// decided by size before reading, no margin required, the canonical
    /// view (readCellsFromGrey off), Lines corners; the threshold and view
    /// size settings are the defaults above. Changing the
    /// threshold, corner method or view size as on a MarkerDetector still
    /// gives its results.
    static DetectorOptions classic();
};

/// What is wrong with `options`: empty when every field is valid, else a
/// sentence naming the first bad field and its range, the message that the
/// Detector constructor throws. Never throws.
std::string checkOptions(const DetectorOptions& options);

/// One marker found in an image.
struct Detection {
    /// Marker id, 0 to 1023.
    int id = -1;
    /// Corners in pixels of the input image, clockwise from the marker's
    /// reference corner (the top-left corner of the marker as printed).
    std::array<cv::Point2f, 4> corners{};
    /// Clockwise quarter turns that bring the view into reference orientation.
    int rotations = 0;
    /// How clearly the marker was read, 0 to 1: of its 49 cells (border
    /// included) the one closest to changing colour. With readCellsFromGrey,
    /// its distance from the marker's threshold as a fraction of half the
    /// marker's light-dark contrast, corrected cells left out; otherwise
    /// (and for a small marker that only the fitted view read, see
    /// readFittedEdges), in the binarised canonical view, its distance from
    /// half white in units of that half. 1: every cell clearly one colour; near 0: a cell nearly
    /// read wrong.
    double margin = 0;
    /// Length of the candidate's outline (its contour points, one per
    /// boundary pixel), in pixels of the input image.
    double contourLength = 0;
    /// The id's code repeats under a turn (DetectorOptions::reportTurnAmbiguousIds):
    /// `corners` may start at any corner where the code repeats, and
    /// `rotations` may be off by as much.
    bool turnAmbiguous = false;
    /// The id's code is its own mirror image (DetectorOptions::reportMirrorAmbiguousIds):
    /// a view in a mirror reads as this id, so `corners` may run in the
    /// mirrored order and `mirrored` cannot be set.
    bool mirrorAmbiguous = false;
    /// Read as the mirror image of the id's code (DetectorOptions::readMirrored):
    /// `corners` still start at the marker's reference corner and follow the
    /// printed corners, which a mirror shows counter-clockwise in the image.
    bool mirrored = false;
    /// How far the image's edge points lie from the marker's fitted sides:
    /// with CornerMethod::Edges, the RMS distance, pixels of the input
    /// image, of the sub-pixel edge points found along the four sides from
    /// the straight lines fitted to them, the corners being where those
    /// lines meet; points the fit leaves out as off a side's line (a label,
    /// a shadow or the edge of something touching the side) not counted. It
    /// measures the image noise that the corners carry, from which a pose's
    /// covariance is estimated (Pose::covariance). 0 when the
    /// corners were not found on the edges (other corner methods, or an
    /// edge search that failed and left the outline's corners).
    double sideResidual = 0;
    /// How wide the marker's outer edges are across its sides, pixels, with
    /// CornerMethod::Edges: the RMS spread of the light-dark rise about the
    /// edge points (the sigma of a Gaussian blur, with the pixels' own
    /// spread: about 0.4 for a sharp edge). A blurred edge next to a narrow
    /// border is pulled by the cells behind it, which the pose's covariance
    /// takes into account (Pose::covariance). 0 where sideResidual is 0.
    double edgeWidth = 0;
};

/// What one detect call saw, for a person finding out why a marker was
/// missed. Filled only by the detect overload that takes it.
struct DetectionDebug {
    /// Binary image the candidates were searched in (255 = dark), the size of
    /// the input; with two adaptive windows, the one of thresholdBlockSize.
    cv::Mat binary;
    /// Corners of the candidates that were read and not reported (no marker,
    /// an id outside allowedIds, or a margin below minMargin), input pixels,
    /// as found.
    std::vector<std::array<cv::Point2f, 4>> rejected;
    /// A candidate read and not reported, and why, in a few words ("surround
    /// not light", "no code within reach: nearest id 17, 3 cells differ",
    /// "id 5 not allowed").
    struct Refused {
        std::array<cv::Point2f, 4> corners;  ///< as in rejected
        /// Why it was not reported, in a few words.
        std::string reason;
    };
    /// The rejected candidates with their reasons, in the same order, then
    /// those read as markers and dropped (an id also read from a larger
    /// candidate, a corner in the border band), corners in reference order.
    std::vector<Refused> refused;
};

/**
 * Finds markers in images.
 *
 *   velmo::DetectorOptions opt;
 *   opt.minMarkerSide = 20;
 *   velmo::Detector detector(opt);              // throws on a bad option, naming it
 *   for (const velmo::Detection& d : detector.detect(image))
 *       use(d.id, d.corners);
 *
 * Each call works on scratch buffers of its own: detect is const, keeps no
 * state, and one Detector may serve several threads at once. No function
 * writes to standard output or standard error.
 *
 * The pipeline: grey conversion of a colour image, binarization, outline
 * search (convex quadrilaterals of the allowed size), reading each candidate
 * from its cells in the grey image (or its canonical view), corner
 * placement, and filters (allowed ids, margin, one marker per id, the larger
 * winning, border band).
 */
class Detector {
public:
    /// Throws cv::Exception (cv::Error::StsOutOfRange) naming the first bad field.
    explicit Detector(const DetectorOptions& options = DetectorOptions());
    ~Detector();
    /// A detector with the same options. Throws cv::Exception
    /// (cv::Error::StsError) when the one copied was moved from.
    Detector(const Detector&);
    /// Takes the options of the one given. Throws cv::Exception
    /// (cv::Error::StsError) when that one was moved from.
    Detector& operator=(const Detector&);
    /// Takes over the given detector, which may afterwards only be assigned
    /// to or destroyed: any other call on it throws cv::Exception
    /// (cv::Error::StsError).
    Detector(Detector&&) noexcept;
    /// Takes over the given detector, as the move constructor does.
    Detector& operator=(Detector&&) noexcept;

    /// The options the detector was made with. Throws cv::Exception
    /// (cv::Error::StsError) when it was moved from.
    const DetectorOptions& options() const;

    /// Markers of an 8-bit grey (CV_8UC1) or BGR (CV_8UC3) image, sorted by
    /// id, at most one per id. An empty image gives an empty list; any other
    /// type throws cv::Exception (cv::Error::StsUnsupportedFormat) naming
    /// the argument `image` and its type.
    std::vector<Detection> detect(const cv::Mat& image) const;
    /// As above, and replaces the contents of `debug` with what the call saw.
    std::vector<Detection> detect(const cv::Mat& image, DetectionDebug& debug) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace velmo

#endif
