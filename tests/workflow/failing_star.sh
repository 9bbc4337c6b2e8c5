#!/bin/bash
# A STAR that does all its work and then fails (as one killed at its very
# end would): the count tests' failing STARsolo job.
STAR "$@"
echo "failing_star.sh: injected failure" >&2
exit 1
