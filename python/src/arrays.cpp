#include "arrays.h"

#include <climits>
#include <cstring>
#include <memory>

namespace velmo_py {

namespace {

const char* const kImageShapes = "a numpy.ndarray of dtype uint8 and shape (H, W) for grey or (H, W, 3) for BGR";

std::string typeName(const py::handle& obj) { return py::str(py::type::handle_of(obj).attr("__name__")); }

// Writes the shape as Python does: (4, 3) for two dimensions, (5,) with the trailing comma for
// one.
std::string shapeText(const py::array& a) {
    std::string s = "(";
    for (py::ssize_t d = 0; d < a.ndim(); ++d) s += (d ? ", " : "") + std::to_string(a.shape(d));
    return s + (a.ndim() == 1 ? ",)" : ")");
}

// Converts nothing: a nested list is refused here, unlike in matFromNumeric. The borrow adds a
// reference to the same array.
py::array requireArray(const py::handle& obj, const std::string& name) {
    if (!py::isinstance<py::array>(obj))
        throw py::type_error(name + " must be " + kImageShapes + ", not " + typeName(obj));
    return py::reinterpret_borrow<py::array>(obj);
}

// Channels of an image array, after its dtype and shape are checked.
int imageChannels(const py::array& a, const std::string& name) {
    // Tests kind as well as size because bool and int8 also take one byte.
    if (a.dtype().kind() != 'u' || a.itemsize() != 1)
        throw py::type_error(name + " must have dtype uint8, not " + std::string(py::str(a.dtype())));
    // A third dimension of length 1 is accepted too and treated as grey.
    const bool grey = a.ndim() == 2, colour = a.ndim() == 3 && (a.shape(2) == 3 || a.shape(2) == 1);
    if (!grey && !colour)
        throw py::value_error(name + " must have shape (H, W) for grey or (H, W, 3) for BGR, not " + shapeText(a));
    // cv::Mat counts rows and columns in int, so this must come before the casts made by the
    // callers.
    if (a.shape(0) > INT_MAX || a.shape(1) > INT_MAX)
        throw py::value_error(name + " is too large: at most " + std::to_string(INT_MAX) + " rows and columns");
    return grey ? 1 : static_cast<int>(a.shape(2));
}

// Bytes from one row to the next as a cv::Mat step.
py::ssize_t rowStep(const py::array& a, int channels) { return a.shape(0) > 1 ? a.strides(0) : a.shape(1) * channels; }

// True when each row's pixels follow each other, channel by channel, so that
// a cv::Mat with the array's row stride describes the same pixels.
// (Strides of dimensions of length 1 carry no meaning and are not looked at.)
bool rowsAreContiguous(const py::array& a, int channels) {
    // A channel-reversed view such as a[..., ::-1] has stride -1 here and is turned down.
    if (a.ndim() == 3 && channels > 1 && a.strides(2) != 1) return false;
    const py::ssize_t pixel = a.shape(1) > 1 ? a.strides(1) : channels;
    // A packed 480 x 640 BGR array has strides (1920, 3, 1) and passes. Taking every second column
    // makes the column stride 6 instead of 3 and fails. The row test admits padded rows but not
    // flipped or broadcast ones, whose stride is negative or 0.
    return pixel == channels && rowStep(a, channels) >= a.shape(1) * channels;
}

// Follows the strides byte by byte, so it handles every layout rowsAreContiguous rejects. Negative
// strides work because data() points at element (0, 0), not at the lowest address.
cv::Mat compactCopy(const py::array& a, int channels) {
    const int rows = static_cast<int>(a.shape(0)), cols = static_cast<int>(a.shape(1));
    cv::Mat out(rows, cols, CV_8UC(channels));
    const auto* base = static_cast<const unsigned char*>(a.data());
    const py::ssize_t s0 = a.strides(0), s1 = a.strides(1), s2 = a.ndim() == 3 ? a.strides(2) : 0;
    for (int r = 0; r < rows; ++r) {
        unsigned char* dst = out.ptr<unsigned char>(r);
        for (int c = 0; c < cols; ++c)
            for (int k = 0; k < channels; ++k) *dst++ = base[r * s0 + c * s1 + k * s2];
    }
    return out;
}

// Returns -1 for types without a matching depth here, such as int64 or bool; matFromNumeric then
// converts to float64.
int cvDepthOf(const py::dtype& dt) {
    const char kind = dt.kind();
    const auto size = dt.itemsize();
    if (kind == 'u' && size == 1) return CV_8U;
    if (kind == 'i' && size == 1) return CV_8S;
    if (kind == 'u' && size == 2) return CV_16U;
    if (kind == 'i' && size == 2) return CV_16S;
    if (kind == 'i' && size == 4) return CV_32S;
    if (kind == 'f' && size == 4) return CV_32F;
    if (kind == 'f' && size == 8) return CV_64F;
    return -1;
}

py::dtype dtypeOf(int depth) {
    switch (depth) {
        case CV_8U:
            return py::dtype::of<uint8_t>();
        case CV_8S:
            return py::dtype::of<int8_t>();
        case CV_16U:
            return py::dtype::of<uint16_t>();
        case CV_16S:
            return py::dtype::of<int16_t>();
        case CV_32S:
            return py::dtype::of<int32_t>();
        case CV_32F:
            return py::dtype::of<float>();
        case CV_64F:
            return py::dtype::of<double>();
        default:
            throw py::type_error("no numpy dtype for OpenCV depth " + std::to_string(depth));
    }
}

py::array numericArray(const py::handle& obj, const std::string& name) {
    // ensure() returns an empty handle instead of throwing when the conversion fails, hence the
    // test that follows.
    py::array a = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(obj);
    if (!a) throw py::type_error(name + " must be an array of numbers");
    return a;
}

// Values are cast to float, so float64 input is rounded. The result is (N, dims), which lets
// callers index it with unchecked<2>().
py::array_t<float> pointsFromAny(const py::handle& obj, const std::string& name, py::ssize_t dims) {
    py::array_t<float, py::array::c_style | py::array::forcecast> a =
        py::array_t<float, py::array::c_style | py::array::forcecast>::ensure(obj);
    if (!a) {
        throw py::type_error(name + " must be an array of numbers of shape (N, " + std::to_string(dims) + ")");
    }
    // An empty list arrives as a 1-D array of length 0; it is given two dimensions so that callers
    // see zero points instead of an error.
    if (a.ndim() == 1 && a.shape(0) == 0) return py::array_t<float>(std::vector<py::ssize_t>{0, dims});  // no points
    if (a.ndim() != 2 || a.shape(1) != dims)
        throw py::value_error(name + " must have shape (N, " + std::to_string(dims) + "), not " + shapeText(a));
    return a;
}

}  // namespace

ImageArg imageFromArray(const py::handle& obj, const std::string& name) {
    py::array a = requireArray(obj, name);
    const int channels = imageChannels(a, name);
    ImageArg arg;
    // Set before any return, so the array's memory lasts as long as the record.
    arg.owner = a;
    // An array such as (0, 640) is valid input and leaves mat empty and wrapped false.
    if (a.shape(0) == 0 || a.shape(1) == 0) return arg;
    if (rowsAreContiguous(a, channels)) {
        // The cast only satisfies the cv::Mat constructor. The array may be read-only, so code
        // that writes must clone mat first.
        arg.mat = cv::Mat(static_cast<int>(a.shape(0)), static_cast<int>(a.shape(1)), CV_8UC(channels),
                          const_cast<void*>(a.data()), static_cast<size_t>(rowStep(a, channels)));
        arg.wrapped = true;
    } else {
        arg.mat = compactCopy(a, channels);
    }
    return arg;
}

// Refuses a layout that imageFromArray would copy, since drawing into a copy would never reach the
// caller's array. The Mat holds no reference, so the array must outlive it.
cv::Mat writableImage(const py::array& array, const std::string& name) {
    const int channels = imageChannels(array, name);
    if (!array.writeable()) throw py::value_error(name + " must be a writeable array to draw into");
    if (array.shape(0) == 0 || array.shape(1) == 0) return cv::Mat();
    if (!rowsAreContiguous(array, channels))
        throw py::value_error(name + " must have contiguous rows to draw into (use numpy.ascontiguousarray)");
    return cv::Mat(static_cast<int>(array.shape(0)), static_cast<int>(array.shape(1)), CV_8UC(channels),
                   const_cast<void*>(array.data()), static_cast<size_t>(rowStep(array, channels)));
}

cv::Mat optionalMat(const py::object& obj, const std::string& name) {
    return obj.is_none() ? cv::Mat() : matFromNumeric(obj, name);
}

cv::Mat matFromNumeric(const py::handle& obj, const std::string& name) {
    // An existing array keeps its dtype at this point, while a list goes through double: [1, 2, 3]
    // becomes float64.
    py::array a = py::isinstance<py::array>(obj) ? py::reinterpret_borrow<py::array>(obj) : numericArray(obj, name);
    int depth = cvDepthOf(a.dtype());
    if (depth < 0) {
        a = py::array_t<double, py::array::forcecast>::ensure(a);
        if (!a) throw py::type_error(name + " must be an array of numbers");
        depth = CV_64F;
    }
    // Packs the elements row by row, which the single memcpy below depends on.
    a = py::array::ensure(a, py::array::c_style);
    if (a.ndim() < 1 || a.ndim() > 2)
        throw py::value_error(name + " must be a 1-D or 2-D array, not of shape " + shapeText(a));
    const int rows = static_cast<int>(a.shape(0)), cols = a.ndim() == 2 ? static_cast<int>(a.shape(1)) : 1;
    cv::Mat out(rows, cols, CV_MAKETYPE(depth, 1));
    // An empty matrix has no memory to copy into.
    if (out.total()) std::memcpy(out.data, a.data(), out.total() * out.elemSize());
    return out;
}

py::array arrayFromMat(const cv::Mat& mat) {
    if (mat.empty()) return py::array(py::dtype::of<uint8_t>(), std::vector<py::ssize_t>{0, 0});
    auto* keep = new cv::Mat(mat);
    py::capsule owner(keep, [](void* p) { delete static_cast<cv::Mat*>(p); });
    std::vector<py::ssize_t> shape{mat.rows, mat.cols},
        strides{static_cast<py::ssize_t>(mat.step[0]), static_cast<py::ssize_t>(mat.elemSize())};
    if (mat.channels() > 1) {
        shape.push_back(mat.channels());
        strides.push_back(static_cast<py::ssize_t>(mat.elemSize1()));
    }
    return py::array(dtypeOf(mat.depth()), shape, strides, keep->data, owner);
}

py::array_t<float> pointsArray(const cv::Point2f* points, size_t count) {
    py::array_t<float> out({static_cast<py::ssize_t>(count), py::ssize_t(2)});
    // Checks the rank once and then indexes without bounds checks, so the loop must stay within
    // the shape above.
    auto v = out.mutable_unchecked<2>();
    for (size_t i = 0; i < count; ++i) {
        v(i, 0) = points[i].x;
        v(i, 1) = points[i].y;
    }
    return out;
}

py::array_t<float> quadsArray(const std::vector<std::array<cv::Point2f, 4>>& quads) {
    py::array_t<float> out({static_cast<py::ssize_t>(quads.size()), py::ssize_t(4), py::ssize_t(2)});
    auto v = out.mutable_unchecked<3>();
    for (size_t i = 0; i < quads.size(); ++i)
        for (int k = 0; k < 4; ++k) {
            v(i, k, 0) = quads[i][k].x;
            v(i, k, 1) = quads[i][k].y;
        }
    return out;
}

py::array_t<float> points3Array(const std::vector<cv::Point3f>& points) {
    py::array_t<float> out({static_cast<py::ssize_t>(points.size()), py::ssize_t(3)});
    auto v = out.mutable_unchecked<2>();
    for (size_t i = 0; i < points.size(); ++i) {
        v(i, 0) = points[i].x;
        v(i, 1) = points[i].y;
        v(i, 2) = points[i].z;
    }
    return out;
}

std::vector<cv::Point2f> pointsFromArray(const py::handle& obj, const std::string& name) {
    auto a = pointsFromAny(obj, name, 2);
    auto v = a.unchecked<2>();
    std::vector<cv::Point2f> out(static_cast<size_t>(a.shape(0)));
    for (size_t i = 0; i < out.size(); ++i) out[i] = {v(i, 0), v(i, 1)};
    return out;
}

std::vector<cv::Point3f> points3FromArray(const py::handle& obj, const std::string& name) {
    auto a = pointsFromAny(obj, name, 3);
    auto v = a.unchecked<2>();
    std::vector<cv::Point3f> out(static_cast<size_t>(a.shape(0)));
    for (size_t i = 0; i < out.size(); ++i) out[i] = {v(i, 0), v(i, 1), v(i, 2)};
    return out;
}

std::string pathFrom(const py::handle& path, const std::string& name) {
    if (!py::isinstance<py::str>(path) && !py::isinstance<py::bytes>(path) && !py::hasattr(path, "__fspath__"))
        throw py::type_error(name + " must be str, bytes or os.PathLike, not " + typeName(path));
    // fsencode applies Python's file system encoding, so names that are not valid text still reach
    // the library byte for byte.
    py::object fs = py::module_::import("os").attr("fsencode")(path);
    std::string s = fs.cast<std::string>();
    // C file functions stop at the first NUL, so a longer name would silently open a different
    // file.
    if (s.find('\0') != std::string::npos) throw py::value_error(name + " must not contain a NUL character");
    return s;
}

cv::Size sizeFromPair(const std::pair<int, int>& size) { return {size.first, size.second}; }

// Copies the values, so callers may pass a local buffer.
py::array_t<double> doubleArray(const double* values, size_t n) {
    py::array_t<double> out(static_cast<py::ssize_t>(n));
    std::memcpy(out.mutable_data(), values, n * sizeof(double));
    return out;
}

}  // namespace velmo_py
