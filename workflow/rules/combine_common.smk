# Functions of the samples combined (combine.smk): the bin sizes of two or
# more counted samples and their targets. A sample may not be named
# "samples" (its outputs would be these).


def combined_bin_sizes():
    """Bin size -> the counted samples with bins of that size, in the
    configuration's order; only sizes of two or more samples."""
    sizes = {}
    for sample in COUNTED:
        for size in COUNT[sample]["bin_sizes"]:
            sizes.setdefault(size, []).append(sample)
    return {size: names for size, names in sizes.items() if len(names) >= 2}


def combined_targets():
    return [f"{OUTDIR}/samples.bin{size}.h5ad" for size in combined_bin_sizes()]


if "samples" in SAMPLES:
    raise WorkflowError("a sample may not be named 'samples': the samples combined are written as "
                        f"{OUTDIR}/samples.bin<B>.h5ad; rename it")
