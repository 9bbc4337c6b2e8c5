"""Tests of the workflow's merge (workflow/scripts/tessel_workflow/merge_sample.py) on chunk
outputs it must refuse: each case leaves no result file behind and names the
chunk file at fault.

    python3 tests/workflow/merge_sample_test.py
"""

import gzip
import json
import os
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # nothing written beside the package
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "workflow", "scripts"))
from tessel_workflow import merge_sample  # noqa: E402


def chunk_stats(fastq, **changes):
    """Statistics as tessel demux writes them for the chunk output `fastq`."""
    stats = {"total_reads": 3, "clean_hits": 1, "single_error_hits": 1, "misses": 1, "total_hits": 2,
             "hit_rate": 2 / 3, "index_seconds": 0.5, "loop_seconds": 1.0, "threads": 2,
             "input_bytes": 100, "output_bytes": os.path.getsize(fastq), "version": "0.1.0"}
    stats.update(changes)
    return {key: value for key, value in stats.items() if value is not None}


class MergeRefusesBadChunks(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        self.fastq, self.stats = [], []
        for number, text in enumerate([b"@a\nAC\n+\nII\n", b"@b\nGT\n+\nII\n"], 1):
            path = os.path.join(self.dir.name, f"chunk{number}.fastq.gz")
            with gzip.open(path, "wb") as out:
                out.write(text)
            self.fastq.append(path)
            self.stats.append(os.path.join(self.dir.name, f"chunk{number}.stats.json"))
            self.write_stats(number - 1)
        self.outputs = [os.path.join(self.dir.name, name) for name in ("s.fastq.gz", "s.stats.json", "s.report.txt")]

    def write_stats(self, index, text=None, **changes):
        with open(self.stats[index], "w") as out:
            out.write(text if text is not None else json.dumps(chunk_stats(self.fastq[index], **changes)))

    def merge(self):
        return merge_sample.merge_sample(self.fastq, self.stats, self.fastq[:1], *self.outputs)

    def test_good_chunks_merge(self):
        merged = self.merge()
        with gzip.open(self.outputs[0], "rb") as records:
            self.assertEqual(records.read(), b"@a\nAC\n+\nII\n@b\nGT\n+\nII\n")
        self.assertEqual((merged["total_reads"], merged["total_hits"], merged["chunks"]), (6, 4, 2))
        with open(self.outputs[2]) as report:
            self.assertEqual(report.read().splitlines()[0], "Total number of reads: 6")

    def test_bad_chunks_are_refused(self):
        cases = [  # (what, chunk, its statistics, text the error must hold)
            ("output cut short after its job", 1, {"output_bytes": 10**6}, "chunk2.fastq.gz' has"),
            ("a count missing", 0, {"misses": None}, "no count 'misses'"),
            ("a count negative", 1, {"clean_hits": -1}, "no count 'clean_hits'"),
            ("statistics unreadable", 0, "{not json", "cannot read the statistics"),
            ("another program version", 1, {"version": "9.9.9"}, "different tessel versions"),
            ("a key of one chunk only", 1, {"matrix_warnings": []}, "only some chunks' statistics have"),
            ("a key of another type than the schema's", 0, {"threads": "2"}, "'threads' that is not of its type"),
        ]
        for what, index, change, text in cases:
            with self.subTest(what):
                self.setUp()
                if isinstance(change, str):
                    self.write_stats(index, text=change)
                else:
                    self.write_stats(index, **change)
                with self.assertRaises(merge_sample.MergeError) as caught:
                    self.merge()
                self.assertIn(text, str(caught.exception))
                left = [name for name in os.listdir(self.dir.name) if name.startswith(("s.", ".s."))]
                self.assertEqual(left, [], "a refused merge leaves no result or temporary file")


if __name__ == "__main__":
    unittest.main()
