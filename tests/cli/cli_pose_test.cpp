// `velmo detect` with a camera (marker and board poses, pictures with axes)
// and `velmo calibrate`, on boards rendered through known cameras.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iomanip>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "app_test_support.h"
#include "board.h"
#include "camera.h"
#include "camerafile.h"
#include "cameraparameters.h"
#include "detector.h"
#include "drawing.h"
#include "idsets.h"
#include "pose.h"
#include "scene.h"
#include "tracker.h"
#include "velmo_runs.h"
#include "views.h"

namespace {

using nlohmann::json;
using velmo_app_test::RunResult;
using velmo_app_test::ScratchDir;
using velmo_cli_test::contains;
using velmo_cli_test::records;
using velmo_cli_test::velmo;
using velmo_cli_test::writeImage;

// Size of the rendered view and of the camera that `kK` describes.
const cv::Size kImage(640, 480);
// Focal length 700 pixels, principal point in the middle of the pixel grid: a 4 cm marker 45 cm
// away is about 700 * 0.04 / 0.45 = 62 pixels wide when it faces the camera.
const cv::Matx33d kK(700, 0, 319.5, 0, 700, 239.5, 0, 0, 1);
// 3 x 2 markers of 4 cm, 1 cm apart, ids 200 to 205.
const velmo::BoardConfiguration kBoard = velmo_test::gridBoard(3, 2, 0.04, 0.01, 200);
// Tilt, tilt axis and turn in degrees. The clear tilt gives the pose perspective to work with; a
// marker seen nearly face-on has two planar poses that are hard to tell apart.
const cv::Vec3d kRvec = velmo_test::facingBoardRotation(30, 20, 8);
// Metres in the camera frame, z pointing away from the camera.
const cv::Vec3d kTvec(0.01, -0.01, 0.45);

// Writes zero distortion, which fits pictures rendered by pure projection. The file is complete
// when the function returns, as the destructor of `fs` closes it.
void writeCamera(const std::string& path, const cv::Matx33d& K, cv::Size size) {
    cv::FileStorage fs(path, cv::FileStorage::WRITE);
    fs << "image_width" << size.width << "image_height" << size.height << "camera_matrix" << cv::Mat(K)
       << "distortion_coefficients" << cv::Mat::zeros(1, 5, CV_64F);
}

// at() throws on a missing or short array, so a malformed record ends the test with an exception
// and isn't read as zeros.
cv::Vec3d vec3(const json& j) { return {j.at(0).get<double>(), j.at(1).get<double>(), j.at(2).get<double>()}; }

// Compares the rotations and not the vectors: two rotation vectors of nearly half a turn about
// opposite axes are far apart as numbers and yet nearly the same rotation. The translations keep
// their defaults and play no part.
double angleBetweenDeg(const cv::Vec3d& rvecA, const cv::Vec3d& rvecB) {
    velmo::Pose a, b;
    a.rvec = rvecA;
    b.rvec = rvecB;
    return velmo::rotationDistanceDeg(a, b);
}

// Where a point of the board frame is in the camera frame at the true pose.
cv::Vec3d truePoint(const cv::Point3f& p) {
    // The rotation vector becomes a matrix first; then the usual R * p + t.
    cv::Matx33d R;
    cv::Rodrigues(kRvec, R);
    return R * cv::Vec3d(p.x, p.y, p.z) + kTvec;
}

// The mean of the four corners, in the board frame.
cv::Point3f markerCentre(const velmo::MarkerInfo& m) {
    cv::Point3f sum(0, 0, 0);
    for (const cv::Point3f& c : m) sum += c;
    return sum * 0.25f;
}

// Renders the board at the true pose, the reference that the tests measure against. The grey
// picture is turned into BGR, the form the tests write to files and annotate.
cv::Mat boardView() {
    const cv::Mat grey = velmo_test::drawPlacedMarkers(kImage, velmo_test::projectBoard(kBoard, kK, kRvec, kTvec));
    cv::Mat bgr;
    cv::cvtColor(grey, bgr, cv::COLOR_GRAY2BGR);
    return bgr;
}

// The camera file, the board layout in metres and a view of the board.
struct PoseScene {
    // Has to stay the first member: the initialisers below call dir.file(), and members are
    // initialised in the order of their declaration.
    ScratchDir dir;
    std::string camera = dir.file("camera.yml"), layout = dir.file("board.yml"), view = dir.file("view.png");
    cv::Mat image = boardView();

