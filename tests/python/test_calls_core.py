"""Every call that an operation of poses, conversions, behaviours, visual elements and kinematic
chains makes on its own object or on an object it holds reaches a script subclass's override.

CALLS is the table: one row per call, with where it comes from. Each row's scenario builds script
subclasses whose listed operations record themselves and defer to the base, triggers the caller
and returns the recorded names; the test compares them with the row's calls, in order. Where the
caller uses an override's result, the scenario checks that too (returns after asserting)."""

import os
from typing import Callable, List, NamedTuple, Optional

import numpy as np
import pytest

from harlix.api import dynamics_pb2, execution_pb2, material_pb2, math_pb2, shape_pb2
from google.protobuf import json_format
from vtkmodules.vtkFiltersSources import vtkCubeSource, vtkSphereSource
from vtkmodules.vtkRenderingCore import vtkActor

from pelmora import behavior, conversions, visual
from pelmora.dynamics import _Body, _Chain, _Joint, _Link
from pelmora.pose import Pose

from test_visual import OBJ, PLY, STL  # one triangle in every mesh format


def recording(base, calls, *names, label=None, results=None, passing=False):
    """A script subclass of base whose operations `names` append their name (prefixed by label)
    to calls and then do what the base does, or return results[name] where given. passing: the
    name goes with how the arguments came (the count by position, the keywords sorted)."""
    results = results or {}
    namespace = {}
    for name in names:
        def op(self, *args, _name=name, **kwargs):
            tag = f"{label}.{_name}" if label else _name
            calls.append((tag, len(args), tuple(sorted(kwargs))) if passing else tag)
            if _name in results:
                return results[_name]
            return getattr(super(cls, self), _name)(*args, **kwargs)
        namespace[name] = op
    cls = type(f"Recording{base.__name__}", (base,), namespace)
    return cls


def pose_args(calls, label, *names):
    return recording(Pose, calls, *(names or ("rotation", "position")), label=label)


def mesh_folder(tmp_path):
    for name, text in [("m.stl", STL), ("m.obj", OBJ), ("m.ply", PLY)]:
        (tmp_path / name).write_text(text)
    return str(tmp_path)


# --- subsystem 1: poses and conversions -----------------------------------------------------------

def pose_constructor(calls, tmp_path):
    P = recording(Pose, calls, "setPosition", "setOrientation")
    p = P([1, 2, 3], [0, 0, 0.5])
    assert p.position().tolist() == [1, 2, 3] and p.orientation().tolist() == [0, 0, 0.5]
    calls.clear()
    Q = recording(Pose, calls, "setPosition", "setOrientation", results={"setPosition": None})
    assert Q([1, 2, 3]).position().tolist() == [0, 0, 0]  # the override decides what is stored
    return calls


def pose_compose(calls, tmp_path):
    a = pose_args(calls, "a")([1, 0, 0], [0, 0, np.pi / 2])
    b = pose_args(calls, "b")([1, 0, 0])
    ab = a @ b
    assert type(ab) is Pose
    np.testing.assert_allclose(ab.position(), [1, 1, 0], atol=1e-12)
    moved = recording(Pose, [], "position", results={"position": np.array([0.0, 5.0, 0.0])})()
    np.testing.assert_allclose((Pose([1, 0, 0]) @ moved).position(), [1, 5, 0])
    np.testing.assert_allclose((moved @ Pose([1, 0, 0])).position(), [1, 5, 0])
    return calls


def pose_inverse(calls, tmp_path):
    p = pose_args(calls, "p")([1, 2, 3])
    np.testing.assert_allclose(p.inverse().position(), [-1, -2, -3])
    return calls


def pose_rotation(calls, tmp_path):
    P = recording(Pose, calls, "orientation", results={"orientation": np.array([0, 0, np.pi])})
    np.testing.assert_allclose(P().rotation(), np.diag([-1.0, -1.0, 1.0]), atol=1e-12)
    return calls


def pose_to_message(calls, tmp_path):
    p = pose_args(calls, "u", "position", "orientation")([1, 2, 3], [0, 0, 1])
    message = conversions._pose3ToPb(p)
    assert (message.position.x, message.orientation.z) == (1, 1)
    return calls


def written_pose(holder, place, write, read):
    """A pose whose getters answer other values than it stores, placed in holder by place; the
    message that write() makes must carry the getters' values (read(message) -> Pose3)."""
    def scenario(calls, tmp_path):
        P = recording(Pose, calls, "position", "orientation", label="pose",
                      results={"position": np.array([4.0, 5.0, 6.0]),
                               "orientation": np.array([0.0, 0.0, 0.5])})
        thing = holder()
        place(thing, P([1, 2, 3]))
        calls.clear()
        message = read(write(thing))
        assert (message.position.x, message.position.z, message.orientation.z) == (4, 6, 0.5)
        return calls
    return scenario


def _set_base(thing, pose):
    thing.setBasePose(pose)


def _desk():
    from pelmora.item import Desk
    return Desk("desk")


def _robot():
    from pelmora.robot import KinovaGen3Robot7d
    return KinovaGen3Robot7d("arm")


def _camera():
    from pelmora.camera import RealsenseD435i
    return RealsenseD435i("cam")


def _region():
    from pelmora.task import TaskRegion
    return TaskRegion("zone")


def _item_with(kind):
    """A custom item and, given a pose, the shape it carries at that pose."""
    from pelmora.item import CustomItem
    from pelmora.shape import Box, Obstacle, Surface

    def place(item, pose):
        if kind == "surface":
            item.addSurface(Surface(pose=pose))
        else:
            item.addObstacle(Obstacle(primitive=Box(), pose=pose))
    return (lambda: CustomItem("tray")), place


def _shape(kind):
    from pelmora.shape import Box, Obstacle, Surface
    make = {"surface": lambda pose: Surface(pose=pose),
            "obstacle": lambda pose: Obstacle(primitive=Box(), pose=pose)}[kind]
    box = {}
    return (lambda: box), (lambda holder, pose: box.update(node=make(pose)))


POSE_MESSAGES = [
    ("Desk._getState", _desk, _set_base, lambda t: t._getState(), lambda m: m.base_pose),
    ("KinovaGen3Robot7d._getState", _robot, _set_base, lambda t: t._getState(),
     lambda m: m.base_pose),
    ("RealsenseD435i._getState", _camera, _set_base, lambda t: t._getState(),
     lambda m: m.base_pose),
    ("TaskRegion._getModel", _region, _set_base, lambda t: t._getModel(), lambda m: m.pose),
    ("CustomItem._getModel (surface)", *_item_with("surface"), lambda t: t._getModel(),
     lambda m: m.surfaces[0].pose),
    ("CustomItem._getModel (obstacle)", *_item_with("obstacle"), lambda t: t._getModel(),
     lambda m: m.obstacles[0].pose),
    ("Surface._getModel", *_shape("surface"), lambda t: t["node"]._getModel(), lambda m: m.pose),
    ("Obstacle._getModel", *_shape("obstacle"), lambda t: t["node"]._getModel(), lambda m: m.pose),
]


# --- subsystem 2: behaviours --------------------------------------------------------------------

def step_text(calls, tmp_path):
    S = recording(behavior.InitializePerception, calls, "_str", "name", "type")
    assert str(S("x")) == "'x' (type=RecordingInitializePerception)\n"
    return calls


def step_child_text(calls, tmp_path):
    S = recording(behavior.InitializePerception, calls, "_str",
                  results={"_str": "  child line\n"})
    seq = behavior.SequenceRoutine("seq")
    seq.addBehavior(S("c"))
    assert str(seq) == "'seq' (type=SequenceRoutine)\n  child line\n"
    return calls


