#!/usr/bin/env bash
# Fuzzes the renderer's record interpreter with libFuzzer (clang) for the
# given number of seconds (default 60). Inputs that fail are left in
# build/fuzz/artifacts; copy them into driver/renderer/fuzz/corpus so the
# test command replays them from then on.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target zudrenn_dorpl_fuzz zudrenn_tests
mkdir -p build/fuzz/corpus build/fuzz/artifacts
KORV_WRITE_SEEDS=build/fuzz/corpus build/fuzz/driver/renderer/zudrenn_tests \
  --gtest_filter='FuzzReplay.SeedsDrawInsideTheBand' >/dev/null
cp -n driver/renderer/fuzz/corpus/* build/fuzz/corpus/ 2>/dev/null || true
build/fuzz/driver/renderer/zudrenn_dorpl_fuzz build/fuzz/corpus \
  -max_total_time="$seconds" -artifact_prefix=build/fuzz/artifacts/ -print_final_stats=1
