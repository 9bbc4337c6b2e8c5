"""The cells step's folder (the workflow's <sample>.cells/): cells.tsv.gz
(one row per cell: its id, centroid, area, UMIs and genes), the cells'
outlines (cell_outlines.geojson, in the image's full-resolution pixels) and
the step's figures (cells.json: among them the sample's UMIs in all chip
positions). What the page keeps: the per-cell figures, the areas, and the
outlines of at most MAX_OUTLINES cells (a fixed sample of them when there
are more)."""

import json
import os
import zlib

import numpy as np
import pandas as pd

from .errors import ReportError

MAX_OUTLINES = 20000
CELLS_COLUMNS = ("cell", "UMIs", "genes", "area_positions")
CELLS_FILES = ("cells.tsv.gz", "cell_outlines.geojson", "cells.json")  # what the page reads of the folder


def read_cells(cells_dir):
    """The figures of a cells folder: cells, their UMIs and genes, the
    medians, the UMIs in cells and of the sample (None when the folder does
    not say), the areas and their unit, and outlines (a list of arrays of
    (column, row) pixels) with how many cells they were drawn from."""
    table_path = os.path.join(cells_dir, "cells.tsv.gz")
    try:
        table = pd.read_csv(table_path, sep="\t", dtype={"cell": str}, keep_default_na=True, compression="gzip")
    except (OSError, ValueError, EOFError, zlib.error) as error:
        raise ReportError(f"cannot read the cells '{table_path}': {error}; make the folder again with the "
                          "workflow's cells step")
    missing = [column for column in CELLS_COLUMNS if column not in table.columns]
    if missing:
        raise ReportError(f"the cells '{table_path}' have no column {', '.join(missing)}: is it the workflow's "
                          "cells.tsv.gz?")
    figures_path = os.path.join(cells_dir, "cells.json")
    figures = {}
    if os.path.exists(figures_path):
        try:
            with open(figures_path) as handle:
                figures = json.load(handle)
        except (OSError, ValueError) as error:
            raise ReportError(f"cannot read the cells' figures '{figures_path}': {error}; make the folder again with "
                              "the workflow's cells step")
    umis = table["UMIs"].to_numpy(np.int64)
    genes = table["genes"].to_numpy(np.int64)
    in_um = "area_um2" in table.columns and len(table) and table["area_um2"].notna().all()
    areas = table["area_um2" if in_um else "area_positions"].to_numpy(np.float64)
    outlines, drawn_from = read_outlines(os.path.join(cells_dir, "cell_outlines.geojson"))
    centroids = table[["pxl_col", "pxl_row"]].to_numpy(np.float64) if {"pxl_col", "pxl_row"} <= set(table.columns) \
        else np.zeros((0, 2))
    return dict(path=cells_dir, cells=len(table), umis_in_cells=int(umis.sum()),
                sample_umis=figures.get("UMIs"), source=figures.get("source"),
                median_umis=float(np.median(umis)) if len(umis) else None,
                median_genes=float(np.median(genes)) if len(genes) else None,
                areas=areas, area_unit="µm²" if in_um else "chip positions", outlines=outlines,
                outlines_of=drawn_from, centroids=centroids)


def read_outlines(path):
    """The outer rings of the features of a GeoJSON FeatureCollection (the
    largest polygon of a MultiPolygon), at most MAX_OUTLINES of them; and
    the number of features. None when the file is not there."""
    if not os.path.exists(path):
        return None, 0
    try:
        with open(path) as handle:
            document = json.load(handle)
        features = document["features"]
        count = len(features)
        if count > MAX_OUTLINES:
            keep = np.sort(np.random.default_rng(0).choice(count, MAX_OUTLINES, replace=False))
            features = [features[i] for i in keep]
        rings = []
        for feature in features:
            geometry = feature["geometry"]
            if geometry["type"] == "Polygon":
                rings.append(np.asarray(geometry["coordinates"][0], dtype=np.float64))
            elif geometry["type"] == "MultiPolygon":
                polygons = [np.asarray(polygon[0], dtype=np.float64) for polygon in geometry["coordinates"]]
                rings.append(max(polygons, key=len))
    except (OSError, ValueError, KeyError, TypeError, IndexError) as error:
        raise ReportError(f"cannot read the cells' outlines '{path}' (a GeoJSON FeatureCollection of polygons): "
                          f"{error}; make the folder again with the workflow's cells step")
    return rings, count


def section_picture(bins_dir):
    """The hires image of a bins folder's spatial/ and its scale (hires
    pixels per full-resolution pixel); None when it has none."""
    spatial = os.path.join(bins_dir, "spatial")
    image_path = os.path.join(spatial, "tissue_hires_image.png")
    scales_path = os.path.join(spatial, "scalefactors_json.json")
    if not (os.path.exists(image_path) and os.path.exists(scales_path)):
        return None
    from PIL import Image

    try:
        with open(scales_path) as handle:
            scale = float(json.load(handle)["tissue_hires_scalef"])
        with Image.open(image_path) as image:
            pixels = np.asarray(image.convert("RGB"))
    except (OSError, ValueError, KeyError) as error:
        raise ReportError(f"cannot read the section's image of '{bins_dir}': {error}")
    return pixels, scale
