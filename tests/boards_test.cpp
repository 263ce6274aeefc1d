// Marker images, the three boards with their layouts, and layout files.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numeric>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "board.h"
#include "scene.h"
#include "tempdir.h"
#include "velmofidmarkers.h"

using velmo::BoardConfiguration;
using velmo::FiducidalMarkers;
using velmo::MarkerInfo;

namespace {

using Corners = std::vector<cv::Point3f>;

// Passes only if f throws a cv::Exception with this code, function name and message. An empty msg
// skips the text check, for callers that don't know the wording. The message is compared with
// e.err, the bare text, because what() also carries the source position. Other exception types are
// not caught here and end the calling test.
void expectThrows(const std::function<void()>& f, int code, const std::string& msg, const std::string& func) {
    try {
        f();
        ADD_FAILURE() << "no exception, expected code " << code;
    } catch (const cv::Exception& e) {
        EXPECT_EQ(e.code, code) << e.what();
        if (!msg.empty()) {
            EXPECT_EQ(e.err, msg);
        }
        EXPECT_EQ(e.func, func);
    }
}

// Corners run top-left, top-right, bottom-right, bottom-left with y pointing down, the order the
// layouts are compared in. The comparisons are exact float equality, which works because pixel
// layouts hold whole numbers.
Corners square(float x0, float y0, float side) {
    return {{x0, y0, 0}, {x0 + side, y0, 0}, {x0 + side, y0 + side, 0}, {x0, y0 + side, 0}};
}

// The marker image with its label, cut out of a board at a layout entry
// whose corners are relative to `origin`.
cv::Mat markerAt(const cv::Mat& board, const MarkerInfo& info, cv::Point origin) {
    // Corner 0 is the top-left one, and adding the origin turns a centred coordinate back into a
    // pixel position: corner x -110 with origin x 110 gives column 0. The casts truncate, so this
    // suits layouts in whole pixels only.
    const int x0 = static_cast<int>(info[0].x) + origin.x, y0 = static_cast<int>(info[0].y) + origin.y;
    const int side = static_cast<int>(info[1].x - info[0].x);
    // The result is a view that shares pixels with the board, not a copy. A rectangle reaching
    // outside the board makes OpenCV throw, so a misplaced entry cannot pass unnoticed.
    return board(cv::Rect(x0, y0, side, side));
}

// Every marker of a board is the labelled marker image of its entry's id, and
// every pixel outside the markers is white.
void expectBoardShowsLayout(const cv::Mat& board, const BoardConfiguration& layout, cv::Point origin) {
    // Mask of the pixels that no entry covers: it starts at 255 everywhere, and each marker's
    // square is cleared to 0 in the loop.
    cv::Mat outside(board.size(), CV_8UC1, cv::Scalar::all(255));
    for (const MarkerInfo& info : layout) {
        cv::Mat m = markerAt(board, info, origin);
        // A NORM_INF distance of 0 means that every pixel is equal. The reference is drawn at the
        // size taken from the layout, with the label on, since board markers carry their label.
        EXPECT_EQ(cv::norm(m, FiducidalMarkers::createMarkerImage(info.id, m.rows, true), cv::NORM_INF), 0)
            << "id " << info.id;
        outside(
            cv::Rect(static_cast<int>(info[0].x) + origin.x, static_cast<int>(info[0].y) + origin.y, m.cols, m.rows))
            .setTo(0);
    }
    // The comparison yields 255 at each pixel that isn't pure white, so the AND with the mask
    // keeps only ink lying outside the markers.
    cv::Mat nonWhite = board != 255;
    EXPECT_EQ(cv::countNonZero(nonWhite & outside), 0) << "ink outside the markers";
}

// Returns ids in layout order, which is also the order in which they were drawn; use sorted() when
// only the set matters.
std::vector<int> idsOf(const BoardConfiguration& b) {
    std::vector<int> ids;
    b.getIdList(ids, false);
    return ids;
}

// Ascending, so it can be compared directly with a sorted id list. A board that uses every
// available id must give exactly this list.
std::vector<int> allIdsBut(const std::set<int>& excluded) {
    std::vector<int> ids;
    for (int id = 0; id < 1024; ++id)
        if (!excluded.count(id)) ids.push_back(id);
    return ids;
}

// Takes its argument by value, so the caller's list keeps its drawn order.
std::vector<int> sorted(std::vector<int> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// A record chosen to be awkward to store: fractional corners with one non-zero z, whole-number
// corners under the highest id, and an entry with id 0 and no corners. Its unit is METERS, unlike
// generated boards, so a changed unit shows up too.
BoardConfiguration sampleLayout() {
    BoardConfiguration b;
    b.mInfoType = BoardConfiguration::METERS;
    MarkerInfo a(17);
    a.assign({{-0.1f, -0.05f, 0}, {0.0123456f, -0.05f, 0}, {0.0123456f, 0.05f, 0.25f}, {-0.1f, 0.05f, 0}});
    MarkerInfo c(1023);
    const Corners cs = square(3, 4, 5);
    c.assign(cs.begin(), cs.end());
    MarkerInfo noCorners(0);
    b.push_back(a);
    b.push_back(c);
    b.push_back(noCorners);
    return b;
}

void expectSameLayout(const BoardConfiguration& a, const BoardConfiguration& b) {
    EXPECT_EQ(a.mInfoType, b.mInfoType);
    // Stops the helper here on a size mismatch, which keeps the loop from indexing past the end of
    // b. It leaves only this helper; the calling test carries on.
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].id, b[i].id);
        // The cast selects the vector part of MarkerInfo, so this compares corners only; the id is
        // checked separately above. Equality is exact, with no tolerance for rounding in a file.
        EXPECT_EQ(static_cast<const Corners&>(a[i]), static_cast<const Corners&>(b[i])) << "entry " << i;
    }
}

