"""Robots: the seven-joint arm, its mounted gripper, one walk for both, model and state messages."""

import math

import numpy as np
import pytest
from google.protobuf import json_format

import pelmora.robot as robot_module
from harlix.api import robot_pb2
from pelmora.dynamics import _Chain
from pelmora.effector import RobotiqGripper2F85
from pelmora.item import Item
from pelmora.pose import Pose
from pelmora.robot import KinovaGen3Robot7d, Robot

ARM_FILE = "kinova_description/gen3/7dof/gen3_7dof.pmo"
HOME = [0.0, 0.26, 3.14, -2.27, 0.0, 0.96, 1.57]
RETRACT = [0.0, -0.35, 3.14, -2.54, 0.0, -0.87, 1.57]


def matrix(element):
    m = element._getActor().GetUserMatrix()
    return np.array([[m.GetElement(r, c) for c in range(4)] for r in range(4)])


def frame(node, link_name):
    """World matrix of a link's frame after the last walk."""
    return matrix(node._chain._findLink(link_name).getVisualCoordinate())


def walk(robot, pose=None):
    _Chain._updateVisualElementsRecursive(link=robot._chain._getBaseLink(),
                                          base_pose=pose or Pose())


@pytest.fixture
def arm():
    robot = KinovaGen3Robot7d(name="arm")
    robot.setEffector(effector=RobotiqGripper2F85())
    return robot


def test_new_arm_has_its_defaults():
    robot = KinovaGen3Robot7d(name="arm")
    assert isinstance(robot, Robot) and isinstance(robot, Item)
    assert robot.type() == "KinovaGen3Robot7d"
    assert robot.getNumDofs() == 7 and robot.NUM_DOF == 7
    np.testing.assert_array_equal(robot.getPositions(), np.zeros(7))
    assert robot.getPositions().dtype == np.float64
    assert robot.getEffector() is None
    assert robot.effector_interface_link == "EndEffector_Link" == robot.TOOL_INTERFACE_LINK
    assert robot.REL_PMO_FILENAME == ARM_FILE
    assert robot.DISPLAY_LINK_FRAMES == ["base_link", "ToolFrame_Link"]
    state = robot._getState()
    assert isinstance(state, robot_pb2.RobotState)
    assert list(state.joint_positions.q) == [0.0] * 7
    assert not state.HasField("effector_positions")
    model = robot._getModel()
    assert isinstance(model, robot_pb2.KinovaGen3Robot7d)
    assert model.ip_address == "192.168.1.10"


@pytest.mark.parametrize("make, argument", [
    (lambda: KinovaGen3Robot7d(name=None), "name"),
    (lambda: KinovaGen3Robot7d(name="a", ip_address=None), "ip_address"),
    (lambda: KinovaGen3Robot7d(name="a", ip_address=192), "ip_address"),
    (lambda: Robot(name=1, file=ARM_FILE, num_dof=7, effector_interface_link="x"), "name"),
    (lambda: Robot(name="r", file=None, num_dof=7, effector_interface_link="x"), "file"),
    (lambda: Robot(name="r", file=ARM_FILE, num_dof=7.0, effector_interface_link="x"), "num_dof"),
    (lambda: Robot(name="r", file=ARM_FILE, num_dof=False, effector_interface_link="x"),
     "num_dof"),
    (lambda: Robot(name="r", file=ARM_FILE, num_dof=7, effector_interface_link=None),
     "effector_interface_link"),
    (lambda: Robot(name="r", file=ARM_FILE, num_dof=7, effector_interface_link="x",
                   display_link_frames=("base_link",)), "display_link_frames"),
])
def test_robot_constructors_refuse_wrong_argument_types(make, argument):
    with pytest.raises(TypeError, match=f"'{argument}'"):
        make()


def test_arms_share_one_display_list_and_switch_only_those_frames():
    a, b = KinovaGen3Robot7d(name="a"), KinovaGen3Robot7d(name="b")
    assert a.DISPLAY_LINK_FRAMES is b.DISPLAY_LINK_FRAMES
    a.showCoordinates(show=True)
    shown = [link for link in ("base_link", "Shoulder_Link", "ToolFrame_Link")
             if a._chain._findLink(link).getVisualCoordinate()._getActor().GetVisibility()]
    assert shown == ["base_link", "ToolFrame_Link"]


