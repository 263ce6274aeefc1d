#include "codes/markercode.h"

#include <algorithm>
#include <string>

#include <opencv2/imgproc.hpp>

#include "support/errors.h"

namespace velmo {
namespace detail {

namespace {

// Each data row carries two id bits as one of these 5-bit words (column 0 is
// the word's most significant bit). Any two words differ in at least 3 bits.
constexpr int kRowWords[4] = {0x10, 0x17, 0x09, 0x0e};
constexpr int kGridCells = 7;  // data cells and their border
constexpr int kDataCells = 5;

int rowValue(int id, int row) { return (id >> (8 - 2 * row)) & 3; }
int wordBit(int word, int column) { return (word >> (4 - column)) & 1; }

// More than half of the cell's pixels non-zero. Counted in place: a
// sub-matrix and cv::countNonZero per cell cost more than the counting itself.
bool cellIsWhite(const cv::Mat& grey, int row, int col, int swidth) {
    int nonZero = 0;
    for (int y = row * swidth; y < (row + 1) * swidth; ++y) {
        const uchar* p = grey.ptr<uchar>(y) + col * swidth;
        for (int x = 0; x < swidth; ++x) nonZero += (p[x] != 0);
    }
    return nonZero > (swidth * swidth) / 2;
}

bool borderIsBlack(const cv::Mat& grey, int swidth) {
    for (int y = 0; y < kGridCells; ++y) {
        const bool fullRow = (y == 0 || y == kGridCells - 1);
        const int step = fullRow ? 1 : kGridCells - 1;
        for (int x = 0; x < kGridCells; x += step)
            if (cellIsWhite(grey, y, x, swidth)) return false;
    }
    return true;
}

}  // namespace

cv::Mat markerCode(int id) {
    if (id < 0 || id > 1023)
        VELMO_THROW(cv::Error::StsOutOfRange, "marker ids lie between 0 and 1023, got " + std::to_string(id),
                    "velmo::markerCode");
    cv::Mat bits = cv::Mat::zeros(kDataCells, kDataCells, CV_8UC1);
    for (int y = 0; y < kDataCells; ++y) {
        const int word = kRowWords[rowValue(id, y)];
        for (int x = 0; x < kDataCells; ++x) bits.at<uchar>(y, x) = static_cast<uchar>(wordBit(word, x));
    }
    return bits;
}

int identifyMarkerView(const cv::Mat& in, int& nRotations) {
    // Not a canonical view: never sample cells of a non-square or tiny image.
    if (in.rows != in.cols || in.rows < kGridCells) return -1;
    cv::Mat grey;
    if (in.type() == CV_8UC1)
        grey = in;  // binarised in place, in the caller's view
    else
        cv::cvtColor(in, grey, cv::COLOR_BGR2GRAY);
    cv::threshold(grey, grey, 125, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    return identifyBinarisedView(grey, nRotations);
}

int identifyBinarisedView(const cv::Mat& grey, int& nRotations) {
    const int swidth = grey.rows / kGridCells;
    // The border is checked first: most candidates fail here, cheaply.
    if (!borderIsBlack(grey, swidth)) return -1;

    cv::Mat bits = cv::Mat::zeros(kDataCells, kDataCells, CV_8UC1);
    for (int y = 0; y < kDataCells; ++y)
        for (int x = 0; x < kDataCells; ++x)
            if (cellIsWhite(grey, y + 1, x + 1, swidth)) bits.at<uchar>(y, x) = 1;

    cv::Mat rotations[4];
    rotations[0] = bits;
    int bestDist = rowWordMismatches(rotations[0]);
    int bestRotation = 0;
    for (int i = 1; i < 4; ++i) {
        rotations[i] = turnedCells(rotations[i - 1]);
        const int dist = rowWordMismatches(rotations[i]);
        if (dist < bestDist) {
            bestDist = dist;
            bestRotation = i;
        }
    }
    nRotations = bestRotation;
    if (bestDist != 0) return -1;

    const cv::Mat& best = rotations[bestRotation];
    int id = 0;
    for (int y = 0; y < kDataCells; ++y) {
        id <<= 1;
        if (best.at<uchar>(y, 1)) id |= 1;
        id <<= 1;
        if (best.at<uchar>(y, 3)) id |= 1;
    }
    return id;
}

cv::Mat turnedCells(const cv::Mat& in) {
    cv::Mat out = in.clone();
    const int n = in.rows;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) out.at<uchar>(i, j) = in.at<uchar>(n - 1 - j, i);
    return out;
}

int rowWordMismatches(const cv::Mat& bits) {
    int total = 0;
    for (int y = 0; y < kDataCells; ++y) {
        int rowMin = 100000;
        for (int word : kRowWords) {
            int diff = 0;
            for (int x = 0; x < kDataCells; ++x) diff += (bits.at<uchar>(y, x) != wordBit(word, x));
            rowMin = std::min(rowMin, diff);
        }
        total += rowMin;
    }
    return total;
}

}  // namespace detail
}  // namespace velmo
