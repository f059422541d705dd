"""Times the Python surface of pelmora next to straightforward references.

Run against a build tree:  PYTHONPATH=build/python /usr/bin/python3 bench/bench_python.py
Each section prints rows of (operation, time per call, reference time, ratio reference/ours).
Every row with a reference is timed by interleaved() (or compare()): ours and the reference in
alternating rounds on the same inputs, values changing from call to call where the work depends on
them, medians. With PELMORA_BENCH_ROWS=<file> every row is also appended to that file as one JSON
line, which tools/bench.sh gathers into its single table; the other bench/bench_*.py scripts import
interleaved/compare and report from here to take part. A row whose reference does other work than
ours says so in its name ("unlike work: ...").
"""

import gc
import json
import math
import os
import statistics
import sys
import time
import timeit

_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.environ.get("PELMORA_BUILD_DIR", os.path.join(_ROOT, "build")),
                                "python"))

import numpy as np  # noqa: E402


def interleaved(ours, *references, inputs=None, rounds=15, min_time=0.01, max_batch=0.25,
                budget=30.0):
    """Medians of seconds per call of ours and of each reference, timed in alternating rounds.

    Every round times a batch of calls of each side back to back (ours first in even rounds, last
    in odd ones), so load changes on a shared machine fall on both sides alike. With inputs (a
    sequence of at least two values, neighbours differing), each call is given the next value:
    fn(value); every side walks the same values in the same order, and no call repeats the value
    of the call before it, so work that is skipped for unchanged input is never measured.
    A batch holds enough calls for the fastest side to run min_time, but at most what keeps the
    slowest side's batch under max_batch; fewer rounds (at least 3) when they would pass budget
    seconds. The garbage collector is off inside batches, as in timeit. Returns a list: ours first.
    """
    sides = (ours,) + references
    if inputs is not None:
        inputs = list(inputs)
        if len(inputs) < 2:
            raise ValueError("interleaved: give at least two inputs so that values change")
    offset = 0

    def batch(fn, number, start):
        if inputs is None:
            args = None
        else:
            args = [inputs[(start + k) % len(inputs)] for k in range(number)]
        was_enabled = gc.isenabled()
        gc.disable()
        try:
            begin = time.perf_counter()
            if args is None:
                for _ in range(number):
                    fn()
            else:
                for value in args:
                    fn(value)
            return (time.perf_counter() - begin) / number
        finally:
            if was_enabled:
                gc.enable()

    # Warm up (first calls fill caches and import lazily), then estimate each side's cost from a
    # batch of at least a few milliseconds, so one slow call does not set the batch size.
    estimates = []
    for fn in sides:
        batch(fn, 1, offset)
        calls = 1
        while True:
            per_call = batch(fn, calls, offset + 1)
            if per_call * calls >= 0.005 or calls >= 1 << 16:
                break
            calls *= 2
        estimates.append(max(per_call, 1e-9))
    number = max(1, math.ceil(min_time / min(estimates)))
    number = max(1, min(number, math.floor(max_batch / max(estimates))))
    round_time = number * sum(estimates)
    rounds = max(3, min(rounds, int(budget / round_time) if round_time > 0 else rounds))
    samples = [[] for _ in sides]
    for r in range(rounds):
        order = list(range(len(sides)))
        if r % 2:
            order.reverse()
        for i in order:
            samples[i].append(batch(sides[i], number, offset))
        offset += number
    return [statistics.median(s) for s in samples]


def compare(name, ours, reference, **options):
    """One table row (name, ours, reference) from interleaved(ours, reference, **options)."""
    t_ours, t_ref = interleaved(ours, reference, **options)
    return (name, t_ours, t_ref)


def per_call(fn, number=None):
    """Median of five timings, in seconds per call of fn(): only for rows without a reference."""
    timer = timeit.Timer(fn)
    if number is None:
        number, _ = timer.autorange()
    return statistics.median(timer.repeat(repeat=5, number=number)) / number


