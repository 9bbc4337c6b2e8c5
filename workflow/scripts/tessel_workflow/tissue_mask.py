"""Which bins lie under the tissue: read off a mask the user gives, found in
the section's image by Otsu's threshold, or, without an image, found in the
UMIs per bin (their density smoothed, then Otsu's threshold), or every bin.

Each bin is in the tissue when the mask holds tissue at its centre's pixel.
"""

import numpy as np
import scipy.ndimage

METHODS = ("mask", "image", "density", "all")


class TissueError(Exception):
    """A mask that cannot be found; the message says why."""


def clean(mask, smallest):
    """The mask with holes filled and specks of fewer than `smallest`
    pixels dropped, on both sides."""
    from skimage import morphology

    mask = morphology.remove_small_objects(mask, max(1, smallest))
    mask = scipy.ndimage.binary_fill_holes(mask)
    return morphology.remove_small_holes(mask, max(1, smallest))


def otsu_mask(pixels, foreground="auto"):
    """Tissue pixels of an image by Otsu's threshold on its smoothed
    brightness. The tissue is the side of the threshold that covers less of
    the image's border (the background surrounds the section), unless
    foreground says "dark" (a bright-field stain such as H&E) or "bright"
    (a fluorescent stain)."""
    from skimage import color, filters

    grey = color.rgb2gray(pixels) if pixels.ndim == 3 else pixels.astype(np.float64) / 255.0
    grey = filters.gaussian(grey, sigma=max(1.0, max(grey.shape) / 500.0))
    if np.ptp(grey) == 0:
        raise TissueError("the image has one brightness all over, so no tissue stands out in it")
    dark = grey < filters.threshold_otsu(grey)
    if foreground == "auto":
        border = np.concatenate([dark[0], dark[-1], dark[:, 0], dark[:, -1]])
        foreground = "dark" if border.mean() < 0.5 else "bright"
    mask = dark if foreground == "dark" else ~dark
    return clean(mask, mask.size // 2000)


def density_mask(bins, bin_size, extent, sigma_positions=None):
    """Tissue on the chip from the UMIs per bin: their sums over a grid of at
    most 1000 cells a side (a cell: a bin, or a block of bins on a large chip
    in small bins), smoothed by a Gaussian of sigma_positions chip positions
    (default: half a grid cell), thresholded by Otsu's method. The threshold
    falls between the sparse UMIs off the tissue and the tissue's, so a bin
    on the tissue's edge counts as tissue when it is about half covered.
    Returns the mask and the side of its cells in chip positions."""
    from skimage import filters

    cell = max(bin_size, -(-max(extent) // 1000))
    grid = np.zeros((-(-extent[1] // cell), -(-extent[0] // cell)))
    np.add.at(grid, (bins["y"].to_numpy() // cell, bins["x"].to_numpy() // cell), bins["UMIs"].to_numpy(np.float64))
    sigma = 0.5 if sigma_positions is None else max(0.5, sigma_positions / cell)
    density = scipy.ndimage.gaussian_filter(grid, sigma=sigma, mode="constant")
    if np.ptp(density) == 0:
        return np.zeros_like(grid, dtype=bool), cell
    mask = density > filters.threshold_otsu(density)
    return clean(mask, max(1, mask.size // 2000)), cell


def sample(mask, columns, rows):
    """The mask at pixel positions (any outside it: no tissue)."""
    column = np.floor(np.asarray(columns) + 0.5).astype(np.int64)
    row = np.floor(np.asarray(rows) + 0.5).astype(np.int64)
    inside = (column >= 0) & (row >= 0) & (column < mask.shape[1]) & (row < mask.shape[0])
    result = np.zeros(len(column), dtype=bool)
    result[inside] = mask[row[inside], column[inside]]
    return result


def sample_scaled(mask, columns, rows, scale):
    """The mask, whose pixels each cover 1 / scale full-resolution pixels a
    side, at full-resolution pixel positions (pixel centres at integers)."""
    return sample(mask, (np.asarray(columns) + 0.5) * scale - 0.5, (np.asarray(rows) + 0.5) * scale - 0.5)
