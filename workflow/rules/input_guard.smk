# The check, before any job, that no configured input lies where the workflow
# writes: Snakemake removes an output it is about to make again, so a read
# file at an output path would be read by one job and deleted by the next.

from snakemake.exceptions import WorkflowError


def configured_inputs():
    """Every configured input as (what, path): the program, the matrix, each
    lane's reads, and the genomes, images and tissue masks of the counted
    samples."""
    inputs = [("tessel", config["tessel"]), ("matrix", config["matrix"])]
    for sample in SAMPLES:
        for number, lane in enumerate(config["samples"][sample]["lanes"], start=1):
            for mate in ("read1", "read2"):
                inputs.append((f"{mate} of lane {number} of sample {sample}", lane[mate]))
        for key in GENOME_KEYS:
            if COUNT[sample] and key in COUNT[sample]:
                inputs.append((f"{key} of sample {sample}", COUNT[sample][key]))
        own = config["samples"][sample]
        if (own.get("image") or {}).get("file"):
            inputs.append((f"image of sample {sample}", own["image"]["file"]))
        if (own.get("tissue") or {}).get("mask"):
            inputs.append((f"tissue mask of sample {sample}", own["tissue"]["mask"]))
    return inputs


def written_places():
    """The places the workflow writes: its own directories under outdir, and
    every name of a sample's results (<outdir>/<sample>.<anything>)."""
    out = os.path.realpath(OUTDIR)
    return out, [os.path.join(out, d) for d in ("scratch", "logs", "benchmarks", "star_index")]


def refuse_inputs_among_outputs():
    out, owned = written_places()
    for what, path in configured_inputs():
        place = os.path.realpath(path)
        inside = lambda top: place == top or place.startswith(top + os.sep)
        name = os.path.relpath(place, out).split(os.sep)[0] if inside(out) else None
        is_result = name is not None and any(name.startswith(f"{sample}.") for sample in SAMPLES)
        if any(inside(top) for top in owned) or is_result:
            raise WorkflowError(
                f"the {what} '{path}' lies where the workflow writes its outputs (outdir '{OUTDIR}'), "
                "which Snakemake may replace or delete: move the file, or choose another outdir")
        if os.path.isdir(place) and (out == place or out.startswith(place + os.sep)):
            raise WorkflowError(
                f"outdir '{OUTDIR}' lies inside the {what} '{path}': choose an outdir outside it")


refuse_inputs_among_outputs()
