"""Python overhead over the C++ call: the same Detector and image, detect
called from Python against detect called in a C++ loop inside the module
(velmo._time_native_detect). Rounds of both alternate, so that machine load
hits both alike; the table gives the median and the fastest call of each.

    PYTHONPATH=build/python /usr/bin/python3 bench/python_overhead.py [--rounds 15] [--calls 20] [--one-thread]

--one-thread runs every call on one thread (OMP_NUM_THREADS=1, threads=1),
which gives steadier figures on a busy machine.
"""
import os
import sys

if "--one-thread" in sys.argv:
    os.environ["OMP_NUM_THREADS"] = "1"  # before the module loads the OpenMP runtime
    os.environ.setdefault("OPENCV_FOR_THREADS_NUM", "1")

import argparse
import statistics
import time  # noqa: E402

import numpy as np

import velmo
from python_scenes import bgr, scene


def python_calls(detector, image, calls):
    seconds = []
    for _ in range(calls):
        start = time.perf_counter()
        detector.detect(image)
        seconds.append(time.perf_counter() - start)
    return seconds


def measure(detector, image, rounds, calls):
    native, python = [], []
    for _ in range(rounds):
        native += velmo._time_native_detect(detector, image, calls)
        python += python_calls(detector, image, calls)
    return (statistics.median(native), statistics.median(python)), (min(native), min(python))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rounds", type=int, default=15)
    parser.add_argument("--calls", type=int, default=20)
    parser.add_argument("--one-thread", action="store_true")
    args = parser.parse_args()
    threads = 1 if args.one_thread else 0
    print("| image | input | markers | C++ call (ms) | from Python (ms) | overhead | fastest C++ (ms) | fastest Python (ms) | overhead |")
    print("|---|---|---:|---:|---:|---:|---:|---:|---:|")
    for width, height in [(640, 480), (1920, 1080)]:
        grey = scene(width, height)
        for name, image in [("grey", grey), ("bgr", bgr(grey))]:
            detector = velmo.Detector(threads=threads)
            found = len(detector.detect(image))
            cells = [f"{width}x{height}", name, str(found)]
            for native, python in measure(detector, image, args.rounds, args.calls):
                cells += [f"{native * 1e3:.3f}", f"{python * 1e3:.3f}", f"{(python - native) / native * 100:+.1f} %"]
            print("| " + " | ".join(cells) + " |")
    tiny = np.zeros((8, 8), np.uint8)
    (native, python), _ = measure(velmo.Detector(), tiny, args.rounds, 200)
    print(f"\nfixed cost of a call from Python (8x8 image, no markers, medians): {(python - native) * 1e6:.1f} us")
    d = velmo.Detection(id=1, corners=np.zeros((4, 2)))
    start = time.perf_counter()
    for _ in range(10000):
        velmo.Detection(id=d.id, corners=d.corners)
    print(f"a Detection record made in Python, for scale: {(time.perf_counter() - start) / 10000 * 1e6:.1f} us")


if __name__ == "__main__":
    main()
