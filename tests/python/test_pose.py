"""Pose and Euler input, checked against transforms3d as an oracle."""

import copy
import math
import pickle
from decimal import Decimal
from fractions import Fraction

import numpy as np
import pytest
from transforms3d.axangles import axangle2mat, mat2axangle
from transforms3d.euler import euler2axangle

from pelmora.constants import SMALL_ANGLE_TOL
from pelmora.pose import Pose, euler2orientation

POSES = [
    ([0, 0, 0], [0, 0, 0]),
    ([1, 2, 3], [0, 0, math.pi / 2]),
    ([0.3, -2.0, 5.0], [0.4, 0.1, -1.1]),
    ([-1, 0.5, 0.25], [2.0, -1.0, 0.5]),
    ([0, 0, 1], [1e-7, 0, 0]),
    ([0, 0, 0], [0, math.pi - 1e-6, 0]),
    ([4, 4, 4], [-0.2, 0.9, 1.7]),
]


def oracle_rotation(rotvec):
    rotvec = np.asarray(rotvec, dtype=float)
    angle = np.linalg.norm(rotvec)
    axis = rotvec / angle if angle > SMALL_ANGLE_TOL else np.array([0, 0, 1])
    return axangle2mat(axis, angle)


def oracle_set_rotation(mat):
    axis, angle = mat2axangle(np.asarray(mat))
    return angle * axis


def same_rotation(rotvec_a, rotvec_b):
    return np.allclose(oracle_rotation(rotvec_a), oracle_rotation(rotvec_b), atol=1e-12)


@pytest.mark.parametrize("pa", POSES)
@pytest.mark.parametrize("pb", POSES)
def test_composition_agrees_with_oracle(pa, pb):
    a, b = Pose(*pa), Pose(*pb)
    ab = a @ b
    Ra, Rb = oracle_rotation(pa[1]), oracle_rotation(pb[1])
    np.testing.assert_allclose(ab.position(), Ra @ np.array(pb[0]) + np.array(pa[0]), atol=1e-12)
    np.testing.assert_allclose(ab.orientation(), oracle_set_rotation(Ra @ Rb), atol=1e-9)
    # Neither operand changes.
    np.testing.assert_array_equal(a.position(), pa[0])
    np.testing.assert_array_equal(b.orientation(), pb[1])


@pytest.mark.parametrize("position, orientation", POSES)
def test_inverse_rotation_and_set_rotation_agree_with_oracle(position, orientation):
    p = Pose(position, orientation)
    R = oracle_rotation(orientation)
    np.testing.assert_allclose(p.rotation(), R, atol=1e-12)
    inv = p.inverse()
    np.testing.assert_allclose(inv.orientation(), oracle_set_rotation(R.T), atol=1e-9)
    np.testing.assert_allclose(inv.position(), -R.T @ np.array(position), atol=1e-12)
    for composed in (p @ inv, inv @ p):
        np.testing.assert_allclose(composed.position(), 0, atol=1e-12)
        np.testing.assert_allclose(composed.orientation(), 0, atol=1e-9)
    q = Pose(position, orientation)
    q.setRotation(q.rotation())
    assert same_rotation(q.orientation(), orientation)
    np.testing.assert_array_equal(q.position(), position)


def test_worked_composition():
    a = Pose([1, 0, 0], [0, 0, math.pi / 2])
    b = Pose([1, 0, 0])
    np.testing.assert_allclose((a @ b).position(), [1, 1, 0], atol=1e-12)
    np.testing.assert_allclose((a @ b).orientation(), [0, 0, math.pi / 2], atol=1e-12)
    np.testing.assert_allclose((b @ a).position(), [2, 0, 0], atol=1e-12)


def test_composition_accepts_any_object_with_rotation_and_position():
    class Frame:
        def rotation(self):
            return np.eye(3)

        def position(self):
            return np.array([0.0, 1.0, 0.0])

    np.testing.assert_allclose((Pose([1, 0, 0]) @ Frame()).position(), [1, 1, 0])
    with pytest.raises(AttributeError):
        Pose() @ object()


