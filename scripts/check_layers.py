#!/usr/bin/env python3
"""Fails on an #include that runs up the library's layer order.

The main chain, each layer built on the ones before it:

    utilities -> model -> matrices -> kernels -> machines and noise
              -> Pauli -> variational -> Python

Beside it: the compiler (IR builder and reader) and the text drawing stand
on the model; the transpiler (synthesis, transpiler, translation) stands on
the matrices and the machines and noise. A layer of the chain above the
model may use the compiler and the drawing, one above the machines the
transpiler. The umbrella header Vantrel3.h and the Python module see all.

The upward links that are part of the design are listed below by file:
QProg(text) runs the reader, QCircuit::matrix() runs a CPU machine per
basis column, and the machines' run transpiles large programs first. Any
other upward include is reported with its file and line.

Only the project's own quoted includes under include/ and src/ are
checked; tests, benchmarks and examples may include anything.
"""
import os
import re
import sys

# The checkout to check: the one holding this script, or the folder given.
ROOT = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Folder (below include/ or src/) -> layer; the longest matching folder wins.
FOLDERS = {
    "Core/Utilities": "utilities",
    "Core/QuantumCircuit": "model",
    "Core/QuantumCircuit/QuantumGate": "model",
    "Core/QuantumCircuit/GateUnitaryMatrix": "matrices",
    "Core/QuantumInformation": "matrices",
    "Core/QuantumMachine/CPUQVM": "kernels",
    "Core/QuantumMachine": "machines",
    "Core/QuantumMachine/MPSQVM": "machines",
    "Core/Noise": "machines",
    "GPU": "machines",
    "Pauli": "pauli",
    "Variational": "variational",
    "Python": "python",
    "Compiler": "compiler",
    "Visualization": "drawing",
    "Transpiler": "transpiler",
}
# Files whose layer is not their folder's.
FILES = {
    "Vantrel3.h": "umbrella",
    # The back-end contract and the kind-to-kernel mapping: the back ends
    # implement and use them, the simulated state calls through them.
    "Core/QuantumMachine/StateBackend.h": "kernels",
    "Core/QuantumMachine/GatePreparation.h": "kernels",
}

CHAIN = ["utilities", "model", "matrices", "kernels", "machines", "pauli", "variational", "python"]
RANK = {name: i for i, name in enumerate(CHAIN)}
# Side layers: what each may include, and the lowest chain layer that may include it.
SIDE = {
    "compiler": ({"utilities", "model"}, "matrices"),
    "drawing": ({"utilities", "model"}, "matrices"),
    "transpiler": ({"utilities", "model", "matrices", "kernels", "machines", "compiler", "drawing"}, "pauli"),
}

# The documented upward links: (including file, included file), paths from the root.
LINKS = {
    # QProg(text): a program built from TarvikIR text hands it to the reader.
    ("src/Core/QuantumCircuit/QProgFromIR.cpp", "include/Compiler/IRQProgNodeCollector.h"),
    ("src/Core/QuantumCircuit/QProgFromIR.cpp", "include/Compiler/QProgNodes.h"),
    # QCircuit::matrix(): the unitary of a circuit runs a CPU machine per basis column.
    ("src/Core/QuantumInformation/UnitarySimulation.cpp", "include/Core/QuantumMachine/CPUQVM.h"),
    ("src/Core/QuantumInformation/UnitarySimulation.cpp", "include/Core/Noise/NoiseModel.h"),
    # CPUQVM::run transpiles a program of more than 10 qubits before it runs it.
    ("src/Core/QuantumMachine/QVMRun.cpp", "include/Transpiler/Transpiler.h"),
}

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def layer_of(rel):
    """Layer of a path relative to the root (include/... or src/...), or None."""
    parts = rel.split("/", 1)
    if len(parts) != 2 or parts[0] not in ("include", "src"):
        return None
    inner = parts[1]
    if inner in FILES:
        return FILES[inner]
    best = None
    for folder, layer in FOLDERS.items():
        if os.path.dirname(inner) == folder or os.path.dirname(inner).startswith(folder + "/"):
            if best is None or len(folder) > len(best[0]):
                best = (folder, layer)
    return best[1] if best else None


def allowed(src, dst):
    if src == dst or src in ("umbrella", "python") or dst == "utilities":
        return True
    if src in SIDE:
        return dst in SIDE[src][0]
    if dst in SIDE:
        return RANK[src] >= RANK[SIDE[dst][1]]
    if dst == "umbrella":
        return False
    return RANK[dst] < RANK[src]


def resolve(including, target):
    """Path from the root of a quoted include, or None for one outside the project."""
    for base in (os.path.dirname(including), "include", "src"):
        rel = os.path.normpath(os.path.join(base, target))
        if os.path.isfile(os.path.join(ROOT, rel)):
            return rel
    return None


def main():
    problems = []
    unplaced = []
    for top in ("include", "src"):
        for dirpath, _, files in os.walk(os.path.join(ROOT, top)):
            for name in sorted(files):
                if not name.endswith((".h", ".hpp", ".cpp", ".cu", ".cuh", ".inc")):
                    continue
                rel = os.path.relpath(os.path.join(dirpath, name), ROOT)
                src_layer = layer_of(rel)
                if src_layer is None:
                    unplaced.append(rel)
                    continue
                with open(os.path.join(ROOT, rel), encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        target = resolve(rel, m.group(1))
                        if target is None:
                            continue
                        dst_layer = layer_of(target)
                        if dst_layer is None or allowed(src_layer, dst_layer) or (rel, target) in LINKS:
                            continue
                        problems.append(f"{rel}:{number}: {src_layer} includes {dst_layer} ({target})")
    for rel in unplaced:
        problems.append(f"{rel}: in no layer; add its folder to scripts/check_layers.py")
    if problems:
        print("Layer order broken:", file=sys.stderr)
        for p in problems:
            print("  " + p, file=sys.stderr)
        return 1
    print("check_layers: every include follows the layer order")
    return 0


if __name__ == "__main__":
    sys.exit(main())
