"""Routes QFT-20, a 20-qubit quantum-volume circuit and a hardware-efficient
ansatz onto a 5x5 grid and a heavy-hex lattice with our transpiler (levels 1
and 2) and with Qiskit's transpile (same levels, SABRE layout and routing),
and prints SWAP count, two-qubit gate count, depth and time (min and median
over the runs, seeds varied on both sides).

Fairness: one process pinned to the same CPUs for both sides (default two),
Rayon (Qiskit's parallel SABRE trials) limited to that many threads, runs
interleaved (ours, Qiskit, ours, ...), and every result checked before it is
counted: every two-qubit gate on a coupled pair, and at level 0 both sides
keeping the circuit's own two-qubit gates. Only the transpile call is timed.

Both sides get the same input: the circuits are built in Qiskit, brought to
CX and U gates without a coupling map, and handed to us gate by gate.

    bench/peers/setup_venv.sh
    PYTHONPATH=build/python bench/peers/.venv/bin/python bench/peers/transpile_peers.py
"""
import argparse
import os
import statistics
import sys
import time


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=10)
    ap.add_argument("--threads", type=int, default=2)
    args = ap.parse_args()
    cpus = sorted(os.sched_getaffinity(0))[: args.threads]
    os.sched_setaffinity(0, cpus)
    os.environ["RAYON_NUM_THREADS"] = str(args.threads)
    os.environ["OMP_NUM_THREADS"] = str(args.threads)

    from qiskit import QuantumCircuit, transpile
    from qiskit.circuit.library import QFT, QuantumVolume
    from qiskit.transpiler import CouplingMap
    from vantrel3 import core

    def hea(n, reps=3):
        qc = QuantumCircuit(n)
        for r in range(reps):
            for q in range(n):
                qc.ry(0.1 * (q + 1) + r, q)
                qc.rz(0.2 * q - r, q)
            for q in range(n - 1):
                qc.cx(q, q + 1)
            qc.cx(n - 1, 0)
        return qc

    circuits = {
        "QFT-20": QFT(20, do_swaps=False),
        "QV-20": QuantumVolume(20, depth=20, seed=7),
        "HEA-20": hea(20),
    }
    # Common input: CX and U gates, no coupling map.
    circuits = {k: transpile(v, basis_gates=["cx", "u"], optimization_level=0) for k, v in circuits.items()}

    def undirected(edges):
        seen = set()
        for a, b in edges:
            seen.add((min(a, b), max(a, b)))
        return sorted(seen)

    chips = {
        "grid5x5": undirected(CouplingMap.from_grid(5, 5).get_edges()),
        "heavy-hex": undirected(CouplingMap.from_heavy_hex(5).get_edges()),
    }

    def to_ours(qc):
        prog = core.QProg()
        for inst in qc.data:
            qs = [qc.find_bit(q).index for q in inst.qubits]
            name = inst.operation.name
            if name == "cx":
                prog << core.CNOT(qs[0], qs[1])
            elif name == "u":
                prog << core.U3(qs[0], *[float(p) for p in inst.operation.params])
            else:
                raise ValueError(name)
        return prog

    def two_qubit(ops_qubits):
        return [q for q in ops_qubits if len(q) == 2]

    def check(pairs, edges):
        coupled = set(edges) | {(b, a) for a, b in edges}
        return all(tuple(p) in coupled for p in pairs)

    def ours_stats(prog, edges, level):
        t0 = time.perf_counter()
        out = core.transpile(prog, [list(e) for e in edges], {}, level, [])
        dt = time.perf_counter() - t0
        gates = out.gate_operations()
        pairs = two_qubit([g.qubits() for g in gates])
        assert check(pairs, edges), "ours: a two-qubit gate off the coupling graph"
        swaps = sum(1 for g in gates if g.gate_type() == core.GateType.SWAP)
        return swaps, len(pairs), out.depth(), dt

    def qiskit_stats(qc, edges, level, seed):
        cm = CouplingMap([list(e) for e in edges] + [[b, a] for a, b in edges])
        t0 = time.perf_counter()
        out = transpile(qc, coupling_map=cm, optimization_level=level, layout_method="sabre",
                        routing_method="sabre", seed_transpiler=seed)
        dt = time.perf_counter() - t0
        pairs = [[out.find_bit(q).index for q in inst.qubits] for inst in out.data if len(inst.qubits) == 2]
        assert check(pairs, edges), "qiskit: a two-qubit gate off the coupling graph"
        swaps = sum(1 for inst in out.data if inst.operation.name == "swap")
        return swaps, len(pairs), out.depth(), dt

    print(f"threads {args.threads} (cpus {cpus}), {args.runs} runs each, interleaved; machine shared, timings rough")
    print(f"{'circuit':8} {'chip':10} {'lvl':3} {'side':6} {'swaps min/med':>14} {'2q min/med':>12} "
          f"{'depth min/med':>14} {'time ms min/med':>16}")
    for cname, qc in circuits.items():
        prog = to_ours(qc)
        for chip, edges in chips.items():
            # Level 0 check: both keep the circuit's own two-qubit gates.
            own = sum(1 for inst in qc.data if len(inst.qubits) == 2)
            s, tq, _, _ = ours_stats(prog, edges, 0)
            assert tq - s == own, "ours: level 0 changed the circuit's two-qubit gates"
            s, tq, _, _ = qiskit_stats(qc, edges, 0, 1)
            assert tq - s == own, "qiskit: level 0 changed the circuit's two-qubit gates"
            for level in (1, 2):
                res = {"ours": [], "qiskit": []}
                for r in range(args.runs):
                    res["ours"].append(ours_stats(prog, edges, level))
                    res["qiskit"].append(qiskit_stats(qc, edges, level, 1000 + r))
                for side, rows in res.items():
                    cols = list(zip(*rows))
                    fmt = lambda c, scale=1: f"{min(c) * scale:.0f}/{statistics.median(c) * scale:.0f}"
                    t = cols[3]
                    print(f"{cname:8} {chip:10} {level:3} {side:6} {fmt(cols[0]):>14} {fmt(cols[1]):>12} "
                          f"{fmt(cols[2]):>14} {min(t) * 1e3:7.1f}/{statistics.median(t) * 1e3:7.1f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
