"""Project document and project file: text form, behaviours, save and load (whole or not at all)."""

import logging
import os

import pytest
from google.protobuf import json_format

from harlix.api import execution_pb2, item_pb2, project_pb2, workspace_pb2
from pelmora._version import __version__
from pelmora.behavior import (Behavior, CloseGripper, GotoJointPositions, InitializeController,
                              OpenGripper, RepeatRoutine, SequenceRoutine, StartRecordingData)
from pelmora.constants import PM_PROJECT_FILE_EXT
from pelmora.project import Project
from pelmora.system import System
from pelmora.workspace import Workspace

EMPTY = "Workspace\n  Robots\n  Items\n  Cameras\n  Fiducials\n  Task Regions\nBehaviors\n"


class SnapshotWorkspace(Workspace):
    """A workspace whose snapshot is a stored message; _setSnapshot is staged like the real one
    (a snapshot whose model names an item "bad" fails before anything changes)."""

    def __init__(self, snapshot=None):
        super().__init__()
        self.snapshot = snapshot or workspace_pb2.WorkspaceSnapshot()
        self.applied = []

    def _getSnapshot(self):
        out = workspace_pb2.WorkspaceSnapshot()
        out.CopyFrom(self.snapshot)
        return out

    def _setSnapshot(self, snapshot):
        if "bad" in snapshot.model.items:
            raise TypeError("Unsupported item: bad")
        self.snapshot = snapshot
        self.applied.append(snapshot)


def cell_snapshot():
    snapshot = workspace_pb2.WorkspaceSnapshot()
    snapshot.model.items["desk"].desk.SetInParent()
    return snapshot


def programme():
    loop = RepeatRoutine("loop", 3)
    inner = SequenceRoutine("pick")
    inner.addBehavior(OpenGripper("open", "arm", [0.0, 0.04]))
    inner.addBehavior(CloseGripper("close", "arm", "cube", [0.01]))
    loop.setBehavior(inner)
    return [InitializeController("init", "arm"),
            GotoJointPositions("home", "arm", [0.1, -2.0, 3.5], [1.0, 2.0, 3.0], [4.0, 5.0, 6e-9]),
            loop, StartRecordingData("record", "ünïcode \"run\"")]


class CellProject(Project):
    """A project that also keeps its script-made workspace object (its Python half)."""


@pytest.fixture
def project():
    p = CellProject()
    p.workspace_object = SnapshotWorkspace(cell_snapshot())  # keeps the Python half alive
    p.setWorkspace(p.workspace_object)
    for step in programme():
        p.addBehavior(step)
    return p


def path_in(tmp_path, name="cell" + PM_PROJECT_FILE_EXT):
    return str(tmp_path / name)


# ---- document ----------------------------------------------------------------------------------

def test_new_project_is_empty_and_keeps_its_parts():
    p = Project()
    assert str(p) == EMPTY and str(p).count("\n") == 7
    assert isinstance(p.workspace(), Workspace) and p.workspace() is p.workspace()
    assert isinstance(p.system(), System) and p.system() is p.system()
    assert len(p.behaviors()) == 0
    other = Workspace()
    p.setWorkspace(workspace=other)
    assert p.workspace() is other


def test_text_form_lists_behaviours_and_their_children(project):
    assert str(project) == EMPTY + (
        "  'init' (type=InitializeController)\n"
        "  'home' (type=GotoJointPositions)\n"
        "  'loop' (type=RepeatRoutine)\n"
        "    'pick' (type=SequenceRoutine)\n"
        "      'open' (type=OpenGripper)\n"
        "      'close' (type=CloseGripper)\n"
        "  'record' (type=StartRecordingData)\n")


def test_same_name_replaces_in_place_and_the_view_is_live():
    p = Project()
    p.setWorkspace(SnapshotWorkspace())  # the only reference: the project keeps it whole
    p.addBehavior(InitializeController("a", "arm"))
    p.addBehavior(InitializeController("b", "arm"))
    second = OpenGripper("a", "arm", [0.0])
    p.addBehavior(behavior=second)
    view = p.behaviors()
    assert list(view) == ["a", "b"] and view["a"] is second
    view["direct"] = StartRecordingData("named differently", "")
    assert str(p).endswith("  'a' (type=OpenGripper)\n  'b' (type=InitializeController)\n"
                           "  'named differently' (type=StartRecordingData)\n")
    assert set(p._getSnapshot().behaviors) == {"a", "b", "direct"}


