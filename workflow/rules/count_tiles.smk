# The count step of a sample split into tiles (count: {tiles: N}, N > 1): its
# demux jobs write one unaligned BAM and one list of cells hit per strip of
# the chip in one pass (tessel demux --tiles); the chunks of each tile are
# merged into <sample>.tiles/tile<t>.bam; STARsolo counts each tile in a job
# of its own (<sample>.tiles/tile<t>.star/), whitelisted to the tile's cells
# and asking for the memory the genome, the tile's reads and its cells take;
# the spatial rule joins the tiles' matrices strip after strip into the same
# bins as an untiled run (a bin cut by a strip's edge summed exactly).
# <sample>.barcodes.tsv.gz, .stats.json and .report.txt are the untiled run's.

# The configuration keys of the tiled rules' threads and memory, for the
# check that every job fits a node (slurm_nodes.smk).
NODE_FIT_SETTINGS.update({
    "demux_chunk_tiles": NODE_FIT_SETTINGS["demux_chunk_bam"],
    "merge_tile_bam": (None, "merge_mem_mb"),
    "merge_sample_tiles": (None, "merge_mem_mb"),
    "starsolo_tile": NODE_FIT_SETTINGS["starsolo"],
})


rule demux_chunk_tiles:
    input:
        unpack(demux_inputs),
    output:
        tiles=temp(directory(f"{WORK}/{{sample}}/lane{{lane}}/chunk{{chunk}}.tiles")),
        chip_counts=temp(f"{WORK}/{{sample}}/lane{{lane}}/chunk{{chunk}}.tiles.chip_counts.tsv.gz"),
    wildcard_constraints:
        sample=one_of(TILED),
    benchmark:
        f"{OUTDIR}/benchmarks/{{sample}}/lane{{lane}}/chunk{{chunk}}.tiles.tsv"
    log:
        f"{LOGS}/{{sample}}/lane{{lane}}/chunk{{chunk}}.log",
    params:
        tessel=config["tessel"],
        read1=lambda wildcards: demux_reads(wildcards, 1),
        read2=lambda wildcards: demux_reads(wildcards, 2),
        barcode=f"{config['barcode']['start']}:{config['barcode']['length']}",
        tag=f"{config['tag']['start']}:{config['tag']['length']}",
        divisor=config["coord_divisor"],
        chip_bin_size=config["chip_bin_size"],
        level=config["level"],
        check_names="" if config["check_names"] else " --no-check-names",
        context=demux_context,
        correction=correction_options,
        # One read group per lane, as demux_chunk_bam's.
        read_group=lambda wildcards: f"{wildcards.sample}.L{wildcards.lane}",
        sample_field=lambda wildcards: f"SM:{wildcards.sample}",
        tiles=lambda wildcards: COUNT[wildcards.sample]["tiles"],
    threads: config["threads"]
    resources:
        mem_mb=DEMUX_MEM_MB,
    run:
        # As demux_chunk_bam, each tile's BAM and list at tile<t>.*, and the
        # chunk's chip counts (the whole chip's, for the report): all of them
        # written, or none.
        shell(
            "mkdir -p {output.tiles:q} && {params.tessel:q} demux --read1 {params.read1:q} --read2 {params.read2:q}"
            " --index {input.index:q} --format bam --tiles {params.tiles}"
            " --out {output.tiles:q}/tile{{tile}}.bam --barcodes {output.tiles:q}/tile{{tile}}.barcodes.tsv.gz"
            " --stats {output.tiles:q}/stats.json --chip-counts {output.chip_counts:q}"
            " --bin-size {params.chip_bin_size} --barcode={params.barcode} --tag={params.tag}"
            " --read-group {params.read_group:q} --rg-tag {params.sample_field:q}"
            " --coord-divisor {params.divisor} --threads {threads} --level {params.level}"
            " --no-progress{params.check_names}{params.correction} 2> {log:q}"
            " || {{ status=$?; echo {params.context:q} >> {log:q}; tail -n 2 {log:q} >&2; exit $status; }}"
        )


rule merge_tile_bam:
    input:
        chunks=sample_tile_chunks,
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
        chunks=sample_tile_chunks,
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


rule starsolo_tile:
    input:
        bam=f"{OUTDIR}/{{sample}}.tiles/tile{{tile}}.bam",
        barcodes=f"{OUTDIR}/{{sample}}.tiles/tile{{tile}}.barcodes.tsv.gz",
        tile_size=f"{OUTDIR}/{{sample}}.tiles/tile{{tile}}.size.json",
        index=lambda wildcards: STAR_INDEX[wildcards.sample],
    output:
        directory(f"{OUTDIR}/{{sample}}.tiles/tile{{tile}}.star"),
    wildcard_constraints:
        sample=one_of(TILED),
        tile=r"[1-9][0-9]*",
    benchmark:
        f"{OUTDIR}/benchmarks/{{sample}}/starsolo.tile{{tile}}.tsv"
    log:
        f"{LOGS}/{{sample}}/starsolo.tile{{tile}}.log",
    params:
        settings=lambda wildcards: COUNT[wildcards.sample],
        barcode_length=config["barcode"]["length"],
        umi_length=config["tag"]["length"],
        work=lambda wildcards: f"{WORK}/{wildcards.sample}/star.tile{wildcards.tile}",
        sort_mem_mb=sort_mem_mb(),
    threads: lambda wildcards: COUNT[wildcards.sample]["star_threads"]
    resources:
        mem_mb=tile_star_mem_mb,
    conda:
        "../envs/star.yaml"
    script:
        "../scripts/step.py"


rule spatial_tiles:
    input:
        unpack(section_files),
        stars=lambda wildcards: expand(f"{OUTDIR}/{wildcards.sample}.tiles/tile{{tile}}.star",
                                       tile=tile_ids(wildcards.sample)),
        lists=lambda wildcards: expand(f"{OUTDIR}/{wildcards.sample}.tiles/tile{{tile}}.barcodes.tsv.gz",
                                       tile=tile_ids(wildcards.sample)),
        matrix=config["matrix"],
    output:
        matrix=directory(f"{OUTDIR}/{{sample}}.bin{{bin}}"),
        h5ad=f"{OUTDIR}/{{sample}}.bin{{bin}}.h5ad",
        png=f"{OUTDIR}/{{sample}}.bin{{bin}}.png",
    wildcard_constraints:
        sample=one_of(TILED),
        bin=r"[1-9][0-9]*",
    benchmark:
        f"{OUTDIR}/benchmarks/{{sample}}/spatial.bin{{bin}}.tsv"
    log:
        f"{LOGS}/{{sample}}/spatial.bin{{bin}}.log",
    params:
        feature=lambda wildcards: COUNT[wildcards.sample]["features"],
        umi_dedup=lambda wildcards: COUNT[wildcards.sample]["umi_dedup"],
        divisor=config["coord_divisor"],
        section=lambda wildcards: section_settings(wildcards.sample),
        genome=lambda wildcards: genome_label(wildcards.sample),
    resources:
        mem_mb=lambda wildcards, input: spatial_mem_mb(input.stars),
    conda:
        "../envs/spatial.yaml"
    script:
        "../scripts/step.py"
