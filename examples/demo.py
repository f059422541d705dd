"""pelmora demo: what the library does so far.

Run from a build:  PYTHONPATH=build/python /usr/bin/python3 examples/demo.py
"""

import math
import os

import numpy as np
from google.protobuf import json_format

from harlix.api import dynamics_pb2, execution_pb2, math_pb2
from pelmora import conversions
from pelmora.behavior import (Behavior, CloseGripper, GotoJointPositions, GotoTaskRegion,
                              InitializeController, OpenGripper, RepeatRoutine, SequenceRoutine,
                              StartRecordingData, StopRecordingData)
from pelmora.constants import RESOURCE_PATH
from pelmora.dynamics import _Chain
from pelmora.material import Material
from pelmora.pose import Pose, euler2orientation


def show(title, pose):
    print(f"{title:<34} position={np.round(pose.position(), 4)} "
          f"orientation={np.round(pose.orientation(), 4)}")


def poses():
    print("== Poses")
    desk = Pose([0.5, 0.0, 0.75], euler2orientation([0, 0, math.pi / 2]))
    tool_on_desk = Pose([0.1, 0.2, 0.0], euler2orientation([math.pi, 0, 0]))
    show("desk in world", desk)
    show("tool in desk frame", tool_on_desk)
    tool = desk @ tool_on_desk
    show("tool in world (desk @ tool)", tool)
    show("world in tool frame (inverse)", tool.inverse())
    show("tool @ tool.inverse()", tool @ tool.inverse())
    return tool


def messages(tool):
    print("\n== Messages")
    model = conversions._pose3ToPb(tool)
    text = json_format.MessageToJson(model)
    print("Pose3 as JSON:\n" + text)
    back = conversions._pbToPose3(json_format.Parse(text, math_pb2.Pose3()))
    show("pose read back from JSON", back)
    assert np.allclose(back.position(), tool.position())
    assert np.allclose(back.orientation(), tool.orientation())
    joints = conversions._vectorxToPb(np.deg2rad([0, 15, 180, -130, 0, 55, 90]))
    print("joint vector:", np.round(conversions._pbToVectorX(joints), 3))
    bounds = conversions._spatial3ToPb([-0.1, -0.1, 0.0, 0.1, 0.1, 0.2])
    print("task-region bounds:", conversions._pbToSpatial3(bounds))
    brushed_steel = Material(base_rgb=[0.6, 0.6, 0.65], metallic_coefficient=0.9)
    print("material:", json_format.MessageToJson(brushed_steel._getModel(), indent=None))


def programme():
    print("\n== Task programme")
    home = list(np.deg2rad([0, 15, 180, -130, 0, 55, 90]))
    pick = SequenceRoutine("pick and place")
    pick.addBehavior(GotoTaskRegion("approach", robot="arm", item="tray", task_region="pick",
                                    joint_velocity_limits=[0.5] * 7,
                                    joint_acceleration_limits=[1.0] * 7))
    pick.addBehavior(CloseGripper("grasp", robot="arm", item="part", positions=[0.8]))
    pick.addBehavior(GotoTaskRegion("carry", robot="arm", item="bin", task_region="place"))
    pick.addBehavior(OpenGripper("release", robot="arm", positions=[0.0]))
    cycle = RepeatRoutine("ten parts", repetitions=10)
    cycle.setBehavior(pick)
    main = SequenceRoutine("main")
    for step in (InitializeController("start", robot="arm"),
                 StartRecordingData("record", description="demo run"),
                 GotoJointPositions("home", robot="arm", positions=home,
                                    joint_velocity_limits=[1.0] * 7,
                                    joint_acceleration_limits=[2.0] * 7),
                 cycle,
                 StopRecordingData("stop recording")):
        main.addBehavior(step)
    print(main, end="")
    model = Behavior._ToModel(main)
    text = json_format.MessageToJson(model)
    back = Behavior._FromModel(json_format.Parse(text, execution_pb2.Behavior()))
    assert str(back) == str(main)
    print(f"round trip through {len(text)} characters of JSON gives the same programme")


def kinematics():
    print("\n== Kinematic chain")
    model = dynamics_pb2.Chain()
    for name in ("base", "upper arm", "forearm"):
        body = model.bodies.add(name=name)
        body.obstacles.add().primitive.capsule.radius = 0.04
    for name, parent, child, z in (("shoulder", "base", "upper arm", 0.2),
                                   ("elbow", "upper arm", "forearm", 0.4)):
        joint = model.joints.add(name=name, parent=parent, child=child,
                                 dof=dynamics_pb2.ROTARY_1DOF)
        joint.axis.y = 1
        joint.pose.position.z = z
    chain = _Chain()
    chain._setModel(model=model)
    chain.setPositions([math.pi / 4, math.pi / 2])
    _Chain._updateVisualElementsRecursive(chain._getBaseLink(), Pose())
    _Chain._printLinkInfoRecursive(chain._getBaseLink())
    for name in ("upper arm", "forearm"):
        link = chain._findLink(name)
        matrix = link.getVisualCoordinate()._getActor().GetUserMatrix()
        print(f"{name!r} frame at", [round(matrix.GetElement(i, 3), 4) for i in range(3)])


def devices():
    print("\n== Device models from the resource folder")
    arm = _Chain(mesh_file_path=RESOURCE_PATH)
    arm.load(os.path.join(RESOURCE_PATH, "kinova_description/gen3/7dof/gen3_7dof.pmo"))
    gripper = _Chain(mesh_file_path=RESOURCE_PATH)
    gripper.load(os.path.join(RESOURCE_PATH, "robotiq_description/robotiq_2f_85/robotiq_2f_85.pmo"))
    gripper._getBaseLink().setParent(arm._findLink("EndEffector_Link"))
    print(f"arm: {len(arm.getVisualGroup().elements()) - 1} elements, {arm.dofs()} joints; "
          f"gripper: {gripper.dofs()} joints")
    for title, q in (("zero", [0.0] * 7), ("home", np.deg2rad([0, 15, 180, -130, 0, 55, 90]))):
        arm.setPositions(q)
        _Chain._updateVisualElementsRecursive(arm._getBaseLink(), Pose())
        matrix = arm._findLink("ToolFrame_Link").getVisualCoordinate()._getActor().GetUserMatrix()
        print(f"tool frame at {title:>4} pose:", [round(matrix.GetElement(i, 3), 4) for i in range(3)])


def main():
    tool = poses()
    messages(tool)
    programme()
    kinematics()
    devices()


if __name__ == "__main__":
    main()
