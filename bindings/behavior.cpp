// pelmora.behavior: task steps and routines, their text form and their step messages.

#include <memory>
#include <optional>
#include <type_traits>
#include <string>
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>

#include "behavior/behavior.hpp"
#include "behavior/routines.hpp"
#include "behavior/steps.hpp"
#include "bindings/common/copies.hpp"
#include "bindings/common/cycles.hpp"
#include "bindings/common/keep_alive.hpp"
#include "bindings/common/messages.hpp"
#include "bindings/common/names.hpp"
#include "bindings/common/numpy.hpp"
#include "bindings/common/stand_in.hpp"
#include "bindings/common/toolkit.hpp"
#include "bindings/common/trampoline.hpp"
#include "common/errors.hpp"
#include "common/script_subclass.hpp"

namespace py = pybind11;
using namespace pelmora;
using namespace pelmora::bind;

namespace {

// Scripts subclass every step class. The core asks the trampoline for the class name it prints
// and for a script's own text form of a child; exact-class tests see the ScriptSubclass marker.
template <typename Base>
class ScriptStep : public Base, public ScriptSubclass {
 public:
  using Base::Base;

  std::string type() const override { return scriptTypeName<Base>(this, &Base::type); }
  std::string currentName() const override { return scriptName<Base>(this); }
  NameKey currentKey() const override { return scriptKey<Base>(this); }
  std::string nameText() const override { return scriptNameText<Base>(this); }
  std::optional<std::string> customText(long long depth) const override {
    return scriptText<Base>(this, depth);
  }
  std::optional<std::string> joinedText(long long depth) const override {
    return scriptText<Base>(this, depth, true);
  }
};

template <typename T, typename... Args>
std::shared_ptr<T> create(bool script, Args&&... args) {
  if (script) return std::make_shared<ScriptStep<T>>(std::forward<Args>(args)...);
  return std::make_shared<T>(std::forward<Args>(args)...);
}

// The exact class is built for the class itself, the trampoline for a script's subclass.
template <typename T, typename... H>
auto stepInit(std::shared_ptr<T> (*build)(bool, H...)) {
  return py::init([build](H... args) { return build(false, args...); },
                  [build](H... args) { return build(true, args...); });
}

// A child is kept as it is: a step itself, None as an empty entry, anything else in a stand-in
// whose text form and name are its own.
BehaviorPtr childOf(py::handle object) {
  if (object.is_none()) return nullptr;
  return holdOrStandIn<Behavior, ScriptBehavior>(object);
}

py::object childObject(const BehaviorPtr& child) { return scriptObjectOf<ScriptBehavior>(child); }

// A new list of the step's children as the script knows them.
py::list childObjects(const Behavior& step) {
  const Behavior::Children children = step.children();
  py::list out;
  for (std::size_t i = 0; i < children.size(); ++i) out.append(childObject(children.at(i)));
  return out;
}

// Behavior._ToModel and _FromModel as bound, kept when the module loads. The routines convert
// their children through what the class holds under those names at the call, so a script's
// replacement there is called; while it holds these, the whole tree converts in C++.
PyObject* own_to_model = nullptr;
PyObject* own_from_model = nullptr;

// The class's operation when a script has replaced it, else null.
py::object replacedStatic(const char* name, PyObject* own) {
  py::object current = py::type::of<Behavior>().attr(name);
  return current.ptr() == own ? py::object() : current;
}

// A routine written through Python (a script's subclass, or children converted by a script's
// replacement) counts its depth as the C++ writer does, so a deep or cyclic tree fails alike.
class WritingDepth {
 public:
  explicit WritingDepth(const Behavior& routine) {
    if (depth() >= kMaxBehaviorDepth) {
      throw RecursionError("behavior '" + routine.name() + "' is nested more than " +
                           std::to_string(kMaxBehaviorDepth) + " levels deep");
    }
    ++depth();
  }
  ~WritingDepth() { --depth(); }
  WritingDepth(const WritingDepth&) = delete;
  WritingDepth& operator=(const WritingDepth&) = delete;

 private:
  static int& depth() {
    thread_local int level = 0;
    return level;
  }
};

// The step the class's _FromModel makes of entry (None for none).
py::object stepOfEntry(const msg::Behavior& entry) {
  if (py::object from_model = replacedStatic("_FromModel", own_from_model)) {
    return from_model(messageToPython(entry));
  }
  return py::cast(fromModel(entry));
}

py::array arrayOf(const std::vector<double>& values) {
  return copyOf(values.data(), static_cast<py::ssize_t>(values.size()));
}

// The field of a step message that a parameter is written into.
struct MessageField {
  const google::protobuf::Descriptor* message;
  const char* name;
};

// A script's object held as a step's parameter: read at each conversion as the step's message
// takes the attribute, so the message runtime's own error is raised where it is read.
template <typename T>
class ScriptValue : public StepValue<T>::Source, public HoldsPython {
 public:
  using Reader = T (*)(py::handle object, const MessageField& field);
  ScriptValue(py::object object, Reader reader, MessageField field)
      : object_(std::move(object)), reader_(reader), field_(field) {}

