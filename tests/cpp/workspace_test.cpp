#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "common/errors.hpp"
#include "workspace/fiducial.hpp"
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
  EXPECT_EQ(marker->chain()->baseLink()->parent(), ws.originLink());
  EXPECT_EQ(ws.str(),
            "  Robots\n  Items\n  Cameras\n  Fiducials\n    'm' (type=VisualMarker)\n"
            "  Task Regions\n");
}

TEST(Workspace, ResetInstallsNewCollectionsAndLeavesHandedOutOnesAlone) {
  Workspace ws;
  ws.add(Collection::Items, std::make_shared<VisualMarker>("a"));
  const auto items = ws.collection(Collection::Items);
  const auto origin = ws.originLink();
  ws.reset();
  EXPECT_NE(ws.originLink(), origin);
  EXPECT_EQ(items->size(), 1u);
  EXPECT_EQ(ws.collection(Collection::Items)->size(), 0u);
  EXPECT_EQ(origin->children().size(), 1u);
}

TEST(Workspace, FailedHangingStoresNothingAndMissingNamesAreKeyErrors) {
  Workspace ws;
  EXPECT_THROW(ws.addItem(std::make_shared<Node>("no chain")), AttributeError);
  EXPECT_THROW(ws.add(Collection::Robots, nullptr), TypeError);
  EXPECT_EQ(ws.collection(Collection::Items)->size(), 0u);
  try {
    ws.get(Collection::Cameras, "absent");
    FAIL();
  } catch (const KeyError& e) {
    EXPECT_STREQ(e.what(), "absent");
  }
}

TEST(VisualMarker, RefusedModelChangesNothing) {
  VisualMarker marker("m", 5, 0.2);
  msg::VisualMarker bad;
  bad.set_marker_id(6);
  bad.set_size_m(0.0);
  EXPECT_THROW(marker.setModel(bad), ValueError);
  EXPECT_EQ(marker.markerId(), 5);
  EXPECT_EQ(marker.sizeM(), 0.2);
  EXPECT_THROW(VisualMarker("n", -1), ValueError);
}

}  // namespace
}  // namespace pelmora
