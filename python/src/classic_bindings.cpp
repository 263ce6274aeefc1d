// The classic interface under its own names: Marker, CameraParameters,
// MarkerInfo, BoardConfiguration, FiducidalMarkers (MarkerDetector is bound
// in classic_detector_bindings.cpp).
#include <pybind11/stl.h>

#include "bindings.h"
#include "board.h"
#include "cameraparameters.h"
#include "errors.h"
#include "marker.h"
#include "velmofidmarkers.h"

namespace velmo_py {

namespace {

using velmo::BoardConfiguration;
using velmo::CameraParameters;
using velmo::FiducidalMarkers;
using velmo::Marker;
using velmo::MarkerInfo;

// Registers the classic marker, camera, board and marker-image classes with pybind11; bindClassic
// runs one bind function per class and then hands over to bindClassicDetector. Python arguments
// pass through converters such as matFromNumeric, pointsFromArray and sizeFromPair, reach the C++
// objects as OpenCV types, and results go back as arrays, tuples or lists. The functions here keep
// no state of their own: what persists lives in the bound objects. Matrix getters clone before
// they convert, so editing a returned Rvec or CameraMatrix in place leaves the object unchanged,
// and a new value has to be assigned to the attribute.
py::tuple pointTuple(const cv::Point2f& p) { return py::make_tuple(p.x, p.y); }
py::tuple sizeTuple(const cv::Size& s) { return py::make_tuple(s.width, s.height); }

/// A pose vector as Marker keeps it: three CV_32F values, 3 x 1. Anything else
/// is refused here, since the classic text form and matrices read three floats.
cv::Mat poseVector(const py::handle& obj, const std::string& name) {
    // Row and column input both pass, since only the element count is checked: a 1 x 3 matrix is
    // accepted here and turned into 3 x 1 below.
    cv::Mat m = matFromNumeric(obj, name);
    if (m.total() != 3) throw py::value_error(name + " must hold three values");
    cv::Mat out;
    // reshape only changes the header to one channel and three rows. convertTo then writes into a
    // fresh buffer, even when the input is already CV_32F, so the marker does not share memory
    // with the caller's array.
    m.reshape(1, 3).convertTo(out, CV_32F);
    return out;
}

// Turns a Python colour sequence into the four-element cv::Scalar that OpenCV drawing takes.
// Channels the caller leaves out stay 0: [255] becomes (255, 0, 0, 0), which is blue on a BGR
// image.
cv::Scalar colourFrom(const std::vector<double>& c) {
    // A cv::Scalar has exactly four slots, so a fifth value would be written past its end by the
    // loop below. An empty sequence is refused rather than drawn as black.
    if (c.empty() || c.size() > 4) throw py::value_error("color must hold 1 to 4 values");
    cv::Scalar s;
    for (size_t i = 0; i < c.size(); ++i) s[static_cast<int>(i)] = c[i];
    return s;
}

// ----- Marker ------------------------------------------------------------------

void bindMarker(py::module_& m) {
    // Marker behaves as a sequence of corners with extra fields. It has __len__ and __getitem__
    // but no __iter__, so a Python for loop over a marker calls __getitem__ with 0, 1, 2 and so on
    // until IndexError ends it.
    py::class_<Marker>(m, "Marker",
                       "One detected marker: its corners (a sequence of (x, y)), id and, once computed, its side "
                       "length ssize and pose Rvec, Tvec (3 x 1 float32 arrays).")
        .def(py::init<>())
        .def(
            py::init([](const py::handle& corners, int id) { return Marker(pointsFromArray(corners, "corners"), id); }),
            py::arg("corners"), py::arg("id") = -1)
        .def_readwrite("id", &Marker::id, "Marker id (0 to 1023); -1 when the record carries no id.")
        .def_readwrite("ssize", &Marker::ssize, "Side length used for the pose; -1 when not set.")
        .def_property(
            "Rvec", [](const Marker& mk) { return arrayFromMat(mk.Rvec.clone()); },
            [](Marker& mk, const py::handle& v) { mk.Rvec = poseVector(v, "Rvec"); },
            "Rotation (axis-angle, 3 x 1 float32); every element -999999 when no pose is set.")
        .def_property(
            "Tvec", [](const Marker& mk) { return arrayFromMat(mk.Tvec.clone()); },
            [](Marker& mk, const py::handle& v) { mk.Tvec = poseVector(v, "Tvec"); },
            "Translation of the marker centre in the camera frame (3 x 1 float32).")
        .def_property(
            "corners", [](const Marker& mk) { return pointsArray(mk.data(), mk.size()); },
            [](Marker& mk, const py::handle& v) {
                // The conversion finishes before the marker is touched, so input that
                // pointsFromArray rejects leaves the old corners in place.
                std::vector<cv::Point2f> pts = pointsFromArray(v, "corners");
                // Replaces the corner list alone. The id, ssize, Rvec and Tvec keep their values,
                // so a pose computed from the old corners stays until calculateExtrinsics runs
                // again.
                mk.assign(pts.begin(), pts.end());
            },
            "(N, 2) float32 array of the corners, clockwise from the reference corner after detection.")
        .def("__len__", [](const Marker& mk) { return mk.size(); })
        .def("__getitem__",
             [](const Marker& mk, py::ssize_t i) {
                 // The size is made signed first. Compared as unsigned, a negative index would
                 // turn into a huge positive number and the checks below would not work.
                 const auto n = static_cast<py::ssize_t>(mk.size());
                 // Negative indices count from the end as in a Python list. With four corners, -1
                 // becomes 3 and is valid, while -5 becomes -1 and is refused by the next check.
                 if (i < 0) i += n;
                 // This must be an IndexError and no other type, because Python's fallback
                 // iteration relies on it to stop.
                 if (i < 0 || i >= n) throw py::index_error("corner index out of range");
                 return pointTuple(mk[static_cast<size_t>(i)]);
             })
        .def("isValid", &Marker::isValid)
        .def(
            "calculateExtrinsics",
            [](Marker& mk, float size, const CameraParameters& cp, bool setYPerpendicular) {
                // pybind11 tries overloads in the order they are defined, so the CameraParameters
                // form has to come before the matrix form. The latter takes plain py::object
                // arguments, which would match a CameraParameters as well and then try to read it
                // as a matrix.
                mk.calculateExtrinsics(size, cp, setYPerpendicular);
            },
            py::arg("markerSize"), py::arg("CP"), py::arg("setYPerpendicular") = false)
        .def(
            "calculateExtrinsics",
            [](Marker& mk, float size, const py::object& camMatrix, const py::object& distCoeff, bool setY) {
                // Reached when the second argument is not a CameraParameters. The camera matrix is
                // required, while distCoeff defaults to None and therefore goes through
                // optionalMat instead of matFromNumeric.
                mk.calculateExtrinsics(size, matFromNumeric(camMatrix, "camMatrix"),
                                       optionalMat(distCoeff, "distCoeff"), setY);
            },
            py::arg("markerSizeMeters"), py::arg("camMatrix"), py::arg("distCoeff") = py::none(),
            py::arg("setYPerpendicular") = false)
        .def(
            "glGetModelViewMatrix",
            [](const Marker& mk) {
                // The classic call writes through a bare pointer and cannot check the length, so
                // the buffer must hold all 16 elements of the 4 x 4 matrix.
                double mv[16];
                mk.glGetModelViewMatrix(mv);
                return doubleArray(mv, 16);
            },
            "OpenGL model-view matrix: 16 float64, column-major.")
        .def(
            "OgreGetPoseParameters",
            [](const Marker& mk) {
                // The two buffers have different lengths, three for the position and four for the
                // quaternion, and the counts given to doubleArray below must match them.
                double position[3], orientation[4];
                mk.OgreGetPoseParameters(position, orientation);
                return py::make_tuple(doubleArray(position, 3), doubleArray(orientation, 4));
            },
            "Ogre pose: (position (3,), orientation quaternion w, x, y, z (4,)).")
        .def("getCenter", [](const Marker& mk) { return pointTuple(mk.getCenter()); })
        .def("getArea", &Marker::getArea)
        .def("getPerimeter", &Marker::getPerimeter)
        .def(
            "draw",
            [](const Marker& mk, const py::array& image, const std::vector<double>& color, int lineWidth,
               bool writeId) {
                // The image parameter is declared py::array, so pybind11 accepts only a real NumPy
                // array. A nested list raises TypeError instead of being converted to a temporary
                // whose drawing would be lost.
                cv::Mat target = writableImage(image);
                // colourFrom runs while the arguments are evaluated, so a colour of the wrong
                // length raises before a pixel is changed.
                mk.draw(target, colourFrom(color), lineWidth, writeId);
            },
            py::arg("image"), py::arg("color"), py::arg("lineWidth") = 1, py::arg("writeId") = true,
            "Draws the marker into `image` (a writeable uint8 array, changed in place).")
        .def("__lt__", [](const Marker& a, const Marker& b) { return a < b; })
        .def("__str__",
             [](const Marker& mk) {
                 // str() gives the text of the class's own stream operator, whereas repr() below
                 // builds a separate, constructor-like text. A change to one does not affect the
                 // other.
                 std::ostringstream s;
                 s << mk;
                 return s.str();
             })
        .def("__repr__", [](const Marker& mk) {
            std::ostringstream s;
            s << "Marker(id=" << mk.id << ", corners=[";
            // The separator is written before each corner except the first, giving for example
            // "Marker(id=7, corners=[(1, 2), (3, 2)])". The stream's default precision of six
            // significant digits applies, so 123.4567 is shown as 123.457 and the text is no exact
            // record of the corners.
            for (size_t i = 0; i < mk.size(); ++i) s << (i ? ", " : "") << "(" << mk[i].x << ", " << mk[i].y << ")";
            s << "])";
            return s.str();
        });
}

// ----- CameraParameters --------------------------------------------------------

std::vector<double> projection(bool ogre, const CameraParameters& cp, std::pair<int, int> org, std::pair<int, int> size,
                               double gnear, double gfar, bool invert) {
    // Both matrix functions write through out.data(), so the vector needs its 16 elements before
    // the call; reserving capacity would not be enough. It reaches Python as a list of floats
    // through pybind11/stl.h, unlike the model-view matrix of Marker, which is returned as an
    // array.
    std::vector<double> out(16);
    // The two calls take identical arguments and differ in the element order of the result:
    // row-major for Ogre, column-major for OpenGL. A caller who mixes them up gets a transposed
    // layout.
    if (ogre)
        cp.OgreGetProjectionMatrix(sizeFromPair(org), sizeFromPair(size), out.data(), gnear, gfar, invert);
    else
        cp.glGetProjectionMatrix(sizeFromPair(org), sizeFromPair(size), out.data(), gnear, gfar, invert);
    return out;
}

// Binds the camera intrinsics. Assigning CameraMatrix, Distorsion or CamSize writes that one field
// directly, whereas the constructor and setParams hand all three to the class together. The two
// projection methods share projection() and differ only in its first argument.
void bindCameraParameters(py::module_& m) {
    py::class_<CameraParameters>(m, "CameraParameters",
                                 "Intrinsics of a calibrated camera: CameraMatrix (3 x 3 float32), Distorsion "
                                 "(float32, k1 k2 p1 p2 [k3]) and CamSize (width, height).")
        .def(py::init<>())
        .def(py::init([](const py::handle& cameraMatrix, const py::handle& distorsionCoeff, std::pair<int, int> size) {
                 // The labels given to matFromNumeric repeat the py::arg names below. Keep them in
                 // step when renaming, so that both name the argument the way the Python caller
                 // knows it.
                 return CameraParameters(matFromNumeric(cameraMatrix, "cameraMatrix"),
                                         matFromNumeric(distorsionCoeff, "distorsionCoeff"), sizeFromPair(size));
             }),
             py::arg("cameraMatrix"), py::arg("distorsionCoeff"), py::arg("size"))
        .def_property(
            "CameraMatrix", [](const CameraParameters& cp) { return arrayFromMat(cp.CameraMatrix.clone()); },
            [](CameraParameters& cp, const py::handle& v) { cp.CameraMatrix = matFromNumeric(v, "CameraMatrix"); })
        .def_property(
            "Distorsion", [](const CameraParameters& cp) { return arrayFromMat(cp.Distorsion.clone()); },
            [](CameraParameters& cp, const py::handle& v) { cp.Distorsion = matFromNumeric(v, "Distorsion"); })
        .def_property(
            "CamSize", [](const CameraParameters& cp) { return sizeTuple(cp.CamSize); },
            [](CameraParameters& cp, std::pair<int, int> s) { cp.CamSize = sizeFromPair(s); }, "(width, height)")
        .def(
            "setParams",
            [](CameraParameters& cp, const py::handle& cameraMatrix, const py::handle& distorsionCoeff,
               std::pair<int, int> size) {
                // All three values are converted before setParams is entered, so a bad argument
                // raises while the camera still holds its previous, consistent set.
                cp.setParams(matFromNumeric(cameraMatrix, "cameraMatrix"),
                             matFromNumeric(distorsionCoeff, "distorsionCoeff"), sizeFromPair(size));
            },
            py::arg("cameraMatrix"), py::arg("distorsionCoeff"), py::arg("size"))
        .def("isValid", &CameraParameters::isValid)
        .def(
            "readFromFile", [](CameraParameters& cp, const py::handle& path) { cp.readFromFile(pathFrom(path)); },
            py::arg("path"))
        .def(
            "saveToFile",
            [](CameraParameters& cp, const py::handle& path, bool inXML) { cp.saveToFile(pathFrom(path), inXML); },
            py::arg("path"), py::arg("inXML") = true)
        .def(
            "readFromXMLFile",
            [](CameraParameters& cp, const py::handle& path) { cp.readFromXMLFile(pathFrom(path, "filePath")); },
            py::arg("filePath"))
        .def(
            "resize", [](CameraParameters& cp, std::pair<int, int> s) { cp.resize(sizeFromPair(s)); }, py::arg("size"))
        .def(
            "glGetProjectionMatrix",
            [](const CameraParameters& cp, std::pair<int, int> org, std::pair<int, int> size, double gnear, double gfar,
               bool invert) { return projection(false, cp, org, size, gnear, gfar, invert); },
            py::arg("orgImgSize"), py::arg("size"), py::arg("gnear"), py::arg("gfar"), py::arg("invert") = false,
            "OpenGL projection matrix: 16 values, column-major.")
        .def(
            "OgreGetProjectionMatrix",
            [](const CameraParameters& cp, std::pair<int, int> org, std::pair<int, int> size, double gnear, double gfar,
               bool invert) { return projection(true, cp, org, size, gnear, gfar, invert); },
            py::arg("orgImgSize"), py::arg("size"), py::arg("gnear"), py::arg("gfar"), py::arg("invert") = false,
            "Ogre projection matrix: 16 values, row-major.")
        .def_static(
            "getRTMatrix",
            [](const py::handle& R, const py::handle& T, int forceType) {
                // A static method: it works on the two vectors passed in and needs no camera
                // object.
                return arrayFromMat(
                    CameraParameters::getRTMatrix(matFromNumeric(R, "R_"), matFromNumeric(T, "T_"), forceType));
            },
            py::arg("R_"), py::arg("T_"), py::arg("forceType") = -1)
        .def_static(
            "getCameraLocation",
            [](const py::handle& rvec, const py::handle& tvec) {
                // cv::Point3f has no Python type registered here, so the point is unpacked into a
                // plain tuple of three floats instead of being returned directly.
                const cv::Point3f p =
                    CameraParameters::getCameraLocation(matFromNumeric(rvec, "Rvec"), matFromNumeric(tvec, "Tvec"));
                return py::make_tuple(p.x, p.y, p.z);
            },
            py::arg("Rvec"), py::arg("Tvec"));
}

// ----- Boards ----------------------------------------------------------------------

void bindBoards(py::module_& m) {
    // MarkerInfo is a list of 3-D corners with an id attached, the board-side counterpart of
    // Marker. The corners are exchanged as a whole array; there is no access to a single corner by
    // index.
    py::class_<MarkerInfo>(m, "MarkerInfo", "One marker of a board: its id and the 3-D coordinates of its corners.")
        .def(py::init([](int id, const py::object& corners) {
                 MarkerInfo info(id);
                 // With corners left at None the entry starts empty and len() gives 0.
                 // MarkerInfo() is therefore valid and can be filled later through the corners
                 // property.
                 if (!corners.is_none()) {
                     std::vector<cv::Point3f> pts = points3FromArray(corners, "corners");
                     info.assign(pts.begin(), pts.end());
                 }
                 return info;
             }),
             py::arg("id") = -1, py::arg("corners") = py::none())
        .def_readwrite("id", &MarkerInfo::id)
        .def_property(
            "corners", [](const MarkerInfo& mi) { return points3Array(mi); },
            [](MarkerInfo& mi, const py::handle& v) {
                std::vector<cv::Point3f> pts = points3FromArray(v, "corners");
                // The id is left as it is, so corners can be replaced without losing which marker
                // they belong to.
                mi.assign(pts.begin(), pts.end());
            },
            "(N, 3) float32 array of the corners.")
        .def("__len__", [](const MarkerInfo& mi) { return mi.size(); })
        .def("__repr__", [](const MarkerInfo& mi) {
            // The corner text is whatever NumPy prints for the array, so a long corner list may
            // wrap over several lines.
            return "MarkerInfo(id=" + std::to_string(mi.id) + ", corners=" + std::string(py::repr(points3Array(mi))) +
                   ")";
        });

    // The class object is kept in a variable because plain attributes, the unit constants and
    // __hash__, are attached to it besides the methods.
    py::class_<BoardConfiguration> board(m, "BoardConfiguration",
                                         "The layout of a board: a sequence of MarkerInfo (items are copies; assign "
                                         "board[i] = info to change one) and the unit mInfoType.");
    // The units are stored as plain integers, not as a bound enum, so they compare directly with
    // mInfoType and can be assigned to it.
    board.attr("NONE") = static_cast<int>(BoardConfiguration::NONE);
    board.attr("PIX") = static_cast<int>(BoardConfiguration::PIX);
    board.attr("METERS") = static_cast<int>(BoardConfiguration::METERS);
    // Turns a Python index into a vector position for both __getitem__ and __setitem__. On a board
    // of six markers, -1 gives 5, while 6 and -7 raise IndexError; on an empty board every index
    // raises. The lambdas below capture it by value because they outlive this function.
    auto index = [](const BoardConfiguration& b, py::ssize_t i) {
        const auto n = static_cast<py::ssize_t>(b.size());
        if (i < 0) i += n;
        if (i < 0 || i >= n) throw py::index_error("board index out of range");
        return static_cast<size_t>(i);
    };
    // Iteration runs over a list of copies made when the loop starts. Appending to the board
    // inside the loop does not lengthen the loop, and editing an item does not change the board.
    board.def(py::init<>())
        .def(py::init([](const py::handle& path) {
                 // The path is converted once and the same string serves the check, the message
                 // and the constructor. requireExisting has to come first, since it supplies the
                 // error text that names the file. The readFromFile method below makes no such
                 // check and leaves it to the class.
                 const std::string file = pathFrom(path, "filePath");
                 requireExisting(file, "board file " + file + " cannot be opened", cv::Error::StsError,
                                 "velmo::BoardConfiguration");
                 return BoardConfiguration(file);
             }),
             py::arg("filePath"))
        .def_readwrite("mInfoType", &BoardConfiguration::mInfoType, "Unit: NONE (-1), PIX (0) or METERS (1).")
        .def("__len__", [](const BoardConfiguration& b) { return b.size(); })
        .def("__getitem__", [index](const BoardConfiguration& b, py::ssize_t i) { return b[index(b, i)]; })
        .def("__setitem__",
             [index](BoardConfiguration& b, py::ssize_t i, const MarkerInfo& mi) { b[index(b, i)] = mi; })
        .def(
            "__iter__",
            [](const BoardConfiguration& b) { return py::iter(py::cast(std::vector<MarkerInfo>(b.begin(), b.end()))); })
        .def("append", [](BoardConfiguration& b, const MarkerInfo& mi) { b.push_back(mi); })
        .def(
            "saveToFile",
            [](const BoardConfiguration& b, const py::handle& path) { b.saveToFile(pathFrom(path, "sfile")); },
            py::arg("sfile"))
        .def(
            "readFromFile",
            [](BoardConfiguration& b, const py::handle& path) { b.readFromFile(pathFrom(path, "sfile")); },
            py::arg("sfile"))
        .def("isExpressedInMeters", &BoardConfiguration::isExpressedInMeters)
        .def("isExpressedInPixels", &BoardConfiguration::isExpressedInPixels)
        .def("getIndexOfMarkerId", &BoardConfiguration::getIndexOfMarkerId, py::arg("id"))
        .def("getMarkerInfo", &BoardConfiguration::getMarkerInfo, py::arg("id"), "A copy of the entry with this id.")
        .def(
            "getIdList",
            [](const BoardConfiguration& b) {
                std::vector<int> ids;
                // The vector starts empty, so the result holds just what this one call puts into
                // it.
                b.getIdList(ids, false);
                return ids;
            },
            "The ids in board order.")
        .def("__eq__",
             [](const BoardConfiguration& a, const BoardConfiguration& b) {
                 // Comparing sizes first is also what makes the loop below valid, since it indexes
                 // both boards with the same i.
                 if (a.mInfoType != b.mInfoType || a.size() != b.size()) return false;
                 // Markers are compared position by position, so two boards with the same markers
                 // in a different order are unequal. The cast selects the comparison of the
                 // underlying corner vectors, which ignores the id; that is why the id is tested
                 // separately. Coordinates must match exactly, with no tolerance.
                 for (size_t i = 0; i < a.size(); ++i)
                     if (a[i].id != b[i].id || static_cast<const std::vector<cv::Point3f>&>(a[i]) != b[i]) return false;
                 return true;
             })
        .def(py::pickle(
            // Layouts travel to the workers of a cluster: (unit, [(id, corners), ...]).
            [](const BoardConfiguration& b) {
                // The state uses only integers, tuples, a list and arrays, because MarkerInfo has
                // no pickle support of its own here. A board in metres with one marker 7 becomes
                // (1, [(7, corners)]).
                py::list markers;
                for (const MarkerInfo& mi : b) markers.append(py::make_tuple(mi.id, points3Array(mi)));
                return py::make_tuple(b.mInfoType, markers);
            },
            [](const py::tuple& t) {
                // Must read exactly the layout written above: the unit at index 0 and the marker
                // list at index 1. Changing one side alone makes existing pickles unreadable.
                BoardConfiguration b;
                b.mInfoType = t[0].cast<int>();
                for (const py::handle& item : t[1].cast<py::list>()) {
                    const py::tuple entry = item.cast<py::tuple>();
                    MarkerInfo mi(entry[0].cast<int>());
                    const std::vector<cv::Point3f> corners = points3FromArray(entry[1], "corners");
                    mi.assign(corners.begin(), corners.end());
                    // Appending in list order restores the board order, which __eq__ and integer
                    // indexing both depend on.
                    b.push_back(mi);
                }
                return b;
            }));
    // Boards are mutable and compare by content, so a hash based on identity would give equal
    // boards different hashes. With None, hash(board) raises TypeError and a board cannot be a
    // dict key or a set member.
    board.attr("__hash__") = py::none();
}

// ----- FiducidalMarkers ------------------------------------------------------------

std::vector<int>* excluded(const std::optional<std::vector<int>>& ids, std::vector<int>& storage) {
    // Maps an optional Python list to the optional pointer the image functions take. None gives a
    // null pointer, while an empty list gives a pointer to an empty vector. The pointer refers to
    // the caller's storage, which must stay alive until the image call returns.
    if (!ids) return nullptr;
    storage = *ids;
    return &storage;
}

void bindFiducidalMarkers(py::module_& m) {
    using Ids = std::optional<std::vector<int>>;
    // No constructor is bound, so calling FiducidalMarkers() from Python raises TypeError; the
    // class only groups static functions.
    py::class_<FiducidalMarkers>(m, "FiducidalMarkers", "The marker code: marker and board images, identification.")
        .def_static(
            "getMarkerMat", [](int id) { return arrayFromMat(FiducidalMarkers::getMarkerMat(id)); }, py::arg("id"),
            "5 x 5 uint8 bits of an id (1 = white cell).")
        .def_static(
            "detect",
            [](const py::handle& view) {
                // The clone owns its pixels, so it remains usable once the temporary returned by
                // imageFromArray is destroyed at the end of this statement.
                cv::Mat copy = imageFromArray(view, "view").mat.clone();  // the classic call binarises it in place
                int rotations = 0;
                // rotations is an output filled by reference, which is why both values are
                // returned as a tuple.
                const int id = FiducidalMarkers::detect(copy, rotations);
                return py::make_tuple(id, rotations);
            },
            py::arg("view"), "Identifies a square canonical view: (id or -1, clockwise quarter turns).")
        .def_static(
            "createMarkerImage",
            [](int id, int size, bool addWaterMark) {
                return arrayFromMat(FiducidalMarkers::createMarkerImage(id, size, addWaterMark));
            },
            py::arg("id"), py::arg("size"), py::arg("addWaterMark") = true,
            "A size x size uint8 image of marker `id` (black 0, white 255).")
        .def_static(
            "createBoardImage",
            [](std::pair<int, int> grid, int markerSize, int markerDistance, const Ids& excludedIds) {
                // The layout is an output parameter of the C++ call. Python callers do not pass
                // it; they get it back beside the image, so picture and layout come from the same
                // call.
                BoardConfiguration info;
                std::vector<int> storage;
                cv::Mat image = FiducidalMarkers::createBoardImage(sizeFromPair(grid), markerSize, markerDistance, info,
                                                                   excluded(excludedIds, storage));
                return py::make_tuple(arrayFromMat(image), info);
            },
            py::arg("gridSize"), py::arg("MarkerSize"), py::arg("MarkerDistance"), py::arg("excludedIds") = py::none(),
            "A grid board: (image, BoardConfiguration).")
        .def_static(
            "createBoardImage_ChessBoard",
            [](std::pair<int, int> grid, int markerSize, bool centerData, const Ids& excludedIds) {
                BoardConfiguration info;
                std::vector<int> storage;
                // The C++ call takes info before centerData and the excluded ids last, so the
                // Python arguments cannot be passed on in one block. This form has no marker
                // distance.
                cv::Mat image = FiducidalMarkers::createBoardImage_ChessBoard(
                    sizeFromPair(grid), markerSize, info, centerData, excluded(excludedIds, storage));
                return py::make_tuple(arrayFromMat(image), info);
            },
            py::arg("gridSize"), py::arg("MarkerSize"), py::arg("centerData") = true,
            py::arg("excludedIds") = py::none(), "A chessboard with markers: (image, BoardConfiguration).")
        .def_static(
            "createBoardImage_Frame",
            [](std::pair<int, int> grid, int markerSize, int markerDistance, bool centerData, const Ids& excludedIds) {
                BoardConfiguration info;
                std::vector<int> storage;
                // Here the marker distance comes before info and centerData after it. Two
                // neighbouring integers and a bool convert silently into each other, so check the
                // order with care when changing this call.
                cv::Mat image = FiducidalMarkers::createBoardImage_Frame(
                    sizeFromPair(grid), markerSize, markerDistance, info, centerData, excluded(excludedIds, storage));
                return py::make_tuple(arrayFromMat(image), info);
            },
            py::arg("gridSize"), py::arg("MarkerSize"), py::arg("MarkerDistance"), py::arg("centerData") = true,
            py::arg("excludedIds") = py::none(), "Markers on the outer ring of a grid: (image, BoardConfiguration).");
}

}  // namespace

// The order of these calls is not critical for signatures that mention a class bound later,
// because pybind11 looks up argument and return types when a function is called. Default argument
// values are different: they are converted at registration, so a default of a bound type would
// need its class registered first.
void bindClassic(py::module_& m) {
    bindMarker(m);
    bindCameraParameters(m);
    bindBoards(m);
    bindFiducidalMarkers(m);
    bindClassicDetector(m);
}

}  // namespace velmo_py
