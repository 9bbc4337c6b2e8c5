#!/bin/sh
# The committed schema file of the run's statistics (read by the workflow's
# merge, the report page and R) is the program's own: `tessel demux
# --stats-schema`, byte for byte.
# Usage: stats_schema_file_test.sh TESSEL SCHEMA_FILE
set -eu
program=$1
committed=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$program" demux --stats-schema > "$work/schema.json"
if ! cmp -s "$work/schema.json" "$committed"; then
  echo "the schema file '$committed' is not what '$program demux --stats-schema' prints:" >&2
  diff -u "$committed" "$work/schema.json" >&2 || true
  echo "after changing the keys (src/stats/stats_keys.cpp), run 'make stats-schema' and commit the file" >&2
  exit 1
fi
