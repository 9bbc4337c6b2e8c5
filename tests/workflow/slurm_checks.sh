# shellcheck shell=bash
# Functions of the tests that run the workflow through its SLURM profile on
# the cluster of slurm_cluster.sh (slurm_tests.sh; any step's tests may use
# them the same way), sourced by them. They use the caller's ROOT and
# PROFILE (the profile's folder).

# profile DIR ARGS...: the workflow in DIR through the SLURM profile (no
# account: without accounting, Snakemake cannot check one; the partition is
# the cluster's default); its output goes to DIR/snakemake.out. It has
# SLURM_WORKFLOW_TIME_LIMIT seconds (default 600): past them Snakemake is
# ended (it cancels its jobs), the cluster's jobs are added to the output,
# and the status is 124.
profile() {
  local dir=$1 status
  shift
  timeout -k 30 "${SLURM_WORKFLOW_TIME_LIMIT:-600}" \
    snakemake --profile "$PROFILE" --snakefile "$ROOT/workflow/Snakefile" --directory "$dir" \
    --configfile "$dir/config.yaml" "$@" > "$dir/snakemake.out" 2>&1
  status=$?
  if [ "$status" = 124 ] || [ "$status" = 137 ]; then
    {
      echo "the workflow did not end within ${SLURM_WORKFLOW_TIME_LIMIT:-600} s (SLURM_WORKFLOW_TIME_LIMIT)"
      cluster_jobs
    } >> "$dir/snakemake.out" 2>&1
    return 124
  fi
  return "$status"
}

# cluster_jobs: the cluster's jobs: each job's state and the reason it
# waits, what each job not ended asked for and its log, and the nodes' CPUs
# and memory to hold them against.
cluster_jobs() {
  local id
  echo "the cluster's jobs:"
  squeue -h -o '%i|%j|%T|%r' 2> /dev/null |
    awk -F'|' '{ printf "  job %s (%s): %s, reason %s\n", $1, $2, $3, $4 }'
  for id in $(squeue -h -t PD,R,CG,S -o %A 2> /dev/null); do
    scontrol show job -o "$id" 2> /dev/null | tr ' ' '\n' |
      grep -E '^(JobId|JobState|Reason|Partition|CPUs/Task|MinMemoryNode|TimeLimit|RunTime|StdOut)=' |
      paste -sd ' ' | sed 's/^/    scontrol: /'
  done
  sinfo -h -N -o '  node %N: %c CPUs, %m MB, state %T' 2> /dev/null
}

# submitted FILE: how many jobs a Snakemake output shows submitted to SLURM.
submitted() { grep -c 'has been submitted with SLURM jobid' "$1"; }

# job_state ID: the state SLURM holds for a job.
job_state() { scontrol show job -o "$1" 2> /dev/null | grep -oE '(^| )JobState=[A-Z_]+' | cut -d= -f2; }

# check_resources FILE RULE:CPUS:MEM_MB...: for every job a Snakemake output
# shows submitted, what SLURM holds against what the rule asks for (CPUS,
# MEM_MB, and the runtime the profile gives the rule); every rule named must
# have had a job. Prints the differences.
check_resources() {
  python3 - "$PROFILE/config.yaml" "$@" <<'EOF'
import re, subprocess, sys

profile, output, table = sys.argv[1], sys.argv[2], sys.argv[3:]

def setting(line):
    # "- runtime=60" or "- rule:runtime=120" of the profile's lists
    return line.strip()[1:].strip().strip("'\"")

runtime, default_runtime = {}, None
section = None
for line in open(profile):
    if re.match(r"^\S", line):
        section = line.split(":")[0]
    elif line.strip().startswith("- ") and "runtime=" in line:
        item = setting(line)
        if section == "default-resources":
            default_runtime = int(item.split("=")[1])
        elif section == "set-resources":
            rule, value = item.split(":runtime=")
            runtime[rule] = int(value)

expected = {}
for row in table:
    rule, cpus, mem = row.split(":")
    expected[rule] = (int(cpus), int(mem), runtime.get(rule, default_runtime))

def megabytes(text):
    number, unit = re.fullmatch(r"([0-9.]+)([KMGT]?)", text).groups()
    return round(float(number) * {"K": 1 / 1024, "": 1, "M": 1, "G": 1024, "T": 1024 ** 2}[unit])

def minutes(text):
    days, _, clock = text.rpartition("-")
    hours, mins, secs = map(int, clock.split(":"))
    return (int(days or 0) * 24 + hours) * 60 + mins + (secs > 0)

seen = set()
text = open(output).read()
for jobid, rule in re.findall(r"submitted with SLURM jobid (\d+) \(log: \S*/rule_(\w+)/", text):
    shown = subprocess.run(["scontrol", "show", "job", "-o", jobid], capture_output=True, text=True)
    fields = dict(item.split("=", 1) for item in shown.stdout.split() if "=" in item)
    if "CPUs/Task" not in fields:
        print(f"SLURM job {jobid} ({rule}) is unknown to scontrol: {shown.stderr.strip()}")
        continue
    if rule not in expected:
        print(f"SLURM job {jobid} is of rule {rule}, which the test does not expect")
        continue
    seen.add(rule)
    got = (int(fields["CPUs/Task"]), megabytes(fields["MinMemoryNode"]), minutes(fields["TimeLimit"]))
    if got != expected[rule]:
        print(f"SLURM job {jobid} ({rule}) has CPUs/Task, memory (MB), time limit (min) {got}, "
              f"its rule asks for {expected[rule]}")
for rule in sorted(set(expected) - seen):
    print(f"no job of rule {rule} was submitted")
EOF
}
