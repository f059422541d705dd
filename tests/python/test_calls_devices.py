"""Every call one operation of a node, shape, region, item or device makes to another operation
of the same object, or of an object it holds, reaches a script subclass's override of the called
operation, in order, and its result is used.

CALLS lists them, one row per call. Calls on a node's own chain, links and elements are left out:
the node builds those itself, so no script object can stand in for them."""

import os
from collections import namedtuple

import numpy as np
import pytest

from harlix.api import camera_pb2, item_pb2, math_pb2, material_pb2, robot_pb2, shape_pb2, task_pb2
from pelmora.effector import RobotiqGripper2F85
from pelmora.item import CustomItem, Desk, Item
from pelmora.material import Material
from pelmora.node import Node
from pelmora.pose import Pose
from pelmora.robot import KinovaGen3Robot7d
from pelmora.camera import RealsenseD435i
from pelmora.dynamics import _Joint
from pelmora.shape import Box, Mesh, Obstacle, Surface
from pelmora.task import TaskRegion

MODELS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "models")

Call = namedtuple("Call", "id caller called on note")

# Items whose state is their base pose alone, with the state message each writes.
POSE_STATES = {"Item": item_pb2.ItemState, "Desk": item_pb2.ItemState,
               "CustomItem": item_pb2.ItemState, "RobotiqGripper2F85": item_pb2.ItemState,
               "RealsenseD435i": camera_pb2.CameraState}

