"""Visual elements: placement, style, geometry and bounds, read back through the VTK objects."""

import math
import os
import subprocess
import sys

import numpy as np
import pytest

from harlix.api import material_pb2, math_pb2, shape_pb2
from vtkmodules.vtkCommonCore import vtkIdList
from vtkmodules.vtkCommonMath import vtkMatrix4x4
from vtkmodules.vtkCommonTransforms import vtkTransform

from pelmora import constants, visual
from pelmora.pose import Pose

E = constants.LARGE_FLOAT
EMPTY = [E, -E, E, -E, E, -E]

# One triangle spanning x 0..1, y 0..2, z 0..3 in every mesh format.
TRI_BOUNDS = [0.0, 1.0, 0.0, 2.0, 0.0, 3.0]
STL = ("solid t\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 3\nvertex 0 2 0\n"
       "endloop\nendfacet\nendsolid t\n")
OBJ = "v 0 0 0\nv 1 0 3\nv 0 2 0\nf 1 2 3\n"
PLY = ("ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
       "property float z\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n"
       "0 0 0\n1 0 3\n0 2 0\n3 0 1 2\n")


@pytest.fixture
def meshes(tmp_path):
    folder = tmp_path / "meshes"
    folder.mkdir()
    for name, text in [("tri.stl", STL), ("tri.STL", STL), ("tri.obj", OBJ), ("tri.ply", PLY),
                       ("tri.DAE", "<COLLADA/>\n")]:
        (folder / name).write_text(text)
    return tmp_path


def matrix(element):
    m = element._getActor().GetMatrix()
    return np.array([[m.GetElement(r, c) for c in range(4)] for r in range(4)])


def drawn_at(element, point):
    return (matrix(element) @ np.append(point, 1.0))[:3]


def pose3(position, orientation):
    return math_pb2.Pose3(position=math_pb2.Vector3(x=position[0], y=position[1], z=position[2]),
                          orientation=math_pb2.Vector3(x=orientation[0], y=orientation[1],
                                                       z=orientation[2]))


def surface_msg(filename, scale=0.0, pose=None):
    msg = shape_pb2.Surface(mesh=shape_pb2.Mesh(filename=filename, scale=scale))
    if pose is not None:
        msg.pose.CopyFrom(pose)
    return msg


def prop(element):
    return element._getActor().GetProperty()


class FakeElement:
    """Anything with _getBounds serves a group."""

    def __init__(self, bounds):
        self.bounds = bounds

    def _getBounds(self):
        return self.bounds


# --- module ----------------------------------------------------------------------------------

def test_module_binds_its_names():
    assert visual.LARGE_FLOAT == constants.LARGE_FLOAT
    assert visual.Pose is Pose
    assert visual.VisualSurface.PACKAGE_PREFIX == "package://"
    for name in ["vtkActor", "vtkAxesActor", "vtkCapsuleSource", "vtkGlyph3D", "vtkTubeFilter"]:
        assert getattr(visual, name).__name__ == name
    for cls in [visual.VisualCoordinate, visual.VisualBoundingBox, visual.VisualSurface,
                visual.VisualObstacle, visual.VisualTrajectory, visual.VisualPointcloud]:
        assert cls.__mro__[1] is visual.VisualElement


def test_no_display_is_needed_to_load_build_and_fill_elements():
    # Opening a GL context without a display aborts the process, so this runs in a child.
    code = ("import numpy as np; from pelmora import visual as v; "
            "els = [v.VisualCoordinate(), v.VisualBoundingBox(), v.VisualSurface(), "
            "v.VisualObstacle(), v.VisualTrajectory(), v.VisualPointcloud()]; "
            "els[3]._createCapsule(0.1, 1); els[4].setPositions([np.zeros(3), np.ones(3)]); "
            "els[5].setPoints([np.zeros(3)]); print(v.VisualGroup(els).getBounds()[0])")
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env["PYTHONPATH"] = os.pathsep.join(sys.path)
    done = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert float(done.stdout) == pytest.approx(-0.5)  # the listed box's default cube


# --- element base --------------------------------------------------------------------------------

@pytest.mark.parametrize("args, visible", [((), 1), ((False,), 0), ((0,), 0), ((True,), 1),
                                           (([1],), 1)])
def test_show_sets_visibility(args, visible):
    element = visual.VisualObstacle()
    element.show(False)
    element.show(*args)
    assert element._getActor().GetVisibility() == visible


class DuckPose:
    def position(self):
        return [1, 2, 3]

    def orientation(self):
        return np.array([0.0, 0.0, math.pi / 2])


@pytest.mark.parametrize("pose, point, expected", [
    (Pose(), [1, 0, 0], [1, 0, 0]),
    (Pose([1, 2, 3], [0, 0, math.pi / 2]), [1, 0, 0], [1, 3, 3]),
    (DuckPose(), [1, 0, 0], [1, 3, 3]),
    (Pose([0, 0, 0], [math.pi, 0, 0]), [0, 1, 1], [0, -1, -1]),
])
def test_set_pose_places_the_geometry_in_the_pose_frame(pose, point, expected):
    for element in [visual.VisualCoordinate(), visual.VisualTrajectory()]:
        element.setPose(pose=Pose([9, 9, 9], [0.1, 0.2, 0.3]))
        element.setPose(pose=pose)
        np.testing.assert_allclose(drawn_at(element, point), expected, atol=1e-12)
        user = element._getActor().GetUserTransform()
        np.testing.assert_allclose(user.TransformPoint(point), expected, atol=1e-12)


