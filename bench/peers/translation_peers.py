"""Translates random circuits of 10^3 to 10^5 gates into a basis gate set
with our transpiler and with Qiskit's transpile (no coupling map, levels 0
and 1), and prints time (median and min over the runs) and gate counts by
kind for both.

Bases: {CZ, RX, RZ}, {CNOT, U3}, and a chip basis: ours {RPhi, CZ} with
virtual-Z phases through the chip entry plus the chip-instruction JSON,
Qiskit {r, cz} (its R gate is our RPhi).

Fairness: one process pinned to the same CPUs for both sides (default one),
Rayon and OpenMP limited to that many threads, runs interleaved (ours,
Qiskit, ours, ...), only the transpile call (and for the chip basis our JSON
writer) inside the clock. Before any timing, both results of the smallest
circuit are checked against the input unitary (up to a global phase; the
virtual-Z output up to one Z rotation per qubit at the end).

Both sides get the same input: one list of gates, built into a Qiskit
circuit and into our program.

    bench/peers/setup_venv.sh
    PYTHONPATH=build/python bench/peers/.venv/bin/python bench/peers/translation_peers.py
"""
import argparse
import os
import random
import statistics
import time


def random_gates(n_qubits, count, seed):
    rng = random.Random(seed)
    kinds = ["h", "x", "s", "t", "rx", "ry", "rz", "u3", "cx", "cz", "swap", "crz"]
    gates = []
    for _ in range(count):
        k = rng.choice(kinds)
        a, b = rng.sample(range(n_qubits), 2)
        angles = [rng.uniform(-3.1, 3.1) for _ in range(3)]
        gates.append((k, a, b, angles))
    return gates


def to_qiskit(gates, n):
    from qiskit import QuantumCircuit
    qc = QuantumCircuit(n)
    for k, a, b, t in gates:
        if k in ("h", "x", "s", "t"):
            getattr(qc, k)(a)
        elif k in ("rx", "ry", "rz"):
            getattr(qc, k)(t[0], a)
        elif k == "u3":
            qc.u(t[0], t[1], t[2], a)
        elif k in ("cx", "cz", "swap"):
            getattr(qc, k)(a, b)
        else:
            qc.crz(t[0], b, a)
    return qc


def to_ours(gates, n):
    from vantrel3 import core
    p = core.QProg()
    single = {"h": core.H, "x": core.X, "s": core.S, "t": core.T}
    for k, a, b, t in gates:
        if k in single:
            p << single[k](a)
        elif k == "rx":
            p << core.RX(a, t[0])
        elif k == "ry":
            p << core.RY(a, t[0])
        elif k == "rz":
            p << core.RZ(a, t[0])
        elif k == "u3":
            p << core.U3(a, t[0], t[1], t[2])
        elif k == "cx":
            p << core.CNOT(a, b)
        elif k == "cz":
            p << core.CZ(a, b)
        elif k == "swap":
            p << core.SWAP(a, b)
        else:
            p << core.QGate(core.GateType.RZ, [a], [b], [t[0]])
    return p


QISKIT_NAMES = {"cx": "CNOT", "cz": "CZ", "rx": "RX", "rz": "RZ", "u3": "U3", "r": "RPHI"}
TWO_QUBIT = {"CNOT", "CZ"}


def ours_counts(prog):
    counts = {}
    for g in prog.gate_operations():
        counts[g.name()] = counts.get(g.name(), 0) + 1
    return counts


def qiskit_counts(qc):
    return {QISKIT_NAMES.get(k, k.upper()): v for k, v in qc.count_ops().items()}


