"""Viewers: the workspace window and the image window, their frame updates and screenshots."""

import io
import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest
from PIL import Image

from conftest import PYTHON_TREE
from harlix.api import system_pb2
from pelmora import viewer
from pelmora.constants import RESOURCE_PATH
from pelmora.dynamics import _Chain, _Link
from pelmora.item import CustomItem
from pelmora.pose import Pose
from pelmora.project import Project
from pelmora.shape import Box, Obstacle
from pelmora.system import System
from pelmora.visual import VisualCoordinate, VisualGroup, VisualPointcloud
from pelmora.viewer import ImageViewer, NUMPY_TO_VTK_TYPE, WorkspaceViewer

ARM = os.path.join(RESOURCE_PATH, "kinova_description/gen3/7dof/gen3_7dof.pmo")
GRIPPER = os.path.join(RESOURCE_PATH, "robotiq_description/robotiq_2f_85/robotiq_2f_85.pmo")
SCREEN = "-screen 0 1280x1024x24"


# --- A cell made of the lower layers: chains hung under an origin link ---------------------------

class ChainNode:
    """A placed thing as the windows see it: a chain's visual group and child nodes."""

    def __init__(self, chain, children=()):
        self.chain = chain
        self.children = list(children)

    def _getVisualGroup(self):
        return self.chain.getVisualGroup()

    def _getChildren(self):
        return self.children


class Cell:
    """The workspace side of a project: five collections and the origin link."""

    def __init__(self):
        self.origin = _Link(name="Workspace origin link")
        self.robots, self.items, self.cameras, self.fiducials, self.regions = {}, {}, {}, {}, {}

    def getRobots(self):
        return self.robots

    def getItems(self):
        return self.items

    def getCameras(self):
        return self.cameras

    def getFiducials(self):
        return self.fiducials

    def getTaskRegions(self):
        return self.regions

    def _getOriginLink(self):
        return self.origin


class CellProject:
    def __init__(self, system=None):
        self.cell = Cell()
        self.live = System() if system is None else system

    def workspace(self):
        return self.cell

    def system(self):
        return self.live


def loaded(path):
    chain = _Chain(mesh_file_path=RESOURCE_PATH)
    chain.load(path)
    return chain


@pytest.fixture(scope="module")
def arm_cell():
    """An arm with its gripper mounted, placed 0.1 m up; the gripper is the arm's child node."""
    project = CellProject()
    arm, gripper = loaded(ARM), loaded(GRIPPER)
    arm._getBaseLink().setParent(link=project.cell.origin)
    arm._getBaseLink().getJoint().setBasePose(pose=Pose([0, 0, 0.1]))
    gripper._getBaseLink().setParent(link=arm._findLink("EndEffector_Link"))
    project.cell.robots["arm"] = ChainNode(arm, [ChainNode(gripper)])
    return project, arm, gripper


def world_matrix(link):
    """The link's pose in the origin's frame, composed from the parents' relative poses."""
    pose = Pose()
    chain = []
    while link is not None:
        chain.append(link)
        link = link.parent()
    for step in reversed(chain):
        pose = pose @ step.getRelativePose()
    out = np.eye(4)
    out[:3, :3] = pose.rotation()
    out[:3, 3] = pose.position()
    return out


def actor_matrix(element):
    m = element._getActor().GetMatrix()
    return np.array([[m.GetElement(r, c) for c in range(4)] for r in range(4)])


def jpeg(pixels):
    out = io.BytesIO()
    Image.fromarray(pixels).save(out, "JPEG", quality=95, subsampling=0)
    return out.getvalue()


def live_state(images=(), points=(), trajectory=()):
    state = system_pb2.SystemState()
    for data in images:
        state.perception.images.add().image_color_bgr8.jpeg_data = data
    if points:
        entry = state.perception.images.add()
        for x, y, z in points:
            entry.point_cloud_32.points.add(x=x, y=y, z=z)
    for x, y, z in trajectory:
        position = state.planner.trajectory.reference.add().tool.pose.position
        position.x, position.y, position.z = x, y, z
    return state


def png(path):
    image = Image.open(path)
    assert image.format == "PNG"
    return image.mode, np.asarray(image)


def run_script(body, display=True, timeout=120):
    """body in a fresh interpreter; with display under its own Xvfb. An abort fails the test only."""
    script = "import sys\nsys.path.insert(0, %r)\n" % PYTHON_TREE + textwrap.dedent(body)
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    command = [sys.executable, "-c", script]
    if display:
        command = ["xvfb-run", "-a", "-s", SCREEN] + command
    return subprocess.run(command, env=env, capture_output=True, text=True, timeout=timeout)


# --- Construction: lights, background, camera, live elements -------------------------------------

def test_new_window_defaults():
    v = WorkspaceViewer()
    assert v._size == (800, 600)
    assert v._getRenderer() is v._ren and v._cam is v._ren.GetActiveCamera()
    assert v._interactor is None and v._trajectory is None and v._pointcloud is None
    assert v._actors == [] and v._ren.GetViewProps().GetNumberOfItems() == 0
    lights = [v._ren.GetLights().GetItemAsObject(i)
              for i in range(v._ren.GetLights().GetNumberOfItems())]
    assert len(lights) == 36
    positions = [light.GetPosition() for light in lights]
    assert positions[0] == (-15, -15, 3) and positions[6] == (-15, -10, 3)
    assert positions[-1] == (10, 10, 3)
    assert sorted(positions) == sorted((x, y, 3) for x in range(-15, 15, 5)
                                       for y in range(-15, 15, 5))
    assert {light.GetIntensity() for light in lights} == {0.1}
    assert {light.GetDiffuseColor() for light in lights} == {(1, 1, 1)}
    assert v._ren.GetGradientBackground()
    assert v._ren.GetBackground() == (0.45, 0.5, 0.55)
    assert v._ren.GetBackground2() == (0.9, 0.95, 1)
    assert v._cam.GetPosition() == pytest.approx((1.6, -0.4, 1.4))
    assert v._cam.GetFocalPoint() == pytest.approx((0, 0, 0.1))
    assert v._cam.GetViewUp() == pytest.approx((0, 0, 1))


@pytest.mark.parametrize("trajectory, pointcloud, actors", [
    (True, False, ["_trajectory"]),
    (False, True, ["_pointcloud"]),
    (1, [0], ["_trajectory", "_pointcloud"]),
])
def test_live_elements_stay_in_the_renderer_outside_the_scene(trajectory, pointcloud, actors):
    v = WorkspaceViewer(trajectory=trajectory, pointcloud=pointcloud)
    held = [v._ren.GetViewProps().GetItemAsObject(i)
            for i in range(v._ren.GetViewProps().GetNumberOfItems())]
    assert held == [getattr(v, name)._getActor() for name in actors]
    v.setProject(CellProject())
    v.setProject(CellProject())
    assert len(v._actors) == 1  # the origin frame
    assert v._ren.GetViewProps().GetNumberOfItems() == len(actors) + 1


@pytest.mark.parametrize("cls", [WorkspaceViewer, ImageViewer])
@pytest.mark.parametrize("size", [[800, 600], None, "800x600"])
def test_a_window_size_that_is_no_tuple_is_refused_before_anything_is_made(cls, size):
    with pytest.raises(TypeError, match="^argument 'size' must be tuple, not "):
        cls(size=size)