def repeat_set_behavior(calls, tmp_path):
    R = recording(behavior.RepeatRoutine, calls, "_addChild")
    r = R("r")
    r.setBehavior(behavior.ShutdownPerception("s"))
    assert [c.name() for c in r._behaviors()] == ["s"]
    return calls


def repeat_set_behavior_by_truth(calls, tmp_path):
    F = type("F", (behavior.ShutdownController,),
             {"__bool__": lambda self: calls.append("child.__bool__") or False})
    r = behavior.RepeatRoutine("r")
    r.setBehavior(F("f"))  # a step that tests false is ignored, as none is
    assert r._behaviors() == []
    return calls


def sequence_add_behavior(calls, tmp_path):
    S = recording(behavior.SequenceRoutine, calls, "_addChild")
    s = S("s")
    s.addBehavior(behavior.ShutdownPerception("a"))
    s.addBehavior(None)  # adds nothing, calls nothing
    assert [c.name() for c in s._behaviors()] == ["a"]
    return calls


def repeat_set_model(calls, tmp_path):
    R = recording(behavior.RepeatRoutine, calls, "setBehavior", "_addChild")
    message = behavior.RepeatRoutine("m", 4)
    message.setBehavior(behavior.StopRecordingData("stop"))
    r = R("r")
    r._setModel(message._getModel())
    assert r._repetitions == 4 and [c.name() for c in r._behaviors()] == ["stop"]
    return calls


def sequence_set_model(calls, tmp_path):
    S = recording(behavior.SequenceRoutine, calls, "_clearChildren", "_addChild")
    source = behavior.SequenceRoutine("m")
    source.addBehavior(behavior.StopRecordingData("one"))
    source.addBehavior(behavior.ShutdownController("two"))
    s = S("s")
    s._setModel(source._getModel())
    assert [c.name() for c in s._behaviors()] == ["one", "two"]
    return calls


def repeat_get_model(calls, tmp_path):
    R = recording(behavior.RepeatRoutine, calls, "_behaviors",
                  results={"_behaviors": [behavior.ShutdownController("only")]})
    model = R("r", 3)._getModel()
    assert model.repetitions == 3 and model.behavior.name == "only"
    assert model.behavior.HasField("shutdown_controller")
    return calls


def to_model_names_first(calls, tmp_path):
    S = recording(behavior.ShutdownController, calls, "name", "_getModel")
    with pytest.raises(TypeError, match="Unsupported behavior"):
        behavior.Behavior._ToModel(S("x"))
    return calls


# --- subsystem 3: visual elements ---------------------------------------------------------------

def element_set_pose(base, make):
    def scenario(calls, tmp_path):
        E = recording(base, calls, "_setPose")
        e = make(E)
        assert e.setPose(pose=Pose([1, 2, 3])) is None
        np.testing.assert_allclose(e._getActor().GetMatrix().GetElement(0, 3), 1.0)
        return calls
    return scenario


def element_place_reads_pose(calls, tmp_path):
    P = recording(Pose, calls, "position", "orientation", label="pose",
                  results={"position": np.array([4.0, 0.0, 0.0])})
    e = visual.VisualObstacle()
    e._setPose(pose=P([1, 0, 0]))
    assert e._getActor().GetMatrix().GetElement(0, 3) == pytest.approx(4.0)
    return calls


def offset_set_pose(cls):
    def scenario(calls, tmp_path):
        placed = []
        E = recording(cls, calls, "_setPose")
        P = recording(Pose, calls, "__matmul__", label="pose")
        e = E()
        calls.clear()
        original = E._setPose

        def keep(self, pose):
            placed.append(pose)
            return original(self, pose=pose)
        E._setPose = keep
        e.setPose(pose=P([1, 2, 3]))
        assert len(placed) == 1 and placed[0].position().tolist() == [1, 2, 3]
        return calls
    return scenario


SURFACE_OPS = ("_createMesh", "_loadStl", "_loadObj", "_loadPly", "_setShapeSource",
               "_setMaterial", "setPose", "_setPose")


def surface_set_model(extension):
    def scenario(calls, tmp_path):
        folder = mesh_folder(tmp_path)
        S = recording(visual.VisualSurface, calls, *SURFACE_OPS)
        s = S()
        s._setModel(model=shape_pb2.Surface(mesh=shape_pb2.Mesh(filename="package://m" + extension)),
                    mesh_file_path=folder)
        assert s._getBounds() == pytest.approx([0.0, 1.0, 0.0, 2.0, 0.0, 3.0])
        return calls
    return scenario


def surface_set_model_without_mesh(calls, tmp_path):
    S = recording(visual.VisualSurface, calls, *SURFACE_OPS)
    s = S()
    s._setModel(model=shape_pb2.Surface(pose=math_pb2.Pose3(position=math_pb2.Vector3(x=2))),
                mesh_file_path=str(tmp_path))
    assert s._getActor().GetMatrix().GetElement(0, 3) == pytest.approx(2.0)
    return calls


def surface_mark_through_element(calls, tmp_path):
    folder = mesh_folder(tmp_path)

    class Marked(visual.VisualSurface):
        @property
        def PACKAGE_PREFIX(self):
            calls.append("PACKAGE_PREFIX")
            return "pkg://"
    s = Marked()
    s._setModel(model=shape_pb2.Surface(mesh=shape_pb2.Mesh(filename="pkg://m.stl")),
                mesh_file_path=folder)
    assert s._getBounds() == pytest.approx([0.0, 1.0, 0.0, 2.0, 0.0, 3.0])
    return calls


def surface_reader_is_the_source(calls, tmp_path):
    folder = mesh_folder(tmp_path)
    sphere = vtkSphereSource()
    sphere.SetRadius(5.0)
    S = recording(visual.VisualSurface, calls, "_loadStl", "_setShapeSource",
                  results={"_loadStl": sphere})
    s = S()
    s._createMesh(filename=os.path.join(folder, "m.stl"), scale=0.0)
    assert s._getBounds()[1] == pytest.approx(5.0, rel=0.05)  # a sphere, not the triangle
    return calls


def obstacle_constructor(calls, tmp_path):
    seen = []
    O = recording(visual.VisualObstacle, calls, "_setBasicProperties")
    original = O._setBasicProperties

    def keep(self, color_rgb, opacity):
        seen.append((color_rgb, opacity))
        return original(self, color_rgb=color_rgb, opacity=opacity)
    O._setBasicProperties = keep
    o = O()
    assert seen == [([1, 0, 0], 0.2)]
    assert o._getActor().GetProperty().GetOpacity() == pytest.approx(0.2)
    return ["_setBasicProperties"] if seen else []


PRIMITIVES = {
    "box": (shape_pb2.Primitive(box=shape_pb2.Box(size=math_pb2.Vector3(x=1, y=2, z=3))),
            "_createBox", [-0.5, 0.5, -1.0, 1.0, -1.5, 1.5]),
    "sphere": (shape_pb2.Primitive(sphere=shape_pb2.Sphere(radius=1)), "_createSphere", None),
    "cylinder": (shape_pb2.Primitive(cylinder=shape_pb2.Cylinder(radius=1, height=2)),
                 "_createCylinder", None),
    "capsule": (shape_pb2.Primitive(capsule=shape_pb2.Capsule(radius=0.1, height=1)),
                "_createCapsule", None),
}


