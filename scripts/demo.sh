#!/usr/bin/env bash
# The main job: builds the demo and what it loads or starts (its declared
# dependencies, not the test programs or benchmarks) and runs it: it prints
# a sample document on a simulated printer and leaves the pages as PNG files.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh default korv_demo
out=${1:-out/demo}
mkdir -p "$out"
build/default/outside/demo/korv-demo "$out"
