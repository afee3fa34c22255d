#!/usr/bin/env bash
# Builds everything and runs every test: C++ tests (plain and under
# AddressSanitizer + UndefinedBehaviorSanitizer) and the Python tests.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
# The include layering first: a second, no build needed.
PY_LAYERS="$(command -v python3 || scripts/find_python.sh)"
"$PY_LAYERS" scripts/check_layers.py

scripts/install_deps.sh
jobs="${VANTREL3_JOBS:-$(nproc)}"

scripts/build.sh build -DCMAKE_BUILD_TYPE=Release -DVANTREL3_BUILD_PYTHON=ON
ctest --test-dir build --output-on-failure -j "$jobs"

# The sanitizer build holds only the library and the C++ tests. -O0 with
# line tables only keeps its compile time low on a 2-core machine; the tests
# are small enough to run quickly unoptimised.
scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O0 -g1" \
  -DVANTREL3_SANITIZE=ON -DVANTREL3_BUILD_PYTHON=OFF -DVANTREL3_BUILD_BENCH=OFF -DVANTREL3_BUILD_EXAMPLES=OFF
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"

if [ -d tests/python ] && ls tests/python/test_*.py >/dev/null 2>&1 && [ -f build/python/vantrel3/__init__.py ]; then
  PY="$(scripts/find_python.sh)"
  PYTHONPATH="$root/build/python" "$PY" -m pytest -q tests/python
fi