def obstacle_set_model(kind):
    def scenario(calls, tmp_path):
        primitive, _, bounds = PRIMITIVES[kind]
        O = recording(visual.VisualObstacle, calls, "_createBox", "_createSphere",
                      "_createCylinder", "_createCapsule", "_setShapeSource", "setPose",
                      "_setPose")
        o = O()
        o._setModel(model=shape_pb2.Obstacle(primitive=primitive))
        if bounds:
            assert o._getBounds() == pytest.approx(bounds, abs=1e-6)
        return calls
    return scenario


def bounding_box_constructor(calls, tmp_path):
    B = recording(visual.VisualBoundingBox, calls, "_setShapeSource", "_getActor")
    box = B()
    assert box._actor.GetProperty().GetLineWidth() == 2
    return calls


def live_constructor(cls):
    def scenario(calls, tmp_path):
        actor = vtkActor()
        E = recording(cls, calls, "_getActor", results={"_getActor": actor})
        E()
        assert actor.GetMapper() is not None  # the override's actor was drawn and styled
        assert actor.GetProperty().GetColor() != (1.0, 1.0, 1.0)
        return calls
    return scenario


def group_update(calls, tmp_path):
    G = recording(visual.VisualGroup, calls, "getBounds", results={"getBounds": [0, 1, 2, 3, 4, 5]})
    g = G(elements=[])
    g.update()
    assert g._bbox._getBounds() == pytest.approx([0, 1, 2, 3, 4, 5])
    return calls


def group_bounds(calls, tmp_path):
    E = recording(visual.VisualObstacle, calls, "_getBounds", label="element",
                  results={"_getBounds": [0, 1, 0, 1, 0, 1]})
    assert visual.VisualGroup(elements=[E()]).getBounds() == [0, 1, 0, 1, 0, 1]
    return calls


# --- subsystem 4: kinematic chains --------------------------------------------------------------

def rotary(name="j", parent="a", child="b"):
    return dynamics_pb2.Joint(name=name, dof=dynamics_pb2.ROTARY_1DOF, parent=parent, child=child,
                              axis=math_pb2.Vector3(z=1))


def two_links():
    return dynamics_pb2.Chain(bodies=[dynamics_pb2.Body(name="a"), dynamics_pb2.Body(name="b")],
                              joints=[rotary()])


def joint_set_model(calls, tmp_path):
    J = recording(_Joint, calls, "dofs", results={"dofs": 3})
    j = J()
    j._setModel(model=rotary())
    assert j.getPositions().tolist() == [0.0, 0.0, 0.0]
    return calls


def joint_pose(calls, tmp_path):
    P = recording(Pose, calls, "__matmul__", label="base")
    j = _Joint()
    j.setBasePose(pose=P([1, 2, 3]))
    assert j.pose().position().tolist() == [1, 2, 3]
    return calls


def link_named_by_body(calls, tmp_path):
    B = recording(_Body, calls, "name", label="body", results={"name": "from script"})
    assert _Link(body=B()).name() == "from script"
    return calls


def link_relative_pose(calls, tmp_path):
    J = recording(_Joint, calls, "pose", label="joint", results={"pose": Pose([0, 0, 7])})
    link = _Link()
    link.setJoint(joint=J())
    assert link.getRelativePose().position().tolist() == [0, 0, 7]
    return calls


def link_visual_elements(calls, tmp_path):
    obstacle = visual.VisualObstacle()
    B = recording(_Body, calls, "getVisualElements", label="body",
                  results={"getVisualElements": [obstacle]})
    link = _Link()
    link.setBody(body=B())
    elements = link.getVisualElements()
    assert len(elements) == 2 and elements[1] is obstacle
    return calls


def link_set_visual_poses(calls, tmp_path):
    obstacle = visual.VisualObstacle()
    E = recording(visual.VisualObstacle, calls, "setPose", label="element")
    element = E()
    L = recording(_Link, calls, "getRelativePose", "getVisualElements",
                  results={"getRelativePose": Pose([1, 0, 0]), "getVisualElements": [element]})
    L()._setVisualPoses(base_pose=Pose([0, 2, 0]))
    assert element._getActor().GetMatrix().GetElement(1, 3) == pytest.approx(2.0)
    assert element._getActor().GetMatrix().GetElement(0, 3) == pytest.approx(1.0)
    del obstacle
    return calls


def chain_walk(calls, tmp_path):
    L = recording(_Link, calls, "_setVisualPoses", "getRelativePose", "children")
    root = L()
    _Chain._updateVisualElementsRecursive(link=root, base_pose=Pose())
    return calls


def chain_walk_reaches_script_children(calls, tmp_path):
    L = recording(_Link, calls, "_setVisualPoses", "getRelativePose", "children", label="child")
    root = _Link(name="root")
    child = L()
    root.addChild(link=child)
    _Chain._updateVisualElementsRecursive(link=root, base_pose=Pose())
    return calls


def frame_at(link):
    matrix = link.getVisualCoordinate()._getActor().GetMatrix()
    return [matrix.GetElement(i, 3) for i in range(3)]


def chain_walk_reaches_script_parts_below(calls, tmp_path):
    """Two plain links, then a script's joint, body and link, then a plain link again."""
    obstacle = visual.VisualObstacle()
    J = recording(_Joint, calls, "pose", label="joint", results={"pose": Pose([0, 0, 7])})
    B = recording(_Body, calls, "getVisualElements", label="body",
                  results={"getVisualElements": [obstacle]})
    L = recording(_Link, calls, "_setVisualPoses", "getRelativePose", "children", label="link")
    root, middle, jointed, bodied, below = (_Link(name=n) for n in "rmjbl")
    scripted = L(name="s")
    root.addChild(link=middle)
    for child in (jointed, bodied, scripted):
        middle.addChild(link=child)
    scripted.addChild(link=below)
    jointed.setJoint(joint=J())
    bodied.setBody(body=B())
    below.setJoint(joint=_Joint())
    below.getJoint().setBasePose(pose=Pose([1, 0, 0]))
    _Chain._updateVisualElementsRecursive(link=root, base_pose=Pose([0, 2, 0]))
    assert frame_at(jointed) == pytest.approx([0, 2, 7])
    assert obstacle._getActor().GetMatrix().GetElement(1, 3) == pytest.approx(2)
    assert frame_at(below) == pytest.approx([1, 2, 0])
    return calls


def chain_walk_composes_a_script_base_pose(calls, tmp_path):
    """A joint below ours whose base pose is a script's Pose: the walk composes through it."""
    P = recording(Pose, calls, "__matmul__", label="base")
    root, below = _Link(name="root"), _Link(name="below")
    root.addChild(link=below)
    _Chain._updateVisualElementsRecursive(link=root, base_pose=Pose())  # kept order: plain
    below.getJoint().setBasePose(pose=P([5, 0, 0]))
    _Chain._updateVisualElementsRecursive(link=root, base_pose=Pose())
    assert frame_at(below) == pytest.approx([5, 0, 0])
    return calls


def viewer_walk_reaches_script_links(calls, tmp_path):
    from pelmora.project import Project
    from pelmora.viewer import WorkspaceViewer
    from pelmora.workspace import Workspace
    L = recording(_Link, calls, "_setVisualPoses", "getRelativePose", "children", label="link")
    workspace = Workspace()
    link = L(name="s")
    workspace._getOriginLink().addChild(link=link)
    project = Project()
    project.setWorkspace(workspace)
    viewer = WorkspaceViewer(size=(32, 24))
    viewer.setProject(project=project)
    viewer.render()
    return calls


