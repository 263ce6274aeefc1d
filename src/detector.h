#ifndef VELMO_DETECTOR_H
#define VELMO_DETECTOR_H

#include <array>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>

namespace velmo {

/// How candidates are found: the binarization of the grey image.
enum class ThresholdMethod {
    Fixed,     ///< grey below thresholdConstant is dark
    Adaptive,  ///< darker than the mean of a thresholdBlockSize window by thresholdConstant
    Canny      ///< edges
};

/// How the corners of a read marker are placed.
enum class CornerMethod {
    None,    ///< the polygon's integer corners
    Harris,  ///< gradient refiner around each corner
    Subpix,  ///< cv::cornerSubPix around each corner
    Lines    ///< least-squares lines through the contour points of each side
};

/**
 * Settings of a Detector, in natural units. Default-constructed options suit
 * applications: small markers are found at any resolution, nothing is printed.
 * DetectorOptions::classic() gives the settings and rules of MarkerDetector.
 */
struct DetectorOptions {
    /// Smallest marker side sought: pixels of the input image when above 1,
    /// whatever its resolution; a fraction of the image's larger side when in
    /// (0, 1]. Default 12 pixels.
    double minMarkerSide = 12;
    /// Largest marker side sought: pixels when above 1, a fraction of the
    /// image's larger side when in (0, 1]. Default 1 (the whole image).
    double maxMarkerSide = 1;

    ThresholdMethod thresholdMethod = ThresholdMethod::Adaptive;
    /// Window of the adaptive threshold, pixels, odd, 3 or more. Default 7.
    int thresholdBlockSize = 7;
    /// Adaptive: how much darker than the window mean a pixel must be;
    /// Fixed: the grey level below which a pixel is dark. Default 7.
    double thresholdConstant = 7;

    CornerMethod cornerMethod = CornerMethod::Lines;
    /// Side of the canonical view a candidate is read from, pixels, 10 or more. Default 56.
    int viewSize = 56;

    /// Threads used inside one detect call; 0 means all cores. Default 0.
    int threads = 0;

    /// Ids that may be reported; empty means every id. Default empty.
    std::vector<int> allowedIds;
    /// Smallest read margin (see Detection::margin) a marker must have. Default 0.
    double minMargin = 0;

    /// Of two candidates whose corners lie within 10 px of each other, read
    /// both and keep the one that decodes (the larger when both decode to one
    /// id) instead of keeping the larger before reading. Default on.
    bool readNearPairs = true;

    /// The classic detector's settings and rules: size bounds as MarkerDetector's
    /// defaults, near pairs decided by size before reading.
    static DetectorOptions classic();
};

/// One marker found in an image.
struct Detection {
    /// Marker id, 0 to 1023.
    int id = -1;
    /// Corners in pixels of the input image, clockwise from the marker's
    /// reference corner (the top-left corner of the marker as printed).
    std::array<cv::Point2f, 4> corners{};
    /// Clockwise quarter turns that bring the view into reference orientation.
    int rotations = 0;
    /// How clearly the marker was read: the weakest cell's distance from the
    /// marker's cell threshold, as a fraction of the marker's contrast (0 to 1).
    double margin = 0;
    /// Length of the candidate's contour, in pixels of the input image.
    double contourLength = 0;
};

/// What one detect call saw, for a person finding out why a marker was missed.
struct DetectionDebug {
    /// Binary image the candidates were searched in (255 = dark).
    cv::Mat binary;
    /// Corners of the candidates that were read and rejected, input pixels.
    std::vector<std::array<cv::Point2f, 4>> rejected;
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
 * detect is const and keeps no state: one Detector may serve several threads
 * at once. No function writes to standard output or standard error.
 */
class Detector {
public:
    /// Throws cv::Exception (cv::Error::StsOutOfRange) naming the first bad field.
    explicit Detector(const DetectorOptions& options = DetectorOptions());
    ~Detector();
    Detector(const Detector&);
    Detector& operator=(const Detector&);
    Detector(Detector&&) noexcept;
    Detector& operator=(Detector&&) noexcept;

    const DetectorOptions& options() const;

    /// Markers of an 8-bit grey or BGR image, sorted by id. An empty image
    /// gives an empty list; any other type throws cv::Exception.
    std::vector<Detection> detect(const cv::Mat& image) const;
    /// As above, and fills `debug` with what the call saw.
    std::vector<Detection> detect(const cv::Mat& image, DetectionDebug& debug) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace velmo

#endif
