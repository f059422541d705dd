"""The device models of the resource folder and the small fixture models used by tests.

Kinematic facts are checked against published numbers of the real devices: the arm's joint frames,
named poses and Denavit-Hartenberg table, the gripper's pad gap over the driving angle, the
camera's frames and size, and the desk's proposed dimensions."""

import os
import subprocess
import sys

import numpy as np
import pytest
from google.protobuf import json_format
from vtkmodules.util.numpy_support import vtk_to_numpy
from vtkmodules.vtkIOGeometry import vtkOBJReader, vtkSTLReader
from vtkmodules.vtkIOPLY import vtkPLYReader

from conftest import PYTHON_TREE
from harlix.api import dynamics_pb2
from pelmora.dynamics import _Chain
from pelmora.constants import PM_OBJECT_FILE_EXT, RESOURCE_PATH
from pelmora.pose import Pose, euler2orientation

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
FIXTURES = os.path.join(REPO, "tests", "fixtures", "models")
PI = np.pi

ARM = "kinova_description/gen3/7dof/gen3_7dof.pmo"
GRIPPER = "robotiq_description/robotiq_2f_85/robotiq_2f_85.pmo"
CAMERA = "realsense_description/d435i/d435i.pmo"
DESK = "desk_description/desk.pmo"

MODELS = [
    # model, root body, joint values, links that must exist, links that are frames only
    (ARM, "base_link", 7, ["base_link", "EndEffector_Link", "ToolFrame_Link"],
     {"EndEffector_Link", "ToolFrame_Link"}),
    (GRIPPER, "robotiq_arg2f_base_link", 6, [], set()),
    (CAMERA, "camera_bottom_screw_frame", 0, [],
     {"camera_bottom_screw_frame", "camera_depth_optical_frame", "camera_color_optical_frame"}),
    (DESK, "base_link", 0, [], set()),
]
MODEL_IDS = ["arm", "gripper", "camera", "desk"]

_READERS = {".stl": vtkSTLReader, ".obj": vtkOBJReader, ".ply": vtkPLYReader}


# --- helpers -------------------------------------------------------------------------------------


def load(path):
    with open(path, encoding="utf-8") as f:
        return json_format.Parse(f.read(), dynamics_pb2.Chain())


def resource(model):
    return load(os.path.join(RESOURCE_PATH, model))


def vec(msg):
    return np.array([msg.x, msg.y, msg.z])


def pose_of(msg):
    return Pose(position=vec(msg.position), orientation=vec(msg.orientation))


def apply(pose, points):
    return np.asarray(points, dtype=float) @ pose.rotation().T + pose.position()


def dofs(chain):
    count = {dynamics_pb2.ROTARY_1DOF: 1, dynamics_pb2.LINEAR_1DOF: 1,
             dynamics_pb2.FLOATING_6DOF: 6}
    return sum(count.get(j.dof, 0) for j in chain.joints)


def link_poses(chain, positions=None):
    """Pose of every body in the root's frame, walking the joints from the root: each joint's
    fixed origin composed with its motion (a turn of the joint value about its axis)."""
    moving = [j for j in chain.joints if j.dof == dynamics_pb2.ROTARY_1DOF]
    values = dict(zip((j.name for j in moving), positions if positions is not None
                      else [0.0] * len(moving)))
    by_child = {j.child: j for j in chain.joints}
    poses = {}

    def walk(name):
        if name not in poses:
            joint = by_child.get(name)
            if joint is None:
                poses[name] = Pose()
            else:
                motion = Pose(orientation=vec(joint.axis) * values.get(joint.name, 0.0))
                poses[name] = walk(joint.parent) @ pose_of(joint.pose) @ motion
        return poses[name]

    for body in chain.bodies:
        walk(body.name)
    return poses


def mesh_file(filename, folder=RESOURCE_PATH):
    return os.path.join(folder, filename.replace("package://", ""))


def mesh_points(filename, folder=RESOURCE_PATH):
    """Vertices and triangle count of a mesh file, read by the toolkit's readers."""
    reader = _READERS[os.path.splitext(filename)[1].lower()]()
    reader.SetFileName(mesh_file(filename, folder))
    reader.Update()
    data = reader.GetOutput()
    return vtk_to_numpy(data.GetPoints().GetData()).astype(float), data.GetNumberOfCells()


