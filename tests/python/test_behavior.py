"""Task programmes: steps, routines, their text form and their step messages."""

import copy
import gc
import logging
import pickle

import numpy as np
import pytest
from google.protobuf import json_format

import _toolkit_probe as probe
import pelmora.constants
from harlix.api import execution_pb2, math_pb2, project_pb2
from pelmora import behavior as bh
from pelmora.project import Project
from pelmora.behavior import (Behavior, CalibrateCameraFromMarker, CloseGripper,
                              GenerateGraspCandidates, GenerateGraspPlacePairs,
                              GeneratePlaceCandidates, GotoJointPositions, GotoTaskRegion,
                              InitializeController, InitializePerception, OpenGripper,
                              RepeatRoutine, SequenceRoutine, ShutdownController,
                              ShutdownPerception, StartRecordingData, StopRecordingData)

# The sixteen step classes with the field of the step message each one writes, in reading order.
STEP_FIELDS = [
    (RepeatRoutine, "repeat_routine"),
    (SequenceRoutine, "sequence_routine"),
    (InitializePerception, "initialize_perception"),
    (ShutdownPerception, "shutdown_perception"),
    (CalibrateCameraFromMarker, "calibrate_camera_from_marker"),
    (GenerateGraspCandidates, "generate_grasp_candidates"),
    (GeneratePlaceCandidates, "generate_place_candidates"),
    (GenerateGraspPlacePairs, "generate_grasp_place_pairs"),
    (GotoJointPositions, "goto_joint_positions"),
    (GotoTaskRegion, "goto_task_region"),
    (InitializeController, "initialize_controller"),
    (ShutdownController, "shutdown_controller"),
    (OpenGripper, "open_gripper"),
    (CloseGripper, "close_gripper"),
    (StartRecordingData, "start_recording_data"),
    (StopRecordingData, "stop_recording_data"),
]
STEP_CLASSES = [cls for cls, _ in STEP_FIELDS]

PARAMETERS = {
    RepeatRoutine: ("_repetitions",),
    CalibrateCameraFromMarker: ("_camera", "_marker"),
    GotoJointPositions: ("_robot", "_positions", "_joint_velocity_limits",
                         "_joint_acceleration_limits"),
    GotoTaskRegion: ("_robot", "_item", "_task_region", "_joint_velocity_limits",
                     "_joint_acceleration_limits"),
    InitializeController: ("_robot",),
    OpenGripper: ("_robot", "_positions"),
    CloseGripper: ("_robot", "_item", "_positions"),
    StartRecordingData: ("_description",),
}


def tree(step):
    """Class, name, parameters and children of a step, recursively, for comparing trees."""
    values = []
    for attribute in PARAMETERS.get(type(step), ()):
        value = getattr(step, attribute)
        values.append(value.tolist() if isinstance(value, np.ndarray) else value)
    return (type(step), step.name(), values, [tree(child) for child in step._behaviors()])


def repeat(name, count, child):
    routine = RepeatRoutine(name, count)
    routine.setBehavior(child)
    return routine


def sequence(name, *children):
    routine = SequenceRoutine(name)
    for child in children:
        routine.addBehavior(child)
    return routine


def every_step():
    """One step of each kind, with its parameters set away from their defaults."""
    return [
        repeat("repeat", 3, ShutdownController("inner")),
        sequence("sequence", StopRecordingData("a"), repeat("r", -2, GenerateGraspCandidates("b"))),
        InitializePerception("init perception"),
        ShutdownPerception(""),
        CalibrateCameraFromMarker("calibrate", "camera", "marker"),
        GenerateGraspCandidates("grasps"),
        GeneratePlaceCandidates("places"),
        GenerateGraspPlacePairs("pairs"),
        GotoJointPositions("joints", "arm", [0.1, -2, 3.5], [1, 2, 3], [4, 5, 6e-9]),
        GotoTaskRegion("region", "arm", "desk", "pick", [1.5, 2], [3, 4]),
        InitializeController("controller", "arm"),
        ShutdownController("shutdown controller"),
        OpenGripper("open", "arm", [0.0, 0.04]),
        CloseGripper("close", "arm", "cube", [0.01]),
        StartRecordingData("start", "a run with ünïcode and \"quotes\""),
        StopRecordingData("stop"),
    ]


def programme():
    """Nested sequence and repeat routines holding every kind of step."""
    steps = every_step()
    inner = sequence("inner", steps[8], steps[12], steps[13])
    return sequence("programme", steps[2], steps[4], repeat("loop", 5, repeat("again", 0, inner)),
                    steps[0], steps[1], steps[3], steps[5], steps[6], steps[7], steps[9],
                    steps[10], steps[11], steps[14], steps[15])


# ---- module ------------------------------------------------------------------------------------

def test_module_names():
    import pelmora.conversions
    import pelmora.property

    assert bh.np is np and bh.logging is logging and bh.execution_pb2 is execution_pb2
    assert bh._vectorxToPb is pelmora.conversions._vectorxToPb
    assert bh._pbToVectorX is pelmora.conversions._pbToVectorX
    assert bh.WithProperties is pelmora.property.WithProperties
    public = [n for n in vars(pelmora.constants) if not n.startswith("_")]
    assert "LARGE_FLOAT" in public
    for name in public:
        assert getattr(bh, name) is getattr(pelmora.constants, name)
    assert Behavior.__bases__ == (pelmora.property.WithProperties,)
    for cls in STEP_CLASSES:
        assert cls.__bases__ == (Behavior,) and cls.__module__ == "pelmora.behavior"


