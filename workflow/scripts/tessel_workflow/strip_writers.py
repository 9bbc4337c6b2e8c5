"""The matrices of a sample's bins written part by part, as the tiles' join
gives them (tile_join.tile_bins: parts of complete bins in order), so that
no step holds the sample's matrix: the parts are kept on disk beside the
outputs (one genes x bins CSC part at a time in memory), the bins' own table
(position, cells, UMIs, entries) whole; then every writer goes over them:

  MtxStream   matrix.mtx.gz: its header (from the entries counted first),
              then each part's lines, through one deflate stream: the bytes
              of the whole text given to gzip at once
  H5Stream    the 10x HDF5 matrix: data and indices copied chunk by chunk
              of their datasets (each chunk written once, in order, as a
              whole array's write does), the bytes of the whole write
  H5adX       the h5ad's X (bins x genes CSR: the parts' arrays as they
              are) appended to resizable datasets, in anndata's layout
"""

import io
import os

import numpy as np
import scipy.sparse

from .cell_list_merge import GzipStream

# Values copied per write of a dataset, rounded to its chunks.
COPY_VALUES = 1 << 22


class Parts:
    """The parts of a matrix of bins kept in `folder`: part i's genes x bins
    CSC matrix, its first column, and every bin's entries."""

    def __init__(self, folder):
        self.folder, self.firsts, self.columns, self.entries, self.genes = folder, [], [], [], 0

    def add(self, matrix):
        matrix = scipy.sparse.csc_matrix(matrix)
        matrix.sort_indices()
        self.genes = matrix.shape[0]
        self.firsts.append(sum(self.columns))
        self.columns.append(matrix.shape[1])
        self.entries.append(np.diff(matrix.indptr).astype(np.int64))
        scipy.sparse.save_npz(os.path.join(self.folder, f"part{len(self.columns)}.npz"), matrix, compressed=False)

    def __len__(self):
        return len(self.columns)

    @property
    def shape(self):
        return (self.genes, sum(self.columns))

    def bin_entries(self):
        return np.concatenate(self.entries) if self.entries else np.zeros(0, dtype=np.int64)

    def matrices(self, keep=None):
        """Each part's matrix, in order; with `keep` (a bool per bin of the
        whole), only its kept columns."""
        for number, first in enumerate(self.firsts, 1):
            matrix = scipy.sparse.load_npz(os.path.join(self.folder, f"part{number}.npz")).tocsc()
            if keep is not None:
                matrix = matrix[:, np.flatnonzero(keep[first:first + matrix.shape[1]])]
                matrix.sort_indices()
            yield matrix


class MtxStream:
    """matrix.mtx.gz of a genes x bins matrix given part by part (columns in
    order), as tenx_layout.mtx_text and gzip_bytes write a whole one."""

    def __init__(self, out, shape, entries):
        self.gzip, self.column = GzipStream(out, 9, 255), 0
        self.gzip.write(f"%%MatrixMarket matrix coordinate integer general\n{shape[0]} {shape[1]} {entries}\n"
                        .encode())

    def add(self, matrix):
        coo = matrix.tocoo()
        order = np.lexsort((coo.row, coo.col))
        body = io.StringIO()
        np.savetxt(body, np.column_stack([coo.row[order] + 1, coo.col[order] + 1 + self.column, coo.data[order]]),
                   fmt="%d")
        self.gzip.write(body.getvalue().encode())
        self.column += matrix.shape[1]

    def close(self):
        self.gzip.close()


def write_mtx(path, parts, keep=None):
    shape = parts.shape if keep is None else (parts.shape[0], int(keep.sum()))
    entries = int(parts.bin_entries().sum() if keep is None else parts.bin_entries()[keep].sum())
    with open(path, "wb") as out:
        stream = MtxStream(out, shape, entries)
        for matrix in parts.matrices(keep):
            stream.add(matrix)
        stream.close()


