#!/usr/bin/python3
"""pelmora demo: a whole pick-and-place cell, end to end.

Builds a cell (desk, Kinova arm with the Robotiq gripper mounted, a RealSense camera, a tray made
in code, a marker and the items of examples/cell/items.csv), writes a task programme, saves the
project and loads it back, feeds it a live state (colour and depth JPEGs, a point cloud, a planned
trajectory), drives the arm over a few frames in the 3D window and the image window off screen,
writes a screenshot of each, then records the run into a data file, reads it back and prints its
four tables.

    tools/demo.sh            (sets up, builds, and runs this under xvfb-run -a when no display)
    PYTHONPATH=build/python xvfb-run -a /usr/bin/python3 examples/demo.py [--output DIR]

Files go to build/demo unless --output says otherwise. On a desktop, --onscreen opens the two
windows for real and waits in the 3D one at the end. Without an X display (and without xvfb-run)
the windows are skipped and everything else runs.
"""

import argparse
import contextlib
import io
import math
import os
import sys
import time

import numpy as np

from harlix.api import common_pb2, data_pb2, system_pb2
from pelmora.behavior import (CloseGripper, GotoJointPositions, GotoTaskRegion,
                              InitializeController, OpenGripper, RepeatRoutine, SequenceRoutine,
                              StartRecordingData, StopRecordingData)
from pelmora.camera import RealsenseD435i
from pelmora.constants import PM_DATA_FILE_EXT, PM_PROJECT_FILE_EXT
from pelmora.data import Data
from pelmora.effector import RobotiqGripper2F85
from pelmora.fiducial import VisualMarker
from pelmora.item import CustomItem, Desk
from pelmora.material import Material
from pelmora.pose import Pose, euler2orientation
from pelmora.project import Project
from pelmora.robot import KinovaGen3Robot7d
from pelmora.shape import Box, Cylinder, Mesh, Obstacle, Surface
from pelmora.task import TaskRegion

HERE = os.path.dirname(os.path.abspath(__file__))
CELL = os.path.join(HERE, "cell")
DESK_TOP = 0.75
ARM_BASE = Pose([-0.42, 0.0, DESK_TOP])
TRAY_AT = Pose([0.08, 0.22, DESK_TOP])
CAMERA_AT = Pose([0.55, -0.05, 1.45], euler2orientation([0.0, math.radians(70), math.pi]))

# Joint positions (radians) the arm passes through: home, over the tray, down to the parts, over
# the bin. At the last three the tool frame points straight down at (0.08, 0.22, 0.95),
# (0.08, 0.22, 0.80) and (0.22, -0.22, 0.98): the tray's and the bin's centres.
HOME = np.deg2rad([0, 15, 180, -130, 0, 55, 90])
OVER_TRAY = np.array([-0.459, 0.663, 3.225, -1.33, -0.056, -1.15, 2.2])
AT_TRAY = np.array([-0.442, 0.867, 3.195, -1.477, -0.056, -0.8, 2.2])
OVER_BIN = np.array([0.341, 1.042, 3.104, -0.466, 0.032, -1.634, 1.0])
GRIPPER_OPEN, GRIPPER_HOLDING = 0.085, 0.044  # opening between the pads, metres


def say(what, detail=""):
    print(f"  {what:<11} {detail}")


# --- the cell ------------------------------------------------------------------------------------