using velmo_test::TempDir;

}  // namespace

// ---------------------------------------------------------------------------
// Marker images

TEST(MarkerImage, CellsMatchTheCodeForEveryIdAndSeveralSizes) {
    // At 70 pixels each of the 7 x 7 cells is 10 pixels wide. ASSERT stops at the first wrong id
    // instead of reporting up to 1024 failures.
    for (int id = 0; id < 1024; ++id) {
        cv::Mat m = FiducidalMarkers::createMarkerImage(id, 70, false);
        ASSERT_EQ(m.type(), CV_8UC1);
        ASSERT_EQ(cv::norm(m, velmo_test::printedMarker(id, 70), cv::NORM_INF), 0) << id;
    }
    // 7 is the smallest allowed size, one pixel per cell. The others, all with a remainder after
    // division by 7, cover uneven borders: 8 leaves 1 pixel over, 13 leaves 6, 333 leaves 4.
    for (int size : {7, 8, 13, 100, 141, 333})
        for (int id : {0, 5, 341, 512, 1023})
            EXPECT_EQ(cv::norm(FiducidalMarkers::createMarkerImage(id, size, false),
                               velmo_test::printedMarker(id, size), cv::NORM_INF),
                      0)
                << "id " << id << " size " << size;
}

TEST(MarkerImage, ZeroAt70IsBlackButItsFirstDataColumn) {
    cv::Mat m = FiducidalMarkers::createMarkerImage(0, 70, false);
    cv::Mat expected = cv::Mat::zeros(70, 70, CV_8UC1);
    expected(cv::Rect(10, 10, 10, 50)).setTo(255);  // x 10..19, y 10..59
    EXPECT_EQ(cv::norm(m, expected, cv::NORM_INF), 0);
}

TEST(MarkerImage, SizeNotAMultipleOfSevenWidensBottomAndRightBorder) {
    // The cell size is 100 / 7 = 14, so seven cells cover 98 pixels. The 2 left over join the last
    // border cell, making it 14 + 2 = 16 wide.
    cv::Mat m = FiducidalMarkers::createMarkerImage(5, 100, false);
    // Data area is pixels 14..83; the last 16 rows and columns are border.
    EXPECT_EQ(cv::countNonZero(m(cv::Rect(84, 0, 16, 100))), 0);
    EXPECT_EQ(cv::countNonZero(m(cv::Rect(0, 84, 100, 16))), 0);
    EXPECT_EQ(cv::countNonZero(m(cv::Rect(0, 0, 14, 100))), 0);
    EXPECT_EQ(cv::countNonZero(m(cv::Rect(0, 0, 100, 14))), 0);
    // id 5: data rows 0..3 are word 16 (column 0 white), row 4 is word 23.
    EXPECT_EQ(m.at<uchar>(14, 14), 255);
    // Word 23 is 10111 in binary, read from the left. Pixel 83 falls in data column (83 - 14) / 14
    // = 4, a 1 and so white; pixel 28 falls in column 1, the only 0 and so black.
    EXPECT_EQ(m.at<uchar>(83, 83), 255);
    EXPECT_EQ(m.at<uchar>(83, 28), 0);
}

