#!/usr/bin/env bash
# Runs the whole sanitizer test list (the ci-asan preset: the unit tests and
# the fuzz corpora's replay, as scripts/test.sh runs them) N times while the
# machine is loaded with busy processes, twice as many as it has
# processors, and reports every test that failed at least once. A test that
# depends on timing or on the host shows up here long before a newcomer's
# first run meets it.
#
#   scripts/stress-tests.sh [N]      N runs (default 3); exits 1 if any test failed
#   scripts/stress-tests.sh --load   only the load, until interrupted (to run
#                                    .ci/run or anything else under it)
#
# KORV_STRESS_LOAD sets the number of busy processes (default twice the
# processor count), KORV_STRESS_JOBS the test run's parallelism (default
# the processor count, as scripts/test.sh), KORV_STRESS_BUILD_JOBS the
# build's (default the processor count). KORV_STRESS_NO_BUILD=1 runs the
# programs as they are built.
set -euo pipefail
cd "$(dirname "$0")/.."
cores=$(nproc)
load="${KORV_STRESS_LOAD:-$((2 * cores))}"

busy=()
stop_load() {
  local pid
  for pid in "${busy[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${busy[@]}"; do wait "$pid" 2>/dev/null || true; done
  busy=()
}
start_load() {
  local i
  trap stop_load EXIT
  trap 'exit 130' INT TERM
  for ((i = 0; i < load; i++)); do
    # A plain shell loop: all processor, no memory, no I/O.
    bash -c 'while :; do :; done' &
    busy+=("$!")
  done
  echo "stress: $load busy processes on $cores processors"
}

if [ "${1:-}" = "--load" ]; then
  start_load
  while :; do sleep 3600; done
fi

runs="${1:-3}"
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || { echo "usage: scripts/stress-tests.sh [N | --load]" >&2; exit 2; }
test_jobs="${KORV_STRESS_JOBS:-$cores}"

if [ -z "${KORV_STRESS_NO_BUILD:-}" ]; then
  # The same build as the sanitizer stage of scripts/test.sh: the unit test
  # programs configuring lists.
  bash scripts/setup.sh >/dev/null
  cmake --preset ci-asan >/dev/null
  mapfile -t unit_programs < <(grep -v '^$' build/ci-asan/test-programs-unit.txt)
  if ((${#unit_programs[@]} == 0)); then
    echo "stress: no unit test programs found" >&2
    exit 1
  fi
  cmake --build --preset ci-asan -j "${KORV_STRESS_BUILD_JOBS:-$cores}" --target "${unit_programs[@]}"
fi

out=build/ci-asan/stress
rm -rf "$out"
mkdir -p "$out"
start_load
total=$(ctest --preset ci-asan -N | sed -n 's/^Total Tests: *//p')
for ((run = 1; run <= runs; run++)); do
  start=$(date +%s)
  status=0
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --preset ci-asan -j "$test_jobs" >"$out/run-$run.log" 2>&1 || status=$?
  failed=build/ci-asan/Testing/Temporary/LastTestsFailed.log
  if [ "$status" != 0 ] && [ -s "$failed" ]; then
    # "NUMBER:NAME" lines
    cut -d: -f2- "$failed" >"$out/failed-$run.txt"
  else
    : >"$out/failed-$run.txt"
    [ "$status" = 0 ] || echo "ctest exited $status without a list of failures" >"$out/failed-$run.txt"
  fi
  echo "stress: run $run of $runs: $(wc -l <"$out/failed-$run.txt") of $total tests failed," \
    "$(($(date +%s) - start)) s (log: $out/run-$run.log)"
done
stop_load

cat "$out"/failed-*.txt | sort | uniq -c | sort -rn >"$out/summary.txt"
if [ -s "$out/summary.txt" ]; then
  echo "stress: tests that failed (times of $runs runs):"
  cat "$out/summary.txt"
  exit 1
fi
echo "stress: no test failed in $runs runs of $total"
