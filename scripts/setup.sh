#!/usr/bin/env bash
# Checks the build dependencies and installs what is missing with apt-get
# (with --fuzz, the fuzzing toolchain too).
# Quiet and quick when everything is already there.
set -euo pipefail

packages=(cmake ninja-build g++ lld libgtest-dev libgmock-dev libbenchmark-dev
          libsqlite3-dev libfreetype-dev libpng-dev zlib1g-dev fonts-dejavu-core
          fonts-liberation2 fonts-symbola)
# The fonts: DejaVu draws most faces; Liberation stands for the three core
# faces with their metrics, Symbola for the dingbat faces
# (docs/platform-text.md).
# --fuzz: also the distribution's clang and its libFuzzer runtime, for the
# fuzz preset (scripts/fuzz.sh asks for them).
if [ "${1:-}" = "--fuzz" ]; then
  packages+=(clang libclang-rt-dev)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
