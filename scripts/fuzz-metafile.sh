#!/usr/bin/env bash
# Fuzzes metafile playback alone for the given number of seconds (default
# 60); scripts/fuzz.sh runs it with the other targets.
set -euo pipefail
exec "$(dirname "$0")/fuzz.sh" "${1:-60}" platform_gdi_metafile_fuzz
