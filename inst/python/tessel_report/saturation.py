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

import os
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


# --- The saturation from the run: mergeable summaries of the molecules -------
#
# Each demux job of a counted sample summarises the molecules (CB, UR) of the
# records it wrote (chunk_summary): the reads, and
#   - exactly, while its molecules are few (up to CHUNK_EXACT): every molecule
#     with its reads, sorted, in a gzip list beside the summary;
#   - always, a HyperLogLog sketch per subsampling fraction f of FRACTIONS
#     (2^PRECISION registers of a 64-bit hash of the molecule): a read is in
#     the subsample of f when a hash of its name is below f (the same reads
#     in every job), and a molecule is in it when one of its reads is.
# The sample's summary (merge_summaries) adds the reads, takes the registers'
# maximum, and merges the exact lists as streams (one row per list in
# memory) into the histogram of reads per molecule, while every job has its
# list and the molecules are up to SAMPLE_EXACT. The curve (summary_curve)
# is then the exact expectation above, or the sketches' estimates (about
# 1.04 / sqrt(2^PRECISION) = 0.4 % relative error each, and the subsample's
# own spread). No job holds more than CHUNK_EXACT molecules.

PRECISION = 16
CHUNK_EXACT = 1 << 20
SAMPLE_EXACT = 1 << 24
SUMMARY_FORMAT = "tessel molecules 1"


def _molecule_hashes(keys):
    import hashlib

    return np.fromiter((int.from_bytes(hashlib.blake2b(key, digest_size=8).digest(), "little") for key in keys),
                       dtype=np.uint64, count=len(keys))


def _add_to_sketches(registers, keys, first_u):
    """Adds the molecules `keys` (each present from fraction index
    first_u on) to the registers (fractions x 2^PRECISION)."""
    if not keys:
        return
    hashes = _molecule_hashes(keys)
    index = (hashes >> np.uint64(64 - PRECISION)).astype(np.int64)
    rest = (hashes << np.uint64(PRECISION)) | np.uint64(1 << (PRECISION - 1))  # a stop bit: rank <= 64 - p + 1
    rank = np.zeros(len(keys), dtype=np.uint8)
    bits = rest.copy()
    for _ in range(64 - PRECISION + 1):
        top = (bits >> np.uint64(63)) == 0
        rank += top.astype(np.uint8)
        bits = np.where(top, bits << np.uint64(1), bits)
        if not top.any():
            break
    rank += 1
    first = np.asarray(first_u)
    for number in range(len(FRACTIONS)):
        kept = first <= number
        np.maximum.at(registers[number], index[kept], rank[kept])


def chunk_summary(bam_paths, out_json, out_list, samtools="samtools", exact_limit=CHUNK_EXACT):
    """The summary of the molecules of a demux job's BAMs (their primary
    records' CB and UR tags; a read's subsample from its name), written to
    out_json, and its exact list to out_list while its molecules are up to
    exact_limit (else no list)."""
    import gzip
    import json
    import base64

    from .atomic import commit

    if shutil.which(samtools) is None:
        raise ReportError(f"the molecules of the run need samtools to read '{bam_paths[0]}', and '{samtools}' "
                          "is not on PATH")
    from hashlib import blake2b

    registers = np.zeros((len(FRACTIONS), 1 << PRECISION), dtype=np.uint8)
    edges = [int(f * (1 << 32)) for f in FRACTIONS]
    molecules, reads, exact = {}, 0, True

    def flush():
        keys = list(molecules)
        _add_to_sketches(registers, keys, [molecules[k][1] for k in keys])

    for path in bam_paths:
        with subprocess.Popen([samtools, "view", "-F", "0x900", "--keep-tag", "CB,UR", path],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE) as process:
            for line in process.stdout:
                fields = line.rstrip(b"\n").split(b"\t")
                cell = umi = None
                for tag in fields[11:]:
                    if tag.startswith(b"CB:Z:"):
                        cell = tag[5:]
                    elif tag.startswith(b"UR:Z:"):
                        umi = tag[5:]
                if cell is None or umi is None:
                    continue
                reads += 1
                u = int.from_bytes(blake2b(fields[0], digest_size=4).digest(), "little")
                first = 0
                while edges[first] <= u:  # the first fraction whose subsample holds the read (f = 1 holds all)
                    first += 1
                    if first == len(edges) - 1:
                        break
                key = cell + b":" + umi
                known = molecules.get(key)
                if known is None:
                    molecules[key] = [1, first]
                    if len(molecules) > exact_limit:
                        # Too many to list: into the sketches (a molecule's later reads add to them again).
                        exact = False
                        flush()
                        molecules.clear()
                else:
                    known[0] += 1
                    if first < known[1]:
                        known[1] = first
            error = process.stderr.read().decode(errors="replace").strip()
            if process.wait() != 0:
                raise ReportError(f"samtools could not read the BAM '{path}': {error}")
    flush()
    if exact:
        def write(out):
            with gzip.GzipFile(fileobj=out, mode="wb", compresslevel=1, mtime=0, filename="") as text:
                keys = sorted(molecules)
                for start in range(0, len(keys), 65536):
                    text.write(b"".join(k + b"\t" + str(molecules[k][0]).encode() + b"\n"
                                        for k in keys[start:start + 65536]))
        commit(out_list, write)
    summary = dict(format=SUMMARY_FORMAT, reads=reads, fractions=[float(f) for f in FRACTIONS], precision=PRECISION,
                   exact=os.path.basename(out_list) if exact else None, molecules=len(molecules) if exact else None,
                   registers=[base64.b64encode(row.tobytes()).decode() for row in registers])
    commit(out_json, lambda out: out.write((json.dumps(summary) + "\n").encode()))
    return summary


