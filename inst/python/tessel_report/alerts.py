"""The checks of a run against documented thresholds: each figure, where the
run has it, is compared with a warning and an error threshold, and a figure
beyond one gives an alert that says what to check. The page shows the alerts
at its top and the checks in a table; MultiQC gets them as a table of its own
(tessel_alerts), coloured by the same thresholds. The table of docs/workflow.md
("Alerts") is this one.

A figure the run does not have (no count step, no tissue, no point pairs) is
not checked.
"""

# id, label, the direction of a good figure ("high": a figure below the
# thresholds is an alert; "low": above), warn, error, the unit, what to check.
CHECKS = (
    dict(id="hit_rate", label="Hit rate", good="high", warn=0.65, error=0.25, unit="share",
         check="few barcodes found a cell: check the barcode segment (start, length), that the matrix is this "
               "chip's, and that read 1 and read 2 are not swapped; a rate between the thresholds can also be a "
               "poor read 1 or a chip only partly in the matrix"),
    dict(id="clean_share", label="Clean share of the hits", good="high", warn=0.6, error=0.4, unit="share",
         check="many hits needed a corrected barcode: read 1's quality over the barcode is poor (look at its "
               "base qualities), or the barcode segment is a base too long"),
    dict(id="mapping_rate", label="Reads mapped uniquely (STAR)", good="high", warn=0.5, error=0.3, unit="share",
         check="few reads aligned to one locus: check that the genome and annotation are the sample's species, "
               "that the tag segment and read 2 are right (read 2 must be the cDNA), and for adapters or poly-A "
               "in read 2"),
    dict(id="reads_in_cells", label="Unique reads in cells (STARsolo)", good="high", warn=0.5, error=0.3,
         unit="share",
         check="most counted reads fell in barcodes STARsolo did not call as cells: check STARsolo's cell "
               "filter and that its whitelist is the list of cells hit"),
    dict(id="saturation", label="Sequencing saturation (STARsolo)", good="high", warn=0.3, error=0.1,
         unit="share",
         check="most reads are of molecules seen once: the library is sequenced shallowly (more reads would "
               "find more molecules), or the UMI segment is wrong"),
    dict(id="reads_under_tissue", label="Hits under the tissue", good="high", warn=0.5, error=0.25,
         unit="share",
         check="few of the placed reads lie under the tissue: check the tissue mask and the registration of "
               "the image (see the tissue picture), or the section covers little of the chip"),
    dict(id="umis_under_tissue", label="UMIs under the tissue", good="high", warn=0.5, error=0.25, unit="share",
         check="few UMIs lie under the tissue: check the tissue mask and the registration of the image (see the "
               "tissue picture); much ambient RNA off the tissue gives the same"),
    dict(id="registration_residual", label="Registration residual (RMS)", good="low", warn=2.0, error=5.0,
         unit="px",
         check="the point pairs of the registration lie far off the fitted affine: check each pair (x is the "
               "chip's first coordinate, the pixel is [column, row]) and pick more of them"),
)


def shown(value, unit):
    if value is None:
        return "n/a"
    return f"{100 * value:.1f} %" if unit == "share" else f"{value:.2f} {unit}"


def level_of(check, value):
    """"error", "warn" or "pass" (None: not checked)."""
    if value is None:
        return None
    beyond = (lambda threshold: value < threshold) if check["good"] == "high" else \
        (lambda threshold: value > threshold)
    return "error" if beyond(check["error"]) else "warn" if beyond(check["warn"]) else "pass"


def evaluate(values):
    """The checks of `values` (id -> figure or None): a list of dicts (the
    check's fields, value, level, shown, and threshold: the one crossed),
    in the table's order."""
    rows = []
    for check in CHECKS:
        value = values.get(check["id"])
        level = level_of(check, value)
        side = "below" if check["good"] == "high" else "above"
        row = dict(check, value=value, level=level, shown=shown(value, check["unit"]),
                   warn_shown=f"{side} {shown(check['warn'], check['unit'])}",
                   error_shown=f"{side} {shown(check['error'], check['unit'])}")
        if level in ("warn", "error"):
            row["message"] = (f"{check['label']} {row['shown']} is {side} the "
                              f"{'error' if level == 'error' else 'warning'} threshold of "
                              f"{shown(check[level], check['unit'])}: {check['check']}")
        rows.append(row)
    return rows


def _percent(text):
    """STAR's "88.77%" as 0.8877; None when it is not a percentage."""
    try:
        return float(text.strip().rstrip("%")) / 100 if text.strip().endswith("%") else None
    except ValueError:
        return None


def _fraction(text):
    try:
        return float(text)
    except (TypeError, ValueError):
        return None


def values_of(stats, count=None, tissue=None):
    """The figures the checks read, from the stats, the count step's context
    (STAR's and STARsolo's figures) and the tissue's (page.tissue_context)."""
    hits = stats.get("total_hits") or 0
    values = dict(hit_rate=stats.get("hit_rate"),
                  clean_share=stats["clean_hits"] / hits if hits else None)
    if count:
        star, solo = dict(count.get("star") or []), dict(count.get("solo") or [])
        values["mapping_rate"] = _percent(star.get("Uniquely mapped reads %", ""))
        values["reads_in_cells"] = _fraction(solo.get("Fraction of Unique Reads in Cells"))
        values["saturation"] = _fraction(solo.get("Sequencing Saturation"))
    if tissue:
        values["reads_under_tissue"] = tissue.get("hits_share")
        values["umis_under_tissue"] = tissue.get("umis_share")
        values["registration_residual"] = tissue.get("rms_residual_px")
    return values
