"""The files that put a sample into a MultiQC report (MultiQC's custom
content, read by `multiqc <outdir>`): one file per section, as MultiQC 1.14
takes one section from a file, all under one "Tessel" parent section.

  <prefix>_tessel_outcomes_mqc.json   the pairs' outcomes, a bar per sample
  <prefix>_tessel_starsolo_mqc.json   STARsolo's Summary.csv, a row per sample (no data without the count step)
  <prefix>_tessel_general_mqc.json    hit rate (and STARsolo's sequencing saturation) in the general statistics
  <prefix>_tessel_alerts_mqc.json     the checks of alerts.py: each figure, coloured by its warn and error
                                      thresholds, and the alerts raised, a row per sample

Files of several samples with the same section id are joined by MultiQC into
one plot or table.
"""

import json

from . import alerts as alert_checks
from .atomic import write_atomically

PARENT = dict(parent_id="tessel", parent_name="Tessel",
              parent_description="Spatial barcodes placed on the chip by Tessel, and STARsolo's counts "
                                 "(from each sample's report files).")


def _number(value):
    try:
        number = float(value)
    except ValueError:
        return value
    return int(number) if number.is_integer() and "." not in value else number


def outcomes(sample, stats):
    return dict(PARENT, id="tessel_outcomes", section_name="Barcode outcomes", plot_type="bargraph",
                description="Read pairs by what their barcode found: a cell exactly, a cell after correcting one "
                            "error, or no cell.",
                pconfig=dict(id="tessel_outcomes_plot", title="Tessel: barcode outcomes", ylab="Read pairs"),
                categories={"clean": {"name": "Clean hits", "color": "#1b7837"},
                            "corrected": {"name": "Corrected hits", "color": "#7fbf7b"},
                            "missed": {"name": "Misses", "color": "#c2a5cf"}},
                data={sample: {"clean": stats["clean_hits"], "corrected": stats["single_error_hits"],
                               "missed": stats["misses"]}})


def starsolo(sample, solo):
    names = [name for name, _ in solo]
    return dict(PARENT, id="tessel_starsolo", section_name="STARsolo summary", plot_type="table",
                description="STARsolo's Summary.csv, under the names STARsolo gives its figures.",
                pconfig=dict(id="tessel_starsolo_table", title="STARsolo: Summary.csv", col1_header="Sample"),
                headers={name: {"title": name, "description": name} for name in names},
                data={sample: {name: _number(value) for name, value in solo}} if solo else {})


def general(sample, stats, solo):
    headers = {"tessel_hit_rate": {"title": "Hit rate", "description": "Tessel: share of the read pairs whose "
                                   "barcode found a cell", "max": 100, "min": 0, "suffix": "%",
                                   "scale": "RdYlGn", "format": "{:,.1f}"}}
    data = {"tessel_hit_rate": 100.0 * stats["hit_rate"] if stats.get("hit_rate") is not None else None}
    saturation = dict(solo or []).get("Sequencing Saturation")
    if saturation is not None:
        headers["tessel_saturation"] = {"title": "Saturation", "description": "STARsolo's Sequencing Saturation "
                                        "(Summary.csv)", "max": 100, "min": 0, "suffix": "%", "scale": "Purples",
                                        "format": "{:,.1f}"}
        data["tessel_saturation"] = 100.0 * float(saturation)
    return dict(id="tessel_general", plot_type="generalstats", pconfig=[{key: value} for key, value in headers.items()],
                data={sample: {key: value for key, value in data.items() if value is not None}})


def _rules(check):
    """MultiQC's conditional formatting of a check's column (figures as the
    table shows them: shares in per cent)."""
    factor = 100.0 if check["unit"] == "share" else 1.0
    warn, error = check["warn"] * factor, check["error"] * factor
    worse, better = ("lt", "gt") if check["good"] == "high" else ("gt", "lt")
    return {"fail": [{worse: error}], "warn": [{worse: warn}], "pass": [{better: warn}, {"eq": warn}]}


def alerts(sample, checks):
    headers, row = {}, {}
    # A column only for the figures the sample has (MultiQC 1.14 fails on a
    # header without data).
    for check in (check for check in checks if check["value"] is not None):
        percent = check["unit"] == "share"
        headers[check["id"]] = {
            "title": check["label"], "description": f"{check['label']}: warn {check['warn_shown']}, error "
                                                   f"{check['error_shown']} (Tessel's checks)",
            "suffix": " %" if percent else f" {check['unit']}", "format": "{:,.1f}" if percent else "{:,.2f}",
            "cond_formatting_rules": _rules(check), "scale": False}
        row[check["id"]] = round(100.0 * check["value"], 6) if percent else round(check["value"], 6)
    raised = [check for check in checks if check["level"] in ("warn", "error")]
    headers["alerts"] = {"title": "Alerts", "description": "The checks beyond their thresholds (see the page)",
                         "scale": False, "cond_formatting_rules": {"pass": [{"s_eq": "none"}],
                                                                   "fail": [{"s_contains": "error"}],
                                                                   "warn": [{"s_contains": "warn"}]}}
    row["alerts"] = "; ".join(f"{check['label']}: {check['level']}" for check in raised) or "none"
    return dict(PARENT, id="tessel_alerts", section_name="Checks and alerts", plot_type="table",
                description="Each figure against its documented thresholds (Tessel's workflow documentation, "
                            "\"Alerts\"): red beyond the error threshold, orange beyond the warning one.",
                pconfig=dict(id="tessel_alerts_table", title="Tessel: checks", col1_header="Sample",
                             only_defined_headers=False),
                headers=headers, data={sample: row})


def write_files(prefix, sample, stats, count, checks=None):
    if checks is None:
        checks = alert_checks.evaluate(alert_checks.values_of(stats, count))
    files = {"outcomes": outcomes(sample, stats),
             "general": general(sample, stats, count["solo"] if count else None),
             "alerts": alerts(sample, checks)}
    files["starsolo"] = starsolo(sample, count["solo"] if count else [])  # no data: MultiQC leaves it out
    for name, content in files.items():
        write_atomically(f"{prefix}_tessel_{name}_mqc.json", json.dumps(content, indent=1) + "\n")
