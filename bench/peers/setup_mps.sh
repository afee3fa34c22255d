#!/usr/bin/env bash
# Adds the peers of the MPS benchmarks (quimb, with qiskit-aer from the common
# peers) and the public circuit suite (mqt.bench) to bench/peers/.venv.
# Benchmark only.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/setup_venv.sh"
"$here/.venv/bin/python" -m pip install --quiet quimb threadpoolctl mkl mqt.bench
"$here/.venv/bin/python" -c 'import quimb; import mqt.bench, importlib.metadata as md; print("quimb", quimb.__version__, "mqt.bench", md.version("mqt.bench"))'
