"""The page: the run's figures gathered from its files into one context, and
the template rendered into one self-contained HTML file."""

import datetime
import os
import re

import jinja2
import markupsafe
import numpy as np

from . import alerts, cell_files, count_files, figures, run_files, saturation, stats_schema, tissue
from .atomic import write_atomically
from .errors import ReportError

TEMPLATE = "page.html.j2"


def _fraction(part, whole):
    return part / whole if whole else None


def _warnings(stats, chip):
    """What a reader must not miss: bytes skipped, matrix cells changed,
    and any other warning the stats carry."""
    warnings = []
    if stats["total_reads"] == 0:
        warnings.append("no read pairs were read: the lanes are empty, or --max-reads was 0")
    elif stats["misses"] == stats["total_reads"]:
        warnings.append("no barcode of any pair found a cell: check the barcode segment (start, length) and that the "
                        "matrix is this chip's")
    for skipped in stats.get("skipped_bytes") or []:
        warnings.append(f"read {skipped.get('read')} file '{skipped.get('file')}': {skipped.get('bytes')} bytes "
                        f"outside records were skipped (the first before record {skipped.get('first_before_record')})")
    changed = stats.get("matrix_cells_changed")
    if changed:
        warnings.append(f"{changed} cells of the matrix changed when read as unsigned 32-bit integers: "
                        "their barcodes are not the matrix's")
    duplicates = stats.get("duplicate_code")
    if duplicates:
        warnings.append(f"{duplicates} read pairs missed because their exact barcode is a code two or more cells of "
                        "the matrix hold (lost to the chip, not to correction)")
    for warning in stats.get("matrix_warnings") or []:
        warnings.append(str(warning))
    if chip is not None and chip.total != stats["total_hits"]:
        warnings.append(f"the chip counts hold {chip.total} records, the statistics {stats['total_hits']} hits: "
                        "are they of the same run?")
    return warnings


def run_context(stats, chip, sample, lanes, segments):
    total = stats["total_reads"]
    barcodes = dict(
        total_reads=total, clean_hits=stats["clean_hits"], single_error_hits=stats["single_error_hits"],
        ambiguous=stats.get("ambiguous"), misses=stats["misses"], total_hits=stats["total_hits"],
        hit_rate=stats.get("hit_rate"),
        clean_share=_fraction(stats["clean_hits"], total), corrected_share=_fraction(stats["single_error_hits"], total),
        missed_share=_fraction(stats["misses"], total),
        names_checked=stats.get("check_names", segments.get("check_names")),
        # Under the posterior rule, the pairs given only by molecule evidence.
        molecule_hits=stats.get("molecule_hits") if stats.get("correction") == "posterior" else None,
        molecule_share=_fraction(stats.get("molecule_hits") or 0, total))
    times = [(label, stats.get(key)) for label, key in (
        ("index phase", "index_seconds"), ("pair loop", "loop_seconds"), ("merge", "merge_seconds"))
        if stats.get(key) is not None]
    context = dict(
        sample=sample, version=stats.get("version"), versions=stats.get("versions"), lanes=lanes,
        segments=segments, correction=stats.get("correction"), threads=stats.get("threads"),
        posterior_threshold=stats.get("posterior_threshold"),
        cell_counts=stats.get("cell_counts") if isinstance(stats.get("cell_counts"), dict) else None,
        chunks=stats.get("chunks"), format=stats.get("format"), input_bytes=stats.get("input_bytes"),
        output_bytes=stats.get("output_bytes"), cells_hit=stats.get("cells_hit"), times=times,
        barcodes=barcodes, warnings=_warnings(stats, chip), other_counts=_other_counts(stats),
        outcomes_png=figures.outcomes_bar(stats["clean_hits"], stats["single_error_hits"], stats["misses"]))
    if chip is not None:
        drawn = "" if chip.block == 1 else f", drawn {chip.block} x {chip.block} bins a pixel"
        context["chip"] = dict(
            bin_size=chip.bin_size, x_extent=chip.x_extent, y_extent=chip.y_extent, bins_hit=chip.bins_hit,
            bins=chip.x_bins * chip.y_bins, total=chip.total, most=chip.most, block=chip.block,
            png=figures.chip_map(chip.counts, (chip.x_extent, chip.y_extent),
                                 f"hits per bin of {chip.bin_size} x {chip.bin_size} cells{drawn}; grey: none",
                                 "hits per bin (log scale)" if chip.block == 1 else "hits per pixel (log scale)"))
    return context


