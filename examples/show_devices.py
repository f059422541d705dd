#!/usr/bin/python3
"""Draw the cell's devices off screen into a PNG file.

The large view shows the desk with the arm at a bent pose carrying the open gripper, a closed
gripper and the depth camera standing on the desk; the small views show the gripper open and
closed side by side, and the camera from the front.

    PYTHONPATH=build/python xvfb-run -a /usr/bin/python3 examples/show_devices.py [picture.png]

The devices are built as kinematic chains with pelmora.dynamics from the resource folder's model
files, placed by forward kinematics, and their visual groups are added to a VTK renderer.
"""

import argparse
import os
import sys

import numpy as np
import vtk

from pelmora.constants import RESOURCE_PATH
from pelmora.dynamics import _Chain
from pelmora.pose import Pose

ARM = "kinova_description/gen3/7dof/gen3_7dof.pmo"
GRIPPER = "robotiq_description/robotiq_2f_85/robotiq_2f_85.pmo"
CAMERA = "realsense_description/d435i/d435i.pmo"
DESK = "desk_description/desk.pmo"

DESK_TOP_Z = 0.75
ARM_BENT = [-0.26, 0.59, 2.89, -1.56, 0.17, -1.01, 1.57]
GRIPPER_OPEN = [0.0] * 6
GRIPPER_CLOSED = [0.8, 0.8, -0.8, 0.8, 0.8, -0.8]


def rpy(roll, pitch, yaw):
    from pelmora.pose import euler2orientation
    return euler2orientation([roll, pitch, yaw])


# Each view: a list of (model, base pose, joint values, model to hang below and its link).
def scene_cell():
    return [
        ("desk", DESK, Pose(), None, None),
        ("arm", ARM, Pose(position=[-0.45, 0.0, DESK_TOP_Z]), ARM_BENT, None),
        ("hand", GRIPPER, Pose(), GRIPPER_OPEN, ("arm", "EndEffector_Link")),
        ("spare", GRIPPER, Pose(position=[0.3, 0.28, DESK_TOP_Z]), GRIPPER_CLOSED, None),
        ("camera", CAMERA, Pose(position=[0.45, -0.22, DESK_TOP_Z], orientation=rpy(0, 0, 2.6)),
         None, None),
    ]


def scene_grippers():
    return [
        ("open", GRIPPER, Pose(position=[-0.09, 0.0, 0.0]), GRIPPER_OPEN, None),
        ("closed", GRIPPER, Pose(position=[0.09, 0.0, 0.0]), GRIPPER_CLOSED, None),
    ]


def scene_camera():
    return [("camera", CAMERA, Pose(orientation=rpy(0, 0, np.pi)), None, None)]


def actors_from_chains(scene):
    chains = {}
    for key, model, base_pose, positions, hang in scene:
        chain = _Chain(mesh_file_path=RESOURCE_PATH)
        chain.load(file=os.path.join(RESOURCE_PATH, model))
        if positions is not None:
            chain.setPositions(positions=positions)
        base = chain._getBaseLink()
        base.getJoint().setBasePose(pose=base_pose)
        if hang is not None:
            base.setParent(link=chains[hang[0]]._findLink(name=hang[1]))
        chains[key] = chain
    # Forward kinematics from every chain that hangs nowhere; hung chains are reached below.
    for key, _, _, _, hang in scene:
        if hang is None:
            base = chains[key]._getBaseLink()
            _Chain._updateVisualElementsRecursive(link=base, base_pose=Pose())
    actors = []
    for chain in chains.values():
        actors += [element._getActor() for element in chain.getVisualGroup().elements()]
    return actors


# --- picture -------------------------------------------------------------------------------------


def _renderer(viewport, actors, position, focal_point, view_angle=30.0):
    ren = vtk.vtkRenderer()
    ren.SetViewport(*viewport)
    ren.GradientBackgroundOn()
    ren.SetBackground(0.80, 0.82, 0.85)
    ren.SetBackground2(0.97, 0.97, 0.98)
    for actor in actors:
        ren.AddActor(actor)
    kit = vtk.vtkLightKit()
    kit.SetKeyLightIntensity(1.0)
    kit.AddLightsToRenderer(ren)
    cam = ren.GetActiveCamera()
    cam.SetPosition(*position)
    cam.SetFocalPoint(*focal_point)
    cam.SetViewUp(0.0, 0.0, 1.0)
    cam.SetViewAngle(view_angle)
    ren.ResetCameraClippingRange()
    return ren


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("output", nargs="?", default="devices.png")
    args = parser.parse_args(argv)
    build = actors_from_chains

    window = vtk.vtkRenderWindow()
    window.SetOffScreenRendering(1)
    window.SetSize(1600, 1000)
    window.SetMultiSamples(8)
    window.AddRenderer(_renderer((0.0, 0.0, 0.64, 1.0), build(scene_cell()),
                                 (2.0, -1.9, 1.75), (0.0, 0.0, 0.9), 36.0))
    window.AddRenderer(_renderer((0.64, 0.45, 1.0, 1.0), build(scene_grippers()),
                                 (0.05, -0.62, 0.2), (0.0, 0.0, 0.085), 30.0))
    window.AddRenderer(_renderer((0.64, 0.0, 1.0, 0.45), build(scene_camera()),
                                 (-0.16, -0.09, 0.07), (0.0, 0.0, 0.0125), 35.0))
    window.Render()

    grab = vtk.vtkWindowToImageFilter()
    grab.SetInput(window)
    grab.ReadFrontBufferOff()
    grab.Update()
    writer = vtk.vtkPNGWriter()
    writer.SetFileName(args.output)
    writer.SetInputConnection(grab.GetOutputPort())
    writer.Write()
    print(args.output)
    return 0


if __name__ == "__main__":
    sys.exit(main())
