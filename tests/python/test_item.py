"""Items: the item base and the desk, with their model and state messages."""

import os
import shutil

import numpy as np
import pytest

import pelmora.item as item_module
from harlix.api import item_pb2
from pelmora.constants import RESOURCE_PATH
from pelmora.item import Desk, Item
from pelmora.node import Node
from pelmora.pose import Pose

def pose_tuple(pb):
    return ([pb.position.x, pb.position.y, pb.position.z],
            [pb.orientation.x, pb.orientation.y, pb.orientation.z])


# --- argument types ------------------------------------------------------------------------------


@pytest.mark.parametrize("make, argument", [
    (lambda: Item(name=None), "name"),
    (lambda: Item(name=b"x"), "name"),
    (lambda: Item(name="x", mesh_file_path=3), "mesh_file_path"),
    (lambda: Item(name="x", file=1.0), "file"),
    (lambda: Item(name="x", display_link_frames=("a",)), "display_link_frames"),
    (lambda: Item(name="x", display_link_frames=None), "display_link_frames"),
    (lambda: Desk(name=None), "name"),
    (lambda: Desk(name=1), "name"),
])
def test_constructors_refuse_wrong_argument_types(make, argument):
    with pytest.raises(TypeError, match=f"'{argument}'"):
        make()


def test_item_is_a_node_without_model_operations():
    item = Item(name="thing")
    assert isinstance(item, Node)
    assert item.name() == "thing" and item.type() == "Item"
    with pytest.raises(NotImplementedError):
        item._getModel()
    with pytest.raises(NotImplementedError):
        item._setModel(model=item_pb2.Desk())


# --- state ---------------------------------------------------------------------------------------


@pytest.mark.parametrize("make", [lambda: Item(name="i"), lambda: Desk(name="d")],
                         ids=["item", "desk"])
def test_state_carries_the_base_pose_both_ways(make):
    item = make()
    state = item._getState()
    assert isinstance(state, item_pb2.ItemState)
    assert pose_tuple(state.base_pose) == ([0, 0, 0], [0, 0, 0])

    placed = Pose(position=[0.5, -0.25, 0.75], orientation=[0.1, 0.2, -0.3])
    item.setBasePose(placed)
    state = item._getState()
    np.testing.assert_allclose(pose_tuple(state.base_pose), ([0.5, -0.25, 0.75], [0.1, 0.2, -0.3]))

    other = make()
    assert other._setState(state=state) is None
    assert other.getBasePose() is not placed
    np.testing.assert_allclose(other.getBasePose().position(), [0.5, -0.25, 0.75])
    np.testing.assert_allclose(other.getBasePose().orientation(), [0.1, 0.2, -0.3])

    # An unset pose places the item at the zero pose.
    other._setState(state=item_pb2.ItemState())
    np.testing.assert_array_equal(other.getBasePose().position(), [0, 0, 0])


# --- desk ----------------------------------------------------------------------------------------


def test_desk_loads_its_model_and_writes_an_empty_one():
    desk = Desk(name="bench")
    assert desk.name() == "bench" and desk.type() == "Desk"
    assert desk.REL_PMO_FILENAME == "desk_description/desk.pmo"
    assert desk._chain._getBaseLink().name() == "base_link"
    assert desk._getVisualGroup().elements()
    first, second = desk._getModel(), desk._getModel()
    assert isinstance(first, item_pb2.Desk) and first is not second
    assert first.ByteSize() == 0
    for model in (None, item_pb2.Desk(), 42):
        assert desk._setModel(model=model) is None
    assert desk.name() == "bench"
    with pytest.raises(AttributeError):
        desk.addSurface


@pytest.fixture
def own_resources(tmp_path, monkeypatch):
    """A resource folder of our own holding only a copy of the desk; pelmora.item points at it."""
    folder = tmp_path / "res"
    shutil.copytree(os.path.join(RESOURCE_PATH, "desk_description"), folder / "desk_description")
    monkeypatch.setattr(item_module, "RESOURCE_PATH", str(folder))
    return folder


def test_desk_reads_the_resource_path_of_its_module_at_each_construction(own_resources):
    # A desk model with one body of another name shows which file was read.
    model = own_resources / "desk_description" / "desk.pmo"
    model.write_text('{"bodies": [{"name": "my_desk"}]}')
    assert Desk(name="d")._chain._getBaseLink().name() == "my_desk"


def test_desk_subclass_constant_names_the_model(own_resources):
    (own_resources / "other.pmo").write_text('{"bodies": [{"name": "other"}]}')

    class OtherDesk(Desk):
        REL_PMO_FILENAME = "other.pmo"

    desk = OtherDesk(name="d")
    assert desk._chain._getBaseLink().name() == "other"
    assert desk.type() == "OtherDesk"


@pytest.mark.parametrize("value, error", [
    (None, TypeError),
    (42, TypeError),
    ("/nonexistent/pelmora/resources", AssertionError),
])
def test_desk_with_a_bad_resource_path(monkeypatch, value, error):
    monkeypatch.setattr(item_module, "RESOURCE_PATH", value)
    with pytest.raises(error):
        Desk(name="d")


def test_desk_without_resource_path_is_a_name_error(monkeypatch):
    monkeypatch.delattr(item_module, "RESOURCE_PATH")
    with pytest.raises(NameError, match="RESOURCE_PATH"):
        Desk(name="d")


def test_desk_with_a_model_of_two_roots_fails(own_resources):
    (own_resources / "desk_description" / "desk.pmo").write_text(
        '{"bodies": [{"name": "a"}, {"name": "b"}]}')
    with pytest.raises(RuntimeError, match="Multiple base links not supported"):
        Desk(name="d")