# ---- text form ---------------------------------------------------------------------------------

def sample_tree():
    return sequence("seq", InitializeController("init"), repeat("loop", 1, OpenGripper("open")))


SAMPLE_LINES = ["'seq' (type=SequenceRoutine)", "'init' (type=InitializeController)",
                "'loop' (type=RepeatRoutine)", "'open' (type=OpenGripper)"]
SAMPLE_LEVELS = [0, 1, 1, 2]


def indented(depth):
    return "".join("  " * max(0, depth + level) + line + "\n"
                   for line, level in zip(SAMPLE_LINES, SAMPLE_LEVELS))


@pytest.mark.parametrize("step, depth, text", [
    (Behavior("x"), 0, "'x' (type=Behavior)\n"),
    (Behavior(""), 0, "'' (type=Behavior)\n"),
    (StartRecordingData("start"), 0, "'start' (type=StartRecordingData)\n"),
    (Behavior("it's"), 1, "  'it's' (type=Behavior)\n"),
    (sample_tree(), 0, indented(0)),
    (Behavior("x"), -3, "'x' (type=Behavior)\n"),
    (sample_tree(), -3, indented(-3)),
    (sample_tree(), 1, indented(1)),
    (sample_tree(), 2, indented(2)),
    (sample_tree(), -1, indented(-1)),
    (sequence("outer", sequence("mid", repeat("r", 2, sequence("deep", StopRecordingData("s"))))),
     0, "'outer' (type=SequenceRoutine)\n  'mid' (type=SequenceRoutine)\n"
        "    'r' (type=RepeatRoutine)\n      'deep' (type=SequenceRoutine)\n"
        "        's' (type=StopRecordingData)\n"),
])
def test_text_form(step, depth, text):
    assert step._str(depth) == text
    assert step._str(depth=depth) == text
    if depth == 0:
        assert str(step) == text


def test_step_listed_twice_and_plain_behavior_with_children():
    loop = repeat("loop", 1, OpenGripper("open"))
    parent = Behavior("parent")
    parent._addChild(loop)
    parent._addChild(loop)
    assert str(parent) == ("'parent' (type=Behavior)\n" +
                           "  'loop' (type=RepeatRoutine)\n    'open' (type=OpenGripper)\n" * 2)


@pytest.mark.parametrize("depth, given", [(True, "bool"), (1.0, "float"), (None, "NoneType"),
                                          ("1", "str")])
def test_text_form_depth_must_be_an_int(depth, given):
    with pytest.raises(TypeError, match=f"argument 'depth' must be int, not {given}"):
        Behavior("x")._str(depth)


def test_script_subclasses_print_their_own_class_and_text():
    class Wave(OpenGripper):
        pass

    class Custom(InitializePerception):
        def _str(self, depth):
            return "  " * depth + "<custom>\n" + super()._str(depth + 1)

    class Renamed(StopRecordingData):
        def type(self):
            return "Renamed!"

    custom = Custom("c")
    custom._addChild(Wave("w"))
    root = sequence("root", custom, Renamed("r"))
    assert str(Wave("w")) == "'w' (type=Wave)\n"
    assert str(root) == ("'root' (type=SequenceRoutine)\n"
                         "  <custom>\n"
                         "    'c' (type=Custom)\n"
                         "      'w' (type=Wave)\n"
                         "  'r' (type=Renamed!)\n")
    assert str(custom) == "<custom>\n  'c' (type=Custom)\n    'w' (type=Wave)\n"


@pytest.mark.parametrize("value", [5, None, 2.5, ("a", 1)], ids=repr)
def test_a_text_line_formats_what_a_script_s_name_type_and_str_return(value):
    class Named(StopRecordingData):
        def name(self):
            return value

    class Typed(StopRecordingData):
        def type(self):
            return value

    class Texted(StopRecordingData):
        def _str(self, depth):
            return value

    class Foreign:
        def _str(self, depth):
            return value

    shown = "{}".format(value)
    assert str(Named("n")) == "'%s' (type=Named)\n" % shown
    assert str(Typed("t")) == "'t' (type=%s)\n" % shown
    root = sequence("root", Named("n"), Texted("x"))
    root._addChild(Foreign())
    assert str(root) == "'root' (type=SequenceRoutine)\n  '%s' (type=Named)\n%s%s" % (
        shown, shown, shown)
    # Where the name goes into a message it must be text; the class is refused after it anyway.
    with pytest.raises(TypeError):
        Behavior._ToModel(Named("n"))


def test_text_form_of_a_none_child_fails_without_partial_text():
    root = sequence("root", StopRecordingData("ok"))
    root._behaviors()[0]._addChild(None)
    with pytest.raises(AttributeError, match="_str"):
        str(root)


class ScriptSequence(SequenceRoutine):
    pass


@pytest.mark.parametrize("cls, levels, held", [(SequenceRoutine, 20000, False),
                                               (ScriptSequence, 200000, False),
                                               (SequenceRoutine, 200000, True)],
                         ids=["ours", "script", "lists held"])
def test_deep_tree_prints_and_is_released_without_exhausting_the_stack(cls, levels, held):
    root = cls("0")
    tip = root
    for i in range(1, levels):
        child = cls(str(i))
        if held:  # each step's children are then the list it handed out
            tip._behaviors().append(child)
        else:
            tip.addBehavior(child)
        tip = child
    text = root._str(-levels)
    assert text.count("\n") == levels
    assert text.endswith(f"'{levels - 1}' (type={cls.__name__})\n")
    del root, tip, child
    gc.collect()


