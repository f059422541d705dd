"""Task regions: bounds, the blue box chain, the model message and back, placement."""

import gc
import math
from decimal import Decimal
from fractions import Fraction

import numpy as np
import pytest
from google.protobuf import json_format

from harlix.api import task_pb2
from pelmora.dynamics import _Chain, _Link
from pelmora.pose import Pose
from pelmora.task import TaskRegion
from placement import matrix, user_matrix


def as_dict(message):
    return json_format.MessageToDict(message, preserving_proto_field_name=True)


def box_of(region):
    (element,) = region._chain._getBaseLink().getBody().getVisualObstacles()
    return element


def test_region_with_a_name_only():
    r = TaskRegion("r")
    assert r._min.tolist() == [0] * 6 and r._max.tolist() == [0] * 6
    assert str(r) == "'r' (type=TaskRegion)\n"
    base = r._chain._getBaseLink()
    assert base.name() == "r-body" and base.parent() is None
    element = box_of(r)
    assert element._getActor().GetVisibility() and base.getVisualCoordinate()._getActor().GetVisibility()
    prop = element._getActor().GetProperty()
    assert prop.GetColor() == (0.0, 0.0, 1.0) and prop.GetOpacity() == pytest.approx(0.2)
    assert base.getJoint().pose().position().tolist() == [0, 0, 0]


def test_shelf_box_spans_the_position_bounds_only():
    r = TaskRegion("shelf", min_position=(0, 0, 0), max_position=np.array([0.4, 0.2, 0.1]),
                   min_orientation=[-3, -3, -3], max_orientation=(3, 3, 3))
    chain = as_dict(r._chain._getModel())
    assert chain == {"bodies": [{"name": "shelf-body", "obstacles": [{
        "pose": {"position": {"x": 0.2, "y": 0.1, "z": 0.05}, "orientation": {}},
        "primitive": {"box": {"size": {"x": 0.4, "y": 0.2, "z": 0.1}}}}]}]}
    assert [link.name() for link in [r._chain._getBaseLink()]] == ["shelf-body"]


def test_model_holds_pose_and_bounds():
    pose = Pose([1, 2, 3], [0, 0, 0.5])
    r = TaskRegion("r", pose, [0, 0, 0], [1, 2, 3], [-1, -1, -1], [1, 1, 1])
    assert r.getBasePose() is pose
    assert as_dict(r._getModel()) == {
        "pose": {"position": {"x": 1.0, "y": 2.0, "z": 3.0}, "orientation": {"z": 0.5}},
        "min": {"linear": {}, "angular": {"x": -1.0, "y": -1.0, "z": -1.0}},
        "max": {"linear": {"x": 1.0, "y": 2.0, "z": 3.0}, "angular": {"x": 1.0, "y": 1.0, "z": 1.0}}}


@pytest.mark.parametrize("kwargs, error", [
    (dict(name=None), TypeError),
    (dict(name="r", min_position=[0, 0]), AssertionError),
    (dict(name="r", max_orientation=[0, 0, 0, 0]), AssertionError),
    (dict(name="r", min_orientation=(0, 0, 1)), AssertionError),
    (dict(name="r", min_position=(1, 0, 0)), AssertionError),
    (dict(name="r", max_position=(math.nan, 0, 0)), AssertionError),
    (dict(name="r", min_position=5), TypeError),
    (dict(name="r", max_position=["a", 0, 0]), TypeError),
])
def test_constructor_failures(kwargs, error):
    with pytest.raises(error):
        TaskRegion(**kwargs)


def test_equal_bounds_give_a_flat_box():
    r = TaskRegion("r", min_position=[0, 0, 1], max_position=[2, 2, 1])
    size = r._chain._getModel().bodies[0].obstacles[0].primitive.box.size
    assert (size.x, size.y, size.z) == (2.0, 2.0, 0.0)


def test_default_pose_is_shared_by_regions_built_without_one():
    a, b = TaskRegion("a"), TaskRegion("b")
    shared = a.getBasePose()
    assert b.getBasePose() is shared
    try:
        shared.setPosition([1, 0, 0])
        assert a._getModel().pose.position.x == 1.0 and b._getModel().pose.position.x == 1.0
        assert TaskRegion("c").getBasePose().position().tolist() == [1, 0, 0]
    finally:
        shared.setPosition([0, 0, 0])