def test_failed_placement_keeps_the_former_one():
    element = visual.VisualObstacle()
    element._setPose(pose=Pose([1, 0, 0], [0, 0, 0]))

    class Bad:
        def position(self):
            return [5, 5, 5]

        def orientation(self):
            return [0, 0, 0, 1]

    with pytest.raises(AssertionError):
        element._setPose(Bad())
    np.testing.assert_allclose(drawn_at(element, [0, 0, 0]), [1, 0, 0])


def _other_matrix(actor):
    m = vtkMatrix4x4()
    m.SetElement(0, 3, 7)
    actor.SetUserMatrix(m)


def _other_transform(actor):
    t = vtkTransform()
    t.Translate(0, 7, 0)
    actor.SetUserTransform(t)


@pytest.mark.parametrize("intrude", [
    _other_matrix,
    _other_transform,
    lambda actor: actor.SetUserMatrix(None),
    lambda actor: actor.GetUserMatrix().SetElement(2, 3, 7),
    lambda actor: actor.GetUserTransform().Inverse(),
], ids=["other matrix", "other transform", "removed", "edited", "inverted"])
@pytest.mark.parametrize("cls", [visual.VisualObstacle, visual.VisualCoordinate])
def test_placement_wins_over_transforms_installed_by_a_script(intrude, cls):
    pose = Pose([1, 2, 3], [0.1, 0.2, 0.3])
    expected = np.eye(4)
    expected[:3, :3], expected[:3, 3] = pose.rotation(), pose.position()
    element = cls()
    element.setPose(pose)
    intrude(element._getActor())
    element.setPose(pose)  # the same pose as before
    np.testing.assert_allclose(matrix(element), expected, atol=1e-12)


def test_material_sets_nine_property_values():
    material = material_pb2.Material(
        base_rgb=material_pb2.ColorRgb(red=0.1, green=0.2, blue=0.3), metallic_coefficient=0.4,
        roughness_coefficient=0.5, coat_strength=0.6, coat_roughness=0.7,
        coat_rgb=material_pb2.ColorRgb(red=0.8, green=0.9, blue=1.0), base_ior=1.5, coat_ior=2.0)
    element = visual.VisualSurface()
    element._setMaterial(material=material)
    p = prop(element)
    assert p.GetInterpolationAsString() == "Physically based rendering"
    np.testing.assert_allclose(p.GetColor(), [0.1, 0.2, 0.3])
    assert (p.GetMetallic(), p.GetRoughness(), p.GetCoatStrength(), p.GetCoatRoughness()) == (
        0.4, 0.5, 0.6, 0.7)
    np.testing.assert_allclose(p.GetCoatColor(), [0.8, 0.9, 1.0])
    assert (p.GetBaseIOR(), p.GetCoatIOR()) == (1.5, 2.0)

    element._setMaterial(material_pb2.Material())
    assert p.GetColor() == (0, 0, 0)
    assert (p.GetMetallic(), p.GetRoughness(), p.GetCoatStrength()) == (0, 0, 0)


@pytest.mark.parametrize("color_rgb, opacity, rgb, alpha", [
    ([0, 0, 1], 0.2, (0, 0, 1), 0.2),
    ([1, 0.5, 0, 7], 1, (1, 0.5, 0), 1.0),
    ([np.float32(0.25), 1, 1], np.float64(0.5), (0.25, 1, 1), 0.5),
])
def test_basic_properties_are_flat_colour_and_opacity(color_rgb, opacity, rgb, alpha):
    element = visual.VisualSurface()
    element._setMaterial(material_pb2.Material(metallic_coefficient=0.3))
    element._setBasicProperties(color_rgb=color_rgb, opacity=opacity)
    p = prop(element)
    assert p.GetInterpolationAsString() == "Flat"
    assert p.GetColor() == rgb
    assert p.GetOpacity() == alpha
    assert p.GetMetallic() == 0.3


@pytest.mark.parametrize("color_rgb, opacity, error, text", [
    ((1, 0, 0), 1.0, TypeError, "argument 'color_rgb' must be list, not tuple"),
    (np.array([1, 0, 0]), 1.0, TypeError, "argument 'color_rgb' must be list"),
    ([1, 0], 1.0, IndexError, ""),
    ([1, 0, 0], "x", TypeError, "must be real number"),
    (None, "x", TypeError, "must be real number"),
])
def test_basic_properties_refuse_bad_arguments(color_rgb, opacity, error, text):
    element = visual.VisualObstacle()
    with pytest.raises(error, match=text):
        element._setBasicProperties(color_rgb, opacity)
    assert prop(element).GetColor() == (1, 0, 0)


def test_get_bounds_is_a_new_list_of_the_actor_bounds():
    element = visual.VisualObstacle()
    element._createBox([1, 2, 3])
    first, second = element._getBounds(), element._getBounds()
    assert type(first) is list and first is not second
    np.testing.assert_allclose(first, [-0.5, 0.5, -1, 1, -1.5, 1.5])
    assert list(element._getActor().GetBounds()) == first


@pytest.mark.parametrize("kwargs, factor", [({}, None), ({"scale": 0}, None),
                                            ({"scale": -1}, None), ({"scale": 0.5}, 0.5),
                                            ({"scale": 2}, 2.0)])