def report(title, rows):
    """Prints rows and appends them to PELMORA_BENCH_ROWS. A row is (name, ours, reference) in
    seconds per call, or (name, ours, reference, "bytes") for memory."""
    rows = [tuple(row) + ("s",) * (4 - len(row)) for row in rows]
    width = max([44] + [len(row[0]) for row in rows])
    print(f"\n## {title}", flush=True)
    print(f"{'operation':<{width}} {'ours':>12} {'reference':>12} {'ratio':>8}")

    def shown(value, unit):
        return f"{value / 1e6:>10.3f}MB" if unit == "bytes" else f"{value * 1e6:>10.2f}us"

    for name, ours, ref, unit in rows:
        if ref is None:
            print(f"{name:<{width}} {shown(ours, unit)} {'-':>12} {'-':>8}")
        else:
            print(f"{name:<{width}} {shown(ours, unit)} {shown(ref, unit)} {ref / ours:>7.2f}x")
    rows_file = os.environ.get("PELMORA_BENCH_ROWS")
    if rows_file:
        with open(rows_file, "a") as out:
            for name, ours, ref, unit in rows:
                out.write(json.dumps({"section": title, "operation": name, "ours": ours,
                                      "reference": ref, "unit": unit}) + "\n")


def python_walk(link, base):
    """The placement walk written in Python over the bindings: the reference of the C++ walk."""
    world = base @ link.getRelativePose()
    for element in link.getVisualElements():
        element.setPose(world)
    for child in link.children():
        python_walk(child, world)


class GlyphCloud:
    """The way to draw a numpy cloud without us: numpy_to_vtk (no copy) into vtkPoints, one cube
    per point instanced by vtkGlyph3DMapper, the mapper's input brought up to date."""

    def __init__(self, width_m=0.002):
        from vtkmodules.vtkCommonDataModel import vtkPolyData
        from vtkmodules.vtkFiltersSources import vtkCubeSource
        from vtkmodules.vtkRenderingCore import vtkActor, vtkGlyph3DMapper
        import vtkmodules.vtkRenderingOpenGL2  # noqa: F401  (the mapper's implementation)

        self.data, self.cube, self.mapper = vtkPolyData(), vtkCubeSource(), vtkGlyph3DMapper()
        self.mapper.SetSourceConnection(self.cube.GetOutputPort())
        self.mapper.SetInputData(self.data)
        self.mapper.SetScaleFactor(width_m)
        self.actor = vtkActor()
        self.actor.SetMapper(self.mapper)

    def set_points(self, xyz):
        from vtkmodules.util.numpy_support import numpy_to_vtk
        from vtkmodules.vtkCommonCore import vtkPoints

        points = vtkPoints()
        points.SetData(numpy_to_vtk(xyz))
        self.data.SetPoints(points)
        self.mapper.Update()


def two_clouds(n, seed=7):
    """Two different n x 3 float64 clouds: consecutive frames never repeat one."""
    rng = np.random.default_rng(seed)
    return [rng.uniform(-0.5, 0.5, (n, 3)) for _ in range(2)]


