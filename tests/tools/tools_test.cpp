// velmo_create_marker and velmo_create_board as a person runs them.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "board.h"
#include "markerdetector.h"
#include "scene.h"
#include "velmofidmarkers.h"

using velmo::BoardConfiguration;
using velmo::FiducidalMarkers;

namespace {

// Reads the bytes unchanged in binary mode. A file that cannot be opened gives an empty string,
// the same as an empty file, so callers cannot tell the two apart.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// What one run of a tool left behind. The status is the exit code, or -1 when the command did not
// end by a normal exit.
struct ToolRun {
    int status;
    std::string out, err;
};

// Gives each test its own scratch directory. The tools run with it as their working directory, so
// a relative name such as m.png in the arguments and file("m.png") in the test mean the same file.
// Within one test the directory is shared by all runs, and files of an earlier run stay until they
// are removed or overwritten.
class ToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* t = ::testing::UnitTest::GetInstance()->current_test_info();
        // The test name and the process id together keep tests that run at the same time in
        // separate processes out of each other's directories.
        dir_ = std::filesystem::temp_directory_path() /
               ("velmo_tools_" + std::string(t->name()) + "_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string file(const std::string& name) const { return (dir_ / name).string(); }

    // Runs a tool with its arguments (quoted for the shell) in the scratch directory.
    ToolRun run(const char* tool, const std::vector<std::string>& args) const {
        // The single quotes keep spaces and shell characters in the paths and arguments literal.
        // This holds as long as none of them contains a single quote itself.
        std::string cmd = "cd '" + dir_.string() + "' && '" + tool + "'";
        for (const std::string& a : args) cmd += " '" + a + "'";
        // The two streams go to separate files, overwritten by the next run, so read them through
        // the returned ToolRun. With /dev/null as input, a tool that reads stdin gets end of file
        // instead of waiting.
        cmd += " > '" + file("stdout") + "' 2> '" + file("stderr") + "' < /dev/null";
        // The result is a wait status, not an exit code, and has to be decoded. Anything but a
        // normal exit becomes -1, which matches none of the statuses 0, 1 and 2 that the tests
        // expect.
        const int raw = std::system(cmd.c_str());
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, readFile(file("stdout")), readFile(file("stderr"))};
    }

    std::filesystem::path dir_;
};

// The drawing of an SVG written by the tools, rasterised one pixel per unit of
// its viewBox: every <rect> filled in document order, text left out.
struct SvgDrawing {
    // The printed size comes from the root's width and height attributes, independent of the pixel
    // size, which comes from its viewBox.
    double widthMm = 0, heightMm = 0;
    cv::Mat pixels;
    int rects = 0;
};

// The value of attribute `name` in the tag text `tag`, or "" when absent.
std::string attribute(const std::string& tag, const std::string& name) {
    // The leading space makes the name match as a whole: looking for width does not stop at
    // stroke-width. The 3 added below skips that space, the equals sign and the opening quote, so
    // for x the value begins 4 characters after the match.
    const size_t at = tag.find(" " + name + "=\"");
    if (at == std::string::npos) return "";
    const size_t begin = at + name.size() + 3;
    return tag.substr(begin, tag.find('"', begin) - begin);
}

// Every tag of `svg` that starts with `<element `.
std::vector<std::string> tags(const std::string& svg, const std::string& element) {
    std::vector<std::string> found;
    // The space after the element name keeps longer names that begin the same way out, and means
    // that a tag without attributes is not found. The search goes on one character after the last
    // match, so nested tags are found too. A tag ends at the first closing bracket, so attribute
    // values must not contain one.
    for (size_t at = svg.find("<" + element + " "); at != std::string::npos; at = svg.find("<" + element + " ", at + 1))
        found.push_back(svg.substr(at, svg.find('>', at) - at + 1));
    return found;
}

// Checks the unit, then lets stod read the leading number and ignore the rest: 25.4mm gives 25.4.
// A string shorter than two characters is compared whole, since subtracting 2 from its size would
// wrap around. An empty string fails the check and then makes stod throw.
double millimetres(const std::string& length) {
    EXPECT_EQ(length.substr(length.size() < 2 ? 0 : length.size() - 2), "mm") << length;
    return std::stod(length);
}