def test_shape_source_connects_directly_or_through_a_scale_filter(kwargs, factor):
    element = visual.VisualElement(actor=visual.vtkActor())
    cube = visual.vtkCubeSource()
    element._setShapeSource(source=cube, **kwargs)
    mapper = element._getActor().GetMapper()
    upstream = mapper.GetInputAlgorithm()
    if factor is None:
        assert upstream is cube
        np.testing.assert_allclose(element._getBounds(), [-0.5, 0.5] * 3)
    else:
        assert isinstance(upstream, visual.vtkTransformPolyDataFilter)
        assert upstream.GetTransform().GetScale() == pytest.approx((factor,) * 3)
        # Already run when the call returns.
        assert upstream.GetOutput().GetNumberOfPoints() == 24
        np.testing.assert_allclose(element._getBounds(), [-0.5 * factor, 0.5 * factor] * 3)
    sphere = visual.vtkSphereSource()
    element._setShapeSource(sphere)
    assert element._getActor().GetMapper() is not mapper
    assert element._getActor().GetMapper().GetInputAlgorithm() is sphere


def test_shape_source_refuses_a_scale_that_is_not_a_number():
    element = visual.VisualElement(visual.vtkActor())
    with pytest.raises(TypeError):
        element._setShapeSource(visual.vtkCubeSource(), scale="big")
    assert element._getActor().GetMapper() is None


@pytest.mark.parametrize("call", [
    lambda f: f._setMaterial(material_pb2.Material()),
    lambda f: f._setBasicProperties([1, 0, 0], 0.5),
    lambda f: f._setShapeSource(visual.vtkCubeSource()),
])
def test_frame_has_no_surface_operations(call):
    frame = visual.VisualCoordinate()
    with pytest.raises(AttributeError, match="vtkAxesActor"):
        call(frame)


def test_actor_is_the_same_object_on_every_call():
    element = visual.VisualObstacle()
    assert element._getActor() is element._getActor()
    assert isinstance(element._getActor(), visual.vtkActor)
    assert isinstance(visual.VisualCoordinate()._getActor(), visual.vtkAxesActor)


# --- coordinate frame and bounding box --------------------------------------------------------

@pytest.mark.parametrize("kwargs, length, shaft", [
    ({}, 0.05, "cylinder"),
    ({"scale": 1}, 1.0, "cylinder"),
    ({"scale": 0.2, "thick": False}, 0.2, "line"),
    ({"thick": None}, 0.05, "line"),
    ({"thick": 0}, 0.05, "line"),
    ({"thick": "yes"}, 0.05, "cylinder"),
])
def test_frame_configuration(kwargs, length, shaft):
    axes = visual.VisualCoordinate(**kwargs)._getActor()
    assert axes.GetTotalLength() == (length,) * 3
    assert axes.GetAxisLabels() == 0
    expected = axes.CYLINDER_SHAFT if shaft == "cylinder" else axes.LINE_SHAFT
    assert axes.GetShaftType() == expected


def test_frame_scale_must_be_a_number():
    with pytest.raises(TypeError):
        visual.VisualCoordinate(scale="big")


def test_frame_bounds_are_always_empty():
    frame = visual.VisualCoordinate(scale=3)
    frame.setPose(Pose([4, 5, 6], [0, 1, 0]))
    frame.show(False)
    first, second = frame._getBounds(), frame._getBounds()
    assert first == EMPTY and first is not second


def test_bounding_box_style_and_fit():
    box = visual.VisualBoundingBox()
    p = prop(box)
    assert box._getActor().GetVisibility() == 1
    assert p.GetColor() == (1, 0, 0)
    assert p.GetRepresentationAsString() == "Wireframe"
    assert p.GetLineWidth() == 2
    box.setBounds(bounds=[0, 1, 2, 3, 4, 5, 99])
    np.testing.assert_allclose(box._getBounds(), [0, 1, 2, 3, 4, 5])
    box.setBounds(list(EMPTY))


@pytest.mark.parametrize("bounds, error, text", [
    ((0, 1, 0, 1, 0, 1), TypeError, "argument 'bounds' must be list, not tuple"),
    (np.zeros(6), TypeError, "argument 'bounds' must be list, not numpy.ndarray"),
    (None, TypeError, "argument 'bounds' must be list, not NoneType"),
    ([0, 1, 0, 1, 0], IndexError, ""),
    ([0, 1, 0, 1, 0, "x"], TypeError, "must be real number"),
])
def test_bounding_box_refuses_bad_bounds(bounds, error, text):
    box = visual.VisualBoundingBox()
    box.setBounds([0, 1, 0, 1, 0, 1])
    with pytest.raises(error, match=text):
        box.setBounds(bounds)
    np.testing.assert_allclose(box._getBounds(), [0, 1, 0, 1, 0, 1])


# --- mesh surface ---------------------------------------------------------------------------

def test_new_surface_is_empty():
    surface = visual.VisualSurface()
    assert surface._getModel() == shape_pb2.Surface()
    assert surface.filename() == ""
    assert surface._getActor().GetMapper() is None


