# The cells of a sample with `cells:` (a label image, polygons or the nuclei
# of its image): the chip positions under each cell, through the sample's
# registration, summed from the same STARsolo folders the bins are made of
# into <sample>.cells/ and <sample>.cells.h5ad (tessel_workflow/cells.py).


rule cells:
    input:
        unpack(cells_files),
        stars=lambda wildcards: [star for star, _ in sample_tiles(wildcards.sample)],
        lists=lambda wildcards: [cells for _, cells in sample_tiles(wildcards.sample)],
        matrix=config["matrix"],
    output:
        cells=directory(f"{OUTDIR}/{{sample}}.cells"),
        h5ad=f"{OUTDIR}/{{sample}}.cells.h5ad",
    wildcard_constraints:
        sample=one_of(CELLED),
    benchmark:
        f"{OUTDIR}/benchmarks/{{sample}}/cells.tsv"
    log:
        f"{LOGS}/{{sample}}/cells.log",
    params:
        feature=lambda wildcards: COUNT[wildcards.sample]["features"],
        umi_dedup=lambda wildcards: COUNT[wildcards.sample]["umi_dedup"],
        divisor=config["coord_divisor"],
        section=lambda wildcards: section_settings(wildcards.sample),
        cells=lambda wildcards: cells_settings(wildcards.sample),
        genome=lambda wildcards: genome_label(wildcards.sample),
    resources:
        mem_mb=cells_mem_mb,
    conda:
        "../envs/spatial.yaml"
    script:
        "../scripts/step.py"
