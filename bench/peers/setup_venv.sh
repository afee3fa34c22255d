#!/usr/bin/env bash
# Creates bench/peers/.venv (CPython 3.12) with the peer simulators. Benchmark
# only: nothing in the project depends on these packages.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
venv="$here/.venv"
if [ ! -x "$venv/bin/python" ]; then
  PY="$("$root/scripts/find_python.sh")"
  "$PY" -m venv "$venv"
fi
"$venv/bin/python" -m pip install --quiet --upgrade pip
"$venv/bin/python" -m pip install --quiet qulacs qiskit-aer qiskit numpy cirq-core qsimcirq
"$venv/bin/python" -c 'import qulacs, qiskit_aer, qsimcirq; print("qulacs", getattr(qulacs, "__version__", "?"), "qiskit-aer", qiskit_aer.__version__, "qsimcirq", qsimcirq.__version__)'
