// Decode-only rate of a folder of images, read as `velmo detect` reads them
// (grey files decoded grey, others in colour), on one thread and on one
// thread per core: the ceiling of the tool's throughput on that folder.
//   decode_rate FOLDER [THREADS=cores]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "image_guard.h"

namespace {

cv::Mat readAsTheToolDoes(const std::string& path) {
    return cv::imread(path, velmo_app::storedAsEightBitGrey(path) ? cv::IMREAD_GRAYSCALE : cv::IMREAD_COLOR);
}

// Seconds to decode every file once, shared out over `threads` threads.
double decodeAll(const std::vector<std::string>& files, unsigned threads) {
    std::atomic<size_t> next{0};
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> team;
    for (unsigned t = 0; t < threads; ++t)
        team.emplace_back([&] {
            for (size_t i = next++; i < files.size(); i = next++)
                if (readAsTheToolDoes(files[i]).empty()) std::fprintf(stderr, "cannot decode %s\n", files[i].c_str());
        });
    for (std::thread& t : team) t.join();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: decode_rate FOLDER [THREADS]\n");
        return 2;
    }
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(argv[1]))
        if (entry.is_regular_file()) files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    if (files.empty()) {
        std::fprintf(stderr, "decode_rate: no files in %s\n", argv[1]);
        return 1;
    }
    cv::setNumThreads(1);
    const unsigned cores =
        argc == 3 ? static_cast<unsigned>(std::max(1, std::atoi(argv[2]))) : std::max(1u, std::thread::hardware_concurrency());
    for (const unsigned threads : {1u, cores}) {
        const double seconds = decodeAll(files, threads);
        std::printf("| decode only, %2u thread%s | %6.2f s | %6.1f images/s |\n", threads, threads == 1 ? " " : "s",
                    seconds, files.size() / seconds);
    }
    return 0;
}
