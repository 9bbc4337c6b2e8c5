# Jobs held against the nodes of their SLURM partition before they are
# submitted (--slurm, as the SLURM profile runs the workflow). SLURM keeps a
# job that asks for more CPUs than any node of its partition has pending for
# ever (reason PartitionConfig) unless the cluster enforces the partition's
# limits, and Snakemake waits for it with no word. So the first submission
# holds every job the workflow knows of then, and each later submission (jobs
# that a checkpoint adds, retries) its own job, against `sinfo`: a job that no
# node can run ends the workflow at once (WorkflowError, after cancelling what
# it had submitted), naming the rule, what it asks for, what the largest node
# has and the setting that lowers it. Every rule is held alike, whatever sets
# its threads and memory (the rule, the configuration, a sample's count keys,
# the profile's set-resources, --set-threads, --set-resources, --max-threads,
# --resources); the table below only adds, to the message, the configuration
# key that sets a rule's threads or memory (a rule that is not in it gets the
# command-line settings alone).

import subprocess

from snakemake.exceptions import WorkflowError

# rule -> configuration key(s) of its threads, of its memory ({sample} is the
# job's sample). Other rule files may add their rules.
NODE_FIT_SETTINGS = {
    "split_lane": ("split_threads", "split_mem_mb"),
    "chip_index": ("index_threads", "mem_bytes_per_cell or mem_buffer_mb"),
    "demux_chunk": ("threads", "mem_mb (or index_shared_by, mem_bytes_per_cell, mem_buffer_mb)"),
    "merge_sample": (None, "merge_mem_mb"),
    "merge_sample_bam": (None, "merge_mem_mb"),
    "star_index": ("star_threads of the count block", "index_mem_mb of the count block"),
    "starsolo": ("star_threads of sample {sample}'s count block (or of the top-level count)",
                 "star_mem_mb of sample {sample}'s count block (or of the top-level count)"),
}


def slurm_nodes():
    """The cluster's nodes as (name, partition, CPUs, memory in MB, default
    partition?), one per node and partition, from sinfo; None when sinfo
    cannot tell (sbatch will then say what is wrong)."""
    try:
        out = subprocess.run(["sinfo", "-h", "-N", "-o", "%N|%P|%c|%m"], capture_output=True, text=True,
                             timeout=60)
    except (OSError, subprocess.SubprocessError):
        return None
    if out.returncode != 0:
        return None
    nodes = []
    for line in out.stdout.splitlines():
        fields = line.strip().split("|")
        if len(fields) != 4 or not fields[2].isdigit() or not fields[3].isdigit():
            continue
        name, partition, cpus, memory = fields
        nodes.append((name, partition.rstrip("*"), int(cpus), int(memory), partition.endswith("*")))
    return nodes or None


def job_request(job):
    """What the SLURM executor asks sbatch for a job: its partition (None:
    the default), CPUs (--cpus-per-task) and memory in MB (--mem, or
    --mem-per-cpu times the CPUs; 0 when it asks for none)."""
    resources = job.resources
    cpus = resources.get("cpus_per_task") or job.threads
    per_cpu = resources.get("mem_mb_per_cpu")
    memory = per_cpu * cpus if isinstance(per_cpu, int) and per_cpu else resources.get("mem_mb")
    partition = resources.get("slurm_partition")
    return (partition or None, cpus if isinstance(cpus, int) else 0, memory if isinstance(memory, int) else 0)


def setting_hint(job, which):
    """The configuration key that sets a job's threads (0) or memory (1), or None."""
    settings = NODE_FIT_SETTINGS.get(job.rule.name)
    if not settings or not settings[which]:
        return None
    try:
        return settings[which].format(**job.wildcards_dict)
    except (KeyError, IndexError):
        return settings[which]