TEST(MarkerImage, LabelIsTheIdInGrey30InTheBottomBorder) {
    for (int size : {100, 350, 700}) {
        cv::Mat plain = FiducidalMarkers::createMarkerImage(5, size, false);
        cv::Mat labelled = FiducidalMarkers::createMarkerImage(5, size, true);
        cv::Mat changed = plain != labelled;
        ASSERT_GT(cv::countNonZero(changed), 0) << size;
        // The integer division comes first, so this is the top of the bottom border: 100 / 7 * 6 =
        // 84. Multiplying first would give 85 and miss a row.
        const int border = size / 7 * 6;
        EXPECT_EQ(cv::countNonZero(changed(cv::Rect(0, 0, size, border))), 0) << "label above the border";
        cv::Mat grey30 = labelled == 30;
        // The border under the text is black, so each text pixel differs from the plain image. The
        // two counts agree only if all changed pixels have the value 30, with no blended edge
        // greys.
        EXPECT_EQ(cv::countNonZero(changed), cv::countNonZero(changed & grey30)) << "label is not grey 30";
        // The label starts at the left edge: the leftmost changed column is near 0.
        cv::Mat cols;
        // Collapses all rows into one, so a column is non-zero if anything in it changed. The
        // position of the maximum is then the leftmost changed column.
        cv::reduce(changed, cols, 0, cv::REDUCE_MAX);
        cv::Point first;
        cv::minMaxLoc(cols, nullptr, nullptr, nullptr, &first);
        EXPECT_LT(first.x, size / 20 + 2) << size;
        // and is the text "#5" drawn at (0, size - size / 40).
        cv::Mat expected = plain.clone();
        // For size 100 the baseline is at y = 100 - 2 = 98 with scale 0.15; for 700 it is at 683
        // with scale 1.05. LINE_8 matters, because an anti-aliased line would add other greys.
        cv::putText(expected, "#5", cv::Point(0, size - size / 40), cv::FONT_HERSHEY_TRIPLEX, 0.15 * size / 100.0,
                    cv::Scalar::all(30), 1, cv::LINE_8);
        EXPECT_EQ(cv::norm(expected, labelled, cv::NORM_INF), 0) << size;
    }
}

// ---------------------------------------------------------------------------
// Errors