# --- driving and walking ---------------------------------------------------------------------------


@pytest.mark.parametrize("q, flange, tool, tool_z", [
    ([0.0] * 7, (0.0, -0.0249, 1.1874), (0.0, -0.0249, 1.3074), (0, 0, 1)),
    (HOME, (0.456, 0.002, 0.434), (0.576, 0.002, 0.434), (1, 0, 0)),
    (RETRACT, (0.125, 0.002, 0.331), (0.135, 0.002, 0.211), (0, 0, -1)),
], ids=["zero", "home", "retract"])
def test_one_walk_places_arm_and_gripper_at_the_data_sheet_figures(arm, q, flange, tool, tool_z):
    assert arm.setPositions(positions=q) is None
    arm.getEffector().close()
    walk(arm)
    np.testing.assert_allclose(frame(arm, "EndEffector_Link")[:3, 3], flange, atol=1e-3)
    tcp = frame(arm, "ToolFrame_Link")
    np.testing.assert_allclose(tcp[:3, 3], tool, atol=1e-3)
    assert tcp[:3, 2] @ np.array(tool_z) > 0.99
    # The gripper's base stands exactly on the flange, moved by the same walk.
    gripper_base = matrix(arm.getEffector()._chain._getBaseLink().getVisualCoordinate())
    np.testing.assert_allclose(gripper_base, frame(arm, "EndEffector_Link"), atol=1e-12)


def test_base_pose_moves_arm_and_gripper_together(arm):
    arm.setPositions(HOME)
    walk(arm)
    before = frame(arm, "ToolFrame_Link")
    fingertip = arm.getEffector()._chain._findLink("left_inner_finger_pad").getVisualCoordinate()
    tip_before = matrix(fingertip)
    placed = Pose(position=[1.0, 2.0, 0.75], orientation=[0.0, 0.0, math.pi / 2])
    arm.setBasePose(placed)
    walk(arm)  # the workspace walks from the link the arm hangs from: here, the identity
    lift = np.eye(4)
    lift[:3, :3] = placed.rotation()
    lift[:3, 3] = placed.position()
    np.testing.assert_allclose(frame(arm, "ToolFrame_Link"), lift @ before, atol=1e-12)
    np.testing.assert_allclose(matrix(fingertip), lift @ tip_before, atol=1e-12)


def test_gripper_opening_moves_the_pads_apart(arm):
    gap = {}
    for name, drive in (("open", lambda g: g.open()), ("half", lambda g: g.setPositions([0.044])),
                        ("closed", lambda g: g.close())):
        drive(arm.getEffector())
        walk(arm)
        pads = [arm.getEffector()._chain._findLink(f"{side}_inner_finger_pad").getVisualCoordinate()
                for side in ("left", "right")]
        gap[name] = np.linalg.norm(matrix(pads[0])[:3, 3] - matrix(pads[1])[:3, 3])
    assert gap["open"] > gap["half"] > gap["closed"]


@pytest.mark.parametrize("positions", [
    [0.1] * 6, [0.1] * 8, [], np.zeros(3), [1, 2, 3],
], ids=["six", "eight", "empty", "array-of-three", "ints"])
def test_refused_joint_vector_stays_stored_and_moves_nothing(arm, positions):
    arm.setPositions(HOME)
    arm.getEffector().setPositions([0.03])
    walk(arm)
    before = (arm._chain.getPositions(), frame(arm, "ToolFrame_Link"))
    with pytest.raises(ValueError, match=rf"^Chain expected 7 positions, {len(positions)} were "
                                         r"provided$"):
        arm.setPositions(positions)
    walk(arm)
    # The robot stored numpy's array of the values before its chain refused them.
    stored = arm.getPositions()
    assert stored.dtype == np.array(positions).dtype and stored.tolist() == list(positions)
    assert list(arm._getState().joint_positions.q) == list(positions)
    np.testing.assert_array_equal(arm._chain.getPositions(), before[0])
    np.testing.assert_array_equal(frame(arm, "ToolFrame_Link"), before[1])


