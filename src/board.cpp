// Board layouts: the layout file (YAML or XML through cv::FileStorage) and
// the look-ups by id.
#include "board.h"

#include <fstream>
#include <string>

#include "detail/errors.h"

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

bool isNumber(const cv::FileNode& n) { return n.isInt() || n.isReal(); }

// A present sequence; XML stores an empty one as an empty element, which
// reads back as a present node of no type.
bool isSequence(const cv::FileNode& n) { return n.isSeq() || (n.isNone() && !n.empty()); }

}  // namespace

BoardConfiguration::BoardConfiguration(const std::string& filePath) { readFromFile(filePath); }

void BoardConfiguration::saveToFile(const std::string& sfile) const {
    cv::FileStorage fs;
    try {
        fs.open(sfile, cv::FileStorage::WRITE);
    } catch (const cv::Exception&) {
        // OpenCV refuses some names (no extension it knows) by throwing.
    }
    if (!fs.isOpened()) boardFileError("cannot write board file '" + sfile + "'", "BoardConfiguration::saveToFile");
    saveToFile(fs);
    fs.release();
}

void BoardConfiguration::saveToFile(cv::FileStorage& fs) const {
    fs.writeComment("Board layout: unit (-1 none, 0 pixels, 1 metres) and, per marker, its id and corners "
                    "(top-left, top-right, bottom-right, bottom-left as printed).");
    fs << "mInfoType" << mInfoType;
    fs << "markers" << "[";
    for (const MarkerInfo& info : *this) {
        fs << "{" << "id" << info.id << "corners" << "[";
        for (const cv::Point3f& p : info) fs << p;
        fs << "]" << "}";
    }
    fs << "]";
}

void BoardConfiguration::readFromFile(const std::string& sfile) {
    const char* const function = "BoardConfiguration::readFromFile";
    // Checked here first so that a missing file is one clear error, without
    // OpenCV's own log line.
    if (!std::ifstream(sfile).good()) boardFileError("cannot open board file '" + sfile + "'", function);
    cv::FileStorage fs;
    try {
        fs.open(sfile, cv::FileStorage::READ);
    } catch (const cv::Exception& e) {
        boardFileError("malformed board file '" + sfile + "': " + e.err, function);
    }
    if (!fs.isOpened()) boardFileError("cannot open board file '" + sfile + "'", function);
    // Read into a scratch record, so that a bad file leaves this one unchanged.
    BoardConfiguration read;
    try {
        read.readFromFile(fs);
    } catch (const cv::Exception& e) {
        boardFileError("malformed board file '" + sfile + "': " + e.err, function);
    }
    *this = std::move(read);
}

void BoardConfiguration::readFromFile(cv::FileStorage& fs) {
    const char* const function = "BoardConfiguration::readFromFile";
    const cv::FileNode type = fs["mInfoType"];
    if (!type.isInt()) boardFileError("no integer mInfoType", function);
    const int unit = static_cast<int>(type);
    if (unit != NONE && unit != PIX && unit != METERS)
        boardFileError("mInfoType " + std::to_string(unit) + " is not -1, 0 or 1", function);
    const cv::FileNode markers = fs["markers"];
    if (!isSequence(markers)) boardFileError("no markers sequence", function);

    clear();
    mInfoType = unit;
    for (const cv::FileNode& m : markers) {
        const std::string where = "marker " + std::to_string(size());
        if (!m.isMap() || !m["id"].isInt()) boardFileError(where + " has no integer id", function);
        MarkerInfo info(static_cast<int>(m["id"]));
        const cv::FileNode corners = m["corners"];
        if (!isSequence(corners)) boardFileError(where + " has no corners sequence", function);
        for (const cv::FileNode& c : corners) {
            if (!c.isSeq() || c.size() != 3 || !isNumber(c[0]) || !isNumber(c[1]) || !isNumber(c[2]))
                boardFileError(where + " has a corner that is not three numbers", function);
            info.emplace_back(static_cast<float>(c[0]), static_cast<float>(c[1]), static_cast<float>(c[2]));
        }
        push_back(std::move(info));
    }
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