def _size_applied(window):
    # Where each window hands its size to VTK: init, and the image window's grid build.
    if isinstance(window, WorkspaceViewer):
        window.init(offscreen=True)
    else:
        window.setProject(Project())


@pytest.mark.parametrize("cls", [WorkspaceViewer, ImageViewer])
@pytest.mark.parametrize("size, error, text", [
    ((800,), TypeError, "SetSize"),
    ((800, 600, 1), TypeError, "SetSize"),
    ((800.0, 600), TypeError, "SetSize"),
    (("800", 600), TypeError, "SetSize"),
    ((0, 600), ValueError, "size"),
    ((800, -1), ValueError, "size"),
    ((16385, 600), ValueError, "size"),
    ((10 ** 40, 600), ValueError, "size"),
])
def test_a_tuple_s_content_is_read_where_the_window_applies_it(cls, size, error, text):
    window = cls(size=size)
    assert window._size is size
    with pytest.raises(error, match=text):
        _size_applied(window)


@pytest.mark.parametrize("cls", [WorkspaceViewer, ImageViewer])
def test_sizes_at_the_limits_and_integer_likes_are_taken(cls):
    assert cls((1, 16384))._size == (1, 16384)
    assert cls(size=(np.int64(640), 480))._size == (640, 480)


def test_camera_operations_change_the_camera_only():
    v = WorkspaceViewer()
    v.setFocalPoint()
    assert v._cam.GetFocalPoint() == (0, 0, 0)
    assert v._cam.GetPosition() == pytest.approx((1.6, -0.4, 1.4))
    v.setFocalPoint(position=np.array([0.5, 0.25, 0.0]))
    assert v._cam.GetFocalPoint() == (0.5, 0.25, 0)
    angle = v._cam.GetViewAngle()
    v.zoom()
    assert v._cam.GetViewAngle() == angle
    v.zoom(factor=2)
    assert v._cam.GetViewAngle() < angle
    with pytest.raises(TypeError):
        v.zoom("2")
    v._updateCameraView()
    assert v._cam.GetFocalPoint() == pytest.approx((0, 0, 0.1))
    v.setProject(CellProject())
    v.resetCamera()  # fits the origin frame: the camera moves, its direction stays
    assert v._cam.GetFocalPoint() != pytest.approx((0, 0, 0.1))


def test_element_type_table():
    names = ["uint8", "uint16", "uint32", "uint64", "int8", "int16", "int32", "int64",
             "float32", "float64"]
    wanted = ["VTK_UNSIGNED_CHAR", "VTK_UNSIGNED_SHORT", "VTK_UNSIGNED_INT",
              "VTK_UNSIGNED_LONG_LONG", "VTK_CHAR", "VTK_SHORT", "VTK_INT", "VTK_LONG_LONG",
              "VTK_FLOAT", "VTK_DOUBLE"]
    assert list(NUMPY_TO_VTK_TYPE) == [getattr(np, n) for n in names]
    assert list(NUMPY_TO_VTK_TYPE.values()) == [getattr(viewer, w) for w in wanted]


# --- Scene and frame update ----------------------------------------------------------------------

def test_scene_order_node_before_children_origin_frame_last(arm_cell):
    project, arm, gripper = arm_cell
    v = WorkspaceViewer()
    v.setProject(project)
    arm_group, gripper_group = arm.getVisualGroup(), gripper.getVisualGroup()
    actors = v._actors
    n_arm, n_grip = len(arm_group.elements()), len(gripper_group.elements())
    assert len(actors) == n_arm + n_grip + 1
    # Bounding boxes are new per group; every other actor is the chain element's own.
    assert actors[1:n_arm] == [e._getActor() for e in arm_group.elements()[1:]]
    assert actors[n_arm + 1:n_arm + n_grip] == [e._getActor() for e in gripper_group.elements()[1:]]
    assert not actors[0].GetVisibility() and not actors[n_arm].GetVisibility()
    assert actors[-1].IsA("vtkAxesActor")
    assert v._project is project


def test_collections_in_their_order_and_a_node_reached_twice_is_added_twice():
    project = CellProject()
    chains = {}
    for key in ("robot", "item", "camera", "fiducial", "region"):
        chain = loaded(GRIPPER) if key == "robot" else _Chain()
        chains[key] = ChainNode(chain)
    project.cell.robots["r"] = chains["robot"]
    project.cell.regions["t"] = chains["region"]
    project.cell.items["i"] = chains["item"]
    project.cell.fiducials["f"] = chains["fiducial"]
    project.cell.cameras["c"] = ChainNode(_Chain(), [chains["robot"]])
    v = WorkspaceViewer()
    v.setProject(project)
    first = v._actors
    robot = [e._getActor() for e in chains["robot"]._getVisualGroup().elements()[1:]]
    n = len(robot) + 1
    # robot, item (a box only), camera, its child (the robot again), fiducial, region, origin
    assert first[1:n] == robot and first[n + 3:n + 2 + n] == robot
    assert len(first) == 2 * n + 5
    v.setProject(project)
    assert len(v._actors) == len(first)


@pytest.mark.parametrize("children, error", [
    (5, TypeError),                       # not iterable
    ("ab", AttributeError),               # walked: "a" has no _getVisualGroup
])
def test_a_node_whose_children_cannot_be_walked_ends_the_refresh(children, error):
    project = CellProject()
    node = ChainNode(_Chain())
    node.children = children
    project.cell.items["x"] = node
    v = WorkspaceViewer()
    with pytest.raises(error):
        v.setProject(project)
    assert len(v._actors) == 1  # the node's box, no origin frame


@pytest.mark.parametrize("wrap", [tuple, iter, lambda c: (x for x in c)], ids=["tuple", "iter",
                                                                            "generator"])
def test_any_iterable_of_children_is_walked(wrap):
    project = CellProject()
    child = ChainNode(_Chain())
    node = ChainNode(_Chain())
    node.children = wrap([child])
    project.cell.items["x"] = node
    v = WorkspaceViewer()
    v.setProject(project)
    assert len(v._actors) == 3  # both nodes' boxes and the origin frame


def _box():
    return Obstacle(primitive=Box(x=0.1, y=0.1, z=0.1), pose=Pose([0, 0, 0]))


class MountsLate(Obstacle):
    """A child whose visual group mounts another obstacle on its parent, mid-walk."""

    late = None

    def _getVisualGroup(self):
        if self.late is not None:
            self._parent.addObstacle(obstacle=self.late)
            self.late = None
        return super()._getVisualGroup()


class OwnChildren(CustomItem):
    def _getChildren(self):
        return self.given


def _late_mount(item, box):
    late = MountsLate(primitive=Box(x=0.1, y=0.1, z=0.1), pose=Pose([0, 0, 0]))
    late.late = box
    item.addObstacle(obstacle=late)


