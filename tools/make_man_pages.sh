#!/bin/sh
# The manual pages of the tessel program, made by help2man from the --help
# of the program and of each command its overview lists: tessel.1 and
# tessel-<command>.1 (tessel-demux.1, ...) in OUT_DIR (`man tessel demux`
# finds tessel-demux), each command's summary as its NAME line; and
# tessel-report.1, the page of the report command installed beside it (its
# --help needs only the Python of PYTHON3, default python3).
# SOURCE_DATE_EPOCH, when set, dates them.
#   sh tools/make_man_pages.sh TESSEL OUT_DIR
set -eu
tessel=$1
out=$2
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"

# The commands and their summaries, from the overview: "  NAME  SUMMARY".
commands=$("$tessel" --help | awk '/^Commands:/ { listed = 1; next } listed && /^  [a-z]/ { print }')
pages="tessel $(printf '%s\n' "$commands" | awk '{ printf "tessel-%s ", $1 }')tessel-report"
report=$here/../inst/python/tessel-report
version=$("$tessel" --version | sed -n '1s/^tessel //p')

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

# The report command's page: its --help, with argparse's usage joined into
# one line as help2man takes it (see man_help.sh), and the program's
# version, through a command named tessel-report.
report_page() {
  bin="$out/.report-bin"
  mkdir -p "$bin"
  cat > "$bin/tessel-report" <<EOF
#!/bin/sh
COLUMNS=100 ${PYTHON3:-python3} '$report' "\$@" | awk '
  /^usage: / { usage = 1; line = "Usage: " substr(\$0, 8); next }
  usage && /^ +[^ ]/ { sub(/^ +/, " "); line = line \$0; next }
  usage { print line; usage = 0 }
  { print }
  END { if (usage) print line }'
EOF
  chmod +x "$bin/tessel-report"
  include="$out/.tessel-report.include"
  {
    echo "[SEE ALSO]"
    see_also tessel-report
    echo ".PP"
    printf '%s\n' "\\fBmultiqc\\fR(1), which reads its --multiqc files; writeReport() of the Tessel R package, which runs it; docs/workflow.md in Tessel's sources, the page's figures."
  } > "$include"
  help2man --no-info --no-discard-stderr --section=1 --name="the HTML page of a tessel run (and its MultiQC files)" \
    --version-string="$version" --include="$include" --output="$out/tessel-report.1.tmp" "$bin/tessel-report"
  rm -rf "$include" "$bin"
  mv "$out/tessel-report.1.tmp" "$out/tessel-report.1"
}

page tessel "demultiplexing of spatially barcoded paired reads"
printf '%s\n' "$commands" | while read -r command summary; do
  page "tessel-$command" "$summary" "$command"
done
if command -v "${PYTHON3:-python3}" > /dev/null; then
  report_page
else
  echo "make_man_pages.sh: no ${PYTHON3:-python3}, so no tessel-report.1 (install Debian's python3)" >&2
fi