CALLS = [
    Call("node-str", "Node.__str__", ["Node._str"], "self",
         "the text form is the node's _str at depth 0"),
    Call("node-str-line", "Node._str", ["Node.name", "Node.type"], "self",
         "a node's line is filled with its name() and type()"),
    Call("node-str-children", "Node._str", ["Node._str"], "each child",
         "each mounted node adds its own _str one level deeper"),
    Call("node-add-child", "Node._addChild", ["Node._setParentLink"], "the child",
         "mounting hangs the child by its _setParentLink(link=...)"),
    Call("node-str-child-any-text", "Node._str", ["Node._str"], "each child",
         "a child's _str result is converted to text through \"{}\", whatever it is"),
    Call("node-set-base-pose", "Node.setBasePose", ["_Joint.setBasePose"], "the base link's joint",
         "placing writes the pose into getJoint() of the base link, a joint set there included"),
    Call("obstacle-init", "Obstacle()", ["Obstacle._setupChain"], "self",
         "the constructor ends with _setupChain"),
    Call("obstacle-setup", "Obstacle()", ["Obstacle.name", "Obstacle._getModel"], "self",
         "the chain's one body is named by name() and holds _getModel()"),
    Call("obstacle-model", "Obstacle._getModel", ["Box._getModel"], "the primitive",
         "the primitive record's _getModel is copied into the message"),
    Call("surface-init", "Surface()", ["Surface._setupChain"], "self",
         "the constructor ends with _setupChain"),
    Call("surface-setup", "Surface()", ["Surface.name", "Surface._getModel"], "self",
         "the chain's one body is named by name() and holds _getModel()"),
    Call("surface-model", "Surface._getModel", ["Mesh._getModel", "Material._getModel"],
         "mesh and material", "the message takes the records' own _getModel, mesh first"),
    Call("region-init", "TaskRegion()", ["TaskRegion._setupChain", "TaskRegion.setBasePose"],
         "self", "the constructor builds the chain, then places the region (pose=...)"),
    Call("region-setup", "TaskRegion()",
         ["TaskRegion.name", "TaskRegion.showCoordinates", "TaskRegion.showObstacles",
          "TaskRegion.setBasePose"], "self",
         "the chain's body is named after name(); frame and box are shown through the switches"),
    Call("region-model", "TaskRegion._getModel", ["TaskRegion.getBasePose"], "self",
         "the message's pose is getBasePose()"),
    Call("region-set-model", "TaskRegion._setModel",
         ["TaskRegion._setupChain", "TaskRegion.setBasePose"], "self",
         "reading a model rebuilds the chain, then places the region at the message's pose"),
    *[Call(f"{c}-get-state", f"{c}._getState", [f"{c}.getBasePose"], "self",
           "the state's base pose is getBasePose()") for c in POSE_STATES],
    *[Call(f"{c}-set-state", f"{c}._setState", [f"{c}.setBasePose"], "self",
           "the state's base pose goes to setBasePose, by position") for c in POSE_STATES],
    Call("custom-init", "CustomItem()", ["CustomItem._resetItem"], "self",
         "the constructor resets the item"),
    Call("custom-reset", "CustomItem._resetItem", ["CustomItem.name"], "self",
         "the one body is named after name()"),
    Call("custom-add-surface", "CustomItem.addSurface", ["CustomItem._addChild"], "self",
         "attaching mounts the node at the base link through _addChild"),
    Call("custom-add-obstacle", "CustomItem.addObstacle", ["CustomItem._addChild"], "self",
         "attaching mounts the node at the base link through _addChild"),
    Call("custom-add-region", "CustomItem.addTaskRegion",
         ["TaskRegion.name", "CustomItem._addChild"], "the region, then self",
         "the region is kept under its name(), then mounted through _addChild"),
    Call("custom-show-surfaces", "CustomItem.showSurfaces",
         ["CustomItem._getChildren", "Obstacle.showSurfaces"], "self, then each child",
         "the switch goes to every node _getChildren gives (show=...)"),
    Call("custom-show-obstacles", "CustomItem.showObstacles",
         ["CustomItem._getChildren", "Obstacle.showObstacles"], "self, then each child",
         "the switch goes to every node _getChildren gives (show=...)"),
    Call("custom-model", "CustomItem._getModel", ["TaskRegion._getModel"], "each region",
         "each region is written as its own _getModel"),
    Call("custom-model-records", "CustomItem._getModel",
         ["Mesh._getModel", "Material._getModel", "Box._getModel"], "each attached shape's records",
         "attached shapes (surfaces, then obstacles) are written as their own _getModel writes "
         "them: through the records' own _getModel"),
    Call("custom-set-model", "CustomItem._setModel",
         ["CustomItem._resetItem", "CustomItem.addTaskRegion"], "self",
         "reading a model resets the item, then attaches each region (task_region=...)"),
    Call("robot-set-effector", "Robot.setEffector", ["KinovaGen3Robot7d._addChild"], "self",
         "the effector is mounted through _addChild at effector_interface_link"),
    Call("robot-get-state", "Robot._getState",
         ["KinovaGen3Robot7d.getBasePose", "KinovaGen3Robot7d.getPositions",
          "RobotiqGripper2F85.getPositions"], "self, then the effector",
         "the state holds getBasePose(), getPositions() and the effector's getPositions()"),
    Call("robot-set-state", "Robot._setState",
         ["KinovaGen3Robot7d.setBasePose", "KinovaGen3Robot7d.setPositions",
          "RobotiqGripper2F85.setPositions"], "self, then the effector",
         "the state goes to setBasePose, setPositions and the effector's setPositions"),
    *[Call(f"{c}-effector-get-state", "Robot._getState", [f"{c}.getPositions"], "the effector",
           f"a {c} mounted with setEffector (any object) is read through its getPositions()")
      for c in ("Desk", "KinovaGen3Robot7d")],
    *[Call(f"{c}-effector-set-state", "Robot._setState", [f"{c}.setPositions"], "the effector",
           f"a {c} mounted with setEffector (any object) is set through its setPositions()")
      for c in ("Desk", "KinovaGen3Robot7d")],
    Call("gripper-open", "RobotiqGripper2F85.open", ["RobotiqGripper2F85.setPositions"], "self",
         "opening is the gripper's own setPositions(positions=[_OPENED_M])"),
    Call("gripper-close", "RobotiqGripper2F85.close", ["RobotiqGripper2F85.setPositions"], "self",
         "closing is the gripper's own setPositions(positions=[_CLOSED_M])"),
    Call("gripper-set-positions", "RobotiqGripper2F85.setPositions",
         ["RobotiqGripper2F85.setPositions"], "self",
         "the six joint values go to Effector's own setPositions, never back to the override"),
    Call("gripper-get-positions", "RobotiqGripper2F85.getPositions",
         ["RobotiqGripper2F85.getPositions"], "self",
         "the opening is read through Effector's own getPositions, never the override"),
    # Class constants a constructor reads through the object, so a subclass's own are used.
    Call("desk-constants", "Desk()", ["Desk.REL_PMO_FILENAME"], "self",
         "the model file is RESOURCE_PATH joined with the object's REL_PMO_FILENAME"),
    Call("arm-constants", "KinovaGen3Robot7d()",
         ["KinovaGen3Robot7d.REL_PMO_FILENAME", "KinovaGen3Robot7d.NUM_DOF",
          "KinovaGen3Robot7d.TOOL_INTERFACE_LINK", "KinovaGen3Robot7d.DISPLAY_LINK_FRAMES"],
         "self", "the model file, joint count, effector link and frame list are the object's"),
    Call("gripper-constants", "RobotiqGripper2F85()",
         ["RobotiqGripper2F85._REL_PMO_FILENAME", "RobotiqGripper2F85._NUM_DOF"], "self",
         "the model file and coordinate count are the object's"),
]


