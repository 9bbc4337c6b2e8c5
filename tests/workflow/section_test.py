"""Tests of the bins on the section (workflow/scripts/tessel_workflow/spatial_layout.py and
its modules) on small hand-made inputs: an asymmetric picture with coloured
marks at known chip positions, placed by affines that scale, rotate and
mirror, registered by the affine and by point pairs: each mark's bin lands
on its mark in the written hires image (read back with PIL) within a pixel;
point pairs that fix no affine or do not fit one are refused; a tiled, a
striped and a pyramidal TIFF and a JPEG are read reduced as the whole image
reduced; a given mask decides in_tissue and the filtered matrices.

    python3 tests/workflow/section_test.py
"""

import json
import math
import os
import sys
import tempfile
import unittest

import numpy as np
import pandas as pd

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # nothing written beside the package
sys.path.insert(0, os.path.join(HERE, "..", "..", "workflow", "scripts"))
sys.path.insert(0, HERE)
from tessel_workflow import registration  # noqa: E402
from tessel_workflow import section_image  # noqa: E402
from tessel_workflow import spatial_layout  # noqa: E402
from tessel_workflow import spatial_matrix  # noqa: E402
from count_scripts_test import write_list, write_raw  # noqa: E402

SIDE = 40
# Marks: chip position -> colour; no two alike, so a mirrored or rotated picture shows.
MARKS = {(5, 5): (230, 30, 30), (34, 5): (30, 200, 30), (5, 30): (30, 30, 230), (25, 20): (230, 200, 20)}


def rotation(degrees, scale, mirror, offset):
    """column, row = scale * R(degrees) * (x, +-y) + offset."""
    t = math.radians(degrees)
    m = -1.0 if mirror else 1.0
    return [[scale * math.cos(t), -scale * math.sin(t) * m, offset[0]],
            [scale * math.sin(t), scale * math.cos(t) * m, offset[1]]]


def picture(affine, size):
    """A grey picture of `size` (columns, rows) with a disc of each mark's colour at its pixel."""
    columns, rows = size
    pixels = np.full((rows, columns, 3), 200, dtype=np.uint8)
    row, column = np.mgrid[0:rows, 0:columns]
    a = np.array(affine)
    for (x, y), colour in MARKS.items():
        c, r = a[0, 0] * x + a[0, 1] * y + a[0, 2], a[1, 0] * x + a[1, 1] * y + a[1, 2]
        pixels[(row - r) ** 2 + (column - c) ** 2 <= 16.0] = colour
    return pixels


def centroid(pixels, colour):
    """The centre of the pixels near a colour (the mark), as (column, row)."""
    near = np.all(np.abs(pixels[..., :3].astype(int) - np.array(colour)) < 40, axis=2)
    rows, columns = np.nonzero(near)
    return columns.mean(), rows.mean()


