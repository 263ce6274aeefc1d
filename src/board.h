#ifndef VELMO_BOARD_H
#define VELMO_BOARD_H

/// \file
/// Board layouts of the classic interface: BoardConfiguration and its
/// MarkerInfo entries, read from and written to board files.

#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace velmo {

/**
 * One marker of a board: its id and the 3-D coordinates of its four corners
 * (top-left, top-right, bottom-right, bottom-left of the marker as drawn) in
 * the plane of the board, Z = 0.
 */
struct MarkerInfo : public std::vector<cv::Point3f> {
    /// An entry without corners, id -1.
    MarkerInfo() = default;
    /// An entry of the given id without corners.
    explicit MarkerInfo(int _id) : id(_id) {}
    /// A copy of the id and corners of `MI`.
    MarkerInfo(const MarkerInfo& MI) = default;
    /// Takes the id and corners of `MI`.
    MarkerInfo& operator=(const MarkerInfo& MI) = default;

    /// Marker id (0 to 1023). A default-constructed entry holds -1.
    int id = -1;
};

/**
 * The layout of a board: one MarkerInfo per marker, in row-major order of
 * the board, and the unit of the corner coordinates.
 *
 * Files: saveToFile writes the layout through cv::FileStorage, YAML, XML or
 * JSON as the file name's extension says (.yml, .yaml, .xml, .json; .gz
 * compresses); readFromFile reads such files with the library's own bounded
 * parser, not with cv::FileStorage, so that any bytes end in the layout or in
 * a cv::Exception naming the file:
 *
 *   mInfoType: 0        # the unit: -1 none, 0 pixels, 1 metres
 *   markers:
 *     - { id: 817, corners: [ [ -110., -50., 0. ], [ -10., -50., 0. ], ... ] }
 *
 * Errors of these operations are cv::Exception with code cv::Error::StsError
 * (files) or cv::Error::StsBadArg (getMarkerInfo). Not synchronised: like a
 * std::vector, one record is changed by one thread at a time.
 */
class BoardConfiguration : public std::vector<MarkerInfo> {
public:
    /// The unit of the corner coordinates (mInfoType).
    enum MarkerInfoType {
        NONE = -1,  ///< no unit given
        PIX = 0,    ///< pixels of the board image
        METERS = 1  ///< metres
    };

    /// Unit of the corner coordinates, a MarkerInfoType value.
    int mInfoType = NONE;

    /// An empty layout without a unit (mInfoType NONE).
    BoardConfiguration() = default;
    /// Reads the layout from a board file (see readFromFile).
    explicit BoardConfiguration(const std::string& filePath);
    /// A copy of the markers and unit of `T`.
    BoardConfiguration(const BoardConfiguration& T) = default;
    /// Takes the markers and unit of `T`.
    BoardConfiguration& operator=(const BoardConfiguration& T) = default;

    /// Writes the layout, any number of corners per marker; throws
    /// cv::Exception when the file cannot be written.
    void saveToFile(const std::string& sfile) const;
    /// Replaces the layout by the file's; throws cv::Exception on a missing or
    /// malformed file (no integer mInfoType of -1, 0 or 1, no markers
    /// sequence, a marker without an integer id, a corner that is not three
    /// numbers) and then leaves the record unchanged.
    void readFromFile(const std::string& sfile);

    /// True when the corner coordinates are in metres (mInfoType METERS).
    bool isExpressedInMeters() const { return mInfoType == METERS; }
    /// True when the corner coordinates are in pixels (mInfoType PIX).
    bool isExpressedInPixels() const { return mInfoType == PIX; }

    /// Index of the entry with this id, or -1 when the board has no such marker.
    int getIndexOfMarkerId(int id) const;
    /// The entry with this id; throws cv::Exception when the board has none.
    const MarkerInfo& getMarkerInfo(int id) const;
    /// The ids in board order: appended to `ids` when `append` is true,
    /// replacing its contents otherwise.
    void getIdList(std::vector<int>& ids, bool append = true) const;

private:
    void saveToFile(cv::FileStorage& fs) const;
};

}  // namespace velmo

#endif
