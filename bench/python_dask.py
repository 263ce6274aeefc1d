"""velmo.dask on a local cluster of worker processes against one process:
the same records, and the wall time of each. Inputs: image and video files
given on the command line, or by default a folder of generated 1080p scenes.

    PYTHONPATH=build/python /usr/bin/python3 bench/python_dask.py [--workers 2] [--images 40] [FILE ...]
    PYTHONPATH=build/python /usr/bin/python3 bench/python_dask.py --scheduler tcp://host:8786 FILE ...
"""
import argparse
import os
import tempfile
import time

import distributed

import velmo
import velmo.dask
from python_scenes import scene


def generated_images(folder, count):
    paths = []
    for k in range(count):
        path = os.path.join(folder, f"scene{k:03d}.png")
        velmo.imwrite(path, scene(1920, 1080, seed=k))
        paths.append(path)
    return paths


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("files", nargs="*")
    parser.add_argument("--workers", type=int, default=2)
    parser.add_argument("--images", type=int, default=40)
    parser.add_argument("--frames-per-segment", type=int, default=100)
    parser.add_argument("--scheduler", help="address of a running scheduler instead of a local cluster")
    args = parser.parse_args()
    options = velmo.DetectorOptions(threads=1)
    with tempfile.TemporaryDirectory() as folder:
        paths = args.files or generated_images(folder, args.images)
        start = time.perf_counter()
        expected = [r for p in paths for r in velmo.detect_file(p, options)]
        single = time.perf_counter() - start
        if args.scheduler:
            client = distributed.Client(args.scheduler)
        else:
            cluster = distributed.LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                                               dashboard_address=None)
            client = distributed.Client(cluster)
        with client:
            client.run(lambda: None)  # workers up before the clock starts
            start = time.perf_counter()
            records = velmo.dask.detect_bag(paths, options, args.frames_per_segment).compute(scheduler=client)
            spread = time.perf_counter() - start
            workers = len(client.scheduler_info()["workers"])
    markers = sum(len(r.get("markers", [])) for r in records)
    print(f"{len(paths)} files, {len(records)} records, {markers} markers")
    print(f"one process: {single:.2f} s; {workers} Dask worker processes: {spread:.2f} s; "
          f"same records: {records == expected}")


if __name__ == "__main__":
    main()
