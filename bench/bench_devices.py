"""Times building the arm with its gripper and driving them from Python.

Run against a build tree:  PYTHONPATH=build/python /usr/bin/python3 bench/bench_devices.py
Rows: (operation, time per call, reference time, ratio reference/ours).
- cold process: the first arm+gripper of a fresh process (modules already imported), best of
  several processes; cold caches: the model and mesh caches emptied first; warm: a further
  arm+gripper in the same process. Each built object is released outside the timed part.
  Reference for all three: Python's json_format merely parsing the two model files.
- drive: one setPositions of the arm, one opening of the gripper and one walk placing both;
  reference: the same walk written in Python over the bindings.
"""

import os
import subprocess
import sys

_HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, _HERE)

from bench_loading import best, parse_both, probe  # noqa: E402
from bench_python import per_call, python_walk, report  # noqa: E402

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
    return min(times)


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
    t_parse = best(parse_both)
    rows = [("arm+gripper, cold (first in a process)", cold_build(), t_parse),
            ("arm+gripper, cold caches (process warm)", best(cold_caches), t_parse),
            ("arm+gripper, warm (a further one)", best(build), t_parse)]

    arm = build()
    gripper = arm.getEffector()
    base = arm._chain._getBaseLink()
    q = np.linspace(-1.0, 1.0, 7)

    def ours():
        arm.setPositions(q)
        gripper.setPositions([0.04])
        _Chain._updateVisualElementsRecursive(base, Pose())

    def reference():
        arm.setPositions(q)
        gripper.setPositions([0.04])
        python_walk(base, Pose())

    rows.append(("setPositions + opening + walk (21 links)", per_call(ours), per_call(reference)))
    report("devices (reference: json_format parsing the two model files; the walk in Python)",
           rows)


if __name__ == "__main__":
    bench_devices()
