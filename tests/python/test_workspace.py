"""The workspace container: collections, routing, held dicts, origin link and text form."""

import copy
import gc
import os

import pytest

from pelmora.dynamics import _Link
from pelmora.fiducial import Fiducial, VisualMarker
from pelmora.node import Node
from pelmora.pose import Pose
from pelmora.shape import Box, Obstacle
from pelmora.task import TaskRegion
from pelmora.workspace import Workspace

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MODELS = os.path.join(REPO, "tests", "fixtures", "models")
TWO_LINKS = os.path.join(MODELS, "two_links.pmo")

SECTIONS = "  Robots\n  Items\n  Cameras\n  Fiducials\n  Task Regions\n"


def node(name):
    """A plain node with a two-link chain, so it can be hung."""
    return Node(name=name, mesh_file_path=MODELS, file=TWO_LINKS)


def base(obj):
    return obj._chain._getBaseLink()


def children_names(link):
    return [c.name() for c in link.children()]


# --- collections, adds and getters ---------------------------------------------------------------


def test_new_workspace_prints_the_five_section_lines_only():
    assert str(Workspace()) == SECTIONS


ALL = ["Items", "Robots", "Cameras", "Fiducials", "TaskRegions"]
ADD = {"Items": "addItem", "Robots": "addRobot", "Cameras": "addCamera",
       "Fiducials": "addFiducial", "TaskRegions": "addTaskRegion"}
ARG = {"Items": "item", "Robots": "robot", "Cameras": "camera", "Fiducials": "fiducial",
       "TaskRegions": "task_region"}


def collection(ws, kind):
    return getattr(ws, "get" + kind)()


def single(ws, kind, name):
    return getattr(ws, "get" + kind[:-1])(name=name)


@pytest.mark.parametrize("kind", ALL[1:])
def test_direct_adds_test_no_class_and_hang_below_the_origin_link(kind):
    ws = Workspace()
    thing = node("n")
    getattr(ws, ADD[kind])(**{ARG[kind]: thing})
    assert list(collection(ws, kind)) == ["n"]
    assert single(ws, kind, "n") is thing
    assert base(thing).parent() is ws._getOriginLink()
    for other in ALL:
        if other != kind:
            assert len(collection(ws, other)) == 0


@pytest.mark.parametrize("make, kind", [
    (lambda: VisualMarker("x"), "Fiducials"),
    (lambda: node("x"), "Items"),
    (lambda: TaskRegion(name="x"), "TaskRegions"),
    (lambda: type("Zone", (TaskRegion,), {})(name="x"), "TaskRegions"),
    (lambda: Obstacle(primitive=Box(), pose=Pose()), "Items"),
])
def test_add_item_routes_by_class(make, kind):
    ws = Workspace()
    obj = make()
    ws.addItem(item=obj)
    assert collection(ws, kind)[obj.name()] is obj
    assert sum(len(collection(ws, k)) for k in ALL) == 1


def test_replacing_a_name_keeps_its_place_and_both_stay_hung():
    ws = Workspace()
    first, middle, second = node("a"), node("b"), node("a")
    for obj in (first, middle, second):
        ws.addItem(obj)
    items = ws.getItems()
    assert list(items) == ["a", "b"] and items["a"] is second
    assert children_names(ws._getOriginLink()) == ["base", "base", "base"]
    assert base(first).parent() is ws._getOriginLink()


def test_adding_the_same_object_twice_lists_its_link_twice():
    ws = Workspace()
    thing = node("a")
    ws.addItem(thing)
    ws.addItem(thing)
    assert list(ws.getItems()) == ["a"]
    assert [c is base(thing) for c in ws._getOriginLink().children()] == [True, True]


def test_collections_are_independent():
    ws = Workspace()
    robot, item = node("same"), node("same")
    ws.addRobot(robot=robot)
    ws.addItem(item=item)
    assert ws.getItem("same") is item and ws.getRobot("same") is robot


@pytest.mark.parametrize("getter", ["getItem", "getRobot", "getCamera", "getFiducial",
                                    "getTaskRegion"])
def test_single_getters_key_and_type_errors(getter):
    ws = Workspace()
    with pytest.raises(KeyError) as error:
        getattr(ws, getter)("absent")
    assert error.value.args == ("absent",)
    for bad in (None, b"absent", type("S", (str,), {})("absent"), 3):
        with pytest.raises(TypeError, match="'name' must be str"):
            getattr(ws, getter)(name=bad)


@pytest.mark.parametrize("kind", ALL)
def test_adds_fail_at_an_object_without_set_parent_link(kind):
    ws = Workspace()
    with pytest.raises(AttributeError, match="_setParentLink"):
        getattr(ws, ADD[kind])(object())
    assert len(collection(ws, kind)) == 0


