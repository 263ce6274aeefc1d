"""The application interface: the same results as the C++ call bit for bit,
options as keyword arguments, validation, pickling and the debug variant."""
import pickle

import numpy as np
import pytest

import velmo
from conftest import as_tuples, assert_same_detections, reference_detections

SETTINGS = {
    "default": ({}, []),
    "classic": (None, ["classic=1"]),
    "corners none": ({"corner_method": velmo.CornerMethod.NONE}, ["corner=NONE"]),
    "corners harris": ({"corner_method": velmo.CornerMethod.HARRIS}, ["corner=HARRIS"]),
    "corners subpix": ({"corner_method": velmo.CornerMethod.SUBPIX}, ["corner=SUBPIX"]),
    "fixed threshold": ({"threshold_method": velmo.ThresholdMethod.FIXED, "threshold_constant": 120},
                        ["threshold=FIXED", "constant=120"]),
    "canny": ({"threshold_method": velmo.ThresholdMethod.CANNY}, ["threshold=CANNY"]),
    "small view, one thread": ({"view_size": 28, "threads": 1, "min_marker_side": 30},
                               ["view=28", "threads=1", "min=30"]),
}


def options_for(fields):
    return velmo.DetectorOptions.classic() if fields is None else velmo.DetectorOptions(**fields)


@pytest.mark.parametrize("scene", ["vga", "hd"])
@pytest.mark.parametrize("setting", list(SETTINGS))
def test_same_results_as_the_cpp_call(scenes, scene, setting):
    fields, args = SETTINGS[setting]
    image = velmo.imread(scenes[scene], grey=True)
    found = velmo.Detector(options_for(fields)).detect(image)
    if setting == "default":
        assert len(found) >= 8
    assert_same_detections(as_tuples(found), reference_detections(scenes[scene], *args))


