// Telling camera file layouts apart and the entry points of camerafile.h.
#include <charconv>
#include <cmath>
#include <fstream>

#include "support/errors.h"
#include "io/camerafiles.h"

namespace velmo {

namespace io {

// NaN and infinities get their YAML spellings. For finite values, 640 prints as "640" and becomes
// "640.", while 0.5 and 1e+30 already read as reals and stay as they are.
std::string numberText(double v) {
    if (std::isnan(v)) return ".nan";
    if (std::isinf(v)) return v > 0 ? ".inf" : "-.inf";
    char text[40];
    // Without a precision argument to_chars writes the shortest text that reads back exactly, at
    // most 24 characters for a double, so the buffer suffices. It adds no terminator, hence the
    // string is built from the end pointer.
    const auto end = std::to_chars(text, text + sizeof text, v).ptr;
    std::string s(text, end);
    // A plain integer would be read as one; a real keeps its point.
    if (s.find_first_of(".e") == std::string::npos) s += ".";
    return s;
}

// `node` may be null, as when a key was not found; `what` then names the missing item in the
// error.
double numberOf(const storage::Node* node, const std::string& what) {
    if (!node) throw LayoutError("no " + what);
    if (!node->isNumber()) throw LayoutError(what + " is not a number");
    return node->number();
}

std::vector<double> numbersOf(const storage::Node* node, const std::string& what) {
    if (!node) throw LayoutError("no " + what);
    if (node->kind != storage::Node::Seq) throw LayoutError(what + " is not a list");
    std::vector<double> values;
    // Flattening keeps row order: [[1, 2], [3, 4]] gives 1, 2, 3, 4. Plain numbers and inner lists
    // may be mixed, and an inner element that is not a number throws.
    for (const auto& item : node->items) {
        if (item.second.kind == storage::Node::Seq)
            for (const auto& inner : item.second.items) values.push_back(numberOf(&inner.second, what + " element"));
        else
            values.push_back(numberOf(&item.second, what + " element"));
    }
    return values;
}

namespace {

cv::Size imageSizeOf(const storage::Node& root) {
    const double w = numberOf(root.find("image_width"), "image_width");
    const double h = numberOf(root.find("image_height"), "image_height");
    // The negated form also refuses NaN, and the upper bound keeps the casts to int below in
    // range. Fractions are cut off by those casts.
    if (!(w >= 1 && w <= 1e6 && h >= 1 && h <= 1e6)) throw LayoutError("image_width or image_height out of range");
    return cv::Size(static_cast<int>(w), static_cast<int>(h));
}

bool startsWith(const std::string& text, const char* prefix) {
    // Skips a UTF-8 byte order mark, which would otherwise hide the prefix. `start` is 3 only when
    // those bytes are present, so it cannot exceed the text's length.
    const size_t start = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    return text.compare(start, std::char_traits<char>::length(prefix), prefix) == 0;
}

struct Classified {
    CameraFileFormat format;
    storage::Node yaml;  // the document, for YAML layouts
    std::string text;
};

// Decides the layout from content, not from the file extension. XML and JSON prefixes mean OpenCV
// and leave `yaml` unfilled; a YAML map is tested for Kalibr, then ROS, and otherwise counts as
// OpenCV; text that is no map can still be COLMAP.
Classified classify(const std::string& path) {
    Classified c{CameraFileFormat::OpenCV, {}, storage::readBytes(path)};
    if (startsWith(c.text, "<?xml") || startsWith(c.text, "{")) return c;
    std::string yamlError;
    try {
        c.yaml = storage::parseYamlText(c.text);
    } catch (const storage::FileError& e) {
        // A parse failure is not final, since the text may be COLMAP's. The reason is kept for the
        // error at the end.
        yamlError = e.what();
    }
    if (c.yaml.kind == storage::Node::Map) {
        c.format = looksLikeKalibr(c.yaml) ? CameraFileFormat::Kalibr
                   : looksLikeRos(c.yaml)  ? CameraFileFormat::Ros
                                           : CameraFileFormat::OpenCV;
        return c;
    }
    if (looksLikeColmap(c.text)) {
        c.format = CameraFileFormat::Colmap;
        return c;
    }
    // An empty yamlError means that the text parsed but its top level is not a map.
    throw LayoutError(yamlError.empty() ? "not a camera file of a known layout (OpenCV, ROS, Kalibr, COLMAP)"
                                        : yamlError);
}

[[noreturn]] void fail(const std::string& path, const std::string& reason, const char* fn) {
    VELMO_THROW(cv::Error::StsParseError, "camera file " + path + ": " + reason, fn);
}

// An OpenCV file: Camera::fromFile reads the standard model; a fisheye file
// carries distortion_model "fisheye".
bool isFisheyeOpenCV(const storage::Node& root) {
    const storage::Node* model = root.find("distortion_model");
    return model && model->kind == storage::Node::String && model->text == "fisheye";
}

Camera readFisheyeOpenCV(const storage::Node& root) {
    const storage::Node* m = root.find("camera_matrix");
    if (!m) throw LayoutError("no camera_matrix");
    const cv::Mat K = storage::readMatrix(*m);
    const storage::Node* d = root.find("distortion_coefficients");
    if (!d) throw LayoutError("no distortion_coefficients");
    cv::Mat D;
    // Converting to double first makes the ptr<double> reads below valid whatever element type the
    // file stored.
    storage::readMatrix(*d).convertTo(D, CV_64F);
    cv::Mat K64;
    K.convertTo(K64, CV_64F);
    // Must come before the Matx33d constructor, which reads nine doubles from the pointer
    // unchecked.
    if (K64.total() != 9) throw LayoutError("camera_matrix is not 3x3");
    Camera c;
    c.matrix = cv::Matx33d(K64.ptr<double>());
    c.distortion.assign(D.ptr<double>(), D.ptr<double>() + D.total());
    c.imageSize = imageSizeOf(root);
    c.model = LensModel::Fisheye;
    return c;
}

std::vector<CameraEntry> readClassified(const std::string& path, Classified& c, CameraFileFormat format) {
    if (format == CameraFileFormat::Auto) format = c.format;
    // An explicit format has to match the detected one, except OpenCV: asking for Ros on a Kalibr
    // file throws, while asking for OpenCV goes on to the fisheye test and Camera::fromFile.
    if (format != c.format && !(format == CameraFileFormat::OpenCV))
        throw LayoutError("the file is not in the layout asked for");
    switch (format) {
        case CameraFileFormat::Ros:
            return readRos(c.yaml);
        case CameraFileFormat::Kalibr:
            return readKalibr(c.yaml);
        case CameraFileFormat::Colmap:
            return readColmap(c.text);
        default:
            break;
    }
    if (c.yaml.kind == storage::Node::Map && isFisheyeOpenCV(c.yaml)) {
        CameraEntry e;
        e.camera = readFisheyeOpenCV(c.yaml);
        return {e};
    }
    CameraEntry e;
    e.camera = Camera::fromFile(path);
    return {e};
}

std::string writeOpenCV(const std::vector<CameraEntry>& cameras) {
    // Also guards the cameras[0] access below against an empty list.
    if (cameras.size() != 1) throw LayoutError("an OpenCV camera file holds one camera");
    const Camera& c = cameras[0].camera;
    std::string t = "%YAML:1.0\n---\n";
    t += "image_width: " + std::to_string(c.imageSize.width) + "\n";
    t += "image_height: " + std::to_string(c.imageSize.height) + "\n";
    t += "camera_matrix: !!opencv-matrix\n   rows: 3\n   cols: 3\n   dt: d\n   data: [";
    for (int i = 0; i < 9; ++i) t += (i ? ", " : " ") + numberText(c.matrix.val[i]);
    std::vector<double> k = c.distortion;
    // A camera without coefficients is written with five zeros, so the matrix in the file is never
    // empty.
    if (k.empty()) k.assign(5, 0.0);
    t += " ]\ndistortion_coefficients: !!opencv-matrix\n   rows: " + std::to_string(k.size()) +
         "\n   cols: 1\n   dt: d\n   data: [";
    for (size_t i = 0; i < k.size(); ++i) t += (i ? ", " : " ") + numberText(k[i]);
    t += " ]\n";
    // "fisheye" is the exact text isFisheyeOpenCV looks for, so a written fisheye camera is read
    // back with that model.
    t += std::string("distortion_model: ") + (c.model == LensModel::Fisheye ? "fisheye" : "standard") + "\n";
    return t;
}

}  // namespace

std::optional<Camera> readOtherLayout(const std::string& path) {
    Classified c{CameraFileFormat::OpenCV, {}, {}};
    try {
        c = classify(path);
    } catch (const storage::FileError&) {
        return std::nullopt;  // the OpenCV reader tells what is wrong with the file
    }
    // Standard OpenCV files are left to the caller. This return also keeps readClassified from
    // reaching its own Camera::fromFile call, which would lead back here.
    if (c.format == CameraFileFormat::OpenCV && !(c.yaml.kind == storage::Node::Map && isFisheyeOpenCV(c.yaml)))
        return std::nullopt;
    try {
        Camera camera = readClassified(path, c, CameraFileFormat::Auto).at(0).camera;
        camera.check();
        return camera;
    } catch (const storage::FileError& e) {
        fail(path, e.what(), "velmo::Camera::fromFile");
    } catch (const cv::Exception& e) {
        // `err` is the bare description, without the code and source position that what() adds, so
        // the new message stays short.
        fail(path, e.err, "velmo::Camera::fromFile");
    }
}

}  // namespace io

CameraFileFormat cameraFileFormat(const std::string& path) {
    try {
        // Only the layout is determined; the camera's values are not read or checked here.
        return io::classify(path).format;
    } catch (const storage::FileError& e) {
        io::fail(path, e.what(), "velmo::cameraFileFormat");
    }
}

// The comparison is exact and case-sensitive: "ros" is accepted, "ROS" throws.
CameraFileFormat cameraFileFormatNamed(const std::string& name) {
    if (name == "auto") return CameraFileFormat::Auto;
    if (name == "opencv") return CameraFileFormat::OpenCV;
    if (name == "ros") return CameraFileFormat::Ros;
    if (name == "kalibr") return CameraFileFormat::Kalibr;
    if (name == "colmap") return CameraFileFormat::Colmap;
    VELMO_THROW(cv::Error::StsBadArg, "camera file format \"" + name + "\": it must be opencv, ros, kalibr or colmap",
                "velmo::cameraFileFormatNamed");
}

std::vector<CameraEntry> readCameraFile(const std::string& path, CameraFileFormat format) {
    try {
        io::Classified c = io::classify(path);
        std::vector<CameraEntry> entries = io::readClassified(path, c, format);
        // Each camera is checked before any is returned, so one invalid entry fails the whole
        // file.
        for (CameraEntry& e : entries) e.camera.check();
        return entries;
    } catch (const storage::FileError& e) {
        io::fail(path, e.what(), "velmo::readCameraFile");
    } catch (const cv::Exception& e) {
        // A parse error is passed on unchanged instead of being wrapped a second time; other
        // OpenCV errors gain the path and become parse errors. What fail throws in the handler
        // above does not enter this one.
        if (e.code == cv::Error::StsParseError) throw;
        io::fail(path, e.err, "velmo::readCameraFile");
    }
}

Camera readCamera(const std::string& path, const std::string& name) {
    const std::vector<CameraEntry> entries = readCameraFile(path);
    // An empty name takes the first camera, and if several share a name the first in file order
    // wins.
    for (const CameraEntry& e : entries)
        if (name.empty() || e.name == name) return e.camera;
    io::fail(path, "no camera named \"" + name + "\"", "velmo::readCamera");
}

void writeCameraFile(const std::string& path, const std::vector<CameraEntry>& cameras, CameraFileFormat format) {
    const char* fn = "velmo::writeCameraFile";
    std::string text;
    // The whole text is built before the file is opened, so an invalid camera or unsuitable format
    // leaves an existing file untouched.
    try {
        for (const CameraEntry& e : cameras) e.camera.check();
        switch (format) {
            case CameraFileFormat::Ros:
                if (cameras.size() != 1) throw io::LayoutError("a ROS camera_info file holds one camera");
                text = io::writeRos(cameras[0]);
                break;
            case CameraFileFormat::Kalibr:
                text = io::writeKalibr(cameras);
                break;
            case CameraFileFormat::Colmap:
                text = io::writeColmap(cameras);
                break;
            case CameraFileFormat::OpenCV:
                text = io::writeOpenCV(cameras);
                break;
            // Auto ends up here, as there is no file content to derive a layout from.
            default:
                throw io::LayoutError("a format to write must be given");
        }
    } catch (const storage::FileError& e) {
        VELMO_THROW(cv::Error::StsBadArg, "cannot write " + path + ": " + e.what(), fn);
    }
    // Binary mode keeps line ends as "\n" on every platform. Opening truncates an existing file.
    std::ofstream out(path, std::ios::binary);
    out << text;
    // Closing flushes the buffer, so the test below catches a failed open, write or flush alike.
    out.close();
    if (!out) VELMO_THROW(cv::Error::StsError, "cannot write the camera file " + path, fn);
}

}  // namespace velmo
