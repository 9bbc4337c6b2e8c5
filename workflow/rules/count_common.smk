# Functions of the count step: each sample's count settings, the genomes and
# STAR indexes, and the memory the STAR jobs ask for.

import errno
import json
import math

from snakemake.exceptions import WorkflowError

COUNT_DEFAULTS = {
    "bin_sizes": [50],
    "features": "Gene",
    "umi_dedup": "1MM_CR",
    "strand": "Forward",
    "star_threads": 4,
    "star_mem_mb": None,
    "index_mem_mb": None,
    "sjdb_overhang": 100,
    "keep_bam": False,
    "star": "STAR",
    "tiles": 1,
    "genome_load": "NoSharedMemory",
}
GENOME_KEYS = ("genome_fasta", "gtf", "star_index")


def count_settings_of(sample):
    """The count settings of a sample (the top-level count, the sample's own
    keys over it, the defaults under both), or None when it is not counted."""
    top, own = config.get("count"), config["samples"][sample].get("count")
    if own is False or (top is None and own is None):
        return None
    settings = dict(COUNT_DEFAULTS)
    settings.update(top or {})
    if own:
        if any(key in own for key in GENOME_KEYS):
            for key in GENOME_KEYS:
                settings.pop(key, None)
        settings.update(own)
    genome = "genome_fasta" in settings or "gtf" in settings
    if genome == ("star_index" in settings) or (genome and not ("genome_fasta" in settings and "gtf" in settings)):
        raise WorkflowError(f"the count step of sample {sample} needs genome_fasta with gtf, or star_index")
    return settings


COUNT = {sample: count_settings_of(sample) for sample in SAMPLES}
COUNTED = [sample for sample in SAMPLES if COUNT[sample]]
# Counted samples split into tiles (count_tiles.smk), and those counted whole.
# (`tiles: auto` is chosen in tiles_auto.smk, which sets these lists again.)
TILED = [sample for sample in COUNTED if COUNT[sample]["tiles"] != "auto" and COUNT[sample]["tiles"] > 1]
WHOLE = [sample for sample in COUNTED if COUNT[sample]["tiles"] == 1]
UNCOUNTED = [sample for sample in SAMPLES if not COUNT[sample]]
if COUNTED and not (1 <= config["barcode"]["length"] <= 16 and config["tag"]["length"] > 0):
    raise WorkflowError("the count step needs a barcode of 1 to 16 bases (the BAM's CB) and a tag of a fixed, "
                        "positive length (STARsolo's --soloCBlen and --soloUMIlen)")


def genome_name(fasta):
    """The index directory's name for a genome FASTA: its file name without
    the FASTA ending."""
    base = os.path.basename(fasta)
    for ending in (".fasta", ".fa", ".fna"):
        if base.endswith(ending):
            base = base[: -len(ending)]
            break
    return re.sub(r"[^A-Za-z0-9._-]", "_", base) or "genome"


# The genomes whose STAR index the workflow builds (name -> settings), one per
# genome, annotation and overhang however many samples use it; and the index
# directory of each counted sample.
GENOMES, STAR_INDEX = {}, {}
for _sample in COUNTED:
    _settings = COUNT[_sample]
    if "star_index" in _settings:
        STAR_INDEX[_sample] = os.path.normpath(_settings["star_index"])
        continue
    _key = (_settings["genome_fasta"], _settings["gtf"], _settings["sjdb_overhang"])
    _name = next((name for name, genome in GENOMES.items() if genome["key"] == _key), None)
    if _name is None:
        _name, _number = genome_name(_settings["genome_fasta"]), 1
        while f"{_name}-{_number}" in GENOMES or (_number == 1 and _name in GENOMES):
            _number += 1
        _name = _name if _number == 1 else f"{_name}-{_number}"
        GENOMES[_name] = dict(key=_key, fasta=_key[0], gtf=_key[1], sjdb_overhang=_key[2],
                              threads=_settings["star_threads"], mem_mb=_settings["index_mem_mb"],
                              star=_settings["star"])
    STAR_INDEX[_sample] = f"{OUTDIR}/star_index/{_name}"


def fasta_bases(path):
    """About the bases of a genome FASTA: its size in bytes (0 when it is
    not there yet, as in a dry run elsewhere)."""
    return os.path.getsize(path) if os.path.exists(path) else 0


def sa_index_bases(bases):
    """STAR's --genomeSAindexNbases for a genome of this length: 14, less
    for small genomes (log2(length) / 2 - 1), as STAR's manual asks."""
    return max(4, min(14, int(math.log2(max(bases, 2)) / 2 - 1)))


def index_mem_mb(genome):
    """Memory of the index job in MB: about 11 bytes per base and the
    suffix-array index (6 bytes per 4^N entries) plus 1 GB; 36 GB for a
    human genome, which STAR's manual gives as 32 GB or more."""
    if genome["mem_mb"] is not None:
        return genome["mem_mb"]
    bases = fasta_bases(genome["fasta"])
    return math.ceil((bases * 11 + 6 * 4 ** sa_index_bases(bases)) / 1e6) + 1000


