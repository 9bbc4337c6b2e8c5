"""Genes per segmented cell: the chip positions under each cell of a label
image, of GeoJSON polygons or of the nuclei found in the section's image,
their per-position counts (STARsolo's raw matrix with the list of cells hit,
as the bins take them) summed into a genes x cells matrix (the workflow's
cells rule; usable as a module).

The cells are laid on the chip's grid of positions through the sample's
registration (registration.py, as the bins): a chip position belongs to a
cell when the pixel of its centre does (the label at that pixel; inside the
polygon, its holes left out). A label image of another size than the image
is scaled to it (same aspect ratio); without an image the image is the chip,
one pixel per position (column x, row y). A position in two polygons goes to
the first listed; such positions are counted. `expand` grows every cell by
that many chip positions without merging neighbours
(skimage.segmentation.expand_labels, done on strips of the grid that
overlap by more than the distance); positions of the cell before growing
are `in_nucleus`.

A cell's count of a gene is the sum of its positions' counts; a tiled
sample's tiles are read one after another and their entries summed, so a
cell across a tile's edge gets the same counts as untiled. Written (through
tessel_report.atomic, nothing left on failure):

  <out>/          matrix.mtx.gz, features.tsv.gz, barcodes.tsv.gz (the cell
                  ids: labels as text, the features' `id` or 1-based index),
                  cell_feature_matrix.h5 (the 10x HDF5 matrix),
                  barcode_mappings.tsv.gz (x y cell in_nucleus: every chip
                  position hit under a cell), cells.tsv.gz (cell, centroid x
                  y in positions and pxl_col pxl_row in pixels, area in
                  positions and in square micrometres when pitch_um is given,
                  UMIs, genes), cell_outlines.geojson (the cells' outlines on
                  the chip's grid, in the image's pixels), cells.json (the
                  step's figures)
  <out>.h5ad      AnnData: cells x genes (var as the bins' .h5ad: by gene
                  symbol, made unique, with gene_ids), obs as cells.tsv.gz,
                  obsm["spatial"] the centroids in full-resolution pixels,
                  uns["spatial"] as the bins' .h5ad
"""

import json
import os
import sys

import numpy as np
import pandas as pd
import scipy.ndimage
import scipy.sparse

from tessel_report.atomic import write_by_name, write_folder

from . import registration as registration_module
from . import spatial_layout, tenx_layout
from .cell_bins import rows_of_barcodes, tile_counts
from .errors import StepError

ROWS_PER_BLOCK = 1024  # rows of the chip's grid mapped to pixels at a time
MAPPINGS_HEADER = ["x", "y", "cell", "in_nucleus"]
CELLS_HEADER = ["cell", "x", "y", "pxl_col", "pxl_row", "area_positions", "area_um2", "UMIs", "genes"]


class CellsError(StepError):
    """Cells that cannot be made; the message names the file and what to do."""


# --- settings -------------------------------------------------------------------------------------

def source_of(cells):
    kinds = [kind for kind in ("labels", "polygons", "segment") if cells.get(kind) is not None]
    if len(kinds) != 1:
        raise CellsError("cells: give exactly one of labels: FILE, polygons: FILE or segment: nuclei "
                         f"(given: {', '.join(kinds) or 'none'})")
    return kinds[0]


# --- the image's size, the label image, the polygons ----------------------------------------------

def image_size(path):
    """The (columns, rows) of an image's full resolution, from its header."""
    if not os.path.isfile(path):
        raise CellsError(f"the image '{path}' does not exist; check the sample's image: file")
    try:
        with open(path, "rb") as handle:
            magic = handle.read(4)
        if magic[:2] in (b"II", b"MM"):
            import tifffile

            with tifffile.TiffFile(path) as tiff:
                shape = tiff.series[0].levels[0].shape
                axes = tiff.series[0].levels[0].axes
            return shape[axes.index("X")], shape[axes.index("Y")]
        from PIL import Image

        Image.MAX_IMAGE_PIXELS = None
        with Image.open(path) as image:
            return image.size
    except (OSError, ValueError, KeyError, IndexError) as error:
        raise CellsError(f"cannot read the size of the image '{path}': {error}")