def bench_pose():
    """Pose operations against the same operations done the best way without us: plain numpy with
    Rodrigues' formula, or numpy with transforms3d; each row names the faster of the two."""
    from transforms3d.axangles import axangle2mat, mat2axangle

    from pelmora import conversions
    from pelmora.pose import Pose

    a = Pose([0.1, 0.2, 0.3], [0.3, -0.2, 0.9])
    b = Pose([-0.4, 0.0, 1.1], [-1.2, 0.4, 0.1])

    def t3d_rotation(rot):
        angle = np.linalg.norm(rot)
        axis = rot / angle if angle > 1e-12 else np.array([0, 0, 1])
        return axangle2mat(axis, angle)

    def t3d_rotation_vector(mat):
        axis, angle = mat2axangle(np.array(mat))
        return angle * axis

    eye = np.eye(3)

    def numpy_rotation(rot):
        """Rodrigues' formula: R = I + sin(a) K + (1 - cos(a)) K^2, K the axis' cross matrix."""
        x, y, z = rot
        angle = math.sqrt(x * x + y * y + z * z)
        if angle <= 1e-12:
            return eye.copy()
        x, y, z = x / angle, y / angle, z / angle
        k = np.array([[0.0, -z, y], [z, 0.0, -x], [-y, x, 0.0]])
        return eye + math.sin(angle) * k + (1.0 - math.cos(angle)) * (k @ k)

    def numpy_rotation_vector(mat):
        """The inverse: the angle from the trace, the axis from the skew part (near a half turn,
        from the symmetric part)."""
        r = np.asarray(mat)
        angle = math.acos(max(-1.0, min(1.0, (r[0, 0] + r[1, 1] + r[2, 2] - 1.0) / 2.0)))
        if angle <= 1e-12:
            return np.zeros(3)
        if math.pi - angle < 1e-6:
            i = int(np.argmax(np.diag(r)))
            v = r[:, i] + eye[i]
            return v * (angle / np.linalg.norm(v))
        w = np.array([r[2, 1] - r[1, 2], r[0, 2] - r[2, 0], r[1, 0] - r[0, 1]])
        return w * (angle / (2.0 * math.sin(angle)))

    ta, ra = np.array([0.1, 0.2, 0.3]), np.array([0.3, -0.2, 0.9])
    tb, rb = np.array([-0.4, 0.0, 1.1]), np.array([-1.2, 0.4, 0.1])

    def composer(rotation, rotation_vector):
        def compose():
            Ra, Rb = rotation(ra), rotation(rb)
            return rotation_vector(Ra @ Rb), Ra @ tb + ta
        return compose

    def t3d_inverse():
        Rt = t3d_rotation(ra).T
        return t3d_rotation_vector(Rt), -Rt @ ta

    def numpy_inverse():
        # The inverse rotation is the negated rotation vector: no conversion back.
        return -ra, -(numpy_rotation(ra).T @ ta)

    def best(name, ours, numpy_way, t3d_way):
        t_ours, t_numpy, t_t3d = interleaved(ours, numpy_way, t3d_way)
        if t_numpy <= t_t3d:
            return (f"{name} vs plain numpy (Rodrigues)", t_ours, t_numpy)
        return (f"{name} vs numpy + transforms3d", t_ours, t_t3d)

    mat = a.rotation()
    rows = [
        best("Pose @ Pose", lambda: a @ b, composer(numpy_rotation, numpy_rotation_vector),
             composer(t3d_rotation, t3d_rotation_vector)),
        best("Pose.inverse()", a.inverse, numpy_inverse, t3d_inverse),
        best("Pose.rotation()", a.rotation, lambda: numpy_rotation(ra), lambda: t3d_rotation(ra)),
        best("Pose.setRotation(mat)", lambda: a.setRotation(mat),
             lambda: numpy_rotation_vector(mat), lambda: t3d_rotation_vector(mat)),
        compare("Pose(list, list) vs two np.array (unlike work: no rotation kept)",
                lambda: Pose([1.0, 2.0, 3.0], [0.1, 0.2, 0.3]),
                lambda: (np.array([1.0, 2.0, 3.0]), np.array([0.1, 0.2, 0.3]))),
        ("_pose3ToPb(pose)", per_call(lambda: conversions._pose3ToPb(a)), None),
    ]
    msg = conversions._pose3ToPb(a)
    rows.append(("_pbToPose3(msg)", per_call(lambda: conversions._pbToPose3(msg)), None))
    report("pose and conversions (reference: the faster of plain numpy with Rodrigues' formula "
           "and numpy + transforms3d, named in each row)", rows)