TEST(BoardErrors, CodesAndTexts) {
    // One layout is shared by all the cases, as its content isn't checked here; the next test does
    // that. The lambdas hold it and the id lists by reference, so these must be declared before
    // the table.
    BoardConfiguration b;
    std::vector<int> outOfRange = {3, 1024};
    std::vector<int> negative = {-1};
    std::vector<int> one = {0};
    struct Case {
        const char* what;
        std::function<void()> call;
        int code;
        std::string msg, func;
    } cases[] = {
        {"id -1", [] { FiducidalMarkers::createMarkerImage(-1, 100); }, 9004, "id invalid",
         "FiducidalMarkers::createMarkerImage"},
        {"id 1024", [] { FiducidalMarkers::createMarkerImage(1024, 100); }, 9004, "id invalid",
         "FiducidalMarkers::createMarkerImage"},
        {"marker of 6 pixels", [] { FiducidalMarkers::createMarkerImage(0, 6); }, 9004,
         "marker size must be at least 7 pixels, got 6", "FiducidalMarkers::createMarkerImage"},
        {"grid of 33 x 32",
         [&] {
             // 33 x 32 is 1056 markers, more than the 1024 ids that exist.
             FiducidalMarkers::createBoardImage({33, 32}, 7, 0, b);
         },
         8888, "Number of possible markers is exceeded", "FiducidalMarkers::getListOfValidMarkersIds_random"},
        {"frame 16 x 16 less one",
         [&] {
             // A frame asks for four ids per grid cell, far more than it places: 4 * 16 * 16 =
             // 1024. Excluding a single id therefore makes it fail.
             FiducidalMarkers::createBoardImage_Frame({16, 16}, 7, 0, b, true, &one);
         },
         8888, "Number of possible markers is exceeded", "FiducidalMarkers::getListOfValidMarkersIds_random"},
        {"huge grid",
         [&] {
             // The product, 10,000,000,000, doesn't fit a 32-bit int. The id count has to be
             // refused before any image of this size is attempted.
             FiducidalMarkers::createBoardImage({100000, 100000}, 7, 0, b);
         },
         8888, "Number of possible markers is exceeded", "FiducidalMarkers::getListOfValidMarkersIds_random"},
        {"chessboard 1 x 1",
         [&] {
             FiducidalMarkers::createBoardImage_ChessBoard({1, 1}, 50, b);
         },
         999, "INTERNAL ERROR. REWRITE THIS!!", "FiducidalMarkers::createBoardImage_ChessBoard"},
        {"excluded 1024",
         [&] {
             // The list is {3, 1024}: the valid 3 is passed over and the error names the offending
             // id.
             FiducidalMarkers::createBoardImage({2, 2}, 7, 0, b, &outOfRange);
         },
         9004, "excluded id 1024 is outside 0 to 1023", "FiducidalMarkers::getListOfValidMarkersIds_random"},
        {"excluded -1",
         [&] {
             FiducidalMarkers::createBoardImage_Frame({3, 3}, 7, 0, b, true, &negative);
         },
         9004, "excluded id -1 is outside 0 to 1023", "FiducidalMarkers::getListOfValidMarkersIds_random"},
        {"grid 0 x 3",
         [&] {
             FiducidalMarkers::createBoardImage({0, 3}, 50, 5, b);
         },
         cv::Error::StsBadArg, "grid size must be at least 1 x 1, got 0 x 3", "FiducidalMarkers::createBoardImage"},
        {"chessboard 2 x -1",
         [&] {
             FiducidalMarkers::createBoardImage_ChessBoard({2, -1}, 50, b);
         },
         cv::Error::StsBadArg, "grid size must be at least 1 x 1, got 2 x -1",
         "FiducidalMarkers::createBoardImage_ChessBoard"},
        {"frame marker 0",
         [&] {
             // The size is refused under the board function's own name, not createMarkerImage's,
             // so the check has to come before any marker is drawn.
             FiducidalMarkers::createBoardImage_Frame({3, 3}, 0, 5, b);
         },
         9004, "marker size must be at least 7 pixels, got 0", "FiducidalMarkers::createBoardImage_Frame"},
        {"grid gap -1",
         [&] {
             FiducidalMarkers::createBoardImage({2, 2}, 50, -1, b);
         },
         cv::Error::StsBadArg, "marker distance must not be negative, got -1", "FiducidalMarkers::createBoardImage"},
        {"grid too large",
         [&] {
             // Two markers of 2^30 pixels make a width of 2^31, one more than the largest 32-bit
             // int. Only two ids are needed, so the id count can't be what fails.
             FiducidalMarkers::createBoardImage({2, 1}, 1 << 30, 0, b);
         },
         cv::Error::StsBadArg, "board image would be too large", "FiducidalMarkers::createBoardImage"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        expectThrows(c.call, c.code, c.msg, c.func);
    }
}

TEST(BoardErrors, FailuresLeaveTheCallersLayoutUntouched) {
    const BoardConfiguration before = sampleLayout();
    std::vector<int> bad = {2000};
    const std::string tooMany = "Number of possible markers is exceeded";
    const std::string idList = "FiducidalMarkers::getListOfValidMarkersIds_random";
    const struct {
        // Takes the layout as a parameter, so that the loop can hand every case its own filled
        // record.
        std::function<void(BoardConfiguration&)> make;
        int code;
        std::string message, function;
    } failing[] = {
        {[](BoardConfiguration& b) {
             FiducidalMarkers::createBoardImage({40, 40}, 7, 0, b);
         },
         8888, tooMany, idList},
        {[&](BoardConfiguration& b) {
             FiducidalMarkers::createBoardImage({2, 2}, 7, 0, b, &bad);
         },
         9004, "excluded id 2000 is outside 0 to 1023", idList},
        {[](BoardConfiguration& b) {
             FiducidalMarkers::createBoardImage({2, 2}, 3, 0, b);
         },
         9004, "marker size must be at least 7 pixels, got 3", "FiducidalMarkers::createBoardImage"},
        {[](BoardConfiguration& b) {
             // Half of the 2500 cells carry a marker, so 1250 ids are needed, again more than
             // 1024.
             FiducidalMarkers::createBoardImage_ChessBoard({50, 50}, 7, b);
         },
         8888, tooMany, idList},
        {[](BoardConfiguration& b) {
             FiducidalMarkers::createBoardImage_Frame({17, 17}, 7, 0, b);
         },
         8888, tooMany, idList},
    };
    for (size_t i = 0; i < std::size(failing); ++i) {
        SCOPED_TRACE(i);
        // A fresh copy for each case, so that damage done by one failing call can't show up as a
        // failure of the next.
        BoardConfiguration b = before;
        expectThrows([&] { failing[i].make(b); }, failing[i].code, failing[i].message, failing[i].function);
        expectSameLayout(b, before);
    }
    // The 1 x 1 chessboard has set the unit before it fails, and added nothing.
    BoardConfiguration b = before;
    expectThrows(
        [&] {
            FiducidalMarkers::createBoardImage_ChessBoard({1, 1}, 50, b);
        },
        999, "INTERNAL ERROR. REWRITE THIS!!", "FiducidalMarkers::createBoardImage_ChessBoard");
    // The sample is in METERS, so PIX shows that the unit was changed. Putting the old unit back
    // lets expectSameLayout check that the entries themselves did not change.
    EXPECT_EQ(b.mInfoType, BoardConfiguration::PIX);
    b.mInfoType = before.mInfoType;
    expectSameLayout(b, before);
}

// ---------------------------------------------------------------------------
// Layouts

TEST(GridBoard, TwoByOneLayoutAndImage) {
    BoardConfiguration b;
    cv::Mat img = FiducidalMarkers::createBoardImage({2, 1}, 100, 20, b);
    // The width is 2 * 100 + 20 = 220. The gap lies only between markers, with no margin around
    // the board.
    ASSERT_EQ(img.size(), cv::Size(220, 100));
    EXPECT_EQ(img.type(), CV_8UC1);
    EXPECT_EQ(b.mInfoType, BoardConfiguration::PIX);
    ASSERT_EQ(b.size(), 2u);
    // Grid layouts are relative to the image centre, here (110, 50). The second marker starts at
    // pixel 120, so its corner x is 120 - 110 = 10.
    EXPECT_EQ(static_cast<const Corners&>(b[0]), square(-110, -50, 100));
    EXPECT_EQ(static_cast<const Corners&>(b[1]), square(10, -50, 100));
    EXPECT_NE(b[0].id, b[1].id);
    expectBoardShowsLayout(img, b, {110, 50});
}

TEST(GridBoard, LayoutOfEveryPositionRelativeToTheCentre) {
    struct Case {
        cv::Size grid;
        // The first case has odd sides: 3 * 49 + 2 * 7 = 161 by 105. The centre is then rounded
        // down to (80, 52), which fixes how the halving must round.
        int ms, md;
    } cases[] = {{{3, 2}, 49, 7}, {{1, 1}, 70, 10}, {{4, 3}, 35, 0}, {{5, 1}, 21, 3}};
    for (const auto& c : cases) {
        BoardConfiguration b;
        cv::Mat img = FiducidalMarkers::createBoardImage(c.grid, c.ms, c.md, b);
        const int w = c.grid.width * c.ms + (c.grid.width - 1) * c.md;
        const int h = c.grid.height * c.ms + (c.grid.height - 1) * c.md;
        ASSERT_EQ(img.size(), cv::Size(w, h));
        ASSERT_EQ(b.size(), static_cast<size_t>(c.grid.area()));
        // Entries are in row-major order: x runs fastest, and i advances together with it.
        size_t i = 0;
        for (int y = 0; y < c.grid.height; ++y)
            for (int x = 0; x < c.grid.width; ++x, ++i)
                EXPECT_EQ(static_cast<const Corners&>(b[i]),
                          square(x * (c.ms + c.md) - w / 2, y * (c.ms + c.md) - h / 2, c.ms))
                    << "entry " << i;
        const std::vector<int> ids = idsOf(b);
        // A set drops duplicates, so equal sizes mean that no id is used twice on the board.
        EXPECT_EQ(std::set<int>(ids.begin(), ids.end()).size(), b.size()) << "ids not distinct";
        expectBoardShowsLayout(img, b, {w / 2, h / 2});
    }
}

TEST(ChessBoard, ThreeByThreeLayout) {
    for (bool centred : {false, true}) {
        BoardConfiguration b;
        cv::Mat img = FiducidalMarkers::createBoardImage_ChessBoard({3, 3}, 50, b, centred);
        ASSERT_EQ(img.size(), cv::Size(150, 150));
        EXPECT_EQ(b.mInfoType, BoardConfiguration::PIX);
        ASSERT_EQ(b.size(), 5u);
        const cv::Point origin = centred ? cv::Point(75, 75) : cv::Point(0, 0);
        // Markers sit on the cells where x + y is even, listed row by row. For 3 x 3 that is 5 of
        // the 9 cells.
        const cv::Point positions[] = {{0, 0}, {2, 0}, {1, 1}, {0, 2}, {2, 2}};
        for (size_t i = 0; i < 5; ++i)
            EXPECT_EQ(static_cast<const Corners&>(b[i]),
                      square(positions[i].x * 50 - origin.x, positions[i].y * 50 - origin.y, 50))
                << "entry " << i;
        expectBoardShowsLayout(img, b, origin);
    }
    BoardConfiguration b;
    FiducidalMarkers::createBoardImage_ChessBoard({3, 3}, 50, b, true);
    // The same corner as in the loop, written out as plain numbers, so a sign error in the origin
    // arithmetic above can't hide it.
    EXPECT_EQ(static_cast<const Corners&>(b[0]), square(-75, -75, 50));
}

TEST(ChessBoard, EvenAndOddGrids) {
    struct Case {
        cv::Size grid;
        // Cell (0, 0) always has a marker, so an odd number of cells gives one marker more than
        // half: 5 x 3 has 8 of 15.
        size_t markers;
    } cases[] = {{{2, 1}, 1}, {{1, 2}, 1}, {{4, 4}, 8}, {{5, 3}, 8}, {{2, 3}, 3}};
    for (const auto& c : cases) {
        BoardConfiguration b;
        cv::Mat img = FiducidalMarkers::createBoardImage_ChessBoard(c.grid, 21, b, false);
        ASSERT_EQ(b.size(), c.markers) << c.grid;
        for (const MarkerInfo& m : b) {
            // Dividing a corner by the marker size recovers its cell. This relies on the uncentred
            // layout, whose coordinates are never negative.
            const int x = static_cast<int>(m[0].x) / 21, y = static_cast<int>(m[0].y) / 21;
            EXPECT_EQ((x + y) % 2, 0) << "marker at " << x << "," << y;
        }
        expectBoardShowsLayout(img, b, {0, 0});
    }
}

TEST(FrameBoard, ThreeByThreeRingInRowMajorOrder) {
    for (bool centred : {false, true}) {
        BoardConfiguration b;
        cv::Mat img = FiducidalMarkers::createBoardImage_Frame({3, 3}, 40, 10, b, centred);
        // Three markers and two gaps: 3 * 40 + 2 * 10 = 140. The step from one marker to the next
        // is 40 + 10 = 50, used for the positions below.
        ASSERT_EQ(img.size(), cv::Size(140, 140));
        EXPECT_EQ(b.mInfoType, BoardConfiguration::PIX);
        ASSERT_EQ(b.size(), 8u);
        const cv::Point origin = centred ? cv::Point(70, 70) : cv::Point(0, 0);
        const cv::Point positions[] = {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {2, 1}, {0, 2}, {1, 2}, {2, 2}};
        for (size_t i = 0; i < 8; ++i)
            EXPECT_EQ(static_cast<const Corners&>(b[i]),
                      square(positions[i].x * 50 - origin.x, positions[i].y * 50 - origin.y, 40))
                << "entry " << i;
        expectBoardShowsLayout(img, b, origin);  // the middle stays white
    }
}

TEST(FrameBoard, SixteenBySixteenUsesAllIdsAndFailsWithOneExcluded) {
    BoardConfiguration b;
    cv::Mat img = FiducidalMarkers::createBoardImage_Frame({16, 16}, 7, 0, b, false);
    // The ring has 4 * 16 - 4 = 60 markers, although all 1024 ids are requested. So it works with
    // none excluded and fails once id 512 is taken away.
    EXPECT_EQ(b.size(), 60u);
    EXPECT_EQ(img.size(), cv::Size(112, 112));
    std::vector<int> one = {512};
    BoardConfiguration c;
    expectThrows(
        [&] {
            FiducidalMarkers::createBoardImage_Frame({16, 16}, 7, 0, c, false, &one);
        },
        8888, "Number of possible markers is exceeded", "FiducidalMarkers::getListOfValidMarkersIds_random");
    EXPECT_TRUE(c.empty());
}

TEST(Boards, GridReplacesWhileChessboardAndFrameAppend) {
    // Starts from a filled record in METERS, so the grid has both old entries to drop and a unit
    // to change.
    BoardConfiguration b = sampleLayout();
    FiducidalMarkers::createBoardImage({2, 1}, 21, 0, b);
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(b.mInfoType, BoardConfiguration::PIX);
    const BoardConfiguration grid = b;

    FiducidalMarkers::createBoardImage_ChessBoard({3, 3}, 21, b);
    // The running totals are 2 + 5 = 7, then 7 + 8 = 15, then 15 + 8 = 23. A second identical
    // frame appends too; it doesn't replace the first one.
    ASSERT_EQ(b.size(), 7u);
    FiducidalMarkers::createBoardImage_Frame({3, 3}, 21, 0, b);
    ASSERT_EQ(b.size(), 15u);
    FiducidalMarkers::createBoardImage_Frame({3, 3}, 21, 0, b);
    ASSERT_EQ(b.size(), 23u);
    for (size_t i = 0; i < grid.size(); ++i) EXPECT_EQ(b[i].id, grid[i].id) << "earlier entries kept";

    // After all the appending, a 1 x 1 grid brings the record from 23 entries back to 1.
    FiducidalMarkers::createBoardImage({1, 1}, 21, 0, b);
    EXPECT_EQ(b.size(), 1u);
}

// ---------------------------------------------------------------------------
// Random id lists, seen through the boards that request them

TEST(BoardIds, AllIdsArePermutedAndExclusionsHonoured) {
    BoardConfiguration b;
    // 32 x 32 needs 1024 markers, so each id must occur exactly once; a repeat or a gap would show
    // in the sorted list.
    FiducidalMarkers::createBoardImage({32, 32}, 7, 0, b);
    EXPECT_EQ(sorted(idsOf(b)), allIdsBut({}));
    const std::vector<int> first = idsOf(b);
    FiducidalMarkers::createBoardImage({32, 32}, 7, 0, b);
    // With 1024! possible orders, two equal ones by chance are out of the question; equality would
    // mean that the sequence restarts with each board.
    EXPECT_NE(idsOf(b), first) << "two boards in a row got the same order";

    std::vector<int> excluded = {3, 7};
    FiducidalMarkers::createBoardImage({73, 14}, 7, 0, b, &excluded);  // 1022 markers
    EXPECT_EQ(sorted(idsOf(b)), allIdsBut({3, 7}));
    expectThrows(
        [&] {
            // 33 x 31 is 1023 markers, one more than the 1022 ids left after the two exclusions.
            FiducidalMarkers::createBoardImage({33, 31}, 7, 0, b, &excluded);
        },
        8888, "Number of possible markers is exceeded", "FiducidalMarkers::getListOfValidMarkersIds_random");

    std::vector<int> many(1000);
    std::iota(many.begin(), many.end(), 24);  // ids 24..1023
    // Only ids 0 to 23 remain for the 24 markers, so all of them must be found although most ids
    // are excluded.
    FiducidalMarkers::createBoardImage({6, 4}, 7, 0, b, &many);
    EXPECT_EQ(sorted(idsOf(b)), allIdsBut(std::set<int>(many.begin(), many.end())));
}

TEST(BoardIds, EachBoardRequestsItsCountOfIds) {
    // The count asked for shows in the largest exclusion list that still works.
    struct Case {
        const char* board;
        std::function<void(std::vector<int>*)> make;
        // Ids asked for, which can exceed the markers placed: the 3 x 3 chessboard places 5, the 4
        // x 2 one places 4, and the 3 x 3 frame places 8 of 36.
        int requested;
    } cases[] = {
        {"grid 3 x 2",
         [](std::vector<int>* ex) {
             BoardConfiguration b;
             FiducidalMarkers::createBoardImage({3, 2}, 7, 0, b, ex);
         },
         6},
        {"chessboard 3 x 3",
         [](std::vector<int>* ex) {
             BoardConfiguration b;
             FiducidalMarkers::createBoardImage_ChessBoard({3, 3}, 7, b, true, ex);
         },
         6},
        {"chessboard 4 x 2",
         [](std::vector<int>* ex) {
             BoardConfiguration b;
             FiducidalMarkers::createBoardImage_ChessBoard({4, 2}, 7, b, true, ex);
         },
         6},
        {"frame 3 x 3",
         [](std::vector<int>* ex) {
             BoardConfiguration b;
             FiducidalMarkers::createBoardImage_Frame({3, 3}, 7, 0, b, true, ex);
         },
         36},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.board);
        // Leaves exactly the requested number of ids. For 6, ids 0 to 1017 are excluded and 1018
        // to 1023 stay free; excluding 1023 as well leaves 5, which must fail.
        std::vector<int> ex(1024 - c.requested);
        std::iota(ex.begin(), ex.end(), 0);
        EXPECT_NO_THROW(c.make(&ex));
        ex.push_back(1023);
        expectThrows([&] { c.make(&ex); }, 8888, "Number of possible markers is exceeded",
                     "FiducidalMarkers::getListOfValidMarkersIds_random");
    }
}

