"""Times the workspace window's frame update next to references, in one run.

Run against a build tree (the drawing rows need a display):
  PYTHONPATH=build/python xvfb-run -a -s "-screen 0 1280x1024x24" /usr/bin/python3 bench/bench_viewer.py
Rows: operation, median time per call, reference time, ratio reference/ours (higher: faster).
"""

import os
import statistics
import sys
import time

_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.environ.get("PELMORA_BUILD_DIR", os.path.join(_ROOT, "build")),
                                "python"))

import numpy as np  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_python import python_walk, report  # noqa: E402

from harlix.api import system_pb2  # noqa: E402
from pelmora.dynamics import _Chain  # noqa: E402
from pelmora.pose import Pose  # noqa: E402
from pelmora.viewer import WorkspaceViewer  # noqa: E402


def median_per_call(fn, repeat=15, min_time=0.05):
    """Median over repeat runs of the seconds per call, each run at least min_time long."""
    number = 1
    while True:
        start = time.perf_counter()
        for _ in range(number):
            fn()
        if time.perf_counter() - start >= min_time or number >= 1 << 20:
            break
        number *= 2
    samples = []
    for _ in range(repeat):
        start = time.perf_counter()
        for _ in range(number):
            fn()
        samples.append((time.perf_counter() - start) / number)
    return statistics.median(samples)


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


def live_state(n):
    state = system_pb2.SystemState()
    cloud = state.perception.images.add().point_cloud_32
    rng = np.random.default_rng(0)
    for x, y, z in rng.random((n, 3)) * [1.0, 1.0, 0.5]:
        cloud.points.add(x=x, y=y, z=z)
    for i in range(50):
        state.planner.trajectory.reference.add().tool.pose.position.x = 0.4 + 0.002 * i
    return state


def bench_frame_update():
    cell = DemoProject()
    viewer = WorkspaceViewer(trajectory=True, pointcloud=True)
    viewer.setProject(cell.project)
    cell.arm.setPositions(np.deg2rad([0, 15, 180, -130, 0, 55, 90]))

    def reference():
        python_walk(cell.origin, Pose())
        viewer._pointcloud.setPoints(pointcloud=cell.live.pointcloud())
        viewer._trajectory.setPositions(positions=cell.live.trajectory())

    elements = sum(len(n._getVisualGroup().elements()) - 1 for n in cell.nodes)
    rows = [(f"render() without drawing ({elements} elements)", median_per_call(viewer.render),
             median_per_call(reference))]
    report("frame update of the demo cell, no drawing (reference: the same walk and live "
           "updates in Python)", rows)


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


def interleaved_medians(ours, reference, rounds=31, min_time=0.02):
    """Median seconds per call of each, timed in alternating rounds of equal call counts."""
    number = 1
    while True:
        start = time.perf_counter()
        for _ in range(number):
            ours()
            reference()
        if time.perf_counter() - start >= 2 * min_time or number >= 1 << 20:
            break
        number *= 2
    samples = ([], [])
    for r in range(rounds):
        # Alternating which goes first, so neither always runs on the other's warm caches.
        order = ((0, ours), (1, reference)) if r % 2 == 0 else ((1, reference), (0, ours))
        for which, fn in order:
            start = time.perf_counter()
            for _ in range(number):
                fn()
            samples[which].append((time.perf_counter() - start) / number)
    return statistics.median(samples[0]), statistics.median(samples[1])


