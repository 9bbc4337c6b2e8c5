"""tessel-report never writes over a file it reads (run by report_tests.sh):
the page, or a MultiQC file, onto each input (the stats, the chip counts, a
lane's read files, the BAM, a --guard file) by its path, a symbolic link and
a hard link is refused naming both files, exit status 1, every file keeping
its bytes and nothing added; two outputs at one place likewise.

    python3 report_outputs_test.py TESSEL
"""

import os
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
REPORT = os.path.join(ROOT, "inst", "python", "tessel-report")
EXTDATA = os.path.join(ROOT, "inst", "extdata")
TESSEL = None


def snapshot(directory):
    """Every entry of `directory` with its bytes (a link: its target)."""
    entries = {}
    for name in sorted(os.listdir(directory)):
        path = os.path.join(directory, name)
        if os.path.islink(path):
            entries[name] = "-> " + os.readlink(path)
        else:
            with open(path, "rb") as handle:
                entries[name] = handle.read()
    return entries


class OutputOntoInputTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.TemporaryDirectory()
        self.dir = self.work.name
        self.files = {}
        for name, source in (("r1.fastq.gz", "example_R1.fastq.gz"), ("r2.fastq.gz", "example_R2.fastq.gz")):
            with open(os.path.join(EXTDATA, source), "rb") as src, open(self.file(name), "wb") as dst:
                dst.write(src.read())
        run = subprocess.run([TESSEL, "demux", "--read1", self.file("r1.fastq.gz"), "--read2", self.file("r2.fastq.gz"),
                              "--matrix", os.path.join(EXTDATA, "example_bpMatrix.h5"), "--barcode", "0:16",
                              "--tag", "16:10", "--out", self.file("out.bam"), "--stats", self.file("s.json"),
                              "--chip-counts", self.file("c.tsv.gz"), "--bin-size", "5"],
                             capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.links = 0

    def tearDown(self):
        self.work.cleanup()

    def file(self, name):
        return os.path.join(self.dir, name)

    def name_for(self, target, link):
        """`target` itself, or a new symbolic or hard link to it."""
        if link == "same path":
            return target
        self.links += 1
        name = self.file(f"link{self.links}")
        (os.symlink if link == "symbolic link" else os.link)(target, name)
        return name

    def report(self, out, extra=()):
        args = [sys.executable, REPORT, "--stats", self.file("s.json"), "--chip-counts", self.file("c.tsv.gz"),
                "--lane", self.file("r1.fastq.gz") + "," + self.file("r2.fastq.gz"), "--out", out, *extra]
        return subprocess.run(args, capture_output=True, text=True)

    def expect_refused(self, out, extra, message, label):
        before = snapshot(self.dir)
        result = self.report(out, extra)
        self.assertEqual(result.returncode, 1, f"{label}: {result.stderr}")
        self.assertEqual(result.stderr, f"tessel-report: {message}\n", label)
        self.assertEqual(snapshot(self.dir), before, label)

    def test_no_output_is_an_input(self):
        inputs = [("stats file", self.file("s.json"), ()),
                  ("chip counts file", self.file("c.tsv.gz"), ()),
                  ("lane file", self.file("r1.fastq.gz"), ()),
                  ("lane file", self.file("r2.fastq.gz"), ()),
                  ("file of the run", self.file("out.bam"), ("--guard", self.file("out.bam")))]
        advice = "it would be replaced: give another --out (or --multiqc) path"
        for what, path, extra in inputs:
            for link in ("same path", "symbolic link", "hard link"):
                label = f"the page onto the {what} {os.path.basename(path)}, {link}"
                onto = self.name_for(path, link)
                self.expect_refused(onto, extra, f"page '{onto}' is the same file as the {what} '{path}'; {advice}",
                                    label)
        # A MultiQC file onto the stats.
        prefix = self.file("m")
        os.link(self.file("s.json"), prefix + "_tessel_outcomes_mqc.json")
        self.expect_refused(self.file("p.html"), ("--multiqc", prefix),
                            f"MultiQC file '{prefix}_tessel_outcomes_mqc.json' is the same file as the stats file "
                            f"'{self.file('s.json')}'; {advice}", "a MultiQC file onto the stats")

    def test_no_output_is_another(self):
        prefix = self.file("m")
        page = prefix + "_tessel_general_mqc.json"
        self.expect_refused(page, ("--multiqc", prefix),
                            f"MultiQC file '{page}' is the same file as the page '{page}'; give each output its own "
                            "path", "the page at a MultiQC file's place")

    def test_a_page_elsewhere_is_written(self):
        result = self.report(self.file("p.html"), ("--guard", self.file("out.bam"), "--multiqc", self.file("m")))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertGreater(os.path.getsize(self.file("p.html")), 10000)
        self.assertTrue(os.path.exists(self.file("m_tessel_general_mqc.json")))


if __name__ == "__main__":
    TESSEL = os.path.realpath(sys.argv.pop(1))
    unittest.main()