@pytest.mark.parametrize("mat", [
    np.diag([1.0, 2.0, 3.0]),                      # not a rotation, but one unit eigenvalue
    axangle2mat([1, 2, 3], 0.7) * 1.000001,        # slightly scaled rotation
    axangle2mat([0, 1, 0], 2.5),
])
def test_set_rotation_accepts_what_oracle_accepts(mat):
    p = Pose()
    p.setRotation(mat)
    assert same_rotation(p.orientation(), oracle_set_rotation(mat))


@pytest.mark.parametrize("mat, error", [
    (np.eye(3) * 2, ValueError),
    (np.zeros((3, 3)), ValueError),
    (np.full((3, 3), np.nan), np.linalg.LinAlgError),
])
def test_set_rotation_refuses_what_oracle_refuses(mat, error):
    with pytest.raises(error) as expected:
        mat2axangle(mat)
    p = Pose([1, 2, 3], [0.1, 0.2, 0.3])
    with pytest.raises(error) as got:
        p.setRotation(mat)
    assert str(got.value) == str(expected.value)
    np.testing.assert_array_equal(p.orientation(), [0.1, 0.2, 0.3])


AXES = ["xyz", "xyx", "xzy", "xzx", "yzx", "yzy", "yxz", "yxy", "zxy", "zxz", "zyx", "zyz"]
ANGLES = [[0, 0, 0], [0, 0, 0.5], [0.1, -0.7, 1.2], [3.0, 2.0, -2.5], [math.pi, 0, 0]]


@pytest.mark.parametrize("axes", AXES + [a.upper() for a in AXES[:3]] + ["XyZ"])
@pytest.mark.parametrize("u", ANGLES)
def test_euler2orientation_agrees_with_oracle(axes, u):
    axis, angle = euler2axangle(*u, axes="s" + axes.lower())
    np.testing.assert_allclose(euler2orientation(u, axes), angle * np.array(axis), atol=1e-12)
    np.testing.assert_allclose(euler2orientation(u=tuple(u), axes=axes),
                               angle * np.array(axis), atol=1e-12)


def test_euler2orientation_default_order_and_errors():
    np.testing.assert_allclose(euler2orientation([0, 0, 0.5]), [0, 0, 0.5])
    assert euler2orientation([0, 0, 0]).tolist() == [0, 0, 0]
    with pytest.raises(TypeError, match="argument 'axes' must be str, not NoneType"):
        euler2orientation([0, 0, 0], None)
    # Exact text is checked before the angles' length.
    with pytest.raises(TypeError, match="axes"):
        euler2orientation([0, 0], axes=b"xyz")
    with pytest.raises(AssertionError):
        euler2orientation([0, 0])
    for bad in ["sxyz", "rzyx", "abc", ""]:
        with pytest.raises(KeyError) as info:
            euler2orientation([0, 0, 0], bad)
        assert info.value.args == ("s" + bad.lower(),)


def test_identity_and_storage():
    p = Pose()
    assert p.position().dtype == np.float64 and p.orientation().dtype == np.float64
    np.testing.assert_array_equal(p.rotation(), np.eye(3))
    q = Pose([1, 2, 3])
    assert q.position().dtype == np.array([1, 2, 3]).dtype  # numpy's own inference: integers
    assert q.position().tolist() == [1, 2, 3]


# Each row: a value given to a setter; the array stored has numpy's element type of it.
@pytest.mark.parametrize("value", [
    [1, 2, 3], (1, 2, 3), [True, False, True], [1.0, 2, 3], np.array([1, 2, 3], np.int8),
    np.array([1, 2, 3], np.uint16), np.array([0.5, 2, 3], np.float32), [np.float32(0.5), 2, 3],
    np.array([0.5, -2, 65504], np.float16),
    np.array([0.5, 2, 3], np.longdouble)], ids=lambda v: str(np.array(v).dtype) + type(v).__name__)
