# The check, before any job, that no read file is given twice in a sample
# (a lane listed twice, a lane's read 2 that is its read 1, whether by the
# same path, a symbolic link or a hard link): its pairs would be counted
# twice in the sample's results, and doubled exact counts would become the
# posterior rule's prior. The program refuses the same in one run
# (tessel demux, tessel cell-counts); the workflow runs a lane per job, so it
# checks the sample's lanes together here. A sample may share files with
# another sample (the same run under other settings).

import stat

from snakemake.exceptions import WorkflowError


def refuse_repeated_lane_files():
    for sample in SAMPLES:
        seen = []
        for number, lane in enumerate(config["samples"][sample]["lanes"], start=1):
            for mate in ("read1", "read2"):
                what, path = f"{mate} of lane {number} of sample {sample}", lane[mate]
                try:
                    info = os.stat(path)
                except OSError:
                    continue  # a missing file is named by its job's input check
                if stat.S_ISCHR(info.st_mode):
                    continue
                for other_what, other_path, place in seen:
                    if place == (info.st_dev, info.st_ino):
                        raise WorkflowError(
                            f"the {what} '{path}' is the same file as the {other_what} '{other_path}': its reads "
                            "would be counted twice; list each lane of the sample once")
                seen.append((what, path, (info.st_dev, info.st_ino)))


refuse_repeated_lane_files()
