#!/bin/bash
# A STAR that fails at its very end on tile FAIL_TILE of a tiled sample only
# (its scratch folder is star.tile<FAIL_TILE>/), and runs as STAR when
# FAIL_TILE is unset: the count tests' failing tile job, whose rerun keeps
# the configuration (so that only the failed tile's job is redone).
STAR "$@"
status=$?
if [ -n "${FAIL_TILE:-}" ]; then
  case "$*" in
    *star.tile"$FAIL_TILE"/*) echo "failing_tile_star.sh: injected failure" >&2; exit 1 ;;
  esac
fi
exit $status
