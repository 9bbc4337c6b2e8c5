"""Tests of the join of a tiled sample's STARsolo matrices
(workflow/scripts/tessel_workflow/tile_join.py) on a simulated chip whose strips and bins
do not line up: for strips of many widths (one strip, some, more than the
bins, empty ones) and bins of many sizes, the joined bins and matrix equal
those of the untiled sample exactly; the written outputs too (the MTX
folder read by scipy and pandas, the .h5ad by anndata). Tiles out of x order
and tiles counting other genes are refused.

    python3 tests/workflow/tile_join_test.py
"""

import gzip
import io
import os
import sys
import tempfile
import unittest
import unittest.mock

import numpy as np
import pandas as pd
import scipy.io
import scipy.sparse

sys.dont_write_bytecode = True  # nothing written beside the package
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "workflow", "scripts"))
from tessel_workflow import cell_bins  # noqa: E402
from tessel_workflow import merge_sample  # noqa: E402
from tessel_workflow import merge_tile_bam  # noqa: E402
from tessel_workflow import spatial_matrix  # noqa: E402
from tessel_workflow import tile_join  # noqa: E402

X_EXTENT, Y_EXTENT, CELLS, GENES = 97, 61, 2500, 30


def write_list(path, cells):
    with gzip.open(path, "wt") as out:
        out.write("barcode\tx\ty\treads\n")
        for barcode, x, y, reads in sorted(cells):
            out.write(f"{barcode}\t{x}\t{y}\t{reads}\n")


def write_raw(directory, barcodes, entries, genes):
    """A STARsolo raw matrix: `entries` (gene, barcode index, count), 0-based."""
    raw = os.path.join(directory, "Solo.out", "Gene", "raw")
    os.makedirs(raw)
    with open(os.path.join(raw, "features.tsv"), "w") as out:
        out.write("".join(f"ENSG{g:05d}\tGene{g}\tGene Expression\n" for g in range(genes)))
    with open(os.path.join(raw, "barcodes.tsv"), "w") as out:
        out.write("".join(b + "\n" for b in barcodes))
    with open(os.path.join(raw, "matrix.mtx"), "w") as out:
        out.write(f"%%MatrixMarket matrix coordinate integer general\n%\n{genes} {len(barcodes)} {len(entries)}\n")
        out.write("".join(f"{g + 1} {b + 1} {c}\n" for g, b, c in entries))


