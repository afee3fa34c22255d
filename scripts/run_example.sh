#!/usr/bin/env bash
# Builds the toolkit and runs the end-to-end examples: the C++ tour, then the
# variational ground-state search from Python.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
scripts/install_deps.sh
scripts/build.sh build -DCMAKE_BUILD_TYPE=Release -DVANTREL3_BUILD_PYTHON=ON
./build/examples/tour "$root/examples"

if [ -f build/python/vantrel3/__init__.py ]; then
  PY="$(scripts/find_python.sh)"
  echo
  PYTHONPATH="$root/build/python" "$PY" examples/vqe_ising.py
else
  echo "run_example: the Python package was not built (CPython 3.12 with pybind11 2.13.6 needed)" >&2
  exit 1
fi
