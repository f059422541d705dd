// pelmora.conversions: unit conversions and the value messages (vectors, poses, spatial
// vectors, colours).

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "bindings/common/messages.hpp"
#include "bindings/common/numpy.hpp"
#include "bindings/common/records.hpp"
#include "bindings/common/toolkit.hpp"
#include "geometry/conversions.hpp"

namespace py = pybind11;
using namespace pelmora;
using namespace pelmora::bind;

namespace {

Eigen::Vector3d readXyz(py::handle u, const char* a, const char* b, const char* c) {
  return {toDouble(u.attr(a)), toDouble(u.attr(b)), toDouble(u.attr(c))};
}

Eigen::Vector3d readVector3(py::handle u) { return readXyz(u, "x", "y", "z"); }

}  // namespace

PELMORA_MODULE(conversions, m) {
  importModules({"pelmora.pose"});
  m.doc() = "Unit conversions and conversions between arrays or poses and value messages.";
  m.attr("_INCHES_PER_M") = kInchesPerMetre;

  m.def(
      "rad2deg", [](py::handle u) { return numpyModule().attr("rad2deg")(u); },
      py::arg("u"), "Radians to degrees (numpy semantics).");
  m.def(
      "deg2rad", [](py::handle u) { return numpyModule().attr("deg2rad")(u); },
      py::arg("u"), "Degrees to radians (numpy semantics).");
  m.def(
      "in2m",
      [](py::handle u) {
        return numpyModule().attr("array")(u) / py::float_(kInchesPerMetre);
      },
      py::arg("u"), "Inches to metres, element by element.");
  m.def(
      "m2in",
      [](py::handle u) {
        return numpyModule().attr("array")(u) * py::float_(kInchesPerMetre);
      },
      py::arg("u"), "Metres to inches, element by element.");

  m.def(
      "_pbToVectorX",
      [](py::handle u) {
        py::object q = u.attr("q");
        const auto values = arrayLikeN(q);
        return copyOf(values.data(), static_cast<py::ssize_t>(values.size()));
      },
      py::arg("u"), "Values of a math_pb2.VectorX as a float64 array.");
  m.def(
      "_vectorxToPb",
      [](py::handle u) { return vectorxToPb(vectorxValues(u)); },
      py::arg("u"), "New math_pb2.VectorX of any number of values.");
  m.def(
      "_pbToVector3", [](py::handle u) { return copyOf(readVector3(u)); }, py::arg("u"),
      "Array of x, y, z of a math_pb2.Vector3.");
  m.def(
      "_vector3ToPb", [](py::handle u) { return vector3ToPb(messageValues3(u)); }, py::arg("u"),
      "New math_pb2.Vector3 of three values.");
  m.def(
      "_pbToPose3",
      [](py::handle u) {
        const Eigen::Vector3d position = readVector3(u.attr("position"));
        const Eigen::Vector3d orientation = readVector3(u.attr("orientation"));
        return std::make_shared<Pose>(position, orientation);
      },
      py::arg("u"), "New Pose of a math_pb2.Pose3.");
  m.def(
      "_pose3ToPb", [](py::handle u) { return pose3ToPb(poseOf(u)); }, py::arg("u"),
      "New math_pb2.Pose3 of a pose.");
  m.def(
      "_pbToSpatial3",
      [](py::handle u) {
        Vector6d v;
        v << readVector3(u.attr("linear")), readVector3(u.attr("angular"));
        return copyOf(v.data(), 6);
      },
      py::arg("u"), "Six values of a math_pb2.Spatial3, linear first.");
  m.def(
      "_spatial3ToPb",
      [](py::handle u) {
        const auto values = messageValues(u, 6);
        return spatial3ToPb(Vector6d(values.data()));
      },
      py::arg("u"), "New math_pb2.Spatial3 of six values, linear first.");
  m.def(
      "_pbToColorRgb", [](py::handle u) { return copyOf(readXyz(u, "red", "green", "blue")); },
      py::arg("u"), "Array of red, green, blue of a material_pb2.ColorRgb.");
  m.def(
      "_colorRgbToPb", [](py::handle u) { return colorRgbToPb(messageValues3(u)); }, py::arg("u"),
      "New material_pb2.ColorRgb of three values.");
}
