"""The microscope image of a section, read reduced: a TIFF tile by tile or
strip by strip (an uncompressed one from the file in bands of rows; the
smallest level of a pyramid that is still large enough), a JPEG through
PIL's draft mode, any other image PIL decodes whole and then reads in bands
of rows; each reduced by an integer factor (the mean of k x k pixels, summed
in integers for integer pixels), so that the full-size image is never
copied: a TIFF or a JPEG is never held at full size, a PNG once, as PIL
decodes it. Pixels of every type are scaled by their range to 8 bits
(BlockSums). A mask is read as its nonzero pixels. Also the picture of the
chip that stands in for an image when there is none: the UMIs per bin, one
full-resolution pixel per chip position.

Images are numpy arrays of rows x columns x channels (uint8, RGB or one
channel); pixel (row, column) has its centre at (row, column) in the
full-resolution pixel coordinates the registration maps chip positions to.
"""

import math
import os

import numpy as np

HIRES_SIDE = 2000  # the largest side of tissue_hires_image.png, as the field's viewers expect
LOWRES_SIDE = 600  # ... of tissue_lowres_image.png
MASK_SIDE = 4000  # the largest side a mask image is read at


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


BAND_BYTES = 16 * 2**20  # the most bytes of an image's pixels summed into blocks at once