  T read() const override {
    py::gil_scoped_acquire gil;
    return reader_(object_.get(), field_);
  }
  const py::object& object() const { return object_.get(); }
  void pythonRefs(CoreWalk& walk) const override { walk.python(object_.slot()); }

 private:
  KeptPython<> object_;
  Reader reader_;
  MessageField field_;
};

std::vector<double> readVector(py::handle object, const MessageField&) {
  return vectorxValues(object);
}

// The field's value as the message runtime stores it when the message is built with
// field=object: its own error for an object the field cannot take.
py::object throughMessage(const MessageField& field, py::handle object) {
  py::dict fields;
  fields[field.name] = object;
  return messageClass(field.message)(**fields).attr(field.name);
}

// Plain str and int values stay in the core, so what is held is read through the runtime.
template <typename T>
T readThroughMessage(py::handle object, const MessageField& field) {
  return throughMessage(field, object).cast<T>();
}

template <typename T>
void holdValue(StepValue<T>& value, py::object object, typename ScriptValue<T>::Reader reader,
               MessageField field) {
  value.hold(std::make_shared<ScriptValue<T>>(std::move(object), reader, field));
}

void holdVector(StepVector& vector, py::object object) {
  holdValue(vector, std::move(object), &readVector, MessageField{nullptr, ""});
}

// The object a step holds for a vector parameter: the script's own, or for values the core set
// (a message read) a new array that the step holds from then on, so an in-place change to it is
// written into the next message.
py::object heldVector(StepVector& vector) {
  const auto* held =
      dynamic_cast<const ScriptValue<std::vector<double>>*>(vector.source().get());
  if (held) {
    return held->object();
  }
  py::object array = arrayOf(vector.value());
  holdVector(vector, array);
  return array;
}

// A text or count parameter: a plain str or int stays in the core; anything else is kept as it is
// and read where the step's message is built.
template <typename T>
py::object heldValue(StepValue<T>& value) {
  if (const auto* held = dynamic_cast<const ScriptValue<T>*>(value.source().get())) {
    return held->object();
  }
  return py::cast(value.value());
}

void storeText(StepText& text, py::handle object, MessageField field) {
  if (isExactStr(object)) {
    text = object.cast<std::string>();
  } else {
    holdValue(text, py::reinterpret_borrow<py::object>(object), &readThroughMessage<std::string>,
              field);
  }
}

void storeCount(StepValue<std::int64_t>& count, py::handle object) {
  if (isExactInt(object)) {
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(object.ptr(), &overflow);
    if (overflow == 0 && !(value == -1 && PyErr_Occurred())) {
      count = value;
      return;
    }
    PyErr_Clear();
  }
  holdValue(count, py::reinterpret_borrow<py::object>(object), &readThroughMessage<std::int64_t>,
            MessageField{msg::RepeatRoutine::descriptor(), "repetitions"});
}

template <typename T>
using StepClass = py::class_<T, ScriptStep<T>, std::shared_ptr<T>, Behavior>;

template <typename T>
using ModelOf = std::decay_t<decltype(std::declval<const T&>().getModel())>;

// A text parameter's attribute (field of T's message), read and assigned as a plain attribute;
// returned for the class's copies.
template <typename T>
CopiedAttribute<T> textAttribute(StepClass<T>& cls, const char* name, StepText& (T::*text)(),
                                 const char* field, const char* doc) {
  auto read = [text](T& self) { return heldValue((self.*text)()); };
  auto write = [text, field](T& self, py::handle value) {
    storeText((self.*text)(), value, MessageField{ModelOf<T>::descriptor(), field});
  };
  cls.def_property(name, read, write, doc);
  return {name, read, write};
}

// A vector parameter's attribute: whatever is assigned is kept and read at each conversion.
template <typename T>
CopiedAttribute<T> vectorAttribute(StepClass<T>& cls, const char* name, StepVector& (T::*vector)(),
                                   const char* doc) {
  auto read = [vector](T& self) { return heldVector((self.*vector)()); };
  auto write = [vector](T& self, py::handle value) {
    holdVector((self.*vector)(), py::reinterpret_borrow<py::object>(value));
  };
  cls.def_property(name, read, write, doc);
  return {name, read, write};
}

// A motion step keeps a new numpy array made from the list, as numpy makes it.
py::object newArray(const py::list& values) { return numpyModule().attr("array")(values); }

// Runs a conversion, naming an unsupported step by its class as the script sees it.
template <typename F>
auto converting(F&& convert) {
  try {
    return convert();
  } catch (const UnsupportedBehavior& e) {
    py::object node =
        e.behavior() ? py::cast(e.behavior(), py::return_value_policy::reference) : py::none();
    if (const auto* standIn = dynamic_cast<const ScriptBehavior*>(e.behavior())) {
      node = standIn->object();
    }
    throw py::type_error("Unsupported behavior '" +
                         py::str(py::type::handle_of(node)).cast<std::string>() + "'");
  }
}

// ---- the child list a script holds ---------------------------------------------------------

// Once a script asks for a step's children, they are a Python list of the step's own, handed out
// itself (the same list until _clearChildren starts a new one): what the script changes in it is
// what the core prints and writes, read anew at every use, and _addChild appends to it. A step
// whose list was never asked for keeps its children in the core. `_children` is a plain
// attribute: any object a script assigns is read the same way, as a sequence, and appended to
// through its own append, failing there with its own error.
class ScriptChildList : public Behavior::ChildSource, public HoldsPython {
 public:
  explicit ScriptChildList(py::object list) : list_(std::move(list)) {}

