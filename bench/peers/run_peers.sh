#!/usr/bin/env bash
# Times our kernels (bench_cpu_kernels of a Release build) and the same gates
# on qulacs and qiskit-aer, and prints ours, theirs and the ratio.
#   bench/peers/run_peers.sh [BUILD_DIR] [--qubits 24,26] [--threads 8] [--rounds 5] [--reps 10]
# The peers live in bench/peers/.venv (created on first use from PyPI);
# they are benchmark tools only, never dependencies of the project.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$root/build"
if [ $# -gt 0 ] && [ "${1#--}" = "$1" ]; then build="$1"; shift; fi
bin="$build/bench/bench_cpu_kernels"
if [ ! -x "$bin" ]; then
  echo "no $bin: build first (scripts/build.sh build -DCMAKE_BUILD_TYPE=Release)" >&2
  exit 1
fi
"$here/setup_venv.sh" >/dev/null
exec "$here/.venv/bin/python" "$here/peers.py" --bench "$bin" "$@"
