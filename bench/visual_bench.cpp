/*
 * Measures how long the visual elements, point clouds and trajectories take to accept new data,
 * with a plain VTK glyph cloud as the yardstick. Each benchmark builds its input and objects
 * before the state loop, so only the calls inside the loop are timed. The cloud benchmarks come in
 * pairs that share sizes, seeds and the alternation of two buffers, so their rows can be compared
 * directly. The render pair also draws a frame per pass and is skipped with an error when DISPLAY
 * is unset.
 */
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>
#include <vtkActor.h>
#include <vtkCamera.h>
#include <vtkCubeSource.h>
#include <vtkDoubleArray.h>
#include <vtkGlyph3DMapper.h>
#include <vtkNew.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkRenderWindow.h>
#include <vtkRenderer.h>

#include "geometry/conversions.hpp"
#include "visual/visual.hpp"

namespace {

using pelmora::Pose;

// Mixes the two element kinds by index: every fourth, starting at 0, is a coordinate frame and the
// rest are box obstacles. For n = 1000 that gives 250 frames and 750 obstacles. An obstacle's
// model pose is shifted by 0.01 per index, so i = 5 sits at x = 0.05.
std::vector<std::shared_ptr<pelmora::VisualElement>> makeElements(int n) {
  std::vector<std::shared_ptr<pelmora::VisualElement>> elements;
  for (int i = 0; i < n; ++i) {
    if (i % 4 == 0) {
      elements.push_back(std::make_shared<pelmora::VisualCoordinate>());
    } else {
      auto obstacle = std::make_shared<pelmora::VisualObstacle>();
      pelmora::msg::Obstacle model;
      *model.mutable_pose() = pelmora::pose3ToPb(Pose({0.01 * i, 0, 0}, {0, 0, 0.1}));
      model.mutable_primitive()->mutable_box()->mutable_size()->set_x(0.1);
      obstacle->setModel(model);
      elements.push_back(obstacle);
    }
  }
  return elements;
}

// The chains' per-frame call: every element gets its link's world transform, which moved.
void BM_PlaceElementsMatrix(benchmark::State& state) {
  auto elements = makeElements(static_cast<int>(state.range(0)));
  Eigen::Isometry3d world = Pose({0.1, 0.2, 0.3}, {0.3, -0.2, 0.9}).isometry();
  for (auto _ : state) {
    // The tiny step adds up over the passes, so no two consecutive passes hand over the same
    // transform. Without it this would measure the unchanged case below.
    world.translation().x() += 1e-6;
    for (auto& e : elements) e->place(world);
  }
  // Counts elements rather than passes, so the reported rate is per element: 10 passes over 1000
  // elements count as 10000 items.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PlaceElementsMatrix)->Arg(1000);

// Same, but nothing moved since the last frame: the matrices are left untouched.
void BM_PlaceElementsMatrixUnchanged(benchmark::State& state) {
  auto elements = makeElements(static_cast<int>(state.range(0)));
  const Eigen::Isometry3d world = Pose({0.1, 0.2, 0.3}, {0.3, -0.2, 0.9}).isometry();
  for (auto _ : state) {
    // The first pass still places the fresh elements; from the second on, each one receives the
    // transform it was last given.
    for (auto& e : elements) e->place(world);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PlaceElementsMatrixUnchanged)->Arg(1000);

// The pose entry, with its rotation-vector round trips, for comparison.
void BM_PlaceElementsPose(benchmark::State& state) {
  auto elements = makeElements(static_cast<int>(state.range(0)));
  Pose pose({0.1, 0.2, 0.3}, {0.3, -0.2, 0.9});
  for (auto _ : state) {
    pose.position().x() += 1e-6;
    for (auto& e : elements) e->setPose(pose);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PlaceElementsPose)->Arg(1000);

// Returns 3 * n values as x, y, z triples, each coordinate in [-0.5, 0.5). A fixed seed repeats
// the same cloud, so paired benchmarks work on equal data.
std::vector<double> randomCloud(std::size_t n, unsigned seed = 7) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-0.5, 0.5);
  std::vector<double> xyz(3 * n);
  for (double& v : xyz) v = u(rng);
  return xyz;
}

// Until the geometry is ready to draw: the glyph mapper's input is up to date on return. Two
// clouds alternate, as frames of a camera do.
void BM_PointcloudSetPoints(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::vector<double> a = randomCloud(n, 7), b = randomCloud(n, 8);
  pelmora::VisualPointcloud cloud;
  bool flip = false;
  for (auto _ : state) {
    // flip starts false, so b goes first and then a; consecutive calls never pass the same buffer.
    cloud.setPoints((flip ? a : b).data(), n);
    flip = !flip;
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PointcloudSetPoints)->Arg(10000)->Arg(100000)->Arg(300000)->Unit(benchmark::kMillisecond);

void BM_PointcloudSetPointsFloat(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::vector<double> a = randomCloud(n, 7), b = randomCloud(n, 8);
  // Narrowing to float happens here, outside the loop, so the timing covers only the call on data
  // that is already float.
  const std::vector<float> fa(a.begin(), a.end()), fb(b.begin(), b.end());
  pelmora::VisualPointcloud cloud;
  bool flip = false;
  for (auto _ : state) {
    cloud.setPoints((flip ? fa : fb).data(), n);
    flip = !flip;
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PointcloudSetPointsFloat)->Arg(10000)->Arg(100000)->Arg(300000)->Unit(benchmark::kMillisecond);

// The way without us: the caller's buffer wrapped as VTK points without a copy (what
// numpy_to_vtk does), one cube per point instanced by vtkGlyph3DMapper.
struct GlyphCloud {
  vtkNew<vtkPolyData> data;
  vtkNew<vtkCubeSource> cube;
  vtkNew<vtkGlyph3DMapper> mapper;
  vtkNew<vtkActor> actor;
  GlyphCloud() {
    mapper->SetSourceConnection(cube->GetOutputPort());
    mapper->SetInputData(data);
    // The cube source's default side is 1, so each point is drawn as a cube of side 0.002.
    mapper->SetScaleFactor(0.002);
    actor->SetMapper(mapper);
  }
  // The buffer is borrowed, not copied: xyz must stay alive and keep its size until the next call
  // or until this object is gone. It must hold at least 3 * n values.
  void setPoints(const std::vector<double>& xyz, std::size_t n) {
    vtkNew<vtkDoubleArray> array;
    array->SetNumberOfComponents(3);
    // The size counts values, not points: 10000 points give 30000. The final 1 tells VTK not to
    // free the memory, which still belongs to the vector. SetArray takes a non-const pointer,
    // hence the cast.
    array->SetArray(const_cast<double*>(xyz.data()), static_cast<vtkIdType>(3 * n), 1);
    vtkNew<vtkPoints> points;
    points->SetData(array);
    // The polydata keeps a reference to the points, and they to the array, so both outlive the
    // local handles.
    data->SetPoints(points);
    mapper->Update();
  }
};

void BM_PointcloudSetPointsReference(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::vector<double> a = randomCloud(n, 7), b = randomCloud(n, 8);
  // Declared after a and b, so it is destroyed before the buffers its points refer to.
  GlyphCloud cloud;
  bool flip = false;
  for (auto _ : state) {
    cloud.setPoints(flip ? a : b, n);
    flip = !flip;
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetLabel("VTK: buffer wrapped without copy + vtkGlyph3DMapper");
}
BENCHMARK(BM_PointcloudSetPointsReference)->Arg(10000)->Arg(100000)->Arg(300000)->Unit(benchmark::kMillisecond);

// New points and one off-screen frame: the whole time until the cloud is on screen. Needs X.
struct Frame {
  vtkSmartPointer<vtkRenderer> renderer = vtkSmartPointer<vtkRenderer>::New();
  vtkSmartPointer<vtkRenderWindow> window = vtkSmartPointer<vtkRenderWindow>::New();
  // The camera looks from z = 3 towards the default focal point at the origin. With VTK's default
  // 30 degree view angle, half the visible height at the cloud's near face (distance 2.5) is about
  // 0.67, so points within 0.5 of the axis fit in the picture.
  explicit Frame(vtkProp* actor) {
    window->SetOffScreenRendering(1);
    window->AddRenderer(renderer);
    window->SetSize(640, 480);
    renderer->AddActor(actor);
    renderer->GetActiveCamera()->SetPosition(0, 0, 3);
    renderer->ResetCameraClippingRange();
  }
};

void BM_PointcloudSetPointsAndRender(benchmark::State& state) {
  // Only tests that the variable is set, not that the display can be opened. Returning here comes
  // before any window is created.
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("needs an X display: run under xvfb-run -a");
    return;
  }
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::vector<double> a = randomCloud(n, 7), b = randomCloud(n, 8);
  pelmora::VisualPointcloud cloud;
  Frame frame(cloud.actor());
  cloud.setPoints(a.data(), n);
  // An untimed first frame takes the one-time setup of window and drawing out of the measurement.
  // It shows a, so the first timed pass, which sets b, already brings new points.
  frame.window->Render();
  bool flip = false;
  for (auto _ : state) {
    cloud.setPoints((flip ? a : b).data(), n);
    flip = !flip;
    frame.window->Render();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PointcloudSetPointsAndRender)->Arg(10000)->Arg(100000)->Arg(300000)->Unit(benchmark::kMillisecond);

void BM_PointcloudSetPointsAndRenderReference(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("needs an X display: run under xvfb-run -a");
    return;
  }
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::vector<double> a = randomCloud(n, 7), b = randomCloud(n, 8);
  GlyphCloud cloud;
  // The renderer holds its own reference to the actor; the buffers, declared earlier, outlive both
  // cloud and frame.
  Frame frame(cloud.actor);
  cloud.setPoints(a, n);
  frame.window->Render();
  bool flip = false;
  for (auto _ : state) {
    cloud.setPoints(flip ? a : b, n);
    flip = !flip;
    frame.window->Render();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetLabel("VTK: buffer wrapped without copy + vtkGlyph3DMapper");
}
BENCHMARK(BM_PointcloudSetPointsAndRenderReference)->Arg(10000)->Arg(100000)->Arg(300000)->Unit(benchmark::kMillisecond);

void BM_TrajectorySetPositions(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::vector<double> xyz = randomCloud(n);
  pelmora::VisualTrajectory trajectory;
  // Unlike the cloud benchmarks, every pass hands over the same unchanged buffer.
  for (auto _ : state) trajectory.setPositions(xyz.data(), n);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_TrajectorySetPositions)->Arg(100)->Arg(1000);

}  // namespace
