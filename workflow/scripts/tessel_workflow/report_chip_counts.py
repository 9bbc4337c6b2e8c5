"""Sums the chip counts of a sample's demux jobs (tessel demux --chip-counts,
one file per chunk, all of the same chip and bin size) into the sample's chip
counts file of the same format (the workflow's sample_chip_counts rule).

Each file lists its bins in order (x_bin, then y_bin), so the files are
merged as sorted streams and equal bins summed: memory stays that of one row
per file, whatever the chip. Written to a temporary file renamed when
complete.
"""

import gzip
import heapq
import io
import zlib

from tessel_report.atomic import commit

from .errors import StepError

HEADER_LINES = 4


class ChipCountsError(StepError):
    """Chunk chip counts that cannot be summed; the message names the file."""


def _rows(path, lines):
    previous = None
    for number, line in enumerate(lines, HEADER_LINES + 1):
        fields = line.split("\t")
        try:
            row = (int(fields[0]), int(fields[1]), int(fields[2]))
        except (ValueError, IndexError):
            raise ChipCountsError(f"the chip counts '{path}' have a malformed line {number}: {line.strip()!r}")
        if len(fields) != 3 or (previous is not None and row[:2] <= previous):
            raise ChipCountsError(f"the chip counts '{path}' have a malformed or unordered line {number}")
        previous = row[:2]
        yield row


def merge_chip_counts(paths, out_path):
    files = [gzip.open(path, "rt", encoding="ascii") for path in paths]
    try:
        heads = [[next(lines, "") for _ in range(HEADER_LINES)] for lines in files]
        for path, head in zip(paths, heads):
            if head != heads[0] or not head[0].startswith("#bin_size\t"):
                raise ChipCountsError(f"the chip counts '{path}' do not begin as those of '{paths[0]}' (another "
                                      "chip or bin size, or not a chip counts file)")

        def write(out):
            with gzip.GzipFile(fileobj=out, mode="wb", filename="") as packed, \
                    io.TextIOWrapper(packed, encoding="ascii") as text:
                text.write("".join(heads[0]))
                current, total = None, 0
                for x_bin, y_bin, count in heapq.merge(*(_rows(p, f) for p, f in zip(paths, files))):
                    if (x_bin, y_bin) != current:
                        if current is not None:
                            text.write(f"{current[0]}\t{current[1]}\t{total}\n")
                        current, total = (x_bin, y_bin), 0
                    total += count
                if current is not None:
                    text.write(f"{current[0]}\t{current[1]}\t{total}\n")

        commit(out_path, write)
    except (OSError, EOFError, zlib.error, UnicodeDecodeError) as error:
        raise ChipCountsError(f"cannot read the chip counts: {error}")
    finally:
        for lines in files:
            lines.close()
