"""Arguments the library takes without a type test: each is kept as it is, and an object lacking an
operation fails where that operation is used, with that operation's AttributeError.

Kept elsewhere, not repeated here: a node's or marker's children as any iterable and `offscreen` by
its truth (test_viewer.py), frame-list entries of any kind (test_display_frames.py), shape records
and materials taking any values until their message is built (test_shape.py,
test_material_property.py), `_setProperty`'s value and a parameterless step's `_setModel` argument
(test_material_property.py, test_behavior.py), foreign workspace entries (test_duck_typing.py)."""

import os
from collections import namedtuple
from types import SimpleNamespace

import numpy as np
import pytest
import vtk

from harlix.api import (dynamics_pb2, execution_pb2, material_pb2, math_pb2, project_pb2,
                        shape_pb2, task_pb2, workspace_pb2)
from pelmora import conversions
from pelmora.behavior import Behavior, GotoJointPositions, RepeatRoutine, SequenceRoutine
from pelmora.camera import RealsenseD435i
from pelmora.data import Data
from pelmora.dynamics import _Body, _Chain, _Joint, _Link
from pelmora.effector import Effector, RobotiqGripper2F85
from pelmora.fiducial import VisualMarker
from pelmora.item import CustomItem, Desk
from pelmora.node import Node
from pelmora.pose import Pose
from pelmora.project import Project
from pelmora.robot import KinovaGen3Robot7d
from pelmora.shape import Box, Obstacle, Surface
from pelmora.system import System
from pelmora.task import TaskRegion
from pelmora.visual import (VisualCoordinate, VisualElement, VisualGroup, VisualObstacle,
                            VisualSurface)
from pelmora.workspace import Workspace


def run_in_child(script, *args, timeout=300, **env):
    """The output of script run in a fresh interpreter on the built tree (env: further variables),
    which must exit cleanly (a crash or hang there fails the test instead of ending the run)."""
    import subprocess
    import sys

    from conftest import PYTHON_TREE

    run = subprocess.run([sys.executable, "-c", script, *args],
                         env=dict(os.environ, PYTHONPATH=PYTHON_TREE, **env), capture_output=True,
                         text=True, timeout=timeout)
    assert run.returncode == 0, run.stderr[-2000:]
    return run.stdout


REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MODELS = os.path.join(REPO, "tests", "fixtures", "models")
TWO_LINKS = os.path.join(MODELS, "two_links.pmo")


class Offering:
    """A plain object with exactly the operations given, each recording its calls."""

    def __init__(self, **operations):
        self.calls = []
        for name, operation in operations.items():
            # A list (a link's `_children`) is a plain attribute.
            setattr(self, name, operation if isinstance(operation, list)
                    else self._recording(name, operation))

    def _recording(self, name, operation):
        def call(*args, **kwargs):
            self.calls.append(name)
            return operation(*args, **kwargs)
        return call


def text(depth):
    return "  " * depth + "foreign\n"


def xyz(x, y, z):
    return SimpleNamespace(x=x, y=y, z=z)


def pose_message(x):
    return SimpleNamespace(position=xyz(x, 0.0, 0.0), orientation=xyz(0.0, 0.0, 0.0))


def node(name):
    return Node(name=name, mesh_file_path=MODELS, file=TWO_LINKS)


class _ImageEntry(SimpleNamespace):
    """An image entry of a live state: its fields, and HasField naming the ones it has."""

    def HasField(self, name):
        return name in vars(self)


def _jpeg():
    import io

    from PIL import Image
    out = io.BytesIO()
    Image.fromarray(np.zeros((8, 6, 3), np.uint8)).save(out, "JPEG")
    return out.getvalue()


def live_entries(*entries):
    return SimpleNamespace(perception=SimpleNamespace(images=list(entries)))


def _cloud_read(system):
    assert [point.tolist() for point in system.pointcloud()] == [[1.0, 2.0, 3.0]]


def _images_read(system):
    assert [image.shape for image in system.images()] == [(8, 6, 3)]


def live_state(x):
    point = SimpleNamespace(tool=SimpleNamespace(pose=SimpleNamespace(position=xyz(x, 2.0, 3.0))))
    return SimpleNamespace(planner=SimpleNamespace(trajectory=SimpleNamespace(reference=[point])))


def sphere_port():
    source = vtk.vtkSphereSource()
    return lambda: source.GetOutputPort()


# Each row: the argument (class, operation, argument); the operations a foreign object for it
# offers (name -> implementation); how the argument is handed in (owner, object) -> holder; what
# the holder keeps for it (the object itself is expected); how the holder uses it; the operation
# left out of the lacking object and whether its AttributeError comes when the object is handed
# in ("give") or when it is used ("use").
Row = namedtuple("Row", "argument offers give kept use lacking fails_at")


def _routine_row(argument, make, add):
    return Row(argument, {"_str": text}, lambda obj: add(make(), obj),
               lambda owner: owner._behaviors()[0], str, "_str", "use")


def _workspace_row(add, keyword, getter):
    def give(obj):
        ws = Workspace()
        getattr(ws, add)(**{keyword: obj})
        return ws
    offers = {"_setParentLink": lambda link: None, "name": lambda: "f", "_str": text}
    return Row("Workspace.%s %s" % (add, keyword), offers, give,
               lambda ws: getattr(ws, getter)()["f"], str, "_setParentLink", "give")


def _give_mounted(obj):
    parent = node("p")
    parent._addChild(child=obj, interface_link_name="base")
    return parent


def _give_system(obj):
    system = System()
    system._setState(state=obj)
    return system


def _give_item_state(obj):
    desk = Desk(name="desk")
    desk._setState(state=obj)
    return desk


def _give_robot_state(obj):
    arm = KinovaGen3Robot7d(name="arm")
    arm._setState(state=obj)
    return arm


def _give_group(obj):
    return VisualGroup(elements=[obj])


def _give_pose(obj):
    element = VisualCoordinate()
    element._setPose(pose=obj)
    return element


def _give_source(obj):
    element = VisualObstacle()
    element._setShapeSource(source=obj)
    return element


def _give_custom(add, keyword):
    def give(obj):
        item = CustomItem(name="c")
        getattr(item, add)(**{keyword: obj})
        return item
    return give


def _give_effector(obj):
    arm = KinovaGen3Robot7d(name="arm")
    arm.setEffector(effector=obj)
    return arm


def _give_base_pose(obj):
    placed = Desk(name="p")
    placed.setBasePose(pose=obj)
    return placed


def _walk_node(placed):
    _Chain._updateVisualElementsRecursive(link=placed._chain._getBaseLink(), base_pose=Pose())


def _surface_row(field, message):
    """A surface's record given as any object offering _getModel: the chain the constructor
    builds and a custom item's model, written from C++, both take the object's own message."""
    def use(surface):
        assert getattr(surface._chain._getModel().bodies[0].surfaces[0], field) == message
        item = CustomItem(name="c")
        item.addSurface(surface)
        assert getattr(item._getModel().surfaces[0], field) == message
    return Row(f"Surface {field}", {"_getModel": lambda: message},
               lambda obj: Surface(**{field: obj}), lambda s: getattr(s, field), use,
               "_getModel", "give")


def _give_camera_state(obj):
    camera = RealsenseD435i(name="cam")
    camera._setState(state=obj)
    return camera


POSE_OFFERS = {"position": lambda: np.array([1.0, 2.0, 3.0]), "orientation": lambda: np.zeros(3),
               "rotation": lambda: np.eye(3)}


def _give_parent_link(obj):
    hung = node("h")
    hung._setParentLink(link=obj)
    return hung


def _give_set_workspace(obj):
    project = Project()
    project.setWorkspace(obj)
    return project


def _give_link_part(setter, keyword):
    def give(obj):
        root, link = _Link(name="root"), _Link(name="link")
        root.addChild(link=link)
        getattr(link, setter)(**{keyword: obj})
        return root
    return give


def _walk(root):
    _Chain._updateVisualElementsRecursive(link=root, base_pose=Pose())


def _give_child(obj):
    root = _Link(name="root")
    root.addChild(link=obj)
    return root


def _give_parent(obj):
    holder = node("n")
    holder._chain._getBaseLink().setParent(link=obj)
    return holder._chain


_FOREIGN_LINK = {"_setVisualPoses": lambda base_pose: None, "getRelativePose": Pose,
                 "children": list}


def _window(name, **kwargs):
    from pelmora import viewer
    return getattr(viewer, name)(**kwargs)


def _give_to_window(name, operation, keyword, **kwargs):
    def give(obj):
        window = _window(name, **kwargs)
        getattr(window, operation)(**{keyword: obj})
        return window
    return give


def _give_records(obj):
    data = Data()
    data._setRecords(records=obj)
    return data


def _save_records(data):
    import tempfile
    data.save(os.path.join(tempfile.mkdtemp(), "r.pmd"))


def _load_records(data):
    import tempfile
    from harlix.api import data_pb2
    path = os.path.join(tempfile.mkdtemp(), "r.pmd")
    records = data_pb2.DataRecords()
    records.records.add(description="run")
    with open(path, "wb") as f:
        f.write(records.SerializeToString())
    data.load(path)
    assert data._data_records.calls == ["ParseFromString"]
    assert data._data_records.parsed == [records.SerializeToString()]


def _give_vector(obj):
    return Data._VectorToDataEntries(timestamp=None, record_set=0, vector=obj, robot="r",
                                     time_s=0.0, axis_prefix="joint", variable="v", signal="s")


def _give_timestamp(obj):
    return Data._VectorToDataEntries(timestamp=obj, record_set=0, vector=math_pb2.VectorX(q=[1.0]),
                                     robot="r", time_s=0.0, axis_prefix="joint", variable="v",
                                     signal="s")


def _project_offers():
    return {"workspace": lambda: Workspace(), "system": lambda: System()}


