"""Writes a small complete example for the count step: a genome of a few
synthetic genes, a chip, and read pairs drawn from known molecules in known
cells, with the counts they must give.

    python3 tools/make_count_example.py OUT_DIR [--pairs N] [--side S] [--seed K]

N (default 20000) pairs whose barcode is on the chip, and N / 20 more whose
barcode is missed; a chip of S x S cells (default 64); seed K (default 17).

OUT_DIR gets:
  genome.fa            two chromosomes of random bases
  genes.gtf            the genes' gene, transcript and exon lines (GENCODE style)
  bpMatrix.h5          the chip: dataset bpMatrix_1, S x S x 1 uint32 barcode
                       codes (cell x, y at [y, x, 0]), no two codes within two
                       bits of each other, so a one-bit variant names one cell
  R1.fastq.gz          read 1: 16-base barcode, 10-base UMI, then TTTTTTTTTT
  R2.fastq.gz          read 2: 60 bases of the molecule's sense strand
  barcodes.tsv.gz      the cells hit, as `tessel demux --barcodes` lists them:
                       barcode, x, y, reads (read pairs whose barcode was found
                       exactly or one bit away), sorted by barcode
  truth.tsv.gz         per cell and gene with any count: x, y, gene_id and the
                       UMI counts STARsolo must give: gene_1mm, gene_exact
                       (feature Gene, 1MM collapsing / Exact) and genefull_1mm,
                       genefull_exact (feature GeneFull)
  section.png          the section's microscope image (bright-field, H&E-like):
                       the tissue on part of the chip, placed by a rotated and
                       mirrored affine, with four fiducial marks
  tissue_mask.png      its tissue mask (255 tissue, 0 not), of the image's size
  section.json         the affine (chip x, y -> image column, row), the marks
                       (chip position and pixel: point pairs for the
                       registration) and the image's size
  tissue.tsv.gz        every chip position: x, y, in_tissue (the mask at its
                       pixel)
  summary.json         the pairs of each kind

The molecules lie in the tissue's cells, but for one pair in 25 (to the
cells outside it, as RNA that spread from the section).
Kinds of read pairs: reads of spliced mRNA (inside an exon, or across a
junction with at least 12 bases on each side), of pre-mRNA (inside an
intron: counted under GeneFull only), of intergenic sequence and of random
sequence (counted nowhere); barcodes exact, one base substituted (one bit of
the code inverted: found, counted in the cell) or missed (never written).
Each molecule has 1 to 5 reads; a molecule of three or more may have one
read whose UMI carries a substitution, which every 1MM collapsing method
folds into the molecule and Exact counts apart. The UMIs of one cell and
gene are at least four substitutions apart, so no collapsing method joins
two molecules, and none is a homopolymer. Same arguments, same bytes.
"""

import argparse
import gzip
import io
import json
import os
import sys

import h5py
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_section_image  # noqa: E402

BASES_OF_CODE = "ACTG"  # the barcode code's base values: A 0, C 1, T 2, G 3
BARCODE_BASES = 16
UMI_BASES = 10
READ1_TAIL = "T" * 10
READ_BASES = 60
MIN_OVERHANG = 12
COMPLEMENT = str.maketrans("ACGT", "TGCA")


class Random:
    """splitmix64: the same numbers on every platform and Python version."""

    def __init__(self, seed):
        self.state = seed & 0xFFFFFFFFFFFFFFFF

    def next(self):
        self.state = (self.state + 0x9E3779B97F4A7C15) & 0xFFFFFFFFFFFFFFFF
        z = self.state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & 0xFFFFFFFFFFFFFFFF
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & 0xFFFFFFFFFFFFFFFF
        return z ^ (z >> 31)

    def below(self, n):
        return self.next() % n

    def uniform(self):
        return (self.next() >> 11) / float(1 << 53)

    def bases(self, n):
        return "".join("ACGT"[self.below(4)] for _ in range(n))

    def weighted(self, weights):
        target = self.uniform() * sum(weights)
        for i, weight in enumerate(weights):
            target -= weight
            if target < 0:
                return i
        return len(weights) - 1


def code_to_barcode(code):
    return "".join(BASES_OF_CODE[(code >> (2 * i)) & 3] for i in range(BARCODE_BASES))


def revcomp(sequence):
    return sequence.translate(COMPLEMENT)[::-1]


def hamming(a, b):
    return sum(x != y for x, y in zip(a, b))