# ---- children ----------------------------------------------------------------------------------

def test_child_list_is_the_step_s_own_list_and_replaced_by_clear(tmp_path):
    seq = SequenceRoutine("seq")
    a, b = StopRecordingData("a"), OpenGripper("b")
    seq.addBehavior(a)
    children = seq._behaviors()
    assert type(children) is list and seq._behaviors() is children
    children.append(b)
    children.insert(0, b)
    del children[1]
    children[1:] = [a, a]
    assert seq._behaviors() is children and [c.name() for c in children] == ["b", "a", "a"]
    # What the list holds is what the step prints, writes, copies and saves.
    assert str(seq) == ("'seq' (type=SequenceRoutine)\n  'b' (type=OpenGripper)\n"
                        "  'a' (type=StopRecordingData)\n  'a' (type=StopRecordingData)\n")
    assert [entry.name for entry in seq._getModel().behaviors] == ["b", "a", "a"]
    assert copy.copy(seq)._behaviors() == children
    project = Project()
    project.addBehavior(seq)
    project.save(str(tmp_path / "p.pmp"))
    children.pop()
    loaded = Project()
    loaded.load(str(tmp_path / "p.pmp"))
    assert [c.name() for c in loaded.behaviors()["seq"]._behaviors()] == ["b", "a", "a"]
    assert len(Behavior._ToModel(seq).sequence_routine.behaviors) == 2
    # The routine's own adds go into the same list.
    seq.addBehavior(b)
    assert children[-1] is b and len(children) == 3
    repeat = RepeatRoutine("r", 2)
    repeat._behaviors().append(a)
    assert repeat._getModel().behavior.name == "a"
    seq._clearChildren()
    assert [c.name() for c in children] == ["b", "a", "b"]
    assert seq._behaviors() == [] and seq._behaviors() is not children
    assert seq._getModel() == execution_pb2.SequenceRoutine()


def outcome(action, children, index):
    """What an action on a child list gives: its result and the names left, or its error type."""
    try:
        result = action(children, index)
    except Exception as error:  # noqa: BLE001 - the error type is the outcome
        return type(error)
    return getattr(result, "name", lambda: result)(), [c.name() for c in children]


@pytest.mark.parametrize("action", [
    lambda children, i: children[i],
    lambda children, i: children.__setitem__(i, StopRecordingData("new")),
    lambda children, i: children.__delitem__(i),
    lambda children, i: children.insert(i, StopRecordingData("new")),
], ids=["get", "set", "delete", "insert"])
@pytest.mark.parametrize("index", [0, -2, 2, -3, True, np.int64(1), np.int32(-1), 2**70, -2**70,
                                   "0", 1.0], ids=repr)
def test_child_list_takes_indexes_as_a_list_does(action, index):
    seq = sequence("s", StopRecordingData("a"), StopRecordingData("b"))
    plain = [StopRecordingData("a"), StopRecordingData("b")]
    assert outcome(action, seq._behaviors(), index) == outcome(action, plain, index)


@pytest.mark.parametrize("add", [
    lambda s, v: s._addChild(v),
    lambda s, v: s._behaviors().append(v),
    lambda s, v: s.addBehavior(v),
])
def test_any_object_is_kept_as_a_child(add):
    seq = SequenceRoutine("seq")
    add(seq, 5)
    assert seq._behaviors() == [5] and seq._behaviors()[0] == 5
    # The text form and the message reach the entry where they use it.
    with pytest.raises(AttributeError, match="_str"):
        str(seq)
    # The step message is named by name() before the class is examined.
    with pytest.raises(AttributeError, match="name"):
        seq._getModel()


def test_routines_add_their_children():
    routine = RepeatRoutine("r")
    for value in (None, 0, ""):
        routine.setBehavior(value)
    assert routine._behaviors() == [] and routine._repetitions == 1
    first, second = StopRecordingData("a"), StopRecordingData("b")
    routine.setBehavior(first)
    routine.setBehavior(behavior=second)
    assert routine._behaviors() == [first, second]
    assert str(routine).count("\n") == 3

    seq = SequenceRoutine("s")
    seq.addBehavior(None)
    seq.addBehavior(behavior=first)
    assert seq._behaviors() == [first]


def test_subclass_held_only_as_a_child_keeps_its_python_part():
    class Tagged(OpenGripper):
        def __init__(self, name, tag):
            super().__init__(name)
            self.tag = tag

        def _str(self, depth):
            return "  " * depth + f"tagged {self.tag}\n"

    seq = SequenceRoutine("seq")
    seq.addBehavior(Tagged("t", "blue"))
    gc.collect()
    child = seq._behaviors()[0]
    assert type(child) is Tagged and child.tag == "blue"
    assert str(seq) == "'seq' (type=SequenceRoutine)\n  tagged blue\n"


# ---- initialisers ------------------------------------------------------------------------------

