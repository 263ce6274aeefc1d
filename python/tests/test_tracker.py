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
