"""Custom items: shapes and regions attached as nodes, their model written and read back."""

import os

import numpy as np
import pytest
from google.protobuf import json_format

from harlix.api import dynamics_pb2, item_pb2
from pelmora.constants import RESOURCE_PATH
from pelmora.dynamics import _Chain
from pelmora.item import CustomItem
from pelmora.material import Material
from pelmora.pose import Pose
from pelmora.shape import Box, Mesh, Obstacle, Sphere, Surface
from pelmora.task import TaskRegion
from test_shape import TallCrate, Tinted

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
FIXTURE_MESHES = os.path.join(REPO, "tests", "fixtures", "models", "meshes")
DESK_MESH = os.path.join(RESOURCE_PATH, "desk_description", "meshes", "leg.ply")


def matrix(element):
    m = element._getActor().GetUserMatrix()
    return np.array([[m.GetElement(r, c) for c in range(4)] for r in range(4)])


def walk(node, pose=None):
    """Places every element hanging below node's base link, node standing at pose."""
    _Chain._updateVisualElementsRecursive(link=node._chain._getBaseLink(),
                                          base_pose=pose or Pose())


def shape_matrices(node):
    """World matrices of every surface and obstacle element of node and of its children, sorted
    so that two ways of building the same shapes compare equal."""
    out = []
    for child in [node] + list(node._getChildren()):
        for link_element in child._getVisualGroup().elements():
            if type(link_element).__name__ in ("VisualSurface", "VisualObstacle"):
                out.append((type(link_element).__name__, matrix(link_element).round(9).tolist()))
    return sorted(out)


def pose_tuple(pb):
    return ([pb.position.x, pb.position.y, pb.position.z],
            [pb.orientation.x, pb.orientation.y, pb.orientation.z])


# --- custom items ----------------------------------------------------------------------------------


def test_new_custom_item_has_one_empty_body():
    tray = CustomItem(name="tray")
    assert tray.type() == "CustomItem"
    base = tray._chain._getBaseLink()
    assert base.name() == "tray-body"
    assert tray._chain.dofs() == 0
    assert [type(e).__name__ for e in base.getVisualElements()] == ["VisualCoordinate"]
    model = tray._getModel()
    assert isinstance(model, item_pb2.CustomItem)
    assert model.ByteSize() == 0
    assert tray._task_regions == {} and tray._obstacles == [] and tray._surfaces == []


def table_item():
    """A custom item assembled the way the item table loader does: shapes with their own pose,
    nodes placed by a base pose of their own, and a region."""
    tray = CustomItem(name="tray")
    tray.setBasePose(pose=Pose(position=[1.0, 0.0, 0.5], orientation=[0, 0, 0.3]))
    sphere = Obstacle(primitive=Sphere(radius=0.05),
                      pose=Pose(position=[0.1, 0.0, 0.0], orientation=[0.2, 0, 0]))
    box = Obstacle(primitive=Box(x=0.1, y=0.2, z=0.3))
    box.setBasePose(pose=Pose(position=[0.0, 0.2, 0.1], orientation=[0, 0.4, 0]))
    surface = Surface(mesh=Mesh(filename=DESK_MESH, scale=1.0),
                      pose=Pose(position=[0.0, 0.0, 0.2], orientation=[0, 0, 1.0]),
                      material=Material(base_rgb=[0.1, 0.2, 0.3]))
    surface.setBasePose(pose=Pose(position=[-0.3, 0.0, 0.0], orientation=[0.5, 0, 0]))
    region = TaskRegion(name="drop", pose=Pose(position=[0.2, 0.2, 0.0]),
                        min_position=[0, 0, 0], max_position=[0.2, 0.1, 0.05])
    tray.addObstacle(obstacle=sphere)
    tray.addSurface(surface=surface)
    tray.addObstacle(obstacle=box)
    tray.addTaskRegion(task_region=region)
    return tray, (sphere, box, surface, region)


