"""Live-state images and recorded-data tables next to the usual ways of doing the same.

Run against a build tree:
    PYTHONPATH=build/python /usr/bin/python3 bench/bench_system_data.py
Needs python3-opencv and python3-pil (benchmark only). Rows: operation, ours, reference, ratio
reference/ours (above 1: we are faster).
"""

import io
import os
import sys

_HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, _HERE)

import numpy as np  # noqa: E402

from bench_python import compare, interleaved, report  # noqa: E402  (also puts the build tree on sys.path)


def camera_jpeg(width, height, seed):
    """A camera-like frame: smooth shading, edges and sensor noise, JPEG quality 90, 4:2:0."""
    from PIL import Image
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:height, 0:width].astype(np.float32)
    img = np.stack([120 + 80 * np.sin(x / 37.0), 100 + 60 * np.cos(y / 23.0),
                    (x + y) * 255.0 / (width + height)], axis=-1)
    img[(x // 64 + y // 64) % 2 == 0] *= 0.6
    img += rng.normal(0, 6, img.shape)
    out = io.BytesIO()
    Image.fromarray(np.clip(img, 0, 255).astype(np.uint8)).save(out, "JPEG", quality=90)
    return out.getvalue()


def bench_images():
    import cv2
    from PIL import Image

    from harlix.api import system_pb2
    from pelmora.system import System

    rows = []
    for width, height in ((640, 480), (1280, 720)):
        # Two live states with two camera frames each, alternating: every call sees new images.
        states = []
        for seeds in ((1, 2), (3, 4)):
            state = system_pb2.SystemState()
            for seed in seeds:
                state.perception.images.add().image_color_bgr8.jpeg_data = camera_jpeg(
                    width, height, seed)
            states.append(state)
        system = System()

        def ours(state):
            system._setState(state)
            return system.images()

        # Without us: the JPEG bytes read from the same message, decoded to RGB arrays.
        def opencv_rgb(state):
            return [cv2.cvtColor(cv2.imdecode(np.frombuffer(image.image_color_bgr8.jpeg_data,
                                                            np.uint8), cv2.IMREAD_COLOR),
                                 cv2.COLOR_BGR2RGB) for image in state.perception.images]

        def pillow_rgb(state):
            return [np.asarray(Image.open(io.BytesIO(image.image_color_bgr8.jpeg_data))
                               .convert("RGB")) for image in state.perception.images]

        t_ours, t_cv, t_pil = interleaved(ours, opencv_rgb, pillow_rgb, inputs=states)
        name = f"images() 2x{width}x{height}"
        rows.append((f"{name} vs OpenCV imdecode + cvtColor to RGB", t_ours, t_cv))
        rows.append((f"{name} vs Pillow to RGB", t_ours, t_pil))
    report("live-state images, a new state every call (reference: OpenCV 4.6 and Pillow "
           "decoding the same message's JPEG bytes)", rows)


def controller_records(rows, seed=0):
    from harlix.api import data_pb2
    records = data_pb2.DataRecords()
    per_sample = 42  # seven joints, six vectors
    samples = rows // per_sample
    rng = np.random.default_rng(seed)
    for r in range(4):
        record = records.records.add(start_timestamp_ns=r, stop_timestamp_ns=r + 1)
        for s in range(samples // 4):
            p = record.products.add(timestamp_ns=1_700_000_000_000_000_000 + s * 1_000_000)
            c = p.controller
            c.robot, c.time_s = "kinova", s * 0.001
            for part, names in ((c.reference.joint, ("positions", "velocities", "accelerations")),
                                (c.feedback.joint, ("positions", "velocities", "forces"))):
                for n in names:
                    getattr(part, n).q.extend(rng.random(7))
    return records


CONTROLLER_PARTS = (("reference", ("positions", "velocities", "accelerations")),
                    ("feedback", ("positions", "velocities", "forces")))


def controller_from_dicts(records):
    """The plain script: one dict per value, one DataFrame, one vectorised time stamp conversion."""
    import pandas as pd

    out = []
    append = out.append
    for n, record in enumerate(records.records):
        for p in record.products:
            if p.WhichOneof("type") != "controller":
                continue
            c = p.controller
            stamp, robot, time_s = p.timestamp_ns, c.robot, c.time_s
            for signal, names in CONTROLLER_PARTS:
                joint = getattr(c, signal).joint
                for variable in names:
                    for i, value in enumerate(getattr(joint, variable).q):
                        append({"timestamp": stamp, "record_set": n, "robot": robot,
                                "time_s": time_s, "value": value, "axis": f"joint_{i}",
                                "variable": variable, "signal": signal})
    frame = pd.DataFrame(out)
    frame["timestamp"] = pd.to_datetime(frame["timestamp"], utc=True, unit="ns")
    return frame


def controller_from_message_columns(records):
    """numpy columns gathered from the message in Python, one vector at a time."""
    import pandas as pd

    stamps, sets, robots, times, values, axes, variables, signals = ([] for _ in range(8))
    for n, r in enumerate(records.records):
        for p in r.products:
            if p.WhichOneof("type") != "controller":
                continue
            s = p.controller
            for signal, names in CONTROLLER_PARTS:
                holder = getattr(s, signal).joint
                for variable in names:
                    q = np.array(getattr(holder, variable).q, dtype=np.float64)
                    k = len(q)
                    values.append(q)
                    stamps.append(np.full(k, p.timestamp_ns, np.int64))
                    sets.append(np.full(k, n, np.int64))
                    times.append(np.full(k, s.time_s))
                    robots.append(np.full(k, s.robot, dtype=object))
                    axes.append(np.arange(k))
                    variables.append(np.full(k, variable, dtype=object))
                    signals.append(np.full(k, signal, dtype=object))
    labels = np.array([f"joint_{i}" for i in range(64)], dtype=object)
    return pd.DataFrame({
        "timestamp": pd.to_datetime(np.concatenate(stamps), utc=True, unit="ns"),
        "record_set": np.concatenate(sets), "robot": np.concatenate(robots),
        "time_s": np.concatenate(times), "value": np.concatenate(values),
        "axis": labels[np.concatenate(axes)], "variable": np.concatenate(variables),
        "signal": np.concatenate(signals)}, copy=False)


def bench_controller():
    import pandas as pd

    from pelmora.data import Data

    rows_out = []
    for rows in (100_000, 1_000_000):
        # Two different recordings, alternating: no call meets the message of the call before.
        inputs = [controller_records(rows, seed) for seed in (0, 1)]
        data = Data()

        def ours(records):
            data._setRecords(records)
            return data.controller()

        ours_frame = ours(inputs[0])
        assert controller_from_dicts(inputs[0]).equals(ours_frame)
        assert controller_from_message_columns(inputs[0]).equals(ours_frame)

        # The same columns already in numpy: only the frame (and the time stamp conversion) is
        # built. It does less than ours (nothing is read from a message): a floor, not a peer.
        ready = []
        for records in inputs:
            frame = ours(records)
            ready.append(({name: frame[name].to_numpy() for name in frame.columns},
                          frame["timestamp"].dt.tz_localize(None).to_numpy().view(np.int64)))
        by_message = {id(records): columns for records, columns in zip(inputs, ready)}

        def from_numpy(records):
            columns, stamp_ns = by_message[id(records)]
            cols = dict(columns)
            cols["timestamp"] = pd.to_datetime(stamp_ns, utc=True, unit="ns")
            return pd.DataFrame(cols, copy=False)

        assert from_numpy(inputs[0]).equals(ours_frame)
        t_ours, t_dicts, t_columns, t_ready = interleaved(
            ours, controller_from_dicts, controller_from_message_columns, from_numpy,
            inputs=inputs, rounds=5 if rows > 100_000 else 11, budget=60.0)
        name = f"controller() {len(ours_frame) // 1000}k rows"
        rows_out.append((f"{name} vs list of dicts", t_ours, t_dicts))
        rows_out.append((f"{name} vs numpy cols from msg", t_ours, t_columns))
        rows_out.append((f"{name} vs ready numpy cols (unlike work: nothing read from a message)",
                         t_ours, t_ready))
    report("controller table from a script-built message, a new message every call (reference: a "
           "plain script, pd.DataFrame(list of dicts) + one vectorised to_datetime; numpy columns "
           "gathered from the message in Python; a frame from columns already in numpy)", rows_out)


def ready_columns(frame):
    """(columns already in numpy, time stamps as int64 ns) of frame, for from_ready_columns."""
    columns = {name: frame[name].to_numpy() for name in frame.columns}
    stamps = {name: frame[name].dt.tz_localize(None).to_numpy().view(np.int64)
              for name in frame.columns if str(frame[name].dtype).startswith("datetime")}
    return columns, stamps


def from_ready_columns(prepared):
    import pandas as pd
    columns, stamps = prepared
    cols = dict(columns)
    for name, ns in stamps.items():
        cols[name] = pd.to_datetime(ns, utc=True, unit="ns")
    return pd.DataFrame(cols, copy=False)


def recording_with_events(seed):
    records = controller_records(1_000_000, seed)
    for r in records.records:
        for k in range(100):
            e = r.events.add(name=f"event {k}", start_timestamp_ns=k + seed,
                             stop_timestamp_ns=k + 5)
            e.status.add(code=0, message="ok")
            e.status_metadata.add(timestamp_ns=k)
    return records


def bench_data_file():
    import tempfile

    from harlix.api import data_pb2
    from pelmora.data import Data

    # Two different files (and holders), alternating: no call meets the content of the call before.
    folder = tempfile.mkdtemp()
    paths, holders = [], []
    for seed in (0, 1):
        path = os.path.join(folder, f"run{seed}.pmd")
        writer = Data()
        writer._setRecords(recording_with_events(seed))
        writer.save(path)
        paths.append(path)
        holders.append(Data())
        holders[-1].load(path)
    loading = Data()

    def read_and_parse(path):
        with open(path, "rb") as f:
            return data_pb2.DataRecords.FromString(f.read())

    rows = [compare("Data.load 1M rows vs read + data_pb2 parse", loading.load, read_and_parse,
                    inputs=paths, rounds=7)]
    for table in ("summary", "events", "status"):
        prepared = {id(data): ready_columns(getattr(data, table)()) for data in holders}
        assert all(from_ready_columns(prepared[id(d)]).equals(getattr(d, table)()) for d in holders)
        rows.append(compare(f"{table}() of a 1M-row file vs ready numpy cols (unlike work: "
                            "a floor, nothing read from the file's content)",
                            lambda data, table=table: getattr(data, table)(),
                            lambda data: from_ready_columns(prepared[id(data)]), inputs=holders))
    report(f"data file of 1M controller rows and 400 events, {os.path.getsize(paths[0])} bytes "
           "(reference: the file read and parsed by data_pb2, whose compiled class is the core's "
           "parse; a frame from columns already in numpy; goals: load <= 2x the parse, each "
           "table <= 5 ms)", rows)


def dynamic_classes(*modules):
    """The same schema as dynamic messages (protobuf's cpp backend without compiled classes, as
    harlix.api was before): a pool of its own, so nothing clashes with the compiled classes."""
    from google.protobuf import descriptor_pb2, descriptor_pool, message_factory
    pool = descriptor_pool.DescriptorPool()
    for module in modules:
        proto = descriptor_pb2.FileDescriptorProto()
        module.DESCRIPTOR.CopyToProto(proto)
        pool.Add(proto)
    factory = message_factory.MessageFactory(pool)
    return lambda name: factory.GetPrototype(pool.FindMessageTypeByName("harlix.api." + name))


def bench_message_classes():
    from harlix.api import common_pb2, data_pb2, math_pb2, system_pb2
    dynamic = dynamic_classes(math_pb2, common_pb2, system_pb2, data_pb2)
    clouds = [np.random.default_rng(seed).random((10_000, 3)).tolist() for seed in (0, 1)]

    def fill_cloud(state_class):
        def fill(points):
            state = state_class()
            cloud = state.perception.images.add().point_cloud_32
            for x, y, z in points:
                cloud.points.add(x=x, y=y, z=z)
            return state
        return fill

    def fill_samples(records_class):
        def fill(points):
            record = records_class().records.add()
            for s in range(1000):
                c = record.products.add(timestamp_ns=s).controller
                c.robot, c.time_s = "kinova", s * 0.001
                c.reference.joint.positions.q.extend(points[s])
                c.feedback.joint.positions.q.extend(points[s])
        return fill

    assert (fill_cloud(system_pb2.SystemState)(clouds[0]).SerializeToString() ==
            fill_cloud(dynamic("SystemState"))(clouds[0]).SerializeToString())
    big = []
    for seed in (2, 3):
        state = system_pb2.SystemState()
        cloud = state.perception.images.add().point_cloud_32
        for x, y, z in np.random.default_rng(seed).random((300_000, 3)).tolist():
            cloud.points.add(x=x, y=y, z=z)
        big.append((state, dynamic("SystemState").FromString(state.SerializeToString())))
    rows = [
        compare("fill a 10k-point cloud, point by point", fill_cloud(system_pb2.SystemState),
                fill_cloud(dynamic("SystemState")), inputs=clouds),
        compare("fill 1k controller samples", fill_samples(data_pb2.DataRecords),
                fill_samples(dynamic("DataRecords")), inputs=clouds),
        compare("SerializeToString, 300k-point cloud", lambda pair: pair[0].SerializeToString(),
                lambda pair: pair[1].SerializeToString(), inputs=big),
    ]
    report("harlix.api classes backed by the compiled schema (reference: the same schema as "
           "dynamic messages, as before; ratio below 1: the compiled classes are slower)", rows)


def typical_cell_project():
    """An arm with its gripper, a camera, a desk, a tray with a shape and a region, two task
    regions, and ten pick routines."""
    from pelmora.behavior import (CloseGripper, GotoJointPositions, GotoTaskRegion, OpenGripper,
                                  RepeatRoutine, SequenceRoutine)
    from pelmora.camera import RealsenseD435i
    from pelmora.effector import RobotiqGripper2F85
    from pelmora.item import CustomItem, Desk
    from pelmora.pose import Pose
    from pelmora.project import Project
    from pelmora.robot import KinovaGen3Robot7d
    from pelmora.shape import Box, Obstacle
    from pelmora.task import TaskRegion

    project = Project()
    ws = project.workspace()
    arm = KinovaGen3Robot7d(name="arm")
    arm.setEffector(RobotiqGripper2F85())
    arm.setPositions([0.1, -0.4, 0.0, 1.2, 0.0, 0.9, 1.57])
    ws.addItem(arm)
    ws.addItem(Desk(name="desk"))
    tray = CustomItem(name="tray")
    tray.addObstacle(obstacle=Obstacle(primitive=Box(x=0.2, y=0.1, z=0.05),
                                       pose=Pose([0, 0, 0.025], [0, 0, 0])))
    tray.addTaskRegion(task_region=TaskRegion(name="slot", pose=Pose([0, 0, 0.1], [0, 0, 0])))
    ws.addItem(tray)
    camera = RealsenseD435i(name="camera")
    camera.setBasePose(Pose([0.0, 1.0, 1.6], [0.3, 0.0, 0.0]))
    ws.addItem(camera)
    for i in range(2):
        ws.addItem(TaskRegion(name=f"region {i}", pose=Pose([0.6, 0.3 * i, 0.9], [0, 0, 0])))
    for i in range(10):
        pick = SequenceRoutine(f"pick {i}")
        pick.addBehavior(GotoTaskRegion("approach", "arm", "desk", f"region {i % 2}", [0.1, 0.2],
                                        [0.3, 0.4]))
        pick.addBehavior(CloseGripper("grip", "arm", "cube", [0.01]))
        pick.addBehavior(GotoJointPositions("lift", "arm", [0.1] * 7, [1.0] * 7, [2.0] * 7))
        pick.addBehavior(OpenGripper("release", "arm", [0.04]))
        loop = RepeatRoutine(f"loop {i}", 3)
        loop.setBehavior(pick)
        project.addBehavior(loop)
    return project


def bench_project():
    import tempfile

    from google.protobuf import json_format

    from harlix.api import project_pb2

    project = typical_cell_project()
    folders = [("disk", tempfile.mkdtemp())]
    if os.path.isdir("/dev/shm"):
        folders.append(("tmpfs", tempfile.mkdtemp(dir="/dev/shm")))
    rows = []
    for where, folder in folders:
        path = os.path.join(folder, "cell.pmp")
        ref_path = os.path.join(folder, "ref.pmp")

        # The same snapshot with Python's JSON printer and the durability of our save:
        # temporary file, fsync, rename.
        def python_save():
            text = json_format.MessageToJson(project._getSnapshot())
            temp = ref_path + ".tmp"
            with open(temp, "w", encoding="utf-8") as f:
                f.write(text)
                f.flush()
                os.fsync(f.fileno())
            os.replace(temp, ref_path)

        # The same parse with Python's parser, then the same rebuild.
        def python_load():
            with open(ref_path, encoding="utf-8") as f:
                project._setSnapshot(json_format.Parse(f.read(), project_pb2.ProjectSnapshot()))

        project.save(path)
        python_save()
        # The arm moves between saves, so every save writes a changed cell.
        arm = project.workspace().getRobot("arm")
        moves = [[0.1, -0.4, 0.0, 1.2, 0.0, 0.9, 1.57], [0.2, -0.3, 0.1, 1.1, 0.1, 0.8, 1.5]]

        def ours_save(q):
            arm.setPositions(q)
            project.save(path)

        def ref_save(q):
            arm.setPositions(q)
            python_save()

        rows.append(compare(f"Project.save, typical cell, {where}", ours_save, ref_save,
                            inputs=moves))
        rows.append(compare(f"Project.load, typical cell, {where}", lambda: project.load(path),
                            python_load))
    report(f"project file of a typical cell, {os.path.getsize(path)} bytes (reference: the same "
           f"snapshot and rebuild through Python's json_format, temporary file, fsync, rename)", rows)


SECTIONS = [bench_images, bench_controller, bench_data_file, bench_message_classes, bench_project]

if __name__ == "__main__":
    for section in SECTIONS:
        section()
