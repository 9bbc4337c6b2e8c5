"""A cells folder as the workflow's cells step writes it (<sample>.cells/:
cells.tsv.gz, cell_outlines.geojson, cells.json), hand-made for the report's
tests: COUNT round cells laid on a grid over a SIDE x SIDE pixel image, one
of them a MultiPolygon, their UMIs and genes drawn at random.

    python3 make_cells_folder.py DIR COUNT SIDE [--um2] [--no-outlines]
"""

import gzip
import json
import math
import os
import sys

import numpy as np

HEADER = ["cell", "x", "y", "pxl_col", "pxl_row", "area_positions", "area_um2", "UMIs", "genes"]


def main():
    folder, count, side = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
    in_um2, outlines = "--um2" in sys.argv, "--no-outlines" not in sys.argv
    os.makedirs(folder, exist_ok=True)
    rng = np.random.default_rng(5)
    across = math.ceil(math.sqrt(count))
    step = side / across
    radius = step * 0.35
    rows, features = [], []
    for index in range(count):
        column, row = (index % across + 0.5) * step, (index // across + 0.5) * step
        area = round(math.pi * radius ** 2, 2)
        umis = int(rng.integers(0, 400))
        genes = min(umis, int(rng.integers(0, 60)))
        cell = f"c{index + 1}"
        rows.append([cell, round(column, 2), round(row, 2), round(column, 2), round(row, 2), area,
                     round(area * 0.25, 4) if in_um2 else "NA", umis, genes])
        angles = np.linspace(0, 2 * math.pi, 13)
        ring = np.column_stack([column + radius * np.cos(angles), row + radius * np.sin(angles)]).round(2).tolist()
        ring[-1] = ring[0]
        geometry = {"type": "Polygon", "coordinates": [ring]}
        if index == 0:
            small = [[x * 0.2 + column * 0.8, y * 0.2 + row * 0.8] for x, y in ring]
            geometry = {"type": "MultiPolygon", "coordinates": [[small], [ring]]}
        features.append({"type": "Feature", "id": cell, "properties": {"cell": cell}, "geometry": geometry})
    with gzip.open(os.path.join(folder, "cells.tsv.gz"), "wt") as out:
        out.write("\t".join(HEADER) + "\n")
        out.writelines("\t".join(str(value) for value in row) + "\n" for row in rows)
    if outlines:
        with open(os.path.join(folder, "cell_outlines.geojson"), "w") as out:
            json.dump({"type": "FeatureCollection", "features": features}, out)
    total = sum(row[7] for row in rows) + 12345
    with open(os.path.join(folder, "cells.json"), "w") as out:
        json.dump({"source": "segment", "cells": count, "UMIs": total, "UMIs_in_cells": total - 12345}, out)


if __name__ == "__main__":
    main()
