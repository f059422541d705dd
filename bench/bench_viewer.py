"""Times the workspace window's frame update next to references, in one run.

Run against a build tree (the drawing rows need a display):
  PYTHONPATH=build/python xvfb-run -a -s "-screen 0 1280x1024x24" /usr/bin/python3 bench/bench_viewer.py
Rows: operation, median time per call, reference time, ratio reference/ours (higher: faster).
"""

import os
import sys

_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.environ.get("PELMORA_BUILD_DIR", os.path.join(_ROOT, "build")),
                                "python"))

import numpy as np  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_python import GlyphCloud, interleaved, per_call, python_walk, report  # noqa: E402

from harlix.api import system_pb2  # noqa: E402
from pelmora.dynamics import _Chain  # noqa: E402
from pelmora.pose import Pose  # noqa: E402
from pelmora.viewer import WorkspaceViewer  # noqa: E402


class DemoProject:
    """The demo cell in a Project: desk, arm with its gripper, camera; chains by name."""

    def __init__(self):
        from pelmora.camera import RealsenseD435i
        from pelmora.effector import RobotiqGripper2F85
        from pelmora.item import Desk
        from pelmora.project import Project
        from pelmora.robot import KinovaGen3Robot7d

        self.project = Project()
        ws = self.project.workspace()
        self.arm = KinovaGen3Robot7d(name="arm")
        self.arm.setEffector(RobotiqGripper2F85())
        ws.addRobot(robot=self.arm)
        desk = Desk(name="desk")
        ws.addItem(item=desk)
        desk.setBasePose(Pose([0.2, 0, -0.75]))
        camera = RealsenseD435i(name="camera")
        ws.addCamera(camera=camera)
        camera.setBasePose(Pose([0.6, 0.3, 0.65], [0, 2.5, 0]))
        self.live = self.project.system()
        self.origin = ws._getOriginLink()
        self.nodes = [self.arm, self.arm.getEffector(), ws.getItem("desk"), camera]


def cloud_points(n, seed=0):
    rng = np.random.default_rng(seed)
    return rng.random((n, 3)) * [1.0, 1.0, 0.5]


def path_points(shift=0.0):
    return np.array([[0.4 + 0.002 * i + shift, 0.0, 0.0] for i in range(50)])


def live_state(points, path):
    """A script-built state: the cloud and the planned tool path, point by point."""
    state = system_pb2.SystemState()
    cloud = state.perception.images.add().point_cloud_32
    for x, y, z in points:
        cloud.points.add(x=x, y=y, z=z)
    for x, y, z in path:
        position = state.planner.trajectory.reference.add().tool.pose.position
        position.x, position.y, position.z = x, y, z
    return state


class TubePath:
    """The way to draw a path without us: numpy_to_vtk points, one polyline, vtkTubeFilter."""

    def __init__(self, radius_m=0.005):
        from vtkmodules.vtkCommonDataModel import vtkPolyData
        from vtkmodules.vtkFiltersCore import vtkTubeFilter

        self.data, self.tube = vtkPolyData(), vtkTubeFilter()
        self.tube.SetInputData(self.data)
        self.tube.SetRadius(radius_m)
        self.tube.SetNumberOfSides(50)

    def set_positions(self, xyz):
        from vtkmodules.util.numpy_support import numpy_to_vtk
        from vtkmodules.vtkCommonCore import vtkPoints
        from vtkmodules.vtkCommonDataModel import vtkCellArray

        points = vtkPoints()
        points.SetData(numpy_to_vtk(xyz))
        lines = vtkCellArray()
        lines.InsertNextCell(len(xyz))
        for i in range(len(xyz)):
            lines.InsertCellPoint(i)
        self.data.SetPoints(points)
        self.data.SetLines(lines)
        self.tube.Update()


def arm_moves():
    """Two arm poses and gripper openings, alternating: every call moves every joint."""
    angles = np.deg2rad([0, 15, 180, -130, 0, 55, 90])
    return [(angles.tolist(), 0.04), ((angles + 0.01).tolist(), 0.03)]


