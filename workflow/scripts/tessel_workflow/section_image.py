"""The microscope image of a section, read reduced: a TIFF tile by tile or
strip by strip (the smallest level of a pyramid that is still large
enough), a JPEG through PIL's draft mode, any other image PIL reads whole;
each reduced by an integer factor (the mean of k x k pixels), so that a
20000 x 20000 pixel image is never held at full size when it is a TIFF or a
JPEG. Also the picture of the chip that stands in for an image when there is
none: the UMIs per bin, one full-resolution pixel per chip position.

Images are numpy arrays of rows x columns x channels (uint8, RGB or one
channel); pixel (row, column) has its centre at (row, column) in the
full-resolution pixel coordinates the registration maps chip positions to.
"""

import math
import os

import numpy as np

HIRES_SIDE = 2000  # the largest side of tissue_hires_image.png, as the field's viewers expect
LOWRES_SIDE = 600  # ... of tissue_lowres_image.png


class ImageError(Exception):
    """An image that cannot be read; the message names the file."""


class Reduced:
    """An image reduced by `factor` (full-resolution pixels per pixel along
    each axis) from one of `full_size` (columns, rows)."""

    def __init__(self, pixels, factor, full_size):
        self.pixels, self.factor, self.full_size = pixels, factor, full_size

    @property
    def scale(self):
        return 1.0 / self.factor


def reduction_for(full_size, largest_side):
    """The smallest integer factor that brings the larger side of
    `full_size` down to at most `largest_side` (1: the image as it is)."""
    return max(1, math.ceil(max(full_size) / largest_side))


def box_reduce(pixels, factor):
    """The mean of every factor x factor block (blocks at the right and
    bottom edges may be smaller)."""
    if factor == 1:
        return pixels
    rows, columns = pixels.shape[:2]
    sums = np.add.reduceat(np.add.reduceat(pixels.astype(np.float64), np.arange(0, rows, factor), axis=0),
                           np.arange(0, columns, factor), axis=1)
    return to_uint8(sums / block_counts(rows, columns, factor)[..., None] if sums.ndim == 3 else
                    sums / block_counts(rows, columns, factor))


def block_counts(rows, columns, factor):
    along_rows = np.minimum(factor, rows - np.arange(0, rows, factor))
    along_columns = np.minimum(factor, columns - np.arange(0, columns, factor))
    return np.outer(along_rows, along_columns).astype(np.float64)


def to_uint8(values):
    return np.clip(np.rint(values), 0, 255).astype(np.uint8)


def as_8bit(pixels):
    """uint8 pixels of any integer or float image (16-bit scaled down, float
    taken as 0..1 when at most 1, else as 0..255)."""
    if pixels.dtype == np.uint8:
        return pixels
    if pixels.dtype == np.bool_:
        return pixels.astype(np.uint8) * 255
    if np.issubdtype(pixels.dtype, np.integer):
        top = np.iinfo(pixels.dtype).max
        return to_uint8(pixels.astype(np.float64) * (255.0 / top))
    values = pixels.astype(np.float64)
    return to_uint8(values * 255.0 if np.nanmax(values, initial=0.0) <= 1.0 else values)


def channels_last(pixels):
    """rows x columns (grey) or rows x columns x 3 (RGB; an alpha channel dropped)."""
    if pixels.ndim == 2:
        return pixels
    if pixels.shape[2] == 1:
        return pixels[:, :, 0]
    return pixels[:, :, :3]


def read_reduced(path, largest_side):
    """The image at `path` reduced to at most `largest_side` pixels a side
    (never enlarged)."""
    if not os.path.isfile(path):
        raise ImageError(f"the image '{path}' does not exist")
    try:
        with open(path, "rb") as handle:
            magic = handle.read(4)
        if magic[:2] in (b"II", b"MM"):
            return read_tiff_reduced(path, largest_side)
        return read_pil_reduced(path, largest_side)
    except ImageError:
        raise
    except (OSError, ValueError, KeyError, IndexError) as error:
        raise ImageError(f"cannot read the image '{path}': {error}")


