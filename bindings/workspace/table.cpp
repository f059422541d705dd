#include "bindings/workspace/table.hpp"

#include <cmath>

#include <pybind11/pybind11.h>

#include "common/errors.hpp"

namespace pelmora::bind {
namespace {

namespace py = pybind11;

// shown (the value's repr) only where a row reads the cell as a number, for its error text.
TableCell cellOf(py::handle value, bool number_column) {
  TableCell cell;
  cell.type_name = Py_TYPE(value.ptr())->tp_name;
  if (PyUnicode_CheckExact(value.ptr())) {
    cell.kind = TableCell::Kind::Text;
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(value.ptr(), &size);
    if (!data) throw py::error_already_set();
    cell.text.assign(data, static_cast<std::size_t>(size));
  } else if (PyFloat_Check(value.ptr()) || PyLong_Check(value.ptr())) {
    // bool is an int: True reaches a size as 1, as it would a constructor.
    const double number = PyFloat_AsDouble(value.ptr());
    if (number == -1.0 && PyErr_Occurred()) {
      PyErr_Clear();  // an int beyond the float range: no row kind can use it
      cell.kind = TableCell::Kind::Other;
    } else {
      cell.kind = TableCell::Kind::Number;
      cell.number = number;
    }
  } else {
    cell.kind = TableCell::Kind::Other;
  }
  if (number_column && cell.kind != TableCell::Kind::Number) {
    cell.shown = py::repr(value).cast<std::string>();
  }
  return cell;
}

}  // namespace

ItemTable readItemTable(const std::string& file) {
  py::object frame = py::module_::import("pandas").attr("read_csv")(file);
  py::object columns = frame.attr("columns");
  if (!columns.attr("__contains__")("Type").cast<bool>()) throw KeyError("Type");
  const auto rows = static_cast<std::size_t>(py::len(frame.attr("index")));
  std::vector<long long> labels(rows);
  for (std::size_t i = 0; i < rows; ++i) labels[i] = static_cast<long long>(i);
  ItemTable table(std::move(labels));
  for (const std::string& name : ItemTable::columnNames()) {
    if (!columns.attr("__contains__")(name).cast<bool>()) continue;
    // tolist gives the plain Python values pandas holds (float with NaN for empty cells, int,
    // bool, str), the same values a row-by-row read would see.
    py::list values = frame.attr("__getitem__")(name).attr("tolist")();
    std::vector<TableCell> cells;
    cells.reserve(values.size());
    const bool number_column =
        name != "Type" && name != "Name" && name != "Parent" && name != "Filename";
    for (py::handle value : values) cells.push_back(cellOf(value, number_column));
    table.addColumn(name, std::move(cells));
  }
  return table;
}

}  // namespace pelmora::bind
