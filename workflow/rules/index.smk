# One `tessel index` job per chip: the matrix's index built once, on the
# job's threads, as a file that every demux job maps read-only (the jobs on
# one node share its pages). Kept in scratch/ until the last demux job that
# needs it has succeeded.


rule chip_index:
    input:
        matrix=config["matrix"],
    output:
        index=temp(f"{WORK}/chip.index"),
    benchmark:
        f"{OUTDIR}/benchmarks/chip_index.tsv",
    log:
        f"{LOGS}/chip_index.log",
    params:
        tessel=config["tessel"],
    threads: config["index_threads"]
    resources:
        mem_mb=INDEX_MEM_MB,
    run:
        shell(
            "{params.tessel:q} index --matrix {input.matrix:q} --out {output.index:q}"
            " --threads {threads} 2> {log:q} || {{ status=$?; tail -n 2 {log:q} >&2; exit $status; }}"
        )
