// Corners of velmo::Detector on views of a printed board: the 7 x 5 board
// that `velmo board` prints (its own drawing, labels and quiet zone, made by
// the printing code itself), seen by a pinhole camera tilted up to 60
// degrees, anti-aliased (4 x 4 samples a pixel) and blurred by 1 px.
//
// Scene kinds:
//   labels                  the board as `velmo board` prints it
//   labels at the corner    each label against its marker's bottom-left
//                           corner, where the tool put it before
//   no labels               `velmo board --no-labels`
//   label touching a side   a dark bar (a label printed too close, a
//                           sticker) against the middle of each marker's
//                           bottom side, 0.15 cells deep
//   square touching a side  a black square (a neighbouring marker, a piece
//                           of tape) against the lower end of each marker's
//                           right side, 0.15 cells deep
//
// Prints a Markdown table per scene kind and tilt: markers found of those
// placed, corner RMS and largest corner error (px), corners more than 0.2 px
// off, and the largest Detection::sideResidual.
//
// Usage: board_corners [views per tilt, default 8]
//        board_corners --quick   2 views per tilt, the run the tests check
//                                against accuracy/bounds/board_corners.txt
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "board_tool.h"
#include "detector.h"
#include "views.h"

namespace {

constexpr int kMarkerPixels = 280;  // marker side in the board's drawing
constexpr double kMarkerMetres = 0.04;
constexpr int kSupersample = 4;
const cv::Size kViewSize(1280, 720);
const cv::Matx33d kCamera(900, 0, 639.5, 0, 900, 359.5, 0, 0, 1);

enum class Kind { Labels, LabelsAtCorner, NoLabels, LabelTouching, SquareTouching };

struct Board {
    cv::Mat image;                          // the drawing, captions drawn
    std::map<int, std::vector<cv::Point2d>> corners;  // per id, in the drawing's pixel-edge coordinates
};

velmo_tools::BoardJob boardJob(bool labels) {
    velmo_tools::BoardJob job;
    job.grid = {7, 5};
    job.size = kMarkerPixels;
    job.printed = true;
    job.labels = labels;
    job.seed = 23;
    job.outputs = {"board.png"};
    velmo_tools::finishBoardJob(job);
    // The Detector's defaults refuse ids whose code repeats under a turn or
    // is its own mirror image: those of the draw are replaced by the next id
    // up not on the board, the others keep their places.
    std::vector<int> ids;
    for (const velmo::MarkerInfo& m : velmo_tools::printedBoard(job).layout) ids.push_back(m.id);
    for (int& id : ids)
        while (!velmo_test::reportedByDefault(id) || std::count(ids.begin(), ids.end(), id) > 1) id = (id + 1) % 1024;
    job.ids = ids;
    job.seed.reset();
    return job;
}

// A dark rectangle against one side of each marker: from fraction `from` to
// `to` along the side, `depth` cells outwards.
void drawAgainstSides(Board& b, bool bottom, double from, double to, double depth, uchar level) {
    const double cell = kMarkerPixels / 7.0;
    for (const auto& [id, c] : b.corners) {
        const cv::Point2d tl = c[0];
        cv::Rect r;
        if (bottom)
            r = cv::Rect(cvRound(tl.x + from * kMarkerPixels), cvRound(tl.y + kMarkerPixels),
                         cvRound((to - from) * kMarkerPixels), cvRound(depth * cell));
        else
            r = cv::Rect(cvRound(tl.x + kMarkerPixels), cvRound(tl.y + from * kMarkerPixels), cvRound(depth * cell),
                         cvRound((to - from) * kMarkerPixels));
        b.image(r & cv::Rect({}, b.image.size())).setTo(level);
    }
}

Board makeBoard(Kind kind) {
    const velmo_tools::BoardJob job = boardJob(kind != Kind::NoLabels);
    velmo_tools::PrintedBoard printed = velmo_tools::printedBoard(job);
    if (kind == Kind::LabelsAtCorner)  // as the tool placed them before: from the bottom-left corner
        for (velmo_tools::Caption& c : printed.drawing.captions)
            for (const velmo_tools::PlacedSquare& q : printed.drawing.squares)
                if (c.text == "#" + std::to_string(q.id)) c.x = q.x;
    velmo_tools::drawCaptions(printed.drawing);
    Board b;
    b.image = printed.drawing.image;
    // The layout is relative to the marker area's centre; the area starts a
    // quiet zone into the drawing.
    const int quiet = job.quietCells * (kMarkerPixels / 7);
    const int areaW = job.grid.width * job.size + (job.grid.width - 1) * job.gap;
    const int areaH = job.grid.height * job.size + (job.grid.height - 1) * job.gap;
    const cv::Point2d origin(quiet + areaW / 2, quiet + areaH / 2);
    for (const velmo::MarkerInfo& m : printed.layout)
        for (const cv::Point3f& p : m) b.corners[m.id].push_back(origin + cv::Point2d(p.x, p.y));
    if (kind == Kind::LabelTouching) drawAgainstSides(b, true, 0.3, 0.65, 0.15, 60);
    if (kind == Kind::SquareTouching) drawAgainstSides(b, false, 0.6, 1.0, 0.15, 0);
    return b;
}

struct View {
    cv::Vec3d rvec, tvec;
};

// The camera's homography of the drawing: from the drawing's pixel-centre
// coordinates to the view's, the drawing's centre at the board's origin.
cv::Matx33d homography(const Board& b, const View& v) {
    cv::Matx33d R;
    cv::Rodrigues(v.rvec, R);
    const double m = kMarkerMetres / kMarkerPixels;
    const cv::Point2d centre(b.image.cols / 2.0, b.image.rows / 2.0);
    const cv::Matx33d toMetres(m, 0, (0.5 - centre.x) * m, 0, m, (0.5 - centre.y) * m, 0, 0, 1);
    const cv::Matx33d Rt(R(0, 0), R(0, 1), v.tvec[0], R(1, 0), R(1, 1), v.tvec[1], R(2, 0), R(2, 1), v.tvec[2]);
    return kCamera * Rt * toMetres;
}

cv::Point2d apply(const cv::Matx33d& H, cv::Point2d p) {
    const cv::Vec3d q = H * cv::Vec3d(p.x, p.y, 1);
    return {q[0] / q[2], q[1] / q[2]};
}

// The view: the drawing warped onto a grey table at 4 x 4 samples a pixel,
// averaged, blurred by 1 px.
cv::Mat renderView(const Board& b, const cv::Matx33d& H) {
    const double s = kSupersample;
    // view centre coordinates x -> sample coordinates s (x + 0.5) - 0.5
    const cv::Matx33d toSamples(s, 0, 0.5 * s - 0.5, 0, s, 0.5 * s - 0.5, 0, 0, 1);
    cv::Mat fine;
    cv::warpPerspective(b.image, fine, cv::Mat(toSamples * H), kViewSize * kSupersample, cv::INTER_LINEAR,
                        cv::BORDER_CONSTANT, cv::Scalar(90));
    cv::Mat view;
    cv::resize(fine, view, kViewSize, 0, 0, cv::INTER_AREA);
    cv::GaussianBlur(view, view, cv::Size(), 1.0, 1.0, cv::BORDER_REPLICATE);
    return view;
}

std::vector<View> viewsAtTilt(double tilt, int count) {
    cv::RNG rng(1000u + static_cast<uint32_t>(tilt));
    std::vector<View> views;
    for (int i = 0; i < count; ++i) {
        const double axis = rng.uniform(0.0, 180.0), turn = rng.uniform(-20.0, 20.0);
        const double z = rng.uniform(0.55, 0.75);
        views.push_back({velmo_test::facingBoardRotation(tilt, axis, turn),
                         {rng.uniform(-0.02, 0.02), rng.uniform(-0.02, 0.02), z}});
    }
    return views;
}

struct Stats {
    int found = 0, placed = 0, over = 0;
    double sumSq = 0, max = 0, worstFit = 0;
    long corners = 0;
};

void score(const Board& b, const cv::Matx33d& H, const std::vector<velmo::Detection>& found, Stats& s) {
    std::map<int, const velmo::Detection*> byId;
    for (const velmo::Detection& d : found) byId[d.id] = &d;
    for (const auto& [id, edges] : b.corners) {
        ++s.placed;
        const auto it = byId.find(id);
        if (it == byId.end()) continue;
        ++s.found;
        s.worstFit = std::max(s.worstFit, it->second->sideResidual);
        for (int k = 0; k < 4; ++k) {
            // a corner's pixel-edge coordinate e is the centre coordinate e - 0.5
            const cv::Point2d truth = apply(H, edges[k] - cv::Point2d(0.5, 0.5));
            const double err = cv::norm(cv::Point2d(it->second->corners[k]) - truth);
            s.sumSq += err * err;
            s.max = std::max(s.max, err);
            s.over += err > 0.2;
            ++s.corners;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const int perTilt = quick ? 2 : argc > 1 ? std::max(1, std::atoi(argv[1])) : 8;
    const struct {
        Kind kind;
        const char* name;
    } kinds[] = {{Kind::Labels, "labels"},
                 {Kind::LabelsAtCorner, "labels at the corner"},
                 {Kind::NoLabels, "no labels"},
                 {Kind::LabelTouching, "label touching a side"},
                 {Kind::SquareTouching, "square touching a side"}};
    const double tilts[] = {0, 20, 40, 60};
    const velmo::Detector detector;

    std::printf("Printed 7 x 5 board (velmo board's drawing), %d views per tilt, 1280x720, blur 1 px\n\n", perTilt);
    std::printf("| scene | tilt deg | found | RMS px | max px | corners > 0.2 px | worst side residual px |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    for (const auto& k : kinds) {
        const Board board = makeBoard(k.kind);
        for (double tilt : tilts) {
            Stats s;
            for (const View& v : viewsAtTilt(tilt, perTilt)) {
                const cv::Matx33d H = homography(board, v);
                score(board, H, detector.detect(renderView(board, H)), s);
            }
            std::printf("| %s | %.0f | %d/%d | %.3f | %.3f | %d | %.3f |\n", k.name, tilt, s.found, s.placed,
                        s.corners ? std::sqrt(s.sumSq / s.corners) : 0.0, s.max, s.over, s.worstFit);
        }
    }
    return 0;
}