def script(log, base, *names, **answers):
    """A script subclass of base whose operations `names` record (label, args, kwargs) in log,
    then give the answer named after them (a value, or a function of self and the arguments) or
    call the base class's operation."""
    def recorded(name):
        def op(self, *args, **kwargs):
            log.append((f"{base.__name__}.{name}", args, kwargs))
            if name in answers:
                answer = answers[name]
                return answer(self, *args, **kwargs) if callable(answer) else answer
            return getattr(super(cls, self), name)(*args, **kwargs)
        return op

    cls = type("Script" + base.__name__, (base,), {name: recorded(name) for name in names})
    return cls


def labels(log):
    return [label for label, _, _ in log]


# Each scenario builds the objects of one row and returns the trigger and the check of the
# trigger's result (with the log of the trigger).
SCENARIOS = {}


def scenario(*ids):
    def register(build):
        for row_id in ids:
            SCENARIOS[row_id] = build
        return build
    return register


def two_links(cls=Node, name="parent"):
    return cls(name=name, mesh_file_path=MODELS, file=os.path.join(MODELS, "two_links.pmo"))


def joint_position(node):
    return list(base_link(node).getJoint().pose().position())


def base_link(node):
    return node._chain._getBaseLink()


@scenario("node-str")
def _(log, row):
    node = script(log, Node, "_str", _str="text\n")("n")

    def check(result, log):
        assert result == "text\n" and log[0][1] == (0,)
    return lambda: str(node), check


@scenario("node-str-line")
def _(log, row):
    node = script(log, Node, "name", "type", name="renamed", type="Kind")("n")

    def check(result, log):
        assert result == "  'renamed' (type=Kind)\n"
    return lambda: node._str(1), check


@scenario("node-str-children")
def _(log, row):
    parent = two_links()
    parent._addChild(child=two_links(script(log, Node, "_str", _str="    own text\n"), "c"),
                     interface_link_name="base")

    def check(result, log):
        assert result == "'parent' (type=Node)\n    own text\n" and log[0][1] == (1,)
    return lambda: parent._str(0), check


@scenario("node-add-child")
def _(log, row):
    parent = two_links()
    child = script(log, Node, "_setParentLink", _setParentLink=None)("c")

    def check(result, log):
        assert log[0][2]["link"] is parent._chain._findLink("arm")
        assert child._parent is parent
    return lambda: parent._addChild(child=child, interface_link_name="arm"), check


SHAPES = {"obstacle": (Obstacle, lambda cls: cls(primitive=Box(0.1, 0.2, 0.3))),
          "surface": (Surface, lambda cls: cls())}


@scenario("obstacle-init", "surface-init")
def _(log, row):
    base, make = SHAPES[row.id.split("-")[0]]
    cls = script(log, base, "_setupChain")

    def check(node, log):
        assert base_link(node).name() == base.__name__
    return lambda: make(cls), check


@scenario("obstacle-setup", "surface-setup")
def _(log, row):
    base, make = SHAPES[row.id.split("-")[0]]
    own = make(base)._getModel()
    own.pose.position.x = 4.0
    cls = script(log, base, "name", "_getModel", name="mine", _getModel=lambda self: own)

    def check(node, log):
        body = node._chain._getModel().bodies[0]
        assert body.name == "mine" and base_link(node).name() == "mine"
        shapes = body.obstacles if base is Obstacle else body.surfaces
        assert list(shapes) == [own]
    return lambda: make(cls), check


