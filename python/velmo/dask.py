"""Marker detection over many image files and video segments on a Dask cluster.

Each work item is one image or one segment of a video; every item yields the
records of velmo.detect_file (the JSON Lines records of `velmo detect`), in
input order:

    from distributed import Client
    import velmo, velmo.dask

    client = Client("tcp://scheduler.example:8786")        # or Client() for this machine
    options = velmo.DetectorOptions(min_marker_side=20)
    bag = velmo.dask.detect_bag(paths, options, frames_per_segment=500)
    records = bag.compute()                                # a list of dicts

With a camera (velmo.Camera), marker_size and board (BoardConfiguration) as
keywords of detect_bag and detect_futures, the records carry poses:

    bag = velmo.dask.detect_bag(paths, options, camera=velmo.Camera.from_file("camera.yml"),
                                marker_size=0.05)

With track=True (and tracker_options, a TrackerOptions) each video segment
is followed by one Tracker on the worker that runs it, as velmo detect
--track follows a video: markers gain "track", "age" and "found_by". A
segment's tracks begin at its first frame and are numbered within it, so
frames_per_segment=None keeps each video whole, in one numbering:

    bag = velmo.dask.detect_bag(videos, options, track=True)

The workers need the velmo module and the same paths (a shared file system).
"""
import os

import dask.bag

import velmo


def input_paths(paths):
    """The files of `paths` as velmo detect takes them: one path (a str,
    bytes or os.PathLike) or a sequence of them, each folder replaced by its
    images in sorted order (velmo.folder_images; a folder without images
    stays, to give its error record)."""
    if isinstance(paths, (str, bytes, os.PathLike)):
        paths = [paths]
    files = []
    for path in paths:
        images = velmo.folder_images(path) if os.path.isdir(path) else []
        files.extend(images or [path])
    return files


def tasks(paths, frames_per_segment=None):
    """Work items (path, start, stop) of input_paths(paths): one per image or
    unreadable file, and per video one per frames_per_segment frames (one for
    the whole video when frames_per_segment is None or the video states no
    frame count). The last segment of a video runs to its end (stop None),
    since stated frame counts can fall short."""
    items = []
    for path in input_paths(paths):
        count = _frame_count(path) if frames_per_segment else 0
        if count <= 0:
            items.append((path, 0, None))
            continue
        starts = list(range(0, count, frames_per_segment))
        items.extend((path, s, s + frames_per_segment) for s in starts[:-1])
        items.append((path, starts[-1], None))
    return items


def run_task(task, options=None, **poses):
    """The records of one work item (path, start, stop), as a list; `poses`
    are detect_file's camera, marker_size, board, board_options, track and
    tracker_options."""
    path, start, stop = task
    return list(velmo.detect_file(path, options, start, stop, **poses))


def detect_bag(paths, options=None, frames_per_segment=None, **poses):
    """A dask.bag.Bag of the records of all files, in input order: one
    partition per work item (see tasks). `poses` (camera, marker_size, board,
    board_options, track, tracker_options) are passed to detect_file: records
    gain "pose" and "board", and with track=True the tracks of each segment."""
    items = tasks(paths, frames_per_segment)
    if not items:
        return dask.bag.from_sequence([], npartitions=1)
    bag = dask.bag.from_sequence(items, npartitions=len(items))
    return bag.map(run_task, options, **poses).flatten()


def detect_futures(client, paths, options=None, frames_per_segment=None, **poses):
    """One future per work item (see tasks) on a distributed.Client, each
    giving that item's list of records; gather_records joins them in order.
    `poses` as for detect_bag."""
    return client.map(run_task, tasks(paths, frames_per_segment), options=options, pure=False, **poses)


def gather_records(client, futures):
    """The records of detect_futures' futures, flattened in input order."""
    return [record for records in client.gather(futures) for record in records]


def _frame_count(path):
    if not os.path.isfile(path) or velmo._velmo._have_image_reader(path):
        return 0
    try:
        with velmo.VideoReader(path) as reader:
            return reader.frame_count
    except (velmo.Error, OSError):
        return 0
