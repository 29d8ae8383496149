#!/bin/sh
# Installs Ghostscript for bench_peer when it is missing, with apt-get (as
# root, or through sudo). The benchmark never installs anything itself, and
# the test command never runs this script.
set -e
if command -v gs >/dev/null 2>&1; then
  echo "ghostscript $(gs --version) is installed"
  exit 0
fi
SUDO=
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; fi
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends ghostscript
echo "ghostscript $(gs --version) installed"
