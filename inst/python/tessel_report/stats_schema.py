"""The keys of the run's statistics, as the tessel program defines them.

stats_schema.json beside this file is the output of `tessel demux
--stats-schema` (`make stats-schema` writes it; the program's tests check that
it is): every key of the --stats file and of the workflow's merged statistics
of a sample, in their order, each with its type, whether it may be null, its
merge rule over the jobs of a sample, who writes it (the program, or only the
workflow's merge) and a line saying what it holds. Standard library only, so
that the workflow's merge jobs can read it too.
"""

import json
import os

PATH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "stats_schema.json")


def load(path=PATH):
    """The schema as the file holds it."""
    with open(path, encoding="utf-8") as schema_file:
        return json.load(schema_file)


SCHEMA = load()
# name -> its entry (type, null, merge, written_by, description, and fields for an object), in the file's order.
KEYS = {key["name"]: key for key in SCHEMA["keys"]}


def names(written_by=None, type=None, merge=None):
    """The names of the keys with these properties (any, for None), in order."""
    return tuple(name for name, key in KEYS.items()
                 if (written_by is None or key["written_by"] == written_by)
                 and (type is None or key["type"] == type) and (merge is None or key["merge"] == merge))


def fits(key, value):
    """Whether `value` is of the type of `key` (an entry of KEYS or of its
    fields), null only where the key allows it, fields and all."""
    if value is None:
        return key["null"]
    kind = key["type"]
    if kind == "count":
        return isinstance(value, int) and not isinstance(value, bool) and value >= 0
    if kind == "number":
        return isinstance(value, (int, float)) and not isinstance(value, bool)
    if kind == "boolean":
        return isinstance(value, bool)
    if kind == "string":
        return isinstance(value, str)
    if kind == "strings":
        return isinstance(value, list) and all(isinstance(item, str) for item in value)
    if kind == "object":
        return isinstance(value, dict) and _fields_fit(key, value)
    if kind == "objects":
        return isinstance(value, list) and all(isinstance(item, dict) and _fields_fit(key, item) for item in value)
    raise ValueError(f"the stats schema gives key '{key['name']}' an unknown type '{kind}'")


def _fields_fit(key, value):
    fields = key.get("fields")
    if not fields:
        return True  # free-form
    return list(value) == [field["name"] for field in fields] and \
        all(fits(field, value[field["name"]]) for field in fields)
