"""The section's image at scale: a 20000 x 20000 pixel RGB section as a
tiled TIFF (written once, tile by tile, into the cache), placed under the
bins of 50 of a 25000 x 25000 chip by the workflow's spatial_layout: the
image read reduced to its hires and lowres copies, Otsu's tissue, each bin's
pixel and in_tissue. Prints key=value figures: wall seconds, the peak RSS
of the process (from the kernel's rusage) and its peak before the image
(Python, its modules and the bins), the hires image's size, and the
share of bins under the tissue against the drawn disc.

    python3 bench/section_image.py CACHE_DIR [SIDE]
"""

import os
import resource
import sys
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "workflow", "scripts"))

TILE = 512
CHIP = 25000
BIN = 50


def tiles(side):
    """The tiles of a pink disc (the tissue, radius 0.35 of the side) on a
    near-white background, row of tiles after row."""
    for top in range(0, side, TILE):
        for left in range(0, side, TILE):
            rows, columns = np.mgrid[top:top + TILE, left:left + TILE]
            inside = (rows - side * 0.45) ** 2 + (columns - side * 0.55) ** 2 < (0.35 * side) ** 2
            tile = np.empty((TILE, TILE, 3), dtype=np.uint8)
            tile[:] = (244, 242, 246)
            tile[inside] = (226, 148, 186)
            tile[(rows * 31 + columns * 17) % 97 == 0] -= 20
            yield tile


def ensure_image(cache, side):
    import tifffile

    path = os.path.join(cache, f"section-{side}x{side}-tiled-v1.tif")
    if not os.path.exists(path):
        tifffile.imwrite(path + ".tmp", tiles(side), shape=(side, side, 3), dtype=np.uint8, tile=(TILE, TILE),
                         compression="zlib", photometric="rgb")
        os.replace(path + ".tmp", path)
    return path


def main():
    cache = sys.argv[1]
    side = int(sys.argv[2]) if len(sys.argv) > 2 else 20000
    path = ensure_image(cache, side)
    import pandas as pd

    import spatial_layout

    y, x = np.mgrid[0:CHIP:BIN, 0:CHIP:BIN]
    bins = pd.DataFrame({"bin": [f"x{a}_y{b}" for a, b in zip(x.ravel(), y.ravel())], "x": x.ravel(),
                         "y": y.ravel(), "UMIs": np.ones(x.size, dtype=np.int64)})
    import skimage.filters  # noqa: F401 (imported before the baseline, as the job imports it)

    baseline = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
    scale = side / CHIP
    section = {"image": {"file": path, "affine": [[scale, 0, 0], [0, scale, 0]]}, "tissue": {"method": "image"}}
    started = time.monotonic()
    placed = spatial_layout.section_of(bins, BIN, (CHIP, CHIP), section)
    wall = time.monotonic() - started
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
    centre_x = (bins["x"].to_numpy() + (BIN - 1) / 2) * scale
    centre_y = (bins["y"].to_numpy() + (BIN - 1) / 2) * scale
    drawn = (centre_y - side * 0.45) ** 2 + (centre_x - side * 0.55) ** 2 < (0.35 * side) ** 2
    print(f"side={side}")
    print(f"image_bytes={os.path.getsize(path)}")
    print(f"full_rgb_bytes={side * side * 3}")
    print(f"wall={wall:.2f}")
    print(f"peak_rss={peak}")
    print(f"baseline_rss={baseline}")
    print(f"hires={placed.hires.shape[1]}x{placed.hires.shape[0]}")
    print(f"lowres={placed.lowres.shape[1]}x{placed.lowres.shape[0]}")
    print(f"bins={len(bins)}")
    print(f"agreement={np.mean(drawn == placed.in_tissue):.4f}")


if __name__ == "__main__":
    main()
