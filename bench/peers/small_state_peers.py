"""Gate rate on small states: the 10,000-gate circuits of bench_small_state_gates
(H, RX, CNOT, CZ, RZZ, a dense 2x2) on 4, 8, 12 and 16 qubits, in vantrel3
(CPUQVM::evolve and CPUQVM::run), qulacs (QuantumCircuit.update_quantum_state)
and Qiskit Aer (statevector, fusion off), with one thread and with all threads.

Fair by construction: every side runs with the same thread count (a child
process per count, pinned with `taskset -c 0-(T-1)`, OMP_NUM_THREADS=T set
before any simulator loads, Aer given max_parallel_threads=T); the final
states of the three simulators are checked equal before anything is timed;
the rounds interleave ours and theirs; each figure is the median over rounds
of the time per gate; only the simulation is inside the clock (circuits and
states are built before it, and our figure comes from the benchmark's own
loop).

Run from the repository root after bench/peers/setup_venv.sh and a Release build:
    bench/peers/.venv/bin/python bench/peers/small_state_peers.py [--qubits 4,8,12,16] [--threads 1,all] [--rounds 5]
"""
import argparse
import json
import math
import os
import statistics
import subprocess
import sys
import time

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
GATES = 10000


def circuit_rule(n):
    """The circuit of bench_small_state_gates.cpp (keep the two in step)."""
    out = []
    for i in range(GATES):
        kind, r = i % 6, i // 6
        a = (r * 5 + kind) % n
        b = (a + 1 + r % (n - 1)) % n
        theta = 0.1 + 0.001 * (i % 997)
        out.append((kind, a, b, theta))
    return out


def u3(theta, phi, lam):
    c, s = math.cos(theta / 2), math.sin(theta / 2)
    return np.array([[c, -np.exp(1j * lam) * s], [np.exp(1j * phi) * s, np.exp(1j * (phi + lam)) * c]])


DENSE = u3(0.3, 0.5, 0.7)


def ours_state(n):
    from vantrel3 import core as v
    prog = v.QProg()
    for kind, a, b, t in circuit_rule(n):
        g = [lambda: v.H(a), lambda: v.RX(a, t), lambda: v.CNOT(a, b), lambda: v.CZ(a, b),
             lambda: v.create_gate("RZZ", [a, b], [t]), lambda: v.U3(a, 0.3, 0.5, 0.7)][kind]()
        prog << g
    vm = v.CPUQVM()
    vm.run(prog, 1)
    return np.asarray(vm.result_state())


def qulacs_circuit(n):
    import qulacs
    from qulacs import gate as G
    # qulacs has used both signs for its rotations over its versions: take the
    # one that matches exp(-i t P / 2) on a probe.
    probe = qulacs.QuantumState(1)
    G.RX(0, 0.3).update_quantum_state(probe)
    sign = 1.0 if probe.get_vector()[1].imag < 0 else -1.0
    c = qulacs.QuantumCircuit(n)
    for kind, a, b, t in circuit_rule(n):
        if kind == 0:
            c.add_gate(G.H(a))
        elif kind == 1:
            c.add_gate(G.RX(a, sign * t))
        elif kind == 2:
            c.add_gate(G.CNOT(a, b))
        elif kind == 3:
            c.add_gate(G.CZ(a, b))
        elif kind == 4:
            c.add_gate(G.PauliRotation([a, b], [3, 3], sign * t))
        else:
            c.add_gate(G.DenseMatrix(a, DENSE))
    return c


def aer_circuit(n):
    from qiskit import QuantumCircuit
    from qiskit.circuit.library import UnitaryGate
    qc = QuantumCircuit(n)
    dense = UnitaryGate(DENSE)
    for kind, a, b, t in circuit_rule(n):
        if kind == 0:
            qc.h(a)
        elif kind == 1:
            qc.rx(t, a)
        elif kind == 2:
            qc.cx(a, b)
        elif kind == 3:
            qc.cz(a, b)
        elif kind == 4:
            qc.rzz(t, a, b)
        else:
            qc.append(dense, [a])
    return qc


