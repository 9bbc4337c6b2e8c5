"""Merges the tiled BAM chunk outputs of one sample of the count step.

Each demux job of a tiled sample writes a folder: tile<t>.bam and
tile<t>.barcodes.tsv.gz for every tile, and stats.json. Run by the workflow's
merge_tile_bam rule (one tile: the chunks' BAMs of the tile concatenated in
order, their lists summed, and tile<t>.size.json with the tile's reads and
cells, which its STARsolo job's memory is estimated from) and merge_sample_tiles
rule (the sample: the tiles' lists joined into the untiled run's list, the
chunks' statistics summed into the untiled run's); usable as a module. Every
result is written beside its path and renamed into place. The lists are
merged as streams (each is sorted by barcode), so the memory does not grow
with the cells of a chip
(cell_list_merge.py).
"""

import json
import os

from tessel_report.atomic import commit

from .merge_sample import COUNT_KEYS, MergeError, report_text, sum_stats
from .cell_list_merge import LIST_HEADER, list_rows, merge_lists  # noqa: F401 (named here too)
from .merge_sample_bam import concatenate_bams
from .stats_merge import check_chunk_stats, stats_text


def tile_files(chunk, tile):
    return os.path.join(chunk, f"tile{tile}.bam"), os.path.join(chunk, f"tile{tile}.barcodes.tsv.gz")


def chunk_tiles(chunk):
    """The tile numbers of a chunk folder, 1 to N, every one with its BAM and list."""
    tiles = sorted(int(name[4:-4]) for name in os.listdir(chunk) if name.startswith("tile") and name.endswith(".bam"))
    if tiles != list(range(1, len(tiles) + 1)) or not tiles:
        raise MergeError(f"the chunk folder '{chunk}' does not hold tiles 1 to N")
    for tile in tiles:
        if not os.path.exists(tile_files(chunk, tile)[1]):
            raise MergeError(f"the chunk folder '{chunk}' lacks the list of cells hit of tile {tile}")
    return tiles


def read_tiled_stats(path):
    """A tiled chunk's statistics, every count a non-negative integer."""
    try:
        with open(path) as stats_file:
            stats = json.load(stats_file)
    except (OSError, ValueError) as error:
        raise MergeError(f"cannot read the statistics '{path}': {error}")
    for key in COUNT_KEYS + ("output_bytes",):
        value = stats.get(key)
        if not isinstance(value, int) or isinstance(value, bool) or value < 0:
            raise MergeError(f"the statistics '{path}' have no count '{key}'")
    check_chunk_stats(stats, path)
    return stats


def merge_tile(chunks, tile, out_bam, out_list, out_size):
    for chunk in chunks:
        if tile not in chunk_tiles(chunk):
            raise MergeError(f"the chunk folder '{chunk}' has no tile {tile}")
    cells, reads = merge_lists([tile_files(chunk, tile)[1] for chunk in chunks], out_list)
    concatenate_bams([tile_files(chunk, tile)[0] for chunk in chunks], out_bam)
    size = {"reads": reads, "cells": cells}
    commit(out_size, lambda out: out.write((json.dumps(size) + "\n").encode()))
    return size


def merge_sample_tiles(chunks, tile_lists, lane_paths, out_list, out_stats, out_report):
    chunk_stats = []
    for chunk in chunks:
        tiles = chunk_tiles(chunk)
        if len(tiles) != len(tile_lists):
            raise MergeError(f"the chunk folder '{chunk}' holds {len(tiles)} tiles, the sample {len(tile_lists)}")
        stats = read_tiled_stats(os.path.join(chunk, "stats.json"))
        written = sum(os.path.getsize(tile_files(chunk, tile)[0]) for tile in tiles)
        if written != stats["output_bytes"]:
            raise MergeError(f"the tiles of '{chunk}' have {written} bytes, but their job wrote {stats['output_bytes']}")
        chunk_stats.append(stats)
    merged = sum_stats(chunk_stats, sum(os.path.getsize(path) for path in lane_paths), 0)
    merged["cells_hit"], _ = merge_lists(tile_lists, out_list)
    merged["format"] = "bam"
    merged["tiles"] = len(tile_lists)
    merged["barcodes"] = out_list
    commit(out_stats, lambda out: out.write(stats_text(merged).encode()))
    commit(out_report, lambda out: out.write(report_text(merged).encode()))
    return merged
