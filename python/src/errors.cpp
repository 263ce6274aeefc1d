#include "errors.h"

#include <opencv2/core.hpp>

namespace velmo_py {

namespace py = pybind11;

namespace {

// The class object lives as long as the interpreter; it is never released,
// so that a late exception at shutdown still finds it.
PyObject* errorClass = nullptr;

// Messages may quote file names that are not valid UTF-8.
py::str text(const std::string& s) {
    return py::reinterpret_steal<py::str>(PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "replace"));
}

void raiseError(const cv::Exception& e) {
    py::object error = py::reinterpret_borrow<py::object>(errorClass)(text(e.what()));
    error.attr("code") = e.code;
    error.attr("message") = text(e.err);
    error.attr("function") = text(e.func);
    error.attr("file") = text(e.file);
    error.attr("line") = e.line;
    PyErr_SetObject(errorClass, error.ptr());
}

}  // namespace

void bindErrors(py::module_& m) {
    errorClass = PyErr_NewExceptionWithDoc(
        "velmo.Error",
        "An error of the library (cv::Exception): code (the OpenCV or velmo error code), message (the "
        "reason), function (where it was raised), file and line. str() gives OpenCV's full text.",
        PyExc_RuntimeError, nullptr);
    if (!errorClass) throw py::error_already_set();
    py::object cls = py::reinterpret_borrow<py::object>(errorClass);
    cls.attr("code") = 0;  // class defaults, so that the attributes are declared on the class
    cls.attr("message") = "";
    cls.attr("function") = "";
    cls.attr("file") = "";
    cls.attr("line") = 0;
    m.add_object("Error", cls);
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const cv::Exception& e) {
            raiseError(e);
        }
    });
}

}  // namespace velmo_py
