"""Every call that an operation of the workspace, the project, the recorded data or a window makes
to another operation of the same object, or of an object it holds, reaches a script subclass's
override of the called operation: in order, and with its result used.

CALLS is the list of those calls, one row each: the caller, the operations it calls in the order
they must be called, the object that offers them, and where the call comes from. Each row's
scenario builds script subclasses that log the called operations into `log`, triggers the caller
and checks what the caller did with the results."""

import collections
import os
import tempfile

import numpy as np
import pytest

from harlix.api import data_pb2, fiducial_pb2, task_pb2, workspace_pb2
from pelmora.behavior import InitializeController
from pelmora.camera import RealsenseD435i
from pelmora.constants import PM_PROJECT_FILE_EXT
from pelmora.data import Data
from pelmora.fiducial import VisualMarker
from pelmora.item import CustomItem, Desk
from pelmora.node import Node
from pelmora.project import Project
from pelmora.robot import KinovaGen3Robot7d
from pelmora.system import System
from pelmora.task import TaskRegion
from pelmora.visual import VisualCoordinate
from pelmora.workspace import Workspace

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MODELS = os.path.join(REPO, "tests", "fixtures", "models")
TWO_LINKS = os.path.join(MODELS, "two_links.pmo")
CUBE_STL = os.path.join(MODELS, "meshes", "cube.stl")


def recording(base, log, *names, tag=None, by_keyword=False, by_position=False):
    """A script subclass of base whose named operations log their name (with tag, when given) and
    then do what base does; by_keyword (by_position): they take their arguments by keyword (by
    position) only, as the callers pass them."""

    def wrap(name):
        def operation(self, *args, **kwargs):
            log.append(name if tag is None else (name, tag))
            return getattr(super(cls, self), name)(*args, **kwargs)

        if by_keyword:
            def operation(self, **kwargs):  # noqa: F811 (a positional argument is a TypeError)
                log.append(name if tag is None else (name, tag))
                return getattr(super(cls, self), name)(**kwargs)

        if by_position:
            def operation(self, *args):  # noqa: F811 (a keyword argument is a TypeError)
                log.append(name if tag is None else (name, tag))
                return getattr(super(cls, self), name)(*args)

        operation.__name__ = name
        return operation

    cls = type("Script" + base.__name__, (base,), {name: wrap(name) for name in names})
    return cls


def two_link_node(cls=Node, name="n"):
    return cls(name=name, mesh_file_path=MODELS, file=TWO_LINKS)


# --- workspace: container, state, model, snapshot, item table -------------------------------------


def constructor_resets(log):
    recording(Workspace, log, "_reset")()


def add_item_routes(kind):
    made = {"addRobot": lambda: KinovaGen3Robot7d(name="x"),
            "addCamera": lambda: RealsenseD435i(name="x"),
            "addFiducial": lambda: VisualMarker(name="x"),
            "addTaskRegion": lambda: TaskRegion(name="x")}[kind]

    def scenario(log):
        ws = recording(Workspace, log, "addItem", kind)()
        ws.addItem(made())
        getter = {"addRobot": ws.getRobots, "addCamera": ws.getCameras,
                  "addFiducial": ws.getFiducials, "addTaskRegion": ws.getTaskRegions}[kind]
        assert list(getter()) == ["x"] and not ws.getItems()

    return scenario


def add_hangs_then_names(add):
    def scenario(log):
        class Hung(Node):
            def _setParentLink(self, *, link):
                log.append("_setParentLink")
                self.hung_below = link
                super()._setParentLink(link=link)

            def name(self):
                log.append("name")
                return "named by script"

        ws = Workspace()
        node = two_link_node(Hung)
        getattr(ws, add)(node)
        assert node.hung_below is ws._getOriginLink()
        collection = {"addItem": ws.getItems, "addRobot": ws.getRobots, "addCamera": ws.getCameras,
                      "addFiducial": ws.getFiducials, "addTaskRegion": ws.getTaskRegions}[add]()
        assert list(collection) == ["named by script"]

    return scenario


def text_of_every_object(log):
    ws = Workspace()
    adds = [("addRobot", "r"), ("addItem", "i"), ("addCamera", "c"), ("addFiducial", "f"),
            ("addTaskRegion", "t")]
    for add, name in reversed(adds):  # added in another order than printed
        class Printed(Node):
            def _str(self, depth, tag=name):
                log.append(("_str", tag, depth))
                return "script " + tag + "\n"

        getattr(ws, add)(two_link_node(Printed, name))
    text = str(ws)
    assert text == ("  Robots\nscript r\n  Items\nscript i\n  Cameras\nscript c\n"
                    "  Fiducials\nscript f\n  Task Regions\nscript t\n")


def state_of_every_object(log):
    ws = Workspace()
    ws.addRobot(recording(KinovaGen3Robot7d, log, "_getState", tag="robot")(name="r"))
    ws.addItem(recording(Desk, log, "_getState", tag="item")(name="i"))
    ws.addCamera(recording(RealsenseD435i, log, "_getState", tag="camera")(name="c"))

    class Marker(VisualMarker):
        def _getState(self):
            log.append(("_getState", "fiducial"))
            state = fiducial_pb2.FiducialState()
            state.base_pose.position.x = 4.0
            return state

    ws.addFiducial(Marker(name="f"))
    state = ws._getState()
    assert state.fiducials["f"].base_pose.position.x == 4.0  # the override's message is written


def state_applied_to_every_object(log):
    ws = Workspace()
    for add, cls, tag in [("addRobot", KinovaGen3Robot7d, "robot"), ("addItem", Desk, "item"),
                          ("addCamera", RealsenseD435i, "camera"),
                          ("addFiducial", VisualMarker, "fiducial")]:
        getattr(ws, add)(recording(cls, log, "_setState", tag=tag, by_keyword=True)(name="x"))
    state = workspace_pb2.WorkspaceState()
    state.robots["x"].CopyFrom(ws.getRobot("x")._getState())
    state.items["x"].base_pose.position.x = 2.0
    state.cameras["x"].SetInParent()
    state.fiducials["x"].SetInParent()
    ws._setState(state)
    assert ws.getItem("x").getBasePose().position()[0] == 2.0


