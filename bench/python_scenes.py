"""Synthetic scenes for the Python benchmarks, built with numpy from the
module's own marker images: markers of several sizes in all four turns on a
grey background with rectangles and noise."""
import numpy as np

import velmo


def scene(width, height, count=10, seed=1):
    rng = np.random.default_rng(seed)
    image = np.full((height, width), 190, np.uint8)
    for _ in range(30):  # clutter: dark and light rectangles
        x, y = rng.integers(0, width - 40), rng.integers(0, height - 40)
        w, h = rng.integers(10, 120), rng.integers(10, 120)
        image[y:y + h, x:x + w] = rng.integers(20, 240)
    cols = int(np.ceil(np.sqrt(count * width / height)))
    rows = int(np.ceil(count / cols))
    cell = min(width // cols, height // rows)
    for k in range(count):
        side = int(cell * rng.uniform(0.35, 0.6)) // 7 * 7
        marker = velmo.FiducidalMarkers.createMarkerImage(int(rng.integers(0, 1024)), side + 14, False)
        quiet = np.full((side + 28, side + 28), 255, np.uint8)
        quiet[7:7 + side + 14, 7:7 + side + 14] = marker
        quiet = np.rot90(quiet, k % 4)
        r, c = divmod(k, cols)
        y, x = r * cell + (cell - quiet.shape[0]) // 2, c * cell + (cell - quiet.shape[1]) // 2
        image[y:y + quiet.shape[0], x:x + quiet.shape[1]] = quiet
    noisy = image.astype(np.int16) + rng.normal(0, 4, image.shape).astype(np.int16)
    return np.clip(noisy, 0, 255).astype(np.uint8)


def bgr(grey):
    return np.ascontiguousarray(np.dstack([grey, grey, grey]))
