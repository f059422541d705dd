#pragma once

#include <functional>
#include <string>
#include <vector>

#include <vtkSmartPointer.h>
#include <vtkWeakPointer.h>

#include "common/export.hpp"

class vtkRenderWindow;
class vtkRenderWindowInteractor;

namespace pelmora {

// A window side by side checked: a 2-vector of pixels, each side within 1..kMaxWindowSide.
struct WindowSize {
  int width = 800;
  int height = 600;
};
constexpr int kMaxWindowSide = 16384;
// ValueError unless both sides lie in 1..kMaxWindowSide.
PELMORA_API WindowSize checkedWindowSize(long long width, long long height);

// The render window of a viewer with its optional interactor, and the life cycle both viewers
// share: open on screen or off screen, draw a frame, hand the thread to the event loop, stop,
// capture. After stop the display connection the interactor used is gone, so until the next
// open no interactor call is made.
class PELMORA_API ViewerWindow {
 public:
  ViewerWindow();
  ~ViewerWindow();
  ViewerWindow(const ViewerWindow&) = delete;
  ViewerWindow& operator=(const ViewerWindow&) = delete;

  vtkRenderWindow* window() const;
  // None before an on-screen open, and after an off-screen one when none was made before.
  vtkRenderWindowInteractor* interactor() const;
  // An interactor whose display connection is still open.
  bool live() const { return interactor_live_; }

  // A script's own window or interactor in place of the current one. An interactor is used only
  // while initialised and its display open: VTK's interactor otherwise ends the process.
  void setWindow(vtkRenderWindow* window);
  void setInteractor(vtkRenderWindowInteractor* interactor);

  // RuntimeError naming DISPLAY when no X display can be opened (nothing changed then).
  // Off screen: switches the window to off-screen rendering. On screen: a new interactor, with
  // the trackball-camera style when asked, bound to the window and initialised.
  // bind hands the new interactor its window (a script's window through its own call); by default
  // the current window.
  void open(bool offscreen, bool trackball_style,
            const std::function<void(vtkRenderWindowInteractor*)>& bind = {});
  // Pending window events, then a drawing; nothing without a live interactor.
  void processEventsAndDraw();
  // The interactor's event loop until it ends; returns at once without a live interactor.
  void spin();
  // Ends the event loop, then finalises the window (the other order sends an X message to a
  // destroyed window, which ends the process).
  void stop();
  // stop's steps, for a caller that makes the first two calls itself: the interactor's
  // TerminateApp (a live one only), the window's Finalize, then the display released.
  void terminate();
  void finalize();
  void release();

  void setSize(const WindowSize& size);
  // The first drawing of open: requires the display.
  void draw();
  // What draw checks before the drawing, for a caller that asks a script's window to draw.
  void readyToDraw();
  // MemoryError unless a frame (or, before the first, the OpenGL context) fits.
  void requireDrawMemory() const;

  // The window as a PNG file (RGBA, one pixel per window pixel, back buffer, drawn anew).
  // AssertionError unless the lower-cased name ends with extension; RuntimeError naming DISPLAY
  // without a display; OSError naming the file when it cannot be written, which then leaves an
  // existing file as it was.
  void screenshot(const std::string& filename, const std::string& extension);

 private:
  vtkSmartPointer<vtkRenderWindow> window_;
  vtkSmartPointer<vtkRenderWindowInteractor> interactor_;
  // Set by an on-screen open, cleared by stop; an off-screen open leaves it as it is, so a stopped
  // interactor stays unused until an on-screen open replaces it.
  bool interactor_live_ = false;
  // Whether the window holds an OpenGL context (drawn since made or stopped): making one takes
  // far more memory than a frame, and is checked for accordingly.
  bool has_context_ = false;
  // The X connection an on-screen open had VTK make for the window: neither VTK's window nor its
  // interactor closes it, so each open/stop cycle would keep one (and its buffers) until the
  // server refuses new clients. Closed by stop and by the destructor.
  void* own_display_ = nullptr;
  // The window that uses it, which a script may have replaced meanwhile, and the interactors made
  // on it, which a script may hand to a viewer again once it is closed.
  vtkSmartPointer<vtkRenderWindow> display_window_;
  std::vector<vtkWeakPointer<vtkRenderWindowInteractor>> display_interactors_;
  void closeOwnDisplay();
};

}  // namespace pelmora
