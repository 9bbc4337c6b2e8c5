#!/bin/sh
# The manual pages of the tessel program, made by help2man from the --help
# of the program and of each command its overview lists: tessel.1 and
# tessel-<command>.1 (tessel-demux.1, ...) in OUT_DIR (`man tessel demux`
# finds tessel-demux), each command's summary as its NAME line.
# SOURCE_DATE_EPOCH, when set, dates them.
#   sh tools/make_man_pages.sh TESSEL OUT_DIR
set -eu
tessel=$1
out=$2
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"

# The commands and their summaries, from the overview: "  NAME  SUMMARY".
commands=$("$tessel" --help | awk '/^Commands:/ { listed = 1; next } listed && /^  [a-z]/ { print }')
pages="tessel $(printf '%s\n' "$commands" | awk '{ printf "tessel-%s ", $1 }')"

see_also() {
  list=""
  for page in $pages; do
    [ "$page" = "$1" ] || list="$list${list:+,\n}.BR $page (1)"
  done
  printf '%b\n' "$list"
}

# page NAME SUMMARY [COMMAND]
page() {
  include="$out/.$1.include"
  {
    echo "[SEE ALSO]"
    see_also "$1"
    echo ".PP"
    printf '%s\n' "docs/program.md in Tessel's sources, the program's manual; \\fBsamtools\\fR(1) for the BAM and SAM outputs."
  } > "$include"
  help2man --no-info --no-discard-stderr --section=1 --name="$2" --include="$include" \
    --output="$out/$1.1.tmp" "sh '$here/man_help.sh' '$tessel'${3:+ $3}"
  rm -f "$include"
  mv "$out/$1.1.tmp" "$out/$1.1"
}

page tessel "demultiplexing of spatially barcoded paired reads"
printf '%s\n' "$commands" | while read -r command summary; do
  page "tessel-$command" "$summary" "$command"
done