def test_the_stored_arrays_keep_numpy_s_element_type_of_what_was_given(value):
    from pelmora.conversions import _pose3ToPb

    expected = np.array(value)
    p = Pose(position=value, orientation=value)
    for stored in (p.position(), p.orientation()):
        assert stored.dtype == expected.dtype and stored.tolist() == expected.tolist()
    p.setPosition(xyz=value)
    assert p.position().dtype == expected.dtype and p.position() is not value
    # Stored in place, the value moves the pose wherever the pose is read.
    held = p.position()
    held[0] = 7
    now = float(held[0])  # 7 as the element type holds it (True for bool)
    moved = p @ Pose()
    assert moved.position()[0] == pytest.approx(now) and moved.position().dtype == np.float64
    assert _pose3ToPb(p).position.x == pytest.approx(now)
    assert p.inverse().position().dtype == np.float64
    copied = copy.deepcopy(p)
    assert copied.position().dtype == expected.dtype and copied.position()[0] == held[0]
    p.setRotation(p.rotation())  # always floating point
    assert p.orientation().dtype == np.float64


def test_an_integer_position_in_place_moves_a_node_at_the_next_walk():
    from pelmora.node import Node
    from pelmora.dynamics import _Chain

    node = Node(name="n")
    node._chain._setModel(model=__import__("harlix.api.dynamics_pb2", fromlist=["x"]).Chain(
        bodies=[__import__("harlix.api.dynamics_pb2", fromlist=["x"]).Body(name="b")]))
    pose = Pose([1, 2, 3])
    node.setBasePose(pose)
    link = node._chain._getBaseLink()
    pose.position()[0] = 5
    _Chain._updateVisualElementsRecursive(link=link, base_pose=Pose())
    matrix = link.getVisualCoordinate()._getActor().GetUserMatrix()
    assert matrix.GetElement(0, 3) == pytest.approx(5) and matrix.GetElement(1, 3) == 2


def test_getters_are_live_views_and_setters_copy():
    source = [1.0, 2.0, 3.0]
    p = Pose(source)
    source[0] = 99.0
    assert p.position()[0] == 1.0
    view = p.position()
    view[0] = 5.0
    assert p.position()[0] == 5.0
    p.orientation()[2] = 0.25
    np.testing.assert_allclose(p.rotation(), oracle_rotation([0, 0, 0.25]))
    # Views keep the pose alive.
    del p
    view[1] = 7.0
    assert view.tolist() == [5.0, 7.0, 3.0]
    # Defaults are never shared between poses.
    a, b = Pose(), Pose()
    a.position()[0] = 1.0
    assert b.position()[0] == 0.0 and Pose().position()[0] == 0.0


@pytest.mark.parametrize("getter, setter, value", [
    ("position", "setPosition", [4.0, 5.0, 6.0]),
    ("orientation", "setOrientation", [0.0, 0.0, 0.5]),
    ("orientation", "setRotation", oracle_rotation([0.0, 0.0, 0.5])),
])
def test_arrays_handed_out_before_a_setter_keep_their_values(getter, setter, value):
    p = Pose([1, 2, 3], [0.1, 0.2, 0.3])
    start = getattr(p, getter)()
    before = start.tolist()
    getattr(p, setter)(value)
    assert start.tolist() == before
    now = getattr(p, getter)()
    assert not np.allclose(now, before)
    # The earlier array no longer drives the pose; the current one does.
    start[0] = 42.0
    assert getattr(p, getter)()[0] != 42.0
    now[0] = 0.125
    assert getattr(p, getter)()[0] == 0.125
    # The other vector was not touched by the setter.
    other = "orientation" if getter == "position" else "position"
    assert getattr(p, other)().tolist() == ([0.1, 0.2, 0.3] if other == "orientation" else [1, 2, 3])


def test_setter_without_views_outstanding_and_with_its_own_view():
    p = Pose([1, 2, 3])
    p.setPosition(p.position() * 2)
    assert p.position().tolist() == [2, 4, 6]
    start = p.position()
    p.setPosition([0, 0, 0])
    assert (p.position() - start).tolist() == [-2, -4, -6]