def surface_points(surface, folder=RESOURCE_PATH):
    """A surface's vertices in the frame of the link that carries it."""
    points, _ = mesh_points(surface.mesh.filename, folder)
    if surface.mesh.scale > 0.0:
        points = points * surface.mesh.scale
    return apply(pose_of(surface.pose), points)


def inside(obstacle, points, tol):
    local = (points - vec(obstacle.pose.position)) @ pose_of(obstacle.pose).rotation()
    prim = obstacle.primitive
    kind = prim.WhichOneof("type")
    if kind == "box":
        return np.all(np.abs(local) <= 0.5 * vec(prim.box.size) + tol, axis=1)
    if kind == "sphere":
        return np.linalg.norm(local, axis=1) <= prim.sphere.radius + tol
    # Cylinders and capsules stand along their own y axis.
    shape = prim.cylinder if kind == "cylinder" else prim.capsule
    half = 0.5 * shape.height
    radial = np.hypot(local[:, 0], local[:, 2])
    if kind == "cylinder":
        return (np.abs(local[:, 1]) <= half + tol) & (radial <= shape.radius + tol)
    beyond = np.maximum(np.abs(local[:, 1]) - half, 0.0)
    return np.hypot(radial, beyond) <= shape.radius + tol


# --- structure -----------------------------------------------------------------------------------


@pytest.mark.parametrize("model, root, joint_values, named, frames_only", MODELS, ids=MODEL_IDS)
def test_model_is_one_tree_with_its_named_links(model, root, joint_values, named, frames_only):
    assert model.endswith(PM_OBJECT_FILE_EXT)
    chain = resource(model)
    bodies = [b.name for b in chain.bodies]
    joints = [j.name for j in chain.joints]
    assert len(set(bodies)) == len(bodies) and len(set(joints)) == len(joints)
    children = [j.child for j in chain.joints]
    assert len(set(children)) == len(children), "a body moved by two joints"
    assert {j.parent for j in chain.joints} | set(children) <= set(bodies)
    assert [b for b in bodies if b not in children] == [root]
    # Every body reaches the root, so the joints form no cycle.
    parent = {j.child: j.parent for j in chain.joints}
    for body in bodies:
        seen = set()
        while body in parent:
            assert body not in seen
            seen.add(body)
            body = parent[body]
        assert body == root
    assert dofs(chain) == joint_values
    assert set(named) <= set(bodies)
    assert {b.name for b in chain.bodies if not b.surfaces} == frames_only


@pytest.mark.parametrize("model", [m[0] for m in MODELS], ids=MODEL_IDS)
def test_every_surface_has_a_small_readable_mesh_and_a_material(model):
    faults = []
    for body in resource(model).bodies:
        for surface in body.surfaces:
            name = surface.mesh.filename
            if not surface.HasField("material") or not surface.material.HasField("base_rgb"):
                faults.append((body.name, name, "no material"))
            if os.path.splitext(name)[1].lower() not in _READERS:
                faults.append((body.name, name, "unsupported ending"))
            elif not os.path.isfile(mesh_file(name)):
                faults.append((body.name, name, "missing"))
            else:
                _, triangles = mesh_points(name)
                if not 0 < triangles <= 5000:
                    faults.append((body.name, name, "%d triangles" % triangles))
    assert faults == []


def test_meshes_use_every_reader():
    endings = set()
    for model, *_ in MODELS:
        for body in resource(model).bodies:
            endings |= {os.path.splitext(s.mesh.filename)[1] for s in body.surfaces}
    assert endings == {".stl", ".obj", ".ply"}