  // Entries are kept as they are; what the cycle collector cleared (None) reads as empty.
  std::size_t size() const override {
    GilForRead gil;
    PyObject* list = list_->ptr();
    if (PyList_Check(list)) return static_cast<std::size_t>(PyList_GET_SIZE(list));
    if (list == Py_None) return 0;
    const Py_ssize_t size = PyObject_Length(list);
    if (size < 0) throw py::error_already_set();
    return static_cast<std::size_t>(size);
  }
  BehaviorPtr at(std::size_t index) const override {
    GilForRead gil;
    PyObject* list = list_->ptr();
    if (PyList_Check(list)) return childOf(PyList_GET_ITEM(list, static_cast<Py_ssize_t>(index)));
    PyObject* item = PySequence_GetItem(list, static_cast<Py_ssize_t>(index));
    if (!item) throw py::error_already_set();
    return childOf(py::reinterpret_steal<py::object>(item));
  }
  void append(BehaviorPtr child) override {
    py::gil_scoped_acquire gil;
    PyObject* list = list_->ptr();
    if (PyList_Check(list)) {
      if (PyList_Append(list, childObject(child).ptr()) != 0) throw py::error_already_set();
    } else if (list != Py_None) {
      list_->attr("append")(childObject(child));
    }
  }
  void pythonRefs(CoreWalk& walk) const override {
    walk.python(list_.slot());
  }

  const py::object& list() const { return list_.get(); }