def label_hint(path):
    return (f"the label image '{path}'", "give a TIFF (8, 16 or 32-bit integers, tiled or pyramidal) or a "
            "16-bit PNG of one channel, 0 the background and each cell one label")


def check_aspect(size, full_size, path):
    """The label image's scale to the image along columns and rows; refused
    when they differ (another aspect ratio)."""
    columns, rows = size
    ratio_x, ratio_y = columns / full_size[0], rows / full_size[1]
    if abs(ratio_x - ratio_y) > 0.01 * max(ratio_x, ratio_y) + 1.0 / min(rows, full_size[1]):
        raise CellsError(f"the label image '{path}' is {columns} x {rows} pixels, of another aspect ratio than the "
                         f"image ({full_size[0]} x {full_size[1]}); give the labels of the sample's image (any size "
                         "of its shape)")
    return ratio_x, ratio_y


def sample_tiff_labels(path, found, extent, full_size):
    """The labels of a TIFF at the chip positions' centres (a grid of rows y
    x columns x), read segment by segment (tile or strip): each segment
    sets the positions whose pixel falls in it, found through the
    registration's inverse, so memory holds the grid and one segment."""
    import tifffile

    what, hint = label_hint(path)
    with tifffile.TiffFile(path) as tiff:
        level = tiff.series[0].levels[0]
        if level.axes not in ("YX", "YXS") or (level.axes == "YXS" and level.shape[2] != 1) or len(level.pages) != 1:
            raise CellsError(f"{what} holds an image of axes {level.axes} and shape {level.shape}, not one plane of "
                             f"labels; {hint}")
        page = level.pages[0]
        rows, columns = page.shape[:2]
        if not np.issubdtype(page.dtype, np.integer):
            raise CellsError(f"{what} holds {page.dtype} values, not integer labels; {hint}")
        ratio_x, ratio_y = check_aspect((columns, rows), full_size, path)
        grid = np.zeros((extent[1], extent[0]), dtype=page.dtype)
        inverse = np.linalg.inv(found.affine[:, :2])
        for segment, index, _ in page.segments(maxworkers=1):
            if segment is None:  # a segment the file leaves out: background
                continue
            _, _, top, left, _ = index
            block = segment.reshape(segment.shape[1:])[: rows - top, : columns - left]
            block = block[..., 0] if block.ndim == 3 else block
            if np.issubdtype(block.dtype, np.signedinteger) and block.size and block.min() < 0:
                raise CellsError(f"{what} holds negative labels; {hint}")
            height, width = block.shape
            # The segment's pixels in the image's, and the chip positions whose centres may lie on them.
            corners = np.array([[left / ratio_x, top / ratio_y], [(left + width) / ratio_x, top / ratio_y],
                                [left / ratio_x, (top + height) / ratio_y],
                                [(left + width) / ratio_x, (top + height) / ratio_y]]) - 0.5
            chip = (corners - found.affine[:, 2]) @ inverse.T
            x0, x1 = max(0, int(np.floor(chip[:, 0].min())) - 1), min(extent[0], int(np.ceil(chip[:, 0].max())) + 2)
            y0, y1 = max(0, int(np.floor(chip[:, 1].min())) - 1), min(extent[1], int(np.ceil(chip[:, 1].max())) + 2)
            if x1 <= x0 or y1 <= y0:
                continue
            column, row = found.pixels(np.arange(x0, x1, dtype=np.float64)[None, :],
                                       np.arange(y0, y1, dtype=np.float64)[:, None])
            column = np.floor((column + 0.5) * ratio_x).astype(np.int64) - left
            row = np.floor((row + 0.5) * ratio_y).astype(np.int64) - top
            inside = (column >= 0) & (row >= 0) & (column < width) & (row < height)
            grid[y0:y1, x0:x1][inside] = block[row[inside], column[inside]]
    return grid


def is_tiff(path):
    """Whether `path` begins as a TIFF does (a file that is not there: no)."""
    try:
        with open(path, "rb") as handle:
            return handle.read(2) in (b"II", b"MM")
    except OSError:
        return False


