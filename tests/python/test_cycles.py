"""Reference cycles through script objects the core holds are freed by gc.collect()."""

import gc
import os
import weakref

import pytest

import pelmora.effector
import pelmora.robot
from pelmora.behavior import OpenGripper, SequenceRoutine
from pelmora.dynamics import _Body, _Chain, _Joint, _Link
from pelmora.effector import Effector, RobotiqGripper2F85
from pelmora.item import CustomItem
from pelmora.node import Node
from pelmora.project import Project
from pelmora.robot import Robot
from pelmora.pose import Pose
from pelmora.shape import Box, Mesh, Obstacle, Surface
from pelmora.task import TaskRegion
from pelmora.viewer import ImageViewer, WorkspaceViewer
from pelmora.visual import (VisualCoordinate, VisualElement, VisualGroup, VisualObstacle,
                            VisualSurface)
from pelmora.workspace import Workspace

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "models")
TWO_LINKS = os.path.join(FIXTURES, "two_links.pmo")


class Tray(CustomItem):
    def hello(self):
        return "hello"


class Block(Obstacle):
    pass


class Step(OpenGripper):
    pass


class Gripper(RobotiqGripper2F85):
    pass


class Duck:
    """A foreign object the workspace keeps beside its nodes."""
    def name(self):
        return "duck"

    def _setParentLink(self, link):
        pass

    def _str(self, depth):
        return "  " * depth + "duck\n"


def arm():
    kept, pelmora.robot.RESOURCE_PATH = pelmora.robot.RESOURCE_PATH, FIXTURES
    try:
        return Robot(name="arm", file=TWO_LINKS, num_dof=0, effector_interface_link="arm")
    finally:
        pelmora.robot.RESOURCE_PATH = kept


def item_with_bound_method(project):
    tray = Tray(name="tray")
    tray.callback = tray.hello
    project.workspace().addItem(item=tray)
    return tray


def item_back_to_project(project):
    tray = Tray(name="tray")
    tray.project = project
    project.workspace().addItem(item=tray)
    return tray


def item_back_to_workspace(project):
    tray = Tray(name="tray")
    tray.workspace = project.workspace()
    project.workspace().addItem(item=tray)
    return tray


def obstacle_of_plain_item(project):
    tray, block = CustomItem(name="tray"), Block(primitive=Box(x=0.1, y=0.1, z=0.1))
    block.project = project
    tray.addObstacle(obstacle=block)
    project.workspace().addItem(item=tray)
    return block


def obstacle_of_script_item(project):
    tray, block = Tray(name="tray"), Block(primitive=Box(x=0.1, y=0.1, z=0.1))
    block.project = project
    tray.addObstacle(obstacle=block)
    project.workspace().addItem(item=tray)
    return block


def gripper_of_arm(project):
    robot, gripper = arm(), Gripper()
    gripper.project = project
    robot.setEffector(effector=gripper)
    project.workspace().addRobot(robot=robot)
    return gripper


def step(project):
    s = Step("s")
    s.project = project
    project.addBehavior(s)
    return s


def step_in_routine(project):
    routine, s = SequenceRoutine("r"), Step("s")
    s.project = project
    routine.addBehavior(s)
    project.addBehavior(routine)
    return s


def foreign_object(project):
    duck = Duck()
    duck.project = project
    project.workspace().addItem(item=duck)
    return duck


def foreign_object_in_a_held_dict(project):
    duck = Duck()
    duck.project = project
    project.workspace().getItems()["duck"] = duck
    project.behaviors()["duck"] = duck
    return duck


def plain_item_in_a_held_dict(project):
    tray = CustomItem(name="tray")
    tray.project = project
    project.workspace().addItem(item=tray)
    project.workspace().getItems()
    return tray


def dicts_holding_their_owners(project):
    duck = Duck()
    duck.held = [project.workspace().getItems(), project.behaviors(), project.workspace()]
    project.workspace().getItems()["duck"] = duck
    return duck


def frame_list(project):
    tray = CustomItem(name="tray")
    node = Node("n", FIXTURES, TWO_LINKS, [project])
    tray._addChild(node, "tray-body")
    project.workspace().addItem(item=tray)
    return node


class Placed(Pose):
    pass


class OwnMesh(Mesh):
    pass


def pose_of_a_surface(project):
    tray, pose = CustomItem(name="tray"), Placed([0.0, 0.0, 1.0])
    pose.project = project
    tray.addSurface(surface=Surface(pose=pose))
    project.workspace().addItem(item=tray)
    return pose


