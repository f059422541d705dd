"""Objects the library hands out or keeps themselves: each row takes the object twice (or beside
what it was given), checks that it is one object, then changes it in place and looks where that
change must be seen.

Kept elsewhere, not repeated here: a step's child list and the gripper steps' positions
(test_behavior.py, test_untested_arguments.py), a node's base pose, child list and frame names
(test_node.py, test_display_frames.py), a link's children and a body's element lists, the held
messages of joints, bodies and chains and the entries a chain hands its parts, a custom item's
fields and the windows' lists (test_untested_arguments.py), the surface and obstacle elements'
messages, a group's element list and an element's actor (test_visual.py), the live state
(test_system.py), recorded data (test_data.py), the project's parts (test_project.py), the
workspace's collections (test_workspace.py)."""

import os
from collections import namedtuple

import pytest

from harlix.api import dynamics_pb2, math_pb2
from pelmora.behavior import CloseGripper, OpenGripper
from pelmora.dynamics import _Body, _Joint, _Link
from pelmora.effector import Effector, RobotiqGripper2F85
from pelmora.material import Material
from pelmora.pose import Pose
from pelmora.robot import KinovaGen3Robot7d
from pelmora.task import TaskRegion

MODELS = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                      "fixtures", "models")

# make() -> (holder, what was given to it or None); hand(holder) -> the object handed out;
# change(handed) changes it in place; seen(holder) is true where the change must show;
# undo(handed) puts back what the change did to an object other tests share.
Row = namedtuple("Row", "make hand change seen undo", defaults=(None,))


def _rotary_joint(**fields):
    joint = _Joint()
    joint._setModel(model=dynamics_pb2.Joint(dof=dynamics_pb2.ROTARY_1DOF,
                                             axis=math_pb2.Vector3(z=1), **fields))
    return joint


def _joint_given_message():
    message = dynamics_pb2.Joint(dof=dynamics_pb2.FIXED_0DOF)
    joint = _Joint()
    joint._setModel(model=message)
    return joint, message


def _link_given_joint():
    link, joint = _Link(), _rotary_joint()
    link.setJoint(joint=joint)
    return link, joint


def _link_given_body():
    link, body = _Link(), _Body()
    link.setBody(body=body)
    return link, body


def _body_of_one_obstacle():
    model = dynamics_pb2.Body(name="b")
    model.obstacles.add().primitive.box.size.x = 0.1
    body = _Body()
    body._setModel(model=model, mesh_file_path=MODELS)
    return body, model.obstacles[0]


def _with_obstacle(body):
    model = dynamics_pb2.Body()
    model.obstacles.add().primitive.sphere.radius = 0.1
    body._setModel(model=model, mesh_file_path=MODELS)


def _effector_on_arm():
    arm = KinovaGen3Robot7d(name="arm")
    arm.setEffector(Effector(name="e", file=RobotiqGripper2F85._REL_PMO_FILENAME, num_dof=1))
    return arm, None