SvgDrawing rasterise(const std::string& svg) {
    SvgDrawing d;
    const std::vector<std::string> roots = tags(svg, "svg");
    // The drawing returned here has an empty image, so the size comparisons in the callers fail as
    // well.
    if (roots.size() != 1) {
        ADD_FAILURE() << "no single svg root";
        return d;
    }
    d.widthMm = millimetres(attribute(roots[0], "width"));
    d.heightMm = millimetres(attribute(roots[0], "height"));
    // The -1 values reveal a missing viewBox: nothing can be read from the empty string, they stay
    // as they are, and the two checks below fail.
    int x0 = -1, y0 = -1, w = 0, h = 0;
    std::istringstream(attribute(roots[0], "viewBox")) >> x0 >> y0 >> w >> h;
    EXPECT_EQ(x0, 0);
    EXPECT_EQ(y0, 0);
    // Grey 128 is neither of the two fills, so a spot that no rect covers stays visible as a
    // difference from a black and white image.
    d.pixels = cv::Mat(h, w, CV_8UC1, cv::Scalar::all(128));
    for (const std::string& tag : tags(svg, "rect")) {
        // The coordinates are read as whole numbers. A missing attribute makes stoi throw, and a
        // rect that reaches outside the viewBox makes OpenCV throw when the region is taken below;
        // either one fails the test.
        const cv::Rect r(std::stoi(attribute(tag, "x")), std::stoi(attribute(tag, "y")),
                         std::stoi(attribute(tag, "width")), std::stoi(attribute(tag, "height")));
        const std::string fill = attribute(tag, "fill");
        EXPECT_TRUE(fill == "#ffffff" || fill == "#000000") << tag;
        // Later rects overwrite earlier ones, as in SVG painting, so the order of the tags
        // matters.
        d.pixels(r).setTo(fill == "#ffffff" ? 255 : 0);
        ++d.rects;
    }
    return d;
}

