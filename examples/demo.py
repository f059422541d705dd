"""pelmora demo: what the library does so far.

Run from a build:  PYTHONPATH=build/python /usr/bin/python3 examples/demo.py
"""

import math

import numpy as np
from google.protobuf import json_format

from harlix.api import math_pb2
from pelmora import conversions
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


def main():
    tool = poses()
    messages(tool)


if __name__ == "__main__":
    main()
