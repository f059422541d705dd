"""Kinematic chains: joints, bodies, links, the frame walk and model files."""

import logging
import math
import os
import subprocess
import sys
import types

import numpy as np
import pytest
from google.protobuf import json_format

from harlix.api import dynamics_pb2 as d
from harlix.api import shape_pb2
from pelmora.constants import PM_OBJECT_FILE_EXT
from pelmora.dynamics import _Body, _Chain, _Joint, _Link
from pelmora.pose import Pose
from placement import pose_matrix, user_matrix


def joint(name, parent, child, dof=d.FIXED_0DOF, axis=(0, 0, 1), xyz=(0, 0, 0), rotvec=(0, 0, 0)):
    j = d.Joint(name=name, dof=dof, parent=parent, child=child)
    j.axis.x, j.axis.y, j.axis.z = axis
    j.pose.position.x, j.pose.position.y, j.pose.position.z = xyz
    j.pose.orientation.x, j.pose.orientation.y, j.pose.orientation.z = rotvec
    return j


def box_body(name, size=(0.1, 0.1, 0.1)):
    body = d.Body(name=name)
    obstacle = body.obstacles.add()
    obstacle.primitive.box.size.x, obstacle.primitive.box.size.y, obstacle.primitive.box.size.z = size
    return body


def chain_message(bodies, joints):
    m = d.Chain()
    for b in bodies:
        m.bodies.add().CopyFrom(b if isinstance(b, d.Body) else d.Body(name=b))
    for j in joints:
        m.joints.add().CopyFrom(j)
    return m


def arm_message():
    """Base, then fixed, rotary, fixed, rotary, linear and floating joints in a line."""
    names = ["base", "a", "b", "c", "e", "f", "g"]
    joints = [
        joint("j0", "base", "a", d.FIXED_0DOF, xyz=(0, 0, 0.1)),
        joint("j1", "a", "b", d.ROTARY_1DOF, axis=(0, 0, 1), xyz=(0, 0, 0.2)),
        joint("j2", "b", "c", d.FIXED_0DOF, xyz=(0.3, 0, 0), rotvec=(0, math.pi / 2, 0)),
        joint("j3", "c", "e", d.ROTARY_1DOF, axis=(0, 2, 0), xyz=(0, 0, 0.25)),
        joint("j4", "e", "f", d.LINEAR_1DOF, axis=(1, 1, 0), xyz=(0.1, 0, 0)),
        joint("j5", "f", "g", d.FLOATING_6DOF, xyz=(0, 0.05, 0)),
    ]
    return chain_message([box_body(n) for n in names], joints)


# --- joints -------------------------------------------------------------------------------------

@pytest.mark.parametrize("dof, axis, values, position, rotvec", [
    (d.ROTARY_1DOF, (0, 0, 1), [0.5], (0, 0, 0.1), (0, 0, 0.5)),
    (d.ROTARY_1DOF, (0, 0, 2), [0.5], (0, 0, 0.1), (0, 0, 1.0)),
    (d.LINEAR_1DOF, (1, 0, 0), [0.2], (0.2, 0, 0.1), (0, 0, 0)),
    (d.FLOATING_6DOF, (0, 0, 1), [1, 2, 3, 0, 0, 0.5], (1, 2, 3.1), (0, 0, 0.5)),
    (d.FIXED_0DOF, (0, 0, 1), [1, 2, 3], (0, 0, 0.1), (0, 0, 0)),
])
def test_joint_motion_by_kind(dof, axis, values, position, rotvec):
    j = _Joint()
    j._setModel(model=joint("j", "p", "c", dof, axis=axis, xyz=(0, 0, 0.1)))
    assert j.getPositions().tolist() == [0.0] * j.dofs()
    j.setPositions(positions=values)
    assert j.getPositions().tolist() == values
    np.testing.assert_allclose(j.pose().position(), position, atol=1e-12)
    np.testing.assert_allclose(j.pose().orientation(), rotvec, atol=1e-12)


def test_rotary_joint_follows_a_new_axis():
    # A rotary joint keeps its unit axis between calls; a model with another axis must replace it.
    j = _Joint()
    for axis, rotvec in [((0, 0, 1), (0, 0, 0.5)), ((0, 2, 0), (0, 1.0, 0)),
                         ((0, 0, 0), (0, 0, 0)), ((3, 0, 4), (1.5, 0, 2.0))]:
        j._setModel(model=joint("j", "p", "c", d.ROTARY_1DOF, axis=axis))
        j.setPositions([0.5])
        l = _Link(name="l")
        l.setJoint(j)
        l._setVisualPoses(Pose())
        np.testing.assert_allclose(user_matrix(l.getVisualCoordinate())[:3, :3],
                                   pose_matrix(Pose([0, 0, 0], rotvec))[:3, :3], atol=1e-12)
        _Chain._updateVisualElementsRecursive(l, Pose())
        np.testing.assert_allclose(user_matrix(l.getVisualCoordinate())[:3, :3],
                                   pose_matrix(Pose([0, 0, 0], rotvec))[:3, :3], atol=1e-12)


def test_new_joint_and_model_reset():
    j = _Joint()
    assert j.dofs() == 0 and j.getPositions().dtype == np.float64 and len(j.getPositions()) == 0
    assert j.pose() is not j.pose()
    assert j._getModel().dof == d.FIXED_0DOF
    base = Pose([1, 0, 0])
    j.setBasePose(pose=base)
    base.position()[1] = 2.0                    # the joint keeps the caller's object
    assert j.pose().position().tolist() == [1, 2, 0]
    j._setModel(model=joint("j", "p", "c", d.ROTARY_1DOF))
    j.setPositions([1.0])
    j._setModel(model=joint("j", "p", "c", d.ROTARY_1DOF, xyz=(0, 0, 3)))
    assert j.pose().position().tolist() == [0, 0, 3]
    assert j.pose().orientation().tolist() == [0, 0, 0]
    assert j.getPositions().tolist() == [0.0]


