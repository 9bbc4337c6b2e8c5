"""The samples of a run in one AnnData (the workflow's combine_samples rule;
usable as a module): the .h5ad of every sample in bins of one size, stacked
bin after bin in the order of the samples given.

  obs_names        <sample>_<bin> (x<bx>_y<by> of each sample, prefixed, so
                   that every bin of every sample is one row)
  obs["sample"]    the sample, categorical in the order given; the samples'
                   own obs columns beside it
  var              the union of the samples' genes (a gene a sample lacks
                   counts 0 there), gene_symbols and feature_types kept
  obsm["spatial"]  each sample's, in its own image's pixels (or chip positions)
  uns["spatial"]   every sample's entry, by sample, as scanpy's read_visium
                   names them, so that scanpy's spatial plots take
                   library_id=<sample>
  uns["tessel"]    {"samples": [...], "bin_size": B, "per_sample": {sample:
                   that sample's uns["tessel"]}}
"""

import os

import numpy as np
from tessel_report.atomic import write_by_name

from .errors import StepError


def combine_samples(samples, h5ad_paths, bin_size, out_path):
    """Writes the combined AnnData of `samples` (their .h5ad files in the
    same order) to out_path atomically; returns it."""
    import anndata
    import pandas as pd

    if len(samples) != len(h5ad_paths) or len(samples) < 2:
        raise StepError(f"combining samples needs two or more samples with a .h5ad each, got {samples}")
    if len(set(samples)) != len(samples):
        raise StepError(f"a sample is named twice among {samples}")
    parts = []
    spatial = {}
    per_sample = {}
    for sample, path in zip(samples, h5ad_paths):
        part = anndata.read_h5ad(path)
        part.obs_names = [f"{sample}_{name}" for name in part.obs_names]
        part.obs.insert(0, "sample", sample)
        for key, value in part.uns.get("spatial", {}).items():
            spatial[key if key == sample else f"{sample}_{key}"] = value
        per_sample[sample] = dict(part.uns.get("tessel", {}))
        parts.append(part)
    combined = anndata.concat(parts, axis=0, join="outer", merge="first", fill_value=0)
    combined.obs["sample"] = pd.Categorical(combined.obs["sample"], categories=list(samples))
    if combined.X is not None and combined.X.dtype != np.float32:
        combined.X = combined.X.astype(np.float32)
    combined.uns["spatial"] = spatial
    combined.uns["tessel"] = {"samples": list(samples), "bin_size": int(bin_size), "per_sample": per_sample}
    write_by_name(out_path, lambda name: combined.write_h5ad(name), suffix=os.path.splitext(out_path)[1])
    return combined