def test_attached_nodes_hang_below_the_item_body():
    tray, (sphere, box, surface, region) = table_item()
    assert tray._getChildren() == [sphere, surface, box, region]
    assert tray._obstacles == [sphere, box] and tray._surfaces == [surface]
    assert tray._task_regions == {"drop": region}
    base = tray._chain._getBaseLink()
    assert [c.name() for c in base.children()] == ["Obstacle", "Surface", "Obstacle", "drop-body"]
    assert str(tray) == ("'tray' (type=CustomItem)\n  'Obstacle' (type=Obstacle)\n"
                         "  'Surface' (type=Surface)\n  'Obstacle' (type=Obstacle)\n"
                         "  'drop' (type=TaskRegion)\n")


def test_regions_of_one_name_keep_the_last_in_the_model_and_both_as_children():
    tray = CustomItem(name="tray")
    first = TaskRegion(name="a", max_position=[1, 1, 1])
    second = TaskRegion(name="a", max_position=[2, 2, 2])
    tray.addTaskRegion(task_region=first)
    tray.addTaskRegion(task_region=second)
    assert tray._task_regions == {"a": second}
    assert tray._getChildren() == [first, second]
    model = tray._getModel()
    assert list(model.task_regions) == ["a"]
    assert model.task_regions["a"].max.linear.x == 2


def test_model_writes_attached_shapes_at_their_composed_place_and_reload_keeps_them():
    tray, (sphere, box, surface, region) = table_item()
    model = tray._getModel()
    assert len(model.obstacles) == 2 and len(model.surfaces) == 1
    assert model.obstacles[0].primitive.sphere.radius == 0.05
    assert model.obstacles[1].primitive.box.size.y == pytest.approx(0.2)
    assert model.surfaces[0].mesh.filename == DESK_MESH
    # Each written pose is the node's base pose composed with the shape's pose.
    for written, node in ((model.obstacles[0], sphere), (model.obstacles[1], box),
                          (model.surfaces[0], surface)):
        expected = node.getBasePose() @ node.pose
        np.testing.assert_allclose(pose_tuple(written.pose),
                                   (expected.position(), expected.orientation()), atol=1e-12)
    assert list(model.task_regions) == ["drop"]

    # Through the JSON text of a project file and back into a new item.
    text = json_format.MessageToJson(model)
    again = CustomItem(name="tray")
    again._setModel(model=json_format.Parse(text, item_pb2.CustomItem()))
    again.setBasePose(pose=tray.getBasePose())
    assert json_format.MessageToDict(again._getModel()) == json_format.MessageToDict(model)

    # Drawn at the same places: the reloaded shapes are the item's own, the region a child.
    walk(tray, Pose(position=[0.0, 0.0, 1.0]))
    walk(again, Pose(position=[0.0, 0.0, 1.0]))
    tray.showObstacles(show=True)
    again.showObstacles(show=True)
    assert shape_matrices(again) == shape_matrices(tray)
    body = again._chain._getBaseLink().getBody()
    assert len(body.getVisualObstacles()) == 2 and len(body.getVisualSurfaces()) == 1
    assert [c.name() for c in again._getChildren()] == ["drop"]


def test_set_model_reads_shapes_and_regions_and_leaves_the_message():
    model = item_pb2.CustomItem()
    for name in ("cube.stl", "cube.ply"):
        surface = model.surfaces.add()
        surface.mesh.filename = os.path.join(FIXTURE_MESHES, name)
    model.obstacles.add().primitive.sphere.radius = 0.5
    model.task_regions["a"].CopyFrom(TaskRegion(name="x", max_position=[1, 0, 0])._getModel())
    model.task_regions["b"].CopyFrom(TaskRegion(name="y", pose=Pose(position=[0, 0, 2]))._getModel())
    before = model.SerializeToString()

    tray = CustomItem(name="tray")
    for _ in range(2):  # every call starts from a reset: the shapes are there once
        assert tray._setModel(model=model) is None
    assert model.SerializeToString() == before
    body = tray._chain._getBaseLink().getBody()
    assert [s.mesh.filename for s in body._getModel().surfaces] == [
        s.mesh.filename for s in model.surfaces]
    assert len(body.getVisualObstacles()) == 1
    assert list(tray._task_regions) == ["a", "b"]
    assert tray._task_regions["b"].getBasePose().position()[2] == 2.0
    again = tray._getModel()
    assert again == model


