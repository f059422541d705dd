"""Display-frame lists: the caller's own list, read at every switch, with Python's `in`."""

import os

import numpy as np
import pytest

from pelmora.dynamics import _Chain
from pelmora.fiducial import Fiducial
from pelmora.item import Item
from pelmora.node import Node
import pelmora.robot
from pelmora.robot import KinovaGen3Robot7d, Robot

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "models")
TWO_LINKS = os.path.join(FIXTURES, "two_links.pmo")

def robot(frames=None):
    """A robot over the two-link model, whose meshes lie beside it."""
    kept, pelmora.robot.RESOURCE_PATH = pelmora.robot.RESOURCE_PATH, FIXTURES
    try:
        extra = {} if frames is None else {"display_link_frames": frames}
        return Robot(name="n", file=TWO_LINKS, num_dof=0, effector_interface_link="arm", **extra)
    finally:
        pelmora.robot.RESOURCE_PATH = kept


MAKERS = {
    "Node": lambda frames: Node("n", FIXTURES, TWO_LINKS, frames),
    "Item": lambda frames: Item(name="n", mesh_file_path=FIXTURES, file=TWO_LINKS,
                                display_link_frames=frames),
    "Fiducial": lambda frames: Fiducial("n", FIXTURES, TWO_LINKS, frames),
    "Robot": robot,
}


def shown(node):
    return {name: node._chain._findLink(name).getVisualCoordinate()._getActor().GetVisibility()
            for name in ("base", "arm")}


class Equal:
    """Not text, yet equal to one link name, as `in` asks."""
    def __eq__(self, other):
        return other == "arm"
    __hash__ = None


@pytest.mark.parametrize("make", MAKERS.values(), ids=MAKERS.keys())
@pytest.mark.parametrize("frames, expected", [
    (["arm"], {"base": 0, "arm": 1}),
    ([np.str_("arm")], {"base": 0, "arm": 1}),         # a str subclass names its link
    ([1], {"base": 0, "arm": 0}),                       # names no link: switches none, not all
    ([None, b"arm"], {"base": 0, "arm": 0}),
    ([Equal()], {"base": 0, "arm": 1}),
    (["nolink"], {"base": 0, "arm": 0}),
    (["arm", "\udcff"], {"base": 0, "arm": 1}),
    ([], {"base": 1, "arm": 1}),
], ids=["text", "numpy-str", "int", "none-bytes", "equal", "unknown", "surrogate", "empty"])
def test_frame_lists_switch_exactly_the_links_they_name(make, frames, expected):
    node = make(frames)
    assert node._display_link_frames is frames
    node.showCoordinates(True)
    assert shown(node) == expected


@pytest.mark.parametrize("make", MAKERS.values(), ids=MAKERS.keys())
def test_the_callers_list_is_read_at_each_switch(make):
    frames = ["arm"]
    node = make(frames)
    frames.append("base")
    node.showCoordinates(True)
    assert shown(node) == {"base": 1, "arm": 1}
    frames[:] = [7]
    node.showCoordinates(False)
    assert shown(node) == {"base": 1, "arm": 1}


def test_an_entry_whose_comparison_raises_changes_no_frame():
    class Raising:
        def __eq__(self, other):
            raise RuntimeError("no comparison")
    node = MAKERS["Node"](["arm", Raising()])
    with pytest.raises(RuntimeError, match="no comparison"):
        node.showCoordinates(True)
    assert shown(node) == {"base": 0, "arm": 0}


@pytest.mark.parametrize("make", [
    lambda: Node("n"), lambda: Item(name="n"), lambda: Fiducial("n"),
    robot],
    ids=["Node", "Item", "Fiducial", "Robot"])
def test_nodes_built_without_a_list_share_one_empty_list(make):
    a, b = make(), make()
    assert a._display_link_frames == [] and a._display_link_frames is b._display_link_frames


def test_arms_hold_the_class_list_itself():
    class Arm(KinovaGen3Robot7d):
        DISPLAY_LINK_FRAMES = [np.str_("Shoulder_Link")]
    a, b = KinovaGen3Robot7d(name="a"), KinovaGen3Robot7d(name="b")
    assert a._display_link_frames is b._display_link_frames is KinovaGen3Robot7d.DISPLAY_LINK_FRAMES
    mine = Arm(name="c")
    assert mine._display_link_frames is Arm.DISPLAY_LINK_FRAMES
    mine.showCoordinates(True)
    assert [link for link in ("base_link", "Shoulder_Link", "ToolFrame_Link")
            if mine._chain._findLink(link).getVisualCoordinate()._getActor().GetVisibility()
            ] == ["Shoulder_Link"]


@pytest.mark.parametrize("names, expected", [
    ([np.str_("arm")], {"base": 0, "arm": 1}),
    ([1], {"base": 0, "arm": 0}),
    ([], {"base": 1, "arm": 1}),
], ids=["numpy-str", "int", "empty"])
def test_chain_switches_take_the_same_names(names, expected):
    chain = _Chain(mesh_file_path=FIXTURES)
    chain.load(file=TWO_LINKS)
    chain.showCoordinates(show=True, link_names=names)
    assert {name: chain._findLink(name).getVisualCoordinate()._getActor().GetVisibility()
            for name in ("base", "arm")} == expected
