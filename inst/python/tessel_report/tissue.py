"""The tissue the workflow found, as the page shows it: from a matrix of bins'
spatial/ folder (the 10x layout: tissue_positions_list.csv, the scale
factors, the hires image, and tessel_section.json with the registration and
the tissue's method), with the bins' UMIs (positions.tsv.gz) and genes per
bin (matrix.mtx.gz).

The share of the hits under the tissue is read from the chip counts: a bin of
the chip counts is under the tissue when the bin of the matrix that holds its
centre is (bins of the chip counts much larger than the matrix's make it
coarse).
"""

import csv
import gzip
import json
import os
import zlib

import numpy as np
import pandas as pd

from . import count_files
from .errors import ReportError


def spatial_dir(bins_dir):
    path = os.path.join(bins_dir, "spatial")
    return path if os.path.isfile(os.path.join(path, "tissue_positions_list.csv")) else None


def _read_positions(path):
    """barcode -> (in_tissue, column px, row px) of tissue_positions_list.csv."""
    try:
        with open(path, newline="", encoding="ascii") as table:
            rows = {row[0]: (row[1] == "1", float(row[5]), float(row[4])) for row in csv.reader(table) if row}
    except (OSError, ValueError, IndexError) as error:
        raise ReportError(f"cannot read the tissue positions '{path}': {error}")
    return rows


def _read_json(path):
    try:
        with open(path, encoding="utf-8") as text:
            return json.load(text)
    except (OSError, ValueError) as error:
        raise ReportError(f"cannot read '{path}': {error}")


def _median(values):
    return float(np.median(values)) if len(values) else None


def read_tissue(bins_dir, chip=None, divisor=1, pitch_um=None):
    """The tissue figures of one matrix of bins (None without spatial/)."""
    spatial = spatial_dir(bins_dir)
    if spatial is None:
        return None
    size = count_files.bin_size_of(bins_dir)
    placed = _read_positions(os.path.join(spatial, "tissue_positions_list.csv"))
    section_path = os.path.join(spatial, "tessel_section.json")
    section = _read_json(section_path) if os.path.isfile(section_path) else {}
    scale_path = os.path.join(spatial, "scalefactors_json.json")
    scales = _read_json(scale_path) if os.path.isfile(scale_path) else {}

    xs, ys, umis = [], [], []
    positions_path = os.path.join(bins_dir, "positions.tsv.gz")
    for x, y, bin_umis in count_files._positions(positions_path):
        xs.append(x)
        ys.append(y)
        umis.append(bin_umis)
    x = np.concatenate(xs) if xs else np.zeros(0, np.int64)
    y = np.concatenate(ys) if ys else np.zeros(0, np.int64)
    umis = np.concatenate(umis) if umis else np.zeros(0, np.int64)
    # The bins' names in the matrix's order, as positions.tsv.gz lists them.
    with gzip.open(positions_path, "rt", encoding="ascii") as lines:
        next(lines)
        names = [line.split("\t", 1)[0] for line in lines]
    if len(names) != len(umis):
        raise ReportError(f"the bins' positions '{positions_path}' changed while read")
    under = np.array([placed.get(name, (False, 0.0, 0.0))[0] for name in names], dtype=bool)
    column = np.array([placed.get(name, (False, np.nan, np.nan))[1] for name in names])
    row = np.array([placed.get(name, (False, np.nan, np.nan))[2] for name in names])
    with gzip.open(os.path.join(bins_dir, "features.tsv.gz"), "rt", encoding="utf-8") as lines:
        features = sum(1 for _ in lines)
    genes_per_bin, _, _ = count_files._stream_mtx(os.path.join(bins_dir, "matrix.mtx.gz"), features, len(names))

    total_umis = int(umis.sum())
    tissue_umis = int(umis[under].sum())
    registration = section.get("registration") or {}
    tissue = section.get("tissue") or {}
    context = dict(
        bin_size=size, path=spatial, bins=int(len(names)), bins_under=int(under.sum()),
        method=tissue.get("method"), image=section.get("image"),
        registration_source=registration.get("source"), affine=registration.get("affine"),
        pixels_per_position=registration.get("pixels_per_position"),
        rms_residual_px=registration.get("rms_residual_px"), max_residual_px=registration.get("max_residual_px"),
        point_pairs=len(registration.get("residuals_px") or []) or None,
        umis=total_umis, umis_under=tissue_umis, umis_share=tissue_umis / total_umis if total_umis else None,
        median_umis_under=_median(umis[under & (umis > 0)]),
        median_genes_under=_median(genes_per_bin[under & (umis > 0)]),
        umis_per_mm2=None, pitch_um=pitch_um, hits_share=None, hits_under=None, hits=None)
    if pitch_um and under.any():
        area_mm2 = under.sum() * (size * divisor * pitch_um / 1000.0) ** 2
        context["umis_per_mm2"] = tissue_umis / area_mm2
    if chip is not None:
        context.update(_hits_under(chip, x, y, under, size, divisor))
    context["drawing"] = dict(x=x, y=y, umis=umis, under=under, column=column, row=row, size=size,
                              hires=os.path.join(spatial, "tissue_hires_image.png"),
                              hires_scale=scales.get("tissue_hires_scalef"))
    return context


def _hits_under(chip, x, y, under, size, divisor, rows_at_once=1 << 20):
    """The chip counts' hits whose bin centre lies in a bin under the tissue
    (the chip counts streamed once more, in pieces)."""
    span = int(max(int(x.max()) if len(x) else 0, chip.x_extent) // size + 2)
    tissue = np.unique((x[under] // size) * span + y[under] // size)
    hits = under_hits = 0
    try:
        with gzip.open(chip.path, "rt", encoding="ascii") as lines:
            for _ in range(4):
                next(lines)
            for piece in pd.read_csv(lines, sep="\t", header=None, dtype=np.int64, chunksize=rows_at_once):
                table = piece.to_numpy()
                centre_x = ((2 * table[:, 0] + 1) * chip.bin_size) // (2 * divisor)
                centre_y = ((2 * table[:, 1] + 1) * chip.bin_size) // (2 * divisor)
                inside = np.isin((centre_x // size) * span + centre_y // size, tissue)
                hits += int(table[:, 2].sum())
                under_hits += int(table[inside, 2].sum())
    except (OSError, ValueError, EOFError, zlib.error) as error:
        raise ReportError(f"cannot read the chip counts file '{chip.path}': {error}")
    return dict(hits=hits, hits_under=under_hits, hits_share=under_hits / hits if hits else None)


def tissue_context(bins_dirs, chip, divisor, pitch_um, sample):
    """The page's tissue: per bin size the figures under the tissue, and the
    picture of the smallest bins (None when no matrix of bins has spatial/)."""
    from . import tissue_figure

    by_size = [found for found in (read_tissue(path, chip, divisor, pitch_um)
                                   for path in sorted(bins_dirs, key=count_files.bin_size_of)) if found]
    if not by_size:
        return None
    first = by_size[0]
    picture = tissue_figure.tissue_panel(
        first["drawing"], f"{sample}: bins of {first['bin_size']} on the "
        f"{'section' if first['image'] else 'chip picture'}, the tissue outlined")
    for found in by_size:
        del found["drawing"]
    return dict(first, png=picture, by_size={found["bin_size"]: found for found in by_size})