@pytest.mark.parametrize("make, error, text", [
    (lambda: Behavior(None), TypeError, "argument 'name' must be str, not NoneType"),
    (lambda: InitializePerception(b"x"), TypeError, "argument 'name' must be str, not bytes"),
    (lambda: InitializePerception(), TypeError, None),
    (lambda: SequenceRoutine(name=1.5), TypeError, "argument 'name' must be str, not float"),
    (lambda: StopRecordingData("s", "x"), TypeError, None),
    (lambda: InitializeController("i", "a", "b"), TypeError, None),
    (lambda: CalibrateCameraFromMarker("c", cam="x"), TypeError, None),
    (lambda: RepeatRoutine(5, True), TypeError, "argument 'name' must be str, not int"),
    (lambda: RepeatRoutine("r", True), TypeError, "argument 'repetitions' must be int, not bool"),
    (lambda: RepeatRoutine("r", 2.0), TypeError, "argument 'repetitions' must be int, not float"),
    (lambda: CalibrateCameraFromMarker("c", None), TypeError,
     "argument 'camera' must be str, not NoneType"),
    (lambda: CalibrateCameraFromMarker("c", "", 3), TypeError,
     "argument 'marker' must be str, not int"),
    (lambda: InitializeController("i", 1), TypeError, "argument 'robot' must be str, not int"),
    (lambda: StartRecordingData("s", description=[]), TypeError,
     "argument 'description' must be str, not list"),
    (lambda: GotoJointPositions("j", "arm", np.array([1.0])), TypeError,
     "argument 'positions' must be list, not numpy.ndarray"),
    (lambda: GotoJointPositions("j", "", [1], (1,)), TypeError,
     "argument 'joint_velocity_limits' must be list, not tuple"),
    # Kinds are checked, in argument order, before lengths.
    (lambda: GotoJointPositions("j", "", [1, 2], [1], None), TypeError,
     "argument 'joint_acceleration_limits' must be list, not NoneType"),
    (lambda: GotoJointPositions("j", "", [0] * 7, [0] * 7, [0] * 6), AssertionError, None),
    (lambda: GotoJointPositions("j", "", [0.5]), AssertionError, None),
    (lambda: GotoTaskRegion("t", "", 1), TypeError, "argument 'item' must be str, not int"),
    (lambda: GotoTaskRegion("t", "", "", None), TypeError,
     "argument 'task_region' must be str, not NoneType"),
    (lambda: GotoTaskRegion("t", joint_acceleration_limits=np.zeros(2)), TypeError,
     "argument 'joint_acceleration_limits' must be list, not numpy.ndarray"),
    (lambda: GotoTaskRegion("t", "", "", "", [1, 2], [1, 2, 3]), AssertionError, None),
    (lambda: OpenGripper("o", "", (0.1,)), TypeError,
     "argument 'positions' must be list, not tuple"),
    (lambda: CloseGripper("c", "", None), TypeError, "argument 'item' must be str, not NoneType"),
    (lambda: CloseGripper("c", "", "", np.zeros(2)), TypeError,
     "argument 'positions' must be list, not numpy.ndarray"),
])
def test_initialiser_errors(make, error, text):
    with pytest.raises(error) as caught:
        make()
    if text is not None:
        assert text in str(caught.value)
    if error is AssertionError:
        assert caught.value.args == ()


def test_initialiser_arguments_by_position_and_name():
    assert CalibrateCameraFromMarker("c", "cam")._camera == "cam"
    by_name = CalibrateCameraFromMarker("c", marker="m")
    assert (by_name._camera, by_name._marker) == ("", "m")
    assert RepeatRoutine(name="r", repetitions=-3)._repetitions == -3
    region = GotoTaskRegion("t", task_region="pick", joint_velocity_limits=[1],
                            joint_acceleration_limits=[2])
    assert region._task_region == "pick" and region._joint_velocity_limits.tolist() == [1.0]
    empty = GotoJointPositions("j")
    assert tree(empty)[2] == ["", [], [], []]


@pytest.mark.parametrize("cls, attribute, kept", [
    (GotoJointPositions, "_positions", "array"),
    (GotoJointPositions, "_joint_acceleration_limits", "array"),
    (GotoTaskRegion, "_joint_velocity_limits", "array"),
    (OpenGripper, "_positions", "list"),
    (CloseGripper, "_positions", "list"),
])
def test_vectors_are_held_and_written_at_each_message(cls, attribute, kept):
    field = attribute[1:]
    lengths = {"GotoJointPositions": ("positions", "joint_velocity_limits",
                                      "joint_acceleration_limits"),
               "GotoTaskRegion": ("joint_velocity_limits", "joint_acceleration_limits")}
    arguments = {name: [0, 0] for name in lengths.get(cls.__name__, ())}
    values = [1, np.int64(2)]
    arguments[field] = values
    step = cls("s", **arguments)
    stored = getattr(step, attribute)
    assert getattr(step, attribute) is stored
    if kept == "list":
        # The caller's list itself: a value appended later is in the next message.
        assert stored is values
        values.append(3)
        assert list(getattr(step._getModel(), field).q) == [1.0, 2.0, 3.0]
    else:
        # A new array made from the list: the list no longer reaches the step, the array does.
        assert isinstance(stored, np.ndarray) and stored.tolist() == [1, 2]
        values.append(3)
        stored[0] = 9
        assert list(getattr(step._getModel(), field).q) == [9.0, 2.0]
    # After a message is read the step holds a new array, and it is live too.
    model = step._getModel()
    getattr(model, field).q[:] = [4.0, 5.0]
    step._setModel(model)
    read = getattr(step, attribute)
    assert isinstance(read, np.ndarray) and read.tolist() == [4.0, 5.0] and read is not stored
    read[1] = 6
    assert list(getattr(step._getModel(), field).q) == [4.0, 6.0]


