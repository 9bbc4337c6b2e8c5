# The report of a sample: its chip counts (the demux jobs' summed), the page
# <sample>.report.html and the files that put it into MultiQC
# (<sample>_tessel_*_mqc.json), made after the merge and, for a counted
# sample, after STARsolo and the matrices of bins. The page is drawn by the
# report package the R package ships (inst/python/tessel_report), the same code
# as the tessel-report command and R's writeReport().


rule sample_chip_counts:
    input:
        chunks=chunk_folders,
    output:
        f"{OUTDIR}/{{sample}}.chip_counts.tsv.gz",
    benchmark:
        f"{OUTDIR}/benchmarks/{{sample}}/chip_counts.tsv"
    log:
        f"{LOGS}/{{sample}}/chip_counts.log",
    params:
        chip_counts=chunk_files("chip_counts"),
    conda:
        "../envs/python.yaml"
    resources:
        mem_mb=512,
    script:
        "../scripts/step.py"


rule report:
    input:
        unpack(report_inputs),
    output:
        html=f"{OUTDIR}/{{sample}}.report.html",
        multiqc=[f"{OUTDIR}/{{sample}}_tessel_{section}_mqc.json" for section in MQC_SECTIONS],
    benchmark:
        f"{OUTDIR}/benchmarks/{{sample}}/report_page.tsv"
    log:
        f"{LOGS}/{{sample}}/report.log",
    params:
        lanes=lambda wildcards: config["samples"][wildcards.sample]["lanes"],
        settings={key: config[key] for key in ("barcode", "tag", "coord_divisor", "check_names")},
        pitch_um=config.get("pitch_um"),
    conda:
        "../envs/report.yaml"
    resources:
        # The chip picture is screen-sized whatever the chip; the saturation
        # curve is read from the molecules' summary; a 32-bit count of genes per bin.
        mem_mb=config["report_mem_mb"],
    script:
        "../scripts/step.py"