@pytest.mark.parametrize("filename, outcome", [
    ("meshes/tri.stl", "loads"),
    ("package://meshes/tri.stl", "loads"),
    ("package://meshes/package://tri.obj", "loads"),
    ("meshes/tri.STL", "loads"),
    ("package://meshes/tri.ply", "loads"),
    ("ABSOLUTE/meshes/tri.obj", "loads"),
    ("package://ABSOLUTE/meshes/tri.ply", "loads"),
    ("", "none"),
    ("PACKAGE://meshes/tri.stl", AssertionError),
    ("meshes/missing.stl", AssertionError),
    ("meshes/tri.DAE", "Unsupported file extension, '.dae'."),
    ("package://", "Unsupported file extension, ''."),
    ("meshes", "Unsupported file extension, ''."),
    ("meshes/tri.stl\0.obj", ValueError),
])
def test_mesh_file_names(meshes, filename, outcome):
    filename = filename.replace("ABSOLUTE/", str(meshes) + "/")
    surface = visual.VisualSurface()
    model = surface_msg(filename)
    model.material.base_rgb.red = 0.5
    if outcome == "loads":
        surface._setModel(model=model, mesh_file_path=str(meshes))
        np.testing.assert_allclose(surface._getBounds(), TRI_BOUNDS, atol=1e-6)
    elif outcome == "none":
        surface._setModel(model, str(meshes))
        assert surface._getActor().GetMapper() is None
    elif isinstance(outcome, str):
        with pytest.raises(ValueError) as info:
            surface._setModel(model, str(meshes))
        assert str(info.value) == outcome
    else:
        with pytest.raises(outcome):
            surface._setModel(model, str(meshes))
        assert surface._getActor().GetMapper() is None
    # The model is kept as given, mark included, even when its mesh failed.
    assert surface._getModel() is model
    assert surface.filename() == filename
    if outcome in ("loads", "none"):
        assert prop(surface).GetColor()[0] == 0.5


@pytest.mark.parametrize("folder, error", [(None, TypeError), (b"/tmp", TypeError),
                                           ("/nonexistent/folder", AssertionError),
                                           ("/tmp\0", ValueError)])
def test_mesh_folder_must_be_existing_text(folder, error):
    surface = visual.VisualSurface()
    with pytest.raises(error, match="mesh_file_path" if error is TypeError else ""):
        surface._setModel(surface_msg("tri.stl"), folder)
    assert surface._getModel() == shape_pb2.Surface()


def test_an_existing_file_passes_as_the_folder(meshes):
    surface = visual.VisualSurface()
    surface._setModel(surface_msg(""), str(meshes / "meshes" / "tri.obj"))


@pytest.mark.parametrize("scale, factor", [(0, 1), (-2, 1), (2, 2), (0.5, 0.5)])
def test_mesh_scale(meshes, scale, factor):
    surface = visual.VisualSurface()
    surface._setModel(surface_msg("meshes/tri.obj", scale), str(meshes))
    np.testing.assert_allclose(surface._getBounds(), np.array(TRI_BOUNDS) * factor, atol=1e-6)


def test_surface_stands_at_its_offset_and_composes_poses(meshes):
    offset = Pose([0.1, 0, 0], [0, 0, math.pi / 2])
    model = surface_msg("meshes/tri.stl", pose=pose3(offset.position(), offset.orientation()))
    surface = visual.VisualSurface()
    surface._setModel(model, str(meshes))
    np.testing.assert_allclose(drawn_at(surface, [1, 0, 0]), [0.1, 1, 0], atol=1e-12)

    link = Pose([1, 2, 3], [0.3, -0.2, 0.5])
    surface.setPose(pose=link)
    composed = link @ offset
    np.testing.assert_allclose(drawn_at(surface, [0.3, 0.4, 0.5]),
                               composed.rotation() @ [0.3, 0.4, 0.5] + composed.position(),
                               atol=1e-12)
    surface.setPose(Pose())
    np.testing.assert_allclose(drawn_at(surface, [1, 0, 0]), [0.1, 1, 0], atol=1e-12)

    # Later changes to the model object reach _getModel and filename only.
    model.pose.position.x = 5
    model.mesh.filename = "other.stl"
    surface.setPose(Pose())
    np.testing.assert_allclose(drawn_at(surface, [1, 0, 0]), [0.1, 1, 0], atol=1e-12)
    assert surface.filename() == "other.stl"
    assert surface._getModel().pose.position.x == 5
    np.testing.assert_allclose(surface._getBounds()[4:], [0, 3], atol=1e-6)


def test_second_model_without_mesh_keeps_the_mesh(meshes):
    surface = visual.VisualSurface()
    surface._setModel(surface_msg("meshes/tri.ply"), str(meshes))
    moved = surface_msg("", pose=pose3([0, 0, 1], [0, 0, 0]))
    moved.material.base_rgb.green = 1
    surface._setModel(moved, str(meshes))
    np.testing.assert_allclose(surface._getBounds(), [0, 1, 0, 2, 1, 4], atol=1e-6)
    assert prop(surface).GetColor() == (0, 1, 0)


@pytest.mark.parametrize("name, cls", [("_loadStl", "vtkSTLReader"), ("_loadObj", "vtkOBJReader"),
                                       ("_loadPly", "vtkPLYReader")])
def test_reader_operations_set_the_name_without_reading(name, cls):
    reader = getattr(visual.VisualSurface(), name)(filename="/nowhere/mesh.xyz")
    assert isinstance(reader, getattr(visual, cls))
    assert reader.GetFileName() == "/nowhere/mesh.xyz"
    with pytest.raises(TypeError, match="argument 'filename' must be str"):
        getattr(visual.VisualSurface(), name)(None)


def test_create_mesh_reads_the_file_at_once(meshes):
    surface = visual.VisualSurface()
    surface._createMesh(filename=str(meshes / "meshes" / "tri.ply"), scale=0)
    np.testing.assert_allclose(surface._getBounds(), TRI_BOUNDS, atol=1e-6)
    with pytest.raises(FileNotFoundError):
        surface._createMesh(filename="/nowhere/mesh.PLY", scale=0)
    with pytest.raises(ValueError, match=r"^Unsupported file extension, '\.txt'\.$"):
        surface._createMesh("/nowhere/mesh.TXT", 0)
    with pytest.raises(TypeError):
        surface._createMesh("/nowhere/mesh.stl", scale=None)


