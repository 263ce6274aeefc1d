// Binds a plain C++ record from a table of its fields: one property per field,
// construction from keyword arguments, repr, equality and pickling.
#ifndef VELMO_PYTHON_RECORDS_H
#define VELMO_PYTHON_RECORDS_H

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "fields.h"

namespace velmo_py {

template <typename Record>
struct Field {
    const char* name;
    const char* doc;
    std::function<py::object(const Record&)> get;
    std::function<void(Record&, const py::handle&)> set;
};

/// One table entry; `record` names the Python class in error messages.
#define VELMO_FIELD_ENTRY(Record, record, py_name, member, doc)                      \
    velmo_py::Field<Record>{                                                         \
        #py_name, doc, [](const Record& r) { return velmo_py::toPython(r.member); }, \
        [](Record& r, const pybind11::handle& v) { velmo_py::setField(r.member, v, record, #py_name); }},

/// `base` with the fields named in `values` set; TypeError for an unknown name.
template <typename Record>
Record recordFromDict(const std::vector<Field<Record>>& fields, const py::dict& values, const char* record,
                      Record r = Record()) {
    for (auto item : values) {
        const std::string key = py::str(item.first);
        auto f = std::find_if(fields.begin(), fields.end(), [&](const Field<Record>& x) { return key == x.name; });
        if (f == fields.end())
            throw py::type_error(std::string(record) + "() got an unexpected keyword argument '" + key + "'");
        f->set(r, item.second);
    }
    return r;
}

template <typename Record>
py::dict recordToDict(const std::vector<Field<Record>>& fields, const Record& r) {
    py::dict d;
    for (const Field<Record>& f : fields) d[f.name] = f.get(r);
    return d;
}

/// Adds the fields' properties (writable when `writable`), _fields, __repr__,
/// __eq__ and pickling to `cls`. Construction is left to the caller, who may
/// validate; recordFromDict builds the record from keyword arguments.
template <typename Record, typename Class>
void bindFields(Class& cls, const std::vector<Field<Record>>& fields, const char* record, bool writable) {
    py::list names;
    for (const Field<Record>& f : fields) {
        names.append(f.name);
        auto get = [f](const Record& r) { return f.get(r); };
        if (writable)
            cls.def_property(
                f.name, get, [f](Record& r, const py::handle& v) { f.set(r, v); }, f.doc);
        else
            cls.def_property_readonly(f.name, get, f.doc);
    }
    cls.attr("_fields") = py::tuple(names);
    cls.def("__repr__", [fields, record](const Record& r) {
        std::string s = std::string(record) + "(";
        for (size_t i = 0; i < fields.size(); ++i) {
            // Enum members print as Class.MEMBER, which reads back in Python.
            py::object v = fields[i].get(r);
            const bool isEnum = py::hasattr(py::type::handle_of(v), "__members__");
            s += (i ? ", " : "") + std::string(fields[i].name) + "=" + std::string(isEnum ? py::str(v) : py::repr(v));
        }
        return s + ")";
    });
    cls.def("__eq__", [fields](const Record& a, const py::object& other) -> py::object {
        if (!py::isinstance<Record>(other)) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
        const Record& b = other.cast<const Record&>();
        for (const Field<Record>& f : fields) {
            py::object x = f.get(a), y = f.get(b);
            py::object same = py::module_::import("numpy").attr("array_equal")(x, y);
            if (!same.cast<bool>()) return py::bool_(false);
        }
        return py::bool_(true);
    });
    cls.attr("__hash__") = py::none();
    cls.def(py::pickle([fields](const Record& r) { return recordToDict(fields, r); },
                       [fields, record](const py::dict& d) { return recordFromDict(fields, d, record); }));
}

}  // namespace velmo_py

#endif
