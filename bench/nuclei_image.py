"""The built-in nuclei segmentation at scale: a 20000 x 20000 pixel H&E-like
RGB section with 10^5 nuclei drawn at known places (a jittered grid, 14 to
18 pixels across, with noise), written once into the cache as a tiled TIFF,
tile by tile; then the workflow's write_nuclei on it. Prints key=value
figures: wall seconds, the peak RSS of the process (the kernel's rusage)
and its peak before the segmentation, the nuclei drawn and found, and the
share of the drawn nuclei whose centre pixel holds a label held by no other
drawn centre (read back from the label image tile by tile).

    python3 bench/nuclei_image.py CACHE_DIR [SIDE [NUCLEI]]
"""

import math
import os
import resource
import sys
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "workflow", "scripts"))

TILE = 512
DIAMETER = 16


def centres_of(side, count, seed=1):
    """Nuclei on a grid of cells about side / sqrt(count) wide, one in each of
    the first `count` cells, jittered within it; radii 7 to 9 pixels."""
    across = math.ceil(math.sqrt(count))
    cell = side / across
    index = np.arange(count)
    rng = np.random.default_rng(seed)
    jitter = rng.uniform(-0.5, 0.5, size=(count, 2)) * max(0.0, cell - 2.5 * DIAMETER)
    rows = (index // across + 0.5) * cell + jitter[:, 0]
    columns = (index % across + 0.5) * cell + jitter[:, 1]
    radii = rng.uniform(7.0, 9.0, size=count)
    return rows, columns, radii, across, cell


def tiles(side, rows, columns, radii, across, cell, seed=2):
    """The section's tiles, row of tiles after row: pink tissue, purple nuclei, noise."""
    rng = np.random.default_rng(seed)
    down = math.ceil(side / cell)
    for top in range(0, side, TILE):
        for left in range(0, side, TILE):
            tile = np.empty((TILE, TILE, 3), dtype=np.float32)
            tile[:] = (232, 170, 200)
            first_row = max(0, int((top - cell) // cell))
            last_row = min(down - 1, int((top + TILE + cell) // cell))
            first_column = max(0, int((left - cell) // cell))
            last_column = min(across - 1, int((left + TILE + cell) // cell))
            near = [r * across + c for r in range(first_row, last_row + 1)
                    for c in range(first_column, last_column + 1) if r * across + c < len(rows)]
            for n in near:
                r0 = int(max(top, math.floor(rows[n] - radii[n])))
                r1 = int(min(top + TILE, math.ceil(rows[n] + radii[n]) + 1))
                c0 = int(max(left, math.floor(columns[n] - radii[n])))
                c1 = int(min(left + TILE, math.ceil(columns[n] + radii[n]) + 1))
                if r1 <= r0 or c1 <= c0:
                    continue
                rr, cc = np.mgrid[r0:r1, c0:c1]
                inside = np.hypot(rr - rows[n], cc - columns[n]) <= radii[n]
                patch = tile[r0 - top:r1 - top, c0 - left:c1 - left]
                patch[inside] = (95, 60, 150)
            tile += rng.normal(0, 10, size=tile.shape).astype(np.float32)
            yield np.clip(np.rint(tile), 0, 255).astype(np.uint8)


def ensure_image(cache, side, count):
    import tifffile

    path = os.path.join(cache, f"nuclei-{side}x{side}-{count}-tiled-v1.tif")
    if not os.path.exists(path):
        rows, columns, radii, across, cell = centres_of(side, count)
        tifffile.imwrite(path + ".tmp", tiles(side, rows, columns, radii, across, cell), shape=(side, side, 3),
                         dtype=np.uint8, tile=(TILE, TILE), compression="zlib", photometric="rgb")
        os.replace(path + ".tmp", path)
    return path


def labels_at(path, rows, columns):
    """The label at each centre's pixel, reading the label image segment by segment."""
    import tifffile

    row, column = np.floor(rows + 0.5).astype(np.int64), np.floor(columns + 0.5).astype(np.int64)
    found = np.zeros(len(rows), dtype=np.int64)
    with tifffile.TiffFile(path) as tiff:
        page = tiff.pages[0]
        for segment, index, _ in page.segments(maxworkers=1):
            _, _, top, left, _ = index
            block = segment.reshape(segment.shape[1:3])
            inside = (row >= top) & (row < top + block.shape[0]) & (column >= left) & (column < left + block.shape[1])
            found[inside] = block[row[inside] - top, column[inside] - left]
    return found


def main():
    cache = sys.argv[1]
    side = int(sys.argv[2]) if len(sys.argv) > 2 else 20000
    count = int(sys.argv[3]) if len(sys.argv) > 3 else 100000
    path = ensure_image(cache, side, count)
    from tessel_workflow import nuclei

    import scipy.ndimage  # noqa: F401 (imported before the baseline, as the job imports them)
    import skimage.color  # noqa: F401
    import skimage.feature  # noqa: F401
    import skimage.segmentation  # noqa: F401
    import tifffile  # noqa: F401

    baseline = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
    output = os.path.join(cache, f"nuclei-{side}x{side}-{count}.labels.tif")
    started = time.monotonic()
    result = nuclei.write_nuclei(path, output, DIAMETER, "dark")
    wall = time.monotonic() - started
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
    rows, columns, _, _, _ = centres_of(side, count)
    found = labels_at(output, rows, columns)
    labels, uses = np.unique(found[found > 0], return_counts=True)
    alone = np.isin(found, labels[uses == 1]).mean()
    print(f"side={side}")
    print(f"image_bytes={os.path.getsize(path)}")
    print(f"labels_bytes={os.path.getsize(output)}")
    print(f"full_rgb_bytes={side * side * 3}")
    print(f"wall={wall:.2f}")
    print(f"peak_rss={peak}")
    print(f"baseline_rss={baseline}")
    print(f"tiles={result.tiles}")
    print(f"drawn={count}")
    print(f"found={result.nuclei}")
    print(f"found_alone={alone:.4f}")
    os.unlink(output)


if __name__ == "__main__":
    main()
