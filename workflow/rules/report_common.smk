# Functions of the report rules (rules/report.smk): the report's inputs. The
# page is drawn by the report package (inst/python/tessel_report, which
# scripts/tessel_report links to).

MQC_SECTIONS = ("outcomes", "general", "starsolo", "alerts")
# The configuration keys of the report rules' memory, for the message of a job no SLURM node can run.
NODE_FIT_SETTINGS.update(sample_chip_counts=(None, None), report=(None, "report_mem_mb"))


def report_inputs(wildcards):
    sample = wildcards.sample
    inputs = dict(stats=f"{OUTDIR}/{sample}.stats.json", chip_counts=f"{OUTDIR}/{sample}.chip_counts.tsv.gz")
    if COUNT[sample]:
        inputs.update(bins=[f"{OUTDIR}/{sample}.bin{size}" for size in COUNT[sample]["bin_sizes"]])
        # The saturation curve from the demux jobs' molecules (molecules.smk),
        # for a tiled sample too; STAR's figures of a sample counted whole (a
        # tiled one has a STAR run per tile, none of its own).
        if config["report_saturation"]:
            inputs.update(molecules=f"{OUTDIR}/{sample}.molecules.json")
        if sample in WHOLE:
            inputs.update(star=f"{OUTDIR}/{sample}.star")
        # A sample with cells: its page's cells section reads the cells step's folder.
        if cells_settings(sample):
            inputs.update(cells=f"{OUTDIR}/{sample}.cells")
    return inputs
