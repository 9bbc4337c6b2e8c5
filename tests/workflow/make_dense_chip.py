"""Writes a dense chip and two lanes of reads from it, where the posterior
correction rule's outcome depends on the whole sample's exact reads per cell:
3000 cells of 8-base codes (of 65536), a tenth of them much read, an error in
a fifth of the reads, mostly on a base of quality 2.

    make_dense_chip.py OUT_DIR SEED

Writes OUT_DIR/dense.h5 (dataset bpMatrix_1, 3000 x 1 x 1) and
OUT_DIR/dense{1,2}_R{1,2}.fastq.gz (barcode 0:8, tag 8:4; 2500 and 1700 pairs).
"""

import gzip
import os
import random
import sys

import h5py
import numpy

CODE = {"A": 0, "C": 1, "T": 2, "G": 3}


def code_of(bases):
    return sum(CODE[b] << (2 * i) for i, b in enumerate(bases))


def main(out, seed):
    rng = random.Random(seed)
    cells = ["".join(rng.choice("ACGT") for _ in range(8)) for _ in range(3000)]
    with h5py.File(os.path.join(out, "dense.h5"), "w") as h5:
        h5.create_dataset("bpMatrix_1", data=numpy.array([code_of(c) for c in cells], dtype="<u4").reshape(3000, 1, 1))
    pair = 0
    for lane, pairs in ((1, 2500), (2, 1700)):
        with gzip.open(os.path.join(out, f"dense{lane}_R1.fastq.gz"), "wt") as r1, \
                gzip.open(os.path.join(out, f"dense{lane}_R2.fastq.gz"), "wt") as r2:
            for _ in range(pairs):
                k = rng.randrange(300) if rng.random() < 0.8 else rng.randrange(3000)
                seq, qual = list(cells[k]), ["I"] * 8
                if rng.random() < 0.2:
                    p = rng.randrange(8)
                    seq[p] = rng.choice([b for b in "ACGT" if b != seq[p]])
                    qual[p] = "5" if rng.random() < 0.25 else "#"
                name = f"p{pair}"
                pair += 1
                r1.write(f"@{name}\n{''.join(seq)}ACGT\n+\n{''.join(qual)}IIII\n")
                r2.write(f"@{name}\nGATTACA\n+\nFFFFFFF\n")


if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]))
