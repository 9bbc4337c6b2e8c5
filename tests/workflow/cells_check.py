"""The cells of the count step's workflow test (count_tests.sh) on the
simulated 64 x 64 chip without an image:

  cells_check.py draw DIR       writes DIR/labels.png (16-bit labels on the
                                chip, one pixel per position) and
                                DIR/cells.geojson (the same cells as
                                polygons, one with a hole), and prints the
                                samples' lines of the configuration
  cells_check.py check BIN1 RESULTS SAMPLE...
                                each sample's <sample>.cells/ and .cells.h5ad
                                against the truth: the bins of 1 (each a chip
                                position's counts, tested equal to the
                                simulation's) summed over the positions
                                under each drawn cell

Prints the problems, nothing when there are none.
"""

import json
import os
import sys

import numpy as np
import pandas as pd
import scipy.io

SIDE = 64
# label, parts (x0, x1, y0, y1 inclusive), holes
DRAWN = [
    (5, [(2, 12, 3, 14)], [(6, 8, 7, 9)]),
    (9, [(15, 50, 30, 41)], []),  # across the edges of three tiles
    (300, [(40, 47, 2, 9), (55, 60, 2, 6)], []),
    (17, [(20, 27, 50, 63)], []),  # to the chip's edge
]


def grid():
    labels = np.zeros((SIDE, SIDE), dtype=np.uint16)
    for label, parts, holes in DRAWN:
        mine = np.zeros(labels.shape, dtype=bool)
        for x0, x1, y0, y1 in parts:
            mine[y0:y1 + 1, x0:x1 + 1] = True
        for x0, x1, y0, y1 in holes:
            mine[y0:y1 + 1, x0:x1 + 1] = False
        labels[mine & (labels == 0)] = label
    return labels


def ring(x0, x1, y0, y1):
    left, right, top, bottom = x0 - 0.5, x1 + 0.5, y0 - 0.5, y1 + 0.5
    return [[left, top], [right, top], [right, bottom], [left, bottom], [left, top]]


def draw(directory):
    from PIL import Image

    Image.fromarray(grid()).save(os.path.join(directory, "labels.png"))
    features = []
    for label, parts, holes in DRAWN:
        polygons = [[ring(*part)] + [ring(*hole)[::-1] for hole in holes] for part in parts]
        geometry = ({"type": "Polygon", "coordinates": polygons[0]} if len(polygons) == 1 else
                    {"type": "MultiPolygon", "coordinates": polygons})
        features.append({"type": "Feature", "id": str(label), "properties": {}, "geometry": geometry})
    with open(os.path.join(directory, "cells.geojson"), "w") as out:
        json.dump({"type": "FeatureCollection", "features": features}, out)
    print("    cells: {labels: labels.png, pitch_um: 0.5}")
    print("  tiled:")
    print("    lanes:")
    print("      - {read1: ../data/R1.fastq.gz, read2: ../data/R2.fastq.gz}")
    print("    count: {tiles: 3}")
    print("    cells: {polygons: cells.geojson}")


def check(bin1, results, samples):
    import anndata

    problems = []
    labels = grid()
    matrix = scipy.io.mmread(os.path.join(bin1, "matrix.mtx.gz")).tocsc()
    names = pd.read_csv(os.path.join(bin1, "barcodes.tsv.gz"), header=None)[0]
    xy = names.str.extract(r"^x(\d+)_y(\d+)$").astype(int).to_numpy()
    cell = labels[xy[:, 1], xy[:, 0]]
    truth = {str(label): np.asarray(matrix[:, np.flatnonzero(cell == label)].sum(axis=1)).ravel()
             for label, _, _ in DRAWN}
    under = int(np.count_nonzero(cell))
    for sample in samples:
        out = os.path.join(results, f"{sample}.cells")
        got = scipy.io.mmread(os.path.join(out, "matrix.mtx.gz")).tocsc()
        ids = pd.read_csv(os.path.join(out, "barcodes.tsv.gz"), header=None, dtype=str)[0].tolist()
        if sorted(ids) != sorted(truth):
            problems.append(f"{sample}: cells {ids}, not {sorted(truth)}")
            continue
        for i, name in enumerate(ids):
            if not np.array_equal(got[:, i].toarray().ravel(), truth[name]):
                problems.append(f"{sample}: cell {name}'s counts differ from the truth")
        adata = anndata.read_h5ad(os.path.join(results, f"{sample}.cells.h5ad"))
        if list(adata.obs_names) != ids or not np.array_equal(np.asarray(adata.X.todense()), got.T.toarray()):
            problems.append(f"{sample}: the .h5ad's cells or counts differ from the MTX's")
        mappings = pd.read_csv(os.path.join(out, "barcode_mappings.tsv.gz"), sep="\t", dtype={"cell": str})
        if len(mappings) != under or not (mappings["cell"].to_numpy() ==
                                          labels[mappings["y"], mappings["x"]].astype(str)).all():
            problems.append(f"{sample}: barcode_mappings.tsv.gz has {len(mappings)} positions, not the {under} "
                            "positions hit under the drawn cells")
        table = pd.read_csv(os.path.join(out, "cells.tsv.gz"), sep="\t", dtype={"cell": str}).set_index("cell")
        for label, _, _ in DRAWN:
            area = int(np.count_nonzero(labels == label))
            if table.loc[str(label), "area_positions"] != area:
                problems.append(f"{sample}: cell {label} has an area of {table.loc[str(label), 'area_positions']}, "
                                f"not {area}")
    return problems


if __name__ == "__main__":
    if sys.argv[1] == "draw":
        draw(sys.argv[2])
    else:
        print("\n".join(check(sys.argv[2], sys.argv[3], sys.argv[4:])))
