// `velmo detect --foxglove`: a video played as a camera, served to clients of
// the Foxglove WebSocket client library (tests/mcap/live.mjs) on localhost:
// the advertised channels, every message valid by its schemas, the
// detections equal to the JSON Lines of the same run; and the server going
// on through clients that send garbage, vanish, unsubscribe or stop reading.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include <opencv2/core/persistence.hpp>

#include "velmo_runs.h"

namespace {

using nlohmann::json;
using velmo_app_test::RunResult;
using velmo_app_test::ScratchDir;
using velmo_cli_test::contains;

// A macro rather than a function because GTEST_SKIP returns from the function it stands in: from a
// helper it would leave the helper and the test would go on. It has to stand before the first step
// that starts the client.
#define SKIP_WITHOUT_CLIENT()                                                           \
    if (!std::filesystem::exists(std::string(VELMO_MCAP_READER_DIR) + "/node_modules")) \
    GTEST_SKIP() << "no Foxglove client in " VELMO_MCAP_READER_DIR                      \
                    " (Node.js with npm is missing, or "                                \
                    "tests/mcap/install.sh has not run: ctest runs it first)"

// A video of `count` frames at 20 per second, with the markers of the test
// frames; `noisy` widens each with noise, which no image format compresses.
std::string writeClip(const ScratchDir& dir, int count, bool noisy) {
    std::vector<cv::Mat> frames;
    cv::RNG random(27);
    for (int i = 0; i < count; ++i) {
        // Frames 1, 4, 7 and so on show two markers, the others three, so 13 of 40 frames have two
        // and the records differ from frame to frame in more than their time.
        cv::Mat frame =
            (i % 3 == 1 ? velmo_app_test::frameWithTwoMarkers() : velmo_app_test::frameWithThreeMarkers()).image;
        if (noisy) {
            cv::Mat noise(frame.size(), frame.type());
            // The upper bound is exclusive, so the bytes run from 0 to 255. The generator has a
            // fixed seed and gives the same noise in every run.
            random.fill(noise, cv::RNG::UNIFORM, 0, 256);
            // The noise goes beside the picture and doubles its width; laid over the markers it
            // could cost detections.
            cv::hconcat(frame, noise, frame);
        }
        frames.push_back(frame);
    }
    const std::string path = dir.file(noisy ? "noisy.avi" : "clip.avi");
    velmo_app_test::writeVideo(path, frames, 20);
    return path;
}

// A pinhole camera with its principal point in the middle of the pixel grid, (640 - 1) / 2 =
// 319.5, and five distortion coefficients in OpenCV's order k1, k2, p1, p2, k3. The file is closed
// when `fs` goes out of scope, before the caller gets the path.
std::string writeCamera(const ScratchDir& dir) {
    const std::string path = dir.file("camera.yml");
    cv::FileStorage fs(path, cv::FileStorage::WRITE);
    fs << "image_width" << 640 << "image_height" << 480 << "camera_matrix"
       << cv::Mat(cv::Matx33d(800, 0, 319.5, 0, 800, 239.5, 0, 0, 1)) << "distortion_coefficients"
       << cv::Mat(cv::Matx<double, 1, 5>(0.05, -0.1, 0.001, 0.002, 0.01));
    return path;
}

// What the clients of `scenario` saw of `velmo ARGS`, run in `workDir`.
json liveRun(const std::string& scenario, const std::vector<std::string>& velmoArgs, const std::string& workDir = ".") {
    // The script gets the path of the tool and its arguments after the scenario name. It reports
    // the tool's own exit status and messages under "velmo", apart from what its clients saw.
    std::vector<std::string> argv = {"node", std::string(VELMO_MCAP_READER_DIR) + "/live.mjs", scenario, VELMO_TOOL};
    argv.insert(argv.end(), velmoArgs.begin(), velmoArgs.end());
    const RunResult r = velmo_app_test::runToEnd(argv, workDir, {}, std::chrono::seconds(120));
    EXPECT_EQ(r.status, 0) << r.err;
    // EXPECT and not ASSERT, which cannot stand in a function that returns a value.
    EXPECT_TRUE(json::accept(r.out)) << r.out << r.err;
    // An empty object stands for a failed run: parsing bad text would throw, while this lets the
    // caller stop at its check for "main".
    if (r.status != 0 || !json::accept(r.out)) return json::object();
    return json::parse(r.out);
}

// `velmo detect ARGS`, served on a free port of localhost from the first subscription.
json detectLive(const std::string& scenario, std::vector<std::string> detectArgs) {
    detectArgs.insert(detectArgs.begin(), "detect");
    // Port 0 has the system choose a free port, so tests running at the same time don't collide;
    // the client reports the address it used as "url".
    detectArgs.insert(detectArgs.end(), {"--foxglove", "127.0.0.1:0", "--foxglove-wait", "-q"});
    return liveRun(scenario, detectArgs);
}

// The newline that ends the last record adds no empty line, so the size is the number of records.
std::vector<std::string> lines(const std::string& path) {
    std::vector<std::string> out;
    std::istringstream in(velmo_app_test::readFile(path));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Seconds become whole nanoseconds by rounding: 0.05 gives 50000000. Truncation would be one too
// low whenever the product lands just under a whole number.
uint64_t nanoseconds(const std::string& line) {
    const json record = json::parse(line);
    return static_cast<uint64_t>(std::llround(record["time"].get<double>() * 1e9));
}

// Adds up the message counts over the topics; an object without topics gives 0.
int total(const json& counts) {
    int n = 0;
    for (const auto& [topic, count] : counts.items()) n += count.get<int>();
    return n;
}

// One run of 40 frames serves a well-behaved client, "main", while others misbehave beside it. The
// main client's messages are compared with the JSON Lines of the same run, then the fate of the
// other clients is checked one by one.
TEST(VelmoLive, ClientsGetTheChannelsAndEveryMessageThroughGarbageAndDisconnections) {
    SKIP_WITHOUT_CLIENT();
    ScratchDir dir;
    const int frames = 40;
    const std::string jsonl = dir.file("run.jsonl");
    // The camera and the marker size are given because the calibration, transform and pose
    // channels are expected below.
    const json seen = detectLive(
        "serve", {writeClip(dir, frames, false), "--camera", writeCamera(dir), "--marker-size", "0.05", "-o", jsonl});
    // Ends the test after a failed run: indexing a const json object with a key it lacks is not
    // allowed.
    ASSERT_TRUE(seen.contains("main")) << seen.dump();
    EXPECT_EQ(seen["velmo"]["status"], 0) << seen["velmo"]["stderr"];
    EXPECT_TRUE(contains(seen["url"], "ws://127.0.0.1:")) << seen["url"];
    const json& main = seen["main"];
    EXPECT_TRUE(contains(main["serverInfo"]["name"], "velmo")) << main["serverInfo"];

    // Keyed by topic, so the order in which the channels are advertised doesn't matter.
    std::map<std::string, std::string> advertised;
    for (const json& c : main["channels"]) {
        advertised[c["topic"]] = c["schemaName"];
        EXPECT_EQ(c["encoding"], "json");
        EXPECT_EQ(c["schemaEncoding"], "jsonschema");
    }
    const std::map<std::string, std::string> expected = {
        {"/velmo/detections", "velmo.Detections"},    {"/velmo/annotations", "foxglove.ImageAnnotations"},
        {"/velmo/image", "foxglove.CompressedImage"}, {"/velmo/calibration", "foxglove.CameraCalibration"},
        {"/velmo/tf", "foxglove.FrameTransforms"},    {"/velmo/poses", "foxglove.PosesInFrame"}};
    // Equality, not inclusion: a channel too many fails as well as a missing one.
    EXPECT_EQ(advertised, expected);

    // Subscribed first, the detections are every record of the run, stamped with its time.
    const std::vector<std::string> records = lines(jsonl);
    // Has to stop the test on a mismatch, since the loop below indexes both lists by record.
    ASSERT_EQ(records.size(), static_cast<size_t>(frames));
    EXPECT_EQ(main["detections"].get<std::vector<std::string>>(), records);
    ASSERT_EQ(main["detectionTimes"].size(), records.size());
    // The times are compared as decimal text, which keeps all digits of a nanosecond count; a
    // double is exact for whole numbers up to 2^53.
    for (size_t i = 0; i < records.size(); ++i)
        EXPECT_EQ(main["detectionTimes"][i].get<std::string>(), std::to_string(nanoseconds(records[i]))) << i;
    for (const auto& [topic, schema] : expected) {
        // A topic without messages may be absent from the counts; the default 0 makes that a plain
        // failure that names the topic.
        EXPECT_GT(main["counts"].value(topic, 0), 0) << topic;
        EXPECT_LE(main["counts"].value(topic, 0), frames) << topic;
    }
    EXPECT_EQ(main["invalid"], json::array()) << main["invalid"];
    EXPECT_EQ(main["errors"], json::array()) << main["errors"];
    EXPECT_EQ(main["unknownSubscriptions"], 0);

    // Eight pieces of protocol garbage, eight error statuses, and the connection still served.
    EXPECT_EQ(seen["garbage"]["statuses"], 8) << seen["garbage"];
    EXPECT_GT(seen["garbage"]["messages"], 0) << seen["garbage"];
    EXPECT_TRUE(seen["frame"]["upgraded"]) << seen["frame"];
    EXPECT_FALSE(seen["plain"]["opened"]) << "a client without the subprotocol was served";
    // 1009 is the WebSocket close code for a message that is too big.
    EXPECT_EQ(seen["oversize"]["code"], 1009) << seen["oversize"];
    EXPECT_GT(total(seen["vanished"]), 0);
    // Shows that messages did flow before, without which the zero after the unsubscription would
    // prove nothing.
    EXPECT_GT(seen["unsubscribed"]["before"], 0);
    EXPECT_EQ(seen["unsubscribed"]["after"], 0) << "messages after the unsubscription";
    // 32 clients at most: of 40 more, the ones beyond are refused, not left waiting.
    const json& crowd = seen["crowded"];
    EXPECT_GT(crowd.value("opened", 0), 0) << crowd;
    // With three clients still connected, at most 29 of the 40 can get in.
    EXPECT_LE(crowd.value("opened", 0) + 3, 32) << crowd;  // the first and two other clients are still open
    // Opened and refused have to add up to 40, so at least 11 get the HTTP status 503 and none is
    // left without an answer.
    EXPECT_EQ(crowd.value("opened", 0) + crowd.value("refused 503", 0), 40) << crowd;
    EXPECT_GT(seen["late"].value("/velmo/detections", 0), 0) << "a client after the garbage got no detections";
}

// Two clients share one run: "stalled" stops reading and "main" goes on. The server has to drop
// messages for the first, say so, and still bring the second to the last record.
TEST(VelmoLive, AClientThatStopsReadingLosesMessagesAndHoldsUpNoOther) {
    SKIP_WITHOUT_CLIENT();
    ScratchDir dir;
    const std::string jsonl = dir.file("run.jsonl");
    // About 2.5 MB of png in base64 per frame, 100 MB in all: far more than the
    // sockets hold; a client that reads gets each frame within the queue limit.
    const json seen = detectLive(
        "slow", {writeClip(dir, 40, true), "--mcap-images", "png", "--foxglove-queue", "4000000", "-o", jsonl});
    ASSERT_TRUE(seen.contains("main")) << seen.dump();
    EXPECT_EQ(seen["velmo"]["status"], 0) << seen["velmo"]["stderr"];
    // The run has -q, so this also checks that the notice of dropped messages is printed in a
    // quiet run.
    EXPECT_TRUE(contains(seen["velmo"]["stderr"], "messages dropped for clients that read too slowly"))
        << seen["velmo"]["stderr"];
    const int stalled = total(seen["stalled"]["counts"]), served = total(seen["main"]["counts"]);
    EXPECT_GT(stalled, 0);
    // Integer division: with 81 messages served, the stalled client may have 39 at most.
    EXPECT_LT(stalled, served / 2) << "the stalled client was sent nearly everything";
    EXPECT_EQ(seen["stalled"]["invalid"], json::array());

    // The reading client got the detections in order, to the last record.
    const std::vector<std::string> records = lines(jsonl);
    const std::vector<std::string> got = seen["main"]["detections"];
    // Guards back() and the walk below, which would pass on an empty list.
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), records.back());
    size_t at = 0;
    // Checks that `got` is a subsequence of the records: `at` moves forward and not back. With
    // records A B C D, the list A C D stops at 0, 2 and 3 and passes; the list C A stops at 2,
    // then runs to the end and fails.
    for (const std::string& d : got) {
        while (at < records.size() && records[at] != d) ++at;
        EXPECT_LT(at, records.size()) << "a detection not in the JSON Lines, or out of order: " << d;
    }
    EXPECT_EQ(seen["main"]["invalid"], json::array());
}

