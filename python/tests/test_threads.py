"""Threads: one Detector, or one classic detector, shared by many Python
threads gives every thread the single-thread results."""
import threading

import numpy as np

import velmo
from conftest import as_tuples, assert_same_detections


def run_in_threads(work, count):
    errors, results = [], [None] * count

    def body(k):
        try:
            results[k] = work(k)
        except BaseException as e:  # reported below, not lost in the thread
            errors.append(e)

    threads = [threading.Thread(target=body, args=(k,)) for k in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors, errors
    return results


def images(scenes):
    grey = [velmo.imread(p, grey=True) for p in scenes.values()]
    return grey + [np.dstack([g] * 3) for g in grey]


def test_one_detector_from_many_threads(scenes):
    detector = velmo.Detector(threads=1)
    pictures = images(scenes)
    expected = [as_tuples(detector.detect(p)) for p in pictures]
    results = run_in_threads(lambda k: [as_tuples(detector.detect(pictures[(k + i) % 4])) for i in range(8)], 8)
    for k, per_thread in enumerate(results):
        for i, found in enumerate(per_thread):
            assert_same_detections(found, expected[(k + i) % 4])


def test_one_classic_detector_from_many_threads_waits_instead_of_corrupting(scenes):
    detector = velmo.MarkerDetector()
    pictures = images(scenes)
    expected = [[(m.id, m.corners.tolist()) for m in detector.detect(p)] for p in pictures]

    def work(k):
        return [[(m.id, m.corners.tolist()) for m in detector.detect(pictures[(k + i) % 4])] for i in range(4)]

    for k, per_thread in enumerate(run_in_threads(work, 6)):
        for i, found in enumerate(per_thread):
            assert found == expected[(k + i) % 4]


def test_poses_and_board_poses_from_many_threads(scenes):
    # The calls release the GIL; threads sharing one camera and one layout
    # get the single-thread results.
    camera = velmo.Camera([[700, 0, 319.5], [0, 700, 239.5], [0, 0, 1]], [-0.05, 0.01, 0, 0, 0], (640, 480))
    image = velmo.imread(scenes["vga"], grey=True)
    found = velmo.Detector(threads=1).detect(image)
    board = velmo.BoardConfiguration()
    board.mInfoType = velmo.BoardConfiguration.METERS
    for k, d in enumerate(found):
        x = 0.06 * k
        board.append(velmo.MarkerInfo(d.id, [[x, 0, 0], [x + 0.05, 0, 0], [x + 0.05, 0.05, 0], [x, 0.05, 0]]))

    def work(k):
        return (velmo.estimate_marker_poses(found, 0.05, camera, (640, 480)),
                velmo.estimate_board_pose(found, board, camera, (640, 480)),
                velmo.detect_board(image, found, board, camera))

    expected = work(0)
    assert len(expected[0]) == len(found) > 0
    for result in run_in_threads(work, 6):
        assert result == expected