@pytest.mark.parametrize("cls, change, shown", [
    # A list handed out before the scene is built is what the scene walks.
    (CustomItem, lambda item, box: item._getChildren().append(box), True),
    (CustomItem, lambda item, box: (item.addObstacle(obstacle=box),
                                    item._getChildren().remove(box)), False),
    (CustomItem, lambda item, box: item._getChildren().append(ChainNode(_Chain(), [box])), True),
    # A child mounted while the walk runs is reached.
    (CustomItem, _late_mount, True),
    # A class's own _getChildren is asked.
    (OwnChildren, lambda item, box: setattr(item, "given", [box]), True),
], ids=["appended", "removed", "foreign", "mounted-mid-walk", "own-getChildren"])
def test_the_scene_reads_a_nodes_children_as_its_list_holds_them(cls, change, shown):
    project = Project()
    item, box = cls(name="i"), _box()
    change(item, box)
    project.workspace().addItem(item=item)
    v = WorkspaceViewer()
    v.setProject(project)
    in_scene = {id(a) for a in v._actors}
    actors = [e._getActor() for e in box._getVisualGroup().elements()[1:]]
    assert actors and all((id(a) in in_scene) == shown for a in actors)


def test_a_node_listed_below_itself_through_its_list_is_refused():
    project = Project()
    outer, inner = CustomItem(name="outer"), CustomItem(name="inner")
    outer._addChild(child=inner, interface_link_name="outer-body")
    inner._getChildren().append(outer)
    project.workspace().addItem(item=outer)
    with pytest.raises(RecursionError):
        WorkspaceViewer().setProject(project)


class Adding(WorkspaceViewer):
    """Adds every node through its own _addItems, so the scene build recurses through it."""

    def _addItems(self, item):
        super()._addItems(item=item)


@pytest.mark.parametrize("cls", [WorkspaceViewer, Adding])
def test_a_node_below_itself_is_refused(cls):
    project = CellProject()
    node = ChainNode(_Chain())
    node.children.append(ChainNode(_Chain(), [node]))
    project.cell.items["x"] = node
    window = cls()
    with pytest.raises(RecursionError):
        window.setProject(project)
    window.setProject(CellProject())  # the refused walk left nothing behind
    assert len(window._actors) == 1


def test_a_frame_moves_the_arm_to_its_forward_kinematics(arm_cell):
    project, arm, gripper = arm_cell
    v = WorkspaceViewer()
    v.setProject(project)
    tool = arm._findLink("ToolFrame_Link")
    finger = gripper._getBaseLink()
    for q in ([0.0] * 7, list(np.deg2rad([0, 15, 180, -130, 0, 55, 90]))):
        arm.setPositions(q)
        v.render()
        for link in (tool, finger):
            assert actor_matrix(link.getVisualCoordinate()) == pytest.approx(world_matrix(link),
                                                                             abs=1e-9)
    assert actor_matrix(tool.getVisualCoordinate())[2, 3] > 0.1


def test_links_outside_the_tree_and_a_replaced_origin_keep_their_poses(arm_cell):
    project, arm, _ = arm_cell
    v = WorkspaceViewer()
    v.setProject(project)
    v.render()
    tool = arm._findLink("ToolFrame_Link").getVisualCoordinate()
    before = actor_matrix(tool)
    old_origin = project.cell.origin
    project.cell.origin = _Link(name="Workspace origin link")
    try:
        arm.setPositions([0.3] * 7)
        v.render()
        assert actor_matrix(tool) == pytest.approx(before)
    finally:
        project.cell.origin = old_origin
        arm.setPositions([0.0] * 7)


def test_an_origin_that_is_no_link_fails_the_frame():
    project = CellProject()
    project.cell.origin = "origin"
    v = WorkspaceViewer()
    v._project = project
    with pytest.raises(AttributeError, match="_setVisualPoses"):
        v.render()


@pytest.mark.parametrize("make, call", [
    (lambda: WorkspaceViewer(), "setProject"),
    (lambda: WorkspaceViewer(), "render"),
    (lambda: WorkspaceViewer(pointcloud=True), "_updatePointCloud"),
    (lambda: WorkspaceViewer(trajectory=True), "_updateToolTrajectories"),
    (lambda: ImageViewer(), "setProject"),
    (lambda: ImageViewer(), "render"),
])
def test_a_project_that_is_none_is_reported_not_skipped(make, call):
    v = make()
    v.setProject(CellProject(ScriptSystem()))
    with pytest.raises(AttributeError, match="NoneType"):
        if call == "setProject":
            v.setProject(None)
        else:
            v._project = None
            getattr(v, call)()


def test_point_cloud_and_trajectory_follow_the_live_state():
    system = System()
    project = CellProject(system)
    v = WorkspaceViewer(trajectory=True, pointcloud=True)
    v.setProject(project)
    v.render()
    assert v._pointcloud._polyData.GetNumberOfPoints() == 0
    points = [(0.1, 0.2, 0.3), (-1.0, 0.5, 2.0), (0.0, 0.0, 0.25)]
    path = [(0.0, 0.0, 0.5), (0.2, 0.1, 0.5)]
    system._setState(live_state(points=points, trajectory=path))
    v.render()
    cloud = v._pointcloud._polyData
    assert np.allclose([cloud.GetPoint(i) for i in range(cloud.GetNumberOfPoints())], points)
    line = v._trajectory._polyData
    assert np.allclose([line.GetPoint(i) for i in range(line.GetNumberOfPoints())], path)
    system._getState().perception.images[0].point_cloud_32.points.add(x=1, y=1, z=1)
    v.render()
    assert v._pointcloud._polyData.GetNumberOfPoints() == 4
    system._setState(system_pb2.SystemState())
    v.render()
    assert v._pointcloud._polyData.GetNumberOfPoints() == 0
    assert v._trajectory._polyData.GetNumberOfPoints() == 0


# Each row: the attribute, the element operation a frame update gives the live state to, and its
# argument name.
@pytest.mark.parametrize("attribute, operation, argument", [
    ("_pointcloud", "setPoints", "pointcloud"), ("_trajectory", "setPositions", "positions")])
def test_a_live_element_a_script_sets_is_the_one_a_frame_update_refreshes(
        attribute, operation, argument):
    from pelmora.visual import VisualTrajectory

    system = System()
    points = [(0.1, 0.2, 0.3), (-1.0, 0.5, 2.0)]
    system._setState(live_state(points=points, trajectory=points))
    v = WorkspaceViewer(trajectory=True, pointcloud=True)
    v.setProject(CellProject(system))
    built = getattr(v, attribute)
    given = []
    recorder = type("Recorder", (), {operation: lambda self, **kw: given.append(kw[argument])})()
    setattr(v, attribute, recorder)
    assert getattr(v, attribute) is recorder
    v.render()
    assert len(given) == 1 and np.allclose(given[0], points)
    assert built._polyData.GetNumberOfPoints() == 0  # the one built is no longer refreshed
    element = (VisualPointcloud if attribute == "_pointcloud" else VisualTrajectory)()
    setattr(v, attribute, element)
    v.render()
    assert element._polyData.GetNumberOfPoints() == 2 and len(given) == 1
    setattr(v, attribute, None)
    v.render()  # nothing to refresh
    setattr(v, attribute, object())
    with pytest.raises(AttributeError, match=operation):
        v.render()
    # A window built without the element takes one set later.
    bare = WorkspaceViewer()
    bare.setProject(CellProject(system))
    setattr(bare, attribute, recorder)
    bare.render()
    assert len(given) == 2


def test_a_cycle_through_a_set_live_element_is_collected():
    import gc
    import weakref

    class Element:
        pass

    v, element = WorkspaceViewer(), Element()
    element.window = v
    v._pointcloud = v._trajectory = element
    gone = weakref.ref(element)
    del v, element
    gc.collect()
    assert gone() is None