def read_label_image(path):
    """A label image as a 2-D integer array (0 the background): a TIFF's
    first series at full resolution (of a pyramid, its largest level; any
    integer type up to 32 bits; the cells step reads a TIFF segment by
    segment instead, sample_tiff_labels), or a PNG or other image PIL reads
    (8 or 16 bits, one channel)."""
    what = label_hint(path)
    if not os.path.isfile(path):
        raise CellsError(f"{what[0]} does not exist; {what[1]}")
    try:
        with open(path, "rb") as handle:
            magic = handle.read(4)
        if magic[:2] in (b"II", b"MM"):
            import tifffile

            with tifffile.TiffFile(path) as tiff:
                level = tiff.series[0].levels[0]
                if level.axes not in ("YX", "YXS") or (level.axes == "YXS" and level.shape[2] != 1):
                    raise CellsError(f"{what[0]} holds an image of axes {level.axes} and shape {level.shape}, "
                                     f"not one plane of labels; {what[1]}")
                labels = level.asarray(maxworkers=1).reshape(level.shape[:2])
        else:
            from PIL import Image

            Image.MAX_IMAGE_PIXELS = None
            with Image.open(path) as image:
                if image.mode not in ("L", "I;16", "I;16B", "I;16L", "I", "P", "1"):
                    raise CellsError(f"{what[0]} is an image of mode {image.mode} (colour), not one channel of "
                                     f"labels; {what[1]}")
                labels = np.asarray(image)
    except CellsError:
        raise
    except Exception as error:  # a file the readers do not know: tifffile's and PIL's own errors
        raise CellsError(f"cannot open {what[0]}: {error}; {what[1]}")
    if labels.ndim != 2 or not (np.issubdtype(labels.dtype, np.integer) or labels.dtype == np.bool_):
        raise CellsError(f"{what[0]} holds {labels.dtype} values of shape {labels.shape}, not integer labels; "
                         f"{what[1]}")
    if np.issubdtype(labels.dtype, np.signedinteger) and labels.size and labels.min() < 0:
        raise CellsError(f"{what[0]} holds negative labels; {what[1]}")
    return labels


def read_polygons(path):
    """The features of a GeoJSON FeatureCollection of Polygon and
    MultiPolygon geometries: a list of (id, [(exterior, [holes]), ...]),
    rings as arrays of (column, row) pixels."""
    what = f"the polygons '{path}'"
    hint = ("give a GeoJSON FeatureCollection of Polygon or MultiPolygon features in the image's full-resolution "
            "pixels ([column, row])")
    if not os.path.isfile(path):
        raise CellsError(f"{what} do not exist; {hint}")
    try:
        with open(path, "rb") as handle:
            document = json.load(handle)
    except (OSError, ValueError) as error:
        raise CellsError(f"cannot open {what}: {error}; {hint}")
    if not isinstance(document, dict) or document.get("type") != "FeatureCollection" or \
            not isinstance(document.get("features"), list):
        raise CellsError(f"{what} are not a GeoJSON FeatureCollection; {hint}")
    features = []
    for number, feature in enumerate(document["features"], start=1):
        geometry = feature.get("geometry") if isinstance(feature, dict) else None
        kind = geometry.get("type") if isinstance(geometry, dict) else None
        if kind not in ("Polygon", "MultiPolygon"):
            raise CellsError(f"{what}: feature {number} is a {kind or 'feature without geometry'}, not a Polygon "
                             f"or MultiPolygon; {hint}")
        parts = [geometry["coordinates"]] if kind == "Polygon" else geometry["coordinates"]
        rings = []
        try:
            for part in parts:
                loops = [np.asarray(ring, dtype=np.float64)[:, :2] for ring in part]
                if not loops or any(len(loop) < 3 or not np.all(np.isfinite(loop)) for loop in loops):
                    raise ValueError("a ring of fewer than three points")
                rings.append((loops[0], loops[1:]))
        except (ValueError, TypeError, IndexError) as error:
            raise CellsError(f"{what}: feature {number} has coordinates that are not rings of [column, row] "
                             f"points ({error}); {hint}")
        identifier = feature.get("id")
        features.append((str(number) if identifier is None else str(identifier), rings))
    ids = [identifier for identifier, _ in features]
    if len(set(ids)) != len(ids):
        repeated = pd.Series(ids)[pd.Series(ids).duplicated()].iloc[0]
        raise CellsError(f"{what} name the cell '{repeated}' twice (features' id, else their 1-based number); "
                         "give every feature its own id")
    return features


