"""Scene nodes: construction, mounting, placement by the chain walk, text tree, script subclasses."""

import gc
import math
import os
import shutil
import subprocess
import sys
import textwrap
import weakref

import numpy as np
import pytest

from harlix.api import dynamics_pb2 as d
from pelmora.dynamics import _Chain, _Link
from pelmora.node import Node
from pelmora.pose import Pose
from placement import matrix, user_matrix

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "models")
TWO_LINKS = os.path.join(FIXTURES, "two_links.pmo")


def body_chain(*links, joints=()):
    """A chain message: one body per name, fixed joints given as (parent, child, xyz, rotvec)."""
    m = d.Chain()
    for name in links:
        m.bodies.add(name=name)
    for i, (parent, child, xyz, rotvec) in enumerate(joints):
        j = m.joints.add(name=f"j{i}", dof=d.FIXED_0DOF, parent=parent, child=child)
        j.pose.position.x, j.pose.position.y, j.pose.position.z = xyz
        j.pose.orientation.x, j.pose.orientation.y, j.pose.orientation.z = rotvec
    return m


def node(name, *links, joints=(), cls=Node):
    n = cls(name)
    n._chain._setModel(body_chain(*(links or (f"{name}-body",)), joints=joints))
    return n


# --- construction -------------------------------------------------------------------------------

def test_node_with_a_name_only():
    n = Node("n")
    assert (n.name(), n.type(), n._mesh_file_path) == ("n", "Node", "./")
    assert n._chain._getBaseLink() is None and n._getChildren() == [] and n._parent is None
    assert n._getVisualGroup()._elements == []
    assert n.getBasePose().position().tolist() == [0, 0, 0]
    assert n.getBasePose().orientation().tolist() == [0, 0, 0]
    assert n._display_link_frames == []


@pytest.mark.parametrize("kwargs, text", [
    (dict(name=None), "argument 'name' must be str, not NoneType"),
    (dict(name="n", mesh_file_path=b"./"), "argument 'mesh_file_path' must be str, not bytes"),
    (dict(name="n", file=3), "argument 'file' must be str, not int"),
    (dict(name="n", display_link_frames=("a",)),
     "argument 'display_link_frames' must be list, not tuple"),
    (dict(name="n", display_link_frames=None),
     "argument 'display_link_frames' must be list, not NoneType"),
])
def test_constructor_type_errors(kwargs, text):
    with pytest.raises(TypeError, match=text):
        Node(**kwargs)


def test_model_file_checks(tmp_path):
    with pytest.raises(AssertionError):
        Node("n", mesh_file_path=str(tmp_path / "missing"))
    with pytest.raises(AssertionError):
        Node("n", file=str(tmp_path / "missing.pmo"))
    wrong = tmp_path / "model.json"
    shutil.copy(TWO_LINKS, wrong)
    with pytest.raises(AssertionError):
        Node("n", file=str(wrong))
    # The name is lower-cased before its ending is compared; empty text loads nothing.
    upper = tmp_path / "MODEL.PMO"
    shutil.copy(TWO_LINKS, upper)
    n = Node("n", FIXTURES, str(upper))
    assert [link.name() for link in n._chain._getBaseLink().children()] == ["arm"]
    assert Node("n", file="")._chain._getBaseLink() is None


def test_frame_lists_are_kept_and_switch_only_their_links():
    frames = ["arm"]
    n = Node("n", FIXTURES, TWO_LINKS, frames)
    assert n._display_link_frames is frames
    n.showCoordinates(True)
    visible = {name: n._chain._findLink(name).getVisualCoordinate()._getActor().GetVisibility()
               for name in ("base", "arm")}
    assert visible == {"base": 0, "arm": 1}
    n.showObstacles(True)
    n.showSurfaces(False)
    for name in ("base", "arm"):
        body = n._chain._findLink(name).getBody()
        assert all(e._getActor().GetVisibility() for e in body.getVisualObstacles())
        assert not any(e._getActor().GetVisibility() for e in body.getVisualSurfaces())
    every = Node("m", FIXTURES, TWO_LINKS)
    every.showCoordinates(1)
    assert all(every._chain._findLink(name).getVisualCoordinate()._getActor().GetVisibility()
               for name in ("base", "arm"))


