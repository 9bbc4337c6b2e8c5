"""The workflow's Python rules, each a step of this package run with the
job's files (Snakemake's job object, `smk`), and the one wrapper that runs
them: the job's log truncated and given to the step; a step that fails
(StepError, OSError) writes "tessel workflow: <the job>: <what failed>" to
the log and to standard error and ends the job with exit status 1; any other
failure does the same with its type, and leaves its traceback in the log.
Warnings of a step go to the log and standard error alike."""

import os
import sys
import time
import traceback

from .errors import StepError


def lane_files(smk):
    """The files of the sample's lanes, read 1 and read 2 of each in order."""
    return [path for lane in smk.params.lanes for path in (lane["read1"], lane["read2"])]


def split_lane(smk, log):
    from .split_lane import split_lane as split

    log.flush()
    split(smk.input.read1, smk.input.read2, smk.output.chunks, smk.output.manifest, smk.params.pairs,
          smk.params.suffix, smk.threads, log.name)


def merge_sample(smk, log):
    from .merge_sample import merge_sample as merge, report_text

    merged = merge(list(smk.params.fastq), list(smk.params.stats), lane_files(smk), smk.output.fastq,
                   smk.output.stats, smk.output.report)
    log.write(f"merged {merged['chunks']} chunks into '{smk.output.fastq}' "
              f"({merged['output_bytes']} bytes) in {merged['merge_seconds']:.3f} s\n")
    log.write(report_text(merged))


def merge_sample_bam(smk, log):
    from .merge_sample import report_text
    from .merge_sample_bam import merge_sample_bam as merge

    merged = merge(list(smk.params.bam), list(smk.params.barcodes), list(smk.params.stats), lane_files(smk),
                   smk.output.bam, smk.output.barcodes, smk.output.stats, smk.output.report)
    log.write(f"merged {merged['chunks']} chunks into '{smk.output.bam}' ({merged['output_bytes']} bytes, "
              f"{merged['cells_hit']} cells hit) in {merged['merge_seconds']:.3f} s\n")
    log.write(report_text(merged))


def merge_tile_bam(smk, log):
    from .merge_tile_bam import merge_tile

    started = time.monotonic()
    size = merge_tile(list(smk.input.chunks), int(smk.wildcards.tile), smk.output.bam, smk.output.barcodes,
                      smk.output.tile_size)
    log.write(f"merged tile {smk.wildcards.tile} of {len(smk.input.chunks)} chunks: {size['reads']} "
              f"reads, {size['cells']} cells, in {time.monotonic() - started:.3f} s\n")


def merge_sample_tiles(smk, log):
    from .merge_sample import report_text
    from .merge_tile_bam import merge_sample_tiles as merge

    merged = merge(list(smk.input.chunks), list(smk.input.barcodes), lane_files(smk), smk.output.barcodes,
                   smk.output.stats, smk.output.report)
    log.write(report_text(merged))


def sample_chip_counts(smk, log):
    from .report_chip_counts import merge_chip_counts

    merge_chip_counts(list(smk.params.chip_counts), smk.output[0])
    log.write(f"summed {len(smk.params.chip_counts)} chip counts files into '{smk.output[0]}'\n")


def report(smk, log):
    try:
        from tessel_report.errors import ReportError
        from tessel_report.page import make_page
    except ImportError as error:
        raise StepError(f"the report of sample {smk.wildcards.sample} needs jinja2, matplotlib, numpy and pandas "
                        f"in this Python ({sys.executable}): {error}", names_job=True) from error
    config = smk.params.settings
    try:
        make_page(smk.output.html, smk.input.stats, chip_counts=smk.input.chip_counts, sample=smk.wildcards.sample,
                  lanes=[(lane["read1"], lane["read2"]) for lane in smk.params.lanes],
                  segments=dict(barcode=f"{config['barcode']['start']}:{config['barcode']['length']}",
                                tag=f"{config['tag']['start']}:{config['tag']['length']}",
                                coord_divisor=config["coord_divisor"], check_names=config["check_names"]),
                  star_dir=smk.input.get("star"), bins_dirs=list(smk.input.get("bins", [])),
                  molecules=smk.input.get("molecules"),
                  multiqc_prefix=os.path.join(os.path.dirname(smk.output.html), smk.wildcards.sample),
                  cells_dir=smk.input.get("cells"), pitch_um=smk.params.pitch_um)
    except ReportError as error:
        raise StepError(str(error)) from error
    log.write(f"wrote '{smk.output.html}' ({os.path.getsize(smk.output.html)} bytes)\n")


def starsolo(smk, log):
    from .run_starsolo import run as run_star

    problem = run_star(smk, log)
    if problem:
        raise StepError(problem)
    log.write(f"STARsolo finished: {smk.output[0]}\n")


def spatial(smk, log):
    from .spatial_layout import summary
    from .spatial_matrix import spatial_matrix

    bins, matrix, placed = spatial_matrix(
        None, smk.params.feature, None, int(smk.wildcards.bin), smk.output.matrix, smk.output.h5ad, smk.output.png,
        smk.input.matrix, smk.params.divisor, {"sample": smk.wildcards.sample, "umi_dedup": smk.params.umi_dedup},
        smk.params.section, smk.params.genome, tiles=list(zip(smk.input.stars, smk.input.lists)))
    log.write(f"{matrix.shape[0]} genes x {matrix.shape[1]} bins, {matrix.nnz} entries, "
              f"{int(bins['UMIs'].sum())} UMIs\n")
    log.write(summary(placed) + "\n")
    for warning in placed.description["warnings"]:
        message = f"tessel workflow: {STEPS['spatial'][1](smk)}: warning: {warning}"
        log.write(message + "\n")
        print(message, file=sys.stderr)


