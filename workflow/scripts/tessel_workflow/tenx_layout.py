"""The files of the 10x Genomics layout that Seurat, scanpy, squidpy and
Giotto load: a genes x barcodes matrix as an MTX folder (matrix.mtx.gz,
features.tsv.gz, barcodes.tsv.gz) and as the 10x HDF5 matrix (group matrix:
barcodes, data, indices, indptr, shape, features/{id, name, feature_type,
genome, _all_tag_keys}), and the spatial/ folder (tissue_positions_list.csv,
scalefactors_json.json, the hires and lowres images)."""

import gzip
import io
import json
import os

import numpy as np


def gzip_bytes(text, level=9):
    buffer = io.BytesIO()
    with gzip.GzipFile(fileobj=buffer, mode="wb", mtime=0, filename="", compresslevel=level) as out:
        out.write(text if isinstance(text, bytes) else text.encode())
    return buffer.getvalue()


def mtx_text(matrix):
    coo = matrix.tocoo()
    order = np.lexsort((coo.row, coo.col))
    body = io.StringIO()
    np.savetxt(body, np.column_stack([coo.row[order] + 1, coo.col[order] + 1, coo.data[order]]), fmt="%d")
    return (f"%%MatrixMarket matrix coordinate integer general\n"
            f"{matrix.shape[0]} {matrix.shape[1]} {matrix.nnz}\n" + body.getvalue())


def features_text(features):
    return features.to_csv(sep="\t", header=False, index=False)


def write_gzip_files(directory, files, level=9):
    os.makedirs(directory, exist_ok=True)
    for name, text in files.items():
        with open(os.path.join(directory, name), "wb") as out:
            out.write(gzip_bytes(text, level))


def write_mtx_folder(directory, features, barcodes, matrix):
    write_gzip_files(directory, {
        "matrix.mtx.gz": mtx_text(matrix),
        "features.tsv.gz": features_text(features),
        "barcodes.tsv.gz": "".join(name + "\n" for name in barcodes),
    })


def link_mtx_folder(directory, source):
    """An MTX folder whose files are those of `source` (hard links, or
    copies where the file system has none)."""
    import shutil

    os.makedirs(directory, exist_ok=True)
    for name in ("matrix.mtx.gz", "features.tsv.gz", "barcodes.tsv.gz"):
        try:
            os.link(os.path.join(source, name), os.path.join(directory, name))
        except OSError:
            shutil.copyfile(os.path.join(source, name), os.path.join(directory, name))


def fixed_strings(values):
    """Fixed-length ASCII strings, as the 10x files hold them (at least one byte long)."""
    encoded = [str(value).encode("ascii", "replace") for value in values]
    return np.array(encoded, dtype=f"S{max([1] + [len(v) for v in encoded])}")


def open_matrix_group(h5, barcodes, description, library):
    """The file's attributes, its matrix group and the barcodes, in the order
    10x files hold them (the data, indices, indptr and shape come next)."""
    h5.attrs["filetype"] = "matrix"
    h5.attrs["version"] = 2
    h5.attrs["chemistry_description"] = description
    h5.attrs["software_version"] = "tessel"
    h5.attrs["library_ids"] = fixed_strings([library])
    h5.attrs["original_gem_groups"] = np.array([1], dtype=np.int64)
    group = h5.create_group("matrix")
    group.create_dataset("barcodes", data=fixed_strings(barcodes), track_times=False)
    return group


def write_features(group, features, genome):
    """The matrix group's features (id, name, type, genome), after its shape."""
    types = features[2] if features.shape[1] > 2 else ["Gene Expression"] * len(features)
    named = group.create_group("features")
    named.create_dataset("id", data=fixed_strings(features[0]), track_times=False)
    named.create_dataset("name", data=fixed_strings(features[1] if features.shape[1] > 1 else features[0]),
                         track_times=False)
    named.create_dataset("feature_type", data=fixed_strings(types), track_times=False)
    named.create_dataset("genome", data=fixed_strings([genome] * len(features)), track_times=False)
    named.create_dataset("_all_tag_keys", data=fixed_strings(["genome"]), track_times=False)


def write_h5(path, features, barcodes, matrix, genome, description, library):
    """The 10x HDF5 matrix of a genes x barcodes CSC matrix (library: the
    sample, the library id scanpy's read_visium names uns["spatial"] by)."""
    import h5py

    matrix = matrix.tocsc()
    with h5py.File(path, "w", track_order=False) as h5:
        group = open_matrix_group(h5, barcodes, description, library)
        group.create_dataset("data", data=matrix.data.astype(np.int32), compression="gzip", track_times=False)
        group.create_dataset("indices", data=matrix.indices.astype(np.int64), compression="gzip", track_times=False)
        group.create_dataset("indptr", data=matrix.indptr.astype(np.int64), track_times=False)
        group.create_dataset("shape", data=np.array(matrix.shape, dtype=np.int32), track_times=False)
        write_features(group, features, genome)


def write_spatial(directory, positions, scalefactors, hires, lowres, extra):
    """spatial/: the positions (barcode, in_tissue, array_row, array_col,
    pxl_row_in_fullres, pxl_col_in_fullres; no header, as
    tissue_positions_list.csv has none), the scale factors, the images, and
    `extra` files of our own (name -> JSON-able object)."""
    from . import section_image

    os.makedirs(directory, exist_ok=True)
    table = positions[["barcode", "in_tissue", "array_row", "array_col", "pxl_row_in_fullres",
                       "pxl_col_in_fullres"]]
    table.to_csv(os.path.join(directory, "tissue_positions_list.csv"), header=False, index=False)
    with open(os.path.join(directory, "scalefactors_json.json"), "w") as out:
        json.dump(scalefactors, out, indent=2)
        out.write("\n")
    section_image.write_png(os.path.join(directory, "tissue_hires_image.png"), hires)
    section_image.write_png(os.path.join(directory, "tissue_lowres_image.png"), lowres)
    for name, value in extra.items():
        with open(os.path.join(directory, name), "w") as out:
            json.dump(value, out, indent=2)
            out.write("\n")
