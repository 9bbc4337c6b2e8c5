"""The saturation curve: distinct UMIs against reads, as subsampling the reads
would give them.

One pass over the sample's BAM (Tessel's own, before alignment: every record a
read placed on the chip) through `samtools view`, counting the reads of each
molecule, a (CB cell barcode, UR UMI) pair. Subsampling a fraction f of the
reads keeps a molecule of r reads with probability 1 - (1 - f)^r, so the
distinct molecules expected at f reads are the sum of that over the molecules:
the curve is this expectation at every f, exact, with no random draw.

Memory stays bounded: when more than MAX_MOLECULES molecules are held, those
whose hash falls in the upper half of the range kept are dropped and no longer
counted (every molecule keeps all its reads or none), and each molecule kept
stands for 1 / share of them; the curve is then an unbiased estimate, from a
random share of the molecules the page names. Cost: the pass reads and parses
every record (about 3 microseconds each here, so some 50 minutes for
10^9 reads on one core; samtools inflates on a thread of its own).
"""

import shutil
import subprocess
import zlib

import numpy as np

from .errors import ReportError

MAX_MOLECULES = 1 << 21
FRACTIONS = np.concatenate([np.linspace(0.01, 0.1, 10), np.linspace(0.15, 1.0, 18)])


def molecule_reads(bam_path, samtools="samtools", max_molecules=MAX_MOLECULES):
    """(reads counted, share of molecules kept, reads per molecule kept as an
    array) from the CB and UR tags of the BAM's primary records."""
    if shutil.which(samtools) is None:
        raise ReportError(f"the saturation curve needs samtools to read '{bam_path}', and '{samtools}' is not on PATH")
    process = subprocess.Popen([samtools, "view", "-F", "0x900", "--keep-tag", "CB,UR", bam_path],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    reads, limit, share = 0, 1 << 32, 1.0
    molecules = {}
    for line in process.stdout:
        tags = line.rstrip(b"\n").split(b"\t")[11:]
        cell = umi = None
        for tag in tags:
            if tag.startswith(b"CB:Z:"):
                cell = tag[5:]
            elif tag.startswith(b"UR:Z:"):
                umi = tag[5:]
        if cell is None or umi is None:
            continue
        reads += 1
        key = cell + b"_" + umi
        if zlib.crc32(key) >= limit:
            continue
        molecules[key] = molecules.get(key, 0) + 1
        if len(molecules) > max_molecules:
            limit //= 2
            share /= 2
            molecules = {k: v for k, v in molecules.items() if zlib.crc32(k) < limit}
    error = process.stderr.read().decode(errors="replace").strip()
    if process.wait() != 0:
        raise ReportError(f"samtools could not read the BAM '{bam_path}': {error}")
    return reads, share, np.fromiter(molecules.values(), dtype=np.int64, count=len(molecules))


def curve(reads, share, per_molecule):
    """The curve's points: reads subsampled, distinct molecules expected."""
    values, molecules = np.unique(per_molecule, return_counts=True)
    distinct = [float((molecules * (1.0 - (1.0 - f) ** values)).sum() / share) for f in FRACTIONS]
    return dict(reads=[float(f * reads) for f in FRACTIONS], umis=distinct, total_reads=reads, share=share,
                molecules=float(len(per_molecule) / share))


def saturation_curve(bam_path, samtools="samtools"):
    reads, share, per_molecule = molecule_reads(bam_path, samtools)
    return curve(reads, share, per_molecule)
