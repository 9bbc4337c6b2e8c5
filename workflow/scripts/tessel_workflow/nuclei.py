"""The nuclei of a section's image, found by the workflow itself: the
image's nuclear stain (the haematoxylin of an H&E image by colour
deconvolution, or a DNA stain's brightness) smoothed, thresholded by Otsu's
method, and the touching nuclei parted by a watershed of the distance
transform. Written as a label image (uint32, 0 the background) in the
image's full-resolution pixels, a tiled TIFF read like a label image the
user gives.

The image is done in tiles with an overlap, so memory does not grow with
the image: each tile is read at full resolution with a margin of twice the
nucleus diameter around it, segmented, and keeps only the nuclei whose
centroid falls in the tile itself (its core), so a nucleus across a tile
edge is one nucleus, found whole in the tile holding its centroid. The
labels go into a label image on disk (a memory-mapped file mapped one
window at a time), numbered on from the tiles before; a kept nucleus
never overwrites one kept before it. segment_nuclei hands that file back
as a read-only LabelImage, read band by band where it is sampled;
write_nuclei writes it as a tiled TIFF. A TIFF is read segment by segment
(only those under the window), any other image whole.

Otsu's threshold is one for the whole image: a first pass over the tiles
gathers the histogram of the smoothed stain.
"""

import math
import os
import tempfile

import numpy as np

from .section_image import ImageError

TILE = 1024  # the side of a tile's core in full-resolution pixels
HISTOGRAM_BINS = 1 << 16  # as fine as a 16-bit image's levels
HAEMATOXYLIN_TOP = 2.0  # above the haematoxylin of any 8-bit RGB colour (black's is 1.21)
FOREGROUNDS = ("auto", "dark", "bright")


class NucleiError(Exception):
    """Nuclei that cannot be found; the message names the file and what to do."""


class Result:
    """What a segmentation found: the nuclei, the image's size (columns,
    rows), the threshold and the stain it was found in."""

    def __init__(self, nuclei, size, threshold, stain, tiles):
        self.nuclei, self.size, self.threshold, self.stain, self.tiles = nuclei, size, threshold, stain, tiles

    def describe(self):
        return (f"{self.nuclei} nuclei in the {self.stain} of a {self.size[0]} x {self.size[1]} pixel image "
                f"({self.tiles} tiles; Otsu's threshold {self.threshold:.4g})")


# ---- reading windows of the image at full resolution ----

