"""The mesh readers: what VTK's readers give for sound files, what careful readers accept, and
plain refusals for what is really broken. Files are small and written here, shaped like what
exporters write."""

import os
import struct

import numpy as np
import pytest
from vtkmodules.util.numpy_support import vtk_to_numpy
from vtkmodules.vtkIOGeometry import vtkOBJReader, vtkSTLReader
from vtkmodules.vtkIOPLY import vtkPLYReader

from pelmora import visual

_READERS = {".stl": vtkSTLReader, ".obj": vtkOBJReader, ".ply": vtkPLYReader}
MESHES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "meshes")


def fixture(name):
    with open(os.path.join(MESHES, name), "rb") as file:
        return file.read()


def load(path):
    surface = visual.VisualSurface()
    surface._createMesh(str(path), 0)
    return surface._getActor().GetMapper().GetInput()


def cells(array):
    return [] if array is None else vtk_to_numpy(array.GetData()).tolist()


def point_arrays(data):
    pd = data.GetPointData()
    return {pd.GetArrayName(i): vtk_to_numpy(pd.GetArray(i)) for i in range(pd.GetNumberOfArrays())}


def stl_binary(triangles, declared=None):
    data = b"pelmora test".ljust(80, b"\0") + struct.pack("<I", len(triangles) if declared is None else declared)
    for tri in triangles:
        data += struct.pack("<12fH", 0, 0, 1, *[c for v in tri for c in v], 0)
    return data


def stl_ascii(triangles, eol="\n", name="part"):
    lines = [f"solid {name}"]
    for tri in triangles:
        lines += ["  facet normal 0 0 1", "    outer loop"]
        lines += [f"      vertex {x:.9g} {y:.9g} {z:.9g}" for x, y, z in tri]
        lines += ["    endloop", "  endfacet"]
    lines.append(f"endsolid {name}")
    return (eol.join(lines) + eol).encode()


def ply(fmt, vertex_props, vertices, faces, count="uchar", index="int", extra_header="",
        face_props=(), eol="\n", vertex_first=True):
    """vertex_props: [(type, name)]; vertices: tuples; faces: (indices, extra face values)."""
    vertex_head = [f"element vertex {len(vertices)}"] + [f"property {t} {n}" for t, n in vertex_props]
    face_head = [f"element face {len(faces)}", f"property list {count} {index} vertex_indices"]
    face_head += [f"property {t} {n}" for t, n in face_props]
    elements = vertex_head + face_head if vertex_first else face_head + vertex_head
    head = ["ply", f"format {fmt} 1.0", "comment written by hand"] + extra_header.splitlines() + \
        elements + ["end_header"]
    text = eol.join(head) + eol
    codes = {"char": "b", "uchar": "B", "short": "h", "ushort": "H", "int": "i", "uint": "I",
             "float": "f", "double": "d", "int8": "b", "uint8": "B", "int16": "h", "uint16": "H",
             "int32": "i", "uint32": "I", "float32": "f", "float64": "d"}
    if fmt == "ascii":
        vbody = "".join(" ".join(f"{v:.9g}" if isinstance(v, float) else str(v) for v in vert) + eol
                        for vert in vertices)
        fbody = "".join(" ".join(str(x) for x in [len(ids), *ids, *rest]) + eol for ids, rest in faces)
        return (text + (vbody + fbody if vertex_first else fbody + vbody)).encode()
    order = "<" if fmt == "binary_little_endian" else ">"
    vcode = order + "".join(codes[t] for t, _ in vertex_props)
    vbody = b"".join(struct.pack(vcode, *vert) for vert in vertices)
    fbody = b""
    for ids, rest in faces:
        fbody += struct.pack(order + codes[count] + codes[index] * len(ids), len(ids), *ids)
        fbody += b"".join(struct.pack(order + codes[t], v) for (t, _), v in zip(face_props, rest))
    return text.encode() + (vbody + fbody if vertex_first else fbody + vbody)