@pytest.mark.parametrize("made", ["given", "own", "chain entry"])
def test_joint_reads_kind_and_axis_from_its_held_message_at_every_call(made):
    if made == "given":
        j = _Joint()
        j._setModel(model=joint("j", "p", "c", d.ROTARY_1DOF))
    elif made == "own":
        j = _Joint()
    else:
        j = build(chain_message(["p", "c"], [joint("j", "p", "c", d.ROTARY_1DOF)]))._findLink(
            "c").getJoint()
    m = j._getModel()
    assert j._getModel() is m
    m.dof, m.axis.z, m.axis.x = d.LINEAR_1DOF, 0, 2
    before = j.getPositions().tolist()
    assert j.dofs() == 1 and j.getPositions().tolist() == before   # not resized
    np.testing.assert_allclose(j.pose().position(), (0, 0, 0), atol=1e-12)
    j.setPositions([0.25])
    np.testing.assert_allclose(j.pose().position(), (0.5, 0, 0), atol=1e-12)
    m.dof = d.FLOATING_6DOF
    assert j.dofs() == 6
    with pytest.raises(AssertionError):
        j.setPositions([0.25])
    m.dof = 99                                  # a number the enum does not name: fixed
    assert j.dofs() == 0
    j.setPositions(["x"])


def _unit_joint(dof):
    j = _Joint()
    j._setModel(model=joint("j", "p", "c", dof, axis=(0, 0, 2)))
    return j


# values (stored as numpy.array(values) makes them), the error (None: accepted) and the rotation vector after the call
# (None: unchanged); a rotary joint about (0, 0, 2) starting at zero.
@pytest.mark.parametrize("dof, values, error, rotvec", [
    (d.ROTARY_1DOF, [1], None, (0, 0, 2)),
    (d.ROTARY_1DOF, np.array([0.5], dtype=np.float32), None, (0, 0, 1)),
    (d.ROTARY_1DOF, [True], None, (0, 0, 2)),
    (d.ROTARY_1DOF, [[0.5]], None, (0, 0, 1)),
    (d.ROTARY_1DOF, ["a"], TypeError, None),
    (d.ROTARY_1DOF, [None], TypeError, None),
    (d.ROTARY_1DOF, 0.5, TypeError, None),
    (d.ROTARY_1DOF, [1, 2], AssertionError, None),
    (d.FLOATING_6DOF, [0, 0, 0, 0, 0, 1], None, (0, 0, 1)),
    (d.FLOATING_6DOF, [0, 0, 0, 0, 0, "a"], (TypeError, ValueError), None),
    (d.FIXED_0DOF, ["a", None], None, None),
    (d.FIXED_0DOF, "text", None, None),
    (d.FIXED_0DOF, [1, 2, 3], None, None),
], ids=["ints", "float32", "bool", "nested", "text", "none", "bare number", "too many",
        "floating ints", "floating text", "fixed objects", "fixed text", "fixed ints"])
def test_joint_stores_numpys_array_before_any_test(dof, values, error, rotvec):
    j = _unit_joint(dof)
    if error:
        with pytest.raises(error):
            j.setPositions(positions=values)
    else:
        j.setPositions(positions=values)
    got, stored = j.getPositions(), np.array(values)
    assert got.dtype == stored.dtype and got.shape == stored.shape
    assert got.tolist() == stored.tolist()
    np.testing.assert_allclose(j.pose().orientation(), rotvec or (0, 0, 0), atol=1e-12)


@pytest.mark.parametrize("values", [[0.25], np.array([0.25]), [1], ["a"]],
                         ids=["floats", "array", "ints", "text"])
def test_joint_hands_out_its_stored_array_itself(values):
    j = _unit_joint(d.FIXED_0DOF)
    assert j.getPositions() is j.getPositions()
    before = j.getPositions()
    j.setPositions(values)
    held = j.getPositions()
    assert held is j.getPositions() and held is not before and held is not values
    assert before.tolist() == []
    if isinstance(values, np.ndarray):
        values[0] = 9.0                     # the caller's array is copied
        assert held.tolist() == [0.25]
    held[0] = held[0]                       # an in-place change is what getPositions returns
    assert j.getPositions() is held


def test_in_place_change_of_the_stored_array_reaches_the_chain_not_the_motion():
    c = _line_chain()
    c.setPositions([0.5, 0.5])
    j = c._findLink("l1").getJoint()
    held = j.getPositions()
    held[0] = 0.75
    assert j.getPositions().tolist() == [0.75] and c.getPositions().tolist() == [0.75, 0.5]
    np.testing.assert_allclose(j.pose().orientation(), (0, 0, 0.5), atol=1e-12)


@pytest.mark.parametrize("values, joint_dtype, chain_dtype", [
    ([1, 2], np.int64, np.float64),
    (np.array([1, 2], dtype=np.float32), np.float32, np.float64),
    ([0.5, 1.5], np.float64, np.float64),
    ([1, 2.5], np.float64, np.float64),
])
def test_chain_hands_each_joint_numpys_slice(values, joint_dtype, chain_dtype):
    c = _line_chain()
    c.setPositions(positions=values)
    assert c._findLink("l1").getJoint().getPositions().dtype == joint_dtype
    assert c.getPositions().dtype == chain_dtype
    assert c.getPositions().tolist() == [float(v) for v in values]


