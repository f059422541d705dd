"""Shape records, obstacles and surfaces: records, messages, one-body chains and placement."""

import os
import shutil
import typing

import numpy as np
import pytest
from google.protobuf import json_format

from harlix.api import shape_pb2
from pelmora.dynamics import _Chain, _Link
from pelmora.material import Material
from pelmora.node import Node
from pelmora.pose import Pose
from pelmora.shape import Box, Capsule, Cylinder, Mesh, Obstacle, Primitive, Sphere, Surface
from placement import matrix, user_matrix

MESHES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "models",
                      "meshes")


def as_dict(message):
    return json_format.MessageToDict(message, preserving_proto_field_name=True)


def visible(element):
    return bool(element._getActor().GetVisibility())


# --- records ------------------------------------------------------------------------------------

@pytest.mark.parametrize("record, fields, message", [
    (Box(), (1.0, 1.0, 1.0), {"size": {"x": 1.0, "y": 1.0, "z": 1.0}}),
    (Box(1.0, 2.0), (1.0, 2.0, 1.0), {"size": {"x": 1.0, "y": 2.0, "z": 1.0}}),
    (Box(z=0.1), (1.0, 1.0, 0.1), {"size": {"x": 1.0, "y": 1.0, "z": 0.1}}),
    (Box(0, -1, 2), (0, -1, 2), {"size": {"y": -1.0, "z": 2.0}}),
    (Sphere(), (1.0,), {"radius": 1.0}),
    (Cylinder(height=0.5), (1.0, 0.5), {"radius": 1.0, "height": 0.5}),
    (Capsule(0.2, 0.3), (0.2, 0.3), {"radius": 0.2, "height": 0.3}),
    (Mesh(), (None, 0), {}),
    (Mesh("a.stl"), ("a.stl", 0), {"filename": "a.stl"}),
    (Mesh(filename="b.obj", scale=0.001), ("b.obj", 0.001), {"filename": "b.obj", "scale": 0.001}),
])
def test_records_fields_and_messages(record, fields, message):
    assert tuple(record) == fields and len(record) == len(fields)
    model = record._getModel()
    assert as_dict(model) == message
    assert type(model).__name__ == type(record).__name__
    assert model is not record._getModel() and model == record._getModel()


def test_records_are_named_tuples():
    assert Box._fields == ("x", "y", "z") and Mesh._fields == ("filename", "scale")
    assert Cylinder._field_defaults == {"radius": 1.0, "height": 1.0}
    assert type(Mesh().scale) is int
    assert typing.get_args(Primitive) == (Box, Sphere, Cylinder, Capsule)
    assert isinstance(Box(), tuple) and Box.__module__ == "pelmora.shape"
    box = Box()
    with pytest.raises(AttributeError):
        box.x = 2.0
    wider = box._replace(x=2.0)
    assert (wider, box) == (Box(2.0, 1.0, 1.0), Box())
    # Equality and hashing are a tuple's: the class plays no part.
    assert Cylinder(0.1, 0.2) == Capsule(0.1, 0.2) == (0.1, 0.2)
    assert hash(Sphere(2.0)) == hash((2.0,))
    x, y, z = Box(1, 2, 3)
    assert (x, y, z) == (1, 2, 3)


@pytest.mark.parametrize("make", [lambda: Box(1, 2, 3, 4), lambda: Sphere(diameter=1)])
def test_record_construction_errors(make):
    with pytest.raises(TypeError):
        make()


@pytest.mark.parametrize("record, text", [
    (Sphere("a"), "'a' has type str, but expected one of: int, float"),
    (Box(1, None, 1), "None has type NoneType, but expected one of: int, float"),
    (Mesh(5), "5 has type int, but expected one of: bytes, unicode"),
    (Capsule(height=[1]), "has type list, but expected one of: int, float"),
])
def test_values_that_do_not_fit_fail_when_the_message_is_built(record, text):
    with pytest.raises(TypeError, match=text.replace("[", r"\[")):
        record._getModel()


# --- obstacles ------------------------------------------------------------------------------------

