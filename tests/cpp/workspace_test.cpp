/*
 * These tests pin how a Workspace files nodes into its collections, hangs them on its origin link
 * and rebuilds itself from snapshots, states and item tables. Most of them look at the outcome of
 * a refusal as well as of a success, by comparing sizes, pointers or text from before and after.
 * The snapshot tests share lightSnapshot() as their input and, where nodes have to be built,
 * LightFactory as their maker, so no resource files are read. Each test makes its own Workspace,
 * but the log sink is shared by the whole process.
 */
#include <cmath>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "common/errors.hpp"
#include "common/json.hpp"
#include "common/log.hpp"
#include "devices/custom_item.hpp"
#include "scene/task.hpp"
#include "workspace/fiducial.hpp"
#include "workspace/item_table.hpp"
#include "workspace/workspace.hpp"

namespace pelmora {
namespace {

using Collection = Workspace::Collection;

TEST(Workspace, RoutesFiducialsAndFilesOtherNodesAmongItems) {
  Workspace ws;
  auto marker = std::make_shared<VisualMarker>("m", 3, 0.05);
  ws.addItem(marker);
  EXPECT_EQ(ws.get(Collection::Fiducials, "m"), marker);
  EXPECT_EQ(ws.collection(Collection::Items)->size(), 0u);
  // Adding a node also hangs its chain's base link on the workspace's origin link.
  EXPECT_EQ(marker->chain()->baseLink()->parent(), ws.originLink());
  EXPECT_EQ(ws.str(),
            "  Robots\n  Items\n  Cameras\n  Fiducials\n    'm' (type=VisualMarker)\n"
            "  Task Regions\n");
}

TEST(Workspace, ResetInstallsNewCollectionsAndLeavesHandedOutOnesAlone) {
  Workspace ws;
  // add() files the marker where it is told, here among the Items, whereas addItem() picks the
  // collection from the node itself.
  ws.add(Collection::Items, std::make_shared<VisualMarker>("a"));
  const auto items = ws.collection(Collection::Items);
  // The collection and the origin are taken before reset() so that the old objects can still be
  // compared with the new ones.
  const auto origin = ws.originLink();
  ws.reset();
  EXPECT_NE(ws.originLink(), origin);
  EXPECT_EQ(items->size(), 1u);
  EXPECT_EQ(ws.collection(Collection::Items)->size(), 0u);
  // The marker still hangs on the old origin link, because reset() does not take the old tree
  // apart.
  EXPECT_EQ(origin->children().size(), 1u);
}

TEST(Workspace, FailedHangingStoresNothingAndMissingNamesAreKeyErrors) {
  Workspace ws;
  // A plain Node has no chain to hang. The size check below shows that it was not stored before
  // the hanging failed.
  EXPECT_THROW(ws.addItem(std::make_shared<Node>("no chain")), AttributeError);
  EXPECT_THROW(ws.add(Collection::Robots, nullptr), TypeError);
  EXPECT_EQ(ws.collection(Collection::Items)->size(), 0u);
  // The message is compared too, which EXPECT_THROW cannot do; FAIL() is reached only if get()
  // returns.
  try {
    ws.get(Collection::Cameras, "absent");
    FAIL();
  } catch (const KeyError& e) {
    EXPECT_STREQ(e.what(), "absent");
  }
}

// Builds the kinds that need no resource files.
class LightFactory : public WorkspaceFactory {
 public:
  NodePtr make(Kind kind, const std::string& name) override {
    ++made;
    switch (kind) {
      case Kind::CustomItem: return std::make_shared<CustomItem>(name);
      case Kind::VisualMarker: return std::make_shared<VisualMarker>(name);
      case Kind::TaskRegion: return std::make_shared<TaskRegion>(name);
      default: return std::make_shared<Node>(name);
    }
  }
  int made = 0;
};

// Puts "b" in before "a", so that sorted keys cannot be mistaken for insertion order. Indexing a
// protobuf map creates the entry, and calling mutable_custom_item() marks that kind as present
// although no field is set. Only "a" has a state.
msg::WorkspaceSnapshot lightSnapshot() {
  msg::WorkspaceSnapshot snapshot;
  msg::WorkspaceModel& model = *snapshot.mutable_model();
  (*model.mutable_fiducials())["b"].mutable_visual_marker()->set_size_m(0.2);
  (*model.mutable_fiducials())["a"].mutable_visual_marker()->set_size_m(0.1);
  (*model.mutable_items())["tray"].mutable_custom_item();
  (*model.mutable_task_regions())["r"];
  (*snapshot.mutable_state()->mutable_fiducials())["a"].mutable_base_pose()->mutable_position()
      ->set_x(2.0);
  return snapshot;
}

TEST(WorkspaceLoad, BuildsInSortedKeyOrderAndAppliesTheState) {
  Workspace ws;
  LightFactory factory;
  ws.setSnapshot(lightSnapshot(), factory);
  EXPECT_EQ(ws.collection(Collection::Fiducials)->keys(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(ws.get(Collection::Fiducials, "a")->basePose()->position().x(), 2.0);
  const msg::WorkspaceModel model = ws.getModel();
  EXPECT_EQ(model.fiducials().at("b").visual_marker().size_m(), 0.2);
  EXPECT_TRUE(model.items().at("tray").has_custom_item());
  EXPECT_EQ(model.task_regions().count("r"), 1u);
}

TEST(WorkspaceLoad, FailureLeavesEverythingAsItWas) {
  Workspace ws;
  LightFactory factory;
  ws.setSnapshot(lightSnapshot(), factory);
  const auto origin = ws.originLink();
  const auto fiducials = ws.collection(Collection::Fiducials);
  const std::string text = ws.str();
  // Everything but the camera could be loaded, so the failure comes from a snapshot that is
  // otherwise good.
  msg::WorkspaceSnapshot bad = lightSnapshot();
  (*bad.mutable_model()->mutable_cameras())["cam"];  // no known kind
  try {
    ws.setSnapshot(bad, factory);
    FAIL();
  } catch (const TypeError& e) {
    EXPECT_STREQ(e.what(), "Unsupported camera: cam");
  }
  // Comparing pointers proves that the same objects are still installed, not equal copies of them.
  EXPECT_EQ(ws.originLink(), origin);
  EXPECT_EQ(ws.collection(Collection::Fiducials), fiducials);
  EXPECT_EQ(ws.str(), text);
}

// The kind is told only by which submessage is present, so a JSON writer that dropped empty
// messages would lose it.
TEST(WorkspaceLoad, EmptyKindMessagesKeepTheirPresenceThroughJson) {
  msg::WorkspaceSnapshot snapshot = lightSnapshot();
  (*snapshot.mutable_model()->mutable_items())["desk"].mutable_desk();
  (*snapshot.mutable_model()->mutable_robots())["arm"].mutable_robotiq_gripper_2f85();
  msg::WorkspaceSnapshot read;
  messageFromJson(messageToJson(snapshot), read);
  EXPECT_TRUE(read.model().items().at("desk").has_desk());
  EXPECT_TRUE(read.model().robots().at("arm").has_robotiq_gripper_2f85());
  EXPECT_FALSE(read.model().robots().at("arm").has_kinova_gen3_robot_7d());
  EXPECT_EQ(messageToJson(read), messageToJson(snapshot));
}

TEST(WorkspaceLoad, AbsentNamesAreWarnedAboutInSortedOrder) {
  std::vector<std::string> lines;
  // The sink captures a local vector by reference, so it has to be replaced before this test
  // returns.
  setLogSink([&lines](LogLevel level, const std::string& text) {
    if (level == LogLevel::Warning) lines.push_back(text);
  });
  Workspace ws;
  msg::WorkspaceState state;
  (*state.mutable_fiducials())["z"];
  (*state.mutable_items())["y"];
  (*state.mutable_items())["x"];
  ws.setState(state);
  setLogSink([](LogLevel, const std::string&) {});
  // Items come before fiducials, and names are sorted within a collection: x, y, then z, though
  // they were put in as z, y, x.
  EXPECT_EQ(lines, (std::vector<std::string>{"Item x not found in Workspace",
                                             "Item y not found in Workspace",
                                             "Fiducial z not found in Workspace"}));
}

TEST(ItemTableLoad, MeshNameWithANulByteIsRefused) {
  auto text = [](std::string t) { return TableCell{TableCell::Kind::Text, 0.0, std::move(t), "str"}; };
  // NAN in a number cell stands for a blank, such as the parent of "tray".
  auto num = [](double v) { return TableCell{TableCell::Kind::Number, v, "", "float"}; };
  ItemTable table({0, 1});
  table.addColumn("Type", {text("CustomItem"), text("Mesh")});
  table.addColumn("Name", {text("tray"), num(NAN)});
  table.addColumn("Parent", {num(NAN), text("tray")});
  // The length must be given, or the string would end at the first NUL as "cube.stl". The 14
  // characters are 8 for that name, the NUL, 4 for "../x" and the literal's closing NUL.
  table.addColumn("Filename", {num(NAN), text(std::string("cube.stl\0../x", 14))});
  for (const char* column : {"Scale", "Red", "Green", "Blue", "PosX", "PosY", "PosZ", "RotXY",
                             "RotXZ", "RotYX", "RotYZ", "RotZX", "RotZY"}) {
    table.addColumn(column, {num(0), num(0)});
  }
  // Ones on the diagonal and zeros elsewhere make the rotation an identity.
  for (const char* column : {"RotXX", "RotYY", "RotZZ"}) table.addColumn(column, {num(1), num(1)});
  Workspace ws;
  EXPECT_THROW(ws.loadItemTable(table, "."), ValueError);
  // Loading a table is not all or nothing: "tray" from the first row stays when the second row is
  // refused.
  EXPECT_EQ(ws.collection(Collection::Items)->size(), 1u);
}

TEST(VisualMarker, RefusedModelChangesNothing) {
  VisualMarker marker("m", 5, 0.2);
  msg::VisualMarker bad;
  // The id alone would be acceptable; finding 5 afterwards shows that it is not written before the
  // size has been checked.
  bad.set_marker_id(6);
  bad.set_size_m(0.0);
  EXPECT_THROW(marker.setModel(bad), ValueError);
  EXPECT_EQ(marker.markerId(), 5);
  EXPECT_EQ(marker.sizeM(), 0.2);
  EXPECT_THROW(VisualMarker("n", -1), ValueError);
}

}  // namespace
}  // namespace pelmora
