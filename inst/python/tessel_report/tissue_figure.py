"""The tissue picture: the section's image (or the chip's own picture) as the
workflow keeps it (spatial/tissue_hires_image.png), each bin drawn on it as
the polygon the registration makes of its square, coloured by its UMIs, and
the outline of the bins under the tissue."""

import matplotlib
import numpy as np

from .figures import _data_uri, plt

MAX_POLYGONS = 60000  # more bins are drawn as points at their centres


def _affine_of(x, y, column, row, size):
    """The affine (chip position -> full-resolution pixel) the bins' centres
    were placed by, fitted back from them (least squares; exact for the
    workflow's placement)."""
    centre = (size - 1) / 2.0
    known = np.isfinite(column) & np.isfinite(row)
    design = np.column_stack([x[known] + centre, y[known] + centre, np.ones(int(known.sum()))])
    if len(design) < 3:
        return None
    fitted, *_ = np.linalg.lstsq(design, np.column_stack([column[known], row[known]]), rcond=None)
    return fitted.T  # 2 x 3


def tissue_panel(drawing, title):
    from matplotlib.collections import PolyCollection

    x, y, umis, under = drawing["x"], drawing["y"], drawing["umis"], drawing["under"]
    size, scale = drawing["size"], drawing["hires_scale"] or 1.0
    affine = _affine_of(x, y, drawing["column"], drawing["row"], size)
    figure, axes = plt.subplots(figsize=(6.4, 5.6))
    try:
        image = plt.imread(drawing["hires"])
        axes.imshow(image, cmap="gray" if image.ndim == 2 else None, interpolation="nearest")
    except (OSError, ValueError, SyntaxError):
        image = None
    if affine is not None and len(x):
        def to_hires(px, py):
            points = np.stack([px, py, np.ones_like(px)], axis=-1) @ affine.T
            return points[..., 0] * scale, points[..., 1] * scale

        shown = umis > 0
        values = np.log10(np.maximum(umis[shown], 1))
        colours = matplotlib.colormaps["viridis"]
        top = max(1.0, float(values.max()) if len(values) else 1.0)
        if shown.sum() <= MAX_POLYGONS:
            corners_x = np.stack([x, x + size, x + size, x], axis=1)[shown] - 0.5
            corners_y = np.stack([y, y, y + size, y + size], axis=1)[shown] - 0.5
            cx, cy = to_hires(corners_x.astype(np.float64), corners_y.astype(np.float64))
            polygons = PolyCollection(np.stack([cx, cy], axis=-1), array=values, cmap=colours, alpha=0.55,
                                      linewidths=0, clim=(0, top))
            mappable = axes.add_collection(polygons)
        else:
            cx, cy = to_hires(x[shown] + (size - 1) / 2.0, y[shown] + (size - 1) / 2.0)
            mappable = axes.scatter(cx, cy, c=values, s=1, cmap=colours, alpha=0.55, vmin=0, vmax=top, linewidths=0)
        # The outline: the boundary of the bins under the tissue, on the grid of bins.
        columns, rows = x // size, y // size
        grid = np.zeros((int(rows.max()) + 3, int(columns.max()) + 3))
        grid[rows[under] + 1, columns[under] + 1] = 1
        grid_x, grid_y = np.meshgrid((np.arange(grid.shape[1]) - 1) * size + (size - 1) / 2.0,
                                     (np.arange(grid.shape[0]) - 1) * size + (size - 1) / 2.0)
        outline_x, outline_y = to_hires(grid_x.astype(np.float64), grid_y.astype(np.float64))
        if under.any():
            axes.contour(outline_x, outline_y, grid, levels=[0.5], colors="#d7301f", linewidths=1.2)
        bar = figure.colorbar(mappable, ax=axes, shrink=0.8)
        ticks = np.arange(0, np.floor(top) + 1)
        bar.set_ticks(ticks)
        bar.set_ticklabels([f"{int(10 ** t):,}" for t in ticks])
        bar.set_label("UMIs per bin (log scale)")
        if image is None:
            axes.set_xlim(float(np.nanmin(cx)), float(np.nanmax(cx)))
            axes.set_ylim(float(np.nanmax(cy)), float(np.nanmin(cy)))
    axes.set_xlabel("image column (hires pixels)")
    axes.set_ylabel("image row (hires pixels)")
    axes.set_title(title, fontsize=9)
    figure.tight_layout()
    return _data_uri(figure)
