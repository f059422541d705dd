"""Memory running out while VTK objects are built or drawn is a MemoryError, never an abort."""

import os
import subprocess
import sys
import textwrap

import pytest

from conftest import PYTHON_TREE

# Each case runs in its own interpreter under an address-space limit a little above what it uses
# once its cell is built; it prints "MemoryError" and then shows the interpreter still works.
PRELUDE = """
    import resource
    from pelmora.item import CustomItem
    from pelmora.project import Project
    from pelmora.shape import Box, Obstacle
    from pelmora.viewer import ImageViewer, WorkspaceViewer

    def cell(items):
        project = Project()
        for i in range(items):
            item = CustomItem(name=f"item {i}")
            item.addObstacle(obstacle=Obstacle(primitive=Box(0.1, 0.1, 0.1)))
            project.workspace().addItem(item=item)
        return project

    def limit(extra_mb):
        with open("/proc/self/status") as f:
            size = int(next(l for l in f if l.startswith("VmSize")).split()[1]) * 1024
        hard = resource.getrlimit(resource.RLIMIT_AS)[1]
        resource.setrlimit(resource.RLIMIT_AS, (size + (extra_mb << 20), hard))
        return hard
"""

CASES = {
    "obstacles built in a loop": """
        kept = []
        hard = limit(256)
        try:
            while True:
                kept.append(Obstacle(primitive=Box(0.1, 0.1, 0.1)))
        except MemoryError:
            # Where the limit falls depends on the build's layout: free some room to report in
            # (one at a time: deleting a slice allocates).
            for _ in range(min(100, len(kept))):
                kept.pop()
            print("MemoryError")
        resource.setrlimit(resource.RLIMIT_AS, (hard, hard))
        kept.append(Obstacle(primitive=Box(0.1, 0.1, 0.1)))
    """,
    # Every item's frame is a VTK axes actor of about 1.5 MB of address space.
    "a window for a large cell": """
        project = cell(1000)
        hard = limit(256)
        window = WorkspaceViewer()
        try:
            window.setProject(project)
        except MemoryError:
            print("MemoryError")
        resource.setrlimit(resource.RLIMIT_AS, (hard, hard))
        window.setProject(cell(2))
    """,
    # The OpenGL driver's context needs several hundred megabytes and crashes without them.
    "opening a window": """
        window = WorkspaceViewer()
        window.setProject(cell(2))
        hard = limit(128)
        try:
            window.init(offscreen=True)
        except MemoryError:
            print("MemoryError")
        resource.setrlimit(resource.RLIMIT_AS, (hard, hard))
        window.init(offscreen=True)
        window.render()
    """,
    "an image window's grid": """
        class Cameras:
            def workspace(self):
                return self
            def getCameras(self):
                return {f"camera {i}": None for i in range(1024)}
        project = Cameras()
        window = ImageViewer()
        hard = limit(64)
        try:
            window.setProject(project)
        except MemoryError:
            print("MemoryError")
        resource.setrlimit(resource.RLIMIT_AS, (hard, hard))
    """,
}


@pytest.mark.skipif(not os.path.exists("/usr/bin/xvfb-run"), reason="needs xvfb-run")
@pytest.mark.parametrize("case", CASES)
def test_running_out_of_memory_in_vtk_is_a_memory_error(case):
    script = ("import sys\nsys.path.insert(0, %r)\n" % PYTHON_TREE + textwrap.dedent(PRELUDE)
              + textwrap.dedent(CASES[case]) + "print('alive')\n")
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    child = subprocess.run(["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", sys.executable,
                            "-c", script], env=env, capture_output=True, text=True, timeout=300)
    assert child.returncode == 0, child.stderr[-3000:]
    assert child.stdout.split() == ["MemoryError", "alive"], child.stdout
