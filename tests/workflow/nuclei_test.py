"""Tests of the nuclei found in a section's image
(workflow/scripts/tessel_workflow/nuclei.py) on synthetic images with
nuclei drawn at known places (some touching, with noise): dark H&E-like
nuclei on a pink section on glass, and bright nuclei of a DNA stain on a
dark background (8-bit, and dim in 16 bits), as TIFFs (tiled, striped,
pyramidal) and PNGs. At least 90 % of the
drawn nuclei are found each as one nucleus and their count is within 10 %;
with tiles smaller than the image the nuclei on the tiles' edges are found
once, whole, and the labels equal those of one tile over the whole image
up to their numbering; the label image is read back by tifffile as uint32
of the image's size. Refusals: a diameter that is no number, an image
that does not open, an image of one colour.

    python3 tests/workflow/nuclei_test.py
"""

import os
import sys
import tempfile
import unittest

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # nothing written beside the package
sys.path.insert(0, os.path.join(HERE, "..", "..", "workflow", "scripts"))
from tessel_workflow import nuclei  # noqa: E402
from tessel_workflow.section_image import ImageError  # noqa: E402


def drawn_nuclei(count, side, diameter, seed):
    """Centres (rows, columns) and radii of `count` nuclei of about
    `diameter` pixels, none nearer another than 0.85 diameters (so some
    touch), none nearer the border than a diameter."""
    rng = np.random.default_rng(seed)
    centres = []
    while len(centres) < count:
        candidate = rng.uniform(diameter, side - diameter, size=2)
        if all(np.hypot(*(candidate - other)) >= 0.85 * diameter for other in centres):
            centres.append(candidate)
    radii = rng.uniform(0.42, 0.55, size=count) * diameter
    return np.array(centres), radii


def truth_labels(side, centres, radii):
    """The drawn nuclei as labels 1..n (a pixel of two nuclei: the nearer centre's)."""
    rows, columns = np.mgrid[0:side, 0:side]
    labels = np.zeros((side, side), dtype=np.int32)
    nearest = np.full((side, side), np.inf)
    for index, ((row, column), radius) in enumerate(zip(centres, radii), start=1):
        distance = np.hypot(rows - row, columns - column) / radius
        inside = (distance <= 1.0) & (distance < nearest)
        labels[inside] = index
        nearest[inside] = distance[inside]
    return labels


def picture(truth, kind, seed):
    """The section: "he" purple nuclei on pink tissue on white glass (RGB),
    "dna" bright nuclei on a dark background (grey), "dna16" the same dim in
    16 bits; with noise."""
    rng = np.random.default_rng(seed)
    side = truth.shape[0]
    nucleus = truth > 0
    if kind == "he":
        image = np.empty((side, side, 3), dtype=np.float64)
        image[:] = (246, 244, 248)
        rows, columns = np.mgrid[0:side, 0:side]
        tissue = np.hypot(rows - side / 2, columns - side / 2) < side * 0.62
        image[tissue] = (232, 170, 200)
        image[nucleus] = (95, 60, 150)
        image += rng.normal(0, 10, size=image.shape)
    elif kind == "dna16":
        # A dim 16-bit DNA stain: its nuclei within 1/16 of the 16 bits' range.
        image = np.full((side, side), 600.0)
        image[nucleus] = 3400.0
        image += rng.normal(0, 250, size=image.shape)
        return np.clip(np.rint(image), 0, 65535).astype(np.uint16)
    else:
        image = np.full((side, side), 25.0)
        image[nucleus] = 185.0
        image += rng.normal(0, 14, size=image.shape)
    return np.clip(np.rint(image), 0, 255).astype(np.uint8)


def write_image(path, pixels, layout):
    import tifffile
    from PIL import Image

    if layout == "tiled":
        tifffile.imwrite(path, pixels, tile=(128, 128), compression="zlib")
    elif layout == "pyramid":
        # Level 0 tiled with a half-size level in a SubIFD, as slide scanners write them.
        photometric = "rgb" if pixels.ndim == 3 else "minisblack"
        with tifffile.TiffWriter(path) as tiff:
            tiff.write(pixels, tile=(128, 128), subifds=1, compression="zlib", photometric=photometric)
            tiff.write(pixels[::2, ::2], tile=(128, 128), subfiletype=1, compression="zlib", photometric=photometric)
    elif layout == "striped":
        tifffile.imwrite(path, pixels, rowsperstrip=37)
    else:
        Image.fromarray(pixels).save(path)