# --- primitive obstacle ---------------------------------------------------------------------

def test_new_obstacle_is_flat_translucent_red():
    obstacle = visual.VisualObstacle()
    p = prop(obstacle)
    assert p.GetInterpolationAsString() == "Flat"
    assert p.GetColor() == (1, 0, 0) and p.GetOpacity() == 0.2
    assert obstacle._getActor().GetMapper() is None
    assert obstacle._getModel() == shape_pb2.Obstacle()


@pytest.mark.parametrize("primitive, bounds, tol", [
    (shape_pb2.Primitive(box=shape_pb2.Box(size=math_pb2.Vector3(x=1, y=2, z=3))),
     [-0.5, 0.5, -1, 1, -1.5, 1.5], 1e-7),
    (shape_pb2.Primitive(sphere=shape_pb2.Sphere(radius=0.3)), [-0.3, 0.3] * 3, 0.02),
    (shape_pb2.Primitive(cylinder=shape_pb2.Cylinder(radius=0.1, height=1)),
     [-0.1, 0.1, -0.5, 0.5, -0.1, 0.1], 1e-7),
    (shape_pb2.Primitive(capsule=shape_pb2.Capsule(radius=0.1, height=1)),
     [-0.1, 0.1, -0.6, 0.6, -0.1, 0.1], 0.01),
])
def test_primitive_bounds(primitive, bounds, tol):
    obstacle = visual.VisualObstacle()
    obstacle._setModel(model=shape_pb2.Obstacle(primitive=primitive))
    np.testing.assert_allclose(obstacle._getBounds(), bounds, atol=tol)


def test_cylinder_has_twenty_facets():
    obstacle = visual.VisualObstacle()
    obstacle._createCylinder(radius=0.1, height=1)
    assert obstacle._getActor().GetMapper().GetInputAlgorithm().GetResolution() == 20


def test_obstacle_model_offset_restyle_and_missing_primitive():
    obstacle = visual.VisualObstacle()
    obstacle._setBasicProperties([0, 0, 1], 0.2)
    model = shape_pb2.Obstacle(pose=pose3([0, 0, 1], [0, 0, 0]),
                               primitive=shape_pb2.Primitive(sphere=shape_pb2.Sphere(radius=0.5)))
    obstacle._setModel(model)
    assert obstacle._getModel() is model
    np.testing.assert_allclose(obstacle._getBounds()[4:], [0.5, 1.5], atol=0.02)
    obstacle.setPose(Pose([1, 0, 0], [0, 0, 0]))
    np.testing.assert_allclose(obstacle._getBounds()[:2], [0.5, 1.5], atol=0.02)

    bare = shape_pb2.Obstacle(pose=pose3([0, 0, -1], [0, 0, 0]))
    obstacle._setModel(bare)
    np.testing.assert_allclose(obstacle._getBounds()[4:], [-1.5, -0.5], atol=0.02)
    assert prop(obstacle).GetColor() == (0, 0, 1)
    model.pose.position.z = 7
    obstacle.setPose(Pose())
    np.testing.assert_allclose(obstacle._getBounds()[4:], [-1.5, -0.5], atol=0.02)

    fresh = visual.VisualObstacle()
    fresh._setModel(bare)
    assert fresh._getActor().GetMapper() is None


@pytest.mark.parametrize("call, error", [
    (lambda o: o._createBox([1, 2]), AssertionError),
    (lambda o: o._createBox(5), TypeError),
    (lambda o: o._createSphere("r"), TypeError),
    (lambda o: o._createCylinder(0.1, None), TypeError),
    (lambda o: o._createCapsule(radius=[1], height=1), TypeError),
])
def test_obstacle_builders_refuse_bad_sizes(call, error):
    obstacle = visual.VisualObstacle()
    with pytest.raises(error):
        call(obstacle)
    assert obstacle._getActor().GetMapper() is None


# --- trajectory and point cloud -------------------------------------------------------------

def test_live_element_defaults():
    trajectory = visual.VisualTrajectory()
    tube = trajectory._tubeFilter
    assert (tube.GetRadius(), tube.GetNumberOfSides()) == (0.005, 50)
    named = visual.vtkNamedColors()
    assert prop(trajectory).GetColor() == tuple(named.GetColor3d("indian_red"))
    assert prop(trajectory).GetOpacity() == 0.5

    cloud = visual.VisualPointcloud()
    assert cloud._glyph3d.GetScaleFactor() == 0.002
    assert prop(cloud).GetColor() == tuple(named.GetColor3d("aquamarine"))
    assert prop(cloud).GetOpacity() == 1.0


@pytest.mark.parametrize("cls, kwargs, error", [
    (visual.VisualTrajectory, {"color": None}, "argument 'color' must be str, not NoneType"),
    (visual.VisualTrajectory, {"radius_m": "thin", "color": None}, "must be real number"),
    (visual.VisualPointcloud, {"opacity": None}, "must be real number"),
    (visual.VisualPointcloud, {"color": b"red"}, "argument 'color' must be str, not bytes"),
])
def test_live_element_arguments(cls, kwargs, error):
    with pytest.raises(TypeError, match=error):
        cls(**kwargs)


def test_integer_opacity_is_taken_as_float():
    assert prop(visual.VisualPointcloud(opacity=1)).GetOpacity() == 1.0
    assert prop(visual.VisualTrajectory("red", 1, 1)).GetOpacity() == 1.0


