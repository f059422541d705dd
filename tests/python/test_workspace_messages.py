"""The workspace's state, model and snapshot messages, and its all-or-nothing loads."""

import gc
import json
import logging

import numpy as np
import pytest
from google.protobuf import json_format

from harlix.api import (camera_pb2, fiducial_pb2, item_pb2, math_pb2, robot_pb2, shape_pb2,
                        task_pb2, workspace_pb2)
from pelmora.camera import RealsenseD435i
from pelmora.effector import RobotiqGripper2F85
from pelmora.fiducial import VisualMarker
from pelmora.item import CustomItem, Desk
from pelmora.pose import Pose
from pelmora.robot import KinovaGen3Robot7d
from pelmora.shape import Box, Obstacle
from pelmora.task import TaskRegion
from pelmora.workspace import Workspace

TEXT = ("  Robots\n"
        "    'arm' (type=KinovaGen3Robot7d)\n"
        "      'hand' (type=RobotiqGripper2F85)\n"
        "  Items\n"
        "    'desk' (type=Desk)\n"
        "    'tray' (type=CustomItem)\n"
        "      'Obstacle' (type=Obstacle)\n"
        "      'slot' (type=TaskRegion)\n"
        "  Cameras\n"
        "    'cam' (type=RealsenseD435i)\n"
        "  Fiducials\n"
        "    'tag' (type=VisualMarker)\n"
        "  Task Regions\n"
        "    'pick' (type=TaskRegion)\n")


def build_cell():
    """Every kind: desk, custom item with a shape and a region, arm with gripper, camera, marker,
    task region; each placed away from the origin."""
    ws = Workspace()
    arm = KinovaGen3Robot7d(name="arm")
    arm.setEffector(RobotiqGripper2F85(name="hand"))
    arm.setBasePose(Pose([0.5, 0.0, 0.8], [0, 0, 0.3]))
    arm.setPositions([0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7])
    arm.getEffector().setPositions([0.04])
    ws.addItem(arm)
    desk = Desk(name="desk")
    ws.addItem(desk)
    tray = CustomItem(name="tray")
    tray.addObstacle(obstacle=Obstacle(primitive=Box(x=0.2, y=0.1, z=0.05),
                                       pose=Pose([0, 0, 0.025], [0, 0, 0])))
    tray.addTaskRegion(task_region=TaskRegion(name="slot", pose=Pose([0, 0, 0.1], [0, 0, 0])))
    tray.setBasePose(Pose([1.0, -0.2, 0.8], [0, 0, 1.0]))
    ws.addItem(tray)
    camera = RealsenseD435i(name="cam")
    camera.setBasePose(Pose([0.0, 1.0, 1.6], [0.3, 0.0, 0.0]))
    ws.addItem(camera)
    marker = VisualMarker("tag", marker_id=7, size_m=0.04)
    marker.setBasePose(Pose([0.7, 0.1, 0.8], [0, 0, 0.2]))
    ws.addItem(marker)
    ws.addItem(TaskRegion(name="pick", pose=Pose([0.6, 0.3, 0.9], [0, 0, 0]),
                          min_position=[-0.1, -0.1, 0.0], max_position=[0.1, 0.1, 0.2]))
    return ws


@pytest.fixture(scope="module")
def cell():
    return build_cell()


def through_json(message):
    """Our message printed by Python's json_format and parsed back into a fresh message."""
    return json_format.Parse(json_format.MessageToJson(message), type(message)())


def contents(ws):
    views = [ws.getRobots(), ws.getItems(), ws.getCameras(), ws.getFiducials(),
             ws.getTaskRegions()]
    return ws._getOriginLink(), [dict(v) for v in views], str(ws)


# --- text form and routing -----------------------------------------------------------------------


def test_whole_cell_text_form(cell):
    assert str(cell) == TEXT


class ScriptArm(KinovaGen3Robot7d):
    pass