def test_model_round_trip_through_json_text():
    a = TaskRegion("a", Pose([0.5, 0, 0], [0, 0.2, 0]), [-0.1, -0.2, 0], [0.1, 0.2, 0.3],
                   [0, 0, -1], [0, 0, 1])
    text = json_format.MessageToJson(a._getModel())
    b = TaskRegion("b")
    b._setModel(model=json_format.Parse(text, task_pb2.TaskRegion()))
    assert b.name() == "b" and b._getModel() == a._getModel()
    assert b.getBasePose() is not a.getBasePose()
    np.testing.assert_array_equal(b._min, a._min)
    assert b._chain._getBaseLink().name() == "b-body"
    assert b._chain._getModel().bodies[0].obstacles[0] == a._chain._getModel().bodies[0].obstacles[0]


def test_set_model_checks_nothing():
    model = task_pb2.TaskRegion()
    model.min.linear.x = 1.0
    r = TaskRegion("r")
    r._setModel(model)
    assert r._chain._getModel().bodies[0].obstacles[0].primitive.box.size.x == -1.0
    r._setModel(task_pb2.TaskRegion())                  # unset parts read as zeros
    assert r._min.tolist() == [0] * 6


def test_set_model_leaves_the_new_base_link_unhung():
    parent = _Link(name="parent")
    r = TaskRegion("r")
    r._setParentLink(link=parent)
    former = r._chain._getBaseLink()
    r._setModel(r._getModel())
    assert r._chain._getBaseLink() is not former and r._chain._getBaseLink().parent() is None
    assert parent.children() == [former]


def test_region_box_is_placed_by_the_walk():
    parent_xyz, base_xyz = ([1, 0, 0], [0, 0, math.pi / 2]), ([0, 0.5, 0], [0.3, 0, 0])
    parent_pose = Pose(*parent_xyz)
    origin, parent = _Link(name="origin"), _Link(name="parent")
    parent.getJoint().setBasePose(parent_pose)
    parent.setParent(origin)
    base = Pose(*base_xyz)
    r = TaskRegion("r", base, [0, 0, 0], [0.2, 0.4, 0.6])
    r._setParentLink(parent)
    _Chain._updateVisualElementsRecursive(origin, Pose())
    expected = matrix(*parent_xyz) @ matrix(*base_xyz) @ matrix([0.1, 0.2, 0.3])
    np.testing.assert_allclose(user_matrix(box_of(r)), expected, atol=1e-12)


def test_script_subclass_overrides_its_model():
    class Tagged(TaskRegion):
        def _getModel(self):
            model = super()._getModel()
            model.max.angular.z = 9.0
            return model

    t = Tagged("t")
    assert (t._getModel().max.angular.z, t.type()) == (9.0, "Tagged")
    assert TaskRegion._getModel(t).max.angular.z == 0.0


class GreenRegion(TaskRegion):
    def _setupChain(self):
        super()._setupChain()
        box_of(self)._setBasicProperties(color_rgb=[0, 1, 0], opacity=0.5)


@pytest.mark.parametrize("rebuild", [
    lambda r: None,
    lambda r: r._setModel(model=TaskRegion("x", Pose([0, 0, 2], [0, 0, 0]))._getModel()),
    lambda r: probe_module().core_set_region_model(r, TaskRegion("x")._getModel()),
])
def test_script_chain_setup_builds_the_region_chain(rebuild):
    r = GreenRegion("g", Pose([1, 0, 0], [0, 0, 0]))
    rebuild(r)
    prop = box_of(r)._getActor().GetProperty()
    assert prop.GetColor() == (0.0, 1.0, 0.0) and prop.GetOpacity() == pytest.approx(0.5)
    joint_pose = r._chain._getBaseLink().getJoint().pose()
    assert joint_pose.position().tolist() == r.getBasePose().position().tolist()


class QuietRegion(TaskRegion):
    def showCoordinates(self, show):
        self.switched = getattr(self, "switched", []) + [("coordinates", show)]

    def showObstacles(self, show):
        self.switched = getattr(self, "switched", []) + [("obstacles", show)]


def test_rebuilt_chain_is_switched_through_a_script_region_switches():
    r = QuietRegion("q")
    r._setModel(model=TaskRegion("x", max_position=[1, 1, 1])._getModel())
    # once by the constructor's chain set-up, once by the model's
    assert r.switched == [("coordinates", True), ("obstacles", True)] * 2
    assert not box_of(r)._getActor().GetVisibility()     # the script chose to show nothing


def probe_module():
    import _toolkit_probe as probe
    return probe


