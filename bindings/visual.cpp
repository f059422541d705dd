// pelmora.visual: the visual elements, each wrapping one VTK actor, and the visual group.

#include <cstring>
#include <optional>
#include <vector>

#include <pybind11/pybind11.h>
#include <vtkAlgorithm.h>
#include <vtkAlgorithmOutput.h>
#include <vtkAxesActor.h>
#include <vtkCubeSource.h>
#include <vtkGlyph3DMapper.h>
#include <vtkOBJReader.h>
#include <vtkPLYReader.h>
#include <vtkPolyData.h>
#include <vtkProp3D.h>
#include <vtkSTLReader.h>
#include <vtkTubeFilter.h>

#include "bindings/common/cycles.hpp"
#include "bindings/common/keep_alive.hpp"
#include "bindings/common/messages.hpp"
#include "bindings/common/numpy.hpp"
#include "bindings/common/toolkit.hpp"
#include "bindings/common/vtk.hpp"
#include "common/errors.hpp"
#include "common/script_subclass.hpp"
#include "geometry/pose.hpp"
#include "visual/mesh.hpp"
#include "visual/visual.hpp"

namespace py = pybind11;
using namespace pelmora;
using namespace pelmora::bind;

namespace {

// The module itself: LARGE_FLOAT is read from its namespace at each call.
PyObject* visual_module = nullptr;

py::object largeFloatObject() {
  return py::reinterpret_borrow<py::object>(visual_module).attr("LARGE_FLOAT");
}

// Anything with position() and orientation(), as a Pose offers them.
Pose poseArg(py::handle pose) {
  if (py::isinstance<Pose>(pose)) return py::cast<const Pose&>(pose);
  const Eigen::Vector3d position = arrayLike3(pose.attr("position")());
  const Eigen::Vector3d orientation = arrayLike3(pose.attr("orientation")());
  return Pose(position, orientation);
}

Pose poseOfTransform(const Eigen::Isometry3d& transform) {
  Pose pose;
  pose.position() = transform.translation();
  pose.setRotation(transform.linear());
  return pose;
}

py::object boundsToPython(const std::optional<Bounds>& bounds) {
  if (!bounds) return py::none();
  py::list out(6);
  for (std::size_t i = 0; i < 6; ++i) out[i] = py::float_((*bounds)[i]);
  return std::move(out);
}

// Items 0..5 by subscription (IndexError for a short sequence), each as a float.
Bounds boundsFromPython(py::handle values) {
  Bounds out{};
  for (Py_ssize_t i = 0; i < 6; ++i) {
    py::object index = py::int_(i);
    PyObject* item = PyObject_GetItem(values.ptr(), index.ptr());
    if (!item) throw py::error_already_set();
    out[i] = toDouble(py::reinterpret_steal<py::object>(item));
  }
  return out;
}

std::optional<Bounds> optionalBoundsFromPython(py::handle values) {
  if (values.is_none()) return std::nullopt;
  return boundsFromPython(values);
}

// Three values of one point: a float64 or float32 vector read through the buffer protocol, or any
// sequence of exactly three numbers.
void appendPoint(py::handle item, std::vector<double>& out) {
  if (PyObject_CheckBuffer(item.ptr())) {
    Py_buffer view;
    if (PyObject_GetBuffer(item.ptr(), &view, PyBUF_RECORDS_RO) == 0) {
      bool done = false;
      const char* format = view.format ? view.format : "B";
      if (*format == '@' || *format == '=' || *format == '<') ++format;
      const bool is_double = std::strcmp(format, "d") == 0;
      const bool is_float = std::strcmp(format, "f") == 0;
      if (view.ndim == 1 && view.shape[0] == 3 && (is_double || is_float)) {
        const char* base = static_cast<const char*>(view.buf);
        for (int k = 0; k < 3; ++k) {
          const char* p = base + k * view.strides[0];
          if (is_double) {
            double v;
            std::memcpy(&v, p, sizeof v);
            out.push_back(v);
          } else {
            float v;
            std::memcpy(&v, p, sizeof v);
            out.push_back(v);
          }
        }
        done = true;
      }
      PyBuffer_Release(&view);
      if (done) return;
    } else {
      PyErr_Clear();
    }
  }
  const Py_ssize_t length = PyObject_Length(item.ptr());
  if (length < 0) throw py::error_already_set();
  PELMORA_ASSERT(length == 3);
  for (Py_ssize_t k = 0; k < 3; ++k) {
    PyObject* value = PySequence_GetItem(item.ptr(), k);
    if (!value) throw py::error_already_set();
    out.push_back(toDouble(py::reinterpret_steal<py::object>(value)));
  }
}

// Every point collected before anything is drawn, so a bad item leaves the former picture.
std::vector<double> pointsArg(py::handle points, const char* argument) {
  py::list list = argList(points, argument);
  std::vector<double> xyz;
  xyz.reserve(3 * static_cast<std::size_t>(PyList_GET_SIZE(list.ptr())));
  // The list is re-measured at every step: an item's __len__ may change it.
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list.ptr()); ++i) {
    py::object item = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(list.ptr(), i));
    appendPoint(item, xyz);
  }
  return xyz;
}

