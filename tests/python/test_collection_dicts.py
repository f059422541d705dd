"""The workspace's collections and the project's behaviours are dicts, handed out themselves:
what a script stores, replaces or deletes there is what every reader of the collection sees."""

import os

import pytest

from pelmora.behavior import OpenGripper, SequenceRoutine
from pelmora.item import CustomItem, Desk
from pelmora.project import Project
from pelmora.task import TaskRegion
from pelmora.workspace import Workspace
from test_untested_arguments import run_in_child

GETTERS = ["getItems", "getRobots", "getCameras", "getFiducials", "getTaskRegions"]
SINGLE = {"getItems": "getItem", "getRobots": "getRobot", "getCameras": "getCamera",
          "getFiducials": "getFiducial", "getTaskRegions": "getTaskRegion"}


def holders():
    """Every dict a script is handed, by label: (owner, how to read the dict afresh)."""
    project = Project()
    ws = project.workspace()
    out = {getter: (ws, getattr(ws, getter)) for getter in GETTERS}
    out["behaviors"] = (project, project.behaviors)
    return out


@pytest.mark.parametrize("label", ["getItems", "getRobots", "getCameras", "getFiducials",
                                   "getTaskRegions", "behaviors"])
def test_each_getter_hands_out_one_dict_until_a_new_collection_starts(label, tmp_path):
    owner, read = holders()[label]
    held = read()
    assert type(held) is dict and read() is held
    step = OpenGripper("k")
    held["k"] = step
    assert read() is held
    if label == "behaviors":
        path = str(tmp_path / "p.pmp")
        owner.save(path)
        owner.load(path)                    # a load gives the project a new dict
        assert list(read()) == ["k"] and read()["k"] is not step
    else:
        owner._reset()                      # so does a reset of the workspace
        assert read() == {}
    assert read() is not held and type(read()) is dict and read() is read()
    assert held == {"k": step}              # the former dict keeps what it held


def cell():
    project = Project()
    ws = project.workspace()
    ws.addItem(item=Desk(name="desk"))
    ws.addItem(item=CustomItem(name="tray"))
    project.addBehavior(OpenGripper("open"))
    return project, ws


# What a reader of the item collection sees after each change a script makes through the dict.
READERS = {
    "text": lambda project, ws: [line.strip() for line in str(ws).splitlines()[2:-3]],
    "model": lambda project, ws: list(ws._getModel().items),
    "state": lambda project, ws: list(ws._getState().items),
    "snapshot": lambda project, ws: list(project._getSnapshot().workspace.model.items),
    "getItem": lambda project, ws: [name for name in ("desk", "tray", "shelf")
                                    if _found(ws, name)],
}


def _found(ws, name):
    try:
        ws.getItem(name)
    except KeyError:
        return False
    return True


CHANGES = {
    # change: (what it does to the dict, names the text form shows, names the others see)
    "store": (lambda d: d.__setitem__("shelf", Desk(name="shelf")),
              ["'desk' (type=Desk)", "'tray' (type=CustomItem)", "'shelf' (type=Desk)"],
              ["desk", "tray", "shelf"]),
    "replace": (lambda d: d.__setitem__("desk", CustomItem(name="other")),
                ["'other' (type=CustomItem)", "'tray' (type=CustomItem)"], ["desk", "tray"]),
    "delete": (lambda d: d.__delitem__("desk"), ["'tray' (type=CustomItem)"], ["tray"]),
    "clear": (lambda d: d.clear(), [], []),
    "pop and store again": (lambda d: d.__setitem__("desk", d.pop("desk")),
                            ["'tray' (type=CustomItem)", "'desk' (type=Desk)"], ["tray", "desk"]),
}


@pytest.mark.parametrize("reader", list(READERS))
@pytest.mark.parametrize("change", list(CHANGES))
def test_every_reader_sees_what_a_script_changed_in_the_dict(change, reader):
    project, ws = cell()
    items = ws.getItems()
    READERS[reader](project, ws)            # read once before, so a stale index would show
    act, text, names = CHANGES[change]
    act(items)
    # Message maps keep no order: only the text form's order is compared.
    if reader == "text":
        assert READERS[reader](project, ws) == text
    else:
        assert sorted(READERS[reader](project, ws)) == sorted(names)
    assert ws.getItems() is items


