"""Objects the workspace and the project take by their operations, and script overrides of the
operations the library calls on them."""

import os

import pytest

from harlix.api import item_pb2, project_pb2, task_pb2, workspace_pb2
from pelmora.behavior import InitializeController, OpenGripper
from pelmora.constants import PM_PROJECT_FILE_EXT
from pelmora.dynamics import _Chain
from pelmora.item import CustomItem, Desk
from pelmora.node import Node
from pelmora.project import Project
from pelmora.robot import KinovaGen3Robot7d
from pelmora.task import TaskRegion
from pelmora.workspace import Workspace

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MODELS = os.path.join(REPO, "tests", "fixtures", "models")
TWO_LINKS = os.path.join(MODELS, "two_links.pmo")

ADDS = [("addItem", "item", "getItems"), ("addRobot", "robot", "getRobots"),
        ("addCamera", "camera", "getCameras"), ("addFiducial", "fiducial", "getFiducials"),
        ("addTaskRegion", "task_region", "getTaskRegions")]
SECTION = {"getItems": "  Items\n", "getRobots": "  Robots\n", "getCameras": "  Cameras\n",
           "getFiducials": "  Fiducials\n", "getTaskRegions": "  Task Regions\n"}


class Thing:
    """Offers the operations a workspace uses, nothing of a node."""

    def __init__(self, name):
        self._name = name
        self.hung = []
        self.states = []

    def _setParentLink(self, link):
        self.hung.append(link)

    def name(self):
        return self._name

    def _str(self, depth):
        return "  " * depth + "thing " + self._name + "\n"

    def _getVisualGroup(self):
        return _Chain().getVisualGroup()

    def _getChildren(self):
        return []

    def _getState(self):
        state = item_pb2.ItemState()
        state.base_pose.position.x = 1.5
        return state

    def _setState(self, state):
        self.states.append(state)

    def _getModel(self):
        region = task_pb2.TaskRegion()
        region.pose.position.x = 2.5
        return region


def node(name):
    return Node(name=name, mesh_file_path=MODELS, file=TWO_LINKS)


# --- point 1: any object offering _setParentLink and name -----------------------------------------


@pytest.mark.parametrize("add, argument, getter", ADDS)
def test_adds_take_any_object_offering_set_parent_link_and_name(add, argument, getter):
    ws = Workspace()
    thing = Thing("t")
    getattr(ws, add)(**{argument: thing})
    assert [link is ws._getOriginLink() for link in thing.hung] == [True]
    assert getattr(ws, getter)()["t"] is thing
    assert getattr(ws, getter[:-1])("t") is thing
    section = SECTION[getter]
    assert section + "    thing t\n" in str(ws)


def test_view_keeps_any_value_and_the_text_and_model_fail_at_it():
    ws = Workspace()
    thing = Thing("t")
    ws.getItems()["t"] = thing
    ws.getItems()["hole"] = None
    assert ws.getItems()["t"] is thing and ws.getItems()["hole"] is None
    assert thing.hung == []  # a write through the view files, it does not hang
    with pytest.raises(AttributeError, match="_str"):
        str(ws)
    with pytest.raises(TypeError, match="Unsupported item: t"):
        ws._getModel()


class NoName:
    def _setParentLink(self, link):
        self.link = link


class BadHang(Thing):
    def _setParentLink(self, link):
        raise RuntimeError("refused")


class UnhashableName(Thing):
    def name(self):
        return [7]


@pytest.mark.parametrize("value, error, text, hung", [
    (None, AttributeError, "_setParentLink", False),
    (object(), AttributeError, "_setParentLink", False),
    (BadHang("b"), RuntimeError, "refused", False),
    (NoName(), AttributeError, "name", True),
    (UnhashableName("n"), TypeError, "unhashable type: 'list'", True),
], ids=["None", "object", "hanging fails", "no name", "name unhashable"])
def test_an_add_fails_where_the_object_lacks_an_operation(value, error, text, hung):
    for add, argument, getter in ADDS:
        ws = Workspace()
        with pytest.raises(error, match=text):
            getattr(ws, add)(**{argument: value})
        assert len(getattr(ws, getter)()) == 0
        if hung:  # the name is asked after the hanging, which stays done
            assert (value.link if isinstance(value, NoName) else value.hung[-1]) is \
                ws._getOriginLink()


