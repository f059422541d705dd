"""Objects of every bound class before their constructor ran (Cls.__new__(Cls)), and the pickle
protocols that reach them: a TypeError, never the interpreter's end."""

import os
import subprocess
import sys
import textwrap

import pytest

from conftest import PYTHON_TREE

MODULES = ["pose", "conversions", "material", "property", "behavior", "visual", "dynamics", "node",
           "shape", "task", "item", "effector", "robot", "camera", "workspace", "system",
           "project", "data", "viewer", "fiducial"]

# Runs in a child: a crash there fails the test instead of ending the test run.
PRELUDE = textwrap.dedent("""
    import copy, importlib, inspect, pickle, sys
    import numpy as np
    modules = [importlib.import_module("pelmora." + name) for name in {modules!r}]
    bound = []
    for module in modules:
        for name, cls in sorted(vars(module).items()):
            if (inspect.isclass(cls) and type(cls).__name__ == "pybind11_type"
                    and cls.__module__ == module.__name__ and cls not in bound):
                bound.append(cls)
    assert len(bound) > 40, len(bound)

    def refused(call, *args):
        try:
            call(*args)
        except TypeError as e:
            return "was not initialised; call its constructor" in str(e)
        except Exception:
            return False
        return False
""").format(modules=MODULES)


def run_child(body):
    child = PRELUDE + textwrap.dedent(body) + "\nprint('ok')\n"
    run = subprocess.run([sys.executable, "-c", child], capture_output=True, text=True,
                         timeout=300, env=dict(os.environ, PYTHONPATH=PYTHON_TREE))
    assert run.returncode == 0 and run.stdout.strip().endswith("ok"), (
        f"exit {run.returncode}\n{run.stdout[-2000:]}\n{run.stderr[-3000:]}")
    return run.stdout


def test_every_method_of_an_unconstructed_object_is_a_type_error():
    # Each zero-argument method and property of each class, on an object whose __init__ never
    # ran: the ones that reach the object's C++ part refuse, naming the class.
    out = run_child("""
        skipped = {"__init__", "__new__", "__setstate__", "__reduce_ex__", "__init_subclass__",
                   "__subclasshook__", "__class_getitem__"}
        reached = 0
        for cls in bound:
            if issubclass(cls, int):  # enumerations: their values are made by the class itself
                continue
            names = set()
            for klass in cls.__mro__:
                names.update(n for n, v in vars(klass).items()
                             if type(v).__name__ in ("instancemethod", "property")
                             and n not in skipped)
            for name in sorted(names):
                obj = cls.__new__(cls)
                attr = inspect.getattr_static(obj, name)
                call = (lambda: getattr(obj, name)) if isinstance(attr, property) \\
                    else (lambda: getattr(obj, name)())
                try:
                    call()
                except TypeError as e:
                    if "was not initialised; call its constructor" in str(e):
                        reached += 1
                except Exception:
                    pass
        print(reached)
        assert reached > 300, reached
    """)
    assert int(out.split()[0]) > 300


@pytest.mark.parametrize("use, name", [
    ("obj.position()", "Pose"),
    ("obj @ Pose()", "Pose"),
    ("Pose() @ obj", "Pose"),
    ("obj.inverse()", "Pose"),
    ("copy.copy(obj)", "Pose"),
    ("copy.deepcopy(obj)", "Pose"),
    ("pickle.dumps(obj, 2)", "Pose"),
    ("pickle.dumps(obj, 0)", "Pose"),
])
def test_an_unconstructed_pose_is_refused_through_every_protocol(use, name):
    run_child(f"""
        from pelmora.pose import Pose
        obj = Pose.__new__(Pose)
        try:
            {use}
        except TypeError as e:
            assert str(e) == "{name} object was not initialised; call its constructor", str(e)
        else:
            raise SystemExit("accepted")
    """)


def test_unconstructed_objects_as_arguments_are_refused():
    run_child("""
        from pelmora.node import Node
        from pelmora.workspace import Workspace
        from pelmora.project import Project
        from pelmora.item import CustomItem
        from pelmora.behavior import OpenGripper
        from pelmora.shape import Obstacle

        def project_with(workspace):
            project = Project()
            project.setWorkspace(workspace)  # any object is kept; its use refuses it
            return project

        cases = [
            lambda: Workspace().addItem(CustomItem.__new__(CustomItem)),
            lambda: str(project_with(Workspace.__new__(Workspace))),
            lambda: Project().addBehavior(OpenGripper.__new__(OpenGripper)),
            lambda: CustomItem("tray").addObstacle(Obstacle.__new__(Obstacle)),
            lambda: Node(name="a")._addChild(Node.__new__(Node), "a"),
        ]
        for i, case in enumerate(cases):
            assert refused(case), i
    """)


def test_pickle_protocols_below_2_give_what_2_gives_or_a_type_error():
    # Every class that makes an object without arguments: protocol 0 and 1, __reduce_ex__(0|1)
    # and __reduce__ on it, by pickle and copy, never end the interpreter.
    out = run_child("""
        made = 0
        for cls in bound:
            try:
                obj = cls()
            except Exception:
                continue
            made += 1
            try:
                two = pickle.dumps(obj, 2)
            except TypeError:
                two = None
            for protocol in (0, 1):
                if two is None:
                    try:
                        pickle.dumps(obj, protocol)
                    except TypeError:
                        pass
                    else:
                        raise SystemExit(f"{cls.__name__}: protocol {protocol} pickled")
                    # A class whose state holds a value that does not pickle still reduces
                    # (and copies) as protocol 2 does; one without state refuses both.
                    try:
                        reduced = obj.__reduce_ex__(protocol)
                    except TypeError:
                        reduced = None
                    if reduced is not None:
                        assert reduced[0] is obj.__reduce_ex__(2)[0], cls
                        assert type(copy.copy(obj)) is cls, cls
                else:
                    again = pickle.loads(pickle.dumps(obj, protocol))
                    assert type(again) is cls and pickle.dumps(again, 2) == two, cls
                    assert obj.__reduce_ex__(protocol)[0] is obj.__reduce_ex__(2)[0], cls
            try:
                obj.__reduce__()
            except TypeError:
                pass
        print(made)
    """)
    assert int(out.split()[0]) > 15


def test_the_common_base_class_is_not_instantiated():
    run_child("""
        from pelmora.pose import Pose
        base = Pose.__mro__[1]
        class Loose(base):
            pass
        for make in (lambda: base(), lambda: base.__new__(base), lambda: Loose(),
                     lambda: base(Pose())):
            try:
                make()
            except TypeError:
                pass
            else:
                raise SystemExit("made")
    """)
