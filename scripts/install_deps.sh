#!/usr/bin/env bash
# Installs everything the build, the tests and the Python package need on a
# fresh Debian machine. Idempotent, and quiet when everything is present.
set -euo pipefail

APT_PACKAGES=(cmake ninja-build g++ ccache libeigen3-dev libfmt-dev rapidjson-dev
              libgtest-dev libbenchmark-dev libomp-dev)
# LAPACK for the matrix-product-state back end: the OpenBLAS build of the
# scipy-openblas32 wheel (Debian's 0.3.21 crashes in zgesdd on AVX-512 cores).
PIP_PACKAGES=("pybind11==2.13.6" "scipy-openblas32==0.3.34.481.6" numpy pytest scikit-build-core)

missing=()
for p in "${APT_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "install_deps: apt-get install ${missing[*]}"
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
fi

# CPython 3.12: the pyenv interpreter of these machines, else one on PATH.
PY="$("$(dirname "$0")/find_python.sh" || true)"
if [ -z "$PY" ]; then
  echo "install_deps: CPython 3.12 not found (pyenv 3.12.x or python3.12 on PATH)" >&2
  exit 1
fi
if ! "$PY" - <<'PYEOF' 2>/dev/null
import importlib.metadata as m, sys
need = {"pybind11": "2.13.6", "scipy-openblas32": "0.3.34.481.6", "numpy": None, "pytest": None, "scikit-build-core": None}
for name, ver in need.items():
    v = m.version(name)
    if ver and v != ver:
        sys.exit(1)
PYEOF
then
  echo "install_deps: pip install ${PIP_PACKAGES[*]}"
  "$PY" -m pip install -q --disable-pip-version-check "${PIP_PACKAGES[@]}"
fi
