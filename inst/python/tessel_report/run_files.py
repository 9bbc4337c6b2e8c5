"""The demultiplexing run's files: the --stats JSON and the chip counts.

The chip counts are read as a stream, one row at a time, into a picture-sized
grid of blocks of bins, so a chip of 7 x 10^8 cells in small bins costs the
grid's memory (at most MAX_PIXELS x MAX_PIXELS numbers), not the file's.
"""

import gzip
import json
import math
import re
import zlib

import numpy as np

from . import stats_schema
from .errors import ReportError

MAX_PIXELS = 600  # the chip picture's largest side, in pixels: about its size on a laptop screen
# The counts of pairs the page is drawn from: the schema's counts that every
# run writes and a merge sums.
COUNT_KEYS = tuple(name for name in stats_schema.names(written_by="program", type="count", merge="sum"))


LARGEST_COUNT = 2**63 - 1  # the largest count a run writes (a 64-bit counter)


def json_kind(value):
    """What a JSON value is, in the words of the schema's types."""
    if value is None:
        return "null"
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, (int, float)):
        return f"the number {value!r}"
    if isinstance(value, str):
        return f"the string {value[:40]!r}"
    return "an array" if isinstance(value, list) else "an object"


def _check_value(path, name, entry, value):
    """Refuses a value that is not of its key's type in the schema (fields
    and all), a number that is not finite, a count above 2^63 - 1."""
    def refuse(what):
        raise ReportError(f"the statistics '{path}': key '{name}' {what}: are they a tessel --stats file, whole?")

    if not stats_schema.fits(entry, value):
        kind = stats_schema.SCHEMA["types"].get(entry["type"], entry["type"])
        fields = entry.get("fields")
        if fields and entry["type"] in ("object", "objects"):
            kind += " (" + ", ".join(f"{field['name']}: {field['type']}" for field in fields) + ")"
        refuse(f"is {json_kind(value)}, not {kind}" + (" or null" if entry["null"] else ""))
    values = value if entry["type"] == "objects" else [value]
    for item in values:
        if isinstance(item, dict) and entry.get("fields"):
            for field in entry["fields"]:
                _check_value(path, f"{name}.{field['name']}", field, item[field["name"]])
        elif entry["type"] == "number" and item is not None and not math.isfinite(item):
            refuse(f"is {item!r}, not a finite number")
        elif entry["type"] == "count" and item is not None and item > LARGEST_COUNT:
            refuse(f"is {item}, more than a run counts (2^63 - 1)")


def _check_sums(path, stats):
    """The counts' relations that every run's figures keep."""
    def refuse(what):
        raise ReportError(f"the statistics '{path}': {what}; the file is not a run's as written")

    get = stats.get
    if get("total_hits") != get("clean_hits") + get("single_error_hits"):
        refuse(f"total_hits {get('total_hits')} is not clean_hits {get('clean_hits')} + single_error_hits "
               f"{get('single_error_hits')}")
    if get("total_hits") + get("misses") != get("total_reads"):
        refuse(f"total_hits {get('total_hits')} + misses {get('misses')} is not total_reads {get('total_reads')}")
    for part in ("ambiguous", "duplicate_code"):
        if get(part) > get("misses"):
            refuse(f"{part} {get(part)} is more than misses {get('misses')}")
    if isinstance(get("molecule_hits"), int) and get("molecule_hits") > get("single_error_hits"):
        refuse(f"molecule_hits {get('molecule_hits')} is more than single_error_hits {get('single_error_hits')}")
    rate = get("hit_rate")
    if get("total_reads") == 0:
        if rate is not None:
            refuse(f"hit_rate is {rate!r} of no read pairs (null expected)")
    elif rate is None or abs(rate - (1.0 - get("misses") / get("total_reads"))) > 1e-6:
        refuse(f"hit_rate {rate!r} is not 1 - misses / total_reads "
               f"({1.0 - get('misses') / get('total_reads'):.6g})")


def read_stats(path):
    """The run's figures as the JSON holds them: every key the schema
    knows of the type it gives, the counts present, their sums consistent."""
    try:
        with open(path, encoding="utf-8") as stats_file:
            stats = json.load(stats_file)
    except (OSError, ValueError) as error:
        raise ReportError(f"cannot read the statistics '{path}': {error}")
    if not isinstance(stats, dict):
        raise ReportError(f"the statistics '{path}' are not a JSON object")
    for key in COUNT_KEYS:
        if key not in stats:
            raise ReportError(f"the statistics '{path}' have no count '{key}': are they a tessel --stats file?")
    for key, value in stats.items():
        entry = stats_schema.KEYS.get(key) or EXTRA_KEYS.get(key)
        if entry is not None:
            _check_value(path, key, entry, value)
    _check_sums(path, stats)
    return stats


# Keys the page reads beside the schema's.
EXTRA_KEYS = {"check_names": {"name": "check_names", "type": "boolean", "null": True}}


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
    batch = []
    first = 5  # the line number of the batch's first row
    for line in lines:
        batch.append(line)
        if len(batch) == rows_at_once:
            _add_batch(grid, batch, first)
            first += len(batch)
            batch = []
    if batch:
        _add_batch(grid, batch, first)
    if grid.total > LARGEST_COUNT:
        raise ReportError(f"the chip counts file '{grid.path}': its counts add up to {grid.total}, more than a run "
                          "counts (2^63 - 1): the file is not a run's as written")


COLUMNS = "x_bin, y_bin, count"
ROWS = re.compile(r"(?:[0-9]{1,18}\t[0-9]{1,18}\t[0-9]{1,18}\n)*")


def _row_fault(grid, batch, first):
    """The first row of a batch that is not three counts, and what is wrong with it."""
    for number, line in enumerate(batch, start=first):
        fields = line.rstrip("\n").split("\t")
        if len(fields) != 3:
            return number, f"has {len(fields)} column{'s' if len(fields) != 1 else ''}, not 3 ({COLUMNS})"
        for name, field in zip(COLUMNS.split(", "), fields):
            if not field.isdigit():
                return number, f"has {name} {field!r}, not a count"
            if int(field) > LARGEST_COUNT:
                return number, f"has {name} {field}, more than a run counts (2^63 - 1)"
    return first, None


def _add_batch(grid, batch, first):
    def refuse(number, what):
        raise ReportError(f"the chip counts file '{grid.path}': line {number} {what}")

    # Rows of three counts of up to 18 digits are read at once (numpy would take "1.5" or a count past
    # 64 bits for an integer, wrapped); any other batch row by row, so that the first bad row is named.
    if ROWS.fullmatch("".join(batch)):
        table = np.loadtxt(batch, dtype=np.int64, ndmin=2, delimiter="\t")
    else:
        number, fault = _row_fault(grid, batch, first)
        if fault is not None:
            refuse(number, fault)
        table = np.array([[int(field) for field in line.split("\t")] for line in batch], dtype=np.int64)
    outside = np.flatnonzero((table[:, 0] >= grid.x_bins) | (table[:, 1] >= grid.y_bins))
    if len(outside):
        x, y = table[outside[0], :2]
        refuse(first + outside[0], f"gives bin ({x}, {y}), outside the chip of {grid.x_bins} x {grid.y_bins} bins")
    counts = table[:, 2]
    np.add.at(grid.counts, (table[:, 1] // grid.block, table[:, 0] // grid.block), counts.astype(np.float64))
    # Summed exactly: a batch's counts may add up past 64 bits.
    grid.total += int(counts.sum()) if counts.max() < 2**46 else sum(int(count) for count in counts)
    grid.bins_hit += int((counts > 0).sum())
    grid.most = max(grid.most, int(counts.max()))
