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
from pelmora.task import TaskRegion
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


# ---- numbers as json_format reads them, for every kind of numeric field -------------------------

def kinds_schema():
    """A schema with one field of each numeric kind (and a bool, an int and a bool map key), built
    for both readers: (message class, serialised FileDescriptorProto)."""
    from google.protobuf import descriptor_pb2, descriptor_pool, message_factory
    field = descriptor_pb2.FieldDescriptorProto
    f = descriptor_pb2.FileDescriptorProto(name="kinds.proto", package="kinds", syntax="proto3")
    colour = f.enum_type.add(name="Colour")
    for number, name in enumerate(["RED", "GREEN", "BLUE"]):
        colour.value.add(name=name, number=number)
    m = f.message_type.add(name="Kinds")
    for number, (name, kind) in enumerate(KINDS.items(), 1):
        added = m.field.add(name=name, number=number, type=kind, label=field.LABEL_OPTIONAL)
        if kind == field.TYPE_ENUM:
            added.type_name = ".kinds.Colour"
    m.field.add(name="list", number=20, type=field.TYPE_DOUBLE, label=field.LABEL_REPEATED)
    for number, (name, kind) in enumerate((("ints", field.TYPE_INT32), ("flags", field.TYPE_BOOL)), 21):
        entry = m.nested_type.add(name=name.capitalize() + "Entry")
        entry.options.map_entry = True
        entry.field.add(name="key", number=1, type=kind, label=field.LABEL_OPTIONAL)
        entry.field.add(name="value", number=2, type=field.TYPE_INT32, label=field.LABEL_OPTIONAL)
        m.field.add(name=name, number=number, type=field.TYPE_MESSAGE, label=field.LABEL_REPEATED,
                    type_name=".kinds.Kinds." + entry.name)
    pool = descriptor_pool.DescriptorPool()
    pool.Add(f)
    cls = message_factory.MessageFactory(pool).GetPrototype(pool.FindMessageTypeByName("kinds.Kinds"))
    return cls, f.SerializeToString()


def _kinds():
    from google.protobuf.descriptor_pb2 import FieldDescriptorProto as F
    return {"double": F.TYPE_DOUBLE, "float": F.TYPE_FLOAT, "int32": F.TYPE_INT32,
            "int64": F.TYPE_INT64, "uint32": F.TYPE_UINT32, "uint64": F.TYPE_UINT64,
            "sint32": F.TYPE_SINT32, "fixed64": F.TYPE_FIXED64, "enum": F.TYPE_ENUM,
            "bool": F.TYPE_BOOL}


KINDS = _kinds()

# Quoted and bare forms of numbers, each tried in every kind of field above.
NUMBER_FORMS = [
    # hex, binary and octal, C's suffixes, a NUL (which C's strtod stops at)
    '"0x10"', '"0X1p4"', '"0x1.8p1"', '"-0x1"', '"0b1"', '"0o7"', '"1f"', '"1\\u0000"',
    # plain, signed, padded, with underscores, in other scripts
    '"1"', '"+1"', '"-1"', '"-0"', '"-00"', '"01"', '"0"', '" 1"', '"1 "', '"\\t1"', '"1\\n"',
    '"\\u00a01"', '"\\u20001"', '"\\u0085 1"', '"\\u001c1"', '"1_0"', '"0_1"', '"1__0"', '"_1"',
    '"1_"', '"1e1_0"', '"1_.5"', '"\\u0661\\u0662"', '"\\uff11"', '"- 1"', '""', '"-"', '" "',
    # fractions and exponents
    '"1.0"', '"1.5"', '".5"', '"5."', '"+.5"', '"1e3"', '"1E3"', '"1e+3"', '"1e-400"',
    '"4.9e-324"', '"1.5e-45"', '"7e-46"',
    # the float range's edges
    '"3.4028235e38"', '"3.4028235677973366e38"', '"3.402823567797337e38"', '"-3.5e38"',
    '"1.7976931348623157e308"', '"1e400"', '"-1e400"',
    # infinities and not-a-number, spelt every way
    '"Infinity"', '"-Infinity"', '"+Infinity"', '"infinity"', '"inf"', '"+inf"', '"INF"',
    '"\\tInfinity"', '"Infinity\\t"', '"NaN"', '"nan"', '"NAN"', '"-nan"', '"+NaN"',
    # each integer kind's range
    '"2147483647"', '"2147483648"', '"-2147483648"', '"-2147483649"', '"4294967295"',
    '"4294967296"', '"9223372036854775807"', '"9223372036854775808"', '"-9223372036854775808"',
    '"-9223372036854775809"', '"18446744073709551615"', '"18446744073709551616"',
    '"99999999999999999999999999"',
    # enum names, bools as text
    '"RED"', '"BLUE"', '"red"', '"RED "', '"true"', '"True"', '"null"',
    # bare numbers
    '0', '-0', '1', '-1', '1.0', '1e2', '1.5', '1e-1', '4294967296', '2147483647.5',
    '3.4028235e38', '-3.4028235e38', '340282356779733661637539395458142568447',
    '340282356779733661637539395458142568449', '400000000000000000000000000000000000000',
    '18446744073709551616', '1e400', 'true', 'null',
]


