#ifndef VELMO_VELMOFIDMARKERS_H
#define VELMO_VELMOFIDMARKERS_H

/// \file
/// FiducidalMarkers: marker codes and marker and board images of the classic interface.

#include <vector>

#include <opencv2/core.hpp>

#include "board.h"

namespace velmo {

/**
 * The marker code: a marker is a 7 x 7 grid of cells whose outer ring is
 * black; the inner 5 x 5 cells carry the id (0 to 1023), two id bits per
 * row, each row written as one of four 5-bit words. White cell = bit 1.
 *
 * All operations are static and keep no state; identification may run in
 * several threads at once. The board operations draw from a random generator
 * of their own and are safe to call concurrently.
 */
class FiducidalMarkers {
public:
    /**
     * Bit matrix of an id: 5 x 5 CV_8UC1, element (y, x) is 1 for a white
     * data cell. Throws cv::Exception code 9189 for an id outside 0 to 1023.
     */
    static cv::Mat getMarkerMat(int id);

    /**
     * Identifies a square canonical view (8-bit grey, or BGR colour).
     * Returns the id or -1; on success nRotations (0 to 3) is the number of
     * clockwise quarter turns that bring the view into reference orientation.
     * A single-channel view is binarised in place. A view that is not square,
     * or whose side is below 7 pixels, gives -1 without sampling any cell.
     */
    static int detect(const cv::Mat& in, int& nRotations);

    /**
     * A size x size CV_8UC1 image of marker `id` (black 0, white 255); with
     * addWaterMark the id is written as "#<id>" in grey 30 in the bottom border.
     * Cells are size / 7 pixels from the top-left corner; the bottom and right
     * border take the rest, so they are wider than a cell unless size is a
     * multiple of 7.
     * Throws cv::Exception code 9004 for an id outside 0 to 1023 and for a
     * size below 7 pixels.
     */
    static cv::Mat createMarkerImage(int id, int size, bool addWaterMark = true);

    /*
     * Boards. Each board is a white CV_8UC1 image of markers of MarkerSize
     * pixels (drawn with their "#<id>" label) with random distinct ids, never
     * one of *excludedIds (ids 0 to 1023; null for none). Corners are stored
     * in pixels of the board image, Z = 0, top-left, top-right, bottom-right,
     * bottom-left per marker, markers in row-major order; TInfo.mInfoType
     * becomes PIX. The ids come from a generator local to each call, so the
     * board operations are safe to call concurrently.
     *
     * Errors (cv::Exception), all raised before TInfo gains or loses an entry:
     *   8888  more ids needed than remain after the exclusions;
     *   9004  MarkerSize below 7, or an excluded id outside 0 to 1023;
     *   cv::Error::StsBadArg  a grid dimension below 1, a negative MarkerDistance, or a
     *                         board image side above 2^30 pixels.
     */

    /// A grid of gridSize.width x gridSize.height markers, MarkerDistance
    /// pixels apart. TInfo is replaced by the layout, corners relative to the
    /// board centre (width / 2, height / 2 of the image).
    static cv::Mat createBoardImage(cv::Size gridSize, int MarkerSize, int MarkerDistance, BoardConfiguration& TInfo,
                                    std::vector<int>* excludedIds = nullptr);

    /// A chessboard of gridSize squares of MarkerSize pixels with markers where
    /// x + y is even. The layout is appended to TInfo; corners relative to the
    /// centre when centerData, else to the top-left image corner. A 1 x 1
    /// chessboard throws code 999.
    static cv::Mat createBoardImage_ChessBoard(cv::Size gridSize, int MarkerSize, BoardConfiguration& TInfo,
                                               bool centerData = true, std::vector<int>* excludedIds = nullptr);

    /// Markers on the outer ring of a gridSize grid laid out as the grid
    /// board. The layout is appended to TInfo; corners relative to the centre
    /// when centerData, else to the top-left image corner. It asks for
    /// 4 * width * height ids, so at most 16 x 16 (fewer with exclusions).
    static cv::Mat createBoardImage_Frame(cv::Size gridSize, int MarkerSize, int MarkerDistance,
                                          BoardConfiguration& TInfo, bool centerData = true,
                                          std::vector<int>* excludedIds = nullptr);

private:
    static std::vector<int> getListOfValidMarkersIds_random(int nMarkers, std::vector<int>* excluded);
    static cv::Mat rotate(const cv::Mat& in);
    static int hammDistMarker(cv::Mat bits);
    static int analyzeMarkerImage(cv::Mat& grey, int& nRotations);
};

}  // namespace velmo

#endif
