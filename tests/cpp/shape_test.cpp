/*
 * Builds obstacles and surfaces from shape primitives and compares the message an element reports
 * with the one held by its own chain, along with the visibility of its actor. A shared fixture
 * silences the log first. A table of labelled kinds drives one parametrised test, and the plain
 * tests cover a missing solid, unusual sizes and a surface without a mesh.
 */
#include <gtest/gtest.h>
#include <vtkProp3D.h>

#include "common/errors.hpp"
#include "common/log.hpp"
#include "scene/shape.hpp"
#include "tests/cpp/test_names.hpp"

namespace pelmora {
namespace {

class ShapeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setLogSink([](LogLevel, const std::string&) {});
  }
};

struct KindCase {
  const char* label;
  shape::Primitive primitive;
  msg::Primitive::TypeCase expected;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of KindCase.
void PrintTo(const KindCase& c, std::ostream* out) { *out << c.label; }

class ObstacleKindTest : public ShapeTest, public ::testing::WithParamInterface<KindCase> {};

TEST_P(ObstacleKindTest, ChainHoldsTheNodesOwnMessage) {
  auto pose = std::make_shared<Pose>(Eigen::Vector3d(1, 2, 3), Eigen::Vector3d(0, 0, 0.5));
  auto obstacle = std::make_shared<Obstacle>(GetParam().primitive, pose);
  const msg::Obstacle model = obstacle->getModel();
  EXPECT_EQ(model.primitive().type_case(), GetParam().expected);
  EXPECT_EQ(model.pose().position().z(), 3.0);
  const msg::Chain& chain = *obstacle->chain()->model();
  // Fatal on mismatch, because bodies(0) below would index past the end of an empty list.
  ASSERT_EQ(chain.bodies_size(), 1);
  EXPECT_EQ(chain.joints_size(), 0);
  EXPECT_EQ(chain.bodies(0).name(), "Obstacle");
  // Comparing serialized bytes covers pose and primitive together, so a field lost on the way into
  // the chain fails here even though no line names it.
  EXPECT_EQ(chain.bodies(0).obstacles(0).SerializeAsString(), model.SerializeAsString());
  EXPECT_EQ(obstacle->str(0), "'Obstacle' (type=Obstacle)\n");
  const auto& elements = obstacle->chain()->baseLink()->body()->obstacles();
  ASSERT_EQ(elements.size(), 1u);
  EXPECT_FALSE(elements[0]->actor()->GetVisibility());
}

// The default cylinder and the capsule with a zero value show that the message kind follows the
// type held, not the sizes.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ObstacleKindTest,
    ::testing::Values(KindCase{"box", shape::Box{0.1, 0.2, 0.3}, msg::Primitive::kBox},
                      KindCase{"sphere", shape::Sphere{0.5}, msg::Primitive::kSphere},
                      KindCase{"cylinder", shape::Cylinder{}, msg::Primitive::kCylinder},
                      KindCase{"capsule", shape::Capsule{0.1, 0.0}, msg::Primitive::kCapsule}),
    test::ByLabel());

TEST_F(ShapeTest, ObstacleNeedsASolid) {
  EXPECT_THROW(Obstacle(std::monostate{}), AssertionError);
}

TEST_F(ShapeTest, NegativeSizesAreWrittenAsGiven) {
  const msg::Primitive model = shape::toModel(shape::Primitive(shape::Box{-1.0, 0.0, 2.0}));
  EXPECT_EQ(model.box().size().x(), -1.0);
  EXPECT_EQ(model.box().size().z(), 2.0);
}

TEST_F(ShapeTest, DefaultSurfaceIsShownWithoutGeometry) {
  Surface surface;
  const msg::Surface model = surface.getModel();
  EXPECT_TRUE(model.mesh().filename().empty());
  EXPECT_EQ(model.material().base_ior(), 1.5);
  const auto& elements = surface.chain()->baseLink()->body()->surfaces();
  ASSERT_EQ(elements.size(), 1u);
  EXPECT_TRUE(elements[0]->actor()->GetVisibility());
  EXPECT_THROW(Surface(shape::Mesh{"no/such/mesh.stl", 0.0}), AssertionError);
}

}  // namespace
}  // namespace pelmora
