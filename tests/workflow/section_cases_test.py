"""A table of the sections users give (workflow/scripts/tessel_workflow/
section_image.py, tissue_mask.py, registration.py, spatial_layout.py), each
run through the spatial rule's step (steps.py, as Snakemake runs it) on a
40 x 40 chip in bins of 2 (400 bins): masks of 0 and 1 (PIL and tifffile,
uint8, boolean, 1-bit), images of every pixel type (ImageJ-style float TIFF,
16-bit and 12-bit PNG and TIFF, planar RGB TIFF, single-strip TIFFs),
truncated and corrupt files, a text with a TIFF's first bytes, affines off
the image and a point pair of NaN. Each row gives the bins in the tissue and
the hires image's tissue and background brightness, or the message the job
fails with, found in the job's log; warnings are in the log too.

    python3 tests/workflow/section_cases_test.py
"""

import os
import sys
import tempfile
import types
import unittest

import numpy as np
import pandas as pd

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # nothing written beside the package
sys.path.insert(0, os.path.join(HERE, "..", "..", "workflow", "scripts"))
sys.path.insert(0, HERE)
from tessel_workflow import steps  # noqa: E402
from count_scripts_test import write_list, write_raw  # noqa: E402

SIDE, BIN, SCALE = 40, 2, 4  # the chip, the bins, image pixels per chip position
AFFINE = [[SCALE, 0, 0], [0, SCALE, 0]]
TISSUE, BACKGROUND = 0.3, 0.8  # shares of an image's range: a darker tissue on the chip's left half
HALF = SIDE * SIDE // BIN // BIN // 2  # the bins of the chip's left half


