/*
 * Checks the grid layout of the image window, how pictures reach its slots and how their arrays
 * are recycled, and how the workspace window places a tree of links. The image tests build a grid
 * first, since that creates the image data which setImage, newPicture and show work on. A picture
 * is made apart by newPicture and becomes visible through show, which frees the former array for
 * later reuse. The workspace tests look at the renderer's props and at actor matrices, without
 * rendering.
 */
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>
#include <vtkActor2D.h>
#include <vtkImageData.h>
#include <vtkLightCollection.h>
#include <vtkPropCollection.h>
#include <vtkRendererCollection.h>
#include <vtkMatrix4x4.h>
#include <vtkPointData.h>
#include <vtkRenderWindow.h>
#include <vtkRenderer.h>
#include <vtkType.h>
#include <vtkUnsignedCharArray.h>

#include "common/errors.hpp"
#include "dynamics/chain.hpp"
#include "geometry/conversions.hpp"
#include "viewer/image_viewer.hpp"
#include "viewer/workspace_viewer.hpp"
#include "tests/cpp/test_names.hpp"

namespace pelmora {
namespace {

struct GridCase {
  int slots, rows, columns;
};

void PrintTo(const GridCase& c, std::ostream* out) {
  *out << c.slots << " slots: " << c.rows << " x " << c.columns;
}

class Grid : public ::testing::TestWithParam<GridCase> {};

TEST_P(Grid, CellsFillRowsFromTheTopLeft) {
  const GridCase c = GetParam();
  const GridShape grid = gridShape(c.slots);
  EXPECT_EQ(grid.rows, c.rows);
  EXPECT_EQ(grid.columns, c.columns);
  // An empty grid has no cell to ask a viewport for.
  if (c.slots == 0) return;
  EXPECT_GE(grid.rows * grid.columns, c.slots);
  // Cells tile the window: each cell's right/top edge is its neighbour's left/bottom edge.
  for (int cell = 0; cell < grid.rows * grid.columns; ++cell) {
    // The viewport holds left, bottom, right and top as fractions of the window.
    const auto v = cellViewport(grid, cell);
    EXPECT_LT(v[0], v[2]);
    EXPECT_LT(v[1], v[3]);
    // The last column is left out because the next cell number starts a new row.
    if (cell % grid.columns + 1 < grid.columns) {
      EXPECT_DOUBLE_EQ(v[2], cellViewport(grid, cell + 1)[0]);
    }
    // Rows count downwards while y grows upwards, so the bottom of this cell meets the top of the
    // one a full row later. The last row has nothing below it.
    if (cell + grid.columns < grid.rows * grid.columns) {
      EXPECT_DOUBLE_EQ(v[1], cellViewport(grid, cell + grid.columns)[3]);
    }
  }
  EXPECT_EQ(cellViewport(grid, 0)[3], 1.0);  // row 0 at the top
}

// In these cases the rows are the whole part of the square root and the columns round up the
// quotient: 14 slots give 3 rows and 5 columns, leaving one cell empty.
INSTANTIATE_TEST_SUITE_P(ZeroToEightCameras, Grid,
                         ::testing::Values(GridCase{0, 0, 0}, GridCase{2, 1, 2}, GridCase{4, 2, 2},
                                           GridCase{6, 2, 3}, GridCase{8, 2, 4},
                                           GridCase{10, 3, 4}, GridCase{12, 3, 4},
                                           GridCase{14, 3, 5}, GridCase{16, 4, 4}),
                         [](const auto& info) { return std::to_string(info.param.slots) + "_slots"; });

TEST(ImageWindow, NoCameraBuildsNoCellButSizesTheWindow) {
  ImageViewer viewer({320, 200});
  viewer.buildGrid(2);
  // Building an empty grid after a filled one shows that the earlier cells leave the window too.
  viewer.buildGrid(0);
  EXPECT_TRUE(viewer.renderers().empty());
  EXPECT_EQ(viewer.slots(), 0u);
  EXPECT_EQ(viewer.window().window()->GetRenderers()->GetNumberOfItems(), 0);
  EXPECT_EQ(viewer.window().window()->GetSize()[0], 320);
}

TEST(ImageWindow, PicturesGoBottomRowFirstWhateverTheirStrides) {
  ImageViewer viewer;
  viewer.buildGrid(1);
  // 2 rows x 3 columns x 2 channels of int16, stored column-major to exercise the strides.
  std::vector<std::int16_t> values(12);
  // The index counts values, not bytes: the last one, at(1, 2, 1), is 6 + 4 + 1 = 11.
  auto at = [](std::size_t r, std::size_t c, std::size_t k) { return k * 6 + c * 2 + r; };
  for (std::size_t r = 0; r < 2; ++r)
    for (std::size_t c = 0; c < 3; ++c)
      for (std::size_t k = 0; k < 2; ++k) values[at(r, c, k)] = static_cast<std::int16_t>(100 * r + 10 * c + k);
  ImageView view;
  view.data = reinterpret_cast<const unsigned char*>(values.data());
  view.rows = 2;
  view.columns = 3;
  view.channels = 2;
  // Strides are in bytes, so the steps of 1, 2 and 6 values become 2, 4 and 12 with two-byte
  // items.
  view.row_stride = 2;
  view.column_stride = 4;
  view.channel_stride = 12;
  view.vtk_type = VTK_SHORT;
  view.item_size = 2;
  viewer.setImage(1, view);
  vtkImageData* data = viewer.imageData()[1];
  int dims[3];
  data->GetDimensions(dims);
  EXPECT_EQ(dims[0], 3);
  EXPECT_EQ(dims[1], 2);
  vtkDataArray* scalars = data->GetPointData()->GetScalars();
  ASSERT_NE(scalars, nullptr);
  EXPECT_EQ(scalars->GetDataType(), VTK_SHORT);
  EXPECT_EQ(scalars->GetNumberOfComponents(), 2);
  // VTK point (c, 0) is the picture's bottom row (row 1).
  EXPECT_EQ(scalars->GetComponent(0, 0), 100);
  // Point 2 is column 2 of row 1, so component 1 holds 100 + 20 + 1 = 121. Point 3 starts the next
  // row up, which is row 0 of the picture.
  EXPECT_EQ(scalars->GetComponent(2, 1), 121);
  EXPECT_EQ(scalars->GetComponent(3, 0), 0);
  EXPECT_EQ(scalars->GetComponent(5, 1), 21);
  // The slot that was not given a picture keeps having no scalars.
  EXPECT_EQ(viewer.imageData()[0]->GetPointData()->GetScalars(), nullptr);

  EXPECT_THROW(viewer.setImage(2, view), IndexError);
  view.vtk_type = VTK_FLOAT;  // 4-byte values, but the view holds 2-byte ones
  EXPECT_THROW(viewer.setImage(0, view), TypeError);
  view.vtk_type = VTK_SHORT;
  // The view still points at 24 bytes, so this size has to be refused before pixels are copied.
  view.rows = std::size_t{1} << 40;
  EXPECT_THROW(viewer.setImage(0, view), ValueError);
}

TEST(ImageWindow, PicturesAreMadeApartAndTheFormerArrayIsTheNextSpare) {
  ImageViewer viewer;
  viewer.buildGrid(1);
  SlotPicture first = viewer.newPicture(0, 4, 5, 3);
  // Kept as a plain pointer because the picture is moved from below, and because a further
  // reference would count as someone else holding the array.
  vtkDataArray* first_array = first.array;
  EXPECT_EQ(viewer.imageData()[0]->GetPointData()->GetScalars(), nullptr);  // not shown yet
  viewer.show(0, std::move(first));
  EXPECT_EQ(viewer.imageData()[0]->GetPointData()->GetScalars(), first_array);
  int dims[3];
  viewer.imageData()[0]->GetDimensions(dims);
  EXPECT_EQ(dims[0], 5);
  EXPECT_EQ(dims[1], 4);

  // Double buffering: the second picture is new, the third reuses the first one's array.
  SlotPicture second = viewer.newPicture(0, 4, 5, 3);
  vtkDataArray* second_array = second.array;
  EXPECT_NE(second_array, first_array);
  viewer.show(0, std::move(second));
  SlotPicture third = viewer.newPicture(0, 4, 5, 3);
  // Showing the second picture took the first array off the slot and made it the spare, which this
  // call picks up.
  EXPECT_EQ(third.array.GetPointer(), first_array);
  // The spare was handed over: a frame made at the same time gets an array of its own.
  EXPECT_NE(viewer.newPicture(0, 4, 5, 3).array.GetPointer(), first_array);
  viewer.show(0, std::move(third));
  // A spare of another size, or one that someone else holds, is not reused.
  EXPECT_NE(viewer.newPicture(0, 6, 4, 3).array.GetPointer(), second_array);
  // This is the third picture's array, now on show. The reference held here has to keep it out of
  // reuse after the next show replaces it.
  vtkSmartPointer<vtkDataArray> held = viewer.imageData()[0]->GetPointData()->GetScalars();
  viewer.show(0, viewer.newPicture(0, 4, 5, 3));
  EXPECT_NE(viewer.newPicture(0, 4, 5, 3).array, held);

  // A rebuilt grid drops the spares and counts the build.
  const auto builds = viewer.gridBuilds();
  viewer.buildGrid(1);
  EXPECT_EQ(viewer.gridBuilds(), builds + 1);
  // One camera gives two slots, so index 2 is the first past the end.
  EXPECT_THROW(viewer.newPicture(2, 4, 5, 3), IndexError);
  EXPECT_THROW(viewer.show(2, SlotPicture{}), IndexError);
  EXPECT_THROW(viewer.newPicture(0, 100000, 100000, 3), ValueError);
}

TEST(ImageWindow, SlotsFollowTheImageDataGivenAndAForgottenGridStaysInTheWindow) {
  ImageViewer viewer;
  viewer.buildGrid(1);
  const std::vector<vtkSmartPointer<vtkImageData>> made = viewer.imageData();
  const auto builds = viewer.gridBuilds();
  // Handing over the second image as slot 0 shows that writes follow the given list and not the
  // order in which the grid was built.
  viewer.setSlots({made[1], nullptr});  // the second slot is the caller's to fill
  EXPECT_EQ(viewer.gridBuilds(), builds + 1);
  std::vector<unsigned char> pixel{1, 2, 3};
  ImageView view;
  view.data = pixel.data();
  view.rows = view.columns = 1;
  view.channels = 3;
  // With a single pixel the row and column strides are both its three bytes.
  view.row_stride = view.column_stride = 3;
  view.channel_stride = 1;
  view.vtk_type = VTK_UNSIGNED_CHAR;
  view.item_size = 1;
  viewer.setImage(0, view);
  EXPECT_NE(made[1]->GetPointData()->GetScalars(), nullptr);
  EXPECT_EQ(made[0]->GetPointData()->GetScalars(), nullptr);
  // A null slot has no image data to write into, so both ways of filling it end in an IndexError.
  EXPECT_THROW(viewer.setImage(1, view), IndexError);
  EXPECT_THROW(viewer.show(1, viewer.newPicture(1, 1, 1, 3)), IndexError);

  viewer.forgetGrid();
  EXPECT_TRUE(viewer.renderers().empty());
  // The viewer's own list is empty by now, but the window keeps its references to the two
  // renderers.
  EXPECT_EQ(viewer.window().window()->GetRenderers()->GetNumberOfItems(), 2);
}

TEST(WindowSize, SidesOutsideTheRangeAreRefused) {
  EXPECT_EQ(checkedWindowSize(1, kMaxWindowSide).height, kMaxWindowSide);
  // The pairs are long long so that 2^40 reaches the check without being narrowed first.
  for (auto [w, h] : std::vector<std::pair<long long, long long>>{
           {0, 10}, {10, 0}, {-5, 10}, {kMaxWindowSide + 1, 10}, {1LL << 40, 1}}) {
    EXPECT_THROW(checkedWindowSize(w, h), ValueError) << w << " x " << h;
  }
}

TEST(WorkspaceWindow, LiveElementsStayOutsideTheScene) {
  WorkspaceViewer viewer({640, 480}, true, true);
  EXPECT_EQ(viewer.renderer()->GetLights()->GetNumberOfItems(), 36);
  // These two props are there before anything is added, so the count has to be back at 2 after the
  // removal.
  EXPECT_EQ(viewer.renderer()->GetViewProps()->GetNumberOfItems(), 2);
  auto frame = std::make_shared<VisualCoordinate>(0.2);
  viewer.addActor(frame->actor());
  // The same actor is listed a second time, so removal has to cope with an actor that has already
  // left the renderer.
  viewer.addActor(frame->actor());
  EXPECT_EQ(viewer.actors().size(), 2u);
  viewer.removeActors();
  EXPECT_TRUE(viewer.actors().empty());
  EXPECT_EQ(viewer.renderer()->GetViewProps()->GetNumberOfItems(), 2);
}

TEST(WorkspaceWindow, FrameUpdatePlacesTheTreeBelowTheOrigin) {
  msg::Chain model;
  for (const char* name : {"base", "arm"}) model.add_bodies()->set_name(name);
  msg::Joint* joint = model.add_joints();
  joint->set_name("j");
  joint->set_parent("base");
  joint->set_child("arm");
  joint->set_dof(msg::ROTARY_1DOF);
  joint->mutable_axis()->set_z(1);
  joint->mutable_pose()->mutable_position()->set_x(0.5);
  Chain chain;
  chain.setModel(std::make_shared<msg::Chain>(model));
  auto origin = std::make_shared<Link>(nullptr, "Workspace origin link");
  // The chain hangs below an origin link, and the walk starts there, so the base joint's pose
  // lifts the whole chain by 1 in z.
  chain.baseLink()->setParent(origin);
  chain.baseLink()->joint()->setBasePose(std::make_shared<Pose>(Eigen::Vector3d(0, 0, 1),
                                                                Eigen::Vector3d::Zero()));
  WorkspaceViewer viewer;
  // Setting positions alone is not what is checked: the actor matrix is read after placeElements
  // has walked the tree. The arm then stands at x 0.5 from its joint and z 1 from the base.
  chain.setPositions({1.5707963267948966});
  viewer.placeElements(*origin);
  vtkMatrix4x4* m = chain.findLink("arm")->visualCoordinate()->actor()->GetMatrix();
  EXPECT_NEAR(m->GetElement(0, 3), 0.5, 1e-12);
  EXPECT_NEAR(m->GetElement(2, 3), 1.0, 1e-12);
  EXPECT_NEAR(m->GetElement(1, 0), 1.0, 1e-12);  // turned a quarter about z

  // A cycle below the origin is refused, and the walk can run again afterwards.
  auto loop = std::make_shared<Link>(nullptr, "loop");
  // The two links become each other's parent, so a walk without a guard would not end.
  loop->setParent(origin);
  origin->setParent(loop);
  EXPECT_THROW(viewer.placeElements(*origin), RecursionError);
}

}  // namespace
}  // namespace pelmora
