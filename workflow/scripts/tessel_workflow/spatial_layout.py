"""A sample's bins on its section: where each bin lies in the image's
full-resolution pixels (the registration), which bins are under the tissue,
the hires and lowres images with their scale factors, and the folder of the
10x layout that holds all this beside the matrices.

A bin's pixel is that of its centre, chip position (bx + (B - 1) / 2,
by + (B - 1) / 2). Without an image the chip's picture is the image, one
full-resolution pixel per chip position (column x, row y).

`section` settings (a sample's `image` and `tissue` of the configuration):
    image:  {file, affine | points, max_residual}, or None
    tissue: {method: mask | image | density | all, mask, foreground, sigma}
"""

import os

import numpy as np
import pandas as pd

from . import registration as registration_module
from . import section_image
from . import tenx_layout
from . import tissue_mask
from .errors import StepError

PIXEL_DECIMALS = 2
MASK_SIDE = section_image.MASK_SIDE


class SectionError(StepError):
    """Settings or files of the section that cannot be used; the message says which."""


class Section:
    """positions (a DataFrame by bin: barcode, in_tissue, array_row,
    array_col, pxl_row_in_fullres, pxl_col_in_fullres), the hires and lowres
    pixels, the scale factors, and a description (registration, tissue)."""

    def __init__(self, positions, hires, lowres, scalefactors, description):
        self.positions, self.hires, self.lowres = positions, hires, lowres
        self.scalefactors, self.description = scalefactors, description

    @property
    def in_tissue(self):
        return self.positions["in_tissue"].to_numpy() == 1


def tissue_settings(section):
    tissue = dict((section or {}).get("tissue") or {})
    image = (section or {}).get("image")
    tissue.setdefault("method", "mask" if tissue.get("mask") else "image" if image else "density")
    if tissue["method"] not in tissue_mask.METHODS:
        raise SectionError(f"tissue method '{tissue['method']}' is none of {', '.join(tissue_mask.METHODS)}")
    if tissue["method"] == "mask" and not tissue.get("mask"):
        raise SectionError("tissue method 'mask' needs the mask image (tissue: {method: mask, mask: FILE})")
    if tissue["method"] == "image" and not image:
        raise SectionError("tissue method 'image' needs the section's image (image: {file: ...}); without one "
                           "use method 'density' (the UMIs per bin)")
    return tissue


def locate(bins, bin_size, section, where):
    settings = (section or {}).get("image")
    try:
        found = registration_module.registration_of(settings, where)
    except registration_module.RegistrationError as error:
        raise SectionError(str(error))
    centre = (bin_size - 1) / 2.0
    column, row = found.pixels(bins["x"].to_numpy() + centre, bins["y"].to_numpy() + centre)
    return found, np.round(column, PIXEL_DECIMALS), np.round(row, PIXEL_DECIMALS)


def section_of(bins, bin_size, extent, section, where="the section"):
    """The Section of a sample's bins (bins: a DataFrame of bin, x, y,
    UMIs; extent: the chip's x and y extent in positions)."""
    tissue = tissue_settings(section)
    found, column, row = locate(bins, bin_size, section, where)
    image = (section or {}).get("image")
    warnings = []
    if image:
        try:
            hires = section_image.read_reduced(image["file"], section_image.HIRES_SIDE)
        except section_image.ImageError as error:
            raise SectionError(str(error))
        lowres = section_image.smaller(hires, section_image.LOWRES_SIDE)
        hires_pixels, lowres_pixels = hires.pixels, lowres.pixels
        hires_scale, lowres_scale, full_size = hires.scale, lowres.scale, hires.full_size
    else:
        hires_pixels, hires_scale = section_image.chip_picture(bins, bin_size, extent, section_image.HIRES_SIDE)
        lowres_pixels, lowres_scale = section_image.chip_picture(bins, bin_size, extent, section_image.LOWRES_SIDE)
        full_size = tuple(extent)

    if image:
        warnings += off_the_image(column, row, full_size, image["file"], found.source)
    method = tissue["method"]
    if method == "all":
        under = np.ones(len(bins), dtype=bool)
    elif method == "image":
        try:
            mask = tissue_mask.otsu_mask(hires_pixels, tissue.get("foreground", "auto"))
        except tissue_mask.TissueError as error:
            raise SectionError(f"the image '{image['file']}': {error}")
        under = tissue_mask.sample_scaled(mask, column, row, hires_scale)
    elif method == "mask":
        try:
            reduced = section_image.read_reduced(tissue["mask"], MASK_SIDE, mask=True)
        except section_image.ImageError as error:
            raise SectionError(str(error))
        # The mask covers the image (or the chip's picture) whatever its own size.
        ratio = reduced.full_size[0] / full_size[0]
        if abs(reduced.full_size[1] / full_size[1] - ratio) > 0.01 * max(ratio, 1e-9) + 1.0 / full_size[1]:
            raise SectionError(f"the mask '{tissue['mask']}' is {reduced.full_size[0]} x {reduced.full_size[1]} "
                               f"pixels, not of the shape of the image ({full_size[0]} x {full_size[1]})")
        scale = ratio * reduced.scale
        under = tissue_mask.sample_scaled(reduced.pixels, column, row, scale)
    else:
        mask, cell = tissue_mask.density_mask(bins, bin_size, extent, tissue.get("sigma"))
        centre = (bin_size - 1) / 2.0
        under = tissue_mask.sample_scaled(mask, bins["x"].to_numpy() + centre, bins["y"].to_numpy() + centre,
                                          1.0 / cell)

    if len(under) and not under.any() and method != "all":
        problem = no_tissue(method, tissue, image)
        if method == "density":
            warnings.append(problem)
        else:
            raise SectionError(problem)

    positions = pd.DataFrame({
        "barcode": bins["bin"].to_numpy(),
        "in_tissue": under.astype(np.int64),
        "array_row": bins["y"].to_numpy(np.int64) // bin_size,
        "array_col": bins["x"].to_numpy(np.int64) // bin_size,
        "pxl_row_in_fullres": row,
        "pxl_col_in_fullres": column,
    })
    spot = bin_size * found.pixels_per_position
    scalefactors = {"tissue_hires_scalef": hires_scale, "tissue_lowres_scalef": lowres_scale,
                    "fiducial_diameter_fullres": spot, "spot_diameter_fullres": spot}
    description = {"registration": found.describe(), "tissue": dict(tissue, bins_in_tissue=int(under.sum()),
                                                                     bins=int(len(under))),
                   "image": image["file"] if image else None, "image_size_fullres": list(map(int, full_size)),
                   "bin_size": bin_size, "warnings": warnings}
    return Section(positions, hires_pixels, lowres_pixels, scalefactors, description)