def chain_root_through_script_parent(calls, tmp_path):
    P = recording(_Link, calls, "parent", label="parent")
    top, script_parent = _Link(name="top"), P(name="p")
    c = _Chain()
    c._setModel(model=two_links())
    c._getBaseLink().setParent(link=script_parent)
    script_parent.setParent(link=top)
    assert c._getRootLink() is top
    return calls


def chain_print_reaches_script_links(calls, tmp_path):
    P = recording(_Link, calls, "name", "children", label="parent")
    C = recording(_Link, calls, "parent", "name", "children", label="child")
    root = P(name="root")
    plain, script_child = _Link(name="plain"), C(name="c")
    root.addChild(link=plain)
    plain.addChild(link=script_child)
    _Chain._printLinkInfoRecursive(link=root)
    return calls


def chain_print(calls, tmp_path, capsys=None):
    L = recording(_Link, calls, "name", "parent", "children")
    _Chain._printLinkInfoRecursive(link=L())
    return calls


def one_obstacle_body(tmp_path):
    body = _Body()
    body._setModel(model=dynamics_pb2.Body(name="b", obstacles=[shape_pb2.Obstacle()]),
                   mesh_file_path=str(tmp_path))
    return body


def link_places_through_base_pose(calls, tmp_path):
    P = recording(Pose, calls, "__matmul__", label="base")
    link = _Link(body=one_obstacle_body(tmp_path))
    link._setVisualPoses(base_pose=P([0, 2, 0]))
    actor = link.getBody().getVisualObstacles()[0]._getActor()
    assert actor.GetMatrix().GetElement(1, 3) == pytest.approx(2.0)
    return calls


def walk_composes_through_base_pose(calls, tmp_path):
    P = recording(Pose, calls, "__matmul__", label="base")
    root = _Link(name="root")
    for name in ("a", "b"):
        root.addChild(link=_Link(name=name))
    _Chain._updateVisualElementsRecursive(link=root, base_pose=P([0, 0, 3]))
    frame = root.children()[1].getVisualCoordinate()._getActor()
    assert frame.GetMatrix().GetElement(2, 3) == pytest.approx(3.0)
    return calls


def chain_print_names_script_parent(calls, tmp_path):
    P = recording(_Link, calls, "name", label="parent", results={"name": "renamed"})
    parent = P(name="p")
    child = _Link(name="c")
    parent.addChild(link=child)
    _Chain._printLinkInfoRecursive(link=child)
    return calls


def chain_show_reaches_script_element(calls, tmp_path):
    E = recording(visual.VisualObstacle, calls, "show", label="element")
    element = E()
    B = recording(_Body, calls, "getVisualObstacles", label="body",
                  results={"getVisualObstacles": [element]})
    c = _Chain()
    c._setModel(model=two_links())
    c._findLink(name="b").setBody(body=B())
    calls.clear()
    c.showObstacles(show=True)
    assert element._getActor().GetVisibility()
    return calls


def chain_set_model(calls, tmp_path):
    C = recording(_Chain, calls, "_buildChain")
    c = C()
    c._setModel(model=two_links())
    assert c.dofs() == 1
    return calls


def chain_build(calls, tmp_path):
    shows = []
    C = recording(_Chain, calls, "showCoordinates", "showSurfaces", "showObstacles")
    for name in ("showCoordinates", "showSurfaces", "showObstacles"):
        original = getattr(C, name)

        def switch(self, show, link_names=[], _original=original, _name=name):
            shows.append((_name, show))
            return _original(self, show, link_names)
        setattr(C, name, switch)
    C()._setModel(model=two_links())
    assert shows == [("showCoordinates", False), ("showSurfaces", True),
                     ("showObstacles", False)]
    return [name for name, _ in shows]


def chain_load(calls, tmp_path):
    path = tmp_path / "two.pmo"
    path.write_text(json_format.MessageToJson(two_links()))
    C = recording(_Chain, calls, "_setModel")
    c = C()
    c.load(file=str(path))
    assert c.dofs() == 1
    return calls


def chain_set_positions(calls, tmp_path):
    C = recording(_Chain, calls, "dofs")
    c = C()
    c._setModel(model=two_links())
    calls.clear()
    c.setPositions(positions=[0.5])
    assert c.getPositions().tolist() == [0.5]
    return calls


def chain_set_positions_counts_by_dofs(calls, tmp_path):
    C = recording(_Chain, calls, "dofs", results={"dofs": 2})
    c = C()
    c._setModel(model=two_links())
    calls.clear()
    with pytest.raises(ValueError, match="Chain expected 2 positions, 1 were provided"):
        c.setPositions(positions=[0.5])
    c.setPositions(positions=[0.5, 0.25])  # the joints take their slices; the rest is unread
    assert c._findLink(name="b").getJoint().getPositions().tolist() == [0.5]
    return calls


def chain_group_with_script_body(calls, tmp_path):
    obstacle = visual.VisualObstacle()
    B = recording(_Body, calls, "getVisualElements", label="body",
                  results={"getVisualElements": [obstacle]})
    c = _Chain()
    c._setModel(model=two_links())
    c._findLink(name="b").setBody(body=B())
    assert c.getVisualGroup().elements()[-1] is obstacle
    return calls


def chain_show_with_script_body(switch, getter):
    def scenario(calls, tmp_path):
        element = visual.VisualObstacle()
        B = recording(_Body, calls, getter, label="body", results={getter: [element]})
        c = _Chain()
        c._setModel(model=two_links())
        c._findLink(name="b").setBody(body=B())
        getattr(c, switch)(show=False)
        assert not element._getActor().GetVisibility()
        getattr(c, switch)(show=True, link_names=["a"])  # a link of ours: the body is not asked
        return calls
    return scenario


class NamespaceSpy:
    """Stands for a module in the conversions' namespace: records each name taken from it."""

    def __init__(self, label, module, calls):
        self._label, self._module, self._calls = label, module, calls

    def __getattr__(self, name):
        self._calls.append(f"{self._label}.{name}")
        return getattr(self._module, name)


def through_namespace(function, u, *names):
    """A conversion called while its names in the module's namespace are script spies: modules
    record the names taken from them, functions and classes their calls."""
    def scenario(calls, tmp_path):
        originals = {name: getattr(conversions, name) for name in names}

        def spy(name, original):
            if isinstance(original, type(np)):
                return NamespaceSpy(name, original, calls)
            def call(*args, **kwargs):
                calls.append(name)
                return original(*args, **kwargs)
            return call

        for name, original in originals.items():
            setattr(conversions, name, spy(name, original))
        try:
            result = getattr(conversions, function)(u)
        finally:
            for name, original in originals.items():
                setattr(conversions, name, original)
        plain = getattr(conversions, function)(u)
        if isinstance(plain, np.ndarray) or isinstance(plain, float):
            np.testing.assert_allclose(result, plain)
        elif isinstance(plain, Pose):
            np.testing.assert_allclose(result.position(), plain.position())
        else:
            assert result == plain
        return calls
    return scenario


_POSE3 = math_pb2.Pose3(position=math_pb2.Vector3(x=1, y=2, z=3),
                        orientation=math_pb2.Vector3(z=0.5))
_SPATIAL3 = math_pb2.Spatial3(linear=math_pb2.Vector3(x=1), angular=math_pb2.Vector3(z=2))