def path_of(trajectory):
    data = trajectory._polyData
    points = [data.GetPoint(i) for i in range(data.GetNumberOfPoints())]
    lines = data.GetLines()
    ids = []
    if lines.GetNumberOfCells():
        id_list = vtkIdList()
        lines.GetCellAtId(0, id_list)
        ids = [id_list.GetId(i) for i in range(id_list.GetNumberOfIds())]
    return points, lines.GetNumberOfCells(), ids


def test_trajectory_paths_replace_each_other():
    trajectory = visual.VisualTrajectory()
    trajectory.setPositions(positions=[np.zeros(3), np.array([1.0, 0, 0]), [1, 1, 0]])
    assert path_of(trajectory) == ([(0, 0, 0), (1, 0, 0), (1, 1, 0)], 1, [0, 1, 2])
    assert trajectory._tubeFilter.GetOutput().GetNumberOfPoints() > 0
    trajectory.setPositions([np.array([0, 0, 1.0]), np.array([0, 0, 2.0], dtype=np.float32)])
    assert path_of(trajectory) == ([(0, 0, 1), (0, 0, 2)], 1, [0, 1])
    trajectory.setPositions([])
    assert path_of(trajectory) == ([], 1, [])


@pytest.mark.parametrize("bad, error", [
    ((np.zeros(3), np.ones(3)), TypeError),
    (np.zeros((2, 3)), TypeError),
    (None, TypeError),
    ([np.zeros(3), np.zeros(4)], AssertionError),
    ([np.zeros(3), 5], TypeError),
    ([np.zeros(3), ["a", "b", "c"]], TypeError),
])
def test_bad_paths_and_clouds_keep_the_former_picture(bad, error):
    trajectory = visual.VisualTrajectory()
    trajectory.setPositions([np.zeros(3), np.ones(3)])
    cloud = visual.VisualPointcloud()
    cloud.setPoints([np.ones(3)])
    with pytest.raises(error, match="positions" if isinstance(bad, (tuple, np.ndarray)) else ""):
        trajectory.setPositions(bad)
    with pytest.raises(error, match="pointcloud" if isinstance(bad, (tuple, np.ndarray)) else ""):
        cloud.setPoints(bad)
    assert trajectory._polyData.GetNumberOfPoints() == 2
    assert cloud._polyData.GetNumberOfPoints() == 1


def test_point_cloud_draws_a_cube_per_point():
    cloud = visual.VisualPointcloud(width_m=0.1)
    strided = np.arange(9.0).reshape(3, 3)[:, 1]  # a non-contiguous view
    cloud.setPoints(pointcloud=[np.array([0.0, 0, 0]), [1, 2, 3], strided,
                                np.array([-1, 0, 0], dtype=np.float32)])
    data = cloud._polyData
    assert data.GetNumberOfPoints() == 4
    assert data.GetPoint(2) == (1, 4, 7)
    assert cloud._glyph3d.GetInputDataObject(0, 0) is data
    np.testing.assert_allclose(cloud._getBounds(), [-1.05, 1.05, -0.05, 4.05, -0.05, 7.05],
                               atol=1e-6)
    cloud.setPoints([])
    assert cloud._polyData.GetNumberOfPoints() == 0


# --- group ----------------------------------------------------------------------------------

@pytest.mark.parametrize("reported, expected", [
    ([], EMPTY),
    ([[0, 1, 0, 1, 0, 1], [-1, 0.5, 2, 3, 0.5, 0.7]], [-1, 1, 0, 3, 0, 1]),
    ([[0, 1, 0, 1, 0, 1], "frame"], [0, 1, 0, 1, 0, 1]),
    ([[0, 1, 0, 1, 0, 1], [math.nan, 2, 0, 1, 0, 1]], [0, 2, 0, 1, 0, 1]),
    ([None, (0, 1, 0, 1, 0, 1)], [0, 1, 0, 1, 0, 1]),
    # VTK's placeholder for an actor without geometry is no extent.
    ([[1, -1, 1, -1, 1, -1], [2, 3, 2, 3, 2, 3]], [2, 3, 2, 3, 2, 3]),
    (["bare obstacle"], EMPTY),
])
def test_group_bounds_fold(reported, expected):
    elements = []
    for item in reported:
        if item == "frame":
            elements.append(visual.VisualCoordinate())
        elif item == "bare obstacle":
            elements.append(visual.VisualObstacle())
        else:
            elements.append(FakeElement(item))
    group = visual.VisualGroup(elements=elements)
    assert group.getBounds() == expected
    group.update()
    if expected != EMPTY:
        np.testing.assert_allclose(group.elements()[0]._getBounds(), expected)


@pytest.mark.parametrize("reported, error", [([0, 1, 0, 1], IndexError),
                                             (["a", 1, 0, 1, 0, 1], TypeError)])
def test_group_bounds_errors(reported, error):
    with pytest.raises(error):
        visual.VisualGroup([FakeElement(reported)]).getBounds()


def test_group_keeps_the_given_list_and_a_hidden_box():
    obstacle = visual.VisualObstacle()
    obstacle._createBox([2, 2, 2])
    elements = [visual.VisualCoordinate(), obstacle]
    group = visual.VisualGroup(elements)
    first, second = group.elements(), group.elements()
    assert first is not second and first == second
    assert isinstance(first[0], visual.VisualBoundingBox)
    assert first[0]._getActor().GetVisibility() == 0
    assert first[1:] == elements
    assert group._elements is elements

    elements.append(FakeElement([0, 5, 0, 1, 0, 1]))
    assert group.elements()[-1] is elements[-1]
    assert group.getBounds() == [-1, 5, -1, 1, -1, 1]
    group.update()
    assert group.elements()[0]._getActor().GetVisibility() == 0