@scenario("obstacle-model")
def _(log, row):
    own = shape_pb2.Box()
    own.size.x = 7.0
    obstacle = Obstacle(primitive=script(log, Box, "_getModel", _getModel=own)(1.0, 2.0, 3.0))

    def check(result, log):
        assert result.primitive.box == own
    return obstacle._getModel, check


@scenario("surface-model")
def _(log, row):
    mesh_model = shape_pb2.Mesh(filename="elsewhere.stl", scale=2.0)
    material_model = material_pb2.Material(metallic_coefficient=0.9)
    surface = Surface()
    surface.mesh = script(log, Mesh, "_getModel", _getModel=mesh_model)()
    surface.material = script(log, Material, "_getModel", _getModel=material_model)()

    def check(result, log):
        assert result.mesh == mesh_model and result.material == material_model
    return surface._getModel, check


@scenario("region-init")
def _(log, row):
    pose = Pose(position=[1.0, 0.0, 0.0])
    cls = script(log, TaskRegion, "_setupChain", "setBasePose")

    def check(region, log):
        assert log[1][2] == {"pose": pose}
        assert region.getBasePose() is pose and joint_position(region) == [1.0, 0.0, 0.0]
    return lambda: cls(name="zone", pose=pose, max_position=[0.4, 0.2, 0.1]), check


@scenario("region-setup")
def _(log, row):
    pose = Pose(position=[0.0, 2.0, 0.0])
    cls = script(log, TaskRegion, "name", "showCoordinates", "showObstacles", "setBasePose",
                 name="shelf")

    def check(region, log):
        assert base_link(region).name() == "shelf-body"
        assert [kwargs for _, _, kwargs in log] == [{}, {"show": True}, {"show": True},
                                                    {"pose": pose}]
        assert joint_position(region) == [0.0, 2.0, 0.0]
    return lambda: cls(name="zone", pose=pose), check


@scenario("region-model")
def _(log, row):
    region = script(log, TaskRegion, "getBasePose",
                    getBasePose=Pose(position=[1.0, 2.0, 3.0]))(name="zone")

    def check(result, log):
        assert list(_xyz(result.pose.position)) == [1.0, 2.0, 3.0]
    return region._getModel, check


@scenario("region-set-model")
def _(log, row):
    region = script(log, TaskRegion, "_setupChain", "setBasePose")(name="zone")
    model = task_pb2.TaskRegion()
    model.pose.position.y = 2.0
    model.max.linear.x = 0.5

    def check(result, log):
        placed = log[1][2]["pose"]
        assert list(placed.position()) == [0.0, 2.0, 0.0]
        assert region.getBasePose() is placed and joint_position(region) == [0.0, 2.0, 0.0]
    return lambda: region._setModel(model), check


def _xyz(v):
    return v.x, v.y, v.z


def pose_holder(name):
    return {"Item": lambda cls: cls(name="i"), "Desk": lambda cls: cls(name="d"),
            "CustomItem": lambda cls: cls(name="c"), "RobotiqGripper2F85": lambda cls: cls(),
            "RealsenseD435i": lambda cls: cls(name="cam")}[name]


BASES = {"Item": Item, "Desk": Desk, "CustomItem": CustomItem,
         "RobotiqGripper2F85": RobotiqGripper2F85, "RealsenseD435i": RealsenseD435i}


@scenario(*[f"{c}-get-state" for c in POSE_STATES])
def _(log, row):
    name = row.id[:-len("-get-state")]
    thing = pose_holder(name)(script(log, BASES[name], "getBasePose",
                                     getBasePose=Pose(position=[0.5, 0.0, 0.0])))

    def check(state, log):
        assert isinstance(state, POSE_STATES[name]) and state.base_pose.position.x == 0.5
    return thing._getState, check


@scenario(*[f"{c}-set-state" for c in POSE_STATES])
def _(log, row):
    name = row.id[:-len("-set-state")]
    thing = pose_holder(name)(script(log, BASES[name], "setBasePose"))
    state = POSE_STATES[name]()
    state.base_pose.position.z = 0.25

    def check(result, log):
        (placed,), kwargs = log[0][1], log[0][2]
        assert kwargs == {} and list(placed.position()) == [0.0, 0.0, 0.25]
        assert thing.getBasePose() is placed
    return lambda: thing._setState(state=state), check