@pytest.mark.parametrize("positions", [None, 3.0, ["a"] * 7], ids=["none", "bare number", "text"])
def test_joint_vectors_that_are_not_numbers_are_stored_then_refused(arm, positions):
    walk(arm)
    before = frame(arm, "ToolFrame_Link")
    with pytest.raises(TypeError):
        arm.setPositions(positions)
    stored = arm.getPositions()
    assert stored is arm.getPositions()
    assert stored.dtype == np.array(positions).dtype
    assert stored.tolist() == np.array(positions).tolist()
    with pytest.raises(TypeError):             # a state message takes numbers only
        arm._getState()
    walk(arm)
    np.testing.assert_array_equal(frame(arm, "ToolFrame_Link"), before)


@pytest.mark.parametrize("positions, dtype", [
    ([0, 0, 0, 0, 0, 0, 1], np.int64), (np.zeros(7, dtype=np.float32), np.float32),
    ((0.5,) * 7, np.float64)])
def test_stored_joint_values_keep_numpys_element_type(arm, positions, dtype):
    arm.setPositions(positions=positions)
    assert arm.getPositions().dtype == dtype and arm._positions is arm.getPositions()
    assert arm._chain.getPositions().tolist() == [float(v) for v in positions]


def test_positions_are_a_copy_in_and_live_out(arm):
    given = [0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7]
    arm.setPositions(given)
    given[0] = 9.0
    stored = arm.getPositions()
    assert stored[0] == 0.1 and stored is not None
    stored[1] = 5.0
    assert arm._getState().joint_positions.q[1] == 5.0
    assert arm._chain.getPositions()[1] == 0.2


# --- effector mounting ---------------------------------------------------------------------------


def test_mounted_gripper_is_a_child_at_the_interface_link(arm):
    gripper = arm.getEffector()
    assert arm._getChildren() == [gripper]
    flange = arm._chain._findLink("EndEffector_Link")
    assert gripper._chain._getBaseLink().parent() is flange
    assert str(arm) == ("'arm' (type=KinovaGen3Robot7d)\n"
                        "  'Robotiq 2f-85' (type=RobotiqGripper2F85)\n")
    assert list(arm._getState().effector_positions.q) == [0.088]


def test_effector_on_a_missing_link_is_kept_and_listed_hanging_nowhere():
    robot = KinovaGen3Robot7d(name="arm")
    robot.effector_interface_link = "Nowhere_Link"
    gripper = RobotiqGripper2F85()
    with pytest.raises(KeyError, match="Nowhere_Link"):
        robot.setEffector(effector=gripper)
    assert robot.getEffector() is gripper and gripper._parent is robot
    assert robot._getChildren() == [gripper]
    assert gripper._chain._getBaseLink().parent() is None
    assert robot._getState().HasField("effector_positions")


def test_second_effector_replaces_the_first_which_stays_attached(arm):
    first = arm.getEffector()
    second = RobotiqGripper2F85(name="spare")
    arm.setEffector(second)
    assert arm.getEffector() is second
    assert arm._getChildren() == [first, second]


def test_set_effector_of_a_node_without_a_base_link_fails_at_its_hanging():
    robot = KinovaGen3Robot7d(name="arm")
    thing = Item(name="thing")
    with pytest.raises(AttributeError, match="setParent"):
        robot.setEffector(effector=thing)
    assert robot.getEffector() is thing and robot._getChildren() == [thing]


# --- messages ------------------------------------------------------------------------------------


def test_state_round_trip_through_json(arm):
    arm.setBasePose(Pose(position=[0.3, -0.2, 0.75], orientation=[0.0, 0.0, 0.5]))
    arm.setPositions(HOME)
    arm.getEffector().setPositions([0.03])
    state = arm._getState()
    np.testing.assert_allclose(list(state.joint_positions.q), HOME)
    assert list(state.effector_positions.q) == pytest.approx([0.03])
    text = json_format.MessageToJson(state)

    other = KinovaGen3Robot7d(name="arm")
    other.setEffector(RobotiqGripper2F85())
    assert other._setState(state=json_format.Parse(text, robot_pb2.RobotState())) is None
    np.testing.assert_allclose(other.getPositions(), HOME)
    np.testing.assert_allclose(other._chain.getPositions(), HOME)
    assert other.getEffector().getPositions()[0] == pytest.approx(0.03)
    np.testing.assert_allclose(other.getBasePose().position(), [0.3, -0.2, 0.75])
    assert other._getState() == state


