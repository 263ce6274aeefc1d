// `velmo detect`, `velmo marker` and `velmo board` run as a person runs them,
// on generated folders, videos, boards and printed pages.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <numeric>
#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "app_test_support.h"
#include "board.h"
#include "detector.h"
#include "idsets.h"
#include "scene.h"
#include "video.h"
#include "velmo_runs.h"

namespace {

using nlohmann::json;
using velmo_app_test::RunResult;
using velmo_app_test::ScratchDir;
using velmo_cli_test::contains;
using velmo_cli_test::records;
using velmo_cli_test::velmo;
using velmo_cli_test::writeImage;

// What the library finds in a BGR image, read as the tool reads it.
std::vector<velmo::Detection> libraryDetections(const cv::Mat& bgr) {
    // The conversion fixes the input at one grey channel, so the caller must pass a three-channel
    // image; cvtColor throws on an empty or single-channel one.
    cv::Mat grey;
    cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
    // The detector is built with its defaults, so this is a valid reference for runs of the tool
    // that leave the detection options alone. A run with --classic or --min-side needs its own
    // expected values.
    return velmo::Detector().detect(grey);
}

// A record's markers are exactly the library's: same ids, corners to float precision.
void expectMarkersAre(const json& record, const std::vector<velmo::Detection>& expected) {
    // The count is an ASSERT because the loop indexes the record's list by the library's
    // positions. A failed ASSERT leaves this helper but not the test that called it, so the caller
    // goes on with its later checks.
    ASSERT_EQ(record.at("markers").size(), expected.size()) << record.dump();
    // Markers are paired by position, so the order of the list is checked along with its contents.
    for (size_t i = 0; i < expected.size(); ++i) {
        const json& m = record["markers"][i];
        EXPECT_EQ(m.at("id").get<int>(), expected[i].id);
        for (int c = 0; c < 4; ++c) {
            // The equality is exact. The number written by the tool must carry enough digits that
            // reading it back as a float gives the very same value; printing corners with fewer
            // decimals would break this.
            EXPECT_EQ(m["corners"][c][0].get<float>(), expected[i].corners[c].x) << record.dump();
            EXPECT_EQ(m["corners"][c][1].get<float>(), expected[i].corners[c].y) << record.dump();
        }
    }
}

// Draws the markers in the order given onto a flat grey picture, then expands it to three equal
// channels, the form that libraryDetections and writeImage's other callers work with.
cv::Mat sceneWith(const std::vector<velmo_test::PlacedMarker>& markers, cv::Size size) {
    cv::Mat grey = velmo_test::plainBackground(size, 190);
    for (const auto& m : markers) velmo_test::drawMarker(grey, m.id, m.corners);
    cv::Mat bgr;
    cv::cvtColor(grey, bgr, cv::COLOR_GRAY2BGR);
    return bgr;
}

// A folder of scenes of different sizes (so that jobs finish out of order),
// one not an image at all, and a text file the folder walk must skip.
struct SceneFolder {
    ScratchDir dir;
    // Holds the broken file too but not notes.txt, so its size is count + 1: SceneFolder(3) lists
    // four paths.
    std::vector<std::string> images;  // sorted, as the tool lists them
    std::string broken;