def refused_on_purpose(kind, form):
    """Where json_format stores a value other than the one written, the core refuses: an enum
    number cut to 32 bits or to its integer part, true or false taken as a number."""
    if form in ("true", "false"):
        return kind != "bool"
    if kind != "enum":
        return False
    try:
        number = float(form.strip('"').replace("_", ""))
    except ValueError:
        return False
    return math.isfinite(number) and (number != int(number) or not -2**31 <= number < 2**31)


def read_kinds(reader, text):
    """The value the reader stores for the text, or ParseError."""
    try:
        return reader(text)
    except json_format.ParseError:
        return json_format.ParseError
    except (OverflowError, ValueError):  # json_format's own faults on a few enum forms
        return json_format.ParseError


def same_value(a, b):
    if isinstance(a, float) and isinstance(b, float) and math.isnan(a) and math.isnan(b):
        return True
    return a == b and (not isinstance(a, float) or math.copysign(1, a) == math.copysign(1, b))


@pytest.mark.parametrize("kind", list(KINDS))
def test_numbers_read_as_json_format_reads_them(kind):
    cls, schema = kinds_schema()

    def python(text):
        return getattr(json_format.Parse(text, cls()), kind)

    def core(text):
        return getattr(cls.FromString(probe.core_from_json_schema(schema, "kinds.Kinds", text)),
                       kind)

    differ = []
    for form in NUMBER_FORMS:
        text = '{"%s": %s}' % (kind, form)
        expected, got = read_kinds(python, text), read_kinds(core, text)
        if refused_on_purpose(kind, form) and expected is not json_format.ParseError:
            expected = json_format.ParseError
        if not same_value(expected, got):
            differ.append((form, expected, got))
    assert differ == []


@pytest.mark.parametrize("form, values", [
    ('"0x10"', json_format.ParseError), ('"nan"', json_format.ParseError),
    ('" 1e3"', [1000.0]), ('"1_0"', [10.0]), ('"-Infinity"', [-math.inf]),
])
def test_repeated_numbers_read_as_json_format_reads_them(form, values):
    cls, schema = kinds_schema()
    text = '{"list": [0.5, %s]}' % form
    expected = read_kinds(lambda t: list(json_format.Parse(t, cls()).list), text)
    got = read_kinds(lambda t: list(cls.FromString(
        probe.core_from_json_schema(schema, "kinds.Kinds", t)).list), text)
    assert got == expected == (values if values is json_format.ParseError else [0.5] + values)


@pytest.mark.parametrize("value", ['1', '"1"', '{}', 'true', 'null'])
def test_a_list_field_takes_a_list_or_null_only(value):
    # protobuf's own reader took a single number as a one-element list.
    cls, schema = kinds_schema()
    text = '{"list": %s}' % value
    expected = read_kinds(lambda t: list(json_format.Parse(t, cls()).list), text)
    got = read_kinds(lambda t: list(cls.FromString(
        probe.core_from_json_schema(schema, "kinds.Kinds", t)).list), text)
    assert got == expected == ([] if value == "null" else json_format.ParseError)


@pytest.mark.parametrize("field, key", [("ints", key) for key in (
    '"1"', '"+1"', '"01"', '"\\t1"', '"1_0"', '"-0"', '"0x10"', '"1.0"', '" 1"', '"1e3"',
    '"2147483648"', '""')] + [("flags", key) for key in ('"true"', '"false"', '"True"', '"1"', '""')])
def test_map_keys_read_as_json_format_reads_them(field, key):
    cls, schema = kinds_schema()
    text = '{"%s": {%s: 5}}' % (field, key)
    expected = read_kinds(lambda t: dict(getattr(json_format.Parse(t, cls()), field)), text)
    got = read_kinds(lambda t: dict(getattr(cls.FromString(
        probe.core_from_json_schema(schema, "kinds.Kinds", t)), field)), text)
    assert got == expected


