"""The count step's files: STAR's Log.final.out, STARsolo's Summary.csv and
the matrices of bins the workflow's spatial rule writes (<sample>.bin<B>/).

STAR's and STARsolo's figures keep the names and the values as the files give
them; the per-bin figures are read from positions.tsv.gz (the UMIs of each
bin) and matrix.mtx.gz (genes per bin, UMIs per gene), streamed in pieces:
what is kept is a picture-sized grid, how many bins hold each number of UMIs
or genes, and one 32-bit count of genes per bin (400 MB for 10^8 bins).
"""

import gzip
import os
import re
import zlib

import numpy as np
import pandas as pd

from .errors import ReportError

TOP_GENES = 20


def read_star_log(path):
    """Log.final.out as (name, value) pairs in its order."""
    try:
        with open(path, encoding="utf-8", errors="replace") as log:
            pairs = [tuple(part.strip() for part in line.split("|", 1)) for line in log if "|" in line]
    except OSError as error:
        raise ReportError(f"cannot read STAR's log '{path}': {error}")
    if not any(name == "Number of input reads" for name, _ in pairs):
        raise ReportError(f"STAR's log '{path}' has no 'Number of input reads': did STAR finish?")
    return pairs


def read_solo_summary(path):
    """Summary.csv as (name, value) pairs in its order, values as written."""
    try:
        with open(path, encoding="utf-8") as summary:
            pairs = [tuple(line.rstrip("\n").rsplit(",", 1)) for line in summary if line.strip()]
    except OSError as error:
        raise ReportError(f"cannot read STARsolo's summary '{path}': {error}")
    if not pairs or any(len(pair) != 2 for pair in pairs):
        raise ReportError(f"STARsolo's summary '{path}' is not lines of 'name,value'")
    return pairs


def solo_summary_of(star_dir):
    """The Summary.csv of the feature STARsolo counted in star_dir (the first
    of Gene, GeneFull, ... that has one) and the feature's name."""
    solo = os.path.join(star_dir, "Solo.out")
    features = sorted(name for name in os.listdir(solo) if os.path.isfile(os.path.join(solo, name, "Summary.csv"))) \
        if os.path.isdir(solo) else []
    if not features:
        raise ReportError(f"STARsolo's output '{solo}' has no <feature>/Summary.csv")
    feature = "Gene" if "Gene" in features else features[0]
    return os.path.join(solo, feature, "Summary.csv"), feature


def bin_size_of(bins_dir):
    match = re.search(r"\.bin([1-9][0-9]*)$", os.path.normpath(bins_dir))
    if not match:
        raise ReportError(f"the matrix directory '{bins_dir}' is not named <sample>.bin<B>")
    return int(match.group(1))


def _positions(path, rows_at_once=1 << 20):
    """The bins' x, y and UMIs of positions.tsv.gz, in pieces (arrays)."""
    try:
        with gzip.open(path, "rt", encoding="ascii") as lines:
            if lines.readline().rstrip("\n").split("\t") != ["bin", "x", "y", "cells", "UMIs"]:
                raise ReportError(f"the bins' positions '{path}' do not begin with 'bin x y cells UMIs'")
            for piece in pd.read_csv(lines, sep="\t", header=None, usecols=[1, 2, 4], dtype=np.int64,
                                     chunksize=rows_at_once):
                table = piece.to_numpy()
                yield table[:, 0], table[:, 1], table[:, 2]
    except (OSError, ValueError, EOFError, zlib.error) as error:
        raise ReportError(f"cannot read the bins' positions '{path}': {error}")


def _add_frequencies(frequencies, values):
    for value, count in zip(*np.unique(values, return_counts=True)):
        frequencies[int(value)] = frequencies.get(int(value), 0) + int(count)


