#include "viewer/window.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>
#include <string>

#include <X11/Xlib.h>
#include <vtkImageData.h>
#include <vtkInteractorStyleTrackballCamera.h>
#include <vtkPNGWriter.h>
#include <vtkRenderWindow.h>
#include <vtkRenderWindowInteractor.h>
#include <vtkUnsignedCharArray.h>
#include <vtkWeakPointer.h>
#include <vtkWindowToImageFilter.h>

#include "common/errors.hpp"
#include "common/files.hpp"
#include "common/memory.hpp"
#include "viewer/display.hpp"

namespace pelmora {

WindowSize checkedWindowSize(long long width, long long height) {
  for (long long side : {width, height}) {
    if (side < 1 || side > kMaxWindowSide) {
      throw ValueError("size: each side must lie in 1.." + std::to_string(kMaxWindowSide) +
                       " pixels, got (" + std::to_string(width) + ", " + std::to_string(height) +
                       ")");
    }
  }
  return {static_cast<int>(width), static_cast<int>(height)};
}

namespace {

// What a frame may take inside VTK and the OpenGL driver once the window is open: every actor's
// drawing buffers are made at its first frame.
constexpr std::size_t kDrawHeadroom = std::size_t{64} << 20;

// Making a window's OpenGL context. Mesa's software rasteriser (llvmpipe, which virtual displays
// use) maps about 250 MB plus about 150 MB per rendering thread, one thread per core up to 16
// unless LP_NUM_THREADS says otherwise, and crashes when that fails; hardware drivers take less.
std::size_t contextHeadroom() {
  long threads = std::min(16L, std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
  if (const char* setting = std::getenv("LP_NUM_THREADS")) {
    threads = std::min(16L, std::max(0L, std::strtol(setting, nullptr, 10)));
  }
  return (std::size_t{256} + std::size_t{160} * static_cast<std::size_t>(threads)) << 20;
}

vtkSmartPointer<vtkRenderWindow> newRenderWindow() {
  requireMemory(kVtkBuildHeadroom);
  return vtkSmartPointer<vtkRenderWindow>::New();
}

}  // namespace

ViewerWindow::ViewerWindow() : window_(newRenderWindow()) {}

ViewerWindow::~ViewerWindow() {
  if (own_display_) stop();
}

// Interactors whose display a viewer closed: a script may hand one to a viewer again.
std::vector<vtkWeakPointer<vtkRenderWindowInteractor>>& closedInteractors() {
  static auto* closed = new std::vector<vtkWeakPointer<vtkRenderWindowInteractor>>();
  return *closed;
}

void ViewerWindow::closeOwnDisplay() {
  if (!own_display_) return;
  // Only while the window still uses it: a script may have handed the window another one. The
  // window is finalised again first (a script may have replaced the viewer's window, or its
  // Finalize), as it must not draw on a closed display.
  if (display_window_ && display_window_->GetGenericDisplayId() == own_display_) {
    display_window_->Finalize();
    display_window_->SetDisplayId(nullptr);
  }
  auto& closed = closedInteractors();
  closed.erase(std::remove(closed.begin(), closed.end(), nullptr), closed.end());
  for (const auto& made : display_interactors_) {
    if (made) closed.push_back(made);
  }
  display_interactors_.clear();
  XCloseDisplay(static_cast<Display*>(own_display_));
  own_display_ = nullptr;
  display_window_ = nullptr;
}

void ViewerWindow::setWindow(vtkRenderWindow* window) { window_ = window; }

void ViewerWindow::setInteractor(vtkRenderWindowInteractor* interactor) {
  interactor_ = interactor;
  const auto& closed = closedInteractors();
  interactor_live_ = interactor && interactor->GetInitialized() &&
                     std::find(closed.begin(), closed.end(), interactor) == closed.end();
}

vtkRenderWindow* ViewerWindow::window() const { return window_; }
vtkRenderWindowInteractor* ViewerWindow::interactor() const { return interactor_; }

void ViewerWindow::requireDrawMemory() const {
  requireMemory(has_context_ ? kDrawHeadroom : contextHeadroom());
}

void ViewerWindow::open(bool offscreen, bool trackball_style,
                        const std::function<void(vtkRenderWindowInteractor*)>& bind) {
  requireDisplay();
  requireDrawMemory();
  if (offscreen) {
    window_->OffScreenRenderingOn();
  } else {
    auto interactor = vtkSmartPointer<vtkRenderWindowInteractor>::New();
    if (trackball_style) {
      interactor->SetInteractorStyle(vtkSmartPointer<vtkInteractorStyleTrackballCamera>::New());
    }
    if (bind) {
      bind(interactor);
    } else {
      interactor->SetRenderWindow(window_);
    }
    vtkRenderWindow* window = interactor->GetRenderWindow();
    void* display = window ? window->GetGenericDisplayId() : nullptr;
    interactor->Initialize();
    if (window && !display && !own_display_) {
      own_display_ = window->GetGenericDisplayId();
      display_window_ = window;
    }
    interactor_ = interactor;
    // Not initialised without a window to draw in (a script's None): then never called.
    interactor_live_ = interactor->GetInitialized();
    if (own_display_) display_interactors_.emplace_back(interactor.GetPointer());
  }
}

void ViewerWindow::processEventsAndDraw() {
  if (!live()) return;
  requireDrawMemory();
  interactor_->ProcessEvents();
  interactor_->Render();
  has_context_ = true;
}

void ViewerWindow::spin() {
  if (!live()) return;
  interactor_->Start();
}

void ViewerWindow::stop() {
  terminate();
  finalize();
  release();
}

void ViewerWindow::terminate() {
  if (live()) interactor_->TerminateApp();
}

void ViewerWindow::finalize() { window_->Finalize(); }

void ViewerWindow::release() {
  closeOwnDisplay();
  interactor_live_ = false;
  has_context_ = false;
}

void ViewerWindow::setSize(const WindowSize& size) { window_->SetSize(size.width, size.height); }

void ViewerWindow::draw() {
  readyToDraw();
  window_->Render();
}

void ViewerWindow::readyToDraw() {
  requireDisplay();
  requireDrawMemory();
  has_context_ = true;
}

void ViewerWindow::screenshot(const std::string& filename, const std::string& extension) {
  PELMORA_PRECONDITION(endsWith(toLower(filename), extension));
  requireDisplay();
  requireDrawMemory();
  has_context_ = true;  // the capture draws
  auto filter = vtkSmartPointer<vtkWindowToImageFilter>::New();
  filter->SetInput(window_);
  filter->SetScale(1);
  filter->SetInputBufferTypeToRGBA();
  filter->ReadFrontBufferOff();
  filter->Update();
  // A window never sized (no init yet) captures as an empty image, which the PNG encoder cannot
  // take: libpng then ends the process.
  int dims[3];
  filter->GetOutput()->GetDimensions(dims);
  if (dims[0] < 1 || dims[1] < 1) {
    throw RuntimeError("cannot capture " + filename + ": the window has no pixels yet (call init)");
  }

  // Encoded in memory, then written through a temporary name: a failed write leaves an existing
  // picture as it was and is reported, never taken for success.
  auto writer = vtkSmartPointer<vtkPNGWriter>::New();
  writer->WriteToMemoryOn();
  writer->SetInputConnection(filter->GetOutputPort());
  writer->Write();
  vtkUnsignedCharArray* png = writer->GetResult();
  if (writer->GetErrorCode() != 0 || !png || png->GetNumberOfValues() == 0) {
    throw OSError(EIO, filename);
  }
  const auto* bytes = reinterpret_cast<const char*>(png->GetPointer(0));
  writeFileAtomically(filename, std::string(bytes, static_cast<std::size_t>(png->GetNumberOfValues())));
}

}  // namespace pelmora