@pytest.mark.parametrize("make", [
    lambda: OpenGripper("o", "", ["wide"]),
    lambda: CloseGripper("c", "", "", [object()]),
    lambda: GotoJointPositions("j", "", ["a"], [1], [1]),
    lambda: GotoTaskRegion("t", "", "", "", [None], [1]),
], ids=["open", "close", "joints", "region"])
def test_values_that_are_no_numbers_fail_when_the_message_is_written(make, tmp_path):
    step = make()
    with pytest.raises(TypeError, match="but expected one of: int, float"):
        step._getModel()
    project = Project()
    project.addBehavior(step)
    with pytest.raises(TypeError, match="but expected one of: int, float"):
        project.save(str(tmp_path / "p.pmp"))
    assert not (tmp_path / "p.pmp").exists()


# ---- own messages ------------------------------------------------------------------------------

@pytest.mark.parametrize("index", range(16), ids=[cls.__name__ for cls in STEP_CLASSES])
def test_own_message_round_trip(index):
    step = every_step()[index]
    cls, field = STEP_FIELDS[index]
    first, second = step._getModel(), step._getModel()
    assert type(first).__name__ == cls.__name__ and first == second and first is not second
    copy = cls("copy")
    assert copy._setModel(first) is None
    assert copy.name() == "copy"
    assert copy._getModel() == first
    if cls not in (RepeatRoutine, SequenceRoutine):
        assert tree(copy)[2] == tree(step)[2]


@pytest.mark.parametrize("cls", [InitializePerception, ShutdownPerception, GenerateGraspCandidates,
                                 GeneratePlaceCandidates, GenerateGraspPlacePairs,
                                 ShutdownController, StopRecordingData])
def test_steps_without_parameters_read_nothing(cls):
    step = cls("s")
    assert step._getModel() == getattr(execution_pb2, cls.__name__)()
    assert step._setModel(None) is None
    with pytest.raises(TypeError):
        step._setModel()
    with pytest.raises(TypeError):
        step._getModel(1)


def test_message_vectors_are_read_without_length_checks():
    step = GotoJointPositions("j")
    model = execution_pb2.GotoJointPositions(
        robot="arm", positions=math_pb2.VectorX(q=[1, 2, 3]),
        joint_velocity_limits=math_pb2.VectorX(q=[1]))
    step._setModel(model)
    assert step._positions.tolist() == [1, 2, 3] and step._joint_velocity_limits.tolist() == [1]
    assert step._getModel() == execution_pb2.GotoJointPositions(
        robot="arm", positions=math_pb2.VectorX(q=[1, 2, 3]),
        joint_velocity_limits=math_pb2.VectorX(q=[1]), joint_acceleration_limits=math_pb2.VectorX())


def test_a_message_of_another_kind_is_refused():
    with pytest.raises(TypeError, match="CalibrateCameraFromMarker"):
        CalibrateCameraFromMarker("c")._setModel(execution_pb2.InitializeController(robot="a"))


@pytest.mark.parametrize("call", [lambda b: b._getModel(), lambda b: b._setModel(None)])
def test_behavior_itself_has_no_message(call):
    class Plain(Behavior):
        pass

    for step in (Behavior("x"), Plain("p")):
        with pytest.raises(NotImplementedError) as caught:
            call(step)
        assert caught.value.args == ()


def test_routine_reading_keeps_or_replaces_children(caplog):
    routine = repeat("r", 1, StopRecordingData("old"))
    routine._setModel(execution_pb2.RepeatRoutine(
        repetitions=7, behavior=execution_pb2.Behavior(
            name="new", shutdown_controller=execution_pb2.ShutdownController())))
    assert routine._repetitions == 7 and [c.name() for c in routine._behaviors()] == ["old", "new"]

    seq = sequence("s", StopRecordingData("old"))
    before = seq._behaviors()
    seq._setModel(execution_pb2.SequenceRoutine(behaviors=[
        execution_pb2.Behavior(name="n", initialize_perception={})]))
    assert [c.name() for c in seq._behaviors()] == ["n"] and len(before) == 1
    assert caplog.records == []


# ---- step messages -----------------------------------------------------------------------------

def via_core_json(model):
    return probe.core_from_json("harlix.api.Behavior", probe.core_to_json(model))


def via_python_json(model):
    return json_format.Parse(json_format.MessageToJson(model), execution_pb2.Behavior())


def crossed_json(model):
    """Written by one printer, read by the other parser."""
    return json_format.Parse(probe.core_to_json(model), execution_pb2.Behavior())


def crossed_json_back(model):
    return probe.core_from_json("harlix.api.Behavior", json_format.MessageToJson(model))


ROUTES = [via_core_json, via_python_json, crossed_json, crossed_json_back]


@pytest.mark.parametrize("route", ROUTES, ids=lambda r: r.__name__)
@pytest.mark.parametrize("index", range(16), ids=[cls.__name__ for cls in STEP_CLASSES])
def test_every_step_through_json(index, route):
    step = every_step()[index]
    model = Behavior._ToModel(step)
    assert isinstance(model, execution_pb2.Behavior) and model.name == step.name()
    assert [f.name for f, _ in model.ListFields() if f.name != "name"] == [STEP_FIELDS[index][1]]
    parsed = route(model)
    assert parsed == model
    back = Behavior._FromModel(parsed)
    assert tree(back) == tree(step)
    assert str(back) == str(step)