def model_walks_the_getters(log):
    ws = recording(Workspace, log, "getItems", "getRobots", "getCameras", "getFiducials",
                   "getTaskRegions")()
    ws.addItem(Desk(name="d"))
    log.clear()
    assert list(ws._getModel().items) == ["d"]


def model_of_a_task_region(log):
    class Region(TaskRegion):
        def _getModel(self):
            log.append("_getModel")
            model = task_pb2.TaskRegion()
            model.pose.position.x = 3.0
            return model

    ws = Workspace()
    ws.addTaskRegion(Region(name="t"))
    assert ws._getModel().task_regions["t"].pose.position.x == 3.0


def full_model():
    """The model of a workspace holding one object of every kind, the arm with its gripper."""
    from pelmora.effector import RobotiqGripper2F85

    ws = Workspace()
    ws.addItem(Desk(name="desk"))
    arm = KinovaGen3Robot7d(name="arm")
    arm.setEffector(RobotiqGripper2F85())
    ws.addRobot(arm)
    ws.addCamera(RealsenseD435i(name="cam"))
    ws.addFiducial(VisualMarker(name="mark"))
    ws.addTaskRegion(TaskRegion(name="zone"))
    return ws._getModel()


def model_added_through_the_workspace_s_operations(log):
    model = full_model()
    ws = recording(Workspace, log, "_reset", "addItem", "addRobot", "addCamera", "addFiducial",
                   "addTaskRegion")()
    log.clear()
    ws._setModel(model)
    assert [list(get()) for get in (ws.getItems, ws.getRobots, ws.getCameras, ws.getFiducials,
                                   ws.getTaskRegions)] == [["desk"], ["arm"], ["cam"], ["mark"],
                                                           ["zone"]]
    assert ws.getRobot("arm").getEffector() is not None
    assert ws._getModel() == model


def snapshot_through_model_and_state(log):
    ws = recording(Workspace, log, "_getModel", "_getState")()
    ws.addItem(Desk(name="d"))
    snapshot = ws._getSnapshot()
    assert snapshot.model.items["d"].HasField("desk") and "d" in snapshot.state.items


def snapshot_applied_through_model_and_state(log):
    ws = recording(Workspace, log, "_setModel", "_setState")()
    snapshot = workspace_pb2.WorkspaceSnapshot()
    snapshot.model.items["d"].desk.SetInParent()
    snapshot.state.items["d"].base_pose.position.x = 1.5
    ws._setSnapshot(snapshot)
    assert ws.getItem("d").getBasePose().position()[0] == 1.5


def snapshot_applied_by_position(log):
    ws = recording(Workspace, log, "_setModel", "_setState", by_position=True)()
    ws.addItem(Desk(name="d"))
    log.clear()
    ws._setSnapshot(ws._getSnapshot())
    assert list(ws.getItems()) == ["d"]


def project_snapshot_by_position(log):
    cell = recording(Workspace, log, "_setSnapshot", by_position=True)()
    cell.addItem(Desk(name="d"))
    p = Project()
    p.setWorkspace(cell)
    log.clear()
    p._setSnapshot(p._getSnapshot())
    assert list(cell.getItems()) == ["d"]


def texts_take_the_depth_by_position(log):
    ws = Workspace()
    ws.addItem(two_link_node(recording(Node, log, "_str", tag="node", by_position=True)))
    p = Project()
    p.setWorkspace(ws)
    p.addBehavior(recording(InitializeController, log, "_str", tag="step", by_position=True)("s"))
    assert str(p) == ("Workspace\n  Robots\n  Items\n    'n' (type=ScriptNode)\n  Cameras\n"
                      "  Fiducials\n  Task Regions\nBehaviors\n"
                      "  's' (type=ScriptInitializeController)\n")


TABLE_HEAD = ("Type,Name,Parent,PosX,PosY,PosZ,RotXX,RotXY,RotXZ,RotYX,RotYY,RotYZ,RotZX,RotZY,"
              "RotZZ,SizeX,SizeY,SizeZ,Filename,Scale,Red,Green,Blue\n")
IDENTITY = "0,0,0,1,0,0,0,1,0,0,0,1"


def write_table(rows):
    folder = tempfile.mkdtemp()
    path = os.path.join(folder, "cell.csv")
    with open(path, "w") as table:
        table.write(TABLE_HEAD + "".join(rows))
    return path


def table_adds_and_finds_through_the_workspace(log):
    path = write_table([f"CustomItem,c,,{IDENTITY},,,,,,,,\n", f"Box,,c,{IDENTITY},1,1,1,,,,,\n"])
    ws = recording(Workspace, log, "addItem", "getItem")()
    ws.loadPelmoraTableCsv(filename=path)
    assert len(ws.getItems()["c"]._getChildren()) == 1


def table_attaches_through_the_item(log):
    path = write_table([f"Box,,held,{IDENTITY},1,1,1,,,,,\n",
                        f"Mesh,,held,{IDENTITY},,,,{CUBE_STL},1,0.5,0.5,0.5\n",
                        f"TaskRegion,zone,held,{IDENTITY},,,,,,,,\n"])
    held = recording(CustomItem, log, "addObstacle", "addSurface", "addTaskRegion")(name="held")
    ws = Workspace()
    ws.addItem(held)
    ws.loadPelmoraTableCsv(filename=path, path=os.path.dirname(CUBE_STL))
    assert [type(child).__name__ for child in held._getChildren()] == [
        "Obstacle", "Surface", "TaskRegion"]


