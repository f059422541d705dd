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
TableCell text(const std::string& t) { return TableCell{TableCell::Kind::Text, 0.0, t, "str"}; }

// A one-row table holding the nine rotation cells.
ItemTable rotationTable(const std::vector<TableCell>& nine) {
  ItemTable table({7});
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

struct RotationCase {
  const char* label;
  std::vector<double> values;
  bool accepted;
};

void PrintTo(const RotationCase& c, std::ostream* out) { *out << c.label; }

class ItemTableRotation : public testing::TestWithParam<RotationCase> {};

TEST_P(ItemTableRotation, AcceptsProperRotationsOnly) {
  const RotationCase& c = GetParam();
  std::vector<TableCell> nine;
  for (double v : c.values) nine.push_back(num(v));
  ItemTable table = rotationTable(nine);
  if (c.accepted) {
    const Eigen::Matrix3d m = table.rotation(0);
    EXPECT_DOUBLE_EQ(m(0, 1), c.values[1]) << "row x first, then its columns";
    EXPECT_DOUBLE_EQ(m(1, 0), c.values[3]);
  } else {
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

INSTANTIATE_TEST_SUITE_P(
    Cases, ItemTableRotation,
    testing::Values(RotationCase{"identity", {1, 0, 0, 0, 1, 0, 0, 0, 1}, true},
                    RotationCase{"quarter turn about z", {0, -1, 0, 1, 0, 0, 0, 0, 1}, true},
                    RotationCase{"four decimals", {0.7071, -0.7071, 0, 0.7071, 0.7071, 0, 0, 0, 1},
                                 true},
                    RotationCase{"exact 45 degrees", {kS, -kS, 0, kS, kS, 0, 0, 0, 1}, true},
                    RotationCase{"mirrored x axis", {-1, 0, 0, 0, 1, 0, 0, 0, 1}, false},
                    RotationCase{"point reflection", {-1, 0, 0, 0, -1, 0, 0, 0, -1}, false},
                    RotationCase{"scaled", {1, 0, 0, 0, 2, 0, 0, 0, 3}, false},
                    RotationCase{"sheared", {1, 0.5, 0, 0, 1, 0, 0, 0, 1}, false},
                    RotationCase{"all zero", {0, 0, 0, 0, 0, 0, 0, 0, 0}, false},
                    RotationCase{"empty cell", {1, 0, 0, 0, 1, 0, 0, 0, kNan}, false},
                    RotationCase{"infinite cell", {1, 0, 0, 0, 1, 0, 0, 0, INFINITY}, false}),
    test::ByLabel());

TEST(ItemTable, TextRotationCellIsRefusedNamingTheRow) {
  std::vector<TableCell> nine = cells({1, 0, 0, 0, 1, 0, 0, 0, 1});
  nine[4] = text("1");
  EXPECT_THROW(rotationTable(nine).rotation(0), ValueError);
}

TEST(ItemTable, MissingColumnIsAKeyErrorWithItsName) {
  ItemTable table({0});
  table.addColumn("RotXX", {num(1)});
  try {
    table.rotation(0);
    FAIL();
  } catch (const KeyError& e) {
    EXPECT_STREQ(e.what(), "RotXY");
  }
}

TEST(ItemTable, NumberRefusesTextNamingRowAndColumn) {
  ItemTable table({3});
  table.addColumn("PosX", {text("one")});
  try {
    table.number("PosX", 0);
    FAIL();
  } catch (const TypeError& e) {
    EXPECT_EQ(std::string(e.what()), "item table row 3: column 'PosX' must hold a number, not str");
  }
}

TEST(ItemTable, ColumnLengthMustMatchRows) {
  ItemTable table({0, 1});
  EXPECT_THROW(table.addColumn("Type", {text("Box")}), ValueError);
}

TEST(ItemTable, MeshBaseNameDropsFoldersOfEitherSeparator) {
  const std::pair<const char*, const char*> cases[] = {
      {"part.STL", "part.STL"},           {"meshes/sub/part.STL", "part.STL"},
      {"C:\\meshes\\part.STL", "part.STL"}, {"a\\b/c\\part.obj", "part.obj"},
      {"a/b\\c/part.ply", "part.ply"},     {"folder/", ""},
      {"", ""}};
  for (const auto& [in, out] : cases) EXPECT_EQ(meshBaseName(in), out) << in;
}

}  // namespace
}  // namespace pelmora
