"""The item table loader: custom items and the shapes and regions attached to them from a CSV file."""

import os
import shutil
import sys

import numpy as np
import pytest

from pelmora.item import CustomItem
from pelmora.node import Node
from pelmora.shape import Box, Capsule, Cylinder, Mesh, Sphere
from pelmora.workspace import Workspace

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MODELS = os.path.join(REPO, "tests", "fixtures", "models")
CUBE = os.path.join(MODELS, "meshes", "cube.stl")

HEADER = ("Type,Name,Parent,PosX,PosY,PosZ,RotXX,RotXY,RotXZ,RotYX,RotYY,RotYZ,RotZX,RotZY,RotZZ,"
          "SizeX,SizeY,SizeZ,Radius,Height,Filename,Scale,Red,Green,Blue")
IDENTITY = "1,0,0,0,1,0,0,0,1"
QUARTER_Z = "0,-1,0,1,0,0,0,0,1"
MIRRORED = "-1,0,0,0,1,0,0,0,1"


def row(kind="", name="", parent="", pos="0,0,0", rot=IDENTITY, size=",,", radius="", height="",
        filename="", scale="", rgb=",,"):
    return ",".join([kind, name, parent, pos, rot, size, radius, height, filename, scale, rgb])


def write(tmp_path, *rows, header=HEADER, name="items.csv"):
    path = tmp_path / name
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text("\n".join([header, *rows]) + "\n")
    return str(path)


def load(ws, file, **kwargs):
    ws.loadPelmoraTableCsv(filename=file, **kwargs)


def obstacles_shown(item):
    return [e._getActor().GetVisibility() for o in item._obstacles
            for e in o._getVisualGroup().elements() if type(e).__name__ == "VisualObstacle"]


@pytest.fixture
def meshes(tmp_path):
    folder = tmp_path / "meshes"
    folder.mkdir()
    shutil.copy(CUBE, folder / "part.STL")
    return str(folder)


def test_header_only_builds_and_prints_nothing(tmp_path, capsys):
    ws = Workspace()
    load(ws, write(tmp_path))
    assert len(ws.getItems()) == 0 and capsys.readouterr().out == ""


def test_custom_item_rows_place_items_and_print_nothing(tmp_path, capsys):
    ws = Workspace()
    load(ws, write(tmp_path, row("CustomItem", "a", pos="1,0,0"),
                   row("CustomItem", "b", pos="0,2,0", rot=QUARTER_Z)))
    assert capsys.readouterr().out == ""
    a, b = ws.getItem("a"), ws.getItem("b")
    assert type(a) is CustomItem and list(ws.getItems()) == ["a", "b"]
    np.testing.assert_allclose(a.getBasePose().position(), [1, 0, 0])
    np.testing.assert_allclose(a.getBasePose().rotation(), np.eye(3), atol=1e-12)
    # the first column is the placed frame's x axis: it points along the origin's y axis
    np.testing.assert_allclose(b.getBasePose().rotation()[:, 0], [0, 1, 0], atol=1e-12)
    assert a._chain._getBaseLink().parent() is ws._getOriginLink()
    assert a.getBasePose() is not b.getBasePose()


def test_every_row_kind_is_built_attached_and_printed_in_file_order(tmp_path, meshes, capsys):
    ws = Workspace()
    file = write(tmp_path,
                 row("Box", parent="tray", pos="0.1,0,0", size="0.1,0.2,0.3"),
                 row("CustomItem", "tray", pos="1,1,0"),
                 row("Sphere", parent="tray", radius="0.05"),
                 row("Cylinder", parent="tray", radius="0.02", height="0.3"),
                 row("Capsule", parent="tray", radius="0.03", height="0.4", rot=QUARTER_Z),
                 row("Mesh", parent="tray", filename="C:\\cad\\part.STL", scale="0.001",
                     rgb="255,0,0.5"),
                 row("TaskRegion", "drop", "tray", pos="0,0,0.2"))
    load(ws, file, path=meshes)
    assert capsys.readouterr().out.splitlines() == [
        "Adding Box to Item", "Adding Sphere to Item", "Adding Cylinder to Item",
        "Adding Capsule to Item", "Adding Mesh to Item", "Adding TaskRegion to Item"]
    tray = ws.getItem("tray")
    assert [o.primitive for o in tray._obstacles] == [
        Box(x=0.1, y=0.2, z=0.3), Sphere(radius=0.05), Cylinder(radius=0.02, height=0.3),
        Capsule(radius=0.03, height=0.4)]
    assert [o.name() for o in tray._obstacles] == ["Obstacle"] * 4
    np.testing.assert_allclose(tray._obstacles[0].pose.position(), [0.1, 0, 0])
    np.testing.assert_allclose(tray._obstacles[3].pose.rotation()[:, 0], [0, 1, 0], atol=1e-12)
    (surface,) = tray._surfaces
    assert surface.mesh == Mesh(filename=os.path.join(meshes, "part.STL"), scale=0.001)
    assert list(surface.material.base_rgb) == [255, 0, 0.5]
    assert list(tray._task_regions) == ["drop"] and len(ws.getTaskRegions()) == 0
    region = tray._task_regions["drop"]
    np.testing.assert_allclose(region.getBasePose().position(), [0, 0, 0.2])
    assert region._getModel().max.linear.x == 0
    assert [c.type() for c in tray._getChildren()] == [
        "Obstacle"] * 4 + ["Surface", "TaskRegion"]
    assert all(obstacles_shown(tray))