 private:
  KeptPython<> list_;
};

// The step's own list: made from its children when first asked for, then the same list.
py::object childList(Behavior& step) {
  if (const auto* held = dynamic_cast<const ScriptChildList*>(step.childSource().get())) {
    return held->list();
  }
  py::list list = childObjects(step);
  step.setChildSource(std::make_shared<ScriptChildList>(list));
  return std::move(list);
}

// ---- builders: exact-type checks in argument order, then lengths, then values ------------------

std::shared_ptr<Behavior> buildBehavior(bool script, py::handle name) {
  return create<Behavior>(script, argStr(name, "name"));
}

template <typename T>
std::shared_ptr<T> buildPlain(bool script, py::handle name) {
  return create<T>(script, argStr(name, "name"));
}

std::shared_ptr<RepeatRoutine> buildRepeat(bool script, py::handle name, py::handle repetitions) {
  std::string n = argStr(name, "name");
  const long long count = argInt(repetitions, "repetitions");
  return create<RepeatRoutine>(script, std::move(n), static_cast<std::int64_t>(count));
}

std::shared_ptr<CalibrateCameraFromMarker> buildCalibrate(bool script, py::handle name,
                                                          py::handle camera, py::handle marker) {
  std::string n = argStr(name, "name");
  std::string c = argStr(camera, "camera");
  std::string k = argStr(marker, "marker");
  return create<CalibrateCameraFromMarker>(script, std::move(n), std::move(c), std::move(k));
}

std::shared_ptr<GotoJointPositions> buildGotoJoints(bool script, py::handle name, py::handle robot,
                                                    py::handle positions, py::handle velocities,
                                                    py::handle accelerations) {
  std::string n = argStr(name, "name");
  std::string r = argStr(robot, "robot");
  py::list p = argList(positions, "positions");
  py::list v = argList(velocities, "joint_velocity_limits");
  py::list a = argList(accelerations, "joint_acceleration_limits");
  PELMORA_PRECONDITION(v.size() == p.size());
  PELMORA_PRECONDITION(a.size() == v.size());
  auto step = create<GotoJointPositions>(script, std::move(n), std::move(r));
  holdVector(step->positionsVector(), newArray(p));
  holdVector(step->jointVelocityLimitsVector(), newArray(v));
  holdVector(step->jointAccelerationLimitsVector(), newArray(a));
  return step;
}

std::shared_ptr<GotoTaskRegion> buildGotoRegion(bool script, py::handle name, py::handle robot,
                                                py::handle item, py::handle task_region,
                                                py::handle velocities, py::handle accelerations) {
  std::string n = argStr(name, "name");
  std::string r = argStr(robot, "robot");
  std::string i = argStr(item, "item");
  std::string t = argStr(task_region, "task_region");
  py::list v = argList(velocities, "joint_velocity_limits");
  py::list a = argList(accelerations, "joint_acceleration_limits");
  PELMORA_PRECONDITION(v.size() == a.size());
  auto step = create<GotoTaskRegion>(script, std::move(n), std::move(r), std::move(i), std::move(t));
  holdVector(step->jointVelocityLimitsVector(), newArray(v));
  holdVector(step->jointAccelerationLimitsVector(), newArray(a));
  return step;
}

std::shared_ptr<InitializeController> buildInitController(bool script, py::handle name,
                                                          py::handle robot) {
  std::string n = argStr(name, "name");
  std::string r = argStr(robot, "robot");
  return create<InitializeController>(script, std::move(n), std::move(r));
}

std::shared_ptr<OpenGripper> buildOpen(bool script, py::handle name, py::handle robot,
                                       py::handle positions) {
  std::string n = argStr(name, "name");
  std::string r = argStr(robot, "robot");
  py::list p = argList(positions, "positions");
  auto step = create<OpenGripper>(script, std::move(n), std::move(r));
  holdVector(step->positionsVector(), std::move(p));
  return step;
}

std::shared_ptr<CloseGripper> buildClose(bool script, py::handle name, py::handle robot,
                                         py::handle item, py::handle positions) {
  std::string n = argStr(name, "name");
  std::string r = argStr(robot, "robot");
  std::string i = argStr(item, "item");
  py::list p = argList(positions, "positions");
  auto step = create<CloseGripper>(script, std::move(n), std::move(r), std::move(i));
  holdVector(step->positionsVector(), std::move(p));
  return step;
}

std::shared_ptr<StartRecordingData> buildStartRecording(bool script, py::handle name,
                                                        py::handle description) {
  std::string n = argStr(name, "name");
  std::string d = argStr(description, "description");
  return create<StartRecordingData>(script, std::move(n), std::move(d));
}


// Every step class reports the Python objects its steps hold to the cycle collector.
template <typename T>
StepClass<T> stepClass(py::module_& m, const char* name, const char* doc) {
  return StepClass<T>(m, name, doc, collectableType<&stepRoot<T>>());
}

// ---- copies and pickles -------------------------------------------------------------------------

// copy.copy, copy.deepcopy and pickle as for a plain object: the state is the name, the child
// list, the class's parameters (each as the step holds it) and the instance dictionary.
template <typename Class>
void stepCopies(Class& cls, std::vector<CopiedAttribute<typename Class::type>> parameters = {}) {
  using T = typename Class::type;
  std::vector<CopiedAttribute<T>> parts = {
      {"_name", [](T& self) { return nameAttribute(self.objectName()); },
       [](T& self, py::handle value) { storeName(self.objectName(), value); }},
      {"_children", [](T& self) { return childList(self); },
       [](T& self, py::handle children) {
         self.setChildSource(
             std::make_shared<ScriptChildList>(py::reinterpret_borrow<py::object>(children)));
       }}};
  parts.insert(parts.end(), parameters.begin(), parameters.end());
  defCopies(
      cls,
      [](bool script) {
        if constexpr (std::is_same_v<T, RepeatRoutine>) {
          return create<T>(script, std::string(), std::int64_t{1});
        } else {
          return create<T>(script, std::string());
        }
      },
      std::move(parts));
}

// A step without parameters: its message is always empty and reading one changes nothing.
template <typename T>
void bindPlainStep(py::module_& m, const char* name, const char* doc) {
  auto cls = stepClass<T>(m, name, doc);
  cls
      .def(stepInit(&buildPlain<T>), py::arg("name"), "Step named by exactly a str.")
      .def(
          "_getModel", [](const T& self) { return self.getModel(); },
          "New, empty message of this step.")
      .def(
          "_setModel", [](T&, py::handle) {}, py::arg("model"),
          "Nothing to read: the step has no parameters.");
  stepCopies(cls);
}

}  // namespace

