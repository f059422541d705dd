"""Model files written by the core are the very text Python's json_format writes."""

import json
import math
import os
import random
import struct
import subprocess
import sys
import textwrap

import pytest
from google.protobuf import json_format

import _toolkit_probe as probe
from conftest import PYTHON_TREE
from harlix.api import dynamics_pb2 as d
from harlix.api import execution_pb2, math_pb2
from pelmora.constants import RESOURCE_PATH
from pelmora.dynamics import _Chain
from test_messages import DESCRIPTORS, fill, new


def python_text(message):
    """json_format.MessageToJson with map entries in sorted key order (the core's choice)."""
    def sort_maps(descriptor, js):
        for field in descriptor.fields:
            if field.json_name not in js or field.message_type is None:
                continue
            value = js[field.json_name]
            if field.message_type.GetOptions().map_entry:
                value = js[field.json_name] = dict(sorted(value.items()))
                inner = field.message_type.fields_by_name["value"].message_type
                if inner is not None:
                    for item in value.values():
                        sort_maps(inner, item)
            elif field.label == field.LABEL_REPEATED:
                for item in value:
                    sort_maps(field.message_type, item)
            else:
                sort_maps(field.message_type, value)
        return js

    # MessageToJson is json.dumps(MessageToDict(message), indent=2).
    return json.dumps(sort_maps(message.DESCRIPTOR, json_format.MessageToDict(message)), indent=2)


@pytest.mark.parametrize("descriptor", DESCRIPTORS, ids=lambda d: d.full_name)
def test_every_message_prints_as_python_prints_it(descriptor):
    for message in (fill(new(descriptor)), new(descriptor)):
        assert probe.core_to_json(message) == python_text(message)


def resource_models():
    for root, _, files in os.walk(RESOURCE_PATH):
        for name in sorted(files):
            if name.endswith(".pmo"):
                yield os.path.relpath(os.path.join(root, name), RESOURCE_PATH)


@pytest.mark.parametrize("model", sorted(resource_models()))
def test_resource_model_saved_by_the_core_is_python_text(tmp_path, model):
    path = os.path.join(RESOURCE_PATH, model)
    with open(path, encoding="utf-8") as f:
        message = json_format.Parse(f.read(), d.Chain())
    chain = _Chain(mesh_file_path=RESOURCE_PATH)
    chain.load(path)
    out = str(tmp_path / "model.pmo")
    chain.save(out)
    with open(out, encoding="utf-8") as f:
        assert f.read() == json_format.MessageToJson(message)


SPECIAL = [0.0, -0.0, 1.0, -1.0, 0.1, 1e-5, 1e-4, 123456.789, 1e16, 1e15, 1234567890123456.0,
           1.2345678901234567e16, 5e-324, 2.2250738585072014e-308, 1.7976931348623157e308,
           8.715853116765903, 0.30000000000000004, 100.0, 1e22, 1e-7, -2.5e-300]


def random_double(rng):
    while True:
        value = struct.unpack("<d", rng.getrandbits(64).to_bytes(8, "little"))[0]
        if math.isfinite(value):
            return value


def random_text(rng):
    points = [rng.choice([rng.randrange(0, 0x80), rng.randrange(0x80, 0xD800),
                          rng.randrange(0xE000, 0x110000), 0x7F, 0x22, 0x5C])
              for _ in range(rng.randrange(0, 12))]
    return "".join(map(chr, points))


def random_chain(rng):
    chain = d.Chain()
    for i in range(rng.randrange(1, 4)):
        body = chain.bodies.add(name=random_text(rng))
        surface = body.surfaces.add()
        surface.mesh.filename = random_text(rng)
        surface.mesh.scale = rng.choice(SPECIAL + [random_double(rng), float(rng.randrange(-9, 9))])
        for target in (surface.pose.position, surface.pose.orientation):
            target.x = rng.choice(SPECIAL)
            target.y = random_double(rng)
            target.z = rng.uniform(-10, 10)
    joint = chain.joints.add(name=random_text(rng), dof=rng.choice([0, 1, 2, 3, 77]))
    joint.axis.x = rng.choice(SPECIAL)
    return chain


def test_random_messages_print_as_python_prints_them():
    rng = random.Random(1234)
    for _ in range(400):
        message = random_chain(rng)
        text = probe.core_to_json(message)
        assert text == json_format.MessageToJson(message)
        # Both parsers give back every bit (negative zero included).
        again = probe.core_from_json("harlix.api.Chain", text)
        assert again.SerializeToString() == message.SerializeToString()
        assert json_format.Parse(text, d.Chain()).SerializeToString() == message.SerializeToString()


def test_negative_zero_survives_a_model_file(tmp_path):
    message = d.Chain(bodies=[d.Body(name="b")])
    message.bodies[0].surfaces.add().pose.position.x = -0.0
    chain = _Chain()
    chain._setModel(message)
    path = str(tmp_path / "m.pmo")
    chain.save(path)
    with open(path, encoding="utf-8") as f:
        text = f.read()
    assert '"x": -0.0' in text
    for parsed in (json_format.Parse(text, d.Chain()),):
        assert math.copysign(1.0, parsed.bodies[0].surfaces[0].pose.position.x) == -1.0
    loaded = _Chain()
    loaded.load(path)
    x = loaded._getModel().bodies[0].surfaces[0].pose.position.x
    assert x == 0.0 and math.copysign(1.0, x) == -1.0