def test_chain_concatenates_by_numpys_rules():
    # A fixed joint keeps what it is given; the vector then follows numpy's concatenation.
    c = build(chain_message(["a", "b", "e"], [joint("f", "a", "b"),
                                              joint("r", "b", "e", d.ROTARY_1DOF)]))
    c.setPositions([0.5])
    c._findLink("b").getJoint().setPositions(["x"])
    assert c.getPositions().tolist() == ["x", "0.5"]
    c._findLink("b").getJoint().setPositions(0.5)
    with pytest.raises(ValueError):
        c.getPositions()


def test_walk_follows_base_pose_setters_and_in_place_edits():
    # The walk caches the base rotation; every way of changing the shared pose must reach it.
    link = _Link(name="l")
    base = Pose([1, 0, 0], [0, 0, 0.3])
    link.getJoint().setBasePose(base)
    frame = link.getVisualCoordinate()
    held = base.orientation()
    link._setVisualPoses(Pose())
    for change in [lambda: base.setOrientation([0, 0.7, 0]),
                   lambda: held.__setitem__(2, 1.5),                # an earlier array: no effect
                   lambda: base.orientation().__setitem__(0, 0.2),  # the current one moves it
                   lambda: base.setRotation(np.eye(3)),
                   lambda: base.setPosition([0, 2, 0])]:
        change()
        link._setVisualPoses(Pose())
        np.testing.assert_allclose(user_matrix(frame), pose_matrix(base), atol=1e-12)


@pytest.mark.parametrize("dof, bad", [
    (d.ROTARY_1DOF, [1, 2]), (d.LINEAR_1DOF, []), (d.FLOATING_6DOF, [1, 2, 3])])
def test_joint_rejects_wrong_count_but_keeps_values(dof, bad):
    j = _Joint()
    j._setModel(model=joint("j", "p", "c", dof))
    before = j.pose()
    with pytest.raises(AssertionError):
        j.setPositions(bad)
    assert j.getPositions().tolist() == bad
    np.testing.assert_array_equal(j.pose().orientation(), before.orientation())
    np.testing.assert_array_equal(j.pose().position(), before.position())


def test_joint_positions_are_copied_in_and_stay_valid_after_replacement():
    j = _Joint()
    j._setModel(model=joint("j", "p", "c", d.FLOATING_6DOF))
    given = np.array([1.0, 2, 3, 0, 0, 0])
    j.setPositions(given)
    given[0] = 9
    held = j.getPositions()
    j.setPositions([0] * 6)
    assert held.tolist() == [1, 2, 3, 0, 0, 0]
    assert j.getPositions().tolist() == [0] * 6


# --- bodies and links ---------------------------------------------------------------------------

@pytest.fixture
def meshes(tmp_path):
    """A folder with a tiny STL mesh."""
    (tmp_path / "tri.stl").write_text(
        "solid t\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\n"
        "endloop\nendfacet\nendsolid t\n")
    return tmp_path


def surface(filename):
    s = shape_pb2.Surface()
    s.mesh.filename = filename
    return s


def test_body_elements_in_model_order(meshes):
    body = _Body()
    assert body.name() == "" and body.getVisualElements() == []
    m = d.Body(name="hand", surfaces=[surface("tri.stl"), surface("package://tri.stl")])
    m.obstacles.add().primitive.sphere.radius = 0.1
    body._setModel(model=m, mesh_file_path=str(meshes))
    surfaces, obstacles = body.getVisualSurfaces(), body.getVisualObstacles()
    assert len(surfaces) == 2 and len(obstacles) == 1
    assert body.getVisualElements() == surfaces + obstacles
    assert body.getVisualElements() is not body.getVisualElements()
    link = _Link(body=body, name="ignored")
    assert link.name() == "hand"
    assert link.getVisualElements() == [link.getVisualCoordinate()] + surfaces + obstacles


def test_body_failures(meshes):
    body = _Body()
    with pytest.raises(TypeError, match="argument 'mesh_file_path' must be str, not NoneType"):
        body._setModel(model=d.Body(), mesh_file_path=None)
    with pytest.raises(AssertionError):
        body._setModel(model=d.Body(name="x"), mesh_file_path=str(meshes / "nowhere"))
    assert body.name() == ""
    broken = d.Body(name="y", surfaces=[surface("tri.stl"), surface("missing.stl")])
    broken.obstacles.add().primitive.sphere.radius = 0.1
    with pytest.raises(AssertionError):
        body._setModel(model=broken, mesh_file_path=str(meshes))
    assert body.name() == "y"
    assert len(body.getVisualSurfaces()) == 1 and body.getVisualObstacles() == []


def test_the_walk_needs_a_link_to_start_from():
    with pytest.raises(TypeError):
        _Chain._updateVisualElementsRecursive(None, Pose())


@pytest.mark.parametrize("attach, lacking", [
    (lambda link: link.setJoint(joint=None), "pose"),
    (lambda link: link.setJoint(joint=_Body()), "pose"),
    (lambda link: link.setBody(body=_Joint()), "getVisualElements"),
    (lambda link: link.addChild(link=None), "_setVisualPoses"),
])
def test_a_link_takes_any_part_and_the_walk_fails_where_it_lacks_an_operation(attach, lacking):
    root = _Link(name="root")
    link = _Link(name="link")
    root.addChild(link=link)
    attach(link)
    with pytest.raises(AttributeError, match=lacking):
        _Chain._updateVisualElementsRecursive(root, Pose())


def test_link_defaults_and_attaching():
    origin = _Link(name="Workspace origin link")
    assert _Link().name() == "Unknown link" and origin.getBody() is None
    assert origin.getVisualElements() == [origin.getVisualCoordinate()]
    with pytest.raises(TypeError, match="argument 'name' must be str, not NoneType"):
        _Link(name=None)
    a, b = _Link(name="a"), _Link(name="b")
    a.setParent(link=origin)
    origin.addChild(link=b)
    assert [c.name() for c in origin.children()] == ["a", "b"]
    assert a.parent() is origin and b.parent() is origin
    a.setParent(link=origin)
    assert [c.name() for c in origin.children()] == ["a", "b", "a"]



