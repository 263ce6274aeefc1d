// Pose accuracy on synthetic views: markers of known pose are rendered by the
// test scene from a camera with known intrinsics, detected, and posed; the
// table gives the translation error relative to the distance and the rotation
// error in degrees, by marker size in pixels and tilt.
//
//   build/accuracy/pose_accuracy            clean views
//   build/accuracy/pose_accuracy --noisy    blur 0.8 px and noise of 3 grey levels
//   ... --quick                             4 views per cell instead of 12: the runs the
//                                           tests check against accuracy/bounds/
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include <opencv2/calib3d.hpp>

#include "cameraparameters.h"
#include "marker.h"
#include "markerdetector.h"
#include "scene.h"

namespace {

const cv::Size kImage(640, 480);
const double kFocal = 800, kSide = 0.1;  // pixels; metres
const cv::Matx33d kCamera(kFocal, 0, 320, 0, kFocal, 240, 0, 0, 1);
const int kViews = 12;  // views per table cell, at different turns, tilt axes and places
const int kQuickViews = 4;
// The marker lies on a white sheet (as printed) that fills the view. Against
// a darker surround a one-cell white margin makes its own outline, which
// detection takes for the marker below about 45 pixels a side.
const uchar kSurround = 255;

struct Errors {
    std::vector<double> translation, rotation;
    int missed = 0;
};

double rotationErrorDeg(const cv::Vec3d& a, const cv::Vec3d& b) {
    cv::Matx33d A, B;
    cv::Rodrigues(a, A);
    cv::Rodrigues(b, B);
    const double c = std::max(-1.0, std::min(1.0, (cv::trace(A.t() * B) - 1) / 2));
    return std::acos(c) * 180 / CV_PI;
}

cv::Vec3d vec(const cv::Mat& m) { return cv::Vec3d(m.at<float>(0), m.at<float>(1), m.at<float>(2)); }

// One view: marker `id` of side kSide whose frontal image side would be
// `pixels`, tilted by `tilt` degrees, placed off centre by a view-dependent amount.
void measureView(double pixels, double tilt, int view, bool noisy, Errors& errors) {
    const double distance = kFocal * kSide / pixels;
    cv::RNG rng(1000 * view + static_cast<int>(pixels) + static_cast<int>(tilt));
    const cv::Vec3d rvec = velmo_test::facingRotation(tilt, rng.uniform(0., 360.), rng.uniform(0., 360.));
    // Off centre by up to a fifth of the view, so that the marker stays inside.
    const double spread = std::max(0.0, 0.2 * distance * kImage.height / kFocal - kSide);
    const cv::Vec3d tvec(rng.uniform(-spread, spread), rng.uniform(-spread, spread), distance);
    const velmo_test::Quad corners = velmo_test::projectSquare(kCamera, rvec, tvec, kSide);

    const int id = (37 * view + 11) % 1024;
    cv::Mat img = velmo_test::plainBackground(kImage, kSurround);
    velmo_test::drawMarker(img, id, corners);
    if (noisy) {
        velmo_test::blurImage(img, 0.8);
        velmo_test::addNoise(img, 3, 77 + view);
    }

    velmo::MarkerDetector detector;
    velmo::CameraParameters camera(cv::Mat(kCamera), cv::Mat::zeros(5, 1, CV_32F), kImage);
    std::vector<velmo::Marker> markers;
    std::streambuf* out = std::cout.rdbuf(nullptr);  // pose estimation prints every marker
    detector.detect(img, markers, camera, static_cast<float>(kSide));
    std::cout.rdbuf(out);
    auto found = std::find_if(markers.begin(), markers.end(), [&](const velmo::Marker& m) { return m.id == id; });
    if (found == markers.end()) {
        ++errors.missed;
        return;
    }
    errors.translation.push_back(cv::norm(vec(found->Tvec) - tvec) / cv::norm(tvec));
    errors.rotation.push_back(rotationErrorDeg(vec(found->Rvec), rvec));
}

// "mean (max)" of the values, "-" when there are none.
std::string meanAndMax(const std::vector<double>& v) {
    if (v.empty()) return "-";
    double sum = 0;
    for (double x : v) sum += x;
    char text[64];
    std::snprintf(text, sizeof(text), "%.2f (%.2f)", sum / v.size(), *std::max_element(v.begin(), v.end()));
    return text;
}

const double kSizes[] = {30, 40, 50, 80, 120, 200, 300};  // frontal side in pixels
const double kTilts[] = {0, 20, 40, 60, 70};              // degrees

void printTable(const char* title, const std::vector<std::vector<std::string>>& cells) {
    std::printf("%s\n\n| side (px) |", title);
    for (double tilt : kTilts) std::printf(" tilt %.0f |", tilt);
    std::printf("\n|---:|");
    for (size_t i = 0; i < std::size(kTilts); ++i) std::printf("---:|");
    std::printf("\n");
    for (size_t r = 0; r < std::size(kSizes); ++r) {
        std::printf("| %.0f |", kSizes[r]);
        for (const std::string& cell : cells[r]) std::printf(" %s |", cell.c_str());
        std::printf("\n");
    }
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    bool noisy = false, quick = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--noisy") == 0)
            noisy = true;
        else if (std::strcmp(argv[i], "--quick") == 0)
            quick = true;
        else {
            std::fprintf(stderr, "usage: %s [--noisy] [--quick]\n", argv[0]);
            return 2;
        }
    }
    const int views = quick ? kQuickViews : kViews;
    std::vector<std::vector<std::string>> translation, rotation, found;
    for (double pixels : kSizes) {
        translation.emplace_back();
        rotation.emplace_back();
        found.emplace_back();
        for (double tilt : kTilts) {
            Errors e;
            for (int view = 0; view < views; ++view) measureView(pixels, tilt, view, noisy, e);
            std::vector<double> percent;
            for (double t : e.translation) percent.push_back(100 * t);
            translation.back().push_back(meanAndMax(percent));
            rotation.back().push_back(meanAndMax(e.rotation));
            found.back().push_back(std::to_string(views - e.missed) + "/" + std::to_string(views));
        }
    }
    std::printf(
        "%s views; camera f = %.0f px, 640x480; %d views per cell at different turns, tilt axes and "
        "places; mean (max) over the detected views\n\n",
        noisy ? "Noisy (blur 0.8 px, noise of 3 grey levels)" : "Clean", kFocal, views);
    printTable("Translation error, % of the distance:", translation);
    printTable("Rotation error, degrees:", rotation);
    printTable("Views detected:", found);
    return 0;
}