class ScriptSystem:
    """A live state of the script's own: its operations are asked, as it defined them."""

    def __init__(self, points=(), images=()):
        self.points, self.pictures = list(points), list(images)

    def pointcloud(self):
        return self.points

    def trajectory(self):
        return self.points

    def images(self):
        return self.pictures


@pytest.mark.parametrize("points, error", [
    ([np.array([1.0, 2.0])], AssertionError),
    ((np.zeros(3),), TypeError),
])
def test_a_bad_point_ends_the_frame_before_drawing(points, error):
    system = ScriptSystem()
    system.points = points
    v = WorkspaceViewer(pointcloud=True)
    v.setProject(CellProject(system))
    with pytest.raises(error):
        v.render()


def test_a_window_without_live_elements_never_reads_the_live_state():
    class Unreadable:
        def __getattr__(self, name):
            raise AssertionError("read " + name)

    v = WorkspaceViewer()
    v.setProject(CellProject(Unreadable()))
    v.render()


def test_stages_replaced_by_a_subclass_are_the_ones_run():
    calls = []

    class Recording(WorkspaceViewer):
        def _updatePointCloud(self):
            calls.append("cloud")

    v = Recording(pointcloud=True)
    v.setProject(CellProject(ScriptSystem([(1, 2)])))  # a bad point the base stage would refuse
    v.render()
    assert calls == ["cloud"]


@pytest.mark.parametrize("cls, operation, expected_calls", [
    (WorkspaceViewer, "_refreshWorkspace", lambda v: 1),
    (WorkspaceViewer, "_addItems", lambda v: 2),                      # the arm, then its child
    (WorkspaceViewer, "addGroup", lambda v: 2),                       # arm, child
    (WorkspaceViewer, "addElement", lambda v: len(v._actors)),        # the origin frame too
    (ImageViewer, "_refreshProject", lambda v: 1),
    (ImageViewer, "_updateImages", lambda v: 1),
])
def test_operations_a_window_calls_on_itself_reach_a_subclass(cls, operation, expected_calls):
    calls = []

    def recording(self, *args, **kwargs):
        calls.append(sorted(kwargs))
        return getattr(cls, operation)(self, *args, **kwargs)

    window = type("Recording", (cls,), {operation: recording})()
    if cls is WorkspaceViewer:
        project = CellProject(ScriptSystem())
        project.cell.robots["arm"] = ChainNode(_Chain(), [ChainNode(_Chain())])
    else:
        project = camera_project(1, ScriptSystem(images=[np.zeros((2, 2, 3), np.uint8)]))
    window.setProject(project)
    window.render()
    assert len(calls) == expected_calls(window)
    assert all(not args or args == [ARGUMENT_NAMES[operation]] for args in calls)
    plain = cls()
    plain.setProject(project)
    assert len(window._actors) == len(plain._actors)


ARGUMENT_NAMES = {"_addItems": "item", "addGroup": "group", "addElement": "element"}


def test_script_elements_added_by_hand_stay_until_the_next_refresh():
    v = WorkspaceViewer()
    v.setProject(CellProject())
    frame = VisualCoordinate(scale=0.5)
    v.addGroup(VisualGroup([frame]))
    v.addElement(element=frame)
    assert v._actors[-1] is frame._getActor() and len(v._actors) == 4
    v.setProject(CellProject())
    assert len(v._actors) == 1
    with pytest.raises(AttributeError):
        v.addElement(Pose())

    class NoActor:
        def _getActor(self):
            return "actor"

    with pytest.raises(TypeError, match="AddActor"):
        v.addElement(NoActor())
    assert v._actors[-1] == "actor"  # listed before the renderer refused it


# --- Image window grid ---------------------------------------------------------------------------

GRIDS = [(0, 0, 0), (1, 1, 2), (2, 2, 2), (3, 2, 3), (4, 2, 4), (5, 3, 4), (6, 3, 4), (7, 3, 5),
         (8, 4, 4)]


def camera_project(cameras, system=None):
    project = CellProject(system)
    for i in range(cameras):
        project.cell.cameras[f"camera {i}"] = None
    return project


@pytest.mark.parametrize("cameras, rows, columns", GRIDS)
def test_grid_for_each_camera_count(cameras, rows, columns):
    v = ImageViewer(size=(640, 480))
    v.setProject(camera_project(cameras))
    renderers, slots = v._renderers, 2 * cameras
    assert len(renderers) == rows * columns
    assert len(v._image_data) == len(v._actors) == slots
    for cell, renderer in enumerate(renderers):
        row, column = divmod(cell, columns)
        assert renderer.GetViewport() == pytest.approx(
            (column / columns, (rows - row - 1) / rows, (column + 1) / columns, (rows - row) / rows))
        assert renderer.GetBackground() == pytest.approx((240 / 255, 248 / 255, 1))
        held = renderer.GetActors2D()
        assert held.GetNumberOfItems() == (1 if cell < slots else 0)
        if cell < slots:
            assert held.GetItemAsObject(0) is v._actors[cell]
            mapper = v._actors[cell].GetMapper()
            assert mapper.GetInput() is v._image_data[cell]
            assert (mapper.GetColorWindow(), mapper.GetColorLevel()) == (255, 127.5)
    assert v._window.GetRenderers().GetNumberOfItems() == rows * columns
    assert v._window.GetSize() == (640, 480)


def test_a_new_grid_replaces_the_former_one():
    v = ImageViewer()
    v.setProject(camera_project(3))
    v.setProject(camera_project(1))
    assert len(v._renderers) == 2 and v._window.GetRenderers().GetNumberOfItems() == 2
    v.setProject(camera_project(0))
    assert v._renderers == [] and v._window.GetRenderers().GetNumberOfItems() == 0
    v.render()


def test_absurd_camera_counts_are_refused():
    class Many:
        def __len__(self):
            return 10 ** 9

    project = CellProject()
    project.cell.cameras = Many()
    with pytest.raises(ValueError):
        ImageViewer().setProject(project)


# --- Image upload --------------------------------------------------------------------------------

