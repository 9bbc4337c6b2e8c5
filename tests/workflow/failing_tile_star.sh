#!/bin/bash
# A STAR that fails at its very end on the third tile of a tiled sample only
# (its scratch folder is star.tile3/): the count tests' failing tile job.
STAR "$@"
status=$?
case "$*" in
  *star.tile3/*) echo "failing_tile_star.sh: injected failure" >&2; exit 1 ;;
esac
exit $status