class Marks(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        # Every chip position hit, one UMI of one gene each.
        cells = [(f"C{y:03d}{x:03d}", x, y, 1) for y in range(SIDE) for x in range(SIDE)]
        self.list = os.path.join(self.dir.name, "cells.tsv.gz")
        write_list(self.list, cells)
        self.star = os.path.join(self.dir.name, "star")
        write_raw(self.star, [c[0] for c in cells], [(1, i + 1, 1) for i in range(len(cells))])

    def place(self, name, bin_size, section):
        out = os.path.join(self.dir.name, name)
        spatial_matrix.spatial_matrix(self.star, "Gene", self.list, bin_size, out, out + ".h5ad", out + ".png",
                                      "no-matrix.h5", 1, {"sample": "s"}, section, "g")
        return out

    def test_marks_land_on_their_bins(self):
        from PIL import Image

        cases = [
            ("scaled", rotation(0, 6.0, False, (20, 30)), (300, 300)),
            ("rotated by 90 degrees", rotation(90, 6.0, False, (280, 20)), (300, 300)),
            ("mirrored", rotation(0, 6.0, True, (20, 270)), (300, 300)),
            ("rotated by 30 degrees and mirrored", rotation(30, 5.0, True, (60, 230)), (320, 300)),
            ("large, read reduced", rotation(-15, 55.0, False, (300, 700)), (2600, 2900)),
        ]
        for name, affine, size in cases:
            image = os.path.join(self.dir.name, name.replace(" ", "_") + ".png")
            Image.fromarray(picture(affine, size)).save(image)
            a = np.array(affine)
            points = [{"chip": [x, y], "pixel": [a[0, 0] * x + a[0, 1] * y + a[0, 2],
                                                 a[1, 0] * x + a[1, 1] * y + a[1, 2]]} for x, y in MARKS]
            for how, settings in (("affine", {"affine": affine}), ("points", {"points": points})):
                with self.subTest(name, how=how):
                    out = self.place(f"{name}-{how}.bin1".replace(" ", "_"), 1,
                                     {"image": dict(settings, file=image), "tissue": {"method": "all"}})
                    spatial = os.path.join(out, "spatial")
                    positions = pd.read_csv(os.path.join(spatial, "tissue_positions_list.csv"), header=None,
                                            names=["barcode", "in_tissue", "row", "col", "pxl_row", "pxl_col"],
                                            index_col=0)
                    with open(os.path.join(spatial, "scalefactors_json.json")) as handle:
                        scale = json.load(handle)["tissue_hires_scalef"]
                    hires = np.asarray(Image.open(os.path.join(spatial, "tissue_hires_image.png")))
                    self.assertLessEqual(max(hires.shape[:2]), 2000)
                    for (x, y), colour in MARKS.items():
                        bin_row = positions.loc[f"x{x}_y{y}"]
                        found = centroid(hires, colour)
                        self.assertLess(math.hypot(bin_row["pxl_col"] * scale - found[0],
                                                   bin_row["pxl_row"] * scale - found[1]), 1.0,
                                        f"mark at chip {x}, {y}")
                        self.assertEqual((bin_row["row"], bin_row["col"]), (y, x))
                    import anndata

                    adata = anndata.read_h5ad(out + ".h5ad")
                    np.testing.assert_array_equal(adata.obsm["spatial"],
                                                  positions[["pxl_col", "pxl_row"]].loc[adata.obs_names].to_numpy())

    def test_refusals(self):
        line = [{"chip": [i, 2 * i], "pixel": [10 * i, 5 * i]} for i in range(4)]
        fits = [{"chip": c, "pixel": [3 * c[0] + 7, 3 * c[1] + 9]} for c in ([0, 0], [10, 0], [0, 10], [10, 10])]
        off = [dict(p) for p in fits]
        off[3] = {"chip": [10, 10], "pixel": [37 + 40, 39]}
        flat = [{"chip": c, "pixel": [c[0] + c[1], 2 * (c[0] + c[1])]} for c in ([0, 0], [10, 0], [0, 10])]
        cases = [
            ("two point pairs", {"points": fits[:2]}, "2 point pairs; an affine needs three or more"),
            ("chip positions on one line", {"points": line}, "lie on one line, which fixes no affine"),
            ("pixels on one line", {"points": flat}, "the pixels of the point pairs lie on one line"),
            ("a pair off the fit", {"points": off}, r"pair 4 \(chip \[10.0, 10.0\], pixel \[77.0, 39.0\]\) lies"),
            ("a singular affine", {"affine": [[1, 2, 0], [2, 4, 0]]}, "is singular"),
            ("a malformed affine", {"affine": [[1, 0], [0, 1]]}, "two rows of three numbers"),
            ("both", {"affine": [[1, 0, 0], [0, 1, 0]], "points": fits}, "affine or points, not both"),
        ]
        for name, settings, text in cases:
            with self.subTest(name):
                with self.assertRaisesRegex(registration.RegistrationError, text):
                    registration.registration_of(settings, "the image of sample s")
        # Through the rule's script: the sample named, nothing written.
        with self.assertRaisesRegex(spatial_layout.SectionError, "the image of sample s: .* lie on one line"):
            self.place("refused.bin1", 1, {"image": {"file": "none.png", "points": line}})
        self.assertFalse([f for f in os.listdir(self.dir.name) if f.startswith("refused")])
        fitted = registration.registration_of({"points": off, "max_residual": 100}, "w")
        self.assertAlmostEqual(max(fitted.residuals), fitted.describe()["max_residual_px"])
        self.assertGreater(fitted.describe()["rms_residual_px"], 5)

    def test_a_mask_decides_the_tissue_and_the_filtered_matrices(self):
        from PIL import Image

        affine = rotation(90, 4.0, True, (10, 10))
        image = os.path.join(self.dir.name, "section.png")
        Image.fromarray(picture(affine, (180, 180))).save(image)
        # The mask at half the image's resolution: tissue where the chip's x < 12 (columns past 58 px).
        mask = np.zeros((90, 90), dtype=np.uint8)
        mask[:, :29] = 255
        path = os.path.join(self.dir.name, "mask.png")
        Image.fromarray(mask).save(path)
        out = self.place("masked.bin2", 2, {"image": {"file": image, "affine": affine},
                                            "tissue": {"mask": path}})
        positions = pd.read_csv(os.path.join(out, "spatial", "tissue_positions_list.csv"), header=None)
        expected = (positions[5] + 0.5) * 0.5 - 0.5 < 28.5  # the mask's columns 0..28
        np.testing.assert_array_equal(positions[1].to_numpy() == 1, expected.to_numpy())
        self.assertTrue(0 < expected.sum() < len(expected))
        import scipy.io
        import gzip

        with gzip.open(os.path.join(out, "filtered_feature_bc_matrix", "barcodes.tsv.gz"), "rt") as names:
            self.assertEqual(names.read().split(), positions[0][expected].tolist())
        with gzip.open(os.path.join(out, "filtered_feature_bc_matrix", "matrix.mtx.gz")) as mtx:
            self.assertEqual(scipy.io.mmread(mtx).shape, (2, int(expected.sum())))
        with gzip.open(os.path.join(out, "raw_feature_bc_matrix", "matrix.mtx.gz")) as raw, \
                gzip.open(os.path.join(out, "matrix.mtx.gz")) as top:
            self.assertEqual(raw.read(), top.read())
        with self.assertRaisesRegex(spatial_layout.SectionError, "not of the shape of the image"):
            Image.fromarray(mask[:, :60]).save(path)
            self.place("bad-mask.bin2", 2, {"image": {"file": image, "affine": affine}, "tissue": {"mask": path}})
        with self.assertRaisesRegex(spatial_layout.SectionError, "needs the section's image"):
            self.place("no-image.bin2", 2, {"tissue": {"method": "image"}})


class ReducedReading(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        rows, columns = np.mgrid[0:1300, 0:1100]
        self.pixels = np.stack([(rows * 7 + columns) % 256, (rows // 3) % 256, (columns * 5) % 256], axis=2) \
            .astype(np.uint8)

    def test_tiff_tiles_strips_and_pyramids_read_as_the_whole_image_reduced(self):
        import tifffile

        expected = section_image.box_reduce(self.pixels, 3)
        tiled = os.path.join(self.dir.name, "tiled.tif")
        tifffile.imwrite(tiled, self.pixels, tile=(256, 256), compression="zlib")
        striped = os.path.join(self.dir.name, "striped.tif")
        tifffile.imwrite(striped, self.pixels, rowsperstrip=100)
        pyramid = os.path.join(self.dir.name, "pyramid.tif")
        with tifffile.TiffWriter(pyramid) as tiff:
            tiff.write(self.pixels, tile=(256, 256), subifds=1)
            tiff.write(self.pixels[::3, ::3], tile=(256, 256), subfiletype=1)
        for path in (tiled, striped):
            with self.subTest(path=os.path.basename(path)):
                reduced = section_image.read_reduced(path, 500)
                self.assertEqual((reduced.factor, reduced.full_size), (3, (1100, 1300)))
                np.testing.assert_array_equal(reduced.pixels, expected)
        reduced = section_image.read_reduced(pyramid, 500)
        self.assertEqual((reduced.factor, reduced.full_size), (3, (1100, 1300)))
        np.testing.assert_array_equal(reduced.pixels, self.pixels[::3, ::3])  # the pyramid's own level

    def test_jpeg_and_png(self):
        from PIL import Image

        jpeg = os.path.join(self.dir.name, "section.jpg")
        Image.fromarray(self.pixels).save(jpeg, quality=95)
        for side, factor in ((300, 5), (163, 8)):  # 8: decoded at 1/8 directly (PIL's draft)
            reduced = section_image.read_reduced(jpeg, side)
            self.assertEqual(reduced.factor, factor)
            expected = section_image.box_reduce(self.pixels, factor)
            self.assertEqual(reduced.pixels.shape, expected.shape)
            self.assertLess(np.abs(reduced.pixels.astype(int) - expected).mean(), 3.0)
        png = os.path.join(self.dir.name, "section.png")
        Image.fromarray(self.pixels).save(png)
        np.testing.assert_array_equal(section_image.read_reduced(png, 300).pixels,
                                      section_image.box_reduce(self.pixels, 5))
        broken = os.path.join(self.dir.name, "broken.png")
        with open(broken, "wb") as out:
            out.write(b"\x89PNG\r\n\x1a\n not a picture")
        with self.assertRaisesRegex(section_image.ImageError, "cannot read the image '.*broken.png'"):
            section_image.read_reduced(broken, 300)
        with self.assertRaisesRegex(section_image.ImageError, "does not exist"):
            section_image.read_reduced(os.path.join(self.dir.name, "none.tif"), 300)


if __name__ == "__main__":
    unittest.main()