TABLE = [
    Row("_Link.setJoint joint", {"pose": Pose}, _give_link_part("setJoint", "joint"),
        lambda root: root.children()[0].getJoint(), _walk, "pose", "use"),
    Row("_Link.setBody body", {"getVisualElements": list}, _give_link_part("setBody", "body"),
        lambda root: root.children()[0].getBody(), _walk, "getVisualElements", "use"),
    Row("_Link.addChild link", _FOREIGN_LINK, _give_child, lambda root: root.children()[0],
        _walk, "_setVisualPoses", "use"),
    Row("_Link.setParent link", {"parent": lambda: None, "name": lambda: "p", "_children": []},
        _give_parent,
        lambda chain: chain._getBaseLink().parent(), lambda chain: chain._getRootLink(), "parent",
        "use"),
    _routine_row("Behavior._addChild child", lambda: SequenceRoutine("s"),
                 lambda s, obj: (s._addChild(child=obj), s)[1]),
    _routine_row("SequenceRoutine.addBehavior behavior", lambda: SequenceRoutine("s"),
                 lambda s, obj: (s.addBehavior(behavior=obj), s)[1]),
    _routine_row("RepeatRoutine.setBehavior behavior", lambda: RepeatRoutine("r"),
                 lambda s, obj: (s.setBehavior(behavior=obj), s)[1]),
    Row("Node._addChild child", {"_setParentLink": lambda link: None, "_str": text},
        _give_mounted, lambda parent: parent._getChildren()[0], str, "_setParentLink", "give"),
    Row("Node._setParentLink link", {"parent": lambda: None, "_children": []}, _give_parent_link,
        lambda n: n._chain._getBaseLink().parent(), lambda n: n._chain._getRootLink(), "parent",
        "use"),
    Row("Node.setBasePose pose",
        {"position": lambda: [1.0, 2.0, 3.0], "orientation": lambda: [0.0, 0.0, 0.5]},
        _give_base_pose, lambda n: n.getBasePose(), lambda n: n._getState(), "orientation",
        "use"),
    *[_workspace_row(*names) for names in [
        ("addItem", "item", "getItems"), ("addRobot", "robot", "getRobots"),
        ("addCamera", "camera", "getCameras"), ("addFiducial", "fiducial", "getFiducials"),
        ("addTaskRegion", "task_region", "getTaskRegions")]],
    Row("CustomItem.addSurface surface",
        {"_setParentLink": lambda link: None, "showSurfaces": lambda show: None},
        _give_custom("addSurface", "surface"), lambda c: c._surfaces[0],
        lambda c: c.showSurfaces(show=True), "showSurfaces", "use"),
    Row("CustomItem.addObstacle obstacle",
        {"_setParentLink": lambda link: None, "showObstacles": lambda show: None},
        _give_custom("addObstacle", "obstacle"), lambda c: c._obstacles[0],
        lambda c: c.showObstacles(show=False), "_setParentLink", "give"),
    Row("CustomItem.addTaskRegion task_region",
        {"_setParentLink": lambda link: None, "name": lambda: "r",
         "_getModel": lambda: task_pb2.TaskRegion()},
        _give_custom("addTaskRegion", "task_region"), lambda c: c._task_regions["r"],
        lambda c: c._getModel(), "_getModel", "use"),
    Row("Robot.setEffector effector",
        {"_setParentLink": lambda link: None, "getPositions": lambda: [0.5],
         "setPositions": lambda positions: None},
        _give_effector, lambda arm: arm.getEffector(),
        lambda arm: arm._setState(state=arm._getState()), "getPositions", "use"),
    _surface_row("mesh", shape_pb2.Mesh(scale=2.0)),
    _surface_row("material", material_pb2.Material(metallic_coefficient=0.9)),
    Row("Project.addBehavior behavior", {"name": lambda: "b", "_str": text},
        lambda obj: (lambda p: (p.addBehavior(obj), p)[1])(Project()),
        lambda p: p.behaviors()["b"], str, "name", "give"),
    Row("Project.setWorkspace workspace",
        {"_getSnapshot": lambda: workspace_pb2.WorkspaceSnapshot()}, _give_set_workspace,
        lambda p: p.workspace(), lambda p: p._getSnapshot(), "_getSnapshot", "use"),
    Row("System._setState state", {}, _give_system, lambda s: s._getState(),
        lambda s: s.trajectory(), "planner", "use"),
    Row("System._setState state (pointcloud)", {}, _give_system, lambda s: s._getState(),
        _cloud_read, "perception", "use"),
    Row("System._setState state (images)", {}, _give_system, lambda s: s._getState(),
        _images_read, "perception", "use"),
    Row("Item._setState state", {}, _give_item_state, lambda d: None,
        lambda d: d.getBasePose(), "base_pose", "give"),
    Row("Robot._setState state", {}, _give_robot_state, lambda r: None,
        lambda r: r.getPositions(), "joint_positions", "give"),
    Row("Camera._setState state", {}, _give_camera_state, lambda c: None,
        lambda c: c.getBasePose(), "base_pose", "give"),
    Row("_Link body", {"name": lambda: "b", "getVisualElements": lambda: []},
        lambda obj: _Link(body=obj), lambda link: link.getBody(),
        lambda link: link.getVisualElements(), "name", "give"),
    Row("TaskRegion pose", POSE_OFFERS, lambda obj: TaskRegion(name="r", pose=obj),
        lambda r: r.getBasePose(), lambda r: r._getModel(), "orientation", "use"),
    Row("Obstacle pose", POSE_OFFERS, lambda obj: Obstacle(primitive=Box(), pose=obj),
        lambda o: o.pose, lambda o: o._getModel(), "orientation", "give"),
    Row("Surface pose", POSE_OFFERS, lambda obj: Surface(pose=obj),
        lambda s: s.pose, lambda s: s._getModel(), "orientation", "give"),
    Row("VisualElement actor", {"SetVisibility": lambda visible: None},
        lambda obj: VisualElement(actor=obj), lambda e: e._getActor(),
        lambda e: e.show(show=False), "SetVisibility", "use"),
    Row("VisualGroup elements item", {"_getBounds": lambda: [0, 1, 0, 1, 0, 1]}, _give_group,
        lambda g: g.elements()[1], lambda g: g.getBounds(), "_getBounds", "use"),
    Row("VisualElement._setPose pose",
        {"position": lambda: [1.0, 2.0, 3.0], "orientation": lambda: [0.0, 0.0, 0.0]},
        _give_pose, lambda e: None, lambda e: e._getActor().GetUserTransform(), "orientation",
        "give"),
    Row("VisualElement._setShapeSource source", {"GetOutputPort": None}, _give_source,
        lambda e: None, lambda e: e._getActor().GetMapper(), "GetOutputPort", "give"),
    Row("Data._setRecords records", {"SerializeToString": lambda: b""}, _give_records,
        lambda d: d._data_records, _save_records, "SerializeToString", "use"),
    Row("Data._setRecords records (load)", {"ParseFromString": None}, _give_records,
        lambda d: d._data_records, _load_records, "ParseFromString", "use"),
    Row("Data._VectorToDataEntries vector", {}, _give_vector, lambda rows: None, len, "q",
        "give"),
    Row("Data._VectorToDataEntries timestamp", {}, _give_timestamp,
        lambda rows: rows[0]["timestamp"], len, None, None),
    Row("WorkspaceViewer.setProject project", _project_offers(),
        _give_to_window("WorkspaceViewer", "setProject", "project", pointcloud=True),
        lambda w: w._project, lambda w: w.render(), "system", "use"),
    Row("WorkspaceViewer.addGroup group", {"elements": lambda: [VisualCoordinate()]},
        _give_to_window("WorkspaceViewer", "addGroup", "group"), lambda w: None,
        lambda w: w.render(), "elements", "give"),
    Row("WorkspaceViewer.addElement element", {"_getActor": vtk.vtkActor},
        _give_to_window("WorkspaceViewer", "addElement", "element"), lambda w: None,
        lambda w: w.render(), "_getActor", "give"),
    Row("WorkspaceViewer._addItems item",
        {"_getVisualGroup": lambda: VisualGroup(elements=[]), "_getChildren": lambda: ()},
        _give_to_window("WorkspaceViewer", "_addItems", "item"), lambda w: None,
        lambda w: w.render(), "_getChildren", "give"),
    Row("ImageViewer.setProject project", _project_offers(),
        _give_to_window("ImageViewer", "setProject", "project"), lambda w: w._project,
        lambda w: w.render(), "system", "use"),
]

# Fields of a state-like object: what the decoders and _setState read, as plain attributes.
STATE_FIELDS = {
    "Data._VectorToDataEntries vector": lambda: SimpleNamespace(q=[1.0, 2.0]),
    "Data._VectorToDataEntries timestamp": lambda: SimpleNamespace(),
    "Camera._setState state": lambda: SimpleNamespace(base_pose=pose_message(0.5)),
    "System._setState state": lambda: live_state(1.0),
    "System._setState state (pointcloud)": lambda: live_entries(
        _ImageEntry(image_depth_z8=None),  # no cloud: skipped
        _ImageEntry(point_cloud_32=SimpleNamespace(points=[xyz(1.0, 2.0, 3.0)]))),
    "System._setState state (images)": lambda: live_entries(
        _ImageEntry(point_cloud_32=None),  # no image: skipped
        _ImageEntry(image_color_bgr8=SimpleNamespace(jpeg_data=_jpeg()))),
    "Item._setState state": lambda: SimpleNamespace(base_pose=pose_message(0.5)),
    "Robot._setState state": lambda: SimpleNamespace(
        base_pose=pose_message(0.5), joint_positions=SimpleNamespace(q=[0.1] * 7),
        effector_positions=SimpleNamespace(q=[])),
}


def full(row):
    if row.argument in STATE_FIELDS:
        return STATE_FIELDS[row.argument]()
    offers = dict(row.offers)
    if row.argument == "VisualElement._setShapeSource source":
        offers["GetOutputPort"] = sphere_port()
    if row.argument == "Data._setRecords records (load)":
        parsed = []
        offers["ParseFromString"] = parsed.append
        obj = Offering(**offers)
        obj.parsed = parsed
        return obj
    return Offering(**offers)


def lacking(row):
    if row.argument in STATE_FIELDS:
        obj = STATE_FIELDS[row.argument]()
        delattr(obj, row.lacking)
        return obj
    offers = {k: v for k, v in row.offers.items() if k != row.lacking}
    return Offering(**offers)


@pytest.mark.parametrize("row", TABLE, ids=[row.argument for row in TABLE])
def test_an_untested_argument_is_kept_and_fails_where_an_operation_is_missing(row):
    obj = full(row)
    holder = row.give(obj)
    kept = row.kept(holder)
    assert kept is None or kept is obj
    row.use(holder)
    if row.lacking is None:  # nothing of it is used
        return

    missing = lacking(row)
    with pytest.raises(AttributeError, match=row.lacking):
        holder = row.give(missing)
        assert row.fails_at == "use", "handing in should have failed"
        row.use(holder)


# Operations the Parts leave untested that the table above cannot hold: plain values and
# functions. Each gives a full object, then one lacking the operation named.
@pytest.mark.parametrize("call, make, lacking", [
    (lambda obj: Pose([1.0, 0.0, 0.0]) @ obj,
     lambda: Offering(rotation=lambda: np.eye(3), position=lambda: [0.0, 2.0, 0.0]), "position"),
    (conversions._pose3ToPb,
     lambda: Offering(position=lambda: [1.0, 2.0, 3.0], orientation=lambda: [0.0, 0.0, 0.0]),
     "orientation"),
    (conversions._pbToVector3, lambda: xyz(1.0, 2.0, 3.0), "z"),
    (conversions._pbToVectorX, lambda: SimpleNamespace(q=[1.0, 2.0]), "q"),
    (conversions._pbToPose3, lambda: pose_message(1.0), "orientation"),
    (conversions._pbToSpatial3,
     lambda: SimpleNamespace(linear=xyz(1.0, 2.0, 3.0), angular=xyz(4.0, 5.0, 6.0)), "angular"),
    (conversions._pbToColorRgb, lambda: SimpleNamespace(red=1.0, green=0.5, blue=0.0), "blue"),
    (lambda obj: VisualCoordinate().setPose(pose=obj),
     lambda: Offering(position=lambda: [1.0, 2.0, 3.0], orientation=lambda: [0.0, 0.0, 0.0]),
     "position"),
    (lambda obj: _Chain._updateVisualElementsRecursive(link=obj, base_pose=Pose()),
     lambda: Offering(_setVisualPoses=lambda base_pose: None, getRelativePose=Pose,
                      children=lambda: []), "children"),
    (lambda obj: _Chain._printLinkInfoRecursive(link=obj),
     lambda: Offering(name=lambda: "l", parent=lambda: None, children=lambda: []), "parent"),
], ids=["Pose.__matmul__ other", "_pose3ToPb u", "_pbToVector3 u", "_pbToVectorX u",
        "_pbToPose3 u", "_pbToSpatial3 u", "_pbToColorRgb u", "VisualElement.setPose pose",
        "_Chain._updateVisualElementsRecursive link", "_Chain._printLinkInfoRecursive link"])
def test_a_function_reads_any_object_by_its_operations(call, make, lacking):
    call(make())
    obj = make()
    delattr(obj, lacking)
    with pytest.raises(AttributeError, match=lacking):
        call(obj)


class LeftOperand:
    """A script's pose that composes by its own @, as a walk's base pose must."""

    def __matmul__(self, other):
        return Pose([0.0, 0.0, 4.0]) @ other


def two_linked():
    root = _Link(name="root")
    root.addChild(link=_Link(name="child"))
    return root


@pytest.mark.parametrize("place", [
    lambda link, pose: _Chain._updateVisualElementsRecursive(link=link, base_pose=pose),
    lambda link, pose: link._setVisualPoses(base_pose=pose),
], ids=["_Chain._updateVisualElementsRecursive base_pose", "_Link._setVisualPoses base_pose"])
def test_a_walk_s_base_pose_is_any_left_operand_of_at(place):
    root = two_linked()
    place(root, LeftOperand())
    assert root.getVisualCoordinate()._getActor().GetMatrix().GetElement(2, 3) == pytest.approx(4.0)
    with pytest.raises(TypeError, match="unsupported operand"):
        place(root, object())