@scenario("custom-init")
def _(log, row):
    cls = script(log, CustomItem, "_resetItem")

    def check(item, log):
        assert base_link(item).name() == "tray-body"
    return lambda: cls(name="tray"), check


@scenario("custom-reset")
def _(log, row):
    cls = script(log, CustomItem, "name", name="renamed")

    def check(item, log):
        assert base_link(item).name() == "renamed-body"
        assert item._chain._getModel().bodies[0].name == "renamed-body"
    return lambda: cls(name="tray"), check


@scenario("custom-add-surface", "custom-add-obstacle")
def _(log, row):
    item = script(log, CustomItem, "_addChild")(name="tray")
    if row.id.endswith("surface"):
        node, add = Surface(), item.addSurface
    else:
        node, add = Obstacle(primitive=Box()), item.addObstacle

    def check(result, log):
        assert log[0][2] == {"child": node, "interface_link_name": "tray-body"}
        assert list(item._getChildren()) == [node]
    return lambda: add(node), check


@scenario("custom-add-region")
def _(log, row):
    item = script(log, CustomItem, "_addChild")(name="tray")
    region = script(log, TaskRegion, "name", name="renamed")(name="zone")

    def check(result, log):
        assert log[1][2] == {"child": region, "interface_link_name": "tray-body"}
        assert list(item._task_regions) == ["renamed"]
    return lambda: item.addTaskRegion(task_region=region), check


@scenario("custom-show-surfaces", "custom-show-obstacles")
def _(log, row):
    switch = "showSurfaces" if row.id.endswith("surfaces") else "showObstacles"
    shown = script(log, Obstacle, switch)(primitive=Box())
    skipped = script(log, Obstacle, switch)(primitive=Box())
    item = script(log, CustomItem, "_getChildren",
                  _getChildren=lambda self: [shown])(name="tray")
    item.addObstacle(shown)
    item.addObstacle(skipped)

    def check(result, log):
        assert log[1][2] == {"show": True}
    return lambda: getattr(item, switch)(show=True), check


@scenario("custom-model")
def _(log, row):
    own = task_pb2.TaskRegion()
    own.pose.position.x = 9.0
    item = CustomItem(name="tray")
    item.addTaskRegion(script(log, TaskRegion, "_getModel", _getModel=own)(name="zone"))

    def check(model, log):
        assert model.task_regions["zone"] == own
    return item._getModel, check


@scenario("custom-model-records")
def _(log, row):
    box = shape_pb2.Box()
    box.size.x = 7.0
    mesh = shape_pb2.Mesh(scale=3.0)
    material = material_pb2.Material(metallic_coefficient=0.9)
    item = CustomItem(name="tray")
    item.addObstacle(Obstacle(primitive=script(log, Box, "_getModel", _getModel=box)()))
    item.addSurface(Surface(mesh=script(log, Mesh, "_getModel", _getModel=mesh)(),
                            material=script(log, Material, "_getModel", _getModel=material)()))

    def check(model, log):
        assert model.obstacles[0].primitive.box == box
        assert model.surfaces[0].mesh == mesh and model.surfaces[0].material == material
    return item._getModel, check


@scenario("custom-set-model")
def _(log, row):
    item = script(log, CustomItem, "_resetItem", "addTaskRegion")(name="tray")
    model = item_pb2.CustomItem()
    model.task_regions["a"].max.linear.x = 1.0

    def check(result, log):
        region = log[1][2]["task_region"]
        assert type(region) is TaskRegion and region.name() == "a"
        assert region._getModel().max.linear.x == 1.0
        assert list(item._task_regions) == ["a"]
    return lambda: item._setModel(model=model), check


@scenario("robot-set-effector")
def _(log, row):
    arm = script(log, KinovaGen3Robot7d, "_addChild")(name="arm")
    gripper = RobotiqGripper2F85()

    def check(result, log):
        assert log[0][2] == {"child": gripper, "interface_link_name": "EndEffector_Link"}
        assert arm.getEffector() is gripper and list(arm._getChildren()) == [gripper]
    return lambda: arm.setEffector(effector=gripper), check


