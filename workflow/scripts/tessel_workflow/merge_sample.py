"""Merges the chunk outputs of one sample into the sample's results.

Run by the workflow's merge_sample rule, and usable as a module. The chunk
outputs (gzip files written by `tessel demux`) are concatenated in the given
order into one gzip file, which decompresses to the records of one run over
the sample's lanes; their --stats JSONs are merged into one JSON of the keys of
one run over the lanes, each by its rule in the program's schema, and one report in the run's five-line format. Every result is written
to a temporary file beside it and renamed into place, the FASTQ first, so a
merge that fails or is killed leaves nothing that looks complete.
"""

import json
import os
import shutil
import time

from tessel_report.atomic import commit

from .stats_merge import MergeError, check_chunk_stats, merge_stats, stats_text

COUNT_KEYS = ("total_reads", "clean_hits", "single_error_hits", "misses", "total_hits")
REPORT_LABELS = (("Total number of reads", "total_reads"), ("Clean hits", "clean_hits"),
                 ("Single Error hits", "single_error_hits"), ("Misses", "misses"),
                 ("Total hits", "total_hits"))


def read_chunk_stats(stats_path, fastq_path):
    """The statistics of one chunk job, checked against its output file:
    every count a non-negative integer, and output_bytes the file's size
    (a chunk output replaced or cut short after its job fails here)."""
    try:
        with open(stats_path) as stats_file:
            stats = json.load(stats_file)
    except (OSError, ValueError) as error:
        raise MergeError(f"cannot read the statistics '{stats_path}': {error}")
    for key in COUNT_KEYS + ("output_bytes",):
        value = stats.get(key)
        if not isinstance(value, int) or isinstance(value, bool) or value < 0:
            raise MergeError(f"the statistics '{stats_path}' have no count '{key}'")
    check_chunk_stats(stats, stats_path)
    size = os.path.getsize(fastq_path)
    if size != stats["output_bytes"]:
        raise MergeError(f"the chunk output '{fastq_path}' has {size} bytes, but its job wrote "
                         f"{stats['output_bytes']}")
    return stats


def sum_stats(chunk_stats, input_bytes, output_bytes):
    """The statistics of the whole sample: every key of the jobs' merged by
    its rule in the program's schema (stats_merge.py), with the sample's own
    input and output sizes and its number of jobs; no list of cells hit."""
    return merge_stats(chunk_stats, {"input_bytes": input_bytes, "output_bytes": output_bytes, "barcodes": None,
                                     "chunks": len(chunk_stats)})


def report_text(stats):
    """The five report lines of a run with these counts."""
    return "".join(f"{label}: {stats[key]}\n" for label, key in REPORT_LABELS)


def concatenate(paths, out):
    """Copies the files one after the other to `out`."""
    for path in paths:
        with open(path, "rb") as chunk:
            shutil.copyfileobj(chunk, out, 4 << 20)


def merge_sample(fastq_paths, stats_paths, lane_paths, out_fastq, out_stats, out_report):
    """Merges the chunks (fastq_paths[i] with stats_paths[i], in order) of a
    sample whose lanes are the files lane_paths. Returns the merged stats."""
    if len(fastq_paths) != len(stats_paths):
        raise MergeError("every chunk output needs its statistics")
    chunk_stats = [read_chunk_stats(s, f) for s, f in zip(stats_paths, fastq_paths)]
    input_bytes = sum(os.path.getsize(path) for path in lane_paths)
    merged = sum_stats(chunk_stats, input_bytes, 0)  # refuses the chunks before anything is written
    started = time.monotonic()
    commit(out_fastq, lambda out: concatenate(fastq_paths, out))
    merged["merge_seconds"] = time.monotonic() - started
    merged["output_bytes"] = os.path.getsize(out_fastq)
    commit(out_stats, lambda out: out.write(stats_text(merged).encode()))
    commit(out_report, lambda out: out.write(report_text(merged).encode()))
    return merged