def test_obstacle_of_a_default_sphere():
    o = Obstacle(Sphere())
    assert (o.name(), o.type(), str(o)) == ("Obstacle", "Obstacle", "'Obstacle' (type=Obstacle)\n")
    expected = {"pose": {"position": {}, "orientation": {}}, "primitive": {"sphere": {"radius": 1.0}}}
    assert as_dict(o._getModel()) == expected
    chain = as_dict(o._chain._getModel())
    assert chain == {"bodies": [{"name": "Obstacle", "obstacles": [expected]}]}
    base = o._chain._getBaseLink()
    assert base.name() == "Obstacle" and base.children() == []
    (element,) = base.getBody().getVisualObstacles()
    assert not visible(element) and not visible(base.getVisualCoordinate())
    o.showObstacles(True)
    assert visible(element)


@pytest.mark.parametrize("primitive, field", [
    (Box(0.1, 0.2, 0.3), "box"), (Sphere(0.5), "sphere"), (Cylinder(), "cylinder"),
    (Capsule(), "capsule"),
])
def test_each_kind_fills_its_field(primitive, field):
    model = Obstacle(primitive=primitive, pose=Pose([1, 2, 3], [0, 0, 0.5]))._getModel()
    assert model.primitive.WhichOneof("type") == field
    assert getattr(model.primitive, field) == primitive._getModel()
    assert (model.pose.position.z, model.pose.orientation.z) == (3.0, 0.5)
    back = json_format.Parse(json_format.MessageToJson(model), shape_pb2.Obstacle())
    assert back == model


@pytest.mark.parametrize("primitive", [Mesh(), None, (1.0, 1.0, 1.0), "box"])
def test_obstacle_needs_a_solid(primitive):
    with pytest.raises(AssertionError) as info:
        Obstacle(primitive)
    assert info.value.args == ()


def test_record_subclasses_are_solids():
    class Crate(Box):
        pass

    assert Obstacle(Crate(2, 2, 2))._getModel().primitive.box.size.x == 2.0


def test_obstacle_attributes_are_the_objects_given_and_read_at_each_call():
    box, pose = Box(), Pose()
    o = Obstacle(box, pose)
    assert o.primitive is box and o.pose is pose
    drawn = o._chain._getModel()
    pose.setPosition([0, 0, 4])
    assert o._getModel().pose.position.z == 4.0
    o.primitive = Mesh("m.stl")
    assert o._getModel().primitive.WhichOneof("type") is None
    assert o._chain._getModel() == drawn                 # the chain keeps its message
    with pytest.raises(NotImplementedError):
        o._setModel(o._getModel())


def test_default_poses_are_shared_per_class():
    a, b = Obstacle(Sphere()), Obstacle(Box())
    s, t = Surface(), Surface()
    assert a.pose is b.pose and s.pose is t.pose and a.pose is not s.pose
    assert s.mesh is t.mesh and s.material is t.material


def test_script_subclass_keeps_the_node_name():
    class Wall(Obstacle):
        pass

    w = Wall(Box())
    assert (w.name(), w.type()) == ("Obstacle", "Wall")
    w._setupChain()
    assert w._chain._getBaseLink().name() == "Obstacle"


class TallCrate(Obstacle):
    def _getModel(self):
        model = super()._getModel()
        model.primitive.box.size.z = 5.0
        return model


class Tinted(Surface):
    def _getModel(self):
        model = super()._getModel()
        model.material.metallic_coefficient = 0.9
        return model


class LoggedSetup(Obstacle):
    calls = []

    def _setupChain(self):
        LoggedSetup.calls.append(self.primitive)
        super()._setupChain()


@pytest.mark.parametrize("make, field", [
    (lambda: TallCrate(Box()), "obstacles"),
    (Tinted, "surfaces"),
    (lambda: LoggedSetup(Sphere(0.5)), "obstacles"),
])
def test_script_subclass_chain_is_built_from_its_own_model(make, field):
    n = make()
    (drawn,) = getattr(n._chain._getModel().bodies[0], field)
    assert drawn == n._getModel()
    assert len(n._getVisualGroup()._elements) == 2       # one frame, one shape: one link only


def test_constructor_runs_a_script_chain_setup_once_attributes_are_set():
    LoggedSetup.calls.clear()
    LoggedSetup(Sphere(0.5))
    assert LoggedSetup.calls == [Sphere(0.5)]