# --- the cells on the chip's grid -----------------------------------------------------------------

def sample_labels(labels, found, extent, full_size, path):
    """The label at the pixel of every chip position's centre: a grid of
    rows y x columns x (labels scaled from their size to the image's)."""
    rows, columns = labels.shape
    ratio_x, ratio_y = check_aspect((columns, rows), full_size, path)
    grid = np.zeros((extent[1], extent[0]), dtype=labels.dtype)
    x = np.arange(extent[0], dtype=np.float64)
    for top in range(0, extent[1], ROWS_PER_BLOCK):
        y = np.arange(top, min(extent[1], top + ROWS_PER_BLOCK), dtype=np.float64)
        column, row = found.pixels(x[None, :], y[:, None])
        column = np.floor((column + 0.5) * ratio_x).astype(np.int64)
        row = np.floor((row + 0.5) * ratio_y).astype(np.int64)
        inside = (column >= 0) & (row >= 0) & (column < columns) & (row < rows)
        block = np.zeros(column.shape, dtype=labels.dtype)
        block[inside] = labels[row[inside], column[inside]]
        grid[top:top + len(y)] = block
    return grid


def compact_labels(raw):
    """The labels on the grid (a value per chip position) and the grid of
    their numbers 1..n in the order of the labels (int32, 0 none), made
    block of rows by block so that no temporary is of the grid's size."""
    present = np.zeros(0, dtype=raw.dtype)
    for top in range(0, raw.shape[0], ROWS_PER_BLOCK):
        block = raw[top:top + ROWS_PER_BLOCK]
        present = np.union1d(present, np.unique(block[block > 0]))
    if len(present) >= 2 ** 31 - 1:
        raise CellsError(f"{len(present)} cells lie on the chip, more than the 2^31 - 2 a grid of cells holds")
    grid = np.zeros(raw.shape, dtype=np.int32)
    for top in range(0, raw.shape[0], ROWS_PER_BLOCK):
        block = raw[top:top + ROWS_PER_BLOCK]
        numbers = np.searchsorted(present, block).astype(np.int32) + 1
        numbers[block == 0] = 0
        grid[top:top + ROWS_PER_BLOCK] = numbers
    return present, grid


def draw_polygons(features, found, extent, full_size, path):
    """The polygons on the chip's grid (value: the feature's 1-based
    number, 0 none; a position in two goes to the first listed) and the
    count of positions in more than one."""
    from skimage.draw import polygon as fill

    inverse = np.linalg.inv(found.affine[:, :2])
    grid = np.zeros((extent[1], extent[0]), dtype=np.int32)
    overlapping, on_image = 0, False
    for number, (_, parts) in enumerate(features, start=1):
        mask, box = None, None
        for exterior, holes in parts:
            ring_pixels = np.vstack([exterior] + holes)
            if (ring_pixels[:, 0].max() >= -0.5 and ring_pixels[:, 1].max() >= -0.5 and
                    ring_pixels[:, 0].min() <= full_size[0] - 0.5 and ring_pixels[:, 1].min() <= full_size[1] - 0.5):
                on_image = True
        # Every ring in chip positions (the affine's inverse): the position's centre is in the
        # polygon exactly when its pixel is, as an affine keeps insides.
        chip = [([to_chip(exterior, found, inverse)], [to_chip(hole, found, inverse) for hole in holes])
                for exterior, holes in parts]
        points = np.vstack([ring for exterior, holes in chip for ring in exterior + holes])
        x0, y0 = max(0, int(np.floor(points[:, 0].min()))), max(0, int(np.floor(points[:, 1].min())))
        x1 = min(extent[0], int(np.ceil(points[:, 0].max())) + 1)
        y1 = min(extent[1], int(np.ceil(points[:, 1].max())) + 1)
        if x1 <= x0 or y1 <= y0:
            continue
        box = (slice(y0, y1), slice(x0, x1))
        mask = np.zeros((y1 - y0, x1 - x0), dtype=bool)
        for exterior, holes in chip:
            part = np.zeros_like(mask)
            rr, cc = fill(exterior[0][:, 1] - y0, exterior[0][:, 0] - x0, shape=mask.shape)
            part[rr, cc] = True
            for hole in holes:
                rr, cc = fill(hole[:, 1] - y0, hole[:, 0] - x0, shape=mask.shape)
                part[rr, cc] = False
            mask |= part
        region = grid[box]
        overlapping += int(np.count_nonzero(mask & (region != 0)))
        region[mask & (region == 0)] = number
    if features and not on_image:
        raise CellsError(f"the polygons '{path}' lie wholly off the image ({full_size[0]} x {full_size[1]} pixels); "
                         "give them in the image's full-resolution pixels ([column, row]), or in chip positions "
                         "when the sample has no image")
    return grid, overlapping


