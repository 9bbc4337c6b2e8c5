"""The demultiplexing run's files: the --stats JSON and the chip counts.

The chip counts are read as a stream, one row at a time, into a picture-sized
grid of blocks of bins, so a chip of 7 x 10^8 cells in small bins costs the
grid's memory (at most MAX_PIXELS x MAX_PIXELS numbers), not the file's.
"""

import gzip
import json
import zlib

import numpy as np

from . import stats_schema
from .errors import ReportError

MAX_PIXELS = 600  # the chip picture's largest side, in pixels: about its size on a laptop screen
# The counts of pairs the page is drawn from: the schema's counts that every
# run writes and a merge sums.
COUNT_KEYS = tuple(name for name in stats_schema.names(written_by="program", type="count", merge="sum"))


def read_stats(path):
    """The run's figures as the JSON holds them, with the counts checked."""
    try:
        with open(path, encoding="utf-8") as stats_file:
            stats = json.load(stats_file)
    except (OSError, ValueError) as error:
        raise ReportError(f"cannot read the statistics '{path}': {error}")
    if not isinstance(stats, dict):
        raise ReportError(f"the statistics '{path}' are not a JSON object")
    for key in COUNT_KEYS:
        value = stats.get(key)
        if not isinstance(value, int) or isinstance(value, bool) or value < 0:
            raise ReportError(f"the statistics '{path}' have no count '{key}': are they a tessel --stats file?")
    return stats


class ChipGrid:
    """The chip counts of a run, summed into blocks of block x block bins."""

    def __init__(self, path, bin_size, x_extent, y_extent):
        self.path = path
        self.bin_size = bin_size
        self.x_extent = x_extent
        self.y_extent = y_extent
        self.x_bins = -(-x_extent // bin_size)
        self.y_bins = -(-y_extent // bin_size)
        self.block = max(1, -(-max(self.x_bins, self.y_bins) // MAX_PIXELS))
        self.counts = np.zeros((-(-self.y_bins // self.block), -(-self.x_bins // self.block)))
        self.total = 0
        self.bins_hit = 0
        self.most = 0


def _header_value(line, name, path):
    prefix = f"#{name}\t"
    if not line.startswith(prefix):
        raise ReportError(f"the chip counts file '{path}' has no '#{name}' line where expected")
    try:
        value = int(line[len(prefix):])
    except ValueError:
        raise ReportError(f"the chip counts file '{path}' has a bad '#{name}' line: {line.strip()!r}")
    if value < 1:
        raise ReportError(f"the chip counts file '{path}' gives a {name} of {value}")
    return value


def read_chip_counts(path):
    """Streams a chip counts file (of --chip-counts or tessel chip-counts)
    into a ChipGrid; refuses a file that is not one, or is cut short."""
    try:
        with gzip.open(path, "rt", encoding="ascii") as lines:
            head = [lines.readline() for _ in range(4)]
            grid = ChipGrid(path, _header_value(head[0], "bin_size", path), _header_value(head[1], "x_extent", path),
                            _header_value(head[2], "y_extent", path))
            if head[3].rstrip("\n") != "x_bin\ty_bin\tcount":
                raise ReportError(f"the chip counts file '{path}' does not begin with the expected four lines")
            _add_rows(grid, lines)
    except (OSError, EOFError, zlib.error, UnicodeDecodeError) as error:
        raise ReportError(f"cannot read the chip counts file '{path}': {error}")
    return grid


def _add_rows(grid, lines, rows_at_once=1 << 16):
    block = grid.block
    batch = []
    number = 4
    for line in lines:
        number += 1
        batch.append(line)
        if len(batch) == rows_at_once:
            _add_batch(grid, batch, number)
            batch = []
    if batch:
        _add_batch(grid, batch, number)


def _add_batch(grid, batch, last_line):
    try:
        table = np.loadtxt(batch, dtype=np.int64, ndmin=2)
    except ValueError as error:
        raise ReportError(f"the chip counts file '{grid.path}' has a malformed row before line {last_line + 1}: "
                          f"{error}")
    if table.shape[1] != 3 or (table < 0).any() or (table[:, 0] >= grid.x_bins).any() or \
            (table[:, 1] >= grid.y_bins).any():
        raise ReportError(f"the chip counts file '{grid.path}' has a row outside its chip before line "
                          f"{last_line + 1}")
    np.add.at(grid.counts, (table[:, 1] // grid.block, table[:, 0] // grid.block), table[:, 2])
    grid.total += int(table[:, 2].sum())
    grid.bins_hit += int((table[:, 2] > 0).sum())
    grid.most = max(grid.most, int(table[:, 2].max()))
