// `velmo detect --report DIR`: the page opened in headless Chromium from
// disk loads without a console message or a request to the network, lists
// one row per input, and tells each refused candidate's reason as the
// detector's debug output gives it. The report and a screenshot of it stay
// in the build tree (report-screenshot/) to be looked at.
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "app_test_support.h"
#include "detector.h"
#include "scene.h"
#include "velmo_runs.h"

namespace {

using nlohmann::json;
using velmo_app_test::RunResult;
using velmo_app_test::ScratchDir;
using velmo_cli_test::contains;
using velmo_cli_test::velmo;
using velmo_cli_test::writeImage;

// Headless Chromium on `page`, alone: a new empty profile, no background
// services; `extra` says what to do (--dump-dom, --screenshot=...).
RunResult chromium(const std::string& page, const std::string& profile, const std::string& netLog,
                   const std::vector<std::string>& extra) {
    std::vector<std::string> argv = {VELMO_CHROMIUM,
                                     "--headless",
                                     "--disable-gpu",
                                     "--disable-quic",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--user-data-dir=" + profile,
                                     "--enable-logging=stderr",
                                     "--v=0",
                                     "--log-net-log=" + netLog};
    if (::geteuid() == 0) argv.push_back("--no-sandbox");  // the sandbox refuses to run as root
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back("file://" + page);
    return velmo_app_test::runToEnd(argv, ".", {}, std::chrono::seconds(120));
}

// Requests the page made (the browser's own, e.g. for updates, carry no
// origin); file:// loads do not go through the network stack at all.
std::vector<std::string> pageRequests(const std::string& netLog) {
    const json log = json::parse(velmo_app_test::readFile(netLog));
    int startJob = -1;
    for (const auto& [name, id] : log.at("constants").at("logEventTypes").items())
        if (name == "URL_REQUEST_START_JOB") startJob = id.get<int>();
    std::vector<std::string> urls;
    for (const json& e : log.at("events")) {
        if (e.value("type", -2) != startJob || !e.contains("params") || !e["params"].contains("url")) continue;
        const json& p = e["params"];
        if (p.value("initiator", "") != "not an origin") urls.push_back(p.value("url", "?"));
    }
    return urls;
}

std::vector<std::string> consoleLines(const std::string& err) {
    std::vector<std::string> lines;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);)
        if (contains(line, ":CONSOLE")) lines.push_back(line);
    return lines;
}

std::string unescaped(std::string s) {
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
             {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}}) {
        for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
            s.replace(at, from.size(), to);
    }
    return s;
}

// The reasons listed in the page's section of entry `n`, in order.
std::vector<std::string> listedReasons(const std::string& html, int n) {
    const std::string start = "<section class=\"entry\" id=\"entry-" + std::to_string(n) + "\">";
    const size_t from = html.find(start), to = html.find("</section>", from);
    EXPECT_NE(from, std::string::npos) << start;
    const std::string section = html.substr(from, to - from);
    std::vector<std::string> reasons;
    const std::regex cell("<td class=\"reason\">([^<]*)</td>");
    for (auto it = std::sregex_iterator(section.begin(), section.end(), cell); it != std::sregex_iterator(); ++it)
        reasons.push_back(unescaped((*it)[1]));
    return reasons;
}

