"""Stand-in for `tessel demux --format bam --barcodes FILE` until the program
writes BAM itself: runs the real program (TESSEL_STANDIN_PROGRAM) to gzip
FASTQ and turns its records into the unaligned BAM and the list of cells hit
that the BAM output gives (tags CR, CY, CB, UR, UY, xc, yc, xm; CB from the
matrix cell at x, y, so only for --coord-divisor 1). Test use only.
"""

import gzip
import json
import os
import subprocess
import sys

import h5py

BASES_OF_CODE = "ACTG"


def main(argv):
    args, out, barcodes, stats, matrix, bam = [], None, None, None, None, False
    i = 0
    while i < len(argv):
        arg = argv[i]
        if arg == "--format":
            bam = argv[i + 1] == "bam"
            i += 2
            continue
        if arg == "--barcodes":
            barcodes = argv[i + 1]
            i += 2
            continue
        if arg == "--out":
            out = argv[i + 1]
            args += [arg, out + ".standin.fastq.gz"]
            i += 2
            continue
        if arg == "--stats":
            stats = argv[i + 1]
        if arg == "--matrix":
            matrix = argv[i + 1]
        args.append(arg)
        i += 1
    program = os.environ["TESSEL_STANDIN_PROGRAM"]
    if not bam:
        os.execv(program, [program] + argv)
    status = subprocess.call([program] + args)
    fastq = out + ".standin.fastq.gz"
    if status != 0:
        return status
    with h5py.File(matrix, "r") as h5:
        codes = h5["bpMatrix_1"][...].reshape(-1)
        d0 = h5["bpMatrix_1"].shape[0]
    reads, position = {}, {}
    samtools = subprocess.Popen(["samtools", "view", "-b", "-o", out + ".tmp", "-"], stdin=subprocess.PIPE,
                                text=True)
    samtools.stdin.write("@HD\tVN:1.6\tSO:unsorted\tGO:query\n")
    with gzip.open(fastq, "rt") as records:
        while True:
            header = records.readline()
            if not header:
                break
            sequence, _, quality = records.readline().rstrip("\n"), records.readline(), records.readline().rstrip("\n")
            left, _, rest = header[1:].rstrip("\n").partition("#")
            raw, _, tag = left.partition("_")
            name, x, y = rest.rsplit(":", 2)
            x, y = int(x[1:]), int(y[1:])
            code = int(codes[y * d0 + x])
            cell = "".join(BASES_OF_CODE[(code >> (2 * k)) & 3] for k in range(len(raw)))
            corrected = int(cell != raw)
            reads[cell] = reads.get(cell, 0) + 1
            position[cell] = (x, y)
            samtools.stdin.write(f"{name}\t4\t*\t0\t0\t*\t*\t0\t0\t{sequence}\t{quality}\tCR:Z:{raw}\t"
                                 f"CY:Z:{'I' * len(raw)}\tCB:Z:{cell}\tUR:Z:{tag}\tUY:Z:{'I' * len(tag)}\t"
                                 f"xc:i:{x}\tyc:i:{y}\txm:i:{corrected}\n")
    samtools.stdin.close()
    if samtools.wait() != 0:
        return 1
    os.replace(out + ".tmp", out)
    os.unlink(fastq)
    with gzip.open(barcodes, "wt") as listing:
        listing.write("barcode\tx\ty\treads\n")
        for cell in sorted(reads):
            listing.write(f"{cell}\t{position[cell][0]}\t{position[cell][1]}\t{reads[cell]}\n")
    if stats:
        with open(stats) as source:
            figures = json.load(source)
        figures["output_bytes"] = os.path.getsize(out)
        with open(stats, "w") as target:
            json.dump(figures, target)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
