"""The harlix.api schema and the message bridge between Python and the core."""

import importlib
import os
import subprocess
import sys

import pytest
from google.protobuf import json_format
from google.protobuf.descriptor import FieldDescriptor

import _toolkit_probe as probe
from conftest import PYTHON_TREE

MODULES = ["math", "material", "shape", "dynamics", "task", "item", "robot", "camera", "fiducial",
           "workspace", "execution", "project", "system", "data", "common"]


def all_message_classes():
    seen = []
    for name in MODULES:
        module = importlib.import_module(f"harlix.api.{name}_pb2")
        stack = list(module.DESCRIPTOR.message_types_by_name.values())
        while stack:
            descriptor = stack.pop(0)
            if descriptor.GetOptions().map_entry:
                continue
            seen.append(descriptor)
            stack.extend(descriptor.nested_types)
    return seen


def fill(msg, depth=0, seed=1):
    """Sets every field (one member per oneof) to a non-default value, a few levels deep."""
    chosen_oneofs = set()
    for field in msg.DESCRIPTOR.fields:
        if field.containing_oneof is not None:
            if field.containing_oneof.name in chosen_oneofs:
                continue
            chosen_oneofs.add(field.containing_oneof.name)
        seed += 1
        if field.message_type is not None and field.message_type.GetOptions().map_entry:
            key_field = field.message_type.fields_by_name["key"]
            value_field = field.message_type.fields_by_name["value"]
            for i in range(2):
                key = f"name {i}" if key_field.type == FieldDescriptor.TYPE_STRING else i + 1
                target = getattr(msg, field.name)
                if value_field.message_type is not None:
                    if depth < 3:
                        fill(target[key], depth + 1, seed + i)
                    else:
                        target[key].SetInParent()
                else:
                    target[key] = scalar(value_field, seed + i)
        elif field.label == FieldDescriptor.LABEL_REPEATED:
            container = getattr(msg, field.name)
            for i in range(2):
                if field.message_type is not None:
                    item = container.add()
                    if depth < 3:
                        fill(item, depth + 1, seed + i)
                else:
                    container.append(scalar(field, seed + i))
        elif field.message_type is not None:
            sub = getattr(msg, field.name)
            sub.SetInParent()
            if depth < 3:
                fill(sub, depth + 1, seed)
        else:
            setattr(msg, field.name, scalar(field, seed))
    return msg


def scalar(field, seed):
    t = field.type
    if t in (FieldDescriptor.TYPE_DOUBLE, FieldDescriptor.TYPE_FLOAT):
        return seed + 0.25
    if t == FieldDescriptor.TYPE_BOOL:
        return True
    if t == FieldDescriptor.TYPE_STRING:
        return f"text {seed} é"
    if t == FieldDescriptor.TYPE_BYTES:
        return bytes([seed % 256, 0, 255])
    if t == FieldDescriptor.TYPE_ENUM:
        values = field.enum_type.values
        return values[seed % len(values)].number
    if t in (FieldDescriptor.TYPE_INT64, FieldDescriptor.TYPE_SINT64, FieldDescriptor.TYPE_SFIXED64):
        return -(2**40) - seed
    return seed


DESCRIPTORS = all_message_classes()


def new(descriptor):
    module = importlib.import_module(
        "harlix.api." + os.path.splitext(os.path.basename(descriptor.file.name))[0] + "_pb2")
    cls = module
    for part in descriptor.full_name[len("harlix.api."):].split("."):
        cls = getattr(cls, part)
    return cls()


def test_schema_has_fifteen_modules_in_one_package():
    assert len(MODULES) == 15
    for name in MODULES:
        module = importlib.import_module(f"harlix.api.{name}_pb2")
        assert module.DESCRIPTOR.package == "harlix.api"
    assert len(DESCRIPTORS) > 60


@pytest.mark.parametrize("descriptor", DESCRIPTORS, ids=lambda d: d.full_name)
def test_every_message_round_trips_through_the_core(descriptor):
    original = fill(new(descriptor))
    # Python -> C++ -> Python by value.
    back = probe.caster_roundtrip(original)
    assert type(back) is type(original) and back == original
    # Wire bytes parsed and written by the core.
    assert new(descriptor).FromString(
        probe.core_from_bytes(descriptor.full_name, original.SerializeToString())) == original
    # C++ JSON read by Python, Python JSON read by C++.
    parsed = json_format.Parse(probe.core_to_json(original), new(descriptor))
    assert parsed == original
    assert probe.core_from_json(descriptor.full_name, json_format.MessageToJson(original)) == original
    # Empty messages too.
    assert probe.caster_roundtrip(new(descriptor)) == new(descriptor)


def test_core_json_prints_maps_in_key_order():
    from harlix.api import workspace_pb2

    model = workspace_pb2.WorkspaceModel()
    names = ["zeta", "alpha", "mid", "beta"]
    field = next(f for f in model.DESCRIPTOR.fields
                 if f.message_type is not None and f.message_type.GetOptions().map_entry)
    for name in names:
        getattr(model, field.name)[name].SetInParent()
    text = probe.core_to_json(model)
    positions = [text.index(f'"{n}"') for n in sorted(names)]
    assert positions == sorted(positions)


