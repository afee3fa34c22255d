"""The package as `cmake --install --component python` lays it out (the files a
wheel holds), used where it lies: every library it loads is its own copy or a
system library every Linux machine has, found without the build tree."""
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys

import numpy
import pytest

import vantrel3

BUILD = pathlib.Path(vantrel3.__file__).resolve().parents[2]
SOURCE = pathlib.Path(__file__).resolve().parents[2]

pytestmark = pytest.mark.skipif(
    not (BUILD / "CMakeCache.txt").is_file(), reason="vantrel3 is not imported from a build tree"
)

# Libraries of glibc and of GCC's C and C++ runtime: present on every system
# that runs CPython (apt itself needs libstdc++). Anything else the package
# needs it must carry.
SYSTEM_LIBRARIES = {
    "libc.so.6", "libm.so.6", "libpthread.so.0", "libdl.so.2", "librt.so.1",
    "ld-linux-x86-64.so.2", "libstdc++.so.6", "libgcc_s.so.1",
}


def _cmake_command():
    for line in (BUILD / "CMakeCache.txt").read_text().splitlines():
        if line.startswith("CMAKE_COMMAND:"):
            return line.split("=", 1)[1]
    return shutil.which("cmake")


@pytest.fixture(scope="module")
def package(tmp_path_factory):
    prefix = tmp_path_factory.mktemp("prefix")
    subprocess.run(
        [_cmake_command(), "--install", str(BUILD), "--component", "python", "--prefix", str(prefix)],
        check=True, capture_output=True, text=True,
    )
    return prefix / "vantrel3"


def _dynamic_section(path):
    out = subprocess.run(["readelf", "-d", str(path)], check=True, capture_output=True, text=True).stdout
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[(.*)\]", out)
    paths = [entry for m in re.findall(r"\((?:RUNPATH|RPATH)\)\s+Library r(?:un)?path: \[(.*)\]", out)
             for entry in m.split(":")]
    return needed, paths


@pytest.mark.skipif(shutil.which("readelf") is None, reason="readelf (binutils) not found")
def test_installed_libraries_need_only_each_other_and_the_system(package):
    shared = sorted(p for p in package.iterdir() if ".so" in p.name)
    names = {p.name for p in shared}
    assert "libvantrel3.so.0" in names
    assert {n.split(".")[0] for n in names} >= {"core", "ansatzer"}
    faults = []
    for lib in shared:
        needed, paths = _dynamic_section(lib)
        # $ORIGIN only: an absolute entry names a folder of the build machine
        # (the build tree, or pip's build environment that is gone after the
        # build), and an empty entry means the current directory.
        faults += [f"{lib.name}: search path {p!r}" for p in paths if p != "$ORIGIN"]
        for name in needed:
            if name in SYSTEM_LIBRARIES:
                continue
            if name not in names:
                faults.append(f"{lib.name}: needs {name}, which the package does not carry")
            elif "$ORIGIN" not in paths:
                faults.append(f"{lib.name}: needs {name} beside it but does not search $ORIGIN")
    assert not faults, "\n".join(faults)


# Run by a fresh interpreter: -I -S leave only the standard library on the
# path; the script adds the prefix and numpy's folder and nothing else.
_CHILD = r"""
import json, sys
prefix, numpy_dir = sys.argv[1:3]
sys.path[:0] = [prefix, numpy_dir]
import numpy as np
import vantrel3
from vantrel3 import core, ansatzer

out = {"package": vantrel3.__file__, "ansatzer": ansatzer.__file__}

prog = core.QProg()
prog << core.H(0) << core.CNOT(0, 1) << core.CNOT(1, 2)
cpu = core.CPUQVM()
cpu.run(prog, 1)
out["cpu_state"] = [abs(a) ** 2 for a in cpu.result_state()]

# Entangling layers on a chain: the bond splits run through LAPACK's SVD.
circuit = core.QCircuit()
for layer in range(3):
    for q in range(8):
        circuit << core.RY(q, 0.3 + 0.1 * q + 0.2 * layer)
    for q in range(layer % 2, 7, 2):
        circuit << core.CNOT(q, q + 1)
mps, ref = core.MPSQVM(), core.CPUQVM()
mps.run(core.QProg(circuit), 1)
ref.run(core.QProg(circuit), 1)
out["mps_error"] = float(np.max(np.abs(mps.result_state() - ref.result_state())))

ghz = core.QProg()
ghz << core.H(0)
for q in range(39):
    ghz << core.CNOT(q, q + 1)
for q in range(40):
    ghz << core.measure(q, q)
mps.run(ghz, 50)
out["mps_counts"] = mps.result_counts()

with open("/proc/self/maps") as maps:
    out["mapped"] = sorted({line.split(None, 5)[5].strip() for line in maps if len(line.split(None, 5)) == 6})
print(json.dumps(out))
"""


def test_installed_package_runs_from_its_own_folder(package, tmp_path):
    prefix = package.parent
    numpy_dir = pathlib.Path(numpy.__file__).resolve().parents[1]
    # No PYTHONPATH, no LD_LIBRARY_PATH, nothing else from this process.
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(tmp_path)}
    result = subprocess.run(
        [sys.executable, "-I", "-S", "-c", _CHILD, str(prefix), str(numpy_dir)],
        cwd=tmp_path, env=env, capture_output=True, text=True,
    )
    assert result.returncode == 0, result.stderr
    out = json.loads(result.stdout)

    assert pathlib.Path(out["package"]).parent == package
    assert pathlib.Path(out["ansatzer"]).parent == package
    assert out["cpu_state"] == pytest.approx([0.5, 0, 0, 0, 0, 0, 0, 0.5])
    assert out["mps_error"] < 1e-10
    assert set(out["mps_counts"]) <= {"0" * 40, "1" * 40} and sum(out["mps_counts"].values()) == 50

    mapped = [pathlib.Path(p) for p in out["mapped"] if p.startswith("/")]
    from_tree = [str(p) for p in mapped if BUILD in p.parents or SOURCE in p.parents]
    assert not from_tree, "loaded from the build or source tree:\n" + "\n".join(from_tree)
    # Whatever the package carries is the copy that runs.
    carried = {p.name for p in package.iterdir() if ".so" in p.name}
    for path in mapped:
        if path.name in carried:
            assert path.parent == package, f"{path.name} loaded from {path.parent}"