def _other_counts(stats):
    """Counts in the stats that the page has no place of its own for (from a
    newer tessel), shown as they are rather than left out."""
    # Every key of the schema has its place on the page but tiles, shown
    # among these; check_names is a setting the page takes from the stats
    # when they carry it.
    shown = (set(stats_schema.KEYS) - {"tiles"}) | {"check_names"}
    return [(key, value) for key, value in stats.items()
            if key not in shown and isinstance(value, (int, float, str)) and not isinstance(value, bool)]


def median_of(frequencies):
    """The median of values given as value -> how many (as numpy's median:
    the mean of the two middle values for an even number)."""
    if not frequencies:
        return None
    values = np.array(sorted(frequencies))
    ends = np.cumsum([frequencies[value] for value in values])
    total = int(ends[-1])
    low = values[np.searchsorted(ends, (total - 1) // 2, side="right")]
    high = values[np.searchsorted(ends, total // 2, side="right")]
    return (float(low) + float(high)) / 2


def bins_context(bins, sample):
    size, block = bins["bin_size"], bins["block"]
    drawn = "" if block == 1 else f", drawn {block} x {block} bins a pixel"
    return dict(
        bin_size=size, path=bins["path"], bins=bins["bins"],
        bins_with_umis=int(sum(bins["umi_frequencies"].values())), umis=bins["umis"], genes=bins["genes"],
        median_umis=median_of(bins["umi_frequencies"]), median_genes=median_of(bins["gene_frequencies"]),
        top_genes=bins["top_genes"], histogram_png=figures.umi_histogram(bins["umi_frequencies"]),
        knee_png=figures.knee_plot(bins["umi_frequencies"]),
        chip_png=figures.chip_map(bins["grid"], bins["extent"], f"{sample}: UMIs per bin of {size} x {size} "
                                  f"positions{drawn}; grey: none", "UMIs per bin (log scale)" if block == 1 else
                                  "UMIs per pixel (log scale)"))


def count_context(star_dir, bins_dirs, bam, chip_extent, sample, samtools, molecules=None):
    """The count step's sections. Without star_dir (a sample counted tile by
    tile has a STAR run per tile, none of its own) only the bins' sections."""
    context = dict(star_dir=star_dir, feature=None, star=[], solo=[], saturation=None,
                   bins=[bins_context(count_files.read_bins(path, chip_extent, run_files.MAX_PIXELS), sample)
                         for path in sorted(bins_dirs, key=count_files.bin_size_of)])
    if star_dir:
        summary_path, context["feature"] = count_files.solo_summary_of(star_dir)
        context["star"] = [(name, value) for name, value in count_files.read_star_log(
            os.path.join(star_dir, "Log.final.out")) if value]
        context["solo"] = count_files.read_solo_summary(summary_path)
    if molecules or bam:
        # From the run's summary of its molecules, else (a page made by hand) one pass over the BAM.
        points = saturation.summary_curve(molecules) if molecules else saturation.saturation_curve(bam, samtools)
        context["saturation"] = dict(points, png=figures.saturation_plot(points))
    return context


def cells_context(cells_dir, bins_dirs, sample, bins_umis=None):
    """The cells section: the cells step's figures, its areas' histogram and
    the outlines over the section's image (the hires image of the first
    bins folder that has one), else on the image's pixels. The share of the
    sample's UMIs in cells is over the UMIs of all its chip positions (the
    step's own figure, else the bins')."""
    cells = cell_files.read_cells(cells_dir)
    picture = None
    for bins_dir in sorted(bins_dirs, key=count_files.bin_size_of):
        picture = cell_files.section_picture(bins_dir)
        if picture is not None:
            break
    sample_umis = cells["sample_umis"] if cells["sample_umis"] is not None else bins_umis
    drawn = cells["outlines_of"] if cells["outlines"] is not None else 0
    sampled = cells["outlines"] is not None and drawn > len(cells["outlines"])
    what = ("outlines" if cells["outlines"] else "centroids") + (" of a sample of the cells" if sampled else "")
    return dict(
        path=cells_dir, cells=cells["cells"], source=cells["source"], median_umis=cells["median_umis"],
        median_genes=cells["median_genes"], umis_in_cells=cells["umis_in_cells"], sample_umis=sample_umis,
        umis_share=_fraction(cells["umis_in_cells"], sample_umis) if sample_umis is not None else None,
        area_unit=cells["area_unit"], outlines_drawn=len(cells["outlines"] or []), over_image=picture is not None,
        sampled=sampled, median_area=float(np.median(cells["areas"])) if len(cells["areas"]) else None,
        areas_png=figures.cell_area_histogram(cells["areas"], cells["area_unit"]),
        outlines_png=figures.cell_outlines(cells["outlines"] or [], cells["centroids"], picture,
                                           f"{sample}: the cells' {what}" + (" over the section" if picture else "")))


def render(context):
    environment = jinja2.Environment(
        loader=jinja2.FileSystemLoader(os.path.dirname(os.path.abspath(__file__))),
        autoescape=True, undefined=jinja2.StrictUndefined, trim_blocks=True, lstrip_blocks=True)
    environment.filters["number"] = _number
    environment.filters["share"] = lambda value: "n/a" if value is None else f"{value:.2%}"
    environment.filters["size"] = _size
    environment.filters["wrap"] = _wrap
    environment.filters["solo"] = _solo
    return environment.get_template(TEMPLATE).render(**context)


# STARsolo's Summary.csv names its counts so; its other figures are shares.
_SOLO_COUNTS = ("Number", "Estimated", "Mean", "Median", "UMIs", "Total", "Unique Reads in Cells Mapped")


def _solo(value, name):
    """A figure of Summary.csv as the page writes it: shares in per cent,
    counts with their thousands, anything else (NoMulti) as written."""
    try:
        number = float(value)
    except (TypeError, ValueError):
        return value
    if name.startswith(_SOLO_COUNTS):
        return _number(int(number) if number.is_integer() else number)
    return f"{number:.2%}"


def _wrap(text):
    """A path or name that the browser may break after its separators (/ _ . -
    and blanks) rather than in the middle of a word."""
    escaped = str(markupsafe.escape(text))
    return markupsafe.Markup(re.sub(r"([/_.\-])", r"\1<wbr>", escaped))


def _number(value):
    if value is None:
        return "n/a"
    if isinstance(value, float) and not value.is_integer():
        return f"{value:,.3f}" if abs(value) < 1000 else f"{value:,.1f}"
    return f"{int(value):,}"


def _size(value):
    if value is None:
        return "n/a"
    for unit in ("B", "KB", "MB", "GB", "TB"):
        if value < 1000 or unit == "TB":
            return f"{value:,.0f} {unit}" if unit == "B" else f"{value:,.1f} {unit}"
        value /= 1000


def make_page(out, stats_path, chip_counts=None, sample=None, lanes=(), segments=None, star_dir=None,
              bins_dirs=(), bam=None, samtools="samtools", multiqc_prefix=None, cells_dir=None, pitch_um=None,
              source=None, molecules=None):
    """Writes the page to `out` (through a temporary file) and, with
    multiqc_prefix, the MultiQC files beside it; returns the context."""
    from . import multiqc

    segments = dict(segments or {})
    stats = run_files.read_stats(stats_path)
    chip = run_files.read_chip_counts(chip_counts) if chip_counts else None
    sample = sample or os.path.basename(stats_path).split(".")[0]
    lane_rows = [[(path, os.path.getsize(path) if os.path.exists(path) else None) for path in lane] for lane in lanes]
    context = run_context(stats, chip, sample, lane_rows, segments)
    context.setdefault("chip", None)
    context.update(stats_path=stats_path, chip_counts_path=chip_counts, count=None, source=source,
                   made=datetime.datetime.now().astimezone().strftime("%Y-%m-%d %H:%M %Z"))
    if star_dir or bins_dirs:
        divisor = int(segments.get("coord_divisor") or 1)
        extent = None if chip is None else ((chip.x_extent - 1) // divisor + 1, (chip.y_extent - 1) // divisor + 1)
        context["count"] = count_context(star_dir, bins_dirs, bam, extent, sample, samtools, molecules)
    elif bam or molecules:
        raise ReportError("the BAM or the molecules of the count step (for the saturation curve) need STARsolo's directory (--star) "
                          "or the bins (--bins) too")
    context["cells"] = None
    if cells_dir:
        bins = (context["count"] or {}).get("bins") or []
        context["cells"] = cells_context(cells_dir, bins_dirs, sample, bins[0]["umis"] if bins else None)
    context["tissue"] = tissue.tissue_context(bins_dirs, chip, int(segments.get("coord_divisor") or 1), pitch_um,
                                              sample) if bins_dirs else None
    context["checks"] = alerts.evaluate(alerts.values_of(stats, context["count"], context["tissue"]))
    context["alerts"] = [check for check in context["checks"] if check["level"] in ("warn", "error")]
    page = render(context)
    if multiqc_prefix:
        multiqc.write_files(multiqc_prefix, sample, stats, context.get("count"), context["checks"])
    write_atomically(out, page)
    return context
