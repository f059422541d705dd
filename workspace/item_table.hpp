#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

#include <Eigen/Core>

#include "common/errors.hpp"
#include "common/export.hpp"

namespace pelmora {

// One cell of an item table as the table reader typed it: a number (missing cells are NaN
// numbers, as the reader gives them), a text, or any other value, which no row kind accepts.
struct PELMORA_API TableCell {
  enum class Kind { Number, Text, Other };
  Kind kind = Kind::Number;
  double number = 0.0;
  std::string text;
  // The reader's type name ("float", "int", "str", "bool", ...) and, but for numbers, the value as
  // Python shows it (repr), for error texts.
  std::string type_name = "float";
  std::string shown;

  bool isText() const { return kind == Kind::Text; }
};

// Rotation cells that are not all finite: what the rotation's eigen solver refuses them with
// (numpy.linalg.LinAlgError in Python).
class PELMORA_API NonFiniteRotation : public Error {
 public:
  NonFiniteRotation() : Error("Array must not contain infs or NaNs") {}
};

// An item table turned into columns once: only the columns a row kind reads are kept, each as
// many cells as the table has rows. label is the reader's row label, used to name a row in errors.
class PELMORA_API ItemTable {
 public:
  explicit ItemTable(std::vector<long long> labels = {}) : labels_(std::move(labels)) {}

  std::size_t rows() const { return labels_.size(); }
  long long label(std::size_t row) const { return labels_[row]; }

  // Throws ValueError when the column's length differs from the row count.
  void addColumn(const std::string& name, std::vector<TableCell> cells);
  bool hasColumn(const std::string& name) const { return columns_.count(name) != 0; }
  // KeyError(name) when the table lacks the column.
  const TableCell& cell(const std::string& name, std::size_t row) const;
  // The cell as a number for a shape, scale or colour field; text or another value is the
  // TypeError a message field gives for it ("'x' has type str, but expected one of: int, float").
  double number(const std::string& name, std::size_t row) const;

  // The nine Rot cells as a matrix, row x first, read as a rotation given to Pose.setRotation
  // would be: a text cell as its number (else ValueError "could not convert string to float:
  // ..."), a cell not all finite NonFiniteRotation. A matrix that is no proper rotation is a
  // ValueError naming the row: determinant positive and R^T R within kRotationTolerance of the
  // identity in every entry (a mirrored or sheared frame would be taken for another rotation).
  Eigen::Matrix3d rotation(std::size_t row) const;
  // PosX, PosY, PosZ; a cell that is not a number is the TypeError of Pose's position.
  Eigen::Vector3d position(std::size_t row) const;

  // The 25 column names the loader reads.
  static const std::vector<std::string>& columnNames();

  static constexpr double kRotationTolerance = 1e-2;

 private:
  std::vector<long long> labels_;
  std::unordered_map<std::string, std::vector<TableCell>> columns_;
};

// What follows the last "/" and then the last "\" of a mesh cell: folder parts written with
// either separator are dropped.
PELMORA_API std::string meshBaseName(const std::string& filename);

}  // namespace pelmora
