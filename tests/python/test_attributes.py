"""Instance attributes a script assigns. Each is a plain attribute: any object is taken, the
assignment itself never fails, and the operations that read the attribute later read what was
assigned, failing there (with that operation's own error) where the object does not fit.

One table of rows, one test over it. A row: (id, make, attribute, value, read, expect).
- make() gives a fresh object; value is assigned to its attribute (a callable value is called
  with the object first, for values that must refer to it);
- read(obj) runs the operation that reads the attribute;
- expect is an exception class that read must raise, or check(result, obj, value), which asserts
  the effect.
Plain text and numbers may come back as equal objects (the core holds them); any other object
comes back itself.
Each team adds its rows in its own section below."""

import numpy as np
import pytest

from harlix.api import camera_pb2, robot_pb2, task_pb2


def _is(result, obj, value):
    assert result is value


def _equal(expected):
    def check(result, obj, value):
        assert result == expected
    return check


class Row:
    def __init__(self, id, make, attribute, value, read, expect):
        self.id, self.make, self.attribute, self.value = id, make, attribute, value
        self.read, self.expect = read, expect


# --- Joints, bodies, links, chains, nodes, shapes, regions, items and devices -----------------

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


def _camera_field(field):
    def read(camera):
        return getattr(camera._getModel(), field)
    return read


class Tool:
    """A stand-in effector: its positions are whatever it was given."""

    def __init__(self):
        self.given = None

    def getPositions(self):
        return [0.25]

    def setPositions(self, positions):
        self.given = list(positions)


def _state_effector_positions(robot):
    return list(robot._getState().effector_positions.q)


def _set_state_on_effector(robot):
    state = robot_pb2.RobotState()
    state.joint_positions.q.extend([0.0] * 7)
    state.effector_positions.q.append(0.5)
    robot._setState(state=state)
    return robot._effector.given


def _region_box(region):
    obstacle = region._chain._getModel().bodies[0].obstacles[0]
    return [obstacle.primitive.box.size.x, obstacle.pose.position.x]


def _tray():
    from pelmora.item import CustomItem
    return CustomItem(name="tray")


def _another():
    from pelmora.item import CustomItem
    return CustomItem(name="cup")


def _mount(node):
    node._addChild(child=_another(), interface_link_name="tray-body")
    return node._children


def _frame_shown(node):
    node.showCoordinates(show=True)
    return bool(node._chain._findLink("tray-body").getVisualCoordinate()._getActor().GetVisibility())


def _joint_position(node):
    return node._chain._getBaseLink().getJoint().pose().position().tolist()


def _pose(x):
    from pelmora.pose import Pose
    return Pose(position=[x, 0, 0])