class Windows:
    """Windows of an image at full resolution: rows x columns (x 3 for RGB)
    arrays of the image's own type. A TIFF's level 0 is read by its segments (tiles or
    strips) under each window; another image is read whole once."""

    def __init__(self, path):
        if not os.path.isfile(path):
            raise ImageError(f"the image '{path}' does not exist")
        self.path = path
        self.tiff = None
        self.whole = None
        try:
            with open(path, "rb") as handle:
                magic = handle.read(4)
            if magic[:2] in (b"II", b"MM"):
                self.open_tiff()
            else:
                self.open_pil()
        except ImageError:
            self.close()
            raise
        except (OSError, ValueError, KeyError, IndexError) as error:
            self.close()
            raise ImageError(f"cannot read the image '{path}': {error}")

    def open_tiff(self):
        import tifffile

        self.tiff = tifffile.TiffFile(self.path)
        series = self.tiff.series[0]
        level = series.levels[0]
        if level.axes not in ("YX", "YXS"):
            raise ImageError(f"the TIFF '{self.path}' holds an image of axes {level.axes}, not one grey or RGB "
                             "plane (YX or YXS)")
        if len(level.pages) != 1:
            raise ImageError(f"the TIFF '{self.path}' holds {len(level.pages)} planes in its image; give one grey "
                             "or RGB plane")
        page = level.pages[0]
        self.page = page
        self.rows, self.columns = page.shape[:2]
        self.samples = page.shape[2] if len(page.shape) == 3 else 1
        if page.is_tiled:
            self.segment_rows, self.segment_columns = page.tilelength, page.tilewidth
        else:
            self.segment_rows, self.segment_columns = page.rowsperstrip or self.rows, self.columns
            self.segment_rows = min(self.segment_rows, self.rows)
        self.down = -(-self.rows // self.segment_rows)
        self.across = -(-self.columns // self.segment_columns)
        self.planes = self.samples if page.planarconfig == 2 and self.samples > 1 else 1

    def open_pil(self):
        from PIL import Image

        from .section_image import channels_last

        Image.MAX_IMAGE_PIXELS = None
        with Image.open(self.path) as image:
            # 16-bit and float greys are kept as they are, so a dim DNA stain keeps its levels.
            if image.mode not in ("L", "RGB", "F") and not image.mode.startswith("I"):
                image = image.convert("RGB" if image.mode in ("RGBA", "P", "CMYK", "YCbCr", "LA") else "L")
            self.whole = channels_last(np.asarray(image))
        if self.whole.dtype == np.int32 and self.whole.size and 0 <= self.whole.min() and self.whole.max() <= 65535:
            self.whole = self.whole.astype(np.uint16)  # PIL's 32-bit mode of a 16-bit PNG
        self.rows, self.columns = self.whole.shape[:2]
        self.samples = 1 if self.whole.ndim == 2 else 3

    @property
    def size(self):
        return self.columns, self.rows

    @property
    def rgb(self):
        return self.samples >= 3

    def read(self, top, left, bottom, right):
        """The pixels of rows top..bottom-1 and columns left..right-1."""
        if self.whole is not None:
            return self.whole[top:bottom, left:right]
        try:
            return self.read_tiff(top, left, bottom, right)
        except (OSError, ValueError, KeyError, IndexError) as error:
            raise ImageError(f"cannot read the image '{self.path}' at rows {top}..{bottom - 1}, columns "
                             f"{left}..{right - 1}: {error}")

    def read_tiff(self, top, left, bottom, right):
        from .section_image import channels_last

        page, handle = self.page, self.tiff.filehandle
        out = None
        first_row, last_row = top // self.segment_rows, (bottom - 1) // self.segment_rows
        first_column, last_column = left // self.segment_columns, (right - 1) // self.segment_columns
        for plane in range(self.planes):
            for down in range(first_row, last_row + 1):
                for across in range(first_column, last_column + 1):
                    index = (plane * self.down + down) * self.across + across
                    offset, count = page.dataoffsets[index], page.databytecounts[index]
                    if count == 0:
                        continue
                    handle.seek(offset)
                    data = handle.read(count)
                    segment, where, _ = page.decode(data, index, jpegtables=page.jpegtables,
                                                    jpegheader=page.jpegheader)
                    if segment is None:
                        continue
                    separate, _, seg_top, seg_left, _ = where
                    block = segment.reshape(segment.shape[1:])
                    if block.ndim == 2:
                        block = block[..., None]
                    if out is None:
                        channels = self.samples
                        out = np.zeros((bottom - top, right - left, channels), dtype=block.dtype)
                    r0, c0 = max(top, seg_top), max(left, seg_left)
                    r1 = min(bottom, seg_top + block.shape[0], self.rows)
                    c1 = min(right, seg_left + block.shape[1], self.columns)
                    if r1 <= r0 or c1 <= c0:
                        continue
                    channel = slice(separate, separate + block.shape[2]) if self.planes > 1 else slice(None)
                    out[r0 - top:r1 - top, c0 - left:c1 - left, channel] = \
                        block[r0 - seg_top:r1 - seg_top, c0 - seg_left:c1 - seg_left]
        if out is None:
            out = np.zeros((bottom - top, right - left, self.samples), dtype=np.uint8)
        return channels_last(out)

    def close(self):
        if self.tiff is not None:
            self.tiff.close()
            self.tiff = None


# ---- the stain ----

def stain_of(windows, foreground):
    """Which stain holds the nuclei: "haematoxylin" (an RGB image whose
    tissue is dark: a bright-field H&E), else the brightness, "bright" or
    "dark" (inverted) as the nuclei are. auto: the side of the image's
    border the tissue is not on, judged on the image reduced."""
    if foreground not in FOREGROUNDS:
        raise NucleiError(f"the nuclei's foreground '{foreground}' is none of {', '.join(FOREGROUNDS)}")
    if foreground == "auto":
        foreground = auto_foreground(windows)
    if foreground == "dark" and windows.rgb:
        return "haematoxylin"
    return "brightness" if foreground == "bright" else "darkness"


def auto_foreground(windows):
    from .section_image import read_reduced

    reduced = read_reduced(windows.path, 1000).pixels
    grey = reduced.mean(axis=2) if reduced.ndim == 3 else reduced.astype(np.float64)
    border = np.concatenate([grey[0], grey[-1], grey[:, 0], grey[:, -1]])
    # A bright border (glass under transmitted light): the tissue and its nuclei are dark.
    return "dark" if border.mean() >= grey.mean() else "bright"


def unit(pixels):
    """Pixels as float64 in 0..1: integers over their type's top, floats as
    they are (clipped)."""
    if pixels.dtype == np.bool_:
        return pixels.astype(np.float64)
    if np.issubdtype(pixels.dtype, np.integer):
        return np.clip(pixels.astype(np.float64) / np.iinfo(pixels.dtype).max, 0.0, 1.0)
    return np.clip(np.nan_to_num(pixels.astype(np.float64)), 0.0, 1.0)


def signal(pixels, stain):
    """The stain, higher in nuclei, in 0..1."""
    pixels = unit(pixels)
    if stain == "haematoxylin":
        from skimage.color import rgb2hed

        rgb = pixels if pixels.ndim == 3 else np.repeat(pixels[..., None], 3, axis=2)
        return np.clip(rgb2hed(rgb)[..., 0] / HAEMATOXYLIN_TOP, 0.0, 1.0)
    if pixels.ndim == 3:
        from skimage.color import rgb2gray

        grey = rgb2gray(pixels)
    else:
        grey = pixels
    return grey if stain == "brightness" else 1.0 - grey


def smoothed(pixels, stain, sigma):
    import scipy.ndimage

    return scipy.ndimage.gaussian_filter(signal(pixels, stain), sigma=sigma, mode="nearest")


# ---- the tiles ----

def tiles(size, tile):
    """The cores (top, left, bottom, right) of the tiles, row after row."""
    columns, rows = size
    for top in range(0, rows, tile):
        for left in range(0, columns, tile):
            yield top, left, min(rows, top + tile), min(columns, left + tile)


def with_margin(core, margin, size):
    top, left, bottom, right = core
    return max(0, top - margin), max(0, left - margin), min(size[1], bottom + margin), min(size[0], right + margin)


def segment_window(values, threshold, diameter):
    """Labels (int32, 0 background) of the nuclei in a window's smoothed
    stain: the pixels above the threshold, parted by a watershed of their
    distance transform from markers at its maxima at least a radius apart."""
    import scipy.ndimage
    from skimage.feature import peak_local_max
    from skimage.morphology import remove_small_objects
    from skimage.segmentation import watershed

    mask = values > threshold
    smallest = max(4, int(math.pi * (diameter / 2.0) ** 2 * 0.2))
    mask = remove_small_objects(mask, smallest)
    if not mask.any():
        return np.zeros(values.shape, dtype=np.int32)
    mask = scipy.ndimage.binary_fill_holes(mask)
    distance = scipy.ndimage.distance_transform_edt(mask)
    distance = scipy.ndimage.gaussian_filter(distance, sigma=max(1.0, diameter / 8.0))
    components, _ = scipy.ndimage.label(mask)
    radius = max(1, int(round(diameter * 0.35)))
    peaks = peak_local_max(distance, min_distance=radius, labels=components, exclude_border=False)
    markers = np.zeros(values.shape, dtype=np.int32)
    markers[tuple(peaks.T)] = np.arange(1, len(peaks) + 1)
    labels = watershed(-distance, markers, mask=mask)
    # A component the peaks missed (too flat): a nucleus of its own.
    missed = mask & (labels == 0)
    if missed.any():
        extra, count = scipy.ndimage.label(missed)
        labels[extra > 0] = extra[extra > 0] + labels.max()
    return remove_small_objects(labels, smallest)


def kept_in_core(labels, window, core):
    """The labels of the window whose centroid falls in the core, and
    their centroids (rows, columns) in the image."""
    import scipy.ndimage

    count = int(labels.max())
    if count == 0:
        return np.zeros(0, dtype=np.int64), np.zeros((0, 2))
    index = np.arange(1, count + 1)
    area = scipy.ndimage.sum_labels(np.ones(labels.shape), labels, index)
    present = area > 0
    centres = np.array(scipy.ndimage.center_of_mass(np.ones(labels.shape), labels, index[present])).reshape(-1, 2)
    index = index[present]
    rows, columns = centres[:, 0] + window[0], centres[:, 1] + window[1]
    top, left, bottom, right = core
    # A centroid on a pixel's edge goes with the pixel it rounds to, as the chip positions' centres do.
    row, column = np.floor(rows + 0.5), np.floor(columns + 0.5)
    inside = (row >= top) & (row < bottom) & (column >= left) & (column < right)
    return index[inside], np.column_stack([rows[inside], columns[inside]])


class LabelFile:
    """A label image of rows x columns uint32 on disk, mapped one window at a
    time so only the window's pages are ever in memory."""

    def __init__(self, path, size):
        self.path, self.columns, self.rows = path, size[0], size[1]
        with open(path, "wb") as handle:
            handle.truncate(self.rows * self.columns * 4)

    def window(self, top, bottom, mode="r+"):
        return np.memmap(self.path, dtype=np.uint32, mode=mode, offset=top * self.columns * 4,
                         shape=(bottom - top, self.columns))

    def put(self, labels, numbers, window):
        """Writes labels of the window renumbered (label i -> numbers[i],
        0 not kept) where the label image is still background."""
        top, left, bottom, right = window
        mapped = self.window(top, bottom)
        part = mapped[:, left:right]
        new = numbers[labels]
        free = (part == 0) & (new > 0)
        part[free] = new[free]
        mapped.flush()
        del part, mapped


def otsu_of(histogram):
    """Otsu's threshold of a histogram of HISTOGRAM_BINS levels over 0..1,
    in the middle of the empty levels around it: every threshold between
    two filled levels parts the pixels alike, and the first of them (where
    Otsu's argmax lands) would lean towards the background."""
    from skimage.filters import threshold_otsu

    level = int(threshold_otsu(hist=histogram))
    filled = np.flatnonzero(histogram)
    below = filled[filled <= level]
    above = filled[filled > level]
    low = below[-1] if len(below) else level
    high = above[0] if len(above) else level + 1
    return (low + high + 1) / 2.0 / HISTOGRAM_BINS


def find_nuclei(image, diameter, foreground="auto", tile=TILE, scratch=None, log=None):
    """Finds the nuclei of `image` (expected `diameter` pixels across, dark
    or bright as `foreground`) into a label file in the folder `scratch`
    (default: the temporary folder). Returns the file's name (the caller
    removes it), its LabelFile and a Result."""
    if isinstance(diameter, bool) or not (isinstance(diameter, (int, float)) and diameter >= 2):
        raise NucleiError(f"the nuclei's diameter {diameter!r} must be a number of pixels, 2 or more")
    if tile < 16:
        raise NucleiError(f"tiles of {tile} pixels are too small; give 16 or more")
    sigma = max(1.0, diameter / 10.0)
    margin = int(math.ceil(2 * diameter + 4 * sigma))
    windows = Windows(image)
    try:
        stain = stain_of(windows, foreground)
        size = windows.size
        cores = list(tiles(size, tile))
        # One threshold for the whole image, from the histogram of every tile's core.
        histogram = np.zeros(HISTOGRAM_BINS, dtype=np.int64)
        for core in cores:
            window = with_margin(core, int(math.ceil(4 * sigma)), size)
            values = smoothed(windows.read(*window), stain, sigma)
            inner = values[core[0] - window[0]:core[2] - window[0], core[1] - window[1]:core[3] - window[1]]
            histogram += np.bincount(np.minimum((inner * HISTOGRAM_BINS).astype(np.int64), HISTOGRAM_BINS - 1).ravel(),
                                     minlength=HISTOGRAM_BINS)
        if np.count_nonzero(histogram) < 2:
            raise NucleiError(f"the image '{image}' has one {stain} all over, so no nuclei stand out in it; give a "
                              "DNA-stain or haematoxylin image, or the cells as labels or polygons")
        threshold = otsu_of(histogram)
        handle, name = tempfile.mkstemp(prefix=".nuclei.", suffix=".u32", dir=scratch)
        os.close(handle)
        try:
            labels_file = LabelFile(name, size)
            found = 0
            for done, core in enumerate(cores):
                window = with_margin(core, margin, size)
                values = smoothed(windows.read(*window), stain, sigma)
                labels = segment_window(values, threshold, diameter)
                kept, _ = kept_in_core(labels, window, core)
                if len(kept):
                    numbers = np.zeros(int(labels.max()) + 1, dtype=np.uint32)
                    numbers[kept] = np.arange(found + 1, found + 1 + len(kept), dtype=np.uint32)
                    labels_file.put(labels, numbers, window)
                    found += len(kept)
                if log is not None and (done + 1) % 50 == 0:
                    log.write(f"  {done + 1} of {len(cores)} tiles, {found} nuclei\n")
                    log.flush()
        except BaseException:
            os.unlink(name)
            raise
    finally:
        windows.close()
    return name, labels_file, Result(found, size, threshold, stain, len(cores))


class LabelImage:
    """A label image on disk (rows x columns uint32), read where it is
    indexed: labels[rows, columns] (arrays of pixels) maps only the band of
    rows they span, and unmaps it again, so sampling the whole image band
    by band never holds more than a band. Any other index, and np.asarray,
    map the whole file (read-only; pages come in as they are touched). The
    file is already removed; its disk is freed when this is closed or goes.
    `nuclei_found` is the segmentation's Result."""

    dtype = np.dtype(np.uint32)
    ndim = 2

    def __init__(self, handle, rows, columns, result):
        self.handle, self.shape, self.nuclei_found = handle, (rows, columns), result

    def _rows(self, top, bottom):
        return np.memmap(self.handle, dtype=np.uint32, mode="r", offset=top * self.shape[1] * 4,
                         shape=(bottom - top, self.shape[1]))

    def __getitem__(self, key):
        if isinstance(key, tuple) and len(key) == 2 and all(isinstance(part, np.ndarray) and
                                                            np.issubdtype(part.dtype, np.integer) for part in key):
            rows, columns = np.broadcast_arrays(*key)
            if rows.size == 0:
                return np.zeros(rows.shape, dtype=np.uint32)
            rows = np.where(rows < 0, rows + self.shape[0], rows)
            top, bottom = int(rows.min()), int(rows.max()) + 1
            if top < 0 or bottom > self.shape[0]:
                raise IndexError(f"rows {top}..{bottom - 1} outside the label image's {self.shape[0]}")
            band = self._rows(top, bottom)
            try:
                return np.array(band[rows - top, columns])
            finally:
                del band
        return np.array(self._rows(0, self.shape[0])[key])

    def __array__(self, dtype=None):
        whole = self._rows(0, self.shape[0])
        return whole if dtype is None else whole.astype(dtype)

    def close(self):
        if not self.handle.closed:
            self.handle.close()

    def __del__(self):
        self.close()


def segment_nuclei(image, diameter, foreground="auto", tile=TILE, scratch=None, log=None):
    """The nuclei of `image` as a read-only LabelImage (rows x columns
    uint32, 0 the background) on disk in `scratch` (default: the temporary
    folder)."""
    name, labels_file, result = find_nuclei(image, diameter, foreground, tile, scratch, log)
    try:
        handle = open(name, "rb")
    finally:
        os.unlink(name)
    return LabelImage(handle, labels_file.rows, labels_file.columns, result)


def write_nuclei(image, output, diameter, foreground="auto", tile=TILE, log=None):
    """Finds the nuclei of `image` (see find_nuclei) and writes their label
    image to `output`: a tiled uint32 TIFF of the image's size, written
    whole or not at all (its scratch file beside it). Returns the Result."""
    name, labels_file, result = find_nuclei(image, diameter, foreground, tile,
                                            os.path.dirname(os.path.abspath(output)), log)
    try:
        write_labels_tiff(labels_file, output)
    finally:
        os.unlink(name)
    return result


def write_labels_tiff(labels_file, output, tile=512):
    """The label file as a tiled, zlib-compressed uint32 TIFF, band of
    tiles by band: written beside the output and renamed onto it."""
    import tifffile

    rows, columns = labels_file.rows, labels_file.columns

    def tiles_of():
        for top in range(0, rows, tile):
            band = labels_file.window(top, min(rows, top + tile), mode="r")
            for left in range(0, columns, tile):
                block = np.zeros((tile, tile), dtype=np.uint32)
                part = band[:, left:left + tile]
                block[:part.shape[0], :part.shape[1]] = part
                yield block
            del band

    partial = output + ".partial"
    try:
        # One worker: with more, tifffile compresses many tiles at once and holds them all.
        tifffile.imwrite(partial, tiles_of(), shape=(rows, columns), dtype=np.uint32, tile=(tile, tile),
                         compression="zlib", photometric="minisblack", maxworkers=1)
        os.replace(partial, output)
    except BaseException:
        if os.path.exists(partial):
            os.unlink(partial)
        raise
