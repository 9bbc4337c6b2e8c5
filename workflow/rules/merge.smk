# The merge of a sample's chunk outputs into its results.


rule merge_sample:
    input:
        chunks=chunk_folders,
        splits=sample_splits,
    output:
        fastq=f"{OUTDIR}/{{sample}}.fastq.gz",
        stats=f"{OUTDIR}/{{sample}}.stats.json",
        report=f"{OUTDIR}/{{sample}}.report.txt",
    wildcard_constraints:
        sample=one_of(UNCOUNTED),
    benchmark:
        f"{OUTDIR}/benchmarks/{{sample}}/merge.tsv",
    log:
        f"{LOGS}/{{sample}}/merge.log",
    params:
        lanes=lambda wildcards: config["samples"][wildcards.sample]["lanes"],
        fastq=chunk_files("records"),
        stats=chunk_files("stats"),
    conda:
        "../envs/python.yaml"
    resources:
        # Given, as Snakemake would otherwise ask for twice the chunk
        # outputs' size, which no node of a large sample has.
        mem_mb=config["merge_mem_mb"],
    script:
        "../scripts/step.py"