def read_labels(path):
    import tifffile

    return tifffile.imread(path)


def matched(truth, found):
    """Drawn nuclei found each as one nucleus: the found label at the
    drawn centre covers most of the drawn nucleus, most of it lies in the
    drawn nucleus, and no other drawn nucleus has that label."""
    import scipy.ndimage

    count = int(truth.max())
    pairs = np.stack([truth.ravel(), found.ravel().astype(np.int64)])
    pairs = pairs[:, (pairs[0] > 0) & (pairs[1] > 0)]
    overlap = {}
    unique, counts = np.unique(pairs, axis=1, return_counts=True)
    for t, f, n in zip(unique[0], unique[1], counts):
        overlap[(int(t), int(f))] = int(n)
    truth_area = scipy.ndimage.sum_labels(np.ones(truth.shape), truth, np.arange(1, count + 1))
    found_area = np.bincount(found.ravel().astype(np.int64))
    best = {}
    for (t, f), n in overlap.items():
        if n > best.get(t, (0, 0))[1]:
            best[t] = (f, n)
    owners = {}
    for t, (f, n) in best.items():
        owners.setdefault(f, []).append(t)
    good = 0
    for t, (f, n) in best.items():
        if len(owners[f]) == 1 and n >= 0.5 * truth_area[t - 1] and n >= 0.5 * found_area[f]:
            good += 1
    return good


class Found(unittest.TestCase):
    def segment(self, pixels, layout, foreground, diameter, tile=nuclei.TILE):
        folder = tempfile.mkdtemp(prefix="nuclei.")
        image = os.path.join(folder, "section." + ("png" if layout == "png" else "tif"))
        write_image(image, pixels, layout)
        output = os.path.join(folder, "nuclei.tif")
        result = nuclei.write_nuclei(image, output, diameter, foreground, tile=tile)
        labels = read_labels(output)
        # The same labels handed back on disk, from a file already removed.
        mapped = nuclei.segment_nuclei(image, diameter=diameter, foreground=foreground, tile=tile, scratch=folder)
        self.assertEqual(mapped.dtype, np.uint32)
        self.assertTrue(np.array_equal(mapped, labels))
        self.assertEqual(mapped.nuclei_found.nuclei, result.nuclei)
        # Sampled at pixels (a band of rows mapped at a time), as the cells step samples it.
        rng = np.random.default_rng(0)
        rows, columns = rng.integers(0, labels.shape[0], 500), rng.integers(0, labels.shape[1], 500)
        np.testing.assert_array_equal(mapped[rows, columns], labels[rows, columns])
        np.testing.assert_array_equal(mapped[rows[:0], columns[:0]], labels[rows[:0], columns[:0]])
        np.testing.assert_array_equal(mapped[10:20, 5], labels[10:20, 5])
        del mapped
        self.assertEqual(labels.dtype, np.uint32)
        self.assertEqual(labels.shape, pixels.shape[:2])
        self.assertEqual([name for name in os.listdir(folder) if name.startswith(".")], [])
        return result, labels

    def test_the_drawn_nuclei_are_found(self):
        # kind, image layout, foreground given, nuclei, side, diameter, tile
        cases = [
            ("he", "tiled", "dark", 200, 700, 16, 1024),
            ("he", "png", "auto", 150, 600, 14, 1024),
            ("dna", "striped", "bright", 250, 700, 14, 1024),
            ("dna", "tiled", "auto", 120, 500, 18, 1024),
            ("dna16", "tiled", "bright", 150, 500, 14, 1024),
            ("he", "pyramid", "dark", 150, 600, 16, 256),
            ("dna16", "png", "bright", 150, 500, 14, 200),
            # tiles of 160 pixels: many nuclei across their edges
            ("he", "tiled", "dark", 300, 800, 16, 160),
            ("dna", "striped", "bright", 200, 640, 15, 128),
        ]
        for seed, (kind, layout, foreground, count, side, diameter, tile) in enumerate(cases):
            with self.subTest(kind=kind, layout=layout, foreground=foreground, tile=tile):
                centres, radii = drawn_nuclei(count, side, diameter, seed)
                truth = truth_labels(side, centres, radii)
                result, labels = self.segment(picture(truth, kind, seed), layout, foreground, diameter, tile)
                found = len(np.unique(labels[labels > 0]))
                self.assertEqual(found, result.nuclei)
                self.assertLessEqual(abs(found - count), 0.1 * count, result.describe())
                self.assertGreaterEqual(matched(truth, labels), 0.9 * count, result.describe())
                self.assertEqual(result.stain, "haematoxylin" if kind == "he" else "brightness")
                # The 16-bit images' Otsu's threshold: between their background and nuclei (over 65535).
                if kind == "dna16":
                    self.assertTrue(600 / 65535 < result.threshold < 3400 / 65535, result.describe())

    def test_tiles_give_the_nuclei_of_one_tile(self):
        side, diameter, count = 600, 16, 220
        centres, radii = drawn_nuclei(count, side, diameter, 7)
        truth = truth_labels(side, centres, radii)
        pixels = picture(truth, "he", 7)
        _, whole = self.segment(pixels, "tiled", "dark", diameter, tile=1024)
        _, tiled = self.segment(pixels, "tiled", "dark", diameter, tile=100)
        # The same partition of the pixels: each tiled label is exactly one whole label.
        pairs = np.unique(np.stack([whole.ravel(), tiled.ravel()]), axis=1)
        self.assertFalse(np.any((pairs[0] == 0) != (pairs[1] == 0)), "a pixel is a nucleus on one route only")
        nonzero = pairs[:, pairs[0] > 0]
        self.assertEqual(len(np.unique(nonzero[0])), nonzero.shape[1])
        self.assertEqual(len(np.unique(nonzero[1])), nonzero.shape[1])
        # Nuclei across the edges of the 100-pixel tiles were there to be kept whole.
        edges = np.arange(100, side, 100)
        across = [label for label in np.unique(tiled[tiled > 0])
                  if np.any(np.isin(edges, np.nonzero(tiled == label)[1]))
                  and np.any(~np.isin(np.nonzero(tiled == label)[1], edges))]
        self.assertGreater(len(across), 10)


