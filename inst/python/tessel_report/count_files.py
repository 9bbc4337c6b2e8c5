"""The count step's files: STAR's Log.final.out, STARsolo's Summary.csv and
the matrices of bins the workflow's spatial rule writes (<sample>.bin<B>/).

STAR's and STARsolo's figures keep the names and the values as the files give
them; the per-bin figures are read from positions.tsv.gz (the UMIs of each
bin) and matrix.mtx.gz (genes per bin, UMIs per gene), streamed in pieces.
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


def read_bins(bins_dir):
    """The figures of one bin size: positions (bin, x, y, cells, UMIs),
    genes per bin, and the top genes by UMIs (id, symbol, UMIs, bins)."""
    positions_path = os.path.join(bins_dir, "positions.tsv.gz")
    try:
        positions = pd.read_csv(positions_path, sep="\t", compression="gzip")
    except (OSError, ValueError, EOFError, zlib.error) as error:
        raise ReportError(f"cannot read the bins' positions '{positions_path}': {error}")
    if list(positions.columns) != ["bin", "x", "y", "cells", "UMIs"]:
        raise ReportError(f"the bins' positions '{positions_path}' do not begin with 'bin x y cells UMIs'")
    features_path = os.path.join(bins_dir, "features.tsv.gz")
    try:
        features = pd.read_csv(features_path, sep="\t", header=None, dtype=str, keep_default_na=False,
                               compression="gzip")
    except (OSError, ValueError, EOFError, zlib.error) as error:
        raise ReportError(f"cannot read the genes '{features_path}': {error}")
    genes_per_bin, umis_per_gene, bins_per_gene = _stream_mtx(os.path.join(bins_dir, "matrix.mtx.gz"),
                                                              len(features), len(positions))
    order = np.argsort(-umis_per_gene, kind="stable")[:TOP_GENES]
    top = [dict(id=features.iat[i, 0], symbol=features.iat[i, 1] if features.shape[1] > 1 else features.iat[i, 0],
                umis=int(umis_per_gene[i]), bins=int(bins_per_gene[i])) for i in order if umis_per_gene[i] > 0]
    return dict(bin_size=bin_size_of(bins_dir), path=bins_dir, positions=positions, genes_per_bin=genes_per_bin,
                genes=len(features), top_genes=top, umis_total=int(umis_per_gene.sum()))


def _stream_mtx(path, genes, bins, rows_at_once=1 << 20):
    """Genes per bin, UMIs per gene and bins per gene of a MatrixMarket
    coordinate file of genes x bins, read in pieces."""
    genes_per_bin = np.zeros(bins, dtype=np.int64)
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
                np.add.at(genes_per_bin, table[:, 1] - 1, table[:, 2] > 0)
                np.add.at(umis_per_gene, table[:, 0] - 1, table[:, 2])
                np.add.at(bins_per_gene, table[:, 0] - 1, table[:, 2] > 0)
    except (OSError, ValueError, EOFError, zlib.error) as error:
        raise ReportError(f"cannot read the matrix '{path}': {error}")
    return genes_per_bin, umis_per_gene, bins_per_gene