@pytest.mark.parametrize("value, error", [(None, AttributeError), (object(), AttributeError),
                                          (42, AttributeError), (Workspace(), AttributeError)])
def test_add_behavior_needs_a_step(value, error):
    p = Project()
    with pytest.raises(error):
        p.addBehavior(value)
    assert len(p.behaviors()) == 0


def test_attributes_are_the_accessors_objects():
    p = Project()
    p.addBehavior(InitializeController("init", "arm"))
    assert p._workspace is p.workspace() and p._system is p.system()
    assert list(p._behaviors) == ["init"] and p._behaviors["init"] is p.behaviors()["init"]


class TitledWorkspace(Workspace):
    def __str__(self):
        return "  my cell\n"


def test_text_form_uses_the_workspace_s_own_text():
    p = Project()
    p.setWorkspace(TitledWorkspace())
    p.addBehavior(InitializeController("init", "arm"))
    assert str(p) == "Workspace\n  my cell\nBehaviors\n  'init' (type=InitializeController)\n"


@pytest.mark.parametrize("value", [42, "step", Workspace(), object()])
def test_view_keeps_a_non_step_and_the_text_form_fails_at_it(value):
    p = Project()
    p.behaviors()["x"] = value
    assert p.behaviors()["x"] is value
    with pytest.raises(AttributeError, match="_str"):
        str(p)


def test_set_workspace_takes_any_object_untested():
    p = Project()
    for value in (None, Project(), "ws"):
        p.setWorkspace(value)
        assert p.workspace() is value


def test_validate_warns_each_time(caplog):
    p = Project()
    with caplog.at_level(logging.WARNING):
        assert p.validate() is True
        assert p.validate() is True
    assert [r.getMessage() for r in caplog.records] == ["Project validation is not yet enabled"] * 2


# ---- file: round trips -------------------------------------------------------------------------

def test_save_and_load_round_trip(project, tmp_path):
    path = path_in(tmp_path)
    project.save(path)
    text = open(path, encoding="utf-8").read()
    parsed = json_format.Parse(text, project_pb2.ProjectSnapshot())
    assert parsed == project._getSnapshot()
    assert parsed.version == __version__

    loaded = Project()
    target = SnapshotWorkspace()
    loaded.setWorkspace(target)
    state = loaded.system()._getState()
    loaded.load(path)
    assert loaded.workspace() is target and target.snapshot == cell_snapshot()
    assert loaded.system()._getState() is state
    assert loaded._getSnapshot() == project._getSnapshot()
    # Map order is not kept by the file: steps come back sorted by key.
    assert list(loaded.behaviors()) == sorted(project.behaviors())
    for key, step in project.behaviors().items():
        assert type(loaded.behaviors()[key]) is type(step)
        assert loaded.behaviors()[key].name() == step.name()


def test_python_json_loads_and_our_json_loads_in_python(project, tmp_path):
    snapshot = project._getSnapshot()
    python_path = path_in(tmp_path, "python" + PM_PROJECT_FILE_EXT)
    with open(python_path, "w", encoding="utf-8") as f:
        f.write(json_format.MessageToJson(snapshot))
    loaded = Project()
    loaded.setWorkspace(SnapshotWorkspace())
    loaded.load(python_path)
    assert loaded._getSnapshot() == snapshot

    ours = path_in(tmp_path)
    project.save(ours)
    with open(ours, encoding="utf-8") as f:
        assert json_format.Parse(f.read(), project_pb2.ProjectSnapshot()) == snapshot


def test_key_differing_from_step_name_and_other_version(tmp_path):
    snapshot = project_pb2.ProjectSnapshot(version="0.0.1-other")
    snapshot.behaviors["key"].CopyFrom(
        execution_pb2.Behavior(name="step", initialize_controller=execution_pb2.InitializeController(robot="arm")))
    path = path_in(tmp_path)
    with open(path, "w") as f:
        f.write(json_format.MessageToJson(snapshot))
    p = Project()
    p.setWorkspace(SnapshotWorkspace())
    p.load(path)
    assert list(p.behaviors()) == ["key"] and p.behaviors()["key"].name() == "step"


def test_load_gives_a_new_behaviours_map(project, tmp_path):
    path = path_in(tmp_path)
    project.save(path)
    old_view = project.behaviors()
    old_view["extra"] = InitializeController("extra", "arm")
    project.load(path)
    assert "extra" in old_view and "extra" not in project.behaviors()