def test_the_listing_and_an_item_s_attaches_read_the_name_a_script_wrote(capsys):
    from pelmora.item import CustomItem
    from pelmora.shape import Box, Obstacle
    root, child = _Link(name="root"), _Link(name="child")
    child.setParent(link=root)
    child._name = "renamed"
    root._name = None
    _Chain._printLinkInfoRecursive(link=root)
    assert capsys.readouterr().out == (
        "Link: 'None', parent: 'None'\nLink: 'renamed', parent: 'None'\n")
    child._name = 5
    with pytest.raises(TypeError, match="must be str"):
        _Chain._printLinkInfoRecursive(link=root)
    # An item attaches at the link named by its base link's name(): the chain finds links by
    # body name, so a renamed base link is no longer found.
    item = CustomItem(name="tray")
    item._chain._getBaseLink()._name = "moved"
    with pytest.raises(KeyError, match="moved"):
        item.addObstacle(Obstacle(primitive=Box()))
    assert len(item._obstacles) == 1 and item._getChildren() == item._obstacles
    # A body of any kind names the link by whatever its name() gives.
    name = ("not", "text")
    link = _Link(body=types.SimpleNamespace(name=lambda: name))
    assert link._name is name
    with pytest.raises(TypeError, match="must be str"):
        link.name()

# --- chains -------------------------------------------------------------------------------------

def build(message, path="./"):
    c = _Chain(mesh_file_path=path)
    c._setModel(model=message)
    return c


def test_empty_chain():
    c = build(d.Chain())
    assert c._getBaseLink() is None and c._getRootLink() is None and c.dofs() == 0
    assert c.getPositions().dtype == np.float64 and len(c.getPositions()) == 0
    c.setPositions([])
    assert c.getVisualGroup().getBounds() == _Chain().getVisualGroup().getBounds()
    c.showCoordinates(True)


def test_one_body_chain_visibility():
    m = chain_message([box_body("item")], [])
    m.bodies[0].surfaces.add()
    c = build(m)
    link = c._getBaseLink()
    assert link is c._findLink("item") and c._getRootLink() is link
    assert not link.getVisualCoordinate()._getActor().GetVisibility()
    assert all(s._getActor().GetVisibility() for s in link.getBody().getVisualSurfaces())
    assert not any(o._getActor().GetVisibility() for o in link.getBody().getVisualObstacles())


@pytest.mark.parametrize("message, error, text", [
    (chain_message(["a", "b"], []), RuntimeError, "Multiple base links not supported"),
    (chain_message(["a"], [joint("j", "a", "nobody")]), KeyError, "'nobody'"),
    (chain_message(["a"], [joint("j", "ghost", "nobody")]), KeyError, "'ghost'"),
    (chain_message(["a", "b"], [joint("j1", "a", "b"), joint("j2", "b", "a")]),
     RecursionError, "Link 'a' is its own ancestor"),
    (chain_message(["a"], [joint("j", "a", "a")]), RecursionError, "Link 'a' is its own ancestor"),
])
def test_build_errors(message, error, text):
    with pytest.raises(error, match=text):
        build(message)


def test_multiple_roots_keep_first_as_base():
    c = _Chain()
    with pytest.raises(RuntimeError):
        c._setModel(model=chain_message(["a", "b"], []))
    assert c._getBaseLink().name() == "a"


def test_positions_split_over_joints_in_model_order():
    m = chain_message(["base", "a", "b", "c", "e"], [
        joint("f1", "base", "a"), joint("r1", "a", "b", d.ROTARY_1DOF),
        joint("f2", "b", "c"), joint("r2", "c", "e", d.ROTARY_1DOF)])
    c = build(m)
    assert c.dofs() == 2
    c.setPositions([1, 2])
    assert c.getPositions().tolist() == [1.0, 2.0] and c.getPositions().dtype == np.float64
    assert c._findLink("b").getJoint().getPositions().tolist() == [1.0]
    assert c._findLink("e").getJoint().getPositions().tolist() == [2.0]


def test_wrong_vector_length_changes_nothing():
    m = chain_message(["l0"] + [f"l{i}" for i in range(1, 8)],
                      [joint(f"j{i}", f"l{i - 1}", f"l{i}", d.ROTARY_1DOF) for i in range(1, 8)])
    c = build(m)
    c.setPositions(np.arange(7) * 0.1)
    with pytest.raises(ValueError, match="Chain expected 7 positions, 6 were provided"):
        c.setPositions([0] * 6)
    np.testing.assert_allclose(c.getPositions(), np.arange(7) * 0.1)


def _line_chain():
    return build(chain_message(["l0", "l1", "l2"], [joint("j1", "l0", "l1", d.ROTARY_1DOF),
                                                    joint("j2", "l1", "l2", d.ROTARY_1DOF)]))


@pytest.mark.parametrize("call", [
    lambda c: c.setPositions([0.25, -0.5]),
    lambda c: c.setPositions(np.array([0.25, -0.5])),
    lambda c: c.setPositions(np.array([0.25, 9.0, -0.5])[::2]),
    lambda c: c.setPositions(np.array([0.25, -0.5], dtype=np.float32)),
    lambda c: c.setPositions([np.float64(0.25), -0.5]),
    lambda c: c.setPositions((0.25, -0.5)),
    lambda c: c.setPositions(positions=[0.25, -0.5]),
], ids=["floats", "array", "strided", "float32", "numpy scalar", "tuple", "keyword"])
def test_set_positions_takes_every_kind_of_vector_alike(call):
    # Lists of floats and float64 arrays take a shorter way in; every kind must land the same.
    c = _line_chain()
    call(c)
    assert c.getPositions().tolist() == [0.25, -0.5]