def bench_visual():
    """Placing elements and feeding point clouds, against the same work done with VTK from Python."""
    import math as m

    from vtkmodules.vtkCommonTransforms import vtkTransform
    from vtkmodules.vtkRenderingCore import vtkActor

    from pelmora import visual
    from pelmora.pose import Pose

    elements = [visual.VisualObstacle() for _ in range(1000)]
    actors = [vtkActor() for _ in range(1000)]
    rng = np.random.default_rng(3)
    # Two frames of 1000 different poses: (our Pose, position list, rotation vector list).
    frames = [[(Pose(list(p), list(r)), list(p), list(r))
               for p, r in zip(rng.uniform(-1, 1, (1000, 3)), rng.uniform(-2, 2, (1000, 3)))]
              for _ in range(2)]

    def set_pose_all(frame):
        for element, (pose, _, _) in zip(elements, frame):
            element.setPose(pose=pose)

    def ref_set_pose_all(frame):
        for actor, (_, position, (x, y, z)) in zip(actors, frame):
            angle = m.sqrt(x * x + y * y + z * z)
            transform = vtkTransform()
            transform.Translate(position)
            if angle > 0:
                transform.RotateWXYZ(m.degrees(angle), x / angle, y / angle, z / angle)
            actor.SetUserTransform(transform)

    rows = [compare("setPose x 1000 elements, 1000 different poses", set_pose_all,
                    ref_set_pose_all, inputs=frames)]

    cloud, glyphs = visual.VisualPointcloud(), GlyphCloud()
    for n in (10_000, 100_000, 300_000):
        clouds = two_clouds(n)
        lists = [list(c) for c in clouds]
        # setPoints takes a list: a script holding an array hands in list(array).
        rows.append(compare(f"setPoints(list(n x 3 array)), {n // 1000}k points",
                            lambda c: cloud.setPoints(pointcloud=list(c)), glyphs.set_points,
                            inputs=clouds))
        rows.append(compare(f"setPoints(list of {n // 1000}k arrays)",
                            lambda c: cloud.setPoints(pointcloud=c),
                            lambda c: glyphs.set_points(np.asarray(c)), inputs=lists))
    report("visual elements (reference: VTK from Python; clouds: numpy_to_vtk + "
           "vtkGlyph3DMapper)", rows)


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
    identity = Pose()
    for title, parents in [("arm + gripper", arm),
                           ("200-link tree", [None] + [(i - 1) // 3 for i in range(1, 200)])]:
        c = chain_of(parents)
        n = len(parents)
        q = np.linspace(-1, 1, c.dofs())
        moves = [q, q + 0.01]
        base = c._getBaseLink()

        def ours(values):
            c.setPositions(values)
            _Chain._updateVisualElementsRecursive(base, identity)

        def reference(values):
            c.setPositions(values)
            python_walk(base, identity)

        _, t_ours, t_ref = compare("", ours, reference, inputs=moves)
        rows.append((f"{title}: setPositions + walk ({n} links), moving", t_ours, t_ref))
        rows.append((f"{title}: per link", t_ours / n, t_ref / n))
    report("kinematic chains, joint values changing every call (reference: the same walk in "
           "Python over our bindings)", rows)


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

    # The scene moves every frame (its base pose alternates), so no placement is skipped.
    bases = [Pose(), Pose([0.01, 0, 0], [0, 0, 0.01])]
    rows = [
        compare("build 1000 obstacles", obstacles, bare_chains, rounds=7),
        compare(f"walk a scene of {len(nodes)} nodes, moving",
                lambda base: _Chain._updateVisualElementsRecursive(origin, base),
                lambda base: python_walk(origin, base), inputs=bases),
    ]
    # From here on the script holds the origin's child list: each walk compares it with the tree.
    origin.children()
    rows.append(compare(f"the same, the origin's child list ({len(origin.children())}) held",
                        lambda base: _Chain._updateVisualElementsRecursive(origin, base),
                        lambda base: python_walk(origin, base), inputs=bases))
    report("scene nodes (reference: bare chains built from Python messages; the walk in Python)",
           rows)


SECTIONS = [bench_pose, bench_visual, bench_dynamics, bench_scene]


def main():
    for section in SECTIONS:
        section()


if __name__ == "__main__":
    main()
