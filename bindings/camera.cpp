// pelmora.camera: cameras and the depth camera with its capture settings.

#include <pybind11/pybind11.h>

#include "bindings/common/attributes.hpp"
#include "bindings/common/item_trampoline.hpp"
#include "bindings/common/messages.hpp"
#include "bindings/common/toolkit.hpp"
#include "devices/camera.hpp"

namespace py = pybind11;
using namespace pelmora;
using namespace pelmora::bind;

namespace {

// Binds the Python classes Camera and RealsenseD435i over their C++ nodes, with constructors,
// state, copying and four capture settings that scripts may assign. The build functions turn
// Python arguments into C++ values and hand them to makeNode. Each setting goes through
// defAttribute: a value its store lambda accepts lands in Settings, while any other object is kept
// on the node and hides the core's value on reads. _setModel therefore has to drop those kept
// objects as well as replace the settings.
constexpr const char* kSettings[] = {"_serial_number", "_frame_rate_fps", "_min_depth_m",
                                     "_max_depth_m"};

std::shared_ptr<Camera> buildCamera(py::handle cls, py::handle name, py::handle file) {
  std::string n = argStr(name, "name");
  std::string f = pathText(file, "file");
  return makeNode<Camera>(cls, std::move(n), resourcePath("pelmora.camera"), f);
}

std::shared_ptr<RealsenseD435i> buildRealsense(py::handle cls, py::handle name,
                                               py::handle serial_number, py::handle frame_rate_fps,
                                               py::handle min_depth_m, py::handle max_depth_m) {
  // The depths are converted before anything is tested.
  RealsenseD435i::Settings settings;
  settings.min_depth_m = toDouble(min_depth_m);
  settings.max_depth_m = toDouble(max_depth_m);
  // With several bad arguments, this order decides which error the caller sees: the two depths,
  // then name, serial_number and frame_rate_fps.
  std::string n = argStr(name, "name");
  settings.serial_number = argOptionalStr(serial_number, "serial_number");
  settings.frame_rate_fps = argInt(frame_rate_fps, "frame_rate_fps");
  // Read from the class passed in, not from the C++ constant, so a REL_PMO_FILENAME set on that
  // class decides which model is loaded.
  const std::string file = pathText(cls.attr("REL_PMO_FILENAME"), "file");
  return makeNode<RealsenseD435i>(cls, std::move(n), resourcePath("pelmora.camera"),
                                  std::move(settings), file);
}

}  // namespace

