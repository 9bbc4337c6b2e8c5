# With the posterior correction rule: one `tessel cell-counts` job per sample,
# the exact reads of every chip cell over all the sample's lanes (read 1
# only), and the molecules (cell, UMI: the tag segment) of its exact reads,
# which every demux job of the sample maps, so that a pair's outcome does not
# depend on how the sample was split into jobs.


rule cell_counts:
    input:
        index=f"{WORK}/chip.index",
        read1=sample_read1,
    output:
        counts=temp(f"{WORK}/{{sample}}/cell.counts"),
    benchmark:
        f"{OUTDIR}/benchmarks/{{sample}}/cell_counts.tsv",
    log:
        f"{LOGS}/{{sample}}/cell_counts.log",
    params:
        tessel=config["tessel"],
        read1=lambda wildcards: ",".join(sample_read1(wildcards)),
        barcode=f"{config['barcode']['start']}:{config['barcode']['length']}",
        tag=f"{config['tag']['start']}:{config['tag']['length']}",
    threads: config["threads"]
    resources:
        mem_mb=index_mb() + cell_counts_mb() + config["mem_buffer_mb"],
    run:
        shell(
            "{params.tessel:q} cell-counts --read1 {params.read1:q} --index {input.index:q}"
            " --barcode={params.barcode} --tag={params.tag} --out {output.counts:q} --threads {threads} 2> {log:q}"
            " || {{ status=$?; tail -n 2 {log:q} >&2; exit $status; }}"
        )


# The settings that size the job, for the check of what a node can run.
NODE_FIT_SETTINGS["cell_counts"] = ("threads", "mem_bytes_per_cell or mem_buffer_mb")