def table_calls_by_keyword(log):
    path = write_table([f"CustomItem,c,,{IDENTITY},,,,,,,,\n", f"Box,,held,{IDENTITY},1,1,1,,,,,\n",
                        f"Mesh,,held,{IDENTITY},,,,{CUBE_STL},1,0.5,0.5,0.5\n",
                        f"TaskRegion,zone,held,{IDENTITY},,,,,,,,\n"])
    ws = recording(Workspace, log, "addItem", "getItem", by_keyword=True)()
    held = recording(CustomItem, log, "addObstacle", "addSurface", "addTaskRegion",
                     by_keyword=True)(name="held")
    Workspace.addItem(ws, item=held)
    ws.loadPelmoraTableCsv(filename=path, path=os.path.dirname(CUBE_STL))
    assert len(held._getChildren()) == 3


# --- project --------------------------------------------------------------------------------------


def behavior_filed_by_its_name(log):
    class Named(InitializeController):
        def name(self):
            log.append("name")
            return "by script"

    p = Project()
    p.addBehavior(Named(name="given"))
    assert list(p.behaviors()) == ["by script"]


def project_text(log):
    class Cell(Workspace):
        def __str__(self):
            log.append("__str__")
            return "  cell\n"

    class Step(InitializeController):
        def _str(self, depth):
            log.append(("_str", depth))
            return "  step\n"

    p = Project()
    p.setWorkspace(Cell())
    p.addBehavior(Step(name="s"))
    assert str(p) == "Workspace\n  cell\nBehaviors\n  step\n"


def project_save(log):
    cell = recording(Workspace, log, "_getSnapshot")()
    cell.addItem(Desk(name="d"))
    p = recording(Project, log, "_getSnapshot", "workspace")()
    p.setWorkspace(cell)
    log.clear()
    path = os.path.join(tempfile.mkdtemp(), "cell" + PM_PROJECT_FILE_EXT)
    p.save(path)
    loaded = Project()
    loaded.load(path)
    assert list(loaded.workspace().getItems()) == ["d"]


def project_load(log):
    path = os.path.join(tempfile.mkdtemp(), "cell" + PM_PROJECT_FILE_EXT)
    saved = Project()
    saved.workspace().addItem(Desk(name="d"))
    saved.save(path)
    cell = recording(Workspace, log, "_setSnapshot")()
    p = recording(Project, log, "_setSnapshot", "workspace")()
    p.setWorkspace(cell)
    log.clear()
    p.load(path)
    assert list(cell.getItems()) == ["d"]


# --- recorded data --------------------------------------------------------------------------------


def controller_rows(log):
    own = Data._VectorToDataEntries

    def scaled(**kwargs):
        log.append(("_VectorToDataEntries", kwargs["variable"], kwargs["signal"]))
        rows = own(**kwargs)
        for row in rows:
            row["value"] *= 10
        return rows

    class Subclass(Data):  # the table names Data: a subclass's own operation is not asked
        @staticmethod
        def _VectorToDataEntries(**kwargs):
            log.append("the subclass's")
            return own(**kwargs)

    records = data_pb2.DataRecords()
    product = records.records.add().products.add(timestamp_ns=5)
    product.controller.robot = "arm"
    joint = product.controller.reference.joint
    for vector in (joint.positions, joint.velocities, joint.accelerations,
                   product.controller.feedback.joint.positions,
                   product.controller.feedback.joint.velocities,
                   product.controller.feedback.joint.forces):
        vector.q.extend([1.0, 2.0])
    data = Subclass()
    data._setRecords(records)
    held = Data.__dict__["_VectorToDataEntries"]
    Data._VectorToDataEntries = staticmethod(scaled)
    try:
        table = data.controller()
    finally:
        Data._VectorToDataEntries = held
    assert list(table["value"]) == [10.0, 20.0] * 6
    assert list(table["axis"]) == ["joint_0", "joint_1"] * 6


VECTORS = [("_VectorToDataEntries", variable, signal) for variable, signal in [
    ("positions", "reference"), ("velocities", "reference"), ("accelerations", "reference"),
    ("positions", "feedback"), ("velocities", "feedback"), ("forces", "feedback")]]


# --- windows --------------------------------------------------------------------------------------


def viewer(name):
    from pelmora import viewer as module

    return getattr(module, name)


class Stand(object):
    """A script's own renderer, camera, window or interactor: logs each operation called on it
    (with its label) and does nothing."""

    def __init__(self, log, label):
        self._log, self._label = log, label

    def __getattr__(self, name):
        if name.startswith("__"):
            raise AttributeError(name)

        def operation(*args):
            self._log.append(f"{self._label}.{name}")
        return operation


def window_with(kind, log, **stands):
    """A window of kind whose attributes named in stands (_ren=..., as labels) are stand-ins."""
    window = viewer(kind)()
    for attribute, label in stands.items():
        setattr(window, attribute, Stand(log, label))
    return window


def assigned_renderer_and_camera(log):
    window = window_with("WorkspaceViewer", log, _ren="ren", _cam="cam")
    assert window._getRenderer() is window._ren
    window._createLights()
    assert log == ["ren.AddLight"] * 36
    log.clear()
    window._createBackground()
    window._updateCameraView()
    window.resetCamera()
    window.zoom(2)
    window.setFocalPoint([1, 2, 3])
    window.addElement(VisualCoordinate())
    window._actors = ["a", "b"]
    window.setProject(Project())  # the listed actors out, the origin frame in


def renderer_assigned_while_constructed(log):
    class Window(viewer("WorkspaceViewer")):
        def _createLights(self):
            self._ren = Stand(log, "ren")

    Window(trajectory=True, pointcloud=True)


def assigned_window_opened(kind):
    def scenario(log):
        window = window_with(kind, log, _window="window", _interactor="interactor")
        if kind == "ImageViewer":
            project = Project()
            project.workspace().addCamera(RealsenseD435i("cam"))
            window.setProject(project)
        window.init(offscreen=True)  # its frame update reaches the interactor, taken as true
        window.spin()
        window.stop()
    return scenario


