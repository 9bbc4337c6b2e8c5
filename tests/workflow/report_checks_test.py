"""tessel-report's own checks of its inputs (inst/python/tessel_report/
run_files.py, count_files.py), run by report_tests.sh on a real run's files:
a table of bad values in the --stats JSON (each key the page reads of
another type than the schema's, NaN and infinite numbers, counts past 64
bits, sums that do not add up) and of bad rows of the chip counts (a fourth
column, a negative count, a bin off the chip, counts adding up past 2^63 - 1),
each refused by the command with exit status 1 and "tessel-report: ..."
naming the file and the key or line, no traceback and no page; negative
counts in the matrices of bins refused; the real
files themselves make a page.

    python3 report_checks_test.py TESSEL_REPORT STATS_JSON CHIP_COUNTS
"""

import gzip
import json
import os
import subprocess
import sys
import tempfile
import unittest

REPORT, STATS, CHIP = sys.argv[1:4] if len(sys.argv) >= 4 else (None, None, None)

BIG = 9 * 10**18  # two of these add up past 2^63 - 1

# what, changes to the real stats (None: the key removed; a string: the raw JSON text instead), what the error holds
STATS_CASES = [
    ("hit_rate a string", {"hit_rate": "0.9"}, "key 'hit_rate' is the string '0.9', not a number or null"),
    ("hit_rate NaN", {"hit_rate": float("nan")}, "key 'hit_rate' is nan, not a finite number"),
    ("loop_seconds a list", {"loop_seconds": [1.0]}, "key 'loop_seconds' is an array, not a number"),
    ("loop_seconds infinite", {"loop_seconds": float("inf")}, "key 'loop_seconds' is inf, not a finite number"),
    ("input_bytes a string", {"input_bytes": "12"}, "key 'input_bytes' is the string '12', not a non-negative"),
    ("input_bytes a float", {"input_bytes": 1.5}, "key 'input_bytes' is the number 1.5, not a non-negative integer"),
    ("chunks a string", {"chunks": "2"}, "key 'chunks' is the string '2', not a non-negative integer"),
    ("posterior_threshold a string", {"posterior_threshold": "0.9"},
     "key 'posterior_threshold' is the string '0.9', not a number or null"),
    ("skipped_bytes an object", {"skipped_bytes": {"read": 1}}, "key 'skipped_bytes' is an object, not an array"),
    ("skipped_bytes a string field", {"skipped_bytes": [{"read": 1, "file": "a", "bytes": "9",
                                                         "first_before_record": 1, "after_last_record": False}]},
     "key 'skipped_bytes' is an array, not an array of objects"),
    ("versions a string", {"versions": "1.0"}, "key 'versions' is the string '1.0', not an object"),
    ("version a number", {"version": 1}, "key 'version' is the number 1, not a string"),
    ("threads a boolean", {"threads": True}, "key 'threads' is true, not a non-negative integer"),
    ("a count negative", {"misses": -1}, "key 'misses' is the number -1, not a non-negative integer"),
    ("a count null", {"clean_hits": None}, "key 'clean_hits' is null, not a non-negative integer"),
    ("a count missing", {"total_hits": None, "__remove": "total_hits"}, "have no count 'total_hits'"),
    ("clean hits above total reads", {"clean_hits": "__total*8"}, "total_hits .* is not clean_hits"),
    ("two counts of 9 x 10^18", {"clean_hits": BIG, "single_error_hits": BIG, "total_hits": 2 * BIG,
                                 "total_reads": 2 * BIG}, "is 18000000000000000000, more than a run counts \\(2\\^63 - 1\\)"),
    ("hits and misses not the total", {"misses": "__misses+1"}, "total_hits .* \\+ misses .* is not total_reads"),
    ("a hit rate not the counts'", {"hit_rate": 0.125}, "hit_rate 0.125 is not 1 - misses / total_reads"),
    ("ambiguous above misses", {"ambiguous": "__misses+1"}, "ambiguous .* is more than misses"),
    ("check_names a string", {"check_names": "yes"}, "key 'check_names' is the string 'yes', not true or false"),
    ("not an object", "[1, 2]", "are not a JSON object"),
    ("not JSON", "{\"total_reads\": ", "cannot read the statistics"),
]

# what, rows replacing the real file's (after its four header lines), what the error holds
CHIP_CASES = [
    ("a row with a fourth column", ["0\t0\t3\t7"], "line 5 has 4 columns, not 3 \\(x_bin, y_bin, count\\)"),
    ("a fourth column on a later row", ["0\t0\t3", "1\t0\t2\t1"], "line 6 has 4 columns, not 3"),
    ("a row of two columns", ["0\t0\t3", "1\t2"], "line 6 has 2 columns, not 3"),
    ("a count not a number", ["0\t0\tmany"], "line 5 has count 'many', not a count"),
    ("a negative count", ["0\t0\t3", "0\t1\t-4"], "line 6 has count '-4', not a count"),
    ("a bin off the chip", ["0\t0\t3", "99999\t0\t1"], "line 6 gives bin \\(99999, 0\\), outside the chip of"),
    ("a count past 64 bits", ["0\t0\t99999999999999999999"], "line 5 has count 99999999999999999999, more than"),
    ("two counts of 9 x 10^18", [f"0\t0\t{BIG}", f"1\t0\t{BIG}"], "its counts add up to 18000000000000000000"),
]


