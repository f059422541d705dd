"""The whole-cell demo, run as a user runs it: in its own interpreter, into a temporary folder."""

import os
import subprocess
import sys

import numpy as np
import pytest
from PIL import Image

from conftest import PYTHON_TREE

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DEMO = os.path.join(REPO, "examples", "demo.py")
FRAMES = 3


def run_demo(out, display):
    env = dict(os.environ, PYTHONPATH=PYTHON_TREE)
    if not display:
        env.pop("DISPLAY", None)
    command = [sys.executable, DEMO, "--output", str(out), "--frames", str(FRAMES),
               "--size", "320", "240"]
    # From another folder: the demo finds its table and mesh next to itself.
    return subprocess.run(command, env=env, cwd=str(out), capture_output=True, text=True,
                          timeout=300)


def check_files(folder):
    """The saved project and data file load back with what the demo put in them."""
    from pelmora.data import Data
    from pelmora.project import Project

    project = Project()
    project.load(str(folder / "cell.pmp"))
    ws = project.workspace()
    assert sorted(ws.getItems()) == ["bin", "desk", "feeder", "tray"]
    assert list(ws.getRobots()) == ["arm"] and ws.getRobot("arm").getEffector() is not None
    assert list(ws.getCameras()) == ["camera"] and list(ws.getFiducials()) == ["marker"]
    assert list(project.behaviors()) == ["main"]
    data = Data()
    data.load(str(folder / "run.pmd"))
    assert set(data.controller()["signal"]) == {"reference", "feedback"}


@pytest.mark.parametrize("display", [
    pytest.param(True, marks=pytest.mark.render),
    False,
])
def test_demo_runs_end_to_end(tmp_path, display):
    result = run_demo(tmp_path, display)
    assert result.returncode == 0, result.stderr
    out = result.stdout
    assert "loaded it back: the same devices, items and programme" in out
    assert f"a tool trajectory of {FRAMES} points" in out
    for title, rows in (("summary", "1 row"), ("events", "5 rows"), ("status", "6 rows"),
                        ("controller", f"{FRAMES * 7 * 2} rows")):
        assert f"\n{title} ({rows}" in out
    check_files(tmp_path)
    files = sorted(os.listdir(tmp_path))
    if not display:
        assert "skipped: no X display" in out and files == ["cell.pmp", "run.pmd"]
        return
    assert files == ["cell.pmp", "images.png", "run.pmd", "workspace.png"]
    assert str(tmp_path / "workspace.png") in out
    cell = np.asarray(Image.open(tmp_path / "workspace.png"))
    assert cell.shape == (240, 320, 4)
    # Far more than the background gradient: the desk, the arm, the items were drawn.
    assert len(np.unique(cell[..., :3].reshape(-1, 3), axis=0)) > 500
    images = np.asarray(Image.open(tmp_path / "images.png")).astype(int)
    assert images.shape == (360, 960, 4)
    # Left cell: the colour picture (wood in its lower left corner, the blue tray top right);
    # right cell: the grey depth picture.
    wood, tray, depth = images[350, 10, :3], images[90, 320, :3], images[200, 700, :3]
    assert wood[0] > wood[2] + 40 and tray[2] > tray[0] + 80
    assert abs(depth[0] - depth[1]) < 6 and abs(depth[1] - depth[2]) < 6 and depth[0] > 60
