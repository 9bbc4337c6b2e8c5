#!/bin/bash
# Stands in for `tessel` in the workflow's restart test: runs the program
# given as TESSEL_TEST_PROGRAM, except that while the file named by
# TESSEL_TEST_FAIL_MARK exists, a job whose --read1 names a file matching
# TESSEL_TEST_FAIL_READ1 (a shell pattern) fails as a job on a lost node
# would, before writing anything.
for argument in "$@"; do
  # shellcheck disable=SC2053  # the pattern is meant to match
  if [ -e "${TESSEL_TEST_FAIL_MARK:-}" ] && [[ $argument == $TESSEL_TEST_FAIL_READ1 ]]; then
    echo "tessel: injected failure of the job reading '$argument'" >&2
    exit 1
  fi
done
exec "$TESSEL_TEST_PROGRAM" "$@"
