#!/bin/bash
# Test-only stand-in for `tessel demux --format bam` (see bam_standin.py).
exec "${PYTHON3:-python3}" "$(dirname "$0")/bam_standin.py" "$@"
