// The classic detector under its own name: MarkerDetector, one call at a
// time per object.
#include <mutex>

#include <pybind11/stl.h>

#include "bindings.h"
#include "errors.h"
#include "cameraparameters.h"
#include "markerdetector.h"

namespace velmo_py {

namespace {

using velmo::CameraParameters;
using velmo::Marker;
using velmo::MarkerDetector;

// ----- MarkerDetector ---------------------------------------------------------------

/// A classic detector keeps scratch state between calls and serves one call at
/// a time; the binding serialises calls on one object, so that Python threads
/// sharing it wait instead of corrupting it. Work under the lock never touches
/// Python objects, so a thread holding the GIL may wait for the lock safely.
struct ClassicDetector {
    // The methods bound below reach this member only through exclusive(). A new binding that used
    // it directly would bypass the lock.
    MarkerDetector detector;
    // One mutex per object, so two detectors can work in parallel while calls on the same one
    // queue up. It also makes the struct impossible to copy. It is not recursive: work running
    // under exclusive() must not call exclusive() on the same object again.
    std::mutex mutex;
};

// Runs work on the detector with the GIL released and the object's lock held, and returns its
// result. The plain auto return type drops references, so the caller receives a value made while
// the lock was still held. If work throws, both guards unwind and the GIL is back before pybind11
// translates the exception.
template <typename F>
auto exclusive(ClassicDetector& c, F&& work) {
    // The order of these two guards matters. Destructors run in reverse, so the mutex is freed
    // before the GIL is requested again. The other way round, a thread could hold the mutex while
    // waiting for the GIL as another holds the GIL and waits for the mutex, and both would hang.
    py::gil_scoped_release nogil;
    std::lock_guard<std::mutex> lock(c.mutex);
    return work(c.detector);
}

// Common path of both detect overloads: convert the image, run the detector exclusively, return
// the markers. The vector becomes a Python list only after this function returns, when the GIL is
// held again.
std::vector<Marker> classicDetect(ClassicDetector& c, const py::handle& image, const cv::Mat& camMatrix,
                                  const cv::Mat& distCoeff, float size, bool setY) {
    // Reading the Python object needs the GIL, so this happens before exclusive(). The variable
    // stays in scope until the function returns and so outlasts the detection that uses its
    // matrix.
    ImageArg arg = imageFromArray(image, "input");
    return exclusive(c, [&](MarkerDetector& d) {
        std::vector<Marker> markers;
        d.detect(arg.mat, markers, camMatrix, distCoeff, size, setY);
        return markers;
    });
}

}  // namespace

void bindClassicDetector(py::module_& m) {
    // The class object is kept in a variable because the two enums below are nested inside it and
    // must be given it as their scope.
    py::class_<ClassicDetector> cls(m, "MarkerDetector",
                                    "The classic detector: settings kept for its lifetime, scratch images and rejected "
                                    "candidates of its last call. Calls on one object from several threads wait for "
                                    "each other.");
    // export_values also places the names on the class, so MarkerDetector.CANNY and
    // MarkerDetector.ThresholdMethods.CANNY are the same value.
    py::enum_<MarkerDetector::ThresholdMethods>(cls, "ThresholdMethods")
        .value("FIXED_THRES", MarkerDetector::FIXED_THRES)
        .value("ADPT_THRES", MarkerDetector::ADPT_THRES)
        .value("CANNY", MarkerDetector::CANNY)
        .export_values();
    // These names are exported to the same class scope as those above. A name used in both enums
    // would be overwritten by the later export, so new values need names that are unique across
    // the two.
    py::enum_<MarkerDetector::CornerRefinementMethod>(cls, "CornerRefinementMethod")
        .value("NONE", MarkerDetector::NONE)
        .value("HARRIS", MarkerDetector::HARRIS)
        .value("SUBPIX", MarkerDetector::SUBPIX)
        .value("LINES", MarkerDetector::LINES)
        .export_values();
    using TM = MarkerDetector::ThresholdMethods;
    using CM = MarkerDetector::CornerRefinementMethod;
    // The detect overload with CameraParameters comes first because the other accepts any object
    // as its camera matrix. A call with the image alone cannot match the first, where camParams
    // has no default, and falls through to the second.
    cls.def(py::init<>())
        .def(
            "detect",
            [](ClassicDetector& c, const py::handle& image, const CameraParameters& cp, float size, bool setY) {
                // Only the matrix and the distortion are handed on; CamSize plays no part in this
                // call.
                return classicDetect(c, image, cp.CameraMatrix, cp.Distorsion, size, setY);
            },
            py::arg("input"), py::arg("camParams"), py::arg("markerSizeMeters") = -1.f,
            py::arg("setYPerpendicular") = false)
        .def(
            "detect",
            [](ClassicDetector& c, const py::handle& image, const py::object& camMatrix, const py::object& distCoeff,
               float size, bool setY) {
                // Both camera arguments may be None here, which lets the same overload serve
                // detection without poses.
                return classicDetect(c, image, optionalMat(camMatrix, "camMatrix"), optionalMat(distCoeff, "distCoeff"),
                                     size, setY);
            },
            py::arg("input"), py::arg("camMatrix") = py::none(), py::arg("distCoeff") = py::none(),
            py::arg("markerSizeMeters") = -1.f, py::arg("setYPerpendicular") = false,
            "Markers of an 8-bit grey or BGR image, sorted by id (a list of Marker); with a camera and "
            "markerSizeMeters > 0 also their poses.")
        .def("setThresholdMethod",
             [](ClassicDetector& c, TM v) { exclusive(c, [&](MarkerDetector& d) { d.setThresholdMethod(v); }); })
        .def("getThresholdMethod",
             [](ClassicDetector& c) { return exclusive(c, [](MarkerDetector& d) { return d.getThresholdMethod(); }); })
        .def(
            "setThresholdParams",
            [](ClassicDetector& c, double p1, double p2) {
                exclusive(c, [&](MarkerDetector& d) { d.setThresholdParams(p1, p2); });
            },
            py::arg("param1"), py::arg("param2"))
        .def("getThresholdParams",
             [](ClassicDetector& c) {
                 return exclusive(c, [](MarkerDetector& d) {
                     // The C++ getter fills two references. They are read in a single locked call,
                     // so the pair cannot mix values from before and after another thread's
                     // setThresholdParams.
                     double p1, p2;
                     d.getThresholdParams(p1, p2);
                     return std::make_pair(p1, p2);
                 });
             })
        .def(
            "getThresholdedImage",
            [](ClassicDetector& c) {
                // The clone has to be made inside the lock: a cv::Mat copy shares its pixels, and
                // another thread's detect could overwrite them once the lock is free. The
                // conversion to an array creates a Python object and so stays outside, where the
                // GIL is held.
                return arrayFromMat(exclusive(c, [](MarkerDetector& d) { return d.getThresholdedImage().clone(); }));
            },
            "A copy of the binary image of the last detect call.")
        .def("setCornerRefinementMethod",
             [](ClassicDetector& c, CM v) { exclusive(c, [&](MarkerDetector& d) { d.setCornerRefinementMethod(v); }); })
        .def("getCornerRefinementMethod",
             [](ClassicDetector& c) {
                 return exclusive(c, [](MarkerDetector& d) { return d.getCornerRefinementMethod(); });
             })
        .def(
            "setMinMaxSize",
            [](ClassicDetector& c, float mn, float mx) {
                exclusive(c, [&](MarkerDetector& d) { d.setMinMaxSize(mn, mx); });
            },
            py::arg("min") = 0.04f, py::arg("max") = 0.5f)
        .def("getMinMaxSize",
             [](ClassicDetector& c) {
                 // Read under one lock for the same reason as getThresholdParams, so minimum and
                 // maximum belong together.
                 return exclusive(c, [](MarkerDetector& d) {
                     float mn, mx;
                     d.getMinMaxSize(mn, mx);
                     return std::make_pair(mn, mx);
                 });
             })
        .def("enableErosion",
             [](ClassicDetector& c, bool v) { exclusive(c, [&](MarkerDetector& d) { d.enableErosion(v); }); })
        .def("setDesiredSpeed",
             [](ClassicDetector& c, int v) { exclusive(c, [&](MarkerDetector& d) { d.setDesiredSpeed(v); }); })
        .def("getDesiredSpeed",
             [](ClassicDetector& c) { return exclusive(c, [](MarkerDetector& d) { return d.getDesiredSpeed(); }); })
        .def("setWarpSize",
             [](ClassicDetector& c, int v) { exclusive(c, [&](MarkerDetector& d) { d.setWarpSize(v); }); })
        .def("getWarpSize",
             [](ClassicDetector& c) { return exclusive(c, [](MarkerDetector& d) { return d.getWarpSize(); }); })
        .def(
            "pyrDown",
            [](ClassicDetector& c, unsigned int level) { exclusive(c, [&](MarkerDetector& d) { d.pyrDown(level); }); },
            py::arg("level"))
        .def(
            "thresHold",
            [](ClassicDetector& c, int method, const py::handle& grey, double p1, double p2) {
                // The method arrives as a plain int here, whereas setThresholdMethod takes the
                // enum type.
                ImageArg arg = imageFromArray(grey, "grey");
                return arrayFromMat(exclusive(c, [&](MarkerDetector& d) {
                    cv::Mat out;
                    d.thresHold(method, arg.mat, out, p1, p2);
                    return out;
                }));
            },
            py::arg("method"), py::arg("grey"), py::arg("param1") = -1, py::arg("param2") = -1,
            "Binarizes a uint8 grey image; returns the binary image.")
        .def(
            "detectRectangles",
            [](ClassicDetector& c, const py::handle& thres) {
                ImageArg arg = imageFromArray(thres, "thres");
                // The quads are collected as plain C++ vectors because no Python list may be built
                // while the GIL is released. The list is filled afterwards from this local copy,
                // which other threads cannot reach.
                auto quads = exclusive(c, [&](MarkerDetector& d) {
                    std::vector<std::vector<cv::Point2f>> found;
                    d.detectRectangles(arg.mat, found);
                    return found;
                });
                py::list out;
                for (const auto& q : quads) out.append(pointsArray(q.data(), q.size()));
                return out;
            },
            py::arg("thres"), "Corners of every candidate of a binary image: a list of (4, 2) float32 arrays.")
        .def(
            "getCandidates",
            [](ClassicDetector& c) {
                // The candidates belong to the detector and change with later calls, so the lambda
                // returns them by value and the copy is complete before the lock is freed.
                auto quads = exclusive(c, [](MarkerDetector& d) { return d.getCandidates(); });
                py::list out;
                for (const auto& q : quads) out.append(pointsArray(q.data(), q.size()));
                return out;
            },
            "Corners of the candidates the last detect call rejected: a list of (4, 2) float32 arrays.")
        .def(
            "warp",
            [](ClassicDetector& c, const py::handle& in, std::pair<int, int> size, const py::handle& points) {
                // Image and points are both converted before the lock is taken, so invalid input
                // raises without waiting for another thread's call to finish.
                ImageArg arg = imageFromArray(in, "in_");
                std::vector<cv::Point2f> pts = pointsFromArray(points, "points");
                return arrayFromMat(exclusive(c, [&](MarkerDetector& d) {
                    // src is a second header on the same pixels, since copying a cv::Mat does not
                    // copy the image. out starts empty and receives the warped view.
                    cv::Mat src = arg.mat, out;
                    d.warp(src, out, sizeFromPair(size), pts);
                    return out;
                }));
            },
            py::arg("in_"), py::arg("size"), py::arg("points"),
            "The canonical view of a quadrilateral: the warped image.")
        .def_static(
            "glGetProjectionMatrix",
            [](CameraParameters& cp, std::pair<int, int> org, std::pair<int, int> size, double gnear, double gfar,
               bool invert) {
                // A static function that touches no detector, so it needs neither the lock nor
                // exclusive(). The vector is sized in advance because the call writes 16 values
                // through the pointer.
                std::vector<double> out(16);
                MarkerDetector::glGetProjectionMatrix(cp, sizeFromPair(org), sizeFromPair(size), out.data(), gnear,
                                                      gfar, invert);
                return out;
            },
            py::arg("CamMatrix"), py::arg("orgImgSize"), py::arg("size"), py::arg("gnear"), py::arg("gfar"),
            py::arg("invert") = false, "Deprecated: use CameraParameters.glGetProjectionMatrix.");
}

}  // namespace velmo_py