XYZ = [("float", "x"), ("float", "y"), ("float", "z")]
SQUARE = [(0.0, 0.0, 0.0), (1.0, 0.0, 0.0), (1.0, 2.0, 0.0), (0.0, 2.0, 0.5)]
TRIS = [([0, 1, 2], []), ([0, 2, 3], [])]
CUBE_TRIS = [
    [(0, 0, 0), (1, 0, 0), (1, 1, 0)], [(0, 0, 0), (1, 1, 0), (0, 1, 0)],
    [(0, 0, 1), (1, 1, 1), (1, 0, 1)], [(0, 0, 1), (0, 1, 1), (1, 1, 1)],
    [(0, 0, 0), (0, 0, 1), (1, 0, 1)], [(0, 0, 0), (1, 0, 1), (1, 0, 0)],
    [(0.25, -0.0, 0.5), (0.25, 0.0, 0.5), (0.5, 0.5, 0.5)],   # -0 and 0 merge: degenerate, dropped
    [(0.1, 0.2, 0.3), (0.7, 0.1, 0.3), (0.1, 0.2, 0.3)],      # degenerate as written
]
COLOURED = [("float", "x"), ("float", "y"), ("float", "z"), ("float", "nx"), ("float", "ny"),
            ("float", "nz"), ("uchar", "red"), ("uchar", "green"), ("uchar", "blue")]
COLOURED_VERTS = [(*p, 0.0, 0.0, 1.0, 10 * i, 20 * i, 255 - i) for i, p in enumerate(SQUARE)]

# Sound files, each read as VTK's own reader reads it.
SOUND = [
    ("binary.stl", stl_binary(CUBE_TRIS)),
    ("ascii.stl", stl_ascii(CUBE_TRIS)),
    ("ascii-crlf-upper.STL", stl_ascii(CUBE_TRIS, "\r\n").replace(b"facet", b"FACET")),
    ("count-zero.stl", stl_binary(CUBE_TRIS, declared=0)),
    ("utf8-name.stl", stl_ascii(CUBE_TRIS, name="Gehäuse")),
    ("solid-header-binary.stl", b"solid" + stl_binary(CUBE_TRIS)[5:]),
    ("plain.obj", b"# exporter\nv 0 0 0\nv 1 0 0\nv 1 2 0\nv 0 2 0.5\nf 1 2 3\nf 1 3 4\n"),
    ("quad.obj", b"o square\nv 0 0 0\nv 1 0 0\nv 1 2 0\nv 0 2 0.5\ng side\ns off\nf 1 2 3 4\n"),
    ("relative.obj", b"v 0 0 0\nv 1 0 0\nv 1 2 0\nf -3 -2 -1\nv 0 2 0.5\nf -4 -2 -1\n"),
    ("normals.obj", b"v 0 0 0\nv 1 0 0\nv 1 2 0\nvn 0 0 1\nvn 0 0 1\nvn 0.6 0 0.8\n"
                    b"f 1//1 2//2 3//3\n"),
    ("split-corners.obj", b"v 0 0 0\nv 1 0 0\nv 1 2 0\nv 0 2 0.5\nvt 0 0\nvt 1 0\nvt 1 1\n"
                          b"vn 0 0 1\nvn 0 1 0\nusemtl a\nf 1/1/1 2/2/1 3/3/1\nf 1/1/2 3/3/2 4/2/2\n"),
    ("lines-points.obj", b"v 0 0 0\nv 1 0 0\nv 1 2 0\nv 0 2 0.5\nl 1 2 3\nl 3 4\np 4\np 1 2\n"
                         b"f 1 2 3\n"),
    ("crlf.obj", b"v 0 0 0\r\nv 1 0 0\r\nv 1 2 0\r\nv 0 2 0.5\r\nf 1 2 3 4\r\n"),
    ("ascii.ply", ply("ascii", XYZ, SQUARE, TRIS)),
    ("binary-little.ply", ply("binary_little_endian", XYZ, SQUARE, TRIS)),
    ("binary-big.ply", ply("binary_big_endian", XYZ, SQUARE, TRIS)),
    ("double-quads.ply", ply("binary_little_endian", [("double", "x"), ("double", "y"), ("double", "z")],
                             SQUARE, [([0, 1, 2, 3], [])])),
    ("colours-normals.ply", ply("binary_little_endian", COLOURED, COLOURED_VERTS, TRIS)),
    ("colours-normals-ascii.ply", ply("ascii", COLOURED, COLOURED_VERTS, TRIS)),
    ("face-colours.ply", ply("ascii", XYZ, SQUARE, [([0, 1, 2], [255, 0, 0]), ([0, 2, 3], [0, 9, 9])],
                             face_props=[("uchar", "red"), ("uchar", "green"), ("uchar", "blue")])),
    ("obj-info-unknown-element.ply",
     ply("binary_little_endian", XYZ + [("float", "quality")], [(*p, 0.5) for p in SQUARE], TRIS,
         extra_header="obj_info scanned 2001").replace(
         b"end_header\n", b"element edge 0\nproperty int vertex1\nproperty int vertex2\nend_header\n")),
    # The first of a property's declarations is read, as by VTK's reader.
    ("repeated-property.ply", fixture("repeated_property.ply")),
    ("repeated-property-binary.ply",
     ply("binary_big_endian", XYZ + [("double", "x"), ("uchar", "red"), ("uchar", "green"), ("uchar", "blue"),
                                     ("uchar", "red")],
         [(*p, 7.0, 1, 2, 3, 4) for p in SQUARE], TRIS)),
]