@pytest.mark.parametrize("frames, shown", [
    (["arm"], {"base": 0, "arm": 1}),
    ([np.str_("arm")], {"base": 0, "arm": 1}),       # text of a str subclass names its link
    (["nolink"], {"base": 0, "arm": 0}),
    (["arm", "\udcff"], {"base": 0, "arm": 1}),        # no link name holds a lone surrogate
    ([], {"base": 1, "arm": 1}),
])
def test_frame_lists_name_the_links_whose_frames_are_switched(frames, shown):
    n = Node("n", FIXTURES, TWO_LINKS, frames)
    n.showCoordinates(True)
    assert {name: n._chain._findLink(name).getVisualCoordinate()._getActor().GetVisibility()
            for name in shown} == shown


def test_model_operations_are_abstract():
    for call in (lambda n: n._getModel(), lambda n: n._setModel(model=None)):
        with pytest.raises(NotImplementedError) as info:
            call(Node("n"))
        assert info.value.args == ()


# --- text tree ----------------------------------------------------------------------------------

@pytest.mark.parametrize("depth, text", [
    (0, "'root' (type=Node)\n  'a' (type=Node)\n    'a1' (type=Node)\n  'b' (type=Node)\n"),
    (1, "  'root' (type=Node)\n    'a' (type=Node)\n      'a1' (type=Node)\n"
        "    'b' (type=Node)\n"),
    (-2, "'root' (type=Node)\n'a' (type=Node)\n'a1' (type=Node)\n'b' (type=Node)\n"),
    (-10 ** 30, "'root' (type=Node)\n'a' (type=Node)\n'a1' (type=Node)\n'b' (type=Node)\n"),
])
def test_text_tree(depth, text):
    root, a, a1, b = (node(n) for n in ("root", "a", "a1", "b"))
    root._addChild(a, "root-body")
    a._addChild(a1, "a-body")
    root._addChild(b, "root-body")
    assert root._str(depth) == text
    assert str(root) == root._str(0)


@pytest.mark.parametrize("depth", [10 ** 9, 2 ** 63, 10 ** 30])
def test_text_too_deep_for_memory(depth):
    with pytest.raises(MemoryError):
        Node("n")._str(depth)


@pytest.mark.parametrize("depth", [True, 1.0, None, "1"])
def test_text_depth_must_be_an_int(depth):
    with pytest.raises(TypeError, match="argument 'depth' must be int"):
        Node("n")._str(depth)


# --- mounting -----------------------------------------------------------------------------------

def test_mount_records_child_and_hangs_its_base_link():
    parent = node("p", "p0", "p1", joints=[("p0", "p1", (0, 0, 1), (0, 0, 0))])
    child = node("c")
    parent._addChild(child=child, interface_link_name="p1")
    assert parent._getChildren() == [child] and child._parent is parent
    assert parent._chain._findLink("p1").children()[0].name() == "c-body"
    # Mounting again lists the child again, and prints it twice.
    parent._addChild(child, "p1")
    assert parent._getChildren() == [child, child]
    assert str(parent).count("'c'") == 2
    assert len(parent._chain._findLink("p1").children()) == 2


def chain_of(*nodes):
    for upper, lower in zip(nodes, nodes[1:]):
        upper._addChild(lower, upper._chain._getBaseLink().name())
    return nodes


@pytest.mark.parametrize("mount", [
    lambda a, b, c: a._addChild(a, "a-body"),       # itself
    lambda a, b, c: b._addChild(a, "b-body"),       # its parent
    lambda a, b, c: c._addChild(a, "c-body"),       # its grandparent
])
def test_cycles_are_refused_before_anything_changes(mount):
    a, b, c = chain_of(node("a"), node("b"), node("c"))
    before = [(n._getChildren(), n._parent) for n in (a, b, c)]
    links = [len(n._chain._getBaseLink().children()) for n in (a, b, c)]
    with pytest.raises(ValueError, match=r"cannot mount node '\w' on node '\w'"):
        mount(a, b, c)
    assert [(n._getChildren(), n._parent) for n in (a, b, c)] == before
    assert [len(n._chain._getBaseLink().children()) for n in (a, b, c)] == links
    assert str(a) == "'a' (type=Node)\n  'b' (type=Node)\n    'c' (type=Node)\n"