@pytest.mark.parametrize("model", [m[0] for m in MODELS], ids=MODEL_IDS)
def test_obstacles_enclose_the_surfaces_of_their_link(model):
    # Catches obstacles turned the wrong way (their round solids stand along y) or misplaced.
    misses = {}
    for body in resource(model).bodies:
        if not body.surfaces:
            continue
        assert body.obstacles, body.name
        points = np.concatenate([surface_points(s) for s in body.surfaces])
        covered = np.zeros(len(points), dtype=bool)
        for obstacle in body.obstacles:
            covered |= inside(obstacle, points, tol=0.004)
        if not covered.all():
            misses[body.name] = points[~covered][:3].round(4).tolist()
    assert misses == {}


# Another CPU's vector maths: numpy's transcendental functions and products one bit off, as
# numpy's and BLAS's CPU-dispatched kernels may be on another machine.
ONE_BIT_OFF = """
import runpy, sys
import numpy as np

def nudged(f):
    def call(*args, **kwargs):
        return np.nextafter(f(*args, **kwargs), np.inf)
    return call

for name in ("sin", "cos", "tan", "arcsin", "arccos", "arctan", "arctan2", "exp", "log", "dot",
             "matmul", "einsum", "inner", "vdot"):
    setattr(np, name, nudged(getattr(np, name)))
np.linalg.norm = nudged(np.linalg.norm)
sys.argv = sys.argv[1:]
runpy.run_path(sys.argv[0], run_name="__main__")
"""


@pytest.mark.parametrize("maths", ["this machine's", "one bit off"])
def test_generator_reproduces_the_committed_files(tmp_path, maths):
    env = dict(os.environ, PYTHONPATH=PYTHON_TREE)
    out_resources, out_fixtures = tmp_path / "resources", tmp_path / "fixtures"
    prefix = [] if maths == "this machine's" else ["-c", ONE_BIT_OFF]
    subprocess.run([sys.executable, *prefix, os.path.join(REPO, "tools", "make_resources.py"),
                    "--resources", str(out_resources), "--fixtures", str(out_fixtures)],
                   env=env, check=True, capture_output=True)

    def files(folder):
        found = {}
        for base, _, names in os.walk(folder):
            for name in names:
                if name != ".gitkeep":
                    path = os.path.join(base, name)
                    with open(path, "rb") as f:
                        found[os.path.relpath(path, folder)] = f.read()
        return found

    for made, committed in ((out_resources, os.path.join(REPO, "python", "pelmora", "resources")),
                            (out_fixtures, FIXTURES)):
        made, committed = files(made), files(committed)
        assert sorted(made) == sorted(committed)
        assert [name for name in made if made[name] != committed[name]] == []


# --- arm -----------------------------------------------------------------------------------------

# Joint frames of the arm at the zero pose: position in base_link and direction of the joint axis.
ARM_FRAMES_AT_ZERO = [
    ("Shoulder_Link", (0.0, 0.0, 0.1564), (0, 0, -1)),
    ("HalfArm1_Link", (0.0, -0.0054, 0.2848), (0, 1, 0)),
    ("HalfArm2_Link", (0.0, -0.0117, 0.4952), (0, 0, -1)),
    ("ForeArm_Link", (0.0, -0.0181, 0.7056), (0, 1, 0)),
    ("SphericalWrist1_Link", (0.0, -0.0245, 0.9140), (0, 0, -1)),
    ("SphericalWrist2_Link", (0.0, -0.0247, 1.0199), (0, 1, 0)),
    ("Bracelet_Link", (0.0, -0.0249, 1.1259), (0, 0, -1)),
]


@pytest.mark.parametrize("link, position, axis", ARM_FRAMES_AT_ZERO,
                         ids=[f[0] for f in ARM_FRAMES_AT_ZERO])
def test_arm_joint_frames_at_zero_pose(link, position, axis):
    chain = resource(ARM)
    pose = link_poses(chain)[link]
    np.testing.assert_allclose(pose.position(), position, atol=1e-4)
    joint = next(j for j in chain.joints if j.child == link)
    np.testing.assert_allclose(pose.rotation() @ vec(joint.axis), axis, atol=1e-9)