TEST(BoardIds, ProcessWideRandIsLeftAlone) {
    std::srand(12345);
    // Records what the seed yields. Braced initialisers are evaluated left to right, so the three
    // values are stored in the order they are drawn.
    const int expected[3] = {std::rand(), std::rand(), std::rand()};
    std::srand(12345);
    BoardConfiguration b;
    FiducidalMarkers::createBoardImage({4, 4}, 7, 0, b);
    FiducidalMarkers::createBoardImage_ChessBoard({4, 4}, 7, b);
    FiducidalMarkers::createBoardImage_Frame({4, 4}, 7, 0, b);
    // Any call to rand or srand during the three board calls would shift or restart the sequence
    // and break these matches.
    for (int e : expected) EXPECT_EQ(std::rand(), e);
}

TEST(BoardIds, ConcurrentBoardsAreEachValid) {
    constexpr int kThreads = 4, kBoards = 8;
    // Sized before the threads start and never resized while they run. Each thread writes only to
    // its own results[t], so no lock is needed.
    std::vector<std::vector<std::vector<int>>> results(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &results] {
            for (int i = 0; i < kBoards; ++i) {
                BoardConfiguration b;
                FiducidalMarkers::createBoardImage({32, 32}, 7, 0, b);
                results[t].push_back(idsOf(b));
            }
        });
    // All threads must have finished before their results are read.
    for (auto& th : threads) th.join();
    std::set<std::vector<int>> orders;
    for (const auto& perThread : results)
        for (const auto& ids : perThread) {
            EXPECT_EQ(sorted(ids), allIdsBut({}));
            orders.insert(ids);
        }
    // Equal orders collapse in the set, so its size is 4 * 8 = 32 only if every board, on whatever
    // thread, got a different order.
    EXPECT_EQ(orders.size(), static_cast<size_t>(kThreads * kBoards)) << "two calls shared a sequence";
}

