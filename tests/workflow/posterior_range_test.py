"""The posterior threshold's range, checked three times, agrees everywhere:
the values `tessel demux --posterior-threshold` takes (its range, defined
once in the program) are those R's Demultiplex(posteriorThreshold =) takes
and those the workflow's config schema lets through, at the edges of the
range and inside and outside it.

    python3 posterior_range_test.py TESSEL R_LIBRARY
"""
import math
import os
import subprocess
import sys
import tempfile

import jsonschema
import yaml

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
VALUES = [0.0, 0.25, 0.5, math.nextafter(0.5, 1.0), 0.6, 0.975, math.nextafter(1.0, 0.0), 1.0,
          math.nextafter(1.0, 2.0), 1.5, -1.0]


def program_takes(tessel, value, work):
    """Whether the program's command line with this threshold is no usage error."""
    missing = os.path.join(work, "missing")
    run = subprocess.run([tessel, "demux", "--read1", missing + "_R1.fq", "--read2", missing + "_R2.fq",
                          "--matrix", missing + ".h5", "--out", os.path.join(work, "out.fq.gz"),
                          "--barcode", "0:4", "--tag", "4:4", "--correction", "posterior",
                          "--posterior-threshold", repr(value)],
                         capture_output=True, text=True, check=False)
    if run.returncode == 2:
        assert "--posterior-threshold" in run.stderr.splitlines()[0], run.stderr
        return False
    assert run.returncode == 1, run.stderr  # the missing files
    return True


def r_takes(r_library, values, work):
    """Whether Demultiplex takes each threshold (its arguments' check only)."""
    script = """
library(Tessel)
args <- commandArgs(TRUE)
missing <- file.path(args[1], "missing")
for (text in args[-1]) {
  message <- tryCatch({
    Demultiplex(paste0(missing, "_R1.fq"), paste0(missing, "_R2.fq"), paste0(missing, ".h5"),
                file.path(args[1], "out.fq.gz"), barcode = c(0, 4), tag = c(4, 4),
                correction = "posterior", posteriorThreshold = as.numeric(text))
    ""
  }, error = function(e) conditionMessage(e))
  cat("threshold", if (grepl("'posteriorThreshold' must be", message, fixed = TRUE)) "refused" else "taken", "\\n")
}
"""
    env = dict(os.environ, R_LIBS=r_library)
    run = subprocess.run(["Rscript", "-e", script, work] + [v.hex() for v in values],
                         capture_output=True, text=True, env=env, check=True)
    # Only the script's lines: a run the arguments' check let through may print its own.
    return [line.split()[1] == "taken" for line in run.stdout.splitlines() if line.startswith("threshold ")]


def schema_takes(value):
    with open(os.path.join(ROOT, "workflow", "schemas", "config.schema.yaml"), encoding="utf-8") as f:
        schema = yaml.safe_load(f)
    threshold = {"type": "object", "properties": {"posterior_threshold": schema["properties"]["posterior_threshold"]}}
    try:
        jsonschema.validate({"posterior_threshold": value}, threshold)
    except jsonschema.ValidationError:
        return False
    return True


def main():
    tessel, r_library = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as work:
        program = [program_takes(tessel, v, work) for v in VALUES]
        r = r_takes(r_library, VALUES, work)
    schema = [schema_takes(v) for v in VALUES]
    assert any(program) and not all(program), program
    disagreeing = [(v, p, rv, s) for v, p, rv, s in zip(VALUES, program, r, schema) if not p == rv == s]
    for v, p, rv, s in disagreeing:
        print(f"threshold {v!r}: program {'takes' if p else 'refuses'} it, R {'takes' if rv else 'refuses'} it, "
              f"the schema {'takes' if s else 'refuses'} it")
    return 1 if disagreeing or len(r) != len(VALUES) else 0


if __name__ == "__main__":
    sys.exit(main())
