// Item tables, their C++ side: comma-separated text typed cell by cell the way the table reader
// types them (empty: a NaN number; a whole number text: a number; anything else: text), then
// loaded into a workspace as custom items with their shapes, regions and meshes, and listed.
#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors.hpp"
#include "fuzz/target.hpp"
#include "workspace/item_table.hpp"
#include "workspace/workspace.hpp"

namespace {

std::vector<std::string> splitLine(std::string_view line) {
  std::vector<std::string> cells;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = line.find(',', start);
    cells.emplace_back(line.substr(start, comma == std::string_view::npos ? comma : comma - start));
    if (comma == std::string_view::npos) return cells;
    start = comma + 1;
  }
}

pelmora::TableCell typed(const std::string& text) {
  pelmora::TableCell cell;
  if (text.empty()) {
    cell.number = std::nan("");
    return cell;
  }
  char* end = nullptr;
  const double number = std::strtod(text.c_str(), &end);
  if (end == text.c_str() + text.size()) {
    cell.number = number;
    return cell;
  }
  cell.kind = pelmora::TableCell::Kind::Text;
  cell.text = text;
  cell.type_name = "str";
  return cell;
}

}  // namespace

PELMORA_FUZZ_TARGET(item_table) {
  using namespace pelmora;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::vector<std::string>> lines;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(splitLine(text.substr(start, end - start)));
    start = end + 1;
  }
  if (lines.empty()) return;
  const std::vector<std::string>& header = lines.front();
  std::vector<long long> labels;
  for (std::size_t row = 1; row < lines.size(); ++row) labels.push_back(static_cast<long long>(row - 1));
  ItemTable table(labels);
  for (std::size_t column = 0; column < header.size(); ++column) {
    std::vector<TableCell> cells;
    for (std::size_t row = 1; row < lines.size(); ++row) {
      cells.push_back(typed(column < lines[row].size() ? lines[row][column] : std::string()));
    }
    table.addColumn(header[column], std::move(cells));
  }
  Workspace workspace;
  try {
    workspace.loadItemTable(table, fuzz::sourcePath("tests/fixtures/models/meshes"));
  } catch (const Error&) {
  }
  workspace.str();
}