@pytest.mark.parametrize("name, content", SOUND, ids=[c[0] for c in SOUND])
def test_sound_files_read_as_vtk_reads_them(tmp_path, name, content):
    path = tmp_path / name
    path.write_bytes(content)
    reader = _READERS[path.suffix.lower()]()
    reader.SetFileName(str(path))
    reader.Update()
    expected = reader.GetOutput()
    got = load(path)
    np.testing.assert_allclose(vtk_to_numpy(got.GetPoints().GetData()),
                               vtk_to_numpy(expected.GetPoints().GetData()), rtol=1e-6, atol=1e-7)
    for kind in ("GetPolys", "GetLines", "GetVerts"):
        # VTK's reader drops lines and points when it gives corners points of their own.
        if kind != "GetPolys" and name == "split-corners.obj":
            continue
        assert cells(getattr(got, kind)()) == cells(getattr(expected, kind)()), kind
    np.testing.assert_allclose(got.GetBounds(), expected.GetBounds(), rtol=1e-6, atol=1e-7)
    ours, theirs = point_arrays(got), point_arrays(expected)
    for array in ("Normals", "RGB", "RGBA"):
        assert (array in ours) == (array in theirs), array
        if array in ours:
            np.testing.assert_allclose(ours[array], theirs[array], atol=1e-6)
    for array in ("RGB", "RGBA"):
        if expected.GetCellData().GetArray(array):
            np.testing.assert_array_equal(vtk_to_numpy(got.GetCellData().GetArray(array)),
                                          vtk_to_numpy(expected.GetCellData().GetArray(array)))


def _geometry(data):
    return (vtk_to_numpy(data.GetPoints().GetData()).tolist(), cells(data.GetPolys()),
            cells(data.GetLines()), cells(data.GetVerts()))


BASE_PLY = ply("ascii", XYZ, SQUARE, TRIS)
BASE_GEOMETRY = ([list(p) for p in SQUARE], [3, 0, 1, 2, 3, 0, 2, 3], [], [])
BASE_OBJ = b"v 0 0 0\nv 1 0 0\nv 1 2 0\nv 0 2 0.5\nf 1 2 3\nf 1 3 4\n"