@pytest.mark.parametrize("route", ROUTES, ids=lambda r: r.__name__)
def test_programme_through_json(route):
    original = programme()
    model = Behavior._ToModel(original)
    back = Behavior._FromModel(route(model))
    assert tree(back) == tree(original) and str(back) == str(original)
    assert Behavior._ToModel(back) == model


def test_empty_step_messages_stay_set_through_json():
    model = Behavior._ToModel(sequence("s", InitializePerception("i")))
    text = probe.core_to_json(model)
    assert '"sequenceRoutine"' in text and '"initializePerception": {}' in text
    empty_sequence = Behavior._ToModel(SequenceRoutine("empty"))
    back = Behavior._FromModel(via_python_json(empty_sequence))
    assert type(back) is SequenceRoutine and back._behaviors() == []


def test_conversions_through_a_step_and_of_none(caplog):
    step = OpenGripper("o", "arm", [1])
    assert step._ToModel(step) == Behavior._ToModel(behavior=step)
    assert type(StopRecordingData("x")._FromModel(model=Behavior._ToModel(step))) is OpenGripper
    assert Behavior._ToModel(None) is None
    assert caplog.records == []


def test_reading_takes_the_first_step_field():
    model = execution_pb2.Behavior(name="both", open_gripper=execution_pb2.OpenGripper(robot="a"),
                                   sequence_routine=execution_pb2.SequenceRoutine())
    step = Behavior._FromModel(model)
    assert type(step) is SequenceRoutine and step.name() == "both"


def test_unknown_behaviors_warn_on_the_root_logger(caplog):
    handlers = list(logging.getLogger().handlers)
    caplog.set_level(logging.WARNING)
    blank = execution_pb2.Behavior(name="blank")
    seq = execution_pb2.Behavior(name="seq", sequence_routine=execution_pb2.SequenceRoutine(
        behaviors=[execution_pb2.Behavior(name="a", stop_recording_data={}), blank,
                   execution_pb2.Behavior(name="c", initialize_perception={})]))
    cases = [
        (execution_pb2.Behavior(name="x"), None, ["Unknown behavior: 'x'"]),
        (execution_pb2.Behavior(), None, ["Unknown behavior: ''"]),
        (execution_pb2.Behavior(name="r", repeat_routine={}), [], ["Unknown behavior: ''"]),
        (seq, ["a", "c"], ["Unknown behavior: 'blank'"]),
    ]
    for model, children, warnings in cases:
        caplog.clear()
        step = Behavior._FromModel(model)
        if children is None:
            assert step is None
        else:
            assert [c.name() for c in step._behaviors()] == children
        assert [(r.name, r.levelname, r.getMessage()) for r in caplog.records] == [
            ("root", "WARNING", w) for w in warnings]
    assert logging.getLogger().handlers == handlers


def test_repeat_routine_count_and_missing_child():
    for count in (0, -3, 2**31 - 1, -2**31):
        model = Behavior._ToModel(RepeatRoutine("r", count))
        assert model.repeat_routine.repetitions == count
        assert not model.repeat_routine.HasField("behavior")
        back = Behavior._FromModel(model)
        assert back._repetitions == count and back._behaviors() == []


@pytest.mark.parametrize("convert", [
    lambda step: Behavior._ToModel(step).repeat_routine,
    lambda step: step._getModel(),
    lambda step: Behavior._ToModel(sequence("outer", step)).sequence_routine.behaviors[0]
    .repeat_routine,
], ids=["step message", "own message", "inside a sequence"])
def test_repeat_routine_whose_only_child_is_none_writes_no_child(convert):
    routine = RepeatRoutine("r", 4)
    routine._addChild(None)
    model = convert(routine)
    assert model.repetitions == 4 and not model.HasField("behavior")


# ---- refusals ----------------------------------------------------------------------------------

@pytest.mark.parametrize("cls", STEP_CLASSES + [Behavior], ids=lambda c: c.__name__)
def test_subclasses_and_behavior_itself_are_not_written(cls):
    sub = type("Sub" + cls.__name__, (cls,), {})
    for step, culprit in ((sub("s"), sub), (Behavior("b"), Behavior)):
        for holder in (step, sequence("outer", StopRecordingData("a"), StopRecordingData("b"),
                                      step),
                       repeat("r", 1, sequence("s", repeat("q", 2, step)))):
            with pytest.raises(TypeError) as caught:
                Behavior._ToModel(holder)
            assert str(caught.value) == f"Unsupported behavior '{culprit}'"


@pytest.mark.parametrize("holder", [SequenceRoutine("s"), RepeatRoutine("r")],
                         ids=["sequence", "repeat"])
def test_refused_step_that_leaves_the_tree_while_it_is_named(holder):
    class Vanishing(StopRecordingData):
        def type(self):
            holder._behaviors().clear()
            gc.collect()
            return "Vanishing"

    holder._addChild(Vanishing("v"))
    with pytest.raises(TypeError) as caught:
        Behavior._ToModel(holder)
    assert str(caught.value) == f"Unsupported behavior '{Vanishing}'"


def test_subclass_of_a_routine_writes_its_own_message():
    class MySequence(SequenceRoutine):
        pass

    seq = MySequence("m")
    seq.addBehavior(StopRecordingData("s"))
    assert len(seq._getModel().behaviors) == 1