@pytest.mark.parametrize("cls", [VisualSurface, VisualObstacle],
                         ids=["VisualSurface.setPose pose", "VisualObstacle.setPose pose"])
def test_an_element_at_an_offset_composes_any_pose_by_its_own_at(cls):
    element = cls()
    element.setPose(pose=LeftOperand())
    assert element._getActor().GetMatrix().GetElement(2, 3) == pytest.approx(4.0)
    with pytest.raises(TypeError, match="unsupported operand"):
        element.setPose(pose=Offering(position=lambda: [1.0, 2.0, 3.0],
                                      orientation=lambda: [0.0, 0.0, 0.0]))


# Declared arrays and lists of arrays whose items any sequence of three numbers serves.
@pytest.mark.parametrize("call, bounds", [
    (lambda e: e._createBox(size=(1, 2, 3)), [-0.5, 0.5, -1.0, 1.0, -1.5, 1.5]),
    (lambda e: e.setPositions(positions=[(0, 0, 0), [1, 2, 3]]), None),
    (lambda e: e.setPoints(pointcloud=[(0, 0, 0), range(1, 4)]), None),
], ids=["VisualObstacle._createBox size", "VisualTrajectory.setPositions item",
        "VisualPointcloud.setPoints item"])
def test_any_sequence_of_three_numbers_serves_as_a_point(call, bounds):
    from pelmora.visual import VisualPointcloud, VisualTrajectory
    element = {"_createBox": VisualObstacle, "setPositions": VisualTrajectory,
               "setPoints": VisualPointcloud}[call.__code__.co_names[0]]()
    call(element)
    found = element._getBounds()
    assert found == pytest.approx(bounds or [0.0, 1.0, 0.0, 2.0, 0.0, 3.0], abs=0.01)


def test_a_joint_s_base_pose_is_any_left_operand_of_at():
    """A joint keeps any base pose; pose() and the walk compose it by its own @, so an object
    that has none fails there."""
    root, link = two_linked(), _Link(name="below")
    root.addChild(link=link)
    base = LeftOperand()
    link.getJoint().setBasePose(pose=base)
    assert link.getJoint().pose().position().tolist() == [0.0, 0.0, 4.0]
    _Chain._updateVisualElementsRecursive(link=root, base_pose=Pose())
    assert link.getVisualCoordinate()._getActor().GetMatrix().GetElement(2, 3) == pytest.approx(4.0)
    link.getJoint().setBasePose(pose=object())
    for compose in (link.getJoint().pose,
                    lambda: _Chain._updateVisualElementsRecursive(link=root, base_pose=Pose())):
        with pytest.raises(TypeError, match="unsupported operand"):
            compose()


class ComposedPose(Pose):
    """A script's Pose whose own @ places what it composes 4 m up, whatever it stores."""

    def __matmul__(self, other):
        return Pose([0.0, 0.0, 4.0]) @ other


@pytest.mark.parametrize("make", [ComposedPose, LeftOperand],
                         ids=["Pose subclass", "pose-like object"])
def test_a_node_s_base_pose_is_composed_by_its_own_at_at_the_walk(make):
    """A node hands its base pose to its base link's joint as a bare joint keeps it: the joint's
    pose() and the walk compose it through its own @, and the node hands back the object."""
    placed, base = node("p"), make()
    placed.setBasePose(pose=base)
    assert placed.getBasePose() is base and placed._base_pose is base
    link = placed._chain._getBaseLink()
    assert link.getJoint().pose().position().tolist() == [0.0, 0.0, 4.0]
    _walk_node(placed)
    assert link.getVisualCoordinate()._getActor().GetMatrix().GetElement(2, 3) == pytest.approx(4.0)
    # Getters alone do not compose: the walk fails as the joint's own pose() does.
    placed.setBasePose(pose=Offering(position=lambda: [1.0, 2.0, 3.0],
                                     orientation=lambda: [0.0, 0.0, 0.0]))
    with pytest.raises(TypeError, match="unsupported operand"):
        _walk_node(placed)


def _switched(switch, node):
    link = node._chain._getBaseLink()
    if switch == "showCoordinates":
        return [link.getVisualCoordinate()]
    body = link.getBody()
    return body.getVisualSurfaces() if switch == "showSurfaces" else body.getVisualObstacles()


@pytest.mark.parametrize("switch", ["showCoordinates", "showSurfaces", "showObstacles"])
@pytest.mark.parametrize("owner", ["_Chain", "Node", "CustomItem"])
def test_a_chain_or_node_switch_takes_any_value_by_its_truth(owner, switch):
    item, surface, obstacle = CustomItem(name="c"), Surface(), Obstacle(primitive=Box())
    item.addSurface(surface=surface)
    item.addObstacle(obstacle=obstacle)
    node = surface if switch == "showSurfaces" else obstacle
    target = {"_Chain": node._chain, "Node": node, "CustomItem": item}[owner]
    watched = _switched(switch, item if owner == "CustomItem" else node)
    if owner == "CustomItem" and switch != "showCoordinates":
        watched += _switched(switch, node)
    assert watched
    for value, shown in [("x", True), ([], False), (2, True), (None, False)]:
        getattr(target, switch)(show=value)
        assert [bool(e._getActor().GetVisibility()) for e in watched] == [shown] * len(watched)


@pytest.mark.parametrize("holder", [lambda: Desk(name="d"), RobotiqGripper2F85],
                         ids=["Desk._setModel model", "RobotiqGripper2F85._setModel model"])
def test_a_model_read_for_nothing_takes_any_object(holder):
    thing = holder()
    for model in (None, object(), 42):
        assert thing._setModel(model=model) is None
    assert thing._getModel().ByteSize() == 0


class Part:
    """A script's stand-in for a shape, region or effector: the operations those uses call."""

    def __init__(self, label):
        self.label, self.hung, self.switched, self.positions = label, [], [], None

    def _setParentLink(self, link):
        self.hung.append(link)

    def name(self):
        return self.label

    def _str(self, depth):
        return "  " * depth + self.label + "\n"

    def showSurfaces(self, show):
        self.switched.append(("surfaces", show))

    def showObstacles(self, show):
        self.switched.append(("obstacles", show))

    def _getModel(self):
        model = task_pb2.TaskRegion()
        model.max.linear.x = 2.0
        return model

    def getPositions(self):
        return [0.25, 0.5]

    def setPositions(self, positions):
        self.positions = positions


def test_a_custom_item_and_a_robot_use_foreign_parts_through_their_operations():
    item, arm = CustomItem(name="c"), KinovaGen3Robot7d(name="arm")
    surface, obstacle, region, effector = Part("s"), Part("o"), Part("r"), Part("e")
    item.addSurface(surface)
    item.addObstacle(obstacle=obstacle)
    item.addTaskRegion(task_region=region)
    arm.setEffector(effector)
    base = item._chain._getBaseLink()
    for part in (surface, obstacle, region):
        assert part._parent is item and part.hung == [base]
    assert item._getChildren() == [surface, obstacle, region]
    assert effector._parent is arm and arm._effector is effector
    assert effector.hung == [arm._chain._findLink(arm.effector_interface_link)]
    assert str(item) == "'c' (type=CustomItem)\n  s\n  o\n  r\n"

    item.showObstacles(show=1)
    item.showSurfaces(show=[])
    assert surface.switched == [("obstacles", True), ("surfaces", False)]
    # A region is written by its own model; other foreign parts are mounted, not written.
    model = item._getModel()
    assert list(model.task_regions) == ["r"] and model.task_regions["r"].max.linear.x == 2.0
    assert len(model.surfaces) == len(model.obstacles) == 0

    state = arm._getState()
    assert list(state.effector_positions.q) == [0.25, 0.5]
    arm._setState(state=state)
    assert type(effector.positions) is np.ndarray and list(effector.positions) == [0.25, 0.5]


@pytest.mark.parametrize("add, keyword", [
    ("addSurface", "surface"), ("addObstacle", "obstacle"), ("addTaskRegion", "task_region")])
def test_a_custom_item_keeps_the_record_when_the_mount_fails(add, keyword):
    item = CustomItem(name="c")
    part = Offering(name=lambda: "r")
    with pytest.raises(AttributeError, match="_setParentLink"):
        getattr(item, add)(**{keyword: part})
    held = {"addSurface": item._surfaces, "addObstacle": item._obstacles,
            "addTaskRegion": list(item._task_regions.values())}
    assert held[add] == [part] and item._getChildren() == [part]
    assert part._parent is item


def test_a_node_of_another_kind_is_mounted_and_fails_where_its_operation_is_missing():
    desk = Desk(name="d")
    arm, item = KinovaGen3Robot7d(name="arm"), CustomItem(name="c")
    arm.setEffector(effector=desk)
    item.addTaskRegion(task_region=desk)
    assert arm.getEffector() is desk and item._task_regions == {"d": desk}
    assert desk._parent is item and arm._getChildren() == [desk]
    with pytest.raises(AttributeError, match="'Desk' object has no attribute 'getPositions'"):
        arm._getState()
    with pytest.raises(TypeError, match="task region 'd' is a Desk"):
        item._getModel()
    # The mounting keeps its cycle check.
    below = Desk(name="below")
    below._addChild(child=arm, interface_link_name=below._chain._getBaseLink().name())
    with pytest.raises(ValueError, match="cannot mount"):
        arm.setEffector(effector=below)
    # Kept before the mount refuses the cycle, as a script's robot does; nothing is mounted.
    assert arm.getEffector() is below and arm._getChildren() == [desk]


_FOREIGN_CELL = """
import gc, os, sys
from pelmora.item import CustomItem
from pelmora.project import Project
from pelmora.robot import KinovaGen3Robot7d
from pelmora.shape import Surface
from pelmora.viewer import WorkspaceViewer
from pelmora.workspace import Workspace

class Bare:
    def _setParentLink(self, link):
        pass

    def name(self):
        return "bare"

for part in (Bare(), None, 3):
    item, arm = CustomItem(name="c"), KinovaGen3Robot7d(name="arm")
    for step in (lambda: item.addSurface(part), lambda: item.addObstacle(part),
                 lambda: item.addTaskRegion(part), lambda: arm.setEffector(part)):
        try:
            step()
        except AttributeError:
            pass
    workspace = Workspace()
    workspace.addItem(item)
    workspace.addRobot(arm)
    project = Project()
    project.setWorkspace(workspace)
    steps = [lambda: str(workspace), lambda: str(item), workspace._getModel,
             workspace._getState, lambda: project.save(os.path.join(sys.argv[1], "p.pmp")),
             lambda: item.showObstacles(show=True),
             lambda: WorkspaceViewer(size=(32, 24)).setProject(project)]
    for step in steps:
        try:
            step()
        except (AttributeError, TypeError):
            pass
    del item, arm, workspace, project, steps
    gc.collect()
print("done")
"""


def test_a_cell_holding_foreign_parts_raises_or_works_when_printed_saved_and_drawn(tmp_path):
    out = run_in_child(_FOREIGN_CELL, str(tmp_path))
    assert out.strip() == "done"


