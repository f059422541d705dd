"""Preconditions are Python assertions: under `python -O` they are skipped and the operation goes
on, failing (if at all) at the step that reads the bad value, with that step's own error."""

import json
import os
import subprocess
import sys

import pytest

from conftest import BUILD_DIR, PYTHON_TREE

_SETUP = """
import os
import numpy as np
from harlix.api import dynamics_pb2 as d, robot_pb2, shape_pb2
from pelmora import conversions as c, visual
import pelmora.robot as robot_module
from pelmora.behavior import GotoJointPositions, GotoTaskRegion
from pelmora.data import Data
from pelmora.dynamics import _Body, _Chain, _Joint
from pelmora.effector import RobotiqGripper2F85
from pelmora.material import Material
from pelmora.node import Node
from pelmora.pose import Pose
from pelmora.project import Project
from pelmora.robot import KinovaGen3Robot7d
from pelmora.shape import Mesh, Obstacle
from pelmora.task import TaskRegion


def joint(dof):
    j = _Joint()
    j._setModel(model=d.Joint(name="j", parent="p", child="c", dof=dof))
    return j


def write(path, text):
    with open(path, "w") as f:
        f.write(text)
    return path
"""

# (case, code run with `tmp` an empty folder of its own, what it gives under -O: "ok" and the
# value of `result`, or the error's class). Without -O every case is an AssertionError.
# KEPT: cases where going on is impossible for a value the core holds in fixed size (a pose
# vector, a region bound, a rotation matrix), so the assertion stays in every mode.
KEPT = ("AssertionError", None)
CASES = [
    # Poses keep a vector of another length as given; it fails where it is read.
    ("Pose.setPosition", "p = Pose(); p.setPosition([1, 2]); result = len(p.position())",
     ("ok", 2)),
    ("Pose.setOrientation", "p = Pose(); p.setOrientation([0, 0, 0, 1]); "
     "result = len(p.orientation())", ("ok", 4)),
    ("Pose()", "result = len(Pose(position=[1, 2]).position())", ("ok", 2)),
    ("Pose read later", "p = Pose(position=[1, 2]); p @ Pose()", ("TypeError", None)),
    ("Pose.setRotation", "Pose().setRotation(np.zeros((3, 4)))", KEPT),
    ("Pose._AnglesToAngleAndAxis", "Pose._AnglesToAngleAndAxis([1, 2])", KEPT),
    # Message writers read by index: surplus values are ignored, missing ones fail.
    ("_vector3ToPb short", "c._vector3ToPb([1, 2])", ("IndexError", None)),
    ("_vector3ToPb long", "m = c._vector3ToPb([1, 2, 3, 4]); result = [m.x, m.y, m.z]",
     ("ok", [1, 2, 3])),
    ("_colorRgbToPb short", "c._colorRgbToPb((1, 2))", ("IndexError", None)),
    ("_colorRgbToPb long", "m = c._colorRgbToPb(np.arange(4.0)); result = m.blue", ("ok", 2)),
    ("_spatial3ToPb short", "c._spatial3ToPb(list(range(5)))", ("IndexError", None)),
    ("_spatial3ToPb long", "m = c._spatial3ToPb(list(range(7))); "
     "result = [m.linear.x, m.angular.z]", ("ok", [0, 5])),
    ("Material colour", "Material(base_rgb=[1, 2])._getModel()", ("IndexError", None)),
    # Steps accept limit lists of unequal length.
    ("GotoJointPositions", "s = GotoJointPositions('g', 'arm', [1, 2], [1], [1, 2, 3]); "
     "result = list(s._getModel().joint_acceleration_limits.q)", ("ok", [1, 2, 3])),
    ("GotoTaskRegion", "s = GotoTaskRegion('t', 'arm', 'desk', 'pick', [1], [1, 2]); "
     "result = list(s._getModel().joint_acceleration_limits.q)", ("ok", [1, 2])),
    # Visual elements.
    ("VisualSurface mesh folder", "visual.VisualSurface()._setModel(model=shape_pb2.Surface(), "
     "mesh_file_path=os.path.join(tmp, 'missing'))", ("ok", None)),
    ("VisualSurface mesh file", "m = shape_pb2.Surface(); m.mesh.filename = 'missing.stl'; "
     "visual.VisualSurface()._setModel(model=m, mesh_file_path=tmp)", ("FileNotFoundError", None)),
    ("_createBox short", "visual.VisualObstacle()._createBox([1, 2])", ("IndexError", None)),
    ("_createBox long", "visual.VisualObstacle()._createBox([1, 2, 3, 4])", ("ok", None)),
    ("VisualTrajectory.setPositions", "visual.VisualTrajectory().setPositions([[1, 2, 3, 4]])",
     ("TypeError", None)),
    ("VisualPointcloud.setPoints", "visual.VisualPointcloud().setPoints([[1, 2]])",
     ("TypeError", None)),
    # Chains and their parts: a missing folder passes; a missing file fails where it is opened.
    ("_Body mesh folder", "_Body()._setModel(model=d.Body(name='x'), "
     "mesh_file_path=os.path.join(tmp, 'missing'))", ("ok", None)),
    ("_Chain mesh folder", "_Chain(mesh_file_path=os.path.join(tmp, 'missing'))", ("ok", None)),
    ("_Chain.load missing", "_Chain(mesh_file_path=tmp).load(os.path.join(tmp, 'm.pmo'))",
     ("FileNotFoundError", None)),
    ("_Chain.load ending", "_Chain(mesh_file_path=tmp).load(write(os.path.join(tmp, 'm.json'), "
     "'{}'))", ("ok", None)),
    ("_Chain.save ending", "path = os.path.join(tmp, 'm.json'); "
     "_Chain(mesh_file_path=tmp).save(path); result = os.path.exists(path)", ("ok", True)),
    ("_Joint rotary surplus", "j = joint(d.ROTARY_1DOF); j.setPositions([1, 2]); "
     "result = j.getPositions().tolist()", ("ok", [1, 2])),
    ("_Joint linear empty", "joint(d.LINEAR_1DOF).setPositions([])", ("IndexError", None)),
    ("_Joint rotary objects", "joint(d.ROTARY_1DOF).setPositions(np.array([], dtype=object))",
     ("IndexError", None)),
    ("_Joint floating surplus", "joint(d.FLOATING_6DOF).setPositions(list(range(7)))",
     ("ok", None)),
    ("_Joint floating short", "joint(d.FLOATING_6DOF).setPositions([1, 2, 3])", KEPT),
    # Nodes and devices.
    ("Node mesh folder", "Node('n', mesh_file_path=os.path.join(tmp, 'missing'))", ("ok", None)),
    ("Node model missing", "Node('n', mesh_file_path=tmp, file=os.path.join(tmp, 'n.pmo'))",
     ("FileNotFoundError", None)),
    ("Node model ending", "Node('n', mesh_file_path=tmp, "
     "file=write(os.path.join(tmp, 'n.json'), '{}'))", ("ok", None)),
    ("device resource folder", "kept = robot_module.RESOURCE_PATH\n"
     "robot_module.RESOURCE_PATH = os.path.join(tmp, 'missing')\n"
     "try:\n    KinovaGen3Robot7d(name='a')\nfinally:\n    robot_module.RESOURCE_PATH = kept",
     ("FileNotFoundError", None)),
    ("Obstacle primitive", "result = Obstacle(Mesh())._getModel().primitive.ByteSize()",
     ("ok", 0)),
    ("TaskRegion order", "TaskRegion('r', min_position=[1, 1, 1], max_position=[0, 0, 0])",
     ("ok", None)),
    ("TaskRegion bound length", "TaskRegion('r', min_position=[0, 0])", KEPT),
    ("gripper empty", "RobotiqGripper2F85().setPositions([])", ("IndexError", None)),
    ("gripper surplus", "g = RobotiqGripper2F85(); g.setPositions([0.01, 0.02]); "
     "result = round(float(g.getPositions()[0]), 9)", ("ok", 0.01)),
    ("robot state gripper", "a = KinovaGen3Robot7d(name='a'); a.setEffector(RobotiqGripper2F85()); "
     "s = a._getState(); s.ClearField('effector_positions'); a._setState(state=s)",
     ("IndexError", None)),
    # Files of the project and its data.
    ("Project.save ending", "path = os.path.join(tmp, 'p.json'); Project().save(path); "
     "result = os.path.exists(path)", ("ok", True)),
    ("Project.load missing", "Project().load(os.path.join(tmp, 'p.pmp'))",
     ("FileNotFoundError", None)),
    ("Project.load ending", "path = os.path.join(tmp, 'p.json'); Project().save(path); "
     "Project().load(path)", ("ok", None)),
    ("Data.save ending", "path = os.path.join(tmp, 'd.json'); Data().save(path); "
     "result = os.path.exists(path)", ("ok", True)),
    ("Data.load missing", "Data().load(os.path.join(tmp, 'd.pmd'))", ("FileNotFoundError", None)),
]

