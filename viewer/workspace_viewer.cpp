/*
 * Sets up and drives a VTK scene: a renderer with its camera, a grid of lights, a gradient
 * background and a render window. The full constructor prepares the scene without opening the
 * window; init then opens and sizes it, attaches the renderer and draws the first frame. Later
 * frames come from placeElements followed by draw. Actors given to addActor are recorded in
 * actors_ as well as in the renderer, so removeActors can take out just those and leave the live
 * elements.
 */
#include "viewer/workspace_viewer.hpp"

#include <vtkCamera.h>
#include <vtkLight.h>
#include <vtkProp.h>
#include <vtkProp3D.h>
#include <vtkRenderWindow.h>
#include <vtkRenderer.h>

#include "common/memory.hpp"
#include "dynamics/chain.hpp"

namespace pelmora {

namespace {

// The first VTK object of a window, made once the window's objects are known to fit.
vtkSmartPointer<vtkRenderer> newRenderer() {
  requireMemory(kVtkBuildHeadroom);
  return vtkSmartPointer<vtkRenderer>::New();
}

}  // namespace

// The camera is read from renderer_, so renderer_ must stay declared before camera_ in the class:
// members are initialised in declaration order. GetActiveCamera creates the camera when the
// renderer has none yet.
WorkspaceViewer::WorkspaceViewer(WindowSize size, DeferredSetup)
    : size_(size), renderer_(newRenderer()), camera_(renderer_->GetActiveCamera()) {}

WorkspaceViewer::WorkspaceViewer(WindowSize size, bool trajectory, bool pointcloud)
    : WorkspaceViewer(size, DeferredSetup{}) {
  createLights();
  createBackground();
  updateCameraView();
  addLiveElements(trajectory, pointcloud);
}

void WorkspaceViewer::makeLiveElements(bool trajectory, bool pointcloud) {
  if (trajectory) trajectory_ = std::make_shared<VisualTrajectory>();
  if (pointcloud) pointcloud_ = std::make_shared<VisualPointcloud>();
}

void WorkspaceViewer::addLiveElements(bool trajectory, bool pointcloud) {
  makeLiveElements(trajectory, pointcloud);
  // The pointers are tested, not the flags: an element left by an earlier makeLiveElements call is
  // added even when its flag is false here.
  if (trajectory_) renderer_->AddActor(trajectory_->actor());
  if (pointcloud_) renderer_->AddActor(pointcloud_->actor());
}

WorkspaceViewer::~WorkspaceViewer() = default;

vtkRenderer* WorkspaceViewer::renderer() const { return renderer_; }
vtkCamera* WorkspaceViewer::camera() const { return camera_; }
void WorkspaceViewer::setRenderer(vtkRenderer* renderer) { renderer_ = renderer; }
void WorkspaceViewer::setCamera(vtkCamera* camera) { camera_ = camera; }

std::vector<vtkSmartPointer<vtkLight>> WorkspaceViewer::lights() {
  // Six by six, 5 m apart from -15 to 10 in x and y, 3 m up; row by row in y.
  std::vector<vtkSmartPointer<vtkLight>> made;
  for (int y = -15; y < 15; y += 5) {
    for (int x = -15; x < 15; x += 5) {
      auto light = vtkSmartPointer<vtkLight>::New();
      light->SetIntensity(0.1);
      light->SetPosition(x, y, 3);
      light->SetDiffuseColor(1, 1, 1);
      made.push_back(light);
    }
  }
  return made;
}

void WorkspaceViewer::createLights() {
  for (const auto& light : lights()) renderer_->AddLight(light);
}

void WorkspaceViewer::createBackground() {
  renderer_->GradientBackgroundOn();
  // With the gradient on, this is the bottom colour and SetBackground2 gives the top.
  renderer_->SetBackground(0.45, 0.5, 0.55);
  renderer_->SetBackground2(0.9, 0.95, 1);
}

void WorkspaceViewer::updateCameraView() {
  camera_->SetPosition(1.6, -0.4, 1.4);
  camera_->SetFocalPoint(0, 0, 0.1);
  camera_->SetViewUp(0, 0, 1);
}

void WorkspaceViewer::resetCamera() { renderer_->ResetCamera(); }

// In perspective this divides the view angle and leaves the camera where it is: factor 2 turns 30
// degrees into 15.
void WorkspaceViewer::zoom(double factor) { camera_->Zoom(factor); }

void WorkspaceViewer::setFocalPoint(const Eigen::Vector3d& position) {
  camera_->SetFocalPoint(position.x(), position.y(), position.z());
}

void WorkspaceViewer::init(bool offscreen) {
  open(offscreen);
  show(renderer_);
}

void WorkspaceViewer::open(bool offscreen) {
  window_.open(offscreen, /*trackball_style=*/true);
  window_.setSize(size_);
}

void WorkspaceViewer::show(vtkRenderer* renderer) {
  window_.window()->AddRenderer(renderer);
  window_.draw();
  window_.window()->SetWindowName(kTitle);
}

void WorkspaceViewer::addActor(vtkProp* actor) {
  actors_.emplace_back(actor);
  renderer_->AddActor(actor);
}

void WorkspaceViewer::removeActors() {
  for (const auto& actor : actors_) renderer_->RemoveActor(actor);
  actors_.clear();
}

void WorkspaceViewer::placeElements(const Link& origin) const {
  Chain::updateVisualElementsRecursive(origin, Eigen::Isometry3d::Identity());
}

}  // namespace pelmora
