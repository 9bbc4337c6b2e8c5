"""Tests of the count step's scripts on small hand-made inputs: the spatial
matrix (workflow/scripts/tessel_workflow/spatial_matrix.py) sums its cells into the bins a
hand count gives and refuses a STARsolo matrix that does not fit the list of
cells hit; the BAM merge (workflow/scripts/tessel_workflow/merge_sample_bam.py) sums the
chunks' lists per barcode and refuses one that puts a barcode in two places,
leaving no result behind. The outputs are read with scipy, pandas and
anndata.

    python3 tests/workflow/count_scripts_test.py
"""

import gzip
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
from tessel_workflow import cell_list_merge  # noqa: E402
from tessel_workflow import merge_sample  # noqa: E402
from tessel_workflow import merge_sample_bam  # noqa: E402
from tessel_workflow import spatial_matrix  # noqa: E402

CELLS = [("AAAC", 0, 0, 5), ("AAAG", 1, 1, 2), ("AACA", 2, 0, 1), ("AACC", 3, 3, 4)]
GENES = [("G1", "One"), ("G2", "Two")]
# gene (1-based), barcode (1-based, in the order of STARsolo's barcodes), count
ENTRIES = [(1, 1, 2), (2, 1, 1), (1, 2, 3), (2, 3, 4)]


def write_list(path, rows):
    with gzip.open(path, "wt") as out:
        out.write("barcode\tx\ty\treads\n" + "".join(f"{b}\t{x}\t{y}\t{n}\n" for b, x, y, n in rows))


def write_raw(directory, barcodes, entries, genes=GENES):
    raw = os.path.join(directory, "Solo.out", "Gene", "raw")
    os.makedirs(raw)
    with open(os.path.join(raw, "features.tsv"), "w") as out:
        out.write("".join(f"{i}\t{n}\tGene Expression\n" for i, n in genes))
    with open(os.path.join(raw, "barcodes.tsv"), "w") as out:
        out.write("".join(b + "\n" for b in barcodes))
    with open(os.path.join(raw, "matrix.mtx"), "w") as out:
        out.write(f"%%MatrixMarket matrix coordinate integer general\n%\n{len(genes)} {len(barcodes)} {len(entries)}\n")
        out.write("".join(f"{g} {b} {c}\n" for g, b, c in entries))


