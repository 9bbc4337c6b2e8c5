#!/bin/bash
# The count step through the workflow's SLURM profile on a real SLURM: run by
# count_tests.sh inside tests/workflow/slurm_cluster.sh (a one-node cluster
# of its own) over a configuration count_tests.sh wrote:
#   - every job, the chip's index, the BAM demux, the merge, STARsolo and the
#     spatial matrices included, is submitted with sbatch and completes;
#   - STARsolo asked SLURM for its rule's threads (--cpus-per-task);
#   - a sample whose own count keys ask for more CPUs than the node has
#     fails the workflow at once, naming the rule, the sample and the key,
#     with no job left in SLURM;
#   - with DIR-tiled (a configuration of 3 tiles) given: one STARsolo job per
#     tile is submitted, each asking for its rule's threads and the memory
#     Snakemake gave that job (from the tile's reads and cells), and the
#     tiled run's bins equal the untiled one's.
# Every job is sized to the node: the demux and index jobs get at most 2 of
# its CPUs (--config), and no job more CPUs or memory than it has
# (--max-threads, --resources mem_mb: the spatial jobs' and STARsolo's
# estimates included). The matrices themselves are checked against the truth
# by count_tests.sh.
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
CPUS=${SLURM_CLUSTER_CPUS:-1} MEM=${SLURM_CLUSTER_MEM_MB:-1000}
THREADS=$((CPUS < 2 ? 1 : 2))
SIZED=(--config "threads=$THREADS" "index_threads=$THREADS" split_threads=1
  --max-threads "$CPUS" --resources "mem_mb=$MEM")

if profile "$DIR" "${SIZED[@]}"; then
  problems=()
  # The rule of every job submitted, from its SLURM log's folder.
  submissions=$(grep -oE 'submitted with SLURM jobid [0-9]+ \(log: \S*/rule_[a-z_]+/' "$DIR/snakemake.out" |
    sed -E 's|.*jobid ([0-9]+) .*/rule_([a-z_]+)/|\1 \2|')
  for rule in chip_index demux_chunk merge_sample_bam starsolo spatial sample_chip_counts report; do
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
# ---- a sample's own count keys asking for more CPUs than the node has ----

dir=$DIR-too-big
rm -rf "$dir" && mkdir -p "$dir"
python3 - "$DIR/config.yaml" "$dir/config.yaml" "$((CPUS + 1))" <<'EOF'
import sys, yaml
config = yaml.safe_load(open(sys.argv[1]))
for settings in config["samples"].values():
    settings["count"] = {"star_threads": int(sys.argv[3])}
yaml.safe_dump(config, open(sys.argv[2], "w"))
EOF
sample=$(python3 -c 'import sys, yaml; print(next(iter(yaml.safe_load(open(sys.argv[1]))["samples"])))' "$dir/config.yaml")
problems=()
started=$SECONDS
profile "$dir" && problems+=("the workflow succeeded")
[ $((SECONDS - started)) -le 120 ] || problems+=("it took $((SECONDS - started)) s")
for text in "rule starsolo (sample=$sample) asks SLURM for $((CPUS + 1)) CPUs" "the workflow submits no more jobs" \
  "the configuration key star_threads of sample $sample's count block" "--set-threads starsolo=$CPUS"; do
  grep -qF -- "$text" "$dir/snakemake.out" || problems+=("the output lacks '$text'")
done
[ -z "$(squeue -h -o %i 2> /dev/null)" ] || problems+=("jobs are left in SLURM: $(squeue -h -o %i | tr '\n' ' ')")
[ ${#problems[@]} -eq 0 ] || problems+=("the output ends:" "$(tail -n 15 "$dir/snakemake.out")")
if [ ${#problems[@]} -eq 0 ]; then echo "PASS: SLURM: a sample's STARsolo asking for more CPUs than the node has fails the workflow at once"
else fail "SLURM: a sample's STARsolo asking for more CPUs than the node has fails the workflow at once" "${problems[@]}"; fi

TILED=$DIR-tiled
if [ -d "$TILED" ]; then
  if profile "$TILED" "${SIZED[@]}"; then
    problems=()
    out=$(python3 - "$TILED/snakemake.out" "$STAR_THREADS" <<'EOF'
import re, subprocess, sys

text, threads = open(sys.argv[1]).read(), int(sys.argv[2])
# Each job's block: its rule, wildcards and resources, then its submission.
asked = {}
for block in re.split(r"\n(?=rule |localrule )", text):
    tile = re.search(r"wildcards: .*tile=\.tiles/tile(\d+)", block)
    if not block.startswith("rule starsolo:") or not tile:
        continue
    tile = tile.group(1)
    mem = int(re.search(r"mem_mb=(\d+)", block).group(1))
    job = re.search(r"submitted with SLURM jobid (\d+)", block)
    asked[tile] = (mem, job.group(1) if job else None)
if sorted(asked) != ["1", "2", "3"]:
    print(f"STARsolo jobs for tiles {sorted(asked)}, not one for each of the 3 tiles")
for tile, (mem, job) in sorted(asked.items()):
    if job is None:
        print(f"tile {tile}'s STARsolo job was not submitted with sbatch")
        continue
    shown = subprocess.run(["scontrol", "show", "job", "-o", job], capture_output=True, text=True).stdout
    fields = dict(item.split("=", 1) for item in shown.split() if "=" in item)
    got = (fields.get("CPUs/Task"), fields.get("MinMemoryNode"), fields.get("JobState"))
    if got != (str(threads), f"{mem}M", "COMPLETED"):
        print(f"tile {tile}'s STARsolo job {job}: CPUs/Task, memory, state {got}; its rule asks ({threads}, {mem}M)")
EOF
)
    [ -z "$out" ] || problems+=("$out")
    for part in matrix.mtx.gz positions.tsv.gz; do
      cmp -s <(gzip -dc "$DIR/results/sim.bin16/$part") <(gzip -dc "$TILED/results/sim.bin16/$part") ||
        problems+=("the tiled run's $part differs from the untiled run's")
    done
    if [ ${#problems[@]} -eq 0 ]; then
      echo "PASS: SLURM: 3 tiles, one STARsolo job per tile with its rule's threads and memory; the bins equal the untiled run's"
    else
      fail "SLURM: 3 tiles, one STARsolo job per tile with its rule's threads and memory; the bins equal the untiled run's" \
        "${problems[@]}"
    fi
  else
    fail "SLURM: the tiled count step runs through the profile" "$(tail -n 30 "$TILED/snakemake.out")"
  fi
fi
exit $status