def test_state_without_effector_positions_fails_on_a_mounted_gripper(arm):
    state = robot_pb2.RobotState()
    state.base_pose.position.x = 1.0
    state.joint_positions.q.extend(HOME)
    with pytest.raises(AssertionError):
        arm._setState(state=state)
    # Applied step by step: pose and joints stay applied.
    assert arm.getBasePose().position()[0] == 1.0
    np.testing.assert_allclose(arm.getPositions(), HOME)


def test_effector_positions_are_ignored_without_an_effector():
    robot = KinovaGen3Robot7d(name="arm")
    state = robot_pb2.RobotState()
    state.joint_positions.q.extend([0.1] * 7)
    state.effector_positions.q.extend([1.0, 2.0])
    robot._setState(state=state)
    np.testing.assert_allclose(robot.getPositions(), [0.1] * 7)


@pytest.mark.parametrize("address", ["10.0.0.7", "", "not an address"])
def test_model_carries_the_address_only(address):
    robot = KinovaGen3Robot7d(name="arm", ip_address=address)
    model = robot._getModel()
    assert model.ip_address == address
    other = KinovaGen3Robot7d(name="other")
    assert other._setModel(model=json_format.Parse(json_format.MessageToJson(model),
                                                   robot_pb2.KinovaGen3Robot7d())) is None
    assert other._ip_address == address and other.name() == "other"
    other._setModel(model=robot_pb2.KinovaGen3Robot7d())
    assert other._getModel().ip_address == ""


def test_robot_base_has_no_model_and_takes_its_file_under_the_resource_path():
    robot = Robot(name="r", file=ARM_FILE, num_dof=7, effector_interface_link="EndEffector_Link")
    assert robot.getNumDofs() == 7
    with pytest.raises(NotImplementedError):
        robot._getModel()
    with pytest.raises(NotImplementedError):
        robot._setModel(model=robot_pb2.KinovaGen3Robot7d())


def test_subclass_constants_and_resource_path_are_read_at_construction(monkeypatch, tmp_path):
    class Mounted(KinovaGen3Robot7d):
        TOOL_INTERFACE_LINK = "Bracelet_Link"

    assert Mounted(name="m").effector_interface_link == "Bracelet_Link"
    monkeypatch.setattr(robot_module, "RESOURCE_PATH", str(tmp_path))
    with pytest.raises(AssertionError):
        KinovaGen3Robot7d(name="a")
    monkeypatch.delattr(robot_module, "RESOURCE_PATH")
    with pytest.raises(NameError):
        KinovaGen3Robot7d(name="a")


def test_script_subclass_positions_are_used_by_the_state():
    class Counting(RobotiqGripper2F85):
        def getPositions(self):
            return np.array([0.042])

    robot = KinovaGen3Robot7d(name="arm")
    robot.setEffector(Counting())
    assert list(robot._getState().effector_positions.q) == [0.042]


@pytest.mark.parametrize("num_dof, error", [(-1, ValueError), (10 ** 9, ValueError),
                                             (2 ** 70, OverflowError)])
def test_joint_counts_that_cannot_be_stored_are_refused(num_dof, error):
    with pytest.raises(error):
        Robot(name="r", file=ARM_FILE, num_dof=num_dof, effector_interface_link="EndEffector_Link")


def test_module_offers_the_conversions_it_uses():
    import pelmora.conversions as conversions
    for name in ("_pose3ToPb", "_pbToPose3", "_vectorxToPb", "_pbToVectorX"):
        assert getattr(robot_module, name) is getattr(conversions, name)


# --- the per-frame entry points ------------------------------------------------------------------


@pytest.mark.parametrize("make", [
    list, tuple, lambda q: [np.float64(v) for v in q], np.array,
    lambda q: np.repeat(np.array(q), 2)[::2],                  # strided view
    lambda q: np.array(q, dtype=">f8"),                        # byte-swapped
    lambda q: np.array(q, dtype=np.float32).astype(np.float64),
    lambda q: [int(v * 0) for v in q],                         # ints
], ids=["list", "tuple", "numpy-scalars", "array", "strided", "big-endian", "float32-made",
        "ints"])
