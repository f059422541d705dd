"""Mesh files: every corrupt file is a Python error naming it, never a crash or a huge allocation."""

import os
import struct
import subprocess
import sys
import textwrap

import numpy as np
import pytest
from vtkmodules.util.numpy_support import vtk_to_numpy
from vtkmodules.vtkIOGeometry import vtkOBJReader, vtkSTLReader
from vtkmodules.vtkIOPLY import vtkPLYReader

from conftest import PYTHON_TREE
from pelmora import visual
from pelmora.constants import RESOURCE_PATH

# Address space of the child: enough for the interpreter, numpy and VTK, far below what a header
# count of billions would ask for.
MEMORY_CAP = 1 << 30

CHILD = textwrap.dedent("""
    import resource, sys
    resource.setrlimit(resource.RLIMIT_AS, ({cap}, {cap}))
    from pelmora import visual
    surface = visual.VisualSurface()
    try:
        surface._createMesh(sys.argv[1], 0)
        bounds = surface._getBounds()
    except Exception as error:
        print(type(error).__name__, error)
    else:
        print("loads", list(bounds))
""")

PLY_HEAD = "ply\nformat {fmt} 1.0\nelement vertex {nv}\nproperty float x\nproperty float y\n" \
           "property float z\nelement face {nf}\nproperty list {ct} {it} vertex_indices\nend_header\n"


def ply_ascii(nv, nf, body, ct="uchar", it="int"):
    return (PLY_HEAD.format(fmt="ascii", nv=nv, nf=nf, ct=ct, it=it) + body).encode()


def ply_binary(nv, nf, vertices, faces, order="<", ct="B", it="i", fmt="binary_little_endian"):
    names = {"B": "uchar", "i": "int", "I": "uint", "h": "short"}
    head = PLY_HEAD.format(fmt=fmt, nv=nv, nf=nf, ct=names[ct], it=names[it]).encode()
    data = b"".join(struct.pack(order + "3f", *v) for v in vertices)
    for face in faces:
        data += struct.pack(order + ct + it * len(face), len(face), *face)
    return head + data


TRI = [(0, 0, 0), (1, 0, 3), (0, 2, 0)]
TRI_ASCII = "0 0 0\n1 0 3\n0 2 0\n"


def stl_binary(triangles, declared=None):
    data = b"\0" * 80 + struct.pack("<I", len(triangles) if declared is None else declared)
    for tri in triangles:
        data += struct.pack("<12fH", 0, 0, 1, *[c for v in tri for c in v], 0)
    return data


