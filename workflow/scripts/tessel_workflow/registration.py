"""The registration of a section's image to the chip: an affine map from
chip positions (x, y) to full-resolution image pixels (column, row),

    column = a * x + b * y + c
    row    = d * x + e * y + f

given as [[a, b, c], [d, e, f]], or fitted by least squares to three or more
point pairs (a chip position and the pixel where it lies), with the
residual of every pair reported. Without an image the chip's own picture is
the image: column = x, row = y.
"""

import numpy as np

IDENTITY = [[1.0, 0.0, 0.0], [0.0, 1.0, 0.0]]


class RegistrationError(Exception):
    """A registration that cannot be used; the message says why and what to give instead."""


class Registration:
    def __init__(self, affine, source, residuals=None):
        self.affine = np.asarray(affine, dtype=np.float64)
        self.source = source
        self.residuals = residuals  # pixels, one per point pair, or None

    def pixels(self, x, y):
        """The (column, row) full-resolution pixels of chip positions x, y."""
        a = self.affine
        x, y = np.asarray(x, dtype=np.float64), np.asarray(y, dtype=np.float64)
        return a[0, 0] * x + a[0, 1] * y + a[0, 2], a[1, 0] * x + a[1, 1] * y + a[1, 2]

    @property
    def pixels_per_position(self):
        """The side of a chip position in pixels (the square root of the
        area the map gives a unit square)."""
        return float(np.sqrt(abs(np.linalg.det(self.affine[:, :2]))))

    def describe(self):
        text = {"affine": self.affine.tolist(), "source": self.source,
                "pixels_per_position": self.pixels_per_position}
        if self.residuals is not None:
            text["residuals_px"] = [float(r) for r in self.residuals]
            text["rms_residual_px"] = float(np.sqrt(np.mean(np.square(self.residuals))))
            text["max_residual_px"] = float(np.max(self.residuals))
        return text


def check_affine(affine, where):
    matrix = np.asarray(affine, dtype=np.float64)
    if matrix.shape != (2, 3) or not np.all(np.isfinite(matrix)):
        raise RegistrationError(f"{where}: the affine must be two rows of three numbers, [[a, b, c], [d, e, f]]")
    if abs(np.linalg.det(matrix[:, :2])) < 1e-9:
        raise RegistrationError(f"{where}: the affine {matrix.tolist()} is singular (it maps the chip onto a line "
                                "or a point); check its numbers")
    return matrix


def from_points(points, max_residual, where):
    """The least-squares affine of point pairs {chip: [x, y], pixel: [column,
    row]}; refused when the chip positions are fewer than three or on one
    line, or when a pair lies more than max_residual pixels off the fit."""
    if len(points) < 3:
        raise RegistrationError(f"{where}: {len(points)} point pairs; an affine needs three or more, not on one line")
    chip = np.array([point["chip"] for point in points], dtype=np.float64)
    pixel = np.array([point["pixel"] for point in points], dtype=np.float64)
    for number, (c, p) in enumerate(zip(chip, pixel), start=1):
        if not (np.all(np.isfinite(c)) and np.all(np.isfinite(p))):
            raise RegistrationError(f"{where}: point pair {number} (chip {c.tolist()}, pixel {p.tolist()}) holds a "
                                    "number that is not finite (NaN or infinity); give finite numbers")
    design = np.column_stack([chip, np.ones(len(chip))])
    # The chip positions on one line (or all one) leave the fit undetermined: the singular value
    # of their spread against its size says so, whatever the chip's scale.
    spread = np.linalg.svd(chip - chip.mean(axis=0), compute_uv=False)
    if spread[-1] <= 1e-6 * max(spread[0], 1.0):
        raise RegistrationError(f"{where}: the chip positions of the point pairs lie on one line, which fixes no "
                                "affine; give three or more positions that span the chip")
    solution, _, _, _ = np.linalg.lstsq(design, pixel, rcond=None)
    affine = solution.T
    fitted = design @ solution
    residuals = np.sqrt(np.sum((fitted - pixel) ** 2, axis=1))
    if abs(np.linalg.det(affine[:, :2])) < 1e-9:
        raise RegistrationError(f"{where}: the pixels of the point pairs lie on one line, which maps the chip onto "
                                "it; check the pixels")
    worst = int(np.argmax(residuals))
    if residuals[worst] > max_residual:
        raise RegistrationError(
            f"{where}: the point pairs do not fit one affine: pair {worst + 1} (chip {chip[worst].tolist()}, pixel "
            f"{pixel[worst].tolist()}) lies {residuals[worst]:.1f} pixels off the best fit, more than max_residual "
            f"{max_residual:g}; check that pair (x is the chip's first coordinate, the pixel is [column, row])")
    return Registration(affine, "points", residuals)


def registration_of(settings, where):
    """The registration a sample's image settings give: affine, points, or
    the identity (the chip's own picture)."""
    if settings is None or (settings.get("affine") is None and settings.get("points") is None):
        return Registration(IDENTITY, "identity")
    if settings.get("affine") is not None and settings.get("points") is not None:
        raise RegistrationError(f"{where}: give affine or points, not both")
    if settings.get("affine") is not None:
        return Registration(check_affine(settings["affine"], where), "affine")
    return from_points(settings["points"], float(settings.get("max_residual", 5.0)), where)
