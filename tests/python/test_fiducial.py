"""Fiducial markers: the marker's model and state messages, its plate and its script subclasses."""


import numpy as np
import pytest
from google.protobuf import json_format

from harlix.api import dynamics_pb2, fiducial_pb2, math_pb2
from pelmora.dynamics import _Chain, _Link
from pelmora.fiducial import Fiducial, VisualMarker
from pelmora.node import Node
from pelmora.pose import Pose


def user_matrix(element):
    m = element._getActor().GetUserMatrix()
    return np.array([[m.GetElement(r, c) for c in range(4)] for r in range(4)])


def plates(marker):
    return [e for e in marker._getVisualGroup().elements() if type(e).__name__ == "VisualObstacle"]


def test_marker_is_a_fiducial_node_with_its_defaults():
    marker = VisualMarker("m1")
    assert isinstance(marker, Fiducial) and isinstance(marker, Node)
    assert (marker.name(), marker.type(), marker.markerId(), marker.sizeM()) == (
        "m1", "VisualMarker", 0, 0.1)
    assert marker._str(2) == "    'm1' (type=VisualMarker)\n"
    assert marker._getChildren() == []


@pytest.mark.parametrize("kwargs, error, text", [
    (dict(name=None), TypeError, "'name'"),
    (dict(name=type("S", (str,), {})("m")), TypeError, "'name'"),
    (dict(name="m", marker_id=1.0), TypeError, "'marker_id'"),
    (dict(name="m", marker_id=True), TypeError, "'marker_id'"),
    (dict(name="m", marker_id=-1), ValueError, "marker_id"),
    (dict(name="m", marker_id=2**31), ValueError, "marker_id"),
    (dict(name="m", size_m="big"), TypeError, ""),
    (dict(name="m", size_m=0.0), ValueError, "size_m"),
    (dict(name="m", size_m=-0.1), ValueError, "size_m"),
    (dict(name="m", size_m=float("nan")), ValueError, "size_m"),
    (dict(name="m", size_m=float("inf")), ValueError, "size_m"),
])
def test_marker_constructor_refuses_bad_arguments(kwargs, error, text):
    with pytest.raises(error, match=text):
        VisualMarker(**kwargs)


def test_model_round_trip_through_json():
    marker = VisualMarker(name="m7", marker_id=7, size_m=0.05)
    model = marker._getModel()
    assert isinstance(model, fiducial_pb2.VisualMarker)
    assert (model.marker_id, model.size_m) == (7, 0.05)
    text = json_format.MessageToJson(fiducial_pb2.FiducialModel(visual_marker=model))
    read = json_format.Parse(text, fiducial_pb2.FiducialModel())
    other = VisualMarker("copy")
    other._setModel(model=read.visual_marker)
    assert (other.markerId(), other.sizeM()) == (7, 0.05)


@pytest.mark.parametrize("model", [
    fiducial_pb2.VisualMarker(marker_id=-3, size_m=0.1),
    fiducial_pb2.VisualMarker(marker_id=3, size_m=0.0),
    fiducial_pb2.VisualMarker(marker_id=3, size_m=-1.0),
    fiducial_pb2.VisualMarker(marker_id=3, size_m=float("nan")),
])
def test_refused_model_changes_nothing(model):
    marker = VisualMarker("m", marker_id=4, size_m=0.2)
    before = [user_matrix(p).tolist() for p in plates(marker)]
    with pytest.raises(ValueError):
        marker._setModel(model=model)
    assert (marker.markerId(), marker.sizeM()) == (4, 0.2)
    assert [user_matrix(p).tolist() for p in plates(marker)] == before


@pytest.mark.parametrize("name, value, error", [
    ("_marker_id", 9, None), ("_size_m", 0.5, None), ("_marker_id", -1, ValueError),
    ("_size_m", 0.0, ValueError), ("_marker_id", 1.5, TypeError), ("_size_m", "a", TypeError)])
def test_assigned_identity_and_size_redraw_as_a_new_model_does(name, value, error):
    marker = VisualMarker("m", marker_id=4, size_m=0.2)
    before = [user_matrix(p).tolist() for p in plates(marker)]
    if error:
        with pytest.raises(error):
            setattr(marker, name, value)
        assert (marker._marker_id, marker._size_m) == (4, 0.2)
        assert [user_matrix(p).tolist() for p in plates(marker)] == before
        return
    setattr(marker, name, value)
    model = marker._getModel()
    assert getattr(marker, name) == value == {"_marker_id": model.marker_id,
                                              "_size_m": model.size_m}[name]
    assert (name == "_marker_id") == ([user_matrix(p).tolist() for p in plates(marker)] == before)


def test_model_of_another_type_is_refused():
    with pytest.raises(TypeError):
        VisualMarker("m")._setModel(model=fiducial_pb2.FiducialState())


def test_state_round_trip_and_a_new_pose_object():
    marker = VisualMarker("m")
    pose = Pose([0.1, 0.2, 0.3], [0, 0, 0.5])
    marker.setBasePose(pose)
    state = marker._getState()
    assert isinstance(state, fiducial_pb2.FiducialState)
    assert [state.base_pose.position.x, state.base_pose.orientation.z] == [0.1, 0.5]
    other = VisualMarker("n")
    other._setState(state=json_format.Parse(json_format.MessageToJson(state),
                                            fiducial_pb2.FiducialState()))
    assert other.getBasePose() is not pose
    np.testing.assert_allclose(other.getBasePose().position(), [0.1, 0.2, 0.3])
    np.testing.assert_allclose(other.getBasePose().orientation(), [0, 0, 0.5])