ITEMS_ROWS = [
    # A node's children: what _getChildren hands out, the text form prints and mounting appends to.
    Row("node children", _tray, "_children", lambda n: [_another()], lambda n: n._getChildren(),
        _is),
    Row("node children text", _tray, "_children", lambda n: (_another(),), lambda n: str(n),
        _equal("'tray' (type=CustomItem)\n  'cup' (type=CustomItem)\n")),
    Row("node children appended", _tray, "_children", lambda n: [],
        lambda n: [c.name() for c in _mount(n)], _equal(["cup"])),
    Row("node children tuple mount", _tray, "_children", (), _mount, AttributeError),
    Row("node children number", _tray, "_children", 5, lambda n: str(n), TypeError),
    # A node's base pose: getBasePose and the state read it; the base link is not placed.
    Row("node base pose", _tray, "_base_pose", lambda n: _pose(1.0), lambda n: n.getBasePose(),
        _is),
    Row("node base pose state", _tray, "_base_pose", lambda n: _pose(1.0),
        lambda n: n._getState().base_pose.position.x, _equal(1.0)),
    Row("node base pose places nothing", _tray, "_base_pose", lambda n: _pose(1.0),
        _joint_position, _equal([0.0, 0.0, 0.0])),
    Row("node base pose lacking", _tray, "_base_pose", object(), lambda n: n._getState(),
        AttributeError),
    # The frames showCoordinates switches.
    Row("node frames", _tray, "_display_link_frames", ["no such link"], _frame_shown,
        _equal(False)),
    Row("node frames named", _tray, "_display_link_frames", ["tray-body"], _frame_shown,
        _equal(True)),
    Row("node frames tuple", _tray, "_display_link_frames", ("tray-body",), _frame_shown,
        TypeError),
    # Capture settings: written into the camera's model as assigned; the message refuses misfits.
    Row("camera serial", _camera, "_serial_number", "SN-7", _camera_field("serial_number"),
        _equal("SN-7")),
    Row("camera serial none", _camera, "_serial_number", None, _camera_field("serial_number"),
        _equal("")),
    Row("camera serial number", _camera, "_serial_number", 7, _camera_field("serial_number"),
        TypeError),
    Row("camera frame rate", _camera, "_frame_rate_fps", 60, _camera_field("frame_rate_fps"),
        _equal(60)),
    Row("camera frame rate float", _camera, "_frame_rate_fps", 30.5,
        _camera_field("frame_rate_fps"), TypeError),
    Row("camera min depth int", _camera, "_min_depth_m", 1, _camera_field("min_depth_m"),
        _equal(1.0)),
    Row("camera max depth text", _camera, "_max_depth_m", "far", _camera_field("max_depth_m"),
        TypeError),
    Row("camera setting kept", _camera, "_frame_rate_fps", np.int64(15),
        lambda c: c._frame_rate_fps, _is),
    # The arm's address and its device counts.
    Row("arm address", _arm, "_ip_address", "10.0.0.9", lambda r: r._getModel().ip_address,
        _equal("10.0.0.9")),
    Row("arm address number", _arm, "_ip_address", 10, lambda r: r._getModel().ip_address,
        TypeError),
    Row("arm dofs", _arm, "_num_dof", "seven", lambda r: r.getNumDofs(), _is),
    Row("gripper dofs", _gripper, "_num_dof", 3, lambda g: g.getNumDofs(), _equal(3)),
    # Stored positions: handed out as assigned, written into the state as numbers.
    Row("arm positions", _arm, "_positions", [1, 2, 3, 4, 5, 6, 7], lambda r: r.getPositions(),
        _is),
    Row("arm positions state", _arm, "_positions", [1, 2, 3, 4, 5, 6, 7],
        lambda r: list(r._getState().joint_positions.q), _equal([1, 2, 3, 4, 5, 6, 7])),
    Row("arm positions text", _arm, "_positions", "abc", lambda r: r._getState(), TypeError),
    Row("gripper positions", _gripper, "_positions", np.array([0.4] * 6),
        lambda g: g.getPositions().tolist(), _equal([pytest.approx(0.044)])),
    # The effector: what getEffector and the state read, without mounting anything.
    Row("arm effector", _arm, "_effector", lambda r: Tool(), lambda r: r.getEffector(), _is),
    Row("arm effector state", _arm, "_effector", lambda r: Tool(), _state_effector_positions,
        _equal([0.25])),
    Row("arm effector set state", _arm, "_effector", lambda r: Tool(), _set_state_on_effector,
        _equal([0.5])),
    Row("arm effector none", _arm, "_effector", None,
        lambda r: r._getState().HasField("effector_positions"), _equal(False)),
    Row("arm effector lacking", _arm, "_effector", object(), lambda r: r._getState(),
        AttributeError),
    # Region bounds: written into the next model; the box is built from them.
    Row("region min", _region, "_min", [0, 0, 0, -1, -1, -1],
        lambda r: r._getModel().min.angular.x, _equal(-1)),
    Row("region max kept", _region, "_max", (1, 2, 3, 0, 0, 0), lambda r: r._max, _is),
    Row("region max box", _region, "_max", [1.0, 2.0, 3.0, 0, 0, 0],
        lambda r: (r._setupChain(), _region_box(r))[1], _equal([1.0, 0.5])),
    Row("region max short", _region, "_max", [1.0, 2.0], lambda r: r._getModel(),
        AssertionError),
    Row("region min text", _region, "_min", "abcdef", lambda r: r._getModel(), TypeError),
]


# --- All sections ------------------------------------------------------------------------------

ROWS = ITEMS_ROWS


@pytest.mark.parametrize("row", ROWS, ids=[row.id for row in ROWS])
def test_attribute(row):
    obj = row.make()
    value = row.value(obj) if callable(row.value) else row.value
    setattr(obj, row.attribute, value)
    if type(value) in (str, int, float):
        assert getattr(obj, row.attribute) == value  # a plain value, which the core holds
    else:
        assert getattr(obj, row.attribute) is value
    if isinstance(row.expect, type) and issubclass(row.expect, BaseException):
        with pytest.raises(row.expect):
            row.read(obj)
        return
    row.expect(row.read(obj), obj, value)


class Back:
    """An object referring back to the one it is assigned to: a cycle the collector must see."""

    def __init__(self, owner):
        self.owner = owner

    def __iter__(self):
        return iter(())


@pytest.mark.parametrize("make, attribute", [
    (_camera, "_serial_number"), (_arm, "_ip_address"), (_arm, "_num_dof"),
    (_arm, "_positions"), (_arm, "_effector"), (_tray, "_children"), (_tray, "_base_pose"),
    (_tray, "_display_link_frames"), (_region, "_min"),
], ids=lambda x: x if isinstance(x, str) else x.__name__)
def test_an_assigned_object_referring_back_is_freed(make, attribute):
    import gc
    import weakref
    refs = []
    for _ in range(3):
        obj = make()
        setattr(obj, attribute, Back(obj))
        refs.append(weakref.ref(obj))
        del obj
    gc.collect()
    assert [ref() for ref in refs] == [None] * 3
