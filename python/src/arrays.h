// Conversions between numpy arrays and cv::Mat for the bindings.
//
// Images come in as uint8 arrays of shape (H, W) (grey) or (H, W, 3) (BGR).
// When the pixels of each row lie next to each other (any row stride) the
// cv::Mat points into the array's memory; otherwise the pixels are copied into
// a compact image. Anything else raises TypeError (not an array, wrong dtype)
// or ValueError (wrong shape) naming what was expected.
#ifndef VELMO_PYTHON_ARRAYS_H
#define VELMO_PYTHON_ARRAYS_H

#include <array>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

namespace velmo_py {

namespace py = pybind11;

/// An image argument. `mat` may point into `owner`'s memory: keep the record
/// alive while `mat` is used (the GIL may be released meanwhile).
struct ImageArg {
    cv::Mat mat;
    bool wrapped = false;  ///< true when `mat` shares the array's pixels
    py::object owner;
};

/// Reads `obj` as an image; `name` is the argument's name in error messages.
ImageArg imageFromArray(const py::handle& obj, const std::string& name = "image");

/// An image to draw into: the array's own pixels, which must be writeable with
/// contiguous rows (else ValueError).
cv::Mat writableImage(const py::array& array, const std::string& name = "image");

/// A numeric array (or nested sequence) as a cv::Mat copy: 1-D gives an N x 1
/// matrix, 2-D rows x cols. uint8, int8, uint16, int16, int32, float32 and
/// float64 keep their type; anything else becomes float64.
cv::Mat matFromNumeric(const py::handle& obj, const std::string& name);
/// As matFromNumeric; None gives an empty matrix.
cv::Mat optionalMat(const py::object& obj, const std::string& name);

/// A numpy array over the Mat's pixels (no copy: the array keeps the Mat's
/// buffer alive). Shape (rows, cols) for one channel, (rows, cols, channels) otherwise.
py::array arrayFromMat(const cv::Mat& mat);

/// An (N, 2) float32 array of points.
py::array_t<float> pointsArray(const cv::Point2f* points, size_t count);
/// An (N, 4, 2) float32 array of quadrilaterals.
py::array_t<float> quadsArray(const std::vector<std::array<cv::Point2f, 4>>& quads);
/// An (N, 3) float32 array of 3-D points.
py::array_t<float> points3Array(const std::vector<cv::Point3f>& points);
/// An (N, 2) array-like as points; ValueError for another shape.
std::vector<cv::Point2f> pointsFromArray(const py::handle& obj, const std::string& name);
/// An (N, 3) array-like as 3-D points; ValueError for another shape.
std::vector<cv::Point3f> points3FromArray(const py::handle& obj, const std::string& name);

/// A (width, height) pair as a cv::Size.
cv::Size sizeFromPair(const std::pair<int, int>& size);
/// A file name given as str, bytes or os.PathLike; TypeError otherwise.
std::string pathFrom(const py::handle& path, const std::string& name = "path");

/// A 1-D float64 array of `n` values.
py::array_t<double> doubleArray(const double* values, size_t n);

}  // namespace velmo_py

#endif