def test_adds_after_a_script_change_follow_dict_order():
    _, ws = cell()
    items = ws.getItems()
    del items["desk"]
    ws.addItem(item=Desk(name="desk"))      # a deleted name goes to the end, as in a dict
    later = Desk(name="tray")
    ws.addItem(item=later)                  # a present name keeps its place
    assert list(items) == ["tray", "desk"] and items["tray"] is later
    assert [line.strip() for line in str(ws).splitlines()[2:4]] == [
        "'tray' (type=Desk)", "'desk' (type=Desk)"]


def test_the_item_table_finds_an_item_stored_through_the_dict(tmp_path):
    ws = Workspace()
    tray = CustomItem(name="tray")
    ws.getItems()["tray"] = tray
    table = tmp_path / "t.csv"
    table.write_text("Type,Name,Parent,PosX,PosY,PosZ,RotXX,RotXY,RotXZ,RotYX,RotYY,RotYZ,"
                     "RotZX,RotZY,RotZZ\nTaskRegion,bin,tray,0,0,0,1,0,0,0,1,0,0,0,1\n")
    ws.loadPelmoraTableCsv(filename=str(table))
    assert list(tray._task_regions) == ["bin"]


def test_a_window_draws_what_the_dict_holds():
    from pelmora.viewer import WorkspaceViewer
    project, ws = cell()
    viewer = WorkspaceViewer(size=(64, 48))
    viewer.setProject(project)
    drawn = viewer._getRenderer().GetActors().GetNumberOfItems()
    del ws.getItems()["desk"]
    viewer.setProject(project)
    assert viewer._getRenderer().GetActors().GetNumberOfItems() < drawn
    viewer.stop()


def test_behaviours_stored_replaced_and_deleted_are_printed_and_saved(tmp_path):
    project = Project()
    steps = project.behaviors()
    project.addBehavior(OpenGripper("a"))
    steps["b"] = SequenceRoutine("b")
    steps["a"] = OpenGripper("a2")
    project.addBehavior(OpenGripper("c"))
    del steps["b"]
    assert str(project).split("Behaviors\n")[1] == ("  'a2' (type=OpenGripper)\n"
                                                    "  'c' (type=OpenGripper)\n")
    assert sorted(project._getSnapshot().behaviors) == ["a", "c"]
    path = str(tmp_path / "p.pmp")
    project.save(path)
    loaded = Project()
    loaded.load(path)
    assert sorted(loaded.behaviors()) == ["a", "c"]


# --- entries that are not ours ---------------------------------------------------------------


class Bare:
    """An object offering none of the operations the readers use."""


FOREIGN = {
    # value: (text form's error, model's error, state's error)
    "None": (None, (AttributeError, "_str"), (TypeError, "Unsupported item: x"),
             (AttributeError, "_getState")),
    "number": (3, (AttributeError, "_str"), (TypeError, "Unsupported item: x"),
               (AttributeError, "_getState")),
    "bare object": (Bare(), (AttributeError, "_str"), (TypeError, "Unsupported item: x"),
                    (AttributeError, "_getState")),
}


@pytest.mark.parametrize("label", list(FOREIGN))
def test_a_foreign_entry_fails_where_its_operation_is_used(label, tmp_path):
    value, text, model, state = FOREIGN[label]
    project, ws = cell()
    ws.getItems()["x"] = value
    assert ws.getItem("x") is value and ws.getItems()["x"] is value
    for call, (error, match) in ((lambda: str(ws), text), (ws._getModel, model),
                                 (ws._getState, state), (lambda: str(project), text)):
        with pytest.raises(error, match=match):
            call()
    path = tmp_path / "p.pmp"
    path.write_text("kept")
    with pytest.raises(TypeError, match="Unsupported item: x"):
        project.save(str(path))
    assert path.read_text() == "kept"


def test_a_foreign_task_region_and_behaviour_fail_at_their_own_operations():
    project, ws = cell()
    ws.getTaskRegions()["r"] = Bare()
    with pytest.raises(AttributeError, match="_getModel"):
        ws._getModel()
    del ws.getTaskRegions()["r"]
    project.behaviors()["s"] = 3
    with pytest.raises(AttributeError, match="_str"):
        str(project)
    with pytest.raises(AttributeError, match="'int' object has no attribute 'name'"):
        project._getSnapshot()


