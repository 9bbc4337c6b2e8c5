"""The script of every Python rule of the workflow: runs the rule's step of
the tessel_workflow package beside this file (Snakemake puts this file's
folder on the job's module path) with the job's files."""

import sys

sys.dont_write_bytecode = True  # nothing written beside the packages

from tessel_workflow.steps import run  # noqa: E402

run(snakemake)  # noqa: F821 (set by Snakemake's script directive)
