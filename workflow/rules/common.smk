# Functions of the workflow: lanes, chunks and the inputs of its rules.

import os
import shlex


def lane_of(wildcards):
    """The configured lane {read1, read2} named by the wildcards (1-based)."""
    lanes = config["samples"][wildcards.sample]["lanes"]
    return lanes[int(wildcards.lane) - 1]


def chunk_suffix():
    """The file-name ending of the chunks: gzip unless compress_chunks is
    false (seqkit split2 compresses its output by the name it is given)."""
    return ".fastq.gz" if config["compress_chunks"] else ".fastq"


def matrix_cells(path):
    """The number of cells of the barcode-position matrix (the product of
    the dimensions of its dataset bpMatrix_1), read with h5py; without h5py
    or a readable file, estimated from the file's size (4 bytes a cell)."""
    try:
        import h5py

        with h5py.File(path, "r") as matrix:
            cells = 1
            for extent in matrix["bpMatrix_1"].shape:
                cells *= extent
            return cells
    except Exception:
        return os.path.getsize(path) // 4 if os.path.exists(path) else 0


def index_mb():
    """The size of the chip's index in MB (10^6 bytes): about
    mem_bytes_per_cell bytes per matrix cell, in the index job's memory while
    it builds and then as the index file the demux jobs map."""
    return -(-int(config["mem_bytes_per_cell"] * matrix_cells(config["matrix"])) // 10**6)


POSTERIOR = config["correction"] == "posterior"


def cell_counts_mb():
    """The size of a sample's cell-counts file in MB with the posterior rule
    (4 bytes a matrix cell, mapped by the demux jobs like the index), else 0."""
    return -(-4 * matrix_cells(config["matrix"]) // 10**6) if POSTERIOR else 0


def demux_mem_mb():
    """Memory of one demux job in MB (Snakemake's mem_mb, 10^6 bytes): its
    share of the mapped index file (the whole file over index_shared_by, the
    demux jobs of a node that map the same pages) plus the job's buffers;
    the `mem_mb` key, when set, instead."""
    if config.get("mem_mb") is not None:
        return config["mem_mb"]
    return -(-(index_mb() + cell_counts_mb()) // config["index_shared_by"]) + config["mem_buffer_mb"]


DEMUX_MEM_MB = demux_mem_mb()
# The index job holds the matrix's cells and the table it builds over them.
INDEX_MEM_MB = index_mb() + config["mem_buffer_mb"]


def chunk_ids(sample, lane):
    """The chunk ids of a lane, in order: "1" when lanes are not split, else
    those the lane's split listed (waiting for the split to run first)."""
    if PAIRS_PER_CHUNK is None:
        return ["1"]
    manifest = checkpoints.split_lane.get(sample=sample, lane=lane).output.manifest
    with open(manifest) as lines:
        return [line.split("\t")[0] for line in lines if line.strip()]


def sample_chunks(wildcards):
    """The chunk outputs of a sample, lane after lane, chunk after chunk."""
    lanes = config["samples"][wildcards.sample]["lanes"]
    prefixes = [
        f"{WORK}/{wildcards.sample}/lane{lane}/chunk{chunk}"
        for lane in map(str, range(1, len(lanes) + 1))
        for chunk in chunk_ids(wildcards.sample, lane)
    ]
    return {
        "fastq": [f"{prefix}.fastq.gz" for prefix in prefixes],
        "stats": [f"{prefix}.stats.json" for prefix in prefixes],
    }


def sample_splits(wildcards):
    """The split directories of a sample's lanes: inputs of the merge too,
    so that they are kept (and any chunk job can be redone alone) until
    the merge has succeeded, and so that a lane split again (its files
    changed) makes the merge, and with it every chunk job, run again."""
    if PAIRS_PER_CHUNK is None:
        return []
    lanes = config["samples"][wildcards.sample]["lanes"]
    return [f"{WORK}/{wildcards.sample}/lane{lane}/chunks" for lane in range(1, len(lanes) + 1)]


def demux_inputs(wildcards):
    """The files a demux job reads: the chip's index file and the lane's
    files, or its lane's split directory (the chunk's files are in it)."""
    inputs = {"index": f"{WORK}/chip.index"}
    if POSTERIOR:
        inputs["cell_counts"] = f"{WORK}/{wildcards.sample}/cell.counts"
    if PAIRS_PER_CHUNK is None:
        lane = lane_of(wildcards)
        inputs.update(read1=lane["read1"], read2=lane["read2"])
    else:
        inputs["chunks"] = f"{WORK}/{wildcards.sample}/lane{wildcards.lane}/chunks"
    return inputs


def demux_reads(wildcards, mate):
    """The read-`mate` file the demux job names on its command line."""
    if PAIRS_PER_CHUNK is None:
        return lane_of(wildcards)[f"read{mate}"]
    chunks = f"{WORK}/{wildcards.sample}/lane{wildcards.lane}/chunks"
    return f"{chunks}/chunk{wildcards.chunk}_R{mate}{chunk_suffix()}"


def demux_context(wildcards):
    """One line placing the job's records in the sample, for its log."""
    lane = lane_of(wildcards)
    where = f"lane {wildcards.lane} of sample {wildcards.sample} ('{lane['read1']}', '{lane['read2']}')"
    if PAIRS_PER_CHUNK is None:
        return f"the demux job of {where} failed"
    before = (int(wildcards.chunk) - 1) * PAIRS_PER_CHUNK
    return (f"the demux job of chunk {wildcards.chunk} of {where} failed; record N of the chunk "
            f"is pair {before} + N of the lane")


def correction_options(wildcards):
    """The demux job's correction options: the rule, and with the posterior
    rule its threshold and the sample's cell-counts file."""
    options = f" --correction {config['correction']}"
    if POSTERIOR:
        counts = f"{WORK}/{wildcards.sample}/cell.counts"
        options += f" --posterior-threshold {config['posterior_threshold']!r} --cell-counts {shlex.quote(counts)}"
    return options


def sample_read1(wildcards):
    """The read-1 files of a sample's lanes, in order."""
    return [lane["read1"] for lane in config["samples"][wildcards.sample]["lanes"]]
