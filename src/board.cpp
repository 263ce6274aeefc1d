// Board layouts: the layout file (composed by cv::FileStorage, written
// staged, read by boardfile.h's own parser) and the look-ups by id.
#include "board.h"

#include <string>

#include "io/boardfile.h"
#include "io/stagedwrite.h"
#include "support/errors.h"

namespace velmo {

// Layout files:
//
//   mInfoType: 0            # -1 no unit, 0 pixels, 1 metres
//   markers:
//     - { id: 817, corners: [ [ -110., -50., 0. ], [ -10., -50., 0. ], ... ] }

namespace {

[[noreturn]] void boardFileError(const std::string& message, const char* function) {
    VELMO_THROW(cv::Error::StsError, message, function);
}

}  // namespace

BoardConfiguration::BoardConfiguration(const std::string& filePath) { readFromFile(filePath); }

void BoardConfiguration::saveToFile(const std::string& sfile) const {
    // Written staged and checked (io/stagedwrite.h): a failed write leaves an earlier file as it was.
    try {
        detail::writeStorageStaged(sfile, [this](cv::FileStorage& fs) { saveToFile(fs); });
    } catch (const detail::StagedWriteError& e) {
        boardFileError("cannot write board file '" + sfile + "'" + (e.opening ? "" : std::string(": ") + e.what()),
                       "BoardConfiguration::saveToFile");
    }
}

void BoardConfiguration::saveToFile(cv::FileStorage& fs) const {
    fs.writeComment(
        "Board layout: unit (-1 none, 0 pixels, 1 metres) and, per marker, its id and corners "
        "(top-left, top-right, bottom-right, bottom-left as printed).");
    fs << "mInfoType" << mInfoType;
    fs << "markers"
       << "[";
    for (const MarkerInfo& info : *this) {
        fs << "{"
           << "id" << info.id << "corners"
           << "[";
        for (const cv::Point3f& p : info) fs << p;
        fs << "]"
           << "}";
    }
    fs << "]";
}

void BoardConfiguration::readFromFile(const std::string& sfile) {
    // Parsed without cv::FileStorage, which can crash or hang on a few bad
    // bytes (see io/boardfile.h); a bad file leaves this record unchanged.
    const detail::BoardFile file = detail::readBoardFile(sfile);
    BoardConfiguration read;
    read.mInfoType = file.unit;
    for (const detail::BoardFileMarker& m : file.markers) {
        read.emplace_back(m.id);
        read.back().assign(m.corners.begin(), m.corners.end());
    }
    *this = std::move(read);
}

int BoardConfiguration::getIndexOfMarkerId(int id) const {
    for (size_t i = 0; i < size(); ++i)
        if ((*this)[i].id == id) return static_cast<int>(i);
    return -1;
}

const MarkerInfo& BoardConfiguration::getMarkerInfo(int id) const {
    const int index = getIndexOfMarkerId(id);
    if (index < 0)
        VELMO_THROW(cv::Error::StsBadArg, "the board has no marker with id " + std::to_string(id),
                    "BoardConfiguration::getMarkerInfo");
    return (*this)[index];
}

void BoardConfiguration::getIdList(std::vector<int>& ids, bool append) const {
    if (!append) ids.clear();
    ids.reserve(ids.size() + size());
    for (const MarkerInfo& info : *this) ids.push_back(info.id);
}

}  // namespace velmo
