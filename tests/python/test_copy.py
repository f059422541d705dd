"""copy.copy, copy.deepcopy and pickle, as plain Python objects have them: a copy is a new object
of the same class whose attributes are the same objects; a deep copy copies them through the
memo; pickle round-trips where every attribute value pickles."""

import copy
import os
import pickle
import subprocess
import sys
import textwrap

import numpy as np
import pytest

from harlix.api import data_pb2, system_pb2
from pelmora.behavior import Behavior, GotoJointPositions, RepeatRoutine
from pelmora.data import Data
from pelmora.item import CustomItem
from pelmora.project import Project
from pelmora.workspace import Workspace
from pelmora.property import WithProperties
from pelmora.system import System
from pelmora.viewer import ImageViewer, WorkspaceViewer

from conftest import PYTHON_TREE


def live_state():
    state = system_pb2.SystemState()
    state.perception.images.add().point_cloud_32.points.add(x=1.0, y=2.0, z=3.0)
    return state


def records():
    held = data_pb2.DataRecords()
    held.records.add(start_timestamp_ns=5, description="run")
    return held


def system_with_state():
    system = System()
    system._setState(live_state())
    return system


def data_with_records():
    data = Data()
    data._setRecords(records())
    return data


def project_with_behavior():
    project = Project()
    project.addBehavior(Behavior("start"))
    return project


def workspace_with_item():
    workspace = Workspace()
    workspace.addItem(CustomItem("tray"))
    return workspace


def motion_step():
    return GotoJointPositions("reach", "arm", [0.5], [1.0], [2.0])


def routine_with_child():
    routine = RepeatRoutine("loop", 3)
    routine.setBehavior(motion_step())
    return routine


class Named(WithProperties):
    def __init__(self, name):
        super().__init__(name)
        self.notes = ["kept"]


class Live(System):
    pass


def live_subclass():
    system = Live()
    system._setState(live_state())
    system.owner = system  # a cycle through the instance dictionary
    return system


# maker, what a copy shares (a deep copy, where one is made, gives equal values, new where
# mutable), and whether a deep copy and pickle succeed (else a value of the state refuses them).
ROWS = [
    ("WithProperties", lambda: WithProperties("cell"), lambda o: [o._name], True),
    ("script subclass", lambda: Named("cell"), lambda o: [o._name, o.notes], True),
    ("System", system_with_state, lambda o: [o._state], True),
    ("System subclass, cycle", live_subclass, lambda o: [o._state], True),
    ("Data", data_with_records, lambda o: [o._data_records], True),
    ("step", motion_step,
     lambda o: [o._name, o._behaviors(), o._robot, o._positions, o._joint_velocity_limits,
                o._joint_acceleration_limits], True),
    ("routine", routine_with_child, lambda o: [o._name, o._behaviors(), o._repetitions], True),
    ("Project", project_with_behavior,
     lambda o: [o._system, o._workspace, o._behaviors, o.system(), o.behaviors()], False),
    ("Workspace", workspace_with_item,
     lambda o: [o._getOriginLink(), o.getRobots(), o.getItems(), o.getCameras(),
                o.getFiducials(), o.getTaskRegions()], False),
    pytest.param("WorkspaceViewer", lambda: WorkspaceViewer(size=(40, 30), trajectory=True),
                 lambda o: [o._size, o._ren, o._cam, o._window, o._interactor, o._project,
                            o._actors, o._trajectory, o._pointcloud], False,
                 marks=pytest.mark.render),
    pytest.param("ImageViewer", lambda: ImageViewer(size=(40, 30)),
                 lambda o: [o._size, o._project, o._renderers, o._image_data, o._actors,
                            o._window, o._interactor], False, marks=pytest.mark.render),
    pytest.param("ImageViewer sized at its grid build", lambda: ImageViewer(size=(40.0, 30)),
                 lambda o: [o._size], False, marks=pytest.mark.render),
]
IDS = [row.values[0] if hasattr(row, "values") else row[0] for row in ROWS]
MUTABLE = (list, dict, np.ndarray, system_pb2.SystemState, data_pb2.DataRecords)
DUPLICATES = [copy.deepcopy, lambda o: pickle.loads(pickle.dumps(o)),
              lambda o: pickle.loads(pickle.dumps(o, 0))]


@pytest.mark.parametrize("label, make, parts, deep", ROWS, ids=IDS)
def test_copy_shares_every_attribute(label, make, parts, deep):
    original = make()
    twin = copy.copy(original)
    assert type(twin) is type(original) and twin is not original
    for mine, theirs in zip(parts(twin), parts(original)):
        assert mine is theirs or (type(theirs) in (tuple, str, int) and mine == theirs)