_CELL_WITH_OWN_ACTORS = """
import gc, os, sys
import vtk
from pelmora.dynamics import _Chain
from pelmora.item import CustomItem
from pelmora.pose import Pose
from pelmora.project import Project
from pelmora.viewer import WorkspaceViewer
from pelmora.visual import VisualElement

class OwnActor:
    def SetVisibility(self, visible):
        self.visible = visible

    def SetUserTransform(self, transform):
        self.transform = transform

    def GetBounds(self):
        return [0.0, 1.0, 0.0, 1.0, 0.0, 1.0]

outcomes = []
for actor in (OwnActor(), object(), None, vtk.vtkActor2D(), vtk.vtkActor()):
    project = Project()
    item = CustomItem(name="c")
    project.workspace().addItem(item=item)
    element = VisualElement(actor=actor)
    item._chain._getBaseLink().getBody().getVisualSurfaces().append(element)
    item.setBasePose(Pose([1.0, 0.0, 0.0]))
    window = WorkspaceViewer(size=(32, 24))
    origin = project.workspace()._getOriginLink()
    steps = [lambda: str(project), lambda: item._chain.showSurfaces(show=False),
             lambda: item._chain.getVisualGroup().getBounds(),
             lambda: _Chain._updateVisualElementsRecursive(link=origin, base_pose=Pose()),
             lambda: project.save(os.path.join(sys.argv[1], "p.pmp")),
             lambda: window.setProject(project), lambda: window.addElement(element=element),
             lambda: window.init(offscreen=True), window.render,
             lambda: window.screenshot(os.path.join(sys.argv[1], "s.png"))]
    for step in steps:
        try:
            step()
            outcomes.append("ok")
        except (AttributeError, TypeError) as error:
            outcomes.append(type(error).__name__)
    window.stop()
    if isinstance(actor, OwnActor):
        assert actor.visible is False and actor.transform.GetPosition() == (1.0, 0.0, 0.0)
    del project, item, element, window, steps, actor
    gc.collect()
print(" ".join(outcomes))
"""


@pytest.mark.render
def test_a_cell_holding_elements_of_any_actor_raises_or_works_when_walked_saved_and_drawn(
        tmp_path):
    outcomes = run_in_child(_CELL_WITH_OWN_ACTORS, str(tmp_path)).split()
    ok, lacks, refused = "ok", "AttributeError", "TypeError"
    # Steps: print, switch, group bounds, walk, save, set project, add the element, init, render
    # (a walk), screenshot. A window's renderer takes VTK props (and None, as VTK's AddActor
    # does), whether the element comes in the item's group or alone; a 2-D prop cannot be placed.
    assert [outcomes[i:i + 10] for i in range(0, len(outcomes), 10)] == [
        [ok] * 5 + [refused, refused] + [ok] * 3,
        [ok, lacks, lacks, lacks, ok, refused, refused, lacks, lacks, ok],
        [ok, lacks, lacks, lacks, ok, ok, ok, lacks, lacks, ok],
        [ok, ok, ok, lacks, ok, ok, ok, lacks, lacks, ok],
        [ok] * 10]


def test_records_of_any_kind_are_kept_and_refused_by_save(tmp_path):
    data, records = Data(), object()
    data._setRecords(records)
    assert data._data_records is records
    path = tmp_path / "r.pmd"
    with pytest.raises(AttributeError, match="SerializeToString"):
        data.save(str(path))
    assert not path.exists()


@pytest.mark.parametrize("value, made", [([], False), ("x", True), (None, False), (2, True)])
@pytest.mark.parametrize("flag", ["trajectory", "pointcloud"])
def test_a_window_asks_for_its_live_elements_by_any_value_s_truth(flag, value, made):
    window = _window("WorkspaceViewer", **{flag: value})
    assert (getattr(window, "_" + flag) is not None) is made
    assert window._getRenderer().GetActors().GetNumberOfItems() == int(made)


@pytest.mark.parametrize("position, error", [
    ((0.5, 0.25, 0), None), (range(3), None), (np.array([1, 2, 3], np.int32), None),
    ((1, 2), "expected a sequence of 3 values"), (None, "expected a sequence of 3 values"),
], ids=["tuple", "range", "int32 array", "two values", "None"])
def test_a_focal_point_is_handed_to_the_camera_as_given(position, error):
    window = _window("WorkspaceViewer")
    if error:
        with pytest.raises(TypeError, match=error):  # the toolkit's own error
            window.setFocalPoint(position=position)
        return
    window.setFocalPoint(position=position)
    assert window._cam.GetFocalPoint() == pytest.approx([float(v) for v in position])


@pytest.mark.parametrize("value, shown", [([], False), ("x", True), (None, False), (2, True)])
def test_a_switch_takes_any_value_by_its_truth(value, shown):
    element = VisualObstacle()
    element.show(show=value)
    assert bool(element._getActor().GetVisibility()) is shown
    frame = VisualCoordinate(thick=value)
    assert isinstance(frame._getActor(), vtk.vtkAxesActor)


@pytest.mark.parametrize("dof", ["ROTARY_1DOF", "LINEAR_1DOF", "FLOATING_6DOF", "FIXED_0DOF"])
@pytest.mark.parametrize("number", [0.5, np.float64(0.5), np.array(0.5)], ids=["float", "scalar", "0-d"])
def test_a_joint_stores_a_bare_number_before_its_count_test(dof, number):
    # A fixed joint counts nothing, so it takes it; a moving one fails at the count, after storing.
    joint = _Joint()
    joint._setModel(model=dynamics_pb2.Joint(dof=getattr(dynamics_pb2, dof),
                                             axis=math_pb2.Vector3(z=1)))
    before = joint.pose()
    if dof == "FIXED_0DOF":
        joint.setPositions(positions=number)
    else:
        with pytest.raises(TypeError):
            joint.setPositions(positions=number)
    held = joint.getPositions()
    assert held.ndim == 0 and float(held) == 0.5 and held is not number
    assert joint.pose().position().tolist() == before.position().tolist()
    assert joint.pose().orientation().tolist() == before.orientation().tolist()
    # A sequence again gives the joint values with a length.
    joint.setPositions(positions=[0.0] * joint.dofs())
    assert joint.getPositions().ndim == 1 and len(joint.getPositions()) == joint.dofs()


def test_a_chain_cannot_append_a_joint_holding_a_bare_number():
    chain = _Chain()
    chain._setModel(model=dynamics_pb2.Chain(
        bodies=[dynamics_pb2.Body(name=n) for n in ("a", "b", "c")],
        joints=[dynamics_pb2.Joint(name="fixed", parent="a", child="b"),
                dynamics_pb2.Joint(name="turn", parent="b", child="c",
                                   dof=dynamics_pb2.ROTARY_1DOF, axis=math_pb2.Vector3(z=1))]))
    chain._findLink("b").getJoint().setPositions(positions=0.5)
    with pytest.raises(ValueError, match="0 dimension"):
        chain.getPositions()
    chain.setPositions(positions=[0.25])
    assert chain.getPositions().tolist() == [0.25]


def test_non_number_positions_fail_when_the_step_message_is_written():
    step = GotoJointPositions("j", positions=["a"], joint_velocity_limits=[1],
                              joint_acceleration_limits=[1])
    with pytest.raises(TypeError, match="'a' has type str"):
        step._getModel()


# Message arguments the core reads as one message type stay typed: anything else is a TypeError
# naming the message expected.
@pytest.mark.parametrize("call, message", [
    (lambda v: TaskRegion(name="r")._setModel(model=v), "TaskRegion"),
    (lambda v: Workspace()._setModel(model=v), "WorkspaceModel"),
    (lambda v: Workspace()._setState(state=v), "WorkspaceState"),
    (lambda v: Workspace()._setSnapshot(snapshot=v), "WorkspaceSnapshot"),
    (lambda v: Project()._setSnapshot(snapshot=v), "ProjectSnapshot"),
    (lambda v: GotoJointPositions("g")._setModel(model=v), "GotoJointPositions"),
    (lambda v: CustomItem(name="c")._setModel(model=v), "CustomItem"),
    (lambda v: VisualObstacle()._setModel(model=v), "Obstacle"),
    (lambda v: VisualObstacle()._setMaterial(material=v), "Material"),
    (lambda v: _Joint()._setModel(model=v), "Joint"),
    (lambda v: _Body()._setModel(model=v, mesh_file_path=MODELS), "Body"),
    (lambda v: _Chain()._setModel(model=v), "Chain"),
    (lambda v: KinovaGen3Robot7d(name="arm")._setModel(model=v), "KinovaGen3Robot7d"),
    (lambda v: RealsenseD435i(name="cam")._setModel(model=v), "RealsenseD435i"),
    (lambda v: Behavior._FromModel(v), "Behavior"),
    (lambda v: VisualMarker(name="m")._setModel(model=v), "VisualMarker"),
    (lambda v: VisualMarker(name="m")._setState(state=v), "FiducialState"),
    *[(lambda v, table=table: getattr(_give_records(v), table)(), "DataRecords")
      for table in ("summary", "events", "status", "controller")],
], ids=lambda v: v if isinstance(v, str) else "")
def test_a_message_argument_names_the_message_expected(call, message):
    with pytest.raises(TypeError, match="expected a harlix.api.%s message, not types.SimpleNamespace"
                       % message):
        call(SimpleNamespace())


# --- lists and arrays handed out themselves ------------------------------------------------------


def test_a_step_s_children_are_its_own_list():
    seq = SequenceRoutine("s")
    children = seq._behaviors()
    assert type(children) is list and seq._behaviors() is children
    seq._clearChildren()
    assert seq._behaviors() is not children and type(seq._behaviors()) is list


def test_a_collection_getter_hands_out_the_same_view_until_the_collection_is_replaced():
    ws, project = Workspace(), Project()
    getters = [ws.getItems, ws.getRobots, ws.getCameras, ws.getFiducials, ws.getTaskRegions,
               project.behaviors]
    views = [get() for get in getters]
    assert all(get() is view for get, view in zip(getters, views))
    assert len({id(view) for view in views}) == len(views)
    ws._setModel(model=workspace_pb2.WorkspaceModel())
    project._setSnapshot(snapshot=project_pb2.ProjectSnapshot())
    assert all(get() is not view and get() is get() for get, view in zip(getters, views))


def test_a_link_s_children_are_the_live_list():
    parent, first, second = node("p"), node("a"), node("b")
    base = parent._chain._getBaseLink()
    children = base.children()
    before = len(children)
    first._setParentLink(link=base)
    second._setParentLink(link=base)
    assert len(children) == before + 2
    assert list(children)[-2:] == [first._chain._getBaseLink(), second._chain._getBaseLink()]


def _frame_x(link):
    return link.getVisualCoordinate()._getActor().GetMatrix().GetElement(0, 3)


def test_a_script_s_link_lists_a_link_hung_below_it():
    child = _Link(name="c")
    above = SimpleNamespace(_children=[])
    child.setParent(link=above)
    assert above._children == [child] and child.parent() is above
    with pytest.raises(AttributeError, match="_children"):
        _Link(name="d").setParent(link=None)


def test_changes_to_a_link_s_child_list_are_seen_by_the_next_walk_and_listing(capsys):
    root, kept, added = _Link(name="root"), _Link(name="kept"), _Link(name="added")
    root.addChild(link=kept)
    children = root.children()
    assert type(children) is list and root.children() is children
    for link in (kept, added):
        link.setJoint(joint=type(link.getJoint())())
        link.getJoint().setBasePose(pose=Pose([1.0, 0.0, 0.0]))
    _walk(root)  # the order of this tree is kept from here on
    children.append(added)
    _walk(root)
    assert _frame_x(added) == pytest.approx(1.0)
    assert added.parent() is None  # appending sets no parent
    _Chain._printLinkInfoRecursive(link=root)
    assert capsys.readouterr().out.splitlines()[-1] == "Link: 'added', parent: 'None'"
    children.remove(kept)
    kept.getJoint().setBasePose(pose=Pose([5.0, 0.0, 0.0]))
    _walk(root)
    assert _frame_x(kept) == pytest.approx(1.0)  # no longer reached
    children[0] = Offering(**_FOREIGN_LINK)
    _walk(root)
    assert children[0].calls == ["_setVisualPoses", "getRelativePose", "children"]
    late = _Link(name="late")
    late.setParent(link=root)  # attached by the core: the list takes it
    assert children[-1] is late
    children.append(object())
    with pytest.raises(AttributeError, match="_setVisualPoses"):
        _walk(root)


