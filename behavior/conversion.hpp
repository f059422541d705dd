#pragma once

// Used by the routines' own messages; scripts and other modules go through toModel.

#include "behavior/behavior.hpp"

namespace pelmora::detail {

// Writes root and its subtree into out. With check_root false, root itself may be of any class
// that writes a step (a routine subclassed by a script converts its own message); its descendants
// must still be of exact step classes.
void writeTree(const Behavior& root, msg::Behavior& out, bool check_root);

}  // namespace pelmora::detail
