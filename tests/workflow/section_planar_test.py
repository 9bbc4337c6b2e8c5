"""A planar RGB TIFF (a plane per sample, as microscopes and tifffile's
planarconfig='separate' write it) is read reduced as the same image stored
interleaved: in strips and in tiles, 8-bit and 16-bit, and a planar
pyramid's level; an image of other axes is still refused naming them
(workflow/scripts/tessel_workflow/section_image.py; run by count_tests.sh).

    python3 tests/workflow/section_planar_test.py
"""

import os
import sys
import tempfile
import unittest

import numpy as np
import tifffile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # nothing written beside the package
sys.path.insert(0, os.path.join(HERE, "..", "..", "workflow", "scripts"))
from tessel_workflow import section_image  # noqa: E402
ImageError = section_image.ImageError


class PlanarTiffTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.TemporaryDirectory()
        rng = np.random.default_rng(7)
        # Smooth colours with a sharp corner, so a misplaced plane or block shows.
        rows, columns = np.mgrid[0:301, 0:403]
        self.rgb = np.stack([rows * 255 // 300, columns * 255 // 402, (rows + columns) % 256], axis=2).astype(np.uint8)
        self.rgb[:40, :50] = rng.integers(0, 256, (40, 50, 3), dtype=np.uint8)
        self.interleaved = self.path("interleaved.tif")
        tifffile.imwrite(self.interleaved, self.rgb, photometric="rgb")

    def tearDown(self):
        self.work.cleanup()

    def path(self, name):
        return os.path.join(self.work.name, name)

    def test_planar_reads_as_interleaved(self):
        planes = np.moveaxis(self.rgb, 2, 0)
        cases = [("strips", planes, {}), ("tiles", planes, {"tile": (64, 64)}),
                 ("16-bit", planes.astype(np.uint16) * 257, {"rowsperstrip": 16})]
        for largest in (1000, 120, 37):
            expected = section_image.read_reduced(self.interleaved, largest)
            for name, data, options in cases:
                path = self.path(f"{name}.tif")
                tifffile.imwrite(path, data, photometric="rgb", planarconfig="separate", **options)
                with tifffile.TiffFile(path) as tiff:
                    self.assertEqual(tiff.series[0].axes, "SYX", name)
                got = section_image.read_reduced(path, largest)
                label = f"{name}, at most {largest} pixels"
                self.assertEqual(got.full_size, (403, 301), label)
                self.assertEqual(got.factor, expected.factor, label)
                np.testing.assert_array_equal(got.pixels, expected.pixels, err_msg=label)

    def test_planar_pyramid_level(self):
        smooth = self.rgb.copy()
        smooth[:, :, 2] = 128
        smooth[:40, :50] = 90  # the corner one colour: a half level keeps it
        planes = np.moveaxis(smooth, 2, 0)
        interleaved = self.path("smooth.tif")
        tifffile.imwrite(interleaved, smooth, photometric="rgb")
        path = self.path("pyramid.tif")
        with tifffile.TiffWriter(path) as tiff:
            tiff.write(planes, photometric="rgb", planarconfig="separate", tile=(64, 64), subifds=1)
            tiff.write(planes[:, ::2, ::2], photometric="rgb", planarconfig="separate", tile=(64, 64),
                       subfiletype=1)
        got = section_image.read_reduced(path, 101)
        self.assertEqual(got.full_size, (403, 301))
        self.assertEqual(got.pixels.shape[2], 3)
        expected = section_image.read_reduced(interleaved, 101)
        self.assertEqual(got.pixels.shape, expected.pixels.shape)
        # The half level reduced is the image reduced, to the rounding of its halving.
        self.assertLessEqual(int(np.abs(got.pixels.astype(int) - expected.pixels).max()), 2)

    def test_other_axes_are_refused(self):
        path = self.path("stack.tif")
        tifffile.imwrite(path, np.zeros((5, 30, 40), dtype=np.uint8), photometric="minisblack")  # 5 grey planes
        with self.assertRaisesRegex(ImageError, f"the TIFF '{path}' holds an image of axes [A-Z]YX, not one grey "
                                    r"or RGB plane \(YX, YXS or planar SYX\)"):
            section_image.read_reduced(path, 100)


if __name__ == "__main__":
    unittest.main()