@pytest.mark.parametrize("make, collection", [
    (lambda: KinovaGen3Robot7d(name="x"), "getRobots"),
    (lambda: ScriptArm(name="x"), "getRobots"),
    (lambda: RealsenseD435i(name="x"), "getCameras"),
    (lambda: VisualMarker("x"), "getFiducials"),
    (lambda: TaskRegion(name="x"), "getTaskRegions"),
    (lambda: Desk(name="x"), "getItems"),
    (lambda: CustomItem(name="x"), "getItems"),
    (lambda: Obstacle(primitive=Box(), pose=Pose()), "getItems"),
    (lambda: RobotiqGripper2F85(name="x"), "getItems"),
])
def test_add_item_routing_table(make, collection):
    ws = Workspace()
    obj = make()
    ws.addItem(obj)
    name = obj.name()
    assert getattr(ws, collection)()[name] is obj
    others = {"getRobots", "getItems", "getCameras", "getFiducials", "getTaskRegions"} - {collection}
    assert all(len(getattr(ws, g)()) == 0 for g in others)


# --- state ---------------------------------------------------------------------------------------


def test_state_holds_every_placed_object_and_round_trips(cell):
    state = cell._getState()
    assert isinstance(state, workspace_pb2.WorkspaceState)
    assert (list(state.robots), sorted(state.items), list(state.cameras), list(state.fiducials)) == (
        ["arm"], ["desk", "tray"], ["cam"], ["tag"])
    np.testing.assert_allclose(state.robots["arm"].joint_positions.q, [0.1, 0.2, 0.3, 0.4, 0.5,
                                                                       0.6, 0.7])
    assert list(state.robots["arm"].effector_positions.q) == pytest.approx([0.04])
    assert state.fiducials["tag"].base_pose.position.x == 0.7

    ws = build_cell()
    taken = through_json(ws._getState())
    ws.getRobot("arm").setPositions([0] * 7)
    ws.getRobot("arm").getEffector().open()
    ws.getItem("tray").setBasePose(Pose())
    ws.getFiducial("tag").setBasePose(Pose([9, 9, 9], [0, 0, 0]))
    ws.getCamera("cam").setBasePose(Pose())
    ws._setState(state=taken)
    assert ws._getState() == state


def test_empty_workspace_messages_and_empty_state_change_nothing(caplog):
    ws = Workspace()
    assert ws._getState() == workspace_pb2.WorkspaceState()
    assert ws._getModel() == workspace_pb2.WorkspaceModel()
    with caplog.at_level(logging.DEBUG):
        ws._setState(state=workspace_pb2.WorkspaceState())
    assert caplog.records == [] and str(ws) == str(Workspace())


def test_entries_of_absent_objects_are_warned_about_on_the_root_logger(caplog):
    ws = build_cell()
    state = workspace_pb2.WorkspaceState()
    pose = math_pb2.Pose3(position=math_pb2.Vector3(x=5))
    for name in ("zeta", "alpha"):
        state.items[name].base_pose.CopyFrom(pose)
        state.robots[name].base_pose.CopyFrom(pose)
        state.cameras[name].base_pose.CopyFrom(pose)
        state.fiducials[name].base_pose.CopyFrom(pose)
    # an item entry named like the robot touches no robot
    state.items["arm"].base_pose.CopyFrom(pose)
    before = ws._getState()
    with caplog.at_level(logging.WARNING):
        ws._setState(state)
    assert [(r.name, r.levelname, r.getMessage()) for r in caplog.records] == [
        ("root", "WARNING", f"{kind} {name} not found in Workspace")
        for kind, names in (("Item", ["alpha", "arm", "zeta"]), ("Robot", ["alpha", "zeta"]),
                            ("Camera", ["alpha", "zeta"]), ("Fiducial", ["alpha", "zeta"]))
        for name in names]
    assert ws._getState() == before


def test_object_errors_end_set_state_with_earlier_entries_applied():
    ws = build_cell()
    state = ws._getState()
    state.items["desk"].base_pose.position.x = 3.0
    state.robots["arm"].ClearField("effector_positions")
    with pytest.raises(AssertionError):
        ws._setState(state=state)
    assert ws.getItem("desk").getBasePose().position()[0] == 3.0


# --- model ---------------------------------------------------------------------------------------


def test_model_wrappers_by_exact_class(cell):
    model = cell._getModel()
    assert cell._getModel() == model
    assert model.items["desk"].HasField("desk") and model.items["desk"].desk == item_pb2.Desk()
    assert model.items["tray"].WhichOneof("type") == "custom_item"
    assert list(model.items["tray"].custom_item.task_regions) == ["slot"]
    assert model.robots["arm"].HasField("kinova_gen3_robot_7d")
    assert model.robots["arm"].HasField("robotiq_gripper_2f85")
    assert model.cameras["cam"].HasField("realsense_d435i")
    assert model.fiducials["tag"].visual_marker == fiducial_pb2.VisualMarker(marker_id=7,
                                                                            size_m=0.04)
    assert model.task_regions["pick"] == cell.getTaskRegion("pick")._getModel()
    assert str(cell) == TEXT


