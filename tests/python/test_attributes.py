"""Instance attributes a script assigns: kept as assigned and read by the operations that use them.

Each row: a maker of the object, the attribute, the value assigned, the operation that reads it,
and what that operation gives (a check on its result) or raises. Rows are added by section; the
one test below runs them all.
"""

import gc
import weakref
from collections import namedtuple

import numpy as np
import pytest

from harlix.api import execution_pb2, shape_pb2
from pelmora.behavior import (Behavior, CalibrateCameraFromMarker, CloseGripper,
                              GotoJointPositions, GotoTaskRegion, InitializeController,
                              InitializePerception, OpenGripper, RepeatRoutine, SequenceRoutine, StartRecordingData)
from pelmora.fiducial import VisualMarker
from pelmora.visual import VisualGroup, VisualObstacle, VisualSurface

Row = namedtuple("Row", "id make attr value read expect")

ROWS = []


def _raises(error):
    return ("raises", error)


# ---- task steps and routines ------------------------------------------------------------------


def _model(step):
    return step._getModel()


def _tree(step):
    # The whole-tree writer, which routines and project saves use.
    return Behavior._ToModel(step)


def _in_sequence(step):
    seq = SequenceRoutine("seq")
    seq.addBehavior(step)
    return seq._getModel().behaviors[0]


def _after_set_model(message):
    def read(step):
        step._setModel(message)
        return step
    return read


_GROWING = [0.01]

ROWS += [
    Row("robot bytes", lambda: InitializeController("s", "r"), "_robot", b"ab", _model,
        lambda m: m.robot == "ab"),
    Row("robot none leaves the field unset", lambda: OpenGripper("s", "r"), "_robot", None, _model,
        lambda m: m.robot == ""),
    Row("robot number", lambda: InitializeController("s"), "_robot", 5, _model,
        _raises(TypeError)),
    Row("robot number, tree writer", lambda: GotoJointPositions("s"), "_robot", 5, _tree,
        _raises(TypeError)),
    Row("camera", lambda: CalibrateCameraFromMarker("s", "c", "m"), "_camera", "cam", _model,
        lambda m: (m.camera, m.marker) == ("cam", "m")),
    Row("marker list", lambda: CalibrateCameraFromMarker("s"), "_marker", ["m"], _model,
        _raises(TypeError)),
    Row("description not UTF-8", lambda: StartRecordingData("s"), "_description", b"\xff",
        _model, _raises(ValueError)),
    Row("item in a sequence", lambda: CloseGripper("s", "r", "i"), "_item", b"box", _in_sequence,
        lambda m: m.close_gripper.item == "box"),
    Row("task region", lambda: GotoTaskRegion("s"), "_task_region", "tr", _tree,
        lambda m: m.goto_task_region.task_region == "tr"),
    Row("task region number", lambda: GotoTaskRegion("s"), "_task_region", 1.5, _in_sequence,
        _raises(TypeError)),
    Row("repetitions bool", lambda: RepeatRoutine("s"), "_repetitions", True, _model,
        lambda m: m.repetitions == 1),
    Row("repetitions float", lambda: RepeatRoutine("s"), "_repetitions", 2.0, _model,
        _raises(TypeError)),
    Row("repetitions beyond the message", lambda: RepeatRoutine("s"), "_repetitions", 2 ** 40,
        _tree, _raises(ValueError)),
    Row("positions tuple", lambda: GotoJointPositions("s"), "_positions", (1, 2), _model,
        lambda m: list(m.positions.q) == [1.0, 2.0]),
    Row("positions text", lambda: GotoJointPositions("s"), "_positions", "ab", _model,
        _raises(TypeError)),
    Row("velocity limits two-dimensional", lambda: GotoTaskRegion("s"), "_joint_velocity_limits",
        np.zeros((2, 2)), _tree, _raises(TypeError)),
    Row("acceleration limits of another length", lambda: GotoJointPositions("s", "r", [1.0], [1.0],
        [1.0]), "_joint_acceleration_limits", np.array([3.0, 4.0]), _model,
        lambda m: list(m.joint_acceleration_limits.q) == [3.0, 4.0]),
    Row("gripper list stays live", lambda: OpenGripper("s"), "_positions", _GROWING,
        lambda s: (_GROWING.append(0.02), _model(s))[1],
        lambda m: list(m.positions.q)[-1] == 0.02),
    Row("gripper positions none", lambda: CloseGripper("s"), "_positions", None, _tree,
        _raises(TypeError)),
    Row("_setModel replaces an assigned object", lambda: InitializeController("s"), "_robot", 5,
        _after_set_model(execution_pb2.InitializeController(robot="m")),
        lambda s: s._robot == "m" and s._getModel().robot == "m"),
    Row("_setModel replaces an assigned vector", lambda: GotoJointPositions("s"), "_positions",
        "ab", _after_set_model(execution_pb2.GotoJointPositions()),
        lambda s: isinstance(s._positions, np.ndarray) and len(s._getModel().positions.q) == 0),
]