# The genes: (id, name, chromosome, strand, exons as 1-based inclusive ranges).
GENES = [
    ("TSG0001", "Actb1", "chr1", "+", [(1001, 1400), (2001, 2300), (3001, 3500)]),
    ("TSG0002", "Gapd2", "chr1", "-", [(5001, 5350), (6001, 6400)]),
    ("TSG0003", "Mki3", "chr1", "+", [(9001, 9600)]),
    ("TSG0004", "Sox4", "chr1", "-", [(12001, 12300), (13001, 13250), (14001, 14400)]),
    ("TSG0005", "Krt5", "chr2", "+", [(1501, 1900), (2501, 2900)]),
    ("TSG0006", "Vim6", "chr2", "-", [(5001, 5500)]),
    ("TSG0007", "Silent7", "chr2", "+", [(8001, 8400), (9001, 9300)]),  # never expressed
]
CHROMOSOMES = [("chr1", 17000), ("chr2", 12000)]
# Weights of the expressed genes at chip position (u, v) in [0, 1)^2: gradients and blobs, so
# that each gene has its own place on the chip.
def gene_weights(u, v):
    return [
        1.0,                                                    # everywhere
        0.2 + 1.5 * u,                                          # right
        3.0 * np.exp(-((u - 0.3) ** 2 + (v - 0.3) ** 2) / 0.02),  # a blob at upper left
        0.2 + 1.5 * v,                                          # bottom
        2.5 * np.exp(-((u - 0.7) ** 2 + (v - 0.65) ** 2) / 0.03),  # a blob at lower right
        0.5 if u < 0.5 else 0.05,                               # left half
        0.0,
    ]


def make_genome(random):
    return {name: random.bases(length) for name, length in CHROMOSOMES}


def gene_intervals(gene):
    _, _, _, _, exons = gene
    introns = [(exons[i][1] + 1, exons[i + 1][0] - 1) for i in range(len(exons) - 1)]
    return exons, introns


def write_gtf(path):
    lines = []
    for gene_id, name, chrom, strand, exons in GENES:
        attrs = f'gene_id "{gene_id}"; gene_name "{name}"; gene_biotype "protein_coding";'
        start, end = exons[0][0], exons[-1][1]
        lines.append(f"{chrom}\ttessel\tgene\t{start}\t{end}\t.\t{strand}\t.\t{attrs}")
        tx = f'{attrs} transcript_id "{gene_id}.1"; transcript_name "{name}-201";'
        lines.append(f"{chrom}\ttessel\ttranscript\t{start}\t{end}\t.\t{strand}\t.\t{tx}")
        order = exons if strand == "+" else exons[::-1]
        for number, (a, b) in enumerate(order, 1):
            lines.append(f"{chrom}\ttessel\texon\t{a}\t{b}\t.\t{strand}\t.\t{tx} exon_number {number};")
    with open(path, "w") as out:
        out.write("".join(line + "\n" for line in lines))


def write_fasta(path, genome):
    with open(path, "w") as out:
        for name, _ in CHROMOSOMES:
            out.write(f">{name}\n")
            sequence = genome[name]
            for i in range(0, len(sequence), 60):
                out.write(sequence[i:i + 60] + "\n")


def make_codes(random, cells):
    """`cells` distinct non-zero codes, no two within two bits of each other."""
    masks = [0] + [1 << i for i in range(32)] + [(1 << i) | (1 << j) for i in range(32) for j in range(i)]
    taken, codes = set(), []
    while len(codes) < cells:
        code = random.next() & 0xFFFFFFFF
        if code == 0 or any((code ^ mask) in taken for mask in masks):
            continue
        taken.add(code)
        codes.append(code)
    return codes, taken, masks


def miss_code(random, taken, masks):
    """A code neither indexed nor within two bits of an indexed one."""
    while True:
        code = random.next() & 0xFFFFFFFF
        if not any((code ^ mask) in taken for mask in masks):
            return code


def read_from_transcript(random, transcript, boundaries):
    """60 bases of the transcript: inside an exon, or across a junction with
    at least MIN_OVERHANG bases on each side."""
    while True:
        start = random.below(len(transcript) - READ_BASES + 1)
        end = start + READ_BASES
        if all(not (start < b < end) or (b - start >= MIN_OVERHANG and end - b >= MIN_OVERHANG)
               for b in boundaries):
            return transcript[start:end]


