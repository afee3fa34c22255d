#!/usr/bin/env bash
# Adds the peers of the variational benchmark (PennyLane with its Lightning
# simulator) to bench/peers/.venv, after the common peers. Benchmark only.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/setup_venv.sh"
"$here/.venv/bin/python" -m pip install --quiet pennylane pennylane-lightning
"$here/.venv/bin/python" -c 'import pennylane as qml; print("pennylane", qml.__version__)'
