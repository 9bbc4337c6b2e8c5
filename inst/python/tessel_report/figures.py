"""The page's pictures, drawn with matplotlib at screen resolution and handed
back as PNG data URIs (inline, so the page needs no other file)."""

import base64
import io

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

DPI = 100
OUTCOME_COLOURS = {"clean": "#1b7837", "corrected": "#7fbf7b", "missed": "#c2a5cf"}
plt.rcParams.update({"font.size": 9, "axes.spines.top": False, "axes.spines.right": False})


def _data_uri(figure):
    buffer = io.BytesIO()
    figure.savefig(buffer, format="png", dpi=DPI, metadata={"Software": None})
    plt.close(figure)
    return "data:image/png;base64," + base64.b64encode(buffer.getvalue()).decode("ascii")


def chip_map(grid, extent, title, label):
    """A grid of counts (rows y, columns x) on the chip, log colour scale with
    its bar; grey where there is nothing."""
    values = np.asarray(grid, dtype=np.float64)
    image = np.full(values.shape, np.nan)
    image[values > 0] = np.log10(values[values > 0])
    top = max(1.0, np.ceil(np.nanmax(image, initial=0.0) * 10) / 10)
    colours = matplotlib.colormaps["viridis"].copy()
    colours.set_bad("#e6e6e6")
    figure, axes = plt.subplots(figsize=(6.4, 5.4))
    shown = axes.imshow(np.ma.masked_invalid(image), cmap=colours, vmin=0, vmax=top, interpolation="nearest",
                        extent=(0, extent[0], extent[1], 0), aspect="equal")
    axes.set_xlabel("x (chip cells)")
    axes.set_ylabel("y (chip cells)")
    axes.set_title(title, fontsize=9)
    bar = figure.colorbar(shown, ax=axes, shrink=0.85)
    ticks = np.arange(0, np.floor(top) + 1)
    bar.set_ticks(ticks)
    bar.set_ticklabels([f"{int(10 ** t):,}" for t in ticks])
    bar.set_label(label)
    figure.tight_layout()
    return _data_uri(figure)


def outcomes_bar(clean, corrected, missed):
    """The pairs as one bar: clean hits, corrected hits, misses."""
    figure, axes = plt.subplots(figsize=(7.2, 1.6))
    total = clean + corrected + missed
    left = 0
    for name, value in (("clean", clean), ("corrected", corrected), ("missed", missed)):
        share = value / total if total else 0.0
        axes.barh([0], [share], left=left, color=OUTCOME_COLOURS[name], label=f"{name} {share:.1%}")
        left += share
    axes.set_xlim(0, 1)
    axes.set_yticks([])
    axes.set_xlabel("share of the pairs read")
    axes.legend(ncol=3, loc="lower center", bbox_to_anchor=(0.5, 1.0), frameon=False)
    if not total:
        axes.text(0.5, 0, "no pairs were read", ha="center", va="center")
    figure.tight_layout()
    return _data_uri(figure)


def umi_histogram(frequencies):
    """Bins by their UMIs (bins with at least one; value -> bins), on a log axis."""
    figure, axes = plt.subplots(figsize=(4.6, 3.2))
    if frequencies:
        values = np.array(list(frequencies), dtype=np.float64)
        edges = np.unique(np.round(np.logspace(0, np.log10(values.max() + 1), 40)))
        axes.hist(values, bins=edges, weights=list(frequencies.values()), color="#4575b4")
        axes.set_xscale("log")
    axes.set_xlabel("UMIs in the bin")
    axes.set_ylabel("bins")
    axes.set_title("UMIs per bin (bins with UMIs)", fontsize=9)
    figure.tight_layout()
    return _data_uri(figure)


def knee_plot(frequencies, points=2000):
    """UMIs per bin against the bin's rank, log-log (value -> bins; at most
    `points` ranks drawn)."""
    figure, axes = plt.subplots(figsize=(4.6, 3.2))
    if frequencies:
        values = np.array(sorted(frequencies, reverse=True))
        last_rank = np.cumsum([frequencies[value] for value in values])
        ranks = np.unique(np.round(np.logspace(0, np.log10(last_rank[-1]), points)).astype(np.int64))
        axes.plot(ranks, values[np.searchsorted(last_rank, ranks)], color="#d73027", lw=1.5)
        axes.set_xscale("log")
        axes.set_yscale("log")
    axes.set_xlabel("bin rank")
    axes.set_ylabel("UMIs in the bin")
    axes.set_title("Knee plot: UMIs per bin, ranked", fontsize=9)
    figure.tight_layout()
    return _data_uri(figure)


def saturation_plot(points):
    """Distinct molecules against reads subsampled."""
    figure, axes = plt.subplots(figsize=(4.6, 3.2))
    axes.plot(points["reads"], points["umis"], marker="o", ms=2.5, color="#542788", lw=1.2)
    top = max(points["reads"] + [1.0])
    axes.plot([0, top], [0, top], ls=":", color="#999999", lw=1)
    axes.set_ylim(0, max(points["umis"] + [1.0]) * 1.05)
    axes.set_xlabel("reads (subsampled)")
    axes.set_ylabel("distinct (cell, UMI) pairs")
    axes.set_title("Saturation: dotted, every read a new UMI", fontsize=9)
    figure.tight_layout()
    return _data_uri(figure)


def cell_area_histogram(areas, unit):
    """Cells by their area."""
    figure, axes = plt.subplots(figsize=(4.6, 3.2))
    values = np.asarray(areas, dtype=np.float64)
    if len(values):
        axes.hist(values, bins=min(50, max(5, len(np.unique(values)))), color="#35978f")
    else:
        axes.text(0.5, 0.5, "no cells", ha="center", va="center", transform=axes.transAxes)
    axes.set_xlabel(f"area ({unit})")
    axes.set_ylabel("cells")
    axes.set_title("Cell areas", fontsize=9)
    figure.tight_layout()
    return _data_uri(figure)


def cell_outlines(rings, centroids, picture, title):
    """The cells' outlines (arrays of (column, row) full-resolution pixels)
    over the section's picture (its pixels and hires pixels per
    full-resolution pixel), or on white in full-resolution pixels; their
    centroids as dots when no outline is given."""
    from matplotlib.collections import LineCollection

    figure, axes = plt.subplots(figsize=(6.4, 5.4))
    scale = 1.0
    if picture is not None:
        pixels, scale = picture
        axes.imshow(pixels, extent=(-0.5, pixels.shape[1] - 0.5, pixels.shape[0] - 0.5, -0.5), interpolation="nearest")
    if rings:
        axes.add_collection(LineCollection([ring * scale for ring in rings], colors="#00e5ff" if picture is not None
                                           else "#1b7837", linewidths=0.6))
    elif len(centroids):
        axes.scatter(centroids[:, 0] * scale, centroids[:, 1] * scale, s=2, color="#1b7837", linewidths=0)
    if picture is None:
        points = np.concatenate(rings) if rings else centroids
        if len(points):
            low, high = points.min(axis=0), points.max(axis=0)
            pad = max(1.0, 0.03 * float(np.max(high - low)))
            axes.set_xlim(low[0] - pad, high[0] + pad)
            axes.set_ylim(high[1] + pad, low[1] - pad)
        else:
            axes.text(0.5, 0.5, "no cells", ha="center", va="center", transform=axes.transAxes)
        axes.set_aspect("equal")
        axes.set_xlabel("column (image pixels)")
        axes.set_ylabel("row (image pixels)")
    else:
        axes.set_xticks([])
        axes.set_yticks([])
    axes.set_title(title, fontsize=9)
    figure.tight_layout()
    return _data_uri(figure)