def record_of_a_surface(project):
    tray = CustomItem(name="tray")
    mesh = OwnMesh()
    surface = Surface(mesh=mesh)
    surface.mesh = type("Foreign", (), {"_getModel": lambda self: mesh._getModel(),
                                        "project": project})()
    tray.addSurface(surface=surface)
    project.workspace().addItem(item=tray)
    return surface.mesh


def step_in_a_held_list(project):
    routine, s = SequenceRoutine("r"), Step("s")
    s.project = project
    routine._behaviors().append(s)
    project.addBehavior(routine)
    return s


class Cell(Workspace):
    pass


def project_in_its_workspace(project):
    cell = Cell()
    cell.project = project
    project.setWorkspace(cell)
    return cell


def viewers_of_the_cell(project):
    tray = Tray(name="tray")
    tray.viewers = [WorkspaceViewer(size=(64, 48)), ImageViewer(size=(64, 48))]
    for viewer in tray.viewers:
        viewer.setProject(project)
    project.workspace().addItem(item=tray)
    return tray


def viewers_in_their_own_lists(project):
    shown = WorkspaceViewer(size=(64, 48)), ImageViewer(size=(64, 48))
    for viewer in shown:
        viewer.setProject(project)
    shown[0]._actors.append(shown)
    shown[1]._image_data.append(shown)
    return shown[0]


class Limb(_Link):
    pass


class Part(_Body):
    pass


class Hinge(_Joint):
    pass


class Skin(VisualSurface):
    pass


class Shell(VisualObstacle):
    pass


class Holder:
    """Any object a link, joint or body keeps as it is."""


def back(obj, **refs):
    for key, value in refs.items():
        setattr(obj, key, value)
    return obj


def placed(link):
    # A walk makes the core's own lists follow the lists the script holds.
    _Chain._updateVisualElementsRecursive(link, Pose())
    return link


def child_list_of_a_script_child(project):
    parent, child = _Link(name="a"), Limb(name="c")
    parent.children().append(child)
    child.children().append(back(Limb(name="d"), up=child, project=project))
    placed(parent)
    return child


def step_in_its_own_list(project):
    routine = SequenceRoutine("r")
    routine._behaviors().append(routine)
    routine._behaviors().append(back(Step("s"), project=project))
    return routine


def parent_in_a_child_list(project):
    routine, inner = SequenceRoutine("r"), SequenceRoutine("i")
    routine._behaviors().append(inner)
    inner._behaviors().append(routine)
    inner._behaviors().append(back(Step("s"), project=project))
    return routine


def step_in_its_positions(project):
    positions = [0.5]
    step = OpenGripper("g", "gripper", positions)
    positions.append(step)
    positions.append(back(Holder(), project=project))
    return step


def state_back_to_project(project):
    project.system()._setState(back(Holder(), project=project))
    return project.system()


def effector():
    kept, pelmora.effector.RESOURCE_PATH = pelmora.effector.RESOURCE_PATH, FIXTURES
    try:
        return Effector(name="e", file=TWO_LINKS, num_dof=0)
    finally:
        pelmora.effector.RESOURCE_PATH = kept


def plain_node(name="n"):
    return Node(name, FIXTURES, TWO_LINKS, [])


def in_cell(node, refs):
    refs["project"].workspace().addItem(item=node)


def stored(owner, positions):
    # The array is stored before the chain tests the values.
    try:
        owner.setPositions(positions)
    except (TypeError, ValueError):
        pass
    return owner


def element_of_a_held_body_message(project):
    chain = _Chain(FIXTURES)
    chain.load(TWO_LINKS)
    body = chain._findLink("base").getBody()
    chain._getModel()
    back(body.getVisualSurfaces()[0], body=body, project=project)
    return body


def body_a_chain_and_the_script_own(project):
    chain = _Chain(FIXTURES)
    chain.load(TWO_LINKS)
    body = chain._findLink("base").getBody()
    back(body.getVisualSurfaces()[0], chain=chain, body=body, project=project)
    return body


def link_a_node_and_the_script_own(project):
    node = Node("n", FIXTURES, TWO_LINKS, [])
    link = node._chain._getBaseLink()
    link.children().append(back(Limb(name="c"), link=link, node=node, project=project))
    return link


def item_kept_by_its_region_in_a_cell(project):
    tray = CustomItem(name="tray")
    tray.addTaskRegion(task_region=TaskRegion(name="pick"))
    project.workspace().addItem(item=tray)
    return tray


