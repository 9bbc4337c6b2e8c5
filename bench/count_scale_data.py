"""Writes the count-scale benchmark's set: CELLS cells hit on a square chip
(a cell per pair at most, so about as many cells hit as pairs), PAIRS read
pairs whose read 2 lies inside an exon of the count example's genes (on their
sense strand: counted under Gene), exact barcodes and random UMIs. Numpy
throughout, so that 10^7 pairs take about a minute.

    python3 bench/count_scale_data.py EXAMPLE_DIR OUT_DIR PAIRS [SEED]

EXAMPLE_DIR holds genome.fa and genes.gtf (tools/make_count_example.py);
OUT_DIR gets bpMatrix.h5, R1.fastq.gz, R2.fastq.gz and links to the genome
and annotation.
"""

import gzip
import os
import sys

import h5py
import numpy as np

CODE_BASES = np.frombuffer(b"ACTG", dtype=np.uint8)  # the barcode code's base values
COMPLEMENT = bytes.maketrans(b"ACGT", b"TGCA")
READ = 60


def read_fasta(path):
    genome, name = {}, None
    for line in open(path):
        if line.startswith(">"):
            name = line[1:].split()[0]
            genome[name] = []
        else:
            genome[name].append(line.strip())
    return {k: "".join(v).encode() for k, v in genome.items()}


def exon_reads(example):
    """Every READ-base stretch of every exon, on the gene's sense strand."""
    genome = read_fasta(os.path.join(example, "genome.fa"))
    stretches = []
    for line in open(os.path.join(example, "genes.gtf")):
        fields = line.rstrip("\n").split("\t")
        if len(fields) < 9 or fields[2] != "exon":
            continue
        chrom, start, end, strand = fields[0], int(fields[3]), int(fields[4]), fields[6]
        for a in range(start - 1, end - READ + 1, 7):
            piece = genome[chrom][a:a + READ]
            stretches.append(piece if strand == "+" else piece.translate(COMPLEMENT)[::-1])
    return np.frombuffer(b"".join(stretches), dtype=np.uint8).reshape(-1, READ)


def fastq(names, sequences, out_path):
    """Fixed-width FASTQ records, written gzip level 1 in blocks."""
    n, length = sequences.shape
    name_width = names.shape[1]
    width = 1 + name_width + 1 + length + 3 + length + 1
    with gzip.open(out_path, "wb", compresslevel=1) as out:
        for begin in range(0, n, 1 << 20):
            end = min(n, begin + (1 << 20))
            block = np.empty((end - begin, width), dtype=np.uint8)
            block[:, 0] = ord("@")
            block[:, 1:1 + name_width] = names[begin:end]
            at = 1 + name_width
            block[:, at] = ord("\n")
            block[:, at + 1:at + 1 + length] = sequences[begin:end]
            at += 1 + length
            block[:, at:at + 3] = np.frombuffer(b"\n+\n", dtype=np.uint8)
            block[:, at + 3:at + 3 + length] = ord("I")
            block[:, -1] = ord("\n")
            out.write(block.tobytes())


def main(example, out_dir, pairs, seed=1):
    random = np.random.default_rng(seed)
    side = int(np.ceil(np.sqrt(pairs * 1.6)))
    os.makedirs(out_dir, exist_ok=True)
    # Distinct random codes, none 0; the cells of the pairs drawn without repeats.
    codes = np.unique(random.integers(1, 2 ** 32, int(side * side * 1.05), dtype=np.uint64))
    codes = random.permutation(codes)[:side * side].astype(np.uint32)
    with h5py.File(os.path.join(out_dir, "bpMatrix.h5"), "w") as h5:
        h5.create_dataset("bpMatrix_1", data=codes.reshape(side, side, 1))
    cells = random.choice(side * side, pairs, replace=False)
    barcodes = CODE_BASES[(codes[cells][:, None] >> (2 * np.arange(16, dtype=np.uint32))) & 3]
    umis = np.frombuffer(b"ACGT", dtype=np.uint8)[random.integers(0, 4, (pairs, 10))]
    tail = np.full((pairs, 10), ord("T"), dtype=np.uint8)
    names = np.frombuffer("".join(f"p{i:09d}" for i in range(pairs)).encode(), dtype=np.uint8).reshape(pairs, 10)
    fastq(names, np.hstack([barcodes, umis, tail]), os.path.join(out_dir, "R1.fastq.gz"))
    stretches = exon_reads(example)
    fastq(names, stretches[random.integers(0, len(stretches), pairs)], os.path.join(out_dir, "R2.fastq.gz"))
    for name in ("genome.fa", "genes.gtf"):
        target = os.path.join(out_dir, name)
        if not os.path.exists(target):
            os.symlink(os.path.abspath(os.path.join(example, name)), target)
    print(f"{pairs} pairs on a {side} x {side} chip")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]) if len(sys.argv) > 4 else 1)