# Each conversion takes the names it uses from the module's namespace at the call.
CONVERSION_NAMES = [
    ("rad2deg", np.pi, ["np"], ["np.rad2deg"]),
    ("deg2rad", [180, 90], ["np"], ["np.deg2rad"]),
    ("in2m", [39.3701], ["np"], ["np.array"]),
    ("m2in", 2, ["np"], ["np.array"]),
    ("_pbToVectorX", math_pb2.VectorX(q=[1, 2]), ["np"], ["np.array"]),
    ("_vectorxToPb", [1, 2], ["np", "math_pb2"], ["np.array", "math_pb2.VectorX"]),
    ("_pbToVector3", math_pb2.Vector3(x=1), ["np"], ["np.array"]),
    ("_vector3ToPb", (1, 2, 3), ["math_pb2"], ["math_pb2.Vector3"]),
    ("_pbToPose3", _POSE3, ["_pbToVector3", "Pose"], ["_pbToVector3", "_pbToVector3", "Pose"]),
    # a conversion the replaced one is reached through keeps taking its own names at its call
    ("_pbToPose3", _POSE3, ["np"], ["np.array", "np.array"]),
    ("_pose3ToPb", Pose([1, 2, 3], [0, 0, 0.5]), ["_vector3ToPb", "math_pb2"],
     ["_vector3ToPb", "math_pb2.Vector3", "_vector3ToPb", "math_pb2.Vector3",
      "math_pb2.Pose3"]),
    ("_pbToSpatial3", _SPATIAL3, ["_pbToVector3", "np"],
     ["_pbToVector3", "np.array", "_pbToVector3", "np.array", "np.concatenate"]),
    ("_spatial3ToPb", [1, 2, 3, 4, 5, 6], ["_vector3ToPb", "math_pb2"],
     ["_vector3ToPb", "math_pb2.Vector3", "_vector3ToPb", "math_pb2.Vector3",
      "math_pb2.Spatial3"]),
    ("_spatial3ToPb", [1, 2, 3, 4, 5, 6], ["math_pb2"],
     ["math_pb2.Vector3", "math_pb2.Vector3", "math_pb2.Spatial3"]),
    ("_pbToColorRgb", material_pb2.ColorRgb(red=1), ["np"], ["np.array"]),
    ("_colorRgbToPb", [1, 0, 0], ["material_pb2"], ["material_pb2.ColorRgb"]),
]


class Row(NamedTuple):
    caller: str
    calls: List[str]
    source: str
    scenario: Callable
    gap: Optional[str] = None  # a call not reached yet, and why