def test_state_and_model_reach_the_objects_own_operations():
    ws = Workspace()
    thing, region = Thing("t"), Thing("r")
    ws.addItem(thing)
    ws.addTaskRegion(region)
    state = ws._getState()
    assert list(state.items) == ["t"] and state.items["t"].base_pose.position.x == 1.5
    ws._setState(state=state)
    assert len(thing.states) == 1 and thing.states[0].base_pose.position.x == 1.5
    del ws.getItems()["t"]
    assert ws._getModel().task_regions["r"].pose.position.x == 2.5


class NamedOnly:
    def __init__(self, name):
        self._name = name

    def _setParentLink(self, link):
        pass

    def name(self):
        return self._name


def test_an_object_without_state_operations_fails_with_their_attribute_error():
    ws = Workspace()
    ws.addRobot(NamedOnly("r"))
    with pytest.raises(AttributeError, match="_getState"):
        ws._getState()
    state = workspace_pb2.WorkspaceState()
    state.robots["r"].SetInParent()
    with pytest.raises(AttributeError, match="_setState"):
        ws._setState(state)


def test_a_region_model_of_another_type_is_a_type_error():
    ws = Workspace()

    class Wrong(Thing):
        def _getModel(self):
            return item_pb2.ItemState()

    ws.addTaskRegion(Wrong("w"))
    with pytest.raises(TypeError):
        ws._getModel()


# --- point 2: script overrides reached from the core ----------------------------------------------


class Renamed(Desk):
    def name(self):
        return "renamed"


class Hanging(Node):
    def __init__(self, name):
        super().__init__(name=name, mesh_file_path=MODELS, file=TWO_LINKS)
        self.hung = []

    def _setParentLink(self, link):
        self.hung.append(link)
        super()._setParentLink(link)


def test_a_script_name_is_the_key_and_the_text():
    ws = Workspace()
    ws.addItem(Renamed(name="desk"))
    assert list(ws.getItems()) == ["renamed"]
    assert "    'renamed' (type=Renamed)\n" in str(ws)
    custom = CustomItem(name="c")
    custom.addTaskRegion(type("Region", (TaskRegion,), {"name": lambda self: "mine"})(name="r"))
    assert "'mine' (type=Region)" in str(custom)
    assert list(custom._task_regions) == ["mine"]


def test_a_script_set_parent_link_is_called_by_adds_and_by_add_child():
    ws = Workspace()
    hanging = Hanging("h")
    ws.addItem(item=hanging)
    assert [link is ws._getOriginLink() for link in hanging.hung] == [True]
    parent, child = node("p"), Hanging("c")
    parent._addChild(child=child, interface_link_name=parent._chain._getBaseLink().name())
    assert len(child.hung) == 1 and child.hung[0] is parent._chain._getBaseLink()
    assert parent._getChildren() == [child]


def test_a_failing_script_set_parent_link_leaves_the_child_recorded():
    class Refusing(Hanging):
        def _setParentLink(self, link):
            raise RuntimeError("no")

    parent, child = node("p"), Refusing("c")
    with pytest.raises(RuntimeError, match="no"):
        parent._addChild(child=child, interface_link_name=parent._chain._getBaseLink().name())
    assert parent._getChildren() == [child] and child._parent is parent


class Routing(Workspace):
    def __init__(self):
        super().__init__()
        self.calls = []

    def addRobot(self, robot):
        self.calls.append(("addRobot", robot.name()))
        super().addRobot(robot=robot)

    def addTaskRegion(self, task_region):
        self.calls.append(("addTaskRegion", task_region.name()))
        super().addTaskRegion(task_region=task_region)

    def addItem(self, item):
        self.calls.append(("addItem", item.name()))
        super().addItem(item=item)

    def getItem(self, name):
        self.calls.append(("getItem", name))
        return super().getItem(name=name)


def test_add_item_routes_through_the_subclass_s_adds():
    ws = Routing()
    ws.addItem(KinovaGen3Robot7d(name="arm"))
    ws.addItem(TaskRegion(name="r"))
    ws.addItem(Thing("t"))
    assert ws.calls == [("addItem", "arm"), ("addRobot", "arm"), ("addItem", "r"),
                        ("addTaskRegion", "r"), ("addItem", "t")]
    assert list(ws.getRobots()) == ["arm"] and list(ws.getItems()) == ["t"]


