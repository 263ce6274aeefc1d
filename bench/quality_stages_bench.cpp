// Cost per candidate of the application detector's reading stages: the cell
// reader, the edge corners and the decode against an id list.
#include <benchmark/benchmark.h>

#include "detect/cellreader.h"
#include "codes/codebook.h"
#include "detect/edgecorners.h"
#include "idsets.h"
#include "scene.h"

namespace {

struct Candidate {
    cv::Mat img;
    std::array<cv::Point2f, 4> corners;
};

Candidate candidate(float side) {
    Candidate c;
    c.img = velmo_test::plainBackground({static_cast<int>(side * 2 + 40), static_cast<int>(side * 2 + 40)}, 170);
    const velmo_test::Quad q = velmo_test::squareQuad({side + 20.3f, side + 19.8f}, side, 21);
    velmo_test::drawMarker(c.img, 77, q);
    for (int k = 0; k < 4; ++k) c.corners[k] = q[k] + cv::Point2f(0.4f, -0.5f);  // as a contour gives them
    return c;
}

void BM_ReadCells(benchmark::State& state) {
    const Candidate c = candidate(static_cast<float>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(velmo::detail::readCells(c.img, c.corners));
}
BENCHMARK(BM_ReadCells)->Arg(16)->Arg(64)->Arg(400);

void BM_EdgeCorners(benchmark::State& state) {
    const Candidate c = candidate(static_cast<float>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(velmo::detail::refineEdgeCorners(c.img, c.corners));
}
BENCHMARK(BM_EdgeCorners)->Arg(16)->Arg(64)->Arg(400);

// A read that matches nothing: the whole list is scanned in all four turns.
void BM_DecodeMiss(benchmark::State& state) {
    const velmo::detail::Codebook& book = velmo::detail::Codebook::separated(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(book.decode(0x1ffffffu, book.correctable()));
}
BENCHMARK(BM_DecodeMiss)->Arg(1)->Arg(3)->Arg(5);

}  // namespace

BENCHMARK_MAIN();
