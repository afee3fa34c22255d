#!/usr/bin/env python3
"""Fails on an #include that breaks the library's layering.

The main chain, each layer built on the ones before it:

    utilities -> contract -> model -> matrices -> noise -> machines
              -> Pauli -> variational -> Python

The contract is the back-end contract (StateBackend.h: prepared gates,
prepared Pauli terms, the concept) and the kernel enumeration it names
(GateKernel.h). Both sides include it: the program model's gate table names
a kernel per kind, the back ends implement the contract.

Beside the chain:
- the back ends (the CPU state vector, the matrix-product state, the GPU
  state and its device code) stand on the utilities and the contract alone.
  They never see a gate kind or the gate preparation: gates reach them
  prepared. Only the machines (and the Python module and the umbrella
  header) include them; Pauli and variational code reach amplitudes through
  the machines' contract operations, never through a back end's own header.
- the compiler (IR builder and reader) and the text drawing stand on the
  model; a layer of the chain from the matrices up may use them.
- the transpiler (synthesis, transpiler, translation) stands on the matrices,
  the noise and the machines (and the compiler and the drawing); a layer of
  the chain from Pauli up may use it.

The gate preparation (GatePreparation.h), the adapters that turn the back
ends' named per-gate entries into prepared gates (NamedEntries.h and the
NamedEntries/ sources, the GPU state's entries) and the walker are machines.

Two upward links are part of the design, listed below with their reasons.
Any other upward include is reported with its file and line.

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
    "Core/Backend": "contract",
    "Core/QuantumCircuit": "model",
    "Core/QuantumCircuit/QuantumGate": "model",
    "Core/QuantumCircuit/GateUnitaryMatrix": "matrices",
    "Core/QuantumInformation": "matrices",
    "Core/Noise": "noise",
    "Core/QuantumMachine": "machines",
    "Core/QuantumMachine/NamedEntries": "machines",
    "Core/QuantumMachine/CPUQVM": "backends",
    "Core/QuantumMachine/MPSQVM": "backends",
    "GPU": "backends",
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
    # The GPU machine and the GPU state's named entries (kinds to prepared
    # gates) sit with the machines; the rest of the GPU folder is the back end.
    "GPU/GPUQVM.h": "machines",
    "GPU/GPUQVM.cpp": "machines",
    "GPU/QStateGPUEntries.cpp": "machines",
}

CHAIN = ["utilities", "contract", "model", "matrices", "noise", "machines", "pauli", "variational", "python"]
RANK = {name: i for i, name in enumerate(CHAIN)}
# Side layers: what each may include, and which layers may include it.
SIDE = {
    "backends": {
        "includes": {"utilities", "contract", "backends"},
        "included_by": {"machines", "python", "umbrella", "backends"},
    },
    "compiler": {
        "includes": {"utilities", "contract", "model", "compiler"},
        "included_by": {"matrices", "noise", "machines", "pauli", "variational", "python", "umbrella", "transpiler",
                        "compiler"},
    },
    "drawing": {
        "includes": {"utilities", "contract", "model", "drawing"},
        "included_by": {"matrices", "noise", "machines", "pauli", "variational", "python", "umbrella", "transpiler",
                        "drawing"},
    },
    "transpiler": {
        "includes": {"utilities", "contract", "model", "matrices", "noise", "machines", "compiler", "drawing",
                     "transpiler"},
        "included_by": {"pauli", "variational", "python", "umbrella", "transpiler"},
    },
}

# The upward links that are part of the design: (including file, included file).
LINKS = {
    # A program built from TarvikIR text (QProg(text)) hands the text to the
    # reader and builds itself from the nodes it collects.
    ("src/Core/QuantumCircuit/QProgFromIR.cpp", "include/Compiler/IRQProgNodeCollector.h"),
    ("src/Core/QuantumCircuit/QProgFromIR.cpp", "include/Compiler/QProgNodes.h"),
    # The CPU machine transpiles a large program before it runs it.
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
    if dst == "umbrella":
        return False
    if src in SIDE:
        return dst in SIDE[src]["includes"]
    if dst in SIDE:
        return src in SIDE[dst]["included_by"]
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
    # A documented link that no longer exists is a stale exception.
    for including, included in sorted(LINKS):
        path = os.path.join(ROOT, including)
        if not os.path.isfile(path):
            problems.append(f"{including}: listed as an upward link but missing; update scripts/check_layers.py")
            continue
        with open(path, encoding="utf-8", errors="replace") as f:
            found = any((m := INCLUDE.match(line)) and resolve(including, m.group(1)) == included for line in f)
        if not found:
            problems.append(f"{including}: listed as including {included}, which it no longer does; "
                            "update scripts/check_layers.py")
    if problems:
        print("Layer order broken:", file=sys.stderr)
        for p in problems:
            print("  " + p, file=sys.stderr)
        return 1
    print("check_layers: every include follows the layer order")
    return 0


if __name__ == "__main__":
    sys.exit(main())