def to_chip(ring, found, inverse):
    return (ring - found.affine[:, 2]) @ inverse.T


def expand(grid, distance):
    """expand_labels by `distance` positions, on strips of the grid with a
    margin of more than the distance (each position's result depends only on
    the labels within that distance)."""
    if distance <= 0:
        return grid
    from skimage.segmentation import expand_labels

    margin = int(np.ceil(distance)) + 1
    strip = max(ROWS_PER_BLOCK, 4 * margin)
    grown = np.empty_like(grid)
    for top in range(0, grid.shape[0], strip):
        bottom = min(grid.shape[0], top + strip)
        low, high = max(0, top - margin), min(grid.shape[0], bottom + margin)
        grown[top:bottom] = expand_labels(grid[low:high], distance)[top - low:top - low + bottom - top]
    return grown


# --- counting -------------------------------------------------------------------------------------

def count_cells(tiles, feature, grid, nuclei):
    """The features, the genes x cells matrix (CSC int64, columns the grid's
    values 1..n), the positions hit under a cell (x, y, cell index, in
    nucleus) and the UMIs of all positions, from the tiles [(STARsolo
    folder, list of cells hit), ...] (an untiled sample is one tile)."""
    cells = int(grid.max(initial=0))
    features, parts, mappings, total = None, [], [], 0
    for _, list_path, features, hit, barcodes, gene_index, barcode_index, counts in tile_counts(
            tiles, feature, CellsError):
        rows = rows_of_barcodes(hit, barcodes)
        x, y = hit["x"].to_numpy(np.int64), hit["y"].to_numpy(np.int64)
        if len(x) and (x.min() < 0 or y.min() < 0 or x.max() >= grid.shape[1] or y.max() >= grid.shape[0]):
            raise CellsError(f"the list of cells hit '{list_path}' has positions off the chip's "
                             f"{grid.shape[1]} x {grid.shape[0]} positions")
        cell_of_position = grid[y, x]
        under = cell_of_position > 0
        mappings.append(pd.DataFrame({"x": x[under], "y": y[under], "cell": cell_of_position[under].astype(np.int64),
                                      "in_nucleus": nuclei[y[under], x[under]].astype(np.int64)}))
        cell_of_entry = cell_of_position[rows[barcode_index]]
        kept = cell_of_entry > 0
        total += int(counts.sum())
        parts.append(scipy.sparse.coo_matrix(
            (counts[kept].astype(np.int64), (gene_index[kept], cell_of_entry[kept].astype(np.int64) - 1)),
            shape=(len(features), cells)).tocsc())
    if features is None:
        raise CellsError("no tile holds a cell hit: no read was placed on the chip")
    matrix = parts[0]
    for part in parts[1:]:
        matrix = matrix + part
    matrix = scipy.sparse.csc_matrix(matrix, dtype=np.int64)
    matrix.sum_duplicates()
    matrix.sort_indices()
    matrix.eliminate_zeros()
    mapping = pd.concat(mappings, ignore_index=True).sort_values(["x", "y"], kind="stable").reset_index(drop=True)
    return features, matrix, mapping, total


