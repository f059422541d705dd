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


# ---- nodes, regions and devices ------------------------------------------------------------


def _arm():
    from pelmora.robot import KinovaGen3Robot7d
    return KinovaGen3Robot7d(name="arm")


def _gripper():
    from pelmora.effector import RobotiqGripper2F85
    return RobotiqGripper2F85()


def _camera():
    from pelmora.camera import RealsenseD435i
    return RealsenseD435i(name="cam")


def _region():
    from pelmora.task import TaskRegion
    return TaskRegion(name="shelf", max_position=[0.4, 0.2, 0.1])


def _tray():
    from pelmora.item import CustomItem
    return CustomItem(name="tray")


def _pose(x):
    from pelmora.pose import Pose
    return Pose(position=[x, 0, 0])


def _camera_field(field):
    return lambda camera: getattr(camera._getModel(), field)


def _equals(expected):
    return lambda result: result == expected


class Tool:
    """A stand-in effector: its positions are whatever it was given."""

    def __init__(self):
        self.given = None

    def getPositions(self):
        return [0.25]

    def setPositions(self, positions):
        self.given = list(positions)


def _set_state_on_effector(robot):
    from harlix.api import robot_pb2
    state = robot_pb2.RobotState()
    state.joint_positions.q.extend([0.0] * 7)
    state.effector_positions.q.append(0.5)
    robot._setState(state=state)
    return robot._effector.given


def _region_box(region):
    region._setupChain()
    obstacle = region._chain._getModel().bodies[0].obstacles[0]
    return [obstacle.primitive.box.size.x, obstacle.pose.position.x]


def _mount(node):
    from pelmora.item import CustomItem
    node._addChild(child=CustomItem(name="cup"), interface_link_name="tray-body")
    return [child.name() for child in node._children]


def _frame_shown(node):
    node.showCoordinates(show=True)
    frame = node._chain._findLink("tray-body").getVisualCoordinate()
    return bool(frame._getActor().GetVisibility())


class _SwitchedChain:
    """A chain of a script's own: the node's operations call it."""
    def __init__(self):
        self.calls = []

    def showSurfaces(self, show):
        self.calls.append(("showSurfaces", show))

    def getVisualGroup(self):
        return "group"


def _recording_chain():
    from pelmora.dynamics import _Chain

    class RecordingChain(_Chain):
        def showObstacles(self, show, link_names=[]):
            self.shown = show
    return RecordingChain()


def _empty_chain():
    from pelmora.dynamics import _Chain
    return _Chain()


def _joint_position(node):
    return node._chain._getBaseLink().getJoint().pose().position().tolist()


