#!/usr/bin/env bash
# Builds and runs every test: the optimised build, then the unit tests again
# under AddressSanitizer and UndefinedBehaviorSanitizer. The builds are the
# ci presets (the default and asan builds with line tables only, -g1, which
# is all a failure's report needs): on a 2-core machine the whole run must
# stay well under its 45 minutes (docs/ci.md).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

bash scripts/build.sh ci
ctest --preset ci -j "$jobs"

# The sanitizer stage runs the unit tests (the asan test preset's filter;
# the fuzz corpora are replayed by unit tests too). It builds only their
# programs and what those start (their declared dependencies), not the
# demo, the integration-only test programs or the benchmarks: on a small
# machine that halves the stage. The programs are those configuring lists
# (build/ci-asan/test-programs-unit.txt: the unit test programs and the
# fuzz corpora's replay programs).
cmake --preset ci-asan >/dev/null
mapfile -t unit_programs < <(grep -v '^$' build/ci-asan/test-programs-unit.txt)
if ((${#unit_programs[@]} == 0)); then
  echo "test: no unit test programs found" >&2
  exit 1
fi
cmake --build --preset ci-asan --target "${unit_programs[@]}"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --preset ci-asan -j "$jobs"