class SpatialMatrix(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        self.list = os.path.join(self.dir.name, "cells.tsv.gz")
        write_list(self.list, CELLS)

    def run_spatial(self, bin_size, barcodes=None, entries=ENTRIES):
        star = os.path.join(self.dir.name, f"star{bin_size}")
        write_raw(star, barcodes or [c[0] for c in CELLS], entries)
        out = os.path.join(self.dir.name, f"s.bin{bin_size}")
        spatial_matrix.spatial_matrix(star, "Gene", self.list, bin_size, out, out + ".h5ad", out + ".png",
                                      "no-matrix.h5", 1, {"sample": "s"})
        return out

    def test_bins_hold_their_cells_counts(self):
        # Bins of 2: (0, 0) holds AAAC and AAAG, (2, 0) AACA, (2, 2) AACC (no UMIs).
        out = self.run_spatial(2)
        with gzip.open(f"{out}/matrix.mtx.gz") as mtx:
            matrix = scipy.sparse.csc_matrix(scipy.io.mmread(mtx)).toarray()
        np.testing.assert_array_equal(matrix, [[5, 0, 0], [1, 4, 0]])
        positions = pd.read_csv(f"{out}/positions.tsv.gz", sep="\t")
        self.assertEqual(positions.to_dict("list"), {"bin": ["x0_y0", "x2_y0", "x2_y2"], "x": [0, 2, 2],
                                                     "y": [0, 0, 2], "cells": [2, 1, 1], "UMIs": [6, 4, 0]})
        with gzip.open(f"{out}/barcodes.tsv.gz", "rt") as names:
            self.assertEqual(names.read(), "x0_y0\nx2_y0\nx2_y2\n")
        with gzip.open(f"{out}/features.tsv.gz", "rt") as features:
            self.assertEqual(features.read(), "G1\tOne\tGene Expression\nG2\tTwo\tGene Expression\n")
        import anndata

        adata = anndata.read_h5ad(out + ".h5ad")
        np.testing.assert_array_equal(adata.X.toarray(), matrix.T)
        # Without an image: the chip's picture, one pixel per position, a bin at its centre's pixel.
        np.testing.assert_array_equal(adata.obsm["spatial"], [[0.5, 0.5], [2.5, 0.5], [2.5, 2.5]])
        np.testing.assert_array_equal(adata.obs[["x", "y"]].to_numpy(), [[0, 0], [2, 0], [2, 2]])
        # As scanpy's 10x readers: the symbols are the names, the ids in gene_ids.
        self.assertEqual(list(adata.var_names), ["One", "Two"])
        self.assertEqual(list(adata.var["gene_ids"]), ["G1", "G2"])

    def test_repeated_symbols_are_made_unique_as_scanpy_makes_them(self):
        import anndata

        features = pd.DataFrame([["G1", "Ab", "Gene Expression"], ["G2", "Ab", "Gene Expression"],
                                 ["G3", "Cd", "Gene Expression"]])
        var = spatial_matrix.var_of(features)
        with tempfile.TemporaryDirectory() as work:
            path = os.path.join(work, "genes.h5ad")
            anndata.AnnData(X=np.zeros((1, 3), np.float32), var=var).write_h5ad(path)
            read = anndata.read_h5ad(path)
        self.assertEqual(list(read.var_names), ["Ab", "Ab-1", "Cd"])
        self.assertEqual(list(read.var["gene_ids"]), ["G1", "G2", "G3"])
        self.assertTrue(read.var_names.is_unique)

    def test_bins_of_one_are_the_cells(self):
        out = self.run_spatial(1)
        positions = pd.read_csv(f"{out}/positions.tsv.gz", sep="\t")
        self.assertEqual(list(positions["bin"]), ["x0_y0", "x1_y1", "x2_y0", "x3_y3"])
        self.assertEqual(list(positions["UMIs"]), [3, 3, 4, 0])

    def test_refusals(self):
        cases = [
            ("a barcode the list lacks", dict(barcodes=["AAAC", "AAAG", "AACA", "TTTT"]), "TTTT"),
            ("fewer barcodes than the list", dict(barcodes=["AAAC", "AAAG", "AACA"], entries=ENTRIES),
             "3 barcodes, the list of cells hit 4"),
            ("an entry past the matrix's size", dict(entries=ENTRIES + [(1, 9, 1)]), "does not match"),
        ]
        for number, (name, arguments, text) in enumerate(cases):
            with self.subTest(name):
                with self.assertRaisesRegex(spatial_matrix.SpatialError, text):
                    self.run_spatial(10 + number, **arguments)
                self.assertFalse([f for f in os.listdir(self.dir.name) if f.startswith(f"s.bin{10 + number}")])


class MergeCellLists(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def merge(self, lists):
        paths, stats, bams = [], [], []
        for number, rows in enumerate(lists, 1):
            path = os.path.join(self.dir.name, f"chunk{number}.barcodes.tsv.gz")
            write_list(path, rows)
            bam = os.path.join(self.dir.name, f"chunk{number}.bam")
            with open(bam, "wb") as out:
                out.write(b"BAM")
            stat = os.path.join(self.dir.name, f"chunk{number}.bam.stats.json")
            with open(stat, "w") as out:
                out.write('{"total_reads": 3, "clean_hits": 1, "single_error_hits": 1, "misses": 1, '
                          '"total_hits": 2, "output_bytes": 3, "version": "0.1.0"}')
            paths.append(path), bams.append(bam), stats.append(stat)
        outputs = [os.path.join(self.dir.name, name) for name in ("s.bam", "s.barcodes.tsv.gz", "s.stats.json",
                                                                  "s.report.txt")]
        return bams, paths, stats, outputs

    def test_reads_are_summed_per_barcode_in_the_bytes_of_one_gzip_compress(self):
        # Streamed (in batches smaller than the list), the merged list has the
        # bytes gzip.compress gives the whole text, as the merge held in memory
        # wrote it.
        lists = [[("AAAC", 0, 0, 5), ("AAAG", 1, 1, 2)], [("AAAC", 0, 0, 1), ("AACA", 2, 0, 1)],
                 [(f"C{n:07d}", n % 97, n // 97, n % 5 + 1) for n in range(3000)]]
        _, paths, _, _ = self.merge(lists)
        out = os.path.join(self.dir.name, "merged.tsv.gz")
        with unittest.mock.patch.object(cell_list_merge, "BATCH_LINES", 1000):
            self.assertEqual(cell_list_merge.merge_lists(paths, out, level=9, system=3), (3003, 9 + 3 * 3000))
        text = ("barcode\tx\ty\treads\nAAAC\t0\t0\t6\nAAAG\t1\t1\t2\nAACA\t2\t0\t1\n"
                + "".join(f"{b}\t{x}\t{y}\t{n}\n" for b, x, y, n in lists[2]))
        with open(out, "rb") as merged:
            self.assertEqual(merged.read(), gzip.compress(text.encode(), mtime=0))

    def test_a_barcode_in_two_places_is_refused_and_nothing_is_left(self):
        bams, paths, stats, outputs = self.merge([[("AAAC", 0, 0, 5)], [("AAAC", 0, 1, 1)]])
        with self.assertRaisesRegex(merge_sample.MergeError, "barcode AAAC is at x 0, y 1 in '.*chunk2"):
            merge_sample_bam.merge_sample_bam(bams, paths, stats, [], *outputs)
        self.assertFalse([path for path in outputs if os.path.exists(path)])


class MergedHeader(unittest.TestCase):
    HD = "@HD\tVN:1.6\tSO:unsorted\tGO:query"
    PG = "@PG\tID:tessel\tPN:tessel"

    def test_every_lanes_group_once_after_the_first_chunks(self):
        lane1 = "@RG\tID:s.L1\tSM:s\tPL:ILLUMINA"
        lane2 = "@RG\tID:s.L2\tSM:s\tPL:ILLUMINA"
        headers = [[self.HD, lane1, self.PG, "@CO\tone"], [self.HD, lane1, self.PG], [self.HD, lane2, self.PG]]
        self.assertEqual(merge_sample_bam.merged_header(headers, ["c1.bam", "c2.bam", "c3.bam"]),
                         "".join(line + "\n" for line in [self.HD, lane1, lane2, self.PG, "@CO\tone"]))

    def test_one_id_with_two_lines_is_refused(self):
        headers = [[self.HD, "@RG\tID:g\tSM:a"], [self.HD, "@RG\tID:g\tSM:b"]]
        with self.assertRaisesRegex(merge_sample.MergeError, "read group g is '@RG\tID:g\tSM:b' in 'c2.bam'"):
            merge_sample_bam.merged_header(headers, ["c1.bam", "c2.bam"])


if __name__ == "__main__":
    unittest.main()
