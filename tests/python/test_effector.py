"""Effectors and the two-finger gripper: the opening in metres against the six joint angles."""

import math
from decimal import Decimal
from fractions import Fraction

import numpy as np
import pytest

import pelmora.effector as effector_module
from harlix.api import item_pb2, robot_pb2
from pelmora.effector import Effector, RobotiqGripper2F85
from pelmora.item import Item

GRIPPER_FILE = "robotiq_description/robotiq_2f_85/robotiq_2f_85.pmo"
# Two bodies joined by one rotary joint, no meshes: a model of three joint values would not fit.
SWING = ('{"bodies": [{"name": "a"}, {"name": "b"}], "joints": [{"name": "j", "parent": "a", '
         '"child": "b", "dof": "ROTARY_1DOF", "axis": {"z": 1.0}}]}')


def signs(values):
    return [math.copysign(1.0, v) for v in values]


def test_gripper_defaults_and_constants():
    g = RobotiqGripper2F85()
    assert isinstance(g, Effector) and isinstance(g, Item)
    assert g.name() == "Robotiq 2f-85" and g.type() == "RobotiqGripper2F85"
    assert g.getNumDofs() == 1
    assert (g._NUM_DOF, g._REL_PMO_FILENAME) == (1, GRIPPER_FILE)
    assert (g._OFFSET_RAD, g._RATIO_RAD_PER_M, g._OPENED_M) == (0.8, -9.090909090909092, 0.088)
    assert g._CLOSED_M == 0 and type(g._CLOSED_M) is int
    # Never set: a single stored zero, reported as fully open.
    np.testing.assert_array_equal(Effector.getPositions(g), [0.0])
    np.testing.assert_array_equal(g.getPositions(), [0.088])
    assert g._chain.dofs() == 6


@pytest.mark.parametrize("drive, opening, p", [
    (lambda g: g.open(), 0.088, 0.0),
    (lambda g: g.close(), 0.0, 0.8),
    (lambda g: g.setPositions(positions=[0.044]), 0.044, 0.4),
    (lambda g: g.setPositions([0.1]), 0.1, 0.8 - 9.090909090909092 * 0.1),
    (lambda g: g.setPositions(np.array([-0.01])), -0.01, 0.8 + 0.09090909090909092),
    (lambda g: g.setPositions((0.088,)), 0.088, 0.0),
    (lambda g: g.setPositions([Fraction(11, 250)]), 0.044, 0.4),
    (lambda g: g.setPositions([np.float32(0.044)]), float(np.float32(0.044)),
     0.8 - 9.090909090909092 * float(np.float32(0.044))),
    (lambda g: g.setPositions([True]), 1.0, 0.8 - 9.090909090909092),
], ids=["open", "close", "half", "beyond-open", "beyond-closed", "tuple", "fraction", "float32",
        "bool"])
def test_gripper_opening_drives_six_mirrored_joints(drive, opening, p):
    g = RobotiqGripper2F85()
    assert drive(g) is None
    joints = Effector.getPositions(g)
    np.testing.assert_allclose(joints, [p, p, -p, p, p, -p], atol=1e-15)
    np.testing.assert_array_equal(g._chain.getPositions(), joints)
    np.testing.assert_allclose(g.getPositions(), [opening], atol=1e-15)


def test_gripper_keeps_the_signs_of_zero():
    g = RobotiqGripper2F85()
    g.open()
    joints = Effector.getPositions(g)
    assert list(joints) == [0.0] * 6
    assert signs(joints) == [1, 1, -1, 1, 1, -1]
    assert g.getPositions()[0] == 0.088
    g.close()
    assert list(Effector.getPositions(g)) == [0.8, 0.8, -0.8, 0.8, 0.8, -0.8]
    closed = g.getPositions()[0]
    assert closed == 0.0 and math.copysign(1.0, closed) == -1.0


NO_PRODUCT = "can't multiply sequence by non-int of type 'float'"


@pytest.mark.parametrize("positions, error, text", [
    ([], AssertionError, "^$"),
    ([0.01, 0.02], AssertionError, "^$"),
    (0.05, TypeError, "object of type 'float' has no len"),
    (None, TypeError, "object of type 'NoneType' has no len"),
    # What is no number fails where the opening is scaled, with the host's arithmetic error.
    (["wide"], TypeError, NO_PRODUCT),
    ([b"wide"], TypeError, NO_PRODUCT),
    ([[0.01]], TypeError, NO_PRODUCT),
    (np.array(["wide"]), TypeError, NO_PRODUCT),
    ([None], TypeError, r"unsupported operand type\(s\) for \*: 'float' and 'NoneType'"),
    ([Decimal("0.01")], TypeError,
     r"unsupported operand type\(s\) for \*: 'float' and 'decimal.Decimal'"),
])
def test_refused_gripper_openings_change_nothing(positions, error, text):
    g = RobotiqGripper2F85()
    g.setPositions([0.044])
    before = (Effector.getPositions(g).copy(), g._chain.getPositions())
    with pytest.raises(error, match=text):
        g.setPositions(positions)
    np.testing.assert_array_equal(Effector.getPositions(g), before[0])
    np.testing.assert_array_equal(g._chain.getPositions(), before[1])