def test_cycle_message_names_both_nodes():
    a, b = chain_of(node("top"), node("low"))
    with pytest.raises(ValueError) as info:
        b._addChild(a, "low-body")
    assert "'top'" in str(info.value) and "'low'" in str(info.value)


def test_shared_subtrees_are_not_cycles():
    a, b, c = node("a"), node("b"), node("c")
    a._addChild(c, "a-body")
    b._addChild(c, "b-body")
    a._addChild(b, "a-body")
    assert str(a) == "'a' (type=Node)\n  'c' (type=Node)\n  'b' (type=Node)\n    'c' (type=Node)\n"


@pytest.mark.parametrize("child, link, error", [
    (lambda: node("c"), "no such link", KeyError),
    (lambda: Node("empty"), "p-body", AttributeError),
])
def test_failed_mount_leaves_the_child_listed_hanging_nowhere(child, link, error):
    parent, c = node("p"), child()
    with pytest.raises(error):
        parent._addChild(c, link)
    assert parent._getChildren() == [c] and c._parent is parent
    assert parent._chain._getBaseLink().children() == []
    assert str(parent) == "'p' (type=Node)\n  'c' (type=Node)\n".replace("'c'", repr(c.name()))


def test_mount_argument_types():
    parent = node("p")
    with pytest.raises(TypeError, match="argument 'interface_link_name' must be str, not bytes"):
        parent._addChild(node("c"), b"p-body")
    # A child is not type-tested: one lacking what mounting uses fails there.
    with pytest.raises(AttributeError, match="'int' object has no attribute '_parent'"):
        parent._addChild(3, "p-body")
    assert parent._getChildren() == []


def test_hanging_needs_a_base_link():
    with pytest.raises(AttributeError):
        Node("empty")._setParentLink(_Link(name="origin"))
    n, origin = node("n"), _Link(name="origin")
    n._setParentLink(link=origin)
    n._setParentLink(link=origin)
    assert [link.name() for link in origin.children()] == ["n-body", "n-body"]


# --- placement ----------------------------------------------------------------------------------

PLACEMENTS = [
    ((0.5, -0.2, 0.7), (0.1, 0.2, 0.3)),
    ((0.0, 0.0, 0.0), (0.0, 0.0, math.pi / 2)),
    ((1.0, 2.0, 3.0), (0.0, 0.0, 0.0)),
]


@pytest.mark.parametrize("top, mounted", [(PLACEMENTS[0], PLACEMENTS[1]),
                                          (PLACEMENTS[1], PLACEMENTS[2]),
                                          (PLACEMENTS[2], PLACEMENTS[0])])
def test_walk_places_nodes_under_links_and_nodes(top, mounted):
    link_pose = ((0.0, 0.0, 0.4), (0.3, 0.0, 0.0))
    robot = node("robot", "base", "tool", joints=[("base", "tool", *link_pose)])
    gripper = node("gripper")
    robot._addChild(gripper, "tool")
    origin = _Link(name="Workspace origin link")
    robot._setParentLink(link=origin)
    robot.setBasePose(Pose(*top))
    gripper.setBasePose(pose=Pose(*mounted))
    _Chain._updateVisualElementsRecursive(origin, Pose())
    tool_world = matrix(*top) @ matrix(*link_pose)
    np.testing.assert_allclose(
        user_matrix(robot._chain._findLink("tool").getVisualCoordinate()), tool_world, atol=1e-12)
    np.testing.assert_allclose(
        user_matrix(gripper._chain._getBaseLink().getVisualCoordinate()),
        tool_world @ matrix(*mounted), atol=1e-12)


