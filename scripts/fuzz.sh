#!/usr/bin/env bash
# Runs the libFuzzer targets of the fuzz preset (the distribution's clang,
# AddressSanitizer and UndefinedBehaviorSanitizer) for the given number of
# seconds each (default 60), each on a copy of its corpus, a few at a time
# (KORV_FUZZ_JOBS, default 2). Name targets after the time to run only
# those; `scripts/fuzz.sh --list` names them all.
#
# A crash, leak, hang or exhausted memory leaves its input in
# build/fuzz/fuzz-run/<target>/artifacts and makes the run fail (inputs
# that were only slow are kept there too, without failing). Mend the
# fault, copy the input into the target's corpus folder (docs/fuzzing.md
# lists them): the ordinary test run replays it from then on.
set -euo pipefail
cd "$(dirname "$0")/.."

# KORV_FUZZ_NO_BUILD=1 runs the targets as they are built.
if [ -z "${KORV_FUZZ_NO_BUILD:-}" ]; then
  bash scripts/setup.sh --fuzz
  cmake --preset fuzz >/dev/null
fi
list=build/fuzz/fuzz-targets
if [ "${1:-}" = "--list" ]; then
  for f in "$list"/*.txt; do basename "$f" .txt; done
  exit 0
fi
seconds="${1:-60}"
shift || true
jobs="${KORV_FUZZ_JOBS:-2}"

if (($#)); then
  names=("$@")
else
  names=()
  for f in "$list"/*.txt; do names+=("$(basename "$f" .txt)"); done
fi
targets=()
for n in "${names[@]}"; do
  [ -f "$list/$n.txt" ] || { echo "fuzz: no target $n (see scripts/fuzz.sh --list)" >&2; exit 2; }
  targets+=("$n")
  # A target whose seeds come from a test names that test on its third line.
  seeder=$(sed -n 3p "$list/$n.txt")
  [ -z "$seeder" ] || targets+=("$(basename "${seeder%% *}")")
done
[ -n "${KORV_FUZZ_NO_BUILD:-}" ] || cmake --build --preset fuzz -j "${KORV_FUZZ_BUILD_JOBS:-3}" --target "${targets[@]}"

run_one() {
  local name=$1 binary corpus seeder work
  binary=$(sed -n 1p "$list/$name.txt")
  corpus=$(sed -n 2p "$list/$name.txt")
  seeder=$(sed -n 3p "$list/$name.txt")
  work=build/fuzz/fuzz-run/$name
  rm -rf "$work"
  mkdir -p "$work/corpus" "$work/artifacts"
  if [ -d "$corpus" ]; then cp "$corpus"/* "$work/corpus/" 2>/dev/null || true; fi
  if [ -n "$seeder" ]; then
    # shellcheck disable=SC2086
    KORV_WRITE_SEEDS="$work/corpus" $seeder >/dev/null 2>&1 || true
  fi
  local status=0
  "$binary" "$work/corpus" -max_total_time="$seconds" -timeout=60 -rss_limit_mb=4096 \
    -artifact_prefix="$work/artifacts/" -print_final_stats=1 >"$work/log" 2>&1 || status=$?
  echo "$status" >"$work/status"
}

running=0
for n in "${names[@]}"; do
  run_one "$n" &
  running=$((running + 1))
  if ((running >= jobs)); then
    wait -n || true
    running=$((running - 1))
  fi
done
wait || true

failed=0
printf '%-40s %14s  %s\n' target inputs result
for n in "${names[@]}"; do
  work=build/fuzz/fuzz-run/$n
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -1)
  status=$(cat "$work/status" 2>/dev/null || echo "?")
  # Inputs that only took long (slow-unit-*) are kept for a look but fail
  # nothing; crashes, leaks, time-outs and out-of-memory inputs do.
  faults=$(find "$work/artifacts" -type f ! -name 'slow-unit-*' | wc -l)
  slow=$(find "$work/artifacts" -type f -name 'slow-unit-*' | wc -l)
  if [ "$status" = 0 ] && [ "$faults" = 0 ]; then
    result=clean
    [ "$slow" = 0 ] || result="clean ($slow slow inputs in $work/artifacts)"
  else
    result="FAILED (exit $status; see $work/log, inputs in $work/artifacts)"
    failed=1
  fi
  printf '%-40s %14s  %s\n' "$n" "${runs:-?}" "$result"
done
exit "$failed"