TEST(VelmoDetectReport, PageOpensFromDiskQuietlyWithOneRowPerInputAndTheDetectorsReasons) {
    ScratchDir dir;
    cv::Mat scene = velmo_test::plainBackground({640, 480}, 200);
    velmo_test::drawMarker(scene, 341, velmo_test::squareQuad({170, 240}, 150, 12));
    velmo_test::drawMarker(scene, 7, velmo_test::squareQuad({560, 90}, 60, -20));
    cv::Mat cells = velmo_test::codeCells(341);
    cells.at<uchar>(2, 2) = 255 - cells.at<uchar>(2, 2);
    cells.at<uchar>(4, 3) = 255 - cells.at<uchar>(4, 3);  // a square with no code
    velmo_test::drawPattern(scene, cells, velmo_test::squareQuad({430, 300}, 150, -8));
    const std::vector<cv::Mat> images = {scene, velmo_test::plainBackground({320, 240}, 120)};
    writeImage(dir.file("in/a_scene.png"), images[0]);
    writeImage(dir.file("in/b_plain.png"), images[1]);
    std::ofstream(dir.file("in/c_broken.png")) << "not a PNG";

    const RunResult run = velmo({"detect", "-q", "--report", "report", "in"}, dir.path());
    EXPECT_EQ(run.status, 1) << run.err;  // the broken file
    const std::string page = dir.file("report/index.html");
    const std::string html = velmo_app_test::readFile(page);
    ASSERT_FALSE(html.empty());

    // The reasons are the detector's own, in its order.
    for (size_t i = 0; i < images.size(); ++i) {
        velmo::DetectionDebug debug;
        velmo::Detector().detect(images[i], debug);
        std::vector<std::string> expected;
        for (const auto& r : debug.refused) expected.push_back(r.reason);
        EXPECT_EQ(listedReasons(html, static_cast<int>(i) + 1), expected) << "entry " << i + 1;
        if (i == 0) {
            EXPECT_GE(expected.size(), 2u);
        }
    }
    EXPECT_TRUE(contains(html, "no code within reach")) << "the codeless square";

    // Opened as a person opens it: scripts run, nothing asked of the network, nothing said on the console.
    const std::string keep = VELMO_REPORT_KEEP;
    std::filesystem::remove_all(keep);
    std::filesystem::copy(dir.file("report"), keep, std::filesystem::copy_options::recursive);
    const RunResult dom = chromium(keep + "/index.html", dir.file("profile"), dir.file("net.json"), {"--dump-dom"});
    ASSERT_EQ(dom.status, 0) << dom.err;
    EXPECT_EQ(consoleLines(dom.err), std::vector<std::string>{}) << dom.err;
    EXPECT_EQ(pageRequests(dir.file("net.json")), std::vector<std::string>{});
    const size_t body = dom.out.find("<tbody>"), bodyEnd = dom.out.find("</tbody>");
    ASSERT_NE(body, std::string::npos) << dom.out.substr(0, 2000);
    const std::string rows = dom.out.substr(body, bodyEnd - body);
    size_t count = 0;
    for (size_t at = rows.find("<tr"); at != std::string::npos; at = rows.find("<tr", at + 1)) ++count;
    EXPECT_EQ(count, 3u);
    EXPECT_TRUE(contains(rows, "in/c_broken.png")) << rows;

    const RunResult shot = chromium(keep + "/index.html", dir.file("profile2"), dir.file("net2.json"),
                                    {"--window-size=1280,2200", "--screenshot=" + keep + "/screenshot.png"});
    ASSERT_EQ(shot.status, 0) << shot.err;
    const cv::Mat screenshot = cv::imread(keep + "/screenshot.png");
    ASSERT_FALSE(screenshot.empty());
    EXPECT_EQ(screenshot.size(), cv::Size(1280, 2200));
}

// The check above would see a page that reached out or failed: a page that
// loads an image from the network and calls a missing function.
TEST(VelmoDetectReport, TheBrowserChecksSeeARequestAndAConsoleError) {
    ScratchDir dir;
    const std::string page = dir.file("bad.html");
    std::ofstream(page) << "<!DOCTYPE html><html><body><img src=\"http://example.invalid/x.png\">"
                           "<script>missingFunction();</script></body></html>";
    const RunResult r = chromium(page, dir.file("profile"), dir.file("net.json"), {"--dump-dom"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(consoleLines(r.err).size(), 1u) << r.err;
    EXPECT_EQ(pageRequests(dir.file("net.json")), std::vector<std::string>{"http://example.invalid/x.png"});
}

}  // namespace