ROWS += [
    # Capture settings and the arm's address: written into the model as assigned; the message
    # runtime refuses a value that does not fit, there.
    Row("camera serial", _camera, "_serial_number", "SN-7", _camera_field("serial_number"),
        _equals("SN-7")),
    Row("camera serial none", _camera, "_serial_number", None, _camera_field("serial_number"),
        _equals("")),
    Row("camera serial number", _camera, "_serial_number", 7, _camera_field("serial_number"),
        _raises(TypeError)),
    Row("camera frame rate", _camera, "_frame_rate_fps", 60, _camera_field("frame_rate_fps"),
        _equals(60)),
    Row("camera frame rate float", _camera, "_frame_rate_fps", 30.5,
        _camera_field("frame_rate_fps"), _raises(TypeError)),
    Row("camera frame rate numpy", _camera, "_frame_rate_fps", np.int64(15),
        _camera_field("frame_rate_fps"), _equals(15)),
    Row("camera min depth int", _camera, "_min_depth_m", 1, _camera_field("min_depth_m"),
        _equals(1.0)),
    Row("camera max depth text", _camera, "_max_depth_m", "far", _camera_field("max_depth_m"),
        _raises(TypeError)),
    Row("arm address", _arm, "_ip_address", "10.0.0.9", lambda r: r._getModel().ip_address,
        _equals("10.0.0.9")),
    Row("arm address number", _arm, "_ip_address", 10, lambda r: r._getModel().ip_address,
        _raises(TypeError)),
    # Device counts and stored positions: handed out as assigned, read as numbers by the state.
    Row("arm dofs", _arm, "_num_dof", "seven", lambda r: r.getNumDofs(), _equals("seven")),
    Row("gripper dofs", _gripper, "_num_dof", 3, lambda g: g.getNumDofs(), _equals(3)),
    Row("arm positions", _arm, "_positions", [1, 2, 3, 4, 5, 6, 7],
        lambda r: r.getPositions() is r._positions, bool),
    Row("arm positions state", _arm, "_positions", [1, 2, 3, 4, 5, 6, 7],
        lambda r: list(r._getState().joint_positions.q), _equals([1, 2, 3, 4, 5, 6, 7])),
    Row("arm positions text", _arm, "_positions", "abc", lambda r: r._getState(),
        _raises(TypeError)),
    Row("gripper positions", _gripper, "_positions", np.array([0.4] * 6),
        lambda g: g.getPositions().tolist(), _equals([pytest.approx(0.044)])),
    # The effector getEffector and the state use; assigning it mounts nothing.
    Row("arm effector", _arm, "_effector", Tool(), lambda r: r.getEffector() is r._effector, bool),
    Row("arm effector state", _arm, "_effector", Tool(),
        lambda r: list(r._getState().effector_positions.q), _equals([0.25])),
    Row("arm effector set state", _arm, "_effector", Tool(), _set_state_on_effector,
        _equals([0.5])),
    Row("arm effector none", _arm, "_effector", None,
        lambda r: r._getState().HasField("effector_positions"), _equals(False)),
    Row("arm effector lacking", _arm, "_effector", object(), lambda r: r._getState(),
        _raises(AttributeError)),
    Row("arm effector not mounted", _arm, "_effector", Tool(), lambda r: r._getChildren(),
        _equals([])),
    # Region bounds: written into the next model; the box is built from them.
    Row("region min", _region, "_min", [0, 0, 0, -1, -1, -1],
        lambda r: r._getModel().min.angular.x, _equals(-1)),
    Row("region max tuple", _region, "_max", (1, 2, 3, 0, 0, 0),
        lambda r: r._getModel().max.linear.z, _equals(3)),
    Row("region max box", _region, "_max", [1.0, 2.0, 3.0, 0, 0, 0], _region_box,
        _equals([1.0, 0.5])),
    Row("region min text", _region, "_min", "abcdef", lambda r: r._getModel(),
        _raises(TypeError)),
    # A node's children: what _getChildren hands out, the text form prints, mounting appends to.
    Row("node children", _tray, "_children", [_pose(0)],
        lambda n: n._getChildren() is n._children, bool),
    Row("node children appended", _tray, "_children", [], _mount, _equals(["cup"])),
    Row("node children tuple mount", _tray, "_children", (), _mount, _raises(AttributeError)),
    Row("node children number", _tray, "_children", 5, str, _raises(TypeError)),
    # A node's base pose: getBasePose and the state read it; no link is placed.
    Row("node base pose", _tray, "_base_pose", _pose(1.0),
        lambda n: n.getBasePose() is n._base_pose, bool),
    Row("node base pose state", _tray, "_base_pose", _pose(1.0),
        lambda n: n._getState().base_pose.position.x, _equals(1.0)),
    Row("node base pose places nothing", _tray, "_base_pose", _pose(1.0), _joint_position,
        _equals([0.0, 0.0, 0.0])),
    Row("node base pose lacking", _tray, "_base_pose", object(), lambda n: n._getState(),
        _raises(AttributeError)),
    # The chain every node operation calls.
    Row("node chain of ours", _tray, "_chain", _empty_chain(), _mount, _raises(KeyError)),
    Row("node chain of a script's class", _tray, "_chain", _recording_chain(),
        lambda n: (n.showObstacles(show=True), n._chain.shown)[1], _equals(True)),
    Row("node chain of any object", _tray, "_chain", _SwitchedChain(),
        lambda n: (n.showSurfaces(show=False), n._getVisualGroup(), n._chain.calls)[1:],
        _equals(("group", [("showSurfaces", False)]))),
    Row("node chain lacking", _tray, "_chain", object(), lambda n: n.setBasePose(_pose(1.0)),
        _raises(AttributeError)),
    # The frames showCoordinates switches; the chain refuses frames that are no list.
    Row("node frames", _tray, "_display_link_frames", ["no such link"], _frame_shown,
        _equals(False)),
    Row("node frames named", _tray, "_display_link_frames", ["tray-body"], _frame_shown, bool),
    Row("node frames tuple", _tray, "_display_link_frames", ("tray-body",), _frame_shown,
        _raises(TypeError)),
]


