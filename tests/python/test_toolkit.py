"""The shared binding helpers, driven through the test-only _toolkit_probe extension."""

import gc
import errno
import logging
import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest
from google.protobuf import json_format, message

import _toolkit_probe as probe
from harlix.api import math_pb2, shape_pb2


class Text(str):
    pass


class Items(list):
    pass


@pytest.mark.parametrize("fn, arg, value, expected, given", [
    (probe.arg_str, "value", None, "str", "NoneType"),
    (probe.arg_str, "value", b"abc", "str", "bytes"),
    (probe.arg_str, "value", Text("a"), "str", "Text"),
    (probe.arg_int, "count", True, "int", "bool"),
    (probe.arg_int, "count", 1.0, "int", "float"),
    (probe.arg_int, "count", np.int64(1), "int", "numpy.int64"),
    (probe.arg_list, "items", (1,), "list", "tuple"),
    (probe.arg_list, "items", Items(), "list", "Items"),
    (probe.arg_tuple, "pair", [1, 2], "tuple", "list"),
    (probe.arg_optional_str, "value", 5, "str", "int"),
])
def test_exact_type_checks_name_argument_expected_and_given(fn, arg, value, expected, given):
    with pytest.raises(TypeError) as info:
        fn(value)
    assert str(info.value) == f"argument '{arg}' must be {expected}, not {given}"


def test_exact_types_pass():
    assert probe.arg_str("héllo") == "héllo"
    assert probe.arg_optional_str(None) is None
    assert probe.arg_int(2**40) == 2**40
    items = [1, 2]
    assert probe.arg_list(items) is items
    assert probe.arg_tuple((1,)) == (1,)
    assert probe.result_str("a") == "a" and probe.result_str(None) is None
    with pytest.raises(TypeError, match="return value must be str, not int"):
        probe.result_str(3)


def test_numbers_and_truth_values():
    assert probe.to_double(3) == 3.0 and probe.to_double(np.float32(0.5)) == 0.5
    with pytest.raises(TypeError):
        probe.to_double("1.0")
    assert [probe.to_bool(v) for v in (1, 0, [1], [], np.bool_(True), "x")] == [
        True, False, True, False, True, True]
    with pytest.raises(ValueError, match="embedded null byte"):
        probe.path_text("mesh\0.stl")


@pytest.mark.parametrize("kind, exc_type, args", [
    ("assert", AssertionError, ()),
    ("notimpl", NotImplementedError, ()),
    ("key", KeyError, ("robot 1",)),
    ("index", IndexError, ("robot 1",)),
    ("type", TypeError, ("robot 1",)),
    ("value", ValueError, ("robot 1",)),
    ("attribute", AttributeError, ("robot 1",)),
    ("recursion", RecursionError, ("robot 1",)),
    ("runtime", RuntimeError, ("robot 1",)),
    ("parse", json_format.ParseError, ("robot 1",)),
    ("decode", message.DecodeError, ("robot 1",)),
])
def test_core_errors_translate(kind, exc_type, args):
    with pytest.raises(exc_type) as info:
        probe.raise_core(kind, "robot 1")
    assert type(info.value) is exc_type
    assert info.value.args == args


@pytest.mark.parametrize("kind, exc_type, code", [
    ("noent", FileNotFoundError, errno.ENOENT),
    ("isdir", IsADirectoryError, errno.EISDIR),
])
def test_os_errors_translate_to_errno_subclass(kind, exc_type, code):
    with pytest.raises(exc_type) as info:
        probe.raise_core(kind, "/tmp/x.pmo")
    assert info.value.errno == code and info.value.filename == "/tmp/x.pmo"


def test_log_sink_uses_root_logger_without_configuring_it(caplog):
    root = logging.getLogger()
    handlers = list(root.handlers)
    with caplog.at_level(logging.DEBUG):
        probe.log_warning("Unknown behavior: '100%'")
        probe.log_debug("debug line")
    assert [(r.levelno, r.getMessage(), r.name) for r in caplog.records] == [
        (logging.WARNING, "Unknown behavior: '100%'", "root"),
        (logging.DEBUG, "debug line", "root")]
    assert root.handlers == handlers