def test_wrong_count_on_the_effector_base_stays_stored_and_moves_nothing():
    g = RobotiqGripper2F85()
    g.close()
    with pytest.raises(ValueError, match=r"^Chain expected 6 positions, 2 were provided$"):
        Effector.setPositions(g, [0.1, 0.2])
    # The rejected values were stored first; the joints stay as they were.
    np.testing.assert_array_equal(Effector.getPositions(g), [0.1, 0.2])
    np.testing.assert_array_equal(g._chain.getPositions(), [0.8, 0.8, -0.8, 0.8, 0.8, -0.8])
    assert g.getPositions()[0] == pytest.approx((0.1 - 0.8) / -9.090909090909092)


@pytest.mark.parametrize("stored, opening", [
    ([Fraction(4, 5)] * 6, [0.0]),
    (np.zeros(6, dtype=np.float32), [0.088]),
    (np.zeros((6, 1)), [[0.088]]),
    (["wide"] * 6, "unsupported operand type\\(s\\) for -: 'numpy.str_' and 'float'"),
    ([None] * 6, "unsupported operand type\\(s\\) for -: 'NoneType' and 'float'"),
], ids=["fraction", "float32", "column", "text", "none"])
def test_the_opening_of_values_kept_as_given_is_computed_as_numbers_are(stored, opening):
    g = RobotiqGripper2F85()
    try:
        Effector.setPositions(g, stored)    # stored first, whatever the chain then says
    except (TypeError, ValueError):
        pass
    if isinstance(opening, str):
        with pytest.raises(TypeError, match=opening):
            g.getPositions()
    else:
        np.testing.assert_allclose(g.getPositions(), opening, atol=1e-15)


def test_stored_positions_are_handed_out_live():
    g = RobotiqGripper2F85()
    g.close()
    stored = Effector.getPositions(g)
    assert Effector.getPositions(g) is not None
    stored[0] = 0.0  # reported as open from now on, the joints stay closed
    assert g.getPositions()[0] == pytest.approx(0.088)
    assert g._chain.getPositions()[0] == 0.8


def test_gripper_model_is_empty_and_reading_one_changes_nothing():
    g = RobotiqGripper2F85(name="left hand")
    g.setPositions([0.02])
    first, second = g._getModel(), g._getModel()
    assert isinstance(first, robot_pb2.RobotiqGripper2F85) and first is not second
    assert first.ByteSize() == 0
    assert g._setModel(model=robot_pb2.RobotiqGripper2F85()) is None
    assert g.name() == "left hand"
    assert g.getPositions()[0] == pytest.approx(0.02)
    # As an item the gripper keeps the item's state: its base pose.
    assert isinstance(g._getState(), item_pb2.ItemState)


@pytest.mark.parametrize("make, argument", [
    (lambda: RobotiqGripper2F85(name=None), "name"),
    (lambda: RobotiqGripper2F85(name=3), "name"),
    (lambda: Effector(name=None, file=GRIPPER_FILE, num_dof=1), "name"),
    (lambda: Effector(name="e", file=None, num_dof=1), "file"),
    (lambda: Effector(name="e", file=GRIPPER_FILE, num_dof=1.0), "num_dof"),
    (lambda: Effector(name="e", file=GRIPPER_FILE, num_dof=True), "num_dof"),
])
def test_effector_constructors_refuse_wrong_argument_types(make, argument):
    with pytest.raises(TypeError, match=f"'{argument}'"):
        make()


def test_effector_base_takes_any_model_and_an_absolute_path(tmp_path):
    model = tmp_path / "swing.pmo"
    model.write_text(SWING)
    e = Effector(name="e", file=str(model), num_dof=3)
    assert e.getNumDofs() == 3
    np.testing.assert_array_equal(e.getPositions(), [0.0, 0.0, 0.0])
    with pytest.raises(NotImplementedError):
        e._getModel()
    with pytest.raises(ValueError, match="Chain expected 1 positions, 3 were provided"):
        e.setPositions([1, 2, 3])
    assert e.getPositions().tolist() == [1, 2, 3] and e.getPositions().dtype == np.int64
    with pytest.raises(TypeError, match="unsized"):
        e.setPositions(0.5)
    assert e.getPositions().shape == () and e.getPositions() == 0.5
    assert e.setPositions(positions=[0.5]) is None
    np.testing.assert_array_equal(e.getPositions(), [0.5])


def test_gripper_subclass_constants_are_read_through_the_instance(tmp_path, monkeypatch):
    class Narrow(RobotiqGripper2F85):
        _OPENED_M = 0.05

    g = Narrow()
    g.open()
    assert g.getPositions()[0] == pytest.approx(0.05)

    monkeypatch.setattr(effector_module, "RESOURCE_PATH", str(tmp_path))
    with pytest.raises(AssertionError):
        RobotiqGripper2F85()
    monkeypatch.delattr(effector_module, "RESOURCE_PATH")
    with pytest.raises(NameError):
        RobotiqGripper2F85()
