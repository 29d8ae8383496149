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
# The integration test programs, as configuring wrote them (a program's
# tests are listed only once it is built, so REGEX picks tests, not programs).
mapfile -t programs < <(grep -v '^$' build/tsan/test-programs-integration.txt)
if ((${#programs[@]} == 0)); then
  echo "tsan: no integration test programs found" >&2
  exit 1
fi
cmake --build --preset tsan -j "$build_jobs" --target "${programs[@]}"
# second_deadlock_stack: a lock-order report names both stacks; the
# suppressions are reports in the C library's own code (the file says why).
TSAN_OPTIONS="second_deadlock_stack=1 suppressions=$PWD/scripts/tsan-suppressions.txt ${TSAN_OPTIONS:-}" \
  ctest --test-dir build/tsan -L integration "${filter[@]}" -j "$test_jobs" --output-on-failure