def star_index_bytes(settings):
    """The bytes of a sample's STAR index: an existing index's files, or
    about 9 bytes per base and the suffix-array index of one to be built."""
    if "star_index" in settings:
        directory = settings["star_index"]
        return sum(entry.stat().st_size for entry in os.scandir(directory)
                   if entry.is_file()) if os.path.isdir(directory) else 0
    bases = fasta_bases(settings["genome_fasta"])
    return bases * 9 + 6 * 4 ** sa_index_bases(bases)


def starsolo_mem_mb(sample):
    """Memory of an untiled sample's STARsolo job in MB before its merge
    has run (a dry run, the SLURM node check): the index loaded plus 1.5 GB,
    and the sorting buffer when the alignments are kept; when the job is
    about to run, sample_star_mem_mb adds its reads and cells."""
    settings = COUNT[sample]
    if settings["star_mem_mb"] is not None:
        return settings["star_mem_mb"]
    return math.ceil(star_index_bytes(settings) / 1e6) + 1500 + (sort_mem_mb() if settings["keep_bam"] else 0)


# A STARsolo job's memory per read and per cell (bytes): measured on the
# count-scale benchmark, about 86 bytes per read and cell together over a
# base of 400 MB; asked with half again as much.
STAR_BYTES_PER_READ = 48
STAR_BYTES_PER_CELL = 48
STAR_BASE_MB = 1000


def star_need_mb(settings, reads, cells):
    """A STARsolo job's memory in MB for `reads` and `cells`: the genome
    index, STAR's buffers, the reads' and cells' terms, the sorting buffer
    when the alignments are kept."""
    return (math.ceil((star_index_bytes(settings) + STAR_BYTES_PER_READ * reads + STAR_BYTES_PER_CELL * cells) / 1e6)
            + STAR_BASE_MB + (sort_mem_mb() if settings["keep_bam"] else 0))


def sample_star_mem_mb(sample, input):
    """Memory of an untiled sample's STARsolo job in MB from its merged
    statistics (its hits are the BAM's reads, its cells hit the whitelist),
    as a tile's from its size file."""
    settings = COUNT[sample]
    if settings["star_mem_mb"] is not None:
        return settings["star_mem_mb"]
    # Before the merge has written them (a dry run), FileNotFoundError
    # leaves the figure to be computed when the job is about to run.
    with open(input.stats) as stats_file:
        try:
            stats = json.load(stats_file)
            reads, cells = int(stats["total_hits"]), int(stats["cells_hit"])
        except (ValueError, KeyError, TypeError):
            return starsolo_mem_mb(sample)
    return max(starsolo_mem_mb(sample), star_need_mb(settings, reads, cells))


def sort_mem_mb():
    """STAR's buffer for sorting kept alignments (--limitBAMsortRAM), in MB."""
    return 4000


def genome_of_index(wildcards):
    return GENOMES[wildcards.genome]


def count_targets():
    """The results of the counted samples."""
    targets = []
    for sample in COUNTED:
        targets += [f"{OUTDIR}/{sample}.{kind}" for kind in ("barcodes.tsv.gz", "stats.json", "report.txt")]
        if sample in WHOLE:
            targets += [f"{OUTDIR}/{sample}.bam", f"{OUTDIR}/{sample}.star"]
        for size in COUNT[sample]["bin_sizes"]:
            targets += [f"{OUTDIR}/{sample}.bin{size}", f"{OUTDIR}/{sample}.bin{size}.h5ad",
                        f"{OUTDIR}/{sample}.bin{size}.png"]
    return targets


def one_of(names):
    """A wildcard pattern matching exactly these names (none: nothing)."""
    return "|".join(map(re.escape, names)) if names else "(?!)"


def mtx_size(path):
    """The columns and entries a MatrixMarket file's size line gives."""
    with open(path) as mtx:
        for line in mtx:
            if not line.startswith("%"):
                _, columns, entries = map(int, line.split()[:3])
                return columns, entries
    return 0, 0


def spatial_mem_mb(star_dirs):
    """Memory of a spatial job in MB: Python with its libraries (600 MB),
    170 bytes per cell and per entry of the largest STARsolo matrix it
    parses at once (the list of cells hit, the barcodes and the parsed
    entries; measured on the count-scale set: 3.7 GB for 10^7 cells with
    one entry each), and 200 bytes per cell of all of them for the table of
    the bins (at most one per cell: name, place, counts, place on the
    section); the bins' matrix is written part by part from disk, never
    held whole."""
    largest, cells = 0, 0
    for star in star_dirs:
        if not os.path.isdir(star):
            # Not there yet (a dry run): computed when the job is about to run.
            raise FileNotFoundError(errno.ENOENT, "no STARsolo folder yet", star)
        for root, _, files in os.walk(os.path.join(star, "Solo.out")):
            if "matrix.mtx" in files and os.path.basename(root) == "raw":
                columns, count = mtx_size(os.path.join(root, "matrix.mtx"))
                largest = max(largest, columns + count)
                cells += columns
    # (tiles_auto.smk's SPATIAL_BYTES_PER_PARSED and SPATIAL_BYTES_PER_BIN are these slopes.)
    return 600 + math.ceil((170 * largest + 200 * cells) / 1e6)


