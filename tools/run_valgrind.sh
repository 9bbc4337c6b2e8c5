#!/bin/sh
# Usage: tools/run_valgrind.sh BUILD
# Runs under valgrind memcheck, from the ordinary build in BUILD: the
# end-to-end C++ tests (successful runs, failing runs, the run stages, fault
# injection) and the replay of the fuzz targets over their seeds and kept
# regression cases.
# Any invalid access, use of uninitialised memory or leak (definite, indirect
# or possible) fails. valgrind's report goes to BUILD/valgrind-<name>.log.
set -u
build=$1
cd "$(dirname "$0")/.."
# Resident memory under valgrind includes valgrind's own bookkeeping, so the
# thousand-run memory check stays with the native and sanitizer builds.
tests='RunTest.*:RunFailureTest.*:RunStages.*:FaultInjectionTest.*-FaultInjectionTest.ThousandFailingRunsGiveEverythingBack'
status=0
memcheck() {
  name=$1
  shift
  if valgrind --tool=memcheck --error-exitcode=99 --leak-check=full \
      --show-leak-kinds=definite,indirect,possible --errors-for-leak-kinds=definite,indirect,possible \
      --log-file="$build/valgrind-$name.log" "$@" > "$build/valgrind-$name.out" 2>&1; then
    echo "valgrind $name: no error, no leak ($(grep -E 'PASSED|inputs replayed' "$build/valgrind-$name.out" | tail -n 1))"
  else
    cat "$build/valgrind-$name.log"
    tail -n 40 "$build/valgrind-$name.out"
    echo "valgrind $name: FAILED (report: $build/valgrind-$name.log)"
    status=1
  fi
}
memcheck tests "$build/tests/cpp/tessel_tests" --gtest_filter="$tests"
for target in sequence_reader run_demultiplex position_index index_file pipeline; do
  memcheck "replay-$target" "$build/fuzz/tessel_replay_$target" "fuzz/corpus/$target" "fuzz/regressions/$target"
done
exit $status
