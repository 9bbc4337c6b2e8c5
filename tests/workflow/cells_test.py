"""Tests of the cells step (workflow/scripts/tessel_workflow/cells.py) on a
synthetic section whose cells are drawn on the chip (rectangles, one with a
hole, one of two parts, two that overlap, one cut by the chip's edge, one
across the tiles' edges): the same cells as a label image (a PNG of 16 bits,
a tiled and pyramidal TIFF of 32 bits, a TIFF of half the image's size) and
as GeoJSON polygons give the truth's counts exactly, untiled and as three
tiles; the overlap is counted; `expand` grows the cells as expand_labels
does, on strips of the grid as whole, with in_nucleus the drawn cells; the
a TIFF read segment by segment gives the labels read whole under turned
and scaled affines; the outputs are read by scipy, pandas, gzip, h5py and anndata, and by Seurat
(Read10X_h5, Read10X, CreateFOV, ImageDimPlot: cells_seurat_check.R, when
RSCRIPT_LIBS names the R library). Bad inputs as a table of cases: each a
CellsError naming the file and what to do, and nothing written.

    python3 tests/workflow/cells_test.py
"""

import gzip
import json
import os
import subprocess
import sys
import tempfile
import unittest

import numpy as np
import pandas as pd
import scipy.io

sys.dont_write_bytecode = True  # nothing written beside the package
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "workflow", "scripts"))
from tessel_workflow import cells  # noqa: E402

X_EXTENT, Y_EXTENT, GENES = 48, 36, 9
AFFINE = [[2.0, 0.0, 0.0], [0.0, 2.0, 0.0]]  # two pixels a chip position
# The drawn cells: label, GeoJSON id, parts (x0, x1, y0, y1 inclusive, in chip positions), holes.
DRAWN = [
    (7, "a", [(2, 10, 2, 9)], [(5, 6, 4, 6)]),
    (12, "b", [(9, 16, 3, 8)], []),  # overlaps a at x 9-10: those positions are a's
    (3, "c", [(20, 24, 2, 5), (20, 22, 10, 12)], []),
    (40000, "d", [(30, 40, 15, 30)], []),  # across the tiles' edge at x 35
    (1, "e", [(0, 3, 30, 35)], []),
    (999, "f", [(44, 50, 0, 3)], []),  # cut by the chip's edge
]
OVERLAP = 2 * 6  # positions of b also in a
STRIPS = [(0, 17), (17, 35), (35, X_EXTENT)]


def truth_grid(offset=0):
    grid = np.zeros((Y_EXTENT, X_EXTENT), dtype=np.int64)
    for label, _, parts, holes in DRAWN:
        mine = np.zeros_like(grid, dtype=bool)
        for x0, x1, y0, y1 in parts:
            mine[y0:y1 + 1, x0:x1 + 1] = True
        for x0, x1, y0, y1 in holes:
            mine[y0:y1 + 1, x0:x1 + 1] = False
        grid[mine & (grid == 0)] = label + offset
    return grid


def rectangle(x0, x1, y0, y1):
    """The ring of a rectangle around chip positions x0..x1, y0..y1, in pixels."""
    left, right, top, bottom = 2 * x0 - 1, 2 * x1 + 1, 2 * y0 - 1, 2 * y1 + 1
    return [[left, top], [right, top], [right, bottom], [left, bottom], [left, top]]


def geojson(path, features=None):
    if features is None:
        features = []
        for _, name, parts, holes in DRAWN:
            polygons = [[rectangle(*part)] + [rectangle(*hole)[::-1] for hole in holes] for part in parts]
            geometry = ({"type": "Polygon", "coordinates": polygons[0]} if len(polygons) == 1 else
                        {"type": "MultiPolygon", "coordinates": polygons})
            features.append({"type": "Feature", "id": name, "properties": {}, "geometry": geometry})
    with open(path, "w") as out:
        json.dump({"type": "FeatureCollection", "features": features}, out)
    return path


def write_list(path, hit):
    with gzip.open(path, "wt") as out:
        out.write("barcode\tx\ty\treads\n")
        for barcode, x, y in hit:
            out.write(f"{barcode}\t{x}\t{y}\t1\n")


