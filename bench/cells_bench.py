"""The cells step (tessel_workflow/cells.py) at scale: a chip of SIDE x SIDE
positions of which HIT are hit (default 4000 x 4000, 10^7), each with one to
three genes' UMIs, in a STARsolo raw matrix and list of cells hit made once
into CACHE; a 32-bit tiled TIFF label image of the chip (one pixel a position,
no image) with cells of about 12 x 12 positions (about 10^5), counted with
expand 0 and with expand 2. Prints key=value figures: wall seconds and the
process's peak RSS (the kernel's rusage of the child process each run is), cells,
positions under cells.

    python3 bench/cells_bench.py CACHE [SIDE] [HIT]
"""

import gzip
import os
import subprocess
import sys
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
GENES = 2000
CELL = 12


def make(cache, side, hit):
    """The inputs, once: the list of cells hit, STARsolo's raw folder, the labels."""
    stem = os.path.join(cache, f"cells-{side}-{hit}")
    done = stem + ".done"
    if os.path.exists(done):
        return stem
    os.makedirs(stem, exist_ok=True)
    random = np.random.default_rng(1)
    places = np.sort(random.choice(side * side, hit, replace=False))
    x, y = places % side, places // side
    barcodes = np.char.add("B", places.astype(str))
    with gzip.open(os.path.join(stem, "barcodes.tsv.gz"), "wt", compresslevel=1) as out:
        out.write("barcode\tx\ty\treads\n")
        for start in range(0, hit, 1_000_000):
            end = min(hit, start + 1_000_000)
            rows = zip(barcodes[start:end], x[start:end], y[start:end])
            out.write("".join(f"{b}\t{i}\t{j}\t1\n" for b, i, j in rows))
    raw = os.path.join(stem, "star", "Solo.out", "Gene", "raw")
    os.makedirs(raw, exist_ok=True)
    with open(os.path.join(raw, "features.tsv"), "w") as out:
        out.write("".join(f"ENSG{g:05d}\tGene{g}\tGene Expression\n" for g in range(GENES)))
    with open(os.path.join(raw, "barcodes.tsv"), "w") as out:
        for start in range(0, hit, 1_000_000):
            out.write("\n".join(barcodes[start:start + 1_000_000]) + "\n")
    per = random.integers(1, 4, hit)
    entries = int(per.sum())
    with open(os.path.join(raw, "matrix.mtx"), "w") as out:
        out.write(f"%%MatrixMarket matrix coordinate integer general\n%\n{GENES} {hit} {entries}\n")
        column = np.repeat(np.arange(1, hit + 1), per)
        gene = random.integers(1, GENES + 1, entries)
        count = random.integers(1, 6, entries)
        for start in range(0, entries, 2_000_000):
            block = np.column_stack([gene[start:start + 2_000_000], column[start:start + 2_000_000],
                                     count[start:start + 2_000_000]])
            np.savetxt(out, block, fmt="%d")
    # Cells of CELL x CELL positions, a gap of two positions between them.
    import tifffile

    yy, xx = np.mgrid[0:side, 0:side]
    per_row = -(-side // CELL)
    labels = ((yy // CELL) * per_row + xx // CELL + 1).astype(np.uint32)
    labels[(yy % CELL >= CELL - 2) | (xx % CELL >= CELL - 2)] = 0
    tifffile.imwrite(os.path.join(stem, "labels.tif"), labels, tile=(512, 512), compression="zlib")
    open(done, "w").close()
    return stem


def run_once(stem, side, expand):
    """One run of the step in a child process: its wall time and peak RSS."""
    code = f"""
import sys, json
sys.path.insert(0, {os.path.join(HERE, '..', 'workflow', 'scripts')!r})
from tessel_workflow import cells
figures = cells.make_cells([({os.path.join(stem, 'star')!r}, {os.path.join(stem, 'barcodes.tsv.gz')!r})], "Gene",
                           {{"labels": {os.path.join(stem, 'labels.tif')!r}, "expand": {expand}}}, {{"image": None}},
                           ({side}, {side}), {os.path.join(stem, 'out.cells')!r},
                           {os.path.join(stem, 'out.cells.h5ad')!r},
                           {{"sample": "bench"}})
import resource
figures["peak_rss"] = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
print(json.dumps(figures))
"""
    started = time.monotonic()
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    wall = time.monotonic() - started
    if done.returncode:
        sys.exit(f"the cells step failed: {done.stderr}")
    import json

    figures = json.loads(done.stdout.strip().splitlines()[-1])
    return wall, figures["peak_rss"], figures


def main():
    cache = sys.argv[1]
    side = int(sys.argv[2]) if len(sys.argv) > 2 else 4000
    hit = int(sys.argv[3]) if len(sys.argv) > 3 else 10_000_000
    started = time.monotonic()
    stem = make(cache, side, hit)
    print(f"made_seconds={time.monotonic() - started:.1f}")
    print(f"side={side}")
    print(f"hit={hit}")
    for expand in (0, 2):
        wall, peak, figures = run_once(stem, side, expand)
        print(f"expand{expand}_wall={wall:.2f}")
        print(f"expand{expand}_peak_rss={peak}")
        print(f"expand{expand}_cells={figures['cells']}")
        print(f"expand{expand}_positions_in_cells={figures['positions_in_cells']}")
        print(f"expand{expand}_UMIs_in_cells={figures['UMIs_in_cells']}")


if __name__ == "__main__":
    main()