def read_summary(path):
    import base64
    import json

    try:
        with open(path) as text:
            summary = json.load(text)
    except (OSError, ValueError) as error:
        raise ReportError(f"cannot read the molecules' summary '{path}': {error}")
    if summary.get("format") != SUMMARY_FORMAT or summary.get("precision") != PRECISION or \
            summary.get("fractions") != [float(f) for f in FRACTIONS]:
        raise ReportError(f"'{path}' is no summary of molecules of this version ({SUMMARY_FORMAT}, precision "
                          f"{PRECISION}, the report's fractions)")
    summary["registers"] = np.stack([np.frombuffer(base64.b64decode(row), dtype=np.uint8)
                                     for row in summary["registers"]])
    return summary


def _list_rows(path):
    import gzip

    try:
        with gzip.open(path, "rb") as rows:
            previous = None
            for number, line in enumerate(rows, 1):
                key, _, count = line.rstrip(b"\n").rpartition(b"\t")
                if not key or not count.isdigit() or (previous is not None and key <= previous):
                    raise ReportError(f"the list of molecules '{path}' is malformed or not sorted at line {number}")
                previous = key
                yield key, int(count)
    except (OSError, EOFError) as error:
        raise ReportError(f"cannot read the list of molecules '{path}': {error}")


def merge_summaries(summary_paths, out_json, exact_limit=SAMPLE_EXACT):
    """The sample's summary of its jobs' (reads summed, registers by their
    maximum, the exact lists merged into the histogram of reads per
    molecule while all have one and the molecules are up to exact_limit),
    written to out_json."""
    import base64
    import heapq
    import json

    from .atomic import commit

    summaries = [read_summary(path) for path in summary_paths]
    registers = np.zeros((len(FRACTIONS), 1 << PRECISION), dtype=np.uint8)
    for summary in summaries:
        np.maximum(registers, summary["registers"], out=registers)
    histogram = None
    if summaries and all(s["exact"] for s in summaries) and sum(s["molecules"] for s in summaries) <= exact_limit:
        lists = [os.path.join(os.path.dirname(path), s["exact"]) for path, s in zip(summary_paths, summaries)]
        counts, key, reads = {}, None, 0
        for row_key, row_reads in heapq.merge(*(_list_rows(p) for p in lists)):
            if row_key != key:
                if key is not None:
                    counts[reads] = counts.get(reads, 0) + 1
                key, reads = row_key, 0
            reads += row_reads
        if key is not None:
            counts[reads] = counts.get(reads, 0) + 1
        histogram = sorted(counts.items())
    merged = dict(format=SUMMARY_FORMAT, reads=sum(s["reads"] for s in summaries),
                  fractions=[float(f) for f in FRACTIONS], precision=PRECISION, histogram=histogram,
                  registers=[base64.b64encode(row.tobytes()).decode() for row in registers])
    commit(out_json, lambda out: out.write((json.dumps(merged) + "\n").encode()))
    return merged


def hll_estimate(registers):
    """The HyperLogLog estimate of distinct values of each row of registers:
    linear counting (from the empty registers) up to 5 registers' worth,
    where HyperLogLog's own estimate is biased upwards, that estimate
    above."""
    m = registers.shape[1]
    alpha = 0.7213 / (1 + 1.079 / m)
    raw = alpha * m * m / np.sum(np.exp2(-registers.astype(np.float64)), axis=1)
    zeros = np.sum(registers == 0, axis=1)
    linear = np.where(zeros > 0, m * np.log(m / np.maximum(zeros, 1)), raw)
    return np.where((zeros > 0) & (linear <= 5 * m), linear, raw)


def summary_curve(path):
    """The curve's points from a sample's summary of molecules (as curve()
    gives them; method: exact or sketch)."""
    summary = read_summary(path)
    reads = int(summary["reads"])
    if summary.get("histogram") is not None:
        values = np.array([r for r, _ in summary["histogram"]], dtype=np.float64)
        molecules = np.array([n for _, n in summary["histogram"]], dtype=np.float64)
        distinct = [float((molecules * (1.0 - (1.0 - f) ** values)).sum()) for f in FRACTIONS]
        return dict(reads=[float(f * reads) for f in FRACTIONS], umis=distinct, total_reads=reads, share=1.0,
                    molecules=float(molecules.sum()), method="exact")
    estimates = hll_estimate(summary["registers"]) if reads else np.zeros(len(FRACTIONS))
    return dict(reads=[float(f * reads) for f in FRACTIONS], umis=[float(e) for e in estimates], total_reads=reads,
                share=1.0, molecules=float(estimates[-1]), method="sketch")
