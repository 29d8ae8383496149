#!/usr/bin/env bash
# Fuzzes metafile playback with libFuzzer (clang) for the given number of
# seconds (default 60). The seeds come from the metafile tests; inputs that
# fail are left in build/fuzz/artifacts-metafile. Make a failing input a
# case of the metafile tests once it is mended.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j3 --target platform_gdi_metafile_fuzz platform_gdi_tests
mkdir -p build/fuzz/corpus-metafile build/fuzz/artifacts-metafile
KORV_WRITE_SEEDS=build/fuzz/corpus-metafile build/fuzz/platform/gdi/platform_gdi_tests \
  --gtest_filter='MetafileFuzzReplay.*' >/dev/null
build/fuzz/platform/gdi/platform_gdi_metafile_fuzz build/fuzz/corpus-metafile \
  -max_total_time="$seconds" -artifact_prefix=build/fuzz/artifacts-metafile/ -print_final_stats=1
