"""Compares the workflow's merged statistics of a sample with those of one
`tessel demux --stats` over the same lanes, key for key, by the keys of the
program's schema (inst/python/tessel_report/stats_schema.json): every key
the program writes is in both and equal, but those given with --except (the
figures of each job's own process); the keys of the merge (chunks, ...) only
in the merged ones. Prints one line per difference, nothing when they agree.

  python3 stats_equal.py MERGED ONE_RUN SCHEMA [--except KEY,KEY...]
"""

import json
import sys


def differences(merged, single, schema, excepted):
    problems = []
    for key in schema["keys"]:
        name = key["name"]
        if key["written_by"] == "merge":
            if name in single:
                problems.append(f"{name}: in one run's statistics, which the merge alone writes")
            continue
        if name not in merged:
            problems.append(f"{name}: missing from the merged statistics (one run: {single.get(name)!r})")
        elif name not in single:
            problems.append(f"{name}: missing from one run's statistics")
        elif name not in excepted and merged[name] != single[name]:
            problems.append(f"{name}: merged {merged[name]!r}, one run {single[name]!r}")
    known = {key["name"] for key in schema["keys"]}
    problems += [f"{name}: not in the schema" for name in merged if name not in known]
    return problems


def main(argv):
    merged, single, schema = (json.load(open(path)) for path in argv[1:4])
    excepted = set(argv[5].split(",")) if len(argv) > 5 and argv[4] == "--except" else set()
    for line in differences(merged, single, schema, excepted):
        print(line)


if __name__ == "__main__":
    main(sys.argv)