PELMORA_MODULE(camera, m) {
  // pybind11 needs a base class registered before a class that names it, so these imports come
  // ahead of the class definitions below.
  importModules({"pelmora.item", "pelmora.conversions"});
  importConstants(m);
  m.attr("Item") = py::module_::import("pelmora.item").attr("Item");
  m.attr("camera_pb2") = py::module_::import("harlix.api.camera_pb2");
  py::module_ conversions = py::module_::import("pelmora.conversions");
  for (const char* name : {"_pose3ToPb", "_pbToPose3"}) m.attr(name) = conversions.attr(name);
  m.doc() = "Cameras: the camera base and the depth camera with its capture settings.";

  py::class_<Camera, NodeAlias<Camera>, std::shared_ptr<Camera>, Item> camera(
      m, "Camera", "A camera placed in the cell; its live state is its base pose.");
  // is_new_style_constructor makes pybind11 pass the instance's value slot, still empty, instead
  // of a loaded C++ self. A further __init__ call on a constructed object then returns None
  // without running the builder.
  camera.def("__init__", nodeInit(&buildCamera), py::detail::is_new_style_constructor(),
           py::arg("name"), py::arg("file"),
           "Camera loaded from file under this module's RESOURCE_PATH.");
  defState<Camera>(camera, "New camera_pb2.CameraState holding the base pose.",
                   "Place the camera at a new Pose made from state.base_pose.");

  py::class_<RealsenseD435i, NodeAlias<RealsenseD435i>, std::shared_ptr<RealsenseD435i>, Camera>
      realsense(m, "RealsenseD435i", "The depth camera; its capture settings are its model.");
  realsense
      .def("__init__", nodeInit(&buildRealsense), py::detail::is_new_style_constructor(),
           py::arg("name"), py::arg("serial_number") = py::none(), py::arg("frame_rate_fps") = 30,
           py::arg("min_depth_m") = 0.0, py::arg("max_depth_m") = 10.0,
           "Camera loaded from its model file, with its capture settings (depths in metres).")
      .def("_getModel", &RealsenseD435i::model,
           "New camera_pb2.RealsenseD435i of the four settings (no serial number: unset).")
      .def(
          "_setModel",
          [](RealsenseD435i& self, const msg::RealsenseD435i& model) {
            self.setModel(model);
            // A kept object would go on hiding the setting just taken from the message. With
            // stored true, keepAttribute only drops the name, so the null field and the None are
            // never used.
            for (const char* name : kSettings) keepAttribute(self, name, nullptr, py::none(), true);
          },
          py::arg("model"), "Take the four settings from the message as they are.");
  // Any object is taken; the model is written from what was assigned.
  defAttribute<RealsenseD435i>(
      realsense, "_serial_number", "serial_number",
      [](const RealsenseD435i& self) -> py::object {
        const auto& serial = self.settings().serial_number;
        return serial ? py::object(py::str(*serial)) : py::object(py::none());
      },
      [](RealsenseD435i& self, py::handle value) {
        if (value.is_none()) {
          self.settings().serial_number.reset();
        } else if (isExactStr(value)) {
          self.settings().serial_number = value.cast<std::string>();
        } else {
          // The core keeps its earlier serial number; the object itself is kept, and reads and the
          // model use that instead.
          return false;
        }
        return true;
      },
      "The serial number, or None (unset in the model).");
  defAttribute<RealsenseD435i>(
      realsense, "_frame_rate_fps", "frame_rate_fps",
      [](const RealsenseD435i& self) { return py::int_(self.settings().frame_rate_fps); },
      [](RealsenseD435i& self, py::handle value) {
        if (!isExactInt(value)) return false;
        int overflow = 0;
        // Out-of-range values set overflow instead of raising OverflowError. So 2**63 - 1 goes to
        // the core, while 2**63 returns false and is kept as a Python object.
        const long long rate = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
        if (overflow != 0) return false;
        self.settings().frame_rate_fps = rate;
        return true;
      },
      "Frames per second.");
  struct Depth {
    const char* name;
    const char* field;
    // The pointer to member lets one pair of lambdas serve both depths.
    double RealsenseD435i::Settings::*member;
    const char* doc;
  };
  for (const Depth& depth : {Depth{"_min_depth_m", "min_depth_m", &RealsenseD435i::Settings::min_depth_m,
                                   "Nearest depth in metres."},
                             Depth{"_max_depth_m", "max_depth_m", &RealsenseD435i::Settings::max_depth_m,
                                   "Farthest depth in metres."}}) {
    // Copied out because the lambdas outlive the loop, while depth refers to an element of a
    // temporary list that ends with it. The name and field pointers may be kept, as they point to
    // string literals.
    const auto member = depth.member;
    defAttribute<RealsenseD435i>(
        realsense, depth.name, depth.field,
        [member](const RealsenseD435i& self) { return py::float_(self.settings().*member); },
        [member](RealsenseD435i& self, py::handle value) {
          // Only an exact float goes to the core. An assigned int 1 is kept as it is and so reads
          // back as 1, not 1.0.
          if (!PyFloat_CheckExact(value.ptr())) return false;
          self.settings().*member = PyFloat_AS_DOUBLE(value.ptr());
          return true;
        },
        depth.doc);
  }
  // Must be set before the nodeCopies call for Camera, which reads it from the class, and before a
  // RealsenseD435i is built.
  realsense.attr("REL_PMO_FILENAME") = RealsenseD435i::kRelPmoFilename;
  for (const char* name : {"Camera", "RealsenseD435i"}) guardBaseInit(m.attr(name));
  collectableNodes(m, {"Camera", "RealsenseD435i"});
  // A plain camera's copy starts from the RealSense model; the shared chain then replaces it.
  nodeCopies(m.attr("Camera"), py::make_tuple("", realsense.attr("REL_PMO_FILENAME")));
  // These repeat the names in kSettings, so a change to one list does not reach the other.
  nodeCopies(realsense, py::make_tuple(""),
             {"_serial_number", "_frame_rate_fps", "_min_depth_m", "_max_depth_m"});
}