// A port another program holds: bound and listening on localhost.
struct HeldPort {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Stays 0 unless bind, listen and getsockname all succeed; the test asserts on it.
    int port = 0;
    HeldPort() {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        // The port field is still zero from the initialisation, so bind picks a free port and
        // getsockname then tells which.
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), size) == 0 && ::listen(fd, 1) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) == 0)
            port = ntohs(a.sin_port);
    }
    // The port is held as long as the object lives, which in the test is to the end of all cases.
    ~HeldPort() { ::close(fd); }
};

// Needs no client, so it also runs without Node.js. Status 2 stands for options that make no
// sense, status 1 for an address that is well formed but cannot be bound.
TEST(VelmoLive, AddressesAndOptionsThatCannotBeServedAreRefused) {
    ScratchDir dir;
    const std::string clip = writeClip(dir, 2, false);
    HeldPort held;
    ASSERT_GT(held.port, 0);
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    // The last two cases pass the parser and fail at the socket: one port is taken by `held`, and
    // the other address is from a range reserved for documentation, which no interface of the
    // machine should have.
    const std::vector<Case> cases = {
        {{"--foxglove", "localhost"}, 2, "--foxglove: \"localhost\" is not [HOST:]PORT"},
        {{"--foxglove", "127.0.0.1:70000"}, 2, "is not [HOST:]PORT (a port 0 to 65535)"},
        {{"--foxglove", ":8765"}, 2, "is not [HOST:]PORT"},
        {{"--foxglove-wait"}, 2, "--foxglove-wait is an option of --foxglove"},
        {{"--foxglove-queue", "1000"}, 2, "--foxglove-queue is an option of --foxglove"},
        {{"--mcap-images", "png"}, 2, "--mcap-images is an option of --format mcap and --foxglove"},
        {{"--foxglove", "127.0.0.1:" + std::to_string(held.port)},
         1,
         "velmo: cannot serve the live stream on 127.0.0.1:"},
        {{"--foxglove", "192.0.2.1:8765"}, 1, "velmo: cannot serve the live stream on 192.0.2.1:8765: "},
    };
    for (const Case& c : cases) {
        // The clip is a good video, so a refusal comes from the options of the case.
        std::vector<std::string> args = {"detect", clip};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(c.args.back());
        const RunResult r = velmo_cli_test::velmo(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
        // Nothing on standard output means that the address is tried before the first record is
        // written.
        EXPECT_EQ(r.out, "") << "records written although the stream could not be served";
        EXPECT_FALSE(contains(r.err, "live stream on ws://")) << r.err;
    }
}

// Takes the command out of the documentation and runs it, so text and tool cannot drift apart.
// Apart from the port it is used as written: nothing is added here, not even the option to wait
// for a subscriber.
TEST(VelmoLive, TheDocumentsCommandServesAVideoFromItsFirstFrame) {
    SKIP_WITHOUT_CLIENT();
    std::vector<std::string> blocks;
    for (const std::string& block : velmo_cli_test::shellBlocks(std::string(VELMO_DOCS_DIR) + "/recordings.md"))
        if (contains(block, "--foxglove")) blocks.push_back(block);
    // With two such blocks it would be unclear which one is tested.
    ASSERT_EQ(blocks.size(), 1u);
    // As written, but on a free port: tests run side by side.
    std::string command = blocks[0];
    const std::string port = "--foxglove 8765";
    ASSERT_TRUE(contains(command, port)) << command;
    // The assertion above has to come first: find() without a match gives npos, and replace()
    // would throw.
    command.replace(command.find(port), port.size(), "--foxglove 127.0.0.1:0");
    std::istringstream words(command);
    // Splits at white space without a shell, so quotes or a backslash at a line end in the
    // documented command would reach the tool as they are.
    std::vector<std::string> args(std::istream_iterator<std::string>(words), {});
    ASSERT_EQ(args.at(0), "velmo");
    // liveRun puts the path of the built tool in place of the word "velmo".
    args.erase(args.begin());

    ScratchDir dir;
    const int frames = 10;
    // Gives the files the names the documented command uses. Where the helper's name is the same
    // already, the rename changes nothing.
    std::filesystem::rename(writeClip(dir, frames, false), dir.file("clip.avi"));
    std::filesystem::rename(writeCamera(dir), dir.file("camera.yml"));
    // Run in the scratch folder, because the command names its files by relative paths.
    const json seen = liveRun("watch", args, dir.path());
    ASSERT_TRUE(seen.contains("main")) << seen.dump();
    EXPECT_EQ(seen["velmo"]["status"], 0) << seen["velmo"]["stderr"];
    // All ten frames have to arrive; a server that started before the subscription would lose the
    // first ones.
    EXPECT_EQ(seen["main"]["detections"].size(), static_cast<size_t>(frames));
    EXPECT_GT(seen["main"]["counts"].value("/velmo/poses", 0), 0) << seen["main"]["counts"];
    EXPECT_EQ(seen["main"]["invalid"], json::array());
}

}  // namespace
