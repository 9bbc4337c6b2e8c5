# Splitting a lane into chunks of pairs_per_chunk pairs (seqkit split2).


checkpoint split_lane:
    input:
        read1=lambda wildcards: lane_of(wildcards)["read1"],
        read2=lambda wildcards: lane_of(wildcards)["read2"],
    output:
        manifest=f"{WORK}/{{sample}}/lane{{lane}}/chunks.tsv",
        chunks=temp(directory(f"{WORK}/{{sample}}/lane{{lane}}/chunks")),
    benchmark:
        f"{OUTDIR}/benchmarks/{{sample}}/lane{{lane}}/split.tsv",
    log:
        f"{LOGS}/{{sample}}/lane{{lane}}/split.log",
    params:
        pairs=PAIRS_PER_CHUNK,
        suffix=chunk_suffix(),
    conda:
        "../envs/seqkit.yaml"
    threads: config["split_threads"]
    resources:
        mem_mb=config["split_mem_mb"],
    script:
        "../scripts/step.py"
