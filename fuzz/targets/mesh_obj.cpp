/*
 * Runs the input through the shared mesh check as .obj content.
 */
#include "fuzz/mesh_file.hpp"
#include "fuzz/target.hpp"

PELMORA_FUZZ_TARGET(mesh_obj) { pelmora::fuzz::loadMeshBytes(data, size, ".obj"); }