PELMORA_MODULE(behavior, m) {
  m.doc() =
      "Task programmes: steps and routines that print as a tree and convert to and from "
      "step messages.";

  m.attr("np") = py::module_::import("numpy");
  m.attr("logging") = py::module_::import("logging");
  m.attr("execution_pb2") = py::module_::import("harlix.api.execution_pb2");
  py::module_ conversions = py::module_::import("pelmora.conversions");
  m.attr("_vectorxToPb") = conversions.attr("_vectorxToPb");
  m.attr("_pbToVectorX") = conversions.attr("_pbToVectorX");
  m.attr("WithProperties") = py::module_::import("pelmora.property").attr("WithProperties");
  // The public names of the constants module, as a star import would bring them.
  py::module_ constants = py::module_::import("pelmora.constants");
  if (py::hasattr(constants, "__all__")) {
    for (py::handle name : constants.attr("__all__")) {
      m.attr(name) = constants.attr(name);
    }
  } else {
    for (auto item : py::reinterpret_borrow<py::dict>(constants.attr("__dict__"))) {
      const std::string name = py::str(item.first);
      if (!name.empty() && name[0] != '_') m.attr(item.first) = item.second;
    }
  }
  // Steps are returned as message objects of harlix.api; make sure their module is loaded.
  messageClass(msg::Behavior::descriptor());

  py::class_<Behavior, ScriptStep<Behavior>, BehaviorPtr, WithProperties> behavior(
      m, "Behavior", "A named task step with an ordered list of child steps.",
      collectableType<&stepRoot<Behavior>>());
  stepCopies(behavior);
  behavior
      .def(stepInit(&buildBehavior), py::arg("name"), "Step named by exactly a str.")
      .def(
          "_str",
          [](const Behavior& self, py::handle depth) {
            return self.ownText(argInt(depth, "depth"));
          },
          py::arg("depth"),
          "Indented listing of the step and its descendants, two spaces per level of depth.")
      .def(
          "__str__", [](py::handle self) { return self.attr("_str")(0); },
          "The listing without indentation.")
      .def(
          "_addChild",
          [](Behavior& self, py::handle child) { self.addChild(childOf(child)); },
          py::arg("child"), "Append a child step (or None).")
      .def("_clearChildren", &Behavior::clearChildren,
           "Start a new, empty child list; a list taken earlier keeps the former children.")
      .def("_behaviors", &childList,
           "The child list itself (a list): what is appended to it is a child.")
      .def_property(
          "_children", &childList,
          [](Behavior& self, py::object children) {
            self.setChildSource(std::make_shared<ScriptChildList>(std::move(children)));
          },
          "The child list itself: whatever is assigned is what the step prints and writes.")
      .def(
          "_getModel", [](py::handle) -> py::object { throw NotImplementedError(); },
          "This step's own message; every concrete step provides it.")
      .def(
          "_setModel", [](py::handle, py::handle) { throw NotImplementedError(); },
          py::arg("model"), "Read this step's own message; every concrete step provides it.")
      .def_static(
          "_FromModel",
          [](const msg::Behavior& model) -> py::object {
            // With the class's _FromModel replaced, a routine reads its children through its
            // own _setModel, which converts each through the replacement.
            const bool repeat = model.has_repeat_routine();
            if ((repeat || model.has_sequence_routine()) &&
                replacedStatic("_FromModel", own_from_model)) {
              py::object routine =
                  repeat ? py::type::of<RepeatRoutine>()(py::arg("name") = model.name())
                         : py::type::of<SequenceRoutine>()(py::arg("name") = model.name());
              routine.attr("_setModel")(repeat ? messageToPython(model.repeat_routine())
                                               : messageToPython(model.sequence_routine()));
              return routine;
            }
            return py::cast(fromModel(model));
          },
          py::arg("model"),
          "New step (with its subtree) of an execution_pb2.Behavior, or None when the message "
          "holds no step.")
      .def_static(
          "_ToModel",
          [](py::handle behavior) -> py::object {
            if (behavior.is_none()) return py::none();
            if (!py::isinstance<Behavior>(behavior)) {
              fieldText(nameKey(behavior.attr("name")()));
              throw py::type_error("Unsupported behavior '" +
                                   py::str(py::type::handle_of(behavior)).cast<std::string>() +
                                   "'");
            }
            const auto& step = py::cast<const Behavior&>(behavior);
            // With the class's _ToModel replaced, a routine writes its children through its own
            // _getModel, which converts each through the replacement.
            const bool repeat = isExactClass<RepeatRoutine>(behavior);
            if ((repeat || isExactClass<SequenceRoutine>(behavior)) &&
                replacedStatic("_ToModel", own_to_model)) {
              msg::Behavior out;
              out.set_name(fieldText(step.currentKey()));
              py::object routine = behavior.attr("_getModel")();
              if (repeat) {
                messageFromPython(routine, *out.mutable_repeat_routine());
              } else {
                messageFromPython(routine, *out.mutable_sequence_routine());
              }
              return messageToPython(out);
            }
            return converting([&] { return messageToPython(toModel(step)); });
          },
          py::arg("behavior"),
          "New execution_pb2.Behavior of a step and its subtree, or None for None.");

  own_to_model = py::object(py::type::of<Behavior>().attr("_ToModel")).release().ptr();
  own_from_model = py::object(py::type::of<Behavior>().attr("_FromModel")).release().ptr();

  auto repetitions = [](RepeatRoutine& self) { return heldValue(self.repetitionsValue()); };
  auto set_repetitions = [](RepeatRoutine& self, py::handle value) {
    storeCount(self.repetitionsValue(), value);
  };
  auto repeat = stepClass<RepeatRoutine>(m, "RepeatRoutine",
                                         "One child step repeated a number of times.");
  stepCopies(repeat, {{"_repetitions", repetitions, set_repetitions}});
  repeat
      .def(stepInit(&buildRepeat), py::arg("name"), py::arg("repetitions") = 1,
           "Routine of an exact int count (not range-checked).")
      .def_property("_repetitions", repetitions, set_repetitions, "The count.")
      .def(
          "setBehavior",
          [](py::handle self, py::handle behavior) {
            if (!toBool(behavior)) return;
            if (!isExactClass<RepeatRoutine>(self)) {
              self.attr("_addChild")(behavior);
              return;
            }
            py::cast<RepeatRoutine&>(self).setBehavior(childOf(behavior));
          },
          py::arg("behavior"),
          "Add a further child step; a false value (None) is ignored. Only a routine with one "
          "child can be saved.")
      .def(
          "_getModel",
          [](py::handle self) {
            const auto& routine = py::cast<const RepeatRoutine&>(self);
            if (isExactClass<RepeatRoutine>(self) && !replacedStatic("_ToModel", own_to_model)) {
              return converting([&] { return routine.getModel(); });
            }
            // A script's routine writes the one child of its own _behaviors().
            const WritingDepth level(routine);
            py::object children = self.attr("_behaviors")();
            const std::size_t count = py::len(children);
            msg::RepeatRoutine model;
            model.set_repetitions(routine.savedRepetitions(count));
            if (count == 1) {
              py::object child = py::type::of<Behavior>().attr("_ToModel")(children[py::int_(0)]);
              if (!child.is_none()) messageFromPython(child, *model.mutable_behavior());
            }
            return model;
          },
          "New execution_pb2.RepeatRoutine of the count and the child's subtree.")
      .def(
          "_setModel",
          [](py::handle self, const msg::RepeatRoutine& model) {
            auto& routine = py::cast<RepeatRoutine&>(self);
            if (isExactClass<RepeatRoutine>(self) && !replacedStatic("_FromModel", own_from_model)) {
              return routine.setModel(model);
            }
            routine.setRepetitions(model.repetitions());
            self.attr("setBehavior")(stepOfEntry(model.behavior()));
          },
          py::arg("model"), "Take the count and add the child of an execution_pb2.RepeatRoutine.");

  auto sequence = stepClass<SequenceRoutine>(m, "SequenceRoutine", "Child steps in order.");
  stepCopies(sequence);
  sequence
      .def(stepInit(&buildPlain<SequenceRoutine>), py::arg("name"),
           "Routine named by exactly a str.")
      .def(
          "addBehavior",
          [](py::handle self, py::handle behavior) {
            if (behavior.is_none()) return;
            if (!isExactClass<SequenceRoutine>(self)) {
              self.attr("_addChild")(behavior);
              return;
            }
            py::cast<SequenceRoutine&>(self).addBehavior(childOf(behavior));
          },
          py::arg("behavior"), "Append a child step; None adds nothing.")
      .def(
          "_getModel",
          [](py::handle self) {
            const auto& routine = py::cast<const SequenceRoutine&>(self);
            py::object to_model = replacedStatic("_ToModel", own_to_model);
            if (!to_model) return converting([&] { return routine.getModel(); });
            const WritingDepth level(routine);
            msg::SequenceRoutine model;
            for (py::handle child : childObjects(routine)) {
              py::object entry = to_model(child);
              if (entry.is_none()) throw py::type_error("Unsupported behavior 'None'");
              messageFromPython(entry, *model.add_behaviors());
            }
            return model;
          },
          "New execution_pb2.SequenceRoutine of the children's subtrees, in order.")
      .def(
          "_setModel",
          [](py::handle self, const msg::SequenceRoutine& model) {
            if (isExactClass<SequenceRoutine>(self) &&
                !replacedStatic("_FromModel", own_from_model)) {
              return py::cast<SequenceRoutine&>(self).setModel(model);
            }
            self.attr("_clearChildren")();
            for (const auto& entry : model.behaviors()) {
              py::object child = stepOfEntry(entry);
              if (!child.is_none()) self.attr("_addChild")(child);
            }
          },
          py::arg("model"), "Replace the children by those of an execution_pb2.SequenceRoutine.");

  bindPlainStep<InitializePerception>(m, "InitializePerception", "Start perception.");
  bindPlainStep<ShutdownPerception>(m, "ShutdownPerception", "Stop perception.");

  auto calibrate = stepClass<CalibrateCameraFromMarker>(m, "CalibrateCameraFromMarker",
                                       "Calibrate a camera from a fiducial marker.")
      .def(stepInit(&buildCalibrate), py::arg("name"), py::arg("camera") = "",
           py::arg("marker") = "", "Step of the camera's and the marker's names.")
      .def("_getModel", &CalibrateCameraFromMarker::getModel,
           "New execution_pb2.CalibrateCameraFromMarker.")
      .def("_setModel", &CalibrateCameraFromMarker::setModel, py::arg("model"),
           "Take camera and marker from an execution_pb2.CalibrateCameraFromMarker.");
  stepCopies(calibrate, {
    textAttribute(calibrate, "_camera", &CalibrateCameraFromMarker::cameraText,
                  "camera", "Camera name."),
    textAttribute(calibrate, "_marker", &CalibrateCameraFromMarker::markerText,
                  "marker", "Marker name.")});

  bindPlainStep<GenerateGraspCandidates>(m, "GenerateGraspCandidates",
                                         "Generate grasp candidates.");
  bindPlainStep<GeneratePlaceCandidates>(m, "GeneratePlaceCandidates",
                                         "Generate place candidates.");
  bindPlainStep<GenerateGraspPlacePairs>(m, "GenerateGraspPlacePairs",
                                         "Generate grasp-place pairs.");

  auto goto_joints = stepClass<GotoJointPositions>(m, "GotoJointPositions",
                                                   "Move a robot to joint positions.")
      .def(stepInit(&buildGotoJoints), py::arg("name"), py::arg("robot") = "",
           py::arg("positions") = py::list(), py::arg("joint_velocity_limits") = py::list(),
           py::arg("joint_acceleration_limits") = py::list(),
           "Step of the robot's name and three lists of one length: joint positions, velocity "
           "limits, acceleration limits (one value per joint), each kept as a new numpy array.")
      .def("_getModel", &GotoJointPositions::getModel, "New execution_pb2.GotoJointPositions.")
      .def("_setModel", &GotoJointPositions::setModel, py::arg("model"),
           "Take robot and vectors from an execution_pb2.GotoJointPositions (lengths unchecked).");
  stepCopies(goto_joints, {
    textAttribute(goto_joints, "_robot", &GotoJointPositions::robotText, "robot", "Robot name."),
    vectorAttribute(goto_joints, "_positions", &GotoJointPositions::positionsVector,
                    "The target joint positions: the array the step holds."),
    vectorAttribute(goto_joints, "_joint_velocity_limits",
                    &GotoJointPositions::jointVelocityLimitsVector,
                    "The joint velocity limits: the array the step holds."),
    vectorAttribute(goto_joints, "_joint_acceleration_limits",
                    &GotoJointPositions::jointAccelerationLimitsVector,
                    "The joint acceleration limits: the array the step holds.")});

  auto goto_region = stepClass<GotoTaskRegion>(m, "GotoTaskRegion",
                                               "Move a robot into a task region of an item.")
      .def(stepInit(&buildGotoRegion), py::arg("name"), py::arg("robot") = "", py::arg("item") = "",
           py::arg("task_region") = "", py::arg("joint_velocity_limits") = py::list(),
           py::arg("joint_acceleration_limits") = py::list(),
           "Step of the robot's, item's and task region's names and two limit lists of one "
           "length, each kept as a new numpy array.")
      .def("_getModel", &GotoTaskRegion::getModel, "New execution_pb2.GotoTaskRegion.")
      .def("_setModel", &GotoTaskRegion::setModel, py::arg("model"),
           "Take names and limits from an execution_pb2.GotoTaskRegion.");
  stepCopies(goto_region, {
    textAttribute(goto_region, "_robot", &GotoTaskRegion::robotText, "robot", "Robot name."),
    textAttribute(goto_region, "_item", &GotoTaskRegion::itemText, "item", "Item name."),
    textAttribute(goto_region, "_task_region", &GotoTaskRegion::taskRegionText,
                  "task_region", "Task region name."),
    vectorAttribute(goto_region, "_joint_velocity_limits", &GotoTaskRegion::jointVelocityLimitsVector,
                    "The joint velocity limits: the array the step holds."),
    vectorAttribute(goto_region, "_joint_acceleration_limits",
                    &GotoTaskRegion::jointAccelerationLimitsVector,
                    "The joint acceleration limits: the array the step holds.")});

  auto init_controller = stepClass<InitializeController>(m, "InitializeController",
                                                         "Start a robot's controller.")
      .def(stepInit(&buildInitController), py::arg("name"), py::arg("robot") = "",
           "Step of the robot's name.")
      .def("_getModel", &InitializeController::getModel, "New execution_pb2.InitializeController.")
      .def("_setModel", &InitializeController::setModel, py::arg("model"),
           "Take the robot from an execution_pb2.InitializeController.");
  stepCopies(init_controller, {
    textAttribute(init_controller, "_robot", &InitializeController::robotText,
                  "robot", "Robot name.")});

  bindPlainStep<ShutdownController>(m, "ShutdownController", "Stop the robot controller.");

  auto open = stepClass<OpenGripper>(m, "OpenGripper", "Open a robot's gripper.")
      .def(stepInit(&buildOpen), py::arg("name"), py::arg("robot") = "",
           py::arg("positions") = py::list(),
           "Step of the robot's name and the gripper's target positions (the list itself).")
      .def("_getModel", &OpenGripper::getModel, "New execution_pb2.OpenGripper.")
      .def("_setModel", &OpenGripper::setModel, py::arg("model"),
           "Take robot and positions from an execution_pb2.OpenGripper.");
  stepCopies(open, {
    textAttribute(open, "_robot", &OpenGripper::robotText, "robot", "Robot name."),
    vectorAttribute(open, "_positions", &OpenGripper::positionsVector,
                    "The gripper positions: the caller's list itself (an array after _setModel).")});

  auto close = stepClass<CloseGripper>(m, "CloseGripper", "Close a robot's gripper on an item.")
      .def(stepInit(&buildClose), py::arg("name"), py::arg("robot") = "", py::arg("item") = "",
           py::arg("positions") = py::list(),
           "Step of the robot's and item's names and the gripper's target positions (the list "
           "itself).")
      .def("_getModel", &CloseGripper::getModel, "New execution_pb2.CloseGripper.")
      .def("_setModel", &CloseGripper::setModel, py::arg("model"),
           "Take robot, item and positions from an execution_pb2.CloseGripper.");
  stepCopies(close, {
    textAttribute(close, "_robot", &CloseGripper::robotText, "robot", "Robot name."),
    textAttribute(close, "_item", &CloseGripper::itemText, "item", "Item name."),
    vectorAttribute(close, "_positions", &CloseGripper::positionsVector,
                    "The gripper positions: the caller's list itself (an array after _setModel).")});

  auto start_recording = stepClass<StartRecordingData>(m, "StartRecordingData",
                                                       "Start recording data.")
      .def(stepInit(&buildStartRecording), py::arg("name"), py::arg("description") = "",
           "Step of a free-text description of the recording.")
      .def("_getModel", &StartRecordingData::getModel, "New execution_pb2.StartRecordingData.")
      .def("_setModel", &StartRecordingData::setModel, py::arg("model"),
           "Take the description from an execution_pb2.StartRecordingData.");
  stepCopies(start_recording, {
    textAttribute(start_recording, "_description", &StartRecordingData::descriptionText,
                  "description", "Description.")});

  bindPlainStep<StopRecordingData>(m, "StopRecordingData", "Stop recording data.");
  guardBaseInit(m.attr("Behavior"));
}
