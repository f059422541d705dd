"""Times building the arm with its gripper and driving them from Python.

Run against a build tree:  PYTHONPATH=build/python /usr/bin/python3 bench/bench_devices.py
Rows: (operation, time per call, reference time, ratio reference/ours).
- cold process: the first arm+gripper of a fresh process (modules already imported), median of
  several processes; cold caches: the model and mesh caches emptied first; warm: a further
  arm+gripper in the same process. Releasing what a call built is timed with it, on both sides.
  Reference for all three: Python's json_format merely parsing the two model files (less work
  than ours: nothing is built; the rows say so).
- drive: one setPositions of the arm, one opening of the gripper and one walk placing both, the
  values changing every call; reference: the same walk written in Python over the bindings.
- kept: arm+gripper pairs built one after another and all kept alive, as a cell keeps its
  devices; time and heap in use per pair. Reference: a plain VTK script reading the same model
  files (json, parsed once and kept, as the core keeps them) and building the same actors: one
  mapper each, surfaces on meshes read once by vtkSTLReader and shared, each obstacle from its own
  shape source, material, colour, visibility and placement set. Ours builds a hidden obstacle's
  actor when it is first shown or asked for; the second pair of rows hands every surface and
  obstacle actor out, as a window adding them does, so both sides then hold the same actors.
"""

import ctypes
import gc
import json
import math
import os
import statistics
import subprocess
import sys
import time

_HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, _HERE)

from bench_loading import parse_both, probe  # noqa: E402
from bench_python import interleaved, python_walk, report  # noqa: E402

import numpy as np  # noqa: E402

_COLD = r"""
import time
from pelmora.effector import RobotiqGripper2F85
from pelmora.robot import KinovaGen3Robot7d
start = time.perf_counter()
arm = KinovaGen3Robot7d(name="arm")
arm.setEffector(effector=RobotiqGripper2F85())
print(time.perf_counter() - start)
"""


def cold_build(processes=5):
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    times = []
    for _ in range(processes):
        out = subprocess.run([sys.executable, "-c", _COLD], env=env, check=True,
                             capture_output=True, text=True).stdout
        times.append(float(out.strip().splitlines()[-1]))
    return statistics.median(times)


def bench_devices():
    from pelmora.dynamics import _Chain
    from pelmora.effector import RobotiqGripper2F85
    from pelmora.pose import Pose
    from pelmora.robot import KinovaGen3Robot7d

    def build():
        arm = KinovaGen3Robot7d(name="arm")
        arm.setEffector(effector=RobotiqGripper2F85())
        return arm

    def cold_caches():
        probe.clear_caches()
        return build()

    build()
    cold_process = cold_build()
    t_cold, t_parse_cold = interleaved(cold_caches, parse_both, rounds=9)
    t_warm, t_parse = interleaved(build, parse_both, rounds=9)
    rows = [("arm+gripper, cold (first in a process; unlike work: reference only parses)",
             cold_process, t_parse),
            ("arm+gripper, cold caches (process warm; unlike work: reference only parses)",
             t_cold, t_parse_cold),
            ("arm+gripper, warm (a further one; unlike work: reference only parses)",
             t_warm, t_parse)]

    arm = build()
    gripper = arm.getEffector()
    base = arm._chain._getBaseLink()
    identity = Pose()
    q = np.linspace(-1.0, 1.0, 7)
    moves = [(q, 0.04), (q + 0.01, 0.03)]

    def ours(move):
        arm.setPositions(move[0])
        gripper.setPositions([move[1]])
        _Chain._updateVisualElementsRecursive(base, identity)

    def reference(move):
        arm.setPositions(move[0])
        gripper.setPositions([move[1]])
        python_walk(base, identity)

    t_ours, t_ref = interleaved(ours, reference, inputs=moves)
    rows.append(("setPositions + opening + walk (21 links), values changing", t_ours, t_ref))
    report("devices (reference: json_format parsing the two model files; the walk in Python "
           "over our bindings)", rows)