@pytest.mark.parametrize("values, error, text, after", [
    ([0.1], ValueError, "Chain expected 2 positions, 1 were provided", [0.5, 0.5]),
    (np.zeros(3), ValueError, "Chain expected 2 positions, 3 were provided", [0.5, 0.5]),
    (0.1, TypeError, "unsized", [0.5, 0.5]),
    # numpy makes one array of text: the first joint keeps its slice and fails on it.
    ([0.1, "x"], TypeError, "", ["0.1", "0.5"]),
    # The joints before the one that refuses its slice have taken theirs, and it keeps its own.
    ([0.25, None], TypeError, "", [0.25, None]),
], ids=["short", "long", "bare number", "text", "none"])
def test_refused_vectors(values, error, text, after):
    c = _line_chain()
    c.setPositions([0.5, 0.5])
    with pytest.raises(error, match=text):
        c.setPositions(values)
    assert c.getPositions().tolist() == after


def test_set_positions_of_a_subclass_and_of_an_unmade_chain():
    calls = []

    class Logged(_Chain):
        def setPositions(self, positions):
            calls.append(list(positions))
            super().setPositions(positions)

    logged = Logged()
    logged._setModel(_line_chain()._getModel())
    logged.setPositions([0.1, 0.2])
    assert calls == [[0.1, 0.2]] and logged.getPositions().tolist() == [0.1, 0.2]
    with pytest.raises(TypeError, match="_Chain object was not initialised; call its constructor"):
        _Chain.__new__(_Chain).setPositions([0.1, 0.2])


def test_duplicate_names_replace_in_place():
    m = chain_message([d.Body(name="a"), d.Body(name="b"), box_body("a")],
                      [joint("j", "a", "b", d.ROTARY_1DOF), joint("k", "a", "b"),
                       joint("j", "a", "b", d.LINEAR_1DOF)])
    c = build(m)
    assert c._getBaseLink().name() == "a"
    assert len(c._getBaseLink().getBody().getVisualObstacles()) == 1
    assert c.dofs() == 1
    assert c._findLink("b").getJoint()._getModel().dof == d.FIXED_0DOF   # "k" linked last


def test_second_model_starts_from_empty_tables():
    c = build(arm_message())
    old_base = c._getBaseLink()
    c._setModel(model=chain_message(["solo"], []))
    assert c.dofs() == 0 and c._getBaseLink().name() == "solo"
    with pytest.raises(KeyError):
        c._findLink("base")
    c._setModel(model=chain_message(["solo"], []))
    assert c._getBaseLink() is not old_base and c._getBaseLink().parent() is None


def test_show_switches():
    c = build(arm_message())
    c.showCoordinates(True, ["nobody"])
    assert not any(c._findLink(n).getVisualCoordinate()._getActor().GetVisibility()
                   for n in ("a", "b"))
    c.showCoordinates(True, link_names=["a", 5])
    assert c._findLink("a").getVisualCoordinate()._getActor().GetVisibility()
    assert not c._findLink("b").getVisualCoordinate()._getActor().GetVisibility()
    c.showObstacles(1)
    assert all(c._findLink(n).getBody().getVisualObstacles()[0]._getActor().GetVisibility()
               for n in ("base", "g"))
    with pytest.raises(TypeError, match="argument 'link_names' must be list, not tuple"):
        c.showSurfaces(False, ("a",))
    c.showObstacles(False)
    assert len(c.getVisualGroup().elements()) == 1 + 2 * 7     # box, 7 frames, 7 obstacles


# --- forward kinematics -------------------------------------------------------------------------

def expected_world_poses(chain, start_pose):
    """Hand products of the joint poses along each path from the base link."""
    out = {}
    def visit(link, parent):
        world = parent @ link.getJoint().pose()
        out[link.name()] = world
        for child in link.children():
            visit(child, world)
    visit(chain._getBaseLink(), start_pose)
    return out


def test_walk_places_every_element_at_the_pose_products():
    c = build(arm_message())
    c.setPositions([0.3, -0.7, 0.05, 0.1, 0.2, 0.3, 0.4, -0.5, 0.6])
    placement = Pose([0.5, -0.2, 0.7], [0.1, 0.2, 0.3])
    c._getBaseLink().getJoint().setBasePose(pose=placement)
    origin = _Link(name="Workspace origin link")
    c._getBaseLink().setParent(link=origin)
    _Chain._updateVisualElementsRecursive(link=origin, base_pose=Pose())
    for name, world in expected_world_poses(c, Pose()).items():
        link = c._findLink(name)
        np.testing.assert_allclose(user_matrix(link.getVisualCoordinate()), pose_matrix(world),
                                   atol=1e-12)
        obstacle = link.getBody().getVisualObstacles()[0]
        np.testing.assert_allclose(user_matrix(obstacle), pose_matrix(world), atol=1e-12)
    # Moving the shared placement shows at the next walk.
    placement.position()[0] = 2.0
    _Chain._updateVisualElementsRecursive(link=origin, base_pose=Pose())
    assert user_matrix(c._getBaseLink().getVisualCoordinate())[0, 3] == pytest.approx(2.0)


def _moved_by_script(c, obstacle):
    obstacle.setPose(Pose([5, 5, 5]))


def _matrix_edited(c, obstacle):
    m = obstacle._getActor().GetUserMatrix()
    _Chain._updateVisualElementsRecursive(c._getBaseLink(), Pose())  # only the matrix changes next
    m.SetElement(0, 3, 7.0)