// ---------------------------------------------------------------------------
// BoardConfiguration

TEST(BoardConfigurationFile, RoundTripThroughYamlXmlAndCompressedFiles) {
    TempDir dir;
    BoardConfiguration generated;
    FiducidalMarkers::createBoardImage_Frame({4, 3}, 35, 7, generated, false);
    // Covers the units METERS, PIX and NONE, and an empty marker list. Each record overwrites the
    // files of the one before, so saving must replace old content.
    for (const BoardConfiguration& original : {sampleLayout(), generated, BoardConfiguration()})
        for (const char* name : {"board.yml", "board.yaml", "board.xml", "board.yml.gz"}) {
            SCOPED_TRACE(name);
            original.saveToFile(dir.file(name));
            BoardConfiguration read(dir.file(name));
            expectSameLayout(read, original);
            // Starts with entries already in it, so the comparison fails if reading appends
            // instead of replacing.
            BoardConfiguration again = sampleLayout();
            again.readFromFile(dir.file(name));
            expectSameLayout(again, original);
        }
}

TEST(BoardConfigurationFile, BadFilesThrowAndLeaveTheRecordUnchanged) {
    TempDir dir;
    const struct Case {
        const char* what;
        std::string text;  // empty: no file at all
    } cases[] = {
        {"missing file", ""},
        {"not YAML", "%YAML:1.0\nmarkers: [ {{{ \n"},
        {"no unit", "%YAML:1.0\nmarkers: []\n"},
        {"unit out of range", "%YAML:1.0\nmInfoType: 5\nmarkers: []\n"},
        {"unit not a number", "%YAML:1.0\nmInfoType: pixels\nmarkers: []\n"},
        {"no markers", "%YAML:1.0\nmInfoType: 0\n"},
        {"markers not a list", "%YAML:1.0\nmInfoType: 0\nmarkers: 3\n"},
        {"marker without id", "%YAML:1.0\nmInfoType: 0\nmarkers:\n  - { corners: [] }\n"},
        {"id not an integer", "%YAML:1.0\nmInfoType: 0\nmarkers:\n  - { id: 1.5, corners: [] }\n"},
        {"no corners", "%YAML:1.0\nmInfoType: 0\nmarkers:\n  - { id: 4 }\n"},
        {"corner of two numbers", "%YAML:1.0\nmInfoType: 0\nmarkers:\n  - { id: 4, corners: [ [ 1, 2 ] ] }\n"},
        {"corner not numbers", "%YAML:1.0\nmInfoType: 0\nmarkers:\n  - { id: 4, corners: [ [ a, b, c ] ] }\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // absent.yml is never written in this directory, while bad.yml is overwritten by each
        // case.
        const std::string path = c.text.empty() ? dir.file("absent.yml") : dir.write("bad.yml", c.text);
        BoardConfiguration b = sampleLayout();
        std::string message;
        try {
            b.readFromFile(path);
            ADD_FAILURE() << "no exception";
        } catch (const cv::Exception& e) {
            // The same code and function name are expected whatever went wrong, including text
            // that OpenCV's own parser rejects.
            EXPECT_EQ(e.code, cv::Error::StsError);
            EXPECT_EQ(e.func, "BoardConfiguration::readFromFile");
            EXPECT_NE(e.err.find(path), std::string::npos) << e.err;
            // Kept so that the constructor's error can be compared word for word with this one.
            message = e.err;
        }
        // Several cases have a valid unit before the faulty marker, so a unit stored as soon as it
        // is read would show up here.
        expectSameLayout(b, sampleLayout());
        // The constructor that reads the file fails as readFromFile does.
        expectThrows([&] { BoardConfiguration{path}; }, cv::Error::StsError, message,
                     "BoardConfiguration::readFromFile");
    }
    // Integers are accepted as coordinates.
    BoardConfiguration b(
        dir.write("ints.yml", "%YAML:1.0\nmInfoType: 0\nmarkers:\n  - { id: 4, corners: [ [ 1, 2, 0 ] ] }\n"));
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0][0], cv::Point3f(1, 2, 0));
}