class Refused(unittest.TestCase):
    def test_refusals(self):
        folder = tempfile.mkdtemp(prefix="nuclei.")
        flat = os.path.join(folder, "flat.tif")
        write_image(flat, np.full((64, 64), 200, dtype=np.uint8), "tiled")
        broken = os.path.join(folder, "broken.tif")
        with open(broken, "wb") as handle:
            handle.write(b"II*\0not a tiff")
        good = os.path.join(folder, "good.tif")
        write_image(good, picture(truth_labels(64, *drawn_nuclei(3, 64, 12, 1)), "dna", 1), "tiled")
        # image, diameter, foreground, error, words of the message
        cases = [
            (os.path.join(folder, "absent.tif"), 12, "bright", ImageError, ["absent.tif", "does not exist"]),
            (broken, 12, "bright", ImageError, ["broken.tif"]),
            (flat, 12, "bright", nuclei.NucleiError, ["flat.tif", "one brightness all over"]),
            (good, "twelve", "bright", nuclei.NucleiError, ["diameter", "pixels"]),
            (good, True, "bright", nuclei.NucleiError, ["diameter", "pixels"]),
            (good, 1, "bright", nuclei.NucleiError, ["diameter", "2 or more"]),
            (good, 12, "sideways", nuclei.NucleiError, ["foreground", "sideways"]),
        ]
        for image, diameter, foreground, error, words in cases:
            with self.subTest(image=os.path.basename(image), diameter=diameter, foreground=foreground):
                output = os.path.join(folder, "out.tif")
                with self.assertRaises(error) as raised:
                    nuclei.write_nuclei(image, output, diameter, foreground)
                for word in words:
                    self.assertIn(word, str(raised.exception))
                self.assertFalse(os.path.exists(output))
                self.assertEqual([name for name in os.listdir(folder) if name.startswith(".")], [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
