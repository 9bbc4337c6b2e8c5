#!/bin/bash
# Stands in for `tessel` in the workflow's restart tests: runs the program
# given as TESSEL_TEST_PROGRAM, except that
#   - while the file named by TESSEL_TEST_FAIL_MARK exists, a job whose
#     --read1 names a file matching TESSEL_TEST_FAIL_READ1 (a shell pattern)
#     fails as a job on a lost node would, before writing anything;
#   - while the file named by TESSEL_TEST_HOLD_MARK exists, a job whose
#     --read1 matches TESSEL_TEST_HOLD_READ1 writes its SLURM job id (or
#     "local") to TESSEL_TEST_HOLD_STARTED and waits, before writing
#     anything, until the mark is removed (then runs) or it is killed; after
#     TESSEL_TEST_HOLD_SECONDS (default 300) it fails.
for argument in "$@"; do
  # shellcheck disable=SC2053  # the patterns are meant to match
  if [ -e "${TESSEL_TEST_FAIL_MARK:-}" ] && [[ $argument == $TESSEL_TEST_FAIL_READ1 ]]; then
    echo "tessel: injected failure of the job reading '$argument'" >&2
    exit 1
  fi
  # shellcheck disable=SC2053
  if [ -e "${TESSEL_TEST_HOLD_MARK:-}" ] && [[ $argument == $TESSEL_TEST_HOLD_READ1 ]]; then
    echo "${SLURM_JOB_ID:-local}" > "$TESSEL_TEST_HOLD_STARTED.part" &&
      mv "$TESSEL_TEST_HOLD_STARTED.part" "$TESSEL_TEST_HOLD_STARTED"
    deadline=$((SECONDS + ${TESSEL_TEST_HOLD_SECONDS:-300}))
    while [ -e "$TESSEL_TEST_HOLD_MARK" ]; do
      if [ "$SECONDS" -ge "$deadline" ]; then
        echo "tessel: the held job reading '$argument' was never released" >&2
        exit 1
      fi
      sleep 0.2
    done
  fi
done
exec "$TESSEL_TEST_PROGRAM" "$@"
