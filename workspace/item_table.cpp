/*
 * Holds a table as named columns of typed cells and reads one row at a time as a number, a
 * position or a rotation. The row labels come first: their count is the length addColumn demands,
 * so a column that is stored covers every row. The number, position and rotation reads all go
 * through cell, which turns a missing column into a KeyError, and then apply their own type rules.
 */
#include "workspace/item_table.hpp"

#include <cmath>
#include <cstdlib>

#include <Eigen/Dense>

#include "common/errors.hpp"

namespace pelmora {
namespace {

// Indexed as the matrix is, row then column: RotXY is read into m(0, 1).
const char* const kRotationColumns[3][3] = {{"RotXX", "RotXY", "RotXZ"},
                                            {"RotYX", "RotYY", "RotYZ"},
                                            {"RotZX", "RotZY", "RotZZ"}};

}  // namespace

void ItemTable::addColumn(const std::string& name, std::vector<TableCell> cells) {
  if (cells.size() != rows()) {
    throw ValueError("column '" + name + "' has " + std::to_string(cells.size()) +
                     " cells, the table " + std::to_string(rows()) + " rows");
  }
  // Adding a present name replaces that column, which invalidates references cell gave into it.
  columns_[name] = std::move(cells);
}

const TableCell& ItemTable::cell(const std::string& name, std::size_t row) const {
  auto it = columns_.find(name);
  if (it == columns_.end()) throw KeyError(name);
  // at checks the row, so one past the end throws std::out_of_range.
  return it->second.at(row);
}

double ItemTable::number(const std::string& name, std::size_t row) const {
  const TableCell& c = cell(name, row);
  if (c.kind != TableCell::Kind::Number) {
    throw TypeError(c.shown + " has type " + c.type_name + ", but expected one of: int, float");
  }
  // A missing cell is a NaN of kind Number and so is returned, not refused.
  return c.number;
}

Eigen::Vector3d ItemTable::position(std::size_t row) const {
  Eigen::Vector3d p;
  const char* const columns[3] = {"PosX", "PosY", "PosZ"};
  for (int i = 0; i < 3; ++i) {
    const TableCell& c = cell(columns[i], row);
    if (c.kind != TableCell::Kind::Number) {
      throw TypeError("must be real number, not " + c.type_name);
    }
    p[i] = c.number;
  }
  return p;
}

namespace {

// A rotation cell as numpy turns it into a float: a number as it is, text by its decimal form.
double rotationValue(const TableCell& c) {
  if (c.kind == TableCell::Kind::Number) return c.number;
  if (c.kind == TableCell::Kind::Text) {
    // strtod skips leading blanks but stops at trailing ones, so both ends are trimmed for the end
    // test below: " 0.5 " becomes "0.5", read to its end, while "0.5m" stops at the m and is
    // refused. A blank text finds no first character and falls through to the ValueError.
    const auto first = c.text.find_first_not_of(" \t\n\r\f\v");
    const auto last = c.text.find_last_not_of(" \t\n\r\f\v");
    if (first != std::string::npos) {
      const std::string trimmed = c.text.substr(first, last - first + 1);
      char* end = nullptr;
      const double value = std::strtod(trimmed.c_str(), &end);
      // strtod also reads hexadecimal, which Python's float() does not.
      if (end == trimmed.c_str() + trimmed.size() &&
          trimmed.find_first_of("xX") == std::string::npos) {
        return value;
      }
    }
    throw ValueError("could not convert string to float: " + c.shown);
  }
  throw TypeError("float() argument must be a string or a number, not '" + c.type_name + "'");
}

}  // namespace

Eigen::Matrix3d ItemTable::rotation(std::size_t row) const {
  Eigen::Matrix3d m;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) m(r, c) = rotationValue(cell(kRotationColumns[r][c], row));
  }
  // Text such as "nan" or "inf" gets through strtod, so finiteness is tested on the finished
  // matrix.
  if (!m.allFinite()) throw NonFiniteRotation();
  const double det = m.determinant();
  // The diagonal of R^T R holds the squared column lengths: columns of length 1.004 deviate by
  // about 0.008 and pass, of 1.006 by about 0.012 and fail. A mirrored frame such as diag(1, 1,
  // -1) deviates by 0, so only the determinant catches it.
  const double deviation = (m.transpose() * m - Eigen::Matrix3d::Identity()).cwiseAbs().maxCoeff();
  if (!(det > 0.0) || !(deviation <= kRotationTolerance)) {
    // label does not check its row; the cell reads above already have.
    throw ValueError("item table row " + std::to_string(label(row)) +
                     ": the rotation cells RotXX to RotZZ are not a rotation matrix " +
                     "(determinant " + std::to_string(det) + (det < 0 ? ", a mirrored frame)" : ")"));
  }
  return m;
}

const std::vector<std::string>& ItemTable::columnNames() {
  static const std::vector<std::string> names = {
      "Type",  "Name",  "Parent", "PosX",  "PosY",  "PosZ",   "RotXX",    "RotXY",  "RotXZ",
      "RotYX", "RotYY", "RotYZ",  "RotZX", "RotZY", "RotZZ",  "SizeX",    "SizeY",  "SizeZ",
      "Radius", "Height", "Filename", "Scale", "Red", "Green", "Blue"};
  return names;
}

std::string meshBaseName(const std::string& filename) {
  std::string name = filename;
  const auto slash = name.rfind('/');
  if (slash != std::string::npos) name = name.substr(slash + 1);
  // Searches only what the first cut left: "a/b\c.stl" becomes "b\c.stl", then "c.stl". A name
  // ending in a separator gives an empty string.
  const auto backslash = name.rfind('\\');
  if (backslash != std::string::npos) name = name.substr(backslash + 1);
  return name;
}

}  // namespace pelmora
