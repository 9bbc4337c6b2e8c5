"""The samples combined by the workflow, as anndata reads them: used by
samples_combined.sh.

    python3 samples_check.py RESULTS BIN SAMPLE...

RESULTS/samples.bin<BIN>.h5ad holds every bin of every sample's
RESULTS/<sample>.bin<BIN>.h5ad once, named <sample>_<bin>, with
obs["sample"] right, its counts and obsm["spatial"] the sample's own, every
sample's genes, and each sample's uns["spatial"] entry. Prints the
problems, nothing when there are none."""

import sys

import anndata
import numpy as np


def main(results, bin_size, samples):
    combined = anndata.read_h5ad(f"{results}/samples.bin{bin_size}.h5ad")
    problems = []
    if combined.obs_names.has_duplicates:
        problems.append("a bin is named twice")
    if list(combined.obs["sample"].cat.categories) != samples:
        problems.append(f"the samples are {list(combined.obs['sample'].cat.categories)}, not {samples}")
    total = 0
    for sample in samples:
        own = anndata.read_h5ad(f"{results}/{sample}.bin{bin_size}.h5ad")
        total += own.n_obs
        names = [f"{sample}_{name}" for name in own.obs_names]
        if not set(names) <= set(combined.obs_names):
            problems.append(f"bins of sample {sample} are missing")
            continue
        part = combined[names]
        if (part.obs["sample"] != sample).any():
            problems.append(f"bins of sample {sample} carry another sample")
        dense = part[:, own.var_names].X.toarray()
        if not np.array_equal(dense, own.X.toarray()):
            problems.append(f"the counts of sample {sample} differ from its own .h5ad")
        if not np.array_equal(part.obsm["spatial"], own.obsm["spatial"]):
            problems.append(f"obsm['spatial'] of sample {sample} differs from its own")
        if not set(own.var_names) <= set(combined.var_names):
            problems.append(f"genes of sample {sample} are missing")
        for key in own.uns.get("spatial", {}):
            if key not in combined.uns.get("spatial", {}):
                problems.append(f"uns['spatial'] lacks sample {sample}'s entry {key}")
    if combined.n_obs != total:
        problems.append(f"{combined.n_obs} bins, not the samples' {total}")
    if [str(name) for name in np.asarray(combined.uns["tessel"]["samples"])] != samples:
        problems.append("uns['tessel']['samples'] does not list the samples")
    print("\n".join(problems))


if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]), sys.argv[3:])