def bench_frame_update():
    cell = DemoProject()
    viewer = WorkspaceViewer(trajectory=True, pointcloud=True)
    viewer.setProject(cell.project)
    gripper = cell.arm.getEffector()
    n = 10_000
    # Each frame: the arm moves and a new live state (cloud and path) arrives.
    frames = []
    for k, (q, opening) in enumerate(arm_moves()):
        points, path = cloud_points(n, seed=k), path_points(0.01 * k)
        frames.append((q, opening, live_state(points, path), points, path))
    glyphs, tube = GlyphCloud(), TubePath()
    identity = Pose()

    def ours(frame):
        q, opening, state, _, _ = frame
        cell.arm.setPositions(q)
        gripper.setPositions([opening])
        cell.live._setState(state)
        viewer.render()

    def reference(frame):
        q, opening, _, points, path = frame
        cell.arm.setPositions(q)
        gripper.setPositions([opening])
        python_walk(cell.origin, identity)
        glyphs.set_points(points)
        tube.set_positions(path)

    elements = sum(len(n._getVisualGroup().elements()) - 1 for n in cell.nodes)
    t_ours, t_ref = interleaved(ours, reference, inputs=frames)
    rows = [(f"render() without drawing ({elements} elements, {n // 1000}k-point cloud)",
             t_ours, t_ref)]
    report("frame update of the demo cell, no drawing, arm moving and a new live state every "
           "frame (reference: the walk in Python over our bindings; cloud and path from the "
           "script's numpy arrays through numpy_to_vtk into vtkGlyph3DMapper and vtkTubeFilter)",
           rows)


def kdl_arm(arm):
    """The arm's nine joints as a PyKDL chain (each joint's fixed pose, then its motion)."""
    import PyKDL as kdl
    chain = kdl.Chain()
    for joint in arm._getModel().joints:
        pose = Pose([joint.pose.position.x, joint.pose.position.y, joint.pose.position.z],
                    [joint.pose.orientation.x, joint.pose.orientation.y, joint.pose.orientation.z])
        r, p = pose.rotation(), pose.position()
        rotation = kdl.Rotation(*r.ravel().tolist())
        tip = kdl.Frame(rotation, kdl.Vector(*p))
        if joint.dof == 1:
            axis = r @ [joint.axis.x, joint.axis.y, joint.axis.z]
            kjoint = kdl.Joint(joint.name, kdl.Vector(*p), kdl.Vector(*axis), kdl.Joint.RotAxis)
        else:
            kjoint = kdl.Joint(joint.name, kdl.Joint.Fixed)
        chain.addSegment(kdl.Segment(joint.name, kjoint, tip))
    return chain