CALLS = [
    # subsystem 1
    Row("Pose.__init__", ["setPosition", "setOrientation"],
        "the constructor stores through setPosition, then setOrientation", pose_constructor),
    Row("Pose.__matmul__", ["a.rotation", "a.position", "b.rotation", "b.position"],
        "composition takes Ra, ta, Rb, tb in this order", pose_compose),
    Row("Pose.inverse", ["p.rotation", "p.position"],
        "the inverse transposes rotation() and moves by position()", pose_inverse),
    Row("Pose.rotation", ["orientation"],
        "the matrix comes from the angle and axis of orientation()", pose_rotation),
    Row("conversions._pose3ToPb", ["u.position", "u.orientation"],
        "a pose message is written from position() and orientation()", pose_to_message),
] + [
    Row(f"conversions.{function} ({', '.join(names)})", calls,
        "the conversion looks its names up in the module's namespace at the call",
        through_namespace(function, u, *names))
    for function, u, names, calls in CONVERSION_NAMES
] + [
    Row(caller, ["pose.position", "pose.orientation"],
        "a held pose is written through _pose3ToPb, so through its position() and orientation()",
        written_pose(holder, place, write, read))
    for caller, holder, place, write, read in POSE_MESSAGES
] + [
    # subsystem 2
    Row("Behavior.__str__", ["_str", "name", "type"],
        "the text form is _str(0) on the object, its line name() and type()", step_text),
    Row("Behavior._str (child)", ["_str"],
        "each child is listed by its own _str one level deeper", step_child_text),
    Row("RepeatRoutine.setBehavior", ["_addChild"],
        "the routine adds its child through _addChild", repeat_set_behavior),
    Row("RepeatRoutine.setBehavior (truth)", ["child.__bool__"],
        "the argument is tested by its truth value; a false one is ignored",
        repeat_set_behavior_by_truth),
    Row("SequenceRoutine.addBehavior", ["_addChild"],
        "the routine appends through _addChild; None adds nothing", sequence_add_behavior),
    Row("RepeatRoutine._setModel", ["setBehavior", "_addChild"],
        "the child read from the message goes to setBehavior", repeat_set_model),
    Row("SequenceRoutine._setModel", ["_clearChildren", "_addChild", "_addChild"],
        "the children are cleared with _clearChildren, then added with _addChild", sequence_set_model),
    Row("RepeatRoutine._getModel", ["_behaviors"],
        "the one child of the child list (_behaviors()) is written", repeat_get_model),
    Row("Behavior._ToModel", ["name"],
        "the step message is named by name() before the class is examined", to_model_names_first),
    # subsystem 3
    Row("VisualElement.setPose", ["_setPose"], "setPose places through the element's own _setPose",
        element_set_pose(visual.VisualElement, lambda E: E(actor=vtkActor()))),
    Row("VisualCoordinate.setPose", ["_setPose"], "frames inherit setPose",
        element_set_pose(visual.VisualCoordinate, lambda E: E())),
    Row("VisualBoundingBox.setPose", ["_setPose"], "boxes inherit setPose",
        element_set_pose(visual.VisualBoundingBox, lambda E: E())),
    Row("VisualTrajectory.setPose", ["_setPose"], "tubes inherit setPose",
        element_set_pose(visual.VisualTrajectory, lambda E: E())),
    Row("VisualPointcloud.setPose", ["_setPose"], "clouds inherit setPose",
        element_set_pose(visual.VisualPointcloud, lambda E: E())),
    Row("VisualElement._setPose", ["pose.position", "pose.orientation"],
        "the transform is made from the pose's position and orientation", element_place_reads_pose),
    Row("VisualSurface.setPose", ["pose.__matmul__", "_setPose"],
        "the given pose is composed with the offset, then placed with _setPose",
        offset_set_pose(visual.VisualSurface)),
    Row("VisualObstacle.setPose", ["pose.__matmul__", "_setPose"],
        "the given pose is composed with the offset, then placed with _setPose",
        offset_set_pose(visual.VisualObstacle)),
    Row("VisualSurface._setModel (.stl)",
        ["_createMesh", "_loadStl", "_setShapeSource", "_setMaterial", "setPose", "_setPose"],
        "the mesh through _createMesh, then _setMaterial, then setPose(Pose())",
        surface_set_model(".stl")),
    Row("VisualSurface._setModel (.obj)",
        ["_createMesh", "_loadObj", "_setShapeSource", "_setMaterial", "setPose", "_setPose"],
        "_createMesh reads .obj through _loadObj", surface_set_model(".obj")),
    Row("VisualSurface._setModel (.ply)",
        ["_createMesh", "_loadPly", "_setShapeSource", "_setMaterial", "setPose", "_setPose"],
        "_createMesh reads .ply through _loadPly", surface_set_model(".ply")),
    Row("VisualSurface._setModel (no mesh)", ["_setMaterial", "setPose", "_setPose"],
        "without a file name no mesh is made; the material and setPose(Pose()) all the same",
        surface_set_model_without_mesh),
    Row("VisualSurface._setModel (mark)", ["PACKAGE_PREFIX"],
        "the mark removed from the file name is read through the element",
        surface_mark_through_element),
    Row("VisualSurface._createMesh", ["_loadStl", "_setShapeSource"],
        "the reader that _loadStl returns is the source handed to _setShapeSource",
        surface_reader_is_the_source),
    Row("VisualObstacle.__init__", ["_setBasicProperties"],
        "the constructor styles flat red at 0.2 through _setBasicProperties", obstacle_constructor),
] + [
    Row(f"VisualObstacle._setModel ({kind})", [builder, "_setShapeSource", "setPose", "_setPose"],
        f"the {kind} is built by {builder}, which sets its source; then setPose(Pose())",
        obstacle_set_model(kind))
    for kind, (_, builder, _) in PRIMITIVES.items()
] + [
    Row("VisualBoundingBox.__init__", ["_setShapeSource", "_getActor", "_getActor", "_getActor"],
        "the cube through _setShapeSource; each style call fetches the actor with _getActor",
        bounding_box_constructor),
    Row("VisualTrajectory.__init__", ["_getActor", "_getActor", "_getActor"],
        "the mapper, colour and opacity go to the actor _getActor gives",
        live_constructor(visual.VisualTrajectory)),
    Row("VisualPointcloud.__init__", ["_getActor", "_getActor", "_getActor"],
        "the mapper, colour and opacity go to the actor _getActor gives",
        live_constructor(visual.VisualPointcloud)),
    Row("VisualGroup.update", ["getBounds"], "update fits the box to getBounds()", group_update),
    Row("VisualGroup.getBounds", ["element._getBounds"],
        "the joint bounds fold every element's _getBounds()", group_bounds),
    # subsystem 4
    Row("_Joint._setModel", ["dofs"], "the positions are reset to dofs() zeros", joint_set_model),
    Row("_Joint.pose", ["base.__matmul__"], "the pose is the base pose composed with the motion",
        joint_pose),
    Row("_Link.__init__", ["body.name"], "a link made with a body takes the body's name()",
        link_named_by_body),
    Row("_Link.getRelativePose", ["joint.pose"], "the relative pose is the joint's pose()",
        link_relative_pose),
    Row("_Link.getVisualElements", ["body.getVisualElements"],
        "the frame, then the body's getVisualElements()", link_visual_elements),
    Row("_Link._setVisualPoses", ["getRelativePose", "getVisualElements", "element.setPose"],
        "every element of getVisualElements() is set to base_pose @ getRelativePose()",
        link_set_visual_poses),
    Row("_Chain._updateVisualElementsRecursive",
        ["_setVisualPoses", "getRelativePose", "getRelativePose", "children"],
        "the walk places the link (which asks getRelativePose), then recurses over children() "
        "with getRelativePose()", chain_walk),
    Row("_Chain._updateVisualElementsRecursive (child)",
        ["child._setVisualPoses", "child.getRelativePose", "child.getRelativePose",
         "child.children"],
        "a script link hung below one of ours is walked through its own operations",
        chain_walk_reaches_script_children),
    Row("_Chain._updateVisualElementsRecursive (deeper)",
        ["joint.pose", "joint.pose", "body.getVisualElements", "link._setVisualPoses",
         "link.getRelativePose", "link.getRelativePose", "link.children"],
        "a script's joint, body and link two levels below, and a plain link below the script's",
        chain_walk_reaches_script_parts_below),
    Row("_Chain._updateVisualElementsRecursive (base pose below)",
        ["base.__matmul__", "base.__matmul__"],
        "a joint's base pose of a script's class is composed through its @ (placing, then "
        "walking on)", chain_walk_composes_a_script_base_pose),
    Row("WorkspaceViewer._updateVisualFrames",
        ["link._setVisualPoses", "link.getRelativePose", "link.getRelativePose", "link.children"],
        "the frame update's walk from the origin link reaches a script link hung below it",
        viewer_walk_reaches_script_links),
    Row("_Chain._getRootLink", ["parent.parent"],
        "the climb to the root goes through a script parent's parent()",
        chain_root_through_script_parent),
    Row("_Chain._printLinkInfoRecursive (below)",
        ["parent.name", "parent.children", "parent.name", "child.parent", "child.name",
         "child.children"],
        "a plain link's line names its script parent's name(); a script child below prints "
        "through its own operations", chain_print_reaches_script_links),
    Row("_Chain._printLinkInfoRecursive", ["parent", "name", "children"],
        "each line names the link's parent() and the link, then the children follow",
        chain_print),
    Row("_Link._setVisualPoses (base pose)", ["base.__matmul__", "base.__matmul__"],
        "base_pose @ getRelativePose() is computed anew for each element (frame, obstacle)",
        link_places_through_base_pose),
    Row("_Chain._updateVisualElementsRecursive (base pose)",
        ["base.__matmul__", "base.__matmul__", "base.__matmul__"],
        "the start link's element, then base_pose @ getRelativePose() anew for each child",
        walk_composes_through_base_pose),
    Row("_Chain._printLinkInfoRecursive (parent)", ["parent.name"],
        "a link's line names its parent by the parent's name()", chain_print_names_script_parent),
    Row("_Chain._setModel", ["_buildChain"], "_setModel stores the message, then runs _buildChain",
        chain_set_model),
    Row("_Chain._buildChain", ["showCoordinates", "showSurfaces", "showObstacles"],
        "the build ends hiding frames, showing surfaces, hiding obstacles", chain_build),
    Row("_Chain.load", ["_setModel"], "the parsed message is handed to _setModel", chain_load),
    Row("_Chain.setPositions", ["dofs"], "the vector's length is compared with dofs",
        chain_set_positions),
    Row("_Chain.setPositions (count)", ["dofs", "dofs"],
        "the length test uses what dofs() answers, then the joints take their slices",
        chain_set_positions_counts_by_dofs),
    Row("_Chain.getVisualGroup", ["body.getVisualElements"],
        "the group lists every link's getVisualElements(), a script body's included",
        chain_group_with_script_body),
    Row("_Chain.showSurfaces", ["body.getVisualSurfaces"],
        "surfaces are switched through the link's body's getVisualSurfaces()",
        chain_show_with_script_body("showSurfaces", "getVisualSurfaces")),
    Row("_Chain.showObstacles", ["body.getVisualObstacles"],
        "obstacles are switched through the link's body's getVisualObstacles()",
        chain_show_with_script_body("showObstacles", "getVisualObstacles")),
    Row("_Chain.showObstacles (element)", ["body.getVisualObstacles", "element.show"],
        "each element the body hands out is switched by its own show(show=...)",
        chain_show_reaches_script_element),
]


@pytest.mark.parametrize("row", [
    pytest.param(row, marks=[pytest.mark.xfail(strict=True, reason=row.gap)] if row.gap else [])
    for row in CALLS], ids=[row.caller for row in CALLS])
def test_call_reaches_the_override(row, tmp_path):
    assert row.scenario([], tmp_path) == row.calls


# --- how the named calls pass their arguments ---------------------------------------------------
# A script's override may name its parameters otherwise or take them by keyword only, so a call
# that the Parts make by keyword (or by position) must come that way. Each entry: (name, count
# given by position, keywords given).

def passing_set_pose(calls, tmp_path):
    recording(visual.VisualCoordinate, calls, "_setPose", passing=True)().setPose(Pose())
    return calls


def passing_surface(calls, tmp_path):
    S = recording(visual.VisualSurface, calls, *SURFACE_OPS, passing=True)
    S()._setModel(model=shape_pb2.Surface(mesh=shape_pb2.Mesh(filename="m.stl", scale=2.0)),
                  mesh_file_path=mesh_folder(tmp_path))
    return calls


