"""Times the gates of bench_cpu_kernels on qulacs and qiskit-aer and prints
our time, theirs and the ratio (ours / theirs; below 1 means we are faster).

Fair by construction: the harness re-runs itself under `taskset -c 0-(T-1)`
with OMP_NUM_THREADS=T (our benchmark and qulacs read it, Aer gets
max_parallel_threads=T); every gate is first checked on a random 10-qubit
state, qulacs and Aer against a numpy reference; rounds interleave ours,
qulacs and Aer, and every side's figure is the median over rounds of the mean
time per gate in a round (ours: Google Benchmark's mean over its iterations;
qulacs: --reps applications; Aer: its experiment time of 1 + reps gates minus
that of one gate, divided by reps).

Run through run_peers.sh, which prepares the virtual environment and builds
nothing: it expects the benchmark binary of a Release build.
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


def random_unitary(k, seed):
    rng = np.random.default_rng(seed)
    d = 2**k
    z = rng.normal(size=(d, d)) + 1j * rng.normal(size=(d, d))
    q, r = np.linalg.qr(z)
    return q * (np.diag(r) / np.abs(np.diag(r)))


def gate_list(n):
    """(name, targets, controls, matrix or kind) shared by all three simulators."""
    mid = n // 2
    h = np.array([[1, 1], [1, -1]]) / math.sqrt(2)
    t = 0.3
    rx = np.array([[math.cos(t / 2), -1j * math.sin(t / 2)], [-1j * math.sin(t / 2), math.cos(t / 2)]])
    gates = [
        ("H", [mid], [], "h", h),
        ("H_q0", [0], [], "h", h),
        ("H_qlast", [n - 1], [], "h", h),
        ("RX", [mid], [], "rx", rx),
        ("U2x2", [mid], [], "dense", random_unitary(1, 1)),
        ("CNOT", [1, n - 2], [], "cnot", None),
        ("CZ", [1, n - 2], [], "cz", None),
        ("U4x4", [1, n - 2], [], "dense", random_unitary(2, 2)),
        ("CX_c1", [mid], [n - 1], "cx", None),
        ("CU2x2_c2", [mid], [0, n - 1], "dense", random_unitary(1, 1)),
        ("CMat3_c1", [2, mid, n - 2], [n - 1], "dense", random_unitary(3, 3)),
    ]
    for k in (3, 4, 5):
        u = random_unitary(k, 10 + k)
        gates.append((f"Mat{k}_high", list(range(n - k, n)), [], "dense", u))
        gates.append((f"Mat{k}_low", list(range(k)), [], "dense", u))
        gates.append((f"Mat{k}_mixed", [1] + list(range(n - k + 1, n)), [], "dense", u))
    return gates


def ours(binary, n, min_time):
    """One round of bench_cpu_kernels: mean time per gate over its iterations."""
    out = subprocess.run(
        [binary, f"--qubits={n}:{n}", "--benchmark_format=json", f"--benchmark_min_time={min_time}"],
        check=True, capture_output=True, text=True).stdout
    times = {}
    for b in json.loads(out)["benchmarks"]:
        gate, prec, _ = b["run_name"].split("/")[:3]
        unit = {"ms": 1e-3, "us": 1e-6, "ns": 1e-9, "s": 1.0}[b["time_unit"]]
        times[(gate, prec)] = b["real_time"] * unit
    return times


def time_reps(fn, reps):
    """Mean time per call over `reps` calls (the statistic of every side)."""
    t0 = time.perf_counter()
    for _ in range(reps):
        fn()
    return (time.perf_counter() - t0) / reps


def qulacs_rx_sign():
    """qulacs has used both signs for its rotations over its versions: the
    one that matches exp(-i t X / 2), from a probe."""
    import qulacs
    from qulacs import gate as G
    probe = qulacs.QuantumState(1)
    G.RX(0, 0.3).update_quantum_state(probe)
    return 1.0 if probe.get_vector()[1].imag < 0 else -1.0


RX_SIGN = 1.0


def qulacs_gate(n, targets, controls, kind, m):
    from qulacs import gate as G
    if kind == "h":
        return G.H(targets[0])
    if kind == "rx":
        return G.RX(targets[0], RX_SIGN * 0.3)
    if kind == "cnot":
        return G.CNOT(targets[0], targets[1])
    if kind == "cz":
        return G.CZ(targets[0], targets[1])
    if kind == "cx":
        return G.CNOT(controls[0], targets[0])
    g = G.DenseMatrix(targets if len(targets) > 1 else targets[0], m)
    for c in controls:
        g.add_control_qubit(c, 1)
    return g


def qulacs_times(n, reps, st):
    times = {}
    for name, targets, controls, kind, m in gate_list(n):
        g = qulacs_gate(n, targets, controls, kind, m)
        g.update_quantum_state(st)  # warm-up
        times[(name, "double")] = time_reps(lambda: g.update_quantum_state(st), reps)
    return times


def aer_gate_circuit(n, kind, targets, controls, m, count):
    from qiskit import QuantumCircuit
    qc = QuantumCircuit(n)
    for _ in range(count):
        if kind == "h":
            qc.h(targets[0])
        elif kind == "rx":
            qc.rx(0.3, targets[0])
        elif kind == "cnot":
            qc.cx(targets[0], targets[1])
        elif kind == "cz":
            qc.cz(targets[0], targets[1])
        elif kind == "cx":
            qc.cx(controls[0], targets[0])
        else:
            qc.unitary(m, targets)
    return qc


def aer_sim(precision, threads):
    from qiskit_aer import AerSimulator
    return AerSimulator(method="statevector", precision=precision, fusion_enable=False, enable_truncation=False,
                        max_parallel_threads=threads)


def aer_gates(n):
    # A controlled unitary is decomposed by the transpiler first: not the same work.
    return [g for g in gate_list(n) if not (g[3] == "dense" and g[2])]


def aer_times(n, precision, reps, threads):
    """Aer's own experiment time of 1 + reps gates minus that of one gate, per gate."""
    sim = aer_sim(precision, threads)
    times = {}
    run = lambda qc: sim.run(qc, shots=1).result().results[0].time_taken
    for name, targets, controls, kind, m in aer_gates(n):
        a = aer_gate_circuit(n, kind, targets, controls, m, 1)
        b = aer_gate_circuit(n, kind, targets, controls, m, 1 + reps)
        times[(name, "float" if precision == "single" else "double")] = max(run(b) - run(a), 1e-9) / reps
    return times


