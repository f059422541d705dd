// pelmora.system: the live state of the cell and its image, point-cloud and trajectory decoders.

#include <memory>
#include <utility>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "bindings/common/copies.hpp"
#include "bindings/common/cycles.hpp"
#include "bindings/common/messages.hpp"
#include "bindings/common/toolkit.hpp"
#include "common/errors.hpp"
#include "harlix/api/system.pb.h"
#include "project/jpeg.hpp"
#include "project/system.hpp"

namespace py = pybind11;
using namespace pelmora;
using namespace pelmora::bind;

namespace {


// The script's own message object, read afresh on every call: attribute and HasField lookups
// as a script would make them, the bulk (clouds, trajectories) parsed by the core.
class PythonStateSource : public SystemStateSource, public HoldsPython {
 public:
  explicit PythonStateSource(py::object state) : object_(std::move(state)) {}

  // The state, or None once the cycle collector cleared it.
  py::object state() const { return object_.get(); }
  void pythonRefs(CoreWalk& walk) const override { walk.python(object_.slot()); }

  std::vector<JpegData> images() const override {
    py::gil_scoped_acquire gil;
    std::vector<JpegData> out;
    const py::object entries = imageEntries();
    for (py::handle entry : entries) {
      py::object image;
      if (py::bool_(entry.attr("HasField")("image_color_bgr8"))) {
        image = entry.attr("image_color_bgr8");
      } else if (py::bool_(entry.attr("HasField")("image_depth_z8"))) {
        image = entry.attr("image_depth_z8");
      } else {
        continue;
      }
      out.push_back(bufferOf(image.attr("jpeg_data")));
    }
    return out;
  }

  void appendPoints(std::vector<double>& xyz) const override {
    py::gil_scoped_acquire gil;
    if (const auto* state = compiledState()) {
      for (const auto& entry : state->perception().images()) {
        if (entry.has_point_cloud_32()) appendCloudPoints(entry.point_cloud_32(), xyz);
      }
      return;
    }
    msg::PointCloud cloud;
    const py::object entries = imageEntries();
    for (py::handle entry : entries) {
      if (!py::bool_(entry.attr("HasField")("point_cloud_32"))) continue;
      py::object points = entry.attr("point_cloud_32");
      if (!isMessageObject(points)) {
        for (py::handle point : points.attr("points")) appendXyz(point, xyz);
        continue;
      }
      messageFromPython(points, cloud);
      appendCloudPoints(cloud, xyz);
    }
  }

  void appendTrajectory(std::vector<double>& xyz) const override {
    py::gil_scoped_acquire gil;
    if (const auto* state = compiledState()) {
      appendTrajectoryPoints(state->planner().trajectory(), xyz);
      return;
    }
    msg::Trajectory trajectory;
    const py::object planner = state().attr("planner");
    py::object path = planner.attr("trajectory");
    if (!isMessageObject(path)) {
      for (py::handle point : path.attr("reference")) {
        appendXyz(point.attr("tool").attr("pose").attr("position"), xyz);
      }
      return;
    }
    messageFromPython(path, trajectory);
    appendTrajectoryPoints(trajectory, xyz);
  }

 private:
  // The held message read in place: exactly system_pb2.SystemState backed by its compiled class
  // (protobuf's cpp backend); null otherwise, and the message is then read as a script would.
  // Valid while the interpreter lock is held and no Python code runs.
  const harlix::api::SystemState* compiledState() const {
    static OnceObject state_class;
    const py::handle cls = state_class.get(
        [] { return py::module_::import("harlix.api.system_pb2").attr("SystemState"); });
    if (reinterpret_cast<PyObject*>(Py_TYPE(object_->ptr())) != cls.ptr()) return nullptr;
    return dynamic_cast<const harlix::api::SystemState*>(cppMessage(object_->ptr()));
  }

  // Each step held as an object: an accessor chain would read through a dropped temporary.
  py::object imageEntries() const {
    const py::object perception = state().attr("perception");
    return perception.attr("images");
  }

  // A point of an object that is no message (the state is not type-tested): its x, y and z as
  // _pbToVector3 reads them.
  static void appendXyz(py::handle point, std::vector<double>& xyz) {
    for (const char* axis : {"x", "y", "z"}) xyz.push_back(toDouble(point.attr(axis)));
  }