TEST(BoardConfigurationFile, UnwritablePathThrows) {
    // Relies on the directory not existing, since the file can't then be created.
    expectThrows([] { sampleLayout().saveToFile("/nonexistent-dir/board.yml"); }, cv::Error::StsError,
                 "cannot write board file '/nonexistent-dir/board.yml'", "BoardConfiguration::saveToFile");
}

TEST(BoardConfigurationRecord, LookupsAndIdLists) {
    const BoardConfiguration b = sampleLayout();
    EXPECT_TRUE(b.isExpressedInMeters());
    EXPECT_FALSE(b.isExpressedInPixels());
    EXPECT_EQ(b.getIndexOfMarkerId(17), 0);
    EXPECT_EQ(b.getIndexOfMarkerId(1023), 1);
    EXPECT_EQ(b.getIndexOfMarkerId(0), 2);
    EXPECT_EQ(b.getIndexOfMarkerId(5), -1);
    // Comparing addresses shows that the result refers to the entry inside the record and isn't a
    // copy, so it must not outlive b.
    EXPECT_EQ(&b.getMarkerInfo(1023), &b[1]);
    expectThrows([&] { b.getMarkerInfo(5); }, cv::Error::StsBadArg, "the board has no marker with id 5",
                 "BoardConfiguration::getMarkerInfo");

    // The 99 tells the modes apart: the default and true append to what is there, giving 4 and
    // then 7 ids, while false clears the list first and leaves 3.
    std::vector<int> ids = {99};
    b.getIdList(ids);
    EXPECT_EQ(ids, (std::vector<int>{99, 17, 1023, 0}));
    b.getIdList(ids, true);
    EXPECT_EQ(ids.size(), 7u);
    b.getIdList(ids, false);
    EXPECT_EQ(ids, (std::vector<int>{17, 1023, 0}));

    BoardConfiguration none;
    EXPECT_EQ(none.mInfoType, BoardConfiguration::NONE);
    EXPECT_FALSE(none.isExpressedInMeters());
    EXPECT_FALSE(none.isExpressedInPixels());
    // Id 0 is a real marker id, so an empty record must answer -1 for it, not 0, which would be a
    // valid index.
    EXPECT_EQ(none.getIndexOfMarkerId(0), -1);
    EXPECT_EQ(MarkerInfo().id, -1);
    EXPECT_TRUE(MarkerInfo(7).empty());
}
