"""Times the gates of bench_cpu_kernels on qulacs and qiskit-aer and prints
our time, theirs and the ratio (ours / theirs; below 1 means we are faster).

Run through run_peers.sh, which prepares the virtual environment and builds
nothing: it expects the benchmark binary of a Release build.
"""
import argparse
import json
import math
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
    fn()  # warm-up (first touch, thread start)
    best = float("inf")
    for _ in range(reps):
        t0 = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - t0)
    return best


def qulacs_times(n, reps):
    import qulacs
    from qulacs import gate as G
    st = qulacs.QuantumState(n)
    st.set_Haar_random_state(1)
    times = {}
    for name, targets, controls, kind, m in gate_list(n):
        if kind == "h":
            g = G.H(targets[0])
        elif kind == "rx":
            g = G.RX(targets[0], 0.3)
        elif kind == "cnot":
            g = G.CNOT(targets[0], targets[1])
        elif kind == "cz":
            g = G.CZ(targets[0], targets[1])
        elif kind == "cx":
            g = G.CNOT(controls[0], targets[0])
        else:
            g = G.DenseMatrix(targets if len(targets) > 1 else targets[0], m)
            for c in controls:
                g.add_control_qubit(c, 1)
        times[(name, "double")] = time_reps(lambda: g.update_quantum_state(st), reps)
    return times


def aer_times(n, precision, reps):
    from qiskit import QuantumCircuit
    from qiskit_aer import AerSimulator
    sim = AerSimulator(method="statevector", precision=precision, fusion_enable=False, enable_truncation=False)
    times = {}

    def circuit(kind, targets, controls, m, count):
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

    def run(qc):
        return sim.run(qc, shots=1).result().results[0].time_taken

    lo, hi = 1, 1 + reps
    for name, targets, controls, kind, m in gate_list(n):
        if kind == "dense" and controls:
            continue  # a controlled unitary is decomposed by the transpiler first: not the same work
        a, b = circuit(kind, targets, controls, m, lo), circuit(kind, targets, controls, m, hi)
        run(a)
        ta = min(run(a) for _ in range(2))
        tb = min(run(b) for _ in range(2))
        times[(name, "float" if precision == "single" else "double")] = max(tb - ta, 1e-9) / (hi - lo)
    return times


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bench", required=True)
    ap.add_argument("--qubits", default="24,26")
    ap.add_argument("--reps", type=int, default=5)
    ap.add_argument("--min-time", default="0.3")
    args = ap.parse_args()
    import qiskit_aer
    import qulacs
    print(f"qulacs {getattr(qulacs, '__version__', '?')}, qiskit-aer {qiskit_aer.__version__}; "
          "times per gate in ms, ratio = ours / theirs")
    rows = []
    for n in [int(x) for x in args.qubits.split(",")]:
        mine = ours(args.bench, n, args.min_time)
        theirs = {"qulacs": qulacs_times(n, args.reps)}
        aer = aer_times(n, "double", args.reps)
        aer.update(aer_times(n, "single", args.reps))
        theirs["aer"] = aer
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
        rows.append([n, "Copy", "double", mine[("Copy", "double")] * 1e3, None, None, None, None])
        rows.append([n, "Copy", "float", mine[("Copy", "float")] * 1e3, None, None, None, None])
    fmt = lambda v, p: "-" if v is None else f"{v:.{p}f}"
    print(f"{'n':>3} {'gate':<20} {'prec':<6} {'ours':>9} {'qulacs':>9} {'ratio':>6} {'aer':>9} {'ratio':>6}")
    for n, g, p, o, q, qr, a, ar in rows:
        print(f"{n:>3} {g:<20} {p:<6} {fmt(o, 2):>9} {fmt(q, 2):>9} {fmt(qr, 2):>6} {fmt(a, 2):>9} {fmt(ar, 2):>6}")
    sys.stdout.flush()


if __name__ == "__main__":
    main()
