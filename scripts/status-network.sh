#!/usr/bin/env bash
# Status between two computers: builds what the test needs and runs it.
# PRINTSRV's spooler service runs the language monitor, which loads the
# status manager in front of simulated printers; status windows' receivers
# on DESK and in session 1 get every report, also while the network loses,
# repeats and holds back datagrams, and through renames, shares, a port
# change and a deletion done with the spooler's API.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ ! -f build/default/build.ninja ]; then
  cmake --preset default >/dev/null
fi
cmake --build build/default --target status_network_tests status_manager_tests status_manager_process_tests \
  korv_monitor_tests
build/default/status/manager/status_network_tests "$@"