@pytest.mark.parametrize("value, text", [
    (1.0, "1.0"), (-0.0, "-0.0"), (8.715853116765903, "8.715853116765903"), (1e-05, "1e-05"),
    (0.0001, "0.0001"), (1e16, "1e+16"), (1234567890123456.0, "1234567890123456.0"),
    (float("inf"), '"Infinity"'), (float("-inf"), '"-Infinity"'), (float("nan"), '"NaN"'),
])
def test_double_layout(value, text):
    assert probe.core_to_json(math_pb2.Vector3(x=value)) == '{\n  "x": %s\n}' % text


# ---- the strict front: what Python's json_format.Parse refuses, the core refuses too ----------

GOTO = '{"name": "home", "gotoJointPositions": {"positions": {"q": %s}}}'


@pytest.mark.parametrize("text", [
    # Accepted by both, with the same message.
    GOTO % "[0.1, -2, 3e-1, 4E+1, -0.0, 0, 1.5e300]",
    GOTO % "[]",
    ' \t\r\n{"name": "\\u0068\\/\\"\\\\\\b\\f\\n\\r\\t\\ud83d\\ude00\u00e9"} \n',
    '{"name": "a", "sequenceRoutine": {"behaviors": [{"name": "b"}, {"name": "c"}]}}',
    '{}',
    # Refused by both.
    GOTO % "[1, 2,]",
    '{"name": "a",}',
    "{'name': 'a'}",
    '{"name": \'a\'}',
    GOTO % "[1.]",
    GOTO % "[.5]",
    GOTO % "[01]",
    GOTO % "[-]",
    GOTO % "[1e]",
    GOTO % "[null, 1]",
    GOTO % "[1, null]",
    GOTO % "[[1, 2], 3]",
    GOTO % "[[]]",
    '{"sequenceRoutine": {"behaviors": [null]}}',
    '{"name": "a"} x',
    '{"name": "a"}{}',
    '\ufeff{"name": "a"}',
    '{"name": "a\x01"}',
    '{"name": "a\\x"}',
    '{"name": "\\u12"}',
    '{"name": "a}',
    '{"name" "a"}',
    '{"name": "a" "b"}',
    '{"name": tru}',
    '{"name": "a", "name": "b"}',
    '{"name": "a", "n\\u0061me": "b"}',
    '{"sequenceRoutine": {"behaviors": [{"name": "x", "name": "y"}]}, "name": "z", "name": "w"}',
    '',
    '   ',
    '[',
    '{"name": ',
])
def test_core_reads_json_exactly_as_python_does(text):
    try:
        expected = json_format.Parse(text, execution_pb2.Behavior()).SerializeToString()
    except json_format.ParseError as e:
        expected = e
    if isinstance(expected, Exception):
        with pytest.raises(json_format.ParseError) as refused:
            probe.core_from_json("harlix.api.Behavior", text)
        # Syntax errors and repeated names say what Python says, at the same place.
        if str(expected).startswith("Failed to load JSON"):
            assert str(refused.value) == str(expected)
    else:
        parsed = probe.core_from_json("harlix.api.Behavior", text)
        assert parsed.SerializeToString() == expected


def test_nesting_deeper_than_the_parser_takes_is_refused_at_once():
    def sequences(depth):  # 2 * depth + 1 objects
        text = '{"name": "x"}'
        for _ in range(depth):
            text = '{"sequenceRoutine": {"behaviors": [%s]}}' % text
        return text
    assert len(probe.core_from_json("harlix.api.Behavior", sequences(49)).sequence_routine.behaviors) == 1
    for text in (sequences(50), '{"a": ' * 101, '[{"a": ' * 101):
        with pytest.raises(json_format.ParseError, match="nested more than 100 deep"):
            probe.core_from_json("harlix.api.Behavior", text)


SHAPES = {
    "open braces": lambda n: b"{" * n,
    "nested members": lambda n: b'{"a": ' * (n // 6),
    "nested arrays of objects": lambda n: b'[{"a": ' * (n // 7),
    "many members": lambda n: b"{" + b",".join(b'"k%d": 0' % i for i in range(n // 12)) + b"}",
}


@pytest.mark.parametrize("shape", list(SHAPES))
def test_refusing_a_large_file_needs_memory_in_proportion(shape, tmp_path):
    path = tmp_path / "big.pmp"
    path.write_bytes(SHAPES[shape](32 << 20))
    # The address space the load may add: the text itself a few times over. Reading the text
    # and the open objects' member names fit; a structure per open brace did not.
    child = textwrap.dedent("""\
        import os, resource, sys
        sys.path.insert(0, %r)
        from google.protobuf import json_format
        from pelmora.project import Project
        project = Project()
        mapped = int(open("/proc/self/statm").read().split()[0]) * os.sysconf("SC_PAGE_SIZE")
        resource.setrlimit(resource.RLIMIT_AS, (mapped + 6 * (32 << 20), resource.RLIM_INFINITY))
        try:
            project.load(sys.argv[1])
        except json_format.ParseError:
            print("refused")
    """) % PYTHON_TREE
    run = subprocess.run([sys.executable, "-c", child, str(path)], capture_output=True,
                         text=True, timeout=300)
    assert run.returncode == 0 and run.stdout.strip() == "refused", run.stderr
