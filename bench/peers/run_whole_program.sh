#!/usr/bin/env bash
# Whole programs and noisy sampling, ours against Qiskit Aer, qsimcirq and
# qulacs; prints a table of medians and ratios.
#   bench/peers/run_whole_program.sh [BUILD_DIR] [--qubits 20,22,24,26] [--threads 8] [--rounds 5]
#       [--programs qft,layers,qv,noisy] [--ours run,sim] [--load 8] [--json out.json]
#       [--cold 5] [--sides float|precision] [--baseline OTHER_BUILD] [--cpus 2-7] [--gap-ms 50]
# Warm rounds run every side in one long-lived process each; --cold N rounds
# (0: none) time the first run of a fresh process on every side.
# Needs a Release build with Python (program_runner and build/python); the
# peers live in bench/peers/.venv (created on first use), benchmark tools only.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$root/build"
if [ $# -gt 0 ] && [ "${1#--}" = "$1" ]; then build="$1"; shift; fi
if [ ! -x "$build/bench/program_runner" ]; then
  echo "no $build/bench/program_runner: build first (cmake --build $build --target program_runner vantrel3_py_core)" >&2
  exit 1
fi
"$here/setup_venv.sh" >/dev/null
exec "$here/.venv/bin/python" "$here/whole_program_peers.py" --build "$build" "$@"