ARM_NAMED_POSES = [
    # joint values, flange position, tool centre point, direction of the tool's z axis
    ("zero", [0.0] * 7, (0.0, -0.0249, 1.1874), (0.0, -0.0249, 1.3074), (0, 0, 1)),
    ("home", [0.0, 0.26, 3.14, -2.27, 0.0, 0.96, 1.57], (0.456, 0.002, 0.434),
     (0.576, 0.002, 0.434), (1, 0, 0)),
    ("retract", [0.0, -0.35, 3.14, -2.54, 0.0, -0.87, 1.57], (0.125, 0.002, 0.331),
     (0.135, 0.002, 0.211), (0, 0, -1)),
]


@pytest.mark.parametrize("name, q, flange, tool, tool_z", ARM_NAMED_POSES,
                         ids=[p[0] for p in ARM_NAMED_POSES])
def test_arm_flange_and_tool_frame_at_named_poses(name, q, flange, tool, tool_z):
    poses = link_poses(resource(ARM), q)
    np.testing.assert_allclose(poses["EndEffector_Link"].position(), flange, atol=1e-3)
    np.testing.assert_allclose(poses["ToolFrame_Link"].position(), tool, atol=1e-3)
    assert poses["ToolFrame_Link"].rotation()[:, 2] @ tool_z > 0.99
    # The tool frame is the flange frame moved 0.12 m along its own z axis.
    np.testing.assert_allclose(poses["ToolFrame_Link"].rotation(),
                               poses["EndEffector_Link"].rotation(), atol=1e-12)


def test_arm_joint_origins_follow_the_roll_pitch_yaw_convention():
    # Roll, pitch, yaw about static x, y, z; the arm's origins all turn about x alone, so a
    # wrong convention shows only through the signs of the quarter turns.
    chain = resource(ARM)
    rolls = [PI, PI / 2, -PI / 2, PI / 2, -PI / 2, PI / 2, -PI / 2, PI]
    for joint, roll in zip(chain.joints, rolls):
        expected = Pose(orientation=euler2orientation([roll, 0.0, 0.0])).rotation()
        np.testing.assert_allclose(pose_of(joint.pose).rotation(), expected, atol=1e-12)


# Classic Denavit-Hartenberg table of the arm, T = Rz(theta) Tz(d) Tx(a) Rx(alpha); the first row
# is constant and theta of row i is q_i plus the offset.
ARM_DH = [
    (PI, 0.0, 0.0, 0.0),
    (PI / 2, 0.0, -0.2848, 0.0),
    (PI / 2, 0.0, -0.0118, PI),
    (PI / 2, 0.0, -0.4208, PI),
    (PI / 2, 0.0, -0.0128, PI),
    (PI / 2, 0.0, -0.3143, PI),
    (PI / 2, 0.0, 0.0, PI),
    (PI, 0.0, -0.1674, PI),
]


def dh_flange(q):
    t = np.eye(4)
    for i, (alpha, a, d, offset) in enumerate(ARM_DH):
        theta = offset + (q[i - 1] if i else 0.0)
        ct, st, ca, sa = np.cos(theta), np.sin(theta), np.cos(alpha), np.sin(alpha)
        t = t @ np.array([[ct, -st * ca, st * sa, a * ct], [st, ct * ca, -ct * sa, a * st],
                          [0.0, sa, ca, d], [0.0, 0.0, 0.0, 1.0]])
    return t


ARM_SAMPLES = list(np.random.default_rng(7).uniform(-PI, PI, (8, 7))) + [np.zeros(7)]


@pytest.mark.parametrize("q", ARM_SAMPLES, ids=["sample%d" % i for i in range(len(ARM_SAMPLES))])
def test_arm_flange_agrees_with_denavit_hartenberg_table(q):
    # The table rounds the offsets to 0.1 mm; the published agreement is within 0.41 mm.
    flange = link_poses(resource(ARM), list(q))["EndEffector_Link"]
    expected = dh_flange(q)
    np.testing.assert_allclose(flange.position(), expected[:3, 3], atol=5e-4)
    np.testing.assert_allclose(flange.rotation(), expected[:3, :3], atol=1e-3)


# --- gripper -------------------------------------------------------------------------------------