class BlockSums:
    """The sums of every factor x factor block of an image of rows x columns
    pixels of `samples` channels, added a piece (a tile, a strip, a band of
    rows) at a time: integer pixels into integer sums, float pixels into
    float64 ones, so that no copy of the whole image is ever made. With
    `mask`, each pixel counts 1 where it is nonzero (NaN: zero).

    The pixels come out as uint8 scaled by the image's range:
      - integers: 0 .. 2^bits - 1, bits those the file declares (a 12-bit
        TIFF), else, in a container wider than 8 bits, the fewest of 8, 10,
        12, 14 or 16 that hold the brightest pixel (a 12-bit camera's image
        written as 16-bit); 1-bit and boolean images 0 .. 1;
      - floats: 0 .. 1 when every finite pixel is in it, else as integers
        of 16 bits when they are in 0 .. 65535, else the pixels' own range;
        NaN and infinities count as 0;
    the mask as booleans, a block being tissue when at least half of it is."""

    def __init__(self, rows, columns, samples, factor, dtype, mask=False, bits=None, container=None):
        self.rows, self.columns, self.factor, self.mask = rows, columns, factor, mask
        self.dtype = np.dtype(dtype)
        self.floating = np.issubdtype(self.dtype, np.floating)
        if self.dtype == np.bool_:
            bits = 1
        elif not self.floating and not np.issubdtype(self.dtype, np.integer):
            raise ImageError(f"pixels of type {self.dtype} are neither integers nor floats")
        self.bits = bits or container or (None if self.floating else self.dtype.itemsize * 8)
        self.declared = bits is not None
        if mask or self.dtype in (np.bool_, np.uint8, np.int8):
            sum_type = np.uint32
        elif self.floating:
            sum_type = np.float64
        else:
            most = float(factor) * factor * float(np.iinfo(self.dtype).max)
            sum_type = np.uint32 if most < 2**32 and self.dtype.kind == "u" else np.int64
        self.sums = np.zeros((-(-rows // factor), -(-columns // factor), samples), dtype=sum_type)
        self.low, self.high = math.inf, -math.inf

    def add(self, block, top, left, channel=None):
        """Adds a piece (rows x columns, or x samples) whose first pixel is
        at (top, left), in bands of rows; channel: the one channel a
        separately stored plane holds."""
        if block.ndim == 2:
            block = block[..., None]
        row_bytes = max(1, block.shape[1] * block.shape[2] * max(block.dtype.itemsize, 4))
        band = max(1, BAND_BYTES // row_bytes)
        for start in range(0, block.shape[0], band):
            self.add_band(block[start:start + band], top + start, left, channel)

    def add_band(self, block, top, left, channel):
        if self.mask:
            if np.issubdtype(block.dtype, np.floating):
                block = ((block > 0) | (block < 0)).astype(np.uint8)
            else:
                block = (block != 0).astype(np.uint8)
        elif self.floating:
            finite = np.isfinite(block)
            if finite.any():
                self.low = min(self.low, float(block[finite].min()))
                self.high = max(self.high, float(block[finite].max()))
            block = np.where(finite, block, 0)
        elif block.size:
            self.high = max(self.high, float(block.max()))
            if self.dtype.kind == "i":
                block = np.maximum(block, 0)
        factor = self.factor
        rows, columns = block.shape[:2]
        row_starts = np.unique(np.concatenate([[0], np.arange(-top % factor, rows, factor)]))
        column_starts = np.unique(np.concatenate([[0], np.arange(-left % factor, columns, factor)]))
        partial = np.add.reduceat(block, row_starts, axis=0, dtype=self.sums.dtype)
        partial = np.add.reduceat(partial, column_starts, axis=1)
        first_row, first_column = top // factor, left // factor
        channels = slice(channel, channel + block.shape[2]) if channel is not None else slice(None)
        self.sums[first_row:first_row + partial.shape[0], first_column:first_column + partial.shape[1],
                  channels] += partial[:, :, :self.sums.shape[2]] if channel is None else partial

    def counts(self, first=0, last=None):
        """The pixels of each block of the rows of blocks first..last."""
        factor = self.factor
        along_rows = np.minimum(factor, self.rows - np.arange(0, self.rows, factor))[first:last]
        along_columns = np.minimum(factor, self.columns - np.arange(0, self.columns, factor))
        return np.outer(along_rows, along_columns).astype(np.float64)[..., None]

    def range(self):
        """The values that map to 0 and 255."""
        if self.floating:
            if self.high < self.low:  # no finite pixel
                return 0.0, 1.0
            if self.low >= 0.0 and self.high <= 1.0:
                return 0.0, 1.0
            if self.low >= 0.0 and self.high < 2**16:
                return 0.0, float(2**self.fewest_bits(16) - 1)
            low = 0.0 if self.low >= 0.0 else self.low
            return low, self.high if self.high > low else low + 1.0
        bits = self.bits
        if not self.declared and bits > 8:
            bits = self.fewest_bits(bits)
        return 0.0, float(2**bits - 1)

    def fewest_bits(self, most):
        """The fewest of 8, 10, ... bits (at most `most`) that hold the brightest pixel."""
        return next((b for b in range(8, most, 2) if self.high < 2**b), most)

    def pixels(self):
        """uint8 rows x columns (grey) or x 3 (RGB, an alpha channel
        dropped), or, with mask, booleans rows x columns."""
        kept = colour_samples(self.sums.shape[2])
        rows, columns = self.sums.shape[:2]
        out = np.empty((rows, columns, kept), dtype=bool if self.mask else np.uint8)
        low, high = (0.0, 1.0) if self.mask else self.range()
        band = max(1, BAND_BYTES // (columns * kept * 8))  # rows of blocks at a time: no full-size float copy
        for first in range(0, rows, band):
            last = min(rows, first + band)
            sums, counts = self.sums[first:last, :, :kept], self.counts(first, last)
            if self.mask:
                out[first:last] = sums * 2.0 >= counts
            else:
                mean = sums / counts
                mean -= low
                mean *= 255.0 / (high - low)
                out[first:last] = to_uint8(mean)
        return np.any(out, axis=2) if self.mask else channels_last(out)


def colour_samples(samples):
    """The channels kept of an image's samples: grey (with alpha: 2) or RGB (with alpha: 4)."""
    return 1 if samples <= 2 else 3


def box_reduce(pixels, factor):
    """The mean of every factor x factor block of a uint8 image (blocks at
    the right and bottom edges may be smaller)."""
    if factor == 1:
        return pixels
    sums = BlockSums(pixels.shape[0], pixels.shape[1], 1 if pixels.ndim == 2 else pixels.shape[2], factor,
                     pixels.dtype)
    sums.add(pixels, 0, 0)
    return sums.pixels()


def to_uint8(values):
    return np.clip(np.rint(values), 0, 255).astype(np.uint8)


def as_8bit(pixels):
    """uint8 pixels of a window of an image read piece by piece (the nuclei's), scaled by its type's
    range alone, so that every window is scaled alike: integers by their type's largest value, a
    boolean as 0 and 255, floats as 0..1 when at most 1, else as 0..255."""
    if pixels.dtype == np.uint8:
        return pixels
    if pixels.dtype == np.bool_:
        return pixels.astype(np.uint8) * 255
    if np.issubdtype(pixels.dtype, np.integer):
        return to_uint8(pixels.astype(np.float64) * (255.0 / np.iinfo(pixels.dtype).max))
    values = np.nan_to_num(pixels.astype(np.float64))
    return to_uint8(values * 255.0 if np.max(values, initial=0.0) <= 1.0 else values)


def channels_last(pixels):
    """rows x columns (grey) or rows x columns x 3 (RGB; an alpha channel dropped)."""
    if pixels.ndim == 2:
        return pixels
    if pixels.shape[2] <= 2:
        return pixels[:, :, 0]
    return pixels[:, :, :3]


def read_reduced(path, largest_side, mask=False):
    """The image at `path` reduced to at most `largest_side` pixels a side
    (never enlarged); with mask, its tissue (nonzero pixels) as booleans."""
    if not os.path.isfile(path):
        raise ImageError(f"the image '{path}' does not exist")
    try:
        with open(path, "rb") as handle:
            magic = handle.read(4)
        if magic in (b"II*\x00", b"MM\x00*", b"II+\x00", b"MM\x00+"):
            return read_tiff_reduced(path, largest_side, mask)
        return read_pil_reduced(path, largest_side, mask)
    except ImageError:
        raise
    except Exception as error:  # any decoder's: zlib, tifffile, PIL, a file cut short
        problem = str(error) or type(error).__name__
        raise ImageError(f"cannot read the image '{path}' ({problem}); check that the file is whole and is a "
                         "TIFF, PNG or JPEG (write it again, or convert it)") from error


def read_tiff_reduced(path, largest_side, mask):
    import tifffile

    with tifffile.TiffFile(path) as tiff:
        if not tiff.series or not len(tiff.pages):
            raise ImageError(f"the TIFF '{path}' holds no image that can be read (a file with a TIFF's first "
                             "bytes but no image in it?); write the image again")
        series = tiff.series[0]
        full = series.levels[0].shape
        axes = series.levels[0].axes
        if axes not in ("YX", "YXS", "SYX") or (axes == "SYX" and full[0] > 4):
            raise ImageError(f"the TIFF '{path}' holds an image of axes {axes}, not one grey or RGB plane "
                             f"(YX, YXS or planar SYX){f' (its shape {tuple(full)})' if axes == 'SYX' else ''}")
        rows, columns = (full[1], full[2]) if axes == "SYX" else (full[0], full[1])
        full_size = (columns, rows)
        factor = reduction_for(full_size, largest_side)
        # The smallest level of a pyramid whose factor to level 0 divides the one wanted.
        level, level_factor = series.levels[0], 1
        for candidate in series.levels[1:]:
            shape = candidate.shape[1:3] if axes == "SYX" else candidate.shape[:2]
            ratio = round(columns / shape[1])
            halved = all(shape[i] in (full_i // ratio, -(-full_i // ratio)) for i, full_i in enumerate((rows, columns)))
            if ratio > 1 and halved and factor % ratio == 0:
                level, level_factor = candidate, ratio
        pixels = reduce_pages(tiff, level, factor // level_factor, path, mask)
    return Reduced(pixels, factor, full_size)


def reduce_pages(tiff, level, factor, path, mask):
    """The level's one page, tile by tile or strip by strip (an uncompressed
    one read from the file in bands of rows), summed into blocks of factor x
    factor pixels: memory for the reduced image and one tile, strip or band."""
    if len(level.pages) != 1:
        raise ImageError(f"the TIFF '{path}' holds {len(level.pages)} planes in its image; give one grey or "
                         "RGB plane")
    page = level.pages[0]
    planar = page.planarconfig == 2
    if planar:
        samples, rows, columns = page.shape if len(page.shape) == 3 else (1,) + page.shape
    else:
        rows, columns = page.shape[:2]
        samples = page.shape[2] if len(page.shape) == 3 else 1
    bits = page.bitspersample if isinstance(page.bitspersample, int) else None
    declared = bits if bits and bits < np.dtype(page.dtype).itemsize * 8 and page.dtype != np.bool_ else None
    sums = BlockSums(rows, columns, samples, factor, page.dtype, mask, declared)
    if page.is_contiguous and page.compression == 1 and page.fillorder == 1 and page.dtype != np.bool_ \
            and bits == np.dtype(page.dtype).itemsize * 8:
        read_contiguous(path, tiff.byteorder, page, sums, rows, columns, samples, planar)
    else:
        # One segment at a time: with more workers tifffile decodes up to 256 MB of compressed segments at once.
        for segment, index, _ in page.segments(maxworkers=1):
            separate, _, top, left, _ = index
            if segment is None:  # an empty tile of a sparse file: zeros
                continue
            block = segment.reshape(segment.shape[1:])[: rows - top, : columns - left]
            sums.add(block, top, left, separate if planar else None)
    return sums.pixels()


def read_contiguous(path, byteorder, page, sums, rows, columns, samples, planar):
    """An uncompressed page stored in one run of bytes, read band by band."""
    dtype = np.dtype(page.dtype).newbyteorder(byteorder)
    offset = page.dataoffsets[0]
    per_row = columns * (1 if planar else samples)
    band = max(1, BAND_BYTES // (per_row * dtype.itemsize))
    with open(path, "rb") as handle:
        for plane in range(samples if planar else 1):
            start = offset + plane * rows * per_row * dtype.itemsize
            for top in range(0, rows, band):
                count = min(band, rows - top)
                handle.seek(start + top * per_row * dtype.itemsize)
                data = handle.read(count * per_row * dtype.itemsize)
                if len(data) != count * per_row * dtype.itemsize:
                    raise ImageError(f"the TIFF '{path}' ends in the middle of its pixels (row {top + len(data) // (per_row * dtype.itemsize)} "
                                     f"of {rows}): the file is cut short; copy it again")
                block = np.frombuffer(data, dtype=dtype).reshape((count, columns) if planar else (count, columns, samples))
                sums.add(block, top, 0, plane if planar else None)


# PIL's modes read as they are (as numpy gives them), and those converted band by band first.
PIL_CONVERTED = {"P": "RGB", "PA": "RGB", "CMYK": "RGB", "YCbCr": "RGB", "LAB": "RGB", "HSV": "RGB", "RGBX": "RGB",
                 "RGBa": "RGB", "La": "L", "I;16L": "I", "I;16B": "I", "I;16N": "I"}


def read_pil_reduced(path, largest_side, mask):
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
        image.load()
        columns, rows = image.size
        # A 16-bit PNG opens as 32-bit integers ("I"): its container is 16 bits.
        container = 16 if image.format == "PNG" and image.mode.startswith("I") else None
        mode = PIL_CONVERTED.get(image.mode, image.mode)
        first = np.asarray(image.crop((0, 0, columns, min(rows, 1))).convert(mode) if mode != image.mode
                           else image.crop((0, 0, columns, min(rows, 1))))
        samples = first.shape[2] if first.ndim == 3 else 1
        sums = BlockSums(rows, columns, samples, factor // drafted, first.dtype, mask, container=container)
        band = max(1, BAND_BYTES // max(1, columns * samples * max(first.dtype.itemsize, 4)))
        for top in range(0, rows, band):
            piece = image.crop((0, top, columns, min(rows, top + band)))
            if mode != image.mode:
                piece = piece.convert(mode)
            sums.add(np.asarray(piece), top, 0)
    return Reduced(sums.pixels(), factor, full_size)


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


# Bytes a pixel takes in PIL's decoded image, by mode (RGB is held in four).
PIL_PIXEL_BYTES = {"1": 1, "L": 1, "P": 1, "LA": 4, "PA": 4, "RGB": 4, "RGBA": 4, "RGBX": 4, "CMYK": 4, "YCbCr": 4,
                   "I": 4, "F": 4, "I;16": 2, "I;16L": 2, "I;16B": 2, "I;16N": 2}


def reading_bytes(path, largest_side):
    """The most memory reading the image at `path` reduced to `largest_side`
    takes beyond the job's own, in bytes (without decoding it): what is
    decoded at once (PIL's whole image; a TIFF's tile, strip, or band of an
    uncompressed one), the block sums and the bands' working copies (about
    eight times BAND_BYTES). None for a file that cannot be opened: its job
    says why."""
    try:
        with open(path, "rb") as handle:
            magic = handle.read(4)
        if magic in (b"II*\x00", b"MM\x00*", b"II+\x00", b"MM\x00+"):
            import tifffile

            with tifffile.TiffFile(path) as tiff:
                page = tiff.pages[0]
                shape = tiff.series[0].levels[0].shape
                planar = page.planarconfig == 2
                rows, columns = (shape[1], shape[2]) if planar else (shape[0], shape[1])
                samples = (shape[0] if planar else shape[2]) if len(shape) == 3 else 1
                item = np.dtype(page.dtype).itemsize
                if page.is_tiled:
                    piece = page.tilewidth * page.tilelength * (page.tiledepth or 1) * item * samples
                elif page.is_contiguous and page.compression == 1:
                    piece = BAND_BYTES
                else:
                    piece = min(page.rowsperstrip, rows) * columns * item * samples
                # A decoded segment, and its copy as read (tifffile's buffer).
                decoded = 2 * piece
        else:
            from PIL import Image

            Image.MAX_IMAGE_PIXELS = None
            with Image.open(path) as image:
                columns, rows = image.size
                mode = image.mode
                samples = 3 if mode not in ("1", "L", "I", "F") and not mode.startswith("I;16") else 1
                factor = reduction_for(image.size, largest_side)
                if image.format == "JPEG" and factor > 1:
                    wanted = max(d for d in (1, 2, 4, 8) if factor % d == 0)
                    columns, rows = -(-columns // wanted), -(-rows // wanted)
                decoded = columns * rows * PIL_PIXEL_BYTES.get(mode, 4)
    except Exception:
        return None
    factor = reduction_for((columns, rows), largest_side)
    sums = -(-rows // factor) * -(-columns // factor) * samples * 8
    return decoded + 3 * sums + 8 * BAND_BYTES
