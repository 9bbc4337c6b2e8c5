# One `tessel demux` job per chunk (or per lane when lanes are not split).


rule demux_chunk:
    input:
        unpack(demux_inputs),
    output:
        fastq=temp(f"{WORK}/{{sample}}/lane{{lane}}/chunk{{chunk}}.fastq.gz"),
        stats=temp(f"{WORK}/{{sample}}/lane{{lane}}/chunk{{chunk}}.stats.json"),
    benchmark:
        f"{OUTDIR}/benchmarks/{{sample}}/lane{{lane}}/chunk{{chunk}}.tsv",
    log:
        f"{LOGS}/{{sample}}/lane{{lane}}/chunk{{chunk}}.log",
    params:
        tessel=config["tessel"],
        read1=lambda wildcards: demux_reads(wildcards, 1),
        read2=lambda wildcards: demux_reads(wildcards, 2),
        barcode=f"{config['barcode']['start']}:{config['barcode']['length']}",
        tag=f"{config['tag']['start']}:{config['tag']['length']}",
        divisor=config["coord_divisor"],
        check_names="" if config["check_names"] else " --no-check-names",
        level=config["level"],
        context=demux_context,
        correction=correction_options,
    threads: config["threads"]
    resources:
        mem_mb=DEMUX_MEM_MB,
    run:
        # A run block, as the program is not packaged for conda; it comes
        # from PATH or the `tessel` key. The log gets the run's console and,
        # on failure, a line placing the chunk in its lane.
        shell(
            "{params.tessel:q} demux --read1 {params.read1:q} --read2 {params.read2:q}"
            " --index {input.index:q} --out {output.fastq:q} --stats {output.stats:q}"
            " --barcode={params.barcode} --tag={params.tag} --coord-divisor {params.divisor}"
            " --threads {threads} --level {params.level} --no-progress{params.check_names}{params.correction} 2> {log:q}"
            " || {{ status=$?; echo {params.context:q} >> {log:q}; tail -n 2 {log:q} >&2; exit $status; }}"
        )
