#include "detect/markerreading.h"

#include <algorithm>

#include "detect/candidatereading.h"
#include "detect/cornerrefinement.h"
#include "detect/markerfilters.h"
#include "support/parallel.h"

namespace velmo {
namespace detail {

namespace {

// Expected work per candidate, microseconds: a view and its identification
// about 20, a grey-cell read about 40, and a line fit about 0.06 per contour
// point (measured from 640x480 to 4K, where the fits of ten large markers
// outweigh all views). A thread is worth waking for about 240 us of views
// or four cell reads.
constexpr double kViewMicroseconds = 20, kCellReadMicroseconds = 40, kFitMicrosecondsPerPoint = 0.06;
constexpr double kMinViewMicrosecondsPerThread = 240, kMinCellMicrosecondsPerThread = 160;

int teamOf(const std::vector<Candidate>& candidates, const PipelineSettings& s) {
    const int n = static_cast<int>(candidates.size());
    if (s.reader.kind == Reader::Kind::GreyCells)
        return teamFor(kCellReadMicroseconds * n, kMinCellMicrosecondsPerThread, s.threads);
    double points = 0;
    if (s.corners == CornerPlacement::Lines)
        for (const Candidate& c : candidates) points += static_cast<double>(c.contour.size());
    const double work = kViewMicroseconds * n + kFitMicrosecondsPerPoint * points;
    return std::max(1, std::min(n, teamFor(work, kMinViewMicrosecondsPerThread, s.threads)));
}

// One thread's reads and its view buffer, reused.
struct ReadBlock {
    Reads reads;
    cv::Mat view;
};

bool reportable(int id, double margin, const PipelineSettings& s) {
    if (id == -1 || margin < s.minMargin) return false;
    if (s.refuseTurnAmbiguous && isTurnAmbiguous(id)) return false;
    if (s.refuseMirrorAmbiguous && isMirrorAmbiguous(id)) return false;
    return s.allowedIds.empty() || std::find(s.allowedIds.begin(), s.allowedIds.end(), id) != s.allowedIds.end();
}

RefusalKind refusalKind(int id, double margin, const PipelineSettings& s, TrustRefusal trust = TrustRefusal::None) {
    if (id < 0) return RefusalKind::NotDecoded;
    if (margin < s.minMargin) return RefusalKind::MarginLow;
    if (s.refuseTurnAmbiguous && isTurnAmbiguous(id)) return RefusalKind::TurnAmbiguousId;
    if (s.refuseMirrorAmbiguous && isMirrorAmbiguous(id)) return RefusalKind::MirrorAmbiguousId;
    if (trust == TrustRefusal::BulgingSide) return RefusalKind::BulgingSide;
    if (trust == TrustRefusal::BorderNotOneCell) return RefusalKind::BorderNotOneCell;
    return RefusalKind::IdNotAllowed;
}

bool isSmall(const Candidate& candidate, const Reader& reader) {
    return reader.fittedSmall && candidate.contour.size() < kFittedReadMaxOutline;
}

struct ViewRead : CandidateRead {
    bool fitted = false;  // read at the line-fitted corners below
    Corners fittedCorners{};
};

// The candidate keeps its polygon corners; the fitted ones come with the read.
ViewRead readView(const cv::Mat& grey, Candidate& candidate, const Reader& reader, cv::Mat& view) {
    ViewRead read;
    if (!isSmall(candidate, reader)) {
        static_cast<CandidateRead&>(read) =
            readCandidate(grey, candidate.corners, reader.viewSize, ViewSampling::Nearest, reader.identify, view);
        return read;
    }
    const Corners polygon = candidate.corners;
    refineCornersByLines(candidate, cv::Mat(), cv::Mat());
    read.fitted = true;
    read.fittedCorners = candidate.corners;
    candidate.corners = polygon;
    static_cast<CandidateRead&>(read) =
        readCandidate(grey, read.fittedCorners, reader.viewSize, ViewSampling::LinearEdge, reader.identify, view);
    return read;
}

// A small marker whose cells look like a marker's but do not decode (at 12
// to 16 px a sampled cell can fall on a neighbour's blur): read again from
// the bilinear view of its line-fitted outline, exact codes only, ids of the
// codebook only, and only an id whose code the grey cells read but for one
// weak cell. The cell reader has already refused rings and blobs. Where no
// id of the codebook lies that near the grey cells, no view read could be
// taken, and none is made: most candidates that come here are such.
CellRead viewReadOfSmall(const cv::Mat& grey, Candidate& candidate, const Reader& reader, const CellRead& cellRead,
                         cv::Mat& view) {
    CellRead out;
    if (!isSmall(candidate, reader)) return out;
    if (!reader.codebook->hasCodeNear(cellRead.cells, cellRead.weakCells)) return out;
    const ViewRead read = readView(grey, candidate, reader, view);
    const std::vector<int>& ids = reader.codebook->ids();
    // A view cell exactly half white decides nothing: such a read is a guess.
    if (read.id < 0 || read.margin <= 0 || !std::binary_search(ids.begin(), ids.end(), read.id)) return out;
    if (!agreesWithCells(cellRead, read.id)) return out;
    out.id = read.id;
    out.rotations = read.rotations;
    out.margin = read.margin;
    return out;
}

// Lines: the line fit through the settings' camera; a candidate read at
// its line-fitted corners keeps them when there is no camera (the same fit).
void placeByLines(Candidate& candidate, const ViewRead* read, const PipelineSettings& s) {
    if (read && read->fitted && s.cameraMatrix.empty())
        candidate.corners = read->fittedCorners;
    else
        refineCornersByLines(candidate, s.cameraMatrix, s.distortion);
}

void accept(int id, int rotations, double margin, const Candidate& candidate, const Corners* edgeCorners,
            ReadBlock& block, bool mirrored = false) {
    const bool onEdges = edgeCorners != nullptr;
    block.reads.found.push_back({id, rotations, margin, static_cast<int>(candidate.contour.size()),
                                 onEdges ? *edgeCorners : candidate.corners, onEdges, mirrored});
    block.reads.found.back().window = candidate.window;
    turnCorners(block.reads.found.back().corners, rotations);
}

void acceptOnEdges(const CellRead& read, const Candidate& candidate, ReadBlock& block) {
    accept(read.id, read.rotations, read.margin, candidate, &read.edgeCorners, block, read.mirrored);
    block.reads.found.back().sideResidual = read.edgeResidual;
    block.reads.found.back().edgeWidth = read.edgeWidth;
}

void readByView(const cv::Mat& grey, Candidate& candidate, const PipelineSettings& s, ReadBlock& block) {
    const ViewRead read = readView(grey, candidate, s.reader, block.view);
    if (!reportable(read.id, read.margin, s)) {
        block.reads.rejected.push_back(candidate.corners);
        if (s.keepRefusals)
            block.reads.refusals.push_back({refusalKind(read.id, read.margin, s), false, {}, read.id, read.margin, 0});
        return;
    }
    if (s.corners == CornerPlacement::Lines) placeByLines(candidate, &read, s);
    accept(read.id, read.rotations, read.margin, candidate, nullptr, block);
}

// The decoded code in the orientation of the read cells (a fitted view's
// read included, which leaves no cells).
CellBits codeAsRead(const CellRead& read) {
    CellBits code = codeBits(read.id);
    if (read.mirrored) code = mirrorCells(code);
    for (int k = 0; k < (4 - read.rotations) % 4; ++k) code = turnClockwise(code);
    return code;
}

void readByCells(const cv::Mat& grey, Candidate& candidate, const PipelineSettings& s, ReadBlock& block) {
    const Reader& reader = s.reader;
    CellRead read = readCandidateCells(grey, candidate.corners, *reader.codebook, reader.maxCorrectedCells);
    if (read.id < 0 && read.looksLikeMarker) {
        // A view read that finds nothing leaves the cell read, and its reason, as it was.
        const CellRead viewRead = viewReadOfSmall(grey, candidate, reader, read, block.view);
        if (viewRead.id >= 0) read = viewRead;
    }
    const bool readable = read.id >= 0 && reportable(read.id, read.margin, s);
    const TrustRefusal trust =
        readable
            ? readRefusal(candidate, {grey, read.edgeRefined ? read.edgeCorners : candidate.corners, codeAsRead(read)},
                          s.shape)
            : TrustRefusal::None;
    if (!readable || trust != TrustRefusal::None) {
        block.reads.rejected.push_back(candidate.corners);
        if (s.keepRefusals)
            block.reads.refusals.push_back(
                {refusalKind(read.id, read.margin, s, trust), true, read.verdict, read.id, read.margin, read.cells});
        return;
    }
    if (s.corners == CornerPlacement::Lines) placeByLines(candidate, nullptr, s);
    if (s.corners == CornerPlacement::Edges && read.edgeRefined)
        acceptOnEdges(read, candidate, block);
    else
        accept(read.id, read.rotations, read.margin, candidate, nullptr, block, read.mirrored);
}

}  // namespace

Reads readCandidates(const cv::Mat& grey, std::vector<Candidate>& candidates, const PipelineSettings& s) {
    const int n = static_cast<int>(candidates.size());
    const bool cells = s.reader.kind == Reader::Kind::GreyCells;
    const FailureReport report{s.function, cells ? "unknown exception while reading a candidate"
                                                 : "unknown exception in the marker identification function"};
    std::vector<ReadBlock> blocks =
        forEachInBlocks<ReadBlock>(n, teamOf(candidates, s), report, [&](int i, ReadBlock& block) {
            if (cells)
                readByCells(grey, candidates[i], s, block);
            else
                readByView(grey, candidates[i], s, block);
        });
    Reads all;
    for (ReadBlock& block : blocks) {
        all.found.insert(all.found.end(), block.reads.found.begin(), block.reads.found.end());
        all.rejected.insert(all.rejected.end(), block.reads.rejected.begin(), block.reads.rejected.end());
        all.refusals.insert(all.refusals.end(), block.reads.refusals.begin(), block.reads.refusals.end());
    }
    return all;
}

}  // namespace detail
}  // namespace velmo
