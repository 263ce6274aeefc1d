#ifndef VELMO_MARKERDETECTOR_H
#define VELMO_MARKERDETECTOR_H

/// \file
/// MarkerDetector, the detector of the classic interface.

#include <vector>

#include <opencv2/core.hpp>

#include "cameraparameters.h"
#include "marker.h"

namespace velmo {

/**
 * Finds markers in images.
 *
 *   velmo::MarkerDetector detector;
 *   std::vector<velmo::Marker> markers;
 *   detector.detect(image, markers);                      // ids and corners
 *   detector.detect(image, markers, camParams, 0.05f);    // and poses, 5 cm markers
 *
 * detect returns the markers sorted by id, corners clockwise from the
 * marker's reference corner, in input-image pixels. The detector keeps its
 * settings for its lifetime and the scratch images and rejected candidates of
 * its last call. One object serves one detect call at a time; separate
 * objects are independent. Inside detect the stages run on the library's
 * thread pool; the result does not depend on the number of threads.
 */
class MarkerDetector {
    class MarkerCandidate;

public:
    /// How the grey image is binarized before the candidate search (255
    /// marks dark): FIXED_THRES marks the pixels at or below a fixed
    /// threshold, ADPT_THRES (the default) those at or below the mean of a
    /// square block around them less a constant, CANNY the edges cv::Canny
    /// finds. See setThresholdParams.
    enum ThresholdMethods { FIXED_THRES = 0, ADPT_THRES = 1, CANNY = 2 };
    /// Where the corners of a found marker are placed: NONE keeps the
    /// corners of its outline polygon, HARRIS (the library's own gradient
    /// refiner) and SUBPIX (cv::cornerSubPix) move them to where the image
    /// gradients meet, LINES (the default) intersects lines fitted to the
    /// outline of each side, undistorted through the camera when detect has
    /// one.
    enum CornerRefinementMethod { NONE = 0, HARRIS = 1, SUBPIX = 2, LINES = 3 };

    /// Identification function: takes a square single-channel canonical view,
    /// returns the id or -1 and on success the number of quarter turns. Called
    /// concurrently; it must keep no unsynchronised state.
    using MarkerIdFunction = int (*)(const cv::Mat& in, int& nRotations);

    MarkerDetector();
    ~MarkerDetector();

    /**
     * Detects the markers of `input` (8-bit grey or BGR). With a camera
     * matrix and markerSizeMeters > 0 every marker also gets its pose
     * (Marker::calculateExtrinsics). Throws cv::Exception code 9001 for any
     * other image type; an empty image gives an empty list. Images of any
     * size are handled, sides of 32768 pixels and more included. Every
     * failure reaches the caller as cv::Exception, those of the
     * identification function and of allocation (std::bad_alloc becomes
     * cv::Error::StsError) included; this holds for every operation of the
     * class.
     */
    void detect(const cv::Mat& input, std::vector<Marker>& detectedMarkers, cv::Mat camMatrix = cv::Mat(),
                cv::Mat distCoeff = cv::Mat(), float markerSizeMeters = -1, bool setYPerpendicular = false);
    /// As above with the camera matrix and distortion of `camParams`.
    void detect(const cv::Mat& input, std::vector<Marker>& detectedMarkers, CameraParameters camParams,
                float markerSizeMeters = -1, bool setYPerpendicular = false);

    /// 3, which the enum can hold but which is none of the methods, is
    /// stored as well; detect then marks nothing, finding no candidates, and
    /// getThresholdedImage gives a black image of the frame's size.
    void setThresholdMethod(ThresholdMethods m) { _thresMethod = m; }
    /// The binarization method; ADPT_THRES unless set.
    ThresholdMethods getThresholdMethod() const { return _thresMethod; }
    /// Block size and constant for ADPT_THRES; threshold for FIXED_THRES.
    /// A block size beyond what the image can use (2 L - 1 for an image of
    /// larger side L, and at most 46339) acts as that size.
    void setThresholdParams(double param1, double param2) {
        _thresParam1 = param1;
        _thresParam2 = param2;
    }
    /// The two values of setThresholdParams; 7 and 7 unless set.
    void getThresholdParams(double& param1, double& param2) const {
        param1 = _thresParam1;
        param2 = _thresParam2;
    }
    /// Binary image of the last detect call.
    const cv::Mat& getThresholdedImage() const { return thres; }

    /// Sets how corners are placed (see CornerRefinementMethod); a value
    /// that is none of the methods places them as NONE does.
    void setCornerRefinementMethod(CornerRefinementMethod method) { _cornerMethod = method; }
    /// The corner placement; LINES unless set.
    CornerRefinementMethod getCornerRefinementMethod() const { return _cornerMethod; }

    /// Size bounds of candidates, as fractions (0, 1] of the larger side L of
    /// the binarized image: a contour counts when its length in pixels lies
    /// strictly between 4 L min and 4 L max, i.e. roughly when the marker side
    /// lies between L min and L max. Throws cv::Exception code 1 when either
    /// is out of range (NaN included) or min > max; nothing is stored then.
    void setMinMaxSize(float min = 0.04f, float max = 0.5f);
    /// The size bounds of setMinMaxSize; 0.04 and 0.5 unless set.
    void getMinMaxSize(float& min, float& max) const {
        min = _minSize;
        max = _maxSize;
    }

    /// Erodes the binary image once (3 x 3, thinning its dark regions by a
    /// pixel) before the candidate search. Off unless set.
    void enableErosion(bool enable) { _doErosion = enable; }