# Files careful readers accept (VTK's reader refuses or crashes on some): each gives the square.
ACCEPTED = [
    ("crlf.ply", BASE_PLY.replace(b"\n", b"\r\n")),
    ("cr.ply", BASE_PLY.replace(b"\n", b"\r")),
    ("crlf-binary.ply", ply("binary_little_endian", XYZ, SQUARE, TRIS, eol="\r\n")),
    ("vertex-index.ply", BASE_PLY.replace(b"vertex_indices", b"vertex_index")),
    *[(f"count-{t}.ply", ply("binary_big_endian", XYZ, SQUARE, TRIS, count=t, index=i))
      for t, i in [("char", "uint"), ("short", "ushort"), ("ushort", "short"), ("int", "int"),
                   ("uint", "uint"), ("int8", "int32"), ("uint8", "uint32"), ("int16", "int16"),
                   ("uint16", "uint16"), ("int32", "uchar"), ("uint32", "char")]],
    ("obj-info.ply", ply("ascii", XYZ, SQUARE, TRIS, extra_header="obj_info num_cols 4")),
    ("comment-without-keyword.ply", ply("ascii", XYZ, SQUARE, TRIS, extra_header="VCGLIB generated")),
    ("unknown-properties.ply", ply("binary_little_endian", [("uchar", "flags")] + XYZ + [("double", "confidence")],
                                   [(7, *p, 0.25) for p in SQUARE],
                                   [([0, 1, 2], [1.5]), ([0, 2, 3], [2.5])], face_props=[("float", "area")])),
    ("unknown-elements.ply", BASE_PLY.replace(
        b"end_header\n", b"element material 2\nproperty uchar ambient_red\nproperty list uchar float k\n"
                         b"end_header\n") + b"1 2 0.5 0.5\n2 0\n"),
    ("face-before-vertex.ply", ply("binary_little_endian", XYZ, SQUARE, TRIS, vertex_first=False)),
    ("face-before-vertex-ascii.ply", ply("ascii", XYZ, SQUARE, TRIS, vertex_first=False)),
    ("face-texcoords-above-one.ply", ply("ascii", XYZ, SQUARE, [([0, 1, 2], [6, 5, 5, 2, 3, 4, 7]),
                                                                 ([0, 2, 3], [6, 9, 9, 4, 7, 1, 1])],
                                         face_props=[]).replace(
        b"vertex_indices\n", b"vertex_indices\nproperty list uchar float texcoord\n")),
    ("negative.obj", b"v 0 0 0\nv 1 0 0\nv 1 2 0\nv 0 2 0.5\nf -4 -3 -2\nf -4 -2 -1\n"),
    ("dangling-texture.obj", BASE_OBJ.replace(b"f 1 2 3", b"vt 0 0\nf 1/1 2/2 3/5")),
    ("dangling-normal.obj", BASE_OBJ.replace(b"f 1 3 4", b"f 1//3 3//1 4//2")),
    ("mixed-forms.obj", BASE_OBJ.replace(b"f 1 2 3", b"vt 0 0\nvn 0 0 1\nf 1/1 2//1 3")),
    ("crlf-continued.obj", BASE_OBJ.replace(b"f 1 2 3\n", b"f 1 2 \\\n3\n").replace(b"\n", b"\r\n")),
    ("vertex-colours.obj", BASE_OBJ.replace(b"v 1 0 0", b"v 1 0 0 0.5 0.5 0.5")),
]


@pytest.mark.parametrize("name, content", ACCEPTED, ids=[c[0] for c in ACCEPTED])
def test_files_careful_readers_accept(tmp_path, name, content):
    path = tmp_path / name
    path.write_bytes(content)
    points, polys, lines, verts = _geometry(load(path))
    np.testing.assert_allclose(points, BASE_GEOMETRY[0], atol=1e-7)
    assert (polys, lines, verts) == BASE_GEOMETRY[1:]