def apply_reference(state, n, targets, controls, m):
    """numpy: the gate's matrix on `targets` (bit j of the matrix index is
    targets[j]) where every control is 1; bit q of the state index is qubit q."""
    k = len(targets)
    idx = np.arange(2**n)
    free = np.ones(2**n, dtype=bool)
    for t in targets:
        free &= (idx >> t) & 1 == 0
    for c in controls:
        free &= (idx >> c) & 1 == 1
    offsets = np.array([sum(((r >> j) & 1) << t for j, t in enumerate(targets)) for r in range(2**k)])
    rows = idx[free][:, None] + offsets[None, :]
    out = state.copy()
    out[rows] = state[rows] @ np.asarray(m).T
    return out


def check_gates(n, threads):
    """Each gate of the list on a random state, qulacs and Aer against numpy."""
    import qiskit_aer  # noqa: F401  (adds set_statevector / save_statevector to circuits)
    import qulacs
    from qiskit import QuantumCircuit
    rng = np.random.default_rng(5)
    psi = rng.normal(size=2**n) + 1j * rng.normal(size=2**n)
    psi /= np.linalg.norm(psi)
    named = {"cnot": np.array([[1, 0, 0, 0], [0, 0, 0, 1], [0, 0, 1, 0], [0, 1, 0, 0]]),
             "cz": np.diag([1, 1, 1, -1])}
    sim = aer_sim("double", threads)
    for name, targets, controls, kind, m in gate_list(n):
        if kind == "cx":
            mat, tg, ct = np.array([[0, 1], [1, 0]]), targets, controls
        elif kind in ("cnot", "cz"):
            mat, tg, ct = named[kind], targets, controls  # targets[0] is the control: bit 0 of the matrix
        else:
            mat, tg, ct = m, targets, controls
        ref = apply_reference(psi, n, tg, ct, mat)
        st = qulacs.QuantumState(n)
        st.load(psi)
        qulacs_gate(n, targets, controls, kind, m).update_quantum_state(st)
        sides = {"qulacs": st.get_vector()}
        if not (kind == "dense" and controls):
            qc = QuantumCircuit(n)
            qc.set_statevector(psi)
            qc.compose(aer_gate_circuit(n, kind, targets, controls, m, 1), inplace=True)
            qc.save_statevector()
            sides["aer"] = np.asarray(sim.run(qc, shots=1).result().get_statevector())
        for side, s in sides.items():
            err = np.max(np.abs(s - ref))
            if err > 1e-9:
                sys.exit(f"{name}: {side}'s state differs from the reference by {err}")
    print(f"gates checked at {n} qubits: qulacs and Aer agree with the reference", flush=True)


