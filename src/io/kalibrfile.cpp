// Kalibr camchain YAML: cam0, cam1, ... with the pinhole camera model.
#include "io/camerafiles.h"

namespace velmo {
namespace io {

namespace {

// At least one digit must follow "cam": "cam0" and "cam12" pass, "cam" and "camera" do not.
bool isCameraKey(const std::string& key) {
    if (key.size() < 4 || key.compare(0, 3, "cam") != 0) return false;
    for (size_t i = 3; i < key.size(); ++i)
        if (key[i] < '0' || key[i] > '9') return false;
    return true;
}

// Refuses a missing key, a list and a map; for other nodes the stored text is returned as it is.
std::string textOf(const storage::Node* node, const std::string& what) {
    if (!node || node->kind == storage::Node::Seq || node->kind == storage::Node::Map) throw LayoutError("no " + what);
    return node->text;
}

// Builds one camera from its map. The model, intrinsics, resolution and distortion keys are
// required and raise LayoutError when absent; transforms, topic and overlaps are optional.
CameraEntry readOne(const std::string& name, const storage::Node& cam) {
    CameraEntry e;
    e.name = name;
    const std::string model = textOf(cam.find("camera_model"), name + " camera_model");
    if (model != "pinhole") throw LayoutError(name + " camera_model \"" + model + "\": only pinhole is read");
    const std::vector<double> f = numbersOf(cam.find("intrinsics"), name + " intrinsics");
    if (f.size() != 4) throw LayoutError(name + " intrinsics: 4 values [fu fv pu pv] needed");
    const std::vector<double> size = numbersOf(cam.find("resolution"), name + " resolution");
    if (size.size() != 2) throw LayoutError(name + " resolution: [width height] needed");
    // Intrinsics [450, 451, 320, 240] put 450 and 451 on the diagonal and 320, 240 in the last
    // column. Unlike in the COLMAP reader, no half-pixel shift is applied.
    e.camera.matrix = cv::Matx33d(f[0], 0, f[2], 0, f[1], f[3], 0, 0, 1);
    // The negated form also refuses NaN, and it comes before the casts to int, which are defined
    // only for values that fit.
    if (!(size[0] >= 1 && size[0] <= 1e6 && size[1] >= 1 && size[1] <= 1e6))
        throw LayoutError(name + " resolution: bad image size");
    e.camera.imageSize = cv::Size(static_cast<int>(size[0]), static_cast<int>(size[1]));
    const std::string distortion = textOf(cam.find("distortion_model"), name + " distortion_model");
    e.camera.distortion = numbersOf(cam.find("distortion_coeffs"), name + " distortion_coeffs");
    if (distortion == "equidistant")
        e.camera.model = LensModel::Fisheye;
    else if (distortion != "radtan")
        throw LayoutError(name + " distortion_model \"" + distortion + "\": only radtan and equidistant are read");
    // Stored under the file's own key, which writeKalibr uses to write each transform back.
    for (const char* key : {"T_cn_cnm1", "T_cam_imu"}) {
        if (!cam.find(key)) continue;
        const std::vector<double> t = numbersOf(cam.find(key), name + " " + key);
        if (t.size() != 16) throw LayoutError(name + " " + key + " is not 4 x 4");
        // The cv::Mat constructor only wraps t's memory, which is gone after this iteration, so
        // clone() makes the copy that is kept. The const_cast is there because the constructor
        // takes a non-const pointer.
        e.matrices.emplace_back(key, cv::Mat(4, 4, CV_64F, const_cast<double*>(t.data())).clone());
    }
    if (const storage::Node* topic = cam.find("rostopic")) e.rostopic = topic->text;
    if (cam.find("cam_overlaps"))
        for (double v : numbersOf(cam.find("cam_overlaps"), name + " cam_overlaps"))
            e.overlaps.push_back(static_cast<int>(v));
    return e;
}

// A YAML flow sequence; an empty vector gives "[]".
std::string list(const std::vector<double>& v) {
    std::string t = "[";
    for (size_t i = 0; i < v.size(); ++i) t += (i ? ", " : "") + numberText(v[i]);
    return t + "]";
}

}  // namespace

// A camera key alone is not enough: its value must also hold intrinsics. Node::find returns null
// on anything but a map, so scalar values need no test of their own.
bool looksLikeKalibr(const storage::Node& root) {
    for (const auto& item : root.items)
        if (isCameraKey(item.first) && item.second.find("intrinsics")) return true;
    return false;
}

// Cameras keep the order of the file and are not sorted by number; other top-level keys are
// skipped.
std::vector<CameraEntry> readKalibr(const storage::Node& root) {
    std::vector<CameraEntry> cameras;
    for (const auto& item : root.items)
        if (isCameraKey(item.first)) {
            // Without this test a scalar would be reported as lacking a camera_model, because find
            // returns null for it.
            if (item.second.kind != storage::Node::Map) throw LayoutError(item.first + " is not a map");
            cameras.push_back(readOne(item.first, item.second));
        }
    if (cameras.empty()) throw LayoutError("no camera cam0, cam1, ...");
    return cameras;
}

std::string writeKalibr(const std::vector<CameraEntry>& cameras) {
    std::string t;
    for (size_t i = 0; i < cameras.size(); ++i) {
        const CameraEntry& e = cameras[i];
        const Camera& c = e.camera;
        // The copy is shortened or padded; the camera itself stays as it was, and the message
        // below still reports its own count.
        std::vector<double> k = c.distortion;
        if (c.model == LensModel::Standard) {
            // For a radtan lens {k1, k2, p1, p2, 0} loses its fifth value without changing the
            // lens, and no distortion at all becomes four zeros. Whatever still differs from four
            // is refused rather than cut.
            if (k.size() == 5 && k[4] == 0) k.resize(4);
            if (k.empty()) k.assign(4, 0.0);
            if (k.size() != 4)
                throw LayoutError("Kalibr's radtan model has 4 coefficients (k1 k2 p1 p2); the camera has " +
                                  std::to_string(c.distortion.size()) +
                                  (c.distortion.size() == 5 ? " with k3 not 0" : ""));
        }
        // The name becomes the map key; an unnamed camera takes its index, so the third one is
        // "cam2".
        const std::string name = e.name.empty() ? "cam" + std::to_string(i) : e.name;
        t += name + ":\n";
        for (const auto& m : e.matrices) {
            // Matrices kept by other readers are left out here: a ROS rectification matrix has 9
            // elements and a projection matrix 12.
            if (m.second.total() != 16) continue;
            cv::Mat d;
            // The rows are read through ptr<double> below, so the elements must be doubles
            // whatever type was stored.
            m.second.convertTo(d, CV_64F);
            t += "  " + m.first + ":\n";
            for (int r = 0; r < 4; ++r)
                t += "  - " + list(std::vector<double>(d.ptr<double>(r), d.ptr<double>(r) + 4)) + "\n";
        }
        if (!e.overlaps.empty()) {
            t += "  cam_overlaps: [";
            for (size_t j = 0; j < e.overlaps.size(); ++j) t += (j ? ", " : "") + std::to_string(e.overlaps[j]);
            t += "]\n";
        }
        t += "  camera_model: pinhole\n";
        t += "  distortion_coeffs: " + list(k) + "\n";
        // The explicit std::string makes + join text; a literal and the char pointer chosen by the
        // condition could not be added.
        t += std::string("  distortion_model: ") + (c.model == LensModel::Fisheye ? "equidistant" : "radtan") + "\n";
        t += "  intrinsics: " + list({c.matrix(0, 0), c.matrix(1, 1), c.matrix(0, 2), c.matrix(1, 2)}) + "\n";
        t += "  resolution: [" + std::to_string(c.imageSize.width) + ", " + std::to_string(c.imageSize.height) + "]\n";
        if (!e.rostopic.empty()) t += "  rostopic: " + e.rostopic + "\n";
    }
    return t;
}

}  // namespace io
}  // namespace velmo
