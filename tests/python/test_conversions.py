"""Unit conversions and the value messages."""

import math

import numpy as np
import pytest

from harlix.api import material_pb2, math_pb2
from pelmora import conversions as c
from pelmora.pose import Pose


@pytest.mark.parametrize("u", [[1.5, -2, 3], (1.5, -2, 3), np.array([1.5, -2, 3])])
def test_vector3_from_any_sequence(u):
    m = c._vector3ToPb(u)
    assert isinstance(m, math_pb2.Vector3)
    assert m == math_pb2.Vector3(x=1.5, y=-2, z=3)
    out = c._pbToVector3(m)
    assert out.dtype == np.float64 and out.tolist() == [1.5, -2.0, 3.0]


@pytest.mark.parametrize("fn, n", [(c._vector3ToPb, 3), (c._colorRgbToPb, 3), (c._spatial3ToPb, 6)])
def test_writers_assert_exact_length(fn, n):
    for size in (n - 1, n + 1):
        with pytest.raises(AssertionError) as info:
            fn(list(range(size)))
        assert info.value.args == ()
    with pytest.raises(TypeError):
        fn(5)
    with pytest.raises(TypeError):
        fn(["a"] * n)


def test_spatial3_order():
    m = c._spatial3ToPb([1, 2, 3, 4, 5, 6])
    assert (m.linear.x, m.linear.y, m.linear.z) == (1, 2, 3)
    assert (m.angular.x, m.angular.y, m.angular.z) == (4, 5, 6)
    assert c._pbToSpatial3(m).tolist() == [1.0, 2.0, 3.0, 4.0, 5.0, 6.0]


def test_colour():
    m = c._colorRgbToPb([1, 1, 1])
    assert isinstance(m, material_pb2.ColorRgb)
    assert (m.red, m.green, m.blue) == (1.0, 1.0, 1.0)
    assert c._pbToColorRgb(material_pb2.ColorRgb(red=0.2, blue=0.5)).tolist() == [0.2, 0.0, 0.5]


@pytest.mark.parametrize("values", [[], [0.5], [0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7], np.arange(4)])
def test_vectorx_round_trip(values):
    m = c._vectorxToPb(values)
    assert isinstance(m, math_pb2.VectorX)
    assert list(m.q) == list(np.asarray(values, dtype=float))
    back = c._pbToVectorX(m)
    assert back.dtype == np.float64 and back.tolist() == list(m.q)


@pytest.mark.parametrize("bad", [0.5, [[1, 2], [3, 4]], ["a", "b"]])
def test_vectorx_refuses_what_a_message_cannot_hold(bad):
    with pytest.raises(TypeError):
        c._vectorxToPb(bad)


def test_pose_round_trip_and_identity():
    assert c._pbToPose3(math_pb2.Pose3()).position().tolist() == [0, 0, 0]
    assert c._pbToPose3(math_pb2.Pose3()).orientation().tolist() == [0, 0, 0]
    assert c._pose3ToPb(Pose()) == math_pb2.Pose3(position=math_pb2.Vector3(),
                                                 orientation=math_pb2.Vector3())
    p = Pose([0.1, -2, 3e-5], [0.3, 0.2, -1.0])
    back = c._pbToPose3(c._pose3ToPb(p))
    assert back.position().tolist() == p.position().tolist()
    assert back.orientation().tolist() == p.orientation().tolist()


def test_pose_writer_accepts_duck_typed_pose():
    class Like:
        def position(self):
            return [1, 2, 3]

        def orientation(self):
            return (0, 0, 1)

    m = c._pose3ToPb(Like())
    assert m.position.z == 3 and m.orientation.z == 1


def test_results_share_nothing_with_inputs():
    m = math_pb2.Vector3(x=1, y=2, z=3)
    arr = c._pbToVector3(m)
    arr[0] = 100
    assert m.x == 1
    values = [1.0, 2.0, 3.0]
    m2 = c._vector3ToPb(values)
    values[0] = 9.0
    assert m2.x == 1.0


def test_readers_are_duck_typed():
    with pytest.raises(AttributeError):
        c._pbToVector3(object())


@pytest.mark.parametrize("fn, u, expected", [
    (c.in2m, 39.3701, 1.0),
    (c.m2in, [1, 2], [39.3701, 78.7402]),
    (c.in2m, [0, 39.3701], [0.0, 1.0]),
    (c.rad2deg, math.pi, 180.0),
    (c.deg2rad, [180, 90], [math.pi, math.pi / 2]),
])
def test_units(fn, u, expected):
    got = fn(u)
    np.testing.assert_allclose(got, expected)
    assert np.ndim(got) == np.ndim(expected)
    assert np.asarray(got).dtype == np.float64


def test_inches_constant_and_argument_name():
    assert c._INCHES_PER_M == 39.3701
    assert c.in2m(u=39.3701) == 1.0
    with pytest.raises(TypeError):
        c._vector3ToPb()
    with pytest.raises(TypeError):
        c._vector3ToPb([1, 2, 3], [4, 5, 6])


def test_module_binds_the_names_its_functions_use():
    import numpy.typing
    from harlix.api import material_pb2 as material, math_pb2 as math_messages

    assert (c.np, c.math_pb2, c.material_pb2, c.Pose, c.ArrayLike) == (
        np, math_messages, material, Pose, numpy.typing.ArrayLike)


class ScriptPose(Pose):
    pass


@pytest.mark.parametrize("name, value, call, check", [
    ("Pose", ScriptPose, lambda: c._pbToPose3(math_pb2.Pose3()),
     lambda got: type(got) is ScriptPose),
    ("_INCHES_PER_M", 100.0, lambda: c.in2m(50), lambda got: got == 0.5),
    ("_INCHES_PER_M", 100, lambda: c.m2in([1, 2]), lambda got: got.tolist() == [100, 200]),
    ("_pbToVector3", lambda u: np.array([u.z, u.y, u.x]),
     lambda: c._pbToSpatial3(math_pb2.Spatial3(linear=math_pb2.Vector3(x=1))),
     lambda got: got.tolist() == [0, 0, 1, 0, 0, 0]),
])
@pytest.mark.parametrize("write", ["attribute", "namespace"])
def test_replaced_name_is_used_until_restored(name, value, call, check, write):
    original = getattr(c, name)
    before = call()
    if write == "attribute":
        setattr(c, name, value)
    else:
        vars(c)[name] = value
    try:
        assert check(call())
    finally:
        setattr(c, name, original)
    after = call()
    assert type(after) is type(before) and not check(after)


@pytest.mark.parametrize("name, call", [
    ("np", lambda: c.rad2deg(1.0)),
    ("math_pb2", lambda: c._vector3ToPb([1, 2, 3])),
    ("material_pb2", lambda: c._colorRgbToPb([1, 2, 3])),
    ("Pose", lambda: c._pbToPose3(math_pb2.Pose3())),
    ("_INCHES_PER_M", lambda: c.in2m(1)),
    ("_vector3ToPb", lambda: c._spatial3ToPb([1, 2, 3, 4, 5, 6])),
])
def test_removed_name_fails_the_call_with_name_error(name, call):
    original = getattr(c, name)
    delattr(c, name)
    try:
        with pytest.raises(NameError, match=f"'{name}'"):
            call()
    finally:
        setattr(c, name, original)
    call()


def test_conversions_calling_each_other_without_end_fail_with_recursion_error():
    class Endless:
        position = property(lambda self: self)

    original = c._pbToVector3
    c._pbToVector3 = c._pbToPose3
    try:
        with pytest.raises(RecursionError):
            c._pbToPose3(Endless())
    finally:
        c._pbToVector3 = original
