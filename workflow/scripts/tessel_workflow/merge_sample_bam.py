"""Merges the BAM chunk outputs of one sample of the count step.

Run by the workflow's merge_sample_bam rule, and usable as a module. The
chunks' unaligned BAMs are concatenated in the given order with `samtools
cat` into one BAM, under the first chunk's header with the read groups
(@RG) of every chunk (one per lane: the chunks of a lane share theirs; one
ID with two different lines is refused); their lists of cells hit are
merged as streams, summed per barcode, into one list of the same layout (a
barcode seen at two positions is refused; cell_list_merge.py: the memory
does not grow with the cells); their --stats JSONs are summed as
merge_sample.py sums those of FASTQ chunks. Every result is written to a
temporary file beside it and renamed into place, the list first (removed
again if the BAM fails), so a merge that fails or is killed leaves nothing
that looks complete.
"""

import os
import subprocess
import time

from tessel_report.atomic import commit, write_by_name

from .cell_list_merge import LIST_HEADER, merge_lists  # noqa: F401 (named here too)
from .merge_sample import MergeError, read_chunk_stats, report_text, sum_stats
from .stats_merge import stats_text



def header_lines(path, samtools="samtools"):
    """The header lines of a BAM, as samtools view -H prints them."""
    result = subprocess.run([samtools, "view", "-H", "--no-PG", path], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)
    if result.returncode != 0:
        raise MergeError(f"cannot read the header of '{path}' (samtools view exit status {result.returncode}): "
                         f"{result.stderr.strip()}")
    return result.stdout.splitlines()


def read_group_id(line):
    return next((field[3:] for field in line.split("\t")[1:] if field.startswith("ID:")), "")


def merged_header(headers, paths):
    """The first header with the @RG lines of the others that it lacks,
    after its own; the same ID on two different lines is refused."""
    lines = list(headers[0])
    groups = {read_group_id(line): (line, paths[0]) for line in lines if line.startswith("@RG")}
    after = max((i for i, line in enumerate(lines) if line.startswith(("@HD", "@SQ", "@RG"))), default=-1) + 1
    for header, path in zip(headers[1:], paths[1:]):
        for line in header:
            if not line.startswith("@RG"):
                continue
            group = read_group_id(line)
            if group not in groups:
                groups[group] = (line, path)
                lines.insert(after, line)
                after += 1
            elif groups[group][0] != line:
                raise MergeError(f"read group {group} is '{line}' in '{path}' but '{groups[group][0]}' in "
                                 f"'{groups[group][1]}'")
    return "".join(line + "\n" for line in lines)


def concatenate_bams(paths, out_path, samtools="samtools"):
    """samtools cat of the BAMs, under their merged header, into a temporary
    file renamed to out_path."""
    header = os.path.join(os.path.dirname(out_path) or ".", "." + os.path.basename(out_path) + ".header.sam")

    def cat(name):
        result = subprocess.run([samtools, "cat", "-h", header, "-o", name] + list(paths),
                                stderr=subprocess.PIPE, text=True)
        if result.returncode != 0:
            raise MergeError(f"samtools cat failed (exit status {result.returncode}): {result.stderr.strip()}")

    try:
        text = merged_header([header_lines(path, samtools) for path in paths], list(paths))
        with open(header, "w") as out:
            out.write(text)
        write_by_name(out_path, cat)
    finally:
        if os.path.exists(header):
            os.unlink(header)


def merge_sample_bam(bam_paths, list_paths, stats_paths, lane_paths, out_bam, out_list, out_stats,
                     out_report):
    if not (len(bam_paths) == len(list_paths) == len(stats_paths)):
        raise MergeError("every chunk output needs its list of cells hit and its statistics")
    chunk_stats = [read_chunk_stats(s, b) for s, b in zip(stats_paths, bam_paths)]
    input_bytes = sum(os.path.getsize(path) for path in lane_paths)
    merged = sum_stats(chunk_stats, input_bytes, 0)
    # The list first, as its merge refuses what the lists disagree on; it
    # goes again if the BAM cannot be written.
    cells, _ = merge_lists(list_paths, out_list, level=9, system=3)
    started = time.monotonic()
    try:
        concatenate_bams(bam_paths, out_bam)
    except BaseException:
        os.unlink(out_list)
        raise
    merged["merge_seconds"] = time.monotonic() - started
    merged["output_bytes"] = os.path.getsize(out_bam)
    merged["cells_hit"] = cells
    merged["format"] = "bam"
    merged["barcodes"] = out_list
    commit(out_stats, lambda out: out.write(stats_text(merged).encode()))
    commit(out_report, lambda out: out.write(report_text(merged).encode()))
    return merged
