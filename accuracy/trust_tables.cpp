// Markers that velmo::Detector must not report: ghosts on printed text, on
// photographs and patterns, and mirrored markers. Prints Markdown tables.
//
//   ./build/accuracy/trust_tables [pages] [--images N] [--threads N] [--ghosts] [--save DIR]
//       (N images of each text kind, default 200, the other kinds in
//       proportion; 4 threads by default)
//   ./build/accuracy/trust_tables --quick
//
// Text: false markers on rendered pages of Hershey text (textPage: 10 to
// 150 px, bold and thin, boxed labels, turned, in perspective, blurred,
// noisy), under the defaults and with each new refusal turned off
// (default 2000 pages; 0: no text or decoy table, mirrors only).
// Decoys: false markers per decoy kind (text in the installed outline fonts
// upright, turned, in perspective, blurred, noisy; glyph sheets of the
// fonts and of Hershey; Hershey pages; views of the wallpaper photographs
// and patterns), each without and through a barrel lens (1200 views of
// photographs, 200 pages of each text kind, 100 glyph sheets), beside the classic detector's and AprilTag's on the same
// images. --ghosts lists every false marker of the Detector on stderr;
// --save writes the first two images of each kind and lens, and every
// image with a false marker of the Detector, to DIR as PNG.
// Mirrors: every id of a set in all four turns, drawn in grids and seen
// through a left-right mirror, read with the set as allowedIds.
// --quick: a few images of each kind, 40 text pages, the mirror table of
// the mirror-safe sets only (the gate of Accuracy.trust_tables).
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "apriltagpeer.h"
#include "detector.h"
#include "fontpages.h"
#include "idsets.h"
#include "markerdetector.h"
#include "photoviews.h"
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
    previous.reportMirrorAmbiguousIds = true;
    previous.requireStraightSides = false;
    velmo::DetectorOptions noShape;
    noShape.requireStraightSides = false;
    velmo::DetectorOptions selfMirrored;
    selfMirrored.reportMirrorAmbiguousIds = true;
    const Column columns[] = {{"1023 and self-mirrored ids reported, no shape rule (the former defaults)", previous},
                              {"1023 and self-mirrored ids refused, no shape rule", noShape},
                              {"defaults, self-mirrored ids reported", selfMirrored},
                              {"defaults (1023 and self-mirrored ids refused, straight sides, one-cell border)", {}}};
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

// ----- decoy corpora ---------------------------------------------------------

using velmo_accuracy::PageLook;

// What one worker thread holds: the fonts (FreeType is not shared between
// threads) and its detectors, each on the calling thread alone.
struct Worker {
    velmo_accuracy::FontSet fonts;
    velmo::Detector detector, former, mirrorSafe, selfMirrored;
    velmo_accuracy::AprilTagPeer tag36h11{velmo_accuracy::AprilTagPeer::Family::Tag36h11},
        tag25h9{velmo_accuracy::AprilTagPeer::Family::Tag25h9};

    static velmo::DetectorOptions oneThread(velmo::DetectorOptions o) {
        o.threads = 1;
        return o;
    }
    static velmo::DetectorOptions formerDefaults() {
        velmo::DetectorOptions o;
        o.reportTurnAmbiguousIds = true;
        o.reportMirrorAmbiguousIds = true;
        o.requireStraightSides = false;
        return o;
    }
    static velmo::DetectorOptions selfMirroredReported() {
        velmo::DetectorOptions o;
        o.reportMirrorAmbiguousIds = true;
        return o;
    }
    static velmo::DetectorOptions mirrorSafeSet() {
        velmo::DetectorOptions o;
        o.allowedIds = velmo::mirrorSafeIds(3);
        return o;
    }
    Worker()
        : detector(oneThread({})),
          former(oneThread(formerDefaults())),
          mirrorSafe(oneThread(mirrorSafeSet())),
          selfMirrored(oneThread(selfMirroredReported())) {}
};

struct DecoyKind {
    const char* name;
    int images;  // of each lens, at the default scale
    std::function<cv::Mat(const Worker&, uint32_t seed)> make;
};

