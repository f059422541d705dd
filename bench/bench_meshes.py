"""Reading mesh files: our reader (the core's loadMesh, cold: cache emptied before each read) next
to VTK's own reader of the format (vtkSTLReader, vtkPLYReader) on the same files, interleaved in
one run (alternating rounds, medians): the arm's and the gripper's meshes, and a 1M-triangle
binary STL and PLY written at bench time into a temporary folder.

Run against a build tree:  PYTHONPATH=build/python /usr/bin/python3 bench/bench_meshes.py
"""

import glob
import os
import sys
import tempfile
import time

_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
_BUILD = os.environ.get("PELMORA_BUILD_DIR", os.path.join(_ROOT, "build"))
sys.path[:0] = [os.path.join(_BUILD, "python"), os.path.join(_BUILD, "tests", "python")]

import numpy as np  # noqa: E402
from vtkmodules.vtkIOGeometry import vtkSTLReader  # noqa: E402
from vtkmodules.vtkIOPLY import vtkPLYReader  # noqa: E402

from pelmora.constants import RESOURCE_PATH  # noqa: E402
import _toolkit_probe as probe  # noqa: E402  (test-only module: cold loads)

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_python import compare, report  # noqa: E402

READERS = {".stl": vtkSTLReader, ".ply": vtkPLYReader}


def ours(paths):
    for path in paths:
        probe.load_mesh_cold(path)


def vtk(paths):
    for path in paths:
        reader = READERS[os.path.splitext(path)[1].lower()]()
        reader.SetFileName(path)
        reader.Update()


def surface_grid(n):
    """A closed-looking, wavy height field of 2(n-1)^2 triangles, each point shared by up to six."""
    u, v = np.meshgrid(np.linspace(0, 1, n, dtype=np.float32), np.linspace(0, 1, n, dtype=np.float32))
    z = (0.05 * np.sin(12 * u) * np.cos(9 * v)).astype(np.float32)
    points = np.stack([u, v, z], axis=-1).reshape(-1, 3)
    ids = np.arange(n * n).reshape(n, n)
    a, b, c, d = ids[:-1, :-1].ravel(), ids[:-1, 1:].ravel(), ids[1:, 1:].ravel(), ids[1:, :-1].ravel()
    triangles = np.concatenate([np.stack([a, b, c], 1), np.stack([a, c, d], 1)])
    return points, triangles


def write_stl(path, points, triangles):
    record = np.dtype([("normal", "<f4", 3), ("v", "<f4", (3, 3)), ("attr", "<u2")])
    data = np.zeros(len(triangles), dtype=record)
    data["normal"][:, 2] = 1
    data["v"] = points[triangles]
    with open(path, "wb") as f:
        f.write(b"pelmora bench".ljust(80, b"\0"))
        f.write(np.uint32(len(triangles)).tobytes())
        f.write(data.tobytes())


def write_ply(path, points, triangles):
    face = np.dtype([("n", "u1"), ("ids", "<i4", 3)])
    faces = np.zeros(len(triangles), dtype=face)
    faces["n"] = 3
    faces["ids"] = triangles
    head = (f"ply\nformat binary_little_endian 1.0\nelement vertex {len(points)}\n"
            "property float x\nproperty float y\nproperty float z\n"
            f"element face {len(triangles)}\nproperty list uchar int vertex_indices\nend_header\n")
    with open(path, "wb") as f:
        f.write(head.encode())
        f.write(points.astype("<f4").tobytes())
        f.write(faces.tobytes())


def main():
    arm = sorted(glob.glob(os.path.join(RESOURCE_PATH, "kinova_description", "gen3", "7dof", "meshes", "*.stl")))
    gripper = sorted(glob.glob(os.path.join(RESOURCE_PATH, "robotiq_description", "robotiq_2f_85", "meshes",
                                            "*.stl")))
    files = arm + gripper
    rows = [compare(f"arm + gripper meshes ({len(files)} STL files)", lambda: ours(files), lambda: vtk(files))]
    with tempfile.TemporaryDirectory() as folder:
        points, triangles = surface_grid(708)
        stl, plyfile = os.path.join(folder, "grid.stl"), os.path.join(folder, "grid.ply")
        write_stl(stl, points, triangles)
        write_ply(plyfile, points, triangles)
        for label, path in ((f"binary STL, {len(triangles) / 1e6:.2f}M triangles", stl),
                            (f"binary PLY, {len(triangles) / 1e6:.2f}M triangles", plyfile)):
            rows.append(compare(label, lambda: ours([path]), lambda: vtk([path]), rounds=7))
    report("reading meshes (reference: VTK's reader of the format, same files)", rows)


if __name__ == "__main__":
    main()