PAD_THICKNESS = 0.00635
GRIPPER_CLOSING = [
    # driving angle p, gap between the pad faces, height of the pad centres above the mount
    (0.0, 0.08601, 0.1303),
    (0.2, 0.06743, 0.1369),
    (0.4, 0.04659, 0.1416),
    (0.6, 0.02432, 0.1440),
    (0.8, 0.00151, 0.1443),
]


def gripper_joint_values(p):
    return [p, p, -p, p, p, -p]


def test_gripper_joint_order_takes_the_driving_angle_pattern():
    chain = resource(GRIPPER)
    moving = [j.name for j in chain.joints if j.dof == dynamics_pb2.ROTARY_1DOF]
    assert moving == ["finger_joint", "left_inner_knuckle_joint", "left_inner_finger_joint",
                      "right_outer_knuckle_joint", "right_inner_knuckle_joint",
                      "right_inner_finger_joint"]


@pytest.mark.parametrize("p, gap, height", GRIPPER_CLOSING, ids=lambda v: str(v))
def test_gripper_fingers_close_together_with_parallel_pads(p, gap, height):
    chain = resource(GRIPPER)
    poses = link_poses(chain, gripper_joint_values(p))
    left, right = poses["left_inner_finger_pad"], poses["right_inner_finger_pad"]
    # Fingers travel along the mount's x axis, mirrored about its z axis.
    np.testing.assert_allclose(left.position(), right.position() * [-1, 1, 1], atol=1e-9)
    np.testing.assert_allclose(left.position()[1], 0.0, atol=1e-9)
    assert left.position()[0] > 0.0
    np.testing.assert_allclose(left.position()[0] - right.position()[0] - PAD_THICKNESS, gap,
                               atol=1e-4)
    np.testing.assert_allclose(left.position()[2], height, atol=1e-4)
    # The pads keep their orientation while the fingers close.
    at_open = link_poses(chain)
    for pad in ("left_inner_finger_pad", "right_inner_finger_pad"):
        np.testing.assert_allclose(poses[pad].rotation(), at_open[pad].rotation(), atol=1e-9)
    # Each inner knuckle stays one bar of a parallelogram: its tip meets the inner finger.
    for side in ("left", "right"):
        tip = apply(poses[side + "_inner_knuckle"], [[0.0, 0.0376, 0.0430]])
        joint = apply(poses[side + "_inner_finger"], [[0.0, -0.0179011, 0.006516]])
        np.testing.assert_allclose(tip, joint, atol=1e-6)


def test_gripper_opening_convention_stays_near_the_geometry():
    # The device classes map the opening linearly, 0.088 m at p = 0 and closed at p = 0.8.
    chain = resource(GRIPPER)
    for p in np.linspace(0.0, 0.8, 9):
        poses = link_poses(chain, gripper_joint_values(p))
        gap = (poses["left_inner_finger_pad"].position()[0]
               - poses["right_inner_finger_pad"].position()[0] - PAD_THICKNESS)
        assert gap > 0.0
        assert abs(gap - 0.088 * (1.0 - p / 0.8)) < 0.003


# --- camera and desk -----------------------------------------------------------------------------

CAMERA_FRAMES = [
    # link, position above the tripod thread, direction of its z and x axes
    ("camera_link", (0.0106, 0.0175, 0.0125), (0, 0, 1), (1, 0, 0)),
    ("camera_depth_optical_frame", (0.0106, 0.0175, 0.0125), (1, 0, 0), (0, -1, 0)),
    ("camera_color_optical_frame", (0.0106, 0.0325, 0.0125), (1, 0, 0), (0, -1, 0)),
]


@pytest.mark.parametrize("link, position, z_axis, x_axis", CAMERA_FRAMES,
                         ids=[f[0] for f in CAMERA_FRAMES])
def test_camera_frames(link, position, z_axis, x_axis):
    pose = link_poses(resource(CAMERA))[link]
    np.testing.assert_allclose(pose.position(), position, atol=1e-9)
    np.testing.assert_allclose(pose.rotation()[:, 2], z_axis, atol=1e-9)
    np.testing.assert_allclose(pose.rotation()[:, 0], x_axis, atol=1e-9)