def write_stats(path, stats, changes):
    if isinstance(changes, str):
        with open(path, "w") as out:
            out.write(changes)
        return
    changed = dict(stats)
    for key, value in changes.items():
        if key == "__remove":
            del changed[value]
        elif isinstance(value, str) and value.startswith("__"):
            changed[key] = eval(value[2:], {}, {"total": stats["total_reads"], "misses": stats["misses"]})
        else:
            changed[key] = value
    with open(path, "w") as out:
        json.dump(changed, out)


class Checks(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        with open(STATS) as handle:
            self.stats = json.load(handle)
        self.stats.setdefault("chunks", 1)
        with gzip.open(CHIP, "rt") as handle:
            self.chip_head = [next(handle) for _ in range(4)]

    def report(self, stats, chip):
        page = os.path.join(self.dir.name, "page.html")
        done = subprocess.run([sys.executable, REPORT, "--stats", stats, "--chip-counts", chip, "--out", page],
                              capture_output=True, text=True)
        return done, page

    def assert_refused(self, done, page, pattern):
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertRegex(done.stderr, "^tessel-report: ")
        self.assertRegex(done.stderr, pattern)
        self.assertNotIn("Traceback", done.stderr)
        self.assertFalse(os.path.exists(page), "no page of refused inputs")

    def test_the_real_files_make_a_page(self):
        path = os.path.join(self.dir.name, "stats.json")
        write_stats(path, self.stats, {})
        done, page = self.report(path, CHIP)
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(page, encoding="utf-8") as html:
            text = html.read()
        # The duplicate codes the stats count are read pairs, not codes.
        self.assertGreater(self.stats["duplicate_code"], 0)
        self.assertIn(f"{self.stats['duplicate_code']} read pairs missed because their exact barcode is a code two "
                      "or more cells of the matrix hold", text)

    def test_bad_stats(self):
        self.assertGreater(self.stats["misses"], 0)
        for what, changes, pattern in STATS_CASES:
            with self.subTest(what):
                path = os.path.join(self.dir.name, "stats.json")
                write_stats(path, self.stats, changes)
                done, page = self.report(path, CHIP)
                self.assert_refused(done, page, pattern)
                self.assertIn(f"the statistics '{path}'", done.stderr)

    def test_bad_chip_counts(self):
        stats = os.path.join(self.dir.name, "stats.json")
        write_stats(stats, self.stats, {})
        for what, rows, pattern in CHIP_CASES:
            with self.subTest(what):
                path = os.path.join(self.dir.name, "chip.tsv.gz")
                with gzip.open(path, "wt") as out:
                    out.writelines(self.chip_head + [row + "\n" for row in rows])
                done, page = self.report(stats, path)
                self.assert_refused(done, page, "the chip counts file '" + path + "'")
                self.assertRegex(done.stderr, pattern)


class BinsChecks(unittest.TestCase):
    """The matrices of bins: a negative UMI count in the positions or the matrix is refused, naming the file."""

    def write_bins(self, directory, umis, count):
        os.makedirs(directory)
        with gzip.open(os.path.join(directory, "positions.tsv.gz"), "wt") as out:
            out.write(f"bin\tx\ty\tcells\tUMIs\nx0_y0\t0\t0\t1\t{umis}\n")
        with gzip.open(os.path.join(directory, "features.tsv.gz"), "wt") as out:
            out.write("g1\tG1\tGene Expression\n")
        with gzip.open(os.path.join(directory, "matrix.mtx.gz"), "wt") as out:
            out.write(f"%%MatrixMarket matrix coordinate integer general\n1 1 1\n1 1 {count}\n")

    def test_negative_counts(self):
        sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(REPORT))))
        from tessel_report import count_files
        from tessel_report.errors import ReportError

        with tempfile.TemporaryDirectory() as work:
            for what, umis, count, pattern in (("UMIs", -3, 3, "positions.tsv.gz' give a bin -3 UMIs"),
                                               ("a count", 3, -3, "matrix.mtx.gz' has a negative count")):
                with self.subTest(what):
                    directory = os.path.join(work, what.replace(" ", "_"), "s.bin5")
                    self.write_bins(directory, umis, count)
                    with self.assertRaisesRegex(ReportError, pattern):
                        count_files.read_bins(directory, None, 100)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
