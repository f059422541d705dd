"""Times the workspace's snapshot, snapshot load and item table loader next to references.

Run against a build tree:  PYTHONPATH=build/python /usr/bin/python3 bench/bench_workspace.py
References: the snapshot's JSON text through Python's json_format (what a project file adds on top),
the same cell rebuilt by a Python loop over the public classes (the straightforward load), and the
item table read by pandas alone and walked row by row with iterrows, building through the classes.
"""

import contextlib
import io
import os
import shutil
import sys
import tempfile

_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.environ.get("PELMORA_BUILD_DIR", os.path.join(_ROOT, "build")),
                                "python"))

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402
from google.protobuf import json_format  # noqa: E402

from harlix.api import workspace_pb2  # noqa: E402
from pelmora.camera import RealsenseD435i  # noqa: E402
from pelmora.effector import RobotiqGripper2F85  # noqa: E402
from pelmora.fiducial import VisualMarker  # noqa: E402
from pelmora.item import CustomItem, Desk  # noqa: E402
from pelmora.material import Material  # noqa: E402
from pelmora.pose import Pose  # noqa: E402
from pelmora.robot import KinovaGen3Robot7d  # noqa: E402
from pelmora.shape import Box, Capsule, Cylinder, Mesh, Obstacle, Sphere, Surface  # noqa: E402
from pelmora.task import TaskRegion  # noqa: E402
from pelmora.workspace import Workspace  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_python import compare, report  # noqa: E402  (one row format for every benchmark)

CUBE = os.path.join(_ROOT, "tests", "fixtures", "models", "meshes", "cube.stl")


def cell_of_50():
    """A desk, 2 arms with grippers, 2 cameras, 15 markers, 15 custom items, 15 task regions."""
    ws = Workspace()
    ws.addItem(Desk(name="desk"))
    for i in range(2):
        arm = KinovaGen3Robot7d(name=f"arm{i}")
        arm.setEffector(RobotiqGripper2F85())
        arm.setBasePose(Pose([i, 0, 0.8], [0, 0, 0.1 * i]))
        ws.addItem(arm)
        camera = RealsenseD435i(name=f"cam{i}")
        camera.setBasePose(Pose([i, 1, 1.5], [0, 0.5, 0]))
        ws.addItem(camera)
    for i in range(15):
        marker = VisualMarker(f"marker{i}", marker_id=i, size_m=0.05)
        marker.setBasePose(Pose([0.1 * i, 0.5, 0.8], [0, 0, 0]))
        ws.addItem(marker)
        item = CustomItem(name=f"tray{i}")
        item.addTaskRegion(task_region=TaskRegion(name=f"slot{i}"))
        item.setBasePose(Pose([0.1 * i, -0.5, 0.8], [0, 0, 0]))
        ws.addItem(item)
        ws.addItem(TaskRegion(name=f"region{i}", pose=Pose([0.1 * i, 0, 1], [0, 0, 0]),
                              min_position=[-0.1, -0.1, 0], max_position=[0.1, 0.1, 0.2]))
    return ws


def python_load(snapshot):
    """The straightforward load: the model walked in Python, objects built through the classes."""
    ws = Workspace()
    model = snapshot.model
    for key in sorted(model.items):
        wrapper = model.items[key]
        if wrapper.HasField("desk"):
            ws.addItem(item=Desk(name=key))
        else:
            item = CustomItem(name=key)
            item._setModel(model=wrapper.custom_item)
            ws.addItem(item=item)
    for key in sorted(model.robots):
        arm = KinovaGen3Robot7d(name=key)
        arm._setModel(model=model.robots[key].kinova_gen3_robot_7d)
        if model.robots[key].HasField("robotiq_gripper_2f85"):
            arm.setEffector(RobotiqGripper2F85())
        ws.addRobot(robot=arm)
    for key in sorted(model.cameras):
        camera = RealsenseD435i(name=key)
        camera._setModel(model=model.cameras[key].realsense_d435i)
        ws.addCamera(camera=camera)
    for key in sorted(model.fiducials):
        marker = VisualMarker(name=key)
        marker._setModel(model=model.fiducials[key].visual_marker)
        ws.addFiducial(fiducial=marker)
    for key in sorted(model.task_regions):
        region = TaskRegion(name=key)
        region._setModel(model=model.task_regions[key])
        ws.addTaskRegion(task_region=region)
    ws._setState(state=snapshot.state)
    return ws


def bench_snapshot():
    ws = cell_of_50()
    snapshot = ws._getSnapshot()
    text = json_format.MessageToJson(snapshot)
    report("workspace snapshot, 50-object cell", [
        compare("_getSnapshot vs json_format.MessageToJson of it (unlike work: JSON text of a "
                "ready message)", ws._getSnapshot, lambda: json_format.MessageToJson(snapshot)),
        compare("_setSnapshot vs the same load written in Python",
                lambda: Workspace()._setSnapshot(snapshot=snapshot), lambda: python_load(snapshot),
                rounds=9),
        compare("_setSnapshot vs json_format.Parse of its JSON text (unlike work: only parses)",
                lambda: Workspace()._setSnapshot(snapshot=snapshot),
                lambda: json_format.Parse(text, workspace_pb2.WorkspaceSnapshot()), rounds=9),
    ])


