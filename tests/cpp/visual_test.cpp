/*
 * Checks the drawable elements through the VTK objects they own: where a pose puts the actor,
 * which property values a material sets, what bounds the geometry has and which mesh files are
 * accepted. Small helpers read an actor's matrix or mapper, so the expectations are about what VTK
 * would draw and not about what the element remembers. An element can be placed by setPose, by
 * place with a ready matrix or by following a link, and the three have to agree with the same
 * actor state. Mesh tests write their own files into a temporary folder, and one test at the end
 * renders and needs a display.
 */
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "common/files.hpp"
#include <vtkActor.h>
#include <vtkAxesActor.h>
#include <vtkCamera.h>
#include <vtkCellArray.h>
#include <vtkCubeSource.h>
#include <vtkIdList.h>
#include <vtkImageData.h>
#include <vtkMatrix4x4.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkProperty.h>
#include <vtkRenderWindow.h>
#include <vtkRenderer.h>
#include <vtkTransform.h>
#include <vtkUnsignedCharArray.h>
#include <vtkPointData.h>
#include <vtkWindowToImageFilter.h>

#include "common/errors.hpp"
#include "geometry/conversions.hpp"
#include "visual/visual.hpp"

namespace pelmora {
namespace {

constexpr double kPi = 3.14159265358979323846;
namespace fs = std::filesystem;

// The actor's matrix includes its user transform, so this is the complete placement, copied out
// and unaffected by later moves.
Eigen::Matrix4d actorMatrix(const VisualElement& element) {
  vtkMatrix4x4* m = element.actor()->GetMatrix();
  Eigen::Matrix4d out;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) out(r, c) = m->GetElement(r, c);
  return out;
}

// Only for elements drawn by a vtkActor: the cast gives null for an axes actor, and the call would
// go through it. The mapper itself is null while there is no geometry.
vtkMapper* mapperOf(const VisualElement& element) {
  return vtkActor::SafeDownCast(element.actor())->GetMapper();
}

// The homogeneous form appends a 1, which is what makes the translation part of the matrix count.
Eigen::Vector3d drawnAt(const VisualElement& element, const Eigen::Vector3d& p) {
  return (actorMatrix(element) * p.homogeneous()).head<3>();
}

void expectBoundsNear(const Bounds& got, const Bounds& want, double tol, const std::string& what) {
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(got[i], want[i], tol) << what << " index " << i;
}

// An element that reports fixed bounds, to exercise the group's fold.
class FixedBounds : public VisualElement {
 public:
  // The base class is given a plain actor without geometry, so the extents come from the stored
  // value alone. An empty optional stands for an element that has none.
  explicit FixedBounds(std::optional<Bounds> b)
      : VisualElement(vtkSmartPointer<vtkActor>::New()), b_(b) {}
  std::optional<Bounds> bounds() const override { return b_; }