_KIDS = (InitializePerception("a"), InitializeController("b"))
_KID_LIST = [InitializePerception("a")]


def _add_child(step):
    step._addChild(InitializeController("late"))
    return step


def _cleared(step):
    step._clearChildren()
    return step


ROWS += [
    Row("children tuple printed", lambda: Behavior("p"), "_children", _KIDS, str,
        lambda text: text.splitlines()[1:] == ["  'a' (type=InitializePerception)",
                                               "  'b' (type=InitializeController)"]),
    Row("children tuple written", lambda: SequenceRoutine("p"), "_children", _KIDS, _model,
        lambda m: [b.name for b in m.behaviors] == ["a", "b"]),
    Row("children tuple of a repeat routine", lambda: RepeatRoutine("p", 3), "_children",
        _KIDS[:1], _tree, lambda m: m.repeat_routine.behavior.name == "a"),
    Row("children list handed out and appended to", lambda: SequenceRoutine("p"), "_children",
        _KID_LIST, lambda s: (_add_child(s)._behaviors(), _model(s)),
        lambda got: got[0] is _KID_LIST and len(got[1].behaviors) == 2),
    Row("children tuple has no append", lambda: Behavior("p"), "_children", _KIDS, _add_child,
        _raises(AttributeError)),
    Row("children without a length", lambda: Behavior("p"), "_children", 5, str,
        _raises(TypeError)),
    Row("_clearChildren replaces assigned children", lambda: Behavior("p"), "_children", _KIDS,
        lambda s: _cleared(s)._behaviors(), lambda got: got == [] and isinstance(got, list)),
]


def test_step_attribute_cycle_is_collected():
    step = CalibrateCameraFromMarker("s")
    step._camera = [step]
    gone = weakref.ref(step)
    del step
    gc.collect()
    assert gone() is None


# ---- visual elements and groups ----------------------------------------------------------------


def _box(size=(1, 2, 3)):
    box = VisualObstacle()
    box._createBox(size=list(size))
    return box


_BOX_BOUNDS = [-0.5, 0.5, -1.0, 1.0, -1.5, 1.5]


def _is_empty_bounds(bounds):
    return bounds[0] > 1e10 and bounds[1] < -1e10


class _RecordingBox:
    def __init__(self):
        self.bounds = None

    def setBounds(self, bounds):
        self.bounds = bounds


_RECORDER = _RecordingBox()
_SURFACE_MODEL = shape_pb2.Surface(mesh=shape_pb2.Mesh(filename="package://a.stl"))


def _updated_box(group):
    group.update()
    return group._bbox.bounds