def section_mem_mb(sample):
    """Memory in MB that reading a sample's image and mask adds to its
    spatial job (tessel_workflow.section_image.reading_bytes: what is
    decoded at once, a PNG whole, a TIFF a tile or strip; the block sums)."""
    import sys

    sys.path.insert(0, os.path.join(workflow.basedir, "scripts"))
    sys.dont_write_bytecode = True
    from tessel_workflow import section_image

    settings = section_settings(sample)
    needed = 0
    if settings["image"]:
        needed += section_image.reading_bytes(settings["image"]["file"], section_image.HIRES_SIDE) or 0
    if settings["tissue"] and settings["tissue"].get("mask"):
        needed += section_image.reading_bytes(settings["tissue"]["mask"], section_image.MASK_SIDE) or 0
    return math.ceil(needed / 1e6)


# The tiles of a tiled sample (count_tiles.smk); an untiled sample is one tile.


def tile_ids(sample):
    return [str(tile) for tile in range(1, COUNT[sample]["tiles"] + 1)]


def sample_tiles(sample):
    """The STARsolo folders and lists of cells hit of a sample's tiles, in x
    order: the sample's own, or its tiles' (<sample>.tiles/tile<t>.*)."""
    if sample in WHOLE:
        return [(f"{OUTDIR}/{sample}.star", f"{OUTDIR}/{sample}.barcodes.tsv.gz")]
    return [(f"{OUTDIR}/{sample}.tiles/tile{tile}.star", f"{OUTDIR}/{sample}.tiles/tile{tile}.barcodes.tsv.gz")
            for tile in tile_ids(sample)]


def tile_number(wildcards):
    """The tile of a STARsolo job ("" for a sample's own)."""
    return wildcards.tile.rpartition("tile")[2] if wildcards.tile else ""


def starsolo_inputs(wildcards):
    """A STARsolo job's BAM, list of cells hit (its whitelist) and STAR
    index; a tile's size file, or a sample's merged statistics, as well,
    which its memory is estimated from."""
    stem = f"{OUTDIR}/{wildcards.sample}{wildcards.tile}"
    inputs = dict(bam=f"{stem}.bam", barcodes=f"{stem}.barcodes.tsv.gz", index=STAR_INDEX[wildcards.sample])
    if wildcards.tile:
        inputs["tile_size"] = f"{stem}.size.json"
    else:
        inputs["stats"] = f"{stem}.stats.json"
    return inputs


def starsolo_job_mem_mb(wildcards, input):
    """Memory of a STARsolo job in MB: a sample's (sample_star_mem_mb) or a tile's (tile_star_mem_mb)."""
    return tile_star_mem_mb(wildcards, input) if wildcards.tile else sample_star_mem_mb(wildcards.sample, input)


def tile_star_mem_mb(wildcards, input):
    """Memory of a tile's STARsolo job in MB (star_need_mb) from the
    reads and cells of its size file when the job is about to run;
    star_mem_mb, when set, instead."""
    settings = COUNT[wildcards.sample]
    if settings["star_mem_mb"] is not None:
        return settings["star_mem_mb"]
    # Before the merge has written the file (a dry run), FileNotFoundError
    # leaves the figure to be computed when the job is about to run.
    with open(input.tile_size) as size:
        tile = json.load(size)
    return star_need_mb(settings, tile["reads"], tile["cells"])


def section_settings(sample):
    """A sample's image (file, affine or points) and tissue settings, as the
    spatial rule's script takes them."""
    own = config["samples"][sample]
    return {"image": own.get("image"), "tissue": own.get("tissue")}


def section_files(wildcards):
    """The image and mask files of a sample's section: inputs of its spatial jobs."""
    settings = section_settings(wildcards.sample)
    files = {}
    if settings["image"]:
        files["image"] = settings["image"]["file"]
    if settings["tissue"] and settings["tissue"].get("mask"):
        files["mask"] = settings["tissue"]["mask"]
    return files


def genome_label(sample):
    """The genome's name in the 10x HDF5 matrices: the FASTA's, or the STAR index directory's."""
    settings = COUNT[sample]
    if "star_index" in settings:
        return os.path.basename(os.path.normpath(settings["star_index"]))
    return genome_name(settings["genome_fasta"])
