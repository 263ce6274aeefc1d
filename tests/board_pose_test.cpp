/*
 * Checks board pose estimation, the search for missed markers and the drawing of axes and outline
 * against a known answer. A test picks a true pose, projects the marker grid through one synthetic
 * camera, and hands the corners to the estimator either directly or by rendering an image and
 * running the detector on it. The estimated pose, the inlier and outlier lists and the
 * reprojection error are then compared with the truth. The fixed tilted pose serves most tests, so
 * changing it or the grid shifts the pixel figures their limits rest on. Refused input is checked
 * by error code, message and function name.
 */
#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>

#include "boardpose.h"
#include "cverror.h"
#include "detector.h"
#include "drawing.h"
#include "pose.h"
#include "scene.h"
#include "views.h"

using velmo::Pose;

namespace {

const cv::Size kImage(640, 480);
// Focal length 800 px, principal point at the middle of the pixel grid: (640 - 1) / 2 = 319.5 and
// (480 - 1) / 2 = 239.5. A 4 cm marker seen face-on at 0.6 m is therefore 0.04 * 800 / 0.6 = 53 px
// wide.
const cv::Matx33d kK(800, 0, 319.5, 0, 800, 239.5, 0, 0, 1);
const velmo::Camera kCamera(kK, {}, kImage);
// 5 x 4 markers of 4 cm, 1 cm apart: 24 x 19 cm.
const velmo::BoardConfiguration kBoard = velmo_test::gridBoard(5, 4, 0.04, 0.01, 200);

Pose pose(const cv::Vec3d& r, const cv::Vec3d& t) {
    Pose p;
    p.rvec = r;
    p.tvec = t;
    return p;
}

// Fills in the id and the corners and leaves the other Detection fields at their defaults. The
// order is kept, so index k of the result is index k of the input.
std::vector<velmo::Detection> asDetections(const std::vector<velmo_test::PlacedMarker>& placed) {
    std::vector<velmo::Detection> out;
    for (const auto& m : placed) {
        velmo::Detection d;
        d.id = m.id;
        d.corners = m.corners;
        out.push_back(d);
    }
    return out;
}

// Detections without rendering or detecting anything: an error left in the estimated pose then
// comes from the estimator, not from corner finding.
std::vector<velmo::Detection> exactBoard(const Pose& truth, const velmo::BoardConfiguration& layout = kBoard) {
    return asDetections(velmo_test::projectBoard(layout, kK, truth.rvec, truth.tvec));
}

// Error relative to the distance of b from the camera, so the truth must be the second argument.
// At 0.6 m a result of 0.01 means 6 mm.
double translationError(const Pose& a, const Pose& b) { return cv::norm(a.tvec - b.tvec) / cv::norm(b.tvec); }

// Turns indices into a detection list, as the estimator reports them, into marker ids. The result
// is sorted but the expected lists are not, so those must be written in ascending id order.
std::vector<int> idsAt(const std::vector<velmo::Detection>& d, const std::vector<int>& indices) {
    std::vector<int> ids;
    for (int i : indices) ids.push_back(d[i].id);
    std::sort(ids.begin(), ids.end());
    return ids;
}

const Pose kTilted = pose(velmo_test::facingBoardRotation(35, 60, 10), {0.01, -0.01, 0.6});

}  // namespace