@pytest.mark.parametrize("name, folders", [
    ("bare" + PM_PROJECT_FILE_EXT, []),
    ("a/b/deep" + PM_PROJECT_FILE_EXT, ["a", "a/b"]),
    ("UPPER" + PM_PROJECT_FILE_EXT.upper(), []),
])
def test_save_names_and_folders(project, tmp_path, monkeypatch, name, folders):
    monkeypatch.chdir(tmp_path)
    project.save(name)
    assert os.path.isfile(name)
    for folder in folders:
        assert os.path.isdir(folder)
    assert sorted(os.listdir(".")) == sorted({name.split("/")[0]})
    Project.load(project, file=name)


def test_step_message_without_a_step_is_left_out(tmp_path, caplog):
    snapshot = project_pb2.ProjectSnapshot()
    snapshot.behaviors["empty"].name = "nothing set"
    snapshot.behaviors["good"].CopyFrom(
        execution_pb2.Behavior(name="good", initialize_perception=execution_pb2.InitializePerception()))
    path = path_in(tmp_path)
    with open(path, "w") as f:
        f.write(json_format.MessageToJson(snapshot))
    p = Project()
    p.setWorkspace(SnapshotWorkspace())
    with caplog.at_level(logging.WARNING):
        p.load(path)
    assert "Unknown behavior: 'nothing set'" in [r.getMessage() for r in caplog.records]
    assert list(p.behaviors()) == ["good"]
    assert str(p).endswith("Behaviors\n  'good' (type=InitializePerception)\n")
    p.save(path)


def test_none_stored_through_the_view_fails_the_text_and_the_save(project, tmp_path):
    project.behaviors()["hole"] = None
    with pytest.raises(AttributeError, match="_str"):
        str(project)
    with pytest.raises(TypeError):
        project.save(path_in(tmp_path))
    assert not os.path.exists(path_in(tmp_path))


# ---- file: failures leave files and projects as they were ----------------------------------------

class Unsupported(Behavior):
    pass


@pytest.mark.parametrize("spoil, error, text", [
    (lambda p: p.addBehavior(Behavior("plain")), TypeError, "Unsupported behavior"),
    (lambda p: p.addBehavior(Unsupported("mine")), TypeError, "Unsupported behavior '.*Unsupported'"),
    (lambda p: setattr(p.workspace_object, "_getSnapshot", lambda: 42), TypeError, "expected a"),
], ids=["plain Behavior", "script subclass", "workspace snapshot of another type"])
def test_failed_save_keeps_the_old_file(project, tmp_path, spoil, error, text):
    path = path_in(tmp_path)
    with open(path, "w") as f:
        f.write("old content")
    spoil(project)
    with pytest.raises(error, match=text):
        project.save(path)
    assert open(path).read() == "old content"
    assert os.listdir(tmp_path) == [os.path.basename(path)]


def test_save_with_wrong_ending_creates_nothing(project, tmp_path):
    with pytest.raises(AssertionError) as raised:
        project.save(str(tmp_path / "new" / "cell.json"))
    assert raised.value.args == ()
    assert os.listdir(tmp_path) == []


def test_save_over_a_folder_is_an_os_error(project, tmp_path):
    path = tmp_path / ("dir" + PM_PROJECT_FILE_EXT)
    path.mkdir()
    with pytest.raises(IsADirectoryError):
        project.save(str(path))


BAD_FILES = {
    "syntax": b"{ not json",
    "unknown member": b'{"version": "1", "colour": 3}',
    "wrong kind": b'{"behaviors": []}',
    "invalid utf-8": b'{"version": "\xff\xfe"}',
    "duplicate member": b'{"version": "1", "behaviors": {}, "version": "2"}',
    "duplicate escaped member": b'{"behaviors": {"a": {"name": "a", "n\\u0061me": "b"}}}',
    "failing workspace": json_format.MessageToJson(project_pb2.ProjectSnapshot(
        workspace=workspace_pb2.WorkspaceSnapshot(
            model=workspace_pb2.WorkspaceModel(items={"bad": item_pb2.ItemModel()})),
        behaviors={"x": execution_pb2.Behavior(
            name="x", shutdown_controller=execution_pb2.ShutdownController())})).encode(),
}