_FOREIGN_LINK_PARTS = """
import gc, os, sys
from pelmora.dynamics import _Chain, _Link
from pelmora.node import Node
from pelmora.pose import Pose
from pelmora.project import Project
from pelmora.viewer import WorkspaceViewer
from pelmora.workspace import Workspace

MODELS = sys.argv[2]
for part in (object(), None, 3):
    node = Node(name="n", mesh_file_path=MODELS, file=os.path.join(MODELS, "two_links.pmo"))
    workspace = Workspace()
    workspace.addItem(node)
    origin, base = workspace._getOriginLink(), node._chain._getBaseLink()
    link = base.children()[0]
    for attach in (lambda: base.getBody().getVisualObstacles().append(part),
                   lambda: link.setJoint(joint=part), lambda: link.setBody(body=part),
                   lambda: link.addChild(link=part), lambda: base.children().append(part),
                   lambda: _Link(name="x").setParent(link=part)):
        try:
            attach()
        except AttributeError:  # a parent without `_children` is refused as it is hung
            pass
        project = Project()
        project.setWorkspace(workspace)
        steps = [lambda: _Chain._printLinkInfoRecursive(link=origin),
                 lambda: _Chain._updateVisualElementsRecursive(link=origin, base_pose=Pose()),
                 lambda: node._chain.getVisualGroup(), lambda: node._chain.showSurfaces(show=True),
                 lambda: node._chain._getRootLink(), lambda: str(workspace),
                 lambda: project.save(os.path.join(sys.argv[1], "p.pmp")),
                 lambda: WorkspaceViewer(size=(32, 24)).setProject(project),
                 lambda: WorkspaceViewer(size=(32, 24)).render()]
        for step in steps:
            try:
                step()
            except (AttributeError, TypeError):
                pass
    del node, workspace, origin, base, link, project, steps
    gc.collect()
print("done")
"""


def test_a_chain_holding_foreign_links_raises_or_works_when_printed_walked_drawn_and_saved(
        tmp_path):
    out = run_in_child(_FOREIGN_LINK_PARTS, str(tmp_path), MODELS)
    assert out.splitlines()[-1] == "done"


def test_a_body_s_element_lists_are_live_and_a_rebuild_replaces_them():
    item = CustomItem(name="c")
    body = item._chain._getBaseLink().getBody()
    surfaces, obstacles = body.getVisualSurfaces(), body.getVisualObstacles()
    assert list(surfaces) == [] and list(obstacles) == []
    model = item._chain._getModel()
    model.bodies[0].obstacles.add().primitive.box.size.x = 1.0
    body._setModel(model=model.bodies[0], mesh_file_path=MODELS)
    # The rebuild made new lists; those taken before keep the former (no) elements.
    assert list(obstacles) == [] and len(body.getVisualObstacles()) == 1
    taken = body.getVisualObstacles()
    assert taken[0] is body.getVisualObstacles()[0]


def test_a_body_s_element_lists_are_its_own():
    item = CustomItem(name="c")
    body = item._chain._getBaseLink().getBody()
    for get in (body.getVisualSurfaces, body.getVisualObstacles):
        held = get()
        assert type(held) is list and get() is held
    extra = VisualObstacle()
    body.getVisualObstacles().append(extra)  # the chain's switch goes through the body's list
    item._chain.showObstacles(show=True)
    assert extra._getActor().GetVisibility()


def test_what_a_script_changes_in_a_body_s_lists_every_reader_sees():
    from placement import user_matrix

    item = CustomItem(name="c")
    chain, link = item._chain, item._chain._getBaseLink()
    body = link.getBody()
    model = chain._getModel()
    model.bodies[0].obstacles.add().primitive.box.size.x = 1.0
    body._setModel(model=model.bodies[0], mesh_file_path=MODELS)
    obstacles, surfaces = body.getVisualObstacles(), body.getVisualSurfaces()
    first, extra = obstacles[0], VisualObstacle()

    def read():
        chain.showObstacles(show=False)
        chain.showSurfaces(show=True)
        _Chain._updateVisualElementsRecursive(link=link, base_pose=Pose([1, 2, 3], [0, 0, 0.5]))
        return (body.getVisualElements(), link.getVisualElements()[1:],
                chain.getVisualGroup().elements()[2:])

    obstacles[0] = extra
    surfaces.append(first)  # an obstacle among the surfaces: read through its operations
    for seen in read():
        assert seen == [first, extra]
    assert first._getActor().GetVisibility() and not extra._getActor().GetVisibility()
    frame = user_matrix(link.getVisualCoordinate())
    assert np.allclose(user_matrix(first), frame) and np.allclose(user_matrix(extra), frame)
    surfaces.remove(first)
    assert all(seen == [extra] for seen in read())
    chain.showSurfaces(show=False)  # first is no longer the body's: it stays shown
    assert first._getActor().GetVisibility() and not extra._getActor().GetVisibility()
    # Something that is no element fails where its operation is used.
    obstacles.append(object())
    for use, operation in [(lambda: chain.showObstacles(show=True), "show"),
                           (lambda: _Chain._updateVisualElementsRecursive(
                               link=link, base_pose=Pose()), "setPose")]:
        with pytest.raises(AttributeError, match=operation):
            use()
    assert body.getVisualElements()[-1] is obstacles[-1]
    obstacles.pop()
    assert all(seen == [extra] for seen in read())
    # A script's element class is switched through its own show.
    calls = []

    class Recording(VisualObstacle):
        def show(self, show=True):
            calls.append(show)
            super().show(show=show)

    obstacles.append(Recording())
    chain.showObstacles(show=True)
    assert calls == [True] and extra._getActor().GetVisibility()


def test_a_task_region_s_bounds_are_the_held_arrays():
    region = TaskRegion(name="r", max_position=[1, 1, 1])
    assert region._max.dtype == np.array([1]).dtype  # integers given stay integers
    lower = region._min
    lower[0] = -2
    region._max[5] = 3
    model = region._getModel()
    assert model.min.linear.x == -2 and model.max.angular.z == 3
    # Reading a model gives the region new (floating-point) bounds; arrays taken before keep
    # their values.
    model.min.linear.x = -4.5
    region._setModel(model=model)
    assert lower[0] == -2 and region._min[0] == -4.5 and region._min.dtype == np.float64
    region._min[1] = -3.0
    assert region._getModel().min.linear.y == -3.0


def test_a_custom_item_s_fields_are_its_own_dict_and_lists(tmp_path):
    item = CustomItem(name="c")
    regions, obstacles, surfaces = item._task_regions, item._obstacles, item._surfaces
    assert (type(regions), type(obstacles), type(surfaces)) == (dict, list, list)
    assert (item._task_regions, item._obstacles, item._surfaces) == (regions, obstacles, surfaces)
    assert item._task_regions is regions and item._obstacles is obstacles
    assert item._surfaces is surfaces
    # The attaches record into them; what a script stores there, the model is written from.
    first = TaskRegion(name="a", max_position=[1, 1, 1])
    item.addTaskRegion(task_region=first)
    item.addTaskRegion(task_region=TaskRegion(name="z"))
    regions["b"] = TaskRegion(name="stored", max_position=[2, 2, 2])
    regions["a"] = TaskRegion(name="again", max_position=[3, 3, 3])  # keeps its place
    del regions["z"]
    foreign = Offering(_getModel=task_pb2.TaskRegion)
    regions["f"] = foreign
    surfaces.append(Surface(pose=Pose(position=[0.5, 0, 0])))
    obstacles.append(Obstacle(primitive=Box(x=1, y=2, z=3)))
    item.addObstacle(obstacle=Obstacle(primitive=Box(x=4, y=5, z=6)))
    assert list(regions) == ["a", "b", "f"] and len(obstacles) == 2
    model = item._getModel()
    assert foreign.calls == ["_getModel"]
    assert sorted(model.task_regions) == ["a", "b", "f"]
    assert model.task_regions["a"].max.linear.x == 3 and model.task_regions["b"].max.linear.x == 2
    assert [s.pose.position.x for s in model.surfaces] == [0.5]
    assert [o.primitive.box.size.z for o in model.obstacles] == [3, 6]
    # A region stored by the script comes back from a saved project.
    del regions["f"]
    workspace, project = Workspace(), Project()
    workspace.addItem(item)
    project.setWorkspace(workspace)
    path = str(tmp_path / "p.pmp")
    project.save(path)
    loaded = Project()
    loaded.load(path)
    back = loaded.workspace().getItem("c")
    assert list(back._task_regions) == ["a", "b"]
    assert back._task_regions["b"]._max[0] == 2 and back._task_regions["a"]._max[0] == 3
    assert len(back._getModel().obstacles) == 2
    # A reset starts new ones; those taken before keep their entries.
    item._resetItem()
    assert (item._task_regions, item._obstacles, item._surfaces) == ({}, [], [])
    assert item._task_regions is not regions and item._surfaces is not surfaces
    assert list(regions) == ["a", "b"] and len(surfaces) == 1 and len(obstacles) == 2
    assert not item._getModel().task_regions
    item._setModel(model=model)
    assert sorted(item._task_regions) == ["a", "b", "f"] and item._obstacles == []
    # Only text keys can be written.
    item._task_regions[1] = first
    with pytest.raises(TypeError, match="1 has type int, but expected one of"):
        item._getModel()


def test_a_cycle_through_a_custom_item_s_fields_is_collected():
    import gc
    import weakref
    item = CustomItem(name="c")
    foreign = Offering(_getModel=task_pb2.TaskRegion)
    foreign.item = item
    item._task_regions["f"] = foreign
    item._surfaces.append(foreign)
    item._getModel()  # the core holds them too
    gone = weakref.ref(foreign)
    del item, foreign
    gc.collect()
    assert gone() is None


@pytest.mark.parametrize("make, move", [
    (lambda: _Joint(), lambda j: j.pose().orientation().tolist()),
    (lambda: KinovaGen3Robot7d(name="arm"), lambda r: list(r._getState().joint_positions.q)),
    (lambda: Effector(name="e", file=RobotiqGripper2F85._REL_PMO_FILENAME, num_dof=1),
     lambda e: e._chain.getPositions().tolist()),
], ids=["_Joint", "Robot", "Effector"])
def test_stored_positions_are_handed_out_live(make, move):
    thing = make()
    if isinstance(thing, _Joint):
        thing._setModel(model=dynamics_pb2.Joint(dof=dynamics_pb2.ROTARY_1DOF,
                                                 axis=math_pb2.Vector3(z=1)))
    held = thing.getPositions()
    before = move(thing)
    held[0] = 0.75
    assert thing.getPositions()[0] == 0.75
    if isinstance(thing, KinovaGen3Robot7d):
        assert move(thing)[0] == 0.75  # the state reports the stored values
    else:
        assert move(thing) == before  # the joints do not move


def test_a_node_s_children_are_its_own_list():
    parent, first = node("p"), node("a")
    children = parent._getChildren()
    assert type(children) is list and parent._getChildren() is children
    parent._addChild(child=first, interface_link_name="base")
    foreign = Offering(_setParentLink=lambda link: None, _str=text)
    parent._addChild(child=foreign, interface_link_name="base")
    assert children == [first, foreign] and children[1] is foreign and foreign._parent is parent
    # A mount that fails at the hanging leaves the child in the list, hanging nowhere.
    refusing = Offering()
    with pytest.raises(AttributeError, match="_setParentLink"):
        parent._addChild(child=refusing, interface_link_name="base")
    assert children == [first, foreign, refusing] and parent._children is children


def test_a_cycle_through_a_node_s_child_list_is_collected():
    import gc
    import weakref
    parent = node("p")
    parent._getChildren()
    foreign = Offering(_setParentLink=lambda link: None)
    parent._addChild(child=foreign, interface_link_name="base")  # foreign._parent is parent
    gone = weakref.ref(foreign)
    del parent, foreign
    gc.collect()
    assert gone() is None


