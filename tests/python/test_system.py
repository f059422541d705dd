"""Live system state: the held message, JPEG decoding, point cloud and trajectory."""

import io

import cv2
import numpy as np
import pytest
from PIL import Image

from harlix.api import system_pb2
from pelmora.system import MAX_IMAGE_PIXELS, System


def jpeg(pixels, subsampling=0, quality=90, **options):
    out = io.BytesIO()
    Image.fromarray(pixels).save(out, "JPEG", quality=quality, subsampling=subsampling, **options)
    return out.getvalue()


def pillow_rgb(data):
    return np.asarray(Image.open(io.BytesIO(data)).convert("RGB"))


def colour_pixels(h=48, w=64, seed=0):
    rng = np.random.default_rng(seed)
    # Smooth gradients plus noise: chroma subsampling and the DCT both matter.
    y, x = np.mgrid[0:h, 0:w]
    base = np.stack([x * 255 // w, y * 255 // h, (x + y) * 127 // (w + h)], axis=-1)
    return np.clip(base + rng.integers(-20, 20, (h, w, 3)), 0, 255).astype(np.uint8)


def opencv_rgb(data):
    return cv2.cvtColor(cv2.imdecode(np.frombuffer(data, np.uint8), cv2.IMREAD_COLOR),
                        cv2.COLOR_BGR2RGB)


def opencv_jpeg(pixels, *options):
    ok, data = cv2.imencode(".jpg", cv2.cvtColor(pixels, cv2.COLOR_RGB2BGR), list(options))
    assert ok
    return data.tobytes()


def stray_bytes_before(data, marker, stray):
    """Bytes a camera or editor left between two header segments, before the first marker."""
    at = data.index(marker)
    return data[:at] + stray + data[at:]


def cmyk_jpeg():
    out = io.BytesIO()
    Image.fromarray(colour_pixels(16, 16)).convert("CMYK").save(out, "JPEG")
    return out.getvalue()


def with_size(data, width, height):
    """The same JPEG with the frame header claiming another size."""
    data = bytearray(data)
    at = data.index(b"\xff\xc0")
    data[at + 5:at + 7] = height.to_bytes(2, "big")
    data[at + 7:at + 9] = width.to_bytes(2, "big")
    return bytes(data)


def state_with(*entries):
    state = system_pb2.SystemState()
    for fields in entries:
        entry = state.perception.images.add()
        if "colour" in fields:
            entry.image_color_bgr8.jpeg_data = fields["colour"]
        if "depth" in fields:
            entry.image_depth_z8.jpeg_data = fields["depth"]
        if "points" in fields:
            entry.point_cloud_32.SetInParent()
            for x, y, z in fields["points"]:
                entry.point_cloud_32.points.add(x=x, y=y, z=z)
    return state


COLOUR = jpeg(colour_pixels())
GREY = jpeg(colour_pixels(seed=1)[:, :, 0].copy())
SCAN = COLOUR.index(b"\xff\xda")


def test_new_system_is_empty_and_holds_one_message():
    system = System()
    assert system.images() == [] and system.pointcloud() == [] and system.trajectory() == []
    state = system._getState()
    assert isinstance(state, system_pb2.SystemState) and state.ByteSize() == 0
    assert system._getState() is state
    # The held empty message is the live one: a point added to it shows.
    state.perception.images.add().point_cloud_32.points.add(x=1.0)
    assert [p.tolist() for p in system.pointcloud()] == [[1.0, 0.0, 0.0]]


def test_state_is_held_not_copied():
    system = System()
    state = state_with({"points": [(1, 2, 3)]})
    system._setState(state=state)
    assert system._getState() is state and system._state is state
    state.perception.images[0].point_cloud_32.points.add(x=4, y=5, z=6)
    assert [p.tolist() for p in system.pointcloud()] == [[1, 2, 3], [4, 5, 6]]


@pytest.mark.parametrize("data, subsampling", [
    (jpeg(colour_pixels(), subsampling=0), "4:4:4"),
    (jpeg(colour_pixels(), subsampling=2), "4:2:0"),
    (jpeg(colour_pixels(37, 53), subsampling=1), "4:2:2, odd size"),
    (GREY, "grey"),
])
def test_images_match_another_decoder(data, subsampling):
    system = System()
    system._setState(state_with({"colour": data}))
    (image,) = system.images()
    assert image.dtype == np.uint8 and image.ndim == 3 and image.shape[2] == 3
    assert image.flags.c_contiguous and image.flags.writeable
    np.testing.assert_array_equal(image, pillow_rgb(data))


def test_grey_depth_image_decodes_to_three_equal_channels():
    system = System()
    system._setState(state_with({"depth": GREY}))
    (image,) = system.images()
    assert (image[:, :, 0] == image[:, :, 1]).all() and (image[:, :, 1] == image[:, :, 2]).all()


def test_entries_pick_colour_before_depth_and_skip_entries_without_images():
    system = System()
    small = jpeg(colour_pixels(8, 16))
    system._setState(state_with(
        {"colour": COLOUR, "depth": GREY},
        {"points": [(0, 0, 0)]},
        {"depth": GREY},
        {"colour": small}))
    images = system.images()
    assert [i.shape for i in images] == [(48, 64, 3), (48, 64, 3), (8, 16, 3)]
    np.testing.assert_array_equal(images[0], pillow_rgb(COLOUR))
    np.testing.assert_array_equal(images[1], pillow_rgb(GREY))
    # Every call decodes afresh into new arrays.
    again = system.images()
    assert again[0] is not images[0]
    again[0][:] = 0
    assert system.images()[0].any()


@pytest.mark.parametrize("data", [
    jpeg(colour_pixels(37, 53), subsampling=2),
    jpeg(colour_pixels(), progressive=True),
    opencv_jpeg(colour_pixels(40, 56), cv2.IMWRITE_JPEG_RST_INTERVAL, 2),
    opencv_jpeg(colour_pixels(33, 17), cv2.IMWRITE_JPEG_PROGRESSIVE, 1),
], ids=["4:2:0 odd size", "progressive", "restart markers", "opencv progressive"])
def test_accepted_images_are_opencvs_pixels(data):
    system = System()
    system._setState(state_with({"colour": data}, {"depth": data}))
    for image in system.images():
        np.testing.assert_array_equal(image, opencv_rgb(data))


@pytest.mark.parametrize("data, text", [
    (b"", "JPEG data is empty"),
    (b"not a jpeg at all", None),
    (COLOUR[:len(COLOUR) // 2], "Premature end"),
    (COLOUR[:200], None),
    (with_size(COLOUR, 65535, 65535), "Maximum supported image dimension"),
    (with_size(COLOUR, 60000, 60000), "exceeds the limit"),
    (with_size(COLOUR, 8193, 8192), "exceeds the limit"),
    (with_size(COLOUR, 0, 0), "^JPEG image of 0x0 pixels is empty"),
    (COLOUR[:COLOUR.index(b"\xff\xc0")] + b"\xff\xd9", "^JPEG data holds tables but no image$"),
    (cmyk_jpeg(), "^CMYK JPEG images are not supported$"),
    (COLOUR[:SCAN + 40] + b"\xff\xd3" + COLOUR[SCAN + 42:], "premature end of data segment"),
    (COLOUR[:SCAN + 20] + bytes(range(0, 240, 4)) + COLOUR[SCAN + 80:], "Corrupt JPEG data"),
    (COLOUR[:-2], "Premature end"),
    # libjpeg's warning, which the decoder's default options make an error
    (stray_bytes_before(COLOUR, b"\xff\xdb", b"\x00\x01\x02"),
     "^Corrupt JPEG data: 3 extraneous bytes before marker 0xdb$"),
    (stray_bytes_before(GREY, b"\xff\xc4", b"\x2a"), "1 extraneous bytes before marker 0xc4"),
    (stray_bytes_before(COLOUR, b"\xff\xda", b"\x10\x20"), "extraneous bytes before marker 0xda"),
], ids=["empty", "text", "truncated", "header only", "beyond jpeg", "huge", "just over cap",
        "0x0", "tables only", "CMYK", "marker inside the scan", "garbage in the scan", "no EOI",
        "stray bytes before DQT", "grey, stray byte before DHT", "stray bytes before SOS"])
def test_bad_jpeg_is_a_value_error_and_returns_nothing(data, text):
    system = System()
    system._setState(state_with({"colour": COLOUR}, {"colour": data}))
    with pytest.raises(ValueError, match=text):
        system.images()


@pytest.mark.parametrize("bad", [COLOUR[:len(COLOUR) // 2], b"\xff\xd8\xff", b"", COLOUR[:200]],
                         ids=["truncated", "marker only", "empty", "header only"])
def test_decoding_recovers_after_a_failed_image(bad):
    system = System()
    system._setState(state_with({"colour": bad}))
    with pytest.raises(ValueError):
        system.images()
    system._setState(state_with({"colour": COLOUR}))
    np.testing.assert_array_equal(system.images()[0], pillow_rgb(COLOUR))


def test_corrupt_entropy_data_is_refused():
    data = bytearray(COLOUR)
    start = data.index(b"\xff\xda") + 20
    for i in range(start, len(data) - 10, 7):
        data[i] = 0xFF if data[i] != 0xFF else 0x00
    system = System()
    system._setState(state_with({"colour": bytes(data)}))
    with pytest.raises(ValueError):
        system.images()


def test_cap_is_eight_thousand_squared():
    assert MAX_IMAGE_PIXELS == 8192 * 8192


def test_pointcloud_concatenates_clouds_in_entry_order():
    system = System()
    system._setState(state_with(
        {"points": [(1, 2, 3), (4, 5, 6)]},
        {"colour": COLOUR},
        {"points": []},
        {"points": [(7, 8, 9), (-1, -2, -3), (0.5, 0.25, 1e300)]}))
    points = system.pointcloud()
    assert isinstance(points, list) and len(points) == 5
    assert all(p.shape == (3,) and p.dtype == np.float64 for p in points)
    assert [p.tolist() for p in points] == [
        [1, 2, 3], [4, 5, 6], [7, 8, 9], [-1, -2, -3], [0.5, 0.25, 1e300]]
    points[0][0] = 99.0
    assert system.pointcloud()[0][0] == 1.0


def test_trajectory_reads_tool_positions_only():
    state = system_pb2.SystemState()
    ref = state.planner.trajectory.reference.add()
    ref.tool.pose.position.x, ref.tool.pose.position.y, ref.tool.pose.position.z = 0.1, 0.2, 0.3
    ref.tool.pose.orientation.z = 1.5
    state.planner.trajectory.reference.add()  # tool pose never set: the origin
    system = System()
    system._setState(state)
    assert [p.tolist() for p in system.trajectory()] == [[0.1, 0.2, 0.3], [0.0, 0.0, 0.0]]


class Fake:
    pass


@pytest.mark.parametrize("state, call, error", [
    (Fake(), "images", AttributeError),
    (Fake(), "pointcloud", AttributeError),
    (Fake(), "trajectory", AttributeError),
    (None, "images", AttributeError),
    (system_pb2.PerceptionState(), "trajectory", AttributeError),
])
def test_set_state_takes_anything_and_decoders_fail_cleanly(state, call, error):
    system = System()
    system._setState(state)
    assert system._getState() is state
    with pytest.raises(error):
        getattr(system, call)()


@pytest.mark.parametrize("args, kwargs", [((), {}), ((1, 2), {}), ((), {"stat": 1})])
def test_set_state_argument_errors(args, kwargs):
    with pytest.raises(TypeError):
        System()._setState(*args, **kwargs)