def write_raw(directory, barcodes, entries):
    raw = os.path.join(directory, "Solo.out", "Gene", "raw")
    os.makedirs(raw)
    with open(os.path.join(raw, "features.tsv"), "w") as out:
        out.write("".join(f"ENSG{g:05d}\tGene{g}\tGene Expression\n" for g in range(GENES)))
    with open(os.path.join(raw, "barcodes.tsv"), "w") as out:
        out.write("".join(b + "\n" for b in barcodes))
    with open(os.path.join(raw, "matrix.mtx"), "w") as out:
        out.write(f"%%MatrixMarket matrix coordinate integer general\n%\n{GENES} {len(barcodes)} {len(entries)}\n")
        out.write("".join(f"{g + 1} {b + 1} {c}\n" for g, b, c in entries))


class Section:
    """Positions hit (two thirds of the chip) with random UMIs of random
    genes, written untiled and as the three strips, the image and the cells
    as label images and polygons."""

    def __init__(self, directory):
        random = np.random.default_rng(37)
        self.directory = directory
        places = np.flatnonzero(random.random(X_EXTENT * Y_EXTENT) < 0.67)
        self.hit = [(f"B{p:05d}", int(p % X_EXTENT), int(p // X_EXTENT)) for p in places]
        self.counts = {}
        for index in range(len(self.hit)):
            for gene in random.choice(GENES, int(random.integers(0, 4)), replace=False):
                self.counts[(int(gene), index)] = int(random.integers(1, 9))
        self.untiled = [self.write("whole", range(len(self.hit)))]
        self.tiled = [self.write(f"tile{n}", [i for i, (_, x, _) in enumerate(self.hit) if lo <= x < hi])
                      for n, (lo, hi) in enumerate(STRIPS, start=1)]
        self.image = self.path("image.png")
        from PIL import Image

        Image.fromarray((random.random((2 * Y_EXTENT, 2 * X_EXTENT)) * 255).astype(np.uint8)).save(self.image)

    def path(self, name):
        return os.path.join(self.directory, name)

    def write(self, name, indices):
        star, listed = self.path(name + ".star"), self.path(name + ".tsv.gz")
        write_list(listed, [self.hit[i] for i in indices])
        order = list(reversed(list(indices)))  # STARsolo's barcodes in an order of their own
        column = {index: n for n, index in enumerate(order)}
        write_raw(star, [self.hit[i][0] for i in order],
                  sorted((g, column[i], c) for (g, i), c in self.counts.items() if i in column))
        return star, listed

    def truth(self, grid):
        """label -> the counts of its genes (summed over its positions hit)."""
        sums = {}
        for (gene, index), count in self.counts.items():
            _, x, y = self.hit[index]
            label = int(grid[y, x])
            if label:
                sums.setdefault(label, np.zeros(GENES, dtype=np.int64))[gene] += count
        return sums

    def section(self):
        return {"image": {"file": self.image, "affine": AFFINE}, "tissue": None}


def read_outputs(out):
    matrix = scipy.io.mmread(os.path.join(out, "matrix.mtx.gz")).tocsc()
    names = pd.read_csv(os.path.join(out, "barcodes.tsv.gz"), header=None, dtype=str)[0].tolist()
    return {name: matrix[:, i].toarray().ravel() for i, name in enumerate(names)}


class CellsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.temporary = tempfile.TemporaryDirectory()
        cls.sim = Section(cls.temporary.name)
        cls.grid = truth_grid()
        from PIL import Image
        import tifffile

        full = np.kron(cls.grid, np.ones((2, 2), dtype=np.int64))  # the image's pixels
        cls.png = cls.sim.path("labels.png")
        Image.fromarray(full.astype(np.uint16)).save(cls.png)
        cls.tiff32 = cls.sim.path("labels32.tif")
        big = (full + np.where(full > 0, 100000, 0)).astype(np.uint32)
        with tifffile.TiffWriter(cls.tiff32) as tiff:
            tiff.write(big, tile=(16, 16), subifds=1)
            tiff.write(big[::2, ::2], tile=(16, 16), subfiletype=1)
        cls.half = cls.sim.path("labels_half.tif")
        tifffile.imwrite(cls.half, cls.grid.astype(np.uint16))
        cls.polygons = geojson(cls.sim.path("cells.geojson"))
        cls.ids = {label: name for label, name, _, _ in DRAWN}

    @classmethod
    def tearDownClass(cls):
        cls.temporary.cleanup()

    def run_cells(self, settings, tiles, name, section=None):
        out = self.sim.path(name)
        figures = cells.make_cells(tiles, "Gene", settings, self.sim.section() if section is None else section,
                                   (X_EXTENT, Y_EXTENT), out, out + ".h5ad", {"sample": "sim"}, genome="g")
        return out, figures

    def test_labels_and_polygons_give_the_truth_untiled_and_tiled(self):
        truth = self.sim.truth(self.grid)
        cases = [("png", {"labels": self.png}, lambda label: str(label)),
                 ("tiff32", {"labels": self.tiff32}, lambda label: str(label + 100000)),
                 ("half", {"labels": self.half}, lambda label: str(label)),
                 ("polygons", {"polygons": self.polygons}, lambda label: self.ids[label])]
        for name, settings, id_of in cases:
            for route, tiles in (("untiled", self.sim.untiled), ("tiled", self.sim.tiled)):
                with self.subTest(source=name, route=route):
                    out, figures = self.run_cells(settings, tiles, f"{name}.{route}.cells")
                    got = read_outputs(out)
                    self.assertEqual(set(got), {id_of(label) for label, _, _, _ in DRAWN})
                    for label, counts in truth.items():
                        np.testing.assert_array_equal(got[id_of(label)], counts)
                    self.assertEqual(figures["overlapping_positions"], OVERLAP if name == "polygons" else 0)
                    table = pd.read_csv(os.path.join(out, "cells.tsv.gz"), sep="\t", dtype={"cell": str})
                    self.assertEqual(list(table.columns), cells.CELLS_HEADER)
                    for label, _, _, _ in DRAWN:
                        row = table[table["cell"] == id_of(label)].iloc[0]
                        ys, xs = np.nonzero(self.grid == label)
                        self.assertEqual(row["area_positions"], len(xs))
                        self.assertAlmostEqual(row["x"], xs.mean(), places=2)
                        self.assertAlmostEqual(row["pxl_row"], 2 * ys.mean(), places=1)
                        self.assertEqual(row["UMIs"], truth.get(label, np.zeros(1)).sum())
        # The untiled and the tiled route write the same files.
        for name in ("matrix.mtx.gz", "barcode_mappings.tsv.gz", "cells.tsv.gz", "cell_outlines.geojson"):
            with open(self.sim.path(f"polygons.untiled.cells/{name}"), "rb") as one, \
                    open(self.sim.path(f"polygons.tiled.cells/{name}"), "rb") as other:
                self.assertEqual(one.read(), other.read(), name)

    def test_the_outputs_are_read_by_their_readers(self):
        import anndata
        import h5py

        out, _ = self.run_cells({"labels": self.png, "pitch_um": 0.5}, self.sim.tiled, "read.cells")
        truth = self.sim.truth(self.grid)
        adata = anndata.read_h5ad(out + ".h5ad")
        self.assertEqual(sorted(adata.obs_names), sorted(str(label) for label, _, _, _ in DRAWN))
        for label, counts in truth.items():
            np.testing.assert_array_equal(np.asarray(adata[str(label)].X.todense()).ravel(), counts)
        np.testing.assert_allclose(adata.obsm["spatial"], adata.obs[["pxl_col", "pxl_row"]].to_numpy())
        self.assertEqual(list(adata.var_names), [f"Gene{g}" for g in range(GENES)])
        self.assertEqual(list(adata.var["gene_ids"]), [f"ENSG{g:05d}" for g in range(GENES)])
        np.testing.assert_allclose(adata.obs["area_um2"], adata.obs["area_positions"] * 0.25)
        self.assertEqual(adata.uns["spatial"]["sim"]["images"]["hires"].shape[:2], (2 * Y_EXTENT, 2 * X_EXTENT))
        with h5py.File(os.path.join(out, "cell_feature_matrix.h5"), "r") as h5:
            self.assertEqual(tuple(h5["matrix/shape"][()]), (GENES, len(DRAWN)))
        mappings = pd.read_csv(os.path.join(out, "barcode_mappings.tsv.gz"), sep="\t", dtype={"cell": str})
        self.assertEqual(list(mappings.columns), cells.MAPPINGS_HEADER)
        hit_under = [(x, y) for _, x, y in self.sim.hit if self.grid[y, x]]
        self.assertEqual(sorted(zip(mappings["x"], mappings["y"])), sorted(hit_under))
        self.assertEqual(mappings["cell"].tolist(),
                         [str(self.grid[y, x]) for x, y in zip(mappings["x"], mappings["y"])])
        with open(os.path.join(out, "cell_outlines.geojson")) as handle:
            shapes = json.load(handle)
        self.assertEqual(len(shapes["features"]), len(DRAWN))
        # A cell of one part without holes: its outline (in pixels) holds its positions' centres, no other.
        from skimage.measure import points_in_poly

        ys, xs = np.mgrid[0:Y_EXTENT, 0:X_EXTENT]
        centres = np.column_stack([2.0 * xs.ravel(), 2.0 * ys.ravel()])
        for feature in shapes["features"]:
            if feature["id"] in ("12", "40000", "1", "999"):
                inside = points_in_poly(centres, np.array(feature["geometry"]["coordinates"][0]))
                np.testing.assert_array_equal(inside, self.grid.ravel() == int(feature["id"]), feature["id"])
        libraries = os.environ.get("RSCRIPT_LIBS")
        if libraries:
            run = subprocess.run(["Rscript", os.path.join(HERE, "cells_seurat_check.R"), out,
                                  os.path.join(out + ".seurat.png")], env=dict(os.environ, R_LIBS=libraries),
                                 capture_output=True, text=True)
            self.assertEqual(run.returncode, 0, run.stdout + run.stderr)

    def test_expand_grows_cells_as_expand_labels_on_strips(self):
        from skimage.segmentation import expand_labels

        grown = expand_labels(self.grid, 2)
        truth = self.sim.truth(grown)
        saved = cells.ROWS_PER_BLOCK
        try:
            cells.ROWS_PER_BLOCK = 5  # strips of the grid smaller than a cell
            out, _ = self.run_cells({"labels": self.png, "expand": 2}, self.sim.tiled, "expand.cells")
        finally:
            cells.ROWS_PER_BLOCK = saved
        got = read_outputs(out)
        for label, counts in truth.items():
            np.testing.assert_array_equal(got[str(label)], counts)
        mappings = pd.read_csv(os.path.join(out, "barcode_mappings.tsv.gz"), sep="\t")
        expected = [int(self.grid[y, x] > 0) for x, y in zip(mappings["x"], mappings["y"])]
        self.assertEqual(mappings["in_nucleus"].tolist(), expected)
        self.assertGreater(len(mappings), int(sum(self.grid[y, x] > 0 for _, x, y in self.sim.hit)))

    def test_a_tiff_read_by_segments_gives_the_labels_read_whole(self):
        from tessel_workflow import registration

        # Turned, sheared, mirrored and scaled affines, the labels at full size and at half of it.
        for affine in ([[0.0, 2.0, 0.3], [2.0, 0.0, -0.7]], [[1.7, 0.4, 5.0], [-0.3, 1.9, 9.0]],
                       [[-2.0, 0.1, 95.0], [0.2, 2.0, -3.0]]):
            found = registration.Registration(affine, "affine")
            for path in (self.tiff32, self.half):
                with self.subTest(affine=affine, labels=os.path.basename(path)):
                    whole = cells.sample_labels(cells.read_label_image(path), found, (X_EXTENT, Y_EXTENT),
                                                (2 * X_EXTENT, 2 * Y_EXTENT), path)
                    by_segments = cells.sample_tiff_labels(path, found, (X_EXTENT, Y_EXTENT),
                                                           (2 * X_EXTENT, 2 * Y_EXTENT))
                    np.testing.assert_array_equal(by_segments, whole)
                    self.assertGreater(np.count_nonzero(whole), 100)

    def test_without_an_image_the_cells_are_in_chip_positions(self):
        from PIL import Image

        chip = self.sim.path("chip_labels.png")
        Image.fromarray(self.grid.astype(np.uint16)).save(chip)
        out, _ = self.run_cells({"labels": chip}, self.sim.untiled, "chip.cells", section={"image": None})
        got = read_outputs(out)
        for label, counts in self.sim.truth(self.grid).items():
            np.testing.assert_array_equal(got[str(label)], counts)

    def test_segmented_nuclei_are_cells(self):
        from PIL import Image
        from skimage.draw import disk

        chip = np.zeros((Y_EXTENT, X_EXTENT), dtype=np.int64)
        centres = [(6, 6), (6, 20), (18, 12), (28, 40), (26, 26), (10, 38)]
        for number, (y, x) in enumerate(centres, start=1):
            rr, cc = disk((y, x), 3.2, shape=chip.shape)
            chip[rr, cc] = number
        image = self.sim.path("nuclei.png")
        bright = np.kron((chip > 0).astype(np.uint8) * 200 + 20, np.ones((2, 2), dtype=np.uint8))
        Image.fromarray(bright).save(image)
        section = {"image": {"file": image, "affine": AFFINE}, "tissue": {"foreground": "bright"}}
        out, figures = self.run_cells({"segment": "nuclei", "diameter": 13, "expand": 1}, self.sim.tiled,
                                      "nuclei.cells", section=section)
        self.assertEqual(figures["cells"], len(centres))
        # The cells are the segmentation's labels at the positions' pixels, grown by one position.
        from skimage.segmentation import expand_labels
        from tessel_workflow.nuclei import segment_nuclei

        labels = np.asarray(segment_nuclei(image, diameter=13, foreground="bright"))
        found = labels[2 * np.arange(Y_EXTENT)[:, None], 2 * np.arange(X_EXTENT)[None, :]].astype(np.int64)
        got = read_outputs(out)
        truth = self.sim.truth(expand_labels(found, 1))
        self.assertEqual(set(got), {str(label) for label in np.unique(found[found > 0])})
        for label, counts in truth.items():
            np.testing.assert_array_equal(got[str(label)], counts)
        mappings = pd.read_csv(os.path.join(out, "barcode_mappings.tsv.gz"), sep="\t", dtype={"cell": str})
        self.assertEqual(mappings["in_nucleus"].tolist(),
                         [int(found[y, x] > 0) for x, y in zip(mappings["x"], mappings["y"])])
        # Each nucleus found lies on one drawn nucleus.
        inside = mappings[mappings["in_nucleus"] == 1]
        drawn = chip[inside["y"], inside["x"]]
        named = inside.assign(drawn=drawn)[drawn > 0]
        self.assertEqual(named.groupby("cell")["drawn"].nunique().max(), 1)
        self.assertEqual(named["drawn"].nunique(), len(centres))

    def test_bad_inputs(self):
        from PIL import Image

        broken = self.sim.path("broken.tif")
        with open(broken, "wb") as out:
            out.write(b"II*\x00 not a TIFF at all")
        not_json = self.sim.path("broken.geojson")
        with open(not_json, "w") as out:
            out.write("{ not json")
        off = geojson(self.sim.path("off.geojson"), [{"type": "Feature", "geometry": {
            "type": "Polygon", "coordinates": [[[500, 500], [600, 500], [600, 600], [500, 500]]]}}])
        wide = self.sim.path("wide.png")
        Image.fromarray(np.ones((20, 96), dtype=np.uint16)).save(wide)
        empty = self.sim.path("empty.png")
        Image.fromarray(np.zeros((72, 96), dtype=np.uint16)).save(empty)
        colour = self.sim.path("colour.png")
        Image.fromarray(np.zeros((72, 96, 3), dtype=np.uint8)).save(colour)
        no_image = {"image": None}
        cases = [  # name, cells settings, section (None: the image), the file named, words of the message
            ("label image that does not open", {"labels": broken}, None, broken, "cannot open"),
            ("label image that is not there", {"labels": broken + ".gone"}, None, broken + ".gone", "does not exist"),
            ("label image in colour", {"labels": colour}, None, colour, "not one channel"),
            ("polygons that do not open", {"polygons": not_json}, None, not_json, "cannot open"),
            ("polygons wholly off the image", {"polygons": off}, None, off, "wholly off the image"),
            ("label image of another aspect ratio", {"labels": wide}, None, wide, "aspect ratio"),
            ("no cell at all", {"labels": empty}, None, empty, "allow_empty"),
            ("segment without an image", {"segment": "nuclei", "diameter": 10}, no_image, "image: {file", "has none"),
        ]
        for name, settings, section, named, words in cases:
            with self.subTest(name):
                out = self.sim.path("bad.cells")
                with self.assertRaises(cells.CellsError) as raised:
                    self.run_cells(settings, self.sim.untiled, "bad.cells", section=section)
                self.assertIn(named, str(raised.exception))
                self.assertIn(words, str(raised.exception))
                self.assertFalse(os.path.exists(out) or os.path.exists(out + ".h5ad"))
                self.assertEqual([entry for entry in os.listdir(self.sim.directory) if entry.startswith(".bad")], [])

    def test_an_empty_result_when_allowed(self):
        from PIL import Image

        empty = self.sim.path("empty_allowed.png")
        Image.fromarray(np.zeros((72, 96), dtype=np.uint16)).save(empty)
        out, figures = self.run_cells({"labels": empty, "allow_empty": True}, self.sim.untiled, "empty.cells")
        self.assertEqual(figures["cells"], 0)
        self.assertEqual(scipy.io.mmread(os.path.join(out, "matrix.mtx.gz")).shape, (GENES, 0))
        import anndata

        self.assertEqual(anndata.read_h5ad(out + ".h5ad").shape, (0, GENES))


if __name__ == "__main__":
    unittest.main()