 private:
  std::optional<Bounds> b_;
};

TEST(VisualPlacement, PoseBecomesActorTransform) {
  struct Case {
    Pose pose;
    Eigen::Vector3d point, expected;
  };
  // In the second case a quarter turn about z takes (1, 0, 0) to (0, 1, 0), and the shift by (1,
  // 2, 3) then gives (1, 3, 3). Shifting before turning would give another point, so the order is
  // covered too.
  const Case cases[] = {
      {Pose(), {1, 0, 0}, {1, 0, 0}},
      {Pose({1, 2, 3}, {0, 0, kPi / 2}), {1, 0, 0}, {1, 3, 3}},
      {Pose({0, 0, 0}, {kPi, 0, 0}), {0, 1, 1}, {0, -1, -1}},
      {Pose({-1, 0, 2}, {0, kPi / 2, 0}), {0, 0, 1}, {0, 0, 2}},
  };
  for (const auto& c : cases) {
    VisualObstacle element;
    element.setPose(c.pose);
    // isApprox scales its tolerance with the length of the vectors, so a plain distance is
    // accepted as an alternative.
    EXPECT_TRUE(drawnAt(element, c.point).isApprox(c.expected, 1e-12) ||
                (drawnAt(element, c.point) - c.expected).norm() < 1e-12)
        << c.pose.position().transpose() << " / " << c.pose.orientation().transpose();
  }
}

// The transform built for an actor the core does not hold: Translate, then RotateWXYZ about the
// rotation vector's axis; a new one at every call.
TEST(VisualPlacement, PlacementTransformTranslatesThenRotates) {
  const Pose pose({1, 2, 3}, {0, 0, kPi / 2});
  vtkSmartPointer<vtkTransform> first = VisualElement::placementTransform(pose);
  double point[3] = {1, 0, 0};
  // Input and output are the same array, which TransformPoint allows.
  first->TransformPoint(point, point);
  EXPECT_NEAR((Eigen::Vector3d(point[0], point[1], point[2]) - Eigen::Vector3d(1, 3, 3)).norm(), 0,
              1e-12);
  const double* orientation = first->GetOrientation();
  // VTK reports angles in degrees, so pi / 2 reads as 90.
  EXPECT_NEAR(orientation[2], 90, 1e-12);
  vtkSmartPointer<vtkTransform> identity = VisualElement::placementTransform(Pose());
  // Both transforms are still held here, so different addresses do mean different objects.
  EXPECT_NE(identity, first);
  EXPECT_TRUE(identity->GetMatrix()->IsIdentity());
}

// The user transform is a vtkTransform. While nothing but the actor holds it, the next placement
// reuses it; a holder keeps its transform unchanged and the element takes a new one.
TEST(VisualPlacement, TransformIsReusedOnlyWhileNothingElseHoldsIt) {
  VisualCoordinate frame;
  // Before the first placement the actor has no user transform at all.
  EXPECT_EQ(frame.actor()->GetUserTransform(), nullptr);
  frame.setPose(Pose({1, 0, 0}, {0, 0, 0.3}));
  auto* first = vtkTransform::SafeDownCast(frame.actor()->GetUserTransform());
  ASSERT_NE(first, nullptr);
  // The plain pointer above adds no reference, so the actor is still the only holder and the
  // transform may be rewritten in place.
  frame.place(Pose({2, 0, 0}, {0, 0, 0.3}).isometry());
  EXPECT_EQ(frame.actor()->GetUserTransform(), first);
  EXPECT_DOUBLE_EQ(first->GetPosition()[0], 2.0);

  // The smart pointer adds a reference, and this alone makes the next placement leave the object
  // as it is.
  vtkSmartPointer<vtkLinearTransform> held = frame.actor()->GetUserTransform();
  frame.place(Pose({3, 0, 0}, {0, 0, 0}).isometry());
  EXPECT_NE(frame.actor()->GetUserTransform(), held.GetPointer());
  EXPECT_DOUBLE_EQ(held->GetMatrix()->GetElement(0, 3), 2.0);
  EXPECT_DOUBLE_EQ(frame.actor()->GetMatrix()->GetElement(0, 3), 3.0);

  // The same for a transform that follows a link's placement.
  auto link = std::make_shared<WorldFrame>();
  const auto at = [](double x) {
    Eigen::Isometry3d world = Eigen::Isometry3d::Identity();
    world.translation() << x, 0, 0;
    return world;
  };
  // Modified draws a new number from VTK's global counter, so each stamp is later than the changes
  // made before it. moveTo receives the function itself, not a value.
  const auto now = [] {
    vtkTimeStamp stamp;
    stamp.Modified();
    return stamp.GetMTime();
  };
  link->moveTo(at(4), now);
  // Following picks up the placement the link already has, 4 in x.
  frame.follow(link);
  vtkLinearTransform* following = frame.actor()->GetUserTransform();
  EXPECT_DOUBLE_EQ(frame.actor()->GetMatrix()->GetElement(0, 3), 4.0);
  link->moveTo(at(5), now);
  // The element follows the same link again after the move, and has to keep the transform it was
  // given the first time.
  frame.follow(link);
  EXPECT_EQ(frame.actor()->GetUserTransform(), following);
  EXPECT_DOUBLE_EQ(frame.actor()->GetMatrix()->GetElement(0, 3), 5.0);
  held = following;  // a holder freezes it where it stands
  link->moveTo(at(6), now);
  // The link is at 6 by now, yet the held transform must still read 5 although it was following
  // that link.
  EXPECT_DOUBLE_EQ(held->GetMatrix()->GetElement(0, 3), 5.0);
  frame.follow(link);
  EXPECT_NE(frame.actor()->GetUserTransform(), held.GetPointer());
  EXPECT_DOUBLE_EQ(frame.actor()->GetMatrix()->GetElement(0, 3), 6.0);
  EXPECT_DOUBLE_EQ(held->GetMatrix()->GetElement(0, 3), 5.0);
}

// Whatever a script did to the actor's user transform in between, the next placement shows the
// pose, also when the pose is the one placed before.
TEST(VisualPlacement, PlacementWinsOverTransformsInstalledFromOutside) {
  struct Case {
    const char* name;
    // Does to the actor what outside code could do between two placements.
    std::function<void(vtkProp3D*)> intrude;
  };
  // Some cases swap or remove the transform, others edit it in place. After an edit the pointer is
  // unchanged, so comparing pointers would not reveal that the placement is wrong.
  const Case cases[] = {
      {"other matrix",
       [](vtkProp3D* a) {
         auto m = vtkSmartPointer<vtkMatrix4x4>::New();
         m->SetElement(0, 3, 7);
         a->SetUserMatrix(m);
       }},
      {"other transform",
       [](vtkProp3D* a) {
         auto t = vtkSmartPointer<vtkTransform>::New();
         t->Translate(0, 7, 0);
         a->SetUserTransform(t);
       }},
      {"matrix removed", [](vtkProp3D* a) { a->SetUserMatrix(nullptr); }},
      {"transform removed", [](vtkProp3D* a) { a->SetUserTransform(nullptr); }},
      {"own matrix edited", [](vtkProp3D* a) { a->GetUserMatrix()->SetElement(2, 3, 7); }},
      {"own transform inverted", [](vtkProp3D* a) { a->GetUserTransform()->Inverse(); }},
      {"own transform given another input",
       [](vtkProp3D* a) {
         auto m = vtkSmartPointer<vtkMatrix4x4>::New();
         m->SetElement(1, 3, 7);
         auto input = vtkSmartPointer<vtkTransform>::New();
         input->SetMatrix(m);
         // An input is concatenated with the transform's own matrix, so the result shifts by 7 in
         // y although that matrix was not touched.
         vtkTransform::SafeDownCast(a->GetUserTransform())->SetInput(input);
       }},
  };
  const Pose pose({1, 2, 3}, {0.1, 0.2, 0.3});
  const Pose other({4, 5, 6}, {0.3, -0.2, 0.1});
  for (const auto& c : cases) {
    // Both kinds are tried because one draws with an axes actor and the other with a vtkActor
    // built on demand.
    for (const bool frame : {false, true}) {
      std::unique_ptr<VisualElement> element;
      if (frame) {
        element = std::make_unique<VisualCoordinate>();
      } else {
        element = std::make_unique<VisualObstacle>();
      }
      const std::string what = std::string(c.name) + (frame ? " (frame)" : " (obstacle)");
      element->setPose(pose);
      c.intrude(element->actor());
      // The pose equals the one set before, so skipping the work for an unchanged pose would leave
      // the intruding transform in place.
      element->setPose(pose);
      EXPECT_TRUE(actorMatrix(*element).isApprox(pose.isometry().matrix(), 1e-12)) << what;
      // A different pose given as a matrix has to win as well, right after the recovery.
      element->place(other.isometry());
      EXPECT_TRUE(actorMatrix(*element).isApprox(other.isometry().matrix(), 1e-12)) << what;
    }
  }
}

TEST(VisualPlacement, OffsetElementsComposeTheirOffsetOnTheRight) {
  // This offset turns (1, 0, 0) into (0, 1, 0) and then shifts it by 0.1 in x.
  msg::Obstacle obstacle;
  *obstacle.mutable_pose() = pose3ToPb(Pose({0.1, 0, 0}, {0, 0, kPi / 2}));
  obstacle.mutable_primitive()->mutable_sphere()->set_radius(0.05);
  VisualObstacle element;
  element.setModel(obstacle);
  // After taking a model the element stands at its offset.
  EXPECT_TRUE(drawnAt(element, {1, 0, 0}).isApprox(Eigen::Vector3d(0.1, 1, 0), 1e-12));

  const Pose link({1, 2, 3}, {0.2, -0.4, 0.9});
  element.setPose(link);
  const Eigen::Matrix4d by_pose = actorMatrix(element);
  // Moving away first makes sure that the second route really places the element and does not just
  // leave the result of setPose standing.
  element.place(Eigen::Isometry3d::Identity());
  element.place(link.isometry());
  const Eigen::Matrix4d by_matrix = actorMatrix(element);
  EXPECT_TRUE(by_pose.isApprox(by_matrix, 1e-12));
  // The offset stands on the right, so it acts first, inside the link's frame. With the factors
  // swapped the link's turn would not carry the offset along.
  EXPECT_TRUE(by_pose.isApprox((link.isometry() * element.offset()->isometry()).matrix(), 1e-12));
}

TEST(VisualProperties, MaterialAndFlatColourReadBackFromTheProperty) {
  // The coefficients differ from one another, apart from nothing else to tell them by, so two
  // setters exchanged by mistake would show.
  msg::Material material;
  *material.mutable_base_rgb() = colorRgbToPb({0.1, 0.2, 0.3});
  material.set_metallic_coefficient(0.4);
  material.set_roughness_coefficient(0.5);
  material.set_coat_strength(0.6);
  material.set_coat_roughness(0.7);
  *material.mutable_coat_rgb() = colorRgbToPb({0.8, 0.9, 1.0});
  material.set_base_ior(1.5);
  material.set_coat_ior(2.0);

  VisualSurface surface;
  surface.setMaterial(material);
  // Fetched once and read again after the flat colour is set, so both calls have to work on this
  // same property object.
  vtkProperty* p = vtkActor::SafeDownCast(surface.actor())->GetProperty();
  EXPECT_EQ(p->GetInterpolation(), VTK_PBR);
  double rgb[3];
  p->GetColor(rgb);
  EXPECT_TRUE(Eigen::Vector3d(rgb).isApprox(Eigen::Vector3d(0.1, 0.2, 0.3)));
  EXPECT_DOUBLE_EQ(p->GetMetallic(), 0.4);
  EXPECT_DOUBLE_EQ(p->GetRoughness(), 0.5);
  EXPECT_DOUBLE_EQ(p->GetCoatStrength(), 0.6);
  EXPECT_DOUBLE_EQ(p->GetCoatRoughness(), 0.7);
  EXPECT_TRUE(Eigen::Vector3d(p->GetCoatColor()).isApprox(Eigen::Vector3d(0.8, 0.9, 1.0)));
  EXPECT_DOUBLE_EQ(p->GetBaseIOR(), 1.5);
  EXPECT_DOUBLE_EQ(p->GetCoatIOR(), 2.0);

  // Flat colour changes only interpolation, colour and opacity.
  surface.setBasicProperties({0, 0, 1}, 0.2);
  EXPECT_EQ(p->GetInterpolation(), VTK_FLAT);
  p->GetColor(rgb);
  EXPECT_EQ(Eigen::Vector3d(rgb), Eigen::Vector3d(0, 0, 1));
  EXPECT_DOUBLE_EQ(p->GetOpacity(), 0.2);
  // The value from the material is still there under the flat style.
  EXPECT_DOUBLE_EQ(p->GetMetallic(), 0.4);
}

TEST(VisualProperties, NewElementsCarryTheirStyle) {
  VisualObstacle obstacle;
  vtkProperty* o = vtkActor::SafeDownCast(obstacle.actor())->GetProperty();
  EXPECT_EQ(o->GetInterpolation(), VTK_FLAT);
  EXPECT_EQ(Eigen::Vector3d(o->GetColor()), Eigen::Vector3d(1, 0, 0));
  EXPECT_DOUBLE_EQ(o->GetOpacity(), 0.2);
  // Without a primitive there is nothing to map, so an obstacle starts with an actor but no
  // mapper.
  EXPECT_EQ(mapperOf(obstacle), nullptr);

  VisualBoundingBox box;
  vtkProperty* b = vtkActor::SafeDownCast(box.actor())->GetProperty();
  EXPECT_EQ(b->GetRepresentation(), VTK_WIREFRAME);
  EXPECT_EQ(Eigen::Vector3d(b->GetColor()), Eigen::Vector3d(1, 0, 0));
  EXPECT_DOUBLE_EQ(b->GetLineWidth(), 2.0);
  EXPECT_TRUE(box.visible());

  // With false as the second argument the axes have no labels and plain line shafts. The default
  // frame below gets cylinder shafts.
  VisualCoordinate frame(1, false);
  EXPECT_EQ(Eigen::Vector3d(frame.axes()->GetTotalLength()), Eigen::Vector3d(1, 1, 1));
  EXPECT_EQ(frame.axes()->GetAxisLabels(), 0);
  EXPECT_EQ(frame.axes()->GetShaftType(), vtkAxesActor::LINE_SHAFT);
  EXPECT_EQ(VisualCoordinate().axes()->GetShaftType(), vtkAxesActor::CYLINDER_SHAFT);
}

// An obstacle builds its actor only when it is first needed; whatever was done to it before shows
// on the actor then, exactly as if the actor had been built at once.
TEST(VisualProperties, ObstacleActorBuiltOnFirstUseShowsEverythingDoneBefore) {
  // A box of 1 x 2 x 3 moved by 0.5 in x, so its bounds run from 0 to 1 there.
  msg::Obstacle box;
  *box.mutable_pose() = pose3ToPb(Pose({0.5, 0, 0}, {0, 0, 0}));
  auto* size = box.mutable_primitive()->mutable_box()->mutable_size();
  size->set_x(1);
  size->set_y(2);
  size->set_z(3);
  // Carries an offset but no primitive, to show which parts of an earlier model it replaces.
  msg::Obstacle bare;
  *bare.mutable_pose() = pose3ToPb(Pose({0, 0.25, 0}, {0, 0, 0}));

  // Lifts the box by 2, turning its z range from -1.5..1.5 into 0.5..3.5.
  Eigen::Isometry3d world = Eigen::Isometry3d::Identity();
  world.translation() << 0, 0, 2;
  struct Case {
    const char* name;
    // Runs before the actor is asked for, so its calls must not build one.
    std::function<void(VisualObstacle&)> before;
    Bounds bounds;  // of the geometry at the actor's placement
    bool visible;
  };
  // For the model without primitive, the old x offset is gone and y shifts by 0.25: the half size
  // of 1 gives -0.75 to 1.25.
  const Case cases[] = {
      {"model", [&](VisualObstacle& o) { o.setModel(box); }, {0, 1, -1, 1, -1.5, 1.5}, true},
      {"later builder wins",
       [](VisualObstacle& o) {
         o.createSphere(0.3);
         o.createBox({1, 1, 1});
       },
       {-0.5, 0.5, -0.5, 0.5, -0.5, 0.5}, true},
      {"model without primitive keeps the geometry, takes the offset",
       [&](VisualObstacle& o) {
         o.setModel(box);
         o.setModel(bare);
       },
       {-0.5, 0.5, -0.75, 1.25, -1.5, 1.5}, true},
      {"hidden and placed by a walk",
       [&](VisualObstacle& o) {
         o.setModel(box);
         o.show(false);
         o.place(world);
       },
       {0, 1, -1, 1, 0.5, 3.5}, false},
  };
  for (const auto& c : cases) {
    VisualObstacle obstacle;
    c.before(obstacle);
    // Has to come before the next line, because asking for the actor builds it.
    EXPECT_FALSE(obstacle.hasActor()) << c.name;
    auto* actor = vtkActor::SafeDownCast(obstacle.actor());
    ASSERT_NE(actor, nullptr) << c.name;
    EXPECT_EQ(actor->GetVisibility() != 0, c.visible) << c.name;
    EXPECT_EQ(actor->GetProperty()->GetInterpolation(), VTK_FLAT) << c.name;
    EXPECT_EQ(Eigen::Vector3d(actor->GetProperty()->GetColor()), Eigen::Vector3d(1, 0, 0)) << c.name;
    EXPECT_DOUBLE_EQ(actor->GetProperty()->GetOpacity(), 0.2) << c.name;
    ASSERT_NE(actor->GetMapper(), nullptr) << c.name;
    // The mapper was checked just above, so there is geometry to measure and the optional can be
    // read.
    expectBoundsNear(*obstacle.bounds(), c.bounds, 1e-7, c.name);
  }

  // A restyle builds the actor; the colour lasts through later models and builders.
  VisualObstacle restyled;
  // The colour goes to the actor's property, so unlike the calls in the table this one cannot wait
  // for a later build.
  restyled.setBasicProperties({0, 0, 1}, 0.5);
  EXPECT_TRUE(restyled.hasActor());
  restyled.setModel(box);
  auto* actor = vtkActor::SafeDownCast(restyled.actor());
  EXPECT_EQ(Eigen::Vector3d(actor->GetProperty()->GetColor()), Eigen::Vector3d(0, 0, 1));
  expectBoundsNear(*restyled.bounds(), {0, 1, -1, 1, -1.5, 1.5}, 1e-7, "restyled");
  // New geometry arrives with a new mapper on the same actor, which is why the restyled property
  // outlives it.
  vtkMapper* first = actor->GetMapper();
  restyled.createSphere(0.1);
  EXPECT_NE(actor->GetMapper(), first);
}

// A frame is drawn by an axes actor, which has no single surface property or mapper, so these
// three calls have nothing to act on.
TEST(VisualProperties, FrameRefusesSurfaceOperationsWithAttributeError) {
  VisualCoordinate frame;
  auto cube = vtkSmartPointer<vtkCubeSource>::New();
  EXPECT_THROW(frame.setMaterial(msg::Material()), AttributeError);
  EXPECT_THROW(frame.setBasicProperties({1, 0, 0}, 1.0), AttributeError);
  EXPECT_THROW(frame.setShapeSource(cube), AttributeError);
  // The catch only adds a look at the text, worded as Python words a missing attribute. That the
  // call throws was already established above.
  try {
    frame.setBasicProperties({1, 0, 0}, 1.0);
  } catch (const AttributeError& e) {
    EXPECT_STREQ(e.what(), "'vtkAxesActor' object has no attribute 'GetProperty'");
  }
  // Visibility belongs to props in general, so it works for a frame as well.
  frame.show(false);
  EXPECT_FALSE(frame.visible());
}

TEST(VisualBounds, PrimitivesMeasureAsBuilt) {
  struct Case {
    const char* name;
    std::function<void(VisualObstacle&)> build;
    Bounds expected;
    // Round shapes are built from flat facets that can fall short of the true radius, so their
    // tolerance is wider than the one for the box.
    double tol;
  };
  // Twenty facets put a vertex at every quarter turn, so the cylinder reaches its full radius on
  // both axes and can be held to the tight tolerance.
  const Case cases[] = {
      {"box", [](VisualObstacle& o) { o.createBox({1, 2, 3}); }, {-0.5, 0.5, -1, 1, -1.5, 1.5}, 1e-7},
      {"sphere", [](VisualObstacle& o) { o.createSphere(0.3); }, {-0.3, 0.3, -0.3, 0.3, -0.3, 0.3},
       0.02},
      // Twenty facets about the y axis.
      {"cylinder", [](VisualObstacle& o) { o.createCylinder(0.1, 1); },
       {-0.1, 0.1, -0.5, 0.5, -0.1, 0.1}, 1e-7},
      // The straight part plus a radius at each end: 1.2 end to end.
      {"capsule", [](VisualObstacle& o) { o.createCapsule(0.1, 1); },
       {-0.1, 0.1, -0.6, 0.6, -0.1, 0.1}, 0.01},
  };
  for (const auto& c : cases) {
    VisualObstacle element;
    c.build(element);
    const auto b = element.bounds();
    // Stops here when there are no bounds, since the next line reads the optional.
    ASSERT_TRUE(b) << c.name;
    expectBoundsNear(*b, c.expected, c.tol, c.name);
  }
}

TEST(VisualBounds, BoxFitsAndFrameIsEmpty) {
  VisualBoundingBox box;
  box.setBounds({0, 1, 2, 3, 4, 5});
  expectBoundsNear(*box.bounds(), {0, 1, 2, 3, 4, 5}, 1e-7, "box");

  // Sets the value that marks an empty range, which the expectation below spells out. It is shared
  // state, so tests that depend on it set it themselves.
  setLargeFloat(1e30);
  VisualCoordinate frame;
  frame.setPose(Pose({5, 5, 5}, {0, 0, 0}));
  // The lower ends are above the upper ones, so folding this into other bounds changes nothing.
  // The pose at 5 does not show in it.
  EXPECT_EQ(*frame.bounds(), (Bounds{1e30, -1e30, 1e30, -1e30, 1e30, -1e30}));
}

TEST(VisualBounds, GroupFoldsElementsAndSkipsMissingExtents) {
  setLargeFloat(1e30);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Taken after the large value is set, so that the expected empty bounds are built from the same
  // number.
  const Bounds empty = emptyBounds();
  struct Case {
    const char* name;
    std::vector<std::optional<Bounds>> reported;
    Bounds expected;
  };
  // For two elements the lower ends take the smaller value and the upper ends the larger: x joins
  // 0..1 and -1..0.5 into -1..1. A NaN lower end leaves the earlier 0 standing, while the 2 beside
  // it still counts.
  const Case cases[] = {
      {"none", {}, empty},
      {"two", {Bounds{0, 1, 0, 1, 0, 1}, Bounds{-1, 0.5, 2, 3, 0.5, 0.7}}, {-1, 1, 0, 3, 0, 1}},
      {"frame-like", {Bounds{0, 1, 0, 1, 0, 1}, empty}, {0, 1, 0, 1, 0, 1}},
      {"nan keeps", {Bounds{0, 1, 0, 1, 0, 1}, Bounds{nan, 2, 0, 1, 0, 1}}, {0, 2, 0, 1, 0, 1}},
      {"no bounds", {std::nullopt, Bounds{0, 1, 0, 1, 0, 1}}, {0, 1, 0, 1, 0, 1}},
      // VTK's placeholder for an actor without geometry is no extent.
      {"placeholder", {Bounds{1, -1, 1, -1, 1, -1}, Bounds{2, 3, 2, 3, 2, 3}}, {2, 3, 2, 3, 2, 3}},
      {"placeholder only", {Bounds{1, -1, 1, -1, 1, -1}}, empty},
  };
  for (const auto& c : cases) {
    std::vector<std::shared_ptr<VisualElement>> elements;
    for (const auto& b : c.reported) elements.push_back(std::make_shared<FixedBounds>(b));
    VisualGroup group(elements);
    const Bounds got = group.getBounds();
    // Exact comparison is enough, because the fold picks among the reported values and computes no
    // new ones.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(got[i], c.expected[i]) << c.name << " index " << i;
  }
}

TEST(VisualBounds, GroupListsItsHiddenBoxFirstAndFitsIt) {
  auto obstacle = std::make_shared<VisualObstacle>();
  obstacle->createBox({2, 2, 2});
  auto bare = std::make_shared<VisualSurface>();  // no geometry yet
  VisualGroup group({std::make_shared<VisualCoordinate>(), obstacle, bare});
  const auto listed = group.elements();
  // Three elements went in and the group adds its own bounding box in front.
  ASSERT_EQ(listed.size(), 4u);
  EXPECT_EQ(listed[0], group.boundingBox());
  EXPECT_FALSE(group.boundingBox()->visible());
  // The extents come from the 2 x 2 x 2 obstacle, half of it on either side of the origin. Fitting
  // the box must not make it visible.
  group.update();
  expectBoundsNear(*group.boundingBox()->bounds(), {-1, 1, -1, 1, -1, 1}, 1e-7, "fitted box");
  EXPECT_FALSE(group.boundingBox()->visible());

  // The member list can be changed from outside, and the next call folds the new element too: x
  // now ends at 5 instead of 1.
  group.members().push_back(std::make_shared<FixedBounds>(Bounds{0, 5, 0, 1, 0, 1}));
  EXPECT_EQ(group.getBounds()[1], 5.0);
}

// Small meshes spanning x 0..1, y 0..2, z 0..3 in each format.
class MeshFolder : public ::testing::Test {
 protected:
  // The process id and the test name go into the folder name, so tests running in parallel do not
  // delete one another's files.
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("pelmora_visual_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_ / "meshes");
    // One slanted triangle is enough, as its three corners reach 1 in x, 2 in y and 3 in z, and
    // different lengths reveal swapped axes.
    write("meshes/tri.stl",
          "solid t\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 3\nvertex 0 2 0\n"
          "endloop\nendfacet\nendsolid t\n");
    // Same text under an upper-case extension. Where file names ignore case this overwrites the
    // first file with equal content, and the tests hold either way.
    write("meshes/tri.STL",
          "solid t\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 3\nvertex 0 2 0\n"
          "endloop\nendfacet\nendsolid t\n");
    write("meshes/tri.obj", "v 0 0 0\nv 1 0 3\nv 0 2 0\nf 1 2 3\n");
    write("meshes/tri.ply",
          "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
          "property float z\nelement face 1\nproperty list uchar int vertex_indices\n"
          "end_header\n0 0 0\n1 0 3\n0 2 0\n3 0 1 2\n");
    // The file exists, so a refusal has to come from its extension and not from a missing path.
    write("meshes/tri.DAE", "<COLLADA/>\n");
  }
  void TearDown() override { fs::remove_all(dir_); }
  void write(const std::string& name, const std::string& text) {
    // The temporary stream closes at the end of the statement, so the text is written out before a
    // test reads it.
    std::ofstream(dir_ / name) << text;
  }
  // Scale 0 is the default and means that the mesh keeps its size.
  msg::Surface surface(const std::string& filename, double scale = 0) {
    msg::Surface s;
    s.mutable_mesh()->set_filename(filename);
    s.mutable_mesh()->set_scale(scale);
    return s;
  }
  fs::path dir_;
};

TEST_F(MeshFolder, FileNamesResolveUnderTheFolder) {
  const Bounds tri{0, 1, 0, 2, 0, 3};
  const std::string folder = dir_.string();
  // Assertion stands for a path that does not exist, Unsupported for one that exists but has no
  // reader.
  enum Outcome { Loads, NoGeometry, Assertion, Unsupported };
  struct Case {
    std::string filename;
    Outcome outcome;
    std::string message;  // for Unsupported
  };
  // Both marks vanish from the third name, leaving meshes/tri.obj. The bare mark leaves an empty
  // name, which resolves to the folder itself: that exists but has no extension. A name that is
  // empty from the start is a surface without a mesh. Upper-case PACKAGE is no mark, so it is
  // looked up as an ordinary path and not found.
  const std::vector<Case> cases = {
      {"meshes/tri.stl", Loads, ""},
      {"package://meshes/tri.stl", Loads, ""},
      {"package://meshes/package://tri.obj", Loads, ""},
      {"meshes/tri.STL", Loads, ""},
      {"package://meshes/tri.ply", Loads, ""},
      {(dir_ / "meshes/tri.obj").string(), Loads, ""},
      {"package://" + (dir_ / "meshes/tri.ply").string(), Loads, ""},
      {"", NoGeometry, ""},
      {"PACKAGE://meshes/tri.stl", Assertion, ""},
      {"meshes/missing.stl", Assertion, ""},
      {"meshes/tri.DAE", Unsupported, "Unsupported file extension, '.dae'."},
      {"package://", Unsupported, "Unsupported file extension, ''."},
      {"meshes", Unsupported, "Unsupported file extension, ''."},
  };
  for (const auto& c : cases) {
    VisualSurface element;
    switch (c.outcome) {
      case Loads:
        element.setModel(surface(c.filename), folder);
        // Fatal, because the next line reads the optional.
        ASSERT_TRUE(element.bounds()) << c.filename;
        expectBoundsNear(*element.bounds(), tri, 1e-6, c.filename);
        break;
      case NoGeometry:
        element.setModel(surface(c.filename), folder);
        EXPECT_EQ(mapperOf(element), nullptr);
        break;
      case Assertion:
        EXPECT_THROW(element.setModel(surface(c.filename), folder), AssertionError) << c.filename;
        // A refused file must not leave half-built geometry on the element.
        EXPECT_EQ(mapperOf(element), nullptr);
        break;
      case Unsupported:
        try {
          element.setModel(surface(c.filename), folder);
          // Reached only when nothing was thrown, which the catch alone would let pass unnoticed.
          ADD_FAILURE() << c.filename << " was accepted";
        } catch (const ValueError& e) {
          EXPECT_EQ(e.what(), c.message) << c.filename;
        }
        break;
    }
    // The stored name is the one given, marks and all.
    if (c.outcome != Assertion || element.modelVersion() > 0) EXPECT_EQ(element.filename(), c.filename);
  }
}

TEST_F(MeshFolder, FolderMustExistAndNamesMustNotHideNulBytes) {
  VisualSurface element;
  EXPECT_THROW(element.setModel(surface("meshes/tri.stl"), (dir_ / "nowhere").string()),
               AssertionError);
  // The version counts models taken, and a refused folder leaves it at zero.
  EXPECT_EQ(element.modelVersion(), 0u);
  // An existing file passes as the folder.
  EXPECT_NO_THROW(element.setModel(surface(""), (dir_ / "meshes/tri.stl").string()));

  std::string hidden = "meshes/tri.stl";
  // The zero is appended as a character, since a string literal would end at it. File functions
  // that take C strings would stop there and open tri.stl, while the whole name ends in .obj.
  hidden += '\0';
  hidden += "x.obj";
  EXPECT_THROW(element.setModel(surface(hidden), dir_.string()), ValueError);
  EXPECT_THROW(element.createMesh(hidden, 0), ValueError);
  // The folder is held to the same rule as the name.
  EXPECT_THROW(element.setModel(surface("meshes/tri.stl"), dir_.string() + std::string(1, '\0')),
               ValueError);
}

TEST_F(MeshFolder, ScaleAboveZeroScalesTheMesh) {
  struct Case {
    double scale, factor;
  };
  // Zero and negative scales leave the mesh as it is, so -1 gives factor 1 and no mirrored
  // triangle. With 2 the bounds become 2, 4 and 6.
  for (const auto& c : {Case{0, 1}, Case{-1, 1}, Case{2, 2}, Case{0.5, 0.5}}) {
    VisualSurface element;
    element.setModel(surface("meshes/tri.ply", c.scale), dir_.string());
    expectBoundsNear(*element.bounds(), {0, c.factor, 0, 2 * c.factor, 0, 3 * c.factor}, 1e-6,
                     "scale " + std::to_string(c.scale));
  }
}

TEST_F(MeshFolder, LaterModelWithoutMeshKeepsGeometryAndTakesNewOffset) {
  VisualSurface element;
  element.setModel(surface("meshes/tri.stl"), dir_.string());
  // An empty file name makes this a model that only brings an offset.
  msg::Surface moved = surface("");
  *moved.mutable_pose() = pose3ToPb(Pose({1, 0, 0}, {0, 0, 0}));
  element.setModel(moved, dir_.string());
  // The triangle from the first model is still there, shifted by 1 in x.
  expectBoundsNear(*element.bounds(), {1, 2, 0, 2, 0, 3}, 1e-6, "moved");
  // The name follows the latest model even though the geometry came from the one before.
  EXPECT_EQ(element.filename(), "");
  EXPECT_EQ(element.modelVersion(), 2u);
}

TEST(MeshPath, HostPathRules) {
  struct Join {
    const char *folder, *name, *joined;
  };
  // A slash is added only where one is missing, an absolute name replaces the folder, and an empty
  // name still leaves the slash behind.
  for (const auto& c : {Join{"a", "b.stl", "a/b.stl"}, Join{"a/", "b.stl", "a/b.stl"},
                        Join{"a", "/abs/b.stl", "/abs/b.stl"}, Join{"a", "", "a/"},
                        Join{"", "b.stl", "b.stl"}}) {
    EXPECT_EQ(joinPath(c.folder, c.name), c.joined) << c.folder << " + " << c.name;
  }
  struct Ext {
    const char *path, *ext;
  };
  // Dots at the start of the last path part do not begin an extension, so ..stl has none while
  // ..b.ply has .ply. The dot in a.b/c belongs to the folder. Case is kept here.
  for (const auto& c : {Ext{"a/b.STL", ".STL"}, Ext{"a.b/c", ""}, Ext{".hidden", ""},
                        Ext{"..stl", ""}, Ext{"a/..b.ply", ".ply"}, Ext{"x.tar.obj", ".obj"},
                        Ext{"noext", ""}, Ext{"dir/", ""}}) {
    EXPECT_EQ(mesh_path::extension(c.path), c.ext) << c.path;
  }
  // Each occurrence goes, not just a leading one, and the match is sensitive to case.
  EXPECT_EQ(mesh_path::removeAll("package://a/package://b", "package://"), "a/b");
  EXPECT_EQ(mesh_path::removeAll("PACKAGE://a", "package://"), "PACKAGE://a");
}

TEST(VisualLive, TrajectoryPathIsReplacedWhole) {
  VisualTrajectory trajectory;
  const double three[] = {0, 0, 0, 1, 0, 0, 1, 1, 0};
  const double two[] = {0, 0, 1, 0, 0, 2};
  struct Case {
    const double* xyz;
    std::size_t n;
  };
  // The paths get shorter from 3 points to 2 to none, so points left over from the longer one
  // would be counted.
  for (const auto& c : {Case{three, 3}, Case{two, 2}, Case{nullptr, 0}}) {
    trajectory.setPositions(c.xyz, c.n);
    vtkPolyData* data = trajectory.polyData();
    ASSERT_EQ(data->GetNumberOfPoints(), static_cast<vtkIdType>(c.n));
    // There is one line cell even for an empty path, which then has no point ids.
    ASSERT_EQ(data->GetNumberOfLines(), 1);
    auto ids = vtkSmartPointer<vtkIdList>::New();
    data->GetLines()->GetCellAtId(0, ids);
    ASSERT_EQ(ids->GetNumberOfIds(), static_cast<vtkIdType>(c.n));
    for (std::size_t i = 0; i < c.n; ++i) {
      // The ids run in order from 0, so the line visits the points as they were given.
      EXPECT_EQ(ids->GetId(i), static_cast<vtkIdType>(i));
      double p[3];
      data->GetPoint(i, p);
      EXPECT_EQ(Eigen::Vector3d(p), Eigen::Vector3d(c.xyz + 3 * i));
    }
  }
}

TEST(VisualLive, PointCloudBuffersBecomeCubesOfTheGivenWidth) {
  // The last argument is the cube width, so the drawn bounds reach 0.05 beyond the points on
  // either side: x from 0 and 1 becomes -0.05 to 1.05.
  VisualPointcloud cloud("aquamarine", 1.0, 0.1);
  const double xyz[] = {0, 0, 0, 1, 2, 3};
  cloud.setPoints(xyz, 2);
  EXPECT_EQ(cloud.polyData()->GetNumberOfPoints(), 2);
  expectBoundsNear(*cloud.bounds(), {-0.05, 1.05, -0.05, 2.05, -0.05, 3.05}, 1e-6, "double");

  const float fxyz[] = {-1, 0, 0};
  // Single-precision input goes through its own overload and replaces the two points from before.
  cloud.setPoints(fxyz, 1);
  EXPECT_EQ(cloud.polyData()->GetNumberOfPoints(), 1);
  expectBoundsNear(*cloud.bounds(), {-1.05, -0.95, -0.05, 0.05, -0.05, 0.05}, 1e-6, "float");

  // The cast picks the overload, since a bare nullptr would fit both the double and the float
  // version. No pointer is needed for zero points.
  cloud.setPoints(static_cast<const double*>(nullptr), 0);
  EXPECT_EQ(cloud.polyData()->GetNumberOfPoints(), 0);
}

TEST(VisualRender, KnownElementsLandOnKnownPixels) {
  // Skipped rather than failed where no display is available.
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display: run under xvfb-run -a";
  auto renderer = vtkSmartPointer<vtkRenderer>::New();
  renderer->SetBackground(0, 0, 0);
  auto window = vtkSmartPointer<vtkRenderWindow>::New();
  // Set before the first render, so no window is opened on the screen.
  window->SetOffScreenRendering(1);
  window->AddRenderer(renderer);
  window->SetSize(200, 200);

  VisualObstacle box;
  box.createBox({0.5, 0.5, 0.5});
  // An obstacle starts out red and mostly transparent, so it is made opaque green here to stand
  // apart from the red point.
  box.setBasicProperties({0, 1, 0}, 1.0);
  // The cube covers x from 0.35 to 0.85, and the point's cube on the other side covers -0.75 to
  // -0.45, which leaves the middle free.
  box.place(Pose({0.6, 0, 0}, {0, 0, 0}).isometry());
  VisualPointcloud cloud("red", 1.0, 0.3);
  const double xyz[] = {-0.6, 0, 0};
  cloud.setPoints(xyz, 1);
  renderer->AddActor(box.actor());
  renderer->AddActor(cloud.actor());
  auto camera = renderer->GetActiveCamera();
  // Looking down the z axis with y up puts positive x on the right of the image. At VTK's default
  // view angle of 30 degrees half the height shows 5 * tan(15) = 1.34 units, so all sampled points
  // are in view.
  camera->SetPosition(0, 0, 5);
  camera->SetFocalPoint(0, 0, 0);
  camera->SetViewUp(0, 1, 0);
  // The camera was set by hand, so the near and far planes have to be computed again or the
  // elements could be clipped away.
  renderer->ResetCameraClippingRange();
  // Rendered before the grab, so the filter reads a finished frame and the coordinate conversion
  // below has a valid camera and size.
  window->Render();

  auto grab = vtkSmartPointer<vtkWindowToImageFilter>::New();
  grab->SetInput(window);
  grab->Update();
  vtkImageData* image = grab->GetOutput();
  // Display coordinates and VTK images both start at the bottom left, so the result indexes the
  // image without a flip. The fraction is dropped: x = 0.6 is about 100 + 100 * 0.6 / 1.34 =
  // 144.8, column 144.
  auto pixel = [&](double x, double y) {
    // World x, y on the z = 0 plane to the pixel under it.
    renderer->SetWorldPoint(x, y, 0, 1);
    renderer->WorldToDisplay();
    const double* d = renderer->GetDisplayPoint();
    auto* p = static_cast<unsigned char*>(
        image->GetScalarPointer(static_cast<int>(d[0]), static_cast<int>(d[1]), 0));
    return Eigen::Vector3i(p[0], p[1], p[2]);
  };
  // The third sample is above both cubes, where only the background can show.
  const Eigen::Vector3i green = pixel(0.6, 0), red = pixel(-0.6, 0), background = pixel(0, 0.8);
  // Lighting dims the faces, so the main channel is only required to be clearly present and the
  // other one nearly absent.
  EXPECT_GT(green[1], 100);
  EXPECT_LT(green[0], 40);
  EXPECT_GT(red[0], 100);
  EXPECT_LT(red[1], 40);
  EXPECT_EQ(background, Eigen::Vector3i(0, 0, 0));
}

}  // namespace
}  // namespace pelmora