def test_base_pose_is_shared_with_the_base_link_joint():
    n, origin = node("n"), _Link(name="origin")
    n._setParentLink(origin)
    first = n.getBasePose()
    assert n._base_pose is first
    first.setPosition([5, 0, 0])                       # its own identity: moves nothing
    _Chain._updateVisualElementsRecursive(origin, Pose())
    assert user_matrix(n._chain._getBaseLink().getVisualCoordinate())[0, 3] == 0
    p = Pose([1, 0, 0])
    n.setBasePose(p)
    assert n.getBasePose() is p
    p.position()[1] = 2.0                              # in place: shows at the next walk
    _Chain._updateVisualElementsRecursive(origin, Pose())
    assert user_matrix(n._chain._getBaseLink().getVisualCoordinate())[:3, 3].tolist() == [1, 2, 0]
    # Not tested: any object is kept, and fails where the joint composes it.
    n.setBasePose(None)
    assert n.getBasePose() is None
    with pytest.raises(TypeError, match="unsupported operand type.*'NoneType'"):
        _Chain._updateVisualElementsRecursive(origin, Pose())


def test_base_pose_without_base_link_is_only_stored():
    n, p = Node("n"), Pose([1, 2, 3])
    n.setBasePose(p)
    assert n.getBasePose() is p
    n._chain._setModel(body_chain("b"))                # a later model does not take it over
    assert n._chain._getBaseLink().getJoint().pose().position().tolist() == [0, 0, 0]


# --- script subclasses ----------------------------------------------------------------------------

class Marker(Node):
    LABEL = "marker"

    def type(self):
        return "Marker:" + self.LABEL

    def _str(self, depth):
        return "  " * depth + f"<{self.name()}>\n" + "".join(
            c._str(depth + 1) for c in self._getChildren())


class Relabelled(Marker):
    LABEL = "relabelled"


def test_script_subclass_held_only_by_the_core_keeps_its_overrides():
    parent = node("p")
    child = node("c", cls=Relabelled)
    child.extra = "kept"
    parent._addChild(child, "p-body")
    del child
    gc.collect()
    (held,) = parent._getChildren()
    assert type(held) is Relabelled and held.extra == "kept"
    assert held.type() == "Marker:relabelled"
    assert str(parent) == "'p' (type=Node)\n  <c>\n"
    assert held._parent is parent


def test_script_class_name_and_base_text_form():
    class Plain(Node):
        pass

    parent, child = node("p", cls=Plain), node("c", cls=Plain)
    parent._addChild(child, "p-body")
    assert str(parent) == "'p' (type=Plain)\n  'c' (type=Plain)\n"
    assert Node._str(node("m", cls=Marker), 0) == "'m' (type=Marker:marker)\n"


def test_subclass_must_call_the_base_constructor():
    class Forgetful(Node):
        def __init__(self):
            pass

    with pytest.raises(TypeError):
        Forgetful()


def test_a_child_s_text_is_formatted_and_a_node_s_own_text_tested():
    class Bad(Node):
        def _str(self, depth):
            return 5

    class Numbered(Node):
        def name(self):
            return 7

        def type(self):
            return None

    parent = node("p")
    parent._addChild(node("b", cls=Bad), "p-body")
    parent._addChild(node("n", cls=Numbered), "p-body")
    assert str(parent) == "'p' (type=Node)\n5  '7' (type=None)\n"
    with pytest.raises(TypeError):
        str(node("b", cls=Bad))


def test_deep_mount_chains_print_and_release_without_recursion():
    # Run apart: a recursive print or release would end the interpreter, not fail a test.
    script = """
import gc
from harlix.api import dynamics_pb2 as d
from pelmora.node import Node

class Script(Node):
    pass

top = upper = middle = None
for i in range(30000):
    n = (Script if i % 2 else Node)(f"n{i}")
    m = d.Chain()
    m.bodies.add(name="b")
    n._chain._setModel(m)
    if upper is None:
        top = n
    else:
        upper._addChild(n, "b")
    upper = n
    if i == 28000:
        middle = n
text = middle._str(0)
assert text.count("\\n") == 2000, text.count("\\n")
del n, upper, top, middle
gc.collect()
print("ok")
"""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, env=env,
                         timeout=600)
    assert out.returncode == 0, out.stderr[-2000:]
    assert out.stdout.strip() == "ok"


def test_core_printing_honours_a_script_text_form_at_the_root():
    import _toolkit_probe as probe

    m = node("m", cls=Marker)
    m._addChild(node("c"), "m-body")
    assert probe.core_node_text(m, 2) == "    <m>\n      'c' (type=Node)\n"
    assert Node._str(m, 0) == "'m' (type=Marker:marker)\n  'c' (type=Node)\n"