def test_a_change_to_a_node_s_child_list_is_seen_by_the_core(tmp_path):
    from pelmora.viewer import WorkspaceViewer

    item, first, second, foreign = CustomItem(name="c"), node("a"), node("b"), Part("f")
    item.addObstacle(obstacle=first)
    children = item._getChildren()
    children += [second, foreign]
    workspace, project = Workspace(), Project()
    workspace.addItem(item)
    project.setWorkspace(workspace)
    assert str(item) == "'c' (type=CustomItem)\n  'a' (type=Node)\n  'b' (type=Node)\n  f\n"
    assert "      'b' (type=Node)\n      f\n" in str(project)
    item.showSurfaces(show=False)
    assert foreign.switched == [("surfaces", False)]

    children.remove(first)
    children.insert(0, children.pop())  # f, b
    assert str(item) == "'c' (type=CustomItem)\n  f\n  'b' (type=Node)\n"
    item.showObstacles(show=True)
    assert foreign.switched[-1] == ("obstacles", True) and item._getChildren() is children
    # A mount after the change lands behind what the script left.
    item.addObstacle(obstacle=first)
    assert children == [foreign, second, first] and str(item).endswith("  'a' (type=Node)\n")

    children.remove(foreign)  # a window draws nodes only
    viewer = WorkspaceViewer(size=(32, 24))
    viewer.setProject(project)
    drawn = sum(len(n._getVisualGroup().elements()) for n in (item, second, first))
    assert viewer._ren.GetViewProps().GetNumberOfItems() == drawn + 1  # and the origin frame
    workspace._getModel()
    workspace._getState()
    project.save(str(tmp_path / "p.pmp"))


_LISTED_BELOW_ITSELF = """
import gc
from pelmora.item import CustomItem
from pelmora.node import Node

outer, inner = CustomItem(name="outer"), CustomItem(name="inner")
outer._addChild(child=inner, interface_link_name="outer-body")
inner._getChildren().append(outer)
for step in (lambda: str(outer), lambda: outer._str(2), lambda: outer.showSurfaces(show=True)):
    try:
        step()
    except RecursionError as e:
        print("RecursionError", e)
# A cycle far below the top, past the depth a text form checks by scanning its path.
chain = [CustomItem(name=f"n{i}") for i in range(40)]
for upper, lower in zip(chain, chain[1:]):
    upper._addChild(child=lower, interface_link_name=f"{upper.name()}-body")
chain[-1]._getChildren().append(chain[5])
try:
    str(chain[0])
except RecursionError as e:
    print("RecursionError", e)
# The cycle only the script's lists hold is collected.
import weakref
gone = weakref.ref(inner)
del outer, inner
gc.collect()
print("collected", gone() is None)
"""


def test_a_node_listed_below_itself_is_a_recursion_error_and_is_collected():
    out = run_in_child(_LISTED_BELOW_ITSELF, timeout=120)
    lines = out.splitlines()
    assert len(lines) == 5 and all(line.startswith("RecursionError the nodes form a cycle")
                                   for line in lines[:4])
    assert lines[4] == "collected True"


class PoseLike:
    """What a pose offers as a node uses it, and nothing else."""

    def __init__(self, position, orientation=(0.0, 0.0, 0.0)):
        self.p, self.o = list(position), list(orientation)

    def position(self):
        return np.array(self.p)

    def orientation(self):
        return np.array(self.o)

    def __matmul__(self, other):
        return Pose(self.p, self.o) @ other


def test_a_pose_like_object_places_a_node_wherever_its_base_pose_is_used():
    desk, region, item, surface = Desk(name="d"), TaskRegion(name="r"), CustomItem(name="c"), node("s")
    workspace = Workspace()
    workspace.addItem(desk)
    workspace.addTaskRegion(region)
    item.addSurface(surface=surface)
    poses = {n: PoseLike([0.5, 0.0, 0.0], [0.0, 0.0, 0.25]) for n in (desk, region, surface)}
    for placed, pose in poses.items():
        placed.setBasePose(pose=pose)
        assert placed.getBasePose() is pose and placed._base_pose is pose

    def walked():
        _Chain._updateVisualElementsRecursive(link=workspace._getOriginLink(), base_pose=Pose())
        return desk._chain._getBaseLink().getVisualCoordinate()._getActor().GetMatrix()

    assert walked().GetElement(0, 3) == pytest.approx(0.5)
    poses[desk].p = [0.0, 2.0, 0.0]  # changed in place: moves the node at the next walk
    assert walked().GetElement(1, 3) == pytest.approx(2.0)
    assert desk._chain._getBaseLink().getJoint().pose().position().tolist() == [0.0, 2.0, 0.0]

    assert desk._getState().base_pose.position.y == 2.0
    assert workspace._getState().items["d"].base_pose.orientation.z == 0.25
    assert region._getModel().pose.position.x == 0.5
    assert "'d' (type=Desk)" in str(workspace)
    # A plain Pose given later replaces the object everywhere.
    plain = Pose([0.0, 0.0, 1.0])
    desk.setBasePose(plain)
    assert desk.getBasePose() is plain and walked().GetElement(2, 3) == pytest.approx(1.0)


_POSE_LIKE_CELL = """
import gc, os, sys, weakref
from pelmora.dynamics import _Chain
from pelmora.item import CustomItem, Desk
from pelmora.pose import Pose
from pelmora.project import Project
from pelmora.task import TaskRegion
from pelmora.viewer import WorkspaceViewer
from pelmora.workspace import Workspace

class Half:
    def position(self):
        return [1.0, 2.0, 3.0]

class Cycle(Half):
    def orientation(self):
        return [0.0, 0.0, 0.0]

for pose in (Half(), None, 3, "pose", Cycle()):
    desk, region, item = Desk(name="d"), TaskRegion(name="r"), CustomItem(name="c")
    item.addTaskRegion(task_region=region)
    for placed in (desk, region, item):
        placed.setBasePose(pose=pose)
    workspace = Workspace()
    workspace.addItem(desk)
    workspace.addItem(item)
    project = Project()
    project.setWorkspace(workspace)
    steps = [lambda: str(workspace), lambda: str(project), desk.getBasePose, workspace._getModel,
             workspace._getState, lambda: project.save(os.path.join(sys.argv[1], "p.pmp")),
             lambda: WorkspaceViewer(size=(32, 24)).setProject(project),
             lambda: _Chain._updateVisualElementsRecursive(workspace._getOriginLink(), Pose()),
             lambda: region._chain._getBaseLink().getJoint().pose()]
    for step in steps:
        try:
            step()
        except (AttributeError, TypeError, AssertionError):
            pass
    del desk, region, item, workspace, project, steps, pose, placed
    gc.collect()
# A pose that holds the node it places: a cycle through the core, collected.
lone, pose = Desk(name="lone"), Cycle()
lone.setBasePose(pose)
pose.held = lone
gone = weakref.ref(pose)
del lone, pose
gc.collect()
print("done", gone() is None)
"""


def test_a_cell_placed_by_pose_like_objects_raises_or_works_and_is_collected(tmp_path):
    out = run_in_child(_POSE_LIKE_CELL, str(tmp_path))
    assert out.strip() == "done True"


class RecordingDict(dict):
    """A dict that records the regions stored through its own __setitem__."""

    def __init__(self):
        super().__init__()
        self.stored = []

    def __setitem__(self, key, value):
        self.stored.append(key)
        super().__setitem__(key, value)


class RecordingList(list):
    """A list that records what is appended through its own append."""

    def __init__(self):
        super().__init__()
        self.appended = 0

    def append(self, value):
        self.appended += 1
        super().append(value)


class Shelf:
    """No list: an object with append and iteration only."""

    def __init__(self):
        self.held = []

    def append(self, value):
        self.held.append(value)

    def __iter__(self):
        return iter(self.held)


class OwnReset(CustomItem):
    """Resets as the base does, in Python: its own body, new map and lists of the given kinds."""

    kinds = (dict, list, list)

    def _resetItem(self):
        body = dynamics_pb2.Body(name=self.name() + "-body")
        self._chain._setModel(model=dynamics_pb2.Chain(bodies=[body]))
        regions, obstacles, surfaces = self.kinds
        self._task_regions = regions()
        self._obstacles = obstacles()
        self._surfaces = surfaces()


@pytest.mark.parametrize("kinds", [(dict, list, list), (RecordingDict, RecordingList, Shelf)],
                         ids=["plain", "own kinds"])
def test_a_script_s_reset_assigns_the_fields_the_item_then_uses(kinds, tmp_path):
    cls = type("Tray", (OwnReset,), {"kinds": kinds})
    item = cls(name="t")
    regions, obstacles, surfaces = item._task_regions, item._obstacles, item._surfaces
    assert tuple(type(f) for f in (regions, obstacles, surfaces)) == kinds
    region = TaskRegion(name="a", max_position=[1, 1, 1])
    item.addTaskRegion(task_region=region)
    item.addObstacle(obstacle=Obstacle(primitive=Box(x=4, y=5, z=6)))
    item.addSurface(surface=Surface(pose=Pose(position=[0.5, 0, 0])))
    assert item._task_regions is regions and item._obstacles is obstacles
    assert item._surfaces is surfaces
    assert dict(regions) == {"a": region} and len(list(obstacles)) == len(list(surfaces)) == 1
    if kinds[0] is RecordingDict:
        assert regions.stored == ["a"] and obstacles.appended == 1
    regions["b"] = TaskRegion(name="stored", max_position=[2, 2, 2])
    model = item._getModel()
    assert sorted(model.task_regions) == ["a", "b"] and model.task_regions["b"].max.linear.x == 2
    assert [o.primitive.box.size.z for o in model.obstacles] == [6]
    assert [s.pose.position.x for s in model.surfaces] == [0.5]
    # Reading a model resets through the script's own reset: new objects, filled by the adds.
    item._setModel(model=model)
    assert item._task_regions is not regions and type(item._task_regions) is kinds[0]
    assert sorted(item._task_regions) == ["a", "b"] and list(item._obstacles) == []
    # A save writes a plain item from what a script assigned it.
    plain = CustomItem(name="p")
    plain._task_regions = kinds[0]()
    plain.addTaskRegion(task_region=region)
    plain._task_regions["b"] = TaskRegion(name="stored")
    workspace, project = Workspace(), Project()
    workspace.addItem(plain)
    project.setWorkspace(workspace)
    project.save(str(tmp_path / "p.pmp"))
    loaded = Project()
    loaded.load(str(tmp_path / "p.pmp"))
    assert sorted(loaded.workspace().getItem("p")._task_regions) == ["a", "b"]


@pytest.mark.parametrize("field, value", [
    ("_task_regions", {}), ("_obstacles", []), ("_surfaces", []), ("_task_regions", None)])
def test_a_custom_item_s_field_is_the_object_assigned(field, value):
    item = CustomItem(name="c")
    setattr(item, field, value)
    assert getattr(item, field) is value
    item._resetItem()  # a reset starts new ones
    assert getattr(item, field) is not value and type(getattr(item, field)) is (
        dict if field == "_task_regions" else list)


# Each row: the field, what is assigned to it, the operation that uses it, and its error.
@pytest.mark.parametrize("field, value, use, error, message", [
    ("_task_regions", 5, "addTaskRegion", TypeError, "does not support item assignment"),
    ("_task_regions", [], "_getModel", AttributeError, "'list' object has no attribute 'items'"),
    ("_obstacles", None, "addObstacle", AttributeError, "no attribute 'append'"),
    ("_surfaces", (), "addSurface", AttributeError, "no attribute 'append'"),
    ("_obstacles", 5, "_getModel", TypeError, "not iterable"),
])
def test_a_wrong_object_in_a_custom_item_s_field_fails_where_it_is_used(
        field, value, use, error, message):
    item = CustomItem(name="c")
    setattr(item, field, value)
    give = {"addTaskRegion": lambda: item.addTaskRegion(task_region=TaskRegion(name="r")),
            "addObstacle": lambda: item.addObstacle(obstacle=Obstacle(primitive=Box())),
            "addSurface": lambda: item.addSurface(surface=Surface()),
            "_getModel": item._getModel}[use]
    with pytest.raises(error, match=message):
        give()
    # A node that could not be recorded is not attached either.
    assert item._getChildren() == [] and getattr(item, field) is value