@pytest.mark.parametrize("name, content, error", [
    ("missing" + PM_PROJECT_FILE_EXT, None, AssertionError),
    ("cell.txt", b"{}", AssertionError),
    ("missing.txt", None, AssertionError),
] + [("bad" + PM_PROJECT_FILE_EXT, content, json_format.ParseError)
     for key, content in BAD_FILES.items() if key != "failing workspace"] + [
    ("bad" + PM_PROJECT_FILE_EXT, BAD_FILES["failing workspace"], TypeError),
], ids=["missing", "wrong ending", "missing, wrong ending"] + list(BAD_FILES))
def test_failed_load_leaves_the_project_unchanged(project, tmp_path, name, content, error):
    path = tmp_path / name
    if content is not None:
        path.write_bytes(content)
    before_text, before_snapshot = str(project), project._getSnapshot()
    view = project.behaviors()
    with pytest.raises(error):
        project.load(str(path))
    assert str(project) == before_text and project._getSnapshot() == before_snapshot
    assert project.behaviors() == view and project.workspace_object.applied == []


@pytest.mark.parametrize("call", ["save", "load"])
@pytest.mark.parametrize("file", [None, b"x.pmp", 3, ["x.pmp"]])
def test_file_must_be_text(call, file):
    with pytest.raises(TypeError, match="argument 'file' must be str"):
        getattr(Project(), call)(file)


# ---- a whole cell through the workspace's own snapshot ---------------------------------------------

def full_cell_project():
    from pelmora.camera import RealsenseD435i
    from pelmora.effector import RobotiqGripper2F85
    from pelmora.item import Desk
    from pelmora.pose import Pose
    from pelmora.robot import KinovaGen3Robot7d
    from pelmora.task import TaskRegion

    p = Project()
    ws = p.workspace()
    arm = KinovaGen3Robot7d(name="arm")
    # The workspace model rebuilds a gripper under its default name.
    arm.setEffector(RobotiqGripper2F85())
    arm.setBasePose(Pose([0.5, 0.0, 0.8], [0, 0, 0.3]))
    arm.setPositions([0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7])
    ws.addItem(arm)
    ws.addItem(Desk(name="desk"))
    camera = RealsenseD435i(name="cam")
    camera.setBasePose(Pose([0.0, 1.0, 1.6], [0.3, 0.0, 0.0]))
    ws.addItem(camera)
    ws.addItem(TaskRegion(name="pick", pose=Pose([0.6, 0.3, 0.9], [0, 0, 0]),
                          min_position=[-0.1, -0.1, 0.0], max_position=[0.1, 0.1, 0.2]))
    # Inserted in key order: a load gives the steps back in key order.
    for step in sorted(programme(), key=lambda s: s.name()):
        p.addBehavior(step)
    return p


def test_full_cell_round_trip(tmp_path):
    p = full_cell_project()
    path = path_in(tmp_path)
    p.save(path)
    with open(path, encoding="utf-8") as f:
        assert json_format.Parse(f.read(), project_pb2.ProjectSnapshot()) == p._getSnapshot()
    q = Project()
    workspace = q.workspace()
    q.load(path)
    assert q.workspace() is workspace
    assert str(q) == str(p) and "(type=RobotiqGripper2F85)" in str(q)
    assert q._getSnapshot() == p._getSnapshot()


def test_full_cell_load_failing_in_the_workspace_changes_nothing(tmp_path):
    p = full_cell_project()
    snapshot = p._getSnapshot()
    snapshot.workspace.model.items["zz broken"].CopyFrom(item_pb2.ItemModel())
    snapshot.behaviors["new"].CopyFrom(execution_pb2.Behavior(
        name="new", shutdown_controller=execution_pb2.ShutdownController()))
    path = path_in(tmp_path)
    with open(path, "w", encoding="utf-8") as f:
        f.write(json_format.MessageToJson(snapshot))
    q = full_cell_project()
    before_text, before = str(q), q._getSnapshot()
    with pytest.raises(TypeError, match="^Unsupported item: zz broken$"):
        q.load(path)
    assert str(q) == before_text and q._getSnapshot() == before


def test_full_cell_save_of_an_unsupported_object_keeps_the_old_file(tmp_path):
    from pelmora.item import Desk

    class MyDesk(Desk):
        pass

    p = full_cell_project()
    path = path_in(tmp_path)
    p.save(path)
    before = open(path, "rb").read()
    p.workspace().addItem(MyDesk(name="mine"))
    with pytest.raises(TypeError, match="Unsupported item: mine"):
        p.save(path)
    assert open(path, "rb").read() == before
    assert os.listdir(tmp_path) == [os.path.basename(path)]