KEYS = {
    # key: the text a message map's refusal begins with
    "int": (1, "1 has type int"),
    "tuple": ((1, 2), r"\(1, 2\) has type tuple"),
    "None": (None, "None has type NoneType"),
}


@pytest.mark.parametrize("label", list(KEYS))
def test_a_key_that_is_no_text_is_printed_but_refused_by_messages(label):
    key, refusal = KEYS[label]
    project, ws = cell()
    ws.getItems()[key] = Desk(name="odd")
    assert "    'odd' (type=Desk)\n" in str(ws)
    with pytest.raises(KeyError):
        ws.getItem(str(key))
    for call in (ws._getModel, ws._getState, project._getSnapshot):
        with pytest.raises(TypeError, match="^" + refusal):
            call()
    # The class test comes before the key is written; the error names the key as text.
    ws.getItems()[key] = Bare()
    with pytest.raises(TypeError, match="^Unsupported item: " + str(key).replace("(", r"\(")
                       .replace(")", r"\)") + "$"):
        ws._getModel()
    del ws.getItems()[key]
    assert sorted(ws._getModel().items) == ["desk", "tray"]
    project.behaviors()[key] = OpenGripper("odd")
    assert "  'odd' (type=OpenGripper)\n" in str(project)
    with pytest.raises(TypeError, match="^" + refusal):
        project._getSnapshot()


class Bytes(bytes):
    pass


TEXT_KEYS = {
    # key: the entry's key in a message map, or the error the message runtime refuses it with
    "ascii bytes": (b"odd", "odd"),
    "utf-8 bytes": ("\u00e9t\u00e9".encode(), "\u00e9t\u00e9"),
    "bytes subclass": (Bytes(b"odd"), "odd"),
    "empty bytes": (b"", ""),
    "bytes no utf-8": (b"\xff", (ValueError, r"^b'\\xff' has type str, but isn't valid UTF-8 "
                                              "encoding. Non-UTF-8 strings must be converted")),
    "lone surrogate": ("\udcff", (ValueError, r"^'utf-8' codec can't encode character '\\udcff' "
                                              "in position 0: surrogates not allowed$")),
}


@pytest.mark.parametrize("label", list(TEXT_KEYS))
def test_a_key_the_message_runtime_reads_as_text_is_written_as_that_text(label, tmp_path):
    key, written = TEXT_KEYS[label]
    project, ws = cell()
    item, region, step = Desk(name="odd"), TaskRegion(name="odd"), OpenGripper("odd")
    tray = ws.getItem("tray")
    ws.getItems()[key] = item
    ws.getTaskRegions()[key] = region
    project.behaviors()[key] = step
    tray._task_regions[key] = TaskRegion(name="inner")
    assert "    'odd' (type=Desk)\n" in str(ws)
    if isinstance(written, str):
        assert sorted(ws._getModel().items) == sorted(["desk", "tray", written])
        assert sorted(ws._getState().items) == sorted(["desk", "tray", written])
        snapshot = project._getSnapshot()
        assert written in snapshot.workspace.model.task_regions
        assert sorted(snapshot.behaviors) == sorted(["open", written])
        assert list(tray._getModel().task_regions) == [written]
    else:
        error, match = written
        for call in (ws._getModel, ws._getState, project._getSnapshot, tray._getModel):
            with pytest.raises(error, match=match):
                call()
    # Looked up by name, a key that is no text is never found, as in the dict.
    if isinstance(key, bytes):
        with pytest.raises(KeyError):
            ws.getItem(key.decode("utf-8", "replace"))
        with pytest.raises(TypeError, match="argument 'name' must be str, not"):
            ws.getTaskRegion(key)
    if isinstance(written, str):
        path = str(tmp_path / "p.pmp")
        project.save(path)
        loaded = Project()
        loaded.load(path)
        assert type(loaded.workspace().getItem(written)) is Desk
        assert type(loaded.behaviors()[written]) is OpenGripper


