"""Joins STARsolo's raw matrix with Tessel's list of cells hit into a matrix of
genes by bins of the chip (the workflow's spatial rule; usable as a module).

A bin of size B holds the chip positions x in [bx, bx + B) and y in
[by, by + B), bx and by multiples of B (positions as the list gives them,
after the coordinate divisor); its column is the sum of its cells' columns
(UMIs collapsed per cell and gene by STARsolo). Every bin holding a cell hit
is a column, also one without UMIs, as STARsolo's raw matrix has a column
for every cell of its whitelist. Bins are named x<bx>_y<by> and ordered by
bx, then by. Written, each to a temporary name renamed when complete:

  <out>/            the 10x layout: matrix.mtx.gz (MatrixMarket coordinate
                    integer, genes x bins), features.tsv.gz (id, name, type,
                    as STARsolo gives them), barcodes.tsv.gz (the bin names),
                    positions.tsv.gz (bin, x, y, cells, UMIs: bx, by, the
                    cells hit in the bin and its UMIs)
  <out>.h5ad        AnnData: bins x genes (float32 counts, as scanpy's
                    read_10x_mtx gives them), obs x, y, cells, UMIs,
                    in_tissue, array_row, array_col, obsm["spatial"], var by gene symbol
                    (unique, as scanpy's readers make them) with gene_ids and
                    feature_types, uns["tessel"]
  <out>.png         UMIs per bin on the chip, log scale (a pixel per bin, or per
                    block of bins where the chip has more than 500 bins a side)

and, in <out>/, the layout Seurat's Load10X_Spatial and scanpy's read_visium
load (spatial_layout.py): raw_ and filtered_feature_bc_matrix (MTX folders
and .h5; filtered: the bins under the tissue) and spatial/; the .h5ad gets
uns["spatial"][<sample>] and obsm["spatial"] in the image's pixels.

The matrices are written part by part as the tiles' join gives them
(strip_writers.py), the parts kept on disk beside the outputs while they are
written: a job holds a tile's matrix and the bins' table, never the
sample's matrix.
"""

import os
import tempfile

import numpy as np
import pandas as pd
from tessel_report.atomic import write_by_name, write_folder

from . import spatial_layout, strip_writers, tenx_layout
from .cell_bins import SpatialError, read_cell_list  # noqa: F401 (its error, named here too)
from .tile_join import tile_bins

MAX_PIXELS = 500  # the picture's largest side in pixels of bins, about the axes' size on screen


def write_10x(out_dir, features, bins, parts, write_layout=None):
    def fill(work):
        tenx_layout.write_gzip_files(work, {"features.tsv.gz": tenx_layout.features_text(features),
                                            "barcodes.tsv.gz": "".join(name + "\n" for name in bins["bin"])})
        strip_writers.write_mtx(os.path.join(work, "matrix.mtx.gz"), parts)
        tenx_layout.write_gzip_files(work, {"positions.tsv.gz": bins.to_csv(sep="\t", index=False)})
        if write_layout is not None:
            write_layout(work)

    write_folder(out_dir, fill)


def var_of(features):
    """The genes as scanpy's 10x readers give them (var_names="gene_symbols",
    then var_names_make_unique): the symbols as the names, a repeated one
    made unique by anndata's rule (Ab, Ab-1, ...), the ids in gene_ids and
    the feature types in feature_types."""
    import anndata

    types = features[2].to_numpy() if features.shape[1] > 2 else "Gene Expression"
    names = anndata.utils.make_index_unique(pd.Index(features[1].astype(str).to_numpy()))
    return pd.DataFrame({"gene_ids": features[0].to_numpy(), "feature_types": types}, index=names)


def write_h5ad(path, features, bins, parts, uns, section=None):
    """The h5ad: anndata writes all but X, then X is appended part by part
    (strip_writers.append_x)."""
    import anndata

    obs = bins.set_index("bin")[["x", "y", "cells", "UMIs"]]
    obs.index.name = None
    adata = anndata.AnnData(obs=obs, var=var_of(features))
    adata.obsm["spatial"] = bins[["x", "y"]].to_numpy(np.float64)
    if section is not None:
        # As scanpy's read_visium: obsm["spatial"] in the image's full-resolution pixels (column, row).
        adata.uns["spatial"], adata.obsm["spatial"] = spatial_layout.anndata_spatial(
            section, uns.get("sample", "sample"), f"Tessel bins of {uns.get('bin_size')}")
        for name in ("in_tissue", "array_row", "array_col"):
            adata.obs[name] = section.positions[name].to_numpy()
    adata.uns["tessel"] = uns

    def write(name):
        adata.write_h5ad(name)
        strip_writers.append_x(name, parts)

    write_by_name(path, write, suffix=os.path.splitext(path)[1])


