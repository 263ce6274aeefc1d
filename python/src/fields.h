// Conversions of record fields between C++ and Python, so that a record's
// binding is a list of (Python name, C++ member, help) lines: its attributes,
// keyword arguments, repr and pickling all come from that list.
#ifndef VELMO_PYTHON_FIELDS_H
#define VELMO_PYTHON_FIELDS_H

#include <array>
#include <limits>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "arrays.h"

namespace velmo_py {

namespace py = pybind11;

// ----- C++ to Python ---------------------------------------------------------

template <typename T>
py::object toPython(const T& value) {
    return py::cast(value);
}
inline py::object toPython(const std::array<cv::Point2f, 4>& quad) { return pointsArray(quad.data(), 4); }
inline py::object toPython(const std::vector<std::array<cv::Point2f, 4>>& quads) { return quadsArray(quads); }
inline py::object toPython(const cv::Mat& mat) { return arrayFromMat(mat); }
inline py::object toPython(const cv::Vec3d& v) { return doubleArray(v.val, 3); }
inline py::object toPython(const cv::Matx33d& m) { return doubleArray(m.val, 9).attr("reshape")(3, 3); }
inline py::object toPython(const cv::Matx66d& m) { return doubleArray(m.val, 36).attr("reshape")(6, 6); }
inline py::object toPython(const cv::Size& s) { return py::make_tuple(s.width, s.height); }

// ----- Python to C++ ---------------------------------------------------------

/// What a field of type T takes, for error messages.
template <typename T>
struct IsVector : std::false_type {};
template <typename T>
struct IsVector<std::vector<T>> : std::true_type {};

template <typename T>
std::string expectedType() {
    if constexpr (std::is_same_v<T, bool>)
        return "bool";
    else if constexpr (std::is_integral_v<T>)
        return "int";
    else if constexpr (std::is_floating_point_v<T>)
        return "float";
    else if constexpr (std::is_same_v<T, std::string>)
        return "str";
    else if constexpr (std::is_same_v<T, std::vector<int>>)
        return "a sequence of int";
    else if constexpr (std::is_same_v<T, std::array<cv::Point2f, 4>>)
        return "a (4, 2) array of numbers";
    else if constexpr (std::is_same_v<T, std::vector<std::array<cv::Point2f, 4>>>)
        return "an (N, 4, 2) array of numbers";
    else if constexpr (std::is_same_v<T, cv::Mat>)
        return "a numpy array";
    else if constexpr (std::is_same_v<T, cv::Vec3d>)
        return "three numbers";
    else if constexpr (std::is_same_v<T, cv::Matx33d>)
        return "a (3, 3) array of numbers";
    else if constexpr (std::is_same_v<T, cv::Matx66d>)
        return "a (6, 6) array of numbers";
    else if constexpr (std::is_same_v<T, cv::Size>)
        return "a (width, height) pair of int";
    else if constexpr (IsVector<T>::value)
        return "a sequence of " + expectedType<typename T::value_type>();
    else
        return py::str(py::type::of<T>().attr("__name__"));
}

/// Converts `value` into `out`; false when it is not of the field's kind.
/// A bool field takes only True, False or numpy.bool_, so that a string such
/// as "no" is refused instead of read as true.
template <typename T>
bool fromPython(const py::handle& value, T& out) {
    if constexpr (std::is_same_v<T, bool>) {
        const bool isBool =
            PyBool_Check(value.ptr()) || py::isinstance(value, py::module_::import("numpy").attr("bool_"));
        if (!isBool) return false;
        out = PyObject_IsTrue(value.ptr()) == 1;
        return true;
    } else {
        py::detail::make_caster<T> caster;
        if (!caster.load(value, true)) return false;
        out = py::detail::cast_op<T>(std::move(caster));
        return true;
    }
}
inline bool fromPython(const py::handle& value, std::array<cv::Point2f, 4>& out) {
    const std::vector<cv::Point2f> points = pointsFromArray(value, "corners");
    if (points.size() != 4) return false;
    std::copy(points.begin(), points.end(), out.begin());
    return true;
}
inline bool fromPython(const py::handle& value, std::vector<std::array<cv::Point2f, 4>>& out) {
    py::array_t<float, py::array::c_style | py::array::forcecast> a =
        py::array_t<float, py::array::c_style | py::array::forcecast>::ensure(value);
    if (!a || a.ndim() != 3 || a.shape(1) != 4 || a.shape(2) != 2) return false;
    auto v = a.unchecked<3>();
    out.assign(static_cast<size_t>(a.shape(0)), {});
    for (size_t i = 0; i < out.size(); ++i)
        for (int k = 0; k < 4; ++k) out[i][k] = {v(i, k, 0), v(i, k, 1)};
    return true;
}
inline bool fromPython(const py::handle& value, cv::Mat& out) {
    if (!py::isinstance<py::array>(value)) return false;
    py::array a = py::reinterpret_borrow<py::array>(value);
    if (a.size() == 0) {
        out = cv::Mat();
        return true;
    }
    out = imageFromArray(value, "binary").mat.clone();
    return true;
}

/// `count` finite or infinite numbers from an array-like of that many
/// elements (any shape); false for anything else.
inline bool numbersFromPython(const py::handle& value, double* out, py::ssize_t count) {
    if (py::isinstance<py::str>(value) || py::isinstance<py::bytes>(value)) return false;
    py::array_t<double, py::array::c_style | py::array::forcecast> a =
        py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(value);
    if (!a) {
        PyErr_Clear();
        return false;
    }
    if (a.size() != count) return false;
    std::copy(a.data(), a.data() + count, out);
    return true;
}
inline bool fromPython(const py::handle& value, cv::Vec3d& out) { return numbersFromPython(value, out.val, 3); }
/// A square matrix of n x n numbers, row by row.
inline bool squareFromPython(const py::handle& value, double* out, int n) {
    if (!py::isinstance<py::array>(value) && !py::isinstance<py::sequence>(value)) return false;
    py::array_t<double, py::array::forcecast> a = py::array_t<double, py::array::forcecast>::ensure(value);
    if (!a) {
        PyErr_Clear();
        return false;
    }
    if (a.ndim() != 2 || a.shape(0) != n || a.shape(1) != n) return false;
    return numbersFromPython(a, out, n * n);
}
inline bool fromPython(const py::handle& value, cv::Matx33d& out) { return squareFromPython(value, out.val, 3); }
inline bool fromPython(const py::handle& value, cv::Matx66d& out) { return squareFromPython(value, out.val, 6); }
inline bool fromPython(const py::handle& value, cv::Size& out) {
    std::pair<int, int> pair;
    if (!fromPython(value, pair)) return false;
    out = cv::Size(pair.first, pair.second);
    return true;
}

/// Sets field `name` of record `record` from `value`, raising TypeError with
/// the expected type when it does not fit.
template <typename T>
void setField(T& field, const py::handle& value, const char* record, const char* name) {
    T converted{};
    if (fromPython(value, converted)) {
        field = std::move(converted);
        return;
    }
    if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
        if (PyLong_Check(value.ptr()))
            throw py::value_error(std::string(record) + "." + name + " must be an int from " +
                                  std::to_string(std::numeric_limits<T>::min()) + " to " +
                                  std::to_string(std::numeric_limits<T>::max()));
    }
    throw py::type_error(std::string(record) + "." + name + " must be " + expectedType<T>() + ", not " +
                         std::string(py::str(py::type::handle_of(value).attr("__name__"))));
}

/// The record `obj` as a T, or `T()` for None; TypeError naming the argument otherwise.
template <typename T>
T optionalRecord(const py::object& obj, const char* name, const char* type) {
    if (obj.is_none()) return T();
    if (!py::isinstance<T>(obj))
        throw py::type_error(std::string(name) + " must be " + type + " or None, not " +
                             std::string(py::str(py::type::handle_of(obj).attr("__name__"))));
    return obj.cast<T>();
}

}  // namespace velmo_py

#endif
