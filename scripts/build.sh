#!/usr/bin/env bash
# build.sh DIR [cmake options...]: configures (once) and builds one build directory.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="$1"; shift
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
jobs="${VANTREL3_JOBS:-$(nproc)}"
PY="$("$root/scripts/find_python.sh" || true)"
pyopt=()
if [ -n "$PY" ]; then pyopt=(-DPython_EXECUTABLE="$PY"); fi
# Configure every time: cheap when nothing changed, and options given here win
# over values cached by an earlier configure.
cmake -S "$root" -B "$root/$dir" -G Ninja "${pyopt[@]}" "$@" >/dev/null
# VANTREL3_TARGETS (space-separated) builds only those targets.
targets=()
if [ -n "${VANTREL3_TARGETS:-}" ]; then
  read -ra names <<<"$VANTREL3_TARGETS"
  targets=(--target "${names[@]}")
fi
cmake --build "$root/$dir" -j "$jobs" "${targets[@]}"
