/*
 * Checks that FiducidalMarkers turns an id into a 5 x 5 bit matrix and reads the id back from a
 * picture of the marker. The helpers prepare the input: viewOf enlarges the 7 x 7 cells to a pixel
 * view, turned rotates it, and expectThrowsCode checks the fields of a thrown cv::Exception. The
 * detection tests then alter cells, border pixels, shape or grey levels and compare the id and
 * nRotations that detect gives. nRotations starts at a negative value, which shows whether detect
 * wrote to it.
 */
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "scene.h"
#include "velmofidmarkers.h"

using velmo::FiducidalMarkers;

namespace {

constexpr int kView = 56;  // the detector's default canonical view, 8 pixels per cell

// Nearest-neighbour scaling keeps cell edges sharp and adds no grey levels. The cells take the
// largest multiple of 7 that fits in side; what is left becomes black padding at the bottom and
// right.
cv::Mat viewOf(const cv::Mat& cells, int side = kView) {
    cv::Mat view;
    cv::resize(cells, view, cv::Size(side / 7 * 7, side / 7 * 7), 0, 0, cv::INTER_NEAREST);
    if (view.rows != side)
        cv::copyMakeBorder(view, view, 0, side - view.rows, 0, side - view.cols, cv::BORDER_CONSTANT, 0);
    return view;
}

// The view turned k quarter turns clockwise.
cv::Mat turned(const cv::Mat& view, int k) {
    // A cv::Mat copy shares its pixels, and detect can write into its view, so the clone keeps the
    // caller's view upright for the next k.
    cv::Mat out = view.clone();
    for (int i = 0; i < k; ++i) cv::rotate(out, out, cv::ROTATE_90_CLOCKWISE);
    return out;
}

void expectThrowsCode(const std::function<void()>& f, int code, const std::string& msg, const std::string& func) {
    try {
        f();
        // Reached only when f returns normally. An exception of another type is not caught here
        // and is left to GoogleTest.
        ADD_FAILURE() << "no exception";
    } catch (const cv::Exception& e) {
        EXPECT_EQ(e.code, code);
        EXPECT_EQ(e.err, msg);
        EXPECT_EQ(e.func, func);
    }
}

}  // namespace

TEST(MarkerCode, BitMatrixMatchesTheRowWordsForEveryId) {
    for (int id = 0; id < 1024; ++id) {
        cv::Mat bits = FiducidalMarkers::getMarkerMat(id);
        ASSERT_EQ(bits.type(), CV_8UC1);
        ASSERT_EQ(bits.size(), cv::Size(5, 5));
        ASSERT_EQ(cv::norm(bits, velmo_test::codeBits(id), cv::NORM_INF), 0) << id;
    }
}

TEST(MarkerCode, BitMatrixExamples) {
    // An id has ten bits, two per row with the top row highest, and each pair picks one of these
    // four words. 341 is 01 01 01 01 01, so w1 fills the matrix; 512 is 10 00 00 00 00, so w2
    // stands in the top row alone.
    const std::vector<uchar> w0 = {1, 0, 0, 0, 0}, w1 = {1, 0, 1, 1, 1}, w2 = {0, 1, 0, 0, 1}, w3 = {0, 1, 1, 1, 0};
    struct Case {
        int id;
        std::vector<uchar> first, middle, last;
    } cases[] = {{0, w0, w0, w0},   {1, w0, w0, w1},   {2, w0, w0, w2},   {3, w0, w0, w3},
                 {341, w1, w1, w1}, {512, w2, w0, w0}, {1023, w3, w3, w3}};
    for (const auto& c : cases) {
        cv::Mat bits = FiducidalMarkers::getMarkerMat(c.id);
        EXPECT_EQ(std::vector<uchar>(bits.ptr(0), bits.ptr(0) + 5), c.first) << c.id;
        for (int y = 1; y <= 3; ++y) EXPECT_EQ(std::vector<uchar>(bits.ptr(y), bits.ptr(y) + 5), c.middle) << c.id;
        EXPECT_EQ(std::vector<uchar>(bits.ptr(4), bits.ptr(4) + 5), c.last) << c.id;
    }
}

TEST(MarkerCode, BitMatrixRejectsIdsOutsideTheRange) {
    for (int id : {-1, 1024, -1000000, 5000})
        expectThrowsCode([id] { FiducidalMarkers::getMarkerMat(id); }, 9189, "Invalid marker id",
                         "FiducidalMarkers::getMarkerMat");
}

TEST(MarkerCode, EveryIdIsIdentifiedInAllFourQuarterTurns) {
    for (int id = 0; id < 1024; ++id) {
        cv::Mat view = viewOf(velmo_test::codeCells(id));
        for (int k = 0; k < 4; ++k) {
            int nRotations = -7;
            cv::Mat v = turned(view, k);
            ASSERT_EQ(FiducidalMarkers::detect(v, nRotations), id) << "id " << id << " k " << k;
            // 1023 is unchanged by a half turn, so the lowest rotation wins.
            const int expected = (id == 1023) ? (k % 2) : (4 - k) % 4;
            // nRotations is the number of clockwise quarter turns that bring the view upright
            // again: k = 1 needs 3 more. For id 1023 one turn is enough at k = 1, and k = 2 needs
            // none.
            ASSERT_EQ(nRotations, expected) << "id " << id << " k " << k;
        }
    }
}