# ---- joints, bodies and links --------------------------------------------------------------


def _joint():
    from harlix.api import dynamics_pb2
    from pelmora.dynamics import _Joint
    joint = _Joint()
    joint._setModel(model=dynamics_pb2.Joint(dof=dynamics_pb2.ROTARY_1DOF,
                                             axis=dict(x=0, y=0, z=1)))
    return joint


class _BodyMessage:
    def __init__(self, name):
        self.name = name


class JointMessage:
    """A joint message of a script's own: the joint reads its kind and axis where it uses them."""
    def __init__(self, dof):
        from harlix.api import dynamics_pb2
        self.dof = getattr(dynamics_pb2, dof)
        self.axis = dynamics_pb2.Joint().axis
        self.axis.x = 1


def _turn(joint):
    joint.setPositions(positions=[0.5])
    return joint.pose()


class _MotionPose:
    """A motion pose of a script's own: setPositions moves it through its setters."""
    def __init__(self):
        self.calls = []

    def setPosition(self, xyz):
        self.calls.append(("setPosition", list(xyz)))

    def setOrientation(self, xyz):
        self.calls.append(("setOrientation", list(xyz)))


def _recording_pose():
    from pelmora.pose import Pose

    class RecordingPose(Pose):
        def setOrientation(self, xyz):
            self.given = list(xyz)
            super().setOrientation(xyz)
    return RecordingPose()


def _floating(joint):
    joint._model = JointMessage("FLOATING_6DOF")
    joint.setPositions(positions=[1, 2, 3, 0, 0, 0.5])
    return joint._rel_pose.calls


def _frame_after_edit(joint):
    # The motion pose changed in place by the script shows at the next walk.
    from pelmora.dynamics import _Link
    link = _Link(name="moved")
    link.setJoint(joint=joint)
    _walk(link)
    joint._rel_pose.position()[1] = 2.0
    _walk(link)
    return list(link.getVisualCoordinate()._getActor().GetUserTransform().GetPosition())


def _body():
    from pelmora.dynamics import _Body
    return _Body()


def _element_list(body):
    from pelmora.visual import VisualSurface
    return [VisualSurface()]


def _link():
    from pelmora.dynamics import _Link
    return _Link(name="root")


def _child_link():
    from pelmora.dynamics import _Link
    return _Link(name="child")


def _listing(link):
    import contextlib
    import io
    from pelmora.dynamics import _Chain
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        _Chain._printLinkInfoRecursive(link=link)
    return out.getvalue().splitlines()


def _walk(link):
    from pelmora.dynamics import _Chain
    _Chain._updateVisualElementsRecursive(link=link, base_pose=_pose(0))
    return True