def test_every_kind_of_joint_vector_drives_arm_and_gripper_alike(arm, make):
    # Plain calls take a shorter path than keyword calls; both must store and place the same.
    other = KinovaGen3Robot7d(name="other")
    other.setEffector(RobotiqGripper2F85())
    arm.setPositions(make(RETRACT))
    other.setPositions(positions=[float(v) for v in make(RETRACT)])
    arm.getEffector().setPositions(make([0.03])[:1])
    other.getEffector().setPositions(positions=[float(make([0.03])[0])])
    _Chain._updateVisualElementsRecursive(arm._chain._getBaseLink(), Pose())
    walk(other)
    np.testing.assert_array_equal(arm.getPositions(), other.getPositions())
    np.testing.assert_array_equal(arm.getEffector().getPositions(),
                                  other.getEffector().getPositions())
    for link in ("ToolFrame_Link", "EndEffector_Link"):
        np.testing.assert_array_equal(frame(arm, link), frame(other, link))
    pad = "left_inner_finger_pad"
    np.testing.assert_array_equal(frame(arm.getEffector(), pad), frame(other.getEffector(), pad))


@pytest.mark.parametrize("call, error, text", [
    (lambda g: g.setPositions([0.01, 0.02]), AssertionError, ""),
    (lambda g: g.setPositions(np.zeros(2)), AssertionError, ""),
    (lambda g: g.setPositions(), TypeError, "incompatible function arguments"),
    (lambda g: g.setPositions([0.01], [0.02]), TypeError, "incompatible function arguments"),
    (lambda g: RobotiqGripper2F85.setPositions(KinovaGen3Robot7d(name="a"), [0.01]), TypeError,
     ""),
])
def test_refused_gripper_calls_change_nothing(arm, call, error, text):
    gripper = arm.getEffector()
    gripper.setPositions([0.02])
    with pytest.raises(error, match=text):
        call(gripper)
    assert gripper.getPositions().tolist() == pytest.approx([0.02])


def test_script_subclasses_keep_their_own_set_positions():
    calls = []

    class Logged(KinovaGen3Robot7d):
        def setPositions(self, positions):
            calls.append(list(positions))
            super().setPositions(positions)

    class Plain(KinovaGen3Robot7d):
        pass

    class Opening(RobotiqGripper2F85):
        def setPositions(self, positions):
            calls.append(list(positions))
            super().setPositions([2 * positions[0]])

    logged, plain = Logged(name="l"), Plain(name="p")
    logged.setEffector(Opening())
    logged.setPositions(HOME)
    plain.setPositions(HOME)
    assert plain.getPositions().tolist() == HOME == logged.getPositions().tolist()
    state = logged._getState()
    state.joint_positions.q[0] = 0.5
    state.effector_positions.q[0] = 0.01
    logged._setState(state)  # the system calls both overrides
    assert calls == [HOME, [0.5] + HOME[1:], [0.01]]
    assert logged.getEffector().getPositions()[0] == pytest.approx(0.02)


@pytest.mark.parametrize("call", [
    lambda r: r.getEffector(1),
    lambda r: r.getEffector(effector=None),
    lambda r: KinovaGen3Robot7d.getEffector(RobotiqGripper2F85()),
])
def test_get_effector_refuses_what_its_binding_refuses(arm, call):
    with pytest.raises(TypeError):
        call(arm)
    assert type(arm.getEffector()) is RobotiqGripper2F85


def test_get_effector_of_a_subclass_is_its_own():
    class Hiding(KinovaGen3Robot7d):
        def getEffector(self):
            return "hidden"

    class Plain(KinovaGen3Robot7d):
        pass

    hiding, plain, gripper = Hiding(name="h"), Plain(name="p"), RobotiqGripper2F85()
    plain.setEffector(gripper)
    assert hiding.getEffector() == "hidden" and plain.getEffector() is gripper
    assert Robot.getEffector(hiding) is None


def test_per_frame_calls_on_objects_never_initialised_are_refused():
    from pelmora.dynamics import _Link
    for cls, values in ((KinovaGen3Robot7d, [0.0] * 7), (RobotiqGripper2F85, [0.0])):
        refused = f"{cls.__name__} object was not initialised; call its constructor"
        with pytest.raises(TypeError, match=refused):
            cls.__new__(cls).setPositions(values)
    with pytest.raises(TypeError, match="_Link object was not initialised; call its constructor"):
        _Chain._updateVisualElementsRecursive(_Link.__new__(_Link), Pose())
    with pytest.raises(TypeError, match="Pose object was not initialised; call its constructor"):
        _Chain._updateVisualElementsRecursive(_Link(name="l"), Pose.__new__(Pose))