TABLE = {
    # Pose: the getters hand out the stored arrays; an in-place change moves the pose for every
    # holder.
    "Pose.position": Row(
        make=lambda: (Pose([1, 2, 3]), None), hand=lambda p: p.position(),
        change=lambda a: a.__setitem__(0, 5.0),
        seen=lambda p: (Pose() @ p).position().tolist() == [5.0, 2.0, 3.0]),
    "Pose.orientation": Row(
        make=lambda: (Pose(), None), hand=lambda p: p.orientation(),
        change=lambda a: a.__setitem__(2, 0.5),
        seen=lambda p: abs(p.rotation()[0, 1] + 0.479425538604203) < 1e-12),
    # A task region's bounds are arrays it holds; an in-place change is in its next model.
    "TaskRegion._min": Row(
        make=lambda: (TaskRegion(name="r"), None), hand=lambda r: r._min,
        change=lambda a: a.__setitem__(0, -2),  # integer bounds: the defaults are integers
        seen=lambda r: r._getModel().min.linear.x == -2),
    "TaskRegion._max": Row(
        make=lambda: (TaskRegion(name="r"), None), hand=lambda r: r._max,
        change=lambda a: a.__setitem__(5, 3),
        seen=lambda r: r._getModel().max.angular.z == 3),
    # A joint: the held message is the caller's, read anew by dofs(); the stored positions change
    # what getPositions gives, not the motion pose.
    "_Joint._getModel": Row(
        make=_joint_given_message, hand=lambda j: j._getModel(),
        change=lambda m: setattr(m, "dof", dynamics_pb2.ROTARY_1DOF),
        seen=lambda j: j.dofs() == 1),
    "_Joint.getPositions": Row(
        make=lambda: (_rotary_joint(), None), hand=lambda j: j.getPositions(),
        change=lambda a: a.__setitem__(0, 0.5),
        seen=lambda j: j.getPositions()[0] == 0.5 and j.pose().orientation().tolist() == [0, 0, 0]),
    # A link holds the joint and body it is given; a change to them is the link's.
    "_Link.getJoint": Row(
        make=_link_given_joint, hand=lambda link: link.getJoint(),
        change=lambda j: j.setBasePose(pose=Pose([0.0, 2.0, 0.0])),
        seen=lambda link: link.getRelativePose().position().tolist() == [0.0, 2.0, 0.0]),
    "_Link.getBody": Row(
        make=_link_given_body, hand=lambda link: link.getBody(), change=_with_obstacle,
        seen=lambda link: len(link.getVisualElements()) == 2),
    # A link's frame element is the one its walk places and its element list starts with.
    "_Link.getVisualCoordinate": Row(
        make=lambda: (_Link(), None), hand=lambda link: link.getVisualCoordinate(),
        change=lambda frame: frame.show(show=False),
        seen=lambda link: not link.getVisualElements()[0]._getActor().GetVisibility()),
    # A body's element keeps the entry of the body's own message.
    "_Body element message": Row(
        make=_body_of_one_obstacle, hand=lambda b: b.getVisualObstacles()[0]._getModel(),
        change=lambda m: setattr(m.pose.position, "x", 1.0),
        seen=lambda b: b._getModel().obstacles[0].pose.position.x == 1.0),
    # Robots and effectors hand out their stored positions; an in-place change is in the state.
    "Robot.getPositions": Row(
        make=lambda: (KinovaGen3Robot7d(name="arm"), None), hand=lambda r: r.getPositions(),
        change=lambda a: a.__setitem__(0, 0.75),
        seen=lambda r: r._getState().joint_positions.q[0] == 0.75),
    "Effector.getPositions": Row(
        make=_effector_on_arm, hand=lambda arm: arm.getEffector().getPositions(),
        change=lambda a: a.__setitem__(0, 0.25),
        seen=lambda arm: arm._getState().effector_positions.q[0] == 0.25),
    # A material keeps the colour list it is given; its message is written from the list as it is.
    "Material.base_rgb": Row(
        make=lambda: (lambda rgb: (Material(base_rgb=rgb), rgb))([1.0, 0.0, 0.0]),
        hand=lambda m: m.base_rgb, change=lambda rgb: rgb.__setitem__(1, 0.5),
        seen=lambda m: m._getModel().base_rgb.green == 0.5),
    # A list default is one list, made once, serving every step made without the argument; each
    # parameter of each class has its own.
    "gripper step list default": Row(
        make=lambda: (OpenGripper("a"), OpenGripper("b")._positions),
        hand=lambda step: step._positions, change=lambda values: values.append(0.5),
        seen=lambda step: (list(OpenGripper("c")._getModel().positions.q) == [0.5]
                           and list(CloseGripper("d")._getModel().positions.q) == []),
        undo=lambda values: values.clear()),
}

@pytest.mark.parametrize("name", list(TABLE))
def test_an_object_handed_out_is_the_held_one_and_live(name):
    row = TABLE[name]
    holder, given = row.make()
    handed = row.hand(holder)
    try:
        assert row.hand(holder) is handed
        if given is not None:
            assert handed is given
        row.change(handed)
        assert row.seen(holder)
    finally:
        if row.undo:
            row.undo(handed)


def test_an_array_handed_out_again_after_the_first_is_gone_but_a_slice_of_it_lives():
    import gc
    pose = Pose([1, 2, 3])
    first = pose.position()
    tail = first[1:]  # keeps the first array's buffer, not the first array
    del first
    gc.collect()
    again = pose.position()
    assert pose.position() is again and again.tolist() == [1.0, 2.0, 3.0]
    again[2] = 7.0
    assert tail.tolist() == [2.0, 7.0]
    del again
    del tail
    gc.collect()
    assert pose.position().tolist() == [1.0, 2.0, 7.0]