template <typename T>
vtkSmartPointer<T> vtkArg(py::handle object, const char* argument, const char* expected) {
  T* typed = dynamic_cast<T*>(vtkFromPython(object));
  if (!typed) raiseArgumentType(argument, expected, object);
  return typed;
}

// A script subclass of an element: the operations the core calls on every element route to the
// script's own definitions.
template <class Base>
class ScriptElement : public Base, public ScriptSubclass {
 public:
  using Base::Base;

  void setPose(const Pose& pose) override {
    {
      py::gil_scoped_acquire gil;
      if (py::function f = py::get_override(static_cast<const Base*>(this), "setPose")) {
        f(py::arg("pose") = pose);
        return;
      }
    }
    Base::setPose(pose);
  }

  void place(const Eigen::Isometry3d& world) override {
    {
      py::gil_scoped_acquire gil;
      if (py::function f = py::get_override(static_cast<const Base*>(this), "setPose")) {
        f(py::arg("pose") = poseOfTransform(world));
        return;
      }
    }
    Base::place(world);
  }

  std::optional<Bounds> bounds() const override {
    {
      py::gil_scoped_acquire gil;
      if (py::function f = py::get_override(static_cast<const Base*>(this), "_getBounds")) {
        return optionalBoundsFromPython(f());
      }
    }
    return Base::bounds();
  }
};

// A group made from Python keeps the caller's list itself: elements the caller later appends
// count, and any object with _getBounds serves as an element.
class ListGroup : public VisualGroup {
 public:
  explicit ListGroup(py::list list) : list_(std::move(list)) {}
  ~ListGroup() override {
    py::gil_scoped_acquire gil;
    list_ = py::list();
  }

  const py::list& list() const { return list_; }

  std::vector<std::shared_ptr<VisualElement>> elements() const override {
    py::gil_scoped_acquire gil;
    std::vector<std::shared_ptr<VisualElement>> out{boundingBox()};
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list_.ptr()); ++i) {
      py::handle item = PyList_GET_ITEM(list_.ptr(), i);
      if (py::isinstance<VisualElement>(item)) out.push_back(holdWithPython<VisualElement>(item));
    }
    return out;
  }

  Bounds getBounds() const override {
    py::gil_scoped_acquire gil;
    const double e = toDouble(largeFloatObject());
    Bounds bounds{e, -e, e, -e, e, -e};
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list_.ptr()); ++i) {
      py::object item = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(list_.ptr(), i));
      if (const auto b = optionalBoundsFromPython(item.attr("_getBounds")())) foldBounds(bounds, *b);
    }
    return bounds;
  }

 private:
  py::list list_;
};

// Reads a mesh into the core's cache without the interpreter lock, so other threads run meanwhile;
// the element then takes it from the cache under the lock. Failures are left for that second call
// to report, in its own order of checks.
void prefetchMesh(const std::string& path) {
  py::gil_scoped_release release;
  try {
    loadMesh(path);
  } catch (const std::exception&) {
  }
}

// Python keeps the very message object given to _setModel, so that _getModel returns it and later
// changes to it show there (the core holds its own copy, taken at the call). The object is
// remembered with the core's model count: a model the core took later (from C++) wins.
constexpr const char* kModelKey = "_pelmora_model";

void rememberModel(py::handle self, std::uint64_t version, py::handle model) {
  py::dict d = self.attr("__dict__");
  d[kModelKey] = py::make_tuple(version, model);
}