def bench_set_positions_and_walk():
    try:
        import PyKDL as kdl
    except ImportError:
        print("\n(PyKDL missing: apt-get install python3-pykdl)")
        return
    cell = DemoProject()
    robot = cell.arm
    gripper = robot.getEffector()
    cell.live._setState(live_state(cloud_points(10_000), path_points()))  # a cloud in the state
    arm = robot._chain
    base = arm._getBaseLink()
    identity = Pose()
    chain = kdl_arm(arm)
    solver = kdl.ChainFkSolverPos_recursive(chain)
    segments = chain.getNrOfSegments()
    q = kdl.JntArray(7)
    frame = kdl.Frame()

    def ours(move):
        angles, opening = move
        robot.setPositions(angles)
        gripper.setPositions([opening])
        _Chain._updateVisualElementsRecursive(base, identity)

    def pykdl(move):
        angles, _ = move
        for i, v in enumerate(angles):
            q[i] = v
        for k in range(1, segments + 1):
            solver.JntToCart(q, frame, k)

    moves = arm_moves()
    # Same tool frame both ways (relative to the arm's base).
    ours(moves[0])
    pykdl(moves[0])
    tool = arm._findLink("ToolFrame_Link").getVisualCoordinate()._getActor().GetMatrix()
    got = [tool.GetElement(i, 3) for i in range(3)]
    origin = arm._getBaseLink().getRelativePose().position()
    assert np.allclose(np.subtract(got, origin), [frame.p[i] for i in range(3)], atol=1e-9), got
    walked = sum(len(n._getVisualGroup().elements()) - 1 for n in cell.nodes[:2])
    t_ours, t_kdl = interleaved(ours, pykdl, inputs=moves)
    # The same move through the chains themselves, joint vectors as numpy arrays (the gripper's
    # joint vector for each opening as the effector computes it).
    hand = gripper._chain
    chain_moves = []
    for angles, opening in moves:
        gripper.setPositions([opening])
        chain_moves.append((np.array(angles), hand.getPositions(), angles))

    def ours_chains(move):
        angles, fingers, _ = move
        arm.setPositions(angles)
        hand.setPositions(fingers)
        _Chain._updateVisualElementsRecursive(base, identity)

    def pykdl_chains(move):
        pykdl((move[2], None))

    t_chains, t_kdl_chains = interleaved(ours_chains, pykdl_chains, inputs=chain_moves)
    # Holding still: the same values every call let our joints and elements skip their work,
    # while PyKDL recomputes; not like work, kept to show what the skipping saves.
    still = [moves[0], (list(moves[0][0]), moves[0][1])]
    t_still, t_kdl_still = interleaved(ours, pykdl, inputs=still)
    rows = [(f"arm+gripper setPositions + walk ({walked} elements), values changing every call",
             t_ours, t_kdl),
            (f"the same through _Chain.setPositions with numpy arrays ({walked} elements)",
             t_chains, t_kdl_chains),
            ("the same, holding still (unlike work: ours skips unchanged joints, PyKDL does not)",
             t_still, t_kdl_still)]
    report(f"one arm move from Python (reference: PyKDL sets 7 joints, computes {segments} frames;"
           " goal: ratio >= 3.3, i.e. ours <= 0.3 x PyKDL)", rows)


def bench_point_cloud():
    rows = []
    glyphs = GlyphCloud()
    for n in (10_000, 100_000, 300_000):
        cell = DemoProject()
        viewer = WorkspaceViewer(trajectory=True, pointcloud=True)
        viewer.setProject(cell.project)
        # Two script-built states, alternating; the script built each from a numpy cloud.
        frames = []
        for seed in (0, 1):
            points = cloud_points(n, seed)
            frames.append((live_state(points, path_points()), points))

        def ours(frame):
            cell.live._setState(frame[0])
            viewer.render()

        def reference(frame):
            glyphs.set_points(frame[1])

        ours(frames[0])
        assert viewer._pointcloud._polyData.GetNumberOfPoints() == n
        t_ours, t_ref = interleaved(ours, reference, inputs=frames, rounds=9 if n > 10_000 else 15)
        rows.append((f"live state -> drawable cloud, {n} points", t_ours, t_ref))
    report("frame update with a live point cloud, no drawing: _setState + render() (reference: "
           "the script's own numpy cloud through numpy_to_vtk into vtkGlyph3DMapper; "
           "goal 300k <= 30 ms)", rows)


def bench_drawing():
    if not os.environ.get("DISPLAY"):
        print("\n(no DISPLAY: run under xvfb-run -a for the drawing rows)")
        return
    rows = []
    for n in (0, 10_000, 100_000):
        cell = DemoProject()
        gripper = cell.arm.getEffector()
        cell.live._setState(live_state(cloud_points(n), path_points()))
        viewer = WorkspaceViewer(size=(800, 600), trajectory=True, pointcloud=True)
        viewer.setProject(cell.project)
        viewer.init()
        moves = arm_moves()
        turn = [0]

        def frame():
            turn[0] ^= 1
            q, opening = moves[turn[0]]
            cell.arm.setPositions(q)
            gripper.setPositions([opening])
            viewer.render()

        seconds = per_call(frame)
        viewer.stop()
        rows.append((f"frame, demo cell + {n // 1000}k cloud points, arm moving "
                     f"({1 / seconds:.1f} fps)", seconds, None))
    report("frame update with drawing, on screen at 800x600 (software GL under Xvfb)", rows)


SECTIONS = [bench_frame_update, bench_set_positions_and_walk, bench_point_cloud, bench_drawing]


if __name__ == "__main__":
    for section in SECTIONS:
        section()