struct Corpus {
    const velmo_accuracy::PhotoSet& photos;
    const velmo_accuracy::BarrelLens& lens;
    std::string saveTo;  // a folder for the first two images of each kind and those with a ghost, if not empty
};

std::vector<DecoyKind> decoyKinds(const Corpus& corpus) {
    auto fontPage = [](PageLook look) {
        return [look](const Worker& w, uint32_t seed) { return w.fonts.page(seed, look); };
    };
    return {
        {"font text, upright", 200, fontPage(PageLook::Upright)},
        {"font text, turned", 200, fontPage(PageLook::Turned)},
        {"font text, perspective", 200, fontPage(PageLook::Perspective)},
        {"font text, blurred", 200, fontPage(PageLook::Blurred)},
        {"font text, noisy", 200, fontPage(PageLook::Noisy)},
        {"font glyphs 0 O D [ ], boxed", 100, [](const Worker& w, uint32_t seed) { return w.fonts.glyphSheet(seed); }},
        {"Hershey glyphs 0 O D [ ], boxed", 100,
         [](const Worker&, uint32_t seed) { return velmo_accuracy::hersheyGlyphSheet(seed); }},
        {"Hershey text pages", 200, [](const Worker&, uint32_t seed) { return velmo_test::textPage(seed); }},
        {"photographs and patterns", 1200,
         [&corpus](const Worker&, uint32_t seed) { return corpus.photos.view(seed); }},
    };
}

struct Count {
    int images = 0, detector = 0, mirrorSafe = 0, selfMirrored = 0, former = 0, classic = 0, tag36h11 = 0, tag25h9 = 0;
    void add(const Count& c) {
        images += c.images, detector += c.detector, mirrorSafe += c.mirrorSafe, former += c.former;
        selfMirrored += c.selfMirrored;
        classic += c.classic;
        tag36h11 += c.tag36h11, tag25h9 += c.tag25h9;
    }
};

struct Job {
    int kind;
    bool lens;
    uint32_t seed;
};

// The neighbourhood of a false marker, three sides across, enlarged to
// 480 px, its corners marked (the first one larger).
void saveGhost(const cv::Mat& img, const velmo::Detection& d, const std::string& path) {
    const cv::Rect2f box = cv::boundingRect(std::vector<cv::Point2f>(d.corners.begin(), d.corners.end()));
    const float side = std::max(box.width, box.height);
    const cv::Point2f centre = (box.tl() + box.br()) * 0.5f;
    const cv::Rect crop = cv::Rect(cv::Point(centre - cv::Point2f(1.5f * side, 1.5f * side)),
                                   cv::Point(centre + cv::Point2f(1.5f * side, 1.5f * side))) &
                          cv::Rect(0, 0, img.cols, img.rows);
    if (crop.area() == 0) return;
    const double scale = 480.0 / std::max(crop.width, crop.height);
    cv::Mat big, colour;
    cv::resize(img(crop), big, cv::Size(), scale, scale, cv::INTER_NEAREST);
    cv::cvtColor(big, colour, cv::COLOR_GRAY2BGR);
    for (int k = 0; k < 4; ++k) {
        const cv::Point2f p = (d.corners[k] - cv::Point2f(crop.tl())) * static_cast<float>(scale);
        cv::circle(colour, p, k == 0 ? 8 : 4, cv::Scalar(0, 0, 255), 2);
        cv::line(colour, p, (d.corners[(k + 1) % 4] - cv::Point2f(crop.tl())) * static_cast<float>(scale),
                 cv::Scalar(0, 200, 0), 1);
    }
    cv::imwrite(path, colour);
}