def build_cell():
    project = Project()
    ws = project.workspace()
    ws.addItem(item=Desk(name="desk"))

    arm = KinovaGen3Robot7d(name="arm")
    arm.setEffector(RobotiqGripper2F85())
    ws.addRobot(robot=arm)
    arm.setBasePose(ARM_BASE)
    arm.setPositions(list(HOME))

    camera = RealsenseD435i(name="camera")
    ws.addCamera(camera=camera)
    camera.setBasePose(CAMERA_AT)

    # A tray made in code: its shell is a mesh surface, its walls are obstacles for planning,
    # and the pick region sits just above its floor.
    tray = CustomItem(name="tray")
    tray.addSurface(surface=Surface(mesh=Mesh(filename=os.path.join(CELL, "tray.stl"), scale=1.0),
                                    pose=Pose(),
                                    material=Material(base_rgb=[0.25, 0.45, 0.8])))
    for x, y, sx, sy in ((0.0, 0.0975, 0.30, 0.005), (0.0, -0.0975, 0.30, 0.005),
                         (0.1475, 0.0, 0.005, 0.20), (-0.1475, 0.0, 0.005, 0.20)):
        tray.addObstacle(obstacle=Obstacle(primitive=Box(x=sx, y=sy, z=0.04),
                                           pose=Pose([x, y, 0.02])))
    # A cylinder's axis is its frame's y axis: turn it upright.
    tray.addObstacle(obstacle=Obstacle(primitive=Cylinder(radius=0.025, height=0.05),
                                       pose=Pose([0.06, 0.03, 0.03],
                                                 euler2orientation([math.pi / 2, 0, 0]))))
    tray.addTaskRegion(task_region=TaskRegion(name="pick", pose=Pose([0.0, 0.0, 0.05]),
                                              min_position=[-0.12, -0.08, 0.0],
                                              max_position=[0.12, 0.08, 0.06]))
    ws.addItem(item=tray)
    tray.setBasePose(TRAY_AT)

    marker = VisualMarker(name="marker", marker_id=7, size_m=0.1)
    ws.addFiducial(fiducial=marker)
    marker.setBasePose(Pose([0.38, -0.05, DESK_TOP + 0.001]))

    # The table's rows print one line each as they are attached; keep them for the summary.
    rows = io.StringIO()
    with contextlib.redirect_stdout(rows):
        ws.loadPelmoraTableCsv(filename="items.csv", path=CELL)  # the mesh beside it too
    return project, len(rows.getvalue().splitlines())


def programme():
    pick = SequenceRoutine("pick and place")
    pick.addBehavior(OpenGripper("open", robot="arm", positions=[GRIPPER_OPEN]))
    pick.addBehavior(GotoTaskRegion("approach", robot="arm", item="tray", task_region="pick",
                                    joint_velocity_limits=[0.5] * 7,
                                    joint_acceleration_limits=[1.0] * 7))
    pick.addBehavior(CloseGripper("grasp", robot="arm", item="part", positions=[GRIPPER_HOLDING]))
    pick.addBehavior(GotoTaskRegion("carry", robot="arm", item="bin", task_region="place"))
    pick.addBehavior(OpenGripper("release", robot="arm", positions=[GRIPPER_OPEN]))
    cycle = RepeatRoutine("three parts", repetitions=3)
    cycle.setBehavior(pick)
    home = GotoJointPositions("home", robot="arm", positions=list(HOME),
                              joint_velocity_limits=[1.0] * 7, joint_acceleration_limits=[2.0] * 7)
    main = SequenceRoutine("main")
    for step in (InitializeController("start", robot="arm"),
                 StartRecordingData("record", description="demo run"), home, cycle,
                 StopRecordingData("stop recording")):
        main.addBehavior(step)
    return main


def count_steps(step):
    """Steps in a programme, routines included: its text form has one line per step."""
    return len(str(step).splitlines())


def contents(project):
    """Names in each collection, sorted: a load gives the items in name order and their attached
    shapes as part of each item's own body, so the text forms differ."""
    ws = project.workspace()
    return [sorted(getattr(ws, "get" + kind)()) for kind in
            ("Robots", "Items", "Cameras", "Fiducials", "TaskRegions")]


# --- the live state ------------------------------------------------------------------------------

def encode_jpeg(pixels):
    from PIL import Image
    out = io.BytesIO()
    Image.fromarray(pixels).save(out, "JPEG", quality=90)
    return out.getvalue()


