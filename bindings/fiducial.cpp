// pelmora.fiducial: the fiducial markers a workspace holds (Fiducial, VisualMarker).

#include <pybind11/pybind11.h>

#include "bindings/common/item_trampoline.hpp"
#include "bindings/common/messages.hpp"
#include "bindings/common/node_trampoline.hpp"
#include "bindings/common/toolkit.hpp"
#include "workspace/fiducial.hpp"

namespace py = pybind11;
using namespace pelmora;
using namespace pelmora::bind;

namespace pelmora::bind {

// A script's fiducial answers the workspace's state requests with its own _getState/_setState.
template <typename Base>
class ScriptFiducial : public ScriptNode<Base> {
 public:
  using ScriptNode<Base>::ScriptNode;

  // The core calls this from C++, where the thread may not hold the GIL, so the lock is taken
  // before any Python lookup. A script's _getState wins when scriptOverride finds one; otherwise
  // the base class answers.
  msg::FiducialState getState() const override {
    py::gil_scoped_acquire gil;
    if (py::function override = scriptOverride<Base>(this, "_getState")) {
      msg::FiducialState state;
      // The script's answer is read into a C++ message, so the caller receives a plain value and
      // holds no Python object once the GIL is released.
      messageFromPython(override(), state);
      return state;
    }
    // Qualified, so this is not a virtual call: a plain getState() would land in this method again
    // and recurse without end.
    return Base::getState();
  }

  void setState(const msg::FiducialState& state) override {
    py::gil_scoped_acquire gil;
    if (py::function override = scriptOverride<Base>(this, "_setState")) {
      // The message is passed by keyword, so a script's _setState has to name its parameter state
      // or accept keywords.
      override(py::arg("state") = messageToPython(state));
      return;
    }
    Base::setState(state);
  }
};

// Explicit specialisations must be declared before the first use that would instantiate the
// general template, so both stand above the builders and the module body.
template <>
struct NodeAliasOf<Fiducial> {
  using type = ScriptFiducial<Fiducial>;
};
template <>
struct NodeAliasOf<VisualMarker> {
  using type = ScriptFiducial<VisualMarker>;
};

}  // namespace pelmora::bind

namespace {

// Arguments are converted in signature order and the node is made last, so the first bad one
// raises before any node exists. A file of None becomes an empty model path.
std::shared_ptr<Fiducial> buildFiducial(py::handle cls, py::handle name, py::handle mesh_file_path,
                                        py::handle file, py::handle display_link_frames) {
  std::string n = argStr(name, "name");
  std::string path = pathText(mesh_file_path, "mesh_file_path");
  std::string model = file.is_none() ? std::string() : pathText(file, "file");
  py::list frames = frameList(display_link_frames);
  std::shared_ptr<Fiducial> node = makeNode<Fiducial>(cls, std::move(n), std::move(path), model);
  // The frame list is not a constructor argument; it is attached once the node exists.
  keepFrameList(*node, std::move(frames));
  return node;
}

std::shared_ptr<VisualMarker> buildMarker(py::handle cls, py::handle name, py::handle marker_id,
                                          py::handle size_m) {
  std::string n = argStr(name, "name");
  const long long id = argInt(marker_id, "marker_id");
  const double size = toDouble(size_m);
  return makeNode<VisualMarker>(cls, std::move(n), id, size);
}

// `_marker_id` and `_size_m` assigned: checked and drawn as _setModel does.
void redrawMarker(VisualMarker& marker, long long marker_id, double size_m) {
  // setModel takes identity and edge length together, so a change to one must carry the current
  // value of the other in the same message.
  msg::VisualMarker model;
  model.set_marker_id(marker_id);
  model.set_size_m(size_m);
  marker.setModel(model);
}

}  // namespace

PELMORA_MODULE(fiducial, m) {
  // pelmora.node has to be loaded first: it registers Node, and pybind11 refuses a class whose
  // base type is still unknown.
  importModules({"pelmora.pose", "pelmora.conversions", "pelmora.node"});
  m.doc() = "Fiducial markers: placed things that perception finds (Fiducial, VisualMarker).";

  // _getState and _setState call the Fiducial versions by qualified name. A script override that
  // calls its base class arrives here, and a virtual call would send it straight back to the
  // override.
  py::class_<Fiducial, NodeAlias<Fiducial>, std::shared_ptr<Fiducial>, Node>(
      m, "Fiducial", "A placed marker; its state is its base pose.", py::dynamic_attr())
      .def("__init__", nodeInit(&buildFiducial), py::detail::is_new_style_constructor(),
           py::arg("name"), py::arg("mesh_file_path") = "./", py::arg("file") = py::none(),
           py::arg("display_link_frames") = py::list(),
           "Fiducial built as a Node is (name, mesh folder, optional model file, frame links).")
      .def(
          "_getState", [](const Fiducial& self) { return self.Fiducial::getState(); },
          "New fiducial_pb2.FiducialState holding the base pose.")
      .def(
          "_setState",
          [](Fiducial& self, const msg::FiducialState& state) { self.Fiducial::setState(state); },
          py::arg("state"), "Take the base pose of a fiducial_pb2.FiducialState (a new Pose).");

  // Registered after Fiducial, which is its base. The two property setters take raw handles and do
  // their own conversion before redrawing.
  py::class_<VisualMarker, NodeAlias<VisualMarker>, std::shared_ptr<VisualMarker>, Fiducial>(
      m, "VisualMarker",
      "A printed square marker (identity, edge length), drawn as a thin plate with a dark border.",
      py::dynamic_attr())
      .def("__init__", nodeInit(&buildMarker), py::detail::is_new_style_constructor(),
           py::arg("name"), py::arg("marker_id") = 0, py::arg("size_m") = 0.1,
           "Marker of that id (int, 0 to 2**31-1) and edge length in metres (positive).")
      .def("markerId", &VisualMarker::markerId, "The marker's identity.")
      .def("sizeM", &VisualMarker::sizeM, "The marker's edge length, metres.")
      .def("_getModel", &VisualMarker::getModel,
           "New fiducial_pb2.VisualMarker: the identity and the edge length.")
      .def("_setModel", &VisualMarker::setModel, py::arg("model"),
           "Take identity and edge length from a fiducial_pb2.VisualMarker and redraw in place; "
           "ValueError (nothing changed) for a negative id or a length that is not positive.")
      .def_property(
          "_marker_id", &VisualMarker::markerId,
          [](VisualMarker& self, py::handle id) {
            // The new id is converted before redrawMarker is entered, so a value that argInt
            // rejects leaves the marker as it was.
            redrawMarker(self, argInt(id, "marker_id"), self.sizeM());
          },
          "The marker's identity; assigning one redraws the marker as _setModel does.")
      .def_property(
          "_size_m", &VisualMarker::sizeM,
          [](VisualMarker& self, py::handle size) {
            // On a marker with id 7 and size 0.1, assigning 0.25 sends the pair (7, 0.25).
            redrawMarker(self, self.markerId(), toDouble(size));
          },
          "The marker's edge length, metres; assigning one redraws the marker as _setModel does.");
  // From here on the classes are looked up as module attributes, so these calls must follow both
  // class registrations.
  guardBaseInit(m.attr("Fiducial"));
  collectableNodes(m, {"Fiducial", "VisualMarker"});
  nodeCopies(m.attr("Fiducial"), py::make_tuple(""));
  // Drawn on the copy's own chain before the shared one replaces it.
  nodeCopies(m.attr("VisualMarker"), py::make_tuple(""), {}, {"_marker_id", "_size_m"});
}
