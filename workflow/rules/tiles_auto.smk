# `count: {tiles: auto}`: the tiles of a sample chosen from its reads, its
# chip and the largest node's memory, so that every tile's STARsolo job
# (count_common.smk's star_need_mb: the index, STAR's buffers, 48 bytes per
# read and per cell) and every spatial job (spatial_mem_mb) fits the node
# with a tenth to spare. The node: the
# configuration's node_mem_mb, else the largest of `sinfo` (slurm_nodes.smk),
# else this machine's memory. The reads: the lanes' sizes over the bytes per
# pair of their first megabyte; the cells: at most one per read and no more
# than the chip's. The choice is said on standard error, and the sample is
# then counted as with that number of tiles (1: whole), kept for the
# workflow's later readings (kept_auto_tiles).

import gzip
import sys

# The compressed bytes read from the start of a lane to tell its bytes per pair.
AUTO_SAMPLE_BYTES = 1 << 20
AUTO_SPARE = 0.9
# spatial_mem_mb's slopes (count_common.smk): bytes per cell and entry of
# the matrix a spatial job parses, per cell of the table of the bins.
SPATIAL_BYTES_PER_PARSED = 170
SPATIAL_BYTES_PER_BIN = 200


def lane_pairs(path):
    """About how many records the gzip FASTQ `path` holds: its size over the
    compressed bytes per record of its first megabyte."""
    size = os.path.getsize(path)
    with open(path, "rb") as raw:
        with gzip.GzipFile(fileobj=raw) as text:
            lines = 0
            try:
                while raw.tell() < AUTO_SAMPLE_BYTES:
                    block = text.read(1 << 16)
                    if not block:
                        return max(1, lines // 4)
                    lines += block.count(b"\n")
            except (OSError, EOFError):
                pass
            used = max(1, raw.tell())
    return max(1, int(lines / 4 * size / used))


def chip_cells():
    """The chip's cells (its matrix's extents), or None when they cannot be read here."""
    try:
        import h5py

        with h5py.File(config["matrix"], "r") as h5:
            shape = h5["bpMatrix_1"].shape
        return int(shape[0]) * int(shape[1]) * int(shape[2])
    except Exception:
        return None


def largest_node_mb():
    """(memory in MB, where it was found) of the node the jobs run on."""
    if config.get("node_mem_mb"):
        return int(config["node_mem_mb"]), "node_mem_mb"
    nodes = slurm_nodes()
    if nodes:
        node = max(nodes, key=lambda node: node[3])
        return int(node[3]), f"SLURM node {node[0]}"
    return int(os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES") / 1e6), "this machine"


def auto_tiles(sample):
    settings = COUNT[sample]
    pairs = sum(lane_pairs(lane["read1"]) for lane in config["samples"][sample]["lanes"])
    chip = chip_cells()
    cells = pairs if chip is None else min(pairs, chip)
    node, where = largest_node_mb()
    whole = star_need_mb(settings, pairs, cells)
    fixed = star_need_mb(settings, 0, 0)
    room = AUTO_SPARE * node - fixed
    if room <= 0:
        raise WorkflowError(f"tiles: auto for sample {sample}: a STARsolo job needs {fixed} MB before any read "
                            f"(the genome index and STAR's buffers), more than {AUTO_SPARE:.0%} of the {node} MB of "
                            f"{where}: give a larger node (node_mem_mb) or a smaller index")
    tiles = max(1, min(4096, math.ceil((whole - fixed) / room)))
    while tiles < 4096 and star_need_mb(settings, -(-pairs // tiles), -(-cells // tiles)) > AUTO_SPARE * node:
        tiles += 1  # the megabytes rounded up per tile
    # The spatial jobs too (spatial_mem_mb: a strip's matrix parsed, at most one entry per read, and the
    # table of all the bins, which tiles do not divide).
    spatial_room = AUTO_SPARE * node - 600 - SPATIAL_BYTES_PER_BIN * cells / 1e6
    spatial = ""
    if spatial_room > 0:
        tiles = max(tiles, min(4096, math.ceil(SPATIAL_BYTES_PER_PARSED * (pairs + cells) / 1e6 / spatial_room)))
    else:
        spatial = (f"; the spatial jobs' table of bins may need {600 + SPATIAL_BYTES_PER_BIN * cells // 1000000} MB "
                   "whatever the tiles, at bins of 1")
    print(f"tessel workflow: sample {sample}: tiles: auto chose {tiles} tile{'s' if tiles > 1 else ''} (about "
          f"{pairs} pairs and at most {cells} cells hit: {whole} MB for one STARsolo job, "
          f"{star_need_mb(settings, -(-pairs // tiles), -(-cells // tiles))} MB per tile; {node} MB on {where}"
          f"{spatial})",
          file=sys.stderr)
    return tiles


def kept_auto_tiles(sample):
    """The tiles auto_tiles chose, kept in scratch/tiles_auto/<sample>.json
    with what they were chosen from (the lanes' paths and sizes, the
    configured node_mem_mb): every later reading of the workflow (a job's on
    a SLURM node, where sinfo or the memory may tell another story, a rerun)
    counts the sample in the same tiles while those stay the same."""
    import json

    lanes = config["samples"][sample]["lanes"]
    basis = {"lanes": [[lane[key], os.path.getsize(lane[key])] for lane in lanes for key in ("read1", "read2")],
             "node_mem_mb": config.get("node_mem_mb")}
    path = f"{WORK}/tiles_auto/{sample}.json"
    try:
        with open(path) as kept:
            record = json.load(kept)
        if record.get("basis") == basis and isinstance(record.get("tiles"), int) and record["tiles"] >= 1:
            print(f"tessel workflow: sample {sample}: tiles: auto: {record['tiles']} as chosen before ({path})",
                  file=sys.stderr)
            return record["tiles"]
    except (OSError, ValueError, AttributeError):
        pass
    tiles = auto_tiles(sample)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    partial = f"{path}.{os.getpid()}"
    with open(partial, "w") as out:
        json.dump({"basis": basis, "tiles": tiles}, out)
        out.write("\n")
    os.replace(partial, path)
    return tiles


for _sample in COUNTED:
    if COUNT[_sample]["tiles"] == "auto":
        COUNT[_sample]["tiles"] = kept_auto_tiles(_sample)
TILED[:] = [sample for sample in COUNTED if COUNT[sample]["tiles"] > 1]
WHOLE[:] = [sample for sample in COUNTED if COUNT[sample]["tiles"] == 1]