def camera_pictures(width=480, height=360):
    """What the camera above the desk might see: the desk top, the blue tray with two parts in
    it, the marker, the bin; and a depth picture of the same (near is bright)."""
    y, x = np.mgrid[0:height, 0:width] * (240.0 / height)  # drawn on a 320 x 240 canvas
    colour = np.empty((height, width, 3), np.uint8)
    grain = ((x // 7 + y // 23) % 5)[..., None] * 3
    colour[...] = np.clip(np.array([172, 140, 104]) + grain, 0, 255)  # wood
    depth = 90.0 + 40.0 * y / 240.0  # the desk tilts away from the camera
    shapes = [  # (colour, height above the desk in cm, mask)
        ((64, 115, 204), 4, (abs(x - 215) < 70) & (abs(y - 80) < 48)),
        ((48, 86, 160), 1, (abs(x - 215) < 64) & (abs(y - 80) < 42)),
        ((200, 60, 40), 6, (x - 190) ** 2 + (y - 70) ** 2 < 14 ** 2),
        ((230, 200, 40), 5, (x - 240) ** 2 + (y - 95) ** 2 < 12 ** 2),
        ((90, 90, 95), 10, (abs(x - 90) < 52) & (abs(y - 170) < 40)),
        ((250, 250, 250), 0.2, (abs(x - 160) < 22) & (abs(y - 150) < 22)),
        ((20, 20, 20), 0.2, (abs(x - 160) < 12) & (abs(y - 150) < 12)),
    ]
    for rgb, lift, mask in shapes:
        colour[mask] = rgb
        depth[mask] += 8.0 * lift
    depth_grey = np.clip(depth, 0, 255).astype(np.uint8)
    return colour, np.repeat(depth_grey[..., None], 3, axis=2)


def part_cloud(centre, radius=0.022, height=0.05, count=500, seed=1):
    """Points on the side and the top of an upright cylinder."""
    rng = np.random.default_rng(seed)
    angle = rng.uniform(0.0, 2 * math.pi, count)
    z = rng.uniform(0.0, height, count)
    side = np.column_stack([radius * np.cos(angle), radius * np.sin(angle), z])
    r = radius * np.sqrt(rng.uniform(0.0, 1.0, count // 2))
    a = rng.uniform(0.0, 2 * math.pi, count // 2)
    top = np.column_stack([r * np.cos(a), r * np.sin(a), np.full(count // 2, height)])
    return np.vstack([side, top]) + centre


def live_state(colour, depth, cloud, path):
    # An entry shows one picture (colour before depth), so the depth picture has its own.
    state = system_pb2.SystemState()
    image = state.perception.images.add()
    image.image_color_bgr8.jpeg_data = encode_jpeg(colour)
    for x, y, z in cloud:
        image.point_cloud_32.points.add(x=x, y=y, z=z)
    state.perception.images.add().image_depth_z8.jpeg_data = encode_jpeg(depth)
    for x, y, z in path:
        position = state.planner.trajectory.reference.add().tool.pose.position
        position.x, position.y, position.z = x, y, z
    return state


def tool_position(arm):
    """The tool frame in the cell, composed from the links' poses up to the origin."""
    link, chain = arm._chain._findLink("ToolFrame_Link"), []
    while link is not None:
        chain.append(link)
        link = link.parent()
    pose = Pose()
    for step in reversed(chain):
        pose = pose @ step.getRelativePose()
    return pose.position()


def motion(frames):
    """Joint positions and gripper opening over the frames: home, over the tray, down, grasp,
    up, over the bin."""
    keys = [HOME, OVER_TRAY, AT_TRAY, OVER_TRAY, OVER_BIN]
    out = []
    for s in np.linspace(0.0, len(keys) - 1, frames):
        i = min(int(s), len(keys) - 2)
        f = 0.5 - 0.5 * math.cos(math.pi * (s - i))  # ease in and out
        grasp = min(max((s - 2.0) / 0.4, 0.0), 1.0)  # closes once down at the parts
        out.append(((1 - f) * keys[i] + f * keys[i + 1],
                    GRIPPER_OPEN + grasp * (GRIPPER_HOLDING - GRIPPER_OPEN)))
    return out


# --- recorded data -------------------------------------------------------------------------------

def record_run(steps, start_ns):
    records = data_pb2.DataRecords()
    run = records.records.add(start_timestamp_ns=start_ns, description="demo run")
    t = start_ns
    for name, duration_ms, outcomes in (
            ("home", 400, [(common_pb2.CODE_OK, "home done")]),
            ("approach", 900, [(common_pb2.CODE_OK, "approach done")]),
            ("grasp", 600, [(common_pb2.CODE_ABORTED, "part slipped, again"),
                            (common_pb2.CODE_OK, "grasp done")]),
            ("carry", 1100, [(common_pb2.CODE_OK, "carry done")]),
            ("release", 200, [(common_pb2.CODE_OK, "release done")])):
        event = run.events.add(name=name, start_timestamp_ns=t)
        for k, (code, message) in enumerate(outcomes, 1):
            event.status.add(code=code, message=message)
            event.status_metadata.add(timestamp_ns=t + duration_ms * 1_000_000 * k // len(outcomes))
        t += duration_ms * 1_000_000
        event.stop_timestamp_ns = t
    run.stop_timestamp_ns = t
    dt = (t - start_ns) // max(len(steps), 1)
    for k, q in enumerate(steps):
        sample = run.products.add(timestamp_ns=start_ns + k * dt).controller
        sample.robot, sample.time_s = "arm", k * dt / 1e9
        sample.reference.joint.positions.q.extend(q)
        sample.feedback.joint.positions.q.extend(q + 0.002 * math.sin(k))
    return records


# --- windows -------------------------------------------------------------------------------------

def show(project, arm, frames, out, size, picture_size, onscreen):
    from pelmora.viewer import ImageViewer, WorkspaceViewer

    cell = WorkspaceViewer(size=size, trajectory=True, pointcloud=True)
    cell.setProject(project)
    cell.init(offscreen=not onscreen)
    camera = cell._cam
    camera.SetPosition(1.7, -1.6, 2.05)
    camera.SetFocalPoint(0.02, 0.02, 0.78)
    camera.SetViewUp(0.0, 0.0, 1.0)
    camera.SetViewAngle(28.0)
    cell._ren.ResetCameraClippingRange()
    path = cell._trajectory
    path._getActor().GetProperty().SetColor(1.0, 0.45, 0.0)
    path._getActor().GetProperty().SetOpacity(1.0)
    path._tubeFilter.SetRadius(0.005)
    # One camera gives two cells side by side; each picture is drawn at its own size.
    images = ImageViewer(size=(2 * picture_size[0], picture_size[1]))
    images.setProject(project)
    images.init(offscreen=not onscreen)
    gripper = arm.getEffector()
    for q, opening in frames:
        arm.setPositions(list(q))
        gripper.setPositions([opening])
        cell.render()
        images.render()
    pictures = os.path.join(out, "workspace.png"), os.path.join(out, "images.png")
    cell.screenshot(pictures[0])
    images.screenshot(pictures[1])
    if onscreen:
        print("  (close the 3D window to go on)", flush=True)
        cell.spin()
    cell.stop()
    images.stop()
    return pictures


# --- the demo ------------------------------------------------------------------------------------

def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--output", default=os.path.join(os.path.dirname(HERE), "build", "demo"),
                        help="folder for the project, the data file and the pictures "
                             "(default: build/demo)")
    parser.add_argument("--frames", type=int, default=40, help="frames to drive the arm over")
    parser.add_argument("--size", type=int, nargs=2, default=(1024, 768), metavar=("W", "H"),
                        help="size of the 3D window in pixels (default: 1024 768)")
    parser.add_argument("--no-windows", action="store_true", help="skip the two windows")
    parser.add_argument("--onscreen", action="store_true",
                        help="open the windows on the desktop and wait in the 3D one at the end")
    args = parser.parse_args(argv)
    if not 2 <= args.frames <= 10000:
        parser.error("--frames must be between 2 and 10000")
    if not all(16 <= side <= 8192 for side in args.size):
        parser.error("--size: each side between 16 and 8192 pixels")
    out = os.path.abspath(args.output)
    os.makedirs(out, exist_ok=True)

    print("pelmora demo: a pick-and-place cell, end to end")
    project, rows = build_cell()
    ws = project.workspace()
    say("cell", f"desk, arm with gripper, camera, marker, items {', '.join(list(ws.getItems())[1:])}"
        f" ({rows} rows from items.csv)")
    main_step = programme()
    project.addBehavior(main_step)
    say("programme", f"'{main_step.name()}', {count_steps(main_step)} steps: a pick-and-place "
        "routine repeated three times")

    file = os.path.join(out, "cell" + PM_PROJECT_FILE_EXT)
    project.save(file)
    loaded = Project()
    loaded.load(file)
    same = (contents(loaded) == contents(project)
            and str(loaded.behaviors()["main"]) == str(main_step))
    say("project", f"saved {file} ({os.path.getsize(file) // 1024} kB), loaded it back: "
        + ("the same devices, items and programme" if same else "IT DIFFERS"))

    # From here on the demo works on the loaded project. Obstacles are hidden by default; show
    # those of the items from the table (the tray's follow its mesh and would hide it).
    project = loaded
    ws = project.workspace()
    arm = ws.getRobot("arm")
    for name in ("bin", "feeder"):
        ws.getItem(name).showObstacles(True)
    frames = motion(args.frames)
    path = []
    for q, _ in frames:
        arm.setPositions(list(q))
        path.append(tool_position(arm))
    tray = np.array(ws.getItem("tray").getBasePose().position())
    cloud = np.vstack([part_cloud(tray + [0.06, 0.03, 0.005], seed=1),
                       part_cloud(tray + [-0.05, -0.03, 0.005], radius=0.018, seed=2)])
    colour, depth = camera_pictures()
    system = project.system()
    system._setState(live_state(colour, depth, cloud, path))
    pictures = system.images()
    say("live state", f"colour and depth JPEGs ({pictures[0].shape[1]}x{pictures[0].shape[0]}), "
        f"{len(system.pointcloud())} cloud points, a tool trajectory of {len(path)} points")

    shots = None
    if args.no_windows:
        say("windows", "skipped (--no-windows)")
    else:
        try:
            shots = show(project, arm, frames, out, tuple(args.size),
                         (colour.shape[1], colour.shape[0]), args.onscreen)
            say("windows", f"drove the arm over {len(frames)} frames in both windows "
                + ("on screen" if args.onscreen else "off screen"))
        except RuntimeError as error:
            if "DISPLAY" not in str(error):
                raise
            say("windows", f"skipped: {error} (run under xvfb-run -a for the pictures)")

    data_file = os.path.join(out, "run" + PM_DATA_FILE_EXT)
    recorder = Data()
    recorder._setRecords(record_run([q for q, _ in frames], time.time_ns() // 10**6 * 10**6))
    recorder.save(data_file)
    data = Data()
    data.load(data_file)
    say("data", f"recorded {data_file}, read it back; its four tables:")
    import pandas as pd
    with pd.option_context("display.width", 120, "display.max_columns", 10):
        for title in ("summary", "events", "status", "controller"):
            table = getattr(data, title)()
            shown = table if len(table) <= 6 else table.head(5)
            count = f"{len(table)} row" + ("" if len(table) == 1 else "s")
            more = "" if shown is table else f", the first {len(shown)}"
            print(f"\n{title} ({count}{more})\n{shown.to_string()}")
    print()
    if shots:
        print("Pictures:", *shots, sep="\n  ")
    print("Project and data files in", out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
