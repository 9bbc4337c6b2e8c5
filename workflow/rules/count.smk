# The count step of a sample: its demux jobs write unaligned BAM with the
# lists of cells hit, merged into <sample>.bam and <sample>.barcodes.tsv.gz;
# STARsolo counts the UMIs per gene and cell (<sample>.star/); the spatial
# rule sums the cells into bins of the chip (<sample>.bin<B>/, .h5ad, .png) and
# places them on the sample's image, if any, with the bins under the tissue.


rule demux_chunk_bam:
    input:
        unpack(demux_inputs),
    output:
        bam=temp(f"{WORK}/{{sample}}/lane{{lane}}/chunk{{chunk}}.bam"),
        barcodes=temp(f"{WORK}/{{sample}}/lane{{lane}}/chunk{{chunk}}.barcodes.tsv.gz"),
        stats=temp(f"{WORK}/{{sample}}/lane{{lane}}/chunk{{chunk}}.bam.stats.json"),
        chip_counts=temp(f"{WORK}/{{sample}}/lane{{lane}}/chunk{{chunk}}.bam.chip_counts.tsv.gz"),
    wildcard_constraints:
        sample=one_of(WHOLE),
    benchmark:
        f"{OUTDIR}/benchmarks/{{sample}}/lane{{lane}}/chunk{{chunk}}.tsv"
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
        # One read group per lane, its chunks' records in it; the merge keeps every lane's.
        read_group=lambda wildcards: f"{wildcards.sample}.L{wildcards.lane}",
        sample_field=lambda wildcards: f"SM:{wildcards.sample}",
    threads: config["threads"]
    resources:
        mem_mb=DEMUX_MEM_MB,
    run:
        # As demux_chunk, with the BAM output, the list of cells hit and the
        # lane's read group.
        shell(
            "{params.tessel:q} demux --read1 {params.read1:q} --read2 {params.read2:q}"
            " --index {input.index:q} --format bam --out {output.bam:q} --barcodes {output.barcodes:q}"
            " --stats {output.stats:q} --chip-counts {output.chip_counts:q}"
            " --bin-size {params.chip_bin_size} --barcode={params.barcode} --tag={params.tag}"
            " --read-group {params.read_group:q} --rg-tag {params.sample_field:q}"
            " --coord-divisor {params.divisor} --threads {threads} --level {params.level}"
            " --no-progress{params.check_names}{params.correction} 2> {log:q}"
            " || {{ status=$?; echo {params.context:q} >> {log:q}; tail -n 2 {log:q} >&2; exit $status; }}"
        )


rule merge_sample_bam:
    input:
        unpack(sample_bam_chunks),
        splits=sample_splits,
    output:
        bam=f"{OUTDIR}/{{sample}}.bam",
        barcodes=f"{OUTDIR}/{{sample}}.barcodes.tsv.gz",
        stats=f"{OUTDIR}/{{sample}}.stats.json",
        report=f"{OUTDIR}/{{sample}}.report.txt",
    wildcard_constraints:
        sample=one_of(WHOLE),
    benchmark:
        f"{OUTDIR}/benchmarks/{{sample}}/merge.tsv"
    log:
        f"{LOGS}/{{sample}}/merge.log",
    params:
        lanes=lambda wildcards: config["samples"][wildcards.sample]["lanes"],
    conda:
        "../envs/star.yaml"
    resources:
        mem_mb=config["merge_mem_mb"],
    script:
        "../scripts/step.py"


rule star_index:
    input:
        fasta=lambda wildcards: genome_of_index(wildcards)["fasta"],
        gtf=lambda wildcards: genome_of_index(wildcards)["gtf"],
    output:
        directory(f"{OUTDIR}/star_index/{{genome}}"),
    wildcard_constraints:
        genome=one_of(GENOMES),
    benchmark:
        f"{OUTDIR}/benchmarks/star_index/{{genome}}.tsv"
    log:
        f"{LOGS}/star_index/{{genome}}.log",
    params:
        star=lambda wildcards: genome_of_index(wildcards)["star"],
        overhang=lambda wildcards: genome_of_index(wildcards)["sjdb_overhang"],
        sa_bases=lambda wildcards: sa_index_bases(fasta_bases(genome_of_index(wildcards)["fasta"])),
        work=lambda wildcards: f"{WORK}/star_index/{wildcards.genome}",
    threads: lambda wildcards: GENOMES[wildcards.genome]["threads"]
    resources:
        mem_mb=lambda wildcards: index_mem_mb(GENOMES[wildcards.genome]),
    conda:
        "../envs/star.yaml"
    shell:
        # Built in scratch/ and moved into place when STAR has succeeded, so
        # a failed or killed build leaves no index that looks complete.
        "rm -rf {params.work:q} && mkdir -p {params.work:q} &&"
        " {params.star:q} --runMode genomeGenerate --genomeDir {params.work:q} --genomeFastaFiles {input.fasta:q}"
        " --sjdbGTFfile {input.gtf:q} --sjdbOverhang {params.overhang} --genomeSAindexNbases {params.sa_bases}"
        " --runThreadN {threads} --limitGenomeGenerateRAM $(( {resources.mem_mb} * 1000000 ))"
        " --outFileNamePrefix {params.work:q}/ > {log:q} 2>&1 &&"
        " mv {params.work:q} {output:q}"
        " || {{ status=$?; echo 'tessel workflow: the STAR index of {wildcards.genome} failed; STAR says:' >> {log:q};"
        " tail -n 5 {params.work:q}/Log.out >> {log:q} 2>/dev/null; tail -n 3 {log:q} >&2; exit $status; }}"


rule starsolo:
    wildcard_constraints:
        sample=one_of(WHOLE),
    input:
        bam=f"{OUTDIR}/{{sample}}.bam",
        barcodes=f"{OUTDIR}/{{sample}}.barcodes.tsv.gz",
        index=lambda wildcards: STAR_INDEX[wildcards.sample],
    output:
        directory(f"{OUTDIR}/{{sample}}.star"),
    benchmark:
        f"{OUTDIR}/benchmarks/{{sample}}/starsolo.tsv"
    log:
        f"{LOGS}/{{sample}}/starsolo.log",
    params:
        settings=lambda wildcards: COUNT[wildcards.sample],
        barcode_length=config["barcode"]["length"],
        umi_length=config["tag"]["length"],
        work=lambda wildcards: f"{WORK}/{wildcards.sample}/star",
        sort_mem_mb=sort_mem_mb(),
    threads: lambda wildcards: COUNT[wildcards.sample]["star_threads"]
    resources:
        mem_mb=lambda wildcards: starsolo_mem_mb(wildcards.sample),
    conda:
        "../envs/star.yaml"
    script:
        "../scripts/step.py"


rule spatial:
    input:
        unpack(section_files),
        star=f"{OUTDIR}/{{sample}}.star",
        barcodes=f"{OUTDIR}/{{sample}}.barcodes.tsv.gz",
        matrix=config["matrix"],
    output:
        matrix=directory(f"{OUTDIR}/{{sample}}.bin{{bin}}"),
        h5ad=f"{OUTDIR}/{{sample}}.bin{{bin}}.h5ad",
        png=f"{OUTDIR}/{{sample}}.bin{{bin}}.png",
    wildcard_constraints:
        sample=one_of(WHOLE),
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
        mem_mb=lambda wildcards, input: spatial_mem_mb([input.star]),
    conda:
        "../envs/spatial.yaml"
    script:
        "../scripts/step.py"