def _other_matrix(c, obstacle):
    obstacle._getActor().SetUserMatrix(obstacle._getActor().GetUserMatrix().NewInstance())


def _positions_there_and_back(c, obstacle):
    c.setPositions([0.0] * 9)
    _Chain._updateVisualElementsRecursive(c._getBaseLink(), Pose())


@pytest.mark.parametrize("shown", [False, True], ids=["hidden", "shown"])
@pytest.mark.parametrize("intrude", [_moved_by_script, _matrix_edited, _other_matrix,
                                     _positions_there_and_back])
def test_repeated_walk_at_the_same_positions_places_again_what_changed(intrude, shown):
    # Elements and joints skip work when nothing changed; each of these changes must still show.
    c = build(arm_message())
    c.showObstacles(shown)
    q = [0.3, -0.7, 0.05, 0.1, 0.2, 0.3, 0.4, -0.5, 0.6]
    c.setPositions(q)
    _Chain._updateVisualElementsRecursive(c._getBaseLink(), Pose())
    obstacle = c._findLink("g").getBody().getVisualObstacles()[0]
    expected = user_matrix(obstacle)
    intrude(c, obstacle)
    c.setPositions(q)
    _Chain._updateVisualElementsRecursive(c._getBaseLink(), Pose())
    np.testing.assert_array_equal(user_matrix(obstacle), expected)


def _tree():
    """root -> a (1, 0, 0) -> b (0, 1, 0), walked once so that the walk keeps its order."""
    root, a, b = _Link(name="root"), _Link(name="a"), _Link(name="b")
    a.getJoint().setBasePose(Pose([1, 0, 0]))
    b.getJoint().setBasePose(Pose([0, 1, 0]))
    root.addChild(a)
    b.setParent(a)
    _Chain._updateVisualElementsRecursive(root, Pose())
    return root, a, b


def _added_child(a, b):
    c = _Link(name="c")
    c.getJoint().setBasePose(Pose([0, 0, 1]))
    a.addChild(c)
    return c.getVisualCoordinate(), [1, 0, 1]


def _parent_set(a, b):
    c = _Link(name="c")
    c.setParent(b)
    return c.getVisualCoordinate(), [1, 1, 0]


def _joint_replaced(a, b):
    j = _Joint()
    j.setBasePose(Pose([0, 0, 2]))
    b.setJoint(j)
    return b.getVisualCoordinate(), [1, 0, 2]


def _base_pose_edited_in_place(a, b):
    pose = Pose([0, 3, 0])
    b.getJoint().setBasePose(pose)
    _Chain._updateVisualElementsRecursive(a.parent(), Pose())
    pose.position()[2] = 4.0
    return b.getVisualCoordinate(), [1, 3, 4]


def _body_given(a, b):
    body = _Body()
    body._setModel(model=box_body("box"), mesh_file_path="./")
    b.setBody(body)
    return body.getVisualObstacles()[0], [1, 1, 0]


def _body_rebuilt(a, b):
    body = _Body()
    body._setModel(model=box_body("box"), mesh_file_path="./")
    b.setBody(body)
    _Chain._updateVisualElementsRecursive(a.parent(), Pose())
    message = box_body("box")
    message.obstacles.add().primitive.sphere.radius = 0.1
    body._setModel(model=message, mesh_file_path="./")
    return body.getVisualObstacles()[1], [1, 1, 0]


@pytest.mark.parametrize("change", [_added_child, _parent_set, _joint_replaced,
                                    _base_pose_edited_in_place, _body_given, _body_rebuilt])
def test_tree_changes_after_a_walk_show_at_the_next_walk(change):
    # The walk keeps its order of links and elements between walks; every change of the tree
    # must reach the next walk.
    root, a, b = _tree()
    element, position = change(a, b)
    _Chain._updateVisualElementsRecursive(root, Pose())
    np.testing.assert_allclose(user_matrix(element)[:3, 3], position, atol=1e-12)


def test_cycle_made_after_a_walk_is_refused_by_the_next_walk():
    root, a, b = _tree()
    a.setParent(b)
    with pytest.raises(RecursionError, match="Link 'a' is its own ancestor"):
        _Chain._updateVisualElementsRecursive(root, Pose())


def _shown_by_switch(c, obstacle, actor):
    c.showObstacles(True)


def _shown_through_vtk(c, obstacle, actor):
    actor.VisibilityOn()
    _Chain._updateVisualElementsRecursive(c._getBaseLink(), Pose())


def _bounds_asked(c, obstacle, actor):
    c.getVisualGroup().getBounds()


@pytest.mark.parametrize("reveal", [_shown_by_switch, _shown_through_vtk, _bounds_asked])
def test_hidden_elements_are_placed_at_their_latest_walk_when_shown(reveal):
    # Hidden elements only keep their placement; showing or measuring them must put it on.
    c = build(arm_message())
    obstacle = c._findLink("g").getBody().getVisualObstacles()[0]
    actor = obstacle._getActor()  # held: later reads do not go through the element
    q = [0.3, -0.7, 0.05, 0.1, 0.2, 0.3, 0.4, -0.5, 0.6]
    c.setPositions(q)
    _Chain._updateVisualElementsRecursive(c._getBaseLink(), Pose())
    expected = user_matrix(obstacle)
    c.setPositions([0.0] * 9)
    _Chain._updateVisualElementsRecursive(c._getBaseLink(), Pose())
    c.setPositions(q)
    _Chain._updateVisualElementsRecursive(c._getBaseLink(), Pose())
    assert not actor.GetVisibility()
    reveal(c, obstacle, actor)
    m = actor.GetUserMatrix()
    got = np.array([[m.GetElement(i, j) for j in range(4)] for i in range(4)])
    np.testing.assert_allclose(got, expected, atol=1e-12)