Count countImage(const Worker& w, const DecoyKind& kind, const Job& job, const Corpus& corpus, bool listGhosts) {
    cv::Mat img = kind.make(w, job.seed);
    if (job.lens) img = corpus.lens.bend(img);
    Count c;
    c.images = 1;
    const std::vector<velmo::Detection> found = w.detector.detect(img);
    c.detector = static_cast<int>(found.size());
    if (!corpus.saveTo.empty() && (job.seed % 10000 <= 2 || !found.empty()))
        cv::imwrite(corpus.saveTo + "/kind" + std::to_string(job.kind) + "_" + std::to_string(job.seed) + ".png", img);
    if (!corpus.saveTo.empty())
        for (size_t i = 0; i < found.size(); ++i)
            saveGhost(img, found[i],
                      corpus.saveTo + "/ghost_kind" + std::to_string(job.kind) + "_" + std::to_string(job.seed) + "_" +
                          std::to_string(i) + ".png");
    if (listGhosts)
        for (const velmo::Detection& d : found) {
            const cv::Point2f m = (d.corners[0] + d.corners[1] + d.corners[2] + d.corners[3]) * 0.25f;
            std::fprintf(stderr, "ghost: %s | %s | seed %u | id %d at (%.0f, %.0f), side %.0f px, margin %.2f\n",
                         kind.name, job.lens ? "barrel lens" : "none", job.seed, d.id, m.x, m.y,
                         cv::norm(d.corners[1] - d.corners[0]), d.margin);
        }
    c.mirrorSafe = static_cast<int>(w.mirrorSafe.detect(img).size());
    c.former = static_cast<int>(w.former.detect(img).size());
    c.selfMirrored = static_cast<int>(w.selfMirrored.detect(img).size());
    velmo::MarkerDetector classic;
    std::vector<velmo::Marker> markers;
    classic.detect(img, markers);
    c.classic = static_cast<int>(markers.size());
    c.tag36h11 = w.tag36h11.count(img);
    c.tag25h9 = w.tag25h9.count(img);
    return c;
}