def test_bgr_input_gives_the_cpp_results_of_the_same_bgr_file(scenes, tmp_path):
    grey = velmo.imread(scenes["vga"], grey=True)
    bgr = np.dstack([grey, (grey // 2 + 60).astype(np.uint8), grey[::-1]])
    path = str(tmp_path / "bgr.png")
    velmo.imwrite(path, bgr)
    found = velmo.Detector().detect(velmo.imread(path))
    assert_same_detections(as_tuples(found), reference_detections(path))


# Views of one scene: (name, view of the padded array, whether detect can read it in place).
def _views(grey):
    h, w = grey.shape
    padded = np.full((h + 20, w + 40, 3), 7, np.uint8)
    padded[10:10 + h, 20:20 + w, 0] = grey
    bgr = np.ascontiguousarray(np.dstack([grey] * 3))
    readonly = grey.copy()
    readonly.flags.writeable = False
    return [
        ("contiguous", grey, True),
        ("rows of a wider array", np.ascontiguousarray(padded[..., 0])[10:10 + h, 20:20 + w], True),
        ("read-only", readonly, True),
        ("(H, W, 1)", grey[:, :, None], True),
        ("BGR", bgr, True),
        ("BGR inside a wider array", np.ascontiguousarray(np.pad(bgr, ((3, 3), (5, 5), (0, 0))))[3:3 + h, 5:5 + w], True),
        ("one channel of BGR", padded[10:10 + h, 20:20 + w, 0], False),
        ("Fortran order", np.asfortranarray(grey), False),
        ("every other row repeated", np.repeat(grey, 2, axis=0)[::2], True),
        ("planar BGR as H x W x 3", np.ascontiguousarray(np.stack([grey] * 3)).transpose(1, 2, 0), False),
        ("flipped twice", grey[::-1][::-1], True),
    ]


def test_views_give_the_results_of_a_contiguous_copy_and_are_read_in_place_when_possible(vga):
    expected = as_tuples(velmo.Detector().detect(vga))
    assert expected
    for name, view, in_place in _views(vga):
        assert velmo._velmo._wraps_image(view) == in_place, name
        assert_same_detections(as_tuples(velmo.Detector().detect(view)), expected)


def test_flipped_image_is_read_through_a_copy_and_finds_the_markers_mirrored(vga):
    flipped = vga[:, ::-1]
    assert not velmo._velmo._wraps_image(flipped)
    assert_same_detections(as_tuples(velmo.Detector().detect(flipped)),
                           as_tuples(velmo.Detector().detect(np.ascontiguousarray(flipped))))


NON_DEFAULT = {
    "min_marker_side": 20.0, "max_marker_side": 400.0, "threshold_method": velmo.ThresholdMethod.FIXED,
    "threshold_block_size": 11, "threshold_constant": 90.0, "corner_method": velmo.CornerMethod.SUBPIX,
    "view_size": 42, "threads": 2, "allowed_ids": [3, 5], "min_margin": 0.25, "read_near_pairs": False,
    "min_quad_side": 8.0, "read_fitted_edges": False, "min_border_distance": 0.02,
    "read_cells_from_grey": False, "max_corrected_cells": 1, "report_turn_ambiguous_ids": True,
    "report_mirror_ambiguous_ids": True, "read_mirrored": True, "require_straight_sides": False,
}


def test_every_field_is_a_keyword_argument_and_an_attribute():
    assert set(velmo.DetectorOptions._fields) == set(NON_DEFAULT)
    options = velmo.DetectorOptions(**NON_DEFAULT)
    for name, value in NON_DEFAULT.items():
        assert getattr(options, name) == value
        assert getattr(velmo.DetectorOptions(), name) != value, f"{name}: pick a value other than the default"
    assert velmo.Detector(options).options == options
    assert pickle.loads(pickle.dumps(options)) == options
    assert eval(repr(options), {"DetectorOptions": velmo.DetectorOptions, "ThresholdMethod": velmo.ThresholdMethod,
                                "CornerMethod": velmo.CornerMethod}) == options


def test_classic_options_and_changes_by_keyword():
    classic = velmo.DetectorOptions.classic()
    assert (classic.min_marker_side, classic.max_marker_side, classic.read_near_pairs) == (0.04, 0.5, False)
    d = velmo.Detector(classic, view_size=28)
    assert d.options.view_size == 28 and d.options.min_marker_side == 0.04
    assert classic.view_size == 56, "the options passed in stay as they were"
    assert pickle.loads(pickle.dumps(d)).options == d.options


def test_attributes_are_checked_when_set_and_options_when_a_detector_is_made():
    options = velmo.DetectorOptions()
    with pytest.raises(TypeError, match="view_size must be int"):
        options.view_size = 2.5
    options.view_size = 3  # a value out of range is refused by the Detector
    with pytest.raises(velmo.Error, match="DetectorOptions.view_size must lie between 10 and 700"):
        velmo.Detector(options)


def test_allowed_ids_limit_the_result(vga):
    everything = velmo.Detector().detect(vga)
    keep = [everything[0].id, everything[-1].id]
    assert [d.id for d in velmo.Detector(allowed_ids=keep).detect(vga)] == keep


def test_debug_variant_returns_the_same_markers_and_what_the_call_saw(vga):
    detector = velmo.Detector()
    found, debug = detector.detect_debug(vga)
    assert_same_detections(as_tuples(found), as_tuples(detector.detect(vga)))
    assert debug.binary.shape == vga.shape and debug.binary.dtype == np.uint8
    assert set(np.unique(debug.binary)) <= {0, 255}
    assert debug.rejected.dtype == np.float32 and debug.rejected.ndim == 3 and debug.rejected.shape[1:] == (4, 2)
    assert set(velmo.DetectionDebug._fields) == {"binary", "rejected"}


def test_detections_are_plain_records():
    d = velmo.Detection(id=7, corners=[[0, 0], [1, 0], [1, 1], [0, 1]], margin=0.5)
    assert (d.id, d.margin, d.rotations) == (7, 0.5, 0)
    assert d.corners.dtype == np.float32 and d.corners.shape == (4, 2)
    assert pickle.loads(pickle.dumps(d)) == d
    with pytest.raises(AttributeError):
        d.id = 8
    assert set(velmo.Detection._fields) == {
        "id", "corners", "rotations", "margin", "contour_length", "turn_ambiguous", "mirror_ambiguous", "mirrored",
        "side_residual"}


def test_empty_images_give_no_markers():
    for shape in [(0, 0), (0, 12), (12, 0), (0, 5, 3)]:
        assert velmo.Detector().detect(np.zeros(shape, np.uint8)) == []


def test_rotations_follow_the_placed_quarter_turns():
    # Upright markers printed turned by t clockwise quarter turns: the view is
    # read from the outline's first corner, the image top-left of the marker,
    # and (4 - t) mod 4 clockwise quarter turns bring it upright.
    for read_cells_from_grey in (True, False):
        image = np.full((200, 760), 200, np.uint8)
        for turns in range(4):
            marker = velmo.FiducidalMarkers.createMarkerImage(40 + turns, 105, False)
            framed = np.full((140, 140), 255, np.uint8)
            framed[17:122, 17:122] = np.rot90(marker, -turns)  # np.rot90 turns anticlockwise
            image[30:170, 30 + 180 * turns:170 + 180 * turns] = framed
        found = velmo.Detector(read_cells_from_grey=read_cells_from_grey).detect(image)
        assert [d.id for d in found] == [40, 41, 42, 43]
        assert [d.rotations for d in found] == [(4 - t) % 4 for t in range(4)], read_cells_from_grey


def test_self_mirrored_ids_are_reported_only_when_asked_and_then_flagged():
    # 341 is its own mirror image: seen in a mirror it reads as itself, so the
    # defaults drop it; 40 is not and is always reported.
    assert len(velmo.mirror_ambiguous_ids()) == 64 and 341 in velmo.mirror_ambiguous_ids()
    assert velmo.turn_ambiguous_ids() == [1023]
    assert velmo.is_mirror_ambiguous(341) and not velmo.is_mirror_ambiguous(40)
    with pytest.raises(velmo.Error):
        velmo.is_mirror_ambiguous(1024)
    image = np.full((200, 400), 200, np.uint8)
    for k, marker_id in enumerate((40, 341)):
        framed = np.full((140, 140), 255, np.uint8)
        framed[17:122, 17:122] = velmo.FiducidalMarkers.createMarkerImage(marker_id, 105, False)
        image[30:170, 30 + 180 * k:170 + 180 * k] = framed
    assert [d.id for d in velmo.Detector().detect(image)] == [40]
    found = velmo.Detector(report_mirror_ambiguous_ids=True).detect(image)
    assert [(d.id, d.mirror_ambiguous) for d in found] == [(40, False), (341, True)]