def test_a_text_key_and_its_bytes_write_one_entry_the_later_one():
    project, ws = cell()
    ws.getItems()[b"desk"] = CustomItem(name="other")  # after "desk" in the dict
    model = ws._getModel()
    assert sorted(model.items) == ["desk", "tray"] and model.items["desk"].HasField("custom_item")
    project.behaviors()[b"open"] = SequenceRoutine("routine")
    assert project._getSnapshot().behaviors["open"].name == "routine"


class KeepingReset(Workspace):
    """A workspace whose _reset keeps its collections, and whose robot add fails."""
    def _reset(self):
        pass

    def addRobot(self, robot):
        raise RuntimeError("refused")


def test_a_failed_load_of_a_subclass_puts_the_dicts_back_as_they_were():
    from harlix.api import workspace_pb2
    ws = KeepingReset()
    Workspace._reset(ws)
    items = ws.getItems()
    ws.addItem(item=Desk(name="desk"))
    items["own"] = Bare()
    model = workspace_pb2.WorkspaceModel()
    model.items["new"].desk.SetInParent()
    model.robots["arm"].kinova_gen3_robot_7d.SetInParent()
    with pytest.raises(RuntimeError, match="refused"):
        ws._setModel(model=model)
    assert ws.getItems() is items and list(items) == ["desk", "own"]
    assert isinstance(items["own"], Bare)
    del items["own"]
    assert list(ws._getModel().items) == ["desk"]


def test_cells_holding_foreign_entries_and_keys_are_read_without_crashing():
    out = run_in_child("""
import gc
from pelmora.item import Desk
from pelmora.project import Project
from pelmora.viewer import WorkspaceViewer

class Bare:
    pass

project = Project()
ws = project.workspace()
ws.addItem(item=Desk(name="desk"))
values = [None, 3, "text", Bare(), ws, project, ws.getItems()]
outcomes = []
for getter in ("getItems", "getRobots", "getCameras", "getFiducials", "getTaskRegions"):
    for i, value in enumerate(values):
        held = getattr(ws, getter)()
        held[i] = value
        held["k%d" % i] = value
        for call in (lambda: str(ws), ws._getModel, ws._getState, lambda: str(project),
                     lambda: project.save("/nonexistent-dir/x/p.pmp"),
                     lambda: WorkspaceViewer(size=(32, 24)).setProject(project),
                     lambda: ws.getItem("k%d" % i)):
            try:
                call()
                outcomes.append("ok")
            except Exception as e:
                outcomes.append(type(e).__name__)
        held.clear()
project.behaviors().update({1: None, "s": Bare(), "p": project})
for call in (lambda: str(project), project._getSnapshot):
    try:
        call()
    except Exception as e:
        outcomes.append(type(e).__name__)
del ws, project, values
gc.collect()
print(len(outcomes), sorted(set(outcomes)))
""")
    count, kinds = out.split(" ", 1)
    assert int(count) == 5 * 7 * 7 + 2
    assert set(eval(kinds)) <= {"ok", "AttributeError", "TypeError", "KeyError", "PermissionError",
                           "OSError"}


# --- adds file an object under whatever its name() returns, as a dict would --------------------

class NamedItem(CustomItem):
    key = "x"  # what its constructor names its body after

    def name(self):
        return self.key


class NamedStep(OpenGripper):
    key = "x"

    def name(self):
        return self.key


class ForeignNode:
    """Not one of ours: what an add needs and no more."""

    def __init__(self, key):
        self.key, self.hung = key, []

    def name(self):
        return self.key

    def _setParentLink(self, link):
        self.hung.append(link)


def node_named(kind, key):
    if kind == "assigned":
        node = CustomItem(name="x")
        node._name = key
        return node
    node = NamedItem(name="x") if kind == "subclass" else ForeignNode(key)
    node.key = key
    return node


def step_named(kind, key):
    if kind == "assigned":
        step = OpenGripper("x")
        step._name = key
        return step
    step = NamedStep("x") if kind == "subclass" else ForeignNode(key)
    step.key = key
    return step


def _workspace_add(add, getter):
    def make():
        ws = Workspace()
        return getattr(ws, add), getattr(ws, getter), ws
    return make


