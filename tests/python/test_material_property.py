"""The Material record and the named-object base."""

import pytest

from harlix.api import material_pb2
from pelmora.material import Material
from pelmora.property import WithProperties, _Property

DEFAULT_MODEL = material_pb2.Material(
    base_rgb=material_pb2.ColorRgb(red=0.8, green=0.8, blue=0.8),
    metallic_coefficient=0.2, roughness_coefficient=0.4, coat_strength=0.1, coat_roughness=0.1,
    coat_rgb=material_pb2.ColorRgb(red=1, green=1, blue=1), base_ior=1.5, coat_ior=2.0)


def test_material_is_a_named_tuple_with_defaults():
    m = Material()
    assert isinstance(m, tuple) and len(m) == 8
    assert m._fields == ("base_rgb", "metallic_coefficient", "roughness_coefficient",
                         "coat_strength", "coat_roughness", "coat_rgb", "base_ior", "coat_ior")
    assert m.coat_rgb == [1, 1, 1]
    assert Material().base_rgb is Material(coat_ior=3.0).base_rgb
    with pytest.raises(AttributeError):
        m.base_ior = 2.0
    with pytest.raises(TypeError):
        Material(*range(9))
    with pytest.raises(TypeError):
        Material(shine=1)


@pytest.mark.parametrize("record, changes", [
    (Material(), {}),
    (Material(base_rgb=[1, 0, 0]), {"base_rgb": material_pb2.ColorRgb(red=1)}),
    (Material([0, 0, 1], 0.9), {"base_rgb": material_pb2.ColorRgb(blue=1),
                               "metallic_coefficient": 0.9}),
    (Material(metallic_coefficient=5, coat_rgb=[-1, 0, 2]),
     {"metallic_coefficient": 5, "coat_rgb": material_pb2.ColorRgb(red=-1, blue=2)}),
])
def test_material_model(record, changes):
    expected = material_pb2.Material()
    expected.CopyFrom(DEFAULT_MODEL)
    for field, value in changes.items():
        if isinstance(value, material_pb2.ColorRgb):
            getattr(expected, field).CopyFrom(value)
        else:
            setattr(expected, field, value)
    first, second = record._getModel(), record._getModel()
    assert isinstance(first, material_pb2.Material)
    assert first == expected and second == expected and first is not second


@pytest.mark.parametrize("record, error", [
    (Material(base_rgb=[1, 0]), AssertionError),
    (Material(coat_rgb=[1, 0, 0, 0]), AssertionError),
    (Material(base_rgb=5), TypeError),
    (Material(metallic_coefficient="shiny"), TypeError),
    (Material(base_ior=[1.5]), TypeError),
])
def test_material_model_errors(record, error):
    with pytest.raises(error):
        record._getModel()


def test_with_properties():
    class Tool(WithProperties):
        pass

    class Gripper(Tool):
        pass

    assert WithProperties(name="").name() == ""
    assert WithProperties("desk").type() == "WithProperties"
    assert Gripper("g").type() == "Gripper" and Gripper("g").name() == "g"
    obj = WithProperties("x")
    first = obj._getProperties()
    first["a"] = 1
    assert obj._getProperties() == {} and obj._getProperties() is not first
    assert obj._setProperty("speed", 3) is None and obj._getProperties() == {}


class Name(str):
    pass


@pytest.mark.parametrize("name, given", [(None, "NoneType"), (3, "int"), (Name("a"), "Name")])
def test_with_properties_name_must_be_exactly_text(name, given):
    with pytest.raises(TypeError, match=f"argument 'name' must be str, not {given}"):
        WithProperties(name)
    with pytest.raises(TypeError, match=f"argument 'key' must be str, not {given}"):
        WithProperties("x")._setProperty(name, 1)


def test_property_record():
    p = _Property(1, 0, 10, "m", True)
    assert p == (1, 0, 10, "m", True) and p.units == "m"
    assert _Property(value="a", min=None, max=[], units=1, editable=0).editable == 0
    with pytest.raises(TypeError):
        _Property(1, 2, 3)


def _named_objects():
    from harlix.api import dynamics_pb2
    from pelmora.behavior import Behavior, GotoJointPositions, SequenceRoutine
    from pelmora.dynamics import _Body, _Link
    from pelmora.item import CustomItem, Desk
    from pelmora.node import Node
    from pelmora.shape import Box, Obstacle
    from pelmora.task import TaskRegion

    class Script(Behavior):
        pass

    def link_of_a_body():
        body = _Body()
        body._setModel(model=dynamics_pb2.Body(name="n"), mesh_file_path="./")
        return _Link(body=body, name="ignored")

    return [
        ("WithProperties", lambda: WithProperties(name="n")),
        ("Behavior", lambda: Behavior(name="n")),
        ("GotoJointPositions", lambda: GotoJointPositions(name="n")),
        ("SequenceRoutine", lambda: SequenceRoutine(name="n")),
        ("script step", lambda: Script(name="n")),
        ("Node", lambda: Node(name="n")),
        ("Obstacle", lambda: Obstacle(primitive=Box())),
        ("TaskRegion", lambda: TaskRegion(name="n")),
        ("Desk", lambda: Desk(name="n")),
        ("CustomItem", lambda: CustomItem(name="n")),
        ("_Link", lambda: _Link(name="n")),
        ("_Link of a body", link_of_a_body),
    ]


@pytest.mark.parametrize("make", [m for _, m in _named_objects()],
                         ids=[i for i, _ in _named_objects()])
def test_a_named_object_s_name_is_its_name_attribute(make):
    obj = make()
    assert obj._name in ("n", type(obj).__name__)
    assert obj.name() is obj._name and obj.name() is obj.name()
    renamed = "renamed"
    obj._name = renamed
    assert obj._name is renamed and obj.name() is renamed
    if hasattr(obj, "_str"):
        assert str(obj).startswith("'renamed' (type=")
    obj._name = None
    assert obj.name() is None
    if hasattr(obj, "_str"):
        assert str(obj).startswith("'None' (type=")
    for wrong in (5, Name("a")):
        obj._name = wrong
        assert obj._name is wrong
        with pytest.raises(TypeError, match="must be str"):
            obj.name()
    obj._name = "back"
    assert obj.name() == "back" and "_name" not in getattr(obj, "__dict__", {})


def test_the_core_reads_the_name_a_script_wrote():
    from pelmora.behavior import Behavior, GotoJointPositions
    from pelmora.item import CustomItem
    from pelmora.workspace import Workspace

    item = CustomItem(name="tray")
    item._name = "plate"
    item._resetItem()
    assert item._chain._getBaseLink().name() == "plate-body"
    workspace = Workspace()
    workspace.addItem(item)
    assert list(workspace.getItems()) == ["plate"]
    step = GotoJointPositions(name="go")
    step._name = "went"
    assert Behavior._ToModel(step).name == "went"
    item._name = 5
    with pytest.raises(TypeError, match="must be str"):
        str(workspace)
    with pytest.raises(TypeError, match="must be str"):
        Workspace().addItem(item)


def test_a_script_s_name_reads_its_name_attribute():
    from pelmora.behavior import Behavior

    class Shouting(Behavior):
        def name(self):
            return self._name.upper()

    step = Shouting(name="go")
    step._name = "stop"
    assert step.name() == "STOP" and str(step) == "'STOP' (type=Shouting)\n"
