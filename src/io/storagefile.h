// Reading of the YAML, XML and JSON files that cv::FileStorage writes, without
// handing the file's bytes to cv::FileStorage.
//
// OpenCV's own parser crashes, throws std::length_error or loops forever on a
// few malformed bytes. The readers of this library therefore parse files with
// maintained, fuzzed parsers (libyaml, pugixml, nlohmann::json) into a small
// tree with the value types cv::FileStorage gives (integer, real, string,
// sequence, map), and read their few keys from that tree. cv::FileStorage is
// still used for writing. Every file is read whole within fixed limits (size
// of the file and of its decompressed text, depth of nesting), so reading
// takes time proportional to at most those limits.
//
// Internal to the library: not installed.
#ifndef VELMO_STORAGEFILE_H
#define VELMO_STORAGEFILE_H

#include <cstddef>
#include <opencv2/core.hpp>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace velmo {
namespace storage {

/// Largest file (and largest decompressed text of a .gz file) that is read.
/// Calibration files and board layouts are a few kilobytes to a megabyte.
constexpr std::size_t kMaxFileBytes = 16u << 20;
/// Deepest nesting of sequences and maps that is accepted.
constexpr int kMaxDepth = 64;

/// Why a file could not be read; the readers turn it into their cv::Exception.
struct FileError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
/// The file exists but cannot be opened (permissions, for example).
struct OpenError : FileError {
    using FileError::FileError;
};

/**
 * One value of a storage file, typed as cv::FileStorage types it: a plain
 * (unquoted) token that reads as a number is Int or Real by OpenCV's rule
 * (digits followed by '.', 'e' or 'E' make a real), anything else a String.
 * None is a present key without a value (an empty XML element, a YAML key
 * with nothing after it).
 */
struct Node {
    enum Kind { None, Int, Real, String, Seq, Map };
    Kind kind = None;
    int integer = 0;
    double real = 0;
    std::string text;
    /// Elements of a Seq (names empty) or entries of a Map, in file order.
    std::vector<std::pair<std::string, Node>> items;

    bool isNumber() const { return kind == Int || kind == Real; }
    /// The value as a double (for Int and Real; 0 otherwise).
    double number() const { return kind == Int ? integer : kind == Real ? real : 0.0; }
    /// The first entry named `key` of a Map, or nullptr (also when not a Map).
    const Node* find(const std::string& key) const;
};

enum class Presence { Absent, Present };

/**
 * Reads and parses the file at `path`: YAML (starting "%YAML"), JSON
 * (starting "{") or XML (starting "<?xml", root element opencv_storage),
 * recognised by the first bytes as cv::FileStorage recognises them; a name
 * ending ".gz" is decompressed first. Returns the top-level map of the first
 * document. Sets `presence` to Absent and returns an empty map when no file
 * of that name exists. Throws FileError for anything else that cannot be read.
 */
Node readFile(const std::string& path, Presence& presence);

/**
 * The matrix that cv::FileStorage reads from `node` (a map with rows, cols,
 * dt and data, as written for a cv::Mat): element type and channels from dt
 * ("d", "f", "i", "s", "w", "u", "c", optionally preceded by a channel count
 * 1 to 4), values converted as cv::FileStorage converts them. Throws FileError
 * for any other node.
 */
cv::Mat readMatrix(const Node& node);

/// The bytes of the file at `path` (".gz" decompressed) within the size
/// limit. Throws OpenError or FileError.
std::string readBytes(const std::string& path);

/// The top node of the first document of YAML `text`, OpenCV's "%YAML:1.x"
/// first line allowed but not needed, within the same limits as readFile.
/// Throws FileError.
Node parseYamlText(std::string text);

/// Types a plain token as cv::FileStorage does (see Node); exposed for tests.
Node scalarFromToken(const std::string& token);

}  // namespace storage
}  // namespace velmo

#endif