@pytest.mark.parametrize("elements", [(), np.array([]), None])
def test_group_wants_a_list(elements):
    with pytest.raises(TypeError, match="argument 'elements' must be list"):
        visual.VisualGroup(elements)


# --- script subclasses ----------------------------------------------------------------------

def test_script_subclasses_reach_the_core():
    calls = []

    class Logged(visual.VisualObstacle):
        def setPose(self, pose):
            calls.append(pose.position().tolist())
            super().setPose(pose)

    class Wide(visual.VisualElement):
        def __init__(self):
            super().__init__(actor=visual.vtkActor())

        def _getBounds(self):
            return [-9, 9, -9, 9, -9, 9]

    logged = Logged()
    logged._setModel(shape_pb2.Obstacle(pose=pose3([1, 0, 0], [0, 0, 0])))
    assert calls == [[0, 0, 0]]  # taking a model places the element through its own setPose
    np.testing.assert_allclose(drawn_at(logged, [0, 0, 0]), [1, 0, 0])

    wide = Wide()
    assert visual.VisualGroup([wide, logged]).getBounds() == [-9, 9, -9, 9, -9, 9]
    wide.note = "scripts may keep their own attributes"
    assert wide.note


# --- an actor of a script's own class ---------------------------------------------------------

class OwnProperty:
    """A property that records the calls made on it into its actor's list."""

    def __init__(self, calls):
        self._calls = calls

    def __getattr__(self, name):
        if not name.startswith("Set"):
            raise AttributeError(name)
        return lambda *args: self._calls.append((name,) + args)


class OwnActor:
    """An actor of a script's own class, offering what the element base uses of an actor."""

    def __init__(self, bounds=None):
        self.calls, self.transforms, self.mapper, self.bounds = [], [], None, bounds
        self.property = OwnProperty(self.calls)

    def SetVisibility(self, visible):
        self.calls.append(("SetVisibility", visible))

    def SetUserTransform(self, transform):
        self.transforms.append(transform)

    def GetProperty(self):
        self.calls.append(("GetProperty",))
        return self.property

    def GetBounds(self):
        return self.bounds

    def SetMapper(self, mapper):
        self.mapper = mapper


def test_an_actor_of_a_script_s_class_is_kept_and_reached_through_its_operations():
    actor = OwnActor(bounds=(0, 1, 2, 3, 4, 5))
    element = visual.VisualElement(actor=actor)
    assert element._getActor() is actor and element._actor is actor

    for value in (True, 0, [], "x"):  # handed on unchanged
        element.show(show=value)
    element.show()
    assert actor.calls == [("SetVisibility", v) for v in (True, 0, [], "x", True)]

    # Every placement installs a new vtkTransform, so one taken earlier never changes.
    element.setPose(pose=Pose([1, 2, 3], [0, 0, math.pi / 2]))
    element._setPose(pose=DuckPose())
    element.setPose(Pose())
    first, second, third = actor.transforms
    assert all(type(t) is vtkTransform for t in actor.transforms)
    assert first is not second and second is not third
    for placed in (first, second):
        np.testing.assert_allclose(placed.GetPosition(), [1, 2, 3], atol=1e-12)
        np.testing.assert_allclose(placed.GetOrientation(), [0, 0, 90], atol=1e-12)
        np.testing.assert_allclose(placed.TransformPoint([1, 0, 0]), [1, 3, 3], atol=1e-12)
    np.testing.assert_allclose(third.TransformPoint([1, 0, 0]), [1, 0, 0], atol=1e-12)

    actor.calls.clear()
    element._setMaterial(material=material_pb2.Material(
        base_rgb=material_pb2.ColorRgb(red=0.1, green=0.2, blue=0.3), metallic_coefficient=0.4,
        roughness_coefficient=0.5, coat_strength=0.6, coat_roughness=0.7,
        coat_rgb=material_pb2.ColorRgb(red=0.8, green=0.9, blue=1.0), base_ior=1.5, coat_ior=2.0))
    assert actor.calls == [("GetProperty",), ("SetInterpolationToPBR",), ("SetColor", 0.1, 0.2, 0.3),
                           ("SetMetallic", 0.4), ("SetRoughness", 0.5), ("SetCoatStrength", 0.6),
                           ("SetCoatRoughness", 0.7), ("SetCoatColor", 0.8, 0.9, 1.0),
                           ("SetBaseIOR", 1.5), ("SetCoatIOR", 2.0)]

    actor.calls.clear()
    element._setBasicProperties(color_rgb=[0, 1, 0.5, 7], opacity=1)
    assert actor.calls == [("GetProperty",), ("SetInterpolationToFlat",), ("SetColor", 0, 1, 0.5),
                           ("SetOpacity", 1.0)]
    assert [type(v) for v in actor.calls[2][1:]] + [type(actor.calls[3][1])] == [
        int, int, float, float]

    found = element._getBounds()
    assert found == [0.0, 1.0, 2.0, 3.0, 4.0, 5.0] and type(found) is list
    assert found is not element._getBounds()
    actor.bounds = None
    assert element._getBounds() is None

    cube = visual.vtkCubeSource()
    element._setShapeSource(source=cube)
    assert isinstance(actor.mapper, visual.vtkPolyDataMapper)
    assert actor.mapper.GetInputAlgorithm() is cube
    element._setShapeSource(source=cube, scale=0.5)
    scaled = actor.mapper.GetInputAlgorithm()
    assert isinstance(scaled, visual.vtkTransformPolyDataFilter)
    assert scaled.GetOutput().GetNumberOfPoints() == 24  # run at once


