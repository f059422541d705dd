"""Reference cycles through script objects the core holds are freed by gc.collect()."""

import gc
import os
import weakref

import pytest

import pelmora.robot
from pelmora.behavior import OpenGripper, SequenceRoutine
from pelmora.effector import RobotiqGripper2F85
from pelmora.item import CustomItem
from pelmora.node import Node
from pelmora.project import Project
from pelmora.robot import Robot
from pelmora.pose import Pose
from pelmora.shape import Box, Mesh, Obstacle, Surface
from pelmora.viewer import ImageViewer, WorkspaceViewer
from pelmora.visual import VisualCoordinate, VisualElement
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


CYCLES = [item_with_bound_method, item_back_to_project, item_back_to_workspace,
          obstacle_of_plain_item, obstacle_of_script_item, gripper_of_arm, step, step_in_routine,
          foreign_object, foreign_object_in_a_held_dict, plain_item_in_a_held_dict,
          dicts_holding_their_owners, frame_list,
          project_in_its_workspace, viewers_of_the_cell, pose_of_a_surface, record_of_a_surface,
          step_in_a_held_list, viewers_in_their_own_lists]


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
