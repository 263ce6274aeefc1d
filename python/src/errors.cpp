#include "errors.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <opencv2/core.hpp>

namespace velmo_py {

namespace py = pybind11;

namespace {

// The class object lives as long as the interpreter; it is never released,
// so that a late exception at shutdown still finds it.
PyObject* errorClass = nullptr;
PyObject* missingFileClass = nullptr;
PyObject* badValueClass = nullptr;

// Messages may quote file names that are not valid UTF-8.
py::str text(const std::string& s) {
    return py::reinterpret_steal<py::str>(PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "replace"));
}

// The reason alone: OpenCV's file parser passes its message (with the file
// and line) as the function name and the function name as the message.
std::string plainMessage(const cv::Exception& e) {
    const bool swapped = e.code == cv::Error::StsParseError && e.func.find('(') != std::string::npos &&
                         e.err.find(' ') == std::string::npos;
    return swapped ? e.func : e.err;
}

bool isBadValue(int code) {
    return code == cv::Error::StsOutOfRange || code == cv::Error::StsBadArg || code == cv::Error::StsBadSize;
}

// str() is the plain message; the attributes keep where it was raised.
void raiseError(const cv::Exception& e, const MissingFile* missing) {
    PyObject* cls = missing ? missingFileClass : isBadValue(e.code) ? badValueClass : errorClass;
    const std::string message = plainMessage(e);
    py::object error = py::reinterpret_borrow<py::object>(cls)(text(message));
    error.attr("code") = e.code;
    error.attr("message") = text(message);
    error.attr("function") = text(e.func);
    error.attr("file") = text(e.file);
    error.attr("line") = e.line;
    if (missing) {
        error.attr("errno") = ENOENT;
        error.attr("strerror") = std::strerror(ENOENT);
        error.attr("filename") = py::bytes(missing->path).attr("decode")("utf-8", "surrogateescape");
    }
    PyErr_SetObject(cls, error.ptr());
}

PyObject* subclass(const char* name, const char* doc, PyObject* also) {
    py::tuple bases =
        py::make_tuple(py::reinterpret_borrow<py::object>(errorClass), py::reinterpret_borrow<py::object>(also));
    PyObject* cls = PyErr_NewExceptionWithDoc(name, doc, bases.ptr(), nullptr);
    if (!cls) throw py::error_already_set();
    return cls;
}

}  // namespace

void requireExisting(const std::string& path, const std::string& message, int code, const char* function) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) throw MissingFile(code, message + ": no such file", function, path);
}

void bindErrors(py::module_& m) {
    errorClass = PyErr_NewExceptionWithDoc(
        "velmo.Error",
        "An error of the library (cv::Exception): code (the OpenCV or velmo error code), message (the "
        "reason, also str()), function (where it was raised), file and line.",
        PyExc_RuntimeError, nullptr);
    if (!errorClass) throw py::error_already_set();
    py::object cls = py::reinterpret_borrow<py::object>(errorClass);
    cls.attr("code") = 0;  // class defaults, so that the attributes are declared on the class
    cls.attr("message") = "";
    cls.attr("function") = "";
    cls.attr("file") = "";
    cls.attr("line") = 0;
    m.add_object("Error", cls);
    missingFileClass = subclass("velmo.MissingFile",
                                "A file to be read is not there: a velmo.Error and a FileNotFoundError (errno, "
                                "strerror and filename set).",
                                PyExc_FileNotFoundError);
    py::object missing = py::reinterpret_borrow<py::object>(missingFileClass);
    // OSError's own str() would say "[Errno 2] ..." and drop the message.
    missing.attr("__str__") =
        py::cpp_function([](py::object self) { return self.attr("message"); }, py::is_method(missing));
    m.add_object("MissingFile", missing);
    badValueClass =
        subclass("velmo.BadValue", "An argument or option out of range or not usable: a velmo.Error and a ValueError.",
                 PyExc_ValueError);
    m.add_object("BadValue", py::reinterpret_borrow<py::object>(badValueClass));
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const MissingFile& e) {
            raiseError(e, &e);
        } catch (const cv::Exception& e) {
            raiseError(e, nullptr);
        }
    });
}

}  // namespace velmo_py
