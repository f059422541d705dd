"""copy.copy, copy.deepcopy and pickle, as plain Python objects have them: a copy is a new object
of the same class whose attributes are the same objects; a deep copy copies them through the
memo; pickle round-trips where every attribute value pickles."""

import copy
import os
import pickle
import subprocess
import sys
import textwrap

import pytest

from harlix.api import data_pb2, system_pb2
from pelmora.data import Data
from pelmora.property import WithProperties
from pelmora.system import System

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


# maker, the attributes a copy shares (and a deep copy copies, equal but not the same object).
ROWS = [
    ("WithProperties", lambda: WithProperties("cell"), ["_name"]),
    ("script subclass", lambda: Named("cell"), ["_name", "notes"]),
    ("System", system_with_state, ["_state"]),
    ("System subclass, cycle", live_subclass, ["_state"]),
    ("Data", data_with_records, ["_data_records"]),
]
IDS = [row[0] for row in ROWS]
MUTABLE = (list, system_pb2.SystemState, data_pb2.DataRecords)


@pytest.mark.parametrize("label, make, attributes", ROWS, ids=IDS)
def test_copy_shares_every_attribute(label, make, attributes):
    original = make()
    twin = copy.copy(original)
    assert type(twin) is type(original) and twin is not original
    for name in attributes:
        assert getattr(twin, name) is getattr(original, name), name


@pytest.mark.parametrize("duplicate", [copy.deepcopy, lambda o: pickle.loads(pickle.dumps(o)),
                                       lambda o: pickle.loads(pickle.dumps(o, 0))],
                         ids=["deepcopy", "pickle", "pickle protocol 0"])
@pytest.mark.parametrize("label, make, attributes", ROWS, ids=IDS)
def test_deep_copy_and_pickle_separate_every_attribute(label, make, attributes, duplicate):
    original = make()
    twin = duplicate(original)
    assert type(twin) is type(original)
    for name in attributes:
        mine, theirs = getattr(twin, name), getattr(original, name)
        assert mine == theirs, name
        if isinstance(theirs, MUTABLE):
            assert mine is not theirs, name
    if hasattr(original, "owner"):
        assert twin.owner is twin


def test_copies_work_as_the_original():
    system = copy.deepcopy(system_with_state())
    assert [list(p) for p in system.pointcloud()] == [[1.0, 2.0, 3.0]]
    assert copy.copy(Named("tray")).name() == "tray"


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
        from pelmora.node import Node
        from pelmora.property import WithProperties
        from pelmora.system import System
        from pelmora.data import Data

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
