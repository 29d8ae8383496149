#!/usr/bin/env bash
# The ThreadSanitizer stage (not part of .ci/run): builds the tsan preset's
# integration test programs (and what they start, their declared
# dependencies) and runs the integration tests, several processes and whole
# machines, under ThreadSanitizer. Any report fails its test: a program
# with a report exits 66, the test that started it sees that.
#
#   scripts/tsan.sh                 build and run every integration test
#   scripts/tsan.sh REGEX           only the tests whose names match
#
# KORV_TSAN_BUILD_JOBS and KORV_TSAN_TEST_JOBS set the build's and the
# test run's parallelism (default: the processor count).
set -euo pipefail
cd "$(dirname "$0")/.."
build_jobs="${KORV_TSAN_BUILD_JOBS:-$(nproc)}"
test_jobs="${KORV_TSAN_TEST_JOBS:-$(nproc)}"

bash scripts/setup.sh >/dev/null
cmake --preset tsan >/dev/null
filter=()
[ -z "${1:-}" ] || filter=(-R "$1")
# The programs are named by the test list, where a test program's file name
# is its target (as scripts/test.sh finds the unit test programs).
mapfile -t programs < <(ctest --test-dir build/tsan -N -V -L integration "${filter[@]}" |
  sed -n 's|^[0-9]*: Test command: [^ ]*/\([^/ ]*\).*|\1|p' | sort -u)
if ((${#programs[@]} == 0)); then
  echo "tsan: no integration test programs found" >&2
  exit 1
fi
cmake --build --preset tsan -j "$build_jobs" --target "${programs[@]}"
# second_deadlock_stack: a lock-order report names both stacks.
TSAN_OPTIONS="second_deadlock_stack=1 ${TSAN_OPTIONS:-}" \
  ctest --test-dir build/tsan -L integration "${filter[@]}" -j "$test_jobs" --output-on-failure