def test_item_table_loader_calls_the_subclass_s_add_item_and_get_item(tmp_path, capsys):
    table = tmp_path / "cell.csv"
    table.write_text("Type,Name,Parent,PosX,PosY,PosZ,RotXX,RotXY,RotXZ,RotYX,RotYY,RotYZ,"
                     "RotZX,RotZY,RotZZ,SizeX,SizeY,SizeZ\n"
                     "CustomItem,c,,0,0,0,1,0,0,0,1,0,0,0,1,,,\n"
                     "Box,,c,0,0,0,1,0,0,0,1,0,0,0,1,1,1,1\n")
    ws = Routing()
    ws.loadPelmoraTableCsv(filename=str(table))
    assert ws.calls == [("addItem", "c"), ("getItem", "c")]
    assert capsys.readouterr().out == "Adding Box to Item\n"


class Viewed(Workspace):
    def getItems(self):
        return {"shown": Desk(name="shown")}


def test_model_walks_the_subclass_s_getters():
    ws = Viewed()
    ws.addItem(Desk(name="held"))
    assert list(ws._getModel().items) == ["shown"]


class Staged(Workspace):
    def __init__(self):
        super().__init__()
        self.calls = []

    def _getModel(self):
        self.calls.append("_getModel")
        return workspace_pb2.WorkspaceModel()

    def _getState(self):
        self.calls.append("_getState")
        return workspace_pb2.WorkspaceState()

    def _setModel(self, model):
        self.calls.append(("_setModel", list(model.items)))

    def _setState(self, state):
        self.calls.append(("_setState", list(state.items)))


def test_snapshot_goes_through_the_subclass_s_model_and_state():
    ws = Staged()
    ws.addItem(Desk(name="d"))
    snapshot = ws._getSnapshot()
    assert ws.calls == ["_getModel", "_getState"]
    assert snapshot.model == workspace_pb2.WorkspaceModel() and not snapshot.model.items
    snapshot = workspace_pb2.WorkspaceSnapshot()
    snapshot.model.items["x"].desk.SetInParent()
    snapshot.state.items["x"].SetInParent()
    ws._setSnapshot(snapshot)
    assert ws.calls[2:] == [("_setModel", ["x"]), ("_setState", ["x"])]


# --- the project: any workspace, any behaviour -----------------------------------------------------


class Step:
    def __init__(self, name):
        self._name = name

    def name(self):
        return self._name

    def _str(self, depth):
        return "  " * depth + "step " + self._name + "\n"


class Cell:
    """Offers what the project uses of its workspace."""

    def __str__(self):
        return "  my cell\n"

    def _getSnapshot(self):
        snapshot = workspace_pb2.WorkspaceSnapshot()
        snapshot.model.items["desk"].desk.SetInParent()
        return snapshot

    def _setSnapshot(self, snapshot):
        self.loaded = snapshot


def test_set_workspace_takes_any_object_the_project_uses(tmp_path):
    p = Project()
    cell = Cell()
    p.setWorkspace(cell)
    assert p.workspace() is cell and p._workspace is cell
    assert str(p) == "Workspace\n  my cell\nBehaviors\n"
    path = str(tmp_path / ("cell" + PM_PROJECT_FILE_EXT))
    p.save(path)
    p.load(path)
    assert p.workspace() is cell and "desk" in cell.loaded.model.items


def test_a_workspace_lacking_an_operation_fails_where_it_is_used(tmp_path):
    p = Project()
    p.setWorkspace(None)
    assert p.workspace() is None
    with pytest.raises(AttributeError, match="_getSnapshot"):
        p.save(str(tmp_path / ("cell" + PM_PROJECT_FILE_EXT)))
    assert os.listdir(tmp_path) == []


def test_add_behavior_takes_any_object_with_a_name(tmp_path):
    p = Project()
    step = Step("mine")
    p.addBehavior(step)
    assert p.behaviors()["mine"] is step
    assert str(p).endswith("Behaviors\n  step mine\n")
    with pytest.raises(TypeError, match="Unsupported behavior"):
        p.save(str(tmp_path / ("cell" + PM_PROJECT_FILE_EXT)))


