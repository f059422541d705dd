"""Times the Python surface of pelmora next to straightforward references.

Run against a build tree:  PYTHONPATH=build/python /usr/bin/python3 bench/bench_python.py
Each section prints rows of (operation, time per call, reference time, ratio reference/ours).
With PELMORA_BENCH_ROWS=<file> every row is also appended to that file as one JSON line, which
tools/bench.sh gathers into its single table (other bench/bench_*.py scripts import per_call and
report from here to take part).
"""

import json
import os
import statistics
import sys
import timeit

_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.environ.get("PELMORA_BUILD_DIR", os.path.join(_ROOT, "build")),
                                "python"))

import numpy as np  # noqa: E402


def per_call(fn, number=None):
    """Median of five timings, in seconds per call of fn()."""
    timer = timeit.Timer(fn)
    if number is None:
        number, _ = timer.autorange()
    return statistics.median(timer.repeat(repeat=5, number=number)) / number


def report(title, rows):
    print(f"\n## {title}")
    print(f"{'operation':<44} {'ours':>12} {'reference':>12} {'ratio':>8}")
    for name, ours, ref in rows:
        if ref is None:
            print(f"{name:<44} {ours * 1e6:>10.2f}us {'-':>12} {'-':>8}")
        else:
            print(f"{name:<44} {ours * 1e6:>10.2f}us {ref * 1e6:>10.2f}us {ref / ours:>7.1f}x")
    rows_file = os.environ.get("PELMORA_BENCH_ROWS")
    if rows_file:
        with open(rows_file, "a") as out:
            for name, ours, ref in rows:
                out.write(json.dumps({"section": title, "operation": name, "ours": ours,
                                      "reference": ref}) + "\n")


def python_walk(link, base):
    """The placement walk written in Python over the bindings: the reference of the C++ walk."""
    world = base @ link.getRelativePose()
    for element in link.getVisualElements():
        element.setPose(world)
    for child in link.children():
        python_walk(child, world)


def bench_pose():
    """Pose operations against the same operations done with numpy + transforms3d."""
    from transforms3d.axangles import axangle2mat, mat2axangle

    from pelmora import conversions
    from pelmora.pose import Pose

    a = Pose([0.1, 0.2, 0.3], [0.3, -0.2, 0.9])
    b = Pose([-0.4, 0.0, 1.1], [-1.2, 0.4, 0.1])

    def ref_rotation(rot):
        angle = np.linalg.norm(rot)
        axis = rot / angle if angle > 1e-12 else np.array([0, 0, 1])
        return axangle2mat(axis, angle)

    def ref_set_rotation(mat):
        axis, angle = mat2axangle(np.array(mat))
        return angle * axis

    ta, ra = np.array([0.1, 0.2, 0.3]), np.array([0.3, -0.2, 0.9])
    tb, rb = np.array([-0.4, 0.0, 1.1]), np.array([-1.2, 0.4, 0.1])

    def ref_compose():
        Ra, Rb = ref_rotation(ra), ref_rotation(rb)
        return ref_set_rotation(Ra @ Rb), Ra @ tb + ta

    def ref_inverse():
        Rt = ref_rotation(ra).T
        return ref_set_rotation(Rt), -Rt @ ta

    mat = a.rotation()
    rows = [
        ("Pose @ Pose", per_call(lambda: a @ b), per_call(ref_compose)),
        ("Pose.inverse()", per_call(a.inverse), per_call(ref_inverse)),
        ("Pose.rotation()", per_call(a.rotation), per_call(lambda: ref_rotation(ra))),
        ("Pose.setRotation(mat)", per_call(lambda: a.setRotation(mat)),
         per_call(lambda: ref_set_rotation(mat))),
        ("Pose(list, list)", per_call(lambda: Pose([1.0, 2.0, 3.0], [0.1, 0.2, 0.3])),
         per_call(lambda: (np.array([1.0, 2.0, 3.0]), np.array([0.1, 0.2, 0.3])))),
        ("_pose3ToPb(pose)", per_call(lambda: conversions._pose3ToPb(a)), None),
    ]
    msg = conversions._pose3ToPb(a)
    rows.append(("_pbToPose3(msg)", per_call(lambda: conversions._pbToPose3(msg)), None))
    report("pose and conversions (reference: numpy + transforms3d)", rows)