def passing_obstacle(kind):
    def scenario(calls, tmp_path):
        O = recording(visual.VisualObstacle, calls, "_setBasicProperties", "_createBox",
                      "_createSphere", "_createCylinder", "_createCapsule", "_setShapeSource",
                      "setPose", "_setPose", passing=True)
        o = O()
        o._setModel(model=shape_pb2.Obstacle(primitive=PRIMITIVES[kind][0]))
        return calls
    return scenario


def passing_bounding_box(calls, tmp_path):
    recording(visual.VisualBoundingBox, calls, "_setShapeSource", "_getActor", passing=True)()
    return calls


def passing_walk(calls, tmp_path):
    E = recording(visual.VisualObstacle, calls, "setPose", label="element", passing=True)
    element = E()
    B = type("ElementBody", (_Body,), {"getVisualElements": lambda self: [element]})
    L = recording(_Link, calls, "_setVisualPoses", label="link", passing=True)
    root, link = _Link(name="root"), L(name="l")
    root.addChild(link=link)
    link.setBody(body=B())
    _Chain._updateVisualElementsRecursive(link=root, base_pose=Pose())
    return calls


def passing_text(calls, tmp_path):
    S = recording(behavior.SequenceRoutine, calls, "_str", passing=True)
    outer = S("outer")
    outer.addBehavior(S("inner"))
    str(outer)
    return calls


def passing_chain_load(calls, tmp_path):
    path = tmp_path / "two.pmo"
    path.write_text(json_format.MessageToJson(two_links()))
    C = recording(_Chain, calls, "_setModel", "_buildChain", "showCoordinates", "showSurfaces",
                  "showObstacles", passing=True)
    C().load(file=str(path))
    return calls


POSE = ("pose",)
PASSING = [
    ("VisualElement.setPose", [("_setPose", 0, POSE)], passing_set_pose),
    ("VisualSurface._setModel",
     [("_createMesh", 0, ("filename", "scale")), ("_loadStl", 1, ()),
      ("_setShapeSource", 0, ("scale", "source")), ("_setMaterial", 0, ("material",)),
      ("setPose", 0, POSE), ("_setPose", 0, POSE)], passing_surface),
    *[(f"VisualObstacle._setModel ({kind})",
       [("_setBasicProperties", 0, ("color_rgb", "opacity")), (PRIMITIVES[kind][1], 0, keywords),
        ("_setShapeSource", 0, ("source",)), ("setPose", 0, POSE), ("_setPose", 0, POSE)],
       passing_obstacle(kind))
      for kind, keywords in [("box", ("size",)), ("sphere", ("radius",)),
                             ("cylinder", ("height", "radius")),
                             ("capsule", ("height", "radius"))]],
    ("VisualBoundingBox.__init__",
     [("_setShapeSource", 0, ("source",))] + [("_getActor", 0, ())] * 3, passing_bounding_box),
    ("_Chain._updateVisualElementsRecursive",
     [("link._setVisualPoses", 0, ("base_pose",)), ("element.setPose", 0, POSE)], passing_walk),
    ("Behavior.__str__", [("_str", 1, ()), ("_str", 1, ())], passing_text),
    ("_Chain.load",
     [("_setModel", 1, ()), ("_buildChain", 0, ()), ("showCoordinates", 0, ("show",)),
      ("showSurfaces", 0, ("show",)), ("showObstacles", 0, ("show",))], passing_chain_load),
]


@pytest.mark.parametrize("caller, calls, scenario", PASSING, ids=[row[0] for row in PASSING])
def test_a_named_call_passes_its_arguments_as_the_part_says(caller, calls, scenario, tmp_path):
    assert scenario([], tmp_path) == calls


# --- static operations the Parts call on the class ------------------------------------------------
# A caller that names Cls.op looks it up on the class at the call, so a script that replaces it
# there is reached (as the table of recorded data reaches a replaced Data._VectorToDataEntries).
# Each row: the caller, the class and operation replaced, how many calls it gets, and prepare(),
# which builds what the call needs (before the replacement) and returns the call.

def _sequence_of(*names):
    sequence = behavior.SequenceRoutine("seq")
    for name in names:
        sequence.addBehavior(behavior.ShutdownController(name))
    return sequence


def _repeat_of(name):
    repeat = behavior.RepeatRoutine("rep", 2)
    repeat.setBehavior(behavior.ShutdownController(name))
    return repeat


def _project_of_two():
    from pelmora.project import Project
    project = Project()
    project.addBehavior(behavior.ShutdownController("a"))
    project.addBehavior(behavior.ShutdownController("b"))
    return project


def _rendered_window():
    from pelmora.project import Project
    from pelmora.viewer import WorkspaceViewer
    window = WorkspaceViewer(size=(32, 24))
    window.setProject(project=Project())
    return window.render


def _turned():
    return Pose([1, 2, 3], [0, 0, 1])


def _link_with_a_child():
    parent, child = _Link(name="p"), _Link(name="c")
    child.setParent(link=parent)
    return lambda: _Chain._updateVisualElementsRecursive(link=parent, base_pose=_turned())


def _rendered_cell():
    from pelmora.item import CustomItem
    window = _rendered_window()
    item = CustomItem(name="item")  # one link, its frame its only element
    item.setBasePose(_turned())
    window.__self__._project.workspace().addItem(item)
    return window


def _reading(make, message):
    step, model = make(), message()
    return lambda: step._setModel(model)


def _project_reading():
    project = _project_of_two()
    snapshot = project._getSnapshot()
    return lambda: project._setSnapshot(snapshot)


REPLACED = [
    ("Pose.rotation", Pose, "_AnglesToAngleAndAxis", 1,
     lambda: Pose([0, 0, 0], [0, 0, 1]).rotation, None),
    ("VisualElement._setPose", Pose, "_AnglesToAngleAndAxis", 1,
     lambda: (lambda e, p: lambda: e._setPose(pose=p))(visual.VisualObstacle(),
                                                       Pose([0, 0, 0], [0, 0, 1])),
     None),
    # Every composition takes both operands' rotation(), each split by the static: a link's
    # placement composes its relative pose (its joint's base @ motion) with the base pose for each
    # element, an obstacle its pose with its offset, and the walk the base pose for each child.
    ("Pose.__matmul__", Pose, "_AnglesToAngleAndAxis", 2,
     lambda: (lambda a, b: lambda: a @ b)(_turned(), _turned()), None),
    ("Pose.inverse", Pose, "_AnglesToAngleAndAxis", 1, lambda: _turned().inverse, None),
    ("_Joint.pose", Pose, "_AnglesToAngleAndAxis", 2, lambda: _Joint().pose, None),
    ("_Link.getRelativePose", Pose, "_AnglesToAngleAndAxis", 2,
     lambda: _Link().getRelativePose, None),
    ("VisualObstacle.setPose", Pose, "_AnglesToAngleAndAxis", 3,
     lambda: (lambda e: lambda: e.setPose(pose=_turned()))(visual.VisualObstacle()), None),
    ("_Link._setVisualPoses", Pose, "_AnglesToAngleAndAxis", 5,
     lambda: (lambda link: lambda: link._setVisualPoses(base_pose=_turned()))(_Link()), None),
    ("_Chain._updateVisualElementsRecursive", Pose, "_AnglesToAngleAndAxis", 7 + 2 + 7,
     _link_with_a_child, None),
    ("WorkspaceViewer.render (origin link)", Pose, "_AnglesToAngleAndAxis", 7, _rendered_window,
     None),
    ("WorkspaceViewer.render (an item)", Pose, "_AnglesToAngleAndAxis", 7 + 2 + 7,
     _rendered_cell, None),
    ("RepeatRoutine._getModel", behavior.Behavior, "_ToModel", 1,
     lambda: _repeat_of("c")._getModel, None),
    ("SequenceRoutine._getModel", behavior.Behavior, "_ToModel", 2,
     lambda: _sequence_of("a", "b")._getModel, None),
    ("Behavior._ToModel (routine)", behavior.Behavior, "_ToModel", 3,
     lambda: (lambda s: lambda: behavior.Behavior._ToModel(s))(_sequence_of("a", "b")), None),
    ("RepeatRoutine._setModel", behavior.Behavior, "_FromModel", 1,
     lambda: _reading(lambda: behavior.RepeatRoutine("r"), lambda: _repeat_of("c")._getModel()),
     None),
    ("SequenceRoutine._setModel", behavior.Behavior, "_FromModel", 2,
     lambda: _reading(lambda: behavior.SequenceRoutine("s"),
                      lambda: _sequence_of("a", "b")._getModel()), None),
    ("Project._getSnapshot", behavior.Behavior, "_ToModel", 2,
     lambda: _project_of_two()._getSnapshot, None),
    ("Project._setSnapshot", behavior.Behavior, "_FromModel", 2, _project_reading, None),
    ("WorkspaceViewer.render", _Chain, "_updateVisualElementsRecursive", 1, _rendered_window,
     None),
]


