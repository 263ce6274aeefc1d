// Running the velmo tool from a test and reading what it writes.
#ifndef VELMO_TEST_CLI_VELMO_RUNS_H
#define VELMO_TEST_CLI_VELMO_RUNS_H

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>

#include "app_test_support.h"

namespace velmo_cli_test {

inline velmo_app_test::RunResult velmo(const std::vector<std::string>& args, const std::string& workDir = ".",
                                       const std::vector<std::string>& env = {}) {
    std::vector<std::string> argv = {VELMO_TOOL};
    argv.insert(argv.end(), args.begin(), args.end());
    return velmo_app_test::runToEnd(argv, workDir, env, std::chrono::seconds(120));
}

inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

/// Every line of JSON Lines output, parsed; a line that does not parse fails the test.
inline std::vector<nlohmann::json> records(const std::string& out) {
    std::vector<nlohmann::json> parsed;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        EXPECT_TRUE(nlohmann::json::accept(line)) << line;
        if (nlohmann::json::accept(line)) parsed.push_back(nlohmann::json::parse(line));
    }
    return parsed;
}

/// The shell blocks (```sh) of a document, in order.
inline std::vector<std::string> shellBlocks(const std::string& path) {
    std::istringstream doc(velmo_app_test::readFile(path));
    std::vector<std::string> blocks;
    std::string line;
    bool inside = false;
    while (std::getline(doc, line)) {
        if (line.rfind("```", 0) == 0) {
            inside = !inside && line == "```sh";
            if (inside) blocks.emplace_back();
        } else if (inside) {
            blocks.back() += line + "\n";
        }
    }
    return blocks;
}

inline void writeImage(const std::string& path, const cv::Mat& image) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    ASSERT_TRUE(cv::imwrite(path, image)) << path;
}

}  // namespace velmo_cli_test

#endif
