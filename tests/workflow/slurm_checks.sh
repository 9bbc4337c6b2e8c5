# shellcheck shell=bash
# Functions of the tests that run the workflow through its SLURM profile on
# the cluster of slurm_cluster.sh (slurm_tests.sh; any step's tests may use
# them the same way), sourced by them. They use the caller's ROOT and
# PROFILE (the profile's folder).

# profile DIR ARGS...: the workflow in DIR through the SLURM profile (no
# account: without accounting, Snakemake cannot check one; the partition is
# the cluster's default); its output goes to DIR/snakemake.out.
profile() {
  local dir=$1
  shift
  snakemake --profile "$PROFILE" --snakefile "$ROOT/workflow/Snakefile" --directory "$dir" \
    --configfile "$dir/config.yaml" "$@" > "$dir/snakemake.out" 2>&1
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
