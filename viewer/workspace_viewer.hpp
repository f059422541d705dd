#pragma once

#include <memory>
#include <string>
#include <vector>

#include <Eigen/Core>
#include <vtkSmartPointer.h>

#include "common/export.hpp"
#include "viewer/window.hpp"
#include "visual/live.hpp"

class vtkCamera;
class vtkLight;
class vtkProp;
class vtkRenderer;

namespace pelmora {

class Link;

// The interactive 3D window of a cell: one renderer (36 lights, gradient background, initial
// camera), one render window, and on screen an interactor with the trackball-camera style. The
// scene is the list of actors added through addActor; the live point cloud and trajectory
// elements, where asked for, stay in the renderer for the viewer's whole life.
class PELMORA_API WorkspaceViewer {
 public:
  static constexpr const char* kTitle = "PelMora Workspace Viewer";

  explicit WorkspaceViewer(WindowSize size = {}, bool trajectory = false, bool pointcloud = false);
  // Only the renderer and its camera: the caller runs the three set-up steps itself (a script's
  // overrides of them), then addLiveElements.
  struct DeferredSetup {};
  WorkspaceViewer(WindowSize size, DeferredSetup);
  ~WorkspaceViewer();
  WorkspaceViewer(const WorkspaceViewer&) = delete;
  WorkspaceViewer& operator=(const WorkspaceViewer&) = delete;

  const WindowSize& size() const { return size_; }
  // The size the window is next given (a script's _size, read where it is applied).
  void setSize(const WindowSize& size) { size_ = size; }
  vtkRenderer* renderer() const;
  vtkCamera* camera() const;
  // A script's own renderer or camera in place of the current one (the scene's actors stay where
  // they were added).
  void setRenderer(vtkRenderer* renderer);
  void setCamera(vtkCamera* camera);
  // The 36 lights createLights adds, made and set up.
  static std::vector<vtkSmartPointer<vtkLight>> lights();
  ViewerWindow& window() { return window_; }
  const ViewerWindow& window() const { return window_; }

  // The constructor's three steps; each may be run again and sets the same values again.
  void createLights();
  void createBackground();
  void updateCameraView();
  // The constructor's last steps: the trajectory's, then the point cloud's element, each where
  // asked for, added to the renderer for the viewer's whole life.
  void addLiveElements(bool trajectory, bool pointcloud);
  // The same, the elements made but not added (for a caller that adds them itself).
  void makeLiveElements(bool trajectory, bool pointcloud);

  void resetCamera();
  void zoom(double factor);
  void setFocalPoint(const Eigen::Vector3d& position);

  // Opens the window (see ViewerWindow::open), sizes it, hands it the renderer, draws it once
  // and titles it: open(), then show() with the renderer. The first frame update is the caller's
  // next step.
  void init(bool offscreen);
  void open(bool offscreen);
  void show(vtkRenderer* renderer);
  void stop() { window_.stop(); }
  void spin() { window_.spin(); }

  // Scene: actors in the order added. Removing clears the list; the live elements stay.
  void addActor(vtkProp* actor);
  void removeActors();
  // Clears the list alone, for a caller that took the scene's actors out itself.
  void forgetActors() { actors_.clear(); }
  const std::vector<vtkSmartPointer<vtkProp>>& actors() const { return actors_; }

  const std::shared_ptr<VisualTrajectory>& trajectory() const { return trajectory_; }
  const std::shared_ptr<VisualPointcloud>& pointcloud() const { return pointcloud_; }

  // Frame update, first stage: every element of the link tree below origin placed by the
  // chains' iterative walk, origin's parent frame being the identity. RecursionError for a cycle.
  void placeElements(const Link& origin) const;
  // Last stage: pending events and a drawing, on screen only (and not after stop).
  void draw() { window_.processEventsAndDraw(); }

 private:
  WindowSize size_;
  vtkSmartPointer<vtkRenderer> renderer_;
  vtkSmartPointer<vtkCamera> camera_;
  ViewerWindow window_;
  std::vector<vtkSmartPointer<vtkProp>> actors_;
  std::shared_ptr<VisualTrajectory> trajectory_;
  std::shared_ptr<VisualPointcloud> pointcloud_;
};

}  // namespace pelmora