# --- a base class's __init__ called on an object of a derived class -----------------------------

@pytest.mark.parametrize("setup", [
    "Node.__init__(TaskRegion('r'), 'x')",
    "Node.__init__(Surface(), name='x')",
    "WithProperties.__init__(Obstacle(Box()), 'x')",
    "class R(TaskRegion):\n    def __init__(self):\n        Node.__init__(self, 'x')\nR()",
    "class N(Node):\n    def __init__(self):\n        WithProperties.__init__(self, 'x')\nN()",
    "Item.__init__(Desk('d'), 'x')",
    "Item.__init__(CustomItem('c'), name='x')",
    "Effector.__init__(RobotiqGripper2F85(), 'x', 'y', 1)",
    "Robot.__init__(KinovaGen3Robot7d('a'), 'r', 'f', 7, 'l')",
    "Camera.__init__(RealsenseD435i('c'), 'c', 'f')",
    "class A(KinovaGen3Robot7d):\n    def __init__(self):\n        Item.__init__(self, 'x')\nA()",
    "from pelmora.item import Item, Desk\nItem.__init__(Desk(name='d'), name='x')",
    "from pelmora.robot import Robot, KinovaGen3Robot7d\nRobot.__init__(KinovaGen3Robot7d(name='r'), 'x')",
    "from pelmora.effector import Effector, RobotiqGripper2F85\n"
    "Effector.__init__(RobotiqGripper2F85(), 'x')",
    "from pelmora.camera import Camera, RealsenseD435i\nCamera.__init__(RealsenseD435i(name='c'), 'x')",
    "from pelmora.fiducial import Fiducial, VisualMarker\n"
    "Fiducial.__init__(VisualMarker(name='m'), 'x')",
])
def test_base_init_on_a_derived_object_is_a_type_error(setup):
    script = f"""
from pelmora.node import Node
from pelmora.property import WithProperties
from pelmora.shape import Box, Obstacle, Surface
from pelmora.task import TaskRegion
from pelmora.camera import Camera, RealsenseD435i
from pelmora.effector import Effector, RobotiqGripper2F85
from pelmora.item import CustomItem, Desk, Item
from pelmora.robot import KinovaGen3Robot7d, Robot
try:
{textwrap.indent(setup, "    ")}
except TypeError as e:
    print("TypeError", e)
"""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, env=env,
                         timeout=120)
    assert out.returncode == 0, out.stderr[-2000:]
    assert out.stdout.startswith("TypeError") and "super().__init__()" in out.stdout


class TaggedPose(Pose):
    pass


def test_base_pose_of_a_script_pose_class_keeps_its_class_and_attributes():
    n = node("n")
    p = TaggedPose([1, 2, 3], [0, 0, 0])
    p.tag = "kept"
    n.setBasePose(p)
    del p
    gc.collect()
    held = n.getBasePose()
    assert type(held) is TaggedPose and held.tag == "kept"
    assert held.position().tolist() == [1, 2, 3]


def test_a_script_pose_class_places_the_node_through_its_getters():
    class Shifted(Pose):
        def position(self):
            return super().position() + [5.0, 0.0, 0.0]

    n, origin, p = node("n"), _Link(name="origin"), Shifted([1, 2, 3])
    n._setParentLink(origin)
    n.setBasePose(p)
    _Chain._updateVisualElementsRecursive(origin, Pose())
    assert user_matrix(n._chain._getBaseLink().getVisualCoordinate())[:3, 3].tolist() == [6, 2, 3]
    p.setPosition([0, 0, 1])
    _Chain._updateVisualElementsRecursive(origin, Pose())
    assert user_matrix(n._chain._getBaseLink().getVisualCoordinate())[:3, 3].tolist() == [5, 0, 1]
    assert n.getBasePose() is p


class Switchboard(Node):
    def showCoordinates(self, show):
        self.seen.append(("coordinates", show))

    def showSurfaces(self, show):
        self.seen.append(("surfaces", show))
        super().showSurfaces(show)

    def showObstacles(self, show):
        self.seen.append(("obstacles", show))