class Simulation:
    """Cells hit at distinct random places of the chip, with UMIs of random
    genes (some cells none), written whole and as strips of a width."""

    def __init__(self, directory, seed=30):
        random = np.random.default_rng(seed)
        places = random.choice(X_EXTENT * Y_EXTENT, CELLS, replace=False)
        bases = np.array(list("ACGT"))
        self.cells = [("".join(bases[random.integers(0, 4, 12)]) + f"{i:04d}", int(p // Y_EXTENT), int(p % Y_EXTENT),
                       int(random.integers(1, 50))) for i, p in enumerate(places)]
        self.counts = {}
        for index in range(CELLS):
            for gene in random.choice(GENES, int(random.integers(0, 6)), replace=False):
                self.counts[(int(gene), index)] = int(random.integers(1, 20))
        self.directory = directory

    def write(self, name, indices, genes=GENES):
        """A tile of the cells at `indices`: its STARsolo folder and list;
        STARsolo's barcodes in an order of their own (reversed)."""
        star, listed = os.path.join(self.directory, name + ".star"), os.path.join(self.directory, name + ".tsv.gz")
        cells = [self.cells[i] for i in indices]
        write_list(listed, cells)
        order = list(reversed(indices))
        column = {index: n for n, index in enumerate(order)}
        entries = sorted((g, column[i], c) for (g, i), c in self.counts.items() if i in column and g < genes)
        if not indices:
            os.makedirs(star)
            open(os.path.join(star, "NO_CELLS"), "w").close()
        else:
            write_raw(star, [self.cells[i][0] for i in order], entries, genes)
        return star, listed

    def tiles(self, width, prefix):
        strips = -(-X_EXTENT // width)
        return [self.write(f"{prefix}.tile{t}", [i for i, c in enumerate(self.cells) if c[1] // width == t])
                for t in range(strips)]


class TileJoin(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        cls.sim = Simulation(cls.dir.name)
        cls.whole = cls.sim.write("whole", list(range(CELLS)))

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def untiled(self, bin_size):
        star, listed = self.whole
        features, barcodes, gene, barcode, counts = cell_bins.read_star_raw(
            os.path.join(star, "Solo.out", "Gene", "raw"))
        bins, matrix = cell_bins.bin_cells(cell_bins.read_cell_list(listed), barcodes, gene, barcode,
                                                counts, len(features), bin_size)
        return features, bins, matrix

    def test_joined_bins_equal_the_untiled_ones(self):
        # Strips of 97 (one), 14 (7 strips), 7 (14), 3 (33) and 2 cells (49; some hold no cell);
        # bins of 1 to 100, most cut by the strips' edges.
        for width in (97, 14, 7, 3, 2):
            tiles = self.sim.tiles(width, f"w{width}")
            for bin_size in (1, 2, 3, 5, 8, 13, 50, 100):
                with self.subTest(width=width, bin_size=bin_size):
                    features, bins, matrix = tile_join.join_tiles(tiles, "Gene", bin_size)
                    want_features, want_bins, want_matrix = self.untiled(bin_size)
                    pd.testing.assert_frame_equal(features, want_features)
                    pd.testing.assert_frame_equal(bins, want_bins)
                    self.assertEqual(matrix.shape, want_matrix.shape)
                    self.assertEqual(matrix.dtype, want_matrix.dtype)
                    self.assertEqual((matrix != want_matrix).nnz, 0)
                    self.assertEqual(matrix.nnz, want_matrix.nnz)

    def test_matrices_written_by_strip_have_the_bytes_of_whole_writes(self):
        # The MTX and 10x HDF5 files of a tiled run, written part by part (a
        # chunk of a dataset per write), equal those the writers of a whole
        # matrix give the joined matrix.
        from tessel_workflow import strip_writers, tenx_layout

        tiles = self.sim.tiles(7, "bytes")
        features, bins, matrix = tile_join.join_tiles(tiles, "Gene", 3)
        out = os.path.join(self.dir.name, "bytes.bin3")
        with unittest.mock.patch.object(strip_writers, "COPY_VALUES", 1):
            spatial_matrix.spatial_matrix(None, "Gene", None, 3, out, out + ".h5ad", out + ".png", "no-matrix.h5", 1,
                                          {"sample": "s"}, {"tissue": {"method": "density"}}, "g", tiles=tiles)
        whole = os.path.join(self.dir.name, "bytes.whole")
        tenx_layout.write_mtx_folder(whole, features, bins["bin"], matrix)
        tenx_layout.write_h5(os.path.join(whole, "raw.h5"), features, bins["bin"], matrix, "g", "Tessel bins of 3 (Gene)",
                             "s")
        for mine, theirs in (("matrix.mtx.gz", "matrix.mtx.gz"), ("raw_feature_bc_matrix.h5", "raw.h5")):
            with open(os.path.join(out, mine), "rb") as a, open(os.path.join(whole, theirs), "rb") as b:
                self.assertEqual(a.read(), b.read(), mine)

    def test_written_outputs_equal_the_untiled_ones(self):
        import anndata

        tiles = self.sim.tiles(14, "out")
        for bin_size in (5, 8):
            outs = []
            for name, kwargs in (("whole", {}), ("tiled", {"tiles": tiles})):
                out = os.path.join(self.dir.name, f"{name}.bin{bin_size}")
                star, listed = self.whole if name == "whole" else (None, None)
                spatial_matrix.spatial_matrix(star, "Gene", listed, bin_size, out, out + ".h5ad", out + ".png",
                                              "no-matrix.h5", 1, {"sample": "s"}, **kwargs)
                outs.append(out)
            for part in ("matrix.mtx.gz", "features.tsv.gz", "barcodes.tsv.gz", "positions.tsv.gz"):
                with gzip.open(os.path.join(outs[0], part)) as a, gzip.open(os.path.join(outs[1], part)) as b:
                    self.assertEqual(a.read(), b.read(), f"{part}, bins of {bin_size}")
            with gzip.open(os.path.join(outs[1], "matrix.mtx.gz")) as mtx:
                self.assertGreater(scipy.io.mmread(mtx).nnz, 0)
            first, second = anndata.read_h5ad(outs[0] + ".h5ad"), anndata.read_h5ad(outs[1] + ".h5ad")
            self.assertEqual((first.X != second.X).nnz, 0)
            pd.testing.assert_frame_equal(first.obs, second.obs)
            pd.testing.assert_frame_equal(first.var, second.var)
            np.testing.assert_array_equal(first.obsm["spatial"], second.obsm["spatial"])
            self.assertEqual(dict(first.uns["tessel"]), dict(second.uns["tessel"]))

    def test_refusals(self):
        tiles = self.sim.tiles(20, "bad")
        with self.assertRaisesRegex(spatial_matrix.SpatialError, "not strips of the chip in x order"):
            tile_join.join_tiles([tiles[2], tiles[1]], "Gene", 8)
        other = self.sim.write("fewer", [i for i, c in enumerate(self.sim.cells) if c[1] // 20 == 1], genes=GENES - 1)
        with self.assertRaisesRegex(spatial_matrix.SpatialError, "counts other genes"):
            tile_join.join_tiles([tiles[0], other], "Gene", 8)
        empty = self.sim.write("none", [])
        with self.assertRaisesRegex(spatial_matrix.SpatialError, "no tile holds a cell hit"):
            tile_join.join_tiles([empty], "Gene", 8)


class ListMerge(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def lists(self, *tables):
        paths = []
        for number, rows in enumerate(tables):
            paths.append(os.path.join(self.dir.name, f"list{number}.tsv.gz"))
            with gzip.open(paths[-1], "wt") as out:
                out.write("barcode\tx\ty\treads\n" + "".join(f"{b}\t{x}\t{y}\t{n}\n" for b, x, y, n in rows))
        return paths

    def test_reads_are_summed_per_barcode_in_barcode_order(self):
        paths = self.lists([("AAAC", 0, 0, 5), ("GGGT", 3, 1, 1)], [("AAAC", 0, 0, 2), ("CCCA", 9, 9, 4)], [])
        out = os.path.join(self.dir.name, "merged.tsv.gz")
        self.assertEqual(merge_tile_bam.merge_lists(paths, out), (3, 12))
        table = pd.read_csv(out, sep="\t", compression="gzip")
        self.assertEqual(table.values.tolist(), [["AAAC", 0, 0, 7], ["CCCA", 9, 9, 4], ["GGGT", 3, 1, 1]])
        # The bytes of gzip.GzipFile at level 6 given the whole text.
        whole = io.BytesIO()
        with gzip.GzipFile(fileobj=whole, mode="wb", compresslevel=6, mtime=0, filename="") as text:
            text.write(b"barcode\tx\ty\treads\nAAAC\t0\t0\t7\nCCCA\t9\t9\t4\nGGGT\t3\t1\t1\n")
        with open(out, "rb") as merged:
            self.assertEqual(merged.read(), whole.getvalue())

    def test_a_barcode_in_two_places_and_an_unsorted_list_are_refused(self):
        out = os.path.join(self.dir.name, "merged.tsv.gz")
        for tables, message in ((([("AAAC", 0, 0, 5)], [("AAAC", 1, 0, 2)]), "barcode AAAC is at x 1"),
                                (([("CCCA", 0, 0, 5), ("AAAC", 1, 0, 2)],), "not sorted by barcode at line 3")):
            with self.assertRaisesRegex(merge_sample.MergeError, message):
                merge_tile_bam.merge_lists(self.lists(*tables), out)
            self.assertEqual([name for name in os.listdir(self.dir.name) if not name.startswith("list")], [])


if __name__ == "__main__":
    unittest.main()