_CHILD = """
import json, os, sys, tempfile
exec(compile(sys.argv[1], "setup", "exec"))
outcomes = []
base = tempfile.mkdtemp()
for i, code in enumerate(json.loads(sys.stdin.read())):
    tmp = os.path.join(base, str(i))
    os.mkdir(tmp)
    scope = dict(globals(), tmp=tmp, result=None)
    try:
        exec(code, scope)
        outcomes.append(["ok", scope["result"]])
    except Exception as error:
        outcomes.append([type(error).__name__, None])
print(json.dumps(outcomes))
"""


def _run(*flags):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([PYTHON_TREE, os.path.join(BUILD_DIR, "tests",
                                                                                 "python")]))
    done = subprocess.run([sys.executable, *flags, "-c", _CHILD, _SETUP],
                          input=json.dumps([code for _, code, _ in CASES]), capture_output=True,
                          text=True, env=env, timeout=300)
    assert done.returncode == 0, done.stderr
    return dict(zip([case for case, _, _ in CASES], json.loads(done.stdout.splitlines()[-1])))


@pytest.fixture(scope="module")
def optimised():
    return _run("-O")


@pytest.fixture(scope="module")
def checked():
    return _run()


@pytest.mark.parametrize("case, code, expected", CASES, ids=[case for case, _, _ in CASES])
def test_unchecked_under_optimisation(optimised, case, code, expected):
    kind, result = optimised[case]
    assert kind == expected[0]
    if isinstance(expected[1], float):
        assert result == pytest.approx(expected[1])
    else:
        assert result == expected[1]


@pytest.mark.parametrize("case", [case for case, _, _ in CASES])
def test_checked_without_optimisation(checked, case):
    assert checked[case] == ["AssertionError", None]
