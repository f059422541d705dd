#include "viewer/display.hpp"

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include <X11/Xlib.h>

#include "common/errors.hpp"

namespace pelmora {

namespace {

// The connection of the last successful probe stays open for the life of the process. An X server
// resets when its last client leaves and refuses connections meanwhile; closing the probe's
// connection just before VTK opens its own could make VTK's connection fail, and VTK aborts then.
std::mutex probe_mutex;
Display* held_display = nullptr;
std::string held_name;

}  // namespace

void requireDisplay() {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) {
    throw RuntimeError("no X display: DISPLAY is not set (VTK draws through X, also off screen)");
  }
  std::lock_guard<std::mutex> lock(probe_mutex);
  if (held_display && held_name == name) return;
  // A server that is resetting refuses connections for a moment: a few tries, briefly apart.
  Display* display = nullptr;
  for (int attempt = 0; attempt < 5 && !display; ++attempt) {
    if (attempt) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    display = XOpenDisplay(name);
  }
  if (!display) throw RuntimeError(std::string("cannot open the X display DISPLAY=") + name);
  held_display = display;  // a connection to a former DISPLAY stays open too: see above
  held_name = name;
}

}  // namespace pelmora