def grid_figures(grid, cells):
    """Area (positions) and centroid (x, y) of every cell 1..n on the grid."""
    area = np.zeros(cells + 1, dtype=np.int64)
    sum_x, sum_y = np.zeros(cells + 1), np.zeros(cells + 1)
    x = np.arange(grid.shape[1], dtype=np.float64)
    for top in range(0, grid.shape[0], ROWS_PER_BLOCK):
        block = grid[top:top + ROWS_PER_BLOCK]
        flat = block.ravel()
        area += np.bincount(flat, minlength=cells + 1)
        sum_x += np.bincount(flat, weights=np.broadcast_to(x, block.shape).ravel(), minlength=cells + 1)
        rows = np.arange(top, top + block.shape[0], dtype=np.float64)
        sum_y += np.bincount(flat, weights=np.repeat(rows, block.shape[1]), minlength=cells + 1)
    area, sum_x, sum_y = area[1:], sum_x[1:], sum_y[1:]
    with np.errstate(invalid="ignore", divide="ignore"):
        return area, sum_x / area, sum_y / area


def corners(ring):
    """A closed ring without the points along its straight runs (a grid's
    boundary traced step by step keeps only the points where it turns)."""
    closed = ring[:-1] if len(ring) > 1 and np.array_equal(ring[0], ring[-1]) else ring
    if len(closed) < 4:
        return ring
    into = closed - np.roll(closed, 1, axis=0)
    out = np.roll(closed, -1, axis=0) - closed
    turning = np.abs(into[:, 0] * out[:, 1] - into[:, 1] * out[:, 0]) > 1e-9
    turning |= np.sum(into * out, axis=1) < 0  # a spike turns back
    kept = closed[turning] if turning.sum() >= 3 else closed
    return np.vstack([kept, kept[:1]])


def outlines(grid, found, ids):
    """A GeoJSON FeatureCollection of every cell's outline on the chip's
    grid (the boundary of its positions, the largest if it has several), in
    the image's full-resolution pixels."""
    from skimage.measure import find_contours

    features = []
    rows, columns = grid.shape
    for number, box in enumerate(scipy.ndimage.find_objects(grid), start=1):
        if box is None:
            continue
        top, left = box[0].start - 1, box[1].start - 1
        if top >= 0 and left >= 0 and box[0].stop < rows and box[1].stop < columns:
            mask = grid[top:box[0].stop + 1, left:box[1].stop + 1] == number
        else:  # at the chip's edge: a margin of background around it
            mask = np.pad(grid[box] == number, 1)
        contours = find_contours(mask.astype(np.float32), 0.5)
        if not contours:
            continue
        ring = corners(max(contours, key=len))
        y = ring[:, 0] + top
        x = ring[:, 1] + left
        column, row = found.pixels(x, y)
        coordinates = np.round(np.column_stack([column, row]), 2).tolist()
        if coordinates[0] != coordinates[-1]:
            coordinates.append(coordinates[0])
        features.append({"type": "Feature", "id": ids[number - 1], "properties": {"cell": ids[number - 1]},
                         "geometry": {"type": "Polygon", "coordinates": [coordinates]}})
    return {"type": "FeatureCollection", "features": features}


# --- the step -------------------------------------------------------------------------------------