def bench_set_positions_and_walk():
    try:
        import PyKDL as kdl
    except ImportError:
        print("\n(PyKDL missing: apt-get install python3-pykdl)")
        return
    cell = DemoProject()
    robot = cell.arm
    gripper = robot.getEffector()
    arm = robot._chain
    base = arm._getBaseLink()
    identity = Pose()
    chain = kdl_arm(arm)
    solver = kdl.ChainFkSolverPos_recursive(chain)
    segments = chain.getNrOfSegments()
    angles = list(np.deg2rad([0, 15, 180, -130, 0, 55, 90]))
    q = kdl.JntArray(7)
    frame = kdl.Frame()
    # Same tool frame both ways (relative to the arm's base).
    robot.setPositions(angles)
    _Chain._updateVisualElementsRecursive(base, identity)
    for i, v in enumerate(angles):
        q[i] = v
    solver.JntToCart(q, frame, segments)
    tool = arm._findLink("ToolFrame_Link").getVisualCoordinate()._getActor().GetMatrix()
    got = [tool.GetElement(i, 3) for i in range(3)]
    origin = arm._getBaseLink().getRelativePose().position()
    assert np.allclose(np.subtract(got, origin), [frame.p[i] for i in range(3)], atol=1e-9), got
    walked = sum(len(n._getVisualGroup().elements()) - 1 for n in cell.nodes[:2])

    # A moving arm: new joint values (plain lists of floats) and a new opening on every call.
    moves = [[a + 0.001 * k for a in angles] for k in range(256)]
    openings = [[0.04 + 0.0001 * k] for k in range(256)]
    turn = [0]

    def ours_moving():
        k = turn[0] = (turn[0] + 1) & 255
        robot.setPositions(moves[k])
        gripper.setPositions(openings[k])
        _Chain._updateVisualElementsRecursive(base, identity)

    def pykdl_moving():
        k = turn[0] = (turn[0] + 1) & 255
        for i, v in enumerate(moves[k]):
            q[i] = v
        for s in range(1, segments + 1):
            solver.JntToCart(q, frame, s)

    def ours_same():
        robot.setPositions(angles)
        gripper.setPositions(openings[0])
        _Chain._updateVisualElementsRecursive(base, identity)

    def pykdl_same():
        for i, v in enumerate(angles):
            q[i] = v
        for s in range(1, segments + 1):
            solver.JntToCart(q, frame, s)

    rows = [(f"arm+gripper setPositions + walk ({walked} elements), new values every call",
             *interleaved_medians(ours_moving, pykdl_moving)),
            ("the same, same values every call (unchanged work skipped: flatters us)",
             *interleaved_medians(ours_same, pykdl_same))]
    report(f"one arm move from Python, interleaved rounds (reference: PyKDL sets 7 joints and "
           f"computes {segments} frames, one JntToCart each; goal: ratio >= 3.3, i.e. ours <= "
           f"0.3 x PyKDL)", rows)


def bench_point_cloud():
    rows = []
    for n in (10_000, 100_000, 300_000):
        cell = DemoProject()
        state = live_state(n)
        viewer = WorkspaceViewer(trajectory=True, pointcloud=True)
        viewer.setProject(cell.project)

        def ours():
            cell.live._setState(state)
            viewer.render()

        def reference():
            cell.live._setState(state)
            viewer._pointcloud.setPoints(pointcloud=cell.live.pointcloud())

        ours()
        assert viewer._pointcloud._polyData.GetNumberOfPoints() == n
        rows.append((f"live state -> drawable cloud, {n} points", median_per_call(ours, 7),
                     median_per_call(reference, 5)))
    report("frame update with a live point cloud, no drawing (reference: the cloud as a Python "
           "list of arrays into setPoints; goal 300k <= 30 ms)", rows)


def bench_drawing():
    if not os.environ.get("DISPLAY"):
        print("\n(no DISPLAY: run under xvfb-run -a for the drawing rows)")
        return
    print("\n## frame update with drawing, on screen at 800x600 (software GL under Xvfb), the arm "
          "moving every frame")
    for n in (0, 10_000, 100_000):
        cell = DemoProject()
        cell.live._setState(live_state(n))
        viewer = WorkspaceViewer(size=(800, 600), trajectory=True, pointcloud=True)
        viewer.setProject(cell.project)
        viewer.init()
        home = np.deg2rad([0, 15, 180, -130, 0, 55, 90])
        moves = [list(home + 0.002 * k) for k in range(256)]
        turn = [0]

        def frame():
            k = turn[0] = (turn[0] + 1) & 255
            cell.arm.setPositions(moves[k])
            viewer.render()

        seconds = median_per_call(frame, repeat=5, min_time=0.5)
        viewer.stop()
        print(f"{'demo cell + ' + str(n) + ' cloud points':<52} {1 / seconds:>10.1f} fps "
              f"({seconds * 1e3:.1f} ms per frame)")


SECTIONS = [bench_frame_update, bench_set_positions_and_walk, bench_point_cloud, bench_drawing]


if __name__ == "__main__":
    for section in SECTIONS:
        section()