def test_model_and_snapshot_round_trip_through_python_json(cell):
    snapshot = cell._getSnapshot()
    assert snapshot.model == cell._getModel() and snapshot.state == cell._getState()
    ws = Workspace()
    ws._setSnapshot(snapshot=through_json(snapshot))
    # the gripper's name is not in the model; the tray's attached box comes back as its own shape
    assert str(ws) == TEXT.replace("'hand'", "'Robotiq 2f-85'").replace(
        "      'Obstacle' (type=Obstacle)\n", "")
    assert type(ws.getRobot("arm").getEffector()) is RobotiqGripper2F85
    assert ws._getSnapshot() == snapshot
    assert json.loads(json_format.MessageToJson(ws._getSnapshot())) == json.loads(
        json_format.MessageToJson(snapshot))


def test_model_read_rebuilds_under_a_new_origin_link_and_old_views_keep_the_old_content():
    ws = build_cell()
    old_items, old_origin, old_desk = ws.getItems(), ws._getOriginLink(), ws.getItem("desk")
    ws._setModel(model=ws._getModel())
    assert ws._getOriginLink() is not old_origin
    assert ws.getItem("desk") is not old_desk and old_items["desk"] is old_desk
    assert old_desk._chain._getBaseLink().parent() is old_origin
    assert ws.getItem("desk")._chain._getBaseLink().parent() is ws._getOriginLink()
    # a model carries no state: rebuilt objects stand where new objects stand
    assert ws.getItem("tray").getBasePose().position().tolist() == [0, 0, 0]


def test_robot_without_effector_and_an_effector_of_another_class():
    class ScriptGripper(RobotiqGripper2F85):
        pass

    ws = Workspace()
    bare, other = KinovaGen3Robot7d(name="bare"), KinovaGen3Robot7d(name="other")
    other.setEffector(ScriptGripper())
    ws.addItem(bare)
    ws.addItem(other)
    model = ws._getModel()
    for name in ("bare", "other"):
        assert model.robots[name].HasField("kinova_gen3_robot_7d")
        assert not model.robots[name].HasField("robotiq_gripper_2f85")
    ws._setModel(model)
    assert ws.getRobot("other").getEffector() is None


def test_task_region_subclass_is_written_and_read_back_as_a_task_region():
    class Zone(TaskRegion):
        pass

    ws = Workspace()
    ws.addTaskRegion(task_region=Zone(name="z", max_position=[1, 1, 1]))
    ws._setModel(model=through_json(ws._getModel()))
    assert type(ws.getTaskRegion("z")) is TaskRegion
    assert ws.getTaskRegion("z")._getModel().max.linear.x == 1


class ScriptDesk(Desk):
    pass


class ScriptItem(CustomItem):
    pass


class ScriptCamera(RealsenseD435i):
    pass


class ScriptMarker(VisualMarker):
    pass


@pytest.mark.parametrize("add, text", [
    (lambda ws: ws.addItem(ScriptDesk(name="k")), "Unsupported item: k"),
    (lambda ws: ws.addItem(ScriptItem(name="k")), "Unsupported item: k"),
    (lambda ws: ws.addItem(ScriptArm(name="k")), "Unsupported robot: k"),
    (lambda ws: ws.addItem(ScriptCamera(name="k")), "Unsupported camera: k"),
    (lambda ws: ws.addItem(ScriptMarker("k")), "Unsupported fiducial: k"),
    (lambda ws: ws.addRobot(RealsenseD435i(name="k")), "Unsupported robot: k"),
    (lambda ws: ws.addItem(Obstacle(primitive=Box(), pose=Pose())), "Unsupported item: Obstacle"),
    (lambda ws: ws.addCamera(camera=Desk(name="k")), "Unsupported camera: k"),
    (lambda ws: ws.addFiducial(fiducial=Desk(name="k")), "Unsupported fiducial: k"),
    (lambda ws: ws.getItems().__setitem__("key", Desk(name="k")), None),
])
def test_model_writer_tests_the_exact_class_and_names_the_key(add, text):
    ws = Workspace()
    add(ws)
    if text is None:  # a desk filed under another key is written under that key
        assert list(ws._getModel().items) == ["key"]
        return
    with pytest.raises(TypeError, match=f"^{text}$"):
        ws._getModel()
    with pytest.raises(TypeError, match=f"^{text}$"):
        ws._getSnapshot()


