"""The whole-cell demo runs end to end and leaves what it says it leaves."""

import os
import subprocess
import sys

import pytest
from PIL import Image

from conftest import PYTHON_TREE

DEMO = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                    "examples", "demo.py")


@pytest.mark.render
def test_demo_builds_the_cell_round_trips_and_writes_its_files(tmp_path):
    env = dict(os.environ, PYTHONPATH=PYTHON_TREE)
    run = subprocess.run([sys.executable, DEMO, str(tmp_path)], capture_output=True, text=True,
                         env=env, timeout=300)
    assert run.returncode == 0, run.stderr[-3000:]
    out = run.stdout
    assert "loaded back: the same cell and programme" in out
    for table, rows in [("summary", 2), ("events", 8), ("status", 8), ("controller", 840)]:
        assert f"{table}: {rows} rows" in out
    assert "CODE_DEADLINE_EXCEEDED" in out  # the second run's outcome reaches the summary
    for name, size in [("workspace.png", (800, 600)), ("images.png", (640, 240))]:
        with Image.open(tmp_path / name) as picture:
            assert picture.size == size
            # Something was drawn: not one flat colour.
            assert len(picture.convert("RGB").getcolors(maxcolors=1 << 20) or range(2)) > 1
    assert (tmp_path / "cell.pmp").stat().st_size > 0
    assert (tmp_path / "run.pmd").stat().st_size > 0