def write_png(path, bins, bin_size, extent, title):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    # One pixel per bin, or per block of block x block bins on a chip of more than MAX_PIXELS bins a
    # side (their UMIs summed), so that the picture of a large chip in small bins stays small.
    block = max(1, -(-max(extent[0], extent[1]) // (bin_size * MAX_PIXELS)))
    side = bin_size * block
    x_bins = max(1, -(-extent[0] // side))
    y_bins = max(1, -(-extent[1] // side))
    sums = np.zeros((y_bins, x_bins))
    np.add.at(sums, (bins["y"].to_numpy() // side, bins["x"].to_numpy() // side), bins["UMIs"].to_numpy(np.float64))
    image = np.full((y_bins, x_bins), np.nan)
    image[sums > 0] = np.log10(sums[sums > 0])
    top = max(1.0, np.ceil(np.nanmax(image, initial=0.0) * 10) / 10)
    colours = matplotlib.colormaps["viridis"].copy()
    colours.set_bad("#e0e0e0")
    figure, axes = plt.subplots(figsize=(7.5, 6.2), dpi=100)
    shown = axes.imshow(np.ma.masked_invalid(image), cmap=colours, vmin=0, vmax=top, interpolation="nearest",
                        extent=(0, x_bins * side, y_bins * side, 0))
    axes.set_xlim(0, extent[0])
    axes.set_ylim(extent[1], 0)
    axes.set_xlabel("x (chip positions)")
    axes.set_ylabel("y (chip positions)")
    drawn = f"{bin_size} x {bin_size} positions per bin" + (f", drawn {block} x {block} bins a pixel" if block > 1 else "")
    axes.set_title(f"{title}\n{drawn}; grey: no UMIs", fontsize=10)
    bar = figure.colorbar(shown, ax=axes)
    ticks = np.arange(0, np.floor(top) + 1)
    bar.set_ticks(ticks)
    bar.set_ticklabels([f"{int(10 ** t):,}" for t in ticks])
    bar.set_label("UMIs per bin (log scale)" if block == 1 else "UMIs per pixel (log scale)")
    figure.tight_layout()
    write_by_name(path, lambda name: figure.savefig(name, format="png", metadata={"Software": None}),
                  suffix=os.path.splitext(path)[1])
    plt.close(figure)


def chip_extent(matrix_path, divisor, list_paths):
    """The chip's x and y extent in written positions: from the matrix's
    extents (x runs along the first), else the largest positions of the
    cells in the lists of cells hit."""
    try:
        import h5py

        with h5py.File(matrix_path, "r") as h5:
            shape = h5["bpMatrix_1"].shape
        return ((shape[0] - 1) // divisor + 1, (shape[1] * shape[2] - 1) // divisor + 1)
    except Exception:
        x, y = 0, 0
        for path in list_paths:
            cells = read_cell_list(path)
            if len(cells):
                x, y = max(x, int(cells["x"].max()) + 1), max(y, int(cells["y"].max()) + 1)
        return (x or 1, y or 1)


def spatial_matrix(star_dir, feature, list_path, bin_size, out_dir, h5ad_path, png_path, matrix_path, divisor,
                   uns, section=None, genome="", tiles=None):
    """The outputs of one sample in bins of bin_size, from its STARsolo
    folder and list of cells hit, or from its tiles' (tiles: [(STARsolo
    folder, list of cells hit), ...] in x order; star_dir and list_path then
    unused), joined as tile_join does (an untiled sample is one tile)."""
    if tiles is None:
        tiles = [(star_dir, list_path)]
    where = os.path.dirname(os.path.abspath(out_dir))
    with tempfile.TemporaryDirectory(dir=where, prefix="." + os.path.basename(out_dir) + ".parts.") as spool:
        features, bins, parts = spool_parts(tile_bins(tiles, feature, bin_size), spool)
        extent = chip_extent(matrix_path, divisor, [cells for _, cells in tiles])
        # The bins on the section (image, registration, tissue) and the 10x layout of them.
        placed = spatial_layout.section_of(bins, bin_size, extent, section,
                                           f"the image of sample {uns.get('sample', '')}")
        description = f"Tessel bins of {bin_size} ({feature})"
        write_h5ad(h5ad_path, features, bins, parts, dict(uns, bin_size=bin_size, feature=feature), placed)
        write_png(png_path, bins, bin_size, extent, f"{uns.get('sample', '')}: UMIs per bin ({feature})")
        write_10x(out_dir, features, bins, parts, lambda work: spatial_layout.write_layout(
            work, features, bins, parts, placed, genome, description, uns.get("sample", "sample"), spool))
    return bins, Written(parts.shape, int(parts.bin_entries().sum())), placed


class Written:
    """The shape and entries of the matrix written."""

    def __init__(self, shape, nnz):
        self.shape, self.nnz = shape, nnz


def spool_parts(parts, folder):
    """The features, the bins' table and the matrix's Parts (in `folder`)
    of the (features, bins, matrix) parts of tile_join.tile_bins."""
    features, tables, spooled = None, [], strip_writers.Parts(folder)
    for features, bins, matrix in parts:
        tables.append(bins)
        spooled.add(matrix.astype(np.int64))
    bins = tables[0] if len(tables) == 1 else pd.concat(tables, ignore_index=True)
    return features, bins, spooled