@pytest.mark.parametrize("kind", ["box", " Box", "Unknown", ""])
def test_other_kinds_attach_nothing_but_still_need_their_parent(tmp_path, capsys, kind):
    ws = Workspace()
    load(ws, write(tmp_path, row("CustomItem", "tray"), row(kind, parent="tray", size="1,1,1")))
    assert capsys.readouterr().out == "" and ws.getItem("tray")._getChildren() == []
    with pytest.raises(KeyError, match="nobody"):
        load(ws, write(tmp_path, row(kind, parent="nobody"), name="other.csv"))
    with pytest.raises(ValueError, match="row 0"):
        load(ws, write(tmp_path, row(kind, parent="tray", rot=MIRRORED), name="third.csv"))


def test_same_name_twice_keeps_the_later_item_and_attaches_to_it(tmp_path, capsys):
    ws = Workspace()
    load(ws, write(tmp_path, row("CustomItem", "tray", pos="1,0,0"),
                   row("CustomItem", "tray", pos="2,0,0"),
                   row("Sphere", parent="tray", radius="0.1")))
    tray = ws.getItem("tray")
    assert tray.getBasePose().position()[0] == 2 and len(tray._obstacles) == 1
    assert len(ws._getOriginLink().children()) == 2


def test_rows_attach_to_items_held_before_and_their_obstacles_stay_hidden(tmp_path, capsys):
    ws = Workspace()
    before = CustomItem(name="old")
    ws.addItem(before)
    load(ws, write(tmp_path, row("Box", parent="old", size="1,1,1"),
                   row("CustomItem", "new"), row("Box", parent="new", size="1,1,1")))
    assert obstacles_shown(before) == [False]
    assert obstacles_shown(ws.getItem("new")) == [True]


def test_loading_twice_builds_everything_again(tmp_path, capsys):
    ws = Workspace()
    file = write(tmp_path, row("CustomItem", "tray"), row("Box", parent="tray", size="1,1,1"))
    load(ws, file)
    first = ws.getItem("tray")
    load(ws, file)
    assert ws.getItem("tray") is not first and len(ws.getItem("tray")._obstacles) == 1


def test_table_and_meshes_resolve_from_the_working_directory(tmp_path, monkeypatch, capsys):
    monkeypatch.chdir(tmp_path)
    shutil.copy(CUBE, tmp_path / "part.stl")
    write(tmp_path, row("CustomItem", "tray"),
          row("Mesh", parent="tray", filename="meshes/sub/part.stl", scale="1", rgb="0,1,0"),
          name="tables/cell.csv")
    ws = Workspace()
    load(ws, "tables/cell.csv")
    assert ws.getItem("tray")._surfaces[0].mesh.filename == os.path.join(".", "part.stl")


def test_progress_lines_go_nowhere_without_standard_output(tmp_path, monkeypatch):
    # as print does when the interpreter has no standard output (pythonw, a detached daemon)
    monkeypatch.setattr(sys, "stdout", None)
    ws = Workspace()
    load(ws, write(tmp_path, row("CustomItem", "tray"), row("Box", parent="tray", size="1,1,1")))
    assert len(ws.getItem("tray")._obstacles) == 1


def test_columns_in_any_order_and_only_the_needed_ones(tmp_path):
    ws = Workspace()
    header = "Extra,RotZZ,RotZY,RotZX,RotYZ,RotYY,RotYX,RotXZ,RotXY,RotXX,PosZ,PosY,PosX,Name,Type"
    load(ws, write(tmp_path, "x,1,0,0,0,1,0,0,0,1,0,0,3,tray,CustomItem", header=header))
    assert ws.getItem("tray").getBasePose().position()[0] == 3


# --- refusals ------------------------------------------------------------------------------------


@pytest.mark.parametrize("kwargs, argument", [
    (dict(filename=None), "filename"),
    (dict(filename=b"items.csv"), "filename"),
    (dict(filename="items.csv", path=None), "path"),
    (dict(filename="items.csv", path=type("S", (str,), {})(".")), "path"),
])
def test_arguments_must_be_exactly_text(kwargs, argument):
    with pytest.raises(TypeError, match=f"'{argument}' must be str"):
        Workspace().loadPelmoraTableCsv(**kwargs)


def test_missing_file_and_missing_type_column(tmp_path):
    ws = Workspace()
    with pytest.raises(FileNotFoundError):
        load(ws, "absent.csv", path=str(tmp_path))
    with pytest.raises(KeyError, match="Type"):
        load(ws, write(tmp_path, "CustomItem,tray", header="Kind,Name"))
    assert len(ws.getItems()) == 0