def assigned_interactor_by_truth(log):
    window = viewer("ImageViewer")()
    window._interactor = 0
    window.render()
    window.spin()
    window.stop()
    log.append(f"kept {window._interactor!r}")


def window_constructor(log):
    window = recording(viewer("WorkspaceViewer"), log, "_createLights", "_createBackground",
                       "_updateCameraView")(trajectory=True)
    assert window._getRenderer().GetLights().GetNumberOfItems() == 36
    assert window._getRenderer().GetActors().GetNumberOfItems() == 1  # the trajectory


def window_constructor_leaves_out_what_the_script_does_not_make(log):
    class Dark(viewer("WorkspaceViewer")):
        def _createLights(self):
            log.append("_createLights")

    window = Dark()
    assert window._getRenderer().GetLights().GetNumberOfItems() == 0
    assert window._getRenderer().GetGradientBackground()


def window_init(log):
    from vtkmodules.vtkRenderingCore import vtkRenderer

    own = vtkRenderer()

    class Own(viewer("WorkspaceViewer")):
        def _getRenderer(self):
            log.append("_getRenderer")
            return own

        def render(self):
            log.append("render")
            super().render()

    window = Own()
    window.init(offscreen=True)
    renderers = window._window.GetRenderers()
    assert renderers.GetNumberOfItems() == 1 and renderers.GetFirstRenderer() is own
    window.stop()


def image_window_init(log):
    window = recording(viewer("ImageViewer"), log, "render")()
    window.init(offscreen=True)
    window.stop()


def frame_stages(log):
    window = recording(viewer("WorkspaceViewer"), log, "_updateVisualFrames", "_updatePointCloud",
                       "_updateGraspableItems", "_updatePlacementRegions", "_updateGoalCandidates",
                       "_updateToolTrajectories", "_updateToolForces")()
    window.render()


def set_project_refreshes(log):
    window = recording(viewer("WorkspaceViewer"), log, "_refreshWorkspace")()
    window.setProject(Project())
    assert len(window._actors) == 1  # the origin frame


def cell_project(log, cell_log=None):
    """A project whose workspace (a script subclass) holds one robot and one item."""
    cell = recording(Workspace, log if cell_log is None else cell_log, "getRobots", "getItems",
                     "getCameras", "getFiducials", "getTaskRegions", "_getOriginLink")()
    cell.addRobot(two_link_node(name="r"))
    cell.addItem(two_link_node(name="i"))
    p = recording(Project, log, "workspace", "system")()
    p.setWorkspace(cell)
    log.clear()
    return p


def scene_of_the_workspace(log):
    class Window(viewer("WorkspaceViewer")):
        adding = 0

        def _addItems(self, item):
            log.append(("_addItems", item.name()))
            self.adding += 1
            try:
                super()._addItems(item=item)
            finally:
                self.adding -= 1

        def addElement(self, element):
            if not self.adding:  # the origin frame, not the nodes' elements
                log.append(("addElement", type(element).__name__))
            super().addElement(element=element)

    project = cell_project(log)
    window = Window()
    window.setProject(project)
    node_elements = len(two_link_node()._getVisualGroup().elements())
    assert len(window._actors) == 2 * node_elements + 1


def scene_of_a_node(log):
    class Shown(Node):
        def _getVisualGroup(self):
            log.append(("_getVisualGroup", self.label))
            return super()._getVisualGroup()

        def _getChildren(self):
            log.append(("_getChildren", self.label))
            return super()._getChildren()

    class Window(viewer("WorkspaceViewer")):
        def _addItems(self, item):
            log.append(("_addItems", item.label))
            super()._addItems(item=item)

        def addGroup(self, group):
            log.append("addGroup")
            super().addGroup(group=group)

    parent, child = two_link_node(Shown, "p"), two_link_node(Shown, "c")
    parent.label, child.label = "parent", "child"
    parent._addChild(child, "arm")
    window = Window()
    log.clear()
    window._addItems(parent)
    assert len(window._actors) == 2 * len(two_link_node()._getVisualGroup().elements())


def scene_of_a_marker(log):
    class Marker(VisualMarker):
        def _getVisualGroup(self):
            log.append("_getVisualGroup")
            return super()._getVisualGroup()

        def _getChildren(self):
            log.append("_getChildren")
            return super()._getChildren()

    marker = Marker(name="m")
    window = viewer("WorkspaceViewer")()
    p = Project()
    p.workspace().addFiducial(marker)
    window.setProject(p)
    assert len(window._actors) == len(VisualMarker(name="plain")._getVisualGroup().elements()) + 1


def scene_of_a_group(log):
    from pelmora.visual import VisualCoordinate, VisualGroup

    class Elements(VisualGroup):
        def elements(self):
            log.append("elements")
            return super().elements()

    window = recording(viewer("WorkspaceViewer"), log, "addElement")()
    group = Elements([VisualCoordinate()])
    window.addGroup(group)
    assert len(window._actors) == 2  # the group's bounding box and its frame


def scene_of_an_element(log):
    from pelmora.visual import VisualCoordinate

    window = viewer("WorkspaceViewer")()
    element = recording(VisualCoordinate, log, "_getActor")()
    window.addElement(element)
    assert window._actors == [VisualCoordinate._getActor(element)]


def frame_places_from_the_origin_link(log):
    window = viewer("WorkspaceViewer")()
    window.setProject(cell_project(log, cell_log=log))
    log.clear()
    window._updateVisualFrames()


class LiveState(System):
    def __init__(self, log):
        super().__init__()
        self.log = log

    def pointcloud(self):
        self.log.append("pointcloud")
        return [np.array([0.0, 0.0, 0.0]), np.array([1.0, 0.0, 0.0])]

    def trajectory(self):
        self.log.append("trajectory")
        return [np.array([0.0, 0.0, 0.0]), np.array([0.0, 1.0, 0.0]), np.array([0.0, 1.0, 1.0])]

    def images(self):
        self.log.append("images")
        return [np.zeros((2, 3, 3), np.uint8)]