def bench_visual():
    """Placing elements and feeding point clouds, against the same work done with VTK from Python."""
    from vtkmodules.vtkCommonCore import vtkPoints
    from vtkmodules.vtkCommonDataModel import vtkPolyData
    from vtkmodules.vtkCommonTransforms import vtkTransform
    from vtkmodules.vtkFiltersCore import vtkGlyph3D
    from vtkmodules.vtkFiltersSources import vtkCubeSource
    from vtkmodules.vtkRenderingCore import vtkActor

    from pelmora import visual
    from pelmora.pose import Pose

    elements = [visual.VisualObstacle() for _ in range(1000)]
    actors = [vtkActor() for _ in range(1000)]
    pose = Pose([0.1, 0.2, 0.3], [0.3, -0.2, 0.9])

    def set_pose_all():
        for element in elements:
            element.setPose(pose=pose)

    def ref_set_pose_all():
        for actor in actors:
            transform = vtkTransform()
            transform.Translate(pose.position())
            angle, axis = Pose._AnglesToAngleAndAxis(pose.orientation())
            transform.RotateWXYZ(np.rad2deg(angle), axis)
            actor.SetUserTransform(transform)

    rows = [("setPose x 1000 elements", per_call(set_pose_all), per_call(ref_set_pose_all))]

    rng = np.random.default_rng(7)
    cloud = visual.VisualPointcloud()
    data, cube, glyph = vtkPolyData(), vtkCubeSource(), vtkGlyph3D()
    glyph.SetSourceConnection(cube.GetOutputPort())
    glyph.SetInputData(data)
    glyph.SetScaleFactor(0.002)

    def ref_set_points(points):
        vtk_points = vtkPoints()
        for p in points:
            vtk_points.InsertNextPoint(p)
        data.SetPoints(vtk_points)
        glyph.Update()

    for n in (10_000, 100_000, 300_000):
        points = list(rng.uniform(-0.5, 0.5, (n, 3)))
        number = None if n <= 10_000 else 1
        rows.append((f"setPoints(list of {n // 1000}k arrays)",
                     per_call(lambda: cloud.setPoints(pointcloud=points), number),
                     per_call(lambda: ref_set_points(points), number)))
    report("visual elements (reference: VTK from Python, CPU glyphs)", rows)


def bench_dynamics():
    """setPositions + the frame walk from Python, next to the same walk written in Python."""
    from harlix.api import dynamics_pb2 as d
    from pelmora.dynamics import _Chain
    from pelmora.pose import Pose

    def chain_of(parents):
        m = d.Chain()
        for i, parent in enumerate(parents):
            body = m.bodies.add(name=f"l{i}")
            body.obstacles.add().primitive.capsule.radius = 0.04
            if parent is None:
                continue
            j = m.joints.add(name=f"j{i}", parent=f"l{parent}", child=f"l{i}", dof=d.ROTARY_1DOF)
            j.axis.z = 1
            j.pose.position.z = 0.1
            j.pose.orientation.y = 1.5707963
        c = _Chain()
        c._setModel(model=m)
        return c

    arm = [None] + list(range(7)) + [7, 8, 8] + [10, 11, 12, 10, 14, 15] + [13, 16]
    rows = []
    for title, parents in [("arm + gripper", arm),
                           ("200-link tree", [None] + [(i - 1) // 3 for i in range(1, 200)])]:
        c = chain_of(parents)
        n = len(parents)
        q = np.linspace(-1, 1, c.dofs())
        base = c._getBaseLink()

        def ours():
            c.setPositions(q)
            _Chain._updateVisualElementsRecursive(base, Pose())

        def reference():
            c.setPositions(q)
            python_walk(base, Pose())

        t_ours, t_ref = per_call(ours), per_call(reference)
        rows.append((f"{title}: setPositions + walk ({n} links)", t_ours, t_ref))
        rows.append((f"{title}: per link", t_ours / n, t_ref / n))
    report("kinematic chains (reference: the same walk in Python over the bindings)", rows)


def bench_scene():
    """Obstacle nodes and a scene of 200 nodes, next to bare chains and a walk written in Python."""
    from harlix.api import dynamics_pb2 as d
    from pelmora.dynamics import _Chain, _Link
    from pelmora.pose import Pose
    from pelmora.shape import Box, Obstacle, Sphere

    def obstacles():
        return [Obstacle(primitive=Box(0.1, 0.2, 0.3), pose=Pose([0.01 * i, 0, 0]))
                for i in range(1000)]

    def bare_chains():
        # The straightforward way without nodes: one chain per shape message written in Python.
        out = []
        for i in range(1000):
            m = d.Chain()
            body = m.bodies.add(name="Obstacle")
            o = body.obstacles.add()
            o.pose.position.x = 0.01 * i
            o.primitive.box.size.x, o.primitive.box.size.y, o.primitive.box.size.z = 0.1, 0.2, 0.3
            c = _Chain()
            c._setModel(model=m)
            out.append(c)
        return out

    origin = _Link(name="origin")
    nodes = []
    for i in range(20):
        top = Obstacle(Box())
        top._setParentLink(link=origin)
        top.setBasePose(Pose([0.1 * i, 0, 0], [0, 0, 0.1]))
        nodes.append(top)
        for k in range(9):
            child = Obstacle(Sphere(0.01))
            top._addChild(child, "Obstacle")
            child.setBasePose(Pose([0, 0.02 * k, 0], [0.1, 0, 0]))
            nodes.append(child)

    rows = [
        ("build 1000 obstacles", per_call(obstacles, 1), per_call(bare_chains, 1)),
        (f"walk a scene of {len(nodes)} nodes", per_call(
            lambda: _Chain._updateVisualElementsRecursive(origin, Pose())),
         per_call(lambda: python_walk(origin, Pose()))),
    ]
    report("scene nodes (reference: bare chains built from Python messages; the walk in Python)",
           rows)


SECTIONS = [bench_pose, bench_visual, bench_dynamics, bench_scene]


def main():
    for section in SECTIONS:
        section()


if __name__ == "__main__":
    main()