def read_bins(bins_dir, extent, max_pixels):
    """The figures of one bin size, read as streams: the bins (all, with
    UMIs), the UMIs, how many bins hold each number of UMIs and of genes
    (value -> bins), the UMIs summed into a picture-sized grid over `extent`
    (x, y positions; None: the bins' own), and the top genes by UMIs (id,
    symbol, UMIs, bins)."""
    size = bin_size_of(bins_dir)
    positions_path = os.path.join(bins_dir, "positions.tsv.gz")
    if extent is None:
        extent = [size, size]
        for x, y, _ in _positions(positions_path):
            if len(x):
                extent = [max(extent[0], int(x.max()) + size), max(extent[1], int(y.max()) + size)]
    block = max(1, -(-max(extent[0], extent[1]) // (size * max_pixels)))
    side = size * block
    grid = np.zeros((max(1, -(-extent[1] // side)), max(1, -(-extent[0] // side))))
    umi_frequencies, bins, umis = {}, 0, 0
    for x, y, bin_umis in _positions(positions_path):
        if len(x) and (x.min() < 0 or y.min() < 0 or x.max() >= grid.shape[1] * side or y.max() >= grid.shape[0] * side):
            raise ReportError(f"the bins' positions '{positions_path}' lie outside the chip of {extent[0]} x {extent[1]}")
        if len(x) and bin_umis.min() < 0:
            raise ReportError(f"the bins' positions '{positions_path}' give a bin {int(bin_umis.min())} UMIs: the file is "
                              "not the spatial rule's as written")
        np.add.at(grid, (y // side, x // side), bin_umis.astype(np.float64))
        _add_frequencies(umi_frequencies, bin_umis[bin_umis > 0])
        bins += len(x)
        umis += int(bin_umis.sum())
    features_path = os.path.join(bins_dir, "features.tsv.gz")
    try:
        features = pd.read_csv(features_path, sep="\t", header=None, dtype=str, keep_default_na=False,
                               compression="gzip")
    except (OSError, ValueError, EOFError, zlib.error) as error:
        raise ReportError(f"cannot read the genes '{features_path}': {error}")
    genes_per_bin, umis_per_gene, bins_per_gene = _stream_mtx(os.path.join(bins_dir, "matrix.mtx.gz"),
                                                              len(features), bins)
    gene_frequencies = {}
    _add_frequencies(gene_frequencies, genes_per_bin[genes_per_bin > 0])
    order = np.argsort(-umis_per_gene, kind="stable")[:TOP_GENES]
    top = [dict(id=features.iat[i, 0], symbol=features.iat[i, 1] if features.shape[1] > 1 else features.iat[i, 0],
                umis=int(umis_per_gene[i]), bins=int(bins_per_gene[i])) for i in order if umis_per_gene[i] > 0]
    return dict(bin_size=size, path=bins_dir, bins=bins, umis=umis, umi_frequencies=umi_frequencies,
                gene_frequencies=gene_frequencies, grid=grid, extent=extent, block=block, genes=len(features),
                top_genes=top)


def _stream_mtx(path, genes, bins, rows_at_once=1 << 20):
    """Genes per bin, UMIs per gene and bins per gene of a MatrixMarket
    coordinate file of genes x bins, read in pieces."""
    genes_per_bin = np.zeros(bins, dtype=np.int32)
    umis_per_gene = np.zeros(genes, dtype=np.int64)
    bins_per_gene = np.zeros(genes, dtype=np.int64)
    try:
        with gzip.open(path, "rt", encoding="ascii") as mtx:
            line = mtx.readline()
            if not line.startswith("%%MatrixMarket matrix coordinate"):
                raise ReportError(f"'{path}' is not a MatrixMarket coordinate matrix")
            while line.startswith("%"):
                line = mtx.readline()
            shape = [int(field) for field in line.split()]
            if shape[:2] != [genes, bins]:
                raise ReportError(f"'{path}' is {shape[0]} x {shape[1]}, its genes and bins {genes} x {bins}")
            for piece in pd.read_csv(mtx, sep=" ", header=None, usecols=[0, 1, 2], dtype=np.int64,
                                     chunksize=rows_at_once):
                table = piece.to_numpy()
                if len(table) and (table[:, 0].min() < 1 or table[:, 0].max() > genes or table[:, 1].min() < 1
                                   or table[:, 1].max() > bins):
                    raise ReportError(f"'{path}' has an entry outside its {genes} x {bins} matrix")
                if len(table) and table[:, 2].min() < 0:
                    raise ReportError(f"'{path}' has a negative count ({int(table[:, 2].min())}): it is not a matrix "
                                      "of UMIs as the spatial rule writes it")
                np.add.at(genes_per_bin, table[:, 1] - 1, table[:, 2] > 0)
                np.add.at(umis_per_gene, table[:, 0] - 1, table[:, 2])
                np.add.at(bins_per_gene, table[:, 0] - 1, table[:, 2] > 0)
    except (OSError, ValueError, EOFError, zlib.error) as error:
        raise ReportError(f"cannot read the matrix '{path}': {error}")
    return genes_per_bin, umis_per_gene, bins_per_gene
