"""Cameras: the camera base with its state and the depth camera's capture settings."""

import os

import numpy as np
import pytest
from google.protobuf import json_format

import pelmora.camera as camera_module
from harlix.api import camera_pb2
from pelmora.camera import Camera, RealsenseD435i
from pelmora.constants import RESOURCE_PATH
from pelmora.dynamics import _Chain
from pelmora.item import Item
from pelmora.pose import Pose

CAMERA_FILE = "realsense_description/d435i/d435i.pmo"


def test_new_camera_has_its_defaults():
    cam = RealsenseD435i(name="cam")
    assert isinstance(cam, Camera) and isinstance(cam, Item)
    assert cam.type() == "RealsenseD435i" and cam.REL_PMO_FILENAME == CAMERA_FILE
    assert (cam._serial_number, cam._frame_rate_fps, cam._min_depth_m, cam._max_depth_m) == (
        None, 30, 0.0, 10.0)
    assert cam._chain._getBaseLink().name() == "camera_bottom_screw_frame"
    model = cam._getModel()
    assert isinstance(model, camera_pb2.RealsenseD435i)
    assert (model.serial_number, model.frame_rate_fps, model.min_depth_m, model.max_depth_m) == (
        "", 30, 0.0, 10.0)


@pytest.mark.parametrize("kwargs, values", [
    (dict(serial_number="123456", frame_rate_fps=15, min_depth_m=1, max_depth_m=3.5),
     ("123456", 15, 1.0, 3.5)),
    (dict(min_depth_m=5.0, max_depth_m=1.0), (None, 30, 5.0, 1.0)),
    (dict(frame_rate_fps=-4, min_depth_m=np.float32(0.25)), (None, -4, 0.25, 10.0)),
])
def test_settings_are_stored_as_given_and_written(kwargs, values):
    cam = RealsenseD435i("cam", **kwargs)
    stored = (cam._serial_number, cam._frame_rate_fps, cam._min_depth_m, cam._max_depth_m)
    assert stored == values
    assert type(cam._min_depth_m) is float and type(cam._max_depth_m) is float
    model = cam._getModel()
    assert (model.serial_number or None, model.frame_rate_fps, model.min_depth_m,
            model.max_depth_m) == values


@pytest.mark.parametrize("kwargs, argument", [
    (dict(name=None), "name"),
    (dict(name="c", serial_number=123), "serial_number"),
    (dict(name="c", frame_rate_fps=30.0), "frame_rate_fps"),
    (dict(name="c", frame_rate_fps=True), "frame_rate_fps"),
])
def test_constructor_names_the_wrong_argument(kwargs, argument):
    with pytest.raises(TypeError, match=f"'{argument}'"):
        RealsenseD435i(**kwargs)


def test_depths_are_converted_before_anything_else_is_tested():
    with pytest.raises(TypeError) as error:
        RealsenseD435i(name=None, min_depth_m="near")
    assert "'name'" not in str(error.value)
    with pytest.raises(TypeError):
        RealsenseD435i(name="c", max_depth_m=None)


def test_model_round_trip_keeps_name_and_place_and_turns_none_into_empty_text():
    cam = RealsenseD435i(name="cam")
    placed = Pose(position=[0.1, 0.2, 1.5], orientation=[0.0, 1.0, 0.0])
    cam.setBasePose(placed)
    model = json_format.Parse(json_format.MessageToJson(cam._getModel()),
                              camera_pb2.RealsenseD435i())
    other = RealsenseD435i(name="other", serial_number="x", frame_rate_fps=6)
    other.setBasePose(placed)
    assert other._setModel(model=model) is None
    assert other._serial_number == "" and other._frame_rate_fps == 30
    assert other.name() == "other" and other.getBasePose() is placed


def test_frame_rate_beyond_the_message_field_fails_when_written():
    cam = RealsenseD435i(name="cam", frame_rate_fps=2 ** 40)
    assert cam._frame_rate_fps == 2 ** 40
    with pytest.raises(ValueError):
        cam._getModel()


def test_state_carries_the_base_pose():
    cam = RealsenseD435i(name="cam")
    placed = Pose(position=[0.1, 0.2, 1.5], orientation=[0.0, 1.0, 0.0])
    cam.setBasePose(placed)
    state = cam._getState()
    assert isinstance(state, camera_pb2.CameraState)
    assert [state.base_pose.position.x, state.base_pose.orientation.y] == [0.1, 1.0]
    other = RealsenseD435i(name="other")
    assert other._setState(state=state) is None
    assert other.getBasePose() is not placed
    np.testing.assert_array_equal(other.getBasePose().position(), placed.position())


def test_walk_places_the_optical_frame_by_the_base_pose():
    cam = RealsenseD435i(name="cam")
    cam.setBasePose(Pose(position=[0.0, 0.0, 1.0]))
    _Chain._updateVisualElementsRecursive(link=cam._chain._getBaseLink(), base_pose=Pose())
    m = cam._chain._findLink("camera_link").getVisualCoordinate()._getActor().GetUserMatrix()
    np.testing.assert_allclose([m.GetElement(r, 3) for r in range(3)], [0.0106, 0.0175, 1.0125],
                               atol=1e-6)


def test_camera_base_takes_an_absolute_file_and_its_meshes_from_the_resource_path():
    cam = Camera(name="c", file=os.path.join(RESOURCE_PATH, CAMERA_FILE))
    assert cam._chain._getBaseLink().name() == "camera_bottom_screw_frame"
    with pytest.raises(NotImplementedError):
        cam._getModel()
    for make, argument in ((lambda: Camera(name=None, file=CAMERA_FILE), "name"),
                           (lambda: Camera(name="c", file=None), "file")):
        with pytest.raises(TypeError, match=f"'{argument}'"):
            make()


def test_camera_resource_path_is_looked_up_at_each_construction(monkeypatch, tmp_path):
    monkeypatch.setattr(camera_module, "RESOURCE_PATH", str(tmp_path))
    with pytest.raises(AssertionError):
        RealsenseD435i(name="c")
    monkeypatch.delattr(camera_module, "RESOURCE_PATH")
    with pytest.raises(NameError):
        RealsenseD435i(name="c")


def test_module_offers_the_pose_conversions_it_uses():
    import pelmora.conversions as conversions
    for name in ("_pose3ToPb", "_pbToPose3"):
        assert getattr(camera_module, name) is getattr(conversions, name)