def test_bad_json_and_bad_bytes_raise_protobuf_errors():
    from google.protobuf.message import DecodeError

    with pytest.raises(json_format.ParseError):
        probe.core_from_json("harlix.api.Pose3", '{"position": {"x": "not a number"}}')
    with pytest.raises(json_format.ParseError):
        probe.core_from_json("harlix.api.Pose3", "{")
    with pytest.raises(DecodeError):
        probe.core_from_bytes("harlix.api.Pose3", b"\x0a\xff\xff")


IMPORT_ORDER_SCRIPT = """
import sys
first, second, backend = sys.argv[1], sys.argv[2], sys.argv[3]
def load_harlix():
    from harlix.api import math_pb2, shape_pb2, material_pb2, dynamics_pb2, workspace_pb2
    return math_pb2, shape_pb2, material_pb2, dynamics_pb2, workspace_pb2
def load_pelmora():
    import pelmora.pose, pelmora.conversions, pelmora.material, pelmora.property
    return pelmora.conversions, pelmora.material
loaders = {"harlix": load_harlix, "pelmora": load_pelmora}
loaders[first](); loaders[second]()
math_pb2, shape_pb2, material_pb2, dynamics_pb2, workspace_pb2 = load_harlix()
conversions, material = load_pelmora()
# Nest messages of several modules, filled from messages the core made.
surface = shape_pb2.Surface(pose=conversions._pose3ToPb(__import__("pelmora.pose").pose.Pose([1, 2, 3])),
                            material=material.Material()._getModel())
surface.mesh.filename = "m.stl"
body = dynamics_pb2.Body(surfaces=[surface])
assert body.surfaces[0].material.base_rgb.red == 0.8
assert body.surfaces[0].pose.position.z == 3
from google.protobuf.internal import api_implementation
assert api_implementation.Type() == backend, api_implementation.Type()
print("ok")
"""


def run_with_backend(backend, script, *args):
    env = dict(os.environ, PYTHONPATH=PYTHON_TREE, PROTOCOL_BUFFERS_PYTHON_IMPLEMENTATION=backend)
    result = subprocess.run([sys.executable, "-c", script, *args, backend], env=env,
                            capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    return result.stdout


# cpp: the classes backed by the compiled schema; python: the schema without them.
@pytest.mark.parametrize("backend", ["cpp", "python"])
@pytest.mark.parametrize("order", [("harlix", "pelmora"), ("pelmora", "harlix")])
def test_import_order_does_not_matter(order, backend):
    assert run_with_backend(backend, IMPORT_ORDER_SCRIPT, *order).strip() == "ok"


# Everything that reads a script's message in place where the backend allows, else through its
# encoding: the same results either way, also after changes made through Python objects.
READERS_SCRIPT = """
import os, sys, tempfile
from harlix.api import data_pb2, system_pb2
from pelmora.data import Data
from pelmora.system import System

records = data_pb2.DataRecords()
record = records.records.add(description="run", start_timestamp_ns=1, stop_timestamp_ns=9)
event = record.events.add(name="pick", start_timestamp_ns=2, stop_timestamp_ns=5)
event.status.add(code=0, message="ok")
event.status_metadata.add(timestamp_ns=3)
c = record.products.add(timestamp_ns=4).controller
c.robot, c.time_s = "arm", 0.5
c.reference.joint.positions.q.extend([1.5, 2.5])
c.feedback.joint.forces.q.extend([3.5])
data = Data()
data._setRecords(records)
tables = ("summary", "events", "status", "controller")
for table in tables:
    print(getattr(data, table)().to_csv())
event.status[0].message = "changed"
c.feedback.joint.forces.q.append(4.5)
for table in tables:
    print(getattr(data, table)().to_csv())
path = os.path.join(tempfile.mkdtemp(), "run.pmd")
data.save(path)
loaded = Data()
loaded.load(path)
print(loaded._data_records == records, loaded.controller().to_csv())

state = system_pb2.SystemState()
cloud = state.perception.images.add().point_cloud_32
cloud.points.add(x=1, y=2, z=3)
state.planner.trajectory.reference.add().tool.pose.position.x = 7
system = System()
system._setState(state)
print(system.pointcloud(), system.trajectory())
cloud.points.add(x=4, y=5, z=6)
print(system.pointcloud())
"""


def test_every_class_is_compiled_in_the_cpp_backend():
    from google.protobuf.internal import api_implementation
    if api_implementation.Type() != "cpp":
        pytest.skip("the compiled classes serve protobuf's cpp backend only")
    plain = [d.full_name for d in DESCRIPTORS if not probe.compiled_class(new(d))]
    assert plain == []


def test_readers_give_the_same_results_in_every_backend():
    assert run_with_backend("cpp", READERS_SCRIPT) == run_with_backend("python", READERS_SCRIPT)
