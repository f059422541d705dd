// pelmora.conversions: unit conversions and the value messages (vectors, poses, spatial
// vectors, colours).

#include <cstdint>
#include <iterator>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "bindings/common/messages.hpp"
#include "bindings/common/numpy.hpp"
#include "bindings/common/records.hpp"
#include "bindings/common/toolkit.hpp"
#include "common/errors.hpp"
#include "geometry/conversions.hpp"

namespace py = pybind11;
using namespace pelmora;
using namespace pelmora::bind;

namespace {

// The names the conversions look up in the module's namespace at each call. A script may replace
// any of them; while none that a conversion uses differs from what the module bound at load, the
// conversion runs in C++, which gives the same result.
enum Name : unsigned {
  kNp,
  kMathPb2,
  kMaterialPb2,
  kPose,
  kInchesPerM,
  kPbToVector3,
  kVector3ToPb,
  kNameCount
};
constexpr const char* kNames[kNameCount] = {"np",           "math_pb2",    "material_pb2", "Pose",
                                            "_INCHES_PER_M", "_pbToVector3", "_vector3ToPb"};
constexpr unsigned bit(Name name) { return 1u << name; }

PyObject* module_dict = nullptr;
PyObject* bound[kNameCount] = {};  // what the module bound at load, kept for the process
PyObject* keys[kNameCount] = {};

// Any change of the module's namespace changes its stamp, so a plain call costs one compare.
std::uint64_t namespaceStamp() { return dictStamp(module_dict); }

std::uint64_t clean_stamp = 0;    // a stamp at which every name was the bound one
std::uint64_t checked_stamp = 0;  // the stamp `replaced` was last worked out at
unsigned replaced = 0;

// The names (as bits) that a script has replaced or removed.
unsigned replacedNames() {
  const std::uint64_t stamp = namespaceStamp();
  if (stamp == clean_stamp) return 0;
  if (stamp != checked_stamp) {
    replaced = 0;
    for (unsigned i = 0; i < kNameCount; ++i) {
      PyObject* now = PyDict_GetItemWithError(module_dict, keys[i]);
      if (!now && PyErr_Occurred()) throw py::error_already_set();
      if (now != bound[i]) replaced |= 1u << i;
    }
    checked_stamp = stamp;
    if (!replaced) clean_stamp = stamp;
  }
  return replaced;
}

// Whether a conversion using these names must run through the namespace.
bool throughNamespace(unsigned names) { return (replacedNames() & names) != 0; }

// A name as the functions' code would find it: NameError when the script removed it.
py::object lookUp(Name name) {
  PyObject* value = PyDict_GetItemWithError(module_dict, keys[name]);
  if (!value) {
    if (!PyErr_Occurred()) {
      PyErr_Format(PyExc_NameError, "name '%s' is not defined", kNames[name]);
    }
    throw py::error_already_set();
  }
  return py::reinterpret_borrow<py::object>(value);
}

Eigen::Vector3d readXyz(py::handle u, const char* a, const char* b, const char* c) {
  return {toDouble(u.attr(a)), toDouble(u.attr(b)), toDouble(u.attr(c))};
}

Eigen::Vector3d readVector3(py::handle u) { return readXyz(u, "x", "y", "z"); }

// The new array of three fields, read in order.
py::object arrayOfFields(py::handle u, const char* a, const char* b, const char* c) {
  py::list values;
  for (const char* field : {a, b, c}) values.append(u.attr(field));
  return lookUp(kNp).attr("array")(values);
}

// A three-value message of class `message` from u[0], u[1], u[2] under the given field names.
py::object threeValueMessage(py::handle u, Name module, const char* message, const char* a,
                             const char* b, const char* c) {
  PELMORA_PRECONDITION(py::len(u) == 3);
  return lookUp(module).attr(message)(py::arg(a) = u[py::int_(0)], py::arg(b) = u[py::int_(1)],
                                      py::arg(c) = u[py::int_(2)]);
}

py::object slice(py::handle u, int start, int stop) {
  return u[py::slice(py::int_(start), py::int_(stop), py::none())];
}

// A list, tuple or plain array slices as the core reads it; any other object's own slicing
// (or its refusal) must be what the conversion sees.
bool slicesAsCore(py::handle u) {
  return isExactList(u) || isExactTuple(u) ||
         Py_TYPE(u.ptr()) == py::detail::npy_api::get().PyArray_Type_;
}

// What each conversion uses, the conversions it calls included (their C++ path skips them).
constexpr unsigned kUsesOfPbToVector3 = bit(kNp);
constexpr unsigned kUsesOfVector3ToPb = bit(kMathPb2);

}  // namespace

