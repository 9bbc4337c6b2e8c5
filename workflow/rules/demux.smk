# One `tessel demux` job per chunk (or per lane when lanes are not split), for
# every kind of sample: its outputs, chosen by the sample (chunk_layout and
# demux_outputs in common.smk), all in the job's folder chunk<K>/: the
# records (FASTQ; a counted sample's BAM with the list of cells hit, a tiled
# sample's one BAM and list per tile), the statistics and the chip counts,
# written all or none.


rule demux_chunk:
    input:
        unpack(demux_inputs),
    output:
        folder=temp(directory(f"{WORK}/{{sample}}/lane{{lane}}/chunk{{chunk}}")),
    benchmark:
        f"{OUTDIR}/benchmarks/{{sample}}/lane{{lane}}/chunk{{chunk}}.tsv"
    log:
        f"{LOGS}/{{sample}}/lane{{lane}}/chunk{{chunk}}.log",
    params:
        tessel=config["tessel"],
        read1=lambda wildcards: demux_reads(wildcards, 1),
        read2=lambda wildcards: demux_reads(wildcards, 2),
        outputs=demux_outputs,
        barcode=f"{config['barcode']['start']}:{config['barcode']['length']}",
        tag=f"{config['tag']['start']}:{config['tag']['length']}",
        read_group=read_group_options,
        divisor=config["coord_divisor"],
        chip_bin_size=chip_bin_size(),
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
            "mkdir -p {output.folder:q} && {params.tessel:q} demux --read1 {params.read1:q} --read2 {params.read2:q}"
            " --index {input.index:q}{params.outputs} --bin-size {params.chip_bin_size}"
            " --barcode={params.barcode} --tag={params.tag}{params.read_group} --coord-divisor {params.divisor}"
            " --threads {threads} --level {params.level} --no-progress{params.check_names}{params.correction} 2> {log:q}"
            " || {{ status=$?; echo {params.context:q} >> {log:q}; tail -n 2 {log:q} >&2; exit $status; }}"
        )
