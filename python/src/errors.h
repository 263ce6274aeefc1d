// velmo.Error: the Python form of cv::Exception.
#ifndef VELMO_PYTHON_ERRORS_H
#define VELMO_PYTHON_ERRORS_H

#include <string>

#include <opencv2/core.hpp>
#include <pybind11/pybind11.h>

namespace velmo_py {

/// A file to be read that is not there: raised as velmo.MissingFile, both a
/// velmo.Error and a FileNotFoundError.
struct MissingFile : cv::Exception {
    MissingFile(int code, const std::string& message, const std::string& function, std::string path)
        : cv::Exception(code, message, function, __FILE__, __LINE__), path(std::move(path)) {}
    std::string path;
};

/// Throws MissingFile ("<message>: no such file", with `code` and
/// `function`) when nothing exists at `path`.
void requireExisting(const std::string& path, const std::string& message, int code, const char* function);

/// Defines velmo.Error (a RuntimeError with code, message, function, file and
/// line), its subclasses velmo.MissingFile (also FileNotFoundError) and
/// velmo.BadValue (also ValueError, for a value out of range or a bad
/// argument), and turns every cv::Exception leaving a binding into one.
void bindErrors(pybind11::module_& m);

}  // namespace velmo_py

#endif
