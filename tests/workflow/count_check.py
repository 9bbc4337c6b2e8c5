"""Checks of the count step's results against the simulation's truth, read by
the tools users read them with (gzip, scipy's MatrixMarket reader, pandas,
anndata); used by count_tests.sh.

    python3 count_check.py matrices RESULTS SAMPLE DATA TRUTH_COLUMN BIN [BIN...]
    python3 count_check.py r-object BIN_DIR R_TRIPLETS R_COLUMNS

`matrices`: for every bin size, the genes x bins matrix equals the truth
(the simulation's UMIs per cell and gene, column TRUTH_COLUMN of truth.tsv.gz,
summed per bin); positions.tsv.gz has every bin holding a cell hit, with its
cells and UMIs; the bins of the smallest size summed into those of each
larger one give its matrix; the .h5ad (anndata) holds the MTX's numbers, names
and positions; the PNG reads as a picture (matplotlib). `r-object`: the triplets (gene, bin, count) and columns (bin,
x, y, cells, UMIs) that SpatialCounts gave, written by R, equal the MTX's.
Prints one line per problem; exits 1 if there is any.
"""

import gzip
import sys

import numpy as np
import pandas as pd
import scipy.io
import scipy.sparse

problems = []


def check(condition, message):
    if not condition:
        problems.append(message)
    return condition


def read_bins(directory):
    """(genes x bins CSC, gene ids, bin names, positions) of a 10x directory, by its readers."""
    with gzip.open(f"{directory}/matrix.mtx.gz") as mtx:
        matrix = scipy.sparse.csc_matrix(scipy.io.mmread(mtx)).astype(np.int64)
    genes = pd.read_csv(f"{directory}/features.tsv.gz", sep="\t", header=None, dtype=str)
    bins = pd.read_csv(f"{directory}/barcodes.tsv.gz", sep="\t", header=None, dtype=str)[0].tolist()
    positions = pd.read_csv(f"{directory}/positions.tsv.gz", sep="\t", dtype={"bin": str})
    return matrix, genes[0].tolist(), bins, positions


def entries(matrix, genes, bins):
    coo = matrix.tocoo()
    return {(genes[i], bins[j]): int(v) for i, j, v in zip(coo.row, coo.col, coo.data) if v}


def bin_name(x, y, size):
    return f"x{x // size * size}_y{y // size * size}"