    PoseScene() {
        // The three files are written here, so a test that has a PoseScene can start the tool at
        // once.
        writeCamera(camera, kK, kImage);
        kBoard.saveToFile(layout);
        writeImage(view, image);
    }
};

void expectSameVec(const json& actual, const cv::Vec3d& expected, const std::string& what) {
    // The tolerance is far below any error of the estimate. It asks for the same numbers as the
    // library's, not for a similar pose.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(actual.at(k).get<double>(), expected[k], 1e-9) << what;
}

// Six rows of six, as the library's covariance, to the last digit written.
void expectSameCovariance(const json& actual, const cv::Matx66d& expected, const std::string& what) {
    // A failed ASSERT leaves this helper and not the test that called it; here it keeps the loops
    // from reading past the end.
    ASSERT_EQ(actual.size(), 6u) << what;
    for (int r = 0; r < 6; ++r) {
        ASSERT_EQ(actual.at(r).size(), 6u) << what;
        // The tolerance is relative, because the entries can be so small that a fixed one would
        // let anything through. An expected entry of 0 has to be exactly 0.
        for (int c = 0; c < 6; ++c)
            EXPECT_NEAR(actual[r][c].get<double>(), expected(r, c), 1e-12 * std::abs(expected(r, c)))
                << what << " (" << r << ", " << c << ")";
    }
    // Rules out that two matrices full of zeros count as agreement.
    EXPECT_GT(expected(5, 5), 0.0) << what;
}

// Holds the tool against two references: the library called here on the same pixels, with tight
// tolerances, and the pose the view was rendered at, with tolerances that allow for the error of
// detection. At the end the CSV output is held against the JSON.
TEST(VelmoPose, MarkerPosesAndTheBoardPoseAgreeWithTheLibraryAndTheTruth) {
    PoseScene s;
    const RunResult r = velmo({"detect", "--camera", s.camera, "--marker-size", "0.04", "--board", s.layout, s.view});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<json> rec = records(r.out);
    ASSERT_EQ(rec.size(), 1u);
    const json& markers = rec[0].at("markers");
    // Stops here if a marker is missing, since the loops below pair the lists by index.
    ASSERT_EQ(markers.size(), kBoard.size()) << r.out;

    // The library's pose of each detection, from its default edge corners.
    cv::Mat grey;
    // PNG is lossless, so the picture in memory has the pixels the tool reads from the file.
    cv::cvtColor(s.image, grey, cv::COLOR_BGR2GRAY);
    const std::vector<velmo::Detection> found = velmo::Detector().detect(grey);
    ASSERT_EQ(found.size(), markers.size());
    // Read from the same file as in the tool's run, so both work with the same camera values.
    const velmo::Camera camera = velmo::Camera::fromFile(s.camera);
    for (size_t i = 0; i < found.size(); ++i) {
        const velmo::MarkerPose expected = velmo::estimateMarkerPose(found[i], 0.04, camera, kImage);
        const json& pose = markers[i].at("pose");
        const std::string what = "marker " + std::to_string(found[i].id);
        expectSameVec(pose.at("rvec"), expected.pose().rvec, what);
        expectSameVec(pose.at("tvec"), expected.pose().tvec, what);
        EXPECT_NEAR(pose.at("error").get<double>(), expected.pose().reprojectionError, 1e-9) << what;
        expectSameCovariance(pose.at("covariance"), expected.pose().covariance, what);
        // A square can have two planar poses that fit. The record has to name the second exactly
        // when the library found more than one solution.
        ASSERT_EQ(pose.contains("alternative"), expected.solutions.size() > 1) << pose.dump();
        if (pose.contains("alternative")) {
            expectSameVec(pose["alternative"].at("tvec"), expected.solutions[1].tvec, what);
            // The pose reported first is the one with the smaller or equal reprojection error.
            EXPECT_GE(pose["alternative"].at("error").get<double>(), pose.at("error").get<double>());
        }
        // And the truth: the marker's centre where the board put it, within 1 % of the distance.
        const cv::Vec3d centre = truePoint(markerCentre(kBoard.getMarkerInfo(found[i].id)));
        // At about 45 cm, 1 % is about 4.5 mm.
        EXPECT_LT(cv::norm(vec3(pose["tvec"]) - centre), 0.01 * cv::norm(centre)) << what << " " << pose.dump();
        // The markers lie in the board's plane without a turn of their own, so their true rotation
        // is that of the board.
        EXPECT_LT(angleBetweenDeg(vec3(pose["rvec"]), kRvec), 3.0) << what;
    }
    const json& board = rec[0].at("board");
    EXPECT_EQ(board.at("markers"), 6);
    // Tighter limits than for a single marker, as the pose rests on the 24 corners of six markers
    // instead of four.
    EXPECT_LT(cv::norm(vec3(board.at("tvec")) - kTvec), 0.002) << board.dump();
    EXPECT_LT(angleBetweenDeg(vec3(board.at("rvec")), kRvec), 0.5) << board.dump();
    EXPECT_LT(board.at("error").get<double>(), 0.5);
    expectSameCovariance(board.at("covariance"), velmo::detectBoard(grey, found, kBoard, camera).pose.pose().covariance,
                         "board");

    // CSV rows carry the same poses.
    const RunResult csv = velmo({"detect", "--format", "csv", "--camera", s.camera, "--marker-size", "0.04", s.view});
    ASSERT_EQ(csv.status, 0) << csv.err;
    std::istringstream lines(csv.out);
    std::string line;
    // Takes the header off the stream; the loop below then starts at the first marker.
    std::getline(lines, line);
    EXPECT_EQ(line, "source,frame,id,x0,y0,x1,y1,x2,y2,x3,y3,rx,ry,rz,tx,ty,tz,pose_error");
    for (const json& m : markers) {
        ASSERT_TRUE(std::getline(lines, line));
        std::vector<std::string> fields;
        std::istringstream row(line);
        for (std::string f; std::getline(row, f, ',');) fields.push_back(f);
        // Source, frame and id, eight corner coordinates, three rotation and three translation
        // values and the error: 3 + 8 + 3 + 3 + 1 = 18.
        ASSERT_EQ(fields.size(), 18u) << line;
        EXPECT_EQ(std::stoi(fields[2]), m["id"].get<int>());
        for (int k = 0; k < 3; ++k) {
            // The corners fill fields 3 to 10, so the rotation starts at 11 and the translation at
            // 14.
            EXPECT_NEAR(std::stod(fields[11 + k]), m["pose"]["rvec"][k].get<double>(), 1e-7) << line;
            EXPECT_NEAR(std::stod(fields[14 + k]), m["pose"]["tvec"][k].get<double>(), 1e-7) << line;
        }
    }
}

// The camera follows a resized image (same aspect ratio); a crop cannot be
// told from another camera, so its record is an error and the run goes on.
TEST(VelmoPose, CameraIsScaledToResizedImagesAndRefusedForAnotherAspectRatio) {
    PoseScene s;
    // 640 x 400 is 1.6 to 1, against 1.33 to 1 for the camera.
    cv::Mat half, crop = s.image(cv::Rect(0, 40, 640, 400)).clone();
    // 320 x 240 keeps the camera's 4 to 3; INTER_AREA averages the pixels and avoids aliasing in
    // the marker edges.
    cv::resize(s.image, half, kImage / 2, 0, 0, cv::INTER_AREA);
    writeImage(s.dir.file("half.png"), half);
    writeImage(s.dir.file("crop.png"), crop);
    const RunResult r = velmo({"detect", "--camera", s.camera, "--marker-size", "0.04", "--board", s.layout,
                               s.dir.file("half.png"), s.dir.file("crop.png")});
    // One failed image makes the exit status 1, although the other image is done and both have a
    // record.
    EXPECT_EQ(r.status, 1);
    const std::vector<json> rec = records(r.out);
    ASSERT_EQ(rec.size(), 2u);
    ASSERT_EQ(rec[0].at("markers").size(), 6u) << rec[0].dump();
    for (const json& m : rec[0]["markers"]) EXPECT_TRUE(m.contains("pose"));
    // The half-size view must give the same pose in metres. The limit is 5 mm, where the full-size
    // view is held to 2 mm, since a pixel now covers twice the width.
    EXPECT_LT(cv::norm(vec3(rec[0].at("board").at("tvec")) - kTvec), 0.005) << rec[0].dump();
    // The record of the refused image carries the error in place of markers, not an empty list
    // that would read as "nothing found".
    EXPECT_FALSE(rec[1].contains("markers"));
    EXPECT_TRUE(contains(rec[1].at("error").get<std::string>(), "aspect ratio")) << rec[1].dump();
    EXPECT_TRUE(contains(r.err, "crop.png: image size 640x400 has another aspect ratio")) << r.err;
}

// The same view is annotated with and without a camera. Counting pixels of two colours shows that
// axes and outline appear with the camera and that nothing else in the picture has those colours.
TEST(VelmoPose, AnnotatedPicturesShowTheAxesAndTheBoardOutlineWithACamera) {
    PoseScene s;
    const RunResult with = velmo({"detect", "--annotate", s.dir.file("with"), "--camera", s.camera, "--marker-size",
                                  "0.04", "--board", s.layout, s.view});
    const RunResult without = velmo({"detect", "--annotate", s.dir.file("without"), s.view});
    ASSERT_EQ(with.status, 0) << with.err;
    ASSERT_EQ(without.status, 0) << without.err;
    // The picture's name is made from the whole path: the leading slash goes and the others become
    // underscores, so /tmp/x/view.png gives tmp_x_view.png. This relies on the scratch path being
    // absolute.
    std::string flat = s.view.substr(1);
    std::replace(flat.begin(), flat.end(), '/', '_');
    const cv::Mat a = cv::imread(s.dir.file("with/" + flat + ".annotated.png"));
    const cv::Mat b = cv::imread(s.dir.file("without/" + flat + ".annotated.png"));
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    auto count = [](const cv::Mat& img, cv::Scalar lo, cv::Scalar hi) {
        cv::Mat mask;
        // Both bounds are inclusive, and the channels are in the order blue, green, red.
        cv::inRange(img, lo, hi, mask);
        return cv::countNonZero(mask);
    };
    // The y axes in pure green (the outlines are darker), the board's outline in yellow.
    const cv::Scalar greenLo(0, 245, 0), greenHi(60, 255, 60), yellowLo(0, 245, 245), yellowHi(60, 255, 255);
    // The limits for `a` are set to show that something was drawn; the zeros for `b` show that the
    // plain annotation doesn't use these colours.
    EXPECT_GT(count(a, greenLo, greenHi), 100);
    EXPECT_EQ(count(b, greenLo, greenHi), 0);
    EXPECT_GT(count(a, yellowLo, yellowHi), 300);
    EXPECT_EQ(count(b, yellowLo, yellowHi), 0);
    // With this variable set, the picture is also copied to the folder it names, to be looked at;
    // the result of the test doesn't depend on it.
    if (const char* keep = std::getenv("VELMO_KEEP_PICTURES"))
        cv::imwrite(std::string(keep) + "/pose_annotated.png", a);
}

// 17 significant digits bring a double back unchanged from text, so the tool gets the same scale
// on its command line as the computations here.
std::string exact(double v) {
    std::ostringstream s;
    s << std::setprecision(17) << v;
    return s.str();
}

// The PNG of `velmo board` (a layout in pixels) printed with 3 cm markers
// and seen by the camera: the board pose needs the layout's scale, and
// with it the pose is the one the picture was taken at.
TEST(VelmoPose, PrintedBoardSeenByACameraGivesItsPoseWithTheLayoutsScale) {
    ScratchDir dir;
    // The fixed seed makes the choice of ids the same in every run. The command writes the layout
    // b.yml next to b.png.
    const RunResult made = velmo({"board", "-g", "3x2", "-s", "140", "--seed", "5", "b.png"}, dir.path());
    ASSERT_EQ(made.status, 0) << made.err;
    const velmo::BoardConfiguration layout(dir.file("b.yml"));
    ASSERT_TRUE(layout.isExpressedInPixels());
    // Drawn from the separated set by default.
    std::vector<int> ids;
    layout.getIdList(ids, false);
    // The list has to be in ascending order for the binary search.
    const std::vector<int>& separated = velmo::separatedIds(3);
    for (int id : ids) EXPECT_TRUE(std::binary_search(separated.begin(), separated.end(), id)) << id;

    // The printed sheet: layout unit = one pixel of the PNG, 3 cm per 140 px.
    // Layout coordinates are relative to the centre of the marker area,
    // one quiet cell (20 px) in from the PNG's edge; pixel centres lie half
    // a pixel inside the pixel edges the layout's corners are on.
    const double scale = 0.03 / 140;
    cv::Mat sheet = cv::imread(dir.file("b.png"), cv::IMREAD_GRAYSCALE);
    ASSERT_FALSE(sheet.empty());
    // The margin is the same on all sides, so the middle of the sheet is also the origin of the
    // layout.
    const cv::Point2d origin(sheet.cols / 2.0, sheet.rows / 2.0);
    // Maps pixel u to scale * (u + 0.5 - origin.x) metres. Without the half pixel the sheet would
    // lie half a pixel off the layout: 140 pixels are 3 cm, so about 0.1 mm.
    const cv::Matx33d toMetres(scale, 0, scale * (0.5 - origin.x), 0, scale, scale * (0.5 - origin.y), 0, 0, 1);
    const cv::Vec3d rvec = velmo_test::facingBoardRotation(25, 60, -5), tvec(-0.01, 0.005, 0.4);
    cv::Matx33d R;
    cv::Rodrigues(rvec, R);
    // The sheet is the plane z = 0, so the third column of R drops out; the first two and the
    // translation map plane coordinates to the camera frame.
    const cv::Matx33d planeToImage(R(0, 0), R(0, 1), tvec[0], R(1, 0), R(1, 1), tvec[1], R(2, 0), R(2, 1), tvec[2]);
    // A marker of 140 pixels becomes 700 * 0.03 / 0.4 = 52.5 pixels wide in the view.
    cv::GaussianBlur(sheet, sheet, cv::Size(), 1.2);  // against aliasing: the sheet shrinks about 2.7 times
    cv::Mat view;
    // The matrices apply from right to left: sheet pixels to metres, metres to the camera frame,
    // camera frame to view pixels. warpPerspective takes this forward map and inverts it itself.
    // What lies outside the sheet becomes white like the paper around the markers.
    cv::warpPerspective(sheet, view, kK * planeToImage * toMetres, kImage, cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                        cv::Scalar(255));
    writeImage(dir.file("view.png"), view);
    writeCamera(dir.file("camera.yml"), kK, kImage);
    // Used by the refused cases below, which need a layout that is already in metres.
    kBoard.saveToFile(dir.file("metres.yml"));

    const RunResult r =
        velmo({"detect", "--camera", "camera.yml", "--board", "b.yml", "--board-scale", exact(scale), "view.png"},
              dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<json> rec = records(r.out);
    ASSERT_EQ(rec.size(), 1u);
    ASSERT_EQ(rec[0].at("markers").size(), 6u) << r.out;
    EXPECT_FALSE(rec[0]["markers"][0].contains("pose"));  // no --marker-size: the board alone
    // Every marker where the layout, printed and seen at the true pose, puts it.
    for (const json& m : rec[0]["markers"]) {
        // Looked up by id, so the order of the markers in the record doesn't matter; the order of
        // the corners does.
        const velmo::MarkerInfo& info = layout.getMarkerInfo(m.at("id").get<int>());
        for (int c = 0; c < 4; ++c) {
            // The layout's pixels are scaled to metres on the plane z = 0, moved to the camera
            // frame and projected. The divisions by p[2] below finish the projection.
            const cv::Vec3d p = kK * (R * cv::Vec3d(info[c].x * scale, info[c].y * scale, 0) + tvec);
            EXPECT_NEAR(m["corners"][c][0].get<double>(), p[0] / p[2], 1.0) << m.dump();
            EXPECT_NEAR(m["corners"][c][1].get<double>(), p[1] / p[2], 1.0) << m.dump();
        }
    }
    const json& board = rec[0].at("board");
    EXPECT_EQ(board.at("markers"), 6);
    // Without the right scale the translation would be off by the same factor, while the rotation
    // would look right: a planar pose fixes distance and size only together.
    EXPECT_LT(cv::norm(vec3(board.at("tvec")) - tvec), 0.002) << board.dump();
    EXPECT_LT(angleBetweenDeg(vec3(board.at("rvec")), rvec), 0.5) << board.dump();

    // Wrong uses of the scale: missing for a layout in pixels, given for one in metres, and given
    // without a board.
    const struct Case {
        std::vector<std::string> args;
        const char* message;
    } refused[] = {
        {{"--board", "b.yml"}, "is in pixels; --board-scale"},
        {{"--board", "metres.yml", "--board-scale", "0.001"}, "is in metres already"},
        {{"--board-scale", "0.001", "--marker-size", "0.03"}, "no --board was given"},
    };
    for (const Case& c : refused) {
        // The valid camera and view are the same in all cases, so the message has to come from the
        // options in between.
        std::vector<std::string> args = {"detect", "--camera", "camera.yml"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back("view.png");
        const RunResult bad = velmo(args, dir.path());
        EXPECT_EQ(bad.status, 2) << c.message;
        EXPECT_TRUE(contains(bad.err, c.message)) << bad.err;
        // The refusal comes before any record is written.
        EXPECT_TRUE(bad.out.empty());
    }
}

// ---- velmo calibrate ------------------------------------------------------

const cv::Size kCalibrationImage(800, 600);
// 7 x 5 markers of 3 cm, 6 mm apart.
const velmo::BoardConfiguration kGrid = velmo_test::gridBoard(7, 5, 0.03, 0.006, 300);

// The camera that the calibration has to find again. Its focal lengths differ and its principal
// point is off the image centre, so a solver that swapped the axes or kept to the centre would
// miss the 0.5 % limit: 5 pixels between the focal lengths against a limit of about 3.5. The
// negative k1 gives barrel distortion.
velmo_test::LensModel calibrationLens() {
    velmo_test::LensModel l{700, 705, 405, 298};
    l.k1 = -0.25;
    l.k2 = 0.08;
    return l;
}

// The views of the board through the distorting lens, BGR.
std::vector<cv::Mat> calibrationViews() {
    const velmo_test::LensModel lens = calibrationLens();
    // The first pinhole picture reaches 250 columns and 200 rows past the image on each side, as
    // barrel distortion draws in points from outside it. Without the margin the edges of the views
    // would have no picture behind them.
    const cv::Point2d origin(-250, -200);
    // Twice the margins of `origin`: 800 + 500 by 600 + 400 pixels.
    const cv::Size canvas(kCalibrationImage.width + 500, kCalibrationImage.height + 400);
    const cv::Mat map = velmo_test::lensMap(lens, kCalibrationImage, origin);
    const cv::Matx33d K(lens.fx, 0, lens.cx, 0, lens.fy, lens.cy, 0, 0, 1);
    std::vector<cv::Mat> images;
    // The pictures come out in the order of this list; the test that picks views by their position
    // relies on the shared index.
    for (const velmo_test::BoardView& v : velmo_test::calibrationBoardViews()) {
        const cv::Vec3d r = velmo_test::facingBoardRotation(v.tilt, v.axis, v.turn);
        // Projected without distortion and shifted by the margin below, so image column 0 is
        // column 250 of the canvas. The lens comes in at the next step, through the map.
        std::vector<velmo_test::PlacedMarker> placed = velmo_test::projectBoard(kGrid, K, r, {v.x, v.y, v.z});
        for (velmo_test::PlacedMarker& m : placed)
            for (cv::Point2f& c : m.corners) c -= cv::Point2f(origin);
        cv::Mat bgr;
        // Draws the undistorted canvas first and then samples it through the lens map, which bends
        // the marker edges as the real lens would, not just their corners.
        cv::cvtColor(velmo_test::throughLens(velmo_test::drawPlacedMarkers(canvas, placed), map), bgr,
                     cv::COLOR_GRAY2BGR);
        images.push_back(bgr);
    }
    return images;
}

// Reads the file back through CameraParameters and compares it with the true lens. `tolerance` is
// a fraction of the true value: 0.005 allows 3.5 pixels on a focal length of 700. The limit for k1
// is absolute.
void expectLensBack(const std::string& cameraFile, double tolerance) {
    const velmo_test::LensModel truth = calibrationLens();
    velmo::CameraParameters classic;
    classic.readFromXMLFile(cameraFile);
    EXPECT_EQ(classic.CamSize, kCalibrationImage);
    // The matrices hold floats, and the type given to at() has to match.
    EXPECT_NEAR(classic.CameraMatrix.at<float>(0, 0), truth.fx, tolerance * truth.fx);
    EXPECT_NEAR(classic.CameraMatrix.at<float>(1, 1), truth.fy, tolerance * truth.fy);
    EXPECT_NEAR(classic.CameraMatrix.at<float>(0, 2), truth.cx, tolerance * truth.cx);
    EXPECT_NEAR(classic.CameraMatrix.at<float>(1, 2), truth.cy, tolerance * truth.cy);
    EXPECT_NEAR(classic.Distorsion.at<float>(0, 0), truth.k1, 0.03);
}

int linesWith(const std::string& text, const std::string& part) {
    std::istringstream lines(text);
    int n = 0;
    // The bool counts as 0 or 1; a line that has the text twice still counts once.
    for (std::string line; std::getline(lines, line);) n += contains(line, part);
    return n;
}

// Calibrates twice from the same rendered views, once from a folder of pictures and once from a
// video, and compares both results with the lens they were rendered through. In between, the
// written camera file is used for a board pose, as a user would go on.
TEST(VelmoCalibrate, RenderedViewsOfABoardGiveTheCameraBackFromAFolderAndAVideo) {
    ScratchDir dir;
    const std::vector<cv::Mat> views = calibrationViews();
    for (size_t i = 0; i < views.size(); ++i)
        writeImage(dir.file("views/v" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".png"), views[i]);
    kGrid.saveToFile(dir.file("grid.yml"));

    // The tool runs in the scratch folder, so the short names in its report can be compared
    // literally.
    const RunResult r = velmo({"calibrate", "-L", "grid.yml", "-o", "camera.yml", "views"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "12 of 12 views used")) << r.out;
    // One line per view, and 35 markers in the first: the whole board of 7 x 5.
    EXPECT_EQ(linesWith(r.out, "markers, RMS"), 12) << r.out;
    EXPECT_TRUE(contains(r.out, "views/v00.png: 35 markers, RMS")) << r.out;
    EXPECT_TRUE(contains(r.out, "RMS reprojection error 0.")) << r.out;
    EXPECT_TRUE(contains(r.out, "wrote camera.yml: 800 x 600, fx ")) << r.out;
    expectLensBack(dir.file("camera.yml"), 0.005);

    // The camera file serves the board pose at once: the first view is the board 45 cm straight ahead.
    const RunResult posed =
        velmo({"detect", "--camera", "camera.yml", "--board", "grid.yml", "views/v00.png"}, dir.path());
    ASSERT_EQ(posed.status, 0) << posed.err;
    const std::vector<json> rec = records(posed.out);
    ASSERT_EQ(rec.size(), 1u);
    EXPECT_EQ(rec[0].at("board").at("markers"), 35);
    // The known pose of the first view; 3 mm on 45 cm is less than 1 %.
    EXPECT_LT(cv::norm(vec3(rec[0]["board"].at("tvec")) - cv::Vec3d(0, 0, 0.45)), 0.003) << rec[0]["board"].dump();

    // The same views as a video (lossy MJPEG), every second frame; an image of
    // another size is left out and reported, and the file is still written.
    velmo_app_test::writeVideo(dir.file("views.avi"), views, 10);
    // A blank picture of 400 x 300, where the views have 800 x 600: one calibration holds for one
    // image size.
    writeImage(dir.file("small.png"), cv::Mat(300, 400, CV_8UC3, cv::Scalar::all(255)));
    const RunResult video =
        velmo({"calibrate", "-L", "grid.yml", "-o", "video.yml", "--every", "2", "views.avi", "small.png"}, dir.path());
    // Status 1 tells of the picture left out, although the calibration itself succeeded and the
    // file is there.
    EXPECT_EQ(video.status, 1) << video.err;
    // Twelve frames with --every 2 leave frames 0, 2, 4, 6, 8 and 10, hence six views and the line
    // for frame 10.
    EXPECT_TRUE(contains(video.out, "6 of 6 views used")) << video.out;
    EXPECT_TRUE(contains(video.out, "views.avi frame 10: ")) << video.out;
    EXPECT_TRUE(contains(video.err, "small.png: left out: 400 x 300 pixels")) << video.err;
    // Twice the tolerance of the folder: half the views, and lossy compression.
    expectLensBack(dir.file("video.yml"), 0.01);
    // On request the whole scratch folder is copied out, over the files of an earlier run.
    if (const char* keep = std::getenv("VELMO_KEEP_PICTURES"))
        std::filesystem::copy(
            dir.path(), keep,
            std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
}

// Where the report or the camera file cannot be written, the run fails with
// the system's reason; what could be written is whole.
TEST(VelmoCalibrate, FailedWritesOfTheReportAndTheFileAreReported) {
    ScratchDir dir;
    const std::vector<cv::Mat> views = calibrationViews();
    for (size_t i = 0; i < views.size(); ++i)
        writeImage(dir.file("views/v" + std::to_string(i + 10) + ".png"), views[i]);
    kGrid.saveToFile(dir.file("grid.yml"));
    // On Linux, writing to /dev/full fails with "No space left on device", which stands in for a
    // full disk. The last row is the counterpart without a failure; its null error means that
    // status 0 is expected.
    const struct {
        const char* output;
        const char* redirect;  ///< of standard output
        const char* error;
        bool written;  ///< the camera file is complete
    } cases[] = {
        {"camera.yml", "> /dev/full", "velmo: cannot write standard output: No space left on device", true},
        {"/dev/full", "", "cannot write the calibration file /dev/full: No space left on device", false},
        {"camera2.yml", "> /dev/null", nullptr, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.output) + " " + c.redirect);
        // Goes through a shell because the redirection of standard output is the shell's work.
        const RunResult r = velmo_app_test::runToEnd(
            {"/bin/sh", "-c",
             std::string(VELMO_TOOL) + " calibrate -L grid.yml -o " + c.output + " views " + c.redirect},
            dir.path());
        EXPECT_EQ(r.status, c.error ? 1 : 0) << r.err;
        if (c.error) {
            EXPECT_TRUE(contains(r.err, c.error)) << r.err;
        }
        // In the first case this shows that a report that cannot be printed leaves the camera file
        // complete. The case that writes to the device has no file to read.
        if (c.written) expectLensBack(dir.file(c.output), 0.005);
    }
}

// Views that keep to the left half: the options reach the solver, the
// deviations and the coverage are printed, the coverage names the empty
// right edge, and the result is written in ROS's layout.
TEST(VelmoCalibrate, OptionsDeviationsCoverageAndOtherLayouts) {
    ScratchDir dir;
    const std::vector<cv::Mat> views = calibrationViews();
    // Counts the pictures written, not the views, so the names have no gaps.
    int written = 0;
    for (size_t i = 0; i < views.size(); ++i)
        if (velmo_test::calibrationBoardViews()[i].x <= 0)
            writeImage(dir.file("left/v" + std::to_string(written++) + ".png"), views[i]);
    kGrid.saveToFile(dir.file("grid.yml"));
    const RunResult r = velmo({"calibrate", "-L", "grid.yml", "-o", "cam.yaml", "--format", "ros", "--model",
                               "rational", "--fix-k3", "--zero-tangent", "--coverage", "cov.png", "left"},
                              dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    // The fitted values are printed with their deviations; a coefficient held by an option reads
    // "(fixed)" instead.
    EXPECT_TRUE(contains(r.out, "  fx ")) << r.out;
    EXPECT_TRUE(contains(r.out, " +- ")) << r.out;
    EXPECT_TRUE(contains(r.out, "  p1 0 (fixed)")) << r.out;
    EXPECT_TRUE(contains(r.out, "coverage: corners per cell")) << r.out;
    EXPECT_TRUE(contains(r.out, "no views near the right edge")) << r.out;
    const velmo::Camera cam = velmo::Camera::fromFile(dir.file("cam.yaml"));
    // The rational model has eight coefficients in OpenCV's order k1, k2, p1, p2, k3, k4, k5, k6.
    // Index 2 is p1, held at zero by --zero-tangent, and index 4 is k3, held by --fix-k3.
    ASSERT_EQ(cam.distortion.size(), 8u);
    EXPECT_EQ(cam.distortion[2], 0);
    EXPECT_EQ(cam.distortion[4], 0);
    // The coverage picture is as wide as the calibrated image.
    EXPECT_EQ(cv::imread(dir.file("cov.png")).cols, kCalibrationImage.width);
    // The fisheye model doesn't take this option; the tool refuses the pair as a usage error
    // instead of ignoring one of them.
    const RunResult refused =
        velmo({"calibrate", "-L", "grid.yml", "-o", "f.yml", "--model", "fisheye", "--fix-k3", "left"}, dir.path());
    EXPECT_EQ(refused.status, 2) << refused.err;
    EXPECT_TRUE(contains(refused.err, "--fix-k3")) << refused.err;
}

// Runs a list of calibrations that have to fail, with the message and status of each, and checks
// after each that no camera.yml has appeared. The cases share one folder, so a file left by one
// would also show in those after it.
TEST(VelmoCalibrate, TooFewViewsOrABadLayoutWriteNothing) {
    ScratchDir dir;
    const std::vector<cv::Mat> views = calibrationViews();
    writeImage(dir.file("a.png"), views[0]);
    writeImage(dir.file("b.png"), views[1]);
    kGrid.saveToFile(dir.file("grid.yml"));
    // Makes pixels.yml, a layout in pixels, for the case that needs a scale.
    ASSERT_EQ(velmo({"board", "-g", "3x2", "pixels.png"}, dir.path()).status, 0);
    const struct Case {
        std::vector<std::string> args;
        int status;
        const char* message;
        // Used by the cases that don't name an output of their own.
        const char* output = "camera.yml";
    } cases[] = {
        {{"-L", "grid.yml", "a.png", "b.png"}, 1, "calibration needs at least 3 views"},
        {{"-L", "missing.yml", "a.png"}, 1, "missing.yml"},
        {{"-L", "pixels.yml", "a.png"}, 2, "is in pixels; --board-scale"},
        {{"-L", "grid.yml", "none.png"}, 1, "none.png: no such file or folder"},
        {{"-L", "grid.yml", "a.png"}, 1, "cannot write nofolder/camera.yml: no folder nofolder", "nofolder/camera.yml"},
        // Live calibration takes one camera and nothing else.
        {{"-L", "grid.yml", "camera:97"}, 1, "camera:97: cannot open the camera; nothing written"},
        {{"-L", "grid.yml", "camera:97", "a.png"}, 1, "camera:97: a camera is calibrated alone"},
    };
    // Opening a camera index probes camera libraries that keep what they
    // allocate (sanitizer builds): their leaks are suppressed, ours stay checked.
    const std::vector<std::string> cameraLeaks = {std::string("LSAN_OPTIONS=suppressions=") + VELMO_CAMERA_LSAN_SUPP +
                                                  ":fast_unwind_on_malloc=0:print_suppressions=0"};
    for (const Case& c : cases) {
        // The output comes first and the arguments of the case after it; `output` differs from
        // camera.yml only in the case of the missing folder.
        std::vector<std::string> args = {"calibrate", "-o", c.output};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = velmo(args, dir.path(), cameraLeaks);
        EXPECT_EQ(r.status, c.status) << c.message;
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
        EXPECT_FALSE(velmo_app_test::fileExists(dir.file("camera.yml"))) << c.message;
    }
}

// The id label of a 40 px marker, with its axes drawn (tilted 65 degrees so
// that the axes leave the marker, each way round): a box at least 14 pixels
// high, its text light on dark (measured: the light strokes against the
// box), outside the marker, over no pixel of the axes (drawn again here
// from the record's pose, where the label would hide them).
TEST(VelmoDetectPictures, IdLabelOfASmallMarkerIsLegibleOutsideItAndOffTheAxes) {
    ScratchDir dir;
    writeCamera(dir.file("camera.yml"), kK, kImage);
    // 700 * 0.04 / 40 = 0.7 m.
    const double side = 0.04, distance = 700 * side / 40;  // 40 pixels across, facing the camera
    cv::Mat grey = velmo_test::plainBackground(kImage, 190);
    std::vector<velmo_test::Quad> quads;
    const int ids[4] = {5, 77, 300, 1001};
    const cv::Point2d centres[4] = {{160, 120}, {480, 120}, {160, 360}, {480, 360}};
    // One marker in the middle of each quarter of the picture, tilted towards a different side by
    // the quarter turns of 90.0 * k, so the axes leave the markers in four directions.
    for (int k = 0; k < 4; ++k) {
        // Takes the wanted image point back to the plane at `distance`: column 160 gives (160 -
        // 319.5) * 0.7 / 700 = -0.1595 m.
        const cv::Vec3d t((centres[k].x - kK(0, 2)) * distance / 700, (centres[k].y - kK(1, 2)) * distance / 700,
                          distance);
        // The outlines are kept, since the labels are checked against them at the end.
        quads.push_back(velmo_test::projectSquare(kK, velmo_test::facingRotation(65, 90.0 * k, 0), t, side));
        velmo_test::drawMarker(grey, ids[k], quads.back());
    }
    cv::Mat scene;
    cv::cvtColor(grey, scene, cv::COLOR_GRAY2BGR);
    writeImage(dir.file("scene.png"), scene);
    const RunResult r = velmo(
        {"detect", "-q", "--camera", "camera.yml", "--marker-size", "0.04", "--annotate", "pictures", "scene.png"},
        dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const json record = records(r.out).at(0);
    ASSERT_EQ(record["markers"].size(), 4u) << r.out;
    const cv::Mat picture = cv::imread(dir.file("pictures/scene.png.annotated.png"), cv::IMREAD_COLOR);
    ASSERT_EQ(picture.size(), kImage);
    if (const char* keep = std::getenv("VELMO_KEEP_PICTURES"))
        cv::imwrite(std::string(keep) + "/id_labels.png", picture);

    // The axes are drawn alone on black with the library's own function, so any pixel that isn't
    // black belongs to an axis. 0.02 is half the side of the marker.
    cv::Mat axes(kImage, CV_8UC3, cv::Scalar::all(0)), axesMask;
    const velmo::Camera camera(kK, {}, kImage);
    for (const json& m : record["markers"]) {
        velmo::Pose pose;
        // The pose comes from the record, so the axes match the ones of the tool's own estimate
        // and not the true pose.
        for (int i = 0; i < 3; ++i) pose.rvec[i] = m["pose"]["rvec"][i], pose.tvec[i] = m["pose"]["tvec"][i];
        velmo::drawAxes(axes, camera, pose, 0.02);
    }
    cv::cvtColor(axes, axesMask, cv::COLOR_BGR2GRAY);
    // Turns the grey values into a mask of 0 and 255.
    axesMask = axesMask > 0;
    // An empty mask would let the check for overlap pass without a test.
    ASSERT_GT(cv::countNonZero(axesMask), 200);

    // Label boxes: black where the scene was background.
    cv::Mat planes[3], black;
    cv::split(picture, planes);
    // `grey` is the scene before annotation; asking for its background value 190 leaves out the
    // black cells of the markers themselves.
    black = (planes[0] == 0) & (planes[1] == 0) & (planes[2] == 0) & (grey == 190);
    cv::Mat labels, stats, centroids;
    // Touching pixels, diagonal ones included, make one group. Group 0 is everything outside the
    // mask, so the loop starts at 1.
    const int count = cv::connectedComponentsWithStats(black, labels, stats, centroids, 8);
    std::vector<cv::Rect> boxes;
    for (int c = 1; c < count; ++c)
        if (stats.at<int>(c, cv::CC_STAT_AREA) > 60)
            boxes.emplace_back(stats.at<int>(c, cv::CC_STAT_LEFT), stats.at<int>(c, cv::CC_STAT_TOP),
                               stats.at<int>(c, cv::CC_STAT_WIDTH), stats.at<int>(c, cv::CC_STAT_HEIGHT));
    // One label for each of the four markers; two labels that touched would come out as one box.
    ASSERT_EQ(boxes.size(), 4u);
    for (const cv::Rect& box : boxes) {
        SCOPED_TRACE(::testing::Message() << "label at " << box);
        EXPECT_GE(box.height, 14);
        cv::Mat boxGrey;
        cv::cvtColor(picture(box), boxGrey, cv::COLOR_BGR2GRAY);
        // Splits the box into light strokes and dark ground at half of the grey range.
        const cv::Mat strokes = boxGrey >= 128;
        EXPECT_GE(cv::countNonZero(strokes), 15);  // the text is there
        const double light = cv::mean(boxGrey, strokes)[0], dark = cv::mean(boxGrey, ~strokes)[0];
        // 180 of 255 grey levels between the mean of the text and that of its ground.
        EXPECT_GE(light - dark, 180) << "light " << light << ", dark " << dark;
        EXPECT_EQ(cv::countNonZero(axesMask(box)), 0) << "over the axes";
        // Tested against all four markers, not just the label's own: a label moved off its marker
        // must not land on a neighbour.
        for (const velmo_test::Quad& q : quads) {
            cv::Mat marker(kImage, CV_8UC1, cv::Scalar(0));
            std::vector<cv::Point> polygon;
            for (const cv::Point2f& c : q) polygon.emplace_back(cvRound(c.x), cvRound(c.y));
            // The outline is filled, so a label wholly inside a marker is found too.
            cv::fillConvexPoly(marker, polygon, cv::Scalar(255));
            EXPECT_EQ(cv::countNonZero(marker(box)), 0) << "over a marker";
        }
    }
}

}  // namespace

// ---- velmo undistort -------------------------------------------------------

// A fisheye camera file in the ROS layout, an image and a video through its
// lens: the tool writes what undistortImage gives, frame by frame.
TEST(VelmoUndistort, ImagesAndVideosThroughAFisheyeCameraFile) {
    ScratchDir dir;
    velmo::CameraEntry entry;
    // Camera matrix row by row, then the four coefficients of the fisheye model, then the image
    // size.
    entry.camera = velmo::Camera({330, 0, 402, 0, 331, 297, 0, 0, 1}, {0.05, -0.02, 0.01, -0.004}, {800, 600});
    // Four coefficients alone don't tell the models apart, as a pinhole camera can have four as
    // well, so the model is set by name before the file is written.
    entry.camera.model = velmo::LensModel::Fisheye;
    entry.name = "wide";
    velmo::writeCameraFile(dir.file("wide.yaml"), {entry}, velmo::CameraFileFormat::Ros);
    cv::Mat view(600, 800, CV_8UC3, cv::Scalar(255, 255, 255));
    // Ten vertical black lines, at columns 40, 120 and so on to 760, give the lens something to
    // bend across the whole width.
    for (int x = 40; x < 800; x += 80) cv::line(view, {x, 0}, {x, 599}, cv::Scalar(0, 0, 0), 3);
    writeImage(dir.file("view.png"), view);

    const RunResult r =
        velmo_cli_test::velmo({"undistort", "--camera", "wide.yaml", "view.png", "straight.png"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "wrote straight.png: 800 x 600")) << r.out;
    const cv::Mat written = cv::imread(dir.file("straight.png"), cv::IMREAD_UNCHANGED);
    ASSERT_FALSE(written.empty());
    // The largest difference over all pixels and channels has to be 0: PNG keeps the values, so
    // the tool's file can be compared exactly with the library's result.
    EXPECT_EQ(cv::norm(written, velmo::undistortImage(view, entry.camera), cv::NORM_INF), 0);

    {
        // The writer lives in a block of its own because its destructor finishes the file; the
        // tool is started after that.
        cv::VideoWriter video(dir.file("views.avi"), cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 10, view.size());
        ASSERT_TRUE(video.isOpened());
        for (int i = 0; i < 3; ++i) video.write(view);
    }
    const RunResult v =
        velmo_cli_test::velmo({"undistort", "--camera", "wide.yaml", "views.avi", "straight.avi"}, dir.path());
    EXPECT_EQ(v.status, 0) << v.err;
    EXPECT_TRUE(contains(v.out, "wrote straight.avi: 3 frames of 800 x 600")) << v.out;
    cv::VideoCapture back(dir.file("straight.avi"));
    cv::Mat frame;
    // Reading a frame back shows that the output is a playable video. Its pixels aren't compared,
    // since the frames went through a video codec.
    ASSERT_TRUE(back.read(frame));
    EXPECT_EQ(frame.size(), view.size());

    struct Refused {
        std::vector<std::string> args;
        std::string reason;
    };
    // One failure for each stage: the camera file, the input picture, the video output by its
    // extension, and the picture output by its extension.
    const Refused refused[] = {
        {{"undistort", "--camera", "none.yaml", "view.png", "out.png"}, "none.yaml cannot be opened"},
        {{"undistort", "--camera", "wide.yaml", "missing.png", "out.png"}, "missing.png: cannot read the image"},
        {{"undistort", "--camera", "wide.yaml", "views.avi", "out.txt"}, "give it the extension .avi"},
        {{"undistort", "--camera", "wide.yaml", "view.png", "out.unknown"}, "cannot write the image out.unknown"},
    };
    for (const Refused& c : refused) {
        const RunResult f = velmo_cli_test::velmo(c.args, dir.path());
        EXPECT_EQ(f.status, 1) << c.reason;
        EXPECT_TRUE(contains(f.err, c.reason)) << f.err;
    }
    // No --camera is a usage error with status 2, unlike the failures above with status 1.
    EXPECT_EQ(velmo_cli_test::velmo({"undistort", "view.png", "out.png"}, dir.path()).status, 2);
}

namespace {

// --track with a camera: marker poses come from the tracker, which keeps
// each track's planar choice steady (velmo::Tracker::poses), and say when
// the image made them switch; the poses are those of a Tracker fed the
// same decoded frames.
TEST(VelmoDetect, TrackedPosesAreTheTrackersSteadyPoses) {
    ScratchDir dir;
    // The same camera as in the file, without distortion, for the tracker that runs here beside
    // the tool.
    const velmo::Camera camera(kK, {}, kImage);
    writeCamera(dir.file("camera.yml"), kK, kImage);
    std::vector<cv::Mat> frames;
    for (int f = 0; f < 30; ++f) {  // a 60 px marker tilting slowly near face-on, under noise
        cv::Mat image = velmo_test::plainBackground(kImage, 190);
        // The tilt grows from 2 to 7.8 degrees over the 30 frames, the range in which the two
        // planar poses of a marker are hard to tell apart. 700 * 0.05 / 0.58 gives the 60 pixels.
        velmo_test::drawMarker(image, 42,
                               velmo_test::projectSquare(kK, velmo_test::facingRotation(2 + 0.2 * f, 30),
                                                         cv::Vec3d(0.01, -0.005, 0.58), 0.05));
        velmo_test::blurImage(image, 1.2);
        // A seed of its own for each frame, so the noise changes from frame to frame but not from
        // run to run.
        velmo_test::addNoise(image, 10, 1000 + f);
        cv::Mat bgr;
        cv::cvtColor(image, bgr, cv::COLOR_GRAY2BGR);
        frames.push_back(bgr);
    }
    velmo_app_test::writeVideo(dir.file("tilt.avi"), frames, 30);
    // Kept apart because the run without --track below uses the same options.
    const std::vector<std::string> posed = {"--camera", dir.file("camera.yml"), "--marker-size", "0.05"};
    std::vector<std::string> args = {"detect", "--track", dir.file("tilt.avi")};
    args.insert(args.end(), posed.begin(), posed.end());
    const RunResult tracked = velmo(args);
    ASSERT_EQ(tracked.status, 0) << tracked.err;
    const std::vector<json> rec = records(tracked.out);

    cv::VideoCapture video(dir.file("tilt.avi"));  // the tool's reader, not the classic program's
    // One tracker for the whole video, outside the loop: the choice of pose depends on the frames
    // before, so a new one per frame would not give the tool's poses.
    velmo::Tracker tracker;
    int posedFrames = 0;
    for (size_t f = 0; f < rec.size(); ++f) {
        cv::Mat frame, grey;
        // Reads one frame per record, in order; a skipped frame would shift all later comparisons.
        ASSERT_TRUE(video.read(frame));
        cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
        // The time comes from the record, so this tracker sees the same time steps as the tool's.
        const std::vector<velmo::TrackedMarker> found = tracker.track(grey, rec[f]["time"].get<double>());
        // Called after track() for the same frame and with its result, as the poses belong to the
        // tracks just updated.
        const std::vector<velmo::TrackedMarkerPose> poses = tracker.poses(found, 0.05, camera, kImage);
        ASSERT_EQ(rec[f]["markers"].size(), poses.size()) << "frame " << f;
        for (size_t i = 0; i < poses.size(); ++i) {
            const json& pose = rec[f]["markers"][i].at("pose");
            // The order of the markers is the same on both sides, so they are paired by index.
            EXPECT_LT(cv::norm(vec3(pose.at("rvec")) - poses[i].pose().rvec), 1e-9) << "frame " << f;
            EXPECT_EQ(pose.at("switched").get<bool>(), poses[i].switched) << "frame " << f;
            ++posedFrames;
        }
    }
    // One marker in 30 frames may be missed in four of them. Without this limit, a run that found
    // nothing would pass.
    EXPECT_GT(posedFrames, 25);
    // Without --track no pose says whether it switched.
    std::vector<std::string> plainArgs = {"detect", dir.file("tilt.avi")};
    plainArgs.insert(plainArgs.end(), posed.begin(), posed.end());
    const RunResult plain = velmo(plainArgs);
    ASSERT_EQ(plain.status, 0) << plain.err;
    // at("pose") throws if a marker has no pose, so the check cannot pass because the poses are
    // missing.
    for (const json& r : records(plain.out))
        for (const json& m : r["markers"]) EXPECT_FALSE(m.at("pose").contains("switched"));
}

}  // namespace
