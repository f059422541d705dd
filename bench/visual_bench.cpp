#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>
#include <vtkActor.h>
#include <vtkCamera.h>
#include <vtkCubeSource.h>
#include <vtkGlyph3D.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkPolyDataMapper.h>
#include <vtkRenderWindow.h>
#include <vtkRenderer.h>

#include "geometry/conversions.hpp"
#include "visual/visual.hpp"

namespace {

using pelmora::Pose;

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
    world.translation().x() += 1e-6;
    for (auto& e : elements) e->place(world);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PlaceElementsMatrix)->Arg(1000);

// Same, but nothing moved since the last frame: the matrices are left untouched.
void BM_PlaceElementsMatrixUnchanged(benchmark::State& state) {
  auto elements = makeElements(static_cast<int>(state.range(0)));
  const Eigen::Isometry3d world = Pose({0.1, 0.2, 0.3}, {0.3, -0.2, 0.9}).isometry();
  for (auto _ : state) {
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

std::vector<double> randomCloud(std::size_t n) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-0.5, 0.5);
  std::vector<double> xyz(3 * n);
  for (double& v : xyz) v = u(rng);
  return xyz;
}

// Until the geometry is ready to draw: the glyph mapper's input is up to date on return.
void BM_PointcloudSetPoints(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::vector<double> xyz = randomCloud(n);
  pelmora::VisualPointcloud cloud;
  for (auto _ : state) cloud.setPoints(xyz.data(), n);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PointcloudSetPoints)->Arg(10000)->Arg(100000)->Arg(300000)->Unit(benchmark::kMillisecond);

void BM_PointcloudSetPointsFloat(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::vector<double> xyz = randomCloud(n);
  const std::vector<float> fxyz(xyz.begin(), xyz.end());
  pelmora::VisualPointcloud cloud;
  for (auto _ : state) cloud.setPoints(fxyz.data(), n);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PointcloudSetPointsFloat)->Arg(10000)->Arg(100000)->Arg(300000)->Unit(benchmark::kMillisecond);

// Reference: cubes built on the CPU by vtkGlyph3D (24 vertices per point) and updated at once.
void BM_PointcloudSetPointsReference(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::vector<double> xyz = randomCloud(n);
  auto data = vtkSmartPointer<vtkPolyData>::New();
  auto cube = vtkSmartPointer<vtkCubeSource>::New();
  auto glyph = vtkSmartPointer<vtkGlyph3D>::New();
  glyph->SetSourceConnection(cube->GetOutputPort());
  glyph->SetInputData(data);
  glyph->SetScaleFactor(0.002);
  for (auto _ : state) {
    auto points = vtkSmartPointer<vtkPoints>::New();
    points->SetNumberOfPoints(static_cast<vtkIdType>(n));
    for (std::size_t i = 0; i < n; ++i) points->SetPoint(i, &xyz[3 * i]);
    data->SetPoints(points);
    glyph->Update();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PointcloudSetPointsReference)->Arg(10000)->Arg(100000)->Arg(300000)->Unit(benchmark::kMillisecond);

// New points and one off-screen frame: the whole time until the cloud is on screen. Needs X.
struct Frame {
  vtkSmartPointer<vtkRenderer> renderer = vtkSmartPointer<vtkRenderer>::New();
  vtkSmartPointer<vtkRenderWindow> window = vtkSmartPointer<vtkRenderWindow>::New();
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
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("needs an X display: run under xvfb-run -a");
    return;
  }
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::vector<double> a = randomCloud(n), b = randomCloud(n + 1);
  pelmora::VisualPointcloud cloud;
  Frame frame(cloud.actor());
  cloud.setPoints(a.data(), n);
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
  const std::vector<double> a = randomCloud(n), b = randomCloud(n + 1);
  auto data = vtkSmartPointer<vtkPolyData>::New();
  auto cube = vtkSmartPointer<vtkCubeSource>::New();
  auto glyph = vtkSmartPointer<vtkGlyph3D>::New();
  glyph->SetSourceConnection(cube->GetOutputPort());
  glyph->SetInputData(data);
  glyph->SetScaleFactor(0.002);
  auto mapper = vtkSmartPointer<vtkPolyDataMapper>::New();
  mapper->SetInputConnection(glyph->GetOutputPort());
  auto actor = vtkSmartPointer<vtkActor>::New();
  actor->SetMapper(mapper);
  Frame frame(actor);
  bool flip = false;
  for (auto _ : state) {
    const std::vector<double>& xyz = flip ? a : b;
    flip = !flip;
    auto points = vtkSmartPointer<vtkPoints>::New();
    points->SetNumberOfPoints(static_cast<vtkIdType>(n));
    for (std::size_t i = 0; i < n; ++i) points->SetPoint(i, &xyz[3 * i]);
    data->SetPoints(points);
    glyph->Update();
    frame.window->Render();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PointcloudSetPointsAndRenderReference)->Arg(10000)->Arg(100000)->Arg(300000)->Unit(benchmark::kMillisecond);

void BM_TrajectorySetPositions(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::vector<double> xyz = randomCloud(n);
  pelmora::VisualTrajectory trajectory;
  for (auto _ : state) trajectory.setPositions(xyz.data(), n);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_TrajectorySetPositions)->Arg(100)->Arg(1000);

}  // namespace
