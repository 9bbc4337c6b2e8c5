"""Checks of the count step's results against the simulation's truth, read by
the tools users read them with (gzip, scipy's MatrixMarket reader, pandas,
anndata); used by count_tests.sh.

    python3 count_check.py matrices RESULTS SAMPLE DATA TRUTH_COLUMN BIN [BIN...]
    python3 count_check.py r-object BIN_DIR R_TRIPLETS R_COLUMNS
    python3 count_check.py layout RESULTS SAMPLE DATA AGREEMENT AFFINE BIN [BIN...]
    python3 count_check.py seurat BIN_DIR DATA TRUTH_COLUMN SEURAT_TRIPLETS

`matrices`: for every bin size, the genes x bins matrix equals the truth
(the simulation's UMIs per cell and gene, column TRUTH_COLUMN of truth.tsv.gz,
summed per bin); positions.tsv.gz has every bin holding a cell hit, with its
cells and UMIs; the bins of the smallest size summed into those of each
larger one give its matrix; the .h5ad (anndata) holds the MTX's numbers, names
and positions; the PNG reads as a picture (matplotlib). `r-object`: the triplets (gene, bin, count) and columns (bin,
x, y, cells, UMIs) that SpatialCounts gave, written by R, equal the MTX's.
`layout`: the 10x layout of each bin folder: raw_feature_bc_matrix/ holds
the MTX of all bins, filtered_feature_bc_matrix/ those with in_tissue 1;
in_tissue agrees with the simulation's drawn tissue (a bin is tissue when
half its positions are) on at least AGREEMENT of the bins (1: all); the
bins' pixels are the simulation's affine (AFFINE "identity": the chip's
picture) at their centres within a pixel; the PNGs decode at the size the
scale factors give; the .h5ad's uns["spatial"] has the keys and types
scanpy documents and obsm["spatial"] is the CSV's pixels. `seurat`: the
triplets Seurat's Load10X_Spatial gave equal the filtered MTX and the truth
on the bins under the tissue.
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
        check(adata.obs_names.tolist() == bins and adata.var["gene_ids"].tolist() == genes,
              f"bins of {size}: the h5ad names other bins or genes")
        # The symbols as the names, made unique as scanpy's readers make them.
        features = pd.read_csv(f"{directory}/features.tsv.gz", sep="\t", header=None, dtype=str)
        symbols = anndata.utils.make_index_unique(pd.Index(features[1])).tolist()
        check(adata.var_names.tolist() == symbols and adata.var_names.is_unique,
              f"bins of {size}: the h5ad's var_names are not the genes' symbols: {adata.var_names.tolist()[:3]}")
        check(adata.uns["tessel"]["bin_size"] == size, f"bins of {size}: the h5ad's uns has another bin size")
        x = scipy.sparse.csr_matrix(adata.X)
        check(x.shape == matrix.T.shape and (x != matrix.T.astype(np.float32)).nnz == 0,
              f"bins of {size}: the h5ad's counts differ from the MTX's")
        check(np.array_equal(adata.obs[["x", "y"]].to_numpy(np.int64), positions[["x", "y"]].to_numpy(np.int64)),
              f"bins of {size}: the h5ad's obs x, y differ from the positions")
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


POSITION_COLUMNS = ["barcode", "in_tissue", "array_row", "array_col", "pxl_row_in_fullres", "pxl_col_in_fullres"]


def read_positions(directory):
    return pd.read_csv(f"{directory}/spatial/tissue_positions_list.csv", header=None, names=POSITION_COLUMNS,
                       dtype={"barcode": str})


def drawn_tissue(data, bins, size):
    """Per bin: whether half or more of its chip positions are in the simulation's tissue."""
    tissue = pd.read_csv(f"{data}/tissue.tsv.gz", sep="\t")
    side = int(tissue["x"].max()) + 1
    grid = np.zeros((side, side))
    grid[tissue["y"], tissue["x"]] = tissue["in_tissue"]
    result = []
    for name in bins:
        x, y = (int(part[1:]) for part in name.split("_"))
        result.append(grid[y:y + size, x:x + size].mean() >= 0.5)
    return np.array(result)


