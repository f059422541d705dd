// pelmora.data: recorded run data, its data file and its four pandas tables.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <google/protobuf/arena.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "bindings/common/copies.hpp"
#include "bindings/common/messages.hpp"
#include "bindings/common/toolkit.hpp"
#include "common/errors.hpp"
#include "common/files.hpp"
#include "harlix/api/data.pb.h"
#include "project/data.hpp"
#include "project/data_columns.hpp"

namespace py = pybind11;
using namespace pelmora;
using namespace pelmora::bind;

namespace {

// The holder keeps the script's own message object; tables read it afresh on every call (in
// place where the backend allows, so an unchanged message costs no encoding).
struct Data {
  py::object records;
};

std::string& dataFileExtension() {
  static auto* ext = new std::string();
  return *ext;
}

py::handle recordsClass() {
  static OnceObject cls;
  return cls.get([] { return py::module_::import("harlix.api.data_pb2").attr("DataRecords"); });
}

// The held message read in place: exactly data_pb2.DataRecords backed by its compiled class
// (protobuf's cpp backend); null otherwise. Read with the interpreter lock held and no Python code
// running until the columns own their values: the script (another thread) may change it then.
const harlix::api::DataRecords* compiledRecords(const Data& self) {
  if (reinterpret_cast<PyObject*>(Py_TYPE(self.records.ptr())) != recordsClass().ptr()) return nullptr;
  return dynamic_cast<const harlix::api::DataRecords*>(cppMessage(self.records));
}

// pandas costs about half a second to import; only the tables need it.
py::handle pandas() {
  static OnceObject module;
  return module.get([] { return py::module_::import("pandas"); });
}

// The held message parsed by the core, on an arena: a million-row table is tens of thousands of
// small messages, allocated and freed in bulk. Text columns point into it, so it lives until the
// frame is built.
struct Parsed {
  std::unique_ptr<google::protobuf::Arena> arena = std::make_unique<google::protobuf::Arena>();
  msg::DataRecords* records = google::protobuf::Arena::CreateMessage<msg::DataRecords>(arena.get());
};

// The type is checked like every message argument; the encoding comes from the script's object,
// so later changes to it are seen.
Parsed parseHeld(const Data& self) {
  py::handle given = self.records;
  py::object descriptor = py::getattr(given, "DESCRIPTOR", py::none());
  py::object name = descriptor.is_none() ? py::none() : py::getattr(descriptor, "full_name", py::none());
  if (name.is_none() || !py::isinstance<py::str>(name) ||
      name.cast<std::string>() != "harlix.api.DataRecords") {
    throw py::type_error(std::string("expected a harlix.api.DataRecords message, not ") +
                         Py_TYPE(given.ptr())->tp_name);
  }
  // Partial: the schema has no required fields, and the check walks every sub-message.
  py::bytes encoded = given.attr("SerializePartialToString")();
  char* data = nullptr;
  Py_ssize_t size = 0;
  if (PyBytes_AsStringAndSize(encoded.ptr(), &data, &size) != 0) throw py::error_already_set();
  Parsed out;
  bool parsed = false;
  {
    py::gil_scoped_release release;
    parsed = out.records->ParseFromArray(data, static_cast<int>(size));
  }
  if (!parsed) throw DecodeError("Error parsing message");
  return out;
}

// The core's columns of the parsed message, built without the interpreter lock.
template <typename Columns>
Columns gather(const Parsed& held, Columns (*build)(const msg::DataRecords&)) {
  py::gil_scoped_release release;
  return build(*held.records);
}

template <typename T>
py::array adopt(std::vector<T>&& values) {
  auto* owner = new std::vector<T>(std::move(values));
  py::capsule capsule(owner, [](void* p) { delete static_cast<std::vector<T>*>(p); });
  return py::array_t<T>({static_cast<py::ssize_t>(owner->size())}, owner->data(), capsule);
}

py::object timestamps(std::vector<std::int64_t>&& ns) {
  // No cache: pandas would first hash every value to look for repeats (most of the time).
  return pandas().attr("to_datetime")(adopt(std::move(ns)), py::arg("utc") = true,
                                      py::arg("unit") = "ns", py::arg("cache") = false);
}

// An object array of str; equal neighbours share one str object, as the rows of a sample or an
// event share their texts.
py::array objectArray(std::size_t n) {
  return py::array(py::dtype("O"), std::vector<py::ssize_t>{static_cast<py::ssize_t>(n)});
}

void put(py::array& array, std::size_t i, py::handle value) {
  auto** slot = static_cast<PyObject**>(array.mutable_data()) + i;
  Py_XDECREF(*slot);
  *slot = value.inc_ref().ptr();
}

py::array textColumn(const TextColumn& column) {
  py::array out = objectArray(column.size());
  const std::string* previous = nullptr;
  py::object text;
  for (std::size_t i = 0; i < column.size(); ++i) {
    const std::string* s = column[i];
    if (previous == nullptr || (s != previous && *s != *previous)) {
      PyObject* decoded = PyUnicode_DecodeUTF8(s->data(), static_cast<Py_ssize_t>(s->size()), "strict");
      if (decoded == nullptr) throw py::error_already_set();
      text = py::reinterpret_steal<py::object>(decoded);
    }
    previous = s;
    put(out, i, text);
  }
  return out;
}

// The frame of whole columns, in the given order; no rows gives the frame with no columns.
py::object frame(std::size_t rows, std::vector<std::pair<const char*, py::object>> columns) {
  if (rows == 0) return pandas().attr("DataFrame")();
  py::dict data;
  for (auto& [name, column] : columns) data[name] = std::move(column);
  return pandas().attr("DataFrame")(data, py::arg("copy") = false);
}

// The frames below take columns whose texts point into a message: they turn those into Python
// objects before anything runs Python code (pandas).

py::object summaryFrame(SummaryColumns c) {
  const std::size_t rows = c.duration_ms.size();
  py::object description = textColumn(c.description), last_name = textColumn(c.last_name),
             last_code = textColumn(c.last_code), last_message = textColumn(c.last_message);
  return frame(rows, {{"start_timestamp", timestamps(std::move(c.start_ns))},
                      {"stop_timestamp", timestamps(std::move(c.stop_ns))},
                      {"duration_ms", adopt(std::move(c.duration_ms))},
                      {"description", std::move(description)},
                      {"last_name", std::move(last_name)},
                      {"last_code", std::move(last_code)},
                      {"last_message", std::move(last_message)}});
}

py::object eventFrame(EventColumns c) {
  const std::size_t rows = c.record_set.size();
  py::object name = textColumn(c.name), code = textColumn(c.code), message = textColumn(c.message);
  return frame(rows, {{"start_timestamp", timestamps(std::move(c.start_ns))},
                      {"stop_timestamp", timestamps(std::move(c.stop_ns))},
                      {"duration_ms", adopt(std::move(c.duration_ms))},
                      {"record_set", adopt(std::move(c.record_set))},
                      {"name", std::move(name)},
                      {"code", std::move(code)},
                      {"message", std::move(message)}});
}

py::object statusFrame(StatusColumns c) {
  const std::size_t rows = c.record_set.size();
  py::object name = textColumn(c.name), code = textColumn(c.code), message = textColumn(c.message);
  return frame(rows, {{"timestamp", timestamps(std::move(c.timestamp_ns))},
                      {"record_set", adopt(std::move(c.record_set))},
                      {"name", std::move(name)},
                      {"code", std::move(code)},
                      {"message", std::move(message)}});
}

py::object summary(const Data& self) {
  if (const auto* records = compiledRecords(self)) return summaryFrame(summaryColumnsOf(*records));
  const Parsed held = parseHeld(self);
  return summaryFrame(gather(held, &summaryColumns));
}

py::object events(const Data& self) {
  if (const auto* records = compiledRecords(self)) return eventFrame(eventColumnsOf(*records));
  const Parsed held = parseHeld(self);
  return eventFrame(gather(held, &eventColumns));
}

py::object status(const Data& self) {
  if (const auto* records = compiledRecords(self)) return statusFrame(statusColumnsOf(*records));
  const Parsed held = parseHeld(self);
  return statusFrame(gather(held, &statusColumns));
}

template <typename T>
py::array_t<T> column(std::size_t rows) {
  return py::array_t<T>({static_cast<py::ssize_t>(rows)});
}

// Filled run by run straight into the frame's arrays; the labels and names are a handful of str
// objects shared by every row. No Python code runs before the runs are copied.
py::object controllerFrame(const ControllerRuns& c) {
  const std::size_t rows = c.rows;
  if (rows == 0) return frame(0, {});

  std::size_t widest = 0;
  for (const auto& run : c.runs) widest = std::max(widest, run.count);
  std::vector<py::object> labels;
  labels.reserve(widest);
  for (std::size_t i = 0; i < widest; ++i) labels.push_back(py::str("joint_" + std::to_string(i)));
  py::object variables[kJointVectorCount], signals[kJointVectorCount];
  for (int v = 0; v < kJointVectorCount; ++v) {
    variables[v] = py::str(variableName(static_cast<JointVector>(v)));
    signals[v] = py::str(signalName(static_cast<JointVector>(v)));
  }

  auto stamps = column<std::int64_t>(rows);
  auto sets = column<std::int64_t>(rows);
  auto times = column<double>(rows);
  auto values = column<double>(rows);
  py::array robot = objectArray(rows), axis = objectArray(rows), variable = objectArray(rows),
            signal = objectArray(rows);
  std::int64_t* stamp = stamps.mutable_data();
  std::int64_t* set = sets.mutable_data();
  double* time = times.mutable_data();
  double* value = values.mutable_data();
  auto** robot_slot = static_cast<PyObject**>(robot.mutable_data());
  auto** axis_slot = static_cast<PyObject**>(axis.mutable_data());
  auto** variable_slot = static_cast<PyObject**>(variable.mutable_data());
  auto** signal_slot = static_cast<PyObject**>(signal.mutable_data());
  // The slots of a new object array start out empty (null), so storing needs no release.
  auto fill = [](PyObject** slot, std::size_t count, PyObject* object) {
    for (std::size_t i = 0; i < count; ++i) slot[i] = object;
    for (std::size_t i = 0; i < count; ++i) Py_INCREF(object);
  };

  const std::string* previous_robot = nullptr;
  py::object robot_text;
  std::size_t at = 0;
  for (const auto& run : c.runs) {
    const std::size_t n = run.count;
    std::fill_n(stamp + at, n, run.timestamp_ns);
    std::fill_n(set + at, n, run.record_set);
    std::fill_n(time + at, n, run.time_s);
    std::copy_n(run.values, n, value + at);
    if (previous_robot == nullptr ||
        (run.robot != previous_robot && *run.robot != *previous_robot)) {
      robot_text = py::reinterpret_steal<py::object>(PyUnicode_DecodeUTF8(
          run.robot->data(), static_cast<Py_ssize_t>(run.robot->size()), "strict"));
      if (!robot_text) throw py::error_already_set();
    }
    previous_robot = run.robot;
    fill(robot_slot + at, n, robot_text.ptr());
    for (std::size_t i = 0; i < n; ++i) {
      axis_slot[at + i] = labels[i].ptr();
      Py_INCREF(axis_slot[at + i]);
    }
    const auto v = static_cast<int>(run.vector);
    fill(variable_slot + at, n, variables[v].ptr());
    fill(signal_slot + at, n, signals[v].ptr());
    at += n;
  }
  return frame(rows, {{"timestamp", pandas().attr("to_datetime")(stamps, py::arg("utc") = true,
                                                                 py::arg("unit") = "ns",
                                                                 py::arg("cache") = false)},
                      {"record_set", std::move(sets)},
                      {"robot", std::move(robot)},
                      {"time_s", std::move(times)},
                      {"value", std::move(values)},
                      {"axis", std::move(axis)},
                      {"variable", std::move(variable)},
                      {"signal", std::move(signal)}});
}

// Data._VectorToDataEntries as bound, set when the module loads.
PyObject* own_vector_entries = nullptr;

// The controller table with every joint vector's rows made by a script's replacement of
// Data._VectorToDataEntries, called as the library's own would be, sample by sample.
py::object controllerThroughScript(const Data& self, const py::object& entries) {
  py::list rows;
  const py::object to_datetime = pandas().attr("to_datetime");
  const py::str joint("joint");
  long long record_set = 0;
  for (py::handle record : self.records.attr("records")) {
    for (py::handle product : record.attr("products")) {
      py::object kind = product.attr("WhichOneof")("type");
      if (!PyUnicode_Check(kind.ptr()) || kind.cast<std::string>() != "controller") continue;
      py::object timestamp = to_datetime(product.attr("timestamp_ns"), py::arg("utc") = true,
                                         py::arg("unit") = "ns");
      py::object sample = product.attr(kind);
      for (int v = 0; v < kJointVectorCount; ++v) {
        const auto vector = static_cast<JointVector>(v);
        py::object made = entries(
            py::arg("timestamp") = timestamp, py::arg("record_set") = record_set,
            py::arg("vector") = sample.attr(signalName(vector)).attr("joint").attr(variableName(vector)),
            py::arg("robot") = sample.attr("robot"), py::arg("time_s") = sample.attr("time_s"),
            py::arg("axis_prefix") = joint, py::arg("variable") = variableName(vector),
            py::arg("signal") = signalName(vector));
        for (py::handle row : made) rows.append(row);
      }
    }
    ++record_set;
  }
  return pandas().attr("DataFrame")(rows);
}

// The rows come from Data._VectorToDataEntries as the module holds it when the table is made: a
// script that replaces it there is called; a subclass's own is not, as the table names Data, not
// the object's class.
py::object controller(py::handle py_self) {
  const auto& self = py_self.cast<const Data&>();
  py::object entries =
      py::module_::import("pelmora.data").attr("Data").attr("_VectorToDataEntries");
  if (entries.ptr() != own_vector_entries) return controllerThroughScript(self, entries);
  if (const auto* records = compiledRecords(self)) return controllerFrame(controllerRunsOf(*records));
  const Parsed held = parseHeld(self);
  return controllerFrame(gather(held, &controllerRuns));
}

py::list vectorToDataEntries(py::object timestamp, py::object record_set, py::object vector,
                             py::object robot, py::object time_s, py::object axis_prefix,
                             py::object variable, py::object signal) {
  py::float_ time(toDouble(time_s));
  // Type tests only: the values are copied as given, so any int and any str (lone surrogates
  // included) passes, as in the rows a script would build itself.
  const std::pair<py::handle, const char*> texts[] = {
      {robot, "robot"}, {axis_prefix, "axis_prefix"}, {variable, "variable"}, {signal, "signal"}};
  if (!isExactInt(record_set)) raiseArgumentType("record_set", "int", record_set);
  for (const auto& [value, name] : texts) {
    if (!isExactStr(value)) raiseArgumentType(name, "str", value);
  }
  static const char* keys[] = {"timestamp", "record_set", "robot", "time_s",
                               "value", "axis", "variable", "signal"};
  py::list out;
  const py::object values = vector.attr("q");
  std::size_t i = 0;
  for (py::handle value : values) {
    py::dict row;
    row[keys[0]] = timestamp;
    row[keys[1]] = record_set;
    row[keys[2]] = robot;
    row[keys[3]] = time;
    row[keys[4]] = value;
    PyObject* axis = PyUnicode_FromFormat("%U_%zu", axis_prefix.ptr(), i++);
    if (axis == nullptr) throw py::error_already_set();
    row[keys[5]] = py::reinterpret_steal<py::object>(axis);
    row[keys[6]] = variable;
    row[keys[7]] = signal;
    out.append(std::move(row));
  }
  return out;
}

void save(const Data& self, py::handle file) {
  const std::string path = fileName(file, dataFileExtension(), false);
  py::bytes encoded = self.records.attr("SerializeToString")();
  std::string content = encoded;
  py::gil_scoped_release release;
  writeFileAtomically(path, content);
}

void load(Data& self, py::handle file) {
  const std::string path = fileName(file, dataFileExtension(), true);
  std::string content;
  {
    py::gil_scoped_release release;
    content = readDataFile(path);
  }
  // Parsed into a new message first: bad bytes leave the held one as it was.
  if (compiledRecords(self)) {
    auto parsed = std::make_unique<harlix::api::DataRecords>();
    bool ok = false;
    {
      py::gil_scoped_release release;
      ok = parsed->ParseFromString(content);
    }
    if (!ok) throw DecodeError("Error parsing message");
    // Handed over whole; while Python objects for its parts are alive the backend must replace
    // them itself, so the content then goes in through CopyFrom.
    if (auto* target = dynamic_cast<harlix::api::DataRecords*>(mutableCppMessage(self.records))) {
      target->Swap(parsed.get());
      py::gil_scoped_release release;
      parsed.reset();  // the old content: a million rows take a while to free
      return;
    }
    py::object fresh = recordsClass()();
    auto* holder = dynamic_cast<harlix::api::DataRecords*>(mutableCppMessage(fresh));
    if (holder == nullptr) throw RuntimeError("a new data_pb2.DataRecords has no compiled class");
    holder->Swap(parsed.get());
    self.records.attr("CopyFrom")(fresh);
    return;
  }
  // A held object of another kind decodes the bytes itself, through its own ParseFromString.
  if (!py::isinstance(self.records, recordsClass())) {
    self.records.attr("ParseFromString")(py::bytes(content));
    return;
  }
  py::object fresh = recordsClass()();
  fresh.attr("ParseFromString")(py::bytes(content));
  self.records.attr("CopyFrom")(fresh);
}

}  // namespace

