# The saturation curve from the run itself: each demux job of a counted
# sample has its molecules (CB, UR) summarised in a job of its own beside it
# (reads, the exact list of molecules while it is small, HyperLogLog
# registers per subsampling fraction of the report), and the sample's
# summaries merged into <sample>.molecules.json (the lists merged as
# streams, the registers by their maximum), which the report reads, for
# untiled and tiled samples alike, instead of reading the BAM again.

NODE_FIT_SETTINGS.update(chunk_molecules=(None, None), sample_molecules=(None, None))


rule chunk_molecules:
    input:
        folder=f"{WORK}/{{sample}}/lane{{lane}}/chunk{{chunk}}",
    output:
        folder=temp(directory(f"{WORK}/{{sample}}/lane{{lane}}/chunk{{chunk}}.molecules")),
    wildcard_constraints:
        sample=one_of(COUNTED),
    benchmark:
        f"{OUTDIR}/benchmarks/{{sample}}/lane{{lane}}/chunk{{chunk}}.molecules.tsv"
    log:
        f"{LOGS}/{{sample}}/lane{{lane}}/chunk{{chunk}}.molecules.log",
    params:
        samtools="samtools",
    conda:
        "../envs/star.yaml"
    resources:
        # Python (200 MB), the chunk's molecules while they are listed
        # exactly (at most 2^20, about 200 bytes each) and the registers.
        mem_mb=500,
    script:
        "../scripts/step.py"


rule sample_molecules:
    input:
        chunks=lambda wildcards: [f"{folder}.molecules" for folder in chunk_folders(wildcards)],
    output:
        f"{OUTDIR}/{{sample}}.molecules.json",
    wildcard_constraints:
        sample=one_of(COUNTED),
    benchmark:
        f"{OUTDIR}/benchmarks/{{sample}}/molecules.tsv"
    log:
        f"{LOGS}/{{sample}}/molecules.log",
    conda:
        "../envs/python.yaml"
    resources:
        # One row per chunk's list, the histogram of reads per molecule, the registers.
        mem_mb=512,
    script:
        "../scripts/step.py"