# name, content, outcome: "loads" or the start of the error text after the type
CASES = [
    ("index-past-count.ply", ply_ascii(3, 1, TRI_ASCII + "3 0 1 3\n"), "ValueError"),
    ("index-past-count-binary.ply", ply_binary(3, 1, TRI, [(0, 1, 7)]), "ValueError"),
    ("negative-index.ply", ply_binary(3, 1, TRI, [(0, -1, 2)]), "ValueError"),
    ("more-faces-than-held.ply", ply_binary(3, 50, TRI, [(0, 1, 2)]), "ValueError"),
    ("more-vertices-than-held.ply", ply_ascii(9, 1, TRI_ASCII + "3 0 1 2\n"), "ValueError"),
    ("billions-of-vertices.ply", ply_binary(4000000000, 1, TRI, [(0, 1, 2)]), "ValueError"),
    ("billions-of-faces.ply", ply_binary(3, 4000000000, TRI, [(0, 1, 2)]), "ValueError"),
    # Bytes enough for 30M one-byte entries, but not for 30M faces: nothing is reserved for them.
    ("30m-faces.ply", ply_binary(3, 30000000, TRI, [(0, 1, 2)]) + bytes(30000000), "ValueError"),
    ("zero-vertices.ply", ply_ascii(0, 1, "3 0 1 2\n"), "ValueError"),
    ("int-int-list.ply", ply_binary(3, 1, TRI, [(0, 1, 2)], ct="i"), "loads"),
    ("float-indices.ply", ply_ascii(3, 1, TRI_ASCII + "3 0 1 2\n", it="float"), "ValueError"),
    ("long-list.ply", ply_binary(3, 1, TRI, [(0, 1, 2)]).replace(b"\x03\x00\x00\x00\x00", b"\xff\x00\x00\x00\x00"),
     "ValueError"),
    ("form-feed-in-keyword.ply", ply_binary(3, 1, TRI, [(0, 1, 2)]).replace(b"property float z",
                                                                          b"property\x0cfloat z"),
     "ValueError"),
    ("no-end-header.ply", b"ply\nformat ascii 1.0\nelement vertex 3\n", "ValueError"),
    ("text-in-numbers.ply", ply_ascii(3, 1, "0 0 zero\n1 0 3\n0 2 0\n3 0 1 2\n"), "ValueError"),
    ("empty.ply", b"", "ValueError"),
    ("big-endian.ply", ply_binary(3, 1, TRI, [(0, 1, 2)], order=">", fmt="binary_big_endian"), "loads"),
    ("short-indices.ply", ply_binary(3, 1, TRI, [(0, 1, 2)], it="h"), "loads"),
    ("zero-face.obj", b"v 0 0 0\nv 1 0 3\nv 0 2 0\nf 0 0 0\n", "ValueError"),
    ("index-past-count.obj", b"v 0 0 0\nv 1 0 3\nv 0 2 0\nf 1 2 4\n", "ValueError"),
    ("texture-index.obj", b"v 0 0 0\nv 1 0 3\nv 0 2 0\nvt 0 0\nf 1/1 2/2 3/1\n", "loads"),
    ("normal-index.obj", b"v 0 0 0\nv 1 0 3\nv 0 2 0\nvn 0 0 1\nf 1//1 2//1 3//9\n", "loads"),
    ("empty-texture-index.obj", b"v 0 0 0\nv 1 0 3\nv 0 2 0\nf 1/ 2 3\n", "ValueError"),
    ("empty-normal-index.obj", b"v 0 0 0\nv 1 0 3\nv 0 2 0\nvt 0 0\nf 1/1/ 2 3\n", "ValueError"),
    ("mixed-reference-forms.obj", b"v 0 0 0\nv 1 0 3\nv 0 2 0\nvt 0 0\nvn 0 0 1\nf 1/1 2//1 3\n",
     "loads"),
    ("negative-index.obj", b"v 0 0 0\nv 1 0 3\nv 0 2 0\nf -1 -2 -3\n", "loads"),
    ("no-vertices.obj", b"f 1 2 3\n", "ValueError"),
    ("face-without-indices.obj", b"v 0 0 0\nv 1 0 3\nv 0 2 0\nf\n", "ValueError"),
    ("short-vertex.obj", b"v 0 0\nv 1 0 3\nv 0 2 0\nf 1 2 3\n", "ValueError"),
    ("empty.obj", b"", "ValueError"),
    ("comments-only.obj", b"# nothing\n", "ValueError"),
    ("full-references.obj", b"v 0 0 0\nv 1 0 3\nv 0 2 0\nvt 0 0\nvn 0 0 1\nf 1/1/1 2/1/1 3/1/1\n",
     "loads"),
    ("continued-line.obj", b"v 0 0 0\nv 1 0 3\nv 0 2 0\nf 1 2 \\\n3\n", "loads"),
    ("empty.stl", b"", "ValueError"),
    ("no-triangles.stl", stl_binary([]), "ValueError"),
    ("solid-without-facets.stl", b"solid x\nendsolid x\n", "ValueError"),
    ("more-triangles-declared.stl", stl_binary([TRI], declared=1000000), "ValueError"),
    ("billions-of-triangles.stl", stl_binary([TRI], declared=4000000000), "ValueError"),
    ("short-binary.stl", b"\x80\x01binary", "ValueError"),
    # No byte above 0x7f, but control bytes enough for VTK to read it as binary, by its count.
    ("solid-with-control-bytes.stl", b"solid " + b"m" * 78 + b"\0" * 60, "ValueError"),
    ("extra-bytes-after-triangles.stl", stl_binary([TRI]) + b"\0" * 30, "loads"),
    ("ascii.stl", b"solid t\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 3\n"
                  b"vertex 0 2 0\nendloop\nendfacet\nendsolid t\n", "loads"),
    ("binary.stl", stl_binary([TRI]), "loads"),
]


@pytest.mark.parametrize("name, content, outcome", CASES, ids=[c[0] for c in CASES])
def test_mesh_file_in_a_child_with_a_memory_cap(tmp_path, name, content, outcome):
    path = tmp_path / name
    path.write_bytes(content)
    env = dict(os.environ, PYTHONPATH=PYTHON_TREE)
    child = subprocess.run([sys.executable, "-c", CHILD.format(cap=MEMORY_CAP), str(path)],
                           capture_output=True, text=True, env=env, timeout=120)
    assert child.returncode == 0, child.stderr[-2000:]
    out = child.stdout.strip()
    if outcome == "loads":
        assert out.startswith("loads"), out
        np.testing.assert_allclose(eval(out[len("loads"):]), [0, 1, 0, 2, 0, 3], atol=1e-6)
    else:
        assert out.startswith(outcome + " "), out
        assert str(path) in out


@pytest.mark.parametrize("name", ["pipe.stl", "pipe.obj", "pipe.ply"])
def test_a_pipe_is_refused_without_waiting_for_a_writer(tmp_path, name):
    os.mkfifo(tmp_path / name)
    env = dict(os.environ, PYTHONPATH=PYTHON_TREE)
    child = subprocess.run([sys.executable, "-c", CHILD.format(cap=MEMORY_CAP), str(tmp_path / name)],
                           capture_output=True, text=True, env=env, timeout=120)
    assert child.stdout.startswith("ValueError ") and "not a regular file" in child.stdout