    /// Speed preset, stored as given after clamping (below 0 becomes 0, above
    /// 3 becomes 2): 0 sets warp size 56, SUBPIX corners and erosion on; 1 and
    /// 2 set warp size 28 and NONE, erosion unchanged; 3 changes no setting.
    /// Erosion stays on until enableErosion(false). The constructor's
    /// defaults (LINES, 56, no erosion) are none of these presets.
    void setDesiredSpeed(int val);
    /// The speed preset as stored by setDesiredSpeed; 0 unless set.
    int getDesiredSpeed() const { return _speed; }

    /// Side of the canonical view; throws cv::Exception code 1 below 10.
    void setWarpSize(int val);
    /// Side of the canonical view, pixels; 56 unless set.
    int getWarpSize() const { return _markerWarpSize; }

    /// Replaces the identification function that reads the canonical view of
    /// each candidate (see MarkerIdFunction); the library's own reader
    /// unless set.
    void setMakerDetectorFunction(MarkerIdFunction markerdetector_func) {
        markerIdDetector_ptrfunc = markerdetector_func;
    }

    /// Number of times the image is halved before binarization and the
    /// candidate search (corners are still returned in input pixels). Levels
    /// above 30 act as 30: by then any image is down to a pixel or two.
    void pyrDown(unsigned int level) { pyrdown_level = level; }

    /// Binarizes `grey` (CV_8UC1, else cv::Exception code 9001) into `out`:
    /// white where the image is dark or has edges. -1 selects the detector's
    /// own parameter. A method other than the three leaves `out` as it was.
    void thresHold(int method, const cv::Mat& grey, cv::Mat& out, double param1 = -1, double param2 = -1);

    /// Corners of every candidate of a binary image (white = dark in the
    /// scene): convex quadrilateral contours of plausible size with no side
    /// of 10 pixels or less, corners clockwise in the image; of two candidates
    /// whose corners lie on average less than 10 pixels apart only the one
    /// with the larger perimeter is kept. `MarkerCanditates` is replaced.
    void detectRectangles(const cv::Mat& thres, std::vector<std::vector<cv::Point2f>>& MarkerCanditates);

    /// Corners of the candidates that the last detect call warped and rejected.
    const std::vector<std::vector<cv::Point2f>>& getCandidates() const { return _candidates; }

    /// Warps the quadrilateral `points` (exactly four, else cv::Exception code
    /// 9001) of `in` onto an upright image of `size` and the type of `in`:
    /// points 0 to 3 go onto the centres of its top-left, top-right,
    /// bottom-right and bottom-left pixels; nearest-neighbour sampling, black
    /// where the view maps outside `in`. Always returns true. Reads `in` only,
    /// so it may run concurrently on one source image. 8-bit grey sources may
    /// have any size; other types at most 32766 pixels a side, the limit of
    /// OpenCV's warp, else cv::Exception code cv::Error::StsBadSize.
    bool warp(cv::Mat& in, cv::Mat& out, cv::Size size, std::vector<cv::Point2f> points);

    /**
     * Line-fit corner refinement of one candidate: fits a least-squares line
     * to the contour points of each side (side l runs from corner l to corner
     * l + 1) and replaces each corner by the intersection of its two lines, in
     * pixels. With both a camera matrix (3x3, CV_32F or CV_64F) and distortion
     * coefficients the lines are fitted to the undistorted contour and the
     * intersections distorted back; with either empty the raw contour is used.
     * Only the corner positions change. The corners stay as they are when the
     * candidate does not allow a fit: each corner must equal a distinct point
     * of the candidate's contour. Malformed camera data raise cv::Exception.
     * Safe to call concurrently on different candidates.
     */
    void refineCandidateLines(MarkerCandidate& candidate, const cv::Mat& camMatrix, const cv::Mat& distCoeff);

    /// Deprecated: use CameraParameters::glGetProjectionMatrix.
    static void glGetProjectionMatrix(CameraParameters& CamMatrix, cv::Size orgImgSize, cv::Size size,
                                      double proj_matrix[16], double gnear, double gfar, bool invert = false);

private:
    /// A quadrilateral candidate: its corners (the Marker part), the contour it
    /// came from and that contour's index.
    class MarkerCandidate : public Marker {
    public:
        MarkerCandidate() = default;
        explicit MarkerCandidate(const Marker& M) : Marker(M) {}
        MarkerCandidate(const MarkerCandidate& M) = default;
        MarkerCandidate& operator=(const MarkerCandidate& M) = default;

        std::vector<cv::Point> contour;
        int idx = -1;
    };

    // Steps of detect that use the settings; the stages themselves are internal.
    void detectStages(const cv::Mat& input, std::vector<Marker>& detectedMarkers, const cv::Mat& camMatrix,
                      const cv::Mat& distCoeff, float markerSizeMeters, bool setYPerpendicular);

    ThresholdMethods _thresMethod;
    double _thresParam1, _thresParam2;
    CornerRefinementMethod _cornerMethod;
    float _minSize, _maxSize;
    int _speed;
    int _markerWarpSize;
    bool _doErosion;
    float _borderDistThres;
    std::vector<std::vector<cv::Point2f>> _candidates;
    int pyrdown_level;
    cv::Mat grey, thres, thres2, reduced;
    MarkerIdFunction markerIdDetector_ptrfunc;
};

}  // namespace velmo

#endif
