"""pelmora demo: the whole cell, end to end.

Builds a cell (desk, arm with its gripper, a camera, a marker, custom items read from an item table),
writes a task programme, saves the project and loads it back, feeds a live state made here (two
camera images, a point cloud, a planned path), drives the arm in both windows off screen, writes
a screenshot of each, then writes and reads a recorded data file and prints its four tables.

Run from a build (headless under xvfb-run; tools/demo.sh does all of it):
  PYTHONPATH=build/python xvfb-run -a -s "-screen 0 1280x1024x24" /usr/bin/python3 examples/demo.py [OUT]
OUT is the folder for the project, the data file and the pictures (default: demo-output).
"""

import io
import math
import os
import sys

import numpy as np
import pandas as pd
from PIL import Image

from harlix.api import data_pb2, system_pb2
from pelmora.behavior import (CloseGripper, GotoJointPositions, GotoTaskRegion,
                              InitializeController, OpenGripper, RepeatRoutine, SequenceRoutine)
from pelmora.camera import RealsenseD435i
from pelmora.data import Data
from pelmora.effector import RobotiqGripper2F85
from pelmora.fiducial import VisualMarker
from pelmora.item import Desk
from pelmora.pose import Pose
from pelmora.project import Project
from pelmora.robot import KinovaGen3Robot7d
from pelmora.task import TaskRegion
from pelmora.viewer import ImageViewer, WorkspaceViewer

HERE = os.path.dirname(os.path.abspath(__file__))
HOME = np.deg2rad([0, 15, 180, -130, 0, 55, 90])
LIMITS = [1.0] * 7


def build_cell(project):
    ws = project.workspace()
    desk = Desk(name="desk")
    ws.addItem(item=desk)
    desk.setBasePose(Pose([0.2, 0.0, -0.75]))  # the workspace origin on the desk top
    arm = KinovaGen3Robot7d(name="arm")
    arm.setEffector(RobotiqGripper2F85())
    ws.addRobot(robot=arm)
    camera = RealsenseD435i(name="camera")
    ws.addCamera(camera=camera)
    camera.setBasePose(Pose([0.6, 0.3, 0.65], [0.0, 2.5, 0.0]))
    marker = VisualMarker(name="marker", marker_id=7, size_m=0.08)
    ws.addFiducial(fiducial=marker)
    marker.setBasePose(Pose([0.5, 0.3, 0.0]))
    ws.addTaskRegion(TaskRegion("pick zone", Pose([0.45, 0.25, 0.05]), [-0.05, -0.05, 0.0],
                                [0.05, 0.05, 0.1]))
    ws.loadPelmoraTableCsv("items.csv", os.path.join(HERE, "cell"))
    return arm


def task_programme():
    cycle = SequenceRoutine("pick and place")
    cycle.addBehavior(GotoTaskRegion("to pick", "arm", "tray", "pick zone", LIMITS, LIMITS))
    cycle.addBehavior(CloseGripper("grasp"))
    cycle.addBehavior(GotoTaskRegion("to drop", "arm", "tray", "drop zone", LIMITS, LIMITS))
    cycle.addBehavior(OpenGripper("release"))
    repeat = RepeatRoutine("three parts", 3)
    repeat.setBehavior(cycle)
    programme = SequenceRoutine("shift")
    programme.addBehavior(InitializeController("start"))
    programme.addBehavior(GotoJointPositions("home", "arm", list(HOME), LIMITS, LIMITS))
    programme.addBehavior(repeat)
    return programme


def jpeg(pixels):
    out = io.BytesIO()
    Image.fromarray(pixels).save(out, "JPEG", quality=90)
    return out.getvalue()