def check(label, ours_prog, qiskit_qc, original, virtual_z):
    import numpy as np
    from qiskit.quantum_info import Operator
    want = Operator(original).data
    mine = ours_prog.to_circuit().matrix()
    n = original.num_qubits
    if mine.shape[0] != want.shape[0]:  # unused top qubits
        full = np.zeros_like(want)
        full[: mine.shape[0], : mine.shape[1]] = mine
        mine = full
    if virtual_z:
        r = mine @ want.conj().T
        off = r - np.diag(np.diag(r))
        ok_ours = np.linalg.norm(off) < 1e-6
    else:
        ok_ours = abs(abs(np.trace(mine.conj().T @ want)) / want.shape[0] - 1) < 1e-6
    theirs = Operator(qiskit_qc).data
    ok_theirs = abs(abs(np.trace(theirs.conj().T @ want)) / want.shape[0] - 1) < 1e-6
    if not (ok_ours and ok_theirs):
        raise SystemExit(f"{label}: results differ from the input (ours {ok_ours}, qiskit {ok_theirs}, n={n})")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--threads", type=int, default=1)
    ap.add_argument("--sizes", default="1000,10000,100000")
    ap.add_argument("--qubits", type=int, default=8)
    args = ap.parse_args()
    cpus = sorted(os.sched_getaffinity(0))[: args.threads]
    os.sched_setaffinity(0, cpus)
    os.environ["RAYON_NUM_THREADS"] = str(args.threads)
    os.environ["OMP_NUM_THREADS"] = str(args.threads)

    from qiskit import transpile
    from vantrel3 import core

    chip = core.ChipBackend()
    chip.basic_gates = ["RPhi", "CZ"]
    chip.single_gate_time = 30
    chip.double_gate_time = 60
    bases = [
        ("{CZ,RX,RZ}", ["CZ", "RX", "RZ"], ["cz", "rx", "rz"], False),
        ("{CNOT,U3}", ["CNOT", "U3"], ["cx", "u3"], False),
        ("{RPhi,CZ}+VZ+JSON", None, ["r", "cz"], True),
    ]
    n = args.qubits
    sizes = [int(s) for s in args.sizes.split(",")]
    print(f"pinned to CPUs {cpus}, {args.threads} thread(s) each side, {args.runs} interleaved runs, {n} qubits")
    print(f"{'basis':20} {'gates':>7} {'lvl':>3} | {'ours med/min s':>17} {'qiskit med/min s':>17} {'ratio':>6} | "
          f"{'ours 2q':>7} {'qiskit 2q':>9} | ours kinds / qiskit kinds")
    for size in sizes:
        gates = random_gates(n, size, seed=size)
        qc = to_qiskit(gates, n)
        prog = to_ours(gates, n)
        for label, our_basis, their_basis, chip_form in bases:
            for level in (0, 1):
                def run_ours():
                    if chip_form:
                        out = core.transpile(prog, chip, {}, level)
                        out.to_instruction(chip, 0, False)
                        return out
                    return core.transpile(prog, [], {}, level, our_basis)

                def run_theirs():
                    return transpile(qc, basis_gates=their_basis, optimization_level=level, coupling_map=None,
                                     seed_transpiler=1)

                ours_out, theirs_out = run_ours(), run_theirs()
                if size == sizes[0]:
                    check(f"{label} level {level}", ours_out, theirs_out, qc, chip_form)
                t_ours, t_theirs = [], []
                for _ in range(args.runs):
                    t0 = time.perf_counter()
                    run_ours()
                    t_ours.append(time.perf_counter() - t0)
                    t0 = time.perf_counter()
                    run_theirs()
                    t_theirs.append(time.perf_counter() - t0)
                oc, tc = ours_counts(ours_out), qiskit_counts(theirs_out)
                o2 = sum(v for k, v in oc.items() if k in TWO_QUBIT)
                q2 = sum(v for k, v in tc.items() if k in TWO_QUBIT)
                mo, mt = statistics.median(t_ours), statistics.median(t_theirs)
                print(f"{label:20} {size:7d} {level:3d} | {mo:8.4f}/{min(t_ours):8.4f} {mt:8.4f}/{min(t_theirs):8.4f} "
                      f"{mo / mt:6.2f} | {o2:7d} {q2:9d} | {dict(sorted(oc.items()))} / {dict(sorted(tc.items()))}",
                      flush=True)


if __name__ == "__main__":
    main()