def check_matrices(results, sample, data, column, sizes):
    truth = pd.read_csv(f"{data}/truth.tsv.gz", sep="\t")
    cells = pd.read_csv(f"{data}/barcodes.tsv.gz", sep="\t", dtype={"barcode": str})
    with gzip.open(f"{results}/{sample}.barcodes.tsv.gz", "rt") as got, \
            gzip.open(f"{data}/barcodes.tsv.gz", "rt") as expected:
        check(got.read() == expected.read(), "the list of cells hit differs from the simulation's")
    read = {}
    for size in sizes:
        directory = f"{results}/{sample}.bin{size}"
        matrix, genes, bins, positions = read_bins(directory)
        read[size] = (matrix, genes, bins)
        expected = {}
        for x, y, gene, count in zip(truth["x"], truth["y"], truth["gene_id"], truth[column]):
            if count:
                key = (gene, bin_name(x, y, size))
                expected[key] = expected.get(key, 0) + int(count)
        got = entries(matrix, genes, bins)
        if not check(got == expected, f"bins of {size}: the counts differ from the truth ({column})"):
            wrong = sorted(set(got.items()) ^ set(expected.items()))[:6]
            problems.append(f"    first differences (entry, count): {wrong}")
        check(sum(got.values()) == truth[column].sum(), f"bins of {size}: {sum(got.values())} UMIs, "
              f"the truth {truth[column].sum()}")
        cell_bins = pd.Series([bin_name(x, y, size) for x, y in zip(cells["x"], cells["y"])]).value_counts()
        check(list(positions.columns) == ["bin", "x", "y", "cells", "UMIs"], f"bins of {size}: positions header")
        check(positions["bin"].tolist() == bins, f"bins of {size}: positions and barcodes name other bins")
        check(set(bins) == set(cell_bins.index), f"bins of {size}: the bins are not those of the cells hit")
        check(all(cell_bins[b] == c for b, c in zip(positions["bin"], positions["cells"])),
              f"bins of {size}: cells per bin differ from the list's")
        check(all(f"x{x}_y{y}" == b for b, x, y in zip(positions["bin"], positions["x"], positions["y"])),
              f"bins of {size}: positions do not match the bin names")
        check(np.array_equal(np.asarray(matrix.sum(axis=0)).ravel(), positions["UMIs"].to_numpy()),
              f"bins of {size}: UMIs per bin are not the column sums")
        check(genes == sorted(genes) and len(genes) == 7, f"bins of {size}: the genes are not the annotation's 7")

        import anndata

        adata = anndata.read_h5ad(f"{results}/{sample}.bin{size}.h5ad")
        check(adata.obs_names.tolist() == bins and adata.var_names.tolist() == genes,
              f"bins of {size}: the h5ad names other bins or genes")
        check(adata.uns["tessel"]["bin_size"] == size, f"bins of {size}: the h5ad's uns has another bin size")
        x = scipy.sparse.csr_matrix(adata.X)
        check(x.shape == matrix.T.shape and (x != matrix.T.astype(np.float32)).nnz == 0,
              f"bins of {size}: the h5ad's counts differ from the MTX's")
        check(np.array_equal(adata.obsm["spatial"], positions[["x", "y"]].to_numpy(np.float64)),
              f"bins of {size}: obsm['spatial'] differs from the positions")
        check(np.array_equal(adata.obs["UMIs"].to_numpy(), positions["UMIs"].to_numpy()),
              f"bins of {size}: the h5ad's obs UMIs differ")
        import matplotlib.image

        picture = matplotlib.image.imread(f"{results}/{sample}.bin{size}.png")
        check(picture.ndim == 3 and min(picture.shape[:2]) >= 300 and len(np.unique(picture.reshape(-1, picture.shape[2]),
                                                                                   axis=0)) > 10,
              f"bins of {size}: the PNG is not a picture of the chip")
    smallest = min(sizes)
    matrix, genes, bins = read[smallest]
    for size in sizes:
        if size % smallest == 0 and size != smallest:
            summed = {}
            for (gene, name), count in entries(matrix, genes, bins).items():
                x, y = (int(part[1:]) for part in name.split("_"))
                key = (gene, bin_name(x, y, size))
                summed[key] = summed.get(key, 0) + count
            check(summed == entries(*read[size]), f"bins of {smallest} summed into bins of {size} differ from them")


def check_r_object(directory, triplets_path, columns_path):
    matrix, genes, bins, positions = read_bins(directory)
    triplets = pd.read_csv(triplets_path, sep="\t", dtype={"gene": str, "bin": str})
    from_r = {(g, b): int(c) for g, b, c in zip(triplets["gene"], triplets["bin"], triplets["count"])}
    check(from_r == entries(matrix, genes, bins), "the R object's counts differ from the MTX's")
    columns = pd.read_csv(columns_path, sep="\t", dtype={"bin": str})
    check(columns["bin"].tolist() == bins, "the R object's columns are not the MTX's bins in order")
    for name in ("x", "y", "cells", "UMIs"):
        check(np.array_equal(columns[name].to_numpy(np.int64), positions[name].to_numpy(np.int64)),
              f"the R object's colData {name} differs from positions.tsv.gz")


def main(argv):
    if argv[0] == "matrices":
        check_matrices(argv[1], argv[2], argv[3], argv[4], [int(size) for size in argv[5:]])
    else:
        check_r_object(argv[1], argv[2], argv[3])
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
