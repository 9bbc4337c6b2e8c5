"""The workflow's report rule: the sample's page (<sample>.report.html) and its
MultiQC files, made by the report package the R package ships
(inst/python/tessel_report, the same code as the tessel-report command)."""

import os
import sys

sys.dont_write_bytecode = True


def main(smk):
    sys.path.insert(0, smk.params.package)
    with open(smk.log[0], "w") as log:
        try:
            from tessel_report.errors import ReportError
            from tessel_report.page import make_page
        except ImportError as error:
            message = (f"tessel workflow: the report of sample {smk.wildcards.sample} needs jinja2, matplotlib, numpy "
                       f"and pandas in this Python ({sys.executable}): {error}")
            log.write(message + "\n")
            print(message, file=sys.stderr)
            sys.exit(1)
        config = smk.params.settings
        try:
            make_page(smk.output.html, smk.input.stats, chip_counts=smk.input.chip_counts, sample=smk.wildcards.sample,
                      lanes=[(lane["read1"], lane["read2"]) for lane in smk.params.lanes],
                      segments=dict(barcode=f"{config['barcode']['start']}:{config['barcode']['length']}",
                                    tag=f"{config['tag']['start']}:{config['tag']['length']}",
                                    coord_divisor=config["coord_divisor"], check_names=config["check_names"]),
                      star_dir=smk.input.get("star"), bins_dirs=list(smk.input.get("bins", [])),
                      bam=smk.input.get("bam") if smk.params.saturation else None, samtools=smk.params.samtools,
                      multiqc_prefix=os.path.join(os.path.dirname(smk.output.html), smk.wildcards.sample))
        except (ReportError, OSError) as error:
            message = f"tessel workflow: the report of sample {smk.wildcards.sample}: {error}"
            log.write(message + "\n")
            print(message, file=sys.stderr)
            sys.exit(1)
        log.write(f"wrote '{smk.output.html}' ({os.path.getsize(smk.output.html)} bytes)\n")


if "snakemake" in globals():
    main(snakemake)  # noqa: F821 (set by Snakemake's script directive)