def check_layout(results, sample, data, agreement, affine_kind, sizes):
    import json

    import anndata
    from PIL import Image

    with open(f"{data}/section.json") as handle:
        section = json.load(handle)
    affine = np.array([[1.0, 0, 0], [0, 1.0, 0]]) if affine_kind == "identity" else np.array(section["affine"])
    for size in sizes:
        directory = f"{results}/{sample}.bin{size}"
        matrix, genes, bins, _ = read_bins(directory)
        raw, raw_genes, raw_bins, _ = read_bins_plain(f"{directory}/raw_feature_bc_matrix")
        check((raw != matrix).nnz == 0 and raw_bins == bins and raw_genes == genes,
              f"bins of {size}: raw_feature_bc_matrix differs from the bins' matrix")
        positions = read_positions(directory)
        check(positions["barcode"].tolist() == bins, f"bins of {size}: tissue_positions_list.csv names other bins")
        under = positions["in_tissue"].to_numpy() == 1
        filtered, filtered_genes, filtered_bins, _ = read_bins_plain(f"{directory}/filtered_feature_bc_matrix")
        check(filtered_bins == [b for b, u in zip(bins, under) if u] and filtered_genes == genes and
              (filtered != matrix[:, np.flatnonzero(under)]).nnz == 0,
              f"bins of {size}: filtered_feature_bc_matrix is not the in_tissue bins of the raw matrix")
        share = float(np.mean(drawn_tissue(data, bins, size) == under))
        check(share >= agreement, f"bins of {size}: in_tissue agrees with the drawn tissue on {share:.4f} of the "
              f"bins, less than {agreement}")
        print(f"bins of {size}: in_tissue {int(under.sum())} of {len(under)} bins, agreeing with the drawn tissue on "
              f"{100 * share:.2f} %", file=sys.stderr)
        centre = (size - 1) / 2
        x = positions["barcode"].str.extract(r"x(\d+)_y(\d+)").astype(float).to_numpy() + centre
        column = affine[0, 0] * x[:, 0] + affine[0, 1] * x[:, 1] + affine[0, 2]
        row = affine[1, 0] * x[:, 0] + affine[1, 1] * x[:, 1] + affine[1, 2]
        off = np.hypot(column - positions["pxl_col_in_fullres"], row - positions["pxl_row_in_fullres"])
        check(off.max() < 1.0, f"bins of {size}: a bin lies {off.max():.2f} pixels off the simulation's affine")
        with open(f"{directory}/spatial/scalefactors_json.json") as handle:
            scale = json.load(handle)
        full = section["image_size"] if affine_kind != "identity" else [int(matrix_side(data))] * 2
        for kind in ("hires", "lowres"):
            with Image.open(f"{directory}/spatial/tissue_{kind}_image.png") as image:
                width, height = image.size
                image.load()
            factor = scale[f"tissue_{kind}_scalef"]
            check(abs(width - full[0] * factor) <= 1 and abs(height - full[1] * factor) <= 1,
                  f"bins of {size}: the {kind} image is {width} x {height}, the scale factor {factor} of "
                  f"{full[0]} x {full[1]}")
        adata = anndata.read_h5ad(f"{results}/{sample}.bin{size}.h5ad")
        entry = adata.uns.get("spatial", {}).get(sample, {})
        check(set(entry) >= {"images", "scalefactors", "metadata"}, f"bins of {size}: uns['spatial'][{sample}] "
              f"has {sorted(entry)}")
        images = entry.get("images", {})
        check(all(isinstance(images.get(k), np.ndarray) and images[k].ndim == 3 and images[k].shape[2] == 3
                  for k in ("hires", "lowres")), f"bins of {size}: uns['spatial'] images are not RGB arrays")
        check(all(isinstance(entry.get("scalefactors", {}).get(k), (float, np.floating)) for k in
                  ("tissue_hires_scalef", "tissue_lowres_scalef", "spot_diameter_fullres",
                   "fiducial_diameter_fullres")), f"bins of {size}: uns['spatial'] scalefactors lack numbers")
        check(entry.get("scalefactors", {}) == scale, f"bins of {size}: the h5ad's scale factors differ from the JSON")
        by_name = positions.set_index("barcode")
        check(np.allclose(adata.obsm["spatial"], by_name.loc[adata.obs_names, ["pxl_col_in_fullres",
                                                                              "pxl_row_in_fullres"]].to_numpy()),
              f"bins of {size}: obsm['spatial'] is not the CSV's pixels (column, row)")
        check(np.array_equal(adata.obs["in_tissue"].to_numpy(), by_name.loc[adata.obs_names, "in_tissue"].to_numpy())
              and adata.obs_names.tolist() == bins, f"bins of {size}: the h5ad's in_tissue differs from the CSV's")


def matrix_side(data):
    import h5py

    with h5py.File(f"{data}/bpMatrix.h5", "r") as h5:
        return h5["bpMatrix_1"].shape[0]


def read_bins_plain(directory):
    with gzip.open(f"{directory}/matrix.mtx.gz") as mtx:
        matrix = scipy.sparse.csc_matrix(scipy.io.mmread(mtx)).astype(np.int64)
    genes = pd.read_csv(f"{directory}/features.tsv.gz", sep="\t", header=None, dtype=str)
    with gzip.open(f"{directory}/barcodes.tsv.gz", "rt") as names:
        bins = names.read().split()
    return matrix, genes[0].tolist(), bins, None


def check_seurat(directory, data, column, triplets_path):
    """Seurat names genes by their names; the truth and the MTX by their ids."""
    matrix, genes, bins, _ = read_bins_plain(f"{directory}/filtered_feature_bc_matrix")
    names = pd.read_csv(f"{directory}/features.tsv.gz", sep="\t", header=None, dtype=str)
    id_of = dict(zip(names[1], names[0]))
    triplets = pd.read_csv(triplets_path, sep="\t", dtype={"gene": str, "bin": str})
    got = {(id_of[g], b): int(c) for g, b, c in zip(triplets["gene"], triplets["bin"], triplets["count"])}
    check(got == entries(matrix, genes, bins), "Seurat's counts differ from filtered_feature_bc_matrix")
    size = int(directory.rsplit(".bin", 1)[1])
    truth = pd.read_csv(f"{data}/truth.tsv.gz", sep="\t")
    kept = set(bins)
    expected = {}
    for x, y, gene, count in zip(truth["x"], truth["y"], truth["gene_id"], truth[column]):
        key = (gene, bin_name(x, y, size))
        if count and key[1] in kept:
            expected[key] = expected.get(key, 0) + int(count)
    check(got == expected, "Seurat's counts differ from the truth on the bins under the tissue")


def main(argv):
    if argv[0] == "matrices":
        check_matrices(argv[1], argv[2], argv[3], argv[4], [int(size) for size in argv[5:]])
    elif argv[0] == "layout":
        check_layout(argv[1], argv[2], argv[3], float(argv[4]), argv[5], [int(size) for size in argv[6:]])
    elif argv[0] == "seurat":
        check_seurat(argv[1], argv[2], argv[3], argv[4])
    else:
        check_r_object(argv[1], argv[2], argv[3])
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