def test_output_sink_uses_sys_stdout(capsys):
    probe.write_output("Link: 'a', parent: 'b'\n")
    assert capsys.readouterr().out == "Link: 'a', parent: 'b'\n"


def test_typed_message_caster():
    v = math_pb2.Vector3(x=1, y=2, z=3)
    back = probe.echo_vector3(v)
    assert back == v and back is not v and type(back) is math_pb2.Vector3
    p = probe.scaled_pose3(math_pb2.Pose3(position=math_pb2.Vector3(x=2)))
    assert p.position.x == 4 and p.HasField("orientation") is False
    with pytest.raises(TypeError, match="expected a harlix.api.Vector3 message, not harlix.api.Pose3"):
        probe.echo_vector3(math_pb2.Pose3())
    with pytest.raises(TypeError):
        probe.echo_vector3([1, 2, 3])


def test_empty_set_submessage_survives_caster():
    prim = shape_pb2.Primitive(box=shape_pb2.Box())
    assert probe.caster_roundtrip(prim).HasField("box")


def test_vtk_objects_cross_as_the_same_python_object():
    import vtkmodules.vtkRenderingCore as rc

    actor = probe.make_actor()
    assert isinstance(actor, rc.vtkActor)
    assert isinstance(actor.GetMapper(), rc.vtkPolyDataMapper)
    actor.SetVisibility(0)
    assert probe.actor_visibility(actor) == 0
    assert probe.actor_visibility(None) == -1
    python_made = rc.vtkActor()
    assert probe.actor_visibility(python_made) == 1
    with pytest.raises(TypeError):
        probe.actor_visibility(rc.vtkRenderer())


class Friendly(probe.Greeter):
    def greet(self):
        return "script"


def test_script_subclass_keeps_python_part_while_held():
    shelf = probe.Shelf()
    shelf.hold(Friendly())
    gc.collect()
    assert shelf.greet() == "script"
    shelf.release()


@pytest.mark.parametrize("setup", [
    "from pelmora.behavior import Behavior, OpenGripper\nBehavior.__init__(OpenGripper('g'), 'x')",
    "from pelmora.behavior import Behavior, SequenceRoutine\n"
    "class S(SequenceRoutine):\n    def __init__(self):\n        Behavior.__init__(self, 'x')\nS()",
    "from pelmora.visual import VisualElement, VisualCoordinate\n"
    "VisualElement.__init__(VisualCoordinate(), None)",
])
def test_base_init_on_a_bound_subclass_object_is_a_type_error(setup):
    script = "try:\n" + textwrap.indent(setup, "    ") + "\nexcept TypeError as e:\n    print(e)\n"
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, env=env,
                         timeout=120)
    assert out.returncode == 0, out.stderr[-2000:]
    assert "super().__init__()" in out.stdout



def test_kept_value_dropped_on_a_thread_without_the_lock():
    value = object()
    before = sys.getrefcount(value)
    probe.drop_kept_on_thread(value)
    assert sys.getrefcount(value) == before


# Nothing of the value or the callback refers back to the script's globals, which would make a
# cycle through the untracked keeper that keeps them all until the process ends.
_KEPT_AT_EXIT = (
    "import os, weakref, _toolkit_probe as probe\n"
    "value = type('Value', (), {{}})()\n"
    "{keep}\n"
    "seen = weakref.ref(value, eval('lambda ref: os.write(1, b\"released\")', {{'os': os}}))\n"
    "del value\n"
)


@pytest.mark.parametrize("keep, released", [
    # freed while the interpreter finalises, with the lock: the value goes with it
    ("keeper = probe.Keeper(value)", True),
    # held by a static destroyed after the interpreter ended: left alone, no crash
    ("probe.keep_until_exit(value)", False),
])
def test_kept_value_at_interpreter_exit(keep, released):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    out = subprocess.run([sys.executable, "-c", _KEPT_AT_EXIT.format(keep=keep)],
                         capture_output=True, text=True, env=env, timeout=120)
    assert out.returncode == 0, out.stderr[-2000:]
    assert ("released" in out.stdout) == released