def test_node_without_base_link_is_refused_and_stored_nowhere():
    ws = Workspace()
    with pytest.raises(AttributeError):
        ws.addItem(Node("empty"))
    assert len(ws.getItems()) == 0 and ws._getOriginLink().children() == []


# --- held dicts ----------------------------------------------------------------------------------


def test_collections_are_live_ordered_dicts():
    ws = Workspace()
    items = ws.getItems()
    assert type(items) is dict
    ws.addItem(node("b"))
    ws.addItem(node("a"))
    assert list(items) == ["b", "a"] and len(items) == 2 and "a" in items
    direct = node("c")
    items["c"] = direct
    assert ws.getItem("c") is direct
    # a store through the dict files the object but does not hang it
    assert base(direct).parent() is None
    del items["b"]
    assert list(ws.getItems()) == ["a", "c"]
    assert dict(items) == {"a": ws.getItem("a"), "c": direct}
    with pytest.raises(KeyError):
        items["missing"]


@pytest.mark.parametrize("value", [None, 3, "node", _Link(name="l")])
def test_dicts_keep_any_value_and_the_text_form_fails_at_it(value):
    ws = Workspace()
    ws.getItems()["x"] = value
    assert ws.getItems()["x"] is value and ws.getItem("x") is value
    with pytest.raises(AttributeError, match="_str"):
        str(ws)


def test_dicts_and_origin_link_from_before_a_reset_keep_the_old_content():
    ws = Workspace()
    thing = node("a")
    ws.addItem(thing)
    old_items, old_origin = ws.getItems(), ws._getOriginLink()
    assert ws._getOriginLink() is old_origin
    ws._reset()
    assert ws._getOriginLink() is not old_origin
    assert list(old_items) == ["a"] and old_items["a"] is thing
    assert len(ws.getItems()) == 0 and str(ws) == SECTIONS
    assert base(thing).parent() is old_origin


class Flagged(VisualMarker):
    def _str(self, depth):
        return "  " * depth + "flagged " + self.name() + "\n"


def test_script_subclass_held_only_by_the_workspace_keeps_its_python_half():
    ws = Workspace()
    ws.addItem(Flagged("f"))
    gc.collect()
    held = ws.getFiducial("f")
    assert type(held) is Flagged and held.type() == "Flagged"
    assert str(ws) == "  Robots\n  Items\n  Cameras\n  Fiducials\n    flagged f\n  Task Regions\n"


# --- text form -----------------------------------------------------------------------------------


def test_text_form_lists_each_section_with_its_objects_at_depth_two():
    ws = Workspace()
    ws.addItem(node("desk"))
    ws.addFiducial(fiducial=VisualMarker("m"))
    ws.addRobot(node("r"))
    assert str(ws) == ("  Robots\n    'r' (type=Node)\n"
                       "  Items\n    'desk' (type=Node)\n"
                       "  Cameras\n"
                       "  Fiducials\n    'm' (type=VisualMarker)\n"
                       "  Task Regions\n")


def test_text_form_shows_mounted_nodes_one_level_deeper():
    ws = Workspace()
    parent, child = node("p"), node("c")
    parent._addChild(child=child, interface_link_name="arm")
    ws.addItem(parent)
    assert "    'p' (type=Node)\n      'c' (type=Node)\n" in str(ws)


def test_origin_link_is_named_and_bodiless():
    origin = Workspace()._getOriginLink()
    assert isinstance(origin, _Link)
    assert origin.name() == "Workspace origin link" and origin.getBody() is None
    assert origin.parent() is None


class ScriptLink:
    """A link of a script's own: what the walk asks of it, and its list of children."""

    def __init__(self):
        self._children = []

    def children(self):
        return self._children

    def getRelativePose(self):
        return Pose()

    def _setVisualPoses(self, base_pose):
        pass


def test_a_script_s_origin_link_lists_every_object_hung_below_it():
    from pelmora.dynamics import _Chain
    ws = Workspace()
    origin = ws._origin_link = ScriptLink()
    placed, region = node("n"), TaskRegion(name="r")
    placed.setBasePose(Pose([1.0, 0.0, 0.0]))
    ws.addItem(placed)
    ws.addTaskRegion(region)
    assert [link.name() for link in origin._children] == ["base", "r-body"]
    assert origin._children[0] is base(placed) and base(placed).parent() is origin
    _Chain._updateVisualElementsRecursive(link=origin, base_pose=Pose())
    frame = base(placed).getVisualCoordinate()._getActor().GetMatrix()
    assert frame.GetElement(0, 3) == pytest.approx(1.0)
    link = _Link(name="x")
    link.setParent(link=origin)
    assert origin._children[-1] is link and link.parent() is origin