def test_a_failed_mount_keeps_the_record_in_an_assigned_dict_and_list():
    item = CustomItem(name="c")
    regions, obstacles = {"r": "former"}, []
    item._task_regions, item._obstacles = regions, obstacles
    region, obstacle = Offering(name=lambda: "r"), Offering()
    with pytest.raises(AttributeError, match="_setParentLink"):
        item.addTaskRegion(task_region=region)
    with pytest.raises(AttributeError, match="_setParentLink"):
        item.addObstacle(obstacle=obstacle)
    assert regions == {"r": region} and obstacles == [obstacle]
    assert item._getChildren() == [region, obstacle]


_ASSIGNED_FIELDS_CELL = """
import gc, os, sys
from pelmora.item import CustomItem
from pelmora.project import Project
from pelmora.shape import Box, Obstacle, Surface
from pelmora.task import TaskRegion
from pelmora.viewer import WorkspaceViewer
from pelmora.workspace import Workspace

for value in (None, 3, "text", [object()], {1: 2}, {"k": object()}, object()):
    for field in ("_task_regions", "_obstacles", "_surfaces"):
        item = CustomItem(name="c")
        setattr(item, field, value)
        workspace, project = Workspace(), Project()
        workspace.addItem(item)
        project.setWorkspace(workspace)
        steps = [lambda: item.addTaskRegion(task_region=TaskRegion(name="r")),
                 lambda: item.addObstacle(obstacle=Obstacle(primitive=Box())),
                 lambda: item.addSurface(surface=Surface()),
                 lambda: str(workspace), item._getModel, workspace._getModel,
                 lambda: project.save(os.path.join(sys.argv[1], "p.pmp")),
                 lambda: item.showObstacles(show=True), item._resetItem,
                 lambda: setattr(item, field, value), lambda: item._setModel(model=item._getModel()),
                 lambda: WorkspaceViewer(size=(32, 24)).setProject(project)]
        for step in steps:
            try:
                step()
            except (AttributeError, TypeError):
                pass
        item.self = item
        getattr(item, field)
        del item, workspace, project, steps
        gc.collect()
print("done")
"""


def test_a_cell_whose_custom_item_holds_assigned_objects_raises_or_works(tmp_path):
    assert run_in_child(_ASSIGNED_FIELDS_CELL, str(tmp_path)).strip() == "done"


# --- messages handed out themselves --------------------------------------------------------------


def _loaded():
    chain = _Chain(mesh_file_path=MODELS)
    chain.load(TWO_LINKS)
    return chain


def _given(message):
    chain = _Chain(mesh_file_path=MODELS)
    chain._setModel(model=message)
    return chain


def _body_given(message):
    body = _Body()
    body._setModel(model=message, mesh_file_path=MODELS)
    return body


def _joint_given(message):
    joint = _Joint()
    joint._setModel(model=message)
    return joint


def _chain_message():
    chain = dynamics_pb2.Chain()
    chain.bodies.add(name="base").obstacles.add().primitive.box.size.x = 0.1
    chain.bodies.add(name="arm")
    chain.joints.add(name="shoulder", parent="base", child="arm", dof=dynamics_pb2.ROTARY_1DOF)
    return chain


@pytest.mark.parametrize("make, given", [
    (_Body, None),
    (_body_given, dynamics_pb2.Body(name="b")),
    (_Joint, None),
    (_joint_given, dynamics_pb2.Joint(name="j", dof=dynamics_pb2.ROTARY_1DOF)),
    (_Chain, None),
    (_given, dynamics_pb2.Chain()),
    (_loaded, None),
    (lambda: node("n")._chain, None),
    (lambda: TaskRegion(name="r")._chain, None),
], ids=["new body", "body given", "new joint", "joint given", "new chain", "chain given",
        "chain loaded", "node's chain", "task region's chain"])
def test_a_held_message_is_handed_out_itself(make, given):
    holder = make(given) if given is not None else make()
    held = holder._getModel()
    assert holder._getModel() is held
    if given is not None:
        assert held is given


def _entries(chain):
    base, arm = chain._findLink("base"), chain._findLink("arm")
    return [base.getBody()._getModel(), arm.getBody()._getModel(), arm.getJoint()._getModel()]


@pytest.mark.parametrize("make, parts_first", [
    (lambda: _given(_chain_message()), False),
    (_loaded, False),
    (_loaded, True),
], ids=["given", "loaded, chain asked first", "loaded, parts asked first"])
def test_a_chain_s_bodies_and_joints_hold_the_entries_of_its_message(make, parts_first):
    chain = make()
    parts = _entries(chain) if parts_first else None
    model = chain._getModel()
    parts = parts or _entries(chain)
    assert parts[0] is model.bodies[0] and parts[1] is model.bodies[1]
    assert parts[2] is model.joints[0]
    assert _entries(chain) == parts and all(a is b for a, b in zip(_entries(chain), parts))
    # The elements a body made hand out the entries of its message.
    base = chain._findLink("base").getBody()
    assert base.getVisualObstacles()[0]._getModel() is model.bodies[0].obstacles[0]
    # A script's change to the chain's message is its body's.
    model.bodies[1].name = "renamed"
    assert chain._findLink("arm").getBody().name() == "renamed"


def test_a_change_to_a_held_message_is_seen_where_it_is_read(tmp_path):
    body = _Body()
    body._getModel().name = "named"
    assert body.name() == "named" and _Link(body=body).name() == "named"
    given = dynamics_pb2.Body(name="b")
    given.surfaces.add().mesh.filename = "meshes/cube.stl"
    given.obstacles.add().primitive.sphere.radius = 0.5
    body._setModel(model=given, mesh_file_path=MODELS)
    given.name = "changed"
    assert body.name() == "changed"
    surface, obstacle = body.getVisualSurfaces()[0], body.getVisualObstacles()[0]
    assert surface._getModel() is given.surfaces[0] and obstacle._getModel() is given.obstacles[0]
    own = shape_pb2.Obstacle()
    obstacle._setModel(model=own)
    body._setModel(model=given, mesh_file_path=MODELS)  # new elements; the former keeps its own
    assert obstacle._getModel() is own
    assert body.getVisualObstacles()[0]._getModel() is given.obstacles[0]

    chain = _loaded()
    model = chain._getModel()
    model.bodies[0].name = "root"
    model.joints[0].parent = "root"
    surface = model.bodies[1].surfaces.add()
    surface.mesh.filename = "meshes/cube.stl"
    # The links follow only when the message is handed to _setModel again.
    assert chain._findLink("base") and len(chain._findLink("arm").getBody().getVisualSurfaces()) == 2
    path = os.path.join(str(tmp_path), "saved.pmo")
    chain.save(path)
    again = _Chain(mesh_file_path=MODELS)
    again.load(path)
    assert again._getModel() == model and again._findLink("root")
    chain._setModel(model=chain._getModel())
    assert chain._getModel() is model and chain._findLink("root") is chain._getBaseLink()
    assert len(chain._findLink("arm").getBody().getVisualSurfaces()) == 3
    with pytest.raises(KeyError):
        chain._findLink("base")


def test_a_script_s_change_to_a_node_s_chain_message_reaches_its_model():
    item = CustomItem(name="c")
    item._chain._getModel().bodies[0].obstacles.add().primitive.sphere.radius = 0.5
    assert [o.primitive.sphere.radius for o in item._getModel().obstacles] == [0.5]


_ODD_CHANGES = """
import os, sys
from harlix.api import dynamics_pb2
from pelmora.dynamics import _Body, _Chain, _Link
from pelmora.pose import Pose
models, out = sys.argv[1], sys.argv[2]
def add_body(model, name, mesh=None):
    body = model.bodies.add(name=name)
    if mesh:
        body.surfaces.add().mesh.filename = mesh
    return body
changes = [
    lambda model: model.Clear(),
    lambda model: add_body(model, "x", "missing.stl"),
    lambda model: model.joints.add(name="j", parent="nowhere", child="x", dof=7),
    lambda model: model.MergeFromString(b"\\x0a\\x03\\x0a\\x01y"),
    lambda model: model.CopyFrom(dynamics_pb2.Chain()),
    lambda model: (add_body(model, "z"), add_body(model, "w")),
    lambda model: model.ParseFromString(b""),
    lambda model: setattr(add_body(model, "a").obstacles.add().primitive.box.size, "x", -1.0),
]
for step in range(8):
    chain = _Chain(mesh_file_path=models)
    chain.load(os.path.join(models, "two_links.pmo"))
    model = chain._getModel()
    parts = [chain._findLink("base").getBody(), chain._findLink("arm").getJoint()]
    held = [part._getModel() for part in parts]
    for change in changes[:step + 1]:
        change(model)
    del model
    for use in (chain._getModel, lambda: chain.save(out), lambda: parts[0].name(),
                lambda: [p._getModel() for p in parts], chain._buildChain,
                lambda: chain._setModel(model=chain._getModel()),
                lambda: _Link(body=parts[0]).name(), lambda: held[0].name,
                lambda: parts[0].getVisualSurfaces()[0]._getModel().Clear(), held[0].Clear,
                lambda: parts[0].getVisualElements()[0]._getModel(), parts[0].name,
                lambda: _Chain._updateVisualElementsRecursive(link=chain._getBaseLink(),
                                                              base_pose=Pose()),
                lambda: chain.setPositions([0.5]), chain.getVisualGroup):
        try:
            use()
        except (KeyError, AssertionError, RuntimeError, ValueError, OSError, IndexError,
                TypeError):
            pass
print("done")
"""


@pytest.mark.parametrize("backend", ["cpp", "python"])
def test_a_held_message_changed_oddly_raises_or_works(tmp_path, backend):
    out = run_in_child(_ODD_CHANGES, MODELS, os.path.join(str(tmp_path), "odd.pmo"),
                       PROTOCOL_BUFFERS_PYTHON_IMPLEMENTATION=backend)
    assert out.splitlines()[-1] == "done"


# --- A window's lists -----------------------------------------------------------------------------

def _pictures(count):
    """count images of 2 rows x 3 columns, image i filled with the value 10 * (i + 1)."""
    return [np.full((2, 3, 3), 10 * (i + 1), np.uint8) for i in range(count)]


def _jpeg_state(count):
    import io

    from PIL import Image

    from harlix.api import system_pb2
    state = system_pb2.SystemState()
    for picture in _pictures(count):
        out = io.BytesIO()
        Image.fromarray(picture).save(out, "JPEG", quality=95)
        state.perception.images.add().image_color_bgr8.jpeg_data = out.getvalue()
    return state


def _shown(cameras=1, live="script"):
    """A project as the image window reads it: its cameras counted, two images in its live state,
    from a script's state object ("script") or decoded from JPEGs by the library's System."""
    if live == "script":
        system = SimpleNamespace(images=lambda: _pictures(2))
    else:
        system = System()
        system._setState(_jpeg_state(2))
    cell = SimpleNamespace(getCameras=lambda: dict.fromkeys(range(cameras)))
    return SimpleNamespace(workspace=lambda: cell, system=lambda: system)


def _held_window(name):
    from pelmora.viewer import ImageViewer, WorkspaceViewer
    if name == "WorkspaceViewer":
        window = WorkspaceViewer(size=(64, 48))
        window.setProject(Project())
    else:
        window = ImageViewer(size=(64, 48))
        window.setProject(_shown())
    return window


def _props(collection):
    return [collection.GetItemAsObject(i) for i in range(collection.GetNumberOfItems())]


def _value(data):
    """The first value of the picture an image data shows, None without one."""
    scalars = data.GetPointData().GetScalars()
    return None if scalars is None else scalars.GetComponent(0, 0)


WINDOW_LISTS = [("WorkspaceViewer", "_actors"), ("ImageViewer", "_renderers"),
                ("ImageViewer", "_image_data"), ("ImageViewer", "_actors")]


