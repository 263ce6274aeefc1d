"""Throughput of one Detector shared by two Python threads on two cores: the
process is pinned to two cores and every detect call runs on one thread
(OMP_NUM_THREADS=1, threads=1), as on a two-core machine; one thread detecting
in 2 N images is compared with two threads detecting in N each at once.

    PYTHONPATH=build/python /usr/bin/python3 bench/python_threads.py [--images 40] [--repeats 5]
"""
import os

os.environ["OMP_NUM_THREADS"] = "1"  # before the module loads the OpenMP runtime
os.environ.setdefault("OPENCV_FOR_THREADS_NUM", "1")

import argparse  # noqa: E402
import threading  # noqa: E402
import time  # noqa: E402

import velmo  # noqa: E402
from python_scenes import scene  # noqa: E402


def run(detector, images, threads):
    share = len(images) // threads
    parts = [images[k * share:(k + 1) * share] for k in range(threads)]
    workers = [threading.Thread(target=lambda p=p: [detector.detect(i) for i in p]) for p in parts]
    start = time.perf_counter()
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--images", type=int, default=40)
    parser.add_argument("--repeats", type=int, default=5)
    args = parser.parse_args()
    cores = sorted(os.sched_getaffinity(0))[:2]
    os.sched_setaffinity(0, cores)
    detector = velmo.Detector(threads=1)
    print(f"cores {cores}; the best of {args.repeats} runs")
    print("| image | images | 1 thread (s) | 2 threads (s) | speed-up |")
    print("|---|---:|---:|---:|---:|")
    for width, height in [(640, 480), (1920, 1080)]:
        images = [scene(width, height, seed=s) for s in range(2)] * (args.images // 2)
        one = min(run(detector, images, 1) for _ in range(args.repeats))
        two = min(run(detector, images, 2) for _ in range(args.repeats))
        print(f"| {width}x{height} | {len(images)} | {one:.3f} | {two:.3f} | {one / two:.2f} |")


if __name__ == "__main__":
    main()