ROWS += [
    Row("group elements: a tuple is walked for bounds", lambda: VisualGroup([]), "_elements",
        (_box(),), lambda g: g.getBounds(), lambda b: np.allclose(b, _BOX_BOUNDS)),
    Row("group elements: a tuple is no list to list after the box", lambda: VisualGroup([]),
        "_elements", (_box(),), lambda g: g.elements(), _raises(TypeError)),
    Row("group elements listed after the box", lambda: VisualGroup([_box()]), "_elements", [],
        lambda g: g.elements(), lambda items: len(items) == 1),
    Row("group elements without _getBounds", lambda: VisualGroup([]), "_elements", [object()],
        lambda g: g.getBounds(), _raises(AttributeError)),
    Row("a chain's group takes assigned elements", lambda: VisualMarker(name="m")._getVisualGroup(),
        "_elements", [], lambda g: g.getBounds(), _is_empty_bounds),
    Row("group box: update fits the assigned box", lambda: VisualGroup([_box()]), "_bbox",
        _RECORDER, _updated_box, lambda b: np.allclose(b, _BOX_BOUNDS)),
    Row("group box listed first", lambda: VisualGroup([]), "_bbox", _RECORDER,
        lambda g: g.elements()[0], lambda first: first is _RECORDER),
    Row("group box none", lambda: VisualGroup([]), "_bbox", None, lambda g: g.update(),
        _raises(AttributeError)),
    Row("surface model read by filename", VisualSurface, "_model", _SURFACE_MODEL,
        lambda s: (s.filename(), s._getModel()),
        lambda got: got[0] == "package://a.stl" and got[1] is _SURFACE_MODEL),
    Row("surface model without mesh", VisualSurface, "_model", object(), lambda s: s.filename(),
        _raises(AttributeError)),
    Row("obstacle model handed out", VisualObstacle, "_model", "any", lambda o: o._getModel(),
        lambda got: got == "any"),
    Row("_setModel replaces an assigned model", VisualObstacle, "_model", 5,
        _after_set_model(shape_pb2.Obstacle()),
        lambda o: isinstance(o._model, shape_pb2.Obstacle) and o._getModel() is o._model),
]


def test_group_attribute_cycle_is_collected():
    group = VisualGroup([])
    group._elements = [group]
    gone = weakref.ref(group)
    del group
    gc.collect()
    assert gone() is None


# ---- workspace container, project, live state, recorded data and windows ---------------------


def _project():
    from pelmora.project import Project
    return Project()


def _records(description):
    from harlix.api import data_pb2
    records = data_pb2.DataRecords()
    event = records.records.add(description=description).events.add(name="e")
    event.status.add(message="done")
    return records


def _live_state(points):
    from harlix.api import system_pb2
    state = system_pb2.SystemState()
    cloud = state.perception.images.add().point_cloud_32
    for x in range(points):
        cloud.points.add(x=x)
    return state


def _viewer(kind):
    def make():
        from pelmora import viewer
        return getattr(viewer, kind)(size=(32, 24))
    return make


def _opened(window):
    window.init(offscreen=True)
    return tuple(window._window.GetSize())


def _grid_built(window):
    window.setProject(project=_project())
    return tuple(window._window.GetSize())


_OTHER = {}


def _other(kind):
    # One object of each kind, the same at every call: a row's check compares with it.
    if kind not in _OTHER:
        if kind == "workspace":
            from pelmora.workspace import Workspace
            _OTHER[kind] = Workspace()
        else:
            from pelmora.system import System
            _OTHER[kind] = System()
    return _OTHER[kind]


def _added(step_name):
    def read(project):
        project.addBehavior(OpenGripper(step_name))
        return project
    return read


def _workspace():
    from pelmora.workspace import Workspace
    return Workspace()


def _item_added(ws):
    from pelmora.item import CustomItem
    item = CustomItem(name="c")
    ws.addItem(item)
    return ws, item


def _rendered(ws):
    from pelmora.viewer import WorkspaceViewer
    project = _project()
    project.setWorkspace(ws)
    window = WorkspaceViewer(size=(32, 24))
    window.setProject(project=project)
    window.render()


class _Mapping(dict):
    """A collection of a script's own class: read through its own operations."""

    def __getitem__(self, key):
        return "own " + key


def _cell_link():
    from pelmora.dynamics import _Link
    return _Link(name="cell")