def marker_desk(ws):
    ws.addItem(Node(name="desk", mesh_file_path=MODELS, file=os.path.join(MODELS, "two_links.pmo")))


SCALED = "1.001,0,0,0,1.001,0,0,0,1.001"


# A row's error is what the operation the row reaches raises (the getter, a constructor, the
# rotation, a message field), in its words; only a matrix that is no rotation, which would be taken
# for another rotation, is refused by the loader itself, naming the row.
@pytest.mark.parametrize("rows, error, match, printed", [
    ([row("CustomItem", "")], TypeError, "^argument 'name' must be str, not float$", []),
    ([row("CustomItem", "tray", pos="x,0,0")], TypeError, "^must be real number, not str$", []),
    ([row("CustomItem", "tray", rot=MIRRORED)], ValueError,
     "^item table row 0: .*not a rotation matrix", []),
    ([row("CustomItem", "tray", rot="1,0,0,0,1,0,0,0,")], np.linalg.LinAlgError,
     "^Array must not contain infs or NaNs$", []),
    ([row("CustomItem", "tray", rot="1,0,0,0,1,0,0,0,a")], ValueError,
     "^could not convert string to float: 'a'$", []),
    ([row("CustomItem", "tray", rot="1,0,0,0,2,0,0,0,1")], ValueError,
     "^item table row 0: .*not a rotation matrix", []),
    ([row("CustomItem", "tray", rot=SCALED)], ValueError, "^no unit eigenvector", []),
    ([row("Box", parent="", size="1,1,1")], TypeError, "^argument 'name' must be str, not float$",
     []),
    ([row("Box", parent="ghost", size="1,1,1")], KeyError, "^'ghost'$", []),
    ([row("Box", parent="desk", size="1,1,1")], AttributeError,
     "^'Node' object has no attribute 'addObstacle'$", ["Adding Box to Item"]),
    ([row("CustomItem", "tray"), row("Box", parent="tray", rot=MIRRORED)], ValueError,
     "^item table row 1: ", []),
    ([row("CustomItem", "tray"), row("Sphere", parent="tray", radius="0.1", rot=SCALED)],
     ValueError, "^no unit eigenvector", []),
    ([row("CustomItem", "tray"), row("Sphere", parent="tray", radius="x")], TypeError,
     "^'x' has type str, but expected one of: int, float$", ["Adding Sphere to Item"]),
    ([row("CustomItem", "tray"), row("Mesh", parent="tray", scale="1", rgb="1,1,1")],
     AttributeError, "^Filename must be text, not float$", ["Adding Mesh to Item"]),
    ([row("CustomItem", "tray"), row("Mesh", parent="tray", filename="none.stl", scale="1",
                                     rgb="1,1,1")], AssertionError, "^$", ["Adding Mesh to Item"]),
    ([row("CustomItem", "tray"), row("TaskRegion", "", "tray")], TypeError,
     "^argument 'name' must be str, not float$", ["Adding TaskRegion to Item"]),
])
def test_refused_rows(tmp_path, capsys, rows, error, match, printed):
    ws = Workspace()
    marker_desk(ws)
    with pytest.raises(error, match=match):
        load(ws, write(tmp_path, *rows), path=str(tmp_path))
    assert capsys.readouterr().out.splitlines() == printed


def test_rotation_cells_read_as_text_are_taken_by_their_numbers(tmp_path):
    ws = Workspace()
    with pytest.raises(ValueError, match="could not convert string to float: 'a'"):
        load(ws, write(tmp_path, row("CustomItem", "tray", rot=QUARTER_Z),
                       row("Box", parent="tray", rot="a,0,0,0,1,0,0,0,1", size="1,1,1")))
    tray = ws.getItem("tray")  # its RotXX, "0" in a column read as text, was taken as 0
    assert np.allclose(tray.getBasePose().rotation(), [[0, -1, 0], [1, 0, 0], [0, 0, 1]])


def test_missing_needed_column_fails_at_its_row(tmp_path, capsys):
    ws = Workspace()
    header = "Type,Name,Parent,PosX,PosY,PosZ,RotXX,RotXY,RotXZ,RotYX,RotYY,RotYZ,RotZX,RotZY,RotZZ"
    with pytest.raises(KeyError, match="Radius"):
        load(ws, write(tmp_path, "CustomItem,tray,,0,0,0," + IDENTITY,
                       "Sphere,,tray,0,0,0," + IDENTITY, header=header))
    # what came before the failing row stays done; its obstacles stay hidden
    assert list(ws.getItems()) == ["tray"]


def test_mirrored_row_is_refused_before_anything_of_it_is_built(tmp_path, capsys):
    ws = Workspace()
    with pytest.raises(ValueError, match="row 1.*not a rotation"):
        load(ws, write(tmp_path, row("CustomItem", "a"), row("CustomItem", "b", rot=MIRRORED),
                       row("CustomItem", "c")))
    assert list(ws.getItems()) == ["a"]
    assert len(ws._getOriginLink().children()) == 1