    explicit SceneFolder(int count) {
        for (int i = 0; i < count; ++i) {
            // The side cycles through 300, 470, 640 and 810 pixels, so neighbouring inputs take
            // different amounts of work.
            const int side = 300 + 170 * (i % 4);
            // Odd scenes go into the subfolder b, so the tool has to walk into subfolders to find
            // them all.
            const std::string path =
                dir.file("scenes/" + std::string(i % 2 ? "b/" : "") + "s" + std::to_string(i) + ".png");
            // One marker per scene, centred and a third of the picture wide. Ids step by 37 from 1
            // (1, 38, 75, ...), so in the folders used here, at most 12 scenes, each picture has
            // its own id and a mixed-up record shows.
            writeImage(
                path,
                sceneWith({{(i * 37 + 1) % 1024, velmo_test::squareQuad({side / 2.f, side / 2.f}, side / 3.f, 7.f * i)}},
                          cv::Size(side, side)));
            images.push_back(path);
        }
        broken = dir.file("scenes/broken.png");
        // The unnamed stream is destroyed at the end of the statement, which flushes and closes
        // the file before any run of the tool reads it.
        std::ofstream(broken) << "not a PNG at all";
        images.push_back(broken);
        std::ofstream(dir.file("scenes/notes.txt")) << "skipped";
        // Plain string order on whole paths, which the tool's own listing must match. For three
        // scenes this gives b/s1.png, broken.png, s0.png, s2.png, because '/' sorts before 'r';
        // with twelve, s10.png comes before s2.png.
        std::sort(images.begin(), images.end());
    }
};

TEST(VelmoDetect, FoldersVideosAndBadInputsGiveOneRecordEachInInputOrder) {
    SceneFolder folder(3);
    // The frames hold two, no and three markers, so a swapped or dropped frame changes the counts.
    const std::vector<cv::Mat> frames = {velmo_app_test::frameWithTwoMarkers().image,
                                         velmo_app_test::frameWithoutMarkers().image,
                                         velmo_app_test::frameWithThreeMarkers().image};
    const std::string video = folder.dir.file("clip.avi");
    velmo_app_test::writeVideo(video, frames, 10);
    const std::string missing = folder.dir.file("missing.png");

    // One run takes a folder, a video and a path that does not exist, in that order; the checks
    // below walk through the records in the same order with a single cursor.
    const RunResult r = velmo({"detect", folder.dir.file("scenes"), video, missing});
    EXPECT_EQ(r.status, 1) << r.err;  // some inputs failed, the rest was read
    const std::vector<json> rec = records(r.out);
    // Four files in the folder, three frames and one missing path make eight records. This must
    // stop the test on failure, since the lines below index up to the last one.
    ASSERT_EQ(rec.size(), folder.images.size() + frames.size() + 1) << r.out;

    size_t at = 0;
    for (const std::string& image : folder.images) {
        const json& record = rec[at++];
        EXPECT_EQ(record.at("source"), image);
        // A failed input keeps its place in the output with an error in place of markers. The loop
        // moves on here because imread would give an empty picture for this file and the colour
        // conversion would throw.
        if (image == folder.broken) {
            EXPECT_TRUE(contains(record.at("error").get<std::string>(), "cannot read")) << record.dump();
            EXPECT_FALSE(record.contains("markers"));
            continue;
        }
        const cv::Mat bgr = cv::imread(image, cv::IMREAD_COLOR);
        EXPECT_EQ(record.at("frame"), 0);
        // A still picture is reported as frame 0 with a null time, not time 0, which is what the
        // first frame of a video has.
        EXPECT_TRUE(record.at("time").is_null());
        EXPECT_EQ(record.at("width"), bgr.cols);
        EXPECT_EQ(record.at("height"), bgr.rows);
        expectMarkersAre(record, libraryDetections(bgr));
        // Each scene was drawn with one marker, so this also catches the case where tool and
        // library agree on finding nothing.
        EXPECT_EQ(record["markers"].size(), 1u);
    }
    // The video is decoded a second time here and the library is run on those decoded frames, not
    // on the ones that were written: whatever encoding did to the pixels is then the same on both
    // sides.
    cv::VideoCapture capture(video);
    cv::Mat decoded;
    for (size_t f = 0; f < frames.size(); ++f) {
        const json& record = rec[at++];
        // Each read advances the decoder by one frame in step with the record cursor, so a failed
        // read has to end the test rather than compare the wrong pair.
        ASSERT_TRUE(capture.read(decoded));
        EXPECT_EQ(record.at("source"), video);
        EXPECT_EQ(record.at("frame"), static_cast<int>(f));
        // The clip was written at 10 frames per second, so frame f is at f / 10 seconds: frame 2
        // at 0.2.
        EXPECT_NEAR(record.at("time").get<double>(), 0.1 * f, 1e-6);
        expectMarkersAre(record, libraryDetections(decoded));
    }
    // Index 4 is the first frame of the video. Its two markers are checked against the drawn
    // number, not against the library, so an empty result on both sides cannot pass.
    EXPECT_EQ(rec[0 + folder.images.size()]["markers"].size(), 2u);
    // After four images and three frames the cursor stands at 7, the last record.
    EXPECT_EQ(rec[at].at("source"), missing);
    EXPECT_EQ(rec[at].at("error"), "no such file or folder");
    // Errors are also told to the person, on standard error; no progress line off a terminal.
    EXPECT_TRUE(contains(r.err, missing + ": no such file or folder")) << r.err;
    EXPECT_TRUE(contains(r.err, folder.broken + ": cannot read")) << r.err;
    EXPECT_FALSE(contains(r.err, "frames/s")) << r.err;
}

TEST(VelmoDetect, UnreadableVideosAndCamerasAreReportedAndTheRunGoesOn) {
    ScratchDir dir;
    std::ofstream(dir.file("clip.bin")) << "neither an image nor a video";
    writeImage(dir.file("ok.png"), velmo_app_test::frameWithTwoMarkers().image);
    {
        // A video that opens but holds no frame.
        cv::VideoWriter empty(dir.file("empty.avi"), cv::CAP_OPENCV_MJPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'),
                              10, cv::Size(64, 48), true);
        // The writer is closed when this block ends, so the file is complete on disk before the
        // tool opens it. Without the block it would still be open during the run.
        ASSERT_TRUE(empty.isOpened());
    }
    // Opening a camera index probes camera libraries that keep what they
    // allocate (sanitizer builds): their leaks are suppressed, ours stay checked.
    const RunResult r =
        velmo({"detect", dir.file("clip.bin"), "camera:97", dir.file("empty.avi"), dir.file("ok.png")}, ".",
              {std::string("LSAN_OPTIONS=suppressions=") + VELMO_CAMERA_LSAN_SUPP +
               ":fast_unwind_on_malloc=0:print_suppressions=0"});
    // One input of the four is readable, and the status is still 1: a single failure is enough.
    EXPECT_EQ(r.status, 1);
    const std::vector<json> rec = records(r.out);
    // One record for each argument, in argument order, though three of them yield no frame at all.
    ASSERT_EQ(rec.size(), 4u) << r.out;
    EXPECT_EQ(rec[0]["error"], "cannot open as an image or a video");
    // A camera's source is the argument as typed, not a device name.
    EXPECT_EQ(rec[1]["source"], "camera:97");
    EXPECT_EQ(rec[1]["error"], "cannot open the camera");
    EXPECT_EQ(rec[2]["error"], "no frame could be read from the video");
    // The good picture stands last on purpose of the check: its two markers can be there only if
    // the run went on after all three failures.
    EXPECT_EQ(rec[3]["markers"].size(), 2u);
}

// A run ends with its totals on standard error; several inputs run one job
// per core (each detection on its share of the cores), one input all cores
// in one job; --quiet leaves the summary out.
TEST(VelmoDetect, ARunEndsWithItsSummaryAndSeveralInputsRunOneJobPerCore) {
    // Five scenes and the broken file are six inputs; the broken one gives no frame, hence 5
    // frames, 5 markers and 1 error. notes.txt is not counted as an input.
    SceneFolder folder(5);
    // hardware_concurrency may return 0 when the number is not known; one core is then assumed,
    // which also keeps the division below meaningful.
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    auto plural = [](int n, const std::string& word) { return std::to_string(n) + " " + word + (n == 1 ? "" : "s"); };
    // There are never more jobs than the six inputs. With 16 cores that is 6 jobs of 16 / 6 = 2
    // threads; with 4 cores it is 4 jobs of 1 thread.
    const int jobs = std::min(cores, 6);
    // The summary is checked in two pieces because the elapsed time and the speed between them
    // differ from run to run. The expected team is computed from this machine's core count, so the
    // test holds on any number of cores.
    const struct Case {
        std::vector<std::string> args;
        std::string totals, team;
    } cases[] = {
        {{"detect", folder.dir.file("scenes")},
         "velmo: 6 inputs, 5 frames, 5 markers, 1 error in ",
         plural(jobs, "job") + " of " + plural(std::max(1, cores / jobs), "thread") + ")\n"},
        {{"detect", folder.images[0]},
         "velmo: 1 input, 1 frame, 1 marker, 0 errors in ",
         "1 job of " + plural(cores, "thread") + ")\n"},
        {{"detect", "--jobs", "2", "--threads", "1", folder.dir.file("scenes")},
         "velmo: 6 inputs, 5 frames, 5 markers, 1 error in ",
         "2 jobs of 1 thread)\n"},
    };
    for (const Case& c : cases) {
        // The exit status is left unchecked here because it differs between the cases: 1 for the
        // folder with its broken file, 0 for the single good picture.
        const RunResult r = velmo(c.args);
        EXPECT_TRUE(contains(r.err, c.totals)) << r.err;
        EXPECT_TRUE(contains(r.err, " frames per second; " + c.team)) << r.err;
    }
    // images[0] is b/s1.png, a good picture, so with the summary off there is nothing left to say
    // and standard error must be empty.
    const RunResult quiet = velmo({"detect", "-q", folder.images[0]});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_TRUE(quiet.err.empty()) << quiet.err;
}

// On a terminal (a pseudo-terminal from script(1)) the progress line shows, unless --quiet.
TEST(VelmoDetect, ProgressLineOnlyOnATerminal) {
    SceneFolder folder(3);
    for (const bool quiet : {false, true}) {
        // script hands this string to a shell, so the tool and folder paths are put in single
        // quotes; that holds as long as neither path contains a single quote itself.
        std::string command = std::string("'") + VELMO_TOOL + "' detect " + (quiet ? "--quiet " : "") + "'" +
                              folder.dir.file("scenes") + "'";
        // -e makes script return the status of the command it ran, without which the check below
        // would see script's own; -c gives the command, -q drops script's messages and /dev/null
        // discards its recording. On the pseudo-terminal both output streams arrive together in
        // r.out.
        const RunResult r = velmo_app_test::runToEnd({"script", "-qec", command, "/dev/null"});
        EXPECT_EQ(r.status, 1) << r.out;
        // The total is 4 for three scenes and the broken file: an input that fails still counts as
        // done, otherwise the line would stop at 3/4.
        EXPECT_EQ(contains(r.out, "4/4 frames"), !quiet) << r.out;
        EXPECT_EQ(contains(r.out, "frames/s"), !quiet) << r.out;
    }
}

// A small marker (60 px in a 1600 px wide image, under the classic 4 %):
// found by default, not with --classic, found again when --min-side is given.
// (At 60 px its white margin is wide enough that the classic near-outline
// rule keeps the marker.)
TEST(VelmoDetect, ClassicSettingsAndAnExplicitMinimumSide) {
    ScratchDir dir;
    // The classic limit here is 4 % of 1600, that is 64 pixels, so the 60 pixel marker falls under
    // it and the 200 pixel one is well above.
    writeImage(dir.file("small.png"),
               sceneWith({{77, velmo_test::squareQuad({400, 300}, 60)}, {78, velmo_test::squareQuad({1000, 500}, 200)}},
                         cv::Size(1600, 900)));
    // Each case lists options and the ids that must remain. The last one asks for every id except
    // the two in the picture and expects an empty list with status 0: finding nothing is not an
    // error.
    const struct Case {
        std::vector<std::string> options;
        std::vector<int> ids;
    } cases[] = {
        {{}, {77, 78}},
        {{"--classic"}, {78}},
        {{"--classic", "--min-side", "30"}, {77, 78}},
        {{"--min-side", "100"}, {78}},
        {{"--ids", "77"}, {77}},
        {{"--ids", "1-76,79-1023"}, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"detect"};
        // Options go between the subcommand and the picture. With no options args[1] is the
        // picture's path, which is then what a failure message shows.
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(dir.file("small.png"));
        const RunResult r = velmo(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<json> rec = records(r.out);
        ASSERT_EQ(rec.size(), 1u);
        std::vector<int> ids;
        for (const json& m : rec[0]["markers"]) ids.push_back(m["id"]);
        // Compared in the order reported, with no sorting, so the tool must give 77 before 78.
        EXPECT_EQ(ids, c.ids) << args[1];
    }
}

// --ids separated3 and separated5 report only the ids of the library's sets.
TEST(VelmoDetect, SeparatedIdSetsKeepOnlyTheirIds) {
    const std::vector<int>& set3 = velmo::separatedIds(3);
    const std::vector<int>& set5 = velmo::separatedIds(5);
    // A binary search, which needs the sets in ascending order.
    auto inSet = [](const std::vector<int>& set, int id) { return std::binary_search(set.begin(), set.end(), id); };
    // Becomes the smallest id that is not in the wider-spaced set. The search ends at the latest
    // just past the set's largest id.
    int outside5 = 0;
    while (inSet(set5, outside5)) ++outside5;
    // An id from the middle of the set, so it is a member whatever the set's exact contents are.
    const int inside5 = set5[set5.size() / 2];
    ScratchDir dir;
    writeImage(dir.file("two.png"), sceneWith({{inside5, velmo_test::squareQuad({200, 200}, 150)},
                                               {outside5, velmo_test::squareQuad({500, 200}, 150)}},
                                              cv::Size(700, 400)));
    // Both sets are tried on the same picture. Pointers are used so that the pairs refer to the
    // sets without copying them.
    for (const auto& [name, set] : {std::pair<std::string, const std::vector<int>*>{"separated3", &set3},
                                    std::pair<std::string, const std::vector<int>*>{"separated5", &set5}}) {
        const RunResult r = velmo({"detect", "--ids", name, dir.file("two.png")});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<json> rec = records(r.out);
        ASSERT_EQ(rec.size(), 1u);
        std::vector<int> ids, expected;
        for (const json& m : rec[0]["markers"]) ids.push_back(m["id"]);
        // Expected ids are built in ascending order, the order in which the tool reports them.
        // Each of the two is looked up in the set under test, since nothing here settles whether
        // they belong to separated3.
        for (int id : {std::min(inside5, outside5), std::max(inside5, outside5)})
            if (inSet(*set, id)) expected.push_back(id);
        EXPECT_EQ(ids, expected) << name;
    }
}

TEST(VelmoDetect, ParallelJobsKeepTheInputOrderAndTheResults) {
    // Twelve scenes and the broken file give thirteen inputs of four sizes for four jobs to share.
    SceneFolder folder(12);
    const RunResult one = velmo({"detect", "--jobs", "1", folder.dir.file("scenes")});
    const RunResult four = velmo({"detect", "--jobs", "4", folder.dir.file("scenes")});
    EXPECT_EQ(one.status, 1);
    EXPECT_EQ(four.status, 1);
    // The single-job run is the reference, and the outputs must match byte for byte: order,
    // numbers and error records alike.
    EXPECT_EQ(four.out, one.out);
    const std::vector<json> rec = records(four.out);
    ASSERT_EQ(rec.size(), folder.images.size());
    // Equal outputs could still both be in the wrong order, so the sources are also held against
    // the sorted list.
    for (size_t i = 0; i < rec.size(); ++i) EXPECT_EQ(rec[i]["source"], folder.images[i]);
}

TEST(VelmoDetect, EveryNthFrameKeepsTheVideosFrameNumbers) {
    ScratchDir dir;
    std::vector<cv::Mat> frames;
    // Even frames show two markers and odd frames three, so the marker count tells which kind of
    // frame was really read.
    for (int i = 0; i < 7; ++i)
        frames.push_back(i % 2 ? velmo_app_test::frameWithThreeMarkers().image
                               : velmo_app_test::frameWithTwoMarkers().image);
    velmo_app_test::writeVideo(dir.file("v.avi"), frames, 25);
    const RunResult r = velmo({"detect", "--every", "3", dir.file("v.avi")});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<json> rec = records(r.out);
    // Of seven frames, numbers 0, 3 and 6 are kept, starting with the first.
    ASSERT_EQ(rec.size(), 3u);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(rec[k]["frame"], 3 * k);
        // Times also follow the original video: frame 3 at 25 frames per second is at 0.12 s.
        // Numbering the kept frames afresh would give 0.04 s.
        EXPECT_NEAR(rec[k]["time"].get<double>(), 3 * k / 25.0, 1e-6);
        // Frame 3 is odd and has three markers; frames 0 and 6 have two.
        EXPECT_EQ(rec[k]["markers"].size(), (3 * k) % 2 ? 3u : 2u);
    }
}

// --track: the same markers and corners as without it, each with its track,
// age and how it was found; the whole frame searched every --full-every frames.
TEST(VelmoDetect, TrackedVideosKeepTheMarkersAndAddTheirTracks) {
    ScratchDir dir;
    velmo_test::VideoScript script;
    // Eleven frames with a full search every five put the full searches on frames 0, 5 and 10,
    // with two stretches of four tracked frames between them.
    script.size = {640, 480};
    script.frames = 11;
    script.markers = 4;
    std::vector<cv::Mat> frames;
    for (int f = 0; f < script.frames; ++f) {
        cv::Mat bgr;
        cv::cvtColor(velmo_test::renderVideoFrame(script, f).image, bgr, cv::COLOR_GRAY2BGR);
        frames.push_back(bgr);
    }
    velmo_app_test::writeVideo(dir.file("v.avi"), frames, 30);
    // The run without tracking searches each frame on its own and is the reference for ids and
    // corners.
    const RunResult plain = velmo({"detect", dir.file("v.avi")});
    const RunResult tracked = velmo({"detect", "--track", "--full-every", "5", dir.file("v.avi")});
    ASSERT_EQ(plain.status, 0) << plain.err;
    ASSERT_EQ(tracked.status, 0) << tracked.err;
    const std::vector<json> a = records(plain.out), b = records(tracked.out);
    ASSERT_EQ(a.size(), static_cast<size_t>(script.frames));
    ASSERT_EQ(b.size(), a.size());
    // Maps an id to its track and age on the frame just before, which is all that is needed to
    // check that both carry on correctly.
    std::map<int, std::pair<int, int>> last;  // id -> track, age on the frame before
    int near = 0;
    for (size_t f = 0; f < a.size(); ++f) {
        // a marker that came into view waits for the next full search
        if (f % 5 == 0) {
            // On a full-search frame the tracked run must find as many markers as the plain run.
            // On other frames it may have fewer, but the lookup below still requires each of them
            // to be in the plain result.
            ASSERT_EQ(b[f]["markers"].size(), a[f]["markers"].size()) << b[f].dump();
        }
        std::map<int, std::pair<int, int>> seen;
        for (const json& m : b[f]["markers"]) {
            const int id = m["id"].get<int>();
            const auto plainMarker = std::find_if(a[f]["markers"].begin(), a[f]["markers"].end(),
                                                  [&](const json& p) { return p["id"].get<int>() == id; });
            // Stops the test before the iterator is dereferenced below; an id that the plain run
            // lacks has no corners to compare with.
            ASSERT_NE(plainMarker, a[f]["markers"].end()) << m.dump();
            for (int c = 0; c < 4; ++c)
                for (int xy = 0; xy < 2; ++xy)
                    EXPECT_NEAR(m["corners"][c][xy].get<double>(), (*plainMarker)["corners"][c][xy].get<double>(),
                                0.05);
            const auto before = last.find(id);
            if (before != last.end()) {
                // A marker seen on the previous frame keeps its track number, and its age grows by
                // exactly one per frame.
                EXPECT_EQ(m["track"].get<int>(), before->second.first) << m.dump();
                EXPECT_EQ(m["age"].get<int>(), before->second.second + 1) << m.dump();
            } else {
                // An id that was absent on the frame before starts again at age 1, whether it is
                // new or has come back.
                EXPECT_EQ(m["age"].get<int>(), 1) << m.dump();
            }
            seen[id] = {m["track"].get<int>(), m["age"].get<int>()};
            if (f % 5 == 0) {
                EXPECT_EQ(m["found_by"], "full_search") << "frame " << f;
            }
            // The comparison adds 0 or 1, counting markers that were found near their predicted
            // place.
            near += m["found_by"] == "near_prediction";
        }
        // Replaced, not merged: a marker missing from this frame is forgotten, so its return on a
        // later frame is expected to begin at age 1.
        last = seen;
    }
    // Without at least one such marker, the run could have searched the whole frame each time and
    // passed everything above without any tracking.
    EXPECT_GT(near, 0);
    // Three usage errors: --full-every without --track, --track together with --debug, and an
    // interval of 0, which is below the smallest allowed value of 1.
    EXPECT_EQ(velmo({"detect", "--full-every", "5", dir.file("v.avi")}).status, 2);
    EXPECT_EQ(velmo({"detect", "--track", "--debug", dir.file("d"), dir.file("v.avi")}).status, 2);
    EXPECT_EQ(velmo({"detect", "--track", "--full-every", "0", dir.file("v.avi")}).status, 2);
}

TEST(VelmoDetect, CsvRowsAndOutputFileCarryTheSameMarkers) {
    ScratchDir dir;
    const cv::Mat bgr = velmo_app_test::frameWithThreeMarkers().image;
    // The comma in the file name makes the CSV writer quote the source field, and the space in the
    // folder name must come through unchanged.
    writeImage(dir.file("in dir/a,b.png"), bgr);
    const std::string image = dir.file("in dir/a,b.png");
    const RunResult csv = velmo({"detect", "--format", "csv", image});
    EXPECT_EQ(csv.status, 0) << csv.err;
    std::istringstream lines(csv.out);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "source,frame,id,x0,y0,x1,y1,x2,y2,x3,y3");
    // The picture is saved as PNG, which is lossless, so the library can be run on the pixels in
    // memory and still see what the tool reads from disk.
    const std::vector<velmo::Detection> expected = libraryDetections(bgr);
    for (const velmo::Detection& d : expected) {
        ASSERT_TRUE(std::getline(lines, line));
        // A row starts with the quoted path, frame 0 and the id. Matching this part as a whole
        // keeps the comma in the path out of the splitting below.
        const std::string prefix = "\"" + image + "\",0," + std::to_string(d.id) + ",";
        ASSERT_EQ(line.compare(0, prefix.size(), prefix), 0) << line;
        std::istringstream fields(line.substr(prefix.size()));
        std::string field;
        for (int c = 0; c < 4; ++c) {
            std::getline(fields, field, ',');
            // Text to float must give back exactly the library's value, as in the JSON records, so
            // the CSV columns need full float precision too. The last field has no comma after it
            // and is ended by the end of the line.
            EXPECT_EQ(std::stof(field), d.corners[c].x);
            std::getline(fields, field, ',');
            EXPECT_EQ(std::stof(field), d.corners[c].y);
        }
    }
    // No row may follow the last expected marker.
    EXPECT_FALSE(std::getline(lines, line));

