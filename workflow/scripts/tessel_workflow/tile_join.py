"""Joins the STARsolo matrices of a tiled sample's tiles into the bins of
the chip, strip after strip, as cell_bins.bin_cells makes them of an
untiled sample: the same bins in the same order with the same counts.

The tiles are strips of the chip along x, in x order (tessel demux
--tiles). A bin lies in one strip, or is cut by a strip's edge: then only
the last column of bins of a strip (those at its largest bin x) can go on
into the next strip, so those bins are carried over and summed, cell counts
and UMIs exactly (integers), with the next strip's bins at the same place.
Memory holds one tile's STARsolo matrix and the carried column: the parts
go to the writers as they come (strip_writers.py), never a sample's matrix
whole (join_tiles, which joins them, is for tests and small samples). A tile whose
STARsolo folder holds NO_CELLS (no cell hit in the strip) is skipped.
"""


import numpy as np
import pandas as pd
import scipy.sparse

from .cell_bins import SpatialError, bin_cells, tile_counts


def sum_bins(first, second):
    """The bins of two parts (bins, genes x bins matrix), those at the same
    x and y summed, ordered by x, then y."""
    bins = pd.concat([first[0], second[0]], ignore_index=True)
    keys = bins[["x", "y"]].drop_duplicates().sort_values(["x", "y"]).reset_index(drop=True)
    keys["column"] = np.arange(len(keys))
    column = bins[["x", "y"]].merge(keys, on=["x", "y"], how="left")["column"].to_numpy()
    join = scipy.sparse.csc_matrix((np.ones(len(bins), dtype=np.int64), (np.arange(len(bins)), column)),
                                   shape=(len(bins), len(keys)))
    matrix = (scipy.sparse.hstack([first[1], second[1]], format="csc") @ join).tocsc()
    matrix.sum_duplicates()
    matrix.sort_indices()
    matrix.eliminate_zeros()
    summed = keys.drop(columns="column")
    summed["cells"] = np.bincount(column, weights=bins["cells"].to_numpy(), minlength=len(keys)).astype(np.int64)
    summed["UMIs"] = np.asarray(matrix.sum(axis=0)).ravel().astype(np.int64)
    summed.insert(0, "bin", [f"x{x}_y{y}" for x, y in zip(summed["x"], summed["y"])])
    return summed, matrix


def tile_bins(tiles, feature, bin_size):
    """Yields (features, bins, matrix) parts of complete bins, in the order
    of the bins, from the tiles [(STARsolo folder, list of cells hit), ...]:
    a tile's bins once the next tile's are known (its last column summed
    with theirs), the last tile's whole."""
    pending, previous = None, None
    for star_dir, list_path, features, cells, barcodes, gene_index, barcode_index, counts in tile_counts(
            tiles, feature, SpatialError):
        part = bin_cells(cells, barcodes, gene_index, barcode_index, counts, len(features), bin_size)
        del cells, barcodes, gene_index, barcode_index, counts
        if len(part[0]) == 0:
            continue
        if pending is not None:
            bins, matrix = pending
            last = (bins["x"] == bins["x"].iloc[-1]).to_numpy()
            if part[0]["x"].iloc[0] < bins["x"].iloc[-1]:
                raise SpatialError(f"the list of cells hit '{list_path}' has cells left of those of the tile "
                                   f"'{previous}': the tiles are not strips of the chip in x order")
            if (~last).any():
                yield features, bins[~last].reset_index(drop=True), matrix[:, np.flatnonzero(~last)]
            part = sum_bins((bins[last].reset_index(drop=True), matrix[:, np.flatnonzero(last)]), part)
        pending = part
        previous = star_dir
    if pending is None:
        raise SpatialError("no tile holds a cell hit: no read was placed on the chip")
    yield features, pending[0], pending[1]


def join_tiles(tiles, feature, bin_size):
    """The features, bins and genes x bins matrix (CSC, int64) of the tiles
    joined, as bin_cells gives them for the untiled sample."""
    features, bins, matrices = None, [], []
    for features, part_bins, part_matrix in tile_bins(tiles, feature, bin_size):
        bins.append(part_bins)
        matrices.append(part_matrix)
    if len(matrices) == 1:  # one tile: its bins as they are
        return features, bins[0], matrices[0]
    matrix = scipy.sparse.hstack(matrices, format="csc").astype(np.int64)
    matrix.sort_indices()
    return features, pd.concat(bins, ignore_index=True), matrix