TEST(MarkerCode, OneWrongCellIsNotCorrected) {
    // Id 255 with data cell (0, 3) inverted is id 1022 after a half turn.
    cv::Mat cells = velmo_test::codeCells(255);
    // Data cell (r, c) lies at (r + 1, c + 1) because of the border. Row 10000 becomes 10010,
    // which a half turn makes the last row, 01001; the other four rows read 01110 either way. That
    // is 11 11 11 11 10, or 1022.
    cells.at<uchar>(1, 4) = 255 - cells.at<uchar>(1, 4);
    int nRotations = -1;
    EXPECT_EQ(FiducidalMarkers::detect(viewOf(cells), nRotations), 1022);
    EXPECT_EQ(nRotations, 2);

    // Elsewhere a single wrong cell is rejected.
    cv::Mat other = velmo_test::codeCells(100);
    // Id 100 is 00 01 10 01 00, so its middle row 01001 becomes 01101, which is none of the four
    // words.
    other.at<uchar>(3, 3) = 255 - other.at<uchar>(3, 3);
    EXPECT_EQ(FiducidalMarkers::detect(viewOf(other), nRotations), -1);
}

TEST(MarkerCode, UniformDataAreaIsRejectedWithRotationZero) {
    for (uchar level : {0, 255}) {
        cv::Mat cells = cv::Mat::zeros(7, 7, CV_8UC1);
        cells(cv::Rect(1, 1, 5, 5)).setTo(level);
        cv::Mat view = viewOf(cells);
        view.at<uchar>(27, 27) = 255 - level;  // one odd pixel so the view has two levels
        int nRotations = -1;
        EXPECT_EQ(FiducidalMarkers::detect(view, nRotations), -1);
        // The border is black and passes, so this failure does set nRotations, unlike a rejected
        // border.
        EXPECT_EQ(nRotations, 0);
    }
}

TEST(MarkerCode, BorderCellExactlyHalfWhiteCountsAsBlack) {
    for (int whitePixels : {32, 33}) {
        cv::Mat view = viewOf(velmo_test::codeCells(77));
        // The first 32 pixels fill rows 0 to 3 of the cell, exactly half of its 64; the 33rd
        // starts row 4 and tips the cell to white.
        for (int i = 0; i < whitePixels; ++i) view.at<uchar>(i / 8, i % 8) = 255;  // cell (0, 0) is 8 x 8
        int nRotations = -5;
        const int id = FiducidalMarkers::detect(view, nRotations);
        if (whitePixels == 32) {
            EXPECT_EQ(id, 77);
        } else {
            EXPECT_EQ(id, -1);
            EXPECT_EQ(nRotations, -5) << "a rejected border must not touch nRotations";
        }
    }
}

TEST(MarkerCode, PixelsBeyondSevenCellsAreIgnored) {
    cv::Mat view = viewOf(velmo_test::codeCells(600), 60);  // cells of 8 pixels, 4 spare rows and columns
    view(cv::Rect(56, 0, 4, 60)).setTo(255);
    view(cv::Rect(0, 56, 60, 4)).setTo(255);
    int nRotations = -1;
    EXPECT_EQ(FiducidalMarkers::detect(view, nRotations), 600);
    EXPECT_EQ(nRotations, 0);
}

TEST(MarkerCode, ViewsThatAreNotSquareOrTooSmallAreRejectedUntouched) {
    // In turn: one column too many, less than one pixel per cell, and no pixels at all.
    const cv::Mat views[] = {cv::Mat(56, 57, CV_8UC1, cv::Scalar(255)), cv::Mat(6, 6, CV_8UC1, cv::Scalar(255)),
                             cv::Mat(0, 0, CV_8UC1)};
    for (const auto& v : views) {
        cv::Mat copy = v.clone();
        int nRotations = -3;
        EXPECT_EQ(FiducidalMarkers::detect(copy, nRotations), -1);
        EXPECT_EQ(nRotations, -3);
        if (!v.empty()) {
            EXPECT_EQ(cv::norm(copy, v, cv::NORM_INF), 0);
        }
    }
}

TEST(MarkerCode, GreyViewIsBinarisedInPlaceColourViewIsNot) {
    cv::Mat cells = velmo_test::codeCells(5);
    cv::Mat grey = viewOf(cells) * (190.0 / 255) + 30;  // levels 30 and 220
    cv::Mat colour;
    cv::cvtColor(grey, colour, cv::COLOR_GRAY2BGR);
    // A plain assignment would share pixels with colour, and the comparison below could never
    // fail.
    const cv::Mat colourBefore = colour.clone();
    int nRotations = -1;
    EXPECT_EQ(FiducidalMarkers::detect(colour, nRotations), 5);
    EXPECT_EQ(cv::norm(colour, colourBefore, cv::NORM_INF), 0);
    EXPECT_EQ(FiducidalMarkers::detect(grey, nRotations), 5);
    EXPECT_EQ(cv::norm(grey, viewOf(cells), cv::NORM_INF), 0);
}
