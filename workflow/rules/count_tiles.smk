# The merges of a sample split into tiles (count: {tiles: N}, N > 1): its
# demux jobs (demux.smk) write one unaligned BAM and one list of cells hit per
# strip of the chip in one pass (tessel demux --tiles); the chunks of each
# tile are merged into <sample>.tiles/tile<t>.bam, which count.smk's starsolo
# rule counts in a job of its own (<sample>.tiles/tile<t>.star/), and its
# spatial rule joins the tiles' matrices strip after strip into the same bins
# as an untiled run (a bin cut by a strip's edge summed exactly).
# <sample>.barcodes.tsv.gz, .stats.json and .report.txt are the untiled run's.

# The configuration keys of the tiled rules' threads and memory, for the
# check that every job fits a node (slurm_nodes.smk).
NODE_FIT_SETTINGS.update({
    "merge_tile_bam": (None, "merge_mem_mb"),
    "merge_sample_tiles": (None, "merge_mem_mb"),
})


rule merge_tile_bam:
    input:
        chunks=chunk_folders,
    output:
        bam=f"{OUTDIR}/{{sample}}.tiles/tile{{tile}}.bam",
        barcodes=f"{OUTDIR}/{{sample}}.tiles/tile{{tile}}.barcodes.tsv.gz",
        tile_size=f"{OUTDIR}/{{sample}}.tiles/tile{{tile}}.size.json",
    wildcard_constraints:
        sample=one_of(TILED),
        tile=r"[1-9][0-9]*",
    benchmark:
        f"{OUTDIR}/benchmarks/{{sample}}/merge.tile{{tile}}.tsv"
    log:
        f"{LOGS}/{{sample}}/merge.tile{{tile}}.log",
    conda:
        "../envs/star.yaml"
    resources:
        mem_mb=config["merge_mem_mb"],
    script:
        "../scripts/step.py"


rule merge_sample_tiles:
    input:
        chunks=chunk_folders,
        barcodes=lambda wildcards: expand(f"{OUTDIR}/{wildcards.sample}.tiles/tile{{tile}}.barcodes.tsv.gz",
                                          tile=tile_ids(wildcards.sample)),
        splits=sample_splits,
    output:
        barcodes=f"{OUTDIR}/{{sample}}.barcodes.tsv.gz",
        stats=f"{OUTDIR}/{{sample}}.stats.json",
        report=f"{OUTDIR}/{{sample}}.report.txt",
    wildcard_constraints:
        sample=one_of(TILED),
    benchmark:
        f"{OUTDIR}/benchmarks/{{sample}}/merge.tsv"
    log:
        f"{LOGS}/{{sample}}/merge.log",
    params:
        lanes=lambda wildcards: config["samples"][wildcards.sample]["lanes"],
    resources:
        mem_mb=config["merge_mem_mb"],
    conda:
        "../envs/python.yaml"
    script:
        "../scripts/step.py"
