"""Test setup: run against the importable tree the build writes (build/python by default)."""

import os
import sys

import pytest

_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
_BUILD = os.environ.get("PELMORA_BUILD_DIR", os.path.join(_ROOT, "build"))
for _path in (os.path.join(_BUILD, "python"), os.path.join(_BUILD, "tests", "python")):
    if _path not in sys.path:
        sys.path.insert(0, _path)

BUILD_DIR = _BUILD
PYTHON_TREE = os.path.join(_BUILD, "python")


def pytest_collection_modifyitems(config, items):
    # Rendering needs an X display (VTK 9.1 on Debian draws through GLX only).
    if os.environ.get("DISPLAY"):
        return
    skip = pytest.mark.skip(reason="needs an X display: run under xvfb-run -a")
    for item in items:
        if "render" in item.keywords:
            item.add_marker(skip)


def pytest_configure(config):
    config.addinivalue_line("markers", "render: draws through VTK and needs an X display")