def test_plate_is_shown_dark_border_around_a_light_face_at_the_face_plane():
    marker = VisualMarker("m", size_m=0.2)
    border, face = plates(marker)
    assert border._getActor().GetVisibility() and face._getActor().GetVisibility()
    assert max(border._getActor().GetProperty().GetColor()) < 0.2
    assert min(face._getActor().GetProperty().GetColor()) > 0.8
    xmin, xmax, _, _, zmin, zmax = border._getActor().GetBounds()
    assert xmax - xmin == pytest.approx(0.2, abs=1e-6) and zmax <= 1e-6 < zmax - zmin
    fxmin, fxmax, _, _, fzmin, fzmax = face._getActor().GetBounds()
    assert fxmax - fxmin < xmax - xmin and fzmax > 0


def test_walk_places_the_plate_at_the_base_pose_and_a_new_model_redraws_in_place():
    origin = _Link(name="origin")
    marker = VisualMarker("m", size_m=0.1)
    marker._setParentLink(link=origin)
    marker.setBasePose(Pose([1.0, 2.0, 0.5], [0, 0, np.pi / 2]))
    _Chain._updateVisualElementsRecursive(link=origin, base_pose=Pose())
    border = plates(marker)[0]
    np.testing.assert_allclose(user_matrix(border)[:3, 3], [1.0, 2.0, 0.5 - 0.001], atol=1e-12)
    base = marker._chain._getBaseLink()
    marker._setModel(model=fiducial_pb2.VisualMarker(marker_id=9, size_m=0.3))
    assert marker._chain._getBaseLink() is base and base.parent() is origin
    _Chain._updateVisualElementsRecursive(link=origin, base_pose=Pose())
    border = plates(marker)[0]
    np.testing.assert_allclose(user_matrix(border)[:3, 3], [1.0, 2.0, 0.5 - 0.003], atol=1e-12)
    xmin, xmax = border._getActor().GetBounds()[:2]
    assert xmax - xmin == pytest.approx(0.3, abs=1e-6)
    assert len(marker._chain._getModel().bodies[0].obstacles) == 2


def chain_model(*bodies):
    model = dynamics_pb2.Chain()
    for name, obstacles in bodies:
        body = model.bodies.add(name=name)
        for _ in range(obstacles):
            body.obstacles.add().primitive.box.size.x = 1.0
    return model


@pytest.mark.parametrize("replaced", [
    chain_model(),
    chain_model(("other", 0)),
    chain_model(("other", 1)),
    chain_model(("other", 3)),
])
def test_new_model_draws_the_plate_again_after_a_script_replaced_the_chain(replaced):
    marker = VisualMarker("m", size_m=0.1)
    marker.setBasePose(Pose([1.0, 2.0, 3.0], [0, 0, 0]))
    marker._chain._setModel(model=replaced)
    marker._setModel(model=fiducial_pb2.VisualMarker(marker_id=2, size_m=0.4))
    origin = _Link(name="origin")
    marker._setParentLink(link=origin)
    _Chain._updateVisualElementsRecursive(link=origin, base_pose=Pose())
    border, face = plates(marker)
    np.testing.assert_allclose(user_matrix(border)[:3, 3], [1.0, 2.0, 3.0 - 0.004], atol=1e-12)
    xmin, xmax = border._getActor().GetBounds()[:2]
    assert xmax - xmin == pytest.approx(0.4, abs=1e-6) and face._getActor().GetVisibility()
    assert [len(b.obstacles) for b in marker._chain._getModel().bodies] == [2]


def test_fiducial_base_is_a_node_without_model_operations():
    fiducial = Fiducial("f")
    assert fiducial.type() == "Fiducial"
    with pytest.raises(NotImplementedError):
        fiducial._getModel()
    assert fiducial._getState().base_pose == math_pb2.Pose3(
        position=math_pb2.Vector3(), orientation=math_pb2.Vector3())


class TaggedMarker(VisualMarker):
    def _getState(self):
        state = super()._getState()
        state.base_pose.position.z = 42.0
        return state


def test_script_subclass_answers_with_its_own_state():
    marker = TaggedMarker("t", marker_id=1)
    assert marker.type() == "TaggedMarker"
    assert marker._getState().base_pose.position.z == 42.0
    assert marker._getModel().marker_id == 1


def _hand_out(marker):
    return marker._chain._getModel()


def _give_own(marker):
    message = chain_model(("own-plate", 2))
    marker._chain._setModel(model=message)
    return message


@pytest.mark.parametrize("hold", [_hand_out, _give_own])
def test_a_redraw_writes_the_plates_into_the_chain_message_a_script_holds(hold):
    marker = VisualMarker("m", size_m=0.1)
    held = hold(marker)
    body = held.bodies[0]
    marker._setModel(model=fiducial_pb2.VisualMarker(marker_id=3, size_m=0.3))
    assert marker._chain._getModel() is held and held.bodies[0] is body
    assert body.obstacles[0].primitive.box.size.x == pytest.approx(0.3)
    assert body.obstacles[1].primitive.box.size.x == pytest.approx(0.3 * 0.75)
    elements = marker._chain._getBaseLink().getBody().getVisualObstacles()
    assert all(e._getModel() is entry for e, entry in zip(elements, body.obstacles))
    xmin, xmax = elements[0]._getActor().GetBounds()[:2]
    assert xmax - xmin == pytest.approx(0.3, abs=1e-6)
