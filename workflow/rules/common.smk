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


def chip_bin_size():
    """The side of the chip counts' bins: chip_bin_size, or for "auto" (the
    default) about 100 bins along the chip's longer side (its x extent the
    matrix's first dimension, y the product of the others), so that the
    report's picture of the chip has tens to a hundred bins a side whatever
    the chip; 50 when the matrix cannot be read here."""
    size = config["chip_bin_size"]
    if size != "auto":
        return int(size)
    try:
        import h5py

        with h5py.File(config["matrix"], "r") as matrix:
            shape = matrix["bpMatrix_1"].shape
        rest = 1
        for extent in shape[1:]:
            rest *= int(extent)
        longer = max(int(shape[0]), rest)
        return max(1, -(-longer // 100))
    except Exception:
        return 50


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


def chunk_folders(wildcards):
    """The demux jobs' folders of a sample, lane after lane, chunk after chunk."""
    lanes = config["samples"][wildcards.sample]["lanes"]
    return [
        f"{WORK}/{wildcards.sample}/lane{lane}/chunk{chunk}"
        for lane in map(str, range(1, len(lanes) + 1))
        for chunk in chunk_ids(wildcards.sample, lane)
    ]


def chunk_layout(sample):
    """The files of a demux job's folder by kind: its records (FASTQ, or BAM
    for a counted sample), the list of cells hit (counted), the statistics
    and the chip counts; a tiled sample's records and lists one per tile
    ({tile}, as tessel demux --tiles names them)."""
    layout = {"stats": "stats.json", "chip_counts": "chip_counts.tsv.gz"}
    if not COUNT[sample]:
        layout["records"] = "reads.fastq.gz"
    elif sample in WHOLE:
        layout.update(records="reads.bam", barcodes="barcodes.tsv.gz")
    else:
        layout.update(records="tile{tile}.bam", barcodes="tile{tile}.barcodes.tsv.gz")
    return layout


def chunk_files(kind):
    """A params function: the files of this kind in the sample's demux folders, in order."""
    return lambda wildcards, input: [os.path.join(folder, chunk_layout(wildcards.sample)[kind])
                                     for folder in input.chunks]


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


def demux_outputs(wildcards, output):
    """The demux job's output options, all into its folder: the records (a
    counted sample's as BAM, with the list of cells hit and the lane's read
    group; a tiled sample's one BAM and one list per tile), the statistics
    and the chip counts."""
    sample = wildcards.sample
    path = {kind: shlex.quote(os.path.join(output.folder, name)) for kind, name in chunk_layout(sample).items()}
    options = ""
    if COUNT[sample]:
        options += " --format bam"
        if sample in TILED:
            options += f" --tiles {COUNT[sample]['tiles']}"
    options += f" --out {path['records']}"
    if COUNT[sample]:
        options += f" --barcodes {path['barcodes']}"
    options += f" --stats {path['stats']} --chip-counts {path['chip_counts']}"
    return options


def read_group_options(wildcards):
    """A counted sample's read group: one per lane, its chunks' records in it
    (the merge keeps every lane's)."""
    if not COUNT[wildcards.sample]:
        return ""
    group, field = f"{wildcards.sample}.L{wildcards.lane}", f"SM:{wildcards.sample}"
    return f" --read-group {shlex.quote(group)} --rg-tag {shlex.quote(field)}"


def sample_read1(wildcards):
    """The read-1 files of a sample's lanes, in order."""
    return [lane["read1"] for lane in config["samples"][wildcards.sample]["lanes"]]
