#!/bin/bash
# The count step through the workflow's SLURM profile on a real SLURM: run by
# count_tests.sh inside tests/workflow/slurm_cluster.sh (a one-node cluster
# of its own) over a configuration count_tests.sh wrote:
#   - every job, the chip's index, the BAM demux, the merge, STARsolo and the
#     spatial matrices included, is submitted with sbatch and completes;
#   - STARsolo asked SLURM for its rule's threads (--cpus-per-task).
# The matrices themselves are checked against the truth by count_tests.sh.
#
#   bash tests/workflow/slurm_cluster.sh bash tests/workflow/slurm_count_tests.sh DIR STAR_THREADS
#
# Prints one PASS/FAIL line per check; exits 1 on any failure.
set -uo pipefail

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
DIR=$(realpath "${1:?usage: slurm_count_tests.sh DIR STAR_THREADS}")
STAR_THREADS=${2:?usage: slurm_count_tests.sh DIR STAR_THREADS}
PROFILE=$ROOT/workflow/profiles/slurm

# shellcheck source=tests/workflow/slurm_checks.sh
. "$ROOT/tests/workflow/slurm_checks.sh"

if [ -z "${SLURM_CONF:-}" ]; then
  echo "slurm_count_tests.sh runs inside tests/workflow/slurm_cluster.sh" >&2
  exit 2
fi
status=0
fail() { echo "FAIL: $1"; shift; for line in "$@"; do echo "    $line"; done; status=1; }

if profile "$DIR"; then
  problems=()
  # The rule of every job submitted, from its SLURM log's folder.
  submissions=$(grep -oE 'submitted with SLURM jobid [0-9]+ \(log: \S*/rule_[a-z_]+/' "$DIR/snakemake.out" |
    sed -E 's|.*jobid ([0-9]+) .*/rule_([a-z_]+)/|\1 \2|')
  for rule in chip_index demux_chunk_bam merge_sample_bam starsolo spatial sample_chip_counts report; do
    grep -q " $rule\$" <<< "$submissions" || problems+=("no $rule job was submitted with sbatch")
  done
  while read -r id rule; do
    [ -n "$id" ] || continue
    state=$(job_state "$id")
    [ "$state" = COMPLETED ] || problems+=("SLURM job $id ($rule) is ${state:-unknown}")
  done <<< "$submissions"
  star=$(awk '$2 == "starsolo" { print $1; exit }' <<< "$submissions")
  if [ -n "$star" ]; then
    cpus=$(scontrol show job -o "$star" | grep -oE 'CPUs/Task=[0-9]+' | cut -d= -f2)
    [ "$cpus" = "$STAR_THREADS" ] || problems+=("the STARsolo job asked for $cpus CPUs, its rule for $STAR_THREADS")
  fi
  if [ ${#problems[@]} -eq 0 ]; then
    echo "PASS: SLURM: the count step's jobs (index, BAM demux, merge, STARsolo, matrices) run through sbatch and complete"
  else
    fail "SLURM: the count step's jobs (index, BAM demux, merge, STARsolo, matrices) run through sbatch and complete" \
      "${problems[@]}"
  fi
else
  fail "SLURM: the count step runs through the profile" "$(tail -n 30 "$DIR/snakemake.out")"
fi
exit $status
