"""Merges the chunk outputs of one sample into the sample's results.

Run by the workflow's merge_sample rule, and usable as a module. The chunk
outputs (gzip files written by `tessel demux`) are concatenated in the given
order into one gzip file, which decompresses to the records of one run over
the sample's lanes; their --stats JSONs are summed into one JSON of the same
keys and one report in the run's five-line format. Every result is written
to a temporary file beside it and renamed into place, the FASTQ first, so a
merge that fails or is killed leaves nothing that looks complete.
"""

import json
import os
import shutil
import time

from tessel_report.atomic import commit

from .errors import StepError

COUNT_KEYS = ("total_reads", "clean_hits", "single_error_hits", "misses", "total_hits")
SECONDS_KEYS = ("index_seconds", "loop_seconds")
REPORT_LABELS = (("Total number of reads", "total_reads"), ("Clean hits", "clean_hits"),
                 ("Single Error hits", "single_error_hits"), ("Misses", "misses"),
                 ("Total hits", "total_hits"))


class MergeError(StepError):
    """Chunk outputs that cannot be merged; the message names the file."""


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
    size = os.path.getsize(fastq_path)
    if size != stats["output_bytes"]:
        raise MergeError(f"the chunk output '{fastq_path}' has {size} bytes, but its job wrote "
                         f"{stats['output_bytes']}")
    return stats


def sum_stats(chunk_stats, input_bytes, output_bytes):
    """The statistics of the whole sample: counts summed, hit_rate of the
    sums, index and loop seconds summed over the jobs (their CPU-side cost,
    not a wall time), threads of the jobs, and the sample's own input and
    output sizes."""
    merged = {key: sum(stats[key] for stats in chunk_stats) for key in COUNT_KEYS}
    total = merged["total_reads"]
    # No pairs, no rate: null, as tessel demux writes it.
    merged["hit_rate"] = 1.0 - merged["misses"] / total if total else None
    # The counts of lost pairs, summed where every chunk has them.
    for key in ("ambiguous", "duplicate_code"):
        if all(isinstance(stats.get(key), int) for stats in chunk_stats):
            merged[key] = sum(stats[key] for stats in chunk_stats)
    for key in SECONDS_KEYS:
        merged[key] = sum(float(stats.get(key, 0.0)) for stats in chunk_stats)
    merged["threads"] = max((stats.get("threads", 1) for stats in chunk_stats), default=1)
    merged["input_bytes"] = input_bytes
    merged["output_bytes"] = output_bytes
    versions = sorted({str(stats.get("version", "")) for stats in chunk_stats})
    if len(versions) > 1:
        raise MergeError(f"the chunks were made by different tessel versions: {', '.join(versions)}")
    merged["version"] = versions[0] if versions else ""
    # The libraries the chunks' tessel ran with (one version, one build).
    libraries = [stats["versions"] for stats in chunk_stats if "versions" in stats]
    if libraries:
        if any(entry != libraries[0] for entry in libraries):
            raise MergeError("the chunks were made by tessel programs running with different libraries: "
                             + "; ".join(sorted({json.dumps(entry, sort_keys=True) for entry in libraries})))
        merged["versions"] = libraries[0]
    merged["chunks"] = len(chunk_stats)
    merged["ambiguous"] = sum(int(stats.get("ambiguous", 0)) for stats in chunk_stats)
    # The rule and its threshold are the sample's, the same in every chunk.
    for key in ("correction", "posterior_threshold"):
        values = {json.dumps(stats.get(key)) for stats in chunk_stats}
        if len(values) > 1:
            raise MergeError(f"the chunks were made with different '{key}': {', '.join(sorted(values))}")
        if chunk_stats:
            merged[key] = chunk_stats[0].get(key)
    return merged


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
    commit(out_stats, lambda out: out.write((json.dumps(merged, indent=2) + "\n").encode()))
    commit(out_report, lambda out: out.write(report_text(merged).encode()))
    return merged
