"""Link frames are built when first needed; memory runs out as a MemoryError, not a crash."""

import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

from conftest import PYTHON_TREE
from harlix.api import dynamics_pb2 as d
from pelmora import visual
from pelmora.dynamics import _Chain, _Link
from pelmora.pose import Pose


def user_matrix(actor):
    m = actor.GetUserMatrix()
    return None if m is None else [[m.GetElement(i, j) for j in range(4)] for i in range(4)]


def axes_state(actor):
    return (actor.GetClassName(), actor.GetVisibility(), user_matrix(actor), actor.GetTotalLength(),
            actor.GetShaftType(), actor.GetAxisLabels(), actor.GetBounds())


A = Pose([1, 2, 3], [0.1, 0.2, 0.3])
B = Pose([-1, 0, 0.5], [0, 0, 1])
STEPS = {
    "place A": lambda e: e.setPose(A),
    "place B": lambda e: e.setPose(B),
    "hide": lambda e: e.show(False),
    "show": lambda e: e.show(True),
    "actor": lambda e: e._getActor(),
}


@pytest.mark.parametrize("steps", [
    [], ["place A"], ["place A", "place B"], ["hide"], ["hide", "place A"],
    ["place A", "hide", "place B", "show"], ["hide", "show", "hide"], ["place A", "actor", "place B"],
])
@pytest.mark.parametrize("kwargs", [{}, {"scale": 0.2, "thick": False}])
def test_a_frame_built_late_looks_like_one_built_at_once(steps, kwargs):
    late, early = visual.VisualCoordinate(**kwargs), visual.VisualCoordinate(**kwargs)
    early._getActor()
    for step in steps:
        STEPS[step](late)
        STEPS[step](early)
    assert late.visible() == early.visible() if hasattr(late, "visible") else True
    assert axes_state(late._getActor()) == axes_state(early._getActor())
    assert late._getActor() is late._getActor()


def test_chain_frames_keep_their_placement_until_shown():
    chain = _Chain()
    message = d.Chain(bodies=[d.Body(name="a"), d.Body(name="b")],
                      joints=[d.Joint(name="j", parent="a", child="b", dof=d.ROTARY_1DOF)])
    message.joints[0].axis.z = 1
    message.joints[0].pose.position.x = 0.5
    chain._setModel(message)
    chain.setPositions([0.3])
    link = chain._findLink("b")
    _Chain._updateVisualElementsRecursive(chain._getBaseLink(), Pose())
    chain.showCoordinates(True)
    expected = Pose([0.5, 0, 0], [0, 0, 0.3])
    got = np.array(user_matrix(link.getVisualCoordinate()._getActor()))
    np.testing.assert_allclose(got[:3, 3], expected.position(), atol=1e-12)
    np.testing.assert_allclose(got[:3, :3], expected.rotation(), atol=1e-12)
    assert link.getVisualCoordinate()._getActor().GetVisibility() == 1


MODEL_CHILD = textwrap.dedent("""
    import resource, sys
    from harlix.api import dynamics_pb2 as d
    from pelmora.dynamics import _Chain

    def model(n):
        m = d.Chain(bodies=[d.Body(name=f"b{i}") for i in range(n)])
        for i in range(1, n):
            m.joints.add(name=f"j{i}", parent=f"b{i - 1}", child=f"b{i}", dof=d.ROTARY_1DOF).axis.z = 1
        return m

    small, big = model(10), model(int(sys.argv[1]))
    chain = _Chain()
    chain._setModel(small)
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
""")


def run_child(bodies, action):
    env = dict(os.environ, PYTHONPATH=PYTHON_TREE)
    code = MODEL_CHILD + textwrap.dedent(action)
    return subprocess.run([sys.executable, "-c", code, str(bodies)], capture_output=True,
                          text=True, env=env, timeout=300)


def test_memory_of_a_two_thousand_body_model():
    child = run_child(2000, """
        chain._setModel(big)
        grown = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before
        print(grown / 2000)
    """)
    assert child.returncode == 0, child.stderr[-2000:]
    per_link_kb = float(child.stdout.split()[-1])
    # A frame actor alone is over 400 KB; what is left of a link is a few.
    assert per_link_kb < 40, per_link_kb


def test_running_out_of_memory_raises_and_keeps_the_chain():
    child = run_child(200000, """
        names = [link.name() for link in [chain._getBaseLink()]]
        with open("/proc/self/status") as f:
            size = int(next(l for l in f if l.startswith("VmSize")).split()[1]) * 1024
        hard = resource.getrlimit(resource.RLIMIT_AS)[1]
        resource.setrlimit(resource.RLIMIT_AS, (size + (96 << 20), hard))
        try:
            chain._setModel(big)
        except MemoryError:
            print("MemoryError")
        resource.setrlimit(resource.RLIMIT_AS, (hard, hard))
        print(chain._getModel() == small, chain.dofs(), chain._getBaseLink().name())
    """)
    assert child.returncode == 0, child.stderr[-2000:]
    assert child.stdout.split() == ["MemoryError", "True", "9", "b0"], child.stdout
