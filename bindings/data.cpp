// pelmora.data: recorded run data, its data file and its four pandas tables.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "bindings/common/toolkit.hpp"
#include "common/errors.hpp"
#include "common/files.hpp"
#include "project/data.hpp"

namespace py = pybind11;
using namespace pelmora;
using namespace pelmora::bind;

namespace {

// The holder keeps the script's own message object; tables read it afresh on every call.
struct Data {
  py::object records;
};

std::string& dataFileExtension() {
  static auto* ext = new std::string();
  return *ext;
}

py::handle recordsClass() {
  static PyObject* cls =
      py::object(py::module_::import("harlix.api.data_pb2").attr("DataRecords")).release().ptr();
  return cls;
}

// pandas costs about half a second to import; only the tables need it.
py::handle pandas() {
  static PyObject* module = py::module_::import("pandas").release().ptr();
  return module;
}

// The held message parsed by the core. The type is checked like every message argument; the
// encoding comes from the script's object, so later changes to it are seen.
msg::DataRecords parseHeld(const Data& self) {
  py::handle given = self.records;
  py::object descriptor = py::getattr(given, "DESCRIPTOR", py::none());
  py::object name = descriptor.is_none() ? py::none() : py::getattr(descriptor, "full_name", py::none());
  if (name.is_none() || !py::isinstance<py::str>(name) ||
      name.cast<std::string>() != "harlix.api.DataRecords") {
    throw py::type_error(std::string("expected a harlix.api.DataRecords message, not ") +
                         Py_TYPE(given.ptr())->tp_name);
  }
  py::bytes encoded = given.attr("SerializeToString")();
  char* data = nullptr;
  Py_ssize_t size = 0;
  if (PyBytes_AsStringAndSize(encoded.ptr(), &data, &size) != 0) throw py::error_already_set();
  msg::DataRecords out;
  bool parsed = false;
  {
    py::gil_scoped_release release;
    parsed = out.ParseFromArray(data, static_cast<int>(size));
  }
  if (!parsed) throw DecodeError("Error parsing message");
  return out;
}

template <typename T>
py::array adopt(std::vector<T>&& values) {
  auto* owner = new std::vector<T>(std::move(values));
  py::capsule capsule(owner, [](void* p) { delete static_cast<std::vector<T>*>(p); });
  return py::array_t<T>({static_cast<py::ssize_t>(owner->size())}, owner->data(), capsule);
}

py::object timestamps(std::vector<std::int64_t>&& ns) {
  return pandas().attr("to_datetime")(adopt(std::move(ns)), py::arg("utc") = true,
                                      py::arg("unit") = "ns");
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

// The columns point into the parsed message, which therefore lives until the frame is built.
py::object summary(const Data& self) {
  msg::DataRecords records = parseHeld(self);
  SummaryColumns c;
  {
    py::gil_scoped_release release;
    c = summaryColumns(records);
  }
  const std::size_t rows = c.duration_ms.size();
  return frame(rows, {{"start_timestamp", timestamps(std::move(c.start_ns))},
                      {"stop_timestamp", timestamps(std::move(c.stop_ns))},
                      {"duration_ms", adopt(std::move(c.duration_ms))},
                      {"description", textColumn(c.description)},
                      {"last_name", textColumn(c.last_name)},
                      {"last_code", textColumn(c.last_code)},
                      {"last_message", textColumn(c.last_message)}});
}

py::object events(const Data& self) {
  msg::DataRecords records = parseHeld(self);
  EventColumns c;
  {
    py::gil_scoped_release release;
    c = eventColumns(records);
  }
  const std::size_t rows = c.record_set.size();
  return frame(rows, {{"start_timestamp", timestamps(std::move(c.start_ns))},
                      {"stop_timestamp", timestamps(std::move(c.stop_ns))},
                      {"duration_ms", adopt(std::move(c.duration_ms))},
                      {"record_set", adopt(std::move(c.record_set))},
                      {"name", textColumn(c.name)},
                      {"code", textColumn(c.code)},
                      {"message", textColumn(c.message)}});
}

py::object status(const Data& self) {
  msg::DataRecords records = parseHeld(self);
  StatusColumns c;
  {
    py::gil_scoped_release release;
    c = statusColumns(records);
  }
  const std::size_t rows = c.record_set.size();
  return frame(rows, {{"timestamp", timestamps(std::move(c.timestamp_ns))},
                      {"record_set", adopt(std::move(c.record_set))},
                      {"name", textColumn(c.name)},
                      {"code", textColumn(c.code)},
                      {"message", textColumn(c.message)}});
}

py::object controller(const Data& self) {
  msg::DataRecords records = parseHeld(self);
  ControllerColumns c;
  {
    py::gil_scoped_release release;
    c = controllerColumns(records);
  }
  const std::size_t rows = c.value.size();
  if (rows == 0) return frame(0, {});

  // Labels and names are a handful of texts shared by every row.
  std::vector<py::object> labels;
  py::array axis = objectArray(rows);
  for (std::size_t i = 0; i < rows; ++i) {
    const std::uint32_t a = c.axis[i];
    while (labels.size() <= a) labels.push_back(py::str("joint_" + std::to_string(labels.size())));
    put(axis, i, labels[a]);
  }
  py::object variables[kJointVectorCount], signals[kJointVectorCount];
  for (int v = 0; v < kJointVectorCount; ++v) {
    variables[v] = py::str(variableName(static_cast<JointVector>(v)));
    signals[v] = py::str(signalName(static_cast<JointVector>(v)));
  }
  py::array variable = objectArray(rows), signal = objectArray(rows);
  for (std::size_t i = 0; i < rows; ++i) {
    const auto v = static_cast<int>(c.vector[i]);
    put(variable, i, variables[v]);
    put(signal, i, signals[v]);
  }
  return frame(rows, {{"timestamp", timestamps(std::move(c.timestamp_ns))},
                      {"record_set", adopt(std::move(c.record_set))},
                      {"robot", textColumn(c.robot)},
                      {"time_s", adopt(std::move(c.time_s))},
                      {"value", adopt(std::move(c.value))},
                      {"axis", std::move(axis)},
                      {"variable", std::move(variable)},
                      {"signal", std::move(signal)}});
}

py::list vectorToDataEntries(py::object timestamp, py::object record_set, py::object vector,
                             py::object robot, py::object time_s, py::object axis_prefix,
                             py::object variable, py::object signal) {
  py::float_ time(toDouble(time_s));
  argInt(record_set, "record_set");
  argStr(robot, "robot");
  const std::string prefix = argStr(axis_prefix, "axis_prefix");
  argStr(variable, "variable");
  argStr(signal, "signal");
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
    row[keys[5]] = py::str(prefix + "_" + std::to_string(i++));
    row[keys[6]] = variable;
    row[keys[7]] = signal;
    out.append(std::move(row));
  }
  return out;
}

void save(const Data& self, py::handle file) {
  const std::string path = pathText(file, "file");
  PELMORA_ASSERT(endsWith(toLower(path), dataFileExtension()));
  py::bytes encoded = self.records.attr("SerializeToString")();
  std::string content = encoded;
  py::gil_scoped_release release;
  writeFileAtomically(path, content);
}

void load(Data& self, py::handle file) {
  const std::string path = pathText(file, "file");
  PELMORA_ASSERT(pathExists(path));
  PELMORA_ASSERT(endsWith(toLower(path), dataFileExtension()));
  std::string content;
  {
    py::gil_scoped_release release;
    content = readDataFile(path);
  }
  // Parsed into a new message first: bad bytes leave the held one as it was.
  py::object fresh = recordsClass()();
  fresh.attr("ParseFromString")(py::bytes(content));
  self.records.attr("CopyFrom")(fresh);
}

}  // namespace

