#pragma once

// The visual elements: everything the system draws of a cell, each wrapping one VTK actor.

#include "visual/bounds.hpp"
#include "visual/element.hpp"
#include "visual/frames.hpp"
#include "visual/group.hpp"
#include "visual/live.hpp"
#include "visual/obstacle.hpp"
#include "visual/surface.hpp"