def link_made_the_child_of_two_links(project):
    a, b, c = _Link(name="a"), _Link(name="b"), _Link(name="c")
    a.addChild(c)
    b.addChild(c)
    c.setJoint(back(Holder(), a=a, b=b, project=project))
    return a


def node_mounted_on_two_nodes(project):
    a, b, c = plain_node("a"), plain_node("b"), plain_node("c")
    a._addChild(c, "base")
    b._addChild(c, "base")  # c keeps b, its last parent
    back(b, other=a, project=project)
    return a


def group_in_its_element_list(project):
    elements = [back(Shell(), project=project)]
    group = VisualGroup(elements=elements)
    elements.append(group)
    return group


def held(name, maker, setter):
    """A builder: the owner maker() gives keeps, through setter, a script object that refers back
    to it and to the project (refs); setter's result, if any, is the object the row follows."""
    def build(project):
        owner = maker()
        return setter(owner, {"up": owner, "project": project}) or owner
    build.__name__ = name
    return build


HELD = [held(*row) for row in [
    ("link_in_its_child_list", lambda: _Link(name="a"),
     lambda link, refs: link.children().append(back(Limb(name="c"), **refs)) or placed(link)),
    ("link_child_held_by_the_core", lambda: _Link(name="a"),
     lambda link, refs: link.addChild(back(Limb(name="c"), **refs))),
    ("link_of_a_node", plain_node,
     lambda node, refs: node._chain._getBaseLink().children().append(
         back(Limb(name="c"), project=refs["project"])) or in_cell(node, refs)),
    ("foreign_joint_of_a_link", lambda: _Link(name="a"),
     lambda link, refs: link.setJoint(back(Holder(), **refs))),
    ("script_joint_of_a_link", lambda: _Link(name="a"),
     lambda link, refs: link.setJoint(back(Hinge(), **refs))),
    ("name_of_a_link", lambda: _Link(name="a"),
     lambda link, refs: setattr(link, "_name", back(Holder(), **refs))),
    ("script_body_of_a_link", lambda: _Link(name="a"),
     lambda link, refs: link.setBody(back(Part(), **refs))),
    ("foreign_parent_of_a_link", lambda: _Link(name="a"),
     lambda link, refs: link.setParent(back(Holder(), _children=[], **refs))),
    ("base_pose_of_a_joint", _Joint, lambda joint, refs: joint.setBasePose(back(Placed(), **refs))),
    ("body_in_its_surface_list", _Body,
     lambda body, refs: body.getVisualSurfaces().append(back(Skin(), **refs))),
    ("body_in_its_obstacle_list", _Body,
     lambda body, refs: body.getVisualObstacles().append(back(Shell(), **refs))
     or placed(_Link(body=body, name="a")).getBody()),
    ("body_list_of_a_node", plain_node,
     lambda node, refs: node._chain._getBaseLink().getBody().getVisualSurfaces().append(
         back(Skin(), project=refs["project"])) or in_cell(node, refs)),
    ("node_in_its_child_list", plain_node,
     lambda node, refs: node._getChildren().append(back(plain_node("m"), **refs))),
    ("positions_of_a_joint", _Joint,
     lambda joint, refs: joint.setPositions(positions=[joint, back(Holder(), **refs)])),
    ("positions_of_a_robot", arm,
     lambda robot, refs: stored(robot, [robot, back(Holder(), **refs)])),
    ("positions_of_an_effector", effector,
     lambda owner, refs: stored(owner, [owner, back(Holder(), **refs)])),
    ("base_pose_keeping_its_node", plain_node,
     lambda node, refs: node.setBasePose(Pose(position=[back(Holder(), **refs), 0.0, 0.0]))),
    ("parent_kept_by_its_child", plain_node,
     lambda node, refs: node._addChild(plain_node("c"), "base")
     or back(node, project=refs["project"])),
    ("parent_kept_by_a_script_child", lambda: Tray(name="tray"),
     lambda tray, refs: tray.addObstacle(obstacle=Block(primitive=Box(x=0.1, y=0.1, z=0.1)))
     or back(tray, project=refs["project"])),
    ("pose_in_its_own_position", Pose,
     lambda pose, refs: pose.setPosition([pose, back(Holder(), **refs), 0.0])),
]] + [child_list_of_a_script_child, step_in_its_own_list, parent_in_a_child_list,
      step_in_its_positions, state_back_to_project, element_of_a_held_body_message,
      body_a_chain_and_the_script_own, link_a_node_and_the_script_own,
      item_kept_by_its_region_in_a_cell, group_in_its_element_list,
      link_made_the_child_of_two_links, node_mounted_on_two_nodes]


