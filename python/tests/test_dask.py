"""velmo.dask on a local cluster of two worker processes gives the records of
the single-process run, in input order."""
import os

import pytest

import velmo
import velmo.dask

distributed = pytest.importorskip("distributed")


@pytest.fixture(scope="module")
def client():
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                       dashboard_address=None, silence_logs=40)
    with distributed.Client(cluster) as c:
        yield c
    cluster.close()


@pytest.fixture(scope="module")
def inputs(scenes, video, tmp_path_factory):
    missing = str(tmp_path_factory.mktemp("bad") / "missing.png")
    return [scenes["vga"], video, missing, scenes["hd"]]


def single_process(paths, options):
    return [r for p in paths for r in velmo.detect_file(p, options)]


def test_work_items_split_videos_into_segments(inputs):
    scene, video, missing, hd = inputs
    assert velmo.dask.tasks(inputs, 10) == [(scene, 0, None), (video, 0, 10), (video, 10, 20), (video, 20, None),
                                            (missing, 0, None), (hd, 0, None)]
    assert velmo.dask.tasks(inputs) == [(p, 0, None) for p in inputs]


def test_a_string_is_one_path_and_a_folder_its_images(scenes, tmp_path):
    folder = tmp_path / "views"
    (folder / "b").mkdir(parents=True)
    for name in ["b/2.png", "1.png"]:
        velmo.imwrite(folder / name, velmo.imread(scenes["vga"]))
    (folder / "notes.txt").write_text("skipped")
    images = [str(folder / "1.png"), str(folder / "b" / "2.png")]
    assert velmo.dask.tasks(scenes["vga"]) == [(scenes["vga"], 0, None)]
    assert velmo.dask.tasks(str(folder)) == [(p, 0, None) for p in images]
    assert velmo.dask.tasks([folder, scenes["hd"]]) == [(p, 0, None) for p in images + [scenes["hd"]]]
    bag = velmo.dask.detect_bag(str(folder))
    assert [r["source"] for r in bag.compute(scheduler="sync")] == images


def test_bag_on_worker_processes_gives_the_single_process_records(client, inputs):
    options = velmo.DetectorOptions(min_marker_side=20)
    expected = single_process(inputs, options)
    assert len(expected) == 1 + 24 + 1 + 1 and "error" in expected[25]
    bag = velmo.dask.detect_bag(inputs, options, frames_per_segment=7)
    assert bag.npartitions == 1 + 4 + 1 + 1
    assert bag.compute(scheduler=client) == expected
    pids = client.run(os.getpid)
    assert len(set(pids.values())) == 2 and os.getpid() not in pids.values()


def test_futures_give_the_single_process_records(client, inputs):
    expected = single_process(inputs, None)
    futures = velmo.dask.detect_futures(client, inputs, frames_per_segment=5)
    assert velmo.dask.gather_records(client, futures) == expected
    assert velmo.dask.detect_bag([]).compute() == []


def test_records_with_poses_travel_to_the_workers_and_back(client, inputs):
    # A camera of the scene's 4:3 shape (the 16:9 scene's records become errors)
    # and a one-marker board of one of the video's markers.
    camera = velmo.Camera([[500, 0, 319.5], [0, 500, 239.5], [0, 0, 1]], [0.01, 0, 0, 0], (640, 480))
    board = velmo.BoardConfiguration()
    board.mInfoType = velmo.BoardConfiguration.METERS
    board.append(velmo.MarkerInfo(138, [[-0.02, -0.02, 0], [0.02, -0.02, 0], [0.02, 0.02, 0], [-0.02, 0.02, 0]]))
    poses = {"camera": camera, "marker_size": 0.05, "board": board}
    expected = [r for p in inputs for r in velmo.detect_file(p, None, **poses)]
    assert any("board" in r for r in expected) and "aspect ratio" in expected[-1]["error"]
    assert all("pose" in m for r in expected for m in r.get("markers", []))
    assert velmo.dask.detect_bag(inputs, None, 7, **poses).compute(scheduler=client) == expected
    futures = velmo.dask.detect_futures(client, inputs, None, 10, **poses)
    assert velmo.dask.gather_records(client, futures) == expected


def test_tracking_keeps_each_segment_on_one_tracker(client, video):
    options = velmo.DetectorOptions(min_marker_side=20)
    whole = list(velmo.detect_file(video, options, track=True))
    assert velmo.dask.detect_bag(video, options, track=True).compute(scheduler=client) == whole
    # Segments: each is tracked from its own first frame, as detect_file of that range.
    segments = velmo.dask.detect_bag(video, options, frames_per_segment=10, track=True).compute(scheduler=client)
    expected = [r for s in (0, 10, 20) for r in velmo.detect_file(video, options, s, s + 10, track=True)]
    assert segments == expected
    assert [m["age"] for m in segments[10]["markers"]] == [1] * len(segments[10]["markers"])
