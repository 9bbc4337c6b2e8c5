#!/bin/sh
# The manual pages of the build (made by help2man, see
# tools/make_man_pages.sh): `man -l` renders each with its name, synopsis,
# every option of its command's --help and the other pages in SEE ALSO,
# within 100 columns; tessel-report.1 likewise from the report command's
# --help; `cmake --install` (make install) puts them into
# share/man/man1 of the prefix, where `man` finds `tessel demux`.
#   sh tests/cli/man_page_test.sh BUILD_DIR
set -u
build=$1
tessel=$build/tessel
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
problems=0
problem() { echo "FAIL: $*"; problems=$((problems + 1)); }
command -v man > /dev/null || { echo "man not found: install Debian's man-db (make deps-cpp)"; exit 1; }

# A page for the program and one for every command its overview lists.
pages="tessel $("$tessel" --help | awk '/^Commands:/ { listed = 1; next } listed && /^  [a-z]/ { printf "tessel-%s ", $1 }')"
for page in $pages; do
  file=$build/man/$page.1
  [ -s "$file" ] || { problem "$file was not made (is help2man installed?)"; continue; }
  text=$(MANWIDTH=100 man -l "$file" 2> "$work/man.err" | col -b)
  [ -s "$work/man.err" ] && problem "man -l $page.1 complains: $(head -n 3 "$work/man.err")"
  upper=$(printf '%s' "$page" | tr 'a-z' 'A-Z')
  printf '%s\n' "$text" | head -n 1 | grep -q "^$upper(1)" || problem "$page.1 has no title $upper(1)"
  for section in NAME SYNOPSIS DESCRIPTION "SEE ALSO"; do
    printf '%s\n' "$text" | grep -qx "$section" || problem "$page.1 has no $section"
  done
  printf '%s\n' "$text" | grep -qE "^ *$page +- " || problem "$page.1 does not name $page"
  widest=$(printf '%s\n' "$text" | awk '{ if (length($0) > m) m = length($0) } END { print m + 0 }')
  [ "$widest" -le 100 ] || problem "$page.1 renders lines of $widest columns in 100"
  command=${page#tessel}
  command=${command#-}
  # Every option of the command's help is in its page.
  for option in $("$tessel" $command --help | grep -oE '^  (-h,)?--[a-z0-9-]+' | sed 's/^ *-h,//'); do
    printf '%s\n' "$text" | grep -q -- "$option" || problem "$page.1 lacks $option"
  done
done

# The report command's page: made from its --help (every option in it), named
# in tessel(1)'s SEE ALSO.
report=$(dirname "$0")/../../inst/python/tessel-report
file=$build/man/tessel-report.1
if [ -s "$file" ]; then
  text=$(MANWIDTH=100 man -l "$file" 2> "$work/man.err" | col -b)
  [ -s "$work/man.err" ] && problem "man -l tessel-report.1 complains: $(head -n 3 "$work/man.err")"
  printf '%s\n' "$text" | head -n 1 | grep -q "^TESSEL-REPORT(1)" || problem "tessel-report.1 has no title TESSEL-REPORT(1)"
  for section in NAME SYNOPSIS DESCRIPTION "SEE ALSO"; do
    printf '%s\n' "$text" | grep -qx "$section" || problem "tessel-report.1 has no $section"
  done
  printf '%s\n' "$text" | grep -qE "^ *tessel-report +- " || problem "tessel-report.1 does not name tessel-report"
  for option in $(python3 "$report" --help | grep -oE '^  (-h, )?--[a-z0-9-]+' | sed 's/^ *-h, //'); do
    printf '%s\n' "$text" | grep -q -- "$option" || problem "tessel-report.1 lacks $option"
  done
else
  problem "$file was not made"
fi
MANWIDTH=100 man -l "$build/man/tessel.1" | col -b | sed -n '/^SEE ALSO/,$p' | grep -q "tessel-report(1)" ||
  problem "tessel.1's SEE ALSO does not name tessel-report(1)"
pages="$pages tessel-report"

# make install: the pages land in share/man/man1, where man looks.
if cmake --install "$build" --prefix "$work/prefix" > "$work/install.log" 2>&1; then
  for page in $pages; do
    [ -s "$work/prefix/share/man/man1/$page.1" ] || problem "make install left no share/man/man1/$page.1"
  done
  MANPATH=$work/prefix/share/man MANWIDTH=100 man tessel demux 2> /dev/null | col -b | grep -qE "^ *tessel-demux +- " ||
    problem "man tessel demux does not find the installed page"
else
  problem "cmake --install failed: $(tail -n 3 "$work/install.log")"
fi
[ "$problems" = 0 ] && echo "the manual pages render, name every option and are installed"
exit $((problems > 0))
