#!/bin/sh
# Picard's ValidateSamFile (MODE=VERBOSE: every problem listed), the
# strictest reader of BAM most pipelines run, on the BAM and SAM outputs of
# the bundled example as one lane (the read group from the file's name) and
# as two lanes with Illumina's names and the read group's fields given: each
# "No errors found" and no warning (Picard's note that NM cannot be checked
# without a reference aside, which is no warning of the file), the group in
# the header and on every record; likewise with the largest PI the program
# takes and ISO 8601 dates in DT. One JVM per file, all at once.
#   sh tests/cli/picard_validation.sh TESSEL EXTDATA
set -u
tessel=$1
extdata=$2
if ! command -v PicardCommandLine > /dev/null; then
  echo "PicardCommandLine not found: install Debian's picard-tools (make deps-cpp)"
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
problems=0
problem() { echo "FAIL: $*"; problems=$((problems + 1)); }

# The example's 120 pairs as two lanes of 60.
for mate in 1 2; do
  gzip -dc "$extdata/example_R$mate.fastq.gz" | head -n 240 | gzip > "$work/ex_S1_L001_R${mate}_001.fastq.gz"
  gzip -dc "$extdata/example_R$mate.fastq.gz" | tail -n +241 | gzip > "$work/ex_S1_L002_R${mate}_001.fastq.gz"
done
run() {  # OUT THREADS READ1 READ2 [OPTIONS...]
  out=$1 threads=$2 read1=$3 read2=$4
  shift 4
  "$tessel" demux --read1 "$read1" --read2 "$read2" --matrix "$extdata/example_bpMatrix.h5" --barcode 0:16 \
    --tag 16:10 --threads "$threads" --no-progress --out "$work/$out" "$@" 2> "$work/$out.log" ||
    problem "tessel demux --out $out failed: $(tail -n 2 "$work/$out.log")"
}
lanes1="$work/ex_S1_L001_R1_001.fastq.gz,$work/ex_S1_L002_R1_001.fastq.gz"
lanes2="$work/ex_S1_L001_R2_001.fastq.gz,$work/ex_S1_L002_R2_001.fastq.gz"
run example.bam 1 "$extdata/example_R1.fastq.gz" "$extdata/example_R2.fastq.gz"
run example.sam 1 "$extdata/example_R1.fastq.gz" "$extdata/example_R2.fastq.gz"
run lanes.bam 2 "$lanes1" "$lanes2" --read-group FC7.ex --rg-tag LB:ex-lib --rg-tag PU:FC7.1-2
run lanes.sam 1 "$lanes1" "$lanes2"
# The read group's PI and DT at the edges the program takes (the largest PI, a date with time and zone).
run fields.bam 2 "$extdata/example_R1.fastq.gz" "$extdata/example_R2.fastq.gz" --rg-tag PI:2147483647 \
  --rg-tag DT:2024-02-29T09:30:00.5+02:00
run fields.sam 1 "$extdata/example_R1.fastq.gz" "$extdata/example_R2.fastq.gz" --rg-tag PI:0 --rg-tag DT:2024-05-17

for out in example.bam example.sam lanes.bam lanes.sam fields.bam fields.sam; do
  PicardCommandLine ValidateSamFile "I=$work/$out" MODE=VERBOSE > "$work/$out.picard" 2>&1 &
done
wait

# file | its @RG line (samtools view -H) | its ID
while IFS='|' read -r out line id; do
  report=$work/$out.picard
  if ! grep -q '^No errors found' "$report" || grep -qE '^(ERROR|WARNING)::' "$report"; then
    problem "Picard ValidateSamFile on $out:"
    grep -E '^(ERROR|WARNING)::|Exception' "$report" | head -n 5
  fi
  header=$(samtools view -H --no-PG "$work/$out")
  printf '%s\n' "$header" | grep -qxF "$(printf '%b' "$line")" || problem "$out: no '$line' in its header: $header"
  all=$(samtools view -c "$work/$out")
  grouped=$(samtools view -c -r "$id" "$work/$out")
  [ "$all" -gt 0 ] && [ "$grouped" = "$all" ] || problem "$out: $grouped of its $all records in read group $id"
done <<'CASES'
example.bam|@RG\tID:example\tSM:example\tPL:ILLUMINA|example
example.sam|@RG\tID:example\tSM:example\tPL:ILLUMINA|example
lanes.bam|@RG\tID:FC7.ex\tSM:ex\tPL:ILLUMINA\tLB:ex-lib\tPU:FC7.1-2|FC7.ex
lanes.sam|@RG\tID:ex\tSM:ex\tPL:ILLUMINA|ex
fields.bam|@RG\tID:example\tSM:example\tPL:ILLUMINA\tPI:2147483647\tDT:2024-02-29T09:30:00.5+02:00|example
fields.sam|@RG\tID:example\tSM:example\tPL:ILLUMINA\tPI:0\tDT:2024-05-17|example
CASES
[ "$problems" = 0 ] && echo "Picard finds no error and no warning in the BAM and SAM outputs; samtools sees their read groups"
exit $((problems > 0))
