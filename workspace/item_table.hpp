#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

#include <Eigen/Core>

#include "common/export.hpp"

namespace pelmora {

// One cell of an item table as the table reader typed it: a number (missing cells are NaN
// numbers, as the reader gives them), a text, or any other value, which no row kind accepts.
struct PELMORA_API TableCell {
  enum class Kind { Number, Text, Other };
  Kind kind = Kind::Number;
  double number = 0.0;
  std::string text;
  // The reader's type name ("float", "int", "str", "bool", ...), for error texts.
  std::string type_name = "float";

  bool isText() const { return kind == Kind::Text; }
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
  // The cell as a number; TypeError naming the row and column for text or other values.
  double number(const std::string& name, std::size_t row) const;

  // The nine Rot cells as a matrix, row x first. ValueError naming the row unless the cells form
  // a proper rotation: every cell a finite number, determinant positive and R^T R within
  // kRotationTolerance of the identity in every entry (a mirrored or sheared frame is refused).
  Eigen::Matrix3d rotation(std::size_t row) const;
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