    const RunResult toFile = velmo({"detect", "--output", dir.file("out.jsonl"), image});
    EXPECT_EQ(toFile.status, 0);
    // With --output the records go to the file and standard output stays empty.
    EXPECT_TRUE(toFile.out.empty());
    const std::vector<json> rec = records(velmo_app_test::readFile(dir.file("out.jsonl")));
    ASSERT_EQ(rec.size(), 1u);
    expectMarkersAre(rec[0], expected);
}

TEST(VelmoDetect, AnnotateAndDebugPicturesShowMarkersCandidatesAndCells) {
    ScratchDir dir;
    cv::Mat grey = velmo_test::plainBackground({640, 480}, 200);
    // The valid marker is centred at (200, 240) and the spoiled one at (470, 240), so each lies
    // inside its own 200 by 200 window in the colour checks below.
    velmo_test::drawMarker(grey, 342, velmo_test::squareQuad({200, 240}, 150, 12));
    cv::Mat cells = velmo_test::codeCells(342);
    // Inverting two cells turns a valid pattern into one that is square and framed like a marker
    // but must be refused, which gives the debug pictures a candidate to show.
    cells.at<uchar>(2, 2) = 255 - cells.at<uchar>(2, 2);
    cells.at<uchar>(4, 3) = 255 - cells.at<uchar>(4, 3);  // a square with no valid code
    velmo_test::drawPattern(grey, cells, velmo_test::squareQuad({470, 240}, 150, -8));
    cv::Mat bgr;
    cv::cvtColor(grey, bgr, cv::COLOR_GRAY2BGR);
    writeImage(dir.file("in/scene.png"), bgr);

    const RunResult r =
        velmo({"detect", "--annotate", dir.file("annotated"), "--debug", dir.file("debug"), dir.file("in/scene.png")});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string name = dir.file("in/scene.png").substr(1);  // the path with '/' as '_', leading one dropped
    std::string flat = name;
    // Output names are built from the whole path, which keeps inputs with the same file name in
    // different folders apart: /t/in/scene.png becomes t_in_scene.png, followed by .annotated.png,
    // .binary.png or .cells.png. Dropping the first character above relies on the scratch path
    // being absolute.
    std::replace(flat.begin(), flat.end(), '/', '_');
    const cv::Mat annotated = cv::imread(dir.file("annotated/" + flat + ".annotated.png"));
    const cv::Mat binary = cv::imread(dir.file("debug/" + flat + ".binary.png"));
    const cv::Mat cellView = cv::imread(dir.file("debug/" + flat + ".cells.png"));
    // A picture that could not be read is empty, and cutting a window out of it would throw, so
    // these checks end the test.
    ASSERT_FALSE(annotated.empty());
    ASSERT_FALSE(binary.empty());
    ASSERT_FALSE(cellView.empty());
    EXPECT_EQ(annotated.size(), bgr.size());
    EXPECT_EQ(binary.size(), bgr.size());
    // Green outline on the marker, none on the codeless square; red outlines in the debug picture there.
    auto greenIn = [](const cv::Mat& img, cv::Rect area) {
        cv::Mat mask;
        // Channels are in blue, green, red order. The bounds accept shades of green, so blended
        // edge pixels of an outline count as well.
        cv::inRange(img(area), cv::Scalar(0, 150, 0), cv::Scalar(80, 255, 80), mask);
        return cv::countNonZero(mask);
    };
    auto redIn = [](const cv::Mat& img, cv::Rect area) {
        cv::Mat mask;
        cv::inRange(img(area), cv::Scalar(0, 0, 200), cv::Scalar(60, 60, 255), mask);
        return cv::countNonZero(mask);
    };
    EXPECT_GT(greenIn(annotated, {100, 140, 200, 200}), 200);
    // Zero, not merely few: the annotated picture must not mark the refused square at all, while
    // the debug picture shows it in red.
    EXPECT_EQ(greenIn(annotated, {370, 140, 200, 200}), 0);
    EXPECT_GT(redIn(binary, {370, 140, 200, 200}), 200);
    EXPECT_GT(greenIn(binary, {100, 140, 200, 200}), 200);
    // The cells picture has a tile for the marker and one for each refused
    // candidate, six to a row; each refused candidate's number sits on the
    // binary picture beside its outline, white on a red box.
    velmo::DetectionDebug debug;
    // The library is run on the same grey scene to learn how many candidates it refuses, from
    // which the expected layout of the cells picture follows.
    const std::vector<velmo::Detection> found = velmo::Detector().detect(grey, debug);
    ASSERT_GE(debug.refused.size(), 2u);
    // One tile for each marker found and one for each refused candidate, with at most 60 of the
    // latter.
    const size_t tiles = found.size() + std::min<size_t>(debug.refused.size(), 60);
    // A tile is 7 cells of 32 pixels plus 4, that is 228 wide, and 52 more in height, 280. The
    // division rounds up to full rows: 3 tiles give 684 x 280, while 7 tiles give 1368 x 560.
    EXPECT_EQ(cellView.cols, static_cast<int>(std::min<size_t>(tiles, 6)) * (7 * 32 + 4));
    EXPECT_EQ(cellView.rows, static_cast<int>((tiles + 5) / 6) * (7 * 32 + 52 + 4));
    cv::Mat numberBoxes;
    // The number boxes have a red level near 200; the narrow range picks them out from outlines
    // drawn in a brighter red.
    cv::inRange(binary, cv::Scalar(0, 0, 190), cv::Scalar(10, 10, 210), numberBoxes);
    cv::Mat boxes, stats, centroids;
    // Label 0 is the background, so one is taken off the count.
    const int numbers = cv::connectedComponentsWithStats(numberBoxes, boxes, stats, centroids, 8) - 1;
    EXPECT_GE(numbers, static_cast<int>(debug.refused.size()) / 2);  // touching boxes join
    for (const auto& r : debug.refused) {
        std::vector<cv::Point2f> corners(r.corners.begin(), r.corners.end());
        // Adding a size grows the rectangle by 100 each way and subtracting the point moves it
        // back by 50, which leaves a 50 pixel border on all sides. The intersection clips it to
        // the picture, as a window reaching outside would throw.
        const cv::Rect near = (cv::boundingRect(corners) + cv::Size(100, 100) - cv::Point(50, 50)) &
                              cv::Rect(0, 0, binary.cols, binary.rows);
        EXPECT_GT(cv::countNonZero(numberBoxes(near)), 40) << r.reason;
        EXPECT_FALSE(r.reason.empty());
    }
    // When this environment variable names a folder, the pictures are copied there for a person to
    // look at, over any earlier ones; unset, the pointer is null and nothing happens.
    if (const char* keep = std::getenv("VELMO_KEEP_PICTURES"))
        std::filesystem::copy(
            dir.path(), keep,
            std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
}

TEST(VelmoDetect, OversizedImagesAreRefusedFromTheirHeader) {
    ScratchDir dir;
    // A valid 3000 x 3000 PNG: refused under a limit of one million pixels, read above it.
    writeImage(dir.file("big.png"), cv::Mat(3000, 3000, CV_8UC1, cv::Scalar(255)));
    // 3000 x 3000 is 9,000,000 pixels: over the limit of 1,000,000 here and under the 10,000,000
    // of the second run, so the limit alone decides.
    RunResult r = velmo({"detect", "--max-pixels", "1000000", dir.file("big.png")});
    EXPECT_EQ(r.status, 1);
    std::vector<json> rec = records(r.out);
    ASSERT_EQ(rec.size(), 1u);
    // The message has to give the picture's size and the option that raises the limit, so a person
    // can act on it.
    EXPECT_TRUE(contains(rec[0]["error"].get<std::string>(), "3000 x 3000")) << rec[0].dump();
    EXPECT_TRUE(contains(rec[0]["error"].get<std::string>(), "--max-pixels")) << rec[0].dump();
    r = velmo({"detect", "--max-pixels", "10000000", dir.file("big.png")});
    EXPECT_EQ(r.status, 0) << r.err;
    rec = records(r.out);
    ASSERT_EQ(rec.size(), 1u);
    EXPECT_EQ(rec[0]["width"], 3000);
}

TEST(VelmoDetect, UsageErrorsExitTwoAndUnreadableSettingFilesExitAsTheySay) {
    // Status 2 is for a command line that cannot be accepted, status 1 for a well-formed request
    // that fails in the doing. An unreadable file can fall on either side: a --camera file gives 2
    // in detect, a board file gives 1 in calibrate.
    const struct Case {
        std::vector<std::string> args;
        int status;
        const char* message;
    } cases[] = {
        {{"detect"}, 2, "INPUT is required"},
        {{"detect", "--jobs", "300", "x.png"}, 2, "--jobs"},
        {{"detect", "--corners", "best", "x.png"}, 2, "--corners"},
        {{"detect", "--format", "xml", "x.png"}, 2, "--format"},
        {{"detect", "--min-side", "-3", "x.png"}, 2, "--min-side"},
        {{"detect", "--bogus", "x.png"}, 2, "--bogus"},
        {{"detect", "--ids", "5,2000", "x.png"}, 2, "id must be from 0 to 1023"},
        {{"detect", "camera:first"}, 2, "camera index must be a whole number"},
        {{"detect", "--marker-size", "0.05", "x.png"}, 2, "--camera and --marker-size go together"},
        {{"frobnicate"}, 2, "frobnicate"},
        {{}, 2, "subcommand"},
        {{"detect", "--camera", "c.yml", "--marker-size", "0.05", "x.png"}, 2, "camera file c.yml cannot be opened"},
        {{"detect", "--camera", "c.yml", "x.png"}, 2, "--camera and --marker-size go together"},
        {{"detect", "--board", "b.yml", "x.png"}, 2, "--board needs --camera"},
        {{"detect", "--board-scale", "0.001", "x.png"}, 2, "--board-scale"},
        {{"calibrate", "-L", "b.yml", "-o", "c.yml", "views"}, 1, "cannot open board file 'b.yml'"},
        {{"calibrate", "-o", "c.yml", "views"}, 2, "--layout is required"},
        {{"marker", "5"}, 2, "OUTPUT is required"},
        {{"marker", "5", "m.svg"}, 2, "an SVG output needs --mm"},
        {{"marker", "--page", "A5", "--mm", "50", "5", "m.svg"}, 2, "--page"},
        {{"board", "--ids", "1,2,2", "b.png"}, 2, "names an id twice"},
        {{"board", "--ids", "1,2", "--seed", "4", "b.png"}, 2, "--seed"},
        {{"board", "--ids", "1,2,3", "b.png"}, 1, "this board has 12 marker positions and --ids lists 3 ids"},
        {{"board", "-t", "chessboard", "-d", "3", "b.png"}, 2, "a chessboard has no gap"},
        {{"board", "--mm", "80", "--page", "letter", "-g", "5x5", "b.svg"}, 1, "does not fit on page letter"},
    };
    for (const Case& c : cases) {
        // A new folder for each case, so the emptiness check at the end speaks for this command
        // alone.
        ScratchDir dir;
        std::vector<std::string> args = c.args;
        // Running inside the folder makes the relative names in the cases, such as x.png and
        // b.yml, refer to files that do not exist there. Argument errors must therefore be
        // reported before any input is looked for.
        const RunResult r = velmo(args, dir.path());
        SCOPED_TRACE(c.message);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
        // Usage errors point to the help text; for failures with status 1 this is not asked.
        if (c.status == 2) {
            EXPECT_TRUE(contains(r.err, "--help")) << r.err;
        }
        EXPECT_TRUE(r.out.empty()) << r.out;
        // A refused command must leave no output file behind, not even an empty or partial one.
        EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    }
}

// What a person reads when something is wrong: a plain sentence naming the
// argument or file and the reason, never OpenCV's decoration, a source
// path, a giant number or a decoder's own message, and the exit status.
TEST(VelmoDetect, EveryRefusalIsAPlainSentenceWithItsExitStatus) {
    ScratchDir dir;
    ASSERT_EQ(velmo({"marker", "--size", "70", "5", "m.png"}, dir.path()).status, 0);
    std::ofstream(dir.file("bad.png")) << "not a PNG at all";
    {
        const std::string png = velmo_app_test::readFile(dir.file("m.png"));
        // The first half of a valid PNG: its header is intact and the pixel data breaks off,
        // unlike bad.png, which is no PNG from its first byte. Binary mode keeps the bytes as they
        // are.
        std::ofstream(dir.file("cut.png"), std::ios::binary) << png.substr(0, png.size() / 2);
    }
    std::ofstream(dir.file("c.yml")) << "%YAML:1.0\na: [\n";
    // A plain file used below as if it were a folder, so that making afile/x must fail.
    std::ofstream(dir.file("afile")) << "a file, not a folder";
    // Each board command also writes its layout beside the picture. other.yml lists ids 101-112
    // while the views copied from a.png show 1-12, so the calibration case meets readable views of
    // the wrong board.
    ASSERT_EQ(velmo({"board", "--ids", "1-12", "-s", "60", "a.png"}, dir.path()).status, 0);
    ASSERT_EQ(velmo({"board", "--ids", "101-112", "-s", "60", "other.png"}, dir.path()).status, 0);
    std::filesystem::create_directories(dir.file("views"));
    // Three views are the minimum calibration asks for, so the refusal comes from the ids and not
    // from too few pictures.
    for (const char* view : {"views/1.png", "views/2.png", "views/3.png"})
        std::filesystem::copy_file(dir.file("a.png"), dir.file(view));

    const struct Case {
        std::vector<std::string> args;
        int status;
        const char* sentence;
    } cases[] = {
        {{"detect", "--min-side", "-3", "m.png"}, 2, "--min-side: must be a number greater than 0, got '-3'"},
        {{"detect", "--jobs", "300", "m.png"}, 2, "--jobs: must be a whole number from 0 to 256, got '300'"},
        {{"detect", "--threads", "-1", "m.png"}, 2, "--threads: must be a whole number from 0 to 4096, got '-1'"},
        {{"detect", "--ids", "5,2000", "m.png"}, 2, "velmo: --ids: id must be from 0 to 1023, got 2000"},
        {{"detect", "--camera", "c.yml", "--marker-size", "0.05", "m.png"},
         2,
         "velmo: camera file c.yml cannot be read: invalid YAML at line 3: did not find expected node content"},
        {{"detect", "--camera", "none.yml", "--marker-size", "0.05", "m.png"},
         2,
         "velmo: camera file none.yml cannot be opened: no such file"},
        {{"detect", "-o", "/nonexistent/x.jsonl", "m.png"},
         1,
         "velmo: cannot write /nonexistent/x.jsonl: No such file or directory"},
        {{"detect", "--annotate", "afile/x", "m.png"}, 1, "velmo: cannot make the folder afile/x: Not a directory"},
        {{"detect", "bad.png"},
         1,
         "velmo: bad.png: cannot read the image (damaged, cut short, or in a format not read here)"},
        {{"detect", "cut.png"},
         1,
         "velmo: cut.png: cannot read the image (damaged, cut short, or in a format not read here)"},
        {{"detect", "missing.png"}, 1, "velmo: missing.png: no such file or folder"},
        {{"marker", "--size", "3", "5", "x.png"}, 2, "--size: must be a whole number from 7 to 32768, got '3'"},
        {{"calibrate", "-L", "other.yml", "--board-scale", "0.001", "-o", "cam.yml", "views"},
         1,
         "velmo: calibration needs at least 3 views with 4 board markers or more; 0 of 3 have them; those views "
         "show ids 1-12, none of them among the layout's ids 101-112 (the layout of another board?); nothing "
         "written"},
    };
    // Sixteen or more digits in a row do not occur in any expected sentence; such a run would be
    // an internal number printed as it is.
    const std::regex giantNumber("[0-9]{16,}");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sentence);
        const RunResult r = velmo(c.args, dir.path());
        EXPECT_EQ(r.status, c.status) << r.err;
        // The line break is part of the match, so nothing may trail the sentence on its line.
        EXPECT_TRUE(contains(r.err, std::string(c.sentence) + "\n")) << r.err;
        for (const char* noise : {"OpenCV(", "error: (", ".cpp", "libpng", "Run with --help"})
            if (c.status == 1) {
                EXPECT_FALSE(contains(r.err, noise)) << r.err;
            }
        // Unlike the loop above, this holds for both exit statuses.
        EXPECT_FALSE(contains(r.err, "OpenCV(") || contains(r.err, ".cpp:")) << r.err;
        EXPECT_FALSE(std::regex_search(r.err, giantNumber)) << r.err;
    }
}

