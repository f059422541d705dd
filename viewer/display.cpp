#include "viewer/display.hpp"

#include <cstdlib>
#include <string>

#include <X11/Xlib.h>

#include "common/errors.hpp"

namespace pelmora {

void requireDisplay() {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) {
    throw RuntimeError("no X display: DISPLAY is not set (VTK draws through X, also off screen)");
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    throw RuntimeError(std::string("cannot open the X display DISPLAY=") + name);
  }
  XCloseDisplay(display);
}

}  // namespace pelmora
