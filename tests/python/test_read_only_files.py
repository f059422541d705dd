"""Saves write where opening the file would: never over a file the user may not write, and into
the file itself where replacing it would change it for others or cannot be done. Each saver runs
as a user without root's override of file modes (the tests themselves run as root)."""

import os
import shutil
import subprocess
import sys
import tempfile
import textwrap

import pytest

from conftest import PYTHON_TREE

NOBODY = 65534

# Each saver writes `path` through the package; the child checks the refusal and the control.
SAVERS = {
    "project": ("cell.pmp", "from pelmora.project import Project\nProject().save(path)"),
    "data": ("run.pmd", "from pelmora.data import Data\nData().save(path)"),
    "model file": ("arm.pmo", "from pelmora.dynamics import _Chain\n_Chain().save(path)"),
    "screenshot": ("view.png", textwrap.dedent("""\
        from pelmora.viewer import WorkspaceViewer
        from pelmora.project import Project
        v = WorkspaceViewer(size=(32, 24))
        v.setProject(Project())
        try:
            v.init(offscreen=True)
        except RuntimeError:
            sys.exit(77)  # this user cannot reach the display
        v.screenshot(path)
        v.stop()""")),
}

CHILD = textwrap.dedent("""\
    import os, stat, sys
    sys.path.insert(0, {tree!r})
    if os.geteuid() == 0:
        os.setgid({nobody}); os.setgroups([]); os.setuid({nobody})
    folder, name, save = sys.argv[1], sys.argv[2], sys.argv[3]
    path = os.path.join(folder, name)

    def saved():
        exec(save, {{"path": path, "sys": sys}})

    with open(path, "w") as f:
        f.write("old")
    os.chmod(path, 0o444)
    try:
        saved()
    except PermissionError as e:
        assert e.filename == path, e.filename
    else:
        raise SystemExit("a read-only file was replaced")
    assert open(path).read() == "old"
    assert stat.S_IMODE(os.stat(path).st_mode) == 0o444
    assert os.listdir(folder) == [name], os.listdir(folder)
    # A writable file is still replaced, keeping its mode.
    os.chmod(path, 0o640)
    saved()
    assert open(path, "rb").read() != b"old"
    assert stat.S_IMODE(os.stat(path).st_mode) == 0o640
    # In a folder this user may not write, a writable file is saved into the file itself.
    with open(path, "w") as f:
        f.write("old")
    inode = os.stat(path).st_ino
    os.chmod(folder, 0o555)
    try:
        saved()
    finally:
        os.chmod(folder, 0o755)
    assert open(path, "rb").read() != b"old" and os.stat(path).st_ino == inode
    # A second name of the file sees what was saved: the file is not split.
    with open(path, "w") as f:
        f.write("old")
    other = os.path.join(folder, "other")
    os.link(path, other)
    saved()
    assert open(other, "rb").read() == open(path, "rb").read() != b"old"
    os.unlink(other)
    assert os.listdir(folder) == [name], os.listdir(folder)
    print("ok")
""")


@pytest.fixture
def folder():
    path = tempfile.mkdtemp(prefix="pelmora-read-only-")
    os.chmod(path, 0o755)
    if os.geteuid() == 0:
        os.chown(path, NOBODY, NOBODY)
    yield path
    shutil.rmtree(path)


@pytest.fixture
def environment():
    # The display's cookie file is root's own: hand the child a copy it may read.
    env = dict(os.environ)
    cookie = env.get("XAUTHORITY")
    if not cookie or os.geteuid() != 0 or not os.path.exists(cookie):
        yield env
        return
    keep = tempfile.mkdtemp(prefix="pelmora-xauth-")
    os.chmod(keep, 0o755)
    env["XAUTHORITY"] = os.path.join(keep, "cookie")
    shutil.copy(cookie, env["XAUTHORITY"])
    os.chown(env["XAUTHORITY"], NOBODY, NOBODY)
    yield env
    shutil.rmtree(keep)


@pytest.mark.parametrize("saver", list(SAVERS))
def test_save_writes_where_opening_the_file_would(saver, folder, environment):
    name, save = SAVERS[saver]
    if saver == "screenshot" and not os.environ.get("DISPLAY"):
        pytest.skip("needs an X display")
    child = CHILD.format(tree=PYTHON_TREE, nobody=NOBODY)
    run = subprocess.run([sys.executable, "-c", child, folder, name, save],
                         capture_output=True, text=True, timeout=120, env=environment)
    if run.returncode == 77:
        pytest.skip("the unprivileged user cannot reach the X display")
    assert run.returncode == 0 and run.stdout.strip() == "ok", run.stderr
