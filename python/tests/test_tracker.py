"""velmo.Tracker: on every frame of a video the Detector's markers (same ids,
same corners), with tracks that keep their numbers; its options and errors,
and one tracker per thread."""
import threading

import numpy as np
import pytest

import velmo


def frames_of(path):
    return [(time, image) for _, time, image in velmo.VideoReader(path)]


def test_tracked_markers_are_the_detectors_with_their_tracks(video):
    detector = velmo.Detector()
    tracker = velmo.Tracker(None, velmo.TrackerOptions(full_search_every=10))
    last = {}
    found_by = set()
    for index, (time, image) in enumerate(frames_of(video)):
        full = {d.id: d for d in detector.detect(image)}
        tracked = tracker.track(image, time)
        assert [m.id for m in tracked] == sorted(m.id for m in tracked)
        if index % 10 == 0:
            assert [m.id for m in tracked] == sorted(full)
        for m in tracked:
            assert m.id in full
            assert np.abs(m.corners - full[m.id].corners).max() <= 0.05
            if m.id in last:
                assert (m.track, m.age) == (last[m.id].track, last[m.id].age + 1)
            else:
                assert m.age == 1
            found_by.add(m.found_by)
        last = {m.id: m for m in tracked}
    assert found_by == {velmo.FoundBy.FULL_SEARCH, velmo.FoundBy.NEAR_PREDICTION}


def test_options_and_errors():
    options = velmo.TrackerOptions(full_search_every=5, search_margin=1.0)
    assert (options.full_search_every, options.search_margin, options.poor_prediction) == (5, 1.0, 0.25)
    with pytest.raises(velmo.Error, match="fullSearchEvery must be 1 to 1000000, got 0"):
        velmo.TrackerOptions(full_search_every=0)
    with pytest.raises(TypeError):
        velmo.TrackerOptions(every=3)
    with pytest.raises(TypeError, match="tracker_options must be TrackerOptions or None"):
        velmo.Tracker(None, velmo.DetectorOptions())
    tracker = velmo.Tracker(velmo.DetectorOptions(min_marker_side=20))
    grey = np.full((120, 160), 200, np.uint8)
    assert tracker.track(grey, 1.0) == []
    with pytest.raises(velmo.Error, match="time must not be before the previous frame's"):
        tracker.track(grey, 0.5)
    tracker.reset()
    assert tracker.track(grey, 0.5) == []


def test_trackers_of_several_streams_run_in_threads(video):
    frames = frames_of(video)

    def run(out):
        tracker = velmo.Tracker(velmo.DetectorOptions(threads=1))
        out.extend([[(m.id, m.track, m.corners.tolist()) for m in tracker.track(image, time)] for time, image in frames])

    alone, a, b = [], [], []
    run(alone)
    threads = [threading.Thread(target=run, args=(out,)) for out in (a, b)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert a == alone and b == alone


def test_tracked_records_are_velmo_detect_tracks(video):
    # detect_file(track=True) writes the records of velmo detect --track,
    # tracks, ages, how each marker was found and poses included.
    import json
    import os
    import subprocess

    tool = os.path.join(os.environ.get("VELMO_BUILD_DIR", ""), "cli", "velmo")
    if not os.path.exists(tool):
        pytest.skip("the velmo tool is not built here (run through ctest)")
    camera_file = os.path.join(os.path.dirname(video), "camera.yml")
    with open(camera_file, "w") as f:
        f.write("%YAML:1.0\nimage_width: 320\nimage_height: 240\ncamera_matrix: !!opencv-matrix\n"
                "  rows: 3\n  cols: 3\n  dt: d\n  data: [300, 0, 159.5, 0, 300, 119.5, 0, 0, 1]\n"
                "distortion_coefficients: !!opencv-matrix\n  rows: 1\n  cols: 5\n  dt: d\n"
                "  data: [0, 0, 0, 0, 0]\n")
    camera = velmo.Camera.from_file(camera_file)
    lines = subprocess.run([tool, "detect", "--track", "--full-every", "10", "--camera", camera_file,
                            "--marker-size", "0.05", video], check=True, capture_output=True, text=True).stdout
    expected = [json.loads(line) for line in lines.splitlines()]
    records = list(velmo.detect_file(video, track=True, tracker_options=velmo.TrackerOptions(full_search_every=10),
                                     camera=camera, marker_size=0.05))
    assert len(records) == len(expected) == 24
    kinds = set()
    for ours, theirs in zip(records, expected):
        assert [list(m) for m in ours["markers"]] == [list(m) for m in theirs["markers"]]
        for m, t in zip(ours["markers"], theirs["markers"]):
            # The tool writes each float32 corner as its shortest decimal.
            assert np.array_equal(np.float32(m.pop("corners")), np.float32(t.pop("corners")))
            ours_pose, their_pose = m.pop("pose"), t.pop("pose")
            assert ours_pose.keys() == their_pose.keys() and "switched" in ours_pose
            assert ours_pose["switched"] == their_pose["switched"]
            assert np.allclose(ours_pose["rvec"], their_pose["rvec"], atol=1e-9)
            assert np.allclose(ours_pose["tvec"], their_pose["tvec"], rtol=1e-6)
            kinds.add(m["found_by"])
        # Times from the frame rate, computed in another order by the tool.
        assert ours.pop("time") == pytest.approx(theirs.pop("time"), abs=1e-9)
        assert ours == theirs
    assert kinds == {"full_search", "near_prediction"}
    # Without track the same call gives plain detections.
    plain = next(velmo.detect_file(video))
    assert all("track" not in m for m in plain["markers"])