def test_obstacle_is_drawn_at_link_then_base_pose_then_shape_pose():
    link_xyz, base_xyz, shape_xyz = ([0.2, 0.0, 0.5], [0.0, 0.3, 0.0]), ([0, 1, 0], [0, 0, 0.7]), \
        ([0.1, 0.0, 0.0], [0.2, 0, 0])
    link_pose, base, shape_pose = Pose(*link_xyz), Pose(*base_xyz), Pose(*shape_xyz)
    parent = _Link(name="parent")
    parent.getJoint().setBasePose(link_pose)
    origin = _Link(name="origin")
    parent.setParent(origin)
    o = Obstacle(Box(), shape_pose)
    o._setParentLink(link=parent)
    _Chain._updateVisualElementsRecursive(origin, Pose())
    (element,) = o._chain._getBaseLink().getBody().getVisualObstacles()
    np.testing.assert_allclose(user_matrix(element),
                               matrix(*link_xyz) @ matrix(*shape_xyz), atol=1e-12)
    o.setBasePose(base)
    _Chain._updateVisualElementsRecursive(origin, Pose())
    np.testing.assert_allclose(
        user_matrix(element),
        matrix(*link_xyz) @ matrix(*base_xyz) @ matrix(*shape_xyz), atol=1e-12)
    assert o.getBasePose() is base and o.pose is shape_pose


def test_obstacles_mount_on_nodes():
    holder = Node("holder")
    holder._chain._setModel(Obstacle(Box())._chain._getModel())
    first, second = Obstacle(Sphere()), Obstacle(Capsule())
    holder._addChild(first, "Obstacle")
    holder._addChild(second, "Obstacle")
    assert str(holder) == ("'holder' (type=Node)\n  'Obstacle' (type=Obstacle)\n"
                           "  'Obstacle' (type=Obstacle)\n")


# --- surfaces ---------------------------------------------------------------------------------

def test_default_surface_draws_nothing_and_is_shown():
    s = Surface()
    assert (s.name(), s.type()) == ("Surface", "Surface")
    model = as_dict(s._getModel())
    assert "mesh" not in model or model["mesh"] == {}
    assert model["material"] == as_dict(Material()._getModel())
    (element,) = s._chain._getBaseLink().getBody().getVisualSurfaces()
    assert visible(element)
    assert as_dict(s._chain._getModel())["bodies"][0]["surfaces"] == [model]


@pytest.fixture
def in_mesh_folder(tmp_path, monkeypatch):
    for name in ("cube.stl", "cube.obj"):
        shutil.copy(os.path.join(MESHES, name), tmp_path / name)
    (tmp_path / "notes.txt").write_text("not a mesh")
    monkeypatch.chdir(tmp_path)
    return tmp_path


@pytest.mark.parametrize("mesh, edge", [(Mesh("cube.stl"), 0.1), (Mesh("package://cube.obj", 2), 0.2),
                                        (Mesh(filename="cube.stl", scale=0.5), 0.05)])
def test_surface_loads_its_mesh_from_the_current_folder(in_mesh_folder, mesh, edge):
    material = Material(base_rgb=[0.1, 0.2, 0.3])
    s = Surface(mesh=mesh, pose=Pose([0, 0, 1]), material=material)
    assert s.mesh is mesh and s.material is material
    model = s._getModel()
    assert (model.mesh.filename, model.mesh.scale) == (mesh.filename, mesh.scale)
    assert model.material == material._getModel() and model.pose.position.z == 1.0
    (element,) = s._chain._getBaseLink().getBody().getVisualSurfaces()
    bounds = element._getActor().GetBounds()
    assert bounds[1] - bounds[0] == pytest.approx(edge)
    assert bounds[5] - bounds[4] == pytest.approx(edge) and bounds[4] == pytest.approx(1 - edge / 2)


@pytest.mark.parametrize("mesh, error, text", [
    (Mesh("missing.stl"), AssertionError, None),
    (Mesh("notes.txt"), ValueError, r"Unsupported file extension, '\.txt'\."),
    (Mesh(3), TypeError, "3 has type int"),
])
def test_surface_mesh_failures(in_mesh_folder, mesh, error, text):
    with pytest.raises(error, match=text):
        Surface(mesh)


def test_surface_attributes_are_read_when_the_model_is_written():
    s = Surface()
    s.material = Material(coat_ior=3.0)
    s.mesh = Mesh("later.ply", 2)
    model = s._getModel()
    assert (model.material.coat_ior, model.mesh.filename) == (3.0, "later.ply")
    s.pose = object()
    with pytest.raises(AttributeError):
        s._getModel()
