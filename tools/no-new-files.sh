#!/bin/sh
# Runs a command and fails if it leaves a file in DIR (or below it) that was
# not there before: the R tests write only under tempdir(), never beside
# themselves. Directories alone do not count (testthat makes an empty
# _snaps/ of its own as it runs).
#
# Usage: sh tools/no-new-files.sh DIR COMMAND [ARGUMENT...]
set -u
dir=$1
shift
before=$(mktemp)
after=$(mktemp)
trap 'rm -f "$before" "$after"' EXIT
files() { (cd "$dir" && find . -mindepth 1 ! -type d | sort); }
files > "$before"
"$@"
status=$?
files > "$after"
new=$(comm -13 "$before" "$after")
if [ -n "$new" ]; then
  echo "the run left files in $dir (tests must write under tempdir()):" >&2
  echo "$new" | sed 's/^/  /' >&2
  [ "$status" -ne 0 ] || status=1
fi
exit "$status"
