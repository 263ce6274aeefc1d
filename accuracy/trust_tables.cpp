// Markers that velmo::Detector must not report: ghosts on printed text and
// mirrored markers. Prints two Markdown tables.
//
//   ./build/accuracy/trust_tables [pages]     (default 2000 text pages; 0: mirrors only)
//
// Text: false markers on rendered pages of Hershey text (textPage: 10 to
// 150 px, bold and thin, boxed labels, turned, in perspective, blurred,
// noisy), under the defaults and with each new refusal turned off.
// Mirrors: every id of a set in all four turns, drawn in grids and seen
// through a left-right mirror, read with the set as allowedIds.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "detector.h"
#include "idsets.h"
#include "scene.h"
#include "textpage.h"

namespace {

struct Column {
    const char* name;
    velmo::DetectorOptions options;
};

void textTable(int pages) {
    velmo::DetectorOptions previous;
    previous.reportTurnAmbiguousIds = true;
    previous.requireStraightSides = false;
    velmo::DetectorOptions noShape;
    noShape.requireStraightSides = false;
    const Column columns[] = {{"1023 reported, no shape rule (the former defaults)", previous},
                              {"1023 refused, no shape rule", noShape},
                              {"defaults (1023 refused, straight sides, one-cell border)", {}}};
    std::printf(
        "### False markers on %d pages of printed text (1280x720)\n\n| detector | false markers | per image "
        "|\n|---|---|---|\n",
        pages);
    for (const Column& c : columns) {
        const velmo::Detector detector(c.options);
        int ghosts = 0;
        for (int seed = 1; seed <= pages; ++seed)
            ghosts += static_cast<int>(detector.detect(velmo_test::textPage(seed)).size());
        std::printf("| %s | %d | %.4f |\n", c.name, ghosts, double(ghosts) / pages);
    }
}

struct MirrorCount {
    int markers = 0, asItself = 0, asOther = 0, unflagged = 0;  // unflagged: its own id, not said to be mirrored
};

// The drawn marker whose mirrored centre lies nearest to the detection's.
const velmo_test::PlacedMarker& drawnAt(const velmo::Detection& d, const std::vector<velmo_test::PlacedMarker>& placed,
                                        int width) {
    const cv::Point2f centre = (d.corners[0] + d.corners[1] + d.corners[2] + d.corners[3]) * 0.25f;
    size_t best = 0;
    double bestDistance = 1e18;
    for (size_t i = 0; i < placed.size(); ++i) {
        const velmo_test::Quad& q = placed[i].corners;
        cv::Point2f c = (q[0] + q[1] + q[2] + q[3]) * 0.25f;
        c.x = width - 1 - c.x;
        const double distance = cv::norm(c - centre);
        if (distance < bestDistance) bestDistance = distance, best = i;
    }
    return placed[best];
}

MirrorCount mirrored(const std::vector<int>& ids, const velmo::DetectorOptions& options) {
    MirrorCount count;
    const velmo::Detector detector(options);
    constexpr size_t kPerImage = 40;
    for (int turn = 0; turn < 4; ++turn)
        for (size_t from = 0; from < ids.size(); from += kPerImage) {
            const std::vector<int> chunk(ids.begin() + from, ids.begin() + std::min(ids.size(), from + kPerImage));
            std::vector<velmo_test::PlacedMarker> placed;
            cv::Mat scene = velmo_test::markerGridScene({1280, 720}, chunk, 64, {turn}, 7 + turn, placed);
            cv::flip(scene, scene, 1);
            count.markers += static_cast<int>(chunk.size());
            for (const velmo::Detection& d : detector.detect(scene)) {
                const int drawn = drawnAt(d, placed, scene.cols).id;
                if (d.id != drawn)
                    ++count.asOther;
                else if (d.mirrored)
                    ++count.asItself;
                else
                    ++count.unflagged;
            }
        }
    return count;
}

void mirrorTable() {
    struct Set {
        const char* name;
        std::vector<int> ids;
    };
    std::vector<int> every(1024);
    for (int id = 0; id < 1024; ++id) every[id] = id;
    const Set sets[] = {{"every id", every},
                        {"separatedIds(3)", velmo::separatedIds(3)},
                        {"separatedIds(5)", velmo::separatedIds(5)},
                        {"mirrorSafeIds(3)", velmo::mirrorSafeIds(3)},
                        {"mirrorSafeIds(5)", velmo::mirrorSafeIds(5)}};
    std::printf(
        "\n### Mirrored markers (every id of the set, 4 turns, 64 px, left-right mirror)\n\n"
        "| id set | markers | defaults: read as another id | defaults: as itself, unflagged | readMirrored: as "
        "another id | readMirrored: as itself, unflagged | readMirrored: as itself, flagged |\n"
        "|---|---|---|---|---|---|---|\n");
    for (const Set& s : sets) {
        velmo::DetectorOptions o;
        if (s.ids.size() < 1024) o.allowedIds = s.ids;
        const MirrorCount plain = mirrored(s.ids, o);
        o.readMirrored = true;
        const MirrorCount read = mirrored(s.ids, o);
        std::printf("| %s | %d | %d | %d | %d | %d | %d |\n", s.name, plain.markers, plain.asOther, plain.unflagged,
                    read.asOther, read.unflagged, read.asItself);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int pages = argc > 1 ? std::max(0, std::atoi(argv[1])) : 2000;
    if (pages > 0) textTable(pages);
    mirrorTable();
    return 0;
}