def test_core_callers_reach_a_script_subclass_model_operations():
    import _toolkit_probe as probe

    seen = []

    class Audited(TaskRegion):
        def _getModel(self):
            model = super()._getModel()
            model.min.angular.x = -7.0
            return model

        def _setModel(self, model):
            seen.append(model.max.linear.x)
            super()._setModel(model)

    a, plain = Audited("a"), TaskRegion("p", max_position=[2, 0, 0])
    assert probe.core_region_model(a).min.angular.x == -7.0
    assert probe.core_region_model(plain).min.angular.x == 0.0
    probe.core_set_region_model(a, plain._getModel())
    assert seen == [2.0] and a._max[0] == 2.0
    assert (probe.core_is_script_subclass(a), probe.core_is_script_subclass(plain)) == (True, False)
    assert probe.core_node_text(a, 1) == "  'a' (type=Audited)\n"


def test_pose_of_a_script_pose_class_keeps_its_class_and_attributes():
    class TaggedPose(Pose):
        pass

    p = TaggedPose()
    p.tag = "kept"
    region = TaskRegion("r", p)
    del p
    gc.collect()
    assert type(region.getBasePose()) is TaggedPose and region.getBasePose().tag == "kept"


# Each row: the bounds given; the region keeps numpy's concatenation of them, element type included.
@pytest.mark.parametrize("lower, upper", [
    (([0, 0, 0], [0, 0, 0]), ([1, 2, 3], [1, 1, 1])),
    (([0, 0, 0], [0.0, 0, 0]), ([1, 2, 3], [1, 1, 1])),
    ((np.zeros(3, np.float32), [0, 0, 0]), (np.ones(3, np.float32), np.ones(3, np.int8))),
    (([False] * 3, [0, 0, 0]), ([True] * 3, (1, 1, 1))),
], ids=["int", "int and float", "float32 and int8", "bool and int"])
def test_a_region_s_bounds_are_numpy_s_concatenation_of_the_given_ones(lower, upper):
    region = TaskRegion(name="r", min_position=lower[0], min_orientation=lower[1],
                        max_position=upper[0], max_orientation=upper[1])
    for held, given in ((region._min, lower), (region._max, upper)):
        expected = np.concatenate(given)
        assert held.dtype == expected.dtype and held.tolist() == expected.tolist()
    model = region._getModel()
    assert model.max.linear.y == float(np.concatenate(upper)[1])
    box = region._chain._getModel().bodies[0].obstacles[0].primitive.box.size
    assert box.x == pytest.approx(float(upper[0][0]) - float(lower[0][0]))


def test_a_region_built_with_a_name_alone_has_integer_bounds():
    region = TaskRegion(name="r")
    assert region._min.dtype == region._max.dtype == np.array([0]).dtype
    assert region._min.tolist() == [0] * 6


# Each row: bounds numpy holds as no row of numbers of its own (as both the lower and the upper
# position); the region keeps numpy's concatenation of them and reads it as numbers where it needs
# them: to check and draw the bounds when built (the error there, or None) and to write them.
@pytest.mark.parametrize("bound, error", [
    (np.array([0.5, 1, 2], np.float16), None),
    ([Decimal("0.5"), 1, 2], None),
    ([Fraction(1, 2), 1, 2], None),
    (["a", "b", "c"], TypeError),
    ([1j, 0, 0], TypeError),
    ([[0, 1], [2, 3], [4, 5]], ValueError),  # numpy joins no rows to a row of orientations
], ids=["float16", "Decimal", "Fraction", "text", "complex", "rows"])
def test_a_region_keeps_numpy_s_concatenation_of_any_bounds(bound, error):
    if error is not None:
        with pytest.raises(error):
            TaskRegion(name="r", min_position=bound, max_position=bound)
        return
    region = TaskRegion(name="r", min_position=bound, max_position=bound,
                        min_orientation=bound, max_orientation=bound)
    expected = np.concatenate((bound, bound))
    for held in (region._min, region._max):
        assert held.dtype == expected.dtype and held.tolist() == expected.tolist()
    assert region._min is region._min and region._max is not region._min
    assert region._getModel().max.angular.z == 2.0
    size = region._chain._getModel().bodies[0].obstacles[0].primitive.box.size
    assert (size.x, size.y, size.z) == (0, 0, 0)  # equal bounds


def test_bounds_kept_as_objects_are_read_as_they_are_at_each_model():
    region = TaskRegion(name="r", max_position=[Decimal(1), 2, 3])
    region._max[0] = "wide"
    with pytest.raises(TypeError, match="'wide' has type str"):
        region._getModel()
    region._max[0] = Fraction(3, 2)
    assert region._getModel().max.linear.x == 1.5