@pytest.mark.parametrize("caller, cls, name, count, prepare", [
    pytest.param(*row[:5], marks=[pytest.mark.xfail(strict=True, reason=row[5])] if row[5] else [])
    for row in REPLACED], ids=[row[0] for row in REPLACED])
def test_a_static_operation_replaced_on_its_class_is_called(caller, cls, name, count, prepare,
                                                            monkeypatch):
    own = getattr(cls, name)
    calls = []

    def replacement(*args, **kwargs):
        calls.append(name)
        return own(*args, **kwargs)
    call = prepare()
    monkeypatch.setattr(cls, name, staticmethod(replacement))
    call()
    assert calls == [name] * count


# The two statics that callers name with keywords; a replacement may take them by keyword only.
KEYWORDS = {"Pose.rotation": ["angles"], "VisualElement._setPose": ["angles"],
            "WorkspaceViewer.render": ["base_pose", "link"]}


@pytest.mark.parametrize("caller, cls, name, prepare", [
    row[:3] + row[4:5] for row in REPLACED if row[0] in KEYWORDS], ids=list(KEYWORDS))
def test_a_replaced_static_is_called_with_its_keywords(caller, cls, name, prepare, monkeypatch):
    own = getattr(cls, name)
    given = []

    def replacement(*args, **kwargs):
        given.append((args, sorted(kwargs)))
        return own(**kwargs)
    call = prepare()
    monkeypatch.setattr(cls, name, staticmethod(replacement))
    call()
    assert given == [((), KEYWORDS[caller])]


def _quarter_turn_about_x(angles):
    return np.pi / 2, np.array([2.0, 0.0, 0.0])  # any length: the axis is normalised


def test_a_frame_through_a_replaced_angle_and_axis_places_as_the_library_s_own(monkeypatch):
    from pelmora.effector import RobotiqGripper2F85
    from pelmora.project import Project
    from pelmora.robot import KinovaGen3Robot7d
    from pelmora.viewer import WorkspaceViewer
    from placement import user_matrix

    robot = KinovaGen3Robot7d(name="arm")
    robot.setEffector(RobotiqGripper2F85())
    robot.setBasePose(_turned())
    robot.setPositions([0.1, -0.4, 0.3, 1.2, -0.2, 0.5, 0.7])
    project = Project()
    project.workspace().addItem(robot)
    window = WorkspaceViewer(size=(32, 24))
    window.setProject(project=project)
    elements = [e for node in (robot, robot.getEffector())
                for e in node._getVisualGroup().elements()[1:]]
    window.render()
    own = [user_matrix(e) for e in elements]
    for e in elements:
        e._setPose(pose=Pose())
    calls = []
    library_s = Pose._AnglesToAngleAndAxis

    def passing_on(angles):
        calls.append(1)
        return library_s(angles=angles)
    monkeypatch.setattr(Pose, "_AnglesToAngleAndAxis", staticmethod(passing_on))
    window.render()
    assert len(calls) > len(elements)
    for e, matrix in zip(elements, own):
        np.testing.assert_allclose(user_matrix(e), matrix, atol=1e-9)


@pytest.mark.parametrize("answer, error", [
    ((1.0,), "not enough values to unpack"), ((1.0, [1, 0, 0], 2), "too many values to unpack")])
def test_a_replaced_angle_and_axis_answer_places_and_rotates(answer, error, monkeypatch):
    pose = Pose([1, 2, 3], [0, 0, 0.3])
    element = visual.VisualObstacle()
    before = element._getActor().GetUserTransform()
    monkeypatch.setattr(Pose, "_AnglesToAngleAndAxis", staticmethod(_quarter_turn_about_x))
    quarter = np.array([[1, 0, 0], [0, 0, -1], [0, 1, 0]])
    np.testing.assert_allclose(pose.rotation(), quarter, atol=1e-12)
    element._setPose(pose=pose)
    matrix = element._getActor().GetUserTransform().GetMatrix()
    placed = np.array([[matrix.GetElement(i, j) for j in range(4)] for i in range(3)])
    np.testing.assert_allclose(placed, np.column_stack([quarter, [1, 2, 3]]), atol=1e-12)

    placed_by = element._getActor().GetUserTransform()
    monkeypatch.setattr(Pose, "_AnglesToAngleAndAxis", staticmethod(lambda angles: answer))
    for call in (pose.rotation, lambda: element._setPose(pose=pose)):
        with pytest.raises(ValueError, match=error):
            call()
    assert element._getActor().GetUserTransform() is placed_by is not before


@pytest.mark.parametrize("depth", [0, 60], ids=["a routine below itself", "60 levels"])
def test_a_tree_written_through_a_replaced_to_model_is_refused_as_deep_as_the_library_s_own(
        depth, monkeypatch):
    top = behavior.SequenceRoutine("top")
    below = top
    for level in range(depth):
        below.addBehavior(behavior.SequenceRoutine(str(level)))
        below = below._behaviors()[0]
    if depth == 0:
        top.addBehavior(top)
    own = behavior.Behavior._ToModel
    monkeypatch.setattr(behavior.Behavior, "_ToModel", staticmethod(lambda behavior: own(behavior)))
    with pytest.raises(RecursionError):
        behavior.Behavior._ToModel(top)


def test_exact_classes_keep_working_without_overrides(tmp_path):
    """The C++ paths the table's callers keep for our own classes give the same results."""
    folder = mesh_folder(tmp_path)
    s = visual.VisualSurface()
    s._setModel(model=shape_pb2.Surface(mesh=shape_pb2.Mesh(filename="m.stl")),
                mesh_file_path=folder)
    assert s._getBounds() == pytest.approx([0.0, 1.0, 0.0, 2.0, 0.0, 3.0])
    seq = behavior.SequenceRoutine("s")
    seq._setModel(execution_pb2.SequenceRoutine(
        behaviors=[execution_pb2.Behavior(name="x", shutdown_controller={})]))
    assert str(seq) == "'s' (type=SequenceRoutine)\n  'x' (type=ShutdownController)\n"
    np.testing.assert_allclose((Pose([1, 0, 0], [0, 0, np.pi / 2]) @ Pose([1, 0, 0])).position(),
                               [1, 1, 0], atol=1e-12)