@scenario("robot-get-state")
def _(log, row):
    arm = script(log, KinovaGen3Robot7d, "getBasePose", "getPositions",
                 getBasePose=Pose(position=[0.0, 3.0, 0.0]),
                 getPositions=np.arange(7.0))(name="arm")
    arm.setEffector(effector=script(log, RobotiqGripper2F85, "getPositions",
                                    getPositions=[0.05])())

    def check(state, log):
        assert state.base_pose.position.y == 3.0
        assert list(state.joint_positions.q) == list(range(7))
        assert list(state.effector_positions.q) == [0.05]
    return arm._getState, check


@scenario("robot-set-state")
def _(log, row):
    arm = script(log, KinovaGen3Robot7d, "setBasePose", "setPositions")(name="arm")
    gripper = script(log, RobotiqGripper2F85, "setPositions")()
    arm.setEffector(effector=gripper)
    state = robot_pb2.RobotState()
    state.base_pose.position.x = 1.0
    state.joint_positions.q.extend([0.1] * 7)
    state.effector_positions.q.append(0.044)

    def check(result, log):
        assert [kwargs for _, _, kwargs in log] == [{}, {}, {}]
        assert list(log[0][1][0].position()) == [1.0, 0.0, 0.0]
        np.testing.assert_allclose(arm.getPositions(), [0.1] * 7)
        np.testing.assert_allclose(gripper.getPositions(), [0.044])
    return lambda: arm._setState(state=state), check


EFFECTORS = {"Desk": (Desk, lambda cls: cls(name="desk")),
             "KinovaGen3Robot7d": (KinovaGen3Robot7d, lambda cls: cls(name="second"))}


@scenario(*[f"{c}-effector-get-state" for c in EFFECTORS])
def _(log, row):
    base, make = EFFECTORS[row.id.split("-")[0]]
    arm = KinovaGen3Robot7d(name="arm")
    arm.setEffector(effector=make(script(log, base, "getPositions", getPositions=[0.25, 0.5])))

    def check(state, log):
        assert list(state.effector_positions.q) == [0.25, 0.5]
    return arm._getState, check


@scenario(*[f"{c}-effector-set-state" for c in EFFECTORS])
def _(log, row):
    base, make = EFFECTORS[row.id.split("-")[0]]
    arm = KinovaGen3Robot7d(name="arm")
    arm.setEffector(effector=make(script(log, base, "setPositions", setPositions=None)))
    state = robot_pb2.RobotState()
    state.joint_positions.q.extend([0.0] * 7)
    state.effector_positions.q.extend([0.3, 0.6])

    def check(result, log):
        (given,), kwargs = log[0][1], log[0][2]
        assert kwargs == {} and list(given) == [0.3, 0.6]
    return lambda: arm._setState(state=state), check


@scenario("gripper-open", "gripper-close")
def _(log, row):
    gripper = script(log, RobotiqGripper2F85, "setPositions")()
    opening = 0.088 if row.id.endswith("open") else 0

    def check(result, log):
        assert list(log[0][2]["positions"]) == [opening]
        np.testing.assert_allclose(gripper.getPositions(), [opening], atol=1e-12)
    return getattr(gripper, row.id.split("-")[1]), check


@scenario("gripper-set-positions")
def _(log, row):
    gripper = script(log, RobotiqGripper2F85, "setPositions")()

    def check(result, log):
        np.testing.assert_allclose(gripper._positions, [0.4, 0.4, -0.4, 0.4, 0.4, -0.4])
    return lambda: gripper.setPositions(positions=[0.044]), check


@scenario("gripper-get-positions")
def _(log, row):
    gripper = script(log, RobotiqGripper2F85, "getPositions")()
    gripper.close()

    def check(result, log):
        np.testing.assert_allclose(result, [0.0], atol=1e-12)
    return gripper.getPositions, check


@scenario("node-str-child-any-text")
def _(log, row):
    parent = two_links()
    parent._addChild(child=two_links(script(log, Node, "_str", _str=5), "c"),
                     interface_link_name="base")

    def check(result, log):
        assert result == "'parent' (type=Node)\n5"
    return lambda: parent._str(0), check


