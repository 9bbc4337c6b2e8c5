"""The synthetic section of the count example: a tissue of an asymmetric
shape on part of the chip, drawn as a bright-field (H&E-like) microscope
image placed on the chip by a rotated and mirrored affine, with four
fiducial marks at known chip positions outside the tissue, and its tissue
mask. Used by make_count_example.py; same arguments, same bytes.

The affine maps chip positions (x, y) to image pixels (column, row):
    column = S (cos T x + sin T y) + C0
    row    = S (sin T x - cos T y) + R0
(a rotation by T and a mirror, S pixels per position), so that the image's
rows do not run along the chip's y: a viewer that swapped or mirrored the
axes would show the section wrongly.
"""

import math

import numpy as np

PIXELS_PER_POSITION = 7.0
ANGLE_DEGREES = 20.0
MARK_RADIUS = 3.5  # pixels


def affine_of(side):
    """The affine [[a, b, c], [d, e, f]] and the image's size (columns, rows)."""
    s, t = PIXELS_PER_POSITION, math.radians(ANGLE_DEGREES)
    a, b, d, e = s * math.cos(t), s * math.sin(t), s * math.sin(t), -s * math.cos(t)
    corners = [(x, y) for x in (-1, side) for y in (-1, side)]
    columns = [a * x + b * y for x, y in corners]
    rows = [d * x + e * y for x, y in corners]
    margin = 24
    c0, r0 = margin - min(columns), margin - min(rows)
    size = (int(math.ceil(max(columns) - min(columns))) + 2 * margin,
            int(math.ceil(max(rows) - min(rows))) + 2 * margin)
    return [[a, b, c0], [d, e, r0]], size


def tissue_shape(u, v):
    """The tissue at chip position (u, v) in units of the chip's side: an
    ellipse along the chip's diagonal, with a lobe at the upper right and a
    notch at the left, so that no rotation or mirror maps it onto itself."""
    du, dv = u - 0.5, v - 0.5
    c, s = math.cos(math.pi / 4), math.sin(math.pi / 4)
    body = ((du * c + dv * s) / 0.38) ** 2 + ((-du * s + dv * c) / 0.22) ** 2 < 1.0
    lobe = (u - 0.74) ** 2 + (v - 0.26) ** 2 < 0.13 ** 2
    notch = (u - 0.30) ** 2 + (v - 0.58) ** 2 < 0.08 ** 2
    return (body | lobe) & ~notch


def marks_of(side):
    """The fiducial marks: four chip positions near the corners, outside the tissue."""
    inset = 2
    return [(inset, inset), (side - 1 - inset, inset), (inset, side - 1 - inset), (side - 1 - inset, side - 1 - inset)]


def mix64(values):
    """splitmix64's finaliser over an array of uint64: noise the same on every platform."""
    with np.errstate(over="ignore"):
        z = values + np.uint64(0x9E3779B97F4A7C15)
        z = (z ^ (z >> np.uint64(30))) * np.uint64(0xBF58476D1CE4E5B9)
        z = (z ^ (z >> np.uint64(27))) * np.uint64(0x94D049BB133111EB)
        return z ^ (z >> np.uint64(31))


def draw(side, seed, nuclei):
    """(image pixels rows x columns x 3 uint8, mask rows x columns bool,
    affine, marks): nuclei is a list of chip positions (x, y) of the
    section's nuclei, drawn as dark purple dots."""
    affine, (columns, rows) = affine_of(side)
    a = np.array(affine)
    inverse = np.linalg.inv(a[:, :2])
    column, row = np.meshgrid(np.arange(columns, dtype=np.float64), np.arange(rows, dtype=np.float64))
    offset = np.stack([column - a[0, 2], row - a[1, 2]])
    x = inverse[0, 0] * offset[0] + inverse[0, 1] * offset[1]
    y = inverse[1, 0] * offset[0] + inverse[1, 1] * offset[1]
    mask = tissue_shape((x + 0.5) / side, (y + 0.5) / side) & (x > -0.5) & (y > -0.5) & (x < side - 0.5) & \
        (y < side - 0.5)
    index = np.arange(rows * columns, dtype=np.uint64).reshape(rows, columns)
    # A sparse grain (one pixel in eight a little darker), so that the picture stays a small file.
    noise = -((mix64(index ^ np.uint64(seed * 0x100000001)) >> np.uint64(61)) == 0).astype(np.float64)
    image = np.empty((rows, columns, 3))
    image[:] = (244.0, 242.0, 246.0)
    image[mask] = (226.0, 148.0, 186.0)
    image += noise[..., None] * 10.0
    for nx, ny in nuclei:
        nc, nr = a[0, 0] * nx + a[0, 1] * ny + a[0, 2], a[1, 0] * nx + a[1, 1] * ny + a[1, 2]
        r0, r1, c0, c1 = int(nr) - 3, int(nr) + 4, int(nc) - 3, int(nc) + 4
        dot = (row[r0:r1, c0:c1] - nr) ** 2 + (column[r0:r1, c0:c1] - nc) ** 2 < 2.2 ** 2
        image[r0:r1, c0:c1][dot & mask[r0:r1, c0:c1]] = (120.0, 60.0, 140.0)
    marks = marks_of(side)
    for mx, my in marks:
        mc, mr = a[0, 0] * mx + a[0, 1] * my + a[0, 2], a[1, 0] * mx + a[1, 1] * my + a[1, 2]
        image[(row - mr) ** 2 + (column - mc) ** 2 <= MARK_RADIUS ** 2] = (30.0, 40.0, 110.0)
    return np.clip(np.rint(image), 0, 255).astype(np.uint8), mask, affine, marks


def cells_in_tissue(mask, affine, side):
    """The chip positions whose pixel (the affine's, rounded) the mask calls tissue."""
    a = np.array(affine)
    y, x = np.mgrid[0:side, 0:side]
    column = np.floor(a[0, 0] * x + a[0, 1] * y + a[0, 2] + 0.5).astype(np.int64)
    row = np.floor(a[1, 0] * x + a[1, 1] * y + a[1, 2] + 0.5).astype(np.int64)
    return mask[row, column]  # [y, x]


def write_png(path, pixels):
    from PIL import Image

    Image.fromarray(pixels).save(path, format="PNG")
