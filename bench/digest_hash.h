// The hash of the detection digests (detection_digest.cpp, detector_digest.cpp):
// FNV-1a, 64 bits, over the bytes of values, point lists and images.
#ifndef VELMO_BENCH_DIGEST_HASH_H
#define VELMO_BENCH_DIGEST_HASH_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

namespace velmo_bench {

struct Hash {
    uint64_t h = 1469598103934665603ull;
    void bytes(const void* p, size_t n) {
        const auto* b = static_cast<const unsigned char*>(p);
        for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
    }
    template <typename T>
    void value(const T& v) {
        bytes(&v, sizeof v);
    }
    void points(const std::vector<cv::Point2f>& v) {
        value(v.size());
        if (!v.empty()) bytes(v.data(), v.size() * sizeof v[0]);
    }
    void mat(const cv::Mat& m) {
        value(m.rows), value(m.cols), value(m.type());
        for (int r = 0; r < m.rows; ++r) bytes(m.ptr(r), m.cols * m.elemSize());
    }
};

}  // namespace velmo_bench

#endif