class LiveProject(Project):
    def __init__(self, log):
        super().__init__()
        self.log, self.live = log, LiveState(log)
        self.workspace().addCamera(RealsenseD435i(name="c"))

    def workspace(self):
        self.log.append("workspace")
        return super().workspace()

    def system(self):
        self.log.append("system")
        return self.live


def frame_point_cloud(log):
    window = viewer("WorkspaceViewer")(pointcloud=True)
    window.setProject(LiveProject(log))
    log.clear()
    window._updatePointCloud()
    assert window._pointcloud._polyData.GetNumberOfPoints() == 2


def frame_trajectory(log):
    window = viewer("WorkspaceViewer")(trajectory=True)
    window.setProject(LiveProject(log))
    log.clear()
    window._updateToolTrajectories()
    assert window._trajectory._polyData.GetNumberOfPoints() == 3


def image_grid(log):
    window = recording(viewer("ImageViewer"), log, "_refreshProject")()
    project = LiveProject(log)
    log.clear()
    window.setProject(project)
    assert len(window._image_data) == 2


def image_frame(log):
    window = recording(viewer("ImageViewer"), log, "_updateImages")()
    window.setProject(LiveProject(log))
    log.clear()
    window.render()
    assert window._image_data[0].GetDimensions() == (3, 2, 1)


def image_frame_fills_each_image_data(log):
    from vtkmodules.vtkCommonDataModel import vtkImageData

    window = viewer("ImageViewer")()
    window.setProject(LiveProject(log))
    data = recording(vtkImageData, log, "SetDimensions", "SetSpacing", "SetOrigin",
                     "GetPointData", "Modified")()
    window._image_data[0] = data
    log.clear()
    window.render()
    assert data.GetDimensions() == (3, 2, 1)
    assert vtkImageData.GetPointData(data).GetScalars() is not None


def image_grid_empties_each_renderer(log):
    from vtkmodules.vtkRenderingCore import vtkRenderer

    window = viewer("ImageViewer")()
    project = LiveProject(log)
    window.setProject(project)
    cell = recording(vtkRenderer, log, "RemoveActor")()
    actor = window._actors[0]
    cell.AddActor(actor)
    window._renderers[0] = cell
    log.clear()
    window.setProject(project)
    assert cell.GetActors2D().GetNumberOfItems() == 0 and window._renderers[0] is not cell


def add_item_routes_by_keyword(log):
    ws = recording(Workspace, log, *ADD_TARGETS, by_keyword=True)()
    for made in (KinovaGen3Robot7d(name="r"), RealsenseD435i(name="c"), VisualMarker(name="f"),
                 TaskRegion(name="t")):
        ws.addItem(made)
    assert [list(get()) for get in (ws.getRobots, ws.getCameras, ws.getFiducials,
                                   ws.getTaskRegions)] == [["r"], ["c"], ["f"], ["t"]]


def model_added_by_keyword(log):
    model = full_model()
    ws = recording(Workspace, log, "addItem", *ADD_TARGETS, by_keyword=True)()
    ws._setModel(model)
    assert ws._getModel() == model


def state_not_through_the_getters(log):
    ws = recording(Workspace, log, "getItems", "getRobots", "getCameras", "getFiducials",
                   "getTaskRegions")()
    ws.addItem(Desk(name="d"))
    ws.addRobot(KinovaGen3Robot7d(name="r"))
    state = ws._getState()
    assert list(state.items) == ["d"] and list(state.robots) == ["r"]
    state.items["d"].base_pose.position.x = 0.5
    ws._setState(state)
    assert ws.getItem("d").getBasePose().position()[0] == 0.5


def image_grid_counts_the_cameras(log):
    cell = recording(Workspace, log, "getCameras")()
    cell.addCamera(RealsenseD435i(name="c"))
    project = Project()
    project.setWorkspace(cell)
    log.clear()
    window = viewer("ImageViewer")()
    window.setProject(project)
    assert len(window._image_data) == 2


def scene_of_a_node_by_keyword(log):
    window = recording(viewer("WorkspaceViewer"), log, "_addItems", "addGroup", "addElement",
                       by_keyword=True)()
    window._addItems(item=two_link_node())
    assert len(window._actors) == NODE_ELEMENTS


NODE_ELEMENTS = len(two_link_node()._getVisualGroup().elements())


# --- the table ------------------------------------------------------------------------------------

Call = collections.namedtuple("Call", "caller called held_by note scenario render",
                              defaults=(False,))

ADD_TARGETS = {"addRobot": "robot", "addCamera": "camera", "addFiducial": "fiducial marker",
               "addTaskRegion": "task region"}