def _tray():
    tray = CustomItem(name="tray")
    return tray.addTaskRegion, lambda: tray._task_regions, tray


def _project():
    project = Project()
    return project.addBehavior, project.behaviors, project


ADDS = {
    # add: (container maker giving (add, the dict afresh, owner), maker of a named object)
    "Workspace.addItem": (_workspace_add("addItem", "getItems"), node_named),
    "Workspace.addRobot": (_workspace_add("addRobot", "getRobots"), node_named),
    "Workspace.addCamera": (_workspace_add("addCamera", "getCameras"), node_named),
    "Workspace.addFiducial": (_workspace_add("addFiducial", "getFiducials"), node_named),
    "Workspace.addTaskRegion": (_workspace_add("addTaskRegion", "getTaskRegions"), node_named),
    "CustomItem.addTaskRegion": (_tray, node_named),
    "Project.addBehavior": (_project, step_named),
}
# Names: a second name equal to the first (as dict keys are equal) replaces its entry.
NAMES = {"int": (5, 5.0), "None": (None, None), "tuple": ((1, 2), (1, 2)),
         "bytes": (b"k", b"k"), "lone surrogate": ("\udcff", "\udcff")}


# How the name comes: a script's override, a foreign object's own, or `_name` assigned (our name()
# hands out only text or None).
NAMINGS = [(name, kind) for name in NAMES for kind in ("subclass", "foreign", "assigned")
           if kind != "assigned" or NAMES[name][0] is None]


@pytest.mark.parametrize("name, kind", NAMINGS, ids=["-".join(n) for n in NAMINGS])
@pytest.mark.parametrize("add", list(ADDS))
def test_an_add_files_the_object_under_any_hashable_name(add, name, kind):
    first_key, equal_key = NAMES[name]
    make, named = ADDS[add]
    put, held, _ = make()
    before, first, after, second = (named(kind, k) for k in ("a", first_key, "b", equal_key))
    for obj in (before, first, after):
        put(obj)
    assert list(held()) == ["a", first_key, "b"] and held()[first_key] is first
    put(second)
    assert list(held().items()) == [("a", before), (first_key, second), ("b", after)]


@pytest.mark.parametrize("add", list(ADDS))
def test_an_add_under_an_unhashable_name_is_the_dict_s_type_error(add):
    make, named = ADDS[add]
    put, held, owner = make()
    put(named("foreign", "a"))
    refused = named("foreign", [1])
    with pytest.raises(TypeError, match="unhashable type: 'list'"):
        put(refused)
    assert list(held()) == ["a"]
    if isinstance(owner, Workspace):  # hung first: it stays hung without an entry
        assert refused.hung == [owner._getOriginLink()]
    elif isinstance(owner, CustomItem):  # recorded first: nothing is mounted
        assert len(owner._getChildren()) == 1


def test_a_name_that_is_no_text_fails_where_a_message_needs_text():
    project = Project()
    ws = project.workspace()
    region = type("NamedRegion", (TaskRegion,), {"name": lambda self: 5})(name="r")
    ws.addTaskRegion(region)
    tray = CustomItem(name="tray")
    inner = TaskRegion(name="inner")
    inner._name = None
    tray.addTaskRegion(inner)
    project.addBehavior(step_named("subclass", (1, 2)))
    assert "    '5' (type=NamedRegion)\n" in str(ws)
    assert "  '(1, 2)' (type=NamedStep)\n" in str(project)
    for call, refusal in ((ws._getModel, "5 has type int"), (project._getSnapshot, "5 has type"),
                          (tray._getModel, "None has type NoneType")):
        with pytest.raises(TypeError, match="^" + refusal):
            call()
    del ws.getTaskRegions()[5]
    with pytest.raises(TypeError, match=r"^\(1, 2\) has type tuple"):
        project._getSnapshot()


def test_a_region_whose_mounting_fails_stays_stored_under_its_key():
    tray = NamedItem(name="tray")
    tray.key = 7
    tray._task_regions[7] = TaskRegion(name="former")
    with pytest.raises(ValueError, match="cannot mount node"):
        tray.addTaskRegion(tray)  # below itself
    assert list(tray._task_regions.items()) == [(7, tray)] and tray._getChildren() == []