def ours_time(binary, name, n):
    out = subprocess.run([binary, f"--benchmark_filter=^{name}/{n}$", "--benchmark_format=json",
                          "--benchmark_min_time=0.2"], check=True, capture_output=True, text=True).stdout
    b = json.loads(out)["benchmarks"][0]
    unit = {"ms": 1e-3, "us": 1e-6, "ns": 1e-9, "s": 1.0}[b["time_unit"]]
    return b["real_time"] * unit / GATES


def child(args):
    import qulacs
    from qiskit_aer import AerSimulator
    threads = int(os.environ["OMP_NUM_THREADS"])
    sim = AerSimulator(method="statevector", precision="double", fusion_enable=False, max_parallel_threads=threads)
    rows = []
    for n in [int(x) for x in args.qubits.split(",")]:
        qc_q = qulacs_circuit(n)
        qc_a = aer_circuit(n)
        st = qulacs.QuantumState(n)
        qc_q.update_quantum_state(st)
        mine = ours_state(n)
        # Aer runs nothing for a circuit without an output: the timed circuit
        # saves its final state too (one copy of 2^n amplitudes after 10,000 gates).
        qc_a.save_statevector()
        aer_state = np.asarray(sim.run(qc_a, shots=1).result().get_statevector())
        for peer, s in (("qulacs", st.get_vector()), ("aer", aer_state)):
            err = np.max(np.abs(mine - s))
            if err > 1e-9:
                sys.exit(f"{n} qubits: our final state and {peer}'s differ by {err}")
        times = {"evolve": [], "run": [], "qulacs": [], "aer": []}
        for _ in range(args.rounds):
            times["evolve"].append(ours_time(args.bench, "BM_SmallStateEvolve", n))
            st.set_zero_state()
            t0 = time.perf_counter()
            qc_q.update_quantum_state(st)
            times["qulacs"].append((time.perf_counter() - t0) / GATES)
            times["run"].append(ours_time(args.bench, "BM_SmallStateRun", n))
            times["aer"].append(sim.run(qc_a, shots=1).result().results[0].time_taken / GATES)
        med = {k: statistics.median(v) * 1e9 for k, v in times.items()}
        rows.append((n, threads, med))
    print(json.dumps(rows))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bench", default=os.path.join(ROOT, "build", "bench", "bench_small_state_gates"))
    ap.add_argument("--qubits", default="4,8,12,16")
    ap.add_argument("--threads", default="1,all")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--child", action="store_true")
    args = ap.parse_args()
    sys.path.insert(0, os.path.join(ROOT, "build", "python"))
    if args.child:
        child(args)
        return
    import qiskit_aer
    import qulacs
    print(f"qulacs {getattr(qulacs, '__version__', '?')}, qiskit-aer {qiskit_aer.__version__}; "
          f"ns per gate, medians of {args.rounds} interleaved rounds; ratio = our evolve / qulacs")
    print(f"{'n':>3} {'thr':>4} {'evolve':>9} {'run':>9} {'qulacs':>9} {'aer':>9} {'ratio':>6}")
    for t in args.threads.split(","):
        count = os.cpu_count() if t == "all" else int(t)
        env = dict(os.environ, OMP_NUM_THREADS=str(count))
        out = subprocess.run(["taskset", "-c", f"0-{count - 1}", sys.executable, __file__, "--child", "--bench",
                              args.bench, "--qubits", args.qubits, "--rounds", str(args.rounds)],
                             env=env, check=True, capture_output=True, text=True)
        for n, threads, m in json.loads(out.stdout):
            print(f"{n:>3} {threads:>4} {m['evolve']:>9.0f} {m['run']:>9.0f} {m['qulacs']:>9.0f} {m['aer']:>9.0f} "
                  f"{m['evolve'] / m['qulacs']:>6.2f}")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