template <class Element>
py::object modelObject(py::handle self) {
  const Element& element = py::cast<const Element&>(self);
  py::dict d = self.attr("__dict__");
  if (d.contains(kModelKey)) {
    py::tuple entry = d[kModelKey];
    if (entry[0].cast<std::uint64_t>() == element.modelVersion()) return entry[1];
  }
  py::object model = messageToPython(element.model());
  rememberModel(self, element.modelVersion(), model);
  return model;
}

template <class Element, class Call>
void takeModel(py::handle self, py::handle model, Call&& call) {
  Element& element = py::cast<Element&>(self);
  const std::uint64_t before = element.modelVersion();
  try {
    call(element);
  } catch (...) {
    if (element.modelVersion() != before) rememberModel(self, element.modelVersion(), model);
    throw;
  }
  rememberModel(self, element.modelVersion(), model);
}

std::string colorArg(py::handle color) { return argStr(color, "color"); }

}  // namespace

PELMORA_MODULE(visual, m) {
  importModules({"pelmora.conversions", "pelmora.pose"});
  importVtkModules({"vtkmodules.vtkCommonCore", "vtkmodules.vtkCommonDataModel",
                    "vtkmodules.vtkCommonTransforms", "vtkmodules.vtkCommonColor",
                    "vtkmodules.vtkFiltersCore", "vtkmodules.vtkFiltersGeneral",
                    "vtkmodules.vtkFiltersSources", "vtkmodules.vtkIOCore",
                    "vtkmodules.vtkIOGeometry", "vtkmodules.vtkIOPLY",
                    "vtkmodules.vtkRenderingCore", "vtkmodules.vtkRenderingAnnotation"});
  visual_module = m.ptr();
  m.doc() = "Visual elements (coordinate frames, boxes, meshes, obstacles, trajectories, point "
            "clouds), each wrapping one VTK actor, and the visual group.";

  // The names the module works with, bound in its namespace.
  m.attr("List") = py::module_::import("typing").attr("List");
  m.attr("os") = py::module_::import("os");
  m.attr("np") = py::module_::import("numpy");
  const std::pair<const char*, const char*> vtk_names[] = {
      {"vtkmodules.vtkRenderingCore", "vtkActor"},
      {"vtkmodules.vtkRenderingAnnotation", "vtkAxesActor"},
      {"vtkmodules.vtkIOCore", "vtkAbstractPolyDataReader"},
      {"vtkmodules.vtkRenderingCore", "vtkPolyDataMapper"},
      {"vtkmodules.vtkCommonTransforms", "vtkTransform"},
      {"vtkmodules.vtkIOGeometry", "vtkOBJReader"},
      {"vtkmodules.vtkIOPLY", "vtkPLYReader"},
      {"vtkmodules.vtkIOGeometry", "vtkSTLReader"},
      {"vtkmodules.vtkFiltersSources", "vtkCubeSource"},
      {"vtkmodules.vtkFiltersSources", "vtkSphereSource"},
      {"vtkmodules.vtkFiltersSources", "vtkCylinderSource"},
      {"vtkmodules.vtkFiltersSources", "vtkCapsuleSource"},
      {"vtkmodules.vtkCommonDataModel", "vtkPolyData"},
      {"vtkmodules.vtkFiltersCore", "vtkTubeFilter"},
      {"vtkmodules.vtkCommonColor", "vtkNamedColors"},
      {"vtkmodules.vtkCommonDataModel", "vtkPolyLine"},
      {"vtkmodules.vtkCommonCore", "vtkPoints"},
      {"vtkmodules.vtkCommonDataModel", "vtkCellArray"},
      {"vtkmodules.vtkFiltersCore", "vtkGlyph3D"},
      {"vtkmodules.vtkFiltersGeneral", "vtkTransformPolyDataFilter"},
      {"vtkmodules.vtkRenderingCore", "vtkGlyph3DMapper"},
  };
  for (const auto& [module, name] : vtk_names) {
    m.attr(name) = py::module_::import(module).attr(name);
  }
  m.attr("shape_pb2") = py::module_::import("harlix.api.shape_pb2");
  m.attr("material_pb2") = py::module_::import("harlix.api.material_pb2");
  m.attr("LARGE_FLOAT") = py::module_::import("pelmora.constants").attr("LARGE_FLOAT");
  setLargeFloat(toDouble(m.attr("LARGE_FLOAT")));
  py::module_ conversions = py::module_::import("pelmora.conversions");
  m.attr("_pbToVector3") = conversions.attr("_pbToVector3");
  m.attr("_pbToPose3") = conversions.attr("_pbToPose3");
  m.attr("Pose") = py::module_::import("pelmora.pose").attr("Pose");

  // --- VisualElement -------------------------------------------------------------------------
  py::class_<VisualElement, ScriptElement<VisualElement>, std::shared_ptr<VisualElement>> element(
      m, "VisualElement", py::dynamic_attr(), "A drawable thing wrapping exactly one VTK actor.");
  element
      .def(py::init(
               [](py::handle actor) {
                 return std::make_shared<VisualElement>(
                     vtkArg<vtkProp3D>(actor, "actor", "vtkProp3D"));
               },
               [](py::handle actor) {
                 return std::make_shared<ScriptElement<VisualElement>>(
                     vtkArg<vtkProp3D>(actor, "actor", "vtkProp3D"));
               }),
           py::arg("actor"), "Element wrapping actor for its whole life.")
      .def(
          "show", [](VisualElement& self, py::handle show) { self.show(toBool(show)); },
          py::arg("show") = true, "Show (true) or hide (false) the element.")
      .def(
          "setPose",
          [](VisualElement& self, py::handle pose) { self.VisualElement::setPose(poseArg(pose)); },
          py::arg("pose"), "Place the element at pose.")
      .def("_getActor", &VisualElement::actor, "The wrapped actor, the same object on every call.")
      .def_property_readonly("_actor", &VisualElement::actor, "The wrapped actor.")
      .def(
          "_setMaterial",
          [](VisualElement& self, py::handle material) {
            msg::Material value;
            messageFromPython(material, value);
            self.setMaterial(value);
          },
          py::arg("material"), "Physically based shading from a material_pb2.Material.")
      .def(
          "_setBasicProperties",
          [](VisualElement& self, py::handle color_rgb, py::handle opacity) {
            const double alpha = toDouble(opacity);
            py::list rgb = argList(color_rgb, "color_rgb");
            if (PyList_GET_SIZE(rgb.ptr()) < 3) throw py::index_error("list index out of range");
            Eigen::Vector3d colour;
            for (int k = 0; k < 3; ++k) colour[k] = toDouble(rgb[k]);
            self.setBasicProperties(colour, alpha);
          },
          py::arg("color_rgb"), py::arg("opacity"),
          "Flat shading in the colour of the list's first three items at opacity.")
      .def(
          "_getBounds",
          [](const VisualElement& self) { return boundsToPython(self.VisualElement::bounds()); },
          "The actor's bounds [xmin, xmax, ymin, ymax, zmin, zmax], or None.")
      .def(
          "_setPose", [](VisualElement& self, py::handle pose) { self.applyPose(poseArg(pose)); },
          py::arg("pose"), "Install pose on the actor as it is.")
      .def(
          "_setShapeSource",
          [](VisualElement& self, py::handle source, py::handle scale) {
            const double factor = toDouble(scale);
            auto* algorithm = dynamic_cast<vtkAlgorithm*>(vtkFromPython(source));
            if (!algorithm) {
              // Any object whose GetOutputPort yields poly data: draw that port's producer.
              py::object port = source.attr("GetOutputPort")();
              auto* output = dynamic_cast<vtkAlgorithmOutput*>(vtkFromPython(port));
              if (!output || output->GetIndex() != 0 || !output->GetProducer()) {
                raiseResultType("vtkAlgorithmOutput of an algorithm's first port", port);
              }
              algorithm = output->GetProducer();
            }
            self.setShapeSource(algorithm, factor);
          },
          py::arg("source"), py::arg("scale") = 0.0,
          "Draw source's output through a new mapper, scaled uniformly when scale > 0.");

  // --- VisualCoordinate ----------------------------------------------------------------------
  py::class_<VisualCoordinate, ScriptElement<VisualCoordinate>, VisualElement,
             std::shared_ptr<VisualCoordinate>>(m, "VisualCoordinate",
                                                "Coordinate frame: three axes from the origin.")
      .def(py::init(
               [](py::handle scale, py::handle thick) {
                 const double length = toDouble(scale);
                 return std::make_shared<VisualCoordinate>(length, toBool(thick));
               },
               [](py::handle scale, py::handle thick) {
                 const double length = toDouble(scale);
                 return std::make_shared<ScriptElement<VisualCoordinate>>(length, toBool(thick));
               }),
           py::arg("scale") = 0.05, py::arg("thick") = true,
           "Axes scale metres long, with cylinder shafts when thick is true.")
      .def(
          "_getBounds",
          [](py::handle) {
            py::object e = largeFloatObject();
            py::list out;
            for (int k = 0; k < 3; ++k) {
              out.append(e);
              PyObject* minus = PyNumber_Negative(e.ptr());
              if (!minus) throw py::error_already_set();
              out.append(py::reinterpret_steal<py::object>(minus));
            }
            return out;
          },
          "The empty bounds: a frame never widens a group's extent.");

  // --- VisualBoundingBox ---------------------------------------------------------------------
  py::class_<VisualBoundingBox, ScriptElement<VisualBoundingBox>, VisualElement,
             std::shared_ptr<VisualBoundingBox>>(m, "VisualBoundingBox",
                                                 "Red wire-frame box fitted to six bounds.")
      .def(py::init([]() { return std::make_shared<VisualBoundingBox>(); },
                    []() { return std::make_shared<ScriptElement<VisualBoundingBox>>(); }),
           "A visible box with the cube source's default extent.")
      .def(
          "setBounds",
          [](VisualBoundingBox& self, py::handle bounds) {
            py::list values = argList(bounds, "bounds");
            if (PyList_GET_SIZE(values.ptr()) < 6) throw py::index_error("list index out of range");
            Bounds b{};
            for (int k = 0; k < 6; ++k) b[k] = toDouble(values[k]);
            self.setBounds(b);
          },
          py::arg("bounds"), "Fit the box to [xmin, xmax, ymin, ymax, zmin, zmax], unchecked.")
      .def_property_readonly(
          "_cube", [](const VisualBoundingBox& self) { return vtkSmartPointer<vtkCubeSource>(self.cube()); },
          "The cube source the box draws.");

  // --- VisualSurface -------------------------------------------------------------------------
  py::class_<VisualSurface, ScriptElement<VisualSurface>, VisualElement,
             std::shared_ptr<VisualSurface>>
      surface(m, "VisualSurface", "One mesh surface of a body.");
  surface.attr("PACKAGE_PREFIX") = VisualSurface::PACKAGE_PREFIX;
  surface
      .def(py::init([]() { return std::make_shared<VisualSurface>(); },
                    []() { return std::make_shared<ScriptElement<VisualSurface>>(); }),
           "Element without geometry, an empty model and the identity offset.")
      .def("_getModel", &modelObject<VisualSurface>, "The shape_pb2.Surface given to _setModel.")
      .def_property_readonly("_model", &modelObject<VisualSurface>, "The surface model.")
      .def_property_readonly(
          "_offset", [](const VisualSurface& self) { return self.offset(); },
          "The placement relative to the pose given to setPose (a copy).")
      .def(
          "_setModel",
          [](py::handle self, py::handle model, py::handle mesh_file_path) {
            const std::string folder = pathText(mesh_file_path, "mesh_file_path");
            msg::Surface value;
            messageFromPython(model, value);
            if (!value.mesh().filename().empty()) {
              prefetchMesh(VisualSurface::meshFile(value.mesh().filename(), folder));
            }
            takeModel<VisualSurface>(self, model, [&](VisualSurface& s) { s.setModel(value, folder); });
          },
          py::arg("model"), py::arg("mesh_file_path"),
          "Take a surface model; its mesh file is found under mesh_file_path.")
      .def(
          "filename",
          [](py::handle self) {
            return checkResultStr(modelObject<VisualSurface>(self).attr("mesh").attr("filename"));
          },
          "The model's mesh file name as stored.")
      .def(
          "setPose",
          [](VisualSurface& self, py::handle pose) { self.VisualSurface::setPose(poseArg(pose)); },
          py::arg("pose"), "Place the element at pose composed with its offset.")
      .def(
          "_loadObj",
          [](py::handle, py::handle filename) {
            return VisualSurface::loadObj(pathText(filename, "filename"));
          },
          py::arg("filename"), "New vtkOBJReader set to filename.")
      .def(
          "_loadPly",
          [](py::handle, py::handle filename) {
            return VisualSurface::loadPly(pathText(filename, "filename"));
          },
          py::arg("filename"), "New vtkPLYReader set to filename.")
      .def(
          "_loadStl",
          [](py::handle, py::handle filename) {
            return VisualSurface::loadStl(pathText(filename, "filename"));
          },
          py::arg("filename"), "New vtkSTLReader set to filename.")
      .def(
          "_createMesh",
          [](VisualSurface& self, py::handle filename, py::handle scale) {
            const std::string name = pathText(filename, "filename");
            const double factor = toDouble(scale);
            prefetchMesh(name);
            self.createMesh(name, factor);
          },
          py::arg("filename"), py::arg("scale"),
          "Connect the mesh file's reader (chosen by extension), scaled when scale > 0.");

  // --- VisualObstacle ------------------------------------------------------------------------
  py::class_<VisualObstacle, ScriptElement<VisualObstacle>, VisualElement,
             std::shared_ptr<VisualObstacle>>(m, "VisualObstacle",
                                              "One primitive obstacle of a body, flat red.")
      .def(py::init([]() { return std::make_shared<VisualObstacle>(); },
                    []() { return std::make_shared<ScriptElement<VisualObstacle>>(); }),
           "Element without geometry, flat red at opacity 0.2, empty model, identity offset.")
      .def("_getModel", &modelObject<VisualObstacle>, "The shape_pb2.Obstacle given to _setModel.")
      .def_property_readonly("_model", &modelObject<VisualObstacle>, "The obstacle model.")
      .def_property_readonly(
          "_offset", [](const VisualObstacle& self) { return self.offset(); },
          "The placement relative to the pose given to setPose (a copy).")
      .def(
          "_setModel",
          [](py::handle self, py::handle model) {
            msg::Obstacle value;
            messageFromPython(model, value);
            takeModel<VisualObstacle>(self, model, [&](VisualObstacle& o) { o.setModel(value); });
          },
          py::arg("model"), "Take an obstacle model and build its primitive.")
      .def(
          "setPose",
          [](VisualObstacle& self, py::handle pose) { self.VisualObstacle::setPose(poseArg(pose)); },
          py::arg("pose"), "Place the element at pose composed with its offset.")
      .def(
          "_createBox", [](VisualObstacle& self, py::handle size) { self.createBox(arrayLike3(size)); },
          py::arg("size"), "Box of full edge lengths size[0], size[1], size[2].")
      .def(
          "_createSphere",
          [](VisualObstacle& self, py::handle radius) { self.createSphere(toDouble(radius)); },
          py::arg("radius"), "Sphere of radius.")
      .def(
          "_createCylinder",
          [](VisualObstacle& self, py::handle radius, py::handle height) {
            const double r = toDouble(radius);
            self.createCylinder(r, toDouble(height));
          },
          py::arg("radius"), py::arg("height"), "Cylinder of twenty facets, height its full length.")
      .def(
          "_createCapsule",
          [](VisualObstacle& self, py::handle radius, py::handle height) {
            const double r = toDouble(radius);
            self.createCapsule(r, toDouble(height));
          },
          py::arg("radius"), py::arg("height"),
          "Capsule whose straight part is height long; the ends add the radius each.");

  // --- VisualTrajectory ----------------------------------------------------------------------
  py::class_<VisualTrajectory, ScriptElement<VisualTrajectory>, VisualElement,
             std::shared_ptr<VisualTrajectory>>(m, "VisualTrajectory", "A path drawn as a tube.")
      .def(py::init(
               [](py::handle color, py::handle opacity, py::handle radius_m) {
                 const double alpha = toDouble(opacity);
                 const double radius = toDouble(radius_m);
                 return std::make_shared<VisualTrajectory>(colorArg(color), alpha, radius);
               },
               [](py::handle color, py::handle opacity, py::handle radius_m) {
                 const double alpha = toDouble(opacity);
                 const double radius = toDouble(radius_m);
                 return std::make_shared<ScriptElement<VisualTrajectory>>(colorArg(color), alpha,
                                                                          radius);
               }),
           py::arg("color") = "indian_red", py::arg("opacity") = 0.5, py::arg("radius_m") = 0.005,
           "Empty tube of radius_m in a named colour at opacity.")
      .def(
          "setPositions",
          [](VisualTrajectory& self, py::handle positions) {
            const std::vector<double> xyz = pointsArg(positions, "positions");
            self.setPositions(xyz.data(), xyz.size() / 3);
          },
          py::arg("positions"), "Replace the path by the positions, in order.")
      .def_property_readonly(
          "_polyData",
          [](const VisualTrajectory& self) { return vtkSmartPointer<vtkPolyData>(self.polyData()); },
          "The path's points and its one poly-line.")
      .def_property_readonly(
          "_tubeFilter",
          [](const VisualTrajectory& self) {
            return vtkSmartPointer<vtkTubeFilter>(self.tubeFilter());
          },
          "The tube filter drawing the path.");

  // --- VisualPointcloud ----------------------------------------------------------------------
  py::class_<VisualPointcloud, ScriptElement<VisualPointcloud>, VisualElement,
             std::shared_ptr<VisualPointcloud>>(m, "VisualPointcloud",
                                                "A point cloud drawn as a small cube per point.")
      .def(py::init(
               [](py::handle color, py::handle opacity, py::handle width_m) {
                 const double alpha = toDouble(opacity);
                 const double width = toDouble(width_m);
                 return std::make_shared<VisualPointcloud>(colorArg(color), alpha, width);
               },
               [](py::handle color, py::handle opacity, py::handle width_m) {
                 const double alpha = toDouble(opacity);
                 const double width = toDouble(width_m);
                 return std::make_shared<ScriptElement<VisualPointcloud>>(colorArg(color), alpha,
                                                                          width);
               }),
           py::arg("color") = "aquamarine", py::arg("opacity") = 1.0, py::arg("width_m") = 0.002,
           "Empty cloud of cubes width_m on a side in a named colour at opacity.")
      .def(
          "setPoints",
          [](VisualPointcloud& self, py::handle pointcloud) {
            const std::vector<double> xyz = pointsArg(pointcloud, "pointcloud");
            self.setPoints(xyz.data(), xyz.size() / 3);
          },
          py::arg("pointcloud"), "Replace the cloud by the points.")
      .def_property_readonly(
          "_polyData",
          [](const VisualPointcloud& self) { return vtkSmartPointer<vtkPolyData>(self.polyData()); },
          "The cloud's points.")
      .def_property_readonly(
          "_cubeSource",
          [](const VisualPointcloud& self) {
            return vtkSmartPointer<vtkCubeSource>(self.cubeSource());
          },
          "The cube drawn at every point.")
      .def_property_readonly(
          "_glyph3d",
          [](const VisualPointcloud& self) {
            return vtkSmartPointer<vtkGlyph3DMapper>(self.glyphMapper());
          },
          "The glyph mapper placing a scaled cube at every point.");

  // --- VisualGroup ---------------------------------------------------------------------------
  py::class_<VisualGroup, std::shared_ptr<VisualGroup>>(
      m, "VisualGroup", "The visual elements of one chain plus a hidden bounding box.")
      .def(py::init([](py::handle elements) -> std::shared_ptr<VisualGroup> {
             return std::make_shared<ListGroup>(argList(elements, "elements"));
           }),
           py::arg("elements"), "Group over the given list itself (not a copy).")
      .def("update", &VisualGroup::update, "Fit the hidden box to the group's bounds.")
      .def(
          "elements",
          [](const VisualGroup& self) {
            py::list out;
            out.append(py::cast(self.boundingBox()));
            if (const auto* listed = dynamic_cast<const ListGroup*>(&self)) {
              for (py::handle item : listed->list()) out.append(item);
            } else {
              for (const auto& e : self.members()) out.append(py::cast(e));
            }
            return out;
          },
          "A new list: the bounding box, then the elements.")
      .def(
          "getBounds",
          [](const VisualGroup& self) { return boundsToPython(self.getBounds()); },
          "The elements' joint bounds; the empty bounds when none has geometry.")
      .def_property_readonly(
          "_bbox", [](const VisualGroup& self) { return self.boundingBox(); },
          "The group's own bounding box.")
      .def_property_readonly(
          "_elements",
          [](VisualGroup& self) -> py::object {
            if (auto* listed = dynamic_cast<ListGroup*>(&self)) return listed->list();
            py::list out;
            for (const auto& e : self.members()) out.append(py::cast(e));
            return std::move(out);
          },
          "The held elements.");
  guardBaseInit(m.attr("VisualElement"));
  for (const char* name : {"VisualElement", "VisualCoordinate", "VisualBoundingBox", "VisualSurface",
                           "VisualObstacle", "VisualTrajectory", "VisualPointcloud"}) {
    collectable(m.attr(name));
  }
}
