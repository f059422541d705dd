#!/usr/bin/python3
"""Draw the cell's devices off screen into a PNG file.

The large view shows the desk with the arm at a bent pose carrying the open gripper, a closed
gripper and the depth camera standing on the desk; the small views show the gripper open and
closed side by side, and the camera from the front.

    xvfb-run -a /usr/bin/python3 examples/show_devices.py [picture.png] [--direct]

The devices are built as kinematic chains with pelmora.dynamics and their visual groups are added
to a VTK renderer. --direct (or a build without pelmora.dynamics) draws the same scene from the
model files with plain VTK instead, walking the joints with pelmora.pose.
"""

import argparse
import importlib.util
import os
import sys

import numpy as np
import vtk
from google.protobuf import json_format

from harlix.api import dynamics_pb2
from pelmora.constants import RESOURCE_PATH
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


# --- through pelmora.dynamics ------------------------------------------------------------------


def actors_from_chains(scene):
    from pelmora.dynamics import _Chain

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


# --- straight from the model files ---------------------------------------------------------------

_READERS = {".stl": vtk.vtkSTLReader, ".obj": vtk.vtkOBJReader, ".ply": vtk.vtkPLYReader}


def _pose_of(msg):
    return Pose(position=[msg.position.x, msg.position.y, msg.position.z],
                orientation=[msg.orientation.x, msg.orientation.y, msg.orientation.z])


def _matrix(pose):
    m = vtk.vtkMatrix4x4()
    r, t = pose.rotation(), pose.position()
    for i in range(3):
        for j in range(3):
            m.SetElement(i, j, r[i, j])
        m.SetElement(i, 3, t[i])
    return m


def link_poses(chain, base_pose, positions, parent_pose=None):
    """World pose of every body: each joint's fixed origin composed with its motion."""
    by_child = {j.child: j for j in chain.joints}
    moving = [j for j in chain.joints if j.dof == dynamics_pb2.ROTARY_1DOF]
    values = dict(zip((j.name for j in moving), positions or [0.0] * len(moving)))
    poses = {}

    def pose_of(name):
        if name not in poses:
            joint = by_child.get(name)
            if joint is None:
                poses[name] = (parent_pose or Pose()) @ base_pose
            else:
                axis = np.array([joint.axis.x, joint.axis.y, joint.axis.z])
                motion = Pose(orientation=axis * values.get(joint.name, 0.0))
                poses[name] = pose_of(joint.parent) @ _pose_of(joint.pose) @ motion
        return poses[name]

    for body in chain.bodies:
        pose_of(body.name)
    return poses


def _surface_actor(surface, world):
    file_name = surface.mesh.filename.replace("package://", "")
    reader = _READERS[os.path.splitext(file_name)[1].lower()]()
    reader.SetFileName(os.path.join(RESOURCE_PATH, file_name))
    source = reader
    if surface.mesh.scale > 0.0:
        scale = vtk.vtkTransform()
        scale.Scale(surface.mesh.scale, surface.mesh.scale, surface.mesh.scale)
        source = vtk.vtkTransformPolyDataFilter()
        source.SetTransform(scale)
        source.SetInputConnection(reader.GetOutputPort())
    mapper = vtk.vtkPolyDataMapper()
    mapper.SetInputConnection(source.GetOutputPort())
    actor = vtk.vtkActor()
    actor.SetMapper(mapper)
    actor.SetUserMatrix(_matrix(world @ _pose_of(surface.pose)))
    m, prop = surface.material, actor.GetProperty()
    prop.SetInterpolationToPBR()
    prop.SetColor(m.base_rgb.red, m.base_rgb.green, m.base_rgb.blue)
    prop.SetMetallic(m.metallic_coefficient)
    prop.SetRoughness(m.roughness_coefficient)
    prop.SetCoatStrength(m.coat_strength)
    prop.SetCoatRoughness(m.coat_roughness)
    prop.SetCoatColor(m.coat_rgb.red, m.coat_rgb.green, m.coat_rgb.blue)
    prop.SetBaseIOR(m.base_ior)
    prop.SetCoatIOR(m.coat_ior)
    return actor


def actors_from_files(scene):
    poses, actors = {}, []
    for key, model, base_pose, positions, hang in scene:
        with open(os.path.join(RESOURCE_PATH, model), encoding="utf-8") as f:
            chain = json_format.Parse(f.read(), dynamics_pb2.Chain())
        parent = poses[hang[0]][hang[1]] if hang else None
        poses[key] = link_poses(chain, base_pose, positions, parent)
        for body in chain.bodies:
            actors += [_surface_actor(s, poses[key][body.name]) for s in body.surfaces]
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
    parser.add_argument("--direct", action="store_true",
                        help="draw from the model files with plain VTK")
    args = parser.parse_args(argv)

    build = actors_from_files
    if not args.direct:
        if importlib.util.find_spec("pelmora.dynamics") is not None:
            build = actors_from_chains
        else:
            print("pelmora.dynamics is not built: drawing from the model files", file=sys.stderr)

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