CYCLES = [item_with_bound_method, item_back_to_project, item_back_to_workspace,
          obstacle_of_plain_item, obstacle_of_script_item, gripper_of_arm, step, step_in_routine,
          foreign_object, foreign_object_in_a_held_dict, plain_item_in_a_held_dict,
          dicts_holding_their_owners, frame_list,
          project_in_its_workspace, viewers_of_the_cell, pose_of_a_surface, record_of_a_surface,
          step_in_a_held_list, viewers_in_their_own_lists] + HELD


@pytest.mark.parametrize("build", CYCLES, ids=lambda f: f.__name__)
def test_a_dropped_cell_with_a_cycle_is_freed(build):
    refs = []
    for _ in range(20):
        project = Project()
        refs.append((weakref.ref(project), weakref.ref(build(project))))
        del project
    gc.collect()
    assert [(a(), b()) for a, b in refs] == [(None, None)] * 20


@pytest.mark.parametrize("build", CYCLES, ids=lambda f: f.__name__)
def test_a_live_cell_keeps_every_object_whole(build):
    project = Project()
    target = build(project)
    attributes = dict(vars(target)) if hasattr(target, "__dict__") else {}
    text = str(project)
    for _ in range(3):
        gc.collect()
    assert (dict(vars(target)) if attributes else {}) == attributes
    assert str(project) == text


@pytest.mark.parametrize("cls, make", [
    (Tray, lambda cls: cls(name="t")),
    (Block, lambda cls: cls(primitive=Box(x=0.1, y=0.1, z=0.1))),
    (VisualCoordinate, lambda cls: cls()),
], ids=["node", "shape", "visual"])
def test_a_script_subclass_object_in_a_cycle_of_its_own_is_freed(cls, make):
    class Mine(cls):
        pass
    refs = []
    for _ in range(20):
        obj = make(Mine)
        obj.me = obj
        refs.append(weakref.ref(obj))
        del obj
    gc.collect()
    assert [ref() for ref in refs] == [None] * 20


def script_child_of_a_live_link():
    parent = _Link(name="p")
    child = Limb(name="c")
    parent.addChild(child)
    child.children().append(back(Limb(name="d"), up=child))
    placed(parent)
    return parent, lambda: parent.children()[0].children()[0].up is parent.children()[0]


def element_list_of_a_live_node():
    project = Project()
    node = Node("n", FIXTURES, TWO_LINKS, [])
    body = node._chain._getBaseLink().getBody()
    body.getVisualObstacles().append(back(Shell(), node=node))
    project.workspace().addItem(item=node)
    return project, lambda: (project.workspace().getItems()["n"]._chain._getBaseLink().getBody()
                             .getVisualObstacles()[-1].node.name() == "n")


def step_list_of_a_live_routine():
    project = Project()
    routine = SequenceRoutine("r")
    routine._behaviors().append(routine)
    project.addBehavior(routine)
    return project, lambda: project.behaviors()["r"]._behaviors()[0] is project.behaviors()["r"]


def joint_pose_of_a_live_link():
    link = _Link(name="a")
    joint = _Joint()
    joint.setBasePose(back(Placed([0.0, 0.0, 2.0]), joint=joint))
    link.setJoint(joint)
    return link, lambda: link.getRelativePose().position()[2] == 2.0


def chain_held_through_its_live_body():
    chain = _Chain(FIXTURES)
    chain.load(TWO_LINKS)
    body = chain._findLink("base").getBody()
    back(body.getVisualSurfaces()[0], chain=chain)
    return body, lambda: body.getVisualSurfaces()[0].chain._findLink("base").getBody() is body


def young_link_of_an_old_body():
    body = _Body()
    gc.collect()  # the body's Python object is now in the oldest generation, the link is not
    link = _Link(body=body, name="a")
    body.getVisualSurfaces().append(back(Skin(), link=link))
    return body, lambda: body.getVisualSurfaces()[0].link.getBody() is body


@pytest.mark.parametrize("build", [script_child_of_a_live_link, element_list_of_a_live_node,
                                   step_list_of_a_live_routine, joint_pose_of_a_live_link,
                                   chain_held_through_its_live_body, young_link_of_an_old_body],
                         ids=lambda f: f.__name__)