CALLS = [
    Call("Workspace()", ["_reset"], "the workspace",
         "the constructor calls _reset", constructor_resets),
    *[Call("Workspace.addItem", ["addItem", add], "the workspace",
           f"addItem hands a {what} to {add}", add_item_routes(add))
      for add, what in ADD_TARGETS.items()],
    *[Call(f"Workspace.{add}", ["_setParentLink", "name"], "the object added",
           "a direct add hangs the object below the origin link, then files it by name()",
           add_hangs_then_names(add))
      for add in ["addItem", "addRobot", "addCamera", "addFiducial", "addTaskRegion"]],
    Call("Workspace.__str__",
         [("_str", tag, 2) for tag in "ricft"], "each object held",
         "the text form: every object's _str at depth 2, collection by collection",
         text_of_every_object),
    Call("Workspace._getState",
         [("_getState", kind) for kind in ("robot", "item", "camera", "fiducial")],
         "each robot, item, camera and fiducial",
         "the state message copies each object's own state, robots first", state_of_every_object),
    Call("Workspace._setState",
         [("_setState", kind) for kind in ("item", "robot", "camera", "fiducial")],
         "each object named in the state",
         "each entry goes to its object's _setState, items first", state_applied_to_every_object),
    Call("Workspace._getModel",
         ["getItems", "getRobots", "getCameras", "getFiducials", "getTaskRegions"],
         "the workspace", "the model walks the collections through their public getters",
         model_walks_the_getters),
    Call("Workspace._getModel", ["_getModel"], "a task region held",
         "a task region of any class writes its own model", model_of_a_task_region),
    Call("Workspace._setModel",
         ["_reset", "addItem", "addRobot", "addCamera", "addFiducial", "addTaskRegion"],
         "the workspace",
         "reading a model resets, then adds each rebuilt object with the collection's add",
         model_added_through_the_workspace_s_operations),
    Call("Workspace._getSnapshot", ["_getModel", "_getState"], "the workspace",
         "the snapshot is the model, then the state", snapshot_through_model_and_state),
    Call("Workspace._setSnapshot", ["_setModel", "_setState"], "the workspace",
         "reading a snapshot reads the model, then applies the state",
         snapshot_applied_through_model_and_state),
    Call("Workspace._setSnapshot", ["_setModel", "_setState"], "the workspace",
         "the snapshot's model, then its state, each handed over by position",
         snapshot_applied_by_position),
    Call("Project._setSnapshot", ["_setSnapshot"], "the project's workspace",
         "the workspace's part goes to workspace()._setSnapshot by position",
         project_snapshot_by_position),
    Call("Project.__str__", [("_str", "node"), ("_str", "step")],
         "each object of the workspace and each step",
         "the workspace prints each object's _str(2), the project each step's _str(1), the depth "
         "given by position", texts_take_the_depth_by_position),
    Call("Workspace.loadPelmoraTableCsv", ["addItem", "getItem"], "the workspace",
         "the loader adds custom items with addItem and finds a row's parent with getItem",
         table_adds_and_finds_through_the_workspace),
    Call("Workspace.loadPelmoraTableCsv", ["addObstacle", "addSurface", "addTaskRegion"],
         "the item a row names",
         "rows attach to a held item through its addObstacle, addSurface and addTaskRegion",
         table_attaches_through_the_item),
    Call("Project.addBehavior", ["name"], "the step", "a step is filed under its name()",
         behavior_filed_by_its_name),
    Call("Project.__str__", ["__str__", ("_str", 1)], "the workspace and each step",
         "the text form holds the workspace's text and each step's _str at depth 1",
         project_text),
    Call("Project.save", ["_getSnapshot", "workspace", "_getSnapshot"],
         "the project, then its workspace",
         "save writes _getSnapshot, which asks workspace() for the workspace's snapshot",
         project_save),
    Call("Project.load", ["_setSnapshot", "workspace", "_setSnapshot"],
         "the project, then its workspace",
         "load applies _setSnapshot, which hands workspace() the workspace's snapshot",
         project_load),
    Call("Data.controller", VECTORS, "the class Data",
         "every controller sample's six joint vectors become rows through "
         "Data._VectorToDataEntries",
         controller_rows),
    Call("WorkspaceViewer()", ["_createLights", "_createBackground", "_updateCameraView"],
         "the window", "the constructor makes lights, background and camera view in this order",
         window_constructor),
    Call("WorkspaceViewer()", ["_createLights"], "the window",
         "what the script's _createLights makes is what the window gets",
         window_constructor_leaves_out_what_the_script_does_not_make),
    Call("WorkspaceViewer.init", ["_getRenderer", "render"], "the window",
         "init puts the renderer _getRenderer returns into the window, then runs a frame update",
         window_init, True),
    Call("WorkspaceViewer.render",
         ["_updateVisualFrames", "_updatePointCloud", "_updateGraspableItems",
          "_updatePlacementRegions", "_updateGoalCandidates", "_updateToolTrajectories",
          "_updateToolForces"], "the window", "a frame update runs its seven stages in order",
         frame_stages),
    Call("WorkspaceViewer.setProject", ["_refreshWorkspace"], "the window",
         "setProject rebuilds the scene", set_project_refreshes),
    Call("WorkspaceViewer._refreshWorkspace",
         ["workspace", "getRobots", ("_addItems", "r"), "workspace", "getItems",
          ("_addItems", "i"), "workspace", "getCameras", "workspace", "getFiducials",
          "workspace", "getTaskRegions", ("addElement", "VisualCoordinate")],
         "the window, its project and the project's workspace",
         "the scene adds every object of the five collections, then the origin frame",
         scene_of_the_workspace),
    Call("WorkspaceViewer._addItems",
         [("_addItems", "parent"), ("_getVisualGroup", "parent"), "addGroup",
          ("_getChildren", "parent"), ("_addItems", "child"), ("_getVisualGroup", "child"),
          "addGroup", ("_getChildren", "child")],
         "the window and each node", "a node's group, then each child node through _addItems",
         scene_of_a_node),
    Call("WorkspaceViewer._addItems", ["_getVisualGroup", "_getChildren"], "a fiducial marker",
         "the window walks a marker as a node, by its _getVisualGroup and _getChildren",
         scene_of_a_marker),
    Call("WorkspaceViewer.addGroup", ["elements", "addElement", "addElement"],
         "the group and the window", "every element of group.elements() through addElement",
         scene_of_a_group),
    Call("WorkspaceViewer.addElement", ["_getActor"], "the element",
         "the scene holds the actor the element's _getActor returns", scene_of_an_element),
    Call("WorkspaceViewer._updateVisualFrames", ["workspace", "_getOriginLink"],
         "the project and its workspace", "the walk starts at the workspace's current origin link",
         frame_places_from_the_origin_link),
    Call("WorkspaceViewer._updatePointCloud", ["system", "pointcloud"],
         "the project and its live state", "the live points come from system().pointcloud()",
         frame_point_cloud),
    Call("WorkspaceViewer._updateToolTrajectories", ["system", "trajectory"],
         "the project and its live state", "the path comes from system().trajectory()",
         frame_trajectory),
    Call("ImageViewer.setProject", ["_refreshProject", "workspace"],
         "the window and its project", "setProject rebuilds the grid from workspace().getCameras()",
         image_grid),
    Call("ImageViewer.render", ["_updateImages", "system", "images"],
         "the window, its project and the live state",
         "a frame update copies system().images() into the slots", image_frame),
    Call("ImageViewer.init", ["render"], "the window", "init ends with a frame update",
         image_window_init, True),
    Call("ImageViewer._updateImages",
         ["system", "images", "SetDimensions", "SetSpacing", "SetOrigin", "GetPointData",
          "Modified"], "the window's project and each image data of _image_data",
         "a frame fills each image data listed through its own operations",
         image_frame_fills_each_image_data),
    Call("ImageViewer._refreshProject", ["RemoveActor", "workspace"],
         "each renderer of _renderers, then the project",
         "a grid build takes each listed actor out of the listed renderer through its "
         "RemoveActor before it counts the cameras", image_grid_empties_each_renderer),
    Call("Workspace.addItem", list(ADD_TARGETS), "the workspace",
         "addItem hands each kind to its add with the argument given by name",
         add_item_routes_by_keyword),
    Call("Workspace._setModel", ["addItem", *ADD_TARGETS], "the workspace",
         "reading a model adds each object with its argument given by name",
         model_added_by_keyword),
    Call("Workspace.loadPelmoraTableCsv",
         ["addItem", "getItem", "addObstacle", "getItem", "addSurface", "getItem",
          "addTaskRegion"], "the workspace and the item a row names",
         "the loader passes every argument by name", table_calls_by_keyword),
    Call("Workspace._getState/_setState", [], "the workspace",
         "the state is written and applied from the collections themselves, not the getters",
         state_not_through_the_getters),
    Call("ImageViewer._refreshProject", ["getCameras"], "the project's workspace",
         "the grid has two slots for each camera getCameras() gives",
         image_grid_counts_the_cameras),
    Call("WorkspaceViewer._addItems", ["_addItems", "addGroup", *["addElement"] * NODE_ELEMENTS],
         "the window", "the scene's own calls pass their arguments by name",
         scene_of_a_node_by_keyword),
    Call("WorkspaceViewer operations on _ren and _cam",
         ["ren.GradientBackgroundOn", "ren.SetBackground", "ren.SetBackground2",
          "cam.SetPosition", "cam.SetFocalPoint", "cam.SetViewUp", "ren.ResetCamera", "cam.Zoom",
          "cam.SetFocalPoint", "ren.AddActor", "ren.RemoveActor", "ren.RemoveActor",
          "ren.AddActor"], "a renderer and camera the script assigned",
         "the operations act on the attributes as they now are", assigned_renderer_and_camera),
    Call("WorkspaceViewer() (live elements)",
         ["ren.GradientBackgroundOn", "ren.SetBackground", "ren.SetBackground2", "ren.AddActor",
          "ren.AddActor"], "the renderer a set-up step assigned",
         "the live elements' actors go to _ren as it is after the set-up steps",
         renderer_assigned_while_constructed),
    Call("WorkspaceViewer.init/render/spin/stop",
         ["window.OffScreenRenderingOn", "window.SetSize", "window.AddRenderer", "window.Render",
          "window.SetWindowName", "interactor.ProcessEvents", "interactor.Render",
          "interactor.Start", "interactor.TerminateApp", "window.Finalize"],
         "a window and interactor the script assigned",
         "opening, the frame's drawing, the event loop and shutdown act on them",
         assigned_window_opened("WorkspaceViewer")),
    Call("ImageViewer.setProject/init/render/spin/stop",
         ["window.AddRenderer", "window.AddRenderer", "window.SetSize",
          "window.OffScreenRenderingOn", "window.Render", "window.SetWindowName",
          "interactor.ProcessEvents", "interactor.Render", "interactor.Start",
          "interactor.TerminateApp", "window.Finalize"],
         "a window and interactor the script assigned",
         "the grid build, opening, the frame's drawing, the event loop and shutdown act on them",
         assigned_window_opened("ImageViewer")),
    Call("ImageViewer.render/spin/stop (false interactor)", ["kept 0"], "the interactor",
         "a false _interactor counts as none", assigned_interactor_by_truth),
]