@pytest.mark.parametrize("what, show", [("coordinates", True), ("surfaces", False),
                                        ("obstacles", True)])
def test_core_callers_reach_a_script_subclass_switches(what, show):
    import _toolkit_probe as probe

    n = Switchboard("s", FIXTURES, TWO_LINKS)
    n.seen = []
    probe.core_show(n, what, show)
    assert n.seen == [(what, show)]
    surfaces = n._chain._findLink("base").getBody().getVisualSurfaces()
    assert all(e._getActor().GetVisibility() for e in surfaces) == (what != "surfaces")


# --- live lists and the weak parent -------------------------------------------------------------

def test_child_list_is_the_nodes_own_and_sees_later_mounts():
    parent, child, other = node("p"), node("c"), node("o")
    kids = parent._getChildren()
    parent._addChild(child, "p-body")
    assert kids == [child] and parent._children == [child] and [child] == kids
    assert (len(kids), kids[0], kids[-1], child in kids, other in kids) == (1, child, child, True,
                                                                            False)
    parent._addChild(other, "p-body")
    assert list(kids) == [child, other] and kids[1:] == [other] and kids != [child]
    assert kids.copy() == [child, other] and type(kids.copy()) is list
    assert [parent] + kids == [parent, child, other] and kids + [parent] == [child, other, parent]
    assert kids.index(other) == 1 and kids.count(child) == 1 and repr(kids) == repr([child, other])
    with pytest.raises(IndexError):
        kids[2]
    with pytest.raises(TypeError):
        kids["0"]


class Holding(Node):
    pass


def unseen_parent():
    """A custom item the core builds from a model, mounting its region before any script saw it."""
    from pelmora.item import CustomItem
    from pelmora.task import TaskRegion
    from pelmora.workspace import Workspace
    tray = CustomItem(name="tray")
    tray.addTaskRegion(task_region=TaskRegion(name="pick"))
    cell = Workspace()
    cell.addItem(item=tray)
    cell._setModel(cell._getModel())
    tray = cell.getItems()["tray"]
    return tray, tray._task_regions["pick"]


@pytest.mark.parametrize("make", [
    lambda: (node("p"), node("c")),
    lambda: (node("p", cls=Holding), node("c", cls=Holding)),
    unseen_parent,
], ids=["plain", "script classes", "parent built by the core"])
def test_a_mounted_child_keeps_its_parent_alive(make):
    parent, child = make()
    if child._parent is not parent:
        parent._addChild(child, parent._chain._getBaseLink().name())
    parent.extra = "kept"
    del parent
    gc.collect()
    assert child._parent is child._parent and child._parent.extra == "kept"
    assert child in child._parent._getChildren()


def test_the_parent_is_the_last_mount_or_what_a_script_assigned():
    a, b, c = node("a"), node("b"), node("c")
    a._addChild(c, "a-body")
    b._addChild(c, "b-body")
    assert c._parent is b
    # A mount that fails at its link still makes the parent.
    with pytest.raises(KeyError):
        a._addChild(c, "no such link")
    assert c._parent is a
    b._addChild(c, "b-body")
    gone = weakref.ref(a)
    del a
    gc.collect()
    assert gone() is None  # c no longer keeps its former parent
    for value in (None, 3, b):
        c._parent = value
        assert c._parent is value
    d = node("d")
    d._parent = [d]  # a script's own cycle through the attribute
    freed = weakref.ref(d)
    del d
    gc.collect()
    assert freed() is None


# --- a _chain the node's class defines --------------------------------------------------------------


class RecordingChain(_Chain):
    """A chain that records the calls a node makes of it."""

    def __init__(self, *links):
        super().__init__()
        self.calls = []
        super()._setModel(model=body_chain(*(links or ("rec-body",))))
        self.calls.clear()

    def _record(name):
        def call(self, *args, **kwargs):
            self.calls.append((name, args, kwargs))
            return getattr(super(RecordingChain, self), name)(*args, **kwargs)
        return call

    for _name in ("_getBaseLink", "_findLink", "getVisualGroup", "showCoordinates",
                  "showSurfaces", "showObstacles", "_getModel", "_setModel"):
        locals()[_name] = _record(_name)
    del _name