def test_script_subclass_held_only_by_the_workspace_keeps_its_python_half():
    class Tagged(KinovaGen3Robot7d):
        def _str(self, depth):
            return "  " * depth + "tagged\n"

    ws = Workspace()
    ws.addItem(Tagged(name="t"))
    gc.collect()
    assert type(ws.getRobot("t")) is Tagged and "    tagged\n" in str(ws)


# --- all-or-nothing loads ------------------------------------------------------------------------


def missing_mesh_model():
    model = workspace_pb2.WorkspaceModel()
    surface = model.items["zz"].custom_item.surfaces.add()
    surface.mesh.CopyFrom(shape_pb2.Mesh(filename="/no/such/mesh.stl", scale=1.0))
    return model


def bad_models():
    empty_item = workspace_pb2.WorkspaceModel()
    empty_item.items["broken"].CopyFrom(item_pb2.ItemModel())
    gripper_only = workspace_pb2.WorkspaceModel()
    gripper_only.robots["broken"].robotiq_gripper_2f85.CopyFrom(robot_pb2.RobotiqGripper2F85())
    no_camera = workspace_pb2.WorkspaceModel()
    no_camera.cameras["broken"].CopyFrom(camera_pb2.CameraModel())
    no_marker = workspace_pb2.WorkspaceModel()
    no_marker.fiducials["broken"].CopyFrom(fiducial_pb2.FiducialModel())
    bad_marker = workspace_pb2.WorkspaceModel()
    bad_marker.fiducials["tag"].visual_marker.CopyFrom(fiducial_pb2.VisualMarker(size_m=-1))
    return [
        (empty_item, TypeError, "^Unsupported item: broken$"),
        (gripper_only, TypeError, "^Unsupported robot: broken$"),
        (no_camera, TypeError, "^Unsupported camera: broken$"),
        (no_marker, TypeError, "^Unsupported fiducial: broken$"),
        (bad_marker, ValueError, "size_m"),
        (missing_mesh_model(), AssertionError, ""),
    ]


@pytest.mark.parametrize("index", range(6))
def test_failing_model_load_leaves_the_workspace_exactly_as_it_was(index):
    model, error, text = bad_models()[index]
    ws = build_cell()
    # a valid part read before the failing entry must not get in either
    full = ws._getModel()
    full.MergeFrom(model)
    before = contents(ws)
    model_before = ws._getModel()
    for load in (lambda: ws._setModel(model=full),
                 lambda: ws._setSnapshot(snapshot=workspace_pb2.WorkspaceSnapshot(model=full))):
        with pytest.raises(error, match=text):
            load()
        after = contents(ws)
        assert after[0] is before[0] and after[2] == before[2]
        assert all(a.keys() == b.keys() and all(a[k] is b[k] for k in a)
                   for a, b in zip(after[1], before[1]))
        assert ws._getModel() == model_before


def test_snapshot_with_a_bad_state_value_loads_nothing():
    ws = build_cell()
    snapshot = ws._getSnapshot()
    snapshot.state.robots["arm"].effector_positions.q.append(0.01)  # the gripper takes one value
    before = contents(ws)
    with pytest.raises(AssertionError):
        ws._setSnapshot(snapshot)
    assert ws._getOriginLink() is before[0] and str(ws) == before[2]


def test_snapshot_state_naming_what_the_model_lacks_is_only_warned_about(caplog):
    snapshot = workspace_pb2.WorkspaceSnapshot()
    snapshot.model.fiducials["tag"].visual_marker.size_m = 0.1
    snapshot.state.fiducials["ghost"].CopyFrom(fiducial_pb2.FiducialState())
    ws = Workspace()
    with caplog.at_level(logging.WARNING):
        ws._setSnapshot(snapshot=snapshot)
    assert list(ws.getFiducials()) == ["tag"]
    assert [r.getMessage() for r in caplog.records] == ["Fiducial ghost not found in Workspace"]


def test_model_with_an_unknown_task_region_bound_kind_is_read_as_given():
    model = workspace_pb2.WorkspaceModel()
    model.task_regions["r"].CopyFrom(task_pb2.TaskRegion())
    ws = Workspace()
    ws._setModel(model)
    assert list(ws.getTaskRegions()) == ["r"]
