"""Splits one lane into chunks of N read pairs with `seqkit split2`.

Run by the workflow's split_lane rule. The chunks keep the pairing and the
order: chunk k holds pairs (k-1)*N+1 to k*N of the lane, read 1 in
chunk<k>_R1<suffix> and read 2 in chunk<k>_R2<suffix>. The manifest (one line
per chunk: id, read-1 file, read-2 file) is written last and atomically, so a
split that failed or was killed never looks complete. Read 2 is paired with
read 1 as the run pairs it, the two ending together: a read 2 longer than
read 1 by a chunk or more fails the split, by less its last chunk's job, and
when it has fewer records, the first chunk short of them fails in
`tessel demux` with the run's message. A lane with an empty file, or whose split wrote
no chunk, gets one chunk made of links to the lane's own files, so that
`tessel demux` judges them as the run does.
"""

import gzip
import os
import re
import shutil
import subprocess
import zlib

from tessel_report.atomic import write_atomically

from .errors import StepError

# The colour codes seqkit puts around its message levels.
ANSI_ESCAPE = re.compile(r"\x1b\[[0-9;]*m")
PART_NAME = re.compile(r"^R([12])\.part_([0-9]+)\.fastq(\.gz)?$")


class SplitError(StepError):
    """A lane that cannot be split; the message names the lane's files."""


def last_error(log_text):
    """The last line seqkit logged as an error (or its last line), without
    colour codes; empty when it logged nothing."""
    lines = [ANSI_ESCAPE.sub("", line).strip() for line in log_text.splitlines()]
    lines = [line for line in lines if line]
    errors = [line for line in lines if line.startswith("[ERRO]") or "panic:" in line]
    return (errors or lines or [""])[-1]


def is_empty(path):
    """Whether the file holds no data: no bytes, or gzip members that
    inflate to nothing. A file that cannot be read is not empty here; the
    split or the run says what is wrong with it."""
    try:
        with open(path, "rb") as raw:
            magic = raw.read(2)
        if not magic:
            return True
        if magic != b"\x1f\x8b":
            return False
        with gzip.open(path, "rb") as data:
            return data.read(1) == b""
    except (OSError, EOFError, zlib.error):
        return False


def run_seqkit(read1, read2, parts_dir, pairs, suffix, threads, log):
    """Runs seqkit split2 into parts_dir over links to the lane's files named
    R1<suffix> and R2<suffix>: the parts of two files of the same name
    cannot collide, and the parts are compressed when the suffix ends in
    .gz whatever the lane's files are (seqkit reads by content and writes
    by name). Its messages go to `log`. Raises SplitError with seqkit's last
    error on failure."""
    inputs_dir = os.path.join(os.path.dirname(parts_dir), ".inputs")
    os.makedirs(inputs_dir)
    links = []
    for mate, path in (("R1", read1), ("R2", read2)):
        if not os.path.isfile(path):
            raise SplitError(f"cannot open read {mate[1]} file '{path}': no such file")
        link = os.path.join(inputs_dir, mate + suffix)
        os.symlink(os.path.abspath(path), link)
        links.append(link)
    command = ["seqkit", "split2", "--read1", links[0], "--read2", links[1],
               "--by-size", str(pairs), "--out-dir", parts_dir, "--threads", str(threads),
               "--line-width", "0", "--seq-type", "unlimit"]
    with open(log, "a") as log_file:
        log_file.write(" ".join(command) + "\n")
        log_file.flush()
        try:
            status = subprocess.run(command, stdout=log_file, stderr=log_file).returncode
        except OSError as error:
            raise SplitError(f"cannot run seqkit: {error.strerror}")
    shutil.rmtree(inputs_dir)
    if status != 0:
        with open(log) as log_file:
            reason = last_error(log_file.read())
        raise SplitError(f"seqkit split2 failed (exit status {status}) on read 1 '{read1}' and "
                         f"read 2 '{read2}': {reason}")


def collect_parts(parts_dir, suffix, read1="read 1", read2="read 2"):
    """The chunks of the parts seqkit wrote, as the run pairs records: a
    read-2 part beyond the last read-1 part fails the split (the run fails
    on a read 2 longer than its read 1), and a read-1 part without its
    read-2 part gets an empty one (its job then fails as the run does when
    read 2 has fewer records). Returns {number: (R1 name, R2 name)}."""
    found = {"1": {}, "2": {}}
    for name in os.listdir(parts_dir):
        match = PART_NAME.match(name)
        if not match:
            raise SplitError(f"seqkit split2 wrote an unexpected file '{name}' in '{parts_dir}'")
        found[match.group(1)][int(match.group(2))] = name
    numbers = sorted(found["1"])
    if numbers != list(range(1, len(numbers) + 1)):
        raise SplitError(f"seqkit split2 wrote chunks out of sequence in '{parts_dir}'")
    beyond = sorted(number for number in found["2"] if number not in found["1"])
    if beyond:
        raise SplitError(f"read 2 file '{read2}' has more records than read 1 file '{read1}': read 2 has "
                         f"more records than read 1 (its chunk {beyond[0]} has no read-1 chunk; read 1 cut "
                         "short, or the files are not mates)")
    for number in numbers:
        if number not in found["2"]:
            name = f"R2.part_{number:03d}{suffix}"
            open(os.path.join(parts_dir, name), "wb").close()
            found["2"][number] = name
    return {n: (found["1"][n], found["2"][n]) for n in numbers}


def split_lane(read1, read2, chunks_dir, manifest, pairs, suffix, threads, log):
    """Splits the lane (read1, read2) into chunks_dir and writes the
    manifest. Raises SplitError naming the lane's files."""
    os.makedirs(chunks_dir, exist_ok=True)
    parts_dir = os.path.join(chunks_dir, ".parts")
    parts = {}
    # seqkit split2 2.3 fails on an empty file (a nil writer); such a lane
    # is left whole to tessel, which reads it as the run does.
    if not (is_empty(read1) or is_empty(read2)):
        run_seqkit(read1, read2, parts_dir, pairs, suffix, threads, log)
        parts = collect_parts(parts_dir, suffix, read1, read2) if os.path.isdir(parts_dir) else {}
    lines = []
    for number, (name1, name2) in parts.items():
        chunk1 = os.path.join(chunks_dir, f"chunk{number}_R1{suffix}")
        chunk2 = os.path.join(chunks_dir, f"chunk{number}_R2{suffix}")
        os.replace(os.path.join(parts_dir, name1), chunk1)
        os.replace(os.path.join(parts_dir, name2), chunk2)
        lines.append(f"{number}\t{chunk1}\t{chunk2}\n")
    if not parts:
        for mate, path in (("1", read1), ("2", read2)):
            os.symlink(os.path.abspath(path), os.path.join(chunks_dir, f"chunk1_R{mate}{suffix}"))
        lines.append(f"1\t{read1}\t{read2}\n")
    if os.path.isdir(parts_dir):
        os.rmdir(parts_dir)
    write_atomically(manifest, "".join(lines))