DEVICE_EXTENTS = [
    # model, corner points of all surfaces at the zero pose, in the root's frame
    (DESK, (-0.6, -0.4, 0.0), (0.6, 0.4, 0.75)),
    # 25 mm deep with the front plate 14.9 mm ahead of the thread; 90 mm wide, 25 mm high.
    (CAMERA, (-0.0101, -0.045, 0.0), (0.0149, 0.045, 0.025)),
]


@pytest.mark.parametrize("model, low, high", DEVICE_EXTENTS, ids=["desk", "camera"])
def test_device_extents(model, low, high):
    chain = resource(model)
    poses = link_poses(chain)
    points = np.concatenate([apply(poses[b.name], surface_points(s))
                             for b in chain.bodies for s in b.surfaces])
    np.testing.assert_allclose(points.min(axis=0), low, atol=1e-3)
    np.testing.assert_allclose(points.max(axis=0), high, atol=1e-3)


def test_desk_top_link_is_the_working_surface():
    pose = link_poses(resource(DESK))["top_link"]
    np.testing.assert_allclose(pose.position(), (0.0, 0.0, 0.75), atol=1e-12)
    np.testing.assert_allclose(pose.rotation(), np.eye(3), atol=1e-12)


# --- fixture models ------------------------------------------------------------------------------

FIXTURE_FACTS = [
    # file, number of roots, joint values, body names that joints name but no body has,
    # mesh endings, mesh files that do not exist
    ("two_links.pmo", 1, 1, set(), {".stl", ".obj", ".ply"}, set()),
    ("two_roots.pmo", 2, 1, set(), {".stl", ".obj", ".ply"}, set()),
    ("missing_child_body.pmo", 2, 1, {"forearm"}, {".stl", ".obj", ".ply"}, set()),
    ("missing_parent_body.pmo", 2, 1, {"pedestal", "forearm"}, {".stl", ".obj", ".ply"}, set()),
    ("extra_joint.pmo", 1, 2, set(), {".stl", ".obj", ".ply"}, set()),
    ("unsupported_mesh.pmo", 1, 1, set(), {".stl", ".dae", ".ply"}, set()),
    ("missing_mesh.pmo", 1, 1, set(), {".stl", ".obj"}, {"meshes/absent.stl"}),
    ("upper_case_mesh.pmo", 1, 1, set(), {".STL", ".obj", ".ply"}, set()),
    ("field_names.pmo", 1, 1, set(), {".stl", ".obj", ".ply"}, set()),
    ("empty.pmo", 0, 0, set(), set(), set()),
]


@pytest.mark.parametrize("name, roots, joint_values, unknown, endings, missing", FIXTURE_FACTS,
                         ids=[f[0] for f in FIXTURE_FACTS])
def test_fixture_models_hold_what_their_names_say(name, roots, joint_values, unknown, endings,
                                                  missing):
    chain = load(os.path.join(FIXTURES, name))
    bodies = {b.name for b in chain.bodies}
    children = {j.child for j in chain.joints}
    assert len(bodies - children) == roots
    assert dofs(chain) == joint_values
    assert {n for j in chain.joints for n in (j.parent, j.child)} - bodies == unknown
    files = [s.mesh.filename for b in chain.bodies for s in b.surfaces]
    assert {os.path.splitext(f)[1] for f in files} == endings
    assert {f for f in files if not os.path.isfile(mesh_file(f, FIXTURES))} == missing


def test_fixture_with_field_names_reads_like_the_one_with_json_names():
    with open(os.path.join(FIXTURES, "field_names.pmo"), encoding="utf-8") as f:
        text = f.read()
    assert "base_rgb" in text and "baseRgb" not in text
    assert load(os.path.join(FIXTURES, "field_names.pmo")) == load(
        os.path.join(FIXTURES, "two_links.pmo"))


def test_fixture_with_unknown_member_is_refused_by_the_reader():
    with pytest.raises(json_format.ParseError):
        load(os.path.join(FIXTURES, "unknown_member.pmo"))


# --- through the kinematic chain module ----------------------------------------------------------


def chain_from(path, folder):
    chain = _Chain(mesh_file_path=folder)
    chain.load(file=path)
    return chain