def test_objects_that_are_not_steps():
    class Named:
        def name(self):
            return "n"

    with pytest.raises(AttributeError, match="name"):
        Behavior._ToModel(5)
    with pytest.raises(TypeError, match="Unsupported behavior '<class '.*Named'>'"):
        Behavior._ToModel(Named())
    seq = SequenceRoutine("s")
    seq._addChild(None)
    with pytest.raises(TypeError, match="Unsupported behavior '<class 'NoneType'>'"):
        Behavior._ToModel(seq)
    with pytest.raises(TypeError):
        Behavior._FromModel(None)


NAME_RESULTS = {
    # name() result: the message runtime's refusal of it as the message's name, or None
    "None": (None, None),
    "bytes": (b"x", None),
    "int": (5, (TypeError, r"^5 has type int, but expected one of: bytes, unicode$")),
    "bytes no utf-8": (b"\xff", (ValueError, r"^b'\\xff' has type str, but isn't valid UTF-8")),
}


@pytest.mark.parametrize("label", list(NAME_RESULTS))
def test_a_name_goes_into_the_message_as_the_message_runtime_takes_it(label):
    name, refusal = NAME_RESULTS[label]

    class Named(OpenGripper):
        def name(self):
            return name

    class Foreign:
        def name(self):
            return name

    # The name comes before the class test: only a name the runtime takes reaches the refusal.
    error, match = refusal or (TypeError, "^Unsupported behavior")
    for obj in (Named("n"), Foreign()):
        for convert in (Behavior._ToModel, lambda o: Behavior._ToModel(sequence("s", o))):
            with pytest.raises(error, match=match):
                convert(obj)


def test_a_step_named_none_is_written_without_a_name():
    step = OpenGripper("o")
    step._name = None
    assert Behavior._ToModel(step).name == ""
    routine = sequence("s", step)
    assert Behavior._ToModel(routine).sequence_routine.behaviors[0].name == ""
    project = Project()
    project.addBehavior(routine)
    assert project._getSnapshot().behaviors["s"].sequence_routine.behaviors[0].name == ""


@pytest.mark.parametrize("children", [2, 3])
def test_repeat_routine_with_several_children_is_refused(children):
    routine = RepeatRoutine("loop")
    for i in range(children):
        routine.setBehavior(StopRecordingData(str(i)))
    for holder in (routine, sequence("outer", routine)):
        with pytest.raises(ValueError, match=f"RepeatRoutine 'loop' holds {children} behaviors"):
            Behavior._ToModel(holder)
    with pytest.raises(ValueError):
        routine._getModel()


def test_count_beyond_the_message_range_is_refused():
    with pytest.raises(ValueError, match="'big'.*2147483648"):
        Behavior._ToModel(RepeatRoutine("big", 2**31))


def make_cycle():
    a, b = SequenceRoutine("a"), RepeatRoutine("b")
    a.addBehavior(b)
    b.setBehavior(a)
    return a, b


@pytest.mark.parametrize("convert", [str, Behavior._ToModel, lambda s: s._getModel()],
                         ids=["text", "message", "own message"])
def test_cycles_are_refused(convert):
    a, b = make_cycle()
    for step in (a, b, sequence("outer", StopRecordingData("x"), a)):
        with pytest.raises(RecursionError, match="contains itself"):
            convert(step)
    b._clearChildren()


def test_cycle_through_a_script_override_is_refused():
    class Loud(SequenceRoutine):
        def _str(self, depth):
            return "!" + super()._str(depth)

    loud = Loud("loud")
    inner = sequence("inner", loud)
    loud.addBehavior(inner)
    with pytest.raises(RecursionError, match="contains itself"):
        str(loud)
    with pytest.raises(RecursionError, match="contains itself"):
        str(sequence("top", inner))
    loud._clearChildren()


def drop_middle_and_add_below_it(top, below_middle):
    del top._behaviors()[0]  # the step being printed is now held by nothing but the walk
    gc.collect()
    below_middle.append(SequenceRoutine("fresh"))


# The walk goes on over the lists it is in, by position, as iterating a list does.
@pytest.mark.parametrize("edit, rest", [
    (lambda top, below: (top._behaviors()[0]._clearChildren(), top._clearChildren()),
     "    'after' (type=StopRecordingData)\n  'sibling' (type=StopRecordingData)\n"),
    (lambda top, below: below.clear(), "  'sibling' (type=StopRecordingData)\n"),
    (lambda top, below: below.append(StopRecordingData("added")),
     "    'after' (type=StopRecordingData)\n    'added' (type=StopRecordingData)\n"
     "  'sibling' (type=StopRecordingData)\n"),
    (lambda top, below: below.__delitem__(1), "  'sibling' (type=StopRecordingData)\n"),
    (drop_middle_and_add_below_it,
     "    'after' (type=StopRecordingData)\n    'fresh' (type=SequenceRoutine)\n"),
], ids=["new lists", "emptied", "append", "delete next", "drop the parent"])
def test_override_that_edits_the_tree_while_it_is_printed(edit, rest):
    class Editor(StopRecordingData):
        def _str(self, depth):
            edit(top, below_middle)
            return "  " * depth + "edited\n"

    top = sequence("top", sequence("middle", Editor("e"), StopRecordingData("after")),
                   StopRecordingData("sibling"))
    below_middle = top._behaviors()[0]._behaviors()
    assert str(top) == ("'top' (type=SequenceRoutine)\n  'middle' (type=SequenceRoutine)\n"
                        "    edited\n" + rest)


