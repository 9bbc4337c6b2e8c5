"""The report package's parts on hand-made inputs (run by report_tests.sh):
the chip counts streamed into blocks of bins, the saturation curve's
expectation and its bounded memory, the chunks' chip counts summed, and the
readers' refusals.

    python3 report_package_test.py
"""

import gzip
import os
import stat
import subprocess
import sys
import tempfile
import threading
import unittest

import numpy as np

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(ROOT, "inst", "python"))
sys.path.insert(0, os.path.join(ROOT, "workflow", "scripts"))

from tessel_report import atomic, page, run_files, saturation  # noqa: E402
from tessel_report.errors import ReportError  # noqa: E402
from tessel_workflow import report_chip_counts  # noqa: E402


def write_chip_counts(path, bin_size, x_extent, y_extent, rows):
    with gzip.open(path, "wt") as out:
        out.write(f"#bin_size\t{bin_size}\n#x_extent\t{x_extent}\n#y_extent\t{y_extent}\nx_bin\ty_bin\tcount\n")
        out.writelines(f"{x}\t{y}\t{c}\n" for x, y, c in rows)


class ChipGridTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.path = os.path.join(self.dir.name, "chip.tsv.gz")

    def tearDown(self):
        self.dir.cleanup()

    def test_small_chip_one_pixel_per_bin(self):
        write_chip_counts(self.path, 5, 40, 40, [(0, 0, 3), (0, 7, 2), (7, 1, 9)])
        grid = run_files.read_chip_counts(self.path)
        self.assertEqual((grid.block, grid.total, grid.bins_hit, grid.most), (1, 14, 3, 9))
        self.assertEqual(grid.counts.shape, (8, 8))
        self.assertEqual((grid.counts[0, 0], grid.counts[7, 0], grid.counts[1, 7]), (3, 2, 9))

    def test_large_chip_summed_into_blocks(self):
        # 3000 x 1200 bins: blocks of 5 x 5 bins, 600 x 240 pixels; every count lands in its block.
        rng = np.random.default_rng(1)
        xs, ys = rng.integers(0, 3000, 5000), rng.integers(0, 1200, 5000)
        keys = sorted(set(zip(xs.tolist(), ys.tolist())))
        write_chip_counts(self.path, 1, 3000, 1200, [(x, y, x % 7 + 1) for x, y in keys])
        grid = run_files.read_chip_counts(self.path)
        self.assertEqual((grid.block, grid.counts.shape), (5, (240, 600)))
        self.assertEqual(grid.total, sum(x % 7 + 1 for x, _ in keys))
        self.assertEqual(grid.counts.sum(), grid.total)
        x, y = keys[0]
        self.assertGreaterEqual(grid.counts[y // 5, x // 5], x % 7 + 1)

    def test_refusals_name_the_file(self):
        cases = {
            "not gzip": lambda: open(self.path, "w").write("#bin_size\t5\n"),
            "no header": lambda: write_chip_counts(self.path, 5, 40, 40, []) or
            open(self.path, "wb").write(gzip.compress(b"x_bin\ty_bin\tcount\n")),
            "row outside": lambda: write_chip_counts(self.path, 5, 40, 40, [(8, 0, 1)]),
            "cut short": lambda: write_chip_counts(self.path, 1, 3000, 3000, [(i, 0, 1) for i in range(3000)]) or
            open(self.path, "r+b").truncate(os.path.getsize(self.path) - 20),
        }
        for name, make in cases.items():
            with self.subTest(name):
                make()
                with self.assertRaisesRegex(ReportError, "chip counts file '" + self.path):
                    run_files.read_chip_counts(self.path)


class SaturationTest(unittest.TestCase):
    def test_the_curve_is_the_expectation_of_subsampling(self):
        per_molecule = np.array([1, 1, 2, 5, 10])
        points = saturation.curve(19, 1.0, per_molecule)
        self.assertAlmostEqual(points["umis"][-1], 5.0)
        f = saturation.FRACTIONS[0]
        self.assertAlmostEqual(points["umis"][0], float(sum(1 - (1 - f) ** r for r in per_molecule)))
        self.assertAlmostEqual(points["reads"][-1], 19.0)
        self.assertTrue(all(a <= b for a, b in zip(points["umis"], points["umis"][1:])))

    def test_bounded_memory_estimates_the_molecules(self):
        # A SAM of 60,000 molecules with 1 to 4 reads each, read with a bound of 4,096 kept.
        with tempfile.TemporaryDirectory() as work:
            sam = os.path.join(work, "reads.sam")
            rng = np.random.default_rng(3)
            reads = rng.integers(1, 5, 60000)
            with open(sam, "w") as out:
                out.write("@HD\tVN:1.6\tSO:unsorted\n")
                for molecule, count in enumerate(reads):
                    for _ in range(count):
                        out.write(f"r\t4\t*\t0\t0\t*\t*\t0\t0\tA\tI\tCB:Z:C{molecule % 997}\tUR:Z:U{molecule}\n")
            total, share, kept = saturation.molecule_reads(sam, max_molecules=4096)
            self.assertEqual(total, int(reads.sum()))
            self.assertLess(share, 1.0)
            self.assertLessEqual(len(kept), 4096)
            points = saturation.curve(total, share, kept)
            self.assertLess(abs(points["molecules"] - 60000) / 60000, 0.1)
            exact = saturation.curve(total, 1.0, reads)
            self.assertLess(abs(points["umis"][5] - exact["umis"][5]) / exact["umis"][5], 0.1)

    def test_the_runs_summaries_merged_give_the_curve(self):
        # 60,000 molecules of 1 to 4 reads each, their reads dealt at random
        # to three jobs (most molecules in two or three). Listed exactly, the
        # jobs' summaries merged give the curve of the whole BAM; as sketches
        # only (a job listing at most 1,000 molecules), within 3 % of it from
        # a tenth of the reads on, every molecule counted within 2 %.
        with tempfile.TemporaryDirectory() as work:
            rng = np.random.default_rng(4)
            reads = rng.integers(1, 5, 60000)
            jobs = [[] for _ in range(3)]
            for molecule, count in enumerate(reads):
                for read in range(count):
                    jobs[rng.integers(0, 3)].append(f"r{molecule}_{read}\t4\t*\t0\t0\t*\t*\t0\t0\tA\tI\t"
                                                    f"CB:Z:C{molecule % 997}\tUR:Z:U{molecule}\n")
            sams = []
            for number, lines in enumerate(jobs):
                sams.append(os.path.join(work, f"job{number}.sam"))
                with open(sams[-1], "w") as out:
                    out.write("@HD\tVN:1.6\tSO:unsorted\n" + "".join(lines))
            exact = saturation.curve(int(reads.sum()), 1.0, reads)
            for name, limit in (("exact", saturation.CHUNK_EXACT), ("sketch", 1000)):
                summaries = []
                for number, sam in enumerate(sams):
                    folder = os.path.join(work, f"{name}{number}")
                    os.makedirs(folder)
                    summaries.append(os.path.join(folder, "molecules.json"))
                    saturation.chunk_summary([sam], summaries[-1], os.path.join(folder, "molecules.tsv.gz"),
                                             exact_limit=limit)
                merged = os.path.join(work, f"{name}.molecules.json")
                saturation.merge_summaries(summaries, merged)
                points = saturation.summary_curve(merged)
                self.assertEqual(points["method"], name)
                self.assertEqual(points["total_reads"], int(reads.sum()))
                np.testing.assert_allclose(points["reads"], exact["reads"])
                if name == "exact":
                    np.testing.assert_allclose(points["umis"], exact["umis"], rtol=1e-12)
                else:
                    kept = saturation.FRACTIONS >= 0.1
                    np.testing.assert_allclose(np.array(points["umis"])[kept], np.array(exact["umis"])[kept], rtol=0.03)
                    self.assertLess(abs(points["molecules"] - 60000) / 60000, 0.02)

    def test_samtools_failure_is_reported(self):
        with self.assertRaisesRegex(ReportError, "samtools could not read the BAM '/nonexistent.bam'"):
            saturation.molecule_reads("/nonexistent.bam")


class MedianTest(unittest.TestCase):
    def test_median_of_frequencies_is_numpys_median(self):
        rng = np.random.default_rng(5)
        for values in ([7], [1, 2], [3, 3, 1, 8], rng.integers(1, 50, 1001), rng.integers(1, 9, 1000)):
            values = np.asarray(values)
            frequencies = dict(zip(*(array.tolist() for array in np.unique(values, return_counts=True))))
            self.assertEqual(page.median_of(frequencies), float(np.median(values)))
        self.assertIsNone(page.median_of({}))


class ChunkChipCountsTest(unittest.TestCase):
    def test_chunks_summed_and_refused(self):
        with tempfile.TemporaryDirectory() as work:
            a, b, c, out = (os.path.join(work, name) for name in ("a.gz", "b.gz", "c.gz", "out.gz"))
            write_chip_counts(a, 5, 40, 40, [(0, 1, 2), (3, 3, 1)])
            write_chip_counts(b, 5, 40, 40, [(0, 0, 4), (0, 1, 5), (7, 7, 1)])
            report_chip_counts.merge_chip_counts([a, b], out)
            with gzip.open(out, "rt") as merged:
                self.assertEqual(merged.read().splitlines()[4:], ["0\t0\t4", "0\t1\t7", "3\t3\t1", "7\t7\t1"])
            write_chip_counts(c, 10, 40, 40, [(0, 0, 1)])
            os.unlink(out)
            with self.assertRaisesRegex(report_chip_counts.ChipCountsError, "do not begin as those of"):
                report_chip_counts.merge_chip_counts([a, c], out)
            self.assertFalse(os.path.exists(out))
            self.assertFalse([name for name in os.listdir(work) if name.startswith(".")])


class AtomicResultTest(unittest.TestCase):
    """Every writer of results (the report's and the workflow steps') gives a
    file the umask's mode, whoever made its temporary, and leaves nothing
    when its writing fails."""

    WRITERS = {
        "commit": (lambda path: atomic.commit(path, lambda out: out.write(b"x")), 0o666),
        "write_atomically": (lambda path: atomic.write_atomically(path, "x"), 0o666),
        "write_by_name": (lambda path: atomic.write_by_name(path, lambda name: open(name, "w").write("x"), ".h5ad"),
                          0o666),
        "write_folder": (lambda path: atomic.write_folder(path, lambda work: open(os.path.join(work, "f"), "w").close()),
                         0o777),
    }

    def test_results_get_the_umask_mode(self):
        for umask in (0o022, 0o027, 0o002):
            for name, (write, mode) in self.WRITERS.items():
                with self.subTest(umask=oct(umask), writer=name), tempfile.TemporaryDirectory() as directory:
                    path = os.path.join(directory, "result.h5ad")
                    before = os.umask(umask)
                    try:
                        write(path)
                        write(path)  # over an earlier result
                    finally:
                        os.umask(before)
                    self.assertEqual(oct(os.stat(path).st_mode & 0o777), oct(mode & ~umask))
                    self.assertEqual(os.listdir(directory), ["result.h5ad"])

    def test_a_fifo_is_written_into_not_replaced(self):
        # As a device such as /dev/null: renaming a temporary over it would
        # leave a regular file in its place.
        for name, write in {"commit": lambda path: atomic.commit(path, lambda out: out.write(b"x")),
                            "write_by_name": lambda path: atomic.write_by_name(
                                path, lambda name: open(name, "w").write("x"))}.items():
            with self.subTest(writer=name), tempfile.TemporaryDirectory() as directory:
                fifo = os.path.join(directory, "fifo")
                os.mkfifo(fifo)
                got = []
                reader = threading.Thread(target=lambda: got.append(open(fifo, "rb").read()), daemon=True)
                reader.start()
                write(fifo)
                reader.join(10)
                self.assertEqual(got, [b"x"])
                self.assertTrue(stat.S_ISFIFO(os.lstat(fifo).st_mode))
                self.assertEqual(os.listdir(directory), ["fifo"])

    def test_a_failed_write_leaves_nothing(self):
        def fail(*_):
            raise OSError("disk full")

        for name, call in {"commit": lambda path: atomic.commit(path, fail),
                           "write_by_name": lambda path: atomic.write_by_name(path, fail),
                           "write_folder": lambda path: atomic.write_folder(path, fail)}.items():
            with self.subTest(writer=name), tempfile.TemporaryDirectory() as directory:
                with self.assertRaisesRegex(OSError, "disk full"):
                    call(os.path.join(directory, "result"))
                self.assertEqual(os.listdir(directory), [])


if __name__ == "__main__":
    unittest.main()