def child(args):
    global RX_SIGN
    import qulacs
    RX_SIGN = qulacs_rx_sign()
    threads = int(os.environ["OMP_NUM_THREADS"])
    check_gates(10, threads)
    rows = []
    for n in [int(x) for x in args.qubits.split(",")]:
        st = qulacs.QuantumState(n)
        st.set_Haar_random_state(1)
        rounds = {"ours": [], "qulacs": [], "aer": []}
        for _ in range(args.rounds):  # interleaved: ours, qulacs, Aer in every round
            rounds["ours"].append(ours(args.bench, n, args.min_time))
            rounds["qulacs"].append(qulacs_times(n, args.reps, st))
            aer = aer_times(n, "double", args.reps, threads)
            aer.update(aer_times(n, "single", args.reps, threads))
            rounds["aer"].append(aer)
        del st
        med = {side: {k: statistics.median(r[k] for r in rs) for k in rs[0]} for side, rs in rounds.items()}
        mine, theirs = med["ours"], {"qulacs": med["qulacs"], "aer": med["aer"]}
        for name, *_ in gate_list(n):
            for prec in ("double", "float"):
                variants = [name + "_avx2", name + "_portable"] if name.startswith("Mat") else [name]
                for v in variants:
                    if (v, prec) not in mine:
                        continue
                    row = [n, v, prec, mine[(v, prec)] * 1e3]
                    for peer in ("qulacs", "aer"):
                        t = theirs[peer].get((name, prec))
                        row += [t * 1e3 if t else None, mine[(v, prec)] / t if t else None]
                    rows.append(row)
        for prec in ("double", "float"):
            for ref in ("Copy", "InPlace"):
                if (ref, prec) in mine:
                    rows.append([n, ref, prec, mine[(ref, prec)] * 1e3, None, None, None, None])
    fmt = lambda v, p: "-" if v is None else f"{v:.{p}f}"
    print(f"{'n':>3} {'gate':<20} {'prec':<6} {'ours':>9} {'qulacs':>9} {'ratio':>6} {'aer':>9} {'ratio':>6}")
    for n, g, p, o, q, qr, a, ar in rows:
        print(f"{n:>3} {g:<20} {p:<6} {fmt(o, 2):>9} {fmt(q, 2):>9} {fmt(qr, 2):>6} {fmt(a, 2):>9} {fmt(ar, 2):>6}")
    sys.stdout.flush()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bench", required=True)
    ap.add_argument("--qubits", default="24,26")
    ap.add_argument("--threads", type=int, default=8)
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--reps", type=int, default=10, help="gates per timing of qulacs and Aer")
    ap.add_argument("--min-time", default="0.1", help="seconds per benchmark of ours in each round")
    ap.add_argument("--child", action="store_true", help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.child:
        child(args)
        return
    import qiskit_aer
    import qulacs
    cpus = f"0-{args.threads - 1}"
    print(f"qulacs {getattr(qulacs, '__version__', '?')}, qiskit-aer {qiskit_aer.__version__}; {args.threads} "
          f"threads pinned to CPUs {cpus} on every side; times per gate in ms, medians of {args.rounds} "
          "interleaved rounds of means; ratio = ours / theirs", flush=True)
    env = dict(os.environ, OMP_NUM_THREADS=str(args.threads))
    sys.exit(subprocess.call(["taskset", "-c", cpus, sys.executable, os.path.abspath(__file__), "--child"]
                             + sys.argv[1:], env=env))


if __name__ == "__main__":
    main()