@pytest.mark.parametrize("duplicate", DUPLICATES, ids=["deepcopy", "pickle", "pickle protocol 0"])
@pytest.mark.parametrize("label, make, parts, deep", ROWS, ids=IDS)
def test_deep_copy_and_pickle_separate_every_attribute(label, make, parts, deep, duplicate):
    original = make()
    if not deep:
        with pytest.raises(TypeError):
            duplicate(original)
        return
    twin = duplicate(original)
    assert type(twin) is type(original)
    for mine, theirs in zip(parts(twin), parts(original)):
        assert np.array_equal(mine, theirs) if isinstance(theirs, np.ndarray) else \
            [type(x) for x in mine] == [type(x) for x in theirs] if type(theirs) is list else \
            mine == theirs
        if isinstance(theirs, MUTABLE):
            assert mine is not theirs
    if hasattr(original, "owner"):
        assert twin.owner is twin


def test_copies_work_as_the_original():
    system = copy.deepcopy(system_with_state())
    assert [list(p) for p in system.pointcloud()] == [[1.0, 2.0, 3.0]]
    assert copy.copy(Named("tray")).name() == "tray"


def test_a_copied_container_and_its_original_share_their_content():
    project = project_with_behavior()
    twin = copy.copy(project)
    twin.addBehavior(Behavior("later"))
    assert list(project.behaviors()) == ["start", "later"] and "'later'" in str(project)
    workspace = workspace_with_item()
    other = copy.copy(workspace)
    other.addItem(CustomItem("bin"))
    assert list(workspace.getItems()) == ["tray", "bin"]
    assert set(workspace._getModel().items) == {"tray", "bin"}
    assert workspace.getItem("bin")._chain._getBaseLink().parent() is workspace._getOriginLink()


def test_a_value_that_does_not_pickle_fails_with_pickles_type_error():
    system = System()
    system._setState(lambda: None)
    assert copy.copy(system)._state is system._state
    with pytest.raises((TypeError, AttributeError, pickle.PicklingError)):
        pickle.dumps(system)


def test_bad_states_and_misuse_are_errors_never_a_crash():
    # In a child: a crash fails the test instead of ending the run.
    child = textwrap.dedent("""
        import copy
        from pelmora.dynamics import _Chain
        from pelmora.node import Node
        from pelmora.pose import Pose
        from pelmora.property import WithProperties
        from pelmora.system import System
        from pelmora.data import Data
        from pelmora.project import Project
        from pelmora.workspace import Workspace

        def restored(cls, state):
            made = cls.__new__(cls)
            made.__setstate__(state)
            return made

        cases = [
            lambda: WithProperties.__new__(WithProperties).__setstate__(5),
            lambda: WithProperties.__new__(WithProperties).__setstate__({1: 2}),
            lambda: System.__new__(System).__setstate__({"_state": 1, "extra": 2}),
            lambda: WithProperties("a").__setstate__({"_name": "b"}),
            lambda: Node.__new__(Node).__setstate__({"_name": "b"}),
            lambda: WithProperties.__setstate__(Node("n"), {"_name": "b"}),
            lambda: WithProperties.__setstate__(5, {}),
            lambda: Data.__getstate__(System()),
            lambda: copy.copy(Node("n")),
            lambda: copy.copy(System.__new__(System)),
            lambda: restored(Project, {"_system": 5}),
            lambda: restored(Project, {"_system": System.__new__(System)}),
            lambda: restored(Project, {"_workspace": None})._getSnapshot(),
            lambda: str(restored(Project, {"_behaviors": 5})),
            # Kept as any assigned attribute; the walk that reads it fails.
            lambda: _Chain._updateVisualElementsRecursive(
                link=restored(Workspace, {"_origin_link": None})._getOriginLink(),
                base_pose=Pose()),
            lambda: str(restored(Workspace, {"_items": 5})),
            lambda: restored(Workspace, {"_robots": {"r": 5}}).getRobot("r")._getState(),
        ]
        for i, case in enumerate(cases):
            try:
                case()
            except (TypeError, AttributeError):
                pass
            else:
                raise SystemExit(f"case {i} accepted")
        print("ok")
    """)
    run = subprocess.run([sys.executable, "-c", child], capture_output=True, text=True,
                         timeout=120, env=dict(os.environ, PYTHONPATH=PYTHON_TREE))
    assert run.returncode == 0 and run.stdout.strip() == "ok", run.stderr[-2000:]


@pytest.mark.render
def test_a_copied_window_draws_the_same_scene_and_outlives_nothing():
    from test_untested_arguments import run_in_child

    out = run_in_child("""
import copy, gc, os, tempfile
from pelmora.item import CustomItem
from pelmora.project import Project
from pelmora.viewer import ImageViewer, WorkspaceViewer

project = Project()
project.workspace().addItem(CustomItem("tray"))
viewer = WorkspaceViewer(size=(32, 24))
viewer.setProject(project)
viewer.init(offscreen=True)
twin = copy.copy(viewer)
twin.render()
assert twin._getRenderer() is viewer._getRenderer() and twin._project is project
twin.screenshot(os.path.join(tempfile.mkdtemp(), "twin.png"))
images = ImageViewer(size=(32, 24))
images.setProject(project)
images.init(offscreen=True)
other = copy.copy(images)
other.render()
del twin, other
gc.collect()
viewer.render()
images.render()
viewer.stop()
images.stop()
print("ok")
""")
    assert out.split() == ["ok"]