@pytest.mark.parametrize("name, attribute", WINDOW_LISTS)
def test_a_window_s_list_is_its_own_until_a_rebuild_starts_a_new_one(name, attribute):
    window = _held_window(name)
    held = getattr(window, attribute)
    assert type(held) is list and held and getattr(window, attribute) is held
    window.render()
    assert getattr(window, attribute) is held
    former = list(held)
    window.setProject(window._project)
    fresh = getattr(window, attribute)
    assert type(fresh) is list and fresh is not held and len(fresh) == len(former)
    assert held == former and fresh[0] is not former[0]


def test_what_the_workspace_window_adds_is_in_its_list_when_it_adds_it():
    window = _held_window("WorkspaceViewer")
    held = window._actors
    frame = VisualCoordinate()
    window.addElement(element=frame)
    assert held[-1] is frame._getActor()
    mine = []
    window._actors = mine
    window.addGroup(VisualGroup([frame]))
    assert window._actors is mine and len(mine) == 2 and mine[1] is frame._getActor()


# What a script changes in a window's list, and what the window does where it next reads it.
def _unlisted_actor_stays_in_the_scene(window):
    frame = window._actors.pop()  # the origin frame
    window.setProject(window._project)
    assert frame in _props(window._ren.GetViewProps())


def _listed_actor_leaves_the_scene(window):
    mine = vtk.vtkActor()
    window._ren.AddActor(mine)
    window._actors.append(mine)
    window.setProject(window._project)
    assert mine not in _props(window._ren.GetViewProps())


def _assigned_actor_list_is_the_scene(window):
    frame, mine = window._actors[0], vtk.vtkActor()
    window._ren.AddActor(mine)
    window._actors = (mine,)  # any iterable
    window.setProject(window._project)
    props = _props(window._ren.GetViewProps())
    assert frame in props and mine not in props and type(window._actors) is list


def _unlisted_renderer_stays_in_the_window(window):
    first = window._renderers.pop(0)
    window.setProject(window._project)
    assert first in _props(window._window.GetRenderers()) and len(window._renderers) == 2


def _actors_pair_with_renderers_by_position(window):
    renderers, actors = list(window._renderers), list(window._actors)
    del window._actors[0]  # actor 1 now pairs with renderer 0: both actors stay
    window.setProject(window._project)
    assert [_props(r.GetActors2D()) for r in renderers] == [[actors[0]], [actors[1]]]


def _own_image_data_is_filled(window):
    former, mine = window._image_data[0], vtk.vtkImageData()
    window._image_data[0] = mine
    window.render()
    assert mine.GetDimensions() == (3, 2, 1) and _value(mine) == pytest.approx(10, abs=2)
    assert _value(former) is None


def _reordered_slots_are_filled_in_list_order(window):
    first, second = window._image_data
    window._image_data.reverse()
    window.render()
    assert [_value(first), _value(second)] == [pytest.approx(20, abs=2), pytest.approx(10, abs=2)]


def _a_shortened_list_fills_fewer_slots(window):
    second = window._image_data.pop()
    window.render()
    assert _value(window._image_data[0]) is not None and _value(second) is None


def _a_subclass_s_operations_are_called(window):
    class Recorded(vtk.vtkImageData):
        def SetDimensions(self, *dims):
            self.dims = dims
            super().SetDimensions(*dims)

    mine = Recorded()
    window._image_data[1] = mine
    window.render()
    assert mine.dims == (3, 2, 1) and _value(mine) == pytest.approx(20, abs=2)


def _a_stand_in_is_filled_through_its_operations(window):
    scalars = []
    point_data = SimpleNamespace(SetScalars=scalars.append)
    mine = Offering(SetDimensions=lambda *dims: None, SetSpacing=lambda spacing: None,
                    SetOrigin=lambda origin: None, GetPointData=lambda: point_data,
                    Modified=lambda: None)
    window._image_data = [mine, window._image_data[1]]
    window.render()
    assert mine.calls == ["SetDimensions", "SetSpacing", "SetOrigin", "GetPointData", "Modified"]
    (array,) = scalars
    assert (array.GetNumberOfComponents(), array.GetNumberOfTuples()) == (3, 6)
    assert array.GetComponent(0, 0) == pytest.approx(10, abs=2)
    window.render()
    assert len(scalars) == 2  # every frame, through the list now held


LIST_CHANGES = [
    ("WorkspaceViewer", _unlisted_actor_stays_in_the_scene),
    ("WorkspaceViewer", _listed_actor_leaves_the_scene),
    ("WorkspaceViewer", _assigned_actor_list_is_the_scene),
    ("ImageViewer", _unlisted_renderer_stays_in_the_window),
    ("ImageViewer", _actors_pair_with_renderers_by_position),
    *[(("ImageViewer", live), case) for live in ("script", "jpeg") for case in (
        _own_image_data_is_filled, _reordered_slots_are_filled_in_list_order,
        _a_shortened_list_fills_fewer_slots, _a_subclass_s_operations_are_called,
        _a_stand_in_is_filled_through_its_operations)],
]


@pytest.mark.parametrize("window, case", LIST_CHANGES,
                         ids=["%s-%s" % (w if isinstance(w, str) else "-".join(w),
                                         c.__name__.strip("_")) for w, c in LIST_CHANGES])
def test_a_window_reads_its_list_as_the_script_left_it(window, case):
    if isinstance(window, tuple):
        from pelmora.viewer import ImageViewer
        name, live = window
        window = ImageViewer(size=(64, 48))
        window.setProject(_shown(live=live))
    else:
        window = _held_window(window)
    case(window)


class _NoActor:
    def _getActor(self):
        return "actor"


@pytest.mark.parametrize("name, change, read, error, match", [
    ("WorkspaceViewer", lambda w: w._actors.append(object()), "setProject", TypeError,
     "RemoveActor"),
    ("WorkspaceViewer", lambda w: setattr(w, "_actors", 5), "setProject", TypeError, "iterable"),
    ("ImageViewer", lambda w: w._renderers.__setitem__(0, object()), "setProject",
     AttributeError, "RemoveActor"),
    ("ImageViewer", lambda w: w._renderers.append(3), "setProject", TypeError, "RemoveRenderer"),
    ("ImageViewer", lambda w: w._renderers.append(None), "setProject", TypeError,
     "RemoveRenderer"),
    ("ImageViewer", lambda w: w._actors.insert(0, object()), "setProject", TypeError,
     "RemoveActor"),
    ("ImageViewer", lambda w: w._image_data.__setitem__(
        0, Offering(SetDimensions=lambda *dims: None, SetSpacing=lambda spacing: None)),
     "render", AttributeError, "SetOrigin"),
    ("ImageViewer", lambda w: w._image_data.__setitem__(1, vtk.vtkPolyData()), "render",
     AttributeError, "SetDimensions"),
    ("ImageViewer", lambda w: setattr(w, "_image_data", 5), "render", TypeError, "iterable"),
], ids=["actor not a prop", "actors not iterable", "renderer lacking RemoveActor",
        "renderer not a renderer", "renderer None", "actor not a prop in a cell",
        "image data lacking SetOrigin", "image data of another kind", "image data not iterable"])
def test_an_entry_lacking_an_operation_fails_where_the_window_uses_it(name, change, read, error,
                                                                       match):
    window = _held_window(name)
    with pytest.raises(error, match=match):
        change(window)
        if read == "setProject":
            window.setProject(window._project)
        else:
            window.render()


def test_a_failed_refresh_keeps_the_list_and_the_next_one_takes_it_whole():
    window = _held_window("WorkspaceViewer")
    held = window._actors
    frame = held[0]
    with pytest.raises(TypeError, match="AddActor"):
        window.addElement(_NoActor())
    assert held == [frame, "actor"]  # appended before the renderer refused it
    with pytest.raises(TypeError, match="RemoveActor"):
        window.setProject(window._project)
    assert window._actors is held and frame not in _props(window._ren.GetViewProps())
    held.remove("actor")
    window.setProject(window._project)
    assert window._actors is not held and len(window._actors) == 1


_WINDOW_LISTS_CHILD = """
import gc, os, sys
from types import SimpleNamespace
import numpy as np
import vtk
from pelmora.project import Project
from pelmora.viewer import ImageViewer, WorkspaceViewer

cell = SimpleNamespace(getCameras=lambda: {"a": None, "b": None})
system = SimpleNamespace(images=lambda: [np.zeros((2, 3, 3), np.uint8)] * 5)
shown = SimpleNamespace(workspace=lambda: cell, system=lambda: system)
bad = [None, object(), 3, "x", vtk.vtkPolyData(), vtk.vtkImageData(), vtk.vtkActor(),
       vtk.vtkRenderer()]
for name, attribute in [("WorkspaceViewer", "_actors"), ("ImageViewer", "_renderers"),
                        ("ImageViewer", "_image_data"), ("ImageViewer", "_actors")]:
    for entry in bad:
        for change in ("append", "insert", "replace", "assign"):
            window = (WorkspaceViewer if name == "WorkspaceViewer" else ImageViewer)(size=(32, 24))
            window.setProject(Project() if name == "WorkspaceViewer" else shown)
            held = getattr(window, attribute)
            if change == "append":
                held.append(entry)
            elif change == "insert":
                held.insert(0, entry)
            elif change == "replace":
                held[:] = [entry] * 3
            else:
                setattr(window, attribute, entry)
            for step in (window.render, lambda: window.init(offscreen=True), window.render,
                         lambda: window.screenshot(os.path.join(sys.argv[1], "s.png")),
                         lambda: window.setProject(window._project), window.render, window.stop):
                try:
                    step()
                except (AttributeError, TypeError, IndexError):
                    pass
            del window, held
            gc.collect()
print("done")
"""


def test_a_window_whose_lists_hold_anything_raises_or_works(tmp_path):
    out = run_in_child(_WINDOW_LISTS_CHILD, str(tmp_path))
    assert out.splitlines()[-1] == "done"


class _ScriptObstacle(VisualObstacle):
    pass


class _ScriptSurface(VisualSurface):
    pass


def _held_entry_owner(operation):
    """The object whose operation is called, and the body whose held list gets the entry."""
    if operation.startswith("Node."):
        owner = Desk(name="d")
        return owner, owner._chain._getBaseLink().getBody()
    owner = CustomItem(name="c")
    if not operation.endswith("(attached)"):
        return owner, owner._chain._getBaseLink().getBody()
    node = Surface() if "Surfaces" in operation else Obstacle(primitive=Box())
    getattr(owner, "addSurface" if "Surfaces" in operation else "addObstacle")(node)
    return owner, node._chain._getBaseLink().getBody()


_HELD_ENTRY_OPERATIONS = ["Node._getVisualGroup", "Node.showSurfaces", "Node.showObstacles",
                          "CustomItem.showSurfaces", "CustomItem.showObstacles",
                          "CustomItem.showSurfaces (attached)",
                          "CustomItem.showObstacles (attached)"]
# Entries the core's own lists leave out: an element of the other kind, a script's element class.
_HELD_ENTRY_KINDS = {"other kind": {"surfaces": VisualObstacle, "obstacles": VisualSurface},
                     "script class": {"surfaces": _ScriptSurface, "obstacles": _ScriptObstacle}}


@pytest.mark.parametrize("kind", list(_HELD_ENTRY_KINDS))
@pytest.mark.parametrize("operation", _HELD_ENTRY_OPERATIONS)
def test_a_node_s_group_and_switches_reach_what_a_script_put_in_a_body_s_lists(operation, kind):
    owner, body = _held_entry_owner(operation)
    field = "obstacles" if "Obstacles" in operation else "surfaces"
    entry = _HELD_ENTRY_KINDS[kind][field]()
    (body.getVisualObstacles() if field == "obstacles" else body.getVisualSurfaces()).append(entry)
    name = operation.split(".")[1].split(" ")[0]
    if name == "_getVisualGroup":
        assert entry in owner._getVisualGroup().elements()
        assert entry in owner._chain.getVisualGroup().elements()
        return
    for show in (True, False, True):
        getattr(owner, name)(show=show)
        assert bool(entry._getActor().GetVisibility()) is show
