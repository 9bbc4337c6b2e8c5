"""The cells of a STARsolo run summed into bins of the chip: the list of cells
hit (tessel demux --barcodes) and STARsolo's raw matrix read and checked, and
the genes x bins matrix of their cells (spatial_matrix.py writes it; tile_join.py
joins the tiles' of a tiled sample)."""

import os

import numpy as np
import pandas as pd
import scipy.sparse

from .errors import StepError

LIST_HEADER = ["barcode", "x", "y", "reads"]


class SpatialError(StepError):
    """Inputs that cannot be joined; the message names the file."""


def read_cell_list(path):
    try:
        cells = pd.read_csv(path, sep="\t", dtype={"barcode": str}, compression="gzip")
    except (OSError, ValueError, EOFError) as error:
        raise SpatialError(f"cannot read the list of cells hit '{path}': {error}")
    if list(cells.columns) != LIST_HEADER:
        raise SpatialError(f"the list of cells hit '{path}' does not begin with '{chr(9).join(LIST_HEADER)}'")
    if cells["barcode"].duplicated().any():
        raise SpatialError(f"the list of cells hit '{path}' names barcode "
                           f"{cells['barcode'][cells['barcode'].duplicated()].iloc[0]} twice")
    return cells


def read_star_raw(raw):
    """STARsolo's raw matrix: features (id, name, type), barcodes, and the
    entries as arrays of 0-based gene and barcode indices and counts."""
    paths = {name: os.path.join(raw, name) for name in ("features.tsv", "barcodes.tsv", "matrix.mtx")}
    for path in paths.values():
        if not os.path.exists(path):
            raise SpatialError(f"STARsolo's raw matrix lacks '{path}'")
    features = pd.read_csv(paths["features.tsv"], sep="\t", header=None, dtype=str, keep_default_na=False)
    barcodes = pd.read_csv(paths["barcodes.tsv"], sep="\t", header=None, dtype=str)[0].to_numpy()
    with open(paths["matrix.mtx"]) as mtx:
        banner = mtx.readline()
        if not banner.startswith("%%MatrixMarket matrix coordinate integer"):
            raise SpatialError(f"'{paths['matrix.mtx']}' is not a MatrixMarket coordinate integer matrix")
        line = mtx.readline()
        while line.startswith("%"):
            line = mtx.readline()
        rows, columns, entries = map(int, line.split())
        table = pd.read_csv(mtx, sep=" ", header=None, usecols=[0, 1, 2], dtype=np.int64).to_numpy() \
            if entries else np.zeros((0, 3), dtype=np.int64)
    if rows != len(features) or columns != len(barcodes) or len(table) != entries or (entries and (
            table[:, 0].min() < 1 or table[:, 0].max() > rows or table[:, 1].min() < 1 or table[:, 1].max() > columns)):
        raise SpatialError(f"'{paths['matrix.mtx']}' does not match its features and barcodes")
    return features, barcodes, table[:, 0] - 1, table[:, 1] - 1, table[:, 2]


def tile_counts(tiles, feature, error):
    """Yields (STARsolo folder, list of cells hit's path, features, cells hit,
    barcodes, gene_index, barcode_index, counts) of each tile [(STARsolo
    folder, list of cells hit), ...] that holds cells, in order (an untiled
    sample is one tile); raises `error` when a tile counts other genes than
    the tile before it."""
    features, previous = None, None
    for star_dir, list_path in tiles:
        if os.path.exists(os.path.join(star_dir, "NO_CELLS")):
            continue
        cells = read_cell_list(list_path)
        tile_features, barcodes, gene_index, barcode_index, counts = read_star_raw(
            os.path.join(star_dir, "Solo.out", feature, "raw"))
        if features is None:
            features = tile_features
        elif not features.equals(tile_features):
            raise error(f"the tile '{star_dir}' counts other genes than the tile '{previous}'")
        previous = star_dir
        yield star_dir, list_path, features, cells, barcodes, gene_index, barcode_index, counts


def rows_of_barcodes(cells, star_barcodes):
    """The row in the list of cells hit of each of STARsolo's barcodes
    (int64), which must be the list's barcodes, each once."""
    position = pd.Series(np.arange(len(cells)), index=cells["barcode"].to_numpy())
    row_of_barcode = position.reindex(star_barcodes).to_numpy()
    if np.isnan(row_of_barcode).any():
        missing = star_barcodes[np.isnan(row_of_barcode)][0]
        raise SpatialError(f"STARsolo counted barcode {missing}, which the list of cells hit lacks")
    if len(star_barcodes) != len(cells):
        raise SpatialError(f"STARsolo's matrix has {len(star_barcodes)} barcodes, the list of cells hit "
                           f"{len(cells)}")
    return row_of_barcode.astype(np.int64)


def bin_cells(cells, star_barcodes, gene_index, barcode_index, counts, genes, bin_size):
    """The bins (a DataFrame of bin, x, y, cells, UMIs) and the genes x bins
    matrix (CSC, int64)."""
    row_of_barcode = rows_of_barcodes(cells, star_barcodes)
    bx = (cells["x"].to_numpy(np.int64) // bin_size) * bin_size
    by = (cells["y"].to_numpy(np.int64) // bin_size) * bin_size
    keys = pd.DataFrame({"x": bx, "y": by})
    bins = keys.drop_duplicates().sort_values(["x", "y"]).reset_index(drop=True)
    bins["column"] = np.arange(len(bins))
    column_of_cell = keys.merge(bins, on=["x", "y"], how="left")["column"].to_numpy()
    column_of_barcode = column_of_cell[row_of_barcode]
    matrix = scipy.sparse.coo_matrix((counts, (gene_index, column_of_barcode[barcode_index])),
                                     shape=(genes, len(bins)), dtype=np.int64).tocsc()
    matrix.sum_duplicates()
    matrix.sort_indices()
    matrix.eliminate_zeros()
    bins["cells"] = np.bincount(column_of_cell, minlength=len(bins))
    bins["UMIs"] = np.asarray(matrix.sum(axis=0)).ravel()
    bins.insert(0, "bin", [f"x{x}_y{y}" for x, y in zip(bins["x"], bins["y"])])
    return bins.drop(columns="column"), matrix