PYBIND11_MODULE(data, m) {
  setupModule();
  dataFileExtension() =
      py::module_::import("pelmora.constants").attr("PM_DATA_FILE_EXT").cast<std::string>();
  m.doc() = "Recorded run data: the data file and its summary, event, status and controller tables.";
  m.attr("MS_PER_NS") = py::float_(kMsPerNs);

  py::class_<Data>(m, "Data", "Holds one data_pb2.DataRecords (the very message given or loaded).")
      .def(py::init([] { return Data{recordsClass()()}; }), "An empty holder (no records).")
      .def("save", &save, py::arg("file"),
           "Write the held message's wire encoding to file (atomically: all or nothing).")
      .def("load", &load, py::arg("file"),
           "Replace the held message's content by the data file's (unchanged on any failure).")
      .def(
          "_setRecords", [](Data& self, py::object records) { self.records = std::move(records); },
          py::arg("records"), "Hold this object itself (no copy, no check).")
      .def("summary", &summary, "pandas.DataFrame: one row per record (its last event's outcome).")
      .def("events", &events, "pandas.DataFrame: one row per event over all records.")
      .def("status", &status, "pandas.DataFrame: one row per status report with its time.")
      .def("controller", &controller,
           "pandas.DataFrame: one row per joint value of every controller sample (long form).")
      .def_static("_VectorToDataEntries", &vectorToDataEntries, py::arg("timestamp"),
                  py::arg("record_set"), py::arg("vector"), py::arg("robot"), py::arg("time_s"),
                  py::arg("axis_prefix"), py::arg("variable"), py::arg("signal"),
                  "List of row dicts, one per value of vector.q.");
}
