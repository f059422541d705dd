#pragma once

#include "common/export.hpp"

namespace pelmora {

// VTK on this platform draws through GLX only and aborts the process when it cannot open the X
// display, also off screen. Call this before anything that may create a GL context: it opens and
// closes one connection and throws RuntimeError naming DISPLAY when that fails.
PELMORA_API void requireDisplay();

}  // namespace pelmora