def live_state():
    """A colour and a depth picture, a cloud over the desk and a planned tool path."""
    state = system_pb2.SystemState()
    y, x = np.mgrid[0:240, 0:320]
    colour = np.stack([x * 255 // 320, y * 255 // 240, np.full_like(x, 128)], -1).astype(np.uint8)
    depth = ((x + y) * 255 // 560).astype(np.uint8)
    state.perception.images.add().image_color_bgr8.jpeg_data = jpeg(colour)
    state.perception.images.add().image_depth_z8.jpeg_data = jpeg(depth)
    cloud = state.perception.images.add().point_cloud_32
    for px, py in np.random.default_rng(1).random((5000, 2)):
        cloud.points.add(x=0.3 + 0.4 * px, y=-0.3 + 0.6 * py, z=0.01)
    for t in np.linspace(0, 1, 40):
        position = state.planner.trajectory.reference.add().tool.pose.position
        position.x, position.y, position.z = 0.45, -0.25 + 0.5 * t, 0.35 + 0.1 * math.sin(math.pi * t)
    return state


def recorded_run(joint_samples):
    """Two recordings of the shift: events with their outcomes and the controller samples."""
    records = data_pb2.DataRecords()
    t0 = 1_765_000_000_000_000_000
    for n, (outcome, message) in enumerate([(0, ""), (4, "part not released in time")]):
        start = t0 + n * 10_000_000_000
        record = records.records.add(start_timestamp_ns=start, stop_timestamp_ns=start + 6_000_000_000,
                                     description=f"shift, run {n + 1}")
        for k, name in enumerate(["to pick", "grasp", "to drop", "release"]):
            event = record.events.add(name=name, start_timestamp_ns=start + k * 1_500_000_000,
                                      stop_timestamp_ns=start + (k + 1) * 1_500_000_000)
            event.status.add(code=outcome if k == 3 else 0, message=message if k == 3 else "")
            event.status_metadata.add(timestamp_ns=start + (k + 1) * 1_500_000_000)
        for i, q in enumerate(joint_samples):
            sample = record.products.add(timestamp_ns=start + i * 200_000_000).controller
            sample.robot, sample.time_s = "arm", 0.2 * i
            sample.reference.joint.positions.q.extend(q)
            sample.feedback.joint.positions.q.extend(q + 0.001)
    return records


def main():
    out = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "demo-output")
    os.makedirs(out, exist_ok=True)

    project = Project()
    arm = build_cell(project)
    project.addBehavior(task_programme())
    ws = project.workspace()
    print(f"cell: {len(ws.getRobots())} robot, {len(ws.getItems())} items (tray from the item table), "
          f"{len(ws.getCameras())} camera, {len(ws.getFiducials())} marker, "
          f"{len(ws.getTaskRegions())} task region")

    path = os.path.join(out, "cell.pmp")
    project.save(path)
    reloaded = Project()
    reloaded.load(path)
    same = (reloaded.workspace()._getSnapshot() == ws._getSnapshot()
            and str(reloaded).split("Behaviors\n")[1] == str(project).split("Behaviors\n")[1])
    print(f"project saved to {path} and loaded back: {'the same cell and programme' if same else 'DIFFERS'}")
    if not same:
        sys.exit(1)

    project.system()._setState(live_state())
    print("live state: a colour and a depth image, 5000 points, a 40-point planned path")

    cell = WorkspaceViewer(size=(800, 600), trajectory=True, pointcloud=True)
    cell.setProject(project)
    images = ImageViewer(size=(640, 240))
    images.setProject(project)
    cell.init(offscreen=True)
    images.init(offscreen=True)
    samples = []
    for step in range(30):
        q = HOME + np.deg2rad(20) * math.sin(step / 5) * np.eye(7)[0]
        arm.setPositions(q)
        samples.append(q)
        cell.render()
        images.render()
    pictures = [os.path.join(out, "workspace.png"), os.path.join(out, "images.png")]
    cell.screenshot(pictures[0])
    images.screenshot(pictures[1])
    cell.stop()
    images.stop()
    print("drove the arm over 30 frames in both windows (off screen)")

    data_path = os.path.join(out, "run.pmd")
    written = Data()
    written._setRecords(recorded_run(samples))
    written.save(data_path)
    data = Data()
    data.load(data_path)
    print(f"recorded data written to {data_path} and read back; its four tables:")
    with pd.option_context("display.width", 120, "display.max_columns", 12):
        for name in ("summary", "events", "status", "controller"):
            table = getattr(data, name)()
            print(f"\n{name}: {len(table)} rows\n{table.head(4)}")

    print(f"\npictures: {pictures[0]} and {pictures[1]}")


if __name__ == "__main__":
    main()
