/*
 * Runs the input through the shared mesh check as .stl content.
 */
#include "fuzz/mesh_file.hpp"
#include "fuzz/target.hpp"

PELMORA_FUZZ_TARGET(mesh_stl) { pelmora::fuzz::loadMeshBytes(data, size, ".stl"); }