def test_reset_builds_a_new_body_and_forgets_the_attached_nodes():
    tray, nodes = table_item()
    old_base = tray._chain._getBaseLink()
    assert tray._resetItem() is None
    assert tray._chain._getBaseLink() is not old_base
    assert tray._task_regions == {} and tray._obstacles == [] and tray._surfaces == []
    assert tray._getChildren() == list(nodes[:1]) + [nodes[2], nodes[1], nodes[3]]
    assert tray._getModel().ByteSize() == 0


def test_show_switches_reach_the_attached_nodes():
    tray, (sphere, box, surface, region) = table_item()
    elements = lambda node, kind: [e for e in node._getVisualGroup().elements()
                                   if type(e).__name__ == kind]
    region_box = elements(region, "VisualObstacle")[0]
    tray.showObstacles(show=False)
    assert not region_box._getActor().GetVisibility()
    tray.showObstacles(show=True)
    for node in (sphere, box, region):
        assert all(e._getActor().GetVisibility() for e in elements(node, "VisualObstacle"))
    assert all(e._getActor().GetVisibility() for e in elements(surface, "VisualSurface"))
    tray.showSurfaces(show=0)
    assert not any(e._getActor().GetVisibility() for e in elements(surface, "VisualSurface"))


def test_custom_item_naming_a_missing_mesh_fails_to_read_its_model():
    model = item_pb2.CustomItem()
    model.surfaces.add().mesh.filename = "/nonexistent/mesh.stl"
    with pytest.raises(AssertionError):
        CustomItem(name="c")._setModel(model=model)


@pytest.mark.parametrize("make, argument", [
    (lambda: CustomItem(name=None), "name"),
    (lambda: CustomItem(name=type("Text", (str,), {})("tray")), "name"),
])
def test_wrong_argument_types_are_refused(make, argument):
    with pytest.raises(TypeError, match=f"'{argument}'"):
        make()


def test_the_adds_take_nodes_of_any_kind_and_write_only_shapes_of_their_own_kind():
    item = CustomItem(name="c")
    sphere, plate, region = Obstacle(primitive=Sphere()), Surface(), CustomItem(name="r")
    item.addSurface(surface=sphere)
    item.addObstacle(obstacle=plate)
    model = item._getModel()
    assert len(model.surfaces) == len(model.obstacles) == 0
    item.addTaskRegion(task_region=region)
    assert item._surfaces == [sphere] and item._obstacles == [plate]
    assert item._task_regions == {"r": region}
    assert item._getChildren() == [sphere, plate, region]
    with pytest.raises(TypeError, match="task region 'r' is a CustomItem"):
        item._getModel()


def test_state_is_the_base_pose_and_the_model_leaves_it_out():
    tray, _ = table_item()
    state = tray._getState()
    assert isinstance(state, item_pb2.ItemState)
    np.testing.assert_allclose(pose_tuple(state.base_pose), ([1.0, 0.0, 0.5], [0, 0, 0.3]))
    other = CustomItem(name="other")
    other._setState(state=state)
    np.testing.assert_allclose(other.getBasePose().orientation(), [0, 0, 0.3])
    assert "base_pose" not in json_format.MessageToJson(tray._getModel())


@pytest.mark.parametrize("content", [
    b"solid x\nfacet normal 0 0 1\nouter loop\nvertex 0 0",
    b"\x00" * 80 + b"\x02\x00\x00\x00" + b"\x00" * 50,
], ids=["cut-ascii", "binary-count-beyond-file"])
def test_custom_item_naming_a_corrupt_mesh_raises_an_error_naming_it(tmp_path, content):
    mesh = tmp_path / "broken.stl"
    mesh.write_bytes(content)
    model = item_pb2.CustomItem()
    model.surfaces.add().mesh.filename = str(mesh)
    with pytest.raises(ValueError, match="broken.stl"):
        CustomItem(name="c")._setModel(model=model)


