#include "workspace/item_table.hpp"

#include <cmath>

#include <Eigen/Dense>

#include "common/errors.hpp"

namespace pelmora {
namespace {

const char* const kRotationColumns[3][3] = {{"RotXX", "RotXY", "RotXZ"},
                                            {"RotYX", "RotYY", "RotYZ"},
                                            {"RotZX", "RotZY", "RotZZ"}};

}  // namespace

void ItemTable::addColumn(const std::string& name, std::vector<TableCell> cells) {
  if (cells.size() != rows()) {
    throw ValueError("column '" + name + "' has " + std::to_string(cells.size()) +
                     " cells, the table " + std::to_string(rows()) + " rows");
  }
  columns_[name] = std::move(cells);
}

const TableCell& ItemTable::cell(const std::string& name, std::size_t row) const {
  auto it = columns_.find(name);
  if (it == columns_.end()) throw KeyError(name);
  return it->second.at(row);
}

double ItemTable::number(const std::string& name, std::size_t row) const {
  const TableCell& c = cell(name, row);
  if (c.kind != TableCell::Kind::Number) {
    throw TypeError("item table row " + std::to_string(label(row)) + ": column '" + name +
                    "' must hold a number, not " + c.type_name);
  }
  return c.number;
}

Eigen::Vector3d ItemTable::position(std::size_t row) const {
  return {number("PosX", row), number("PosY", row), number("PosZ", row)};
}

Eigen::Matrix3d ItemTable::rotation(std::size_t row) const {
  Eigen::Matrix3d m;
  bool numbers = true;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      const TableCell& value = cell(kRotationColumns[r][c], row);
      numbers = numbers && value.kind == TableCell::Kind::Number && std::isfinite(value.number);
      m(r, c) = value.kind == TableCell::Kind::Number ? value.number : 0.0;
    }
  }
  const std::string where = "item table row " + std::to_string(label(row)) + ": ";
  if (!numbers) {
    throw ValueError(where + "the rotation cells RotXX to RotZZ must all be numbers");
  }
  const double det = m.determinant();
  const double deviation = (m.transpose() * m - Eigen::Matrix3d::Identity()).cwiseAbs().maxCoeff();
  if (!(det > 0.0) || !(deviation <= kRotationTolerance)) {
    throw ValueError(where + "the rotation cells RotXX to RotZZ are not a rotation matrix " +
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
  const auto backslash = name.rfind('\\');
  if (backslash != std::string::npos) name = name.substr(backslash + 1);
  return name;
}

}  // namespace pelmora
