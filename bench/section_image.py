"""The section's image at scale: each image (written once into the cache)
placed under the bins of 50 of a 25000 x 25000 chip by the workflow's
spatial_layout, in a process of its own: the image read reduced to its
hires and lowres copies, Otsu's tissue, each bin's pixel and in_tissue.
The images: a 20000 x 20000 pixel RGB tiled TIFF (SIDE), and a 12000 x 12000
RGB PNG and single-strip TIFF (tifffile's and PIL's default layout), each a
pink disc on a near-white background. Prints key=value figures per image
(<name>_<figure>): wall seconds, the peak RSS of the process (its VmHWM) and its peak before the image (Python, its modules and the bins),
the memory the spatial rule asks for the image (section_image.reading_bytes),
the hires image's size, and the share of bins under the tissue against the
drawn disc.

    python3 bench/section_image.py CACHE_DIR [SIDE]
"""

import os
import resource
import subprocess
import sys
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "workflow", "scripts"))
sys.dont_write_bytecode = True

TILE = 512
CHIP = 25000
BIN = 50
STRIP_SIDE = 12000  # the PNG's and the single-strip TIFF's side


def disc(top, left, rows, columns, side):
    """A piece of the picture: a pink disc (the tissue, radius 0.35 of the
    side) on a near-white background, with a sparse darker speckle."""
    row, column = np.mgrid[top:top + rows, left:left + columns]
    inside = (row - side * 0.45) ** 2 + (column - side * 0.55) ** 2 < (0.35 * side) ** 2
    piece = np.empty((rows, columns, 3), dtype=np.uint8)
    piece[:] = (244, 242, 246)
    piece[inside] = (226, 148, 186)
    piece[(row * 31 + column * 17) % 97 == 0] -= 20
    return piece


def tiles(side):
    for top in range(0, side, TILE):
        for left in range(0, side, TILE):
            yield disc(top, left, TILE, TILE, side)


def whole(side):
    pixels = np.empty((side, side, 3), dtype=np.uint8)
    for top in range(0, side, 1000):
        pixels[top:top + 1000] = disc(top, 0, min(1000, side - top), side, side)
    return pixels


def ensure(path, write):
    if not os.path.exists(path):
        write(path + ".tmp")
        os.replace(path + ".tmp", path)
    return path


def images(cache, side):
    import tifffile
    from PIL import Image

    return [
        ("tiled", side, ensure(os.path.join(cache, f"section-{side}x{side}-tiled-v1.tif"), lambda p: tifffile.imwrite(
            p, tiles(side), shape=(side, side, 3), dtype=np.uint8, tile=(TILE, TILE), compression="zlib",
            photometric="rgb"))),
        ("png", STRIP_SIDE, ensure(os.path.join(cache, f"section-{STRIP_SIDE}x{STRIP_SIDE}-v1.png"),
                                   lambda p: Image.fromarray(whole(STRIP_SIDE)).save(p, format="PNG",
                                                                                     compress_level=1))),
        ("strip", STRIP_SIDE, ensure(os.path.join(cache, f"section-{STRIP_SIDE}x{STRIP_SIDE}-strip-v1.tif"),
                                     lambda p: tifffile.imwrite(p, whole(STRIP_SIDE), photometric="rgb"))),
        ("pil_strip", STRIP_SIDE, ensure(os.path.join(cache, f"section-{STRIP_SIDE}x{STRIP_SIDE}-pil-strip-v1.tif"),
                                         lambda p: Image.fromarray(whole(STRIP_SIDE)).save(p, format="TIFF"))),
    ]


def high_water():
    """The process's peak resident memory in bytes (VmHWM: this program's own, where the rusage's
    maximum would carry its parent's over the exec)."""
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024


def measure(path, side):
    """One image placed under the chip's bins, in this process: its figures."""
    import pandas as pd

    from tessel_workflow import section_image, spatial_layout

    y, x = np.mgrid[0:CHIP:BIN, 0:CHIP:BIN]
    bins = pd.DataFrame({"bin": [f"x{a}_y{b}" for a, b in zip(x.ravel(), y.ravel())], "x": x.ravel(),
                         "y": y.ravel(), "UMIs": np.ones(x.size, dtype=np.int64)})
    import skimage.filters  # noqa: F401 (imported before the baseline, as the job imports it)
    import tifffile  # noqa: F401
    from PIL import Image  # noqa: F401

    baseline = high_water()
    scale = side / CHIP
    section = {"image": {"file": path, "affine": [[scale, 0, 0], [0, scale, 0]]}, "tissue": {"method": "image"}}
    started = time.monotonic()
    placed = spatial_layout.section_of(bins, BIN, (CHIP, CHIP), section)
    wall = time.monotonic() - started
    peak = high_water()
    centre_x = (bins["x"].to_numpy() + (BIN - 1) / 2) * scale
    centre_y = (bins["y"].to_numpy() + (BIN - 1) / 2) * scale
    drawn = (centre_y - side * 0.45) ** 2 + (centre_x - side * 0.55) ** 2 < (0.35 * side) ** 2
    return dict(side=side, image_bytes=os.path.getsize(path), full_rgb_bytes=side * side * 3, wall=f"{wall:.2f}",
                peak_rss=peak, baseline_rss=baseline,
                request_bytes=section_image.reading_bytes(path, section_image.HIRES_SIDE),
                hires=f"{placed.hires.shape[1]}x{placed.hires.shape[0]}",
                lowres=f"{placed.lowres.shape[1]}x{placed.lowres.shape[0]}", bins=len(bins),
                agreement=f"{np.mean(drawn == placed.in_tissue):.4f}")


def main():
    if sys.argv[1] == "--measure":
        for key, value in measure(sys.argv[2], int(sys.argv[3])).items():
            print(f"{key}={value}")
        return
    cache = sys.argv[1]
    side = int(sys.argv[2]) if len(sys.argv) > 2 else 20000
    for name, image_side, path in images(cache, side):
        done = subprocess.run([sys.executable, os.path.abspath(__file__), "--measure", path, str(image_side)],
                              capture_output=True, text=True, check=True)
        for line in done.stdout.splitlines():
            print(f"{name}_{line}")


if __name__ == "__main__":
    main()