def cells_grid(cells, section, extent, where):
    """The cells on the chip's grid before and after growing, their ids
    (in the order of the grid's values 1..n), the registration and the
    figures of the mapping (overlapping positions, cells without a
    position)."""
    source = source_of(cells)
    image = (section or {}).get("image")
    try:
        found = registration_module.registration_of(image, where)
    except registration_module.RegistrationError as error:
        raise CellsError(str(error))
    full_size = image_size(image["file"]) if image else tuple(extent)
    figures = {"source": source, "overlapping_positions": 0}
    if source == "polygons":
        features = read_polygons(cells["polygons"])
        grid, figures["overlapping_positions"] = draw_polygons(features, found, extent, full_size, cells["polygons"])
        present = np.unique(grid[grid > 0])
        names = np.array([identifier for identifier, _ in features], dtype=object)
        figures["given"] = len(features)
    else:
        if source == "segment":
            if not image:
                raise CellsError("cells: segment: nuclei finds the nuclei in the sample's image, but the sample has "
                                 "none; give its image (image: {file: ...}) or the cells as labels: or polygons:")
            from .nuclei import NucleiError, segment_nuclei
            from .section_image import ImageError

            foreground = ((section or {}).get("tissue") or {}).get("foreground", "auto")
            try:
                labels = segment_nuclei(image["file"], diameter=cells["diameter"], foreground=foreground)
            except (NucleiError, ImageError) as error:
                raise CellsError(str(error))
            figures["given"] = int(labels.nuclei_found.nuclei)
            path = image["file"]
        else:
            labels, path = None, cells["labels"]
            if not is_tiff(path):
                labels = read_label_image(path)
        if labels is None:
            try:
                raw = sample_tiff_labels(path, found, extent, full_size)
            except CellsError:
                raise
            except Exception as error:  # tifffile's own errors on a file it cannot decode
                what, hint = label_hint(path)
                raise CellsError(f"cannot open {what}: {error}; {hint}")
        else:
            raw = sample_labels(labels, found, extent, full_size, path)
        del labels
        present, grid = compact_labels(raw)
        del raw
        names = None
    # Values 1..n in the grid for the cells with a position, in the order of their labels or features.
    compact = np.zeros(int(present.max(initial=0)) + 1, dtype=np.int32) if names is not None else None
    if compact is not None:
        compact[present] = np.arange(1, len(present) + 1, dtype=np.int32)
        grid = compact[grid]
        ids = [str(name) for name in names[present - 1]]
    else:
        ids = [str(int(label)) for label in present]
    if "given" in figures:  # the cells of a label image are not counted off the chip
        figures["without_position"] = int(figures["given"] - len(ids))
    nuclei = grid > 0
    grid = expand(grid, float(cells.get("expand", 0) or 0))
    return grid, nuclei, ids, found, figures


def make_cells(tiles, feature, cells, section, extent, out_dir, h5ad_path, uns, genome="", where="the section"):
    """The cells of a sample and its outputs (see the module's text);
    returns the figures written to cells.json."""
    grid, nuclei, ids, found, figures = cells_grid(cells, section, extent, where)
    features, matrix, mapping, total = count_cells(tiles, feature, grid, nuclei)
    area, centre_x, centre_y = grid_figures(grid, len(ids))
    pxl_col, pxl_row = found.pixels(centre_x, centre_y)
    pitch = cells.get("pitch_um")
    table = pd.DataFrame({
        "cell": ids, "x": np.round(centre_x, 2), "y": np.round(centre_y, 2),
        "pxl_col": np.round(pxl_col, 2), "pxl_row": np.round(pxl_row, 2), "area_positions": area,
        "area_um2": np.round(area * float(pitch) ** 2, 4) if pitch else np.full(len(ids), np.nan),
        "UMIs": np.asarray(matrix.sum(axis=0)).ravel().astype(np.int64),
        "genes": np.diff(matrix.indptr).astype(np.int64)})
    mapping["cell"] = np.array(ids, dtype=object)[mapping["cell"].to_numpy() - 1] if len(ids) else []
    figures.update(cells=len(ids), positions_in_cells=int(len(mapping)),
                   positions_in_nuclei=int(mapping["in_nucleus"].sum()), UMIs_in_cells=int(table["UMIs"].sum()),
                   UMIs=total, expand=float(cells.get("expand", 0) or 0), pitch_um=pitch)
    if not ids:
        where_from = cells.get("labels") or cells.get("polygons") or (section or {}).get("image", {}).get("file")
        message = (f"no cell of '{where_from}' lies on a chip position: check the registration of the sample's "
                   "image, and that the cells are in its full-resolution pixels")
        if not cells.get("allow_empty"):
            raise CellsError(message + "; allow_empty: true writes an empty matrix instead")
        print(f"tessel workflow: warning: {message}; writing an empty matrix (allow_empty)", file=sys.stderr)
    shape = outlines(grid, found, ids)
    write_h5ad(h5ad_path, features, table, matrix, found, section, extent, dict(uns, **figures), mapping)

    def fill(work):
        # The matrix as the bins' MTX folder, at gzip's own level (the cells' matrix of a large chip is large).
        tenx_layout.write_gzip_files(work, {"matrix.mtx.gz": tenx_layout.mtx_text(matrix),
                                            "features.tsv.gz": tenx_layout.features_text(features),
                                            "barcodes.tsv.gz": "".join(name + "\n" for name in ids)}, level=6)
        tenx_layout.write_h5(os.path.join(work, "cell_feature_matrix.h5"), features, ids, matrix, genome,
                             "Tessel cells", uns.get("sample", "sample"))
        tenx_layout.write_gzip_files(work, {
            "barcode_mappings.tsv.gz": mapping[MAPPINGS_HEADER].to_csv(sep="\t", index=False),
            "cells.tsv.gz": table[CELLS_HEADER].to_csv(sep="\t", index=False, na_rep="NA")}, level=6)
        with open(os.path.join(work, "cell_outlines.geojson"), "w") as out:
            json.dump(shape, out, separators=(",", ":"))
        with open(os.path.join(work, "cells.json"), "w") as out:
            json.dump(figures, out, indent=2)
            out.write("\n")

    try:
        write_folder(out_dir, fill)
    except BaseException:
        if os.path.exists(h5ad_path):
            os.unlink(h5ad_path)
        raise
    return figures