def call_id(call):
    called = []
    for entry in call.called:
        name = entry if isinstance(entry, str) else entry[0]
        if name not in called:
            called.append(name)
    return f"{call.caller}->{'+'.join(called)}"


@pytest.mark.parametrize("call", [
    pytest.param(call, id=call_id(call), marks=[pytest.mark.render] if call.render else [])
    for call in CALLS])
def test_every_call_reaches_the_script_s_override(call, tmp_path, monkeypatch):
    monkeypatch.setattr(tempfile, "tempdir", str(tmp_path))  # the scenarios' files
    log = []
    call.scenario(log)
    assert log == call.called


# --- what the calls through a script keep: all or nothing, no crash -------------------------------


class Failing(Workspace):
    """Reads a model through its own operations; `fail` names the one that raises."""

    def __init__(self, fail=None, keep_on_reset=False):
        self.fail, self.keep_on_reset, self.calls = None, False, []
        super().__init__()  # calls _reset
        self.fail, self.keep_on_reset = fail, keep_on_reset

    def _reset(self):
        self.calls.append("_reset")
        if self.fail == "_reset":
            raise RuntimeError("no reset")
        if not self.keep_on_reset:
            super()._reset()

    def _add(self, operation, argument, value):
        self.calls.append(operation)
        if self.fail == operation:
            raise RuntimeError("refused " + value.name())
        getattr(super(), operation)(**{argument: value})

    def addItem(self, item):
        self._add("addItem", "item", item)

    def addCamera(self, camera):
        self._add("addCamera", "camera", camera)


def model_with_an_unknown_entry():
    model = workspace_pb2.WorkspaceModel()
    model.items["desk"].desk.SetInParent()
    model.items["unknown"].SetInParent()
    return model


