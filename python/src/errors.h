// velmo.Error: the Python form of cv::Exception.
#ifndef VELMO_PYTHON_ERRORS_H
#define VELMO_PYTHON_ERRORS_H

#include <pybind11/pybind11.h>

namespace velmo_py {

/// Defines velmo.Error (a RuntimeError with code, message, function, file and
/// line) and turns every cv::Exception leaving a binding into it.
void bindErrors(pybind11::module_& m);

}  // namespace velmo_py

#endif
