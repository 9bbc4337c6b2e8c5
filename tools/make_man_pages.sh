#!/bin/sh
# The manual pages of the tessel program, made by help2man from the --help
# of the program and of each command: tessel.1, tessel-demux.1,
# tessel-index.1 and tessel-chip-counts.1 in OUT_DIR (`man tessel demux`
# finds tessel-demux). SOURCE_DATE_EPOCH, when set, dates them.
#   sh tools/make_man_pages.sh TESSEL OUT_DIR
set -eu
tessel=$1
out=$2
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"

see_also() {
  pages=""
  for page in tessel tessel-demux tessel-index tessel-chip-counts; do
    [ "$page" = "$1" ] || pages="$pages${pages:+,\n}.BR $page (1)"
  done
  printf '%b\n' "$pages"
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
page tessel-demux "tag the read pairs of a run with their chip positions" demux
page tessel-index "build the index of a barcode-position matrix once, as a file" index
page tessel-chip-counts "count the records of an output file per bin of chip cells" chip-counts