def model_with_a_camera():
    model = workspace_pb2.WorkspaceModel()
    model.items["desk"].desk.SetInParent()
    model.cameras["cam"].realsense_d435i.SetInParent()
    return model


@pytest.mark.parametrize("fail, keep_on_reset, model, error, calls", [
    (None, False, model_with_an_unknown_entry, "Unsupported item: unknown", []),
    ("_reset", False, model_with_a_camera, "no reset", ["_reset"]),
    ("addCamera", False, model_with_a_camera, "refused cam", ["_reset", "addItem", "addCamera"]),
    ("addCamera", True, model_with_a_camera, "refused cam", ["_reset", "addItem", "addCamera"]),
], ids=["unknown entry", "reset raises", "an add raises", "an add raises into kept collections"])
def test_a_subclass_reads_a_model_whole_or_not_at_all(fail, keep_on_reset, model, error, calls):
    ws = Failing(fail, keep_on_reset)
    old = Desk(name="old")
    ws.addItem(old)
    origin, items, cameras = ws._getOriginLink(), ws.getItems(), ws.getCameras()
    ws.calls.clear()
    with pytest.raises((TypeError, RuntimeError), match=error):
        ws._setModel(model())
    assert ws.calls == calls
    assert ws._getOriginLink() is origin
    assert dict(ws.getItems()) == {"old": old} and not ws.getCameras()
    assert dict(items) == {"old": old} and not cameras  # views taken before see the same
    ws.fail, ws.keep_on_reset = None, False
    ws._setModel(model_with_a_camera())  # and the next read goes through
    assert list(ws.getItems()) == ["desk"] and list(ws.getCameras()) == ["cam"]


def test_a_subclass_walk_too_deep_for_the_interpreter_is_a_recursion_error():
    import subprocess
    import sys
    import textwrap

    from conftest import PYTHON_TREE

    script = "import sys\nsys.path.insert(0, %r)\n" % PYTHON_TREE + textwrap.dedent("""
        from pelmora.dynamics import _Chain
        from pelmora.viewer import WorkspaceViewer

        class Node:
            def __init__(self, child):
                self.child = child
            def _getVisualGroup(self):
                return _Chain().getVisualGroup()
            def _getChildren(self):
                return [] if self.child is None else [self.child]

        class Window(WorkspaceViewer):
            def _addItems(self, item):
                super()._addItems(item=item)

        node = None
        for _ in range(20000):
            node = Node(node)
        try:
            Window()._addItems(node)
        except RecursionError:
            print("refused")
        """)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                          timeout=120)
    assert (done.returncode, done.stdout) == (0, "refused\n"), done.stderr


@pytest.mark.render
@pytest.mark.parametrize("renderer", [None, "renderer", lambda: viewer("vtkLight")()],
                         ids=["None", "text", "another VTK object"])
def test_a_renderer_that_is_no_renderer_is_a_type_error(renderer):
    given = renderer() if callable(renderer) else renderer

    class Window(viewer("WorkspaceViewer")):
        def _getRenderer(self):
            return given

    with pytest.raises(TypeError, match="vtkRenderer"):
        Window().init(offscreen=True)


def controller_records():
    """Three records: two controller samples, a record with none, then a sample beside another
    kind of product and a product of no kind."""
    records = data_pb2.DataRecords()
    for r, samples in enumerate([2, 0, 1]):
        record = records.records.add()
        if r == 2:
            record.products.add(timestamp_ns=1).planner.SetInParent()
            record.products.add(timestamp_ns=2)
        for k in range(samples):
            product = record.products.add(timestamp_ns=10 * r + k)
            product.controller.robot = f"arm {r}"
            product.controller.time_s = 0.5 * k
            product.controller.reference.joint.positions.q.extend([1.0 + k, 2.0])
            product.controller.feedback.joint.forces.q.extend([3.0])
    return records


@pytest.mark.parametrize("records", [data_pb2.DataRecords(), controller_records()],
                         ids=["no records", "three records"])
def test_a_replaced_vector_operation_builds_the_table_the_library_builds(records, monkeypatch):
    import pandas

    data = Data()
    data._setRecords(records)
    plain = data.controller()
    own = Data._VectorToDataEntries
    monkeypatch.setattr(Data, "_VectorToDataEntries", staticmethod(lambda **kwargs: own(**kwargs)))
    pandas.testing.assert_frame_equal(data.controller(), plain)


class Text(str):
    pass


def text_of_a_node(made, holder):
    class Printed(Node):
        def _str(self, depth):
            return made(depth)

    if holder == "workspace":
        ws = Workspace()
        ws.addItem(two_link_node(Printed))
        return str(ws)
    parent = two_link_node(name="p")
    parent._addChild(child=two_link_node(Printed, "c"), interface_link_name="base")
    return str(parent)


def text_of_a_step(made, holder):
    from pelmora.behavior import SequenceRoutine

    class Printed(InitializeController):
        def _str(self, depth):
            return made(depth)

    if holder == "project":
        p = Project()
        p.addBehavior(Printed(name="s"))
        return str(p)
    routine = SequenceRoutine("r")
    routine.addBehavior(Printed(name="s"))
    return str(routine)


# A workspace and a project join their objects' texts; a node or step formats its children's.
@pytest.mark.parametrize("text_of, joined", [
    (lambda made: text_of_a_node(made, "workspace"), True),
    (lambda made: text_of_a_step(made, "project"), True),
    (lambda made: text_of_a_node(made, "parent"), False),
    (lambda made: text_of_a_step(made, "routine"), False),
], ids=["workspace node", "project step", "node child", "routine child"])
def test_a_script_s_text_is_joined_or_formatted_as_its_holder_builds_text(text_of, joined):
    assert "  mine\n" in text_of(lambda depth: Text("  " * depth + "mine\n"))
    if joined:
        with pytest.raises(TypeError, match="can only concatenate str"):
            text_of(lambda depth: None)
    else:
        assert text_of(lambda depth: None).endswith("\nNone")