OFF_THE_IMAGE_WARNED = 0.01  # the share of bins off the image that is warned of


def off_the_image(column, row, full_size, path, source):
    """The warnings of bins whose centres lie off the image (none when
    fewer than 1 % do); a SectionError when no bin lies on it."""
    if not len(column):
        return []
    inside = (column >= -0.5) & (row >= -0.5) & (column < full_size[0] - 0.5) & (row < full_size[1] - 0.5)
    where = (f"the registration ({source}) puts the bins' centres at columns {column.min():.0f} to "
             f"{column.max():.0f}, rows {row.min():.0f} to {row.max():.0f} of the image '{path}' of "
             f"{full_size[0]} x {full_size[1]} pixels")
    if not inside.any():
        raise SectionError(f"no bin lies on the image: {where}; check the affine or the point pairs (pixels are "
                           "[column, row] in the full-resolution image, chip positions [x, y])")
    outside = int(len(inside) - inside.sum())
    if outside < OFF_THE_IMAGE_WARNED * len(inside):
        return []
    return [f"{outside} of {len(inside)} bins ({100.0 * outside / len(inside):.1f} %) lie off the image, so not in "
            f"the tissue: {where}; check the registration if the section covers the chip"]


def no_tissue(method, tissue, image):
    """What to say when no bin is in the tissue."""
    if method == "mask":
        return (f"no bin lies in the tissue of the mask '{tissue['mask']}' (nonzero pixels are tissue): check that "
                "the mask marks the tissue nonzero and covers the image, and the registration")
    if method == "image":
        return (f"no bin lies in the tissue found in the image '{image['file']}': check the registration, or give "
                "foreground: dark (bright-field) or bright (fluorescence), or a mask")
    return ("no bin lies in the tissue found from the UMIs per bin (method density), so the filtered matrices "
            "are empty: give the section's image or a mask, or tissue method all")


def write_layout(directory, features, bins, parts, section, genome, description, sample, spool):
    """Into `directory` (which already holds the MTX files of all bins):
    raw_ and filtered_feature_bc_matrix (MTX folders and .h5) and spatial/,
    the matrices written part by part (strip_writers.Parts; `spool`: a
    folder for their arrays)."""
    from . import strip_writers

    names = bins["bin"].tolist()
    under = section.in_tissue
    tenx_layout.link_mtx_folder(os.path.join(directory, "raw_feature_bc_matrix"), directory)
    kept = [name for name, inside in zip(names, under) if inside]
    filtered = os.path.join(directory, "filtered_feature_bc_matrix")
    tenx_layout.write_gzip_files(filtered, {"features.tsv.gz": tenx_layout.features_text(features),
                                            "barcodes.tsv.gz": "".join(name + "\n" for name in kept)})
    strip_writers.write_mtx(os.path.join(filtered, "matrix.mtx.gz"), parts, under)
    strip_writers.write_h5(os.path.join(directory, "raw_feature_bc_matrix.h5"), features, names, parts, None, genome,
                           description, sample, spool)
    strip_writers.write_h5(os.path.join(directory, "filtered_feature_bc_matrix.h5"), features, kept, parts, under,
                           genome, description, sample, spool)
    tenx_layout.write_spatial(os.path.join(directory, "spatial"), section.positions, section.scalefactors,
                              section.hires, section.lowres, {"tessel_section.json": section.description})


def anndata_spatial(section, sample, description):
    """uns["spatial"][sample] and obsm["spatial"] as scanpy's read_visium
    gives them (images uint8 rows x columns x channels; spatial: column, row)."""
    uns = {sample: {"images": {"hires": section.hires, "lowres": section.lowres},
                    "scalefactors": dict(section.scalefactors),
                    "metadata": {"chemistry_description": description, "software_version": "tessel"}}}
    obsm = section.positions[["pxl_col_in_fullres", "pxl_row_in_fullres"]].to_numpy(np.float64)
    return uns, obsm


def summary(section):
    """The log's lines on the section: the registration (with its residual) and the tissue."""
    found, tissue = section.description["registration"], section.description["tissue"]
    text = f"registration: {found['source']}, affine {found['affine']}, {found['pixels_per_position']:.4g} pixels " \
           "per chip position"
    if "rms_residual_px" in found:
        text += f", residual {found['rms_residual_px']:.3g} px RMS, {found['max_residual_px']:.3g} px at most " \
                f"over {len(found['residuals_px'])} point pairs"
    return text + f"\ntissue ({tissue['method']}): {tissue['bins_in_tissue']} of {tissue['bins']} bins"