def test_a_cycle_held_by_a_live_object_stays_whole(build):
    kept, whole = build()
    for generation in (0, 1, 2):
        gc.collect(generation)
    assert whole()


# Collections run from a script's operations while the core walks, prints, draws and saves the
# cell whose lists those operations empty; each builder's cycles are made and dropped meanwhile.
_MID_OPERATION = r'''
import gc, os, sys, tempfile
sys.path.insert(0, sys.argv[1])
import test_cycles as t
from pelmora.dynamics import _Chain
from pelmora.pose import Pose
from pelmora.project import Project
from pelmora.viewer import WorkspaceViewer

def churn():
    for build in t.HELD:
        build(Project())
    gc.collect()

class Leaving(t.Limb):
    """A link that takes itself out of its parent's list and collects, wherever it is asked."""
    def leave(self):
        parent = self.parent()
        if parent is not None and self in parent.children():
            parent.children().remove(self)
        self.children().clear()
        churn()
    def getRelativePose(self):
        self.leave()
        return Pose()
    def name(self):
        self.leave()
        return "leaving"

class LeavingShell(t.Shell):
    def setPose(self, pose):
        if self in self.body.getVisualObstacles():
            self.body.getVisualObstacles().remove(self)
        self.body = None
        churn()

class LeavingStep(t.Step):
    def _str(self, depth):
        self.routine._behaviors().clear()
        self.routine = None
        churn()
        return "leaving\n"

class LeavingValue:
    """A gripper position that empties the routine holding its step when it is read."""
    def __init__(self, routine):
        self.routine = routine
    def __float__(self):
        if self.routine is not None:
            self.routine._behaviors().clear()
            self.routine = None
        churn()
        return 0.5

def tree():
    root = t._Link(name="root")
    for i in range(3):
        child = Leaving(name="c%d" % i)
        child.setParent(root)
        child.children().append(t.back(t.Limb(name="d"), up=child))
    return root

def cell():
    project = Project()
    node = t.Node("n", t.FIXTURES, t.TWO_LINKS, [])
    base = node._chain._getBaseLink()
    base.children().append(t.back(Leaving(name="c"), up=base))
    body = base.getBody()
    body.getVisualObstacles().append(t.back(LeavingShell(), body=body))
    project.workspace().addItem(item=node)
    routine = t.SequenceRoutine("r")
    routine._behaviors().append(t.back(LeavingStep("s"), routine=routine))
    routine._behaviors().append(routine)
    project.addBehavior(routine)
    return project

def saved_cell():
    project = Project()
    saved = t.SequenceRoutine("saved")
    saved._behaviors().append(t.OpenGripper("g", "gripper", [LeavingValue(saved), 0.25]))
    project.addBehavior(saved)
    return project

for _ in range(3):
    _Chain._updateVisualElementsRecursive(tree(), Pose())
    _Chain._printLinkInfoRecursive(tree())
    str(cell())
    saved_cell().save(os.path.join(tempfile.mkdtemp(), "p.pmp"))
    project = cell()
    viewer = WorkspaceViewer(size=(64, 48))
    viewer.setProject(project)
    viewer.init(offscreen=True)
    viewer.render()
    del project
    churn()
    viewer.render()
    viewer.stop()
    churn()
print("ok")
'''


@pytest.mark.render
def test_a_collection_mid_operation_leaves_a_sound_cell():
    import subprocess
    import sys

    from conftest import PYTHON_TREE

    run = subprocess.run([sys.executable, "-c", _MID_OPERATION, os.path.dirname(__file__)],
                         env=dict(os.environ, PYTHONPATH=PYTHON_TREE), capture_output=True,
                         text=True, timeout=300)
    assert run.returncode == 0 and run.stdout.endswith("ok\n"), run.stderr[-3000:]


class OwnActor:
    """An actor of a script's own class."""
    def SetVisibility(self, visible):
        self.visible = visible


class Element(VisualElement):
    pass


@pytest.mark.parametrize("cls", [VisualElement, Element], ids=["element", "script's element"])
def test_an_element_and_its_own_actor_in_a_cycle_are_freed(cls):
    refs = []
    for _ in range(20):
        actor = OwnActor()
        element = cls(actor=actor)
        actor.element = element
        refs.append(weakref.ref(actor))
        del actor, element
    gc.collect()
    assert [ref() for ref in refs] == [None] * 20

    # An element still held keeps its actor whole.
    kept = cls(actor=OwnActor())
    for _ in range(3):
        gc.collect()
    kept.show(show=0)
    assert kept._getActor().visible == 0
