// Replays the fuzzers' findings and seed corpora: each file of
// fuzz/regressions/<target>/ and fuzz/corpus/<target>/ goes through the
// target's entry function, which aborts on a broken promise; a crash, a hang
// or an exception other than cv::Exception fails the test. Files in
// fuzz/regressions/<target>/pending/ reproduce faults not yet mended and are
// not replayed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "fuzz_entries.h"

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> bytesOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Regular files directly in `dir`, sorted so that runs are repeatable.
std::vector<fs::path> casesIn(const fs::path& dir) {
    std::vector<fs::path> files;
    if (fs::is_directory(dir))
        for (const auto& e : fs::directory_iterator(dir))
            if (e.is_regular_file() && e.path().filename() != "README.md") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
}

class FuzzRegressions : public ::testing::TestWithParam<velmo_fuzz::Target> {};

TEST_P(FuzzRegressions, EveryKeptInputRunsClean) {
    const velmo_fuzz::Target& t = GetParam();
    size_t replayed = 0;
    for (const char* kind : {"regressions", "corpus"})
        for (const fs::path& file : casesIn(fs::path(VELMO_FUZZ_DIR) / kind / t.name)) {
            SCOPED_TRACE(file.string());
            const std::vector<uint8_t> bytes = bytesOf(file);
            EXPECT_NO_THROW(t.entry(bytes.data(), bytes.size()));
            ++replayed;
        }
    EXPECT_GT(replayed, 0u) << "no seed corpus for " << t.name;
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzRegressions, ::testing::ValuesIn(velmo_fuzz::targets()),
                         [](const ::testing::TestParamInfo<velmo_fuzz::Target>& info) { return info.param.name; });

}  // namespace