@pytest.mark.parametrize("value, text_error, save_error", [
    (None, AttributeError, TypeError),
    (42, AttributeError, AttributeError),
    (Step("s"), None, TypeError),
], ids=["None", "int", "object with name"])
def test_a_stored_value_that_is_no_step_makes_text_and_save_fail(value, text_error, save_error,
                                                                 tmp_path):
    p = Project()
    p.behaviors()["hole"] = value
    assert p.behaviors()["hole"] is value
    if text_error:
        with pytest.raises(text_error, match="_str"):
            str(p)
    else:
        assert str(p).endswith("Behaviors\n  step s\n")
    with pytest.raises(save_error):
        p.save(str(tmp_path / ("cell" + PM_PROJECT_FILE_EXT)))
    assert os.listdir(tmp_path) == []


class Named(InitializeController):
    def name(self):
        return "renamed"


def test_a_step_s_script_name_is_the_key_and_the_text():
    p = Project()
    p.addBehavior(Named("init", "arm"))
    p.addBehavior(OpenGripper("open", "arm", [0.0]))
    assert list(p.behaviors()) == ["renamed", "open"]
    assert str(p).endswith("Behaviors\n  'renamed' (type=Named)\n  'open' (type=OpenGripper)\n")


def test_snapshot_of_a_saved_project_holds_the_workspace_s_message():
    p = Project()
    p.setWorkspace(Cell())
    assert isinstance(p._getSnapshot(), project_pb2.ProjectSnapshot)
    assert "desk" in p._getSnapshot().workspace.model.items


def test_the_workspace_window_walks_a_held_object():
    from pelmora.viewer import WorkspaceViewer

    p = Project()
    thing = Thing("t")
    p.workspace().addItem(thing)
    v = WorkspaceViewer()
    v.setProject(p)
    assert len(v._actors) == len(thing._getVisualGroup().elements()) + 1  # and the origin frame


TABLE = ("Type,Name,Parent,PosX,PosY,PosZ,RotXX,RotXY,RotXZ,RotYX,RotYY,RotYZ,RotZX,RotZY,RotZZ,"
         "SizeX,SizeY,SizeZ,Radius\n"
         "Box,,held,0,0,0,1,0,0,0,1,0,0,0,1,1,1,1,\n"
         "Sphere,,held,0,0,0,1,0,0,0,1,0,0,0,1,,,,0.5\n"
         "TaskRegion,zone,held,0,0,0,1,0,0,0,1,0,0,0,1,,,,\n")


class Holder(Thing):
    """An item the table's rows attach to through its own operations."""

    def __init__(self, name):
        super().__init__(name)
        self.attached = []

    def addObstacle(self, obstacle):
        self.attached.append(("addObstacle", obstacle))

    def addTaskRegion(self, task_region):
        self.attached.append(("addTaskRegion", task_region))


class CountingItem(CustomItem):
    def addObstacle(self, obstacle):
        self.counted = getattr(self, "counted", 0) + 1
        super().addObstacle(obstacle=obstacle)


@pytest.mark.parametrize("holder", [Holder("held"), CountingItem(name="held")],
                         ids=["any object", "custom item subclass"])
def test_item_table_rows_attach_through_the_item_s_own_operations(holder, tmp_path, capsys):
    table = tmp_path / "cell.csv"
    table.write_text(TABLE)
    ws = Workspace()
    ws.addItem(holder)
    ws.loadPelmoraTableCsv(filename=str(table))
    if isinstance(holder, Holder):
        assert [(op, type(o).__name__) for op, o in holder.attached] == [
            ("addObstacle", "Obstacle"), ("addObstacle", "Obstacle"), ("addTaskRegion", "TaskRegion")]
        assert holder.attached[2][1].name() == "zone"
    else:
        assert holder.counted == 2 and len(holder._getChildren()) == 3


class Recording(Project):
    def __init__(self, cell=None):
        super().__init__()
        self.cell, self.calls = cell, []

    def workspace(self):
        self.calls.append("workspace")
        return self.cell if self.cell is not None else super().workspace()

    def _getSnapshot(self):
        self.calls.append("_getSnapshot")
        return super()._getSnapshot()

    def _setSnapshot(self, snapshot):
        self.calls.append("_setSnapshot")
        super()._setSnapshot(snapshot)


def test_save_and_load_go_through_the_subclass_s_snapshot_and_workspace(tmp_path):
    cell = Cell()
    p = Recording(cell)
    path = str(tmp_path / ("cell" + PM_PROJECT_FILE_EXT))
    p.save(path)
    assert p.calls == ["_getSnapshot", "workspace"]
    p.calls.clear()
    p.load(path)
    assert p.calls == ["_setSnapshot", "workspace"]
    assert "desk" in cell.loaded.model.items
