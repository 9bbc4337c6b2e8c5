"""The statistics of a sample split into jobs, from the jobs' --stats files:
every key of the program's schema (tessel_report/stats_schema.json, the
output of `tessel demux --stats-schema`) merged by its rule, so that the
sample's statistics carry every key of one run over its lanes.

  sum          the jobs' values added (counts; seconds: the jobs' cost, not a wall time)
  equal        the same in every job, else refused: that value
  max          the largest (threads: the most a job had)
  concatenate  the jobs' lists one after the other
  fields       an object merged field by field by its fields' rules
  derived      computed from the merged keys (hit_rate)
  sample       the merge's own figure of the whole sample (input_bytes, output_bytes, barcodes, chunks, ...)
"""

import json

import os as _os
import sys as _sys
_sys.path.insert(0, _os.path.join(_os.path.dirname(_os.path.abspath(__file__)), "..", "..", "inst", "python"))
from tessel_report import stats_schema  # noqa: E402


class MergeError(Exception):
    """Chunk outputs that cannot be merged; the message names the file."""


def _hit_rate(merged):
    # No pairs, no rate: null, as tessel demux writes it.
    total = merged["total_reads"]
    return 1.0 - merged["misses"] / total if total else None


DERIVED = {"hit_rate": _hit_rate}

# The message of a key whose jobs disagree (refused), when not the usual one.
DIFFERENT = {
    "version": lambda values: "the chunks were made by different tessel versions: " + ", ".join(
        sorted({str(value) for value in values})),
    "versions": lambda values: "the chunks were made by tessel programs running with different libraries: " +
    "; ".join(sorted({json.dumps(value, sort_keys=True) for value in values})),
}


def check_chunk_stats(stats, path):
    """Refuses statistics of a job whose keys of the schema are not of their type."""
    for name, value in stats.items():
        key = stats_schema.KEYS.get(name)
        if key is not None and not stats_schema.fits(key, value):
            raise MergeError(f"the statistics '{path}' have a '{name}' that is not of its type ({key['type']})")


def _merge(key, values):
    rule = key["merge"]
    if rule == "sum":
        return sum(values)
    if rule == "max":
        return max(values)
    if rule == "concatenate":
        return [item for value in values for item in value]
    if rule == "equal":
        if any(json.dumps(value, sort_keys=True) != json.dumps(values[0], sort_keys=True) for value in values):
            different = DIFFERENT.get(key["name"])
            raise MergeError(different(values) if different else f"the chunks were made with different "
                             f"'{key['name']}': {', '.join(sorted({json.dumps(value) for value in values}))}")
        return values[0]
    if rule == "fields":
        if all(value is None for value in values):
            return None
        if any(value is None for value in values):
            raise MergeError(f"'{key['name']}' is null in some chunks' statistics only")
        return {field["name"]: _merge(field, [value[field["name"]] for value in values]) for field in key["fields"]}
    raise MergeError(f"the statistics' key '{key['name']}' has a merge rule '{rule}' that this workflow does not "
                     "know: is the workflow older than the tessel program?")


def merge_stats(chunk_stats, sample):
    """The sample's statistics: the keys of the jobs' merged by their rules,
    with the merge's own figures `sample` (key -> value; the keys of rule
    sample and of the merge), in the schema's order. A key that some jobs'
    statistics hold and others not is refused."""
    merged = {}
    for name, key in stats_schema.KEYS.items():
        if key["merge"] == "sample" or key["written_by"] == "merge":
            if name in sample:
                merged[name] = sample[name]
            continue
        values = [stats[name] for stats in chunk_stats if name in stats]
        if not values:
            continue
        if len(values) != len(chunk_stats):
            raise MergeError(f"only some chunks' statistics have '{name}'")
        if key["merge"] == "derived":
            if name not in DERIVED:
                raise MergeError(f"the statistics' key '{name}' is derived in a way this workflow does not know")
            continue  # computed below, from the merged keys
        merged[name] = _merge(key, values)
    for name in [name for name in stats_schema.KEYS if name in DERIVED and all(name in s for s in chunk_stats)]:
        merged[name] = DERIVED[name](merged)
    unknown = sorted({name for stats in chunk_stats for name in stats} - set(stats_schema.KEYS))
    if unknown:
        raise MergeError(f"the chunks' statistics have keys the schema does not: {', '.join(unknown)}: is the "
                         "workflow older than the tessel program?")
    return {name: merged[name] for name in stats_schema.KEYS if name in merged}


def stats_text(merged):
    """The sample's statistics as their file holds them: the schema's order, indented by 2."""
    ordered = {name: merged[name] for name in stats_schema.KEYS if name in merged}
    ordered.update((name, value) for name, value in merged.items() if name not in ordered)
    return json.dumps(ordered, indent=2) + "\n"


def stats_text(merged):
    """The sample's statistics as their file holds them: the schema's order, indented by 2."""
    ordered = {name: merged[name] for name in stats_schema.KEYS if name in merged}
    ordered.update((name, value) for name, value in merged.items() if name not in ordered)
    return json.dumps(ordered, indent=2) + "\n"