class PlainVtkDevices:
    """A script without pelmora showing the arm and gripper with VTK: what it keeps and builds."""

    def __init__(self, models):
        import vtk
        self.vtk = vtk
        self.models = models
        self.parsed = {}
        self.meshes = {}

    def model(self, path):
        if path not in self.parsed:
            with open(path, encoding="utf-8") as f:
                self.parsed[path] = json.load(f)
        return self.parsed[path]

    def mesh(self, name):
        from pelmora.constants import RESOURCE_PATH
        path = os.path.join(RESOURCE_PATH, name.replace("package://", ""))
        if path not in self.meshes:
            reader = self.vtk.vtkSTLReader()
            reader.SetFileName(path)
            reader.Update()
            self.meshes[path] = reader.GetOutput()
        return self.meshes[path]

    def place(self, actor, pose):
        p, o = pose.get("position", {}), pose.get("orientation", {})
        transform = self.vtk.vtkTransform()
        transform.Translate(p.get("x", 0.0), p.get("y", 0.0), p.get("z", 0.0))
        x, y, z = o.get("x", 0.0), o.get("y", 0.0), o.get("z", 0.0)
        angle = math.sqrt(x * x + y * y + z * z)
        if angle > 1e-12:
            transform.RotateWXYZ(math.degrees(angle), x / angle, y / angle, z / angle)
        actor.SetUserTransform(transform)

    def source(self, primitive):
        vtk = self.vtk
        if "box" in primitive:
            size = primitive["box"].get("size", {})
            source = vtk.vtkCubeSource()
            source.SetXLength(size.get("x", 0.0))
            source.SetYLength(size.get("y", 0.0))
            source.SetZLength(size.get("z", 0.0))
        elif "sphere" in primitive:
            source = vtk.vtkSphereSource()
            source.SetRadius(primitive["sphere"].get("radius", 0.0))
        elif "cylinder" in primitive:
            source = vtk.vtkCylinderSource()
            source.SetResolution(20)
            source.SetRadius(primitive["cylinder"].get("radius", 0.0))
            source.SetHeight(primitive["cylinder"].get("height", 0.0))
        else:
            source = vtk.vtkCapsuleSource()
            source.SetRadius(primitive["capsule"].get("radius", 0.0))
            source.SetCylinderLength(primitive["capsule"].get("height", 0.0))
        return source

    def build(self):
        vtk = self.vtk
        actors = []
        for path in self.models:
            for body in self.model(path)["bodies"]:
                for surface in body.get("surfaces", ()):
                    mapper = vtk.vtkPolyDataMapper()
                    mapper.SetInputData(self.mesh(surface["mesh"]["filename"]))
                    actor = vtk.vtkActor()
                    actor.SetMapper(mapper)
                    m = surface.get("material", {})
                    base, coat = m.get("baseRgb", {}), m.get("coatRgb", {})
                    prop = actor.GetProperty()
                    prop.SetInterpolationToPBR()
                    prop.SetColor(base.get("red", 0.0), base.get("green", 0.0), base.get("blue", 0.0))
                    prop.SetMetallic(m.get("metallicCoefficient", 0.0))
                    prop.SetRoughness(m.get("roughnessCoefficient", 0.0))
                    prop.SetCoatStrength(m.get("coatStrength", 0.0))
                    prop.SetCoatRoughness(m.get("coatRoughness", 0.0))
                    prop.SetCoatColor(coat.get("red", 0.0), coat.get("green", 0.0), coat.get("blue", 0.0))
                    prop.SetBaseIOR(m.get("baseIor", 0.0))
                    prop.SetCoatIOR(m.get("coatIor", 0.0))
                    self.place(actor, surface.get("pose", {}))
                    actors.append(actor)
                for obstacle in body.get("obstacles", ()):
                    source = self.source(obstacle["primitive"])
                    mapper = vtk.vtkPolyDataMapper()
                    mapper.SetInputConnection(source.GetOutputPort())
                    actor = vtk.vtkActor()
                    actor.SetMapper(mapper)
                    prop = actor.GetProperty()
                    prop.SetInterpolationToFlat()
                    prop.SetColor(1, 0, 0)
                    prop.SetOpacity(0.2)
                    actor.VisibilityOff()
                    self.place(actor, obstacle.get("pose", {}))
                    actors.append(actor)
        return actors


class _MallInfo2(ctypes.Structure):
    _fields_ = [(name, ctypes.c_size_t) for name in
                "arena ordblks smblks hblks hblkhd usmblks fsmblks uordblks fordblks keepcost".split()]


def heap_in_use():
    """Bytes of the C heap in use (malloc arenas and mapped blocks): every VTK and core object."""
    libc = ctypes.CDLL("libc.so.6")
    libc.mallinfo2.restype = _MallInfo2
    info = libc.mallinfo2()
    return info.uordblks + info.hblkhd


def kept_pairs(ours, reference, pairs=20, rounds=15):
    """Medians of (seconds, heap bytes) per pair for ours and the reference, each building pairs
    one after another and keeping them all; the sides alternate round by round, and what a round
    kept is released (untimed) before the next."""
    samples = [([], []), ([], [])]
    for r in range(rounds):
        order = [0, 1] if r % 2 == 0 else [1, 0]
        for side in order:
            build = (ours, reference)[side]
            gc.collect()
            gc.disable()
            try:
                before = heap_in_use()
                start = time.perf_counter()
                kept = [build() for _ in range(pairs)]
                elapsed = time.perf_counter() - start
                grown = heap_in_use() - before
            finally:
                gc.enable()
            del kept
            samples[side][0].append(elapsed / pairs)
            samples[side][1].append(grown / pairs)
    return [(statistics.median(t), statistics.median(m)) for t, m in samples]


def bench_kept():
    from pelmora.constants import RESOURCE_PATH
    from pelmora.effector import RobotiqGripper2F85
    from pelmora.robot import KinovaGen3Robot7d

    plain = PlainVtkDevices([os.path.join(RESOURCE_PATH, m)
                             for m in (KinovaGen3Robot7d.REL_PMO_FILENAME,
                                       RobotiqGripper2F85._REL_PMO_FILENAME)])

    def build():
        arm = KinovaGen3Robot7d(name="arm")
        arm.setEffector(effector=RobotiqGripper2F85())
        return arm

    def hand_out(link, actors):
        body = link.getBody()
        if body is not None:
            actors.extend(e._getActor() for e in body.getVisualElements())
        for child in link.children():
            hand_out(child, actors)

    def build_and_hand_out():
        arm = build()
        actors = []
        hand_out(arm._chain._getBaseLink(), actors)   # the gripper's links hang below the arm's
        return arm, actors

    build(), plain.build()   # models and meshes read once, as both sides keep them
    rows = []
    for name, ours in (("arm+gripper built, kept as a cell keeps them (hidden obstacles: actor "
                        "built when first shown or asked for)", build),
                       ("arm+gripper built, kept, every surface and obstacle actor handed out "
                        "(as a window adds them)", build_and_hand_out)):
        (t_ours, m_ours), (t_ref, m_ref) = kept_pairs(ours, plain.build)
        rows.append((name + ": time per pair", t_ours, t_ref))
        rows.append((name + ": heap in use per pair", m_ours, m_ref, "bytes"))
    report("devices kept alive (reference: a plain VTK script reading the same model files and "
           "building the same actors, a mapper each, surfaces on meshes read once, each obstacle "
           "from its own shape source)", rows)


if __name__ == "__main__":
    bench_devices()
    bench_kept()