def test_errors_in_process(tmp_path):
    surface = visual.VisualSurface()
    with pytest.raises(FileNotFoundError) as info:
        surface._createMesh(str(tmp_path / "missing.ply"), 0)
    assert info.value.filename == str(tmp_path / "missing.ply")
    (tmp_path / "folder.obj").mkdir()
    with pytest.raises(IsADirectoryError):
        surface._createMesh(str(tmp_path / "folder.obj"), 0)
    with pytest.raises(ValueError, match=r"^Unsupported file extension, '\.txt'\.$"):
        surface._createMesh(str(tmp_path / "missing.txt"), 0)
    bad = tmp_path / "bad.ply"
    bad.write_bytes(ply_ascii(3, 1, TRI_ASCII + "3 0 1 3\n"))
    with pytest.raises(ValueError, match="face 0 names vertex 3 of 3"):
        surface._createMesh(str(bad), 0)
    # Every refusal says what is wrong, and where.
    past = tmp_path / "past.obj"
    past.write_bytes(b"v 0 0 0\r\nv 1 0 3\r\nv 0 2 0\r\nf 1 2 9\r\n")
    with pytest.raises(ValueError) as info:
        surface._createMesh(str(past), 0)
    assert str(info.value) == f"Corrupt mesh file '{past}': line 4: vertex index 9 outside 1..3"
    # A failed read keeps the mesh shown before.
    good = tmp_path / "good.ply"
    good.write_bytes(ply_ascii(3, 1, TRI_ASCII + "3 0 1 2\n"))
    surface._createMesh(str(good), 2.0)
    with pytest.raises(ValueError):
        surface._createMesh(str(bad), 0)
    np.testing.assert_allclose(surface._getBounds(), [0, 2, 0, 4, 0, 6], atol=1e-6)


_READERS = {".stl": vtkSTLReader, ".obj": vtkOBJReader, ".ply": vtkPLYReader}


def _resource_meshes():
    for root, _, files in os.walk(RESOURCE_PATH):
        for name in sorted(files):
            if os.path.splitext(name)[1].lower() in _READERS:
                yield os.path.relpath(os.path.join(root, name), RESOURCE_PATH)


@pytest.mark.parametrize("relative", sorted(_resource_meshes()))
def test_valid_meshes_give_what_vtk_reads(relative):
    path = os.path.join(RESOURCE_PATH, relative)
    reader = _READERS[os.path.splitext(path)[1].lower()]()
    reader.SetFileName(path)
    reader.Update()
    expected = reader.GetOutput()
    for _ in range(2):  # the second load comes from the cache
        surface = visual.VisualSurface()
        surface._createMesh(path, 0)
        got = surface._getActor().GetMapper().GetInput()
        np.testing.assert_array_equal(vtk_to_numpy(got.GetPoints().GetData()),
                                      vtk_to_numpy(expected.GetPoints().GetData()))
        np.testing.assert_array_equal(vtk_to_numpy(got.GetPolys().GetData()),
                                      vtk_to_numpy(expected.GetPolys().GetData()))
        assert got.GetPointData().GetNumberOfArrays() == expected.GetPointData().GetNumberOfArrays()


def test_elements_of_one_file_keep_their_own_actor_mapper_and_data(tmp_path):
    path = tmp_path / "m.obj"
    path.write_bytes(b"v 0 0 0\nv 1 0 3\nv 0 2 0\nf 1 2 3\n")
    first, second = visual.VisualSurface(), visual.VisualSurface()
    first._createMesh(str(path), 0)
    second._createMesh(str(path), 0)
    assert first._getActor() is not second._getActor()
    assert first._getActor().GetMapper() is not second._getActor().GetMapper()
    data = first._getActor().GetMapper().GetInput()
    data.SetPoints(None)
    data.Modified()
    assert second._getBounds() == [0, 1, 0, 2, 0, 3]
    third = visual.VisualSurface()
    third._createMesh(str(path), 0)
    assert third._getBounds() == [0, 1, 0, 2, 0, 3]


def test_changed_file_is_read_again(tmp_path):
    path = tmp_path / "m.obj"
    path.write_bytes(b"v 0 0 0\nv 1 0 3\nv 0 2 0\nf 1 2 3\n")
    first = visual.VisualSurface()
    first._createMesh(str(path), 0)
    path.write_bytes(b"v 0 0 0\nv 5 0 3\nv 0 2 0\nf 1 2 3\n")
    second = visual.VisualSurface()
    second._createMesh(str(path), 0)
    assert second._getBounds()[1] == 5 and first._getBounds()[1] == 1
