#ifndef VELMO_CALIBRATION_H
#define VELMO_CALIBRATION_H

/// \file
/// Camera calibration from views of a board of markers: calibrateCamera, its result Calibration and the view selection.

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "board.h"
#include "camera.h"
#include "detector.h"
#include "pose.h"

namespace velmo {

/// Settings of calibrateCamera.
struct CalibrationOptions {
    /// Metres per layout unit of a board in pixels (see BoardPoseOptions). Default 0.
    double metresPerPixel = 0;
    /// cv::calibrateCamera flags, passed on as they are: 0 gives 5
    /// coefficients, cv::CALIB_RATIONAL_MODEL 8, cv::CALIB_THIN_PRISM_MODEL 12,
    /// cv::CALIB_TILTED_MODEL 14. Default 0.
    int flags = 0;
    /// The lens model to fit. Standard: cv::calibrateCamera with `flags`
    /// (CALIB_FIX_K3, CALIB_FIX_ASPECT_RATIO with fx = fy, CALIB_ZERO_TANGENT_DIST,
    /// CALIB_FIX_PRINCIPAL_POINT at the image centre, the models above).
    /// Fisheye: cv::fisheye::calibrate (4 coefficients), `flags` taking
    /// cv::fisheye::CALIB_FIX_PRINCIPAL_POINT and CALIB_FIX_K1..K4; the skew
    /// is always fixed at 0; the corners, where straight lines along the
    /// marker sides meet, are corrected for the lens's bending of the sides
    /// at the solution and the camera solved again (twice). Default Standard.
    LensModel model = LensModel::Standard;
    /// After the marker outliers are gone, a view whose RMS error exceeds
    /// this many times the median of the views' errors (and half of
    /// outlierThreshold) is left out and the camera solved again without
    /// it; 0 keeps every view, and so does an outlierThreshold of 0. Default 3.
    double viewOutlierFactor = 3.0;
    /// A view takes part when it shows at least this many board markers
    /// (each gives four corners). Default 4.
    int minMarkersPerView = 4;
    /// After a first solution, a marker with a corner farther than this many
    /// pixels from its projection (misread, or moved on the board) is left
    /// out and the camera solved again without it; 0 keeps every marker.
    /// Default 2 px.
    double outlierThreshold = 2.0;
};

/// What calibration made of one view.
struct CalibrationView {
    /// False when the view showed too few board markers and was left out.
    bool used = false;
    /// Board corners the view took part with (four per board marker; ids seen
    /// twice and outliers left out); 0 when not used.
    int corners = 0;
    /// Ids of the view's markers left out as outliers.
    std::vector<int> rejectedIds;
    /// RMS reprojection error of the view, pixels (0 when not used).
    double rmsError = 0;
    /// The board's pose in the view (pose frame of pose.h).
    Pose pose;
    /// Why a view is not used, in a plain phrase ("3 board markers, 4
    /// needed"); empty for a used view.
    std::string dropReason;
    /// The view's name for reports and the file; calibrateCamera leaves it
    /// empty for the caller to fill in.
    std::string name;
};

/// One intrinsic parameter of the solution.
struct CalibrationParameter {
    /// "fx", "fy", "cx", "cy", then the coefficients' names ("k1", "p1", ...).
    std::string name;
    /// The solved value: pixels for fx, fy, cx and cy, no unit for the
    /// distortion coefficients.
    double value = 0;
    /// Standard deviation: the residual variance (over residuals minus free
    /// parameters) times the parameter's entry of the inverse information of
    /// the intrinsics, the views' poses eliminated. 0 for a fixed parameter
    /// (and for fx under CALIB_FIX_ASPECT_RATIO, which follows fy); larger
    /// than the value itself where the views barely determine it, as the
    /// rational model's k1..k6 typically are (their trade of numerator
    /// against denominator keeps the lens while the coefficients move).
    double stdDev = 0;
};

/// Where the views put the board's corners, and what they lack.
struct CalibrationCoverage {
    /// Columns and rows of the grid laid over the image.
    cv::Size grid;
    /// Corners of the used views in each cell, row by row.
    std::vector<int> cornersPerCell;
    /// Every corner of the used views, pixels.
    std::vector<cv::Point2f> corners;
    /// Smallest and largest mean marker side in a view, as a fraction of
    /// the image width.
    double minMarkerSize = 0, maxMarkerSize = 0;
    /** \var maxMarkerSize
     * Largest mean marker side in a view, as a fraction of the image width. */
    /// Smallest and largest angle between the board's normal and the
    /// camera's axis, degrees.
    double minTilt = 0, maxTilt = 0;
    /** \var maxTilt
     * Largest angle between the board's normal and the camera's axis, degrees. */
    /// A plain sentence of what to add ("no views near the right edge; add
    /// tilted views"), or that the views cover the image well.
    std::string advice;
};

/// Result of a calibration.
struct Calibration {
    /// The solved camera: its matrix, the distortion coefficients of the
    /// fitted lens model, and the views' image size.
    Camera camera;
    /// RMS reprojection error over all corners of all used views, pixels.
    double rmsError = 0;
    /// One entry per view given, in order.
    std::vector<CalibrationView> views;
    /// CalibrationOptions::flags as given (cv::CALIB_* or, for the fisheye
    /// model, cv::fisheye::CALIB_* values); written to the file as flags.
    int flags = 0;
    /// Intrinsic parameters with their standard deviations, in the order
    /// fx, fy, cx, cy, then the distortion coefficients.
    std::vector<CalibrationParameter> parameters;
    /// Covariance of `parameters` (CV_64F, in their order; each stdDev
    /// squared on the diagonal, 0 in the rows of fixed ones). Through the
    /// Jacobian of a projection with respect to these parameters it gives
    /// the uncertainty of the lens at a pixel, which stays small where the
    /// parameters themselves are poorly determined but trade against each
    /// other (the rational model's k1..k6).
    cv::Mat covariance;
    /// Where the used views put the board's corners, and what they lack.
    CalibrationCoverage coverage;
    /// Columns and rows of the board's marker grid: written to the file as
    /// board_width, board_height.
    cv::Size boardGrid;
    /// The side of the board's markers, metres: written to the file as
    /// square_size.
    double markerSide = 0;
};

/**
 * Calibrates a camera from views of a board of markers: a thin layer on
 * cv::calibrateCamera whose point correspondences are the corners of the
 * board markers matched by id, so any view that shows enough markers counts
 * (the whole board need not be seen; no chessboard is needed). `views` are
 * the detections of each image, `imageSize` the images' size.
 *
 * A marker id seen twice in one view is left out of that view, and so are
 * markers that disagree with the first solution (see outlierThreshold). Throws
 * cv::Exception (cv::Error::StsBadArg) for fewer than three usable views,
 * usable views that show the board in fewer than three different poses (a
 * corner more than a pixel apart), views too alike in tilt to determine the
 * focal length (its uncertainty a quarter of its value or more), a board without unit or with a wrong scale (as
 * estimateBoardPose), or a bad image size; OpenCV's own errors pass through.
 */
Calibration calibrateCamera(const std::vector<std::vector<Detection>>& views, const BoardConfiguration& board,
                            cv::Size imageSize, const CalibrationOptions& options = {});

/**
 * Writes the calibration as OpenCV's calibration sample does (YAML or XML
 * by the file name's extension): calibration_time, nframes, image_width,
 * image_height, board_width, board_height, square_size, flags,
 * camera_matrix, distortion_coefficients, avg_reprojection_error,
 * per_view_reprojection_errors, extrinsic_parameters (used views only),
 * and beside them distortion_model ("standard" or "fisheye"),
 * parameter_names with parameter_std_deviations (in the order of
 * Calibration::parameters) and dropped_views (name or index, and reason).
 * CameraParameters::readFromXMLFile and Camera::fromFile read it. The file
 * is written beside the target under a temporary name, every write checked
 * and synced, and renamed into place only when complete: a failed write
 * leaves an earlier file as it was. Throws cv::Exception
 * (cv::Error::StsError) naming the file and the system's reason when it
 * cannot be written.
 */
void saveCalibration(const std::string& path, const Calibration& calibration);

/**
 * Chooses the views of a live calibration from the frames of a camera. A
 * frame is kept when it shows at least options.minMarkersPerView board
 * markers and is no near-duplicate of a kept view: a kept view that shows
 * at least half of its markers, whose shared corners lie within 3 % of the
 * image width of the frame's on average, makes it one. From the third kept
 * view on, every kept view calibrates the kept views (calibrateCamera with
 * `options`) for the coverage. Not for several threads at once.
 */
class CalibrationViewSelector {
public:
    /// Throws cv::Exception (cv::Error::StsBadArg) for an image size without area.
    CalibrationViewSelector(const BoardConfiguration& board, cv::Size imageSize,
                            const CalibrationOptions& options = {});

    /// Offers the detections of one frame; true when the view was kept.
    bool offer(const std::vector<Detection>& view);

    /// The kept views, in the order they were kept.
    const std::vector<std::vector<Detection>>& views() const { return views_; }

    /// The coverage of the kept views: of the last calibration of them, or,
    /// before one succeeded, of their corners alone (tilts 0).
    const CalibrationCoverage& coverage() const { return coverage_; }

    /// At least `minViews` views kept, and the coverage's advice has nothing
    /// to add ("the views cover the image, sizes and tilts well").
    bool enough(int minViews = 12) const;

private:
    bool nearDuplicate(const std::vector<Detection>& markers) const;
    void updateCoverage();

    BoardConfiguration board_;
    cv::Size imageSize_;
    CalibrationOptions options_;
    std::vector<std::vector<Detection>> views_;
    bool calibrated_ = false;
    CalibrationCoverage coverage_;
};

/**
 * A picture of the coverage: the image area with the grid's cells shaded
 * by their corner count (red where there is none), the corners of the used
 * views as dots, and the advice below. BGR, 8 bits.
 */
cv::Mat drawCoverage(const Calibration& calibration);

}  // namespace velmo

#endif