@pytest.mark.parametrize("call, operation", [
    (lambda e: e.show(), "SetVisibility"),
    (lambda e: e.setPose(pose=Pose()), "SetUserTransform"),
    (lambda e: e._setPose(pose=Pose()), "SetUserTransform"),
    (lambda e: e._setMaterial(material=material_pb2.Material()), "GetProperty"),
    (lambda e: e._setBasicProperties(color_rgb=[1, 0, 0], opacity=0.5), "GetProperty"),
    (lambda e: e._getBounds(), "GetBounds"),
    (lambda e: e._setShapeSource(source=visual.vtkCubeSource()), "SetMapper"),
])
@pytest.mark.parametrize("actor", [object, None, visual.vtkTransform],
                         ids=["object", "None", "a VTK object that is no prop"])
def test_an_actor_lacking_an_operation_fails_where_it_is_used(actor, call, operation):
    element = visual.VisualElement(actor=actor and actor())
    with pytest.raises(AttributeError, match=operation):
        call(element)


def test_an_actor_s_property_stops_at_its_first_missing_operation():
    actor = OwnActor()
    actor.property = type("Plain", (), {"SetInterpolationToPBR": lambda self: None})()
    element = visual.VisualElement(actor=actor)
    with pytest.raises(AttributeError, match="SetColor"):
        element._setMaterial(material=material_pb2.Material())


def test_a_script_s_element_class_places_its_own_actor_through_its_operations():
    placed = []

    class Tracked(visual.VisualElement):
        def __init__(self):
            super().__init__(actor=OwnActor(bounds=[0, 1, 0, 1, 0, 1]))

        def _setPose(self, pose):
            placed.append(pose.position().tolist())
            super()._setPose(pose=pose)

    element = Tracked()
    element.setPose(pose=Pose([1, 2, 3]))
    assert placed == [[1, 2, 3]]
    assert element._getActor().transforms[0].GetPosition() == pytest.approx((1, 2, 3))
    assert visual.VisualGroup([element]).getBounds() == [0, 1, 0, 1, 0, 1]


class SubActor(visual.vtkActor):
    """A VTK actor made in Python: drawn by the core like any other."""


def test_a_vtk_prop_made_in_python_is_the_element_s_actor():
    actor = SubActor()
    element = visual.VisualElement(actor=actor)
    assert element._getActor() is actor
    element.setPose(pose=Pose([1, 2, 3]))
    held = actor.GetUserTransform()
    assert isinstance(held, vtkTransform) and held.GetPosition() == pytest.approx((1, 2, 3))
    element.setPose(pose=Pose([4, 5, 6]))  # a transform a script holds never changes
    assert held.GetPosition() == pytest.approx((1, 2, 3))
    assert actor.GetUserTransform().GetPosition() == pytest.approx((4, 5, 6))


# --- rendering ------------------------------------------------------------------------------

@pytest.mark.render
def test_off_screen_render_shows_known_elements(meshes):
    from vtkmodules.util.numpy_support import vtk_to_numpy
    from vtkmodules.vtkRenderingCore import (vtkRenderer, vtkRenderWindow,
                                             vtkWindowToImageFilter)

    renderer = vtkRenderer()
    renderer.SetBackground(0, 0, 0)
    window = vtkRenderWindow()
    window.SetOffScreenRendering(1)
    window.AddRenderer(renderer)
    window.SetSize(200, 200)

    box = visual.VisualObstacle()
    box._createBox(np.array([0.5, 0.5, 0.5]))
    box._setBasicProperties([0, 1, 0], 1.0)
    box.setPose(Pose([0.6, 0, 0], [0, 0, 0]))
    cloud = visual.VisualPointcloud(color="red", width_m=0.3)
    cloud.setPoints([np.array([-0.6, 0.0, 0.0])])
    surface = visual.VisualSurface()
    surface._setModel(surface_msg("meshes/tri.obj", scale=0.2), str(meshes))
    surface._setBasicProperties([0, 0, 1], 1.0)
    surface.setPose(Pose([0, 0.5, 0], [0, 0, 0]))
    hidden = visual.VisualObstacle()
    hidden._createBox([3, 3, 0.1])
    hidden.setPose(Pose([0, 0, -1], [0, 0, 0]))
    hidden.show(False)
    for element in [box, cloud, surface, hidden]:
        renderer.AddActor(element._getActor())
    camera = renderer.GetActiveCamera()
    camera.SetPosition(0, 0, 5)
    camera.SetFocalPoint(0, 0, 0)
    camera.SetViewUp(0, 1, 0)
    renderer.ResetCameraClippingRange()
    window.Render()

    grab = vtkWindowToImageFilter()
    grab.SetInput(window)
    grab.Update()
    image = vtk_to_numpy(grab.GetOutput().GetPointData().GetScalars()).reshape(200, 200, -1)

    def pixel(x, y):
        renderer.SetWorldPoint(x, y, 0, 1)
        renderer.WorldToDisplay()
        dx, dy, _ = renderer.GetDisplayPoint()
        return image[int(dy), int(dx), :3].astype(int)

    green, red, blue = pixel(0.6, 0), pixel(-0.6, 0), pixel(0.04, 0.56)
    assert green[1] > 100 and green[0] < 40 and green[2] < 40
    assert red[0] > 100 and red[1] < 40 and red[2] < 40
    # The mesh triangle is tilted away from the light: dimmer, but blue.
    assert blue[2] > 50 and blue[0] < 20 and blue[1] < 20
    assert pixel(0, -0.6).tolist() == [0, 0, 0]  # the hidden plate draws nothing