class ChainProperty(Node):
    """_chain a property: the constructor's assignment goes to the setter."""

    @property
    def _chain(self):
        return self.__dict__.get("recorder", self.__dict__.get("assigned"))

    @_chain.setter
    def _chain(self, chain):
        self.__dict__["assigned"] = chain


class ChainAttribute(Node):
    """_chain a class attribute: the constructor's assignment shadows it on the instance."""
    _chain = None


def with_property(recorder):
    n = ChainProperty("n")
    n.__dict__["recorder"] = recorder
    return n


def with_attribute(recorder):
    n = ChainAttribute("n")
    n._chain = recorder
    return n


def _calls(recorder):
    return [name for name, _, _ in recorder.calls]


@pytest.mark.parametrize("make", [with_property, with_attribute])
@pytest.mark.parametrize("operation, calls, check", [
    (lambda n: n.showCoordinates(show=True),
     [("showCoordinates", (), "link_names show")], None),
    (lambda n: n.showSurfaces(show=False), [("showSurfaces", (), "show")], None),
    (lambda n: n.showObstacles(show=True), [("showObstacles", (), "show")], None),
    (lambda n: n._getVisualGroup(), [("getVisualGroup", (), "")], None),
    (lambda n: n._setParentLink(link=n.__dict__.setdefault("origin", _Link(name="origin"))),
     [("_getBaseLink", (), "")], lambda n, rec: rec._getBaseLink().parent() is n.origin),
    (lambda n: n._addChild(child=node("c"), interface_link_name="rec-body"),
     [("_findLink", ("rec-body",), "")],
     lambda n, rec: n._getChildren()[0]._chain._getBaseLink().parent()
     is rec._findLink("rec-body")),
    (lambda n: n.setBasePose(pose=Pose([1, 2, 3], [0, 0, 0])), [("_getBaseLink", (), "")],
     lambda n, rec: rec._getBaseLink().getJoint().pose().position()[2] == 3
     and n.getBasePose().position()[2] == 3),
])
def test_node_operations_reach_the_chain_its_class_defines(make, operation, calls, check):
    recorder = RecordingChain()
    n = make(recorder)
    assert n._chain is recorder
    operation(n)
    assert [(name, args, " ".join(sorted(kw))) for name, args, kw in recorder.calls] == calls
    if check:
        recorder.calls.clear()
        assert check(n, recorder)


def test_the_constructor_assigns_the_node_chain_to_the_attribute_its_class_defines():
    by_attribute, by_property = ChainAttribute("a"), ChainProperty("p")
    assert type(by_attribute._chain) is _Chain and ChainAttribute._chain is None
    assert type(by_property._chain) is _Chain
    by_property.showObstacles(show=True)  # its own chain again: the core's path

    class GetterOnly(Node):
        _chain = property(lambda self: None)

    with pytest.raises(AttributeError):
        GetterOnly("g")


@pytest.mark.parametrize("defining", ["the class", "a script base"])
def test_a_chain_defined_after_use_is_reached_from_then_on(defining):
    """The check of a class's own _chain is cached per class: a later change must still count."""
    class Base(Node):
        pass

    class Late(Base):
        pass

    owner = Late if defining == "the class" else Base
    n = Late("n")
    n.showObstacles(show=True)  # the node's own chain: the core's path
    recorder = RecordingChain()
    owner._chain = property(lambda self: recorder)
    n.showSurfaces(show=False)
    assert _calls(recorder) == ["showSurfaces"]
    del owner._chain
    n.showSurfaces(show=True)
    assert _calls(recorder) == ["showSurfaces"]
    assert n._chain.showSurfaces  # its own chain again


def test_core_callers_reach_the_chain_a_child_class_defines():
    from pelmora.item import CustomItem
    recorder = RecordingChain()
    child = with_property(recorder)
    tray = CustomItem("tray")
    tray.addObstacle(obstacle=child)
    tray.showObstacles(show=True)
    assert _calls(recorder) == ["_getBaseLink", "showObstacles"]
    assert recorder._getBaseLink().parent() is tray._chain._getBaseLink()
