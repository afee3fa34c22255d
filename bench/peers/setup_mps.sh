#!/usr/bin/env bash
# Adds the peers of the MPS benchmark (quimb, with qiskit-aer from the common
# peers) to bench/peers/.venv. Benchmark only.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/setup_venv.sh"
"$here/.venv/bin/python" -m pip install --quiet quimb threadpoolctl mkl
"$here/.venv/bin/python" -c 'import quimb; print("quimb", quimb.__version__)'