_DEEP_NESTING = r"""
import sys, threading
from pelmora.item import CustomItem
from pelmora.shape import Obstacle, Sphere

items = [CustomItem(name=f"i{k}") for k in range(int(sys.argv[1]))]
for parent, child in zip(items, items[1:]):
    parent._addChild(child=child, interface_link_name=parent.name() + "-body")
leaf = Obstacle(primitive=Sphere())
items[-1].addObstacle(obstacle=leaf)
result = []

def switch():
    items[0].showObstacles(show=True)
    result.append(leaf._getVisualGroup().elements()[-1]._getActor().GetVisibility())

threading.stack_size(256 * 1024)  # small native stack: a recursion per level would overflow it
worker = threading.Thread(target=switch)
worker.start()
worker.join()
print(result)
"""


def test_switches_pass_through_deeply_nested_items_without_exhausting_the_stack():
    import subprocess
    import sys

    from conftest import PYTHON_TREE

    env = dict(os.environ, PYTHONPATH=PYTHON_TREE)
    run = subprocess.run([sys.executable, "-c", _DEEP_NESTING, "4000"], env=env,
                         capture_output=True, text=True, timeout=600)
    assert run.returncode == 0, run.stderr[-2000:]
    assert run.stdout.strip() == "[1]"


# --- shapes changed from a script are written as they stand ---------------------------------------


def reassign(node, **attributes):
    for name, value in attributes.items():
        setattr(node, name, value)
    return node


@pytest.mark.parametrize("make, field", [
    (lambda: TallCrate(Box()), "obstacles"),
    (lambda: Tinted(), "surfaces"),
    (lambda: reassign(Obstacle(Box()), primitive=Sphere(0.5)), "obstacles"),
    (lambda: reassign(Obstacle(Box()), pose=Pose(position=[1, 2, 3])), "obstacles"),
    (lambda: reassign(Surface(), mesh=Mesh(filename=DESK_MESH, scale=2.0)), "surfaces"),
    (lambda: reassign(Surface(), pose=Pose(position=[0, 0, 2], orientation=[0, 0.5, 0])),
     "surfaces"),
    (lambda: reassign(Surface(), material=Material(base_rgb=[1.0, 0.0, 0.0])), "surfaces"),
    (lambda: reassign(TallCrate(Box()), primitive=Box(0.1, 0.2, 0.3)), "obstacles"),
])
def test_item_model_writes_what_the_shape_node_itself_gives(make, field):
    shape = make()
    tray = CustomItem(name="tray")
    getattr(tray, "addSurface" if field == "surfaces" else "addObstacle")(shape)
    (written,) = getattr(tray._getModel(), field)
    assert written == shape._getModel()


# A value the core cannot hold fails the item's model with a TypeError naming the attribute; an
# object that is no record of ours is kept and asked for its own _getModel, as the node asks it.
@pytest.mark.parametrize("attribute, value, error, match", [
    ("pose", 3.0, TypeError, "pose"), ("pose", None, TypeError, "pose"),
    ("mesh", "cube.stl", AttributeError, "_getModel"), ("mesh", Mesh(3), TypeError, "mesh"),
    ("material", [1, 0, 0], AttributeError, "_getModel")])
def test_shape_attribute_the_model_cannot_hold_fails_the_item_model_until_mended(
        attribute, value, error, match):
    surface = Surface(pose=Pose(position=[0, 0, 1]))
    good = getattr(surface, attribute)
    tray = CustomItem(name="tray")
    tray.addSurface(surface=surface)
    setattr(surface, attribute, value)          # taken, as any attribute
    assert getattr(surface, attribute) is value
    with pytest.raises(Exception):
        surface._getModel()
    with pytest.raises(error, match=match):
        tray._getModel()
    setattr(surface, attribute, good)
    assert tray._getModel().surfaces[0] == surface._getModel()