ROWS += [
    # A joint's message: the kind and axis are read from it at each use; nothing is reset.
    Row("joint model", _joint, "_model", JointMessage("LINEAR_1DOF"),
        lambda j: (j.dofs(), _turn(j).position().tolist()), _equals((1, [0.5, 0, 0]))),
    Row("joint model handed out", _joint, "_model", JointMessage("FIXED_0DOF"),
        lambda j: (j._getModel() is j._model, j.dofs()), _equals((True, 0))),
    Row("joint model lacking", _joint, "_model", object(), lambda j: j.dofs(),
        _raises(AttributeError)),
    Row("joint base pose", _joint, "_base_pose", _pose(2.0),
        lambda j: j.pose().position().tolist(), _equals([2.0, 0, 0])),
    Row("joint base pose lacking", _joint, "_base_pose", None, lambda j: j.pose(),
        _raises(TypeError)),
    # The motion pose: pose() composes it, setPositions moves it in place through its setters.
    Row("joint motion pose", _joint, "_rel_pose", _pose(1.0),
        lambda j: (_turn(j).position().tolist(), j._rel_pose.orientation().tolist()),
        _equals(([1.0, 0, 0], [0, 0, 0.5]))),
    Row("joint motion pose of a script's class", _joint, "_rel_pose", _recording_pose(),
        lambda j: (_turn(j), j._rel_pose.given)[1], _equals([0, 0, 0.5])),
    Row("joint motion pose of any object", _joint, "_rel_pose", _MotionPose(), _floating,
        _equals([("setPosition", [1, 2, 3]), ("setOrientation", [0, 0, 0.5])])),
    Row("joint motion pose lacking", _joint, "_rel_pose", object(), _turn,
        _raises(AttributeError)),
    Row("joint motion pose changed in place", _joint, "_rel_pose", _pose(1.0), _frame_after_edit,
        _equals([pytest.approx(1.0), pytest.approx(2.0), 0])),
    Row("joint motion pose replaced by _setModel", _joint, "_rel_pose", object(),
        lambda j: (j._setModel(model=j._getModel()), _turn(j).orientation().tolist())[1],
        _equals([0, 0, 0.5])),
    Row("joint positions", _joint, "_positions", [7.0],
        lambda j: j.getPositions() is j._positions, bool),
    # A body's message and element lists.
    Row("body model", _body, "_model", _BodyMessage("shelf"), lambda b: b.name(),
        _equals("shelf")),
    Row("body model lacking", _body, "_model", object(), lambda b: b.name(),
        _raises(AttributeError)),
    Row("body surfaces", _body, "_visual_surfaces", _element_list(None),
        lambda b: (b.getVisualSurfaces() is b._visual_surfaces, len(b.getVisualElements())),
        _equals((True, 1))),
    Row("body obstacles tuple", _body, "_visual_obstacles", (),
        lambda b: b.getVisualElements(), _raises(TypeError)),
    # A link's parts: what its getters, the walk and the listing read.
    Row("link body", _link, "_body", _body(), lambda l: l.getBody() is l._body, bool),
    Row("link body lacking", _link, "_body", object(), _walk, _raises(AttributeError)),
    Row("link joint", _link, "_joint", _joint(), lambda l: l.getJoint() is l._joint, bool),
    Row("link joint lacking", _link, "_joint", object(), lambda l: l.getRelativePose(),
        _raises(AttributeError)),
    Row("link parent", _link, "_parent", _child_link(), _listing,
        _equals(["Link: 'root', parent: 'child'"])),
    Row("link parent lists nothing", _link, "_parent", _child_link(),
        lambda l: l.parent().children(), _equals([])),
    Row("link children", _link, "_children", [_child_link()], _listing,
        _equals(["Link: 'root', parent: 'None'", "Link: 'child', parent: 'None'"])),
    Row("link children tuple", _link, "_children", (_child_link(),), _listing,
        _equals(["Link: 'root', parent: 'None'", "Link: 'child', parent: 'None'"])),
    Row("link children number", _link, "_children", 3, _walk, _raises(TypeError)),
]


class Back:
    """An object referring back to the one it is assigned to: a cycle the collector must see."""

    def __init__(self, owner):
        self.owner = owner

    def __iter__(self):
        return iter(())


@pytest.mark.parametrize("make, attr", [
    (_camera, "_serial_number"), (_arm, "_ip_address"), (_arm, "_num_dof"),
    (_arm, "_positions"), (_arm, "_effector"), (_tray, "_children"), (_tray, "_base_pose"),
    (_tray, "_display_link_frames"), (_region, "_min"), (_tray, "_chain"),
], ids=lambda x: x if isinstance(x, str) else x.__name__)
def test_node_attribute_cycle_is_collected(make, attr):
    refs = []
    for _ in range(3):
        obj = make()
        setattr(obj, attr, Back(obj))
        refs.append(weakref.ref(obj))
        del obj
    gc.collect()
    assert [ref() for ref in refs] == [None] * 3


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