def read_tiff_reduced(path, largest_side):
    import tifffile

    with tifffile.TiffFile(path) as tiff:
        series = tiff.series[0]
        axes = series.levels[0].axes
        # One grey or RGB plane: its samples interleaved (YXS) or planar, a plane per sample (SYX).
        if axes not in ("YX", "YXS", "SYX"):
            raise ImageError(f"the TIFF '{path}' holds an image of axes {axes}, "
                             "not one grey or RGB plane (YX, YXS or planar SYX)")
        y, x = axes.index("Y"), axes.index("X")
        full = series.levels[0].shape
        full_size = (full[x], full[y])
        factor = reduction_for(full_size, largest_side)
        # The smallest level of a pyramid whose factor to level 0 divides the one wanted.
        level, level_factor = series.levels[0], 1
        for candidate in series.levels[1:]:
            ratio = round(full[x] / candidate.shape[x])
            halved = all(candidate.shape[i] in (full[i] // ratio, -(-full[i] // ratio)) for i in (y, x))
            if ratio > 1 and halved and factor % ratio == 0:
                level, level_factor = candidate, ratio
        pixels = reduce_pages(level, factor // level_factor, path)
    return Reduced(pixels, factor, full_size)


def reduce_pages(level, factor, path):
    """The level's one page, segment by segment, summed into blocks of
    factor x factor pixels: memory for the reduced image and one segment."""
    if len(level.pages) != 1:
        raise ImageError(f"the TIFF '{path}' holds {len(level.pages)} planes in its image; give one grey or "
                         "RGB plane")
    page = level.pages[0]
    if page.axes == "SYX":  # planar: each segment holds one sample, its plane's number first in its index
        samples, rows, columns = page.shape
    else:
        rows, columns = page.shape[:2]
        samples = page.shape[2] if len(page.shape) == 3 else 1
    out_rows, out_columns = -(-rows // factor), -(-columns // factor)
    sums = np.zeros((out_rows, out_columns, samples), dtype=np.float64)
    # One segment at a time: with more workers tifffile decodes up to 256 MB of compressed segments at once.
    for segment, index, shape in page.segments(maxworkers=1):
        separate, _, top, left, _ = index
        if segment is None:
            continue
        block = segment.reshape(segment.shape[1:])[: rows - top, : columns - left]
        if np.issubdtype(block.dtype, np.integer) and block.dtype != np.uint8:
            block = block.astype(np.float64) * (255.0 / np.iinfo(block.dtype).max)
        block = block.astype(np.float64)
        if block.ndim == 2:
            block = block[..., None]
        add_into_blocks(sums, block, top, left, factor, separate)
    pixels = to_uint8(sums / block_counts(rows, columns, factor)[..., None])
    return channels_last(pixels)


def add_into_blocks(sums, block, top, left, factor, channel):
    """Adds a segment at (top, left) into the block sums; blocks shared with
    the next segment receive their part from each."""
    rows, columns = block.shape[:2]
    row_starts = np.unique(np.concatenate([[0], np.arange(-top % factor, rows, factor)]))
    column_starts = np.unique(np.concatenate([[0], np.arange(-left % factor, columns, factor)]))
    partial = np.add.reduceat(np.add.reduceat(block, row_starts, axis=0), column_starts, axis=1)
    first_row, first_column = top // factor, left // factor
    channels = slice(channel, channel + block.shape[2]) if block.shape[2] < sums.shape[2] else slice(None)
    sums[first_row:first_row + partial.shape[0], first_column:first_column + partial.shape[1], channels] += partial


def read_pil_reduced(path, largest_side):
    from PIL import Image

    Image.MAX_IMAGE_PIXELS = None  # a microscope image is large by nature; the reduction bounds the memory
    with Image.open(path) as image:
        full_size = image.size
        factor = reduction_for(full_size, largest_side)
        drafted = 1
        if image.format == "JPEG" and factor > 1:
            # JPEG decodes at 1/2, 1/4 or 1/8 directly: the largest of these dividing the factor.
            wanted = max(d for d in (1, 2, 4, 8) if factor % d == 0)
            image.draft(image.mode, (-(-full_size[0] // wanted), -(-full_size[1] // wanted)))
            # The decoder's scale: a power of two up to `wanted`, so it divides the factor.
            drafted = round(full_size[0] / image.size[0])
        if image.mode not in ("L", "RGB"):
            image = image.convert("RGB" if image.mode in ("RGBA", "P", "CMYK", "YCbCr", "LA") else "L")
        pixels = as_8bit(np.asarray(image))
    return Reduced(channels_last(box_reduce(pixels, factor // drafted)), factor, full_size)


def smaller(reduced, largest_side):
    """A further reduction of a reduced image (the lowres from the hires)."""
    step = reduction_for(reduced.pixels.shape[1::-1], largest_side)
    full = reduced.full_size
    return Reduced(box_reduce(reduced.pixels, step), reduced.factor * step, full)


def write_png(path, pixels):
    from PIL import Image

    Image.fromarray(pixels).save(path, format="PNG", optimize=False)


def chip_picture(bins, bin_size, extent, largest_side):
    """The UMIs per bin as an RGB picture of the chip (grey background, the
    viridis colours on a log scale), scaled from one full-resolution pixel
    per chip position to at most `largest_side` pixels a side: returns the
    pixels and the scale (pixels per chip position)."""
    import matplotlib

    scale = largest_side / max(extent)
    columns, rows = max(1, round(extent[0] * scale)), max(1, round(extent[1] * scale))
    # The chip position at each pixel's centre, and the block of bins it falls in.
    block = max(1, -(-max(extent) // (bin_size * largest_side)))
    side = bin_size * block
    grid = np.zeros((-(-extent[1] // side), -(-extent[0] // side)))
    np.add.at(grid, (bins["y"].to_numpy() // side, bins["x"].to_numpy() // side), bins["UMIs"].to_numpy(np.float64))
    x = np.clip(np.floor(np.arange(columns) / scale + 0.5).astype(np.int64) // side, 0, grid.shape[1] - 1)
    y = np.clip(np.floor(np.arange(rows) / scale + 0.5).astype(np.int64) // side, 0, grid.shape[0] - 1)
    values = grid[np.ix_(y, x)]
    top = max(1.0, float(np.log10(values.max(initial=1.0))))
    colours = matplotlib.colormaps["viridis"](np.log10(np.maximum(values, 1.0)) / top)[..., :3]
    pixels = to_uint8(colours * 255)
    pixels[values <= 0] = 224
    return pixels, scale
