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
"""

import os
import statistics
import subprocess
import sys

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


if __name__ == "__main__":
    bench_devices()