def test_obj_polygons_lines_and_points(tmp_path):
    path = tmp_path / "mixed.obj"
    path.write_bytes(b"v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0.5 1.5 0\nv 0 1 0\n"
                     b"f 1 2 3 4 5\nl 1 3 -1\np 2 4\n")
    points, polys, lines, verts = _geometry(load(path))
    assert len(points) == 5
    assert (polys, lines, verts) == ([5, 0, 1, 2, 3, 4], [3, 0, 2, 4], [2, 1, 3])


def test_ply_colours_and_alpha(tmp_path):
    path = tmp_path / "rgba.ply"
    props = XYZ + [("uchar", "red"), ("uchar", "green"), ("uchar", "blue"), ("uchar", "alpha")]
    path.write_bytes(ply("ascii", props, [(*p, 1, 2, 3, 4 + i) for i, p in enumerate(SQUARE)], TRIS))
    data = load(path)
    colours = data.GetPointData().GetScalars()
    assert colours.GetName() == "RGBA"
    assert vtk_to_numpy(colours).tolist() == [[1, 2, 3, 4 + i] for i in range(4)]


# Triangle strips as MeshLab and the old scanning tools store them: lists of vertex indices with -1
# between strips, the triangles turning in alternating order along each strip. Vertex 2i is
# (i, 0, 0), 2i + 1 is (i, 1, 0); every triangle below faces -z.
STRIP_TRIANGLES = [(0, 1, 2), (2, 1, 3), (4, 5, 6), (6, 5, 7)]
STRIP_CASES = [
    ("tristrips_binary.ply", STRIP_TRIANGLES + [(2, 3, 4), (4, 3, 5)]),
    ("tristrips_ascii.ply", STRIP_TRIANGLES),   # one strip joined by repeated points
]


def triangles(data):
    ids = cells(data.GetPolys())
    out = []
    while ids:
        assert ids[0] == 3
        out.append(tuple(ids[1:4]))
        ids = ids[4:]
    return out


@pytest.mark.parametrize("name, expected", STRIP_CASES, ids=[c[0] for c in STRIP_CASES])
def test_triangle_strips_are_drawn_as_their_triangles(tmp_path, name, expected):
    path = tmp_path / name
    path.write_bytes(fixture(name))
    data = load(path)
    assert triangles(data) == expected
    points = vtk_to_numpy(data.GetPoints().GetData())
    for a, b, c in expected:
        assert np.cross(points[b] - points[a], points[c] - points[a])[2] < 0, (a, b, c)