def node_misfit(job, nodes):
    """None when some node of the job's partition can run the job, else the
    message saying why none can and what to change."""
    partition, cpus, memory = job_request(job)
    if partition is None:
        default = [node for node in nodes if node[4]]
        candidates = default or nodes
        partition = default[0][1] if default else None
    else:
        candidates = [node for node in nodes if node[1] == partition]
        if not candidates:
            return None  # a partition sinfo does not show: sbatch refuses it with its own message
    if any(node[2] >= cpus and node[3] >= memory for node in candidates):
        return None
    rule_name = job.rule.name
    # A wildcard that may be empty (the tile of a sample's own STARsolo job) is left out when it is.
    wildcards = ", ".join(f"{key}={value}" for key, value in job.wildcards_dict.items() if value != "")
    most_cpus = max(candidates, key=lambda node: (node[2], node[3]))
    most_memory = max(candidates, key=lambda node: (node[3], node[2]))
    where = f"partition '{partition}'" if partition else "the cluster"
    if most_cpus is most_memory:
        largest = f"the largest node, {most_cpus[0]}, has {most_cpus[2]} CPUs and {most_cpus[3]} MB"
    else:
        largest = (f"the node with the most CPUs, {most_cpus[0]}, has {most_cpus[2]} CPUs and {most_cpus[3]} MB; "
                   f"the one with the most memory, {most_memory[0]}, {most_memory[2]} CPUs and {most_memory[3]} MB")
    lines = [f"rule {rule_name}{f' ({wildcards})' if wildcards else ''} asks SLURM for {cpus} CPUs and {memory} MB, "
             f"which no node of {where} has ({largest}): SLURM would keep the job waiting for ever."]
    # The most CPUs of a node with the memory asked for, the most memory of
    # one with the CPUs (of any node when none has it).
    target_cpus = max(node[2] for node in [node for node in candidates if node[3] >= memory] or candidates)
    target_memory = max(node[3] for node in [node for node in candidates if node[2] >= cpus] or candidates)
    if cpus > target_cpus:
        hint = setting_hint(job, 0)
        lines.append(f"  Give it at most {target_cpus} threads: "
                     + (f"the configuration key {hint}, or " if hint else "")
                     + f"--set-threads {rule_name}={target_cpus}.")
    if memory > target_memory:
        hint = setting_hint(job, 1)
        lines.append(f"  Give it at most {target_memory} MB: "
                     + (f"the configuration key {hint}, or " if hint else "")
                     + f"`- {rule_name}:mem_mb={target_memory}` in set-resources of the profile.")
    lines.append(f"  Or send it to a partition of larger nodes: --default-resources slurm_partition=NAME "
                 f"(every job) or `- {rule_name}:slurm_partition=NAME` in set-resources of the profile.")
    return "\n".join(lines)


def node_misfits(jobs, nodes):
    """The messages of the jobs no node can run, one per rule and request."""
    first, alike = {}, {}
    # A group's jobs are held one by one (a group asks for their sum or their most at once).
    jobs = [member for job in jobs for member in (job.jobs if job.is_group() else [job])]
    for job in jobs:
        try:
            request = job_request(job)
        except Exception:
            continue  # resources that cannot be known yet: held when the job is submitted
        key = (job.rule.name, request, setting_hint(job, 0), setting_hint(job, 1))
        first.setdefault(key, job)
        alike[key] = alike.get(key, 0) + 1
    messages = []
    for key, job in first.items():
        message = node_misfit(job, nodes)
        if message:
            more = alike[key] - 1
            messages.append(message + (f"\n  ({more} more {'jobs' if more > 1 else 'job'} of rule {key[0]} "
                                       f"{'ask' if more > 1 else 'asks'} for the same.)" if more else ""))
    return messages


def _hold_against_nodes(run):
    def checked_run(self, job, *args, **kwargs):
        if not hasattr(self, "_tessel_nodes"):
            self._tessel_nodes = slurm_nodes()
            jobs = [job] + [other for other in self.dag.needrun_jobs() if not other.is_local and other is not job]
        else:
            jobs = [job]
        if self._tessel_nodes:
            messages = node_misfits(jobs, self._tessel_nodes)
            if messages:
                running = len(self.active_jobs)
                self.cancel()
                raise WorkflowError(
                    "No node of the SLURM partition (sinfo) can run these jobs, so the workflow submits no more jobs"
                    + (f" and has cancelled its {running} jobs still in SLURM" if running else "")
                    + ":\n" + "\n".join(messages))
        return run(self, job, *args, **kwargs)

    checked_run._tessel_node_check = True
    return checked_run


try:
    from snakemake.executors.slurm.slurm_submit import SlurmExecutor
except ImportError:
    SlurmExecutor = None
if SlurmExecutor is not None and not getattr(SlurmExecutor.run, "_tessel_node_check", False):
    SlurmExecutor.run = _hold_against_nodes(SlurmExecutor.run)
