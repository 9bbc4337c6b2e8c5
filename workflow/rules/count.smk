# The count step of a sample: its demux jobs (demux.smk) write unaligned BAM
# with the lists of cells hit, merged into <sample>.bam and
# <sample>.barcodes.tsv.gz (a tiled sample's per tile: count_tiles.smk);
# STARsolo counts the UMIs per gene and cell (<sample>.star/, a tiled
# sample's per tile in <sample>.tiles/tile<t>.star/); the spatial rule sums
# the cells into bins of the chip (<sample>.bin<B>/, .h5ad, .png), a tiled
# sample's tiles joined strip after strip into the same bins (an untiled
# sample is one tile), and places them on the sample's image, if any, with
# the bins under the tissue.


rule merge_sample_bam:
    input:
        chunks=chunk_folders,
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
        bam=chunk_files("records"),
        barcodes=chunk_files("barcodes"),
        stats=chunk_files("stats"),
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
    # A sample's STARsolo run (tile empty), or one tile's of a tiled sample
    # (tile .tiles/tile<t>), whitelisted to the tile's cells and asking for
    # the memory the genome, the tile's reads and its cells take.
    input:
        unpack(starsolo_inputs),
    output:
        directory(f"{OUTDIR}/{{sample}}{{tile}}.star"),
    wildcard_constraints:
        sample=one_of(COUNTED),
        tile=r"(\.tiles/tile[1-9][0-9]*)?",
    benchmark:
        f"{OUTDIR}/benchmarks/{{sample}}/starsolo{{tile}}.tsv"
    log:
        f"{LOGS}/{{sample}}/starsolo{{tile}}.log",
    params:
        settings=lambda wildcards: COUNT[wildcards.sample],
        barcode_length=config["barcode"]["length"],
        umi_length=config["tag"]["length"],
        tile=tile_number,
        work=lambda wildcards: f"{WORK}/{wildcards.sample}/star" + (f".tile{tile_number(wildcards)}" if wildcards.tile else ""),
        sort_mem_mb=sort_mem_mb(),
    threads: lambda wildcards: COUNT[wildcards.sample]["star_threads"]
    resources:
        mem_mb=starsolo_job_mem_mb,
    conda:
        "../envs/star.yaml"
    script:
        "../scripts/step.py"


rule spatial:
    input:
        unpack(section_files),
        stars=lambda wildcards: [star for star, _ in sample_tiles(wildcards.sample)],
        lists=lambda wildcards: [cells for _, cells in sample_tiles(wildcards.sample)],
        matrix=config["matrix"],
    output:
        matrix=directory(f"{OUTDIR}/{{sample}}.bin{{bin}}"),
        h5ad=f"{OUTDIR}/{{sample}}.bin{{bin}}.h5ad",
        png=f"{OUTDIR}/{{sample}}.bin{{bin}}.png",
    wildcard_constraints:
        sample=one_of(COUNTED),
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
        mem_mb=lambda wildcards, input: spatial_mem_mb(input.stars) + section_mem_mb(wildcards.sample),
    conda:
        "../envs/spatial.yaml"
    script:
        "../scripts/step.py"
