/*
 * Checks how a table of typed cells is read as numbers, positions and rotation matrices, and which
 * error a bad cell raises. Small helpers build cells and a one-row table with nine rotation
 * columns, which the parameterized test passes through rotation(). Several tests compare whole
 * messages, so rewording an error in the table code breaks them.
 */
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/errors.hpp"
#include "workspace/item_table.hpp"
#include "tests/cpp/test_names.hpp"

namespace pelmora {
namespace {

TableCell num(double v) { return TableCell{TableCell::Kind::Number, v, "", "float"}; }
// The last field is the text in plain single quotes; a quote inside the text is not escaped.
TableCell text(const std::string& t) {
  return TableCell{TableCell::Kind::Text, 0.0, t, "str", "'" + t + "'"};
}

// A one-row table holding the nine rotation cells.
ItemTable rotationTable(const std::vector<TableCell>& nine) {
  // The only row has the number 7 but the index 0: calls pass 0, while error messages are expected
  // to say "row 7".
  ItemTable table({7});
  // The cells run row by row, so nine[3 * r + c] is element (r, c): nine[1] is RotXY and nine[3]
  // is RotYX.
  const char* names[] = {"RotXX", "RotXY", "RotXZ", "RotYX", "RotYY",
                         "RotYZ", "RotZX", "RotZY", "RotZZ"};
  for (int i = 0; i < 9; ++i) table.addColumn(names[i], {nine[i]});
  return table;
}

std::vector<TableCell> cells(std::initializer_list<double> values) {
  std::vector<TableCell> out;
  for (double v : values) out.push_back(num(v));
  return out;
}

// NoRotation stands for finite numbers that form no proper rotation (ValueError), NotFinite for
// nan or infinity (NonFiniteRotation).
enum class Outcome { Accepted, NoRotation, NotFinite };

struct RotationCase {
  const char* label;
  std::vector<double> values;
  Outcome outcome;
};

// gtest finds this by argument-dependent lookup and prints the label instead of the raw bytes.
void PrintTo(const RotationCase& c, std::ostream* out) { *out << c.label; }

class ItemTableRotation : public testing::TestWithParam<RotationCase> {};

TEST_P(ItemTableRotation, AcceptsProperRotationsOnly) {
  const RotationCase& c = GetParam();
  std::vector<TableCell> nine;
  for (double v : c.values) nine.push_back(num(v));
  ItemTable table = rotationTable(nine);
  if (c.outcome == Outcome::Accepted) {
    const Eigen::Matrix3d m = table.rotation(0);
    // For the quarter turn these two are -1 and 1, so a transposed matrix would fail here.
    EXPECT_DOUBLE_EQ(m(0, 1), c.values[1]) << "row x first, then its columns";
    EXPECT_DOUBLE_EQ(m(1, 0), c.values[3]);
  } else if (c.outcome == Outcome::NotFinite) {
    EXPECT_THROW(table.rotation(0), NonFiniteRotation);
  } else {
    // Caught by hand because the message is checked as well as the type.
    try {
      table.rotation(0);
      FAIL() << c.label;
    } catch (const ValueError& e) {
      EXPECT_NE(std::string(e.what()).find("row 7"), std::string::npos) << e.what();
    }
  }
}

const double kNan = std::nan("");
const double kS = std::sqrt(0.5);

// Orthogonality and determinant are both needed. The sheared matrix has determinant 1 but its
// columns are not perpendicular; the mirrored one has perpendicular unit columns but determinant
// -1. The check also needs some tolerance: with four decimals a column's squared length is 2 *
// 0.7071 * 0.7071 = 0.99998, not 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, ItemTableRotation,
    testing::Values(
        RotationCase{"identity", {1, 0, 0, 0, 1, 0, 0, 0, 1}, Outcome::Accepted},
        RotationCase{"quarter turn about z", {0, -1, 0, 1, 0, 0, 0, 0, 1}, Outcome::Accepted},
        RotationCase{
            "four decimals", {0.7071, -0.7071, 0, 0.7071, 0.7071, 0, 0, 0, 1}, Outcome::Accepted},
        RotationCase{"exact 45 degrees", {kS, -kS, 0, kS, kS, 0, 0, 0, 1}, Outcome::Accepted},
        RotationCase{"mirrored x axis", {-1, 0, 0, 0, 1, 0, 0, 0, 1}, Outcome::NoRotation},
        RotationCase{"point reflection", {-1, 0, 0, 0, -1, 0, 0, 0, -1}, Outcome::NoRotation},
        RotationCase{"scaled", {1, 0, 0, 0, 2, 0, 0, 0, 3}, Outcome::NoRotation},
        RotationCase{"sheared", {1, 0.5, 0, 0, 1, 0, 0, 0, 1}, Outcome::NoRotation},
        RotationCase{"all zero", {0, 0, 0, 0, 0, 0, 0, 0, 0}, Outcome::NoRotation},
        RotationCase{"empty cell", {1, 0, 0, 0, 1, 0, 0, 0, kNan}, Outcome::NotFinite},
        RotationCase{"infinite cell", {1, 0, 0, 0, 1, 0, 0, 0, INFINITY}, Outcome::NotFinite}),
    test::ByLabel());

TEST(ItemTable, TextRotationCellIsReadAsItsNumber) {
  std::vector<TableCell> nine = cells({1, 0, 0, 0, 1, 0, 0, 0, 1});
  // Index 4 is RotYY, read back as element (1, 1). Spaces around the number are allowed.
  nine[4] = text(" 1.0 ");
  EXPECT_DOUBLE_EQ(rotationTable(nine).rotation(0)(1, 1), 1.0);
  // Python's float() rules apply: strtod would read "0x1" as 1, but here it must be refused, as
  // must empty text.
  for (const char* bad : {"one", "0x1", ""}) {
    nine[4] = text(bad);
    try {
      rotationTable(nine).rotation(0);
      FAIL() << bad;
    } catch (const ValueError& e) {
      EXPECT_EQ(std::string(e.what()),
                std::string("could not convert string to float: '") + bad + "'");
    }
  }
}

TEST(ItemTable, MissingColumnIsAKeyErrorWithItsName) {
  ItemTable table({0});
  // Only RotXX exists, so the error names the next column in order, and what() is the bare name.
  table.addColumn("RotXX", {num(1)});
  try {
    table.rotation(0);
    FAIL();
  } catch (const KeyError& e) {
    EXPECT_STREQ(e.what(), "RotXY");
  }
}

TEST(ItemTable, TextForANumberIsTheErrorOfTheFieldItReaches) {
  ItemTable table({3});
  table.addColumn("SizeX", {text("one")});
  // No other position column is added, so the bad text must be reported ahead of any missing
  // column.
  table.addColumn("PosX", {text("one")});
  try {
    table.number("SizeX", 0);
    FAIL();
  } catch (const TypeError& e) {
    EXPECT_EQ(std::string(e.what()), "'one' has type str, but expected one of: int, float");
  }
  try {
    table.position(0);
    FAIL();
  } catch (const TypeError& e) {
    EXPECT_EQ(std::string(e.what()), "must be real number, not str");
  }
}

TEST(ItemTable, ColumnLengthMustMatchRows) {
  ItemTable table({0, 1});
  // Two rows but one cell.
  EXPECT_THROW(table.addColumn("Type", {text("Box")}), ValueError);
}

TEST(ItemTable, MeshBaseNameDropsFoldersOfEitherSeparator) {
  // Both separators count on every platform, mixed or not, and a path that ends in one gives an
  // empty name.
  const std::pair<const char*, const char*> cases[] = {
      {"part.STL", "part.STL"},           {"meshes/sub/part.STL", "part.STL"},
      {"C:\\meshes\\part.STL", "part.STL"}, {"a\\b/c\\part.obj", "part.obj"},
      {"a/b\\c/part.ply", "part.ply"},     {"folder/", ""},
      {"", ""}};
  for (const auto& [in, out] : cases) EXPECT_EQ(meshBaseName(in), out) << in;
}

}  // namespace
}  // namespace pelmora