@pytest.mark.parametrize("call", [
    lambda p: p.setPosition([1, 2]),
    lambda p: p.setOrientation([0, 0, 0, 1]),
    lambda p: p.setRotation(np.zeros((3, 4))),
    lambda p: p.setRotation([[1, 0, 0], [0, 1, 0]]),
])
def test_bad_lengths_leave_pose_unchanged(call):
    p = Pose([1, 2, 3], [0.1, 0.2, 0.3])
    with pytest.raises(AssertionError) as info:
        call(p)
    assert info.value.args == ()
    assert p.position().tolist() == [1, 2, 3]
    assert p.orientation().tolist() == [0.1, 0.2, 0.3]


def test_values_without_length_or_a_wrong_call():
    with pytest.raises(TypeError):
        Pose(5)
    with pytest.raises(TypeError):
        Pose(position=[1, 2, 3], orient=[0, 0, 0])
    with pytest.raises(ValueError):  # numpy makes no array of ragged rows
        Pose([[1, 2], [3], 4])


class Number:
    """An object numpy keeps as it is, which converts itself to a float."""

    def __init__(self, value):
        self.value = value

    def __float__(self):
        return float(self.value)


# Each row: a value numpy holds as no row of numbers of its own, and the error where the core
# reads it as numbers (None: it reads as numbers).
KEPT = [
    (["a", "b", "c"], TypeError),
    ([Decimal("0.5"), Decimal(2), Decimal(3)], None),
    ([Fraction(1, 2), Fraction(2), 3], None),
    ([Number(0.5), 2, 3], None),
    ([1j, 0, 0], TypeError),
    ([None, 0, 0], TypeError),
    ([[0.5, 1], [2, 3], [4, 5]], TypeError),
    ([2 ** 70, 0, 0], None),
    (np.array([0.5, 2, 3], np.float16), None),
    (np.array([0.5, 2, 3], ">f8"), None),
]


@pytest.mark.parametrize("value, error", KEPT, ids=lambda v: repr(np.array(v).dtype) if isinstance(
    v, (list, np.ndarray)) else "")
def test_a_pose_keeps_numpy_s_array_of_any_value_and_reads_it_where_it_needs_numbers(value, error):
    from pelmora.conversions import _pose3ToPb

    expected = np.array(value)
    p = Pose(position=value, orientation=value)
    for getter in (p.position, p.orientation):
        kept = getter()
        assert kept is getter() and kept is not value
        assert kept.dtype == expected.dtype and kept.shape == expected.shape
        assert kept.tolist() == expected.tolist()
    reads = [lambda: p @ Pose(), lambda: Pose() @ p, p.inverse, p.rotation, lambda: _pose3ToPb(p)]
    for read in reads:
        if error is None:
            read()
        else:
            with pytest.raises(error):
                read()
    if error is None:
        numbers = [float(v) for v in expected]
        assert (p @ Pose()).position().tolist() == pytest.approx(numbers)
        assert _pose3ToPb(p).orientation.x == pytest.approx(numbers[0])
    copied = copy.deepcopy(p)
    assert copied.position().dtype == expected.dtype and copied.position() is not p.position()


def test_a_kept_array_is_read_as_it_is_at_each_use():
    from pelmora.conversions import _pose3ToPb

    p = Pose([None, 2, 3])
    held = p.position()
    with pytest.raises(TypeError, match="None has type NoneType"):
        _pose3ToPb(p)
    held[0] = 1.5
    assert (Pose() @ p).position().tolist() == [1.5, 2, 3]
    assert _pose3ToPb(p).position.x == 1.5
    held[1] = "x"
    with pytest.raises(TypeError):
        p @ Pose()
    assert p.position() is held


@pytest.mark.parametrize("angles, angle, axis", [
    ([0, 0, 0], 0.0, [0, 0, 1]),
    ([0, 0.5, 0], 0.5, [0, 1, 0]),
    ([SMALL_ANGLE_TOL, 0, 0], SMALL_ANGLE_TOL, [0, 0, 1]),
    ([3, 4, 0], 5.0, [0.6, 0.8, 0]),
])
def test_angles_to_angle_and_axis(angles, angle, axis):
    got_angle, got_axis = Pose._AnglesToAngleAndAxis(angles=angles)
    assert isinstance(got_angle, float)
    assert got_angle == pytest.approx(angle)
    np.testing.assert_allclose(got_axis, axis)
    with pytest.raises(AssertionError):
        Pose._AnglesToAngleAndAxis([1, 2])