def cells(smk, log):
    from .cells import make_cells, summary
    from .spatial_matrix import chip_extent

    tiles = list(zip(smk.input.stars, smk.input.lists))
    figures = make_cells(tiles, smk.params.feature, smk.params.cells, smk.params.section,
                         chip_extent(smk.input.matrix, smk.params.divisor, list(smk.input.lists)), smk.output.cells,
                         smk.output.h5ad, {"sample": smk.wildcards.sample, "umi_dedup": smk.params.umi_dedup},
                         smk.params.genome, f"the image of sample {smk.wildcards.sample}")
    log.write(summary(figures) + "\n")


def chunk_molecules(smk, log):
    from tessel_report.errors import ReportError
    from tessel_report.saturation import chunk_summary

    folder = smk.input.folder
    bams = sorted((name for name in os.listdir(folder) if name.endswith(".bam")),
                  key=lambda name: (len(name), name))  # reads.bam, or tile1.bam, tile2.bam, ..., tile10.bam
    if not bams:
        raise StepError(f"the demux folder '{folder}' holds no BAM")
    os.makedirs(smk.output.folder, exist_ok=True)
    try:
        summary = chunk_summary([os.path.join(folder, name) for name in bams],
                                os.path.join(smk.output.folder, "molecules.json"),
                                os.path.join(smk.output.folder, "molecules.tsv.gz"), smk.params.samtools)
    except ReportError as error:
        raise StepError(str(error)) from error
    log.write(f"{summary['reads']} reads, " + (f"{summary['molecules']} molecules listed" if summary["exact"] else
                                              "too many molecules to list: the sketches only") + "\n")


def sample_molecules(smk, log):
    from tessel_report.errors import ReportError
    from tessel_report.saturation import merge_summaries

    try:
        merged = merge_summaries([os.path.join(folder, "molecules.json") for folder in smk.input.chunks], smk.output[0])
    except ReportError as error:
        raise StepError(str(error)) from error
    log.write(f"{merged['reads']} reads of {len(smk.input.chunks)} jobs, "
              + ("exact" if merged["histogram"] is not None else "sketches") + "\n")


def combine_samples(smk, log):
    from .combine_samples import combine_samples as combine

    combined = combine(list(smk.params.samples), list(smk.input.h5ad), int(smk.wildcards.bin), smk.output.h5ad)
    log.write(f"combined {len(smk.params.samples)} samples ({', '.join(smk.params.samples)}): "
              f"{combined.n_obs} bins x {combined.n_vars} genes\n")


def the_tile(smk):
    return f", tile {smk.params.tile}" if smk.params.tile else ""


# rule -> (its step, the job as its failure message names it)
STEPS = {
    "split_lane": (split_lane, lambda smk: f"lane {smk.wildcards.lane} of sample {smk.wildcards.sample}"),
    "merge_sample": (merge_sample, lambda smk: f"merging sample {smk.wildcards.sample}"),
    "merge_sample_bam": (merge_sample_bam, lambda smk: f"merging sample {smk.wildcards.sample}"),
    "merge_tile_bam": (merge_tile_bam, lambda smk: f"merging sample {smk.wildcards.sample}"),
    "merge_sample_tiles": (merge_sample_tiles, lambda smk: f"merging sample {smk.wildcards.sample}"),
    "sample_chip_counts": (sample_chip_counts, lambda smk: f"the chip counts of sample {smk.wildcards.sample}"),
    "report": (report, lambda smk: f"the report of sample {smk.wildcards.sample}"),
    "starsolo": (starsolo, lambda smk: f"STARsolo on sample {smk.wildcards.sample}{the_tile(smk)}"),
    "cells": (cells, lambda smk: f"the cells of sample {smk.wildcards.sample}"),
    "chunk_molecules": (chunk_molecules, lambda smk: f"the molecules of chunk {smk.wildcards.chunk} of lane "
                                                     f"{smk.wildcards.lane} of sample {smk.wildcards.sample}"),
    "sample_molecules": (sample_molecules, lambda smk: f"the molecules of sample {smk.wildcards.sample}"),
    "spatial": (spatial, lambda smk: f"the matrix of sample {smk.wildcards.sample} in bins of {smk.wildcards.bin}"),
    "combine_samples": (combine_samples, lambda smk: f"combining the samples in bins of {smk.wildcards.bin}"),
}


def run(smk):
    """Runs the step of the job's rule; on failure, says so and exits 1."""
    step, job = STEPS[smk.rule]
    open(smk.log[0], "w").close()
    with open(smk.log[0], "a") as log:
        try:
            step(smk, log)
        except (StepError, OSError) as error:
            message = "tessel workflow: " + (str(error) if getattr(error, "names_job", False) else f"{job(smk)}: {error}")
            log.write(message + "\n")
            print(message, file=sys.stderr)
            sys.exit(1)
        except Exception as error:  # a fault of the step itself: its traceback in the log, for a report
            message = (f"tessel workflow: {job(smk)}: failed unexpectedly ({type(error).__name__}: {error}); "
                       f"the traceback is in {smk.log[0]}")
            log.write(message + "\n" + traceback.format_exc())
            print(message, file=sys.stderr)
            sys.exit(1)