def test_actor_matrices_follow_every_walk_and_held_ones_stay():
    # Elements follow their link's placement lazily; whatever VTK computed from it in between (the
    # actor's matrix) must see the next walk's values, while a matrix a script holds, observed or
    # not, never changes again.
    c = build(arm_message())
    c.showObstacles(True)
    actor = c._findLink("g").getBody().getVisualObstacles()[0]._getActor()
    other = c._findLink("f").getBody().getVisualObstacles()[0]._getActor()
    _Chain._updateVisualElementsRecursive(c._getBaseLink(), Pose())
    held = actor.GetUserMatrix()
    seen = []
    held.AddObserver("ModifiedEvent", lambda *_: seen.append(1))
    kept = [held.GetElement(i, 3) for i in range(3)]
    for k in range(1, 4):
        c.setPositions([0.1 * k] * 9)
        _Chain._updateVisualElementsRecursive(c._getBaseLink(), Pose())
        expected = [w for n, w in expected_world_poses(c, Pose()).items() if n == "g"][0]
        np.testing.assert_allclose(user_matrix(c._findLink("g").getBody().getVisualObstacles()[0]),
                                   pose_matrix(expected), atol=1e-12)
        for a in (actor, other):
            m, u = a.GetMatrix(), a.GetUserMatrix()
            assert [m.GetElement(i, 3) for i in range(3)] == pytest.approx(
                [u.GetElement(i, 3) for i in range(3)], abs=1e-12)
    assert [held.GetElement(i, 3) for i in range(3)] == kept and not seen


def test_link_listed_twice_is_placed_at_its_later_visit():
    p1, p2, child = _Link(name="p1"), _Link(name="p2"), _Link(name="c")
    root = _Link(name="root")
    p1.setParent(root)
    p2.setParent(root)
    p1.getJoint().setBasePose(Pose([1, 0, 0]))
    p2.getJoint().setBasePose(Pose([0, 2, 0]))
    child.setParent(p1)
    child.setParent(p2)
    _Chain._updateVisualElementsRecursive(root, Pose())
    assert user_matrix(child.getVisualCoordinate())[:3, 3].tolist() == [0, 2, 0]


def test_cycles_made_by_scripts_are_refused_by_walks():
    a, b = _Link(name="a"), _Link(name="b")
    b.setParent(a)
    a.setParent(b)
    with pytest.raises(RecursionError, match="Link 'a' is its own ancestor"):
        _Chain._updateVisualElementsRecursive(a, Pose())
    with pytest.raises(RecursionError):
        _Chain._printLinkInfoRecursive(a)
    # The walk leaves no marks behind: a sound tree walks afterwards.
    c = _Link(name="c")
    c.setParent(_Link(name="d"))
    _Chain._updateVisualElementsRecursive(c, Pose())


def test_deep_trees_walk_iteratively():
    # Deeper than the interpreter's recursion limit; every link owns a frame actor, which VTK
    # makes slowly, so the tree is only as deep as needed to show the walk is not recursive.
    root = _Link(name="l0")
    link = root
    for i in range(1, 1200):
        child = _Link(name=f"l{i}")
        child.setParent(link)
        link = child
    _Chain._updateVisualElementsRecursive(root, Pose([1, 0, 0]))
    assert user_matrix(link.getVisualCoordinate())[0, 3] == 1.0


def test_listing_and_debug_lines(capsys, caplog):
    with caplog.at_level(logging.DEBUG):
        c = build(chain_message(["p", "a", "b", "c"], [
            joint("ja", "p", "a"), joint("jc", "a", "c"), joint("jb", "p", "b")]))
    assert [r.getMessage() for r in caplog.records] == [
        "Adding link 'p'", "Adding link 'a'", "Adding link 'b'", "Adding link 'c'",
        "Adding joint 'ja'", "Adding joint 'jc'", "Adding joint 'jb'",
        "Linking parent 'p' to child 'a'", "Linking parent 'a' to child 'c'",
        "Linking parent 'p' to child 'b'", "Setting local base 'p'"]
    _Chain._printLinkInfoRecursive(link=c._getBaseLink())
    assert capsys.readouterr().out == (
        "Link: 'p', parent: 'None'\nLink: 'a', parent: 'p'\n"
        "Link: 'c', parent: 'a'\nLink: 'b', parent: 'p'\n")


def test_a_build_asks_once_whether_debug_lines_are_wanted(monkeypatch):
    asked, logged = [], []
    root = logging.getLogger()
    monkeypatch.setattr(root, "isEnabledFor", lambda level: asked.append(level) or False)
    monkeypatch.setattr(root, "debug", lambda *args, **kwargs: logged.append(args))
    build(chain_message(["p", "a", "b"], [joint("ja", "p", "a"), joint("jb", "p", "b")]))
    assert asked == [logging.DEBUG] and logged == []


# --- model files --------------------------------------------------------------------------------

def test_save_and_load_round_trip(tmp_path):
    c = build(arm_message())
    path = str(tmp_path / "arm.pmo")
    c.save(file=path)
    text = open(path).read()
    assert text.startswith('{\n  "bodies"') and not text.endswith("\n")
    assert json_format.Parse(text, d.Chain()) == arm_message()
    loaded = _Chain()
    loaded.load(file=path)
    assert loaded._getModel() == arm_message() and loaded.dofs() == 9
    empty = str(tmp_path / "empty.pmo")
    _Chain().save(empty)
    assert open(empty).read() == "{}"
    loaded.load(empty)
    assert loaded._getBaseLink() is None


