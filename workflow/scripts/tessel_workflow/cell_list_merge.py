"""The lists of cells hit merged as streams: every list (barcode, x, y,
reads; gzip, sorted by barcode, as `tessel demux --barcodes` writes it) read
a row at a time and merged k ways by barcode, a barcode's reads summed, so a
merge holds one row per list whatever the cells of the chip; the merged list
written through a deflate stream as it goes. Used by every merge of lists:
the chunks' of an untiled sample (merge_sample_bam), a tile's
(merge_tile_bam), the tiles' into the sample's."""

import gzip
import heapq
import struct
import zlib

from tessel_report.atomic import commit

from .stats_merge import MergeError

LIST_HEADER = "barcode\tx\ty\treads"
# Lines gathered before they are compressed.
BATCH_LINES = 65536


class GzipStream:
    """A gzip member written to `out` as its data comes: no name, time 0, the
    header's flags as Python's gzip writes them for the level (`system`: 3
    for gzip.compress's header, 255 for gzip.GzipFile's), so the bytes are
    those of either writer given the whole data at once."""

    def __init__(self, out, level, system):
        self.out, self.crc, self.size = out, 0, 0
        extra = 2 if level == 9 else 4 if level == 1 else 0
        out.write(b"\x1f\x8b\x08\x00\x00\x00\x00\x00" + bytes([extra, system]))
        self.deflate = zlib.compressobj(level, zlib.DEFLATED, -zlib.MAX_WBITS)

    def write(self, data):
        self.crc = zlib.crc32(data, self.crc)
        self.size += len(data)
        self.out.write(self.deflate.compress(data))

    def close(self):
        self.out.write(self.deflate.flush() + struct.pack("<II", self.crc, self.size & 0xFFFFFFFF))


def list_rows(path):
    """The rows (barcode, x, y, reads, path) of a list of cells hit, checked
    to be sorted by barcode."""
    try:
        with gzip.open(path, "rt") as rows:
            header = rows.readline().rstrip("\n")
            if header != LIST_HEADER:
                raise MergeError(f"the list of cells hit '{path}' does not begin with '{LIST_HEADER}'")
            previous = None
            for number, line in enumerate(rows, 2):
                fields = line.rstrip("\n").split("\t")
                if len(fields) != 4 or not all(f.isdigit() for f in fields[1:]):
                    raise MergeError(f"the list of cells hit '{path}' has a malformed line {number}")
                if previous is not None and fields[0] <= previous:
                    raise MergeError(f"the list of cells hit '{path}' is not sorted by barcode at line {number}")
                previous = fields[0]
                yield fields[0], int(fields[1]), int(fields[2]), int(fields[3]), path
    except (OSError, EOFError, UnicodeDecodeError) as error:
        raise MergeError(f"cannot read the list of cells hit '{path}': {error}")


def merged_cells(paths):
    """The cells of the lists at `paths` in barcode order, each as
    (barcode, x, y, reads) with its reads summed over the lists; a barcode
    at two positions is refused."""
    cell = None
    for barcode, x, y, reads, path in heapq.merge(*(list_rows(p) for p in paths)):
        if cell is not None and barcode == cell[0]:
            if (x, y) != (cell[1], cell[2]):
                raise MergeError(f"barcode {barcode} is at x {x}, y {y} in '{path}' but at x {cell[1]}, "
                                 f"y {cell[2]} in '{cell[4]}'")
            cell[3] += reads
            continue
        if cell is not None:
            yield tuple(cell[:4])
        cell = [barcode, x, y, reads, path]
    if cell is not None:
        yield tuple(cell[:4])


def merge_lists(paths, out_path, level=6, system=255):
    """Writes the lists of cells hit at `paths` as one to out_path (through
    a file beside it, renamed when complete), streaming them; returns
    (cells, reads). The default gzip layout is gzip.GzipFile's at level 6
    (the tiles' lists); level 9, system 3 is gzip.compress's (a sample's)."""
    totals = [0, 0]

    def write(out):
        text = GzipStream(out, level, system)
        text.write((LIST_HEADER + "\n").encode())
        lines = []
        for barcode, x, y, reads in merged_cells(paths):
            lines.append(f"{barcode}\t{x}\t{y}\t{reads}\n")
            totals[0] += 1
            totals[1] += reads
            if len(lines) >= BATCH_LINES:
                text.write("".join(lines).encode())
                lines.clear()
        text.write("".join(lines).encode())
        text.close()

    commit(out_path, write)
    return totals[0], totals[1]