def write_h5ad(path, features, table, matrix, found, section, extent, uns, mapping):
    import anndata

    obs = table.set_index("cell")
    obs.index.name = None
    obs.index = obs.index.astype(str)
    from .spatial_matrix import var_of

    adata = anndata.AnnData(X=matrix.T.tocsr().astype(np.float32), obs=obs, var=var_of(features))
    adata.obsm["spatial"] = table[["pxl_col", "pxl_row"]].to_numpy(np.float64)
    sample = uns.get("sample", "sample")
    adata.uns["spatial"] = spatial_uns(section, extent, found, table, mapping, sample)
    adata.uns["tessel"] = {key: value for key, value in uns.items() if value is not None}
    write_by_name(path, lambda name: adata.write_h5ad(name), suffix=os.path.splitext(path)[1])


def spatial_uns(section, extent, found, table, mapping, sample):
    """uns["spatial"][sample] as the bins' (the hires and lowres images and
    their scale factors; a cell's spot the side of its median area)."""
    # The section's images through the bins' code: the chip's picture (without an image) from the
    # positions under cells, in blocks that keep it small.
    block = max(1, -(-max(extent) // section_image_side()))
    keys = pd.DataFrame({"x": (mapping["x"].to_numpy(np.int64) // block) * block,
                         "y": (mapping["y"].to_numpy(np.int64) // block) * block, "UMIs": 1})
    bins = keys.groupby(["x", "y"], as_index=False)["UMIs"].sum() if len(keys) else \
        pd.DataFrame({"x": [0], "y": [0], "UMIs": [0]})
    bins.insert(0, "bin", [f"x{x}_y{y}" for x, y in zip(bins["x"], bins["y"])])
    settings = {"image": (section or {}).get("image"), "tissue": {"method": "all"}}
    placed = spatial_layout.section_of(bins, block, extent, settings)
    median = float(np.median(table["area_positions"])) if len(table) else 1.0
    uns, _ = spatial_layout.anndata_spatial(placed, sample, "Tessel cells")
    side = float(np.sqrt(median)) * found.pixels_per_position
    uns[sample]["scalefactors"].update(spot_diameter_fullres=side, fiducial_diameter_fullres=side)
    return uns


def section_image_side():
    from .section_image import HIRES_SIDE

    return HIRES_SIDE


def summary(figures):
    text = (f"{figures['cells']} cells ({figures['source']}), {figures['positions_in_cells']} positions hit under "
            f"them ({figures['positions_in_nuclei']} in the unexpanded cells), {figures['UMIs_in_cells']} of "
            f"{figures['UMIs']} UMIs in cells")
    if figures["overlapping_positions"]:
        text += (f"; {figures['overlapping_positions']} chip positions in more than one polygon, each given to the "
                 "first listed")
    if figures.get("without_position"):
        text += f"; {figures['without_position']} cells given lie on no chip position"
    return text