PELMORA_MODULE(conversions, m) {
  importModules({"pelmora.pose"});
  m.doc() = "Unit conversions and conversions between arrays or poses and value messages.";
  m.attr("np") = numpyModule();
  m.attr("ArrayLike") = py::module_::import("numpy.typing").attr("ArrayLike");
  m.attr("math_pb2") = py::module_::import("harlix.api.math_pb2");
  m.attr("material_pb2") = py::module_::import("harlix.api.material_pb2");
  m.attr("Pose") = py::module_::import("pelmora.pose").attr("Pose");
  m.attr("_INCHES_PER_M") = kInchesPerMetre;

  m.def(
      "rad2deg",
      [](py::handle u) {
        if (throughNamespace(bit(kNp))) return lookUp(kNp).attr("rad2deg")(u);
        return numpyModule().attr("rad2deg")(u);
      },
      py::arg("u"), "Radians to degrees (numpy semantics).");
  m.def(
      "deg2rad",
      [](py::handle u) {
        if (throughNamespace(bit(kNp))) return lookUp(kNp).attr("deg2rad")(u);
        return numpyModule().attr("deg2rad")(u);
      },
      py::arg("u"), "Degrees to radians (numpy semantics).");
  m.def(
      "in2m",
      [](py::handle u) -> py::object {
        if (throughNamespace(bit(kNp) | bit(kInchesPerM))) {
          return lookUp(kNp).attr("array")(u) / lookUp(kInchesPerM);
        }
        return numpyModule().attr("array")(u) / py::float_(kInchesPerMetre);
      },
      py::arg("u"), "Inches to metres, element by element.");
  m.def(
      "m2in",
      [](py::handle u) -> py::object {
        if (throughNamespace(bit(kNp) | bit(kInchesPerM))) {
          return lookUp(kNp).attr("array")(u) * lookUp(kInchesPerM);
        }
        return numpyModule().attr("array")(u) * py::float_(kInchesPerMetre);
      },
      py::arg("u"), "Metres to inches, element by element.");

  m.def(
      "_pbToVectorX",
      [](py::handle u) -> py::object {
        py::object q = u.attr("q");
        if (throughNamespace(bit(kNp))) return lookUp(kNp).attr("array")(py::list(q));
        const auto values = arrayLikeN(q);
        return copyOf(values.data(), static_cast<py::ssize_t>(values.size()));
      },
      py::arg("u"), "Values of a math_pb2.VectorX as a float64 array.");
  m.def(
      "_vectorxToPb",
      [](py::handle u) -> py::object {
        if (throughNamespace(bit(kNp) | bit(kMathPb2))) {
          py::object values = lookUp(kNp).attr("array")(u);
          py::object message = lookUp(kMathPb2).attr("VectorX")();
          message.attr("q").attr("extend")(values.attr("tolist")());
          return message;
        }
        return py::cast(vectorxToPb(vectorxValues(u)));
      },
      py::arg("u"), "New math_pb2.VectorX of any number of values.");
  m.def(
      "_pbToVector3",
      [](py::handle u) -> py::object {
        if (throughNamespace(kUsesOfPbToVector3)) return arrayOfFields(u, "x", "y", "z");
        return copyOf(readVector3(u));
      },
      py::arg("u"), "Array of x, y, z of a math_pb2.Vector3.");
  m.def(
      "_vector3ToPb",
      [](py::handle u) -> py::object {
        if (throughNamespace(kUsesOfVector3ToPb)) {
          return threeValueMessage(u, kMathPb2, "Vector3", "x", "y", "z");
        }
        return py::cast(vector3ToPb(messageValues3(u)));
      },
      py::arg("u"), "New math_pb2.Vector3 of three values.");
  m.def(
      "_pbToPose3",
      [](py::handle u) -> py::object {
        if (throughNamespace(bit(kPbToVector3) | bit(kPose) | kUsesOfPbToVector3)) {
          py::object read = lookUp(kPbToVector3);
          py::object position = read(u.attr("position"));
          py::object orientation = read(u.attr("orientation"));
          return lookUp(kPose)(py::arg("position") = position,
                               py::arg("orientation") = orientation);
        }
        const Eigen::Vector3d position = readVector3(u.attr("position"));
        const Eigen::Vector3d orientation = readVector3(u.attr("orientation"));
        return py::cast(std::make_shared<Pose>(position, orientation));
      },
      py::arg("u"), "New Pose of a math_pb2.Pose3.");
  m.def(
      "_pose3ToPb",
      [](py::handle u) -> py::object {
        if (throughNamespace(bit(kVector3ToPb) | bit(kMathPb2) | kUsesOfVector3ToPb)) {
          py::object write = lookUp(kVector3ToPb);
          py::object position = write(u.attr("position")());
          py::object orientation = write(u.attr("orientation")());
          return lookUp(kMathPb2).attr("Pose3")(py::arg("position") = position,
                                                py::arg("orientation") = orientation);
        }
        return py::cast(pose3ToPb(poseOf(u)));
      },
      py::arg("u"), "New math_pb2.Pose3 of a pose.");
  m.def(
      "_pbToSpatial3",
      [](py::handle u) -> py::object {
        if (throughNamespace(bit(kNp) | bit(kPbToVector3) | kUsesOfPbToVector3)) {
          py::object read = lookUp(kPbToVector3);
          py::object linear = read(u.attr("linear"));
          py::object angular = read(u.attr("angular"));
          return lookUp(kNp).attr("concatenate")(py::make_tuple(linear, angular));
        }
        Vector6d v;
        v << readVector3(u.attr("linear")), readVector3(u.attr("angular"));
        return copyOf(v.data(), 6);
      },
      py::arg("u"), "Six values of a math_pb2.Spatial3, linear first.");
  m.def(
      "_spatial3ToPb",
      [](py::handle u) -> py::object {
        if (!slicesAsCore(u) ||
            throughNamespace(bit(kVector3ToPb) | bit(kMathPb2) | kUsesOfVector3ToPb)) {
          PELMORA_PRECONDITION(py::len(u) == 6);
          py::object write = lookUp(kVector3ToPb);
          py::object linear = write(slice(u, 0, 3));
          py::object angular = write(slice(u, 3, 6));
          return lookUp(kMathPb2).attr("Spatial3")(py::arg("linear") = linear,
                                                   py::arg("angular") = angular);
        }
        const auto values = messageValues(u, 6);
        return py::cast(spatial3ToPb(Vector6d(values.data())));
      },
      py::arg("u"), "New math_pb2.Spatial3 of six values, linear first.");
  m.def(
      "_pbToColorRgb",
      [](py::handle u) -> py::object {
        if (throughNamespace(bit(kNp))) return arrayOfFields(u, "red", "green", "blue");
        return copyOf(readXyz(u, "red", "green", "blue"));
      },
      py::arg("u"), "Array of red, green, blue of a material_pb2.ColorRgb.");
  m.def(
      "_colorRgbToPb",
      [](py::handle u) -> py::object {
        if (throughNamespace(bit(kMaterialPb2))) {
          return threeValueMessage(u, kMaterialPb2, "ColorRgb", "red", "green", "blue");
        }
        return py::cast(colorRgbToPb(messageValues3(u)));
      },
      py::arg("u"), "New material_pb2.ColorRgb of three values.");

  module_dict = PyModule_GetDict(m.ptr());
  for (unsigned i = 0; i < kNameCount; ++i) {
    keys[i] = PyUnicode_InternFromString(kNames[i]);
    bound[i] = py::object(m.attr(kNames[i])).release().ptr();
  }
  watchDict(module_dict);
  clean_stamp = checked_stamp = namespaceStamp();
}
