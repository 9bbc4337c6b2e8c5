"""The run report of Tessel: one self-contained HTML page per sample, and the
files that put the sample in a MultiQC report.

The page is made from the run's own files (the --stats JSON, the chip counts,
and with the count step STAR's Log.final.out, STARsolo's Summary.csv and the
matrices of bins): its numbers are those files' numbers, never computed again
from the reads. Run it as `tessel-report` (the launcher beside this package);
the workflow's report rule and the R package's writeReport() run the same.
"""