TEST(VelmoDetect, HelpListsEveryOptionWithItsDefaultAndVersionTheSchema) {
    const RunResult help = velmo({"detect", "--help"});
    EXPECT_EQ(help.status, 0);
    // Each entry is the option as the help prints it, with its type, range or choices and its
    // default where it has one. Changing a default or a limit in the tool therefore means changing
    // it here as well.
    for (const char* option : {"--output TEXT=-",
                               "--format TEXT:{json,csv,mcap}=json",
                               "--min-side FLOAT:POSITIVE=12",
                               "--corners TEXT:{none,harris,subpix,lines,edges}=edges",
                               "--ids TEXT=all",
                               "--classic",
                               "--threads INT:NONNEGATIVE=0",
                               "--jobs INT:INT in [0 - 256]=0",
                               "--every",
                               "--track",
                               "--full-every INT:INT in [1 - 1000000]=30",
                               "--annotate",
                               "--debug",
                               "--report",
                               "--max-pixels UINT:POSITIVE=134217728",
                               "--camera",
                               "--marker-size",
                               "--board",
                               "--board-scale",
                               "--quiet",
                               "--version",
                               "--mcap-compression TEXT:{zstd,lz4,none}=zstd",
                               "--mcap-images TEXT:{jpeg,png}",
                               "--mcap-topic-prefix TEXT=/velmo",
                               "--mcap-camera-frame TEXT=camera",
                               "--mcap-marker-frame-prefix TEXT=marker_",
                               "--mcap-board-frame TEXT=board"})
        EXPECT_TRUE(contains(help.out, option)) << option << "\n" << help.out;
    const RunResult calibrate = velmo({"calibrate", "--help"});
    EXPECT_EQ(calibrate.status, 0);
    for (const char* option : {"--layout TEXT REQUIRED", "--output TEXT REQUIRED", "--board-scale", "--every INT"})
        EXPECT_TRUE(contains(calibrate.out, option)) << option << "\n" << calibrate.out;
    // Both printing commands must offer the same quiet zone, from 0 to 100 cells and 1 by default.
    for (const char* command : {"marker", "board"}) {
        const RunResult h = velmo({command, "--help"});
        EXPECT_EQ(h.status, 0);
        EXPECT_TRUE(contains(h.out, "--quiet-zone INT:INT in [0 - 100]=1")) << h.out;
        EXPECT_TRUE(contains(h.out, "--page")) << h.out;
    }
    const RunResult version = velmo({"detect", "--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(contains(version.out, "velmo 1.0.0")) << version.out;
    // The record schema is stated apart from the program's version, so readers of the output can
    // tell when its shape changes.
    EXPECT_TRUE(contains(version.out, "record schema 1")) << version.out;
}

// ---- velmo marker and velmo board -----------------------------------------

std::vector<int> layoutIds(const std::string& path) {
    // Returns the ids in the layout's own order, which the test of listed ids depends on. Callers
    // that care about the set and not the order sort the result themselves.
    std::vector<int> ids;
    velmo::BoardConfiguration(path).getIdList(ids, false);
    return ids;
}

TEST(VelmoBoard, TheSameSeedWritesIdenticalFilesAndListedIdsAreUsedInOrder) {
    // Two folders let both runs use the same relative file names, so the names cannot be the cause
    // of a difference.
    ScratchDir one, two;
    const std::vector<std::string> args = {"board", "--seed", "7", "--mm", "30", "board.png", "board.svg"};
    ASSERT_EQ(velmo(args, one.path()).status, 0);
    ASSERT_EQ(velmo(args, two.path()).status, 0);
    // board.yml is not among the arguments: the layout is written next to the picture under the
    // same stem.
    for (const char* file : {"board.png", "board.svg", "board.yml"})
        EXPECT_EQ(velmo_app_test::readFile(one.file(file)), velmo_app_test::readFile(two.file(file))) << file;
    ASSERT_EQ(velmo({"board", "--seed", "8", "other.png"}, one.path()).status, 0);
    // The ids alone are compared, since the second board is also made without --mm and its files
    // would differ for that reason anyway.
    EXPECT_NE(layoutIds(one.file("board.yml")), layoutIds(one.file("other.yml")));

    const RunResult listed = velmo({"board", "-g", "3x2", "--ids", "5,900-903,17", "b.png"}, one.path());
    ASSERT_EQ(listed.status, 0) << listed.err;
    // Six ids for a 3 x 2 board, with the range 900-903 expanded in place and 17 still last: the
    // list is neither sorted nor shuffled.
    EXPECT_EQ(layoutIds(one.file("b.yml")), (std::vector<int>{5, 900, 901, 902, 903, 17}));
}

TEST(VelmoBoard, PrintedBoardHasAQuietZoneLabelsOutsideAndIsDetectedWhereTheLayoutSays) {
    ScratchDir dir;
    const RunResult r = velmo({"board", "-g", "3x2", "-s", "140", "--seed", "3", "b.png"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const cv::Mat board = cv::imread(dir.file("b.png"), cv::IMREAD_GRAYSCALE);
    const velmo::BoardConfiguration layout(dir.file("b.yml"));
    // A marker is seven cells wide and the default gap is a fifth of its side: 20 and 28 pixels
    // here.
    const int cell = 140 / 7, gap = 140 / 5;
    const cv::Size area(3 * 140 + 2 * gap, 2 * 140 + gap);
    // The markers and gaps take 3 * 140 + 2 * 28 = 476 by 2 * 140 + 28 = 308 pixels; one cell of
    // white on each side makes 516 x 348.
    EXPECT_EQ(board.size(), cv::Size(area.width + 2 * cell, area.height + 2 * cell));
    // One white cell all round.
    EXPECT_EQ(cv::countNonZero(board.rowRange(0, cell) != 255), 0);
    EXPECT_EQ(cv::countNonZero(board.colRange(0, cell) != 255), 0);
    // Left, right and top must be pure white. The bottom edge is left out because the labels of
    // the last row stand in it.
    EXPECT_EQ(cv::countNonZero(board.colRange(board.cols - cell, board.cols) != 255), 0);
    // The layout measures from the centre of the board, which is at pixel (20 + 238, 20 + 154) =
    // (258, 174).
    const cv::Point2f origin(cell + area.width / 2, cell + area.height / 2);
    const std::vector<velmo::Detection> found = velmo::Detector().detect(board);
    ASSERT_EQ(found.size(), layout.size());
    for (const velmo::Detection& d : found) {
        const velmo::MarkerInfo& m = layout.getMarkerInfo(d.id);
        for (int c = 0; c < 4; ++c) {
            // Half a pixel is taken off because detected corners count pixel centres as whole
            // numbers: the edge of a square whose first pixel is q lies at q - 0.5.
            EXPECT_NEAR(d.corners[c].x, origin.x + m[c].x - 0.5f, 1.0) << d.id;
            EXPECT_NEAR(d.corners[c].y, origin.y + m[c].y - 0.5f, 1.0) << d.id;
        }
        // The label is below the black square, in the white: dark pixels there, the square's own border intact.
        const cv::Rect square(cvRound(origin.x + m[0].x), cvRound(origin.y + m[0].y), 140, 140);
        // The white strip under a marker is the gap of 28 between rows but the quiet zone of 20
        // under the last row; the smaller of the two stays inside the picture for both.
        const cv::Rect below(square.x, square.y + 140, 140, std::min(gap, cell));
        EXPECT_GT(cv::countNonZero(board(below) < 128), 10) << d.id;
        // The lowest 20 rows of the square are its border cell and must be wholly black, which
        // proves that the label does not run into it.
        EXPECT_EQ(cv::countNonZero(board(cv::Rect(square.x, square.y + 120, 140, 20)) > 0), 0) << d.id;
    }
}

// Each "#ID" label of a printed board or marker lies in the white below the
// marker, in the middle three fifths of that white, and at least a cell from every
// corner of every marker: it can never join a marker's outline.
TEST(VelmoBoard, LabelsStandClearOfEveryCornerInTheMiddleOfTheQuietZone) {
    struct Case {
        std::vector<std::string> args;
        int size;      // marker side
        int labelled;  // markers with a label (none where the white is too narrow to read one)
    };
    const Case cases[] = {
        {{"board", "-g", "7x5", "-s", "140", "--seed", "3", "b.png"}, 140, 35},
        {{"board", "-g", "4x2", "-s", "98", "-d", "40", "--ids", "1008-1015", "b.png"}, 98, 4},
        {{"board", "-t", "chessboard", "-g", "4x3", "-s", "105", "--seed", "5", "b.png"}, 105, 4},
        {{"board", "-g", "2x2", "-s", "140", "--quiet-zone", "3", "--seed", "1", "b.png"}, 140, 4},
        {{"marker", "-s", "350", "1022", "b.png"}, 350, 1},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        SCOPED_TRACE(c.args[1] + " " + c.args[2]);
        const RunResult r = velmo(c.args, dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        const cv::Mat image = cv::imread(dir.file("b.png"), cv::IMREAD_GRAYSCALE);
        const int cell = c.size / 7;
        // The markers: the black squares, found from their top-left pixels.
        cv::Mat black = image == 0, labels, stats, centroids;
        // With 4-connectivity, black areas that touch at a corner stay separate. On a chessboard,
        // joining them across corners would merge squares into one shape, and the size test below
        // would find no markers.
        const int n = cv::connectedComponentsWithStats(black, labels, stats, centroids, 4);
        std::vector<cv::Rect> squares;
        // Label 0 is the background. A black area counts as a marker when its bounding box is
        // exactly the marker's size, which leaves out letters and the black cells inside a code.
        for (int i = 1; i < n; ++i)
            if (stats.at<int>(i, cv::CC_STAT_WIDTH) == c.size && stats.at<int>(i, cv::CC_STAT_HEIGHT) == c.size)
                squares.emplace_back(stats.at<int>(i, cv::CC_STAT_LEFT), stats.at<int>(i, cv::CC_STAT_TOP), c.size,
                                     c.size);
        ASSERT_FALSE(squares.empty());
        // The threshold is close to white so that the soft grey edges of the letters count as ink
        // too.
        cv::Mat ink = image < 250;
        // ink(q) is a view of the same pixels, so this clears the markers in place and what
        // remains is label ink.
        for (const cv::Rect& q : squares) ink(q).setTo(0);
        // The white below a marker: to the next marker down its column, or to the image's edge.
        auto roomBelow = [&](const cv::Rect& q) {
            // Starts from the distance to the picture's lower edge and shrinks to the nearest
            // marker below that has the same left edge. On a 140 pixel board that is the gap of 28
            // between rows and 20 under the last one.
            int room = image.rows - q.br().y;
            for (const cv::Rect& r : squares)
                if (r.x == q.x && r.y > q.y) room = std::min(room, r.y - q.br().y);
            return room;
        };
        int labelled = 0;
        for (const cv::Rect& q : squares)
            labelled += cv::countNonZero(ink(cv::Rect(q.x, q.br().y, q.width, roomBelow(q)))) > 10;
        // A marker counts as labelled when there are more than 10 ink pixels below it, so a label
        // missing from one marker or added where there is no room changes the total.
        EXPECT_EQ(labelled, c.labelled);
        std::vector<cv::Point> inked;
        cv::findNonZero(ink, inked);
        for (const cv::Point& p : inked) {
            // Each ink pixel is measured against the corners of all markers, not just its own,
            // since a label may lie near the marker in the next row.
            for (const cv::Rect& q : squares)
                for (const cv::Point& corner : {q.tl(), cv::Point(q.br().x, q.y), q.br(), cv::Point(q.x, q.br().y)})
                    ASSERT_GE(cv::norm(p - corner), cell) << "ink at " << p << " near corner " << corner;
            // In the middle half of the white below its marker, clear of the black above and below.
            const auto above = std::find_if(squares.begin(), squares.end(), [&](const cv::Rect& q) {
                return p.x >= q.x && p.x < q.br().x && p.y >= q.br().y && p.y < q.br().y + roomBelow(q);
            });
            // Ink that is not straight below some marker, beside one for example, fails here
            // before the iterator is used.
            ASSERT_NE(above, squares.end()) << "ink at " << p << " not below a marker";
            const int depth = p.y - above->br().y, room = roomBelow(*above);
            // A fifth of the white is kept free above and below the label. With 28 pixels of room,
            // 28 / 5 = 5, so ink may lie at depths 5 to 22.
            ASSERT_GE(depth, room / 5) << "ink at " << p;
            ASSERT_LT(depth, room - room / 5) << "ink at " << p;
        }
    }
}

// The printing commands refuse an id whose code repeats under a turn, or is
// its own mirror image, unless asked, saying why; random draws never take
// either; the classic program prints them.
TEST(VelmoBoard, AmbiguousIdsAreRefusedUnlessAskedAndNeverDrawn) {
    const std::string turn =
        "id 1023 reads the same after a half turn, so its orientation and pose cannot be told; detectors drop it by "
        "default (--allow-turn-ambiguous prints it anyway)";
    const std::string mirror =
        "id 341 is its own mirror image, so a view of it in a mirror or a selfie camera cannot be told apart and its "
        "pose may be a reflection; detectors drop it by default (--allow-mirror-ambiguous prints it anyway)";
    const std::string mirror1023 =
        "id 1023 is its own mirror image, so a view of it in a mirror or a selfie camera cannot be told apart and its "
        "pose may be a reflection; detectors drop it by default (--allow-mirror-ambiguous prints it anyway)";
    // A 32 x 32 board needs 1024 ids. The message is the same with both --allow options given:
    // they permit an id that is named but do not add ambiguous ids to a draw from a set.
    const std::string tooFew = "velmo: this board needs 1024 ids and only 960 are left after the exclusions";
    const struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;  // its first line
    } cases[] = {
        {{"marker", "1023", "m.png"}, 2, "velmo: " + turn},
        {{"marker", "--allow-turn-ambiguous", "1023", "m.png"}, 2, "velmo: " + mirror1023},
        {{"marker", "1022", "m.png"}, 0, ""},
        {{"marker", "341", "m.png"}, 2, "velmo: " + mirror},
        {{"marker", "--allow-mirror-ambiguous", "341", "m.png"}, 0, ""},
        {{"marker", "--allow-turn-ambiguous", "--allow-mirror-ambiguous", "1023", "m.png"}, 0, ""},
        {{"board", "-g", "3x1", "--ids", "5,1023,7", "b.png"}, 2, "velmo: --ids: " + turn},
        {{"board", "-g", "3x1", "--ids", "5,1023,7", "--allow-turn-ambiguous", "--allow-mirror-ambiguous", "b.png"},
         0, ""},
        {{"board", "-g", "3x1", "--ids", "5,341,7", "b.png"}, 2, "velmo: --ids: " + mirror},
        {{"board", "-g", "3x1", "--ids", "5,341,7", "--allow-turn-ambiguous", "b.png"}, 2, "velmo: --ids: " + mirror},
        {{"board", "-g", "3x1", "--ids", "5,341,7", "--allow-mirror-ambiguous", "b.png"}, 0, ""},
        {{"board", "-g", "32x32", "-s", "7", "--ids", "all", "b.png"}, 1, tooFew},
        {{"board", "-g", "32x32", "-s", "7", "--ids", "all", "--allow-turn-ambiguous", "--allow-mirror-ambiguous",
          "b.png"},
         1, tooFew},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        const RunResult r = velmo(c.args, dir.path());
        EXPECT_EQ(r.status, c.status) << r.err;
        // Compares the first line alone, because usage errors add a pointer to the help after it.
        // When there is no line break, substr takes the whole text, so a clean run gives an empty
        // string.
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.err);
    }
    // These facts about the library carry the cases above. 1024 ids less the 64 mirror-ambiguous
    // ones leave 960, so 1023 must be one of the 64 and is not taken off twice.
    ASSERT_EQ(velmo::turnAmbiguousIds(), std::vector<int>{1023});
    ASSERT_EQ(velmo::mirrorAmbiguousIds().size(), 64u);
    std::vector<int> unambiguous;
    for (int id = 0; id < 1024; ++id)
        if (id != 1023 && !velmo::isMirrorAmbiguous(id)) unambiguous.push_back(id);
    ASSERT_EQ(unambiguous.size(), 960u);
    {
        ScratchDir dir;
        // 32 x 30 is exactly 960 positions, so the draw has to use each unambiguous id once. Any
        // repeat or any ambiguous id would show in the sorted list.
        const RunResult all =
            velmo({"board", "-g", "32x30", "-s", "7", "--ids", "all", "--seed", "4", "b.png"}, dir.path());
        ASSERT_EQ(all.status, 0) << all.err;
        std::vector<int> ids = layoutIds(dir.file("b.yml"));
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(ids, unambiguous);
    }
    for (const char* set : {"separated3", "separated5"}) {
        ScratchDir dir;
        // 84 markers are drawn from each set, a large enough share to bring out an ambiguous id if
        // the draw let them in.
        const RunResult r = velmo({"board", "-g", "12x7", "-s", "7", "--ids", set, "--seed", "9", "b.png"}, dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        for (int id : layoutIds(dir.file("b.yml"))) EXPECT_FALSE(velmo::isMirrorAmbiguous(id)) << set << " " << id;
    }
}

// A board drawn with the defaults, seen in a mirror, through a selfie camera
// or transposed: none of its markers reads as an id of the set it was drawn
// from (separated3, mirror-safe), while the board itself reads in full.
TEST(VelmoBoard, DefaultIdsNeverReadAsAnotherIdWhenMirrored) {
    ScratchDir dir;
    const RunResult made = velmo({"board", "-g", "6x4", "-s", "60", "--seed", "3", "--no-labels", "b.png"}, dir.path());
    ASSERT_EQ(made.status, 0) << made.err;
    std::vector<int> ids = layoutIds(dir.file("b.yml"));
    std::sort(ids.begin(), ids.end());
    // The chosen ids must differ from each other's mirror images in at least 3 cells by the
    // library's measure; the detections below then test the same property on real pictures.
    EXPECT_GE(velmo::idSetMirrorDistance(ids), 3);
    const cv::Mat board = cv::imread(dir.file("b.png"), cv::IMREAD_GRAYSCALE);
    ASSERT_FALSE(board.empty());
    // Writes the view to disk and runs the tool on it with the set the board was drawn from, then
    // sorts the ids so they can be compared with the layout's sorted list.
    auto detectedIds = [&](const cv::Mat& image) {
        writeImage(dir.file("view.png"), image);
        const RunResult r = velmo({"detect", "--ids", "separated3", dir.file("view.png")});
        EXPECT_EQ(r.status, 0) << r.err;
        const std::vector<json> rec = records(r.out);
        std::vector<int> found;
        if (rec.size() == 1)
            for (const json& m : rec[0]["markers"]) found.push_back(m["id"]);
        std::sort(found.begin(), found.end());
        return found;
    };
    // The check on the unmirrored board shows that this set and picture can be read in full, so
    // the empty results below come from the mirroring and nothing else.
    EXPECT_EQ(detectedIds(board), ids);
    cv::Mat mirrored;
    // 0 turns the picture upside down and 1 swaps left and right; each is a true reflection, which
    // no rotation can undo.
    for (int flip : {0, 1}) {
        cv::flip(board, mirrored, flip);
        EXPECT_TRUE(detectedIds(mirrored).empty()) << "flip " << flip;
    }
    // Swapping rows and columns is a reflection about the diagonal, so this view is a mirror image
    // as well.
    cv::transpose(board, mirrored);
    EXPECT_TRUE(detectedIds(mirrored).empty()) << "transposed";
}

// The SVG page rasterised by a separate renderer and detected: the markers
// are where the layout (in metres) says, at the printed size.
TEST(VelmoBoard, SvgPageRasterisedIsDetectedAtTheLayoutsPositions) {
    ScratchDir dir;
    const RunResult r =
        velmo({"board", "-g", "3x2", "--seed", "11", "--mm", "30", "--page", "A4", "b.png", "b.svg"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    // An inch is 25.4 mm, so 200 dots per inch is about 7.87 pixels per millimetre.
    const double dpi = 200, pxPerMm = dpi / 25.4;
    // The resolution is given for both directions and the background is painted white, since an
    // SVG page has none of its own and the markers need light around them.
    const RunResult raster = velmo_app_test::runToEnd(
        {VELMO_RSVG_CONVERT, "-d", "200", "-p", "200", "-b", "white", "-o", dir.file("page.png"), dir.file("b.svg")});
    ASSERT_EQ(raster.status, 0) << raster.err;
    const cv::Mat page = cv::imread(dir.file("page.png"), cv::IMREAD_GRAYSCALE);
    ASSERT_FALSE(page.empty());
    // A4 is 210 x 297 mm, about 1654 x 2339 pixels here; one pixel is allowed for rounding.
    EXPECT_NEAR(page.cols, 210 * pxPerMm, 1.0);
    EXPECT_NEAR(page.rows, 297 * pxPerMm, 1.0);

    const velmo::BoardConfiguration layout(dir.file("b.yml"));
    // Giving --mm makes the layout metric. The corner arithmetic below multiplies by 1000 and
    // would be wrong for a layout in pixels.
    ASSERT_TRUE(layout.isExpressedInMeters());
    const std::vector<velmo::Detection> found = velmo::Detector().detect(page);
    ASSERT_EQ(found.size(), layout.size());
    // The board is centred on the page, and the layout's origin is the board's centre.
    const cv::Point2f centre(page.cols / 2.f, page.rows / 2.f);
    for (const velmo::Detection& d : found) {
        const velmo::MarkerInfo& m = layout.getMarkerInfo(d.id);
        for (int c = 0; c < 4; ++c) {
            // Metres to millimetres to pixels, from the centre of the page: a corner 0.015 m from
            // the centre lies about 118 pixels away. The half pixel is the shift from edges to
            // pixel centres.
            EXPECT_NEAR(d.corners[c].x, centre.x + m[c].x * 1000 * pxPerMm - 0.5, 2.0) << d.id;
            EXPECT_NEAR(d.corners[c].y, centre.y + m[c].y * 1000 * pxPerMm - 0.5, 2.0) << d.id;
        }
        // Position alone would allow small errors to add up, so the printed side is checked
        // directly: 30 mm is about 236 pixels.
        EXPECT_NEAR(cv::norm(d.corners[1] - d.corners[0]), 30 * pxPerMm, 1.5);
    }
    const std::string svg = velmo_app_test::readFile(dir.file("b.svg"));
    EXPECT_TRUE(contains(svg, "width=\"210mm\" height=\"297mm\"")) << svg.substr(0, 300);
    EXPECT_TRUE(contains(svg, "marker side 30 mm")) << svg;
}

// Every page, portrait or landscape, A4 or letter, keeps all its ink, the
// caption included, inside the 10 mm margins printers leave white.
TEST(VelmoBoard, PageCaptionsStayInsideThePageAtEveryPageSize) {
    const std::vector<std::vector<std::string>> commands = {
        {"board", "-g", "3x4", "--mm", "40", "--page", "A4", "p.svg"},
        {"board", "-g", "4x3", "--mm", "40", "--page", "A4", "p.svg"},
        {"board", "-g", "3x4", "--mm", "40", "--page", "letter", "p.svg"},
        {"board", "-g", "1x1", "--mm", "20", "--page", "A4", "p.svg"},
        {"marker", "--mm", "20", "--page", "letter", "7", "p.svg"},
    };
    for (const std::vector<std::string>& command : commands) {
        ScratchDir dir;
        SCOPED_TRACE(command[2] + " " + command[6]);
        const RunResult r = velmo(command, dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        // 127 dots per inch is exactly 5 pixels per millimetre, which makes the margin below a
        // whole number of pixels.
        const RunResult raster = velmo_app_test::runToEnd(
            {VELMO_RSVG_CONVERT, "-d", "127", "-p", "127", "-b", "white", "-o", dir.file("p.png"), dir.file("p.svg")});
        ASSERT_EQ(raster.status, 0) << raster.err;
        const cv::Mat page = cv::imread(dir.file("p.png"), cv::IMREAD_GRAYSCALE);
        ASSERT_FALSE(page.empty());
        // The check is made 1 mm inside the promised 10, so ink right at the margin's edge,
        // softened by rasterising, does not fail it.
        const int margin = 9 * 5;  // 9 mm at 5 pixels per millimetre
        const cv::Mat inner = page(cv::Rect(margin, margin, page.cols - 2 * margin, page.rows - 2 * margin));
        // Dark pixels on the whole page less those in the inner part are the ones in the margins,
        // and there must be none.
        EXPECT_EQ(cv::countNonZero(page < 200) - cv::countNonZero(inner < 200), 0) << "ink in the margins";
        // The caption is there: ink below the drawing's last row of labels.
        cv::Mat rows;
        // Reduces each row to one value, 255 when the row has any ink and 0 when it has none.
        cv::reduce(inner < 200, rows, 1, cv::REDUCE_MAX);
        int last = rows.rows - 1;
        while (last > 0 && rows.at<uchar>(last) == 0) --last;
        // From the lowest inked row, the search goes up to the first blank row above it; the band
        // between them is the bottom line of text. On a blank page both stop at 0 and the count
        // below fails.
        int gap = last;
        while (gap > 0 && rows.at<uchar>(gap) != 0) --gap;
        // More than 500 dark pixels are asked for, so a stray mark at the foot of the page does
        // not pass as a caption.
        EXPECT_GT(cv::countNonZero(inner.rowRange(gap, last + 1) < 200), 500) << "no caption";
    }
}

// Sizes that are not a multiple of 7 are noted as the classic tools note them.
TEST(VelmoMarker, SizesThatAreNotAMultipleOfSevenAreNoted) {
    ScratchDir dir;
    const struct Case {
        std::vector<std::string> args;
        const char* note;
    } cases[] = {
        {{"marker", "--size", "100", "5", "m.png"},
         "velmo: note: 100 is not a multiple of 7, so the cells are 14 pixels and the bottom and right border 16 "
         "pixels"},
        {{"board", "--size", "100", "b.png"},
         "velmo: note: 100 is not a multiple of 7, so the cells are 14 pixels and each marker's bottom and right "
         "border 16 pixels"},
        {{"marker", "--size", "98", "5", "m.png"}, ""},
    };
    // 100 / 7 is 14 in whole pixels; six cells of 14 leave 16 for the last one, as the note says.
    // 98 divides evenly and must be silent.
    for (const Case& c : cases) {
        const RunResult r = velmo(c.args, dir.path());
        EXPECT_EQ(r.status, 0) << r.err;
        // An empty note means that standard error is empty, and a note must be the whole of it.
        EXPECT_EQ(r.err, c.note[0] ? std::string(c.note) + "\n" : "");
    }
}

TEST(VelmoMarker, PrintedMarkerHasItsQuietZoneAndLabelAndAPageSvg) {
    ScratchDir dir;
    const RunResult r = velmo(
        {"marker", "--size", "140", "--quiet-zone", "2", "--mm", "50", "--page", "letter", "342", "m.png", "m.svg"},
        dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "wrote m.svg: marker 342, 50 mm square on page letter")) << r.out;
    const cv::Mat m = cv::imread(dir.file("m.png"), cv::IMREAD_GRAYSCALE);
    // A cell is 140 / 7 = 20 pixels and the quiet zone two cells, so 40 pixels are added on each
    // side: 220 x 220.
    ASSERT_EQ(m.size(), cv::Size(140 + 4 * 20, 140 + 4 * 20));
    cv::Mat expected = velmo_test::printedMarker(342, 140);
    // The marker starts at (40, 40) and must match the reference drawing pixel for pixel, so
    // neither label nor scaling may touch it.
    EXPECT_EQ(cv::countNonZero(m(cv::Rect(40, 40, 140, 140)) != expected), 0);
    EXPECT_EQ(cv::countNonZero(m.rowRange(0, 40) != 255), 0);
    // The 40 rows below the marker hold the label; the count is low because small digits have few
    // dark pixels.
    EXPECT_GT(cv::countNonZero(m(cv::Rect(40, 180, 140, 40)) < 128), 20);  // the label below
    const std::vector<velmo::Detection> found = velmo::Detector().detect(m);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].id, 342);
    const std::string svg = velmo_app_test::readFile(dir.file("m.svg"));
    // Letter paper in millimetres: 8.5 x 11 inches.
    EXPECT_TRUE(contains(svg, "width=\"215.9mm\" height=\"279.4mm\""));
    EXPECT_TRUE(contains(svg, "black square 50 mm"));
}

// A marker file with the default one-cell quiet zone, detected as it is:
// its corners lie on the printed edge (pixel centres at whole numbers, so the
// edge of a square from pixel q is at q - 0.5), as with a wider quiet zone.
// The edge search once kept a whole first-pass window from the image border
// and gave up, leaving line corners half a pixel inside, under 91 pixels.
TEST(VelmoMarker, DefaultQuietZoneFileIsDetectedWithCornersOnTheEdge) {
    ScratchDir dir;
    // All sides are multiples of 7, so the cells are whole pixels and the printed edges lie
    // exactly where the formula below puts them.
    for (const int side : {35, 49, 70, 140, 700}) {
        SCOPED_TRACE(side);
        // The same file is overwritten for each size, so a marker that failed to print would leave
        // the previous one in place; the ASSERT on the status stops that.
        ASSERT_EQ(velmo({"marker", "--size", std::to_string(side), "9", "m.png"}, dir.path()).status, 0);
        const RunResult r = velmo({"detect", "-q", "m.png"}, dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<json> rec = records(r.out);
        ASSERT_EQ(rec.size(), 1u);
        ASSERT_EQ(rec[0]["markers"].size(), 1u) << r.out;
        // The division is in whole numbers and gives the one-cell quiet zone. For a side of 35 it
        // is 5 pixels, so the edges lie at 4.5 and 39.5.
        const float quiet = side / 7, lo = quiet - 0.5f, hi = quiet + side - 0.5f;
        // Corners go clockwise from the top left, the order in which the tool reports those of an
        // upright marker.
        const float expected[4][2] = {{lo, lo}, {hi, lo}, {hi, hi}, {lo, hi}};
        for (int c = 0; c < 4; ++c)
            for (int k = 0; k < 2; ++k)
                EXPECT_NEAR(rec[0]["markers"][0]["corners"][c][k].get<float>(), expected[c][k], 0.02) << r.out;
    }
}

}  // namespace