def spool_arrays(parts, keep, folder, name):
    """The data (int32) and indices (int64) of the (kept) parts in two raw
    files of `folder`; returns their paths, the indptr and the shape."""
    data_path, indices_path = (os.path.join(folder, f"{name}.{kind}") for kind in ("data", "indices"))
    indptr, entries = [np.zeros(1, dtype=np.int64)], 0
    columns = 0
    with open(data_path, "wb") as data, open(indices_path, "wb") as indices:
        for matrix in parts.matrices(keep):
            data.write(matrix.data.astype(np.int32).tobytes())
            indices.write(matrix.indices.astype(np.int64).tobytes())
            indptr.append(matrix.indptr[1:].astype(np.int64) + entries)
            entries += matrix.nnz
            columns += matrix.shape[1]
    return data_path, indices_path, np.concatenate(indptr), (parts.shape[0], columns)


def copy_into(dataset, path, dtype):
    """The raw values of `path` into `dataset` (of their number), a whole
    number of its chunks at a time."""
    step = COPY_VALUES
    if dataset.chunks:
        step = max(1, COPY_VALUES // dataset.chunks[0]) * dataset.chunks[0]
    with open(path, "rb") as values:
        for start in range(0, dataset.shape[0], step):
            block = np.fromfile(values, dtype=dtype, count=min(step, dataset.shape[0] - start))
            dataset[start:start + len(block)] = block


def write_h5(path, features, barcodes, parts, keep, genome, description, library, folder):
    """The 10x HDF5 matrix of the (kept) bins, as tenx_layout.write_h5
    writes a whole matrix."""
    import h5py

    from .tenx_layout import open_matrix_group, write_features

    name = os.path.basename(path)
    data_path, indices_path, indptr, shape = spool_arrays(parts, keep, folder, name)
    entries = int(indptr[-1])
    try:
        with h5py.File(path, "w", track_order=False) as h5:
            group = open_matrix_group(h5, barcodes, description, library)
            if entries:
                data = group.create_dataset("data", shape=(entries,), dtype=np.int32, compression="gzip",
                                            track_times=False)
                copy_into(data, data_path, np.int32)
                del data  # closed, its chunks to the file, as a dataset written whole is
                indices = group.create_dataset("indices", shape=(entries,), dtype=np.int64, compression="gzip",
                                               track_times=False)
                copy_into(indices, indices_path, np.int64)
                del indices
            else:
                group.create_dataset("data", data=np.zeros(0, dtype=np.int32), compression="gzip", track_times=False)
                group.create_dataset("indices", data=np.zeros(0, dtype=np.int64), compression="gzip",
                                     track_times=False)
            group.create_dataset("indptr", data=indptr, track_times=False)
            group.create_dataset("shape", data=np.array(shape, dtype=np.int32), track_times=False)
            write_features(group, features, genome)
    finally:
        os.unlink(data_path)
        os.unlink(indices_path)


def append_x(path, parts):
    """X of the h5ad at `path` (written without one): the bins x genes CSR
    matrix, part by part, into resizable datasets in anndata's layout."""
    import h5py

    with h5py.File(path, "r+") as h5:
        group = h5.create_group("X")
        group.attrs["encoding-type"] = "csr_matrix"
        group.attrs["encoding-version"] = "0.1.0"
        group.attrs["shape"] = np.array([parts.shape[1], parts.shape[0]], dtype=np.int64)
        data = group.create_dataset("data", shape=(0,), maxshape=(None,), dtype=np.float32, chunks=(1 << 16,))
        indices = group.create_dataset("indices", shape=(0,), maxshape=(None,), dtype=np.int32, chunks=(1 << 16,))
        indptr = group.create_dataset("indptr", shape=(1,), maxshape=(None,), dtype=np.int64, chunks=(1 << 16,))
        indptr[0] = 0
        for matrix in parts.matrices():
            start, count = data.shape[0], matrix.nnz
            if count:
                data.resize((start + count,))
                indices.resize((start + count,))
                data[start:] = matrix.data.astype(np.float32)
                indices[start:] = matrix.indices.astype(np.int32)
            rows = indptr.shape[0]
            if not matrix.shape[1]:
                continue
            indptr.resize((rows + matrix.shape[1],))
            indptr[rows:] = matrix.indptr[1:].astype(np.int64) + start