PELMORA_MODULE(data, m) {
  dataFileExtension() =
      py::module_::import("pelmora.constants").attr("PM_DATA_FILE_EXT").cast<std::string>();
  m.doc() = "Recorded run data: the data file and its summary, event, status and controller tables.";
  m.attr("MS_PER_NS") = py::float_(kMsPerNs);

  py::class_<Data> cls(m, "Data", "Holds one data_pb2.DataRecords (the very message given or loaded).");
  defCopies(cls, [](bool) { return std::make_unique<Data>(Data{recordsClass()()}); },
            {{"_data_records", [](Data& self) { return self.records; },
              [](Data& self, py::handle records) {
                self.records = py::reinterpret_borrow<py::object>(records);
              }}});
  cls
      .def(py::init([] { return Data{recordsClass()()}; }), "An empty holder (no records).")
      .def("save", &save, py::arg("file"),
           "Write the held message's wire encoding to file (atomically: all or nothing).")
      .def("load", &load, py::arg("file"),
           "Replace the held message's content by the data file's (unchanged on any failure).")
      .def(
          "_setRecords", [](Data& self, py::object records) { self.records = std::move(records); },
          py::arg("records"), "Hold this object itself (no copy, no check).")
      .def_property(
          "_data_records", [](const Data& self) { return self.records; },
          [](Data& self, py::object records) { self.records = std::move(records); },
          "The held object itself (the one given, assigned or loaded into).")
      .def("summary", &summary, "pandas.DataFrame: one row per record (its last event's outcome).")
      .def("events", &events, "pandas.DataFrame: one row per event over all records.")
      .def("status", &status, "pandas.DataFrame: one row per status report with its time.")
      .def("controller", &controller,
           "pandas.DataFrame: one row per joint value of every controller sample (long form), "
           "each vector's rows made by Data._VectorToDataEntries.")
      .def_static("_VectorToDataEntries", &vectorToDataEntries, py::arg("timestamp"),
                  py::arg("record_set"), py::arg("vector"), py::arg("robot"), py::arg("time_s"),
                  py::arg("axis_prefix"), py::arg("variable"), py::arg("signal"),
                  "List of row dicts, one per value of vector.q.");
  own_vector_entries = py::object(cls.attr("_VectorToDataEntries")).release().ptr();
}