def section(top, dtype):
    """The section's grey picture (160 x 160 pixels) in values 0 .. top of dtype."""
    pixels = np.full((SIDE * SCALE, SIDE * SCALE), BACKGROUND * top)
    pixels[:, : SIDE * SCALE // 2] = TISSUE * top
    return np.rint(pixels).astype(dtype) if np.issubdtype(np.dtype(dtype), np.integer) else pixels.astype(dtype)


def half_mask(dtype, value=1, side=SIDE * SCALE):
    mask = np.zeros((side, side), dtype=dtype)
    mask[:, : side // 2] = value
    return mask


def pil(array, mode=None):
    from PIL import Image

    return lambda path: Image.fromarray(array, mode).save(path)


def pil_bits(array):
    from PIL import Image

    return lambda path: Image.fromarray(array.astype(bool)).convert("1").save(path)


def tiff(array, **options):
    import tifffile

    return lambda path: tifffile.imwrite(path, array, **options)


def cut(write, share):
    """A file written by `write`, then cut to `share` of its bytes."""
    def cut_write(path):
        write(path)
        with open(path, "rb") as handle:
            data = handle.read()
        with open(path, "wb") as out:
            out.write(data[: int(len(data) * share)])
    return cut_write


def scrambled(write):
    """A file written by `write` whose compressed pixels are overwritten past its first kilobyte."""
    def scramble(path):
        write(path)
        with open(path, "rb") as handle:
            data = bytearray(handle.read())
        for i in range(1024, len(data) - 1024, 61):
            data[i] ^= 0x5A
        with open(path, "wb") as out:
            out.write(bytes(data))
    return scramble


def text_with_tiff_magic(path):
    with open(path, "wb") as out:
        out.write(b"II*\x00" + b"a text file, not an image\n" * 20)


GREY8 = section(255, np.uint8)
RGB8 = np.repeat(GREY8[..., None], 3, axis=2)
NOISY = (np.random.default_rng(1).random(RGB8.shape) * 255).astype(np.uint8)  # compresses to large tiles
TILED_RGB = tiff(NOISY, tile=(64, 64), compression="zlib")

# name, image writer (None: no image), mask writer (None: no mask), section settings beside them,
# expected bins in the tissue or the message (a regular expression) the job fails with,
# a warning the log must hold (or None)
CASES = [
    # Masks of 0 and 1 as users' tools write them: nonzero is tissue.
    ("0/1 uint8 PNG mask (PIL)", pil(GREY8), pil(half_mask(np.uint8)), {}, HALF, None),
    ("0/1 uint8 TIFF mask (tifffile)", pil(GREY8), tiff(half_mask(np.uint8)), {}, HALF, None),
    ("boolean TIFF mask (tifffile)", pil(GREY8), tiff(half_mask(bool)), {}, HALF, None),
    ("1-bit PNG mask (PIL)", pil(GREY8), pil_bits(half_mask(np.uint8)), {}, HALF, None),
    ("1-bit TIFF mask (PIL)", pil(GREY8), lambda p: pil_bits(half_mask(np.uint8))(p + ".tif") or
     os.replace(p + ".tif", p), {}, HALF, None),
    ("0/255 mask at half the image's size", pil(GREY8), pil(half_mask(np.uint8, 255, SIDE * SCALE // 2)), {},
     HALF, None),
    ("0/1 float TIFF mask", pil(GREY8), tiff(half_mask(np.float32)), {}, HALF, None),
    ("a mask without tissue", pil(GREY8), pil(half_mask(np.uint8, 0)), {},
     "no bin lies in the tissue of the mask .*mask.png' \\(nonzero pixels are tissue\\)", None),
    # Images of every pixel type, the tissue found by Otsu's threshold.
    ("uint8 grey PNG", pil(GREY8), None, {}, HALF, None),
    ("float TIFF in 0..1, ImageJ-style", tiff(section(1.0, np.float32), imagej=True), None, {}, HALF, None),
    ("float64 TIFF in 0..4095", tiff(section(4095.0, np.float64)), None, {}, HALF, None),
    ("16-bit PNG, full range", pil(section(65535, np.uint16)), None, {}, HALF, None),
    ("12-bit PNG (16-bit container)", pil(section(4095, np.uint16)), None, {}, HALF, None),
    ("12-bit TIFF (16-bit container)", tiff(section(4095, np.uint16)), None, {}, HALF, None),
    ("16-bit RGB TIFF", tiff(np.repeat(section(65535, np.uint16)[..., None], 3, axis=2), photometric="rgb"), None, {},
     HALF, None),
    ("planar RGB TIFF", tiff(np.moveaxis(RGB8, 2, 0).copy(), planarconfig="separate", photometric="rgb"), None, {},
     HALF, None),
    ("planar RGB TIFF, tiled and compressed", tiff(np.moveaxis(RGB8, 2, 0).copy(), planarconfig="separate",
                                                   photometric="rgb", tile=(64, 64), compression="zlib"),
     None, {}, HALF, None),
    ("single-strip RGB TIFF (tifffile's default)", tiff(RGB8), None, {}, HALF, None),
    ("single-strip RGB TIFF (PIL's default)", lambda p: pil(RGB8)(p + ".tif") or os.replace(p + ".tif", p), None,
     {}, HALF, None),
    ("single-strip compressed TIFF", tiff(RGB8, compression="zlib", rowsperstrip=SIDE * SCALE), None, {}, HALF,
     None),
    ("RGBA PNG", pil(np.concatenate([RGB8, np.full(GREY8.shape + (1,), 255, np.uint8)], axis=2)), None, {},
     HALF, None),
    # Files cut short or damaged: the image named, the job's log holding the message.
    ("truncated tiled TIFF", cut(TILED_RGB, 0.6), None, {}, "cannot read the image .*section.tif'", None),
    ("corrupt tiled TIFF", scrambled(TILED_RGB), None, {}, "cannot read the image .*section.tif'", None),
    ("truncated single-strip TIFF", cut(tiff(RGB8), 0.6), None, {},
     "the TIFF .*section.tif' ends in the middle of its pixels", None),
    ("truncated PNG", cut(lambda p: pil(NOISY)(p + ".png") or os.replace(p + ".png", p), 0.5), None, {},
     "cannot read the image .*section.tif'", None),
    ("a text with a TIFF's first bytes", text_with_tiff_magic, None, {},
     "the TIFF .*section.tif' holds no image that can be read|cannot read the image .*section.tif'", None),
    # The registration against the image.
    ("an affine that puts the chip off the image", pil(GREY8), None, {"affine": [[SCALE, 0, 1000], [0, SCALE, 0]]},
     "no bin lies on the image: the registration \\(affine\\) puts the bins' centres at columns 1002 to 1154", None),
    ("an affine that puts half the chip off the image", pil(GREY8), None,
     {"affine": [[SCALE, 0, -80], [0, SCALE, 0]], "tissue": {"method": "all"}}, 2 * HALF,
     "200 of 400 bins \\(50.0 %\\) lie off the image"),
    ("a point pair of NaN", pil(GREY8), None,
     {"affine": None, "points": [{"chip": [0, 0], "pixel": [0, 0]}, {"chip": [10, 0], "pixel": [40, 0]},
                                 {"chip": [0, 10], "pixel": [float("nan"), 40]}]},
     "the image of sample s: point pair 3 \\(chip \\[0.0, 10.0\\], pixel \\[nan, 40.0\\]\\) holds a number that is not finite", None),
]


class SectionCases(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        cells = [(f"C{y:03d}{x:03d}", x, y, 1) for y in range(SIDE) for x in range(SIDE)]
        self.list = os.path.join(self.dir.name, "cells.tsv.gz")
        write_list(self.list, cells)
        self.star = os.path.join(self.dir.name, "star")
        write_raw(self.star, [c[0] for c in cells], [(1, i + 1, 1) for i in range(len(cells))])

    def run_step(self, name, settings):
        """The spatial rule's step as Snakemake runs it: its exit status, its log and its outputs."""
        out = os.path.join(self.dir.name, name)
        smk = types.SimpleNamespace(
            rule="spatial", log=[out + ".log"], wildcards=types.SimpleNamespace(sample="s", bin=str(BIN)),
            params=types.SimpleNamespace(feature="Gene", divisor=1, umi_dedup="1MM_All", section=settings,
                                         genome="g"),
            input=types.SimpleNamespace(matrix="no-matrix.h5", stars=[self.star], lists=[self.list]),
            output=types.SimpleNamespace(matrix=out + ".bin2", h5ad=out + ".bin2.h5ad", png=out + ".bin2.png"))
        try:
            steps.run(smk)
            status = 0
        except SystemExit as ended:
            status = ended.code
        with open(smk.log[0]) as log:
            return status, log.read(), out + ".bin2"

    def test_cases(self):
        from PIL import Image

        for number, (name, image, mask, extra, expected, warning) in enumerate(CASES):
            with self.subTest(name):
                folder = os.path.join(self.dir.name, f"case{number}")
                os.mkdir(folder)
                settings = {"image": None, "tissue": {"method": "image"}}
                if image is not None:
                    path = os.path.join(folder, "section.tif")
                    image(path)
                    settings["image"] = {"file": path, "affine": AFFINE}
                if mask is not None:
                    path = os.path.join(folder, "mask.png")
                    mask(path)
                    settings["tissue"] = {"mask": path}
                image_settings = dict(settings["image"] or {}, **{k: v for k, v in extra.items() if k != "tissue"})
                settings["image"] = {k: v for k, v in image_settings.items() if v is not None}
                settings["tissue"] = extra.get("tissue", settings["tissue"])
                status, log, out = self.run_step(f"case{number}", settings)
                if isinstance(expected, str):
                    self.assertEqual(status, 1, log)
                    self.assertRegex(log, "tessel workflow: the matrix of sample s in bins of 2: (" + expected + ")")
                    self.assertNotIn("Traceback", log)
                    self.assertFalse(os.path.exists(out), "no output of a failed job")
                    continue
                self.assertEqual(status, 0, log)
                positions = pd.read_csv(os.path.join(out, "spatial", "tissue_positions_list.csv"), header=None)
                self.assertEqual(int(positions[1].sum()), expected, log)
                self.assertIn(f"{expected} of 400 bins", log)
                if warning:
                    self.assertRegex(log, "tessel workflow: the matrix of sample s in bins of 2: warning: " + warning)
                else:
                    self.assertNotIn("warning", log)
                if mask is None and "affine" not in extra:
                    # The hires image keeps the picture's brightness: scaled by the range, not black nor clipped.
                    hires = np.asarray(Image.open(os.path.join(out, "spatial", "tissue_hires_image.png")))
                    grey = hires.mean(axis=2) if hires.ndim == 3 else hires
                    self.assertAlmostEqual(float(np.median(grey[:, :60])), TISSUE * 255, delta=2.0)
                    self.assertAlmostEqual(float(np.median(grey[:, 100:140])), BACKGROUND * 255, delta=2.0)

    def test_an_unexpected_failure_leaves_its_traceback_in_the_log(self):
        from tessel_workflow import spatial_layout

        real = spatial_layout.section_of
        spatial_layout.section_of = lambda *args, **kwargs: [][1]
        try:
            status, log, _ = self.run_step("unexpected2", None)
        finally:
            spatial_layout.section_of = real
        self.assertEqual(status, 1)
        self.assertRegex(log, "tessel workflow: the matrix of sample s in bins of 2: failed unexpectedly "
                              "\\(IndexError: list index out of range\\); the traceback is in .*unexpected2.log")
        self.assertIn("Traceback (most recent call last)", log)


if __name__ == "__main__":
    unittest.main()