ROWS += [
    Row("items dict", _workspace, "_items", {}, _item_added,
        lambda done: done[0].getItems() is done[0]._items and done[0]._items == {"c": done[1]}),
    Row("items None", _workspace, "_items", None, lambda ws: ws.getItems(),
        lambda got: got is None),
    Row("items list", _workspace, "_items", [], lambda ws: ws.getItems(), _raises(TypeError)),
    Row("items number", _workspace, "_items", 5, _item_added, _raises(TypeError)),
    Row("robots in the text form", _workspace, "_robots", {"r": OpenGripper("s")}, str,
        lambda text: text.startswith("  Robots\n    's' (type=OpenGripper)\n  Items\n")),
    Row("cameras of a script's class", _workspace, "_cameras", _Mapping(),
        lambda ws: ws.getCamera("c"), lambda got: got == "own c"),
    Row("fiducials number", _workspace, "_fiducials", 5, str, _raises(AttributeError)),
    Row("task regions written", _workspace, "_task_regions",
        {"r": __import__("pelmora.task").task.TaskRegion(name="r")}, lambda ws: ws._getModel(),
        lambda model: list(model.task_regions) == ["r"]),
    Row("origin link", _workspace, "_origin_link", _cell_link(), _item_added,
        lambda done: done[1]._chain._getBaseLink().parent() is done[0]._getOriginLink()
        is done[0]._origin_link and done[0]._origin_link.name() == "cell"),
    Row("origin link number, walked by a window", _workspace, "_origin_link", 5, _rendered,
        _raises(AttributeError)),
    Row("project workspace", _project, "_workspace", _other("workspace"),
        lambda p: p.workspace(), lambda w: w is _other("workspace")),
    Row("project workspace number", _project, "_workspace", 5, lambda p: p._getSnapshot(),
        _raises(AttributeError)),
    Row("project system", _project, "_system", _other("system"), lambda p: p.system(),
        lambda s: s is _other("system")),
    Row("project behaviours dict", _project, "_behaviors", {"k": OpenGripper("s")}, str,
        lambda text: text.endswith("Behaviors\n  's' (type=OpenGripper)\n")),
    Row("project behaviours added to", _project, "_behaviors", {}, _added("s"),
        lambda p: list(p._behaviors) == ["s"] and p.behaviors() is p._behaviors),
    Row("project behaviours list", _project, "_behaviors", [], lambda p: p.behaviors(),
        _raises(TypeError)),
    Row("project behaviours number", _project, "_behaviors", 5, _added("s"),
        _raises(TypeError)),
    Row("live state", lambda: __import__("pelmora.system").system.System(), "_state",
        _live_state(3), lambda s: s.pointcloud(), lambda points: len(points) == 3),
    Row("live state number", lambda: __import__("pelmora.system").system.System(), "_state", 5,
        lambda s: s.pointcloud(), _raises(AttributeError)),
    Row("data records", lambda: __import__("pelmora.data").data.Data(), "_data_records",
        _records("run"), lambda d: d.summary(), lambda table: list(table.description) == ["run"]),
    # The tables read only DataRecords (a typed message argument).
    Row("data records number", lambda: __import__("pelmora.data").data.Data(), "_data_records",
        5, lambda d: d.summary(), _raises(TypeError)),
    Row("workspace window size list", _viewer("WorkspaceViewer"), "_size", [40, 30], _opened,
        lambda size: size == (40, 30)),
    Row("workspace window size number", _viewer("WorkspaceViewer"), "_size", 5, _opened,
        _raises(TypeError)),
    Row("image window size", _viewer("ImageViewer"), "_size", (40, 30), _grid_built,
        lambda size: size == (40, 30)),
    Row("image window size of floats", _viewer("ImageViewer"), "_size", (40.0, 30.0),
        _grid_built, _raises(TypeError)),
]


# ---- the one test over every row --------------------------------------------------------------


@pytest.mark.parametrize("row", ROWS, ids=[row.id for row in ROWS])
def test_assigned_attribute(row):
    obj = row.make()
    setattr(obj, row.attr, row.value)
    held = getattr(obj, row.attr)
    # A plain str or int may come back as an equal object of the same type.
    assert held is row.value or (type(held) is type(row.value) and held == row.value)
    if isinstance(row.expect, tuple) and row.expect[0] == "raises":
        with pytest.raises(row.expect[1]):
            row.read(obj)
    else:
        assert row.expect(row.read(obj))