def world_pose(link):
    pose = Pose()
    while link is not None:
        pose = link.getRelativePose() @ pose
        link = link.parent()
    return pose


@pytest.mark.parametrize("model, root, joint_values, named, frames_only", MODELS, ids=MODEL_IDS)
def test_device_models_load_as_chains(model, root, joint_values, named, frames_only):
    chain = chain_from(os.path.join(RESOURCE_PATH, model), RESOURCE_PATH)
    assert chain._getBaseLink().name() == root
    assert chain.dofs() == joint_values
    for name in named:
        assert chain._findLink(name=name).name() == name
    chain.setPositions(positions=[0.1] * joint_values)
    with pytest.raises(ValueError, match="Chain expected %d positions, %d were provided"
                       % (joint_values, joint_values + 1)):
        chain.setPositions(positions=[0.0] * (joint_values + 1))


@pytest.mark.parametrize("name, q, flange, tool, tool_z", ARM_NAMED_POSES,
                         ids=[p[0] for p in ARM_NAMED_POSES])
def test_arm_chain_places_its_tool_frame(name, q, flange, tool, tool_z):
    chain = chain_from(os.path.join(RESOURCE_PATH, ARM), RESOURCE_PATH)
    chain.setPositions(positions=q)
    np.testing.assert_allclose(world_pose(chain._findLink(name="ToolFrame_Link")).position(),
                               tool, atol=1e-3)


def test_gripper_chain_closes_to_the_published_gap():
    chain = chain_from(os.path.join(RESOURCE_PATH, GRIPPER), RESOURCE_PATH)
    for p, gap, _ in GRIPPER_CLOSING:
        chain.setPositions(positions=gripper_joint_values(p))
        left = world_pose(chain._findLink(name="left_inner_finger_pad")).position()
        right = world_pose(chain._findLink(name="right_inner_finger_pad")).position()
        np.testing.assert_allclose(left[0] - right[0] - PAD_THICKNESS, gap, atol=1e-4)


FIXTURE_FAILURES = [
    ("two_roots.pmo", RuntimeError, "Multiple base links not supported"),
    ("missing_child_body.pmo", KeyError, "forearm"),
    ("missing_parent_body.pmo", KeyError, "pedestal"),
    ("unsupported_mesh.pmo", ValueError, r"Unsupported file extension, '\.dae'\."),
    ("missing_mesh.pmo", AssertionError, None),
    ("unknown_member.pmo", json_format.ParseError, None),
]


@pytest.mark.parametrize("name, error, message", FIXTURE_FAILURES,
                         ids=[f[0] for f in FIXTURE_FAILURES])
def test_broken_fixture_models_fail_to_load(name, error, message):
    chain = _Chain(mesh_file_path=FIXTURES)
    with pytest.raises(error, match=message):
        chain.load(file=os.path.join(FIXTURES, name))


@pytest.mark.parametrize("name, base, joint_values", [
    ("two_links.pmo", "base", 1),
    ("field_names.pmo", "base", 1),
    ("upper_case_mesh.pmo", "base", 1),
    ("extra_joint.pmo", "base", 2),
])
def test_fixture_models_that_load(name, base, joint_values):
    chain = chain_from(os.path.join(FIXTURES, name), FIXTURES)
    assert chain._getBaseLink().name() == base
    assert chain.dofs() == joint_values


def test_empty_fixture_model_has_no_base_link():
    chain = chain_from(os.path.join(FIXTURES, "empty.pmo"), FIXTURES)
    assert chain._getBaseLink() is None
    assert chain.dofs() == 0


# --- picture -------------------------------------------------------------------------------------


@pytest.mark.render
def test_device_picture_is_drawn(tmp_path):
    out = tmp_path / "devices.png"
    env = dict(os.environ, PYTHONPATH=PYTHON_TREE)
    subprocess.run([sys.executable, os.path.join(REPO, "examples", "show_devices.py"), str(out)],
                   env=env, check=True, capture_output=True)
    with open(out, "rb") as f:
        data = f.read()
    assert data.startswith(b"\x89PNG") and len(data) > 20000