@scenario("node-set-base-pose")
def _(log, row):
    node = two_links()
    joint = script(log, _Joint, "setBasePose")()
    base_link(node).setJoint(joint=joint)
    pose = Pose(position=[0.0, 0.0, 2.0])

    def check(result, log):
        assert log[0][2] == {"pose": pose} and node.getBasePose() is pose
        assert list(joint.pose().position()) == [0.0, 0.0, 2.0]
    return lambda: node.setBasePose(pose=pose), check


class Constant:
    """A class constant that logs each read (through the object or its class)."""

    def __init__(self, log, label, value):
        self.log, self.label, self.value = log, label, value

    def __get__(self, obj, owner):
        self.log.append((self.label, (), {}))
        return self.value


EMPTY_MODEL = os.path.abspath(os.path.join(MODELS, "empty.pmo"))  # absolute: replaces the folder


def with_constants(log, base, **values):
    return type("Script" + base.__name__, (base,), {
        name: Constant(log, f"{base.__name__}.{name}", value) for name, value in values.items()})


@scenario("desk-constants")
def _(log, row):
    cls = with_constants(log, Desk, REL_PMO_FILENAME=EMPTY_MODEL)

    def check(desk, log):
        assert desk._chain._getBaseLink() is None  # the empty model, not the desk's
    return lambda: cls(name="d"), check


@scenario("arm-constants")
def _(log, row):
    frames = ["no such link"]
    cls = with_constants(log, KinovaGen3Robot7d, REL_PMO_FILENAME=EMPTY_MODEL, NUM_DOF=3,
                         TOOL_INTERFACE_LINK="Bracelet_Link", DISPLAY_LINK_FRAMES=frames)

    def check(arm, log):
        assert arm._chain._getBaseLink() is None and arm.getNumDofs() == 3
        assert arm.getPositions().tolist() == [0.0, 0.0, 0.0]
        assert arm.effector_interface_link == "Bracelet_Link"
        assert arm._display_link_frames is frames
    return lambda: cls(name="a"), check


@scenario("gripper-constants")
def _(log, row):
    cls = with_constants(log, RobotiqGripper2F85, _REL_PMO_FILENAME=EMPTY_MODEL, _NUM_DOF=2)

    def check(gripper, log):
        assert gripper._chain._getBaseLink() is None and gripper.getNumDofs() == 2
    return cls, check


# Calls not reached yet, each with the gap it shows (the owner removes the entry).
GAPS = {
}


def test_every_row_has_one_scenario():
    assert sorted(SCENARIOS) == sorted(row.id for row in CALLS)
    assert len({row.id for row in CALLS}) == len(CALLS)


@pytest.mark.parametrize("row", [
    pytest.param(row, marks=[pytest.mark.xfail(strict=True, reason=GAPS[row.id])]
                 if row.id in GAPS else []) for row in CALLS], ids=[row.id for row in CALLS])
def test_a_named_call_reaches_the_script_override(row):
    log = []
    trigger, check = SCENARIOS[row.id](log, row)
    del log[:]
    result = trigger()
    assert labels(log) == row.called
    check(result, log)


_DEEP_SCRIPT_ITEMS = """
import sys
from pelmora.item import CustomItem

class Listed(CustomItem):
    def _getChildren(self):
        return list(super()._getChildren())

items = [Listed(name=f"i{k}") for k in range(int(sys.argv[1]))]
for outer, inner in zip(items, items[1:]):
    outer._addChild(child=inner, interface_link_name=outer.name() + "-body")
try:
    items[0].showObstacles(show=True)
    print("switched")
except RecursionError:
    print("RecursionError")
"""


@pytest.mark.parametrize("depth, outcome", [(50, "switched"), (5000, "RecursionError")])
def test_a_switch_through_script_children_ends_in_python_s_recursion_limit(depth, outcome):
    # Every level of such items passes the switch on through Python, so depth is bounded by the
    # interpreter's recursion limit, never by the native stack.
    import subprocess
    import sys

    from conftest import PYTHON_TREE

    run = subprocess.run([sys.executable, "-c", _DEEP_SCRIPT_ITEMS, str(depth)],
                         env=dict(os.environ, PYTHONPATH=PYTHON_TREE), capture_output=True,
                         text=True, timeout=300)
    assert run.returncode == 0, run.stderr[-2000:]
    assert run.stdout.strip() == outcome