class SubPose(Pose):
    pass


@pytest.mark.parametrize("duplicate", [copy.copy, copy.deepcopy,
                                       lambda p: pickle.loads(pickle.dumps(p))],
                         ids=["copy", "deepcopy", "pickle"])
def test_copies_are_equal_and_share_arrays_only_when_shallow(duplicate):
    home = Pose([1, 2, 3], [0.1, -0.2, 0.3])
    twin = duplicate(home)
    assert type(twin) is Pose and twin is not home
    assert twin.position().tolist() == [1, 2, 3] and twin.orientation().tolist() == [0.1, -0.2, 0.3]
    shallow = duplicate is copy.copy
    assert (twin.position() is home.position()) == shallow
    twin.position()[0] = 9.0
    assert home.position()[0] == (9.0 if shallow else 1.0)
    assert (home @ Pose()).position()[0] == (9.0 if shallow else 1.0)
    # A setter gives the one pose a new array, as in Python.
    twin.setOrientation([0, 0, 0])
    assert home.orientation().tolist() == [0.1, -0.2, 0.3]
    both = duplicate([home, home.orientation()])
    assert both[1] is both[0].orientation()
    sub = SubPose([4, 5, 6])
    sub.label = "tool"
    other = duplicate(sub)
    assert type(other) is SubPose and other.label == "tool" and other.position().tolist() == [4, 5, 6]


def test_negative_zero_and_bad_states():
    twin = pickle.loads(pickle.dumps(Pose([-0.0, 0, 0])))
    assert math.copysign(1.0, twin.position()[0]) == -1.0
    for state in [(), ([1, 2], [0, 0, 0], {}), ([1, 2, 3], [0, 0, 0], 5)]:
        with pytest.raises((AssertionError, TypeError, ValueError)):
            Pose.__new__(Pose).__setstate__(state)


def test_a_cell_placed_by_values_that_are_no_numbers_fails_where_they_are_read():
    """Every reader of a pose's and a region's kept values raises, in the walk and a window's frame
    update too, and a value whose own conversion replaces the pose being read crashes nothing."""
    from test_untested_arguments import run_in_child

    out = run_in_child("""
import gc, os, sys, tempfile
from decimal import Decimal
from pelmora.dynamics import _Chain
from pelmora.item import Desk
from pelmora.pose import Pose
from pelmora.project import Project
from pelmora.task import TaskRegion
from pelmora.viewer import WorkspaceViewer

project = Project()
ws = project.workspace()
desk, region = Desk(name="desk"), TaskRegion("r", max_position=[Decimal(1), 1, 1])
ws.addItem(item=desk)
ws.addTaskRegion(region)
viewer = None
if os.environ.get("DISPLAY"):
    viewer = WorkspaceViewer(size=(32, 24))
    viewer.setProject(project)
    viewer.init(offscreen=True)
path = os.path.join(tempfile.mkdtemp(), "p.pmp")
calls = [lambda: _Chain._updateVisualElementsRecursive(link=ws._getOriginLink(), base_pose=Pose()),
         ws._getState, ws._getModel, lambda: project.save(path), lambda: str(project),
         lambda: viewer and viewer.render()]
outcomes = []
for bad in (["a", "b", "c"], [None, 0, 0], [1j, 0, 0], [[1, 2], [3, 4], [5, 6]]):
    desk.setBasePose(Pose(bad))
    region._max[0] = bad[0]
    for call in calls:
        try:
            call()
            outcomes.append("ok")
        except TypeError:
            outcomes.append("TypeError")
print(outcomes.count("ok"), outcomes.count("TypeError"), os.path.exists(path))

class Replacing:
    def __float__(self):
        desk.setBasePose(Pose())
        region._max[0] = 1
        gc.collect()
        return 1.0

for call in calls:
    desk.setBasePose(Pose([Replacing(), 0, 0], [0, 0, Replacing()]))
    region._max[0] = Replacing()
    call()
print("done")
""")
    assert out.split() == ["4", "20", "False", "done"]
