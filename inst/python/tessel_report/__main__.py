"""tessel-report: the command line of the report (see the launcher)."""

import argparse
import os
import sys

from .errors import ReportError


def parse(argv):
    parser = argparse.ArgumentParser(
        prog="tessel-report",
        description="Makes the self-contained HTML page of a tessel run from its --stats and --chip-counts files "
                    "(and, for a counted sample, STARsolo's output, the matrices of bins and the BAM). No output "
                    "may be one of the files it reads (by path, symbolic or hard link): that is an error, and "
                    "every file is left as it was.",
        epilog="Exit status: 0 when the page (and the MultiQC files) are written, 1 when an input cannot be used "
               "or an output not written (the message names the file; no page is left), 2 for a usage error.")
    parser.add_argument("--stats", required=True, help="the run's --stats JSON (or the workflow's <sample>.stats.json)")
    parser.add_argument("--chip-counts", help="the run's --chip-counts file")
    parser.add_argument("--out", required=True, help="the page to write (.html)")
    parser.add_argument("--sample", help="the sample's name (default: the stats file's name up to its first dot)")
    parser.add_argument("--lane", action="append", default=[], metavar="READ1,READ2",
                        help="a lane's read files, for their names and sizes (repeat for each lane)")
    parser.add_argument("--barcode", help="the barcode segment START:LENGTH, as given to tessel demux")
    parser.add_argument("--tag", help="the tag segment START:LENGTH")
    parser.add_argument("--coord-divisor", type=int, default=1)
    parser.add_argument("--check-names", choices=["yes", "no"], help="whether mates were checked by name")
    parser.add_argument("--star", help="STARsolo's output directory (<sample>.star)")
    parser.add_argument("--bins", action="append", default=[], metavar="DIR",
                        help="a directory of the matrix of bins (<sample>.bin<B>; repeat for each bin size)")
    parser.add_argument("--cells", metavar="DIR", help="the cells step's folder (<sample>.cells), for the cells section")
    parser.add_argument("--bam", help="the sample's BAM, for the saturation curve (one pass over it)")
    parser.add_argument("--source", metavar="TEXT",
                        help="what the page says it was made from (default: the paths of --stats and --chip-counts)")
    parser.add_argument("--pitch-um", type=float, metavar="UM",
                        help="the chip's pitch, micrometres from one position to the next (after --coord-divisor: "
                             "of the matrix's cells), for the UMIs per square millimetre of tissue")
    parser.add_argument("--molecules", help="the run's summary of its molecules (<sample>.molecules.json), for the "
                        "saturation curve without reading the BAM")
    parser.add_argument("--samtools", default="samtools")
    parser.add_argument("--multiqc", metavar="PREFIX",
                        help="also write PREFIX_tessel_*_mqc.json, the sample's sections for MultiQC")
    parser.add_argument("--guard", action="append", default=[], metavar="FILE",
                        help="another file of the run that no output may replace (repeatable; it is not read)")
    return parser.parse_args(argv)


def refuse_outputs_onto_inputs(options):
    """No output (the page, the MultiQC files) may be a file the report
    reads or one --guard names, nor another output."""
    from .file_clash import multiqc_files, refuse_clashing_files

    inputs = [("stats file", options.stats), ("chip counts file", options.chip_counts)]
    for lane in options.lane:
        inputs += [("lane file", path) for path in lane.split(",")]
    inputs += [("STARsolo directory", options.star), ("BAM", options.bam)]
    inputs += [("bins directory", path) for path in options.bins]
    if options.cells:
        from .cell_files import CELLS_FILES

        inputs += [("cells file", os.path.join(options.cells, name)) for name in CELLS_FILES]
    inputs += [("file of the run", path) for path in options.guard]
    outputs = [("page", options.out)]
    if options.multiqc:
        outputs += [("MultiQC file", path) for path in multiqc_files(options.multiqc)]
    refuse_clashing_files(inputs, outputs)


def main(argv=None):
    options = parse(sys.argv[1:] if argv is None else argv)
    from .page import make_page

    segments = dict(barcode=options.barcode, tag=options.tag, coord_divisor=options.coord_divisor)
    if options.check_names:
        segments["check_names"] = options.check_names == "yes"
    try:
        refuse_outputs_onto_inputs(options)
        make_page(options.out, options.stats, chip_counts=options.chip_counts, sample=options.sample,
                  lanes=[lane.split(",") for lane in options.lane], segments=segments, star_dir=options.star,
                  bins_dirs=options.bins, bam=options.bam, samtools=options.samtools, multiqc_prefix=options.multiqc,
                  cells_dir=options.cells, pitch_um=options.pitch_um, source=options.source,
                  molecules=options.molecules)
    except (ReportError, OSError) as error:
        print(f"tessel-report: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
