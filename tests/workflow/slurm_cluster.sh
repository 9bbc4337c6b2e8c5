#!/bin/bash
# Runs a command against a one-node SLURM cluster of its own, brought up on
# this machine for the command and taken down after it (on any exit, also
# when the command fails or this script is interrupted):
#
#   bash tests/workflow/slurm_cluster.sh COMMAND [ARGS...]
#
# From Debian's packages munge, slurmctld, slurmd and slurm-client, without
# systemd: munged runs as user munge with a key and socket of its own;
# slurmctld and slurmd run as root (this script must run as root) with a
# slurm.conf of one node (this machine's CPUs and memory) and one default
# partition, processes tracked by their parent (proctrack/linuxproc), no task
# affinity, no accounting. Everything (key, socket, configuration, state,
# spool, logs, pid files) lies in one temporary directory, removed afterwards
# (kept with SLURM_CLUSTER_KEEP=1, for its logs). The daemons listen on
# 127.0.0.1 only, on two ports found free at start; a start that loses a
# port to another program is retried on others, so runs at the same time do
# not clash.
#
# COMMAND runs with SLURM_CONF naming the configuration (so sbatch, srun,
# squeue, scontrol and scancel reach this cluster) and with
#   SLURM_CLUSTER_DIR        the temporary directory (logs in log/)
#   SLURM_CLUSTER_PARTITION  the partition's name
#   SLURM_CLUSTER_CPUS       the node's CPUs
#   SLURM_CLUSTER_MEM_MB     the node's memory in MB (jobs may ask for up to this)
# and USER set (Snakemake's SLURM executor reads it; a CI shell may lack it).
#
# COMMAND has SLURM_CLUSTER_TIME_LIMIT seconds (default 1200) to end: past
# them, the cluster's jobs are shown on stderr (squeue with each job's state
# and the reason it waits, then `scontrol show job` of each job not ended),
# COMMAND is ended and the cluster taken down, and the script exits with 124.
# Exits with COMMAND's status; 77 (after a line "SKIP: ...") when it cannot
# run here (not root, or a program missing); 1 when the cluster does not
# come up (its logs' last lines on stderr).
set -uo pipefail