// Each job's count, the jobs shared out to `threads` workers.
std::vector<Count> countJobs(const std::vector<Job>& jobs, const std::vector<DecoyKind>& kinds, const Corpus& corpus,
                             int threads, bool listGhosts) {
    std::vector<Count> counts(jobs.size());
    std::atomic<size_t> next{0};
    auto work = [&] {
        const Worker worker;
        for (size_t i = next++; i < jobs.size(); i = next++)
            counts[i] = countImage(worker, kinds[jobs[i].kind], jobs[i], corpus, listGhosts);
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    for (std::thread& t : pool) t.join();
    return counts;
}

std::string perImage(int markers, int images) {
    if (markers < 0) return "-";
    char text[64];
    std::snprintf(text, sizeof text, "%d (%.4f)", markers, images > 0 ? double(markers) / images : 0.0);
    return text;
}

void printDecoyRow(const char* kind, const char* lens, const Count& c) {
    std::printf("| %s | %s | %d | %s | %s | %s | %s | %s | %s | %s |\n", kind, lens, c.images,
                perImage(c.detector, c.images).c_str(), perImage(c.mirrorSafe, c.images).c_str(),
                perImage(c.selfMirrored, c.images).c_str(),
                perImage(c.former, c.images).c_str(), perImage(c.classic, c.images).c_str(),
                perImage(c.tag36h11, c.images).c_str(), perImage(c.tag25h9, c.images).c_str());
}

struct DecoyRun {
    double scale = 1;  // of each kind's image count
    int minImages = 1;
    int threads = 4;
    bool listGhosts = false;
    std::string saveTo;
};

void decoyTable(const DecoyRun& run) {
    const velmo_accuracy::PhotoSet photos(velmo_accuracy::wallpaperPaths());
    velmo_accuracy::BarrelLens lens;
    lens.lensMapsFor({1280, 720});
    lens.lensMapsFor({640, 480});
    const Corpus corpus{photos, lens, run.saveTo};
    const velmo_accuracy::FontSet fonts;
    std::printf("\n### False markers on decoy images, without and through a barrel lens\n\n");
    std::printf("Fonts: %d outline faces; wallpapers: %d photographs and patterns; AprilTag: %s.\n\n", fonts.size(),
                photos.size(), velmo_accuracy::aprilTagAvailable() ? "its library's defaults" : "not built in");
    std::vector<DecoyKind> kinds = decoyKinds(corpus);
    if (photos.size() == 0) kinds.pop_back();
    std::vector<Job> jobs;
    for (size_t k = 0; k < kinds.size(); ++k)
        for (int lensed = 0; lensed < 2; ++lensed) {
            const int n = std::max(run.minImages, static_cast<int>(kinds[k].images * run.scale));
            for (int i = 0; i < n; ++i)
                jobs.push_back({static_cast<int>(k), lensed == 1, static_cast<uint32_t>(50001 + 10000 * lensed + i)});
        }
    const std::vector<Count> counts = countJobs(jobs, kinds, corpus, run.threads, run.listGhosts);
    std::printf(
        "| kind | lens | images | velmo::Detector defaults | defaults, allowedIds mirrorSafeIds(3) | defaults, "
        "self-mirrored ids reported | former defaults (1023 and self-mirrored ids reported, no shape rule) | "
        "classic MarkerDetector | AprilTag tag36h11 | AprilTag tag25h9 |\n"
        "|---|---|---|---|---|---|---|---|---|---|\n");
    Count all[2];
    for (size_t k = 0; k < kinds.size(); ++k)
        for (int lensed = 0; lensed < 2; ++lensed) {
            Count sum;
            for (size_t j = 0; j < jobs.size(); ++j)
                if (jobs[j].kind == static_cast<int>(k) && jobs[j].lens == (lensed == 1)) sum.add(counts[j]);
            all[lensed].add(sum);
            printDecoyRow(kinds[k].name, lensed ? "barrel" : "none", sum);
        }
    printDecoyRow("all kinds", "none", all[0]);
    printDecoyRow("all kinds", "barrel", all[1]);
    all[0].add(all[1]);
    printDecoyRow("all kinds", "both", all[0]);
    std::printf("\nFalse markers as count (per image); every marker reported is false: no image holds one.\n");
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

void mirrorTable(bool quick) {
    struct Set {
        const char* name;
        std::vector<int> ids;
    };
    std::vector<int> every(1024);
    for (int id = 0; id < 1024; ++id) every[id] = id;
    const Set sets[] = {{"every id", every},
                        {"separatedIds(3, TurnsOnly)", velmo::separatedIds(3, velmo::IdSeparation::TurnsOnly)},
                        {"separatedIds(5, TurnsOnly)", velmo::separatedIds(5, velmo::IdSeparation::TurnsOnly)},
                        {"mirrorSafeIds(3)", velmo::mirrorSafeIds(3)},
                        {"mirrorSafeIds(5)", velmo::mirrorSafeIds(5)}};
    std::printf(
        "\n### Mirrored markers (every id of the set, 4 turns, 64 px, left-right mirror)\n\n"
        "| id set | markers | defaults: read as another id | defaults: as itself, unflagged | readMirrored: as "
        "another id | readMirrored: as itself, unflagged | readMirrored: as itself, flagged |\n"
        "|---|---|---|---|---|---|---|\n");
    for (const Set& s : sets) {
        if (quick && std::strncmp(s.name, "mirrorSafe", 10) != 0) continue;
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
    int pages = 2000;
    bool quick = false;
    DecoyRun decoys;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--quick") {
            quick = true;
        } else if (a == "--images" && hasValue) {
            decoys.scale = std::max(0.0, std::atof(argv[++i]) / 200.0);
        } else if (a == "--threads" && hasValue) {
            decoys.threads = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--save" && hasValue) {
            decoys.saveTo = argv[++i];
        } else if (a == "--ghosts") {
            decoys.listGhosts = true;
        } else if (!a.empty() && a[0] != '-') {
            pages = std::max(0, std::atoi(a.c_str()));
        } else {
            std::fprintf(stderr, "trust_tables: unknown argument %s\n", a.c_str());
            return 2;
        }
    }
    if (quick) {
        pages = 40;
        decoys.scale = 0;
        decoys.minImages = 4;
    }
    if (pages > 0) {
        textTable(pages);
        decoyTable(decoys);
    }
    mirrorTable(quick);
    return 0;
}