def test_value_errors_name_the_field_and_where_it_is():
    text = '{"bodies": [{"surfaces": [{"pose": {"position": {"x": "0x10"}}}]}]}'
    with pytest.raises(json_format.ParseError) as refused:
        probe.core_from_json("harlix.api.Chain", text)
    assert str(refused.value) == (
        "Failed to parse x field: Couldn't parse float: 0x10 at "
        "Chain.bodies[0].surfaces[0].pose.position.x.")
    with pytest.raises(json_format.ParseError, match=r'no field named "colour" at "Chain.bodies\[0\]"'):
        probe.core_from_json("harlix.api.Chain", '{"bodies": [{"colour": 1}]}')
    # Python reads the JSON before the message: a syntax error later in the text comes first.
    with pytest.raises(json_format.ParseError, match="Failed to load JSON: Expecting value"):
        probe.core_from_json("harlix.api.Chain", '{"bodies": [{"colour": 1}], "joints": [}')


TWO_BODIES = ('{"bodies": [{"name": "a"}, {"name": "b"}], '
              '"joints": [{"name": "j", "parent": "a", "child": "b", %s}]}')


@pytest.mark.parametrize("number", ['"0x10"', '"0X1p4"', '"0x1.8p1"'])
def test_project_and_model_files_refuse_hex_numbers_and_keep_what_they_had(tmp_path, number):
    from pelmora.project import Project
    project = Project()
    project.workspace().addTaskRegion(TaskRegion(name="kept"))
    path = tmp_path / "cell.pmp"
    path.write_text('{"workspace": {"state": {"items": {"desk": {"basePose": '
                    '{"position": {"x": %s}}}}}}}' % number)
    with pytest.raises(json_format.ParseError, match="Couldn't parse float: 0"):
        project.load(str(path))
    assert list(project.workspace().getTaskRegions()) == ["kept"]
    chain = _Chain()
    model = tmp_path / "arm.pmo"
    model.write_text(TWO_BODIES % ('"dof": "ROTARY_1DOF", "axis": {"z": %s}' % number))
    with pytest.raises(json_format.ParseError, match="Couldn't parse float: 0"):
        chain.load(str(model))
    assert chain._getModel() == d.Chain()


def test_quoted_numbers_python_reads_load_with_its_values(tmp_path):
    text = TWO_BODIES % '"dof": "1", "axis": {"x": " 1_0.5 ", "y": "-inf", "z": "\\u0661"}'
    model = tmp_path / "arm.pmo"
    model.write_text(text)
    chain = _Chain()
    chain.load(str(model))
    assert chain._getModel() == json_format.Parse(text, d.Chain())
    axis = chain._getModel().joints[0].axis
    assert (axis.x, axis.y, axis.z) == (10.5, -math.inf, 1.0)


def test_a_project_file_too_big_for_the_memory_left_is_refused_before_protobuf(tmp_path):
    # 3.2 million empty items: protobuf's parse took more than the limit leaves and ended the
    # process (an allocation failing in a destructor) instead of raising.
    path = tmp_path / "items.pmp"
    path.write_text('{"workspace": {"model": {"items": {%s}}}}'
                    % ",".join('"i%d": {}' % i for i in range(3_200_000)))
    small = tmp_path / "small.pmp"
    small.write_text('{"workspace": {"model": {"taskRegions": {"bin": {}}}}}')
    child = textwrap.dedent("""\
        import os, resource, sys
        sys.path.insert(0, %r)
        from pelmora.project import Project
        from pelmora.task import TaskRegion
        project = Project()
        project.workspace().addTaskRegion(TaskRegion(name="kept"))
        mapped = int(open("/proc/self/statm").read().split()[0]) * os.sysconf("SC_PAGE_SIZE")
        resource.setrlimit(resource.RLIMIT_AS, (mapped + (400 << 20), resource.RLIM_INFINITY))
        try:
            project.load(sys.argv[1])
        except MemoryError:
            print("refused")
        assert list(project.workspace().getTaskRegions()) == ["kept"]
        project.load(sys.argv[2])
        assert list(project.workspace().getTaskRegions()) == ["bin"]
    """) % PYTHON_TREE
    run = subprocess.run([sys.executable, "-c", child, str(path), str(small)],
                         capture_output=True, text=True, timeout=300)
    assert run.returncode == 0 and run.stdout.strip() == "refused", run.stderr[-2000:]