// The image with its grey labels painted over in black, as the SVG draws
// them beside its cells.
cv::Mat withoutLabels(const cv::Mat& img) {
    cv::Mat out = img.clone();
    // Replaces just the pixels whose value is exactly 30. Any other grey in a label would remain
    // and show up in the comparison with the SVG.
    out.setTo(0, img == 30);
    return out;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST_F(ToolTest, HelpDescribesTheToolAndExitsZero) {
    for (const char* tool : {VELMO_CREATE_MARKER, VELMO_CREATE_BOARD})
        for (const char* flag : {"--help", "-h"}) {
            const ToolRun r = run(tool, {flag});
            EXPECT_EQ(r.status, 0) << tool;
            EXPECT_TRUE(contains(r.out, "usage: velmo_create_")) << r.out;
            EXPECT_TRUE(contains(r.out, "--mm")) << r.out;
            EXPECT_TRUE(contains(r.out, "exit status")) << r.out;
            // Help that was asked for is normal output, so stderr has to stay empty, whereas the
            // reasons for rejected arguments are expected there.
            EXPECT_TRUE(r.err.empty()) << r.err;
        }
}

TEST_F(ToolTest, BadArgumentsExitTwoWithAReason) {
    // The messages are matched as parts of stderr. Some stop before an upper limit, as in "size
    // must be from 7 to", so the test does not depend on that limit.
    const struct Case {
        const char* tool;
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {VELMO_CREATE_MARKER, {}, "expected an ID and at least one OUTPUT"},
        {VELMO_CREATE_MARKER, {"5"}, "expected an ID and at least one OUTPUT"},
        {VELMO_CREATE_MARKER, {"1024", "m.png"}, "ID must be from 0 to 1023, got 1024"},
        {VELMO_CREATE_MARKER, {"five", "m.png"}, "ID must be a whole number, got 'five'"},
        {VELMO_CREATE_MARKER, {"-s", "6", "5", "m.png"}, "size must be from 7 to"},
        {VELMO_CREATE_MARKER, {"-s", "12x", "5", "m.png"}, "size must be a whole number"},
        {VELMO_CREATE_MARKER, {"5", "m.svg"}, "an SVG output needs --mm"},
        {VELMO_CREATE_MARKER, {"--mm", "-3", "5", "m.svg"}, "--mm must be a number greater than 0"},
        {VELMO_CREATE_MARKER, {"--bogus", "5", "m.png"}, "unknown option --bogus"},
        {VELMO_CREATE_MARKER, {"5", "m.png", "-s"}, "-s needs a value"},
        {VELMO_CREATE_BOARD, {}, "expected at least one OUTPUT"},
        {VELMO_CREATE_BOARD, {"-t", "hexagon", "b.png"}, "board type must be grid, chessboard or frame"},
        {VELMO_CREATE_BOARD, {"-g", "4", "b.png"}, "grid must be WIDTHxHEIGHT"},
        {VELMO_CREATE_BOARD, {"-g", "0x3", "b.png"}, "grid width must be from 1 to"},
        {VELMO_CREATE_BOARD, {"-d", "-1", "b.png"}, "gap must be from 0 to"},
        {VELMO_CREATE_BOARD, {"-e", "3,1024", "b.png"}, "excluded id must be from 0 to 1023, got 1024"},
        {VELMO_CREATE_BOARD, {"-e", "9-2", "b.png"}, "excluded range 9-2 runs backwards"},
        {VELMO_CREATE_BOARD, {"-t", "chessboard", "-d", "4", "b.png"}, "a chessboard has no gap"},
        {VELMO_CREATE_BOARD, {"-t", "chessboard", "-g", "1x1", "b.png"}, "a chessboard needs at least two squares"},
        {VELMO_CREATE_BOARD, {"-o", "top-left", "b.png"}, "grid corners are always relative to the board centre"},
        {VELMO_CREATE_BOARD, {"-t", "frame", "-o", "middle", "b.png"}, "origin must be centre or top-left"},
        {VELMO_CREATE_BOARD, {"b.svg"}, "an SVG output needs --mm"},
        {VELMO_CREATE_BOARD, {"-L", "b.txt", "b.png"}, "layout file b.txt must end in .yml, .yaml or .xml"},
        {VELMO_PRINT_CODE, {}, "usage: velmo_print_code <id 0-1023>"},
        {VELMO_PRINT_CODE, {"five"}, "ID must be a whole number, got 'five'"},
        {VELMO_PRINT_CODE, {"1024"}, "ID must be from 0 to 1023, got 1024"},
        {VELMO_PRINT_CODE, {"5", "6"}, "usage: velmo_print_code <id 0-1023>"},
    };
    for (const auto& c : cases) {
        const ToolRun r = run(c.tool, c.args);
        SCOPED_TRACE(c.message);
        // Status 2 stands for a command line that is rejected; 1 is for acceptable arguments whose
        // work then fails, as tested further below.
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
        EXPECT_TRUE(contains(r.err, "--help")) << r.err;
        // A rejected run must not leave an image. The cases share one directory, so an image
        // written by one case also fails the cases after it.
        EXPECT_FALSE(std::filesystem::exists(file("m.png")) || std::filesystem::exists(file("b.png")));
    }
}

TEST_F(ToolTest, PrintCodeShowsTheCellGridOfTheId) {
    // In binary, 0 and 1023 have all ten id bits clear and set, and 341 alternates them.
    for (int id : {0, 5, 341, 1023}) {
        const ToolRun r = run(VELMO_PRINT_CODE, {std::to_string(id)});
        EXPECT_EQ(r.status, 0);
        const cv::Mat cells = velmo_test::codeCells(id);
        std::string expected;
        for (int y = 0; y < 7; ++y) {
            // A non-zero cell prints as a dot and a zero cell as a hash, each followed by a space,
            // even at the end of a row. The comparison is exact: 7 rows of 14 characters and a
            // newline, 105 bytes in all.
            for (int x = 0; x < 7; ++x) expected += cells.at<uchar>(y, x) ? ". " : "# ";
            expected += "\n";
        }
        EXPECT_EQ(r.out, expected) << "id " << id;
    }
}

TEST_F(ToolTest, FailuresToMakeOrWriteExitOne) {
    // The 40x40 grid needs 1600 ids where 1024 exist. The 32x32 grid needs all 1024, so one
    // exclusion is already too many; 7,7,7 has to count as one excluded id, not three.
    const struct Case {
        const char* tool;
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {VELMO_CREATE_MARKER, {"5", "/nonexistent-dir/m.png"}, "cannot write /nonexistent-dir/m.png"},
        {VELMO_CREATE_MARKER, {"--mm", "20", "5", "/nonexistent-dir/m.svg"}, "cannot write /nonexistent-dir/m.svg"},
        {VELMO_CREATE_MARKER, {"5", "m.unknownformat"}, "cannot write m.unknownformat"},
        {VELMO_CREATE_BOARD,
         {"-t", "frame", "-g", "16x16", "-e", "5", "b.png"},
         "Number of possible markers is exceeded"},
        {VELMO_CREATE_BOARD, {"-g", "40x40", "b.png"}, "this board asks for 1600 ids and 0 are excluded"},
        {VELMO_CREATE_BOARD,
         {"-g", "32x32", "-e", "7,7,7", "b.png"},
         "this board asks for 1024 ids and 1 are excluded"},
        {VELMO_CREATE_BOARD, {"-L", "/nonexistent-dir/b.yml", "b.png"}, "cannot write board file"},
    };
    for (const auto& c : cases) {
        const ToolRun r = run(c.tool, c.args);
        SCOPED_TRACE(c.message);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
    }
}

TEST_F(ToolTest, MarkerImageIsTheLibrarysAndItsSvgDrawsTheSameCells) {
    // Size 7 is the smallest allowed, with one pixel per cell, and 100 is not a multiple of 7, so
    // its cells cannot all be equally wide.
    const struct Case {
        int id, size;
        bool label;
        const char* mm;
    } cases[] = {{341, 700, true, "50"}, {0, 70, false, "25.4"}, {1023, 100, true, "30"}, {5, 7, false, "7"}};
    for (const auto& c : cases) {
        SCOPED_TRACE("id " + std::to_string(c.id) + " size " + std::to_string(c.size));
        // One run writes both files, so the PNG and the SVG come from the same options.
        std::vector<std::string> args = {"--size", std::to_string(c.size), "--mm", c.mm};
        if (c.label) args.push_back("--label");
        args.insert(args.end(), {std::to_string(c.id), "m.png", "m.svg"});
        const ToolRun r = run(VELMO_CREATE_MARKER, args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(contains(r.out, "wrote m.png")) << r.out;
        EXPECT_TRUE(contains(r.out, "wrote m.svg")) << r.out;

        // Reading unchanged keeps the stored format; the default mode would convert to three
        // channels and the type check would say nothing about the file.
        const cv::Mat png = cv::imread(file("m.png"), cv::IMREAD_UNCHANGED);
        ASSERT_EQ(png.type(), CV_8UC1);
        // A maximum difference of 0 means that all pixels are equal.
        EXPECT_EQ(cv::norm(png, FiducidalMarkers::createMarkerImage(c.id, c.size, c.label), cv::NORM_INF), 0);

        const SvgDrawing svg = rasterise(readFile(file("m.svg")));
        EXPECT_DOUBLE_EQ(svg.widthMm, std::stod(c.mm));
        EXPECT_DOUBLE_EQ(svg.heightMm, std::stod(c.mm));
        ASSERT_EQ(svg.pixels.size(), png.size());
        // the cells of the code, independently drawn, and one rect per white cell
        EXPECT_EQ(cv::norm(svg.pixels, velmo_test::printedMarker(c.id, c.size), cv::NORM_INF), 0);
        // Counts the rects as well as comparing pixels: a drawing that merged neighbouring white
        // cells would look the same and still fail here.
        EXPECT_EQ(svg.rects, 2 + cv::countNonZero(FiducidalMarkers::getMarkerMat(c.id)));
        EXPECT_EQ(cv::norm(svg.pixels, withoutLabels(png), cv::NORM_INF), 0);
        // The rasterised drawing leaves text out, so the label is looked for in the SVG source.
        // Comparing with the case's flag also checks that no label appears when none was asked
        // for.
        EXPECT_EQ(contains(readFile(file("m.svg")), ">#" + std::to_string(c.id) + "</text>"), c.label);
    }
    // A size that is not a multiple of 7 is drawn, with a note.
    const ToolRun r = run(VELMO_CREATE_MARKER, {"-s", "100", "5", "m.png"});
    // The note goes to stderr although the run succeeds, so output there does not by itself mean
    // failure.
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(contains(r.err, "not a multiple of 7")) << r.err;
}

TEST_F(ToolTest, BoardImageSvgAndLayoutAgree) {
    // Image sides are markers plus the gaps between them: the 4x3 grid is 4 * 70 + 3 * 14 = 322
    // wide and 3 * 70 + 2 * 14 = 238 high. The last case gives no gap, and its 340 = 3 * 100 + 2 *
    // 20 expects a default of 20 for markers of 100. A frame has markers along its rim alone, 12
    // of the 16 places in a 4x4.
    const struct Case {
        std::vector<std::string> args;
        size_t markers;
        cv::Size image;
        bool centred;
    } cases[] = {
        {{"-g", "4x3", "-s", "70", "-d", "14"}, 12, {322, 238}, true},
        {{"-t", "chessboard", "-g", "3x3", "-s", "49", "-o", "top-left"}, 5, {147, 147}, false},
        {{"-t", "chessboard", "-g", "4x2", "-s", "35"}, 4, {140, 70}, true},
        {{"-t", "frame", "-g", "4x4", "-s", "56", "-d", "7"}, 12, {245, 245}, true},
        {{"-t", "frame", "-g", "3x2", "-s", "100", "-o", "top-left", "-e", "0-999"}, 6, {340, 220}, false},
    };
    for (const auto& c : cases) {
        // Reads the second and fourth argument, so a case needs at least four.
        SCOPED_TRACE(c.args[1] + " " + c.args[3]);
        // Without this, a file left by the previous case could pass for the output of this one.
        for (const char* f : {"b.png", "b.svg", "b.yml", "b.xml"}) std::filesystem::remove(file(f));
        std::vector<std::string> args = c.args;
        // in pixels, layout next to the image
        args.push_back("b.png");
        ToolRun r = run(VELMO_CREATE_BOARD, args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(contains(r.out, "wrote b.yml: layout in pixels")) << r.out;
        const cv::Mat png = cv::imread(file("b.png"), cv::IMREAD_UNCHANGED);
        ASSERT_EQ(png.size(), c.image);
        const BoardConfiguration layout(file("b.yml"));
        EXPECT_TRUE(layout.isExpressedInPixels());
        ASSERT_EQ(layout.size(), c.markers);
        // Layout coordinates count from the board centre or from its top-left corner; adding this
        // origin turns them into image pixels. The halves are whole numbers, 122 for the 245 pixel
        // frame.
        const cv::Point origin = c.centred ? cv::Point(png.cols / 2, png.rows / 2) : cv::Point(0, 0);
        std::set<int> ids;
        for (const velmo::MarkerInfo& m : layout) {
            ASSERT_EQ(m.size(), 4u);
            // Corner 0 is the top-left and corner 1 lies to its right, so their distance in x is
            // the side. Corner 2 is then checked to be diagonally opposite, with y growing
            // downwards.
            const int side = static_cast<int>(m[1].x - m[0].x);
            const cv::Rect square(static_cast<int>(m[0].x) + origin.x, static_cast<int>(m[0].y) + origin.y, side, side);
            EXPECT_EQ(m[2], cv::Point3f(m[0].x + side, m[0].y + side, 0));
            // Board markers carry their labels, so they are compared with labelled marker images.
            EXPECT_EQ(cv::norm(png(square), FiducidalMarkers::createMarkerImage(m.id, side, true), cv::NORM_INF), 0)
                << "id " << m.id;
            ids.insert(m.id);
            if (contains(c.args.back(), "0-999")) {
                EXPECT_GE(m.id, 1000);
            }
        }
        // The set drops repeated ids, so a smaller set means that two markers share one.
        EXPECT_EQ(ids.size(), layout.size()) << "ids not distinct";

        // the same run with an SVG: its cells are the image's, layout in metres
        args = c.args;
        args.insert(args.end(), {"--mm", "35", "-L", "b.xml", "b.png", "b.svg"});
        r = run(VELMO_CREATE_BOARD, args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(contains(r.out, "wrote b.xml: layout in metres")) << r.out;
        const cv::Mat png2 = cv::imread(file("b.png"), cv::IMREAD_UNCHANGED);
        const SvgDrawing svg = rasterise(readFile(file("b.svg")));
        ASSERT_EQ(svg.pixels.size(), png2.size());
        EXPECT_EQ(cv::norm(svg.pixels, withoutLabels(png2), cv::NORM_INF), 0);
        // Takes the value after -s, so every case has to give that option. The --mm value is the
        // side of one marker: with 70 pixels per marker, 35 mm makes 0.5 mm per pixel, and the 322
        // pixel grid becomes 161 mm wide.
        const int markerPixels = std::stoi(c.args[std::find(c.args.begin(), c.args.end(), "-s") - c.args.begin() + 1]);
        const double mmPerPixel = 35.0 / markerPixels;
        EXPECT_NEAR(svg.widthMm, png2.cols * mmPerPixel, 1e-6);
        EXPECT_NEAR(svg.heightMm, png2.rows * mmPerPixel, 1e-6);
        const BoardConfiguration metres(file("b.xml"));
        EXPECT_TRUE(metres.isExpressedInMeters());
        ASSERT_EQ(metres.size(), c.markers);
        for (const velmo::MarkerInfo& m : metres) {
            EXPECT_NEAR(m[1].x - m[0].x, 0.035, 1e-6) << "a marker side is 35 mm";
            // Goes from metres to millimetres to pixels. In the first case a left edge at -0.0805
            // m is -80.5 mm, or -161 pixels, and the origin of 161 brings it to column 0. Rounding
            // is needed because the division can land just beside the whole number, and truncation
            // would then shift the square by a pixel.
            const cv::Rect square(static_cast<int>(std::lround(m[0].x * 1000 / mmPerPixel)) + origin.x,
                                  static_cast<int>(std::lround(m[0].y * 1000 / mmPerPixel)) + origin.y, markerPixels,
                                  markerPixels);
            EXPECT_EQ(
                cv::norm(png2(square), FiducidalMarkers::createMarkerImage(m.id, markerPixels, true), cv::NORM_INF), 0)
                << "id " << m.id;
        }
    }
}

// A printed board, as the tool writes it, is seen by the detector exactly as
// its layout file says: every marker, with its id, and for grid and frame
// boards corners within a pixel. Chessboard markers touch at their corners,
// so their outlines merge into one contour there; only their ids are checked.
TEST_F(ToolTest, DetectorFindsEveryMarkerOfAGeneratedBoardWhereTheLayoutSays) {
    const struct Case {
        std::vector<std::string> args;
        bool checkCorners;
    } cases[] = {
        {{"-g", "5x4", "-s", "70", "-d", "14"}, true},
        {{"-t", "frame", "-g", "5x4", "-s", "84", "-d", "21", "-o", "top-left"}, true},
        {{"-g", "3x2", "-s", "100", "-d", "30"}, true},
        {{"-t", "chessboard", "-g", "4x3", "-s", "70"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[1]);
        std::vector<std::string> args = c.args;
        args.push_back("b.png");
        const ToolRun r = run(VELMO_CREATE_BOARD, args);
        ASSERT_EQ(r.status, 0) << r.err;
        const cv::Mat board = cv::imread(file("b.png"), cv::IMREAD_UNCHANGED);
        const BoardConfiguration layout(file("b.yml"));
        ASSERT_FALSE(layout.empty());

        // On white paper: a margin gives the outer markers their quiet zone.
        const int margin = 60;
        cv::Mat page;
        cv::copyMakeBorder(board, page, margin, margin, margin, margin, cv::BORDER_CONSTANT, cv::Scalar::all(255));
        // Looks at the last argument alone, so a case with a top-left origin has to end with that
        // option.
        const bool centred = c.args.back() != "top-left";
        // Layout corners are pixel-edge positions; pixel (c, r) has its centre
        // at (c, r), so the edge between pixels lies half a pixel before.
        const cv::Point2f shift = cv::Point2f(margin - 0.5f, margin - 0.5f) +
                                  (centred ? cv::Point2f(board.cols / 2, board.rows / 2) : cv::Point2f(0, 0));

        velmo::MarkerDetector detector;
        std::vector<velmo::Marker> found;
        detector.detect(page, found);
        std::vector<int> foundIds, layoutIds;
        for (const velmo::Marker& m : found) foundIds.push_back(m.id);
        layout.getIdList(layoutIds, false);
        std::sort(layoutIds.begin(), layoutIds.end());
        // Comparing the whole lists also catches a marker reported twice and an id that is not on
        // the board.
        EXPECT_EQ(foundIds, layoutIds);  // detect sorts by id
        if (!c.checkCorners) continue;
        double worst = 0;
        for (const velmo::Marker& m : found) {
            const int index = layout.getIndexOfMarkerId(m.id);
            // The id comparison above does not stop the test, so an id that is not in the layout
            // can still get here and must not be used as an index.
            ASSERT_GE(index, 0);
            ASSERT_EQ(m.size(), 4u);
            // Corners are compared index by index, so their order counts too: a marker found in
            // the right place but with its corners turned would be off by about a whole side.
            for (int k = 0; k < 4; ++k) {
                const cv::Point3f& p = layout[index][k];
                const cv::Point2f expected(p.x + shift.x, p.y + shift.y);
                const double error = cv::norm(m[k] - expected);
                worst = std::max(worst, error);
                EXPECT_LT(error, 1.0) << "id " << m.id << " corner " << k << " at " << m[k] << ", layout " << expected;
            }
        }
        // Printed on success too, which shows how close a passing run came to the limit of one
        // pixel.
        std::cout << "largest corner error " << worst << " pixels\n";
    }
}