TEST(BoardPose, ExactCornersGiveTheTruthFromEveryMarker) {
    // The angles are in degrees and go from face-on to a steep 75. The distances keep the board
    // near the camera, where perspective is strong enough to tell a pose from its mirror-like
    // flip.
    struct Case {
        double tilt, axis, turn;
        cv::Vec3d t;
    } cases[] = {
        {0, 0, 0, {0, 0, 0.7}},         {3, 40, 5, {0.02, 0.01, 0.9}},    {15, 100, -10, {-0.02, 0.02, 0.6}},
        {40, 200, 30, {0.0, 0.0, 0.5}}, {60, 300, 90, {0.01, 0.0, 0.55}}, {75, 20, 180, {0.0, 0.01, 0.5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "tilt " << c.tilt);
        const Pose truth = pose(velmo_test::facingBoardRotation(c.tilt, c.axis, c.turn), c.t);
        const std::vector<velmo::Detection> d = exactBoard(truth);
        const velmo::BoardPose p = velmo::estimateBoardPose(d, kBoard, kCamera, kImage);
        ASSERT_FALSE(p.empty());
        EXPECT_LT(velmo::rotationDistanceDeg(p.solutions[0], truth), 0.5);
        EXPECT_LT(translationError(p.solutions[0], truth), 0.005);
        EXPECT_EQ(p.inliers.size(), kBoard.size());
        EXPECT_TRUE(p.outliers.empty());
        EXPECT_LT(p.rmsError, 1e-3);
        // A second solution may be missing, but when there is one it must fit worse than the
        // first: the solutions are ordered by how well they explain the corners.
        if (p.solutions.size() == 2) {
            EXPECT_GT(p.solutions[1].reprojectionError, p.rmsError);
        }
    }
}

TEST(BoardPose, DetectedCornersKeepTheRotationWithinTwoDegrees) {
    const velmo::Detector detector;
    std::vector<double> errors;
    int views = 0;
    for (double tilt : {0.0, 5.0, 15.0, 30.0, 45.0, 60.0, 75.0})
        for (int v = 0; v < 6; ++v) {
            // The seed depends on the view and the tilt, so a failing view comes back the same in
            // each run. The seeds do not collide: tilts differ by multiples of 5 up to 75, which
            // never equals a multiple of 31.
            cv::RNG rng(31 * v + static_cast<int>(tilt));
            const Pose truth = pose(velmo_test::facingBoardRotation(tilt, rng.uniform(0., 360.), rng.uniform(0., 360.)),
                                    {rng.uniform(-0.02, 0.02), rng.uniform(-0.02, 0.02), 0.7});
            const std::vector<velmo_test::PlacedMarker> placed =
                velmo_test::projectBoard(kBoard, kK, truth.rvec, truth.tvec);
            const cv::Mat img = velmo_test::drawPlacedMarkers(kImage, placed);
            const velmo::BoardPose p = velmo::estimateBoardPose(detector.detect(img), kBoard, kCamera, kImage);
            ++views;
            // A view without a pose adds no error here; the size check after the loops turns it
            // into a failure. That check also keeps the percentile index below from being computed
            // on an empty list.
            if (!p.empty()) errors.push_back(velmo::rotationDistanceDeg(p.pose(), truth));
        }
    ASSERT_EQ(errors.size(), static_cast<size_t>(views));
    std::sort(errors.begin(), errors.end());
    // The 99th percentile by rank. With 7 * 6 = 42 views, ceil(41.58) - 1 = 41 is the last index,
    // so the worst view itself must stay below 2 degrees. From 100 views on, one could exceed it.
    EXPECT_LT(errors[static_cast<size_t>(std::ceil(0.99 * errors.size())) - 1], 2.0);
}

TEST(BoardPose, MovedOrMisreadMarkersAreOutliersAndDoNotPullThePose) {
    // The eighth marker was moved on the sheet by an eighth of its side: rendered
    // there (5 mm, 7 px), posed with the layout as printed.
    velmo::BoardConfiguration moved = kBoard;
    // The same shift for all four corners keeps the marker a true square, so it is detected
    // normally and only its place disagrees with the layout.
    for (cv::Point3f& c : moved[7]) c += cv::Point3f(0.004f, -0.003f, 0);
    const velmo::Detector detector;
    const cv::Mat img =
        velmo_test::drawPlacedMarkers(kImage, velmo_test::projectBoard(moved, kK, kTilted.rvec, kTilted.tvec));
    std::vector<velmo::Detection> found = detector.detect(img);
    // The cases below index this list and expect detection k to be board marker k, so a marker
    // lost here would make them test something else.
    ASSERT_EQ(found.size(), kBoard.size());

    // The moved marker is in the rendered image that all the cases share, so its id is in every
    // expected list, next to whatever the case itself spoils.
    struct Case {
        std::string name;
        std::function<void(std::vector<velmo::Detection>&)> change;
        std::vector<int> outlierIds;
    } cases[] = {
        {"moved marker", [](std::vector<velmo::Detection>&) {}, {kBoard[7].id}},
        {"two ids read swapped",
         [](std::vector<velmo::Detection>& d) { std::swap(d[2].id, d[12].id); },
         {kBoard[2].id, kBoard[7].id, kBoard[12].id}},
        {"a board id seen elsewhere, and a foreign id",
         [](std::vector<velmo::Detection>& d) {
             // Puts a second detection with the id of marker 14 150 px left of and 90 px below
             // marker 0. The id is expected once among the outliers: the stray copy is rejected
             // while the real marker stays an inlier.
             velmo::Detection stray = d[0];
             stray.id = kBoard[14].id;
             for (cv::Point2f& c : stray.corners) c += cv::Point2f(-150, 90);
             d.push_back(stray);
             // An id the layout does not have: it must appear neither as inlier nor as outlier,
             // which the count below allows for.
             stray.id = 999;
             d.push_back(stray);
         },
         {kBoard[7].id, kBoard[14].id}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy, so that one case's changes do not carry over to the next.
        std::vector<velmo::Detection> d = found;
        c.change(d);
        const velmo::BoardPose p = velmo::estimateBoardPose(d, kBoard, kCamera, kImage);
        ASSERT_FALSE(p.empty());
        EXPECT_EQ(idsAt(d, p.outliers), c.outlierIds);
        // Each detection of a board id is in exactly one of the two lists. In the last case 20 + 2
        // detections less the foreign one make 21: 19 inliers and 2 outliers. The subtraction
        // depends on the word "foreign" in the case name.
        EXPECT_EQ(p.inliers.size() + p.outliers.size(), d.size() - (c.name.find("foreign") != std::string::npos));
        EXPECT_LT(velmo::rotationDistanceDeg(p.pose(), kTilted), 0.5);
        EXPECT_LT(translationError(p.pose(), kTilted), 0.01);
        // A marker about 7 px off, averaged in with the other 19, would alone give roughly sqrt(49
        // / 20) = 1.6 px, so this limit holds only if outliers are left out of the error.
        EXPECT_LT(p.rmsError, 1.0);
    }
}

TEST(BoardPose, BlurredThirdOfTheBoardIsFoundWherePredicted) {
    // Every third marker from the second (53 px, cells of 7.5 px) blurred with
    // sigma 3 px (from the first, marker 216, which the board's ids since
    // skipping self-mirrored ones put there, no reader finds again).
    const std::vector<velmo_test::PlacedMarker> placed =
        velmo_test::projectBoard(kBoard, kK, kTilted.rvec, kTilted.tvec);
    cv::Mat img = velmo_test::drawPlacedMarkers(kImage, placed);
    std::vector<int> blurred;
    // Takes k = 1, 4, 7, 10, 13, 16 and 19: seven of the twenty markers.
    for (size_t k = 1; k < placed.size(); k += 3) {
        velmo_test::blurMarker(img, placed[k], 3.0);
        blurred.push_back(placed[k].id);
    }
    // Noise goes on after the blur; the other way round the blur would smooth it away exactly
    // where reading is meant to be hard.
    velmo_test::addNoise(img, 2, 5);
    // The canonical-view reader, which this blur defeats; the grey-cell reader reads most of them.
    velmo::DetectorOptions viewReader;
    viewReader.readCellsFromGrey = false;
    viewReader.cornerMethod = velmo::CornerMethod::Lines;
    viewReader.minMargin = 0.1;
    const std::vector<velmo::Detection> found = velmo::Detector(viewReader).detect(img);
    std::vector<int> missed;
    for (const velmo::MarkerInfo& m : kBoard)
        if (std::none_of(found.begin(), found.end(), [&](const velmo::Detection& d) { return d.id == m.id; }))
            missed.push_back(m.id);
    ASSERT_GE(missed.size(), 4u) << "the blur should hide most blurred markers from the detector";
    // Whatever the detector missed must be a blurred marker, so a sharp one lost for another
    // reason fails here and not in the search below.
    for (int id : missed) EXPECT_EQ(std::count(blurred.begin(), blurred.end(), id), 1) << id;

    const velmo::BoardDetection board = velmo::detectBoard(img, found, kBoard, kCamera);
    std::vector<int> foundIds = board.foundIds;
    std::sort(foundIds.begin(), foundIds.end());
    // The search must recover all the missed markers and report no others. The missed ids were
    // gathered in board order, so this comparison also needs the board's ids to ascend.
    EXPECT_EQ(foundIds, missed);
    EXPECT_EQ(board.markers.size(), kBoard.size());
    // Leaves room for one recovered marker whose blurred corners are too far off to count as an
    // inlier.
    EXPECT_GE(board.pose.inliers.size(), kBoard.size() - 1);
    EXPECT_LT(velmo::rotationDistanceDeg(board.pose.pose(), kTilted), 0.5);
    EXPECT_LT(translationError(board.pose.pose(), kTilted), 0.01);
    for (const velmo::Detection& d : board.markers) {
        // Looks the truth up by id, since the projected markers are in layout order whatever the
        // order of the result.
        const auto& truth = placed[kBoard.getIndexOfMarkerId(d.id)].corners;
        for (int k = 0; k < 4; ++k) EXPECT_LT(cv::norm(d.corners[k] - truth[k]), 3.0) << d.id;
    }
}

TEST(BoardPose, SearchAsksTheReaderForTheMissingMarkersOnly) {
    std::vector<velmo::Detection> d = exactBoard(kTilted);
    const velmo::Detection dropped = d[4];
    d.erase(d.begin() + 4);
    std::vector<int> asked;
    // Stands in for the image reader: it notes which id it is asked for and returns the predicted
    // quadrilateral unchanged as the corners found.
    const velmo::MarkerReader reader = [&](const cv::Mat&, const std::array<cv::Point2f, 4>& quad,
                                           const std::vector<int>& ids) -> std::optional<velmo::Detection> {
        EXPECT_EQ(ids.size(), 1u);
        asked.push_back(ids[0]);
        velmo::Detection r;
        r.id = ids[0];
        r.corners = quad;
        return r;
    };
    // The image is blank white, so the missing marker can come from nowhere but the stub reader.
    const velmo::BoardDetection board =
        velmo::detectBoard(cv::Mat(kImage, CV_8UC1, cv::Scalar(255)), d, kBoard, kCamera, {}, reader);
    EXPECT_EQ(asked, std::vector<int>{dropped.id});
    EXPECT_EQ(board.foundIds, std::vector<int>{dropped.id});
    // The stub echoed the prediction, so this measures how exactly the pose from the other 19
    // markers predicts the missing one. It also shows that the recovered marker takes its place in
    // board order, index 4, and is not appended.
    for (int k = 0; k < 4; ++k) EXPECT_LT(cv::norm(board.markers[4].corners[k] - dropped.corners[k]), 1e-3);
}

// OpenCV's warp takes sources of at most 32766 px a side: the reader warps
// only the marker's neighbourhood, so a marker of a wider image is read, and
// a quadrilateral whose neighbourhood itself is too wide is refused by name.
TEST(BoardPose, ReaderWorksInImagesBeyondOpenCVsWarpLimit) {
    cv::Mat wide(200, 40000, CV_8UC1, cv::Scalar(255));
    // Centred at x = 38000, past the 32766 limit, so a warp of the full image would fail while the
    // 70 px marker's surroundings are small.
    const velmo_test::Quad corners = velmo_test::squareQuad({38000, 100}, 70, 10);
    velmo_test::drawMarker(wide, 517, corners);
    const std::optional<velmo::Detection> read = velmo::readMarkerInQuad(wide, corners, {517});
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->id, 517);
    for (int k = 0; k < 4; ++k) EXPECT_LT(cv::norm(read->corners[k] - corners[k]), 1.0) << "corner " << k;

    // 36000 px long and 20 px high: here the neighbourhood alone exceeds the limit, and cropping
    // cannot help.
    const velmo_test::Quad longQuad = {{{2000, 90}, {38000, 90}, {38000, 110}, {2000, 110}}};
    // Caught by hand because the message is checked in parts: the height of the strip is left
    // open, while the width and the limit are fixed.
    try {
        velmo::readMarkerInQuad(wide, longQuad, {517});
        ADD_FAILURE() << "no exception";
    } catch (const cv::Exception& e) {
        EXPECT_EQ(e.code, cv::Error::StsBadSize);
        // The part of the image it would warp: the whole width, a strip of it high.
        EXPECT_EQ(e.err.rfind("image of 40000 x ", 0), 0u) << e.err;
        EXPECT_NE(e.err.find("OpenCV's warp takes at most 32766 pixels a side"), std::string::npos) << e.err;
        EXPECT_EQ(e.func, "velmo::readMarkerInQuad");
    }
}

TEST(BoardPose, PreviousPoseChoosesTheFlipOnlyWhileTheCornersAllowIt) {
    // Far and face-on, the flip explains the corners within a pixel.
    const Pose far = pose(velmo_test::facingBoardRotation(2, 30, 0), {0.01, 0.0, 1.1});
    // At a 2 degree tilt, a board edge 12 cm from the centre is only 0.12 * sin(2) = 4 mm nearer
    // or farther, which moves its image about 0.3 px at 1.1 m. Tilting the other way thus looks
    // almost the same.
    const velmo::BoardPose alone = velmo::estimateBoardPose(exactBoard(far), kBoard, kCamera, kImage);
    ASSERT_EQ(alone.solutions.size(), 2u);
    ASSERT_LT(alone.solutions[1].reprojectionError, 1.0);
    // Claims that the previous frame had the second, slightly worse solution, so a choice of index
    // 1 can come only from this hint.
    const velmo::PreviousPose towardsFlip{alone.solutions[1], 1.0};
    const velmo::BoardPose helped =
        velmo::estimateBoardPose(exactBoard(far), kBoard, kCamera, kImage, {}, &towardsFlip);
    EXPECT_EQ(helped.chosen, 1);
    // pose() and rmsError must follow the chosen solution and not stay with the best-fitting one.
    EXPECT_EQ(helped.pose().rvec, helped.solutions[1].rvec);
    EXPECT_DOUBLE_EQ(helped.rmsError, helped.solutions[1].reprojectionError);
    // Tilted, the flip fits many pixels worse: the image wins.
    const velmo::BoardPose tilted = velmo::estimateBoardPose(exactBoard(kTilted), kBoard, kCamera, kImage);
    // At 35 degrees the same edge is about 7 cm nearer or farther at 0.6 m, a shift of some 18 px,
    // so a previous pose favouring the flip must not override the corners.
    ASSERT_EQ(tilted.solutions.size(), 2u);
    const velmo::PreviousPose wrong{tilted.solutions[1], 1.0};
    EXPECT_EQ(velmo::estimateBoardPose(exactBoard(kTilted), kBoard, kCamera, kImage, {}, &wrong).chosen, 0);
}

TEST(BoardPose, UnitsAndBadBoardsRefused) {
    // The same board in millimetre pixels with its scale gives the same pose.
    velmo::BoardConfiguration pixels = kBoard;
    pixels.mInfoType = velmo::BoardConfiguration::PIX;
    // A 0.04 m side becomes 40 layout pixels, and metresPerPixel = 0.001 brings it back to 0.04 m.
    for (velmo::MarkerInfo& m : pixels)
        for (cv::Point3f& c : m) c *= 1000.f;
    const std::vector<velmo::Detection> d = exactBoard(kTilted);
    velmo::BoardPoseOptions mm;
    mm.metresPerPixel = 0.001;
    const velmo::BoardPose p = velmo::estimateBoardPose(d, pixels, kCamera, kImage, mm);
    // An absolute limit in metres, a hundredth of a millimetre: a scale applied wrongly would
    // change the distance by a large factor.
    EXPECT_LT(cv::norm(p.pose().tvec - kTilted.tvec), 1e-5);

    velmo::BoardConfiguration noUnit = kBoard, threeCorners = kBoard;
    noUnit.mInfoType = velmo::BoardConfiguration::NONE;
    threeCorners[3].pop_back();
    velmo::BoardPoseOptions zeroThreshold;
    zeroThreshold.inlierThreshold = 0;
    const std::string otherAspect =
        "image size 640x360 has another aspect ratio than the camera's calibration size 640x480; a camera "
        "calibrated for one cannot be used for the other";
    // Each row spoils one input and leaves the rest valid, so the expected message can come only
    // from that check. The scale is tested both ways: missing for a pixel board, and given for a
    // board in metres, which is refused and not ignored. The last row names Camera::scaledTo
    // because the aspect ratio is checked there.
    const struct {
        std::function<void()> call;
        int code;
        std::string message, function;
    } refused[] = {
        {[&] { velmo::estimateBoardPose(d, noUnit, kCamera, kImage); }, cv::Error::StsBadArg,
         "the board has no unit (mInfoType is neither METERS nor PIX)", "velmo::estimateBoardPose"},
        {[&] { velmo::estimateBoardPose(d, pixels, kCamera, kImage); }, cv::Error::StsBadArg,
         "the board is in pixels: metresPerPixel must give the metres per layout pixel", "velmo::estimateBoardPose"},
        {[&] { velmo::estimateBoardPose(d, kBoard, kCamera, kImage, mm); }, cv::Error::StsBadArg,
         "metresPerPixel is for boards in pixels; this board is in metres", "velmo::estimateBoardPose"},
        {[&] { velmo::estimateBoardPose(d, threeCorners, kCamera, kImage); }, cv::Error::StsBadArg,
         "board marker 203 has 3 corners, not 4", "velmo::estimateBoardPose"},
        {[&] { velmo::estimateBoardPose(d, kBoard, kCamera, kImage, zeroThreshold); }, cv::Error::StsBadArg,
         "inlierThreshold must be positive and finite", "velmo::estimateBoardPose"},
        {[&] { velmo::estimateBoardPose(d, kBoard, kCamera, cv::Size(640, 360)); }, cv::Error::StsBadSize, otherAspect,
         "velmo::Camera::scaledTo"},
    };
    for (const auto& r : refused) velmo_test::expectCvError(r.call, r.code, r.message, r.function);
    // Seeing no markers is an ordinary result, not an error: the pose comes back empty and nothing
    // is thrown.
    EXPECT_TRUE(velmo::estimateBoardPose({}, kBoard, kCamera, kImage).empty());
}

TEST(Drawing, AxesAndBoardOutlineLandWhereTheyProject) {
    cv::Mat img(kImage, CV_8UC3, cv::Scalar(0, 0, 0));
    velmo::drawAxes(img, kCamera, kTilted, 0.05, 3);
    velmo::drawBoardOutline(img, kCamera, kTilted, kBoard, {}, cv::Scalar(255, 255, 255), 3);
    // Points half-way along the 0.05 m axes, away from the origin, where the three lines overlap,
    // and from the tips. The line width of 3 leaves a pixel of slack for rounding the projected
    // point.
    const std::vector<cv::Point2d> axisEnds =
        velmo::projectPoints({{0.025, 0, 0}, {0, 0.025, 0}, {0, 0, 0.025}}, kTilted, kCamera);
    // Colours are in BGR order: x is red, y green and z blue.
    EXPECT_EQ(img.at<cv::Vec3b>(cv::Point(axisEnds[0])), cv::Vec3b(0, 0, 255));
    EXPECT_EQ(img.at<cv::Vec3b>(cv::Point(axisEnds[1])), cv::Vec3b(0, 255, 0));
    EXPECT_EQ(img.at<cv::Vec3b>(cv::Point(axisEnds[2])), cv::Vec3b(255, 0, 0));
    // The middle of the outline's top side: between the top corners of the first and last markers.
    const cv::Point3d topMiddle(0, kBoard[0][0].y, 0);
    EXPECT_EQ(img.at<cv::Vec3b>(cv::Point(velmo::projectPoints({topMiddle}, kTilted, kCamera)[0])),
              cv::Vec3b(255, 255, 255));

    // The pixels are left unset, since the image type alone must cause the refusal.
    cv::Mat grey(kImage, CV_8UC1);
    velmo_test::expectCvError([&] { velmo::drawAxes(grey, kCamera, kTilted, 0.05); }, cv::Error::StsBadArg,
                              "the image must be 8-bit BGR", "velmo::drawAxes");
    velmo_test::expectCvError([&] { velmo::drawAxes(img, kCamera, kTilted, 0); }, cv::Error::StsBadArg,
                              "the axis length must be positive and finite", "velmo::drawAxes");
    cv::Mat otherAspect(cv::Size(640, 360), CV_8UC3);
    velmo_test::expectCvError([&] { velmo::drawBoardOutline(otherAspect, kCamera, kTilted, kBoard); },
                              cv::Error::StsBadSize,
                              "image size 640x360 has another aspect ratio than the camera's calibration size 640x480; "
                              "a camera calibrated for one cannot be used for the other",
                              "velmo::Camera::scaledTo");
}