HEADER = ("Type,Name,Parent,PosX,PosY,PosZ,RotXX,RotXY,RotXZ,RotYX,RotYY,RotYZ,RotZX,RotZY,RotZZ,"
          "SizeX,SizeY,SizeZ,Radius,Height,Filename,Scale,Red,Green,Blue")


def table_rows(primitives, meshes):
    rows = [HEADER]
    items = max(1, (primitives + meshes) // 50)
    for i in range(items):
        rows.append(f"CustomItem,tray{i},,{i},0,0,1,0,0,0,1,0,0,0,1,,,,,,,,,,")
    kinds = ["Box,,tray{p},0,0,0,1,0,0,0,1,0,0,0,1,0.1,0.1,0.1,,,,,,,",
             "Sphere,,tray{p},0,0,0,1,0,0,0,1,0,0,0,1,,,,0.05,,,,,,",
             "Cylinder,,tray{p},0,0,0,0,-1,0,1,0,0,0,0,1,,,,0.05,0.2,,,,,",
             "Capsule,,tray{p},0,0,0,1,0,0,0,1,0,0,0,1,,,,0.05,0.2,,,,,"]
    for i in range(primitives):
        rows.append(kinds[i % 4].format(p=i % items))
    for i in range(meshes):
        rows.append(f"Mesh,,tray{i % items},0,0,0,1,0,0,0,1,0,0,0,1,,,,,,cad/cube.stl,1,0.5,0.5,0.5")
    return "\n".join(rows) + "\n"


def python_table_load(ws, file, path):
    """The straightforward loader: pandas rows walked with iterrows, built through the classes."""
    table = pd.read_csv(file)
    made = []
    for _, r in table[table["Type"] == "CustomItem"].iterrows():
        item = CustomItem(name=r["Name"])
        pose = Pose(position=[r["PosX"], r["PosY"], r["PosZ"]])
        pose.setRotation(mat=np.array([[r["RotXX"], r["RotXY"], r["RotXZ"]],
                                       [r["RotYX"], r["RotYY"], r["RotYZ"]],
                                       [r["RotZX"], r["RotZY"], r["RotZZ"]]]))
        item.setBasePose(pose=pose)
        ws.addItem(item=item)
        made.append(item)
    for _, r in table[table["Type"] != "CustomItem"].iterrows():
        item = ws.getItem(name=r["Parent"])
        pose = Pose(position=[r["PosX"], r["PosY"], r["PosZ"]])
        pose.setRotation(mat=np.array([[r["RotXX"], r["RotXY"], r["RotXZ"]],
                                       [r["RotYX"], r["RotYY"], r["RotYZ"]],
                                       [r["RotZX"], r["RotZY"], r["RotZZ"]]]))
        kind = r["Type"]
        print(f"Adding {kind} to Item")
        if kind == "Box":
            item.addObstacle(obstacle=Obstacle(primitive=Box(x=r["SizeX"], y=r["SizeY"],
                                                             z=r["SizeZ"]), pose=pose))
        elif kind == "Sphere":
            item.addObstacle(obstacle=Obstacle(primitive=Sphere(radius=r["Radius"]), pose=pose))
        elif kind == "Cylinder":
            item.addObstacle(obstacle=Obstacle(
                primitive=Cylinder(radius=r["Radius"], height=r["Height"]), pose=pose))
        elif kind == "Capsule":
            item.addObstacle(obstacle=Obstacle(
                primitive=Capsule(radius=r["Radius"], height=r["Height"]), pose=pose))
        elif kind == "Mesh":
            name = os.path.join(path, r["Filename"].split("/")[-1].split("\\")[-1])
            item.addSurface(surface=Surface(
                mesh=Mesh(filename=name, scale=r["Scale"]), pose=pose,
                material=Material(base_rgb=[r["Red"], r["Green"], r["Blue"]])))
    for item in made:
        item.showObstacles(show=True)


def bench_item_table():
    folder = tempfile.mkdtemp()
    try:
        shutil.copy(CUBE, os.path.join(folder, "cube.stl"))
        rows = []
        for label, primitives, meshes in (("1000 primitive rows", 1000, 0), ("50 mesh rows", 0, 50)):
            file = os.path.join(folder, f"{primitives}_{meshes}.csv")
            with open(file, "w") as f:
                f.write(table_rows(primitives, meshes))
            with contextlib.redirect_stdout(io.StringIO()):
                rows.append(compare(
                    f"item table, {label} vs iterrows + classes",
                    lambda: Workspace().loadPelmoraTableCsv(filename=file, path=folder),
                    lambda: python_table_load(Workspace(), file, folder), rounds=7))
                rows.append(compare(
                    f"item table, {label} vs pandas.read_csv alone (unlike work: nothing built)",
                    lambda: Workspace().loadPelmoraTableCsv(filename=file, path=folder),
                    lambda: pd.read_csv(file), rounds=7))
        report("item table loader", rows)
    finally:
        shutil.rmtree(folder)


if __name__ == "__main__":
    bench_snapshot()
    bench_item_table()