def test_strips_beside_coloured_faces(tmp_path):
    # Faces keep their colours; the strips' triangles follow them, white, so each cell has one.
    content = ply("ascii", XYZ, [(i // 2, i % 2, 0.0) for i in range(6)], [([0, 2, 1], [9, 8, 7])],
                  face_props=[("uchar", "red"), ("uchar", "green"), ("uchar", "blue")])
    content = content.replace(b"end_header\n", b"element tristrips 1\nproperty list int int vertex_indices\n"
                                               b"end_header\n") + b"7 2 3 4 -1 1 1 0\n"
    path = tmp_path / "mixed.ply"
    path.write_bytes(content)
    data = load(path)
    assert triangles(data) == [(0, 2, 1), (2, 3, 4)]
    colours = vtk_to_numpy(data.GetCellData().GetArray("RGB")).tolist()
    assert colours == [[9, 8, 7], [255, 255, 255]]


ZERO_FORMS = ["-0", "-0.0", "-0e0", "-.0", "-0.", "-1e-60", "0", "+0", "0.0"]


def _zero_files():
    ply_text = ("ply\nformat ascii 1.0\nelement vertex %d\nproperty float x\nproperty float y\n"
                "property double z\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n"
                % len(ZERO_FORMS))
    ply_text += "".join(f"{form} {k} {form}\n" for k, form in enumerate(ZERO_FORMS))
    ply_text += f"{len(ZERO_FORMS)} " + " ".join(map(str, range(len(ZERO_FORMS)))) + "\n"
    obj = "".join(f"v {form} {k} {form}\n" for k, form in enumerate(ZERO_FORMS))
    obj += "f " + " ".join(str(k + 1) for k in range(len(ZERO_FORMS))) + "\n"
    stl = "solid zeros\n"
    for t in range(0, len(ZERO_FORMS), 3):
        stl += "facet normal 0 0 1\nouter loop\n"
        stl += "".join(f"vertex {f} {t + k} {f}\n" for k, f in enumerate(ZERO_FORMS[t:t + 3]))
        stl += "endloop\nendfacet\n"
    stl += "endsolid zeros\n"
    return [("zeros.ply", ply_text), ("zeros.obj", obj), ("zeros.stl", stl)]


@pytest.mark.parametrize("name, text", _zero_files(), ids=[c[0] for c in _zero_files()])
def test_signed_zero_is_kept_as_vtk_keeps_it(tmp_path, name, text):
    path = tmp_path / name
    path.write_text(text)
    reader = _READERS[path.suffix]()
    reader.SetFileName(str(path))
    reader.Update()
    expected = vtk_to_numpy(reader.GetOutput().GetPoints().GetData())
    got = vtk_to_numpy(load(path).GetPoints().GetData())
    np.testing.assert_array_equal(got, expected)
    np.testing.assert_array_equal(np.signbit(got), np.signbit(expected))
    assert np.signbit(got[:, 0]).sum() == 6   # the six negative forms


# Bytes that are no text, in a token a message quotes: escaped, so that the message still names
# the file, the line and the fault. Valid UTF-8 stays as it is.
ODD_BYTES = [
    ("type.ply", BASE_PLY.replace(b"property float y", b"property flo\xe9t y"),
     r"line 6: unknown property type 'flo\xe9t'"),
    ("nul-format.ply", BASE_PLY.replace(b"format ascii", b"format asc\0ii"), r"line 2: unknown format 'asc\x00ii'"),
    ("body.ply", BASE_PLY.replace(b"1 2 0\n", b"1 tw\xff 0\n"), r"line 13: 'tw\xff' is not a number"),
    ("element.ply", ply("binary_little_endian", XYZ, SQUARE, TRIS).replace(
        b"end_header", b"element sc\xe4n 99\nproperty double t\nend_header"),
     r"element 'sc\xe4n' declares 99 entries, more than the rest of the file can hold"),
    ("list.ply", BASE_PLY.replace(b"end_header", b"element \x1b[2J 1\nproperty list uchar int k\nend_header")
     + b"-1\n", r"line 19: \x1b[2J 0 lists -1 values in 'k'"),
    ("index.obj", BASE_OBJ.replace(b"f 1 3 4", b"f 1 3 \xff"), r"line 6: bad index '\xff'"),
    ("utf8.obj", BASE_OBJ.replace(b"v 1 2 0", "v 1 2 é".encode()), "line 3: 'é' is not a number"),
    ("long.obj", BASE_OBJ.replace(b"v 1 2 0", "v 1 2 ".encode() + "é".encode() * 30),
     "line 3: '" + "é" * 20 + "...' is not a number"),
    ("long-cut.obj", BASE_OBJ.replace(b"v 1 2 0", b"v 1 2 " + b"ab" + b"\xe2\x82\xac" * 20),
     "line 3: 'ab" + "€" * 12 + "...' is not a number"),
    ("vertex.stl", stl_ascii(CUBE_TRIS).replace(b"vertex 1 0 0", b"vertex 1 \xc3 0", 1),
     r"line 5: '\xc3' is not a number"),
    ("keyword.stl", stl_ascii(CUBE_TRIS).replace(b"outer loop", b"\xef\xbb\xbfouter loop", 1),
     "line 3: expected 'outer loop', found '\ufeffouter'"),
    # Python's own decoding with backslashreplace as the judge of what is a character.
    *[(f"bytes-{i}.obj", BASE_OBJ.replace(b"v 1 2 0", b"v 1 2 " + token),
       f"line 3: '{token.decode('utf-8', 'backslashreplace')}' is not a number")
      for i, token in enumerate([b"\xed\xa0\x80", b"\xc0\xaf", b"\xe0\x80\xaf", b"\xf4\x90\x80\x80",
                                 b"\xf8\x88\x80\x80\x80", b"\xe2\x82x", b"\x80\xbf", b"\xf0\x9f\x98\x80",
                                 b"\xef\xbf\xbf\xf4\x8f\xbf\xbf", b"\xdf\xbf\xe0\xa0\x80"])],
]


@pytest.mark.parametrize("name, content, message", ODD_BYTES, ids=[c[0] for c in ODD_BYTES])
def test_messages_escape_bytes_that_are_no_text(tmp_path, name, content, message):
    path = tmp_path / name
    path.write_bytes(content)
    with pytest.raises(ValueError) as info:
        load(path)
    assert str(info.value) == f"Corrupt mesh file '{path}': {message}"


# Really broken files: ValueError naming the file and the fault.
BROKEN = [
    ("index-out-of-range.ply", BASE_PLY.replace(b"3 0 2 3", b"3 0 2 4"), "line 16: face 1 names vertex 4 of 4"),
    ("index-out-of-range-binary.ply", ply("binary_little_endian", XYZ, SQUARE, [([0, 1, 2], []), ([0, 2, 4], [])]),
     "': face 1 names vertex 4 of 4"),
    ("strip-index.ply", fixture("tristrips_ascii.ply").replace(b"6 7\n", b"6 8\n"),
     "line 19: tristrips 0 names vertex 8 of 8"),
    ("strip-negative.ply", fixture("tristrips_ascii.ply").replace(b"3 3", b"3 -2"),
     "line 19: tristrips 0 names vertex -2 of 8"),
    ("strips-without-indices.ply", fixture("tristrips_ascii.ply").replace(b"vertex_indices", b"corners"),
     "triangle strips without a 'vertex_indices' or 'vertex_index' list"),
    ("count-beyond-data.ply", ply("binary_little_endian", XYZ, SQUARE, TRIS)[:-3],
     "'face' declares 2 entries but the file ends in entry 1"),
    ("list-beyond-data.ply", ply("binary_little_endian", XYZ, SQUARE, TRIS, count="uint").replace(
        b"\x03\x00\x00\x00\x00\x00\x00\x00\x02", b"\xff\xff\xff\x7f\x00\x00\x00\x00\x02"),
     "the file ends in entry 1"),
    ("not-a-number.ply", BASE_PLY.replace(b"1 2 0\n", b"1 two 0\n"), "line 13: 'two' is not a number"),
    ("not-an-index.ply", BASE_PLY.replace(b"3 0 1 2", b"3 0 1.5 2"), "'1.5' is not a vertex index"),
    ("crlf-not-a-number.ply", BASE_PLY.replace(b"1 2 0\n", b"1 two 0\n").replace(b"\n", b"\r\n"),
     "line 13: 'two' is not a number"),
    ("misspelt-keyword.ply", BASE_PLY.replace(b"property float y", b"propety float y"),
     "line 6: unknown header keyword 'propety'"),
    ("unknown-type.ply", BASE_PLY.replace(b"property float y", b"property flaot y"),
     "line 6: unknown property type 'flaot'"),
    ("no-header-end.ply", b"ply\r\nformat ascii 1.0\r\nelement vertex 1\r\n",
     "the header has no 'end_header' line"),
    ("not-ply.ply", b"PLY\nformat ascii 1.0\n", "not a PLY file"),
    ("no-vertices.ply", ply("ascii", XYZ, [], []), "no vertices"),
    ("no-faces.ply", ply("ascii", XYZ, SQUARE, []), "holds no geometry"),
    ("infinite.ply", BASE_PLY.replace(b"1 2 0\n", b"1 inf 0\n"), "line 13: vertex 2 has a coordinate that is not a finite"),
    ("index-out-of-range.obj", BASE_OBJ.replace(b"f 1 3 4", b"f 1 3 5"), "line 6: vertex index 5 outside 1..4"),
    ("relative-before-start.obj", BASE_OBJ.replace(b"f 1 3 4", b"f -1 -2 -5"),
     "line 6: vertex index -5 outside the 4 vertices read so far"),
    ("zero-index.obj", BASE_OBJ.replace(b"f 1 3 4", b"f 0 1 2"), "vertex index 0"),
    ("not-a-number.obj", BASE_OBJ.replace(b"v 1 2 0", b"v 1 two 0"), "line 3: 'two' is not a number"),
    ("not-an-index.obj", BASE_OBJ.replace(b"f 1 3 4", b"f 1 3 four"), "line 6: bad index 'four'"),
    ("two-corners.obj", BASE_OBJ.replace(b"f 1 3 4", b"f 1 3"), "'f' needs at least 3 vertices"),
    ("comments-only.obj", b"# nothing\r\n", "no vertices"),
    ("vertices-only.obj", b"v 0 0 0\nv 1 0 0\n", "holds no geometry"),
    ("ascii-not-a-number.stl", stl_ascii(CUBE_TRIS).replace(b"vertex 1 0 0", b"vertex 1 O 0", 1),
     "line 5: 'O' is not a number"),
    ("ascii-four-corners.stl", stl_ascii(CUBE_TRIS).replace(b"endloop", b"vertex 0 0 0\nendloop", 1),
     "a facet with more than 3 vertices"),
    ("ascii-cut.stl", stl_ascii(CUBE_TRIS)[:-40], "the file ends inside a facet"),
    ("count-beyond-data.stl", stl_binary(CUBE_TRIS, declared=9), "declares 9 triangles but holds 8"),
    ("nan-ascii.stl", stl_ascii(CUBE_TRIS).replace(b"vertex 1 0 0", b"vertex 1 nan 0", 1),
     "line 5: triangle 0 has a coordinate that is not a finite number"),
    ("nan.stl", stl_binary([[(0, 0, 0), (1, float("nan"), 0), (0, 1, 0)]]),
     "triangle 0 has a coordinate that is not a finite number"),
    ("all-degenerate.stl", stl_binary([[(0, 0, 0), (0, 0, 0), (0, 1, 0)]]), "holds no geometry"),
]


@pytest.mark.parametrize("name, content, message", BROKEN, ids=[c[0] for c in BROKEN])
def test_broken_files_say_what_is_wrong(tmp_path, name, content, message):
    path = tmp_path / name
    path.write_bytes(content)
    with pytest.raises(ValueError) as info:
        load(path)
    assert str(path) in str(info.value)
    assert message in str(info.value)
    assert "unknown header line" not in str(info.value)


def test_larger_stl_merges_points_as_vtk_does(tmp_path):
    # Enough points for the merging table to grow several times; shared corners, -0 next to 0,
    # repeated triangles and degenerate ones.
    rng = np.random.default_rng(3)
    grid = rng.integers(-20, 20, size=(40, 40, 3)).astype(np.float32) / 8
    grid[::3, ::2, 0] = -0.0
    triangles = []
    for i in range(39):
        for j in range(39):
            a, b, c, d = grid[i, j], grid[i, j + 1], grid[i + 1, j + 1], grid[i + 1, j]
            triangles += [[a, b, c], [a, c, d]]
    triangles += triangles[:50] + [[grid[0, 0], grid[0, 0], grid[1, 1]]]
    path = tmp_path / "grid.stl"
    path.write_bytes(stl_binary([[tuple(map(float, v)) for v in tri] for tri in triangles]))
    reader = vtkSTLReader()
    reader.SetFileName(str(path))
    reader.Update()
    expected, got = reader.GetOutput(), load(path)
    np.testing.assert_array_equal(vtk_to_numpy(got.GetPoints().GetData()),
                                  vtk_to_numpy(expected.GetPoints().GetData()))
    assert cells(got.GetPolys()) == cells(expected.GetPolys())