@pytest.mark.parametrize("origin", [5, Pose()], ids=["number", "pose"])
def test_an_origin_link_without_a_child_list_fails_the_add_and_stores_nothing(origin):
    ws = Workspace()
    ws._origin_link = origin
    with pytest.raises(AttributeError, match="_children"):
        ws.addItem(node("n"))
    assert ws.getItems() == {}


def test_fiducial_class_is_what_routes():
    ws = Workspace()
    fid = Fiducial("plain", mesh_file_path=MODELS, file=TWO_LINKS)
    ws.addItem(fid)
    assert ws.getFiducial("plain") is fid


def test_live_views_copy_to_dicts_and_compare_with_them():
    from pelmora.item import Desk
    from pelmora.project import Project
    project = Project()
    ws = project.workspace()
    items = ws.getItems()
    desk = Desk(name="desk")
    ws.addItem(item=desk)
    for view, expected in ((items, {"desk": desk}), (project.behaviors(), {})):
        copied = view.copy()
        assert type(copied) is dict and copied == expected
        assert view == expected and expected == view and view != {"other": None}
    copied = items.copy()
    ws.addItem(item=Desk(name="later"))
    assert list(copied) == ["desk"] and list(items) == ["desk", "later"]


def live_views():
    """Every held dict and list a script is handed, each holding what it holds in a real cell, by
    label: (the dict or list, how to read its owner's content afresh)."""
    from pelmora.behavior import OpenGripper, SequenceRoutine
    from pelmora.camera import RealsenseD435i
    from pelmora.item import Desk
    from pelmora.project import Project
    from pelmora.robot import KinovaGen3Robot7d
    project = Project()
    ws = project.workspace()
    ws.addItem(Desk(name="desk"))
    ws.addRobot(KinovaGen3Robot7d(name="arm"))
    ws.addCamera(RealsenseD435i(name="cam"))
    ws.addFiducial(Fiducial("marker", mesh_file_path=MODELS, file=TWO_LINKS))
    ws.addTaskRegion(TaskRegion(name="bin"))
    step = OpenGripper("open")
    routine = SequenceRoutine("seq")
    routine.addBehavior(step)
    routine.addBehavior(step)
    project.addBehavior(routine)
    project.addBehavior(step)
    parent = node("parent")
    parent._addChild(child=node("child"), interface_link_name="arm")
    return {
        "behaviors": (project.behaviors(), project.behaviors),
        "items": (ws.getItems(), ws.getItems),
        "robots": (ws.getRobots(), ws.getRobots),
        "cameras": (ws.getCameras(), ws.getCameras),
        "fiducials": (ws.getFiducials(), ws.getFiducials),
        "task regions": (ws.getTaskRegions(), ws.getTaskRegions),
        "mounted nodes": (parent._getChildren(), parent._getChildren),
        "child steps": (routine._behaviors(), routine._behaviors),
    }


def deep_outcome(value):
    """copy.deepcopy's result (its type and entries' types) or the type of its error."""
    try:
        result = copy.deepcopy(value)
    except Exception as e:  # noqa: BLE001 - the error's type is what is compared
        return type(e)
    entries = result.values() if isinstance(result, dict) else result
    return type(result), [type(v) for v in entries]


@pytest.mark.parametrize("label", list(live_views()))
def test_copies_of_a_live_view_are_independent_of_it(label):
    view, fresh = live_views()[label]
    plain = view.copy()
    shallow = copy.copy(view)
    assert type(shallow) is type(plain) and shallow == plain and len(shallow) > 0
    values = (lambda c: list(c.values())) if isinstance(plain, dict) else list
    assert all(a is b for a, b in zip(values(shallow), values(plain)))
    shallow.clear()
    assert len(view) == len(plain) and fresh() == plain
    # A deep copy does what it does to the plain container of the same values: steps copy, core
    # objects that cannot be copied refuse with the same error.
    assert deep_outcome(view) == deep_outcome(plain)


def test_deep_copy_of_views_keeps_sharing_as_a_dict_would():
    from pelmora.behavior import OpenGripper
    from pelmora.project import Project
    project = Project()
    step = OpenGripper("open")
    project.addBehavior(step)
    project.behaviors()["again"] = step
    view = project.behaviors()
    pair = copy.deepcopy([view, view])
    assert type(pair[0]) is dict and pair[0] is pair[1]
    copied = pair[0]
    assert copied["open"] is copied["again"] and copied["open"] is not step
    assert copied["open"].name() == "open" and type(copied["open"]) is OpenGripper
    copied.clear()
    assert list(project.behaviors()) == ["open", "again"]
    assert copy.deepcopy(Project().behaviors()) == {}