if [ $# -eq 0 ]; then
  echo "usage: slurm_cluster.sh COMMAND [ARGS...]" >&2
  exit 2
fi
LIMIT=${SLURM_CLUSTER_TIME_LIMIT:-1200}
if ! [[ $LIMIT =~ ^[1-9][0-9]*$ ]]; then
  echo "slurm_cluster.sh: SLURM_CLUSTER_TIME_LIMIT must be a number of seconds, not '$LIMIT'" >&2
  exit 2
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: a one-node SLURM needs root (munged runs as user munge, slurmctld and slurmd as root)"
  exit 77
fi
for program in munged mungekey slurmctld slurmd sbatch scontrol runuser; do
  if ! command -v "$program" > /dev/null; then
    echo "SKIP: a one-node SLURM needs $program (packages munge, slurmctld, slurmd, slurm-client)"
    exit 77
  fi
done
if ! getent passwd munge > /dev/null; then
  echo "SKIP: a one-node SLURM needs the user munge (package munge)"
  exit 77
fi

DIR=$(mktemp -d "${TMPDIR:-/tmp}/tessel-slurm.XXXXXX") || exit 1
chmod 755 "$DIR"   # munged, as user munge, must reach its own folder in it
PIDS=()
COMMAND=

# stop: ends the command if it still runs (its process group: the command
# and what it started), cancels the cluster's jobs and waits for them to end
# (their slurmstepd would outlive slurmd), ends the daemons this script
# started (by their ids), then removes the directory.
stop() {
  local pid jobs
  if [ -n "${COMMAND:-}" ]; then kill -TERM -- "-$COMMAND" 2> /dev/null; wait "$COMMAND" 2> /dev/null; fi
  if [ ${#PIDS[@]} -gt 0 ] && [ -e "$DIR/slurm.conf" ]; then
    jobs=$(squeue -h -o %A 2> /dev/null)
    # shellcheck disable=SC2086  # one id a word
    [ -n "$jobs" ] && scancel $jobs 2> /dev/null
    for _ in $(seq 150); do
      [ -z "$(squeue -h -t PD,R,CG,S -o %A 2> /dev/null)" ] && break
      sleep 0.1
    done
  fi
  for pid in "${PIDS[@]}"; do kill "$pid" 2> /dev/null; done
  for pid in "${PIDS[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2> /dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2> /dev/null
  done
  [ -n "$(cat "$DIR/munge/munged.pid" 2> /dev/null)" ] && kill "$(cat "$DIR/munge/munged.pid")" 2> /dev/null
  if [ "${SLURM_CLUSTER_KEEP:-0}" = 1 ]; then echo "slurm_cluster.sh: kept $DIR" >&2; else rm -rf "$DIR"; fi
}
trap stop EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

# fail MESSAGE: the cluster did not come up; shows the daemons' last log lines.
fail() {
  echo "slurm_cluster.sh: $1" >&2
  local log
  for log in "$DIR"/munge/munged.log "$DIR"/log/*.log; do
    [ -s "$log" ] && { echo "== $log" >&2; tail -n 15 "$log" >&2; }
  done
  exit 1
}

# shellcheck source=tests/workflow/slurm_checks.sh
. "$(dirname "$0")/slurm_checks.sh"

# ---- munge: a key, a socket and a daemon of this cluster's own ----

# The key, log and seed in a folder only munge reads; the socket in one that
# all may enter (munged insists).
mkdir -p "$DIR/munge" "$DIR/munge-socket" && chown munge: "$DIR/munge" "$DIR/munge-socket" &&
  chmod 700 "$DIR/munge" && chmod 755 "$DIR/munge-socket" || fail "cannot make $DIR/munge"
runuser -u munge -- mungekey --create --keyfile="$DIR/munge/munge.key" 2> "$DIR/munge/mungekey.err" ||
  fail "mungekey failed: $(cat "$DIR/munge/mungekey.err")"
SOCKET=$DIR/munge-socket/munge.socket
runuser -u munge -- munged --socket="$SOCKET" --key-file="$DIR/munge/munge.key" \
  --pid-file="$DIR/munge/munged.pid" --log-file="$DIR/munge/munged.log" --seed-file="$DIR/munge/munged.seed" ||
  fail "munged did not start"
for _ in $(seq 50); do [ -S "$SOCKET" ] && break; sleep 0.1; done
[ -S "$SOCKET" ] || fail "munged made no socket $SOCKET"

# ---- the node: this machine's CPUs and memory ----

NODE=tessel-node
PARTITION=tessel
CPUS=$(nproc)
MEM_MB=$(awk '/^MemTotal:/ { print int($2 / 1024) }' /proc/meminfo)
mkdir -p "$DIR/state" "$DIR/spool" "$DIR/log" "$DIR/run"

# free_port: a TCP port below the ephemeral range that nothing listens on.
free_port() {
  python3 - <<'EOF'
import random, socket
for _ in range(200):
    port = random.randrange(20000, 32000)
    try:
        for address in ("127.0.0.1", "0.0.0.0"):
            with socket.socket() as probe:
                probe.bind((address, port))
    except OSError:
        continue
    print(port)
    break
EOF
}

# write_conf CTLD_PORT SLURMD_PORT: the cluster's slurm.conf.
write_conf() {
  cat > "$DIR/slurm.conf" <<EOF
# One-node cluster of tests/workflow/slurm_cluster.sh
ClusterName=tessel$$
SlurmctldHost=localhost(127.0.0.1)
SlurmctldPort=$1
SlurmdPort=$2
CommunicationParameters=NoInAddrAny,NoCtldInAddrAny
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$SOCKET
StateSaveLocation=$DIR/state
SlurmdSpoolDir=$DIR/spool
SlurmctldPidFile=$DIR/run/slurmctld.pid
SlurmdPidFile=$DIR/run/slurmd.pid
SlurmctldLogFile=$DIR/log/slurmctld.log
SlurmdLogFile=$DIR/log/slurmd.log
SlurmctldDebug=info
SlurmdDebug=info
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core_Memory
SchedulerType=sched/backfill
SlurmdParameters=config_overrides
ReturnToService=2
MpiDefault=none
# Jobs stay in slurmctld's memory for an hour after they end, so that their
# state and what they asked for can be read back with scontrol.
MinJobAge=3600
KillWait=5
InactiveLimit=0
SlurmctldTimeout=30
SlurmdTimeout=30
NodeName=$NODE NodeAddr=127.0.0.1 NodeHostname=localhost CPUs=$CPUS RealMemory=$MEM_MB State=UNKNOWN
PartitionName=$PARTITION Nodes=$NODE Default=YES MaxTime=INFINITE State=UP
EOF
}

export SLURM_CONF=$DIR/slurm.conf

# start_daemons: slurmctld, then slurmd; status 0 once the node takes jobs,
# 1 when a daemon ended (as when its port was taken), 2 when they hang.
start_daemons() {
  slurmctld -D -i -f "$SLURM_CONF" > "$DIR/log/slurmctld.out" 2>&1 &
  PIDS+=($!)
  local ready=
  for _ in $(seq 300); do
    kill -0 "${PIDS[-1]}" 2> /dev/null || return 1
    scontrol ping 2> /dev/null | grep -q 'is UP' && { ready=1; break; }
    sleep 0.1
  done
  [ -n "$ready" ] || return 2
  slurmd -D -N "$NODE" -f "$SLURM_CONF" > "$DIR/log/slurmd.out" 2>&1 &
  PIDS+=($!)
  for _ in $(seq 600); do
    kill -0 "${PIDS[-1]}" 2> /dev/null || return 1
    sinfo -h -n "$NODE" -o %t 2> /dev/null | grep -qx 'idle' && return 0
    sleep 0.1
  done
  return 2
}

up=
for attempt in 1 2 3; do
  ctld_port=$(free_port) slurmd_port=$(free_port)
  [ -n "$ctld_port" ] && [ -n "$slurmd_port" ] && [ "$ctld_port" != "$slurmd_port" ] || continue
  write_conf "$ctld_port" "$slurmd_port"
  start_daemons
  case $? in
    0) up=1; break ;;
    2) fail "slurmctld and slurmd did not bring up node $NODE within a minute" ;;
  esac
  [ "$attempt" = 3 ] && fail "slurmctld or slurmd ended at start, 3 times (on other ports each time)"
  # A port taken meanwhile: stop what started, try others.
  for pid in "${PIDS[@]}"; do kill "$pid" 2> /dev/null; wait "$pid" 2> /dev/null; done
  PIDS=()
  rm -rf "${DIR:?}/state"/* "${DIR:?}/spool"/*
  for log in "$DIR"/log/*.log; do mv "$log" "$log.$attempt" 2> /dev/null; done
done
[ -n "$up" ] || fail "found no free ports for slurmctld and slurmd"

export USER=${USER:-$(id -un)}
export SLURM_CLUSTER_DIR=$DIR SLURM_CLUSTER_PARTITION=$PARTITION SLURM_CLUSTER_CPUS=$CPUS SLURM_CLUSTER_MEM_MB=$MEM_MB
# In the background and a process group of its own, so that a signal to
# this script is handled at once (the command is ended, then the cluster)
# rather than after the command.
setsid "$@" &
COMMAND=$!
# The watchdog: tail ends when the command has ended, timeout ends tail
# (status 124) when the limit comes first.
timeout "$LIMIT" tail --pid="$COMMAND" -f /dev/null
if [ $? = 124 ]; then
  {
    echo "slurm_cluster.sh: the command did not end within $LIMIT s (SLURM_CLUSTER_TIME_LIMIT): '$*'"
    cluster_jobs
  } >&2
  exit 124   # stop() ends the command and takes the cluster down
fi
wait "$COMMAND"
status=$?
COMMAND=
exit "$status"
