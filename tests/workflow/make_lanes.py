"""Writes lanes of read pairs drawn from the bundled example, for the
workflow's tests and demo.

    python3 make_lanes.py EXAMPLE_R1 EXAMPLE_R2 OUTDIR SEED NAME:PAIRS:FORMAT...

Each lane NAME gets OUTDIR/NAME_R1.fastq[.gz] and OUTDIR/NAME_R2.fastq[.gz]
(FORMAT gz or plain) of PAIRS pairs. PAIRS is a number of pairs drawn at
random (seeded) from the example's pairs, which cover every outcome of the
run (exact barcodes, one-bit variants, a barcode found in two cells,
misses); each drawn pair keeps its read 1 and read 2 and gets a name of its
own. PAIRS may instead be FIRST-LAST: the example's pairs FIRST to LAST
(1-based) unchanged. Read pairs are 4-line FASTQ records; gzip output has
no name or time in its header, so the files are the same for a seed.
"""

import gzip
import random
import sys


def read_fastq(path):
    """The 4-line records of a gzip FASTQ file, as lists of 4 lines."""
    with gzip.open(path, "rt") as lines:
        text = lines.read().splitlines()
    return [text[i:i + 4] for i in range(0, len(text), 4)]


def renamed(record, suffix):
    """The record with `suffix` appended to its name (the first word)."""
    name, _, rest = record[0].partition(" ")
    return [f"{name}_{suffix} {rest}".rstrip()] + record[1:]


def write_fastq(path, records, compressed):
    """Writes the records to `path`, gzip (without name and time) or plain."""
    text = "".join(line + "\n" for record in records for line in record).encode()
    if compressed:
        with open(path, "wb") as raw, gzip.GzipFile(fileobj=raw, mode="wb", filename="", mtime=0) as out:
            out.write(text)
    else:
        with open(path, "wb") as out:
            out.write(text)


def main(argv):
    if len(argv) < 6:
        sys.exit(__doc__)
    read1, read2, outdir, seed = argv[1], argv[2], argv[3], int(argv[4])
    pairs = list(zip(read_fastq(read1), read_fastq(read2)))
    rng = random.Random(seed)
    for spec in argv[5:]:
        name, count, form = spec.split(":")
        if "-" in count:
            first, last = map(int, count.split("-"))
            lane = pairs[first - 1:last]
        else:
            drawn = [rng.randrange(len(pairs)) for _ in range(int(count))]
            lane = [(renamed(pairs[j][0], f"{name}_{i}"), renamed(pairs[j][1], f"{name}_{i}"))
                    for i, j in enumerate(drawn, 1)]
        ending = ".fastq.gz" if form == "gz" else ".fastq"
        write_fastq(f"{outdir}/{name}_R1{ending}", [p[0] for p in lane], form == "gz")
        write_fastq(f"{outdir}/{name}_R2{ending}", [p[1] for p in lane], form == "gz")


if __name__ == "__main__":
    main(sys.argv)
