"""Image and video decoding, and detect_file's records."""
import json

import numpy as np
import pytest

import velmo
from conftest import as_tuples


def test_images_round_trip_exactly(tmp_path, vga):
    bgr = np.dstack([vga, vga[::-1], 255 - vga])
    for name, image in [("grey.png", vga), ("bgr.png", bgr), ("bgr.bmp", bgr)]:
        velmo.imwrite(tmp_path / name, image)
        assert np.array_equal(velmo.imread(tmp_path / name, grey=image.ndim == 2), image)
    colour = velmo.imread(tmp_path / "grey.png")
    assert colour.shape == vga.shape + (3,) and np.array_equal(colour[..., 1], vga)


def test_video_frames_seek_and_properties(video):
    with velmo.VideoReader(video) as reader:
        assert (reader.width, reader.height, reader.fps, reader.frame_count) == (320, 240, 10, 24)
        frames = list(reader)
    assert [f[0] for f in frames] == list(range(24))
    assert frames[5][1] == pytest.approx(0.5)
    assert all(f[2].shape == (240, 320, 3) and f[2].dtype == np.uint8 for f in frames)
    reader = velmo.VideoReader(video)
    reader.seek(17)
    index, time, image = reader.read()
    assert index == 17 and reader.position == 18 and np.array_equal(image, frames[17][2])
    reader.seek(30)
    assert reader.read() is None
    reader.close()
    assert reader.read() is None


def test_records_of_an_image(scenes):
    records = list(velmo.detect_file(scenes["vga"]))
    assert len(records) == 1
    r = records[0]
    assert (r["source"], r["frame"], r["time"], r["width"], r["height"]) == (scenes["vga"], 0, None, 640, 480)
    found = velmo.Detector().detect(velmo.imread(scenes["vga"]))
    assert [m["id"] for m in r["markers"]] == [d.id for d in found]
    assert [m["corners"] for m in r["markers"]] == [d.corners.tolist() for d in found]
    assert set(r["markers"][0]) == {"id", "corners", "margin", "side_residual"}
    assert [m["side_residual"] for m in r["markers"]] == [d.side_residual for d in found]
    assert json.loads(json.dumps(records)) == records


def test_records_of_a_video_and_its_segments(video):
    options = velmo.DetectorOptions(min_marker_side=20)
    records = list(velmo.detect_file(video, options))
    assert [r["frame"] for r in records] == list(range(24))
    assert records[3]["time"] == pytest.approx(0.3)
    assert all(sorted(m["id"] for m in r["markers"]) == [101, 138, 175] for r in records)
    assert list(velmo.detect_file(video, options, start=10, stop=13)) == records[10:13]
    assert list(velmo.detect_file(video, options, start=20)) == records[20:]


def test_bad_inputs_give_an_error_record(tmp_path, video):
    truncated = tmp_path / "truncated.avi"
    with open(video, "rb") as f:
        truncated.write_bytes(f.read(4000))
    text = tmp_path / "notes.txt"
    text.write_text("not an image\n")
    broken = tmp_path / "broken.png"
    broken.write_bytes(b"\x89PNG\r\n\x1a\n" + b"\x00" * 40)
    (tmp_path / "empty").mkdir()
    for path, words in [(tmp_path / "missing.png", "no such file or folder"), (tmp_path / "empty", "no images"),
                        (text, "cannot open a video"), (broken, "cannot read an image"), (truncated, "cannot")]:
        records = list(velmo.detect_file(path))
        assert records == [{"source": str(path), "error": records[0]["error"]}]
        assert words in records[0]["error"]


def test_detect_file_takes_a_folders_images_in_sorted_order_as_the_tool_does(scenes, tmp_path):
    (tmp_path / "sub").mkdir()
    velmo.imwrite(tmp_path / "sub" / "a.png", velmo.imread(scenes["vga"]))
    velmo.imwrite(tmp_path / "B.PNG", velmo.imread(scenes["hd"]))
    (tmp_path / "notes.txt").write_text("not an image\n")
    records = list(velmo.detect_file(str(tmp_path)))
    assert [r["source"] for r in records] == [str(tmp_path / "B.PNG"), str(tmp_path / "sub" / "a.png")]
    assert [len(r["markers"]) for r in records] == [len(velmo.Detector().detect(velmo.imread(s)))
                                                    for s in (scenes["hd"], scenes["vga"])]


def test_detect_file_results_equal_detect_on_the_decoded_image(scenes, tmp_path):
    path = tmp_path / "scene.png"
    velmo.imwrite(path, velmo.imread(scenes["hd"]))
    record = next(velmo.detect_file(path))
    found = as_tuples(velmo.Detector().detect(velmo.imread(scenes["hd"])))
    assert [(m["id"], m["corners"]) for m in record["markers"]] == [(f[0], f[2].tolist()) for f in found]