def halves(rows=48, columns=64):
    """Red top half, blue bottom half."""
    pixels = np.zeros((rows, columns, 3), np.uint8)
    pixels[: rows // 2, :, 0] = 255
    pixels[rows // 2:, :, 2] = 255
    return pixels


def scalars(image_data):
    array = image_data.GetPointData().GetScalars()
    from vtkmodules.util.numpy_support import vtk_to_numpy
    x, y, _ = image_data.GetDimensions()
    return array, vtk_to_numpy(array).reshape(y, x, -1)


def test_live_jpegs_go_bottom_up_into_the_slots():
    pixels = halves(480, 640)
    system = System()
    system._setState(live_state(images=[jpeg(pixels), jpeg(pixels[::-1].copy())]))
    v = ImageViewer()
    v.setProject(camera_project(1, system))
    v.render()
    for slot, want in ((0, pixels), (1, pixels[::-1])):
        data = v._image_data[slot]
        array, values = scalars(data)
        assert data.GetDimensions() == (640, 480, 1)
        assert data.GetSpacing() == (1, 1, 1) and data.GetOrigin() == (-1, -1, -1)
        assert array.GetDataTypeAsString() == "unsigned char"
        assert (array.GetNumberOfComponents(), array.GetNumberOfTuples()) == (3, 307200)
        # VTK row 0 is the picture's bottom row.
        assert np.abs(values[::-1].astype(int) - want).max() < 40
    assert v._image_data[1].GetPointData().GetScalars().GetTuple3(0)[0] > 200


@pytest.mark.parametrize("image, vtk_type", [
    (np.arange(24, dtype=np.int64).reshape(2, 4, 3), "VTK_LONG_LONG"),
    (np.arange(8, dtype=np.uint16).reshape(2, 2, 2), "VTK_UNSIGNED_SHORT"),
    (np.arange(12, dtype=np.float32).reshape(3, 4, 1), "VTK_FLOAT"),
    (np.arange(24, dtype=np.int8).reshape(2, 4, 3)[:, ::-2, ::2], "VTK_CHAR"),
])
def test_script_images_keep_their_element_type_and_go_up_the_right_way(image, vtk_type):
    v = ImageViewer()
    v.setProject(camera_project(1, ScriptSystem(images=[image])))
    v.render()
    array, values = scalars(v._image_data[0])
    assert array.GetDataType() == getattr(viewer, vtk_type)
    assert v._image_data[0].GetDimensions() == (image.shape[1], image.shape[0], 1)
    assert np.array_equal(values[::-1], image)


@pytest.mark.parametrize("image, error", [
    (np.zeros((4, 4, 3), bool), KeyError),
    (np.zeros((4, 4), np.uint8), IndexError),
    (np.zeros(4, np.uint8), IndexError),
    (np.broadcast_to(np.zeros((1, 1, 3), np.uint8), (10 ** 6, 10 ** 6, 3)), ValueError),
])
def test_images_that_cannot_be_shown_fail_the_frame(image, error):
    v = ImageViewer()
    v.setProject(camera_project(1, ScriptSystem(images=[np.zeros((2, 2, 3), np.uint8), image])))
    with pytest.raises(error):
        v.render()
    assert v._image_data[0].GetDimensions() == (2, 2, 1)


@pytest.mark.parametrize("images, shown", [(3, 3), (5, 4)])
def test_images_and_slots_pair_by_position(images, shown):
    pictures = [np.full((2, 3, 3), i, np.uint8) for i in range(images)]
    v = ImageViewer()
    v.setProject(camera_project(2, ScriptSystem(images=pictures)))
    v.render()
    for slot in range(4):
        data = v._image_data[slot]
        if slot < shown:
            assert scalars(data)[1][0, 0, 0] == slot
        else:
            assert data.GetPointData().GetScalars() is None


def broken_body(data):
    """A JPEG whose header is sound and whose scan ends half way."""
    return data[:(data.index(b"\xff\xda") + len(data)) // 2]


@pytest.mark.parametrize("frame", [
    ["good", b"not a jpeg"],
    ["good", "broken body"],
    ["broken body", "good"],
    ["good", "good", "broken body"],  # beyond the two slots: System.images() would fail too
], ids=["bad header", "bad body in slot 1", "bad body in slot 0", "bad body beyond the slots"])
def test_a_bad_live_jpeg_fails_the_frame_and_leaves_every_slot_as_it_was(frame):
    first, second = halves(), halves()[::-1].copy()
    system = System()
    system._setState(live_state(images=[jpeg(first), jpeg(first)]))
    v = ImageViewer()
    v.setProject(camera_project(1, system))
    v.render()
    before = [scalars(data) for data in v._image_data]
    good = jpeg(second)
    system._setState(live_state(images=[good if image == "good" else
                                        broken_body(good) if image == "broken body" else image
                                        for image in frame]))
    with pytest.raises(ValueError):
        v.render()
    for data, (array, values) in zip(v._image_data, before):
        assert data.GetPointData().GetScalars() is array
        assert np.array_equal(scalars(data)[1], values)
        assert np.abs(values[::-1].astype(int) - first).max() < 40
    # The next good frame shows, in both slots.
    system._setState(live_state(images=[good, good]))
    v.render()
    for data in v._image_data:
        assert np.abs(scalars(data)[1][::-1].astype(int) - second).max() < 40


def test_a_grid_built_before_any_frame_fails_a_bad_one_with_empty_slots():
    system = System()
    system._setState(live_state(images=[jpeg(halves()), b"not a jpeg"]))
    v = ImageViewer()
    v.setProject(camera_project(1, system))
    with pytest.raises(ValueError):
        v.render()
    assert all(data.GetPointData().GetScalars() is None for data in v._image_data)


@pytest.mark.skipif(not os.path.exists("/usr/bin/xvfb-run"), reason="needs xvfb-run")
def test_frames_and_grid_builds_on_two_threads_never_end_the_interpreter():
    # The decoder runs without the interpreter lock, so setProject on another thread rebuilds the
    # grid (dropping every slot) while a frame is being decoded.
    body = """
        import io, threading, time
        import numpy as np
        from PIL import Image
        from harlix.api import system_pb2
        from pelmora.system import System
        from pelmora.viewer import ImageViewer

        class Cell:
            def __init__(self, cameras):
                self.cameras = {f"camera {i}": None for i in range(cameras)}
            def getCameras(self):
                return self.cameras

        class Cameras:
            def __init__(self, cameras, live):
                self.cell, self.live = Cell(cameras), live
            def workspace(self):
                return self.cell
            def system(self):
                return self.live

        pixels = np.random.default_rng(0).integers(0, 255, (480, 640, 3), dtype=np.uint8)
        out = io.BytesIO()
        Image.fromarray(pixels).save(out, "JPEG", quality=95)
        system = System()
        state = system_pb2.SystemState()
        for _ in range(4):
            state.perception.images.add().image_color_bgr8.jpeg_data = out.getvalue()
        system._setState(state)
        v = ImageViewer()
        v.setProject(Cameras(2, system))
        v.init(offscreen=True)
        end = time.monotonic() + 3
        frames = []
        def render():
            while time.monotonic() < end:
                v.render()
                frames.append(1)
        thread = threading.Thread(target=render)
        thread.start()
        builds = 0
        while time.monotonic() < end:
            v.setProject(Cameras(1 + builds % 3, system))
            builds += 1
        thread.join()
        v.render()
        shown = [data.GetDimensions() for data in v._image_data[:4]]
        print(len(frames) > 0, builds > 0, set(shown) == {(640, 480, 1)})
    """
    result = run_script(body, timeout=120)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["True", "True", "True"]


# --- Windows under a display# --- Windows under a display ---------------------------------------------------------------------

@pytest.mark.render
@pytest.mark.parametrize("cls", [WorkspaceViewer, ImageViewer])
def test_off_screen_window_lifecycle(cls, tmp_path):
    v = cls(size=(320, 240))
    v.setProject(CellProject())
    v.init(offscreen=1)
    assert v._interactor is None and v._window.GetOffScreenRendering()
    assert v._window.GetSize() == (320, 240)
    title = "PelMora Workspace Viewer" if cls is WorkspaceViewer else "PelMora Image Viewer"
    assert v._window.GetWindowName() == title
    v.spin()
    v.render()
    v.stop()
    v.render()
    v.spin()
    v.screenshot(str(tmp_path / "after stop.png"))
    assert png(tmp_path / "after stop.png")[1].shape == (240, 320, 4)


@pytest.mark.render
def test_screenshot_of_the_workspace_window(tmp_path):
    system = System()
    project = CellProject(system)
    v = WorkspaceViewer(size=(200, 150), pointcloud=True)
    v.setProject(project)
    v.init(offscreen=True)
    name = str(tmp_path / "Cell.PNG")
    v.screenshot(name)
    mode, pixels = png(name)
    assert mode == "RGBA" and pixels.shape == (150, 200, 4)
    # The gradient: light blue at the top, grey blue at the bottom; the origin frame in between.
    assert pixels[0, 0, :3] == pytest.approx([0.9 * 255, 0.95 * 255, 255], abs=4)
    assert pixels[-1, 0, :3] == pytest.approx([0.45 * 255, 0.5 * 255, 0.55 * 255], abs=4)
    # A dense cloud around the focal point covers the centre once rendered.
    grid = np.linspace(-0.05, 0.05, 30)
    system._setState(live_state(points=[(x, y, 0.1 + z) for x in grid for y in grid
                                        for z in (-0.02, 0.0, 0.02)]))
    v.render()
    v.screenshot(name)
    centre = png(name)[1][75, 100, :3].astype(int)
    assert centre[1] > centre[0] + 40  # aquamarine: far more green than red
    assert os.listdir(tmp_path) == ["Cell.PNG"]


@pytest.mark.render
def test_image_window_shows_each_picture_the_right_way_up(tmp_path):
    system = System()
    system._setState(live_state(images=[jpeg(halves()), jpeg(halves()[::-1].copy())]))
    v = ImageViewer(size=(200, 100))
    v.setProject(camera_project(1, system))
    v.init(offscreen=True)
    v.screenshot(str(tmp_path / "images.png"))
    pixels = png(tmp_path / "images.png")[1].astype(int)
    # Each picture is drawn from the lower-left corner of its 100 x 100 cell.
    top, bottom = 100 - 48 + 8, 100 - 8
    assert pixels[top, 30, 0] > 200 and pixels[top, 30, 2] < 60        # slot 0: red on top
    assert pixels[bottom, 30, 2] > 200 and pixels[bottom, 30, 0] < 60
    assert pixels[top, 130, 2] > 200 and pixels[bottom, 130, 0] > 200  # slot 1: upside down
    assert pixels[10, 80, :3] == pytest.approx([240, 248, 255], abs=2)  # AliceBlue above it


@pytest.mark.render
def test_image_window_without_cameras_renders_nothing(tmp_path):
    v = ImageViewer(size=(120, 90))
    v.setProject(camera_project(0, ScriptSystem(images=[np.zeros((2, 2, 3), np.uint8)])))
    v.init(offscreen=True)
    v.render()
    v.screenshot(str(tmp_path / "empty.png"))
    assert png(tmp_path / "empty.png")[1].shape == (90, 120, 4)


@pytest.mark.parametrize("cls", [WorkspaceViewer, ImageViewer])
@pytest.mark.parametrize("name, error", [
    (b"x.png", TypeError),
    (None, TypeError),
    ("picture.jpg", AssertionError),
    ("picture.png.txt", AssertionError),
    ("bad\0name.png", ValueError),
])
def test_screenshot_names_are_checked_before_anything_is_drawn(cls, name, error, tmp_path):
    with pytest.raises(error) as info:
        cls().screenshot(name)
    if error is TypeError:
        assert "filename" in str(info.value)
    if error is AssertionError:
        assert info.value.args == ()


@pytest.mark.render
@pytest.mark.parametrize("cls", [WorkspaceViewer, ImageViewer])
def test_failed_screenshots_are_reported_and_leave_the_old_picture(cls, tmp_path):
    v = cls(size=(64, 48))
    v.setProject(CellProject())
    v.init(offscreen=True)
    missing = str(tmp_path / "no such folder" / "x.png")
    with pytest.raises(FileNotFoundError) as info:
        v.screenshot(missing)
    assert info.value.filename == missing
    folder = tmp_path / "a folder.png"
    folder.mkdir()
    with pytest.raises(IsADirectoryError):
        v.screenshot(str(folder))
    old = tmp_path / "old.png"
    old.write_bytes(b"old picture")
    v.screenshot(str(old))
    assert png(old)[1].shape == (48, 64, 4)
    assert sorted(os.listdir(tmp_path)) == ["a folder.png", "old.png"]


# --- The mends that would otherwise end the interpreter: each in its own process -----------------

@pytest.mark.parametrize("display", [None, ":7913"])
@pytest.mark.parametrize("call", [
    "WorkspaceViewer().init()",
    "WorkspaceViewer().init(offscreen=True)",
    "WorkspaceViewer().screenshot('x.png')",
    "ImageViewer().init(offscreen=True)",
    "ImageViewer().screenshot('x.png')",
])
def test_no_display_is_an_exception_naming_display(call, display, tmp_path):
    body = f"""
        import os
        {'os.environ["DISPLAY"] = %r' % display if display else ''}
        from pelmora.viewer import ImageViewer, WorkspaceViewer
        os.chdir({str(tmp_path)!r})
        v = WorkspaceViewer(); v.render(); v.spin(); v.stop()
        try:
            {call}
        except RuntimeError as error:
            assert "DISPLAY" in str(error), error
            print("refused")
    """
    result = run_script(body, display=False)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "refused"
    assert os.listdir(tmp_path) == []


@pytest.mark.skipif(not os.path.exists("/usr/bin/xvfb-run"), reason="needs xvfb-run")
@pytest.mark.parametrize("steps", [
    "v = WorkspaceViewer()",
    "v = WorkspaceViewer(); v.setProject(Project())",
    "v = WorkspaceViewer(); v.stop()",
    "v = ImageViewer()",
    "v = ImageViewer(); v.stop()",
])
def test_screenshot_of_a_window_never_sized_is_an_exception(steps, tmp_path):
    body = f"""
        import os
        os.chdir({str(tmp_path)!r})
        from pelmora.project import Project
        from pelmora.viewer import ImageViewer, WorkspaceViewer
        {steps}
        try:
            v.screenshot("x.png")
        except RuntimeError as error:
            assert "x.png" in str(error), error
            print("refused")
    """
    result = run_script(body)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "refused"
    assert os.listdir(tmp_path) == []


@pytest.mark.skipif(not os.path.exists("/usr/bin/xvfb-run"), reason="needs xvfb-run")
def test_on_screen_windows_stop_and_open_again_without_ending_the_interpreter(tmp_path):
    body = f"""
        import os
        os.chdir({str(tmp_path)!r})
        from pelmora.viewer import ImageViewer, WorkspaceViewer
        from pelmora.system import System
        for cls in (WorkspaceViewer, ImageViewer, WorkspaceViewer, ImageViewer):
            v = cls(size=(160, 120))
            v.init()
            assert v._interactor is not None
            if cls is WorkspaceViewer:
                assert v._window.GetSize() == (160, 120)
                assert v._interactor.GetInteractorStyle().IsA("vtkInteractorStyleTrackballCamera")
            v.render()
            v.screenshot("on screen.png")
            from PIL import Image
            assert Image.open("on screen.png").mode == "RGBA"
            v.stop()
            v.render()          # places, draws nothing
            v.spin()            # returns at once
            v.stop()
            v.init()            # open again: a new interactor
            v.render()
            v.stop()
            v.init(offscreen=True)  # the stopped interactor stays unused
            assert v._interactor is not None
            v.render()
            v.spin()
            v.stop()
            del v
        print("alive")
    """
    for _ in range(3):
        result = run_script(body)
        assert result.returncode == 0, result.stderr
        assert result.stdout.strip() == "alive"


@pytest.mark.skipif(not os.path.exists("/usr/bin/xvfb-run"), reason="needs xvfb-run")
def test_init_render_stop_cycles_keep_neither_connections_nor_memory():
    # Each on-screen open had VTK make an X connection that nothing closed: a socket and about
    # 1.5 MB per cycle, until the server refused new clients and VTK crashed.
    body = """
        import ctypes, gc, os
        from pelmora.project import Project
        from pelmora.viewer import ImageViewer, WorkspaceViewer

        class Usage(ctypes.Structure):
            _fields_ = [(name, ctypes.c_size_t) for name in (
                "arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks",
                "fordblks", "keepcost")]
        libc = ctypes.CDLL("libc.so.6")
        libc.mallinfo2.restype = Usage

        def in_use():
            gc.collect()
            usage = libc.mallinfo2()
            return usage.uordblks + usage.hblkhd, len(os.listdir("/proc/self/fd"))

        project = Project()
        def cycles(n):
            for i in range(n):
                for cls in (WorkspaceViewer, ImageViewer):
                    v = cls(size=(160, 120))
                    v.setProject(project)
                    v.init(offscreen=i % 2 == 1)
                    v.render()
                    v.stop()
                    w = cls(size=(160, 120))
                    w.init()  # dropped without stop

        cycles(5)
        memory, files = in_use()
        cycles(20)
        grown, opened = in_use()
        print(opened - files, (grown - memory) // (20 * 4) < 16 * 1024)
    """
    result = run_script(body, timeout=300)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["0", "True"]


# --- The library's own project, workspace and devices ---------------------------------------------

@pytest.fixture(scope="module")
def demo():
    return demo_cell()


def demo_cell():
    """The demo cell: a desk, the arm with its gripper mounted, a camera."""
    from pelmora.camera import RealsenseD435i
    from pelmora.effector import RobotiqGripper2F85
    from pelmora.item import Desk
    from pelmora.project import Project
    from pelmora.robot import KinovaGen3Robot7d

    project = Project()
    ws = project.workspace()
    arm = KinovaGen3Robot7d(name="arm")
    arm.setEffector(RobotiqGripper2F85())
    ws.addRobot(robot=arm)
    arm.setBasePose(Pose([0, 0, 0.75]))
    ws.addItem(item=Desk(name="desk"))
    camera = RealsenseD435i(name="camera")
    ws.addCamera(camera=camera)
    camera.setBasePose(Pose([0.6, 0.3, 1.4], [0, 2.5, 0]))
    return project, arm


def test_a_new_window_shows_an_empty_project_of_its_own():
    from pelmora.project import Project

    for cls in (WorkspaceViewer, ImageViewer):
        v = cls()
        assert type(v._project) is Project and v._project is not cls()._project
        v.render()
    assert viewer.Project is Project and viewer.Item.__module__ == "pelmora.item"


def test_the_demo_cell_scene_robot_then_gripper_then_items_and_cameras(demo):
    project, arm = demo
    v = WorkspaceViewer()
    v.setProject(project)
    ws = project.workspace()
    groups = [arm._getVisualGroup(), arm.getEffector()._getVisualGroup(),
              ws.getItem("desk")._getVisualGroup(), ws.getCamera("camera")._getVisualGroup()]
    wanted = []
    for group in groups:
        elements = group.elements()
        wanted += [None] + [e._getActor() for e in elements[1:]]
    actors = v._actors
    assert len(actors) == len(wanted) + 1 and actors[-1].IsA("vtkAxesActor")
    assert [a if w is not None else None for a, w in zip(actors, wanted)] == wanted


def test_a_frame_moves_the_demo_arm(demo):
    project, arm = demo
    v = WorkspaceViewer()
    v.setProject(project)
    tool = arm._chain._findLink("ToolFrame_Link")
    finger = arm.getEffector()._chain._getBaseLink()
    for q in ([0.0] * 7, list(np.deg2rad([0, 15, 180, -130, 0, 55, 90]))):
        arm.setPositions(q)
        v.render()
        for link in (tool, finger):
            assert actor_matrix(link.getVisualCoordinate()) == pytest.approx(world_matrix(link),
                                                                             abs=1e-9)


def test_the_demo_cell_images_from_the_projects_live_state(demo):
    project, _ = demo
    pixels = halves()
    project.system()._setState(live_state(images=[jpeg(pixels)]))
    try:
        v = ImageViewer()
        v.setProject(project)
        assert len(v._image_data) == 2
        v.render()
        assert v._image_data[0].GetDimensions() == (64, 48, 1)
        assert v._image_data[1].GetPointData().GetScalars() is None
    finally:
        project.system()._setState(system_pb2.SystemState())


@pytest.mark.render
def test_the_demo_cell_off_screen_in_both_windows(demo, tmp_path):
    project, _ = demo
    for cls in (WorkspaceViewer, ImageViewer):
        v = cls(size=(240, 180))
        v.setProject(project)
        v.init(offscreen=True)
        v.render()
        v.screenshot(str(tmp_path / "cell.png"))
        mode, pixels = png(tmp_path / "cell.png")
        assert mode == "RGBA" and pixels.shape == (180, 240, 4)
        v.stop()


def test_a_replaced_workspace_shows_after_the_next_set_project():
    project, arm = demo_cell()
    v = WorkspaceViewer()
    v.setProject(project)
    arm.setPositions([0.0] * 7)
    v.render()
    tool = arm._chain._findLink("ToolFrame_Link").getVisualCoordinate()
    before, shown = actor_matrix(tool), v._actors
    other, loaded = demo_cell()
    project.setWorkspace(other.workspace())
    arm.setPositions([0.4] * 7)
    v.render()  # the former cell stays shown and frozen
    assert actor_matrix(tool) == pytest.approx(before) and v._actors == shown
    v.setProject(project)
    assert v._actors != shown and len(v._actors) == len(shown)
    loaded.setPositions([0.4] * 7)
    v.render()
    moved = loaded._chain._findLink("ToolFrame_Link")
    assert actor_matrix(moved.getVisualCoordinate()) == pytest.approx(world_matrix(moved), abs=1e-9)


def test_a_loaded_project_shows_after_the_next_set_project(tmp_path):
    project, arm = demo_cell()
    v = WorkspaceViewer()
    v.setProject(project)
    v.render()
    shown = v._actors
    name = str(tmp_path / "cell.pmp")
    project.save(name)
    project.load(name)
    assert v._actors == shown
    v.setProject(project)
    loaded = project.workspace().getRobot("arm")
    assert loaded is not arm and len(v._actors) == len(shown)
    loaded.setPositions([0.4] * 7)
    v.render()
    moved = loaded.getEffector()._chain._getBaseLink()
    assert actor_matrix(moved.getVisualCoordinate()) == pytest.approx(world_matrix(moved), abs=1e-9)


# --- Every element placed at every frame update, as any reader sees it ---------------------------

def box_cell(x=0.5, size=0.4):
    """A project whose one link, hung under the origin at (x, 0, 0), carries a hidden box."""
    from harlix.api import dynamics_pb2
    from pelmora.dynamics import _Body
    message = dynamics_pb2.Body(name="box")
    box = message.obstacles.add().primitive.box.size
    box.x = box.y = box.z = size
    body = _Body()
    body._setModel(model=message, mesh_file_path="./")
    link = _Link(body=body)
    project = CellProject()
    link.setParent(link=project.cell.origin)
    placement = Pose([x, 0, 0])
    link.getJoint().setBasePose(pose=placement)
    element = body.getVisualObstacles()[0]
    element.show(False)

    class BoxNode:
        def _getVisualGroup(self):
            return VisualGroup([element])

        def _getChildren(self):
            return []

    project.cell.items["box"] = BoxNode()
    return project, link, placement, element


def _through_matrix(actor, v):
    m = actor.GetMatrix()
    return m.GetElement(0, 3)


def _through_user_transform(actor, v):
    return actor.GetUserTransform().GetPosition()[0]


def _through_bounds(actor, v):
    b = actor.GetBounds()
    return (b[0] + b[1]) / 2


def _through_renderer_list(actor, v):
    actors = v._getRenderer().GetActors()
    found = [actors.GetItemAsObject(i) for i in range(actors.GetNumberOfItems())]
    assert actor in found
    return found[found.index(actor)].GetMatrix().GetElement(0, 3)


def _through_second_renderer(actor, v):
    from vtkmodules.vtkRenderingCore import vtkRenderer
    other = vtkRenderer()
    other.AddActor(actor)
    actor.VisibilityOn()
    try:
        b = other.ComputeVisiblePropBounds()
    finally:
        actor.VisibilityOff()
    return (b[0] + b[1]) / 2


@pytest.mark.parametrize("read", [_through_matrix, _through_user_transform, _through_bounds,
                                  _through_renderer_list, _through_second_renderer])
def test_hidden_elements_read_where_the_last_frame_update_placed_them(read):
    project, link, placement, element = box_cell()
    v = WorkspaceViewer()
    v.setProject(project)
    actor = element._getActor()  # held from before: later reads do not go through the element
    for x in (1.0, -2.0, 3.0):
        placement.position()[0] = x
        v.render()
        assert read(actor, v) == pytest.approx(x, abs=1e-12)
    # Nothing moves between two frame updates.
    placement.position()[0] = 7.0
    assert read(actor, v) == pytest.approx(3.0, abs=1e-12)
    assert not actor.GetVisibility()


def test_a_user_transform_a_script_holds_is_never_changed_by_later_updates():
    project, link, placement, element = box_cell()
    v = WorkspaceViewer()
    v.setProject(project)
    actor = element._getActor()
    v.render()
    before = actor.GetUserTransform()
    assert before.GetClassName() == "vtkTransform"
    assert before.GetPosition() == pytest.approx([0.5, 0, 0])
    assert before.GetOrientation() == pytest.approx([0, 0, 0])
    matrix = actor.GetUserMatrix()
    placement.position()[0] = 1.5
    v.render()
    assert before.GetPosition() == pytest.approx([0.5, 0, 0])
    assert matrix.GetElement(0, 3) == 0.5
    after = actor.GetUserTransform()
    assert after is not before and after.GetPosition() == pytest.approx([1.5, 0, 0])
    # Once nothing but the actor holds it, the element keeps using the one it has.
    del before, matrix
    held = actor.GetUserTransform()
    address = held.__this__
    del held, after
    placement.position()[0] = 2.5
    v.render()
    assert actor.GetUserTransform().__this__ == address
    assert actor.GetMatrix().GetElement(0, 3) == 2.5


@pytest.mark.render
def test_screenshot_after_visibility_on_shows_the_last_frame_update(tmp_path):
    project, link, placement, element = box_cell(x=0.6)
    v = WorkspaceViewer(size=(200, 100))
    v.setProject(project)
    v.init(offscreen=True)
    camera = v._getRenderer().GetActiveCamera()
    camera.ParallelProjectionOn()
    camera.SetPosition(0, 0, 5)
    camera.SetFocalPoint(0, 0, 0)
    camera.SetViewUp(0, 1, 0)
    camera.SetParallelScale(0.5)
    actor = element._getActor()
    v.render()  # hidden: placed at (0.6, 0, 0), right of the centre
    placement.position()[0] = -0.6
    v.render()  # now left of the centre, still hidden
    actor.VisibilityOn()
    name = str(tmp_path / "shown.png")
    v.screenshot(name)
    pixels = png(name)[1].astype(int)
    left, right = pixels[50, 40, :3], pixels[50, 160, :3]
    # The red box at opacity 0.2 takes blue away where it stands.
    assert right[2] - left[2] > 15, (left, right)


# --- A renderer, camera, window or interactor a script assigned ------------------------------------

def test_assigned_vtk_objects_are_used_and_never_end_the_process():
    body = """
    import gc
    from vtkmodules.vtkRenderingCore import (vtkCamera, vtkRenderer, vtkRenderWindow,
                                             vtkRenderWindowInteractor)
    from pelmora.viewer import ImageViewer, WorkspaceViewer
    from pelmora.visual import VisualCoordinate
    out = []

    def fails(call, error):
        try:
            call()
        except error:
            return True
        return False

    class Renderer(vtkRenderer):
        def ResetCamera(self):
            out.append("override")

    v = WorkspaceViewer(size=(64, 48))
    ren, cam, win = vtkRenderer(), vtkCamera(), vtkRenderWindow()
    v._ren, v._cam, v._window = ren, cam, win
    out.append(v._ren is ren and v._cam is cam and v._window is win and v._getRenderer() is ren)
    v.zoom(2)
    out.append(round(cam.GetViewAngle()) == 15)
    v.addElement(VisualCoordinate())
    out.append(ren.GetViewProps().GetNumberOfItems() == 1)
    v.init(offscreen=True)
    out.append(win.GetRenderers().GetNumberOfItems() == 1 and tuple(win.GetSize()) == (64, 48))
    v._ren = Renderer()
    v.resetCamera()

    # interactors VTK ends the process with: never initialised, or their display closed by stop
    for window in (WorkspaceViewer(), ImageViewer()):
        window._interactor = vtkRenderWindowInteractor()
        window.render(); window.spin(); window.stop()
    a = WorkspaceViewer(); a.init(); old = a._interactor; a.stop()
    b = ImageViewer(); b._interactor = old; b.render(); b.spin(); b.stop()
    a._interactor = old; a.render(); a.stop()
    a._interactor = None; a.render()

    # a window swapped out after an on-screen init, its display closed at stop
    d = WorkspaceViewer(); d.init(); kept = d._window; d._window = vtkRenderWindow(); d.render()
    d.stop(); del d; gc.collect(); del kept; gc.collect()

    # objects that are no window fail with VTK's own errors
    for cls in (WorkspaceViewer, ImageViewer):
        c = cls(); c._window = object()
        out.append(fails(c.init, TypeError) and fails(lambda: c.screenshot("x.png"), TypeError))
        c._window = None
        out.append(fails(c.init, (TypeError, AttributeError)) and fails(c.stop, AttributeError))
    print(out)
    """
    result = run_script(body, timeout=120)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split("\n")[0] == str([True] * 4 + ["override"] + [True] * 4)