class QuietItem(CustomItem):
    """Keeps its obstacles hidden and its surfaces shown, whatever its parent asks."""

    def showObstacles(self, show):
        super().showObstacles(show=False)

    def showSurfaces(self, show):
        super().showSurfaces(show=True)


@pytest.mark.parametrize("switch, kind, asked", [("showObstacles", "VisualObstacle", True),
                                                 ("showSurfaces", "VisualSurface", False)])
def test_a_nested_item_of_a_script_class_gets_its_own_switch(switch, kind, asked):
    outer = CustomItem(name="outer")
    inner = QuietItem(name="inner")
    outer._addChild(child=inner, interface_link_name="outer-body")
    crate = Obstacle(Box(0.1, 0.1, 0.1))
    leg = Surface(Mesh(DESK_MESH))
    inner.addObstacle(obstacle=crate)
    inner.addSurface(surface=leg)
    getattr(outer, switch)(show=asked)
    shown = [e._getActor().GetVisibility() for node in (crate, leg)
             for e in node._getVisualGroup().elements() if type(e).__name__ == kind]
    assert shown == [not asked]


class _KeepsResetMessage(CustomItem):
    def _resetItem(self):
        super()._resetItem()
        self.reset_message = self._chain._getModel()


class _GivesOwnMessage(CustomItem):
    def _resetItem(self):
        super()._resetItem()
        self.reset_message = dynamics_pb2.Chain()
        self.reset_message.bodies.add(name="own-body").obstacles.add().primitive.box.size.x = 2.0
        self._chain._setModel(model=self.reset_message)


@pytest.mark.parametrize("cls, before", [(_KeepsResetMessage, 0), (_GivesOwnMessage, 1)])
def test_set_model_extends_the_reset_message_itself_and_hands_it_to_the_chain(cls, before):
    model = item_pb2.CustomItem()
    model.surfaces.add().mesh.filename = os.path.join(FIXTURE_MESHES, "cube.stl")
    model.obstacles.add().primitive.sphere.radius = 0.5
    tray = cls("tray")
    tray._setModel(model=model)
    held = tray._chain._getModel()
    assert held is tray.reset_message
    assert list(held.bodies[0].surfaces) == list(model.surfaces)
    assert list(held.bodies[0].obstacles)[before:] == list(model.obstacles)
    body = tray._chain._getBaseLink().getBody()
    assert body._getModel() is held.bodies[0]
    assert (len(body.getVisualSurfaces()), len(body.getVisualObstacles())) == (1, before + 1)


class _ItemChainProperty(CustomItem):
    recorder = None

    @property
    def _chain(self):
        return type(self).recorder

    @_chain.setter
    def _chain(self, chain):
        self.__dict__["assigned"] = chain


def test_custom_item_works_through_the_chain_its_class_defines():
    from test_node import RecordingChain
    recorder = RecordingChain()
    calls = lambda: [c[0] for c in recorder.calls if not c[0].startswith("show")]
    tray = type("Tray", (_ItemChainProperty,), {"recorder": recorder})("tray")
    assert calls() == ["_setModel"] and recorder._getBaseLink().name() == "tray-body"
    assert type(tray.__dict__["assigned"]) is _Chain

    model = item_pb2.CustomItem()
    model.obstacles.add().primitive.sphere.radius = 0.5
    recorder.calls.clear()
    tray._setModel(model=model)
    assert calls() == ["_setModel", "_getModel", "_setModel"]
    given = [c[2]["model"] for c in recorder.calls if c[0] == "_setModel"][-1]
    assert given is recorder._getModel()
    assert len(recorder._getBaseLink().getBody().getVisualObstacles()) == 1

    recorder.calls.clear()
    assert list(tray._getModel().obstacles) == list(model.obstacles)
    sphere = Obstacle(primitive=Sphere(radius=0.1))
    tray.addObstacle(obstacle=sphere)
    tray.showObstacles(show=True)
    assert [c[0] for c in recorder.calls] == ["_getModel", "_getBaseLink", "_findLink",
                                                "showObstacles"]
    assert sphere._chain._getBaseLink().parent() is recorder._getBaseLink()