def test_files_written_by_python_load(tmp_path):
    message = arm_message()
    for name, text in [("camel.PMO", json_format.MessageToJson(message)),
                       ("fields.pmo", json_format.MessageToJson(message,
                                                               preserving_proto_field_name=True))]:
        path = tmp_path / name
        path.write_text(text)
        c = _Chain()
        c.load(str(path))
        assert c._getModel() == message


@pytest.mark.parametrize("name, content, error", [
    ("missing.pmo", None, AssertionError),
    ("missing.txt", None, AssertionError),
    ("model.json", "{}", AssertionError),
    ("empty.pmo", "", json_format.ParseError),
    ("junk.pmo", "{", json_format.ParseError),
    ("unknown.pmo", '{"links": []}', json_format.ParseError),
    ("kind.pmo", '{"bodies": {"name": 3}}', json_format.ParseError),
    ("folder.pmo", "DIR", IsADirectoryError),
])
def test_load_failures_leave_the_chain_as_it_was(tmp_path, name, content, error):
    path = tmp_path / name
    if content == "DIR":
        path.mkdir()
    elif content is not None:
        path.write_text(content)
    c = build(arm_message())
    base = c._getBaseLink()
    with pytest.raises(error):
        c.load(str(path))
    assert c._getBaseLink() is base and c.dofs() == 9


def test_save_failures(tmp_path):
    c = build(arm_message())
    target = tmp_path / "keep.pmo"
    target.write_text("old")
    with pytest.raises(AssertionError):
        c.save(str(tmp_path / "model.json"))
    with pytest.raises(FileNotFoundError):
        c.save(str(tmp_path / "no" / "such" / "folder.pmo"))
    with pytest.raises(TypeError, match="argument 'file' must be str, not PosixPath"):
        c.save(target)
    assert target.read_text() == "old"
    assert os.listdir(tmp_path) == ["keep.pmo"]


def test_save_through_a_symbolic_link_updates_its_target(tmp_path):
    (tmp_path / "models").mkdir()
    target = tmp_path / "models" / "arm.pmo"
    target.write_text("old")
    target.chmod(0o640)
    link = tmp_path / "arm.pmo"
    link.symlink_to("models/arm.pmo")
    build(arm_message()).save(str(link))
    assert link.is_symlink() and os.readlink(link) == "models/arm.pmo"
    assert json_format.Parse(target.read_text(), d.Chain()) == arm_message()
    assert target.stat().st_mode & 0o777 == 0o640
    assert sorted(os.listdir(tmp_path / "models")) == ["arm.pmo"]


def test_cached_model_files_are_read_again_when_changed_and_never_shared(tmp_path):
    path = tmp_path / "arm.pmo"
    path.write_text(json_format.MessageToJson(arm_message()))
    first, second = _Chain(), _Chain()
    first.load(str(path))
    second.load(str(path))
    assert first._getModel() == second._getModel() == arm_message()
    assert first._getBaseLink() is not second._getBaseLink()
    smaller = arm_message()
    smaller.joints[1].dof = d.FIXED_0DOF
    path.write_text(json_format.MessageToJson(smaller))
    third = _Chain()
    third.load(str(path))
    assert third._getModel() == smaller and third.dofs() == 8
    assert first.dofs() == 9


def test_chain_needs_an_existing_mesh_folder():
    with pytest.raises(AssertionError):
        _Chain(mesh_file_path="/no/such/folder")
    with pytest.raises(TypeError, match="mesh_file_path"):
        _Chain(mesh_file_path=None)


def test_an_actor_outliving_its_element_stays_where_the_last_walk_put_it():
    root, a, b = _tree()
    body = _Body()
    body._setModel(model=box_body("box"), mesh_file_path="./")
    b.setBody(body)
    _Chain._updateVisualElementsRecursive(root, Pose())
    actor = body.getVisualObstacles()[0]._getActor()
    body._setModel(model=box_body("box"), mesh_file_path="./")  # the old element goes
    b.getJoint().setBasePose(Pose([0, 5, 0]))
    _Chain._updateVisualElementsRecursive(root, Pose())
    for m in (actor.GetMatrix(), actor.GetUserMatrix(), actor.GetUserTransform().GetMatrix()):
        assert [m.GetElement(i, 3) for i in range(3)] == pytest.approx([1, 1, 0])
    assert user_matrix(body.getVisualObstacles()[0])[:3, 3] == pytest.approx([1, 5, 0])


@pytest.mark.parametrize("switch", ["showSurfaces", "showObstacles", "showCoordinates"])
def test_a_switch_survives_a_rebuild_from_an_elements_observer(switch):
    # The observer runs inside the switch and frees the links it is walking; in a child, since
    # the fault this guards against ends the process.
    code = (
        "from harlix.api import dynamics_pb2 as d\n"
        "from pelmora.robot import KinovaGen3Robot7d\n"
        "arm = KinovaGen3Robot7d(name='a')\n"
        "chain = arm._chain\n"
        "names = [b.name for b in chain._getModel().bodies][:2]\n"
        "elements = [e for l in names for e in\n"
        "            chain._findLink(l).getBody().getVisualSurfaces()\n"
        "            + chain._findLink(l).getBody().getVisualObstacles()]\n"
        "elements += [chain._findLink('base_link').getVisualCoordinate()]\n"
        "rebuild = lambda o, e: chain._setModel(model=d.Chain(bodies=[d.Body(name='x')]))\n"
        "for e in elements: e._getActor().AddObserver('ModifiedEvent', rebuild)\n"
        f"chain.{switch}(show=False); chain.{switch}(show=True)\n"
        "print([b.name for b in chain._getModel().bodies])\n")
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    done = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True,
                          timeout=120)
    assert done.returncode == 0, done.stderr
    assert "['x']" in done.stdout