def nested(levels):
    step = OpenGripper("leaf", "arm", [1.0])
    for level in range(1, levels):
        step = sequence(f"s{level}", step) if level % 2 else repeat(f"r{level}", level, step)
    return step


def test_deepest_programme_is_saved_and_read_back(tmp_path):
    # The deepest whose project file json_format (and the core) reads back: a file of one level
    # more would be written but never load.
    deepest = nested(48)
    model = Behavior._ToModel(deepest)
    for route in ROUTES:
        assert tree(Behavior._FromModel(route(model))) == tree(deepest)
    project = Project()
    project.addBehavior(deepest)
    path = str(tmp_path / "deep.pmp")
    project.save(path)
    loaded = Project()
    loaded.load(path)
    assert tree(loaded.behaviors()["s47"]) == tree(deepest)
    with open(path) as f:
        json_format.Parse(f.read(), project_pb2.ProjectSnapshot())
    with pytest.raises(RecursionError, match="more than 48 levels"):
        Behavior._ToModel(nested(49))
    project.addBehavior(nested(49))
    with pytest.raises(RecursionError, match="more than 48 levels"):
        project.save(path)
    with pytest.raises(RecursionError):
        Behavior._ToModel(nested(3000))


# ---- copies and pickles ------------------------------------------------------------------------

def every_object(node):
    out, stack = [], [node]
    while stack:
        n = stack.pop()
        if n is not None:
            out.append(n)
            stack.extend(n._behaviors())
    return out


def pickled(step):
    return pickle.loads(pickle.dumps(step))


class ScriptStep(GotoJointPositions):
    def _str(self, depth):
        return "  " * depth + "mine " + self.name() + "\n"


@pytest.mark.parametrize("duplicate", [copy.deepcopy, pickled], ids=["deepcopy", "pickle"])
@pytest.mark.parametrize("index", range(16))
def test_deep_copies_of_every_step_are_equal_and_independent(duplicate, index):
    step = every_step()[index]
    twin = duplicate(step)
    assert type(twin) is type(step) and twin is not step
    assert tree(twin) == tree(step)
    assert str(twin) == str(step)
    if step._behaviors():
        assert Behavior._ToModel(twin) == Behavior._ToModel(step)
    # No node is shared, and the copy's children do not follow later changes of the original.
    nodes, twin_nodes = every_object(step), every_object(twin)
    assert not {id(n) for n in twin_nodes} & {id(n) for n in nodes}
    step._addChild(StopRecordingData("late"))
    assert len(twin._behaviors()) == len(step._behaviors()) - 1


def test_deep_copy_of_a_programme_copies_every_child_and_keeps_sharing():
    shared = StopRecordingData("twice")
    top = sequence("top", shared, programme(), shared)
    for twin in (copy.deepcopy(top), pickled(top)):
        assert tree(twin) == tree(top)
        assert Behavior._ToModel(twin) == Behavior._ToModel(top)
        first, last = twin._behaviors()[0], twin._behaviors()[2]
        assert first is last and first is not shared


def test_shallow_copy_shares_the_child_list_and_parameters():
    top = programme()
    twin = copy.copy(top)
    assert type(twin) is SequenceRoutine and twin._behaviors() is top._behaviors()
    twin._addChild(None)
    assert top._behaviors()[-1] is None
    step = GotoJointPositions("g", "arm", [1.0], [2.0], [3.0])
    step._robot = b"arm"  # kept as it is; read where a message is built
    other = copy.copy(step)
    assert other._positions is step._positions and other._robot == b"arm"
    step._positions[0] = 5.0
    assert list(other._getModel().positions.q) == [5.0]
    holder = Behavior("holder")
    holder._children = (step,)  # any object is a child list
    assert copy.copy(holder)._children is holder._children
    assert type(copy.deepcopy(holder)._children[0]) is GotoJointPositions


def test_copies_of_script_subclasses_and_unsaveable_steps():
    mine = ScriptStep("custom", "arm", [1.0], [2.0], [3.0])
    mine.note = "kept"
    plain = Behavior("plain")
    plain._addChild(None)
    plain._addChild(mine)
    for twin in (copy.deepcopy(plain), pickled(plain), copy.copy(plain)):
        assert type(twin) is Behavior and twin._behaviors()[0] is None
        child = twin._behaviors()[1]
        assert type(child) is ScriptStep and child.note == "kept"
        assert child._positions.tolist() == [1.0] and str(child) == "mine custom\n"
    # A script subclass still refuses to be saved, copy or not.
    with pytest.raises(TypeError, match="Unsupported behavior"):
        Behavior._ToModel(copy.deepcopy(mine))


def test_step_read_from_a_message_copies_as_it_is():
    model = execution_pb2.GotoJointPositions(robot="arm")
    model.positions.q.extend([1.0, 2.0])   # lengths that differ: taken as they are
    step = GotoJointPositions("g")
    step._setModel(model)
    assert copy.deepcopy(step)._getModel() == step._getModel()


@pytest.mark.parametrize("state", [(), ("n", None, [], False), (5, None, [], False, {}),
                                   ("n", None, 3, False, {}), ("n", None, [], False, 7)])
def test_bad_states_are_errors(state):
    step = Behavior.__new__(Behavior)
    with pytest.raises((TypeError, ValueError)):
        step.__setstate__(state)
