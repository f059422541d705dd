"""The demo cell in both windows: the 3D workspace window with a live point cloud and planned
path, and the image window with two camera pictures; a few frames with the arm moving, then a
screenshot of each window.

Run from a build (needs an X display; headless under xvfb-run):
  PYTHONPATH=build/python xvfb-run -a -s "-screen 0 1280x1024x24" /usr/bin/python3 examples/viewer_demo.py
Add --onscreen to open real windows (the last frame then waits in the window's event loop).
"""

import io
import math
import os
import sys

import numpy as np
from PIL import Image

from harlix.api import system_pb2
from pelmora.camera import RealsenseD435i
from pelmora.effector import RobotiqGripper2F85
from pelmora.item import Desk
from pelmora.pose import Pose
from pelmora.project import Project
from pelmora.robot import KinovaGen3Robot7d
from pelmora.viewer import ImageViewer, WorkspaceViewer


def jpeg(pixels):
    out = io.BytesIO()
    Image.fromarray(pixels).save(out, "JPEG", quality=90)
    return out.getvalue()


def live_state():
    """Two camera pictures, a cloud over the desk and a planned tool path."""
    state = system_pb2.SystemState()
    y, x = np.mgrid[0:240, 0:320]
    colour = np.stack([x * 255 // 320, y * 255 // 240, np.full_like(x, 128)], -1).astype(np.uint8)
    depth = np.repeat(((x + y) * 255 // 560).astype(np.uint8)[:, :, None], 3, axis=2)
    for pixels in (colour, depth):
        state.perception.images.add().image_color_bgr8.jpeg_data = jpeg(pixels)
    cloud = state.perception.images.add().point_cloud_32
    for px, py in np.random.default_rng(1).random((5000, 2)):
        cloud.points.add(x=0.3 + 0.4 * px, y=-0.3 + 0.6 * py, z=0.01)
    for t in np.linspace(0, 1, 40):
        position = state.planner.trajectory.reference.add().tool.pose.position
        position.x, position.y, position.z = 0.45, -0.25 + 0.5 * t, 0.35 + 0.1 * math.sin(math.pi * t)
    return state


def main():
    onscreen = "--onscreen" in sys.argv
    project = Project()
    ws = project.workspace()
    arm = KinovaGen3Robot7d(name="arm")
    arm.setEffector(RobotiqGripper2F85())
    ws.addRobot(robot=arm)
    desk = Desk(name="desk")
    ws.addItem(item=desk)
    desk.setBasePose(Pose([0.2, 0.0, -0.75]))  # the workspace origin on the desk top
    camera = RealsenseD435i(name="camera")
    ws.addCamera(camera=camera)
    camera.setBasePose(Pose([0.6, 0.3, 0.65], [0.0, 2.5, 0.0]))
    project.system()._setState(live_state())

    cell = WorkspaceViewer(size=(800, 600), trajectory=True, pointcloud=True)
    cell.setProject(project)
    images = ImageViewer(size=(640, 240))
    images.setProject(project)
    cell.init(offscreen=not onscreen)
    images.init(offscreen=not onscreen)

    home = np.deg2rad([0, 15, 180, -130, 0, 55, 90])
    for step in range(30):
        arm.setPositions(home + np.deg2rad(20) * math.sin(step / 5) * np.eye(7)[0])
        cell.render()
        images.render()

    folder = os.path.abspath("viewer-demo")
    os.makedirs(folder, exist_ok=True)
    cell.screenshot(os.path.join(folder, "workspace.png"))
    images.screenshot(os.path.join(folder, "images.png"))
    print("screenshots in", folder)
    if onscreen:
        cell.spin()
    cell.stop()
    images.stop()


if __name__ == "__main__":
    main()