def segment_inside(random, a, b, margin=5):
    """A 1-based start of READ_BASES bases inside [a + margin, b - margin]."""
    return a + margin + random.below(b - a - 2 * margin - READ_BASES + 2)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("out")
    parser.add_argument("--pairs", type=int, default=20000)
    parser.add_argument("--side", type=int, default=64)
    parser.add_argument("--seed", type=int, default=17)
    args = parser.parse_args()
    random = Random(args.seed)
    os.makedirs(args.out, exist_ok=True)

    genome = make_genome(random)
    write_fasta(os.path.join(args.out, "genome.fa"), genome)
    write_gtf(os.path.join(args.out, "genes.gtf"))

    side = args.side
    codes, taken, masks = make_codes(random, side * side)
    matrix = np.array(codes, dtype=np.uint32).reshape(side, side, 1)  # [y, x, 0]
    with h5py.File(os.path.join(args.out, "bpMatrix.h5"), "w", track_order=False) as h5:
        h5.create_dataset("bpMatrix_1", data=matrix, track_times=False)

    # Transcripts (sense strand) with their junction offsets, introns and intergenic ranges.
    transcripts = []
    for gene_id, _, chrom, strand, exons in GENES:
        pieces = [genome[chrom][a - 1:b] for a, b in exons]
        offsets, total = [], 0
        for piece in pieces[:-1]:
            total += len(piece)
            offsets.append(total)
        sequence = "".join(pieces)
        if strand == "-":
            sequence = revcomp(sequence)
            offsets = [len(sequence) - o for o in offsets]
        transcripts.append((sequence, offsets))
    intergenic = []
    for chrom, length in CHROMOSOMES:
        spans = sorted((g[4][0][0], g[4][-1][1]) for g in GENES if g[2] == chrom)
        edge = 1
        for a, b in spans + [(length + 1, length + 1)]:
            if a - edge > 300:
                intergenic.append((chrom, edge + 50, a - 50))
            edge = b + 1

    # The section: its image, its mask, and the cells under the tissue (the mask at their pixel).
    nuclei = [(random.below(side * 16) / 16.0, random.below(side * 16) / 16.0) for _ in range(side * side // 5)]
    image, mask, affine, marks = make_section_image.draw(side, args.seed, nuclei)
    make_section_image.write_png(os.path.join(args.out, "section.png"), image)
    make_section_image.write_png(os.path.join(args.out, "tissue_mask.png"), (mask * 255).astype(np.uint8))
    under = make_section_image.cells_in_tissue(mask, affine, side)
    tissue = [(x, y) for y in range(side) for x in range(side) if under[y, x]]
    outside = [(x, y) for y in range(side) for x in range(side) if not under[y, x]]
    a = np.array(affine)
    with open(os.path.join(args.out, "section.json"), "w") as out:
        json.dump({"affine": affine, "image_size": [image.shape[1], image.shape[0]],
                   "marks": [{"chip": [mx, my], "pixel": [round(a[0, 0] * mx + a[0, 1] * my + a[0, 2], 3),
                                                          round(a[1, 0] * mx + a[1, 1] * my + a[1, 2], 3)]}
                             for mx, my in marks]}, out, indent=2)
        out.write("\n")
    write_gzip(os.path.join(args.out, "tissue.tsv.gz"), "x\ty\tin_tissue\n" + "".join(
        f"{x}\t{y}\t{int(under[y, x])}\n" for y in range(side) for x in range(side)))
    expressed = [i for i, gene in enumerate(GENES) if gene[1] != "Silent7"]

    pairs = []            # (barcode text, umi, read 2, cell or None)
    counts = {}           # (x, y, gene index) -> [gene_1mm, gene_exact, genefull_1mm, genefull_exact]
    umis_of = {}          # (x, y, gene index) -> UMIs of its molecules
    kinds = {"mrna": 0, "intronic": 0, "intergenic": 0, "random": 0, "barcode_miss": 0,
             "barcode_one_base": 0, "umi_variant": 0}

    def new_umi(key):
        while True:
            umi = random.bases(UMI_BASES)
            if len(set(umi)) > 1 and all(hamming(umi, other) >= 4 for other in umis_of.get(key, ())):
                umis_of.setdefault(key, []).append(umi)
                return umi

    def umi_variant(umi):
        while True:
            i, base = random.below(UMI_BASES), "ACGT"[random.below(4)]
            if base != umi[i]:
                variant = umi[:i] + base + umi[i + 1:]
                if len(set(variant)) > 1:
                    return variant

    while len(pairs) < args.pairs:
        cells = outside if outside and random.below(25) == 0 else tissue
        x, y = cells[random.below(len(cells))]
        draw = random.uniform()
        reads = 1 + min(4, int(-np.log(1.0 - random.uniform()) * 1.2))
        if draw < 0.78:
            gene = expressed[random.weighted([gene_weights(x / side, y / side)[i] for i in expressed])]
            kind = "mrna" if draw < 0.68 else "intronic"
            if kind == "intronic" and len(GENES[gene][4]) == 1:
                kind = "mrna"
            key = (x, y, gene)
            umi = new_umi(key)
            _, _, chrom, strand, exons = GENES[gene]
            sequences = []
            for _ in range(reads):
                if kind == "mrna":
                    sequence, offsets = transcripts[gene]
                    sequences.append(read_from_transcript(random, sequence, offsets))
                else:
                    introns = gene_intervals(GENES[gene])[1]
                    a, b = introns[random.below(len(introns))]
                    start = segment_inside(random, a, b)
                    piece = genome[chrom][start - 1:start - 1 + READ_BASES]
                    sequences.append(piece if strand == "+" else revcomp(piece))
            umis = [umi] * reads
            if reads >= 3 and random.uniform() < 0.5:
                umis[random.below(reads)] = umi_variant(umi)
                kinds["umi_variant"] += 1
            entry = counts.setdefault(key, [0, 0, 0, 0])
            distinct = len(set(umis))
            if kind == "mrna":
                entry[0] += 1
                entry[1] += distinct
            entry[2] += 1
            entry[3] += distinct
        else:
            kind = "intergenic" if draw < 0.89 else "random"
            umi = new_umi((x, y, -1))
            umis = [umi] * reads
            sequences = []
            for _ in range(reads):
                if kind == "intergenic":
                    chrom, a, b = intergenic[random.below(len(intergenic))]
                    start = segment_inside(random, a, b)
                    sequences.append(genome[chrom][start - 1:start - 1 + READ_BASES])
                else:
                    sequences.append(random.bases(READ_BASES))
        code = codes[y * side + x]
        for sequence, umi in zip(sequences, umis):
            kinds[kind] += 1
            barcode_code, cell = code, (x, y)
            if random.uniform() < 0.12:
                barcode_code = code ^ (1 << random.below(2 * BARCODE_BASES))
                kinds["barcode_one_base"] += 1
            pairs.append((code_to_barcode(barcode_code), umi, sequence, cell))
    # Pairs whose barcode is missed, spread among the others.
    for _ in range(args.pairs // 20):
        pairs.append((code_to_barcode(miss_code(random, taken, masks)), random.bases(UMI_BASES),
                      random.bases(READ_BASES), None))
        kinds["barcode_miss"] += 1
    for i in range(len(pairs) - 1, 0, -1):  # Fisher-Yates, so duplicates are not neighbours
        j = random.below(i + 1)
        pairs[i], pairs[j] = pairs[j], pairs[i]

    quality1 = "I" * (BARCODE_BASES + UMI_BASES + len(READ1_TAIL))
    quality2 = "I" * READ_BASES
    read1, read2 = io.StringIO(), io.StringIO()
    reads_of_cell = {}
    for number, (barcode, umi, sequence, cell) in enumerate(pairs, 1):
        name = f"sim{number:07d}"
        read1.write(f"@{name} 1:N:0\n{barcode}{umi}{READ1_TAIL}\n+\n{quality1}\n")
        read2.write(f"@{name} 2:N:0\n{sequence}\n+\n{quality2}\n")
        if cell is not None:
            reads_of_cell[cell] = reads_of_cell.get(cell, 0) + 1
    write_gzip(os.path.join(args.out, "R1.fastq.gz"), read1.getvalue())
    write_gzip(os.path.join(args.out, "R2.fastq.gz"), read2.getvalue())

    rows = sorted((code_to_barcode(codes[y * side + x]), x, y, n) for (x, y), n in reads_of_cell.items())
    write_gzip(os.path.join(args.out, "barcodes.tsv.gz"),
               "barcode\tx\ty\treads\n" + "".join(f"{b}\t{x}\t{y}\t{n}\n" for b, x, y, n in rows))
    truth = sorted(counts.items())
    write_gzip(os.path.join(args.out, "truth.tsv.gz"),
               "x\ty\tgene_id\tgene_1mm\tgene_exact\tgenefull_1mm\tgenefull_exact\n" +
               "".join(f"{x}\t{y}\t{GENES[g][0]}\t" + "\t".join(map(str, c)) + "\n"
                       for (x, y, g), c in truth))
    summary = dict(kinds, pairs=len(pairs), cells_hit=len(rows), side=side, seed=args.seed)
    with open(os.path.join(args.out, "summary.json"), "w") as out:
        json.dump(summary, out, indent=2, sort_keys=True)
        out.write("\n")


def write_gzip(path, text):
    with open(path, "wb") as raw, gzip.GzipFile(fileobj=raw, mode="wb", mtime=0, filename="") as out:
        out.write(text.encode())


if __name__ == "__main__":
    sys.exit(main())
