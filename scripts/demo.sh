#!/usr/bin/env bash
# The main job: builds everything and runs the demo, which prints a sample
# document on a simulated printer and leaves the pages as PNG files.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh default
out=${1:-out/demo}
mkdir -p "$out"
if [ -x build/default/outside/demo/korv-demo ]; then
  build/default/outside/demo/korv-demo "$out"
else
  echo "demo: the print road is not complete yet; built what stands:"
  find build/default -maxdepth 3 -type f \( -name '*.DLL' -o -name '*.EXE' -o -name 'lib*.so' \) -printf '  %P\n' | sort
fi
