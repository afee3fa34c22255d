#!/usr/bin/env bash
# Builds the toolkit and runs the end-to-end example.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
scripts/install_deps.sh
scripts/build.sh build -DCMAKE_BUILD_TYPE=Release -DVANTREL3_BUILD_PYTHON=ON
./build/examples/tour "$root/examples"
