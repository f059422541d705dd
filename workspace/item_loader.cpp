// The item table loader: custom items and the shapes and regions attached to them.

#include <cmath>

#include "common/errors.hpp"
#include "common/files.hpp"
#include "common/log.hpp"
#include "devices/custom_item.hpp"
#include "scene/shape.hpp"
#include "scene/task.hpp"
#include "workspace/item_table.hpp"
#include "workspace/workspace.hpp"

namespace pelmora {
namespace {

// A cell that names something must be text; what a constructor or getter given another value
// says.
const std::string& nameCell(const ItemTable& table, const char* column, std::size_t row) {
  const TableCell& cell = table.cell(column, row);
  // The message says 'name' whichever column was read, so a number under Parent is reported in the
  // same words.
  if (!cell.isText()) {
    throw TypeError(std::string("argument 'name' must be str, not ") + cell.type_name);
  }
  return cell.text;
}

// The row's pose: position, then the checked rotation; a new object for every row.
std::shared_ptr<Pose> rowPose(const ItemTable& table, std::size_t row) {
  // Both cells are read before the Pose is made, position first, so a row with both wrong reports
  // its position. The zero vector is only a placeholder until setRotation puts the matrix in.
  const Eigen::Vector3d position = table.position(row);
  const Eigen::Matrix3d rotation = table.rotation(row);
  auto pose = std::make_shared<Pose>(position, Eigen::Vector3d::Zero());
  pose->setRotation(rotation);
  return pose;
}

// The fallback when the host declines a child. A node of another class is reported as lacking the
// attribute, in Python's wording. node must not be null, because its type is read for that
// message.
CustomItem& customItem(const NodePtr& node, const char* operation) {
  auto* item = dynamic_cast<CustomItem*>(node.get());
  if (!item) {
    throw AttributeError("'" + node->type() + "' object has no attribute '" + operation + "'");
  }
  return *item;
}

enum class RowKind { None, Box, Sphere, Cylinder, Capsule, Mesh, TaskRegion };

// The match is exact and case-sensitive: "Box" is a kind, while "box", a number or an unlisted
// word gives None, which the loader skips without an error.
RowKind rowKind(const TableCell& cell) {
  if (!cell.isText()) return RowKind::None;
  static const std::pair<const char*, RowKind> kinds[] = {
      {"Box", RowKind::Box},   {"Sphere", RowKind::Sphere}, {"Cylinder", RowKind::Cylinder},
      {"Capsule", RowKind::Capsule}, {"Mesh", RowKind::Mesh}, {"TaskRegion", RowKind::TaskRegion}};
  for (const auto& [text, kind] : kinds) {
    if (cell.text == text) return kind;
  }
  return RowKind::None;
}

// Through the host (a script's item), else through the core's custom item.
template <typename Child>
void attach(Workspace::ItemTableHost& host, const NodePtr& item, const char* operation,
            const char* argument, const std::shared_ptr<Child>& child,
            void (CustomItem::*add)(const NodePtr&)) {
  // True means the host has dealt with the child; adding it again below would attach it twice.
  if (host.attach(item, operation, argument, child)) return;
  (customItem(item, operation).*add)(child);
}

void attachObstacle(Workspace::ItemTableHost& host, const NodePtr& item,
                    shape::Primitive primitive, std::shared_ptr<Pose> pose) {
  auto obstacle = std::make_shared<Obstacle>(std::move(primitive), std::move(pose));
  attach(host, item, "addObstacle", "obstacle", obstacle, &CustomItem::addObstacle);
}

}  // namespace

// The default host works on this workspace and lives only for the call.
void Workspace::loadItemTable(const ItemTable& table, const std::string& path) {
  ItemTableHost host(*this);
  loadItemTable(table, path, host);
}

void Workspace::loadItemTable(const ItemTable& table, const std::string& path,
                              ItemTableHost& host) {
  // Checked before the loops, so even a table with no rows fails when the column is absent.
  if (!table.hasColumn("Type")) throw KeyError("Type");
  std::vector<std::shared_ptr<CustomItem>> made;
  // Items are made in a pass of their own so that a shape may stand above its parent: with a Box
  // for A in row 0 and CustomItem A in row 1, A exists by the time the Box is read. Items added
  // before a failing row are not taken back here.
  for (std::size_t row = 0; row < table.rows(); ++row) {
    const TableCell& type = table.cell("Type", row);
    if (!type.isText() || type.text != "CustomItem") continue;
    // Name and pose are read before the item is made, so a bad row adds nothing.
    const std::string& name = nameCell(table, "Name", row);
    std::shared_ptr<Pose> pose = rowPose(table, row);
    auto item = std::make_shared<CustomItem>(name);
    item->setBasePose(std::move(pose));
    host.addItem(item);
    made.push_back(std::move(item));
  }
  for (std::size_t row = 0; row < table.rows(); ++row) {
    const TableCell& type = table.cell("Type", row);
    if (type.isText() && type.text == "CustomItem") continue;
    // Parent and pose are read before the kind is known, so a row of an unknown type can still
    // raise for a bad Parent or rotation.
    const std::string& parent = nameCell(table, "Parent", row);
    const NodePtr item = host.getItem(parent);
    std::shared_ptr<Pose> pose = rowPose(table, row);
    const RowKind kind = rowKind(type);
    if (kind == RowKind::None) continue;
    // Written before the dimensions are read, so the line appears even if the row then fails.
    writeOutput("Adding " + type.text + " to Item\n");
    switch (kind) {
      case RowKind::Box:
        // Braced values are evaluated left to right, so a bad SizeX is reported before a bad
        // SizeY.
        attachObstacle(host, item,
                       shape::Box{table.number("SizeX", row), table.number("SizeY", row),
                                  table.number("SizeZ", row)},
                       std::move(pose));
        break;
      case RowKind::Sphere:
        attachObstacle(host, item, shape::Sphere{table.number("Radius", row)}, std::move(pose));
        break;
      case RowKind::Cylinder:
        attachObstacle(host, item,
                       shape::Cylinder{table.number("Radius", row), table.number("Height", row)},
                       std::move(pose));
        break;
      case RowKind::Capsule:
        attachObstacle(host, item,
                       shape::Capsule{table.number("Radius", row), table.number("Height", row)},
                       std::move(pose));
        break;
      case RowKind::Mesh: {
        const TableCell& file = table.cell("Filename", row);
        if (!file.isText()) {
          throw AttributeError(std::string("Filename must be text, not ") + file.type_name);
        }
        // The file name goes to C file functions, which would stop at a NUL byte.
        if (file.text.find('\0') != std::string::npos) throw ValueError("embedded null byte");
        // Mesh rows are the only ones that use path.
        shape::Mesh mesh{joinPath(path, meshBaseName(file.text)), table.number("Scale", row)};
        Material material;
        // The three colour cells are read for every Mesh row and passed on without scaling or a
        // range check here.
        material.base_rgb = {table.number("Red", row), table.number("Green", row),
                             table.number("Blue", row)};
        auto surface = std::make_shared<Surface>(std::move(mesh), std::move(pose), material);
        attach(host, item, "addSurface", "surface", surface, &CustomItem::addSurface);
        break;
      }
      case RowKind::TaskRegion: {
        // A region needs text in both Parent and Name; the shape rows never read Name.
        auto region = std::make_shared<TaskRegion>(nameCell(table, "Name", row), std::move(pose));
        attach(host, item, "addTaskRegion", "task_region", region, &CustomItem::addTaskRegion);
        break;
      }
      // Such rows were skipped above; the label only keeps the switch complete.
      case RowKind::None:
        break;
    }
  }
  // Done last so that the obstacles attached in the second pass exist. Only items made by this
  // call are shown, not parents that were already there, and an error in an earlier row means this
  // is never reached.
  for (const auto& item : made) item->showObstacles(true);
}

}  // namespace pelmora
