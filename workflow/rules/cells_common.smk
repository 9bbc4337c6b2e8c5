# Functions of the cells step (cells.smk): the samples with cells, their
# settings and files, and the memory of a cells job.


def cells_settings(sample):
    """A counted sample's cells settings (its `cells:`), or None."""
    return config["samples"][sample].get("cells")


CELLED = [sample for sample in COUNTED if cells_settings(sample)]
for _sample in SAMPLES:
    if cells_settings(_sample) and _sample not in COUNTED:
        raise WorkflowError(f"sample {_sample} has cells: but no count step; cells are counted from the count "
                            "step's STARsolo matrix, so give it a count (genome_fasta and gtf, or star_index)")


def cells_targets():
    return [f"{OUTDIR}/{sample}.{kind}" for sample in CELLED for kind in ("cells", "cells.h5ad")]


def cells_files(wildcards):
    """The section's files and the label image or polygons of a sample's cells job."""
    files = section_files(wildcards)
    settings = cells_settings(wildcards.sample)
    for key in ("labels", "polygons"):
        if settings.get(key):
            files[key] = settings[key]
    return files


def cells_mem_mb(wildcards, input):
    """Memory of a cells job in MB: that of the spatial job of the same
    STARsolo folders and 400 MB more (scikit-image's modules: a small
    sample's job peaks at 0.62 GB), 48 bytes per chip position for the grids of the cells
    (before and after growing, their outlines' and figures' work) and, for
    a label image other than a TIFF (which is read segment by segment), 8
    bytes per pixel of it, decoded whole."""
    import h5py

    try:
        with h5py.File(input.matrix, "r") as h5:
            shape = h5["bpMatrix_1"].shape
        positions = shape[0] * shape[1] * shape[2] / max(1, config["coord_divisor"]) ** 2
    except (OSError, KeyError, ValueError):
        positions = 10**8  # a matrix whose shape cannot be read here: room for a large chip's grid
    pixels = 0
    if "labels" in input.keys():
        with open(input.labels, "rb") as handle:
            tiff = handle.read(2) in (b"II", b"MM")
        if not tiff:
            from PIL import Image

            try:
                with Image.open(input.labels) as image:
                    pixels = image.size[0] * image.size[1]
            except OSError:
                pass  # the job says what is wrong with the file
    return spatial_mem_mb(input.stars) + 400 + math.ceil((48 * positions + 8 * pixels) / 1e6)
