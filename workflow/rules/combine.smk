# The samples combined: with two or more counted samples in bins of one
# size, <outdir>/samples.bin<B>.h5ad holds the bins of every such sample
# (tessel_workflow/combine_samples.py; the functions in combine_common.smk).


rule combine_samples:
    input:
        h5ad=lambda wildcards: [f"{OUTDIR}/{sample}.bin{wildcards.bin}.h5ad"
                                for sample in combined_bin_sizes()[int(wildcards.bin)]],
    output:
        h5ad=f"{OUTDIR}/samples.bin{{bin}}.h5ad",
    wildcard_constraints:
        bin=r"[1-9][0-9]*",
    log:
        f"{LOGS}/samples/combine.bin{{bin}}.log",
    params:
        samples=lambda wildcards: combined_bin_sizes()[int(wildcards.bin)],
    conda:
        "../envs/spatial.yaml"
    script:
        "../scripts/step.py"