  // A read-only view of the bytes (no copy); the exported buffer keeps them alive and unchanged.
  static JpegData bufferOf(py::object data) {
    auto* view = new Py_buffer();
    if (PyObject_GetBuffer(data.ptr(), view, PyBUF_SIMPLE) != 0) {
      delete view;
      throw py::error_already_set();
    }
    std::shared_ptr<const void> owner(view, [](const void* p) {
      py::gil_scoped_acquire gil;
      auto* v = static_cast<Py_buffer*>(const_cast<void*>(p));
      PyBuffer_Release(v);
      delete v;
    });
    return JpegData{static_cast<const unsigned char*>(view->buf),
                    static_cast<std::size_t>(view->len), std::move(owner)};
  }

  KeptPython<> object_;
};

// The held Python message; a System made by the core holds a core message, which becomes a
// Python message on first request and stays that object from then on.
py::object heldState(System& self) {
  if (auto source = std::dynamic_pointer_cast<const PythonStateSource>(self.source())) {
    return source->state();
  }
  auto core = std::dynamic_pointer_cast<const MessageStateSource>(self.source());
  if (!core) throw RuntimeError("the live state is held by an unknown source");
  py::object state = messageToPython(*core->state());
  self.setSource(std::make_shared<PythonStateSource>(state));
  return state;
}

// What read gathers, as the rows of one new (n, 3) float64 array in a new list.
py::list pointList(const System& self, void (System::*read)(std::vector<double>&) const) {
  std::vector<double> xyz;
  (self.*read)(xyz);
  auto* owner = new std::vector<double>(std::move(xyz));
  py::capsule capsule(owner, [](void* p) { delete static_cast<std::vector<double>*>(p); });
  const auto rows = static_cast<py::ssize_t>(owner->size() / 3);
  py::array_t<double> array({rows, static_cast<py::ssize_t>(3)}, owner->data(), capsule);
  return py::reinterpret_steal<py::list>(PySequence_List(array.ptr()));
}

py::list decodeImages(const System& self) {
  py::list out;
  for (const JpegData& image : self.imageData()) {
    const ImageSize size = jpegSize(image.data, image.size);
    py::array_t<unsigned char> pixels({static_cast<py::ssize_t>(size.height),
                                       static_cast<py::ssize_t>(size.width),
                                       static_cast<py::ssize_t>(3)});
    unsigned char* target = pixels.mutable_data();
    {
      py::gil_scoped_release release;
      decodeJpegRgb(image.data, image.size, size, target, size.rgbBytes());
    }
    out.append(std::move(pixels));
  }
  return out;
}

}  // namespace

PELMORA_MODULE(system, m) {
  importModules({"pelmora.conversions"});
  m.doc() = "The live state of the cell: camera images, point cloud and planned trajectory.";
  m.attr("MAX_IMAGE_PIXELS") = py::int_(kMaxJpegPixels);

  py::class_<System, std::shared_ptr<System>> cls(
      m, "System", "Holds the latest system_pb2.SystemState as given.",
      collectableType<&systemRoot>());
  defCopies(cls, [](bool) { return std::make_shared<System>(); },
            {{"_state", &heldState,
              [](System& self, py::handle state) {
                self.setSource(std::make_shared<PythonStateSource>(
                    py::reinterpret_borrow<py::object>(state)));
              }}});
  cls.def(py::init<>(), "An empty live state.")
      .def("_getState", &heldState, "The held message itself (not a copy).")
      .def_property(
          "_state", &heldState,
          [](System& self, py::object state) {
            self.setSource(std::make_shared<PythonStateSource>(std::move(state)));
          },
          "The held message itself, as _getState() (any object a script assigns, as _setState).")
      .def(
          "_setState",
          [](System& self, py::object state) {
            self.setSource(std::make_shared<PythonStateSource>(std::move(state)));
          },
          py::arg("state"), "Keep this message object (no copy, no check) as the live state.")
      .def("images", &decodeImages,
           "New list of H x W x 3 uint8 RGB arrays, one per entry with an image (colour before "
           "depth). ValueError for a bad JPEG or one beyond MAX_IMAGE_PIXELS.")
      .def(
          "pointcloud", [](const System& self) { return pointList(self, &System::readPoints); },
          "New list of (x, y, z) float64 arrays: every entry's cloud, in order.")
      .def(
          "trajectory",
          [](const System& self) { return pointList(self, &System::readTrajectory); },
          "New list of (x, y, z) float64 arrays: the planned tool positions, in order.");
}
