"""Adjoint gradients of one hardware-efficient ansatz: vantrel3 against
PennyLane's lightning.qubit (adjoint method) and qulacs (backprop).

Ansatz: `layers` times (RY on every qubit, RZ on every qubit, CNOT ladder);
observable: sum_i Z_i Z_{i+1} + 0.5 sum_i X_i. Gradients are taken with
respect to the standard angles, R(t) = exp(-i t P / 2).

Fair by construction:
  - every side runs in this one process, with the same thread count
    (OMP_NUM_THREADS and the BLAS variables, set before any simulator loads)
    and the same CPU set (--cpus, applied with sched_setaffinity);
  - the circuits, observables and tapes are built outside the clock; inside
    it is only the gradient call of each simulator;
  - the gradients of every side are checked equal (1e-8) before any timing;
  - rounds are interleaved (ours, lightning, qulacs, ours, ...) and each
    side's median over the rounds is reported;
  - --load starts one busy process with 8 spinning threads for the timed
    rounds and stops it afterwards (bench/peers/background.py).

Run from the repository root after bench/peers/setup_variational.sh:
    bench/peers/.venv/bin/python bench/peers/variational_peers.py --threads 1 --cpus 0
    bench/peers/.venv/bin/python bench/peers/variational_peers.py --threads 8 --cpus 0-7 --load
Timings on a machine shared with other work are rough; rerun on a quiet one.
"""
import argparse
import os
import statistics
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
HERE = os.path.dirname(os.path.abspath(__file__))


def parse_cpus(text):
    cpus = set()
    for part in text.split(","):
        if "-" in part:
            a, b = part.split("-")
            cpus.update(range(int(a), int(b) + 1))
        elif part:
            cpus.add(int(part))
    return cpus


def parse_args():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--threads", type=int, default=1, help="threads for every side (default 1)")
    p.add_argument("--cpus", default=None, help="CPU list for every side, e.g. 0-7 (default: first N CPUs)")
    p.add_argument("--cases", default="12x40,16x32,20x25", help="qubits x layers, comma separated")
    p.add_argument("--rounds", type=int, default=5, help="interleaved rounds (median reported), at least 5")
    p.add_argument("--load", action="store_true", help="time under one busy 8-thread background process")
    p.add_argument("--no-qulacs", action="store_true", help="leave qulacs out")
    return p.parse_args()


ARGS = parse_args()
# Thread settings before numpy or any simulator is loaded.
for var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS", "QULACS_NUM_THREADS"):
    os.environ[var] = str(ARGS.threads)
CPUS = parse_cpus(ARGS.cpus) if ARGS.cpus else set(sorted(os.sched_getaffinity(0))[: ARGS.threads])
os.sched_setaffinity(0, CPUS)
sys.path.insert(0, os.path.join(ROOT, "build", "python"))
sys.path.insert(0, HERE)

import numpy as np  # noqa: E402


def angles(n, layers):
    return np.sin(0.37 * np.arange(2 * n * layers) + 0.1)


def index(n, layer, axis, q):
    return (layer * 2 + axis) * n + q


def ours(n, layers, theta):
    from vantrel3 import core
    from vantrel3.ansatzer import ADJOINT_DIFF, Ansatzer

    a = Ansatzer()
    a.set_Param([layers, 2, n])
    for l in range(layers):
        for q in range(n):
            a << core.RY(q, a.Param([l, 0, q]))
        for q in range(n):
            a << core.RZ(q, a.Param([l, 1, q]))
        for q in range(n - 1):
            a << core.CNOT(q, q + 1)
    terms = {"Z%d Z%d" % (q, q + 1): 1.0 for q in range(n - 1)}
    terms.update({"X%d" % q: 0.5 for q in range(n)})
    h = core.Hamiltonian(terms)
    return lambda: np.array(a.get_gradients(theta, h, ADJOINT_DIFF).gradients())


def lightning(n, layers, theta):
    import pennylane as qml

    dev = qml.device("lightning.qubit", wires=n)
    ops = []
    for l in range(layers):
        for q in range(n):
            ops.append(qml.RY(theta[index(n, l, 0, q)], wires=q))
        for q in range(n):
            ops.append(qml.RZ(theta[index(n, l, 1, q)], wires=q))
        for q in range(n - 1):
            ops.append(qml.CNOT(wires=[q, q + 1]))
    obs = [qml.PauliZ(q) @ qml.PauliZ(q + 1) for q in range(n - 1)] + [qml.PauliX(q) for q in range(n)]
    h = qml.Hamiltonian([1.0] * (n - 1) + [0.5] * n, obs)
    # The tape is built once: the clock sees the device's adjoint pass only.
    tape = qml.tape.QuantumScript(ops, [qml.expval(h)], trainable_params=list(range(len(theta))))
    config = qml.devices.ExecutionConfig(gradient_method="adjoint")
    # Our parameters are in layer order (RY layer, RZ layer); so are the tape's.
    return lambda: np.array(dev.compute_derivatives(tape, config))


def qulacs(n, layers, theta):
    from qulacs import Observable, ParametricQuantumCircuit

    c = ParametricQuantumCircuit(n)
    for l in range(layers):
        # qulacs rotations are exp(+i t P / 2): the standard angle t is -t there.
        for q in range(n):
            c.add_parametric_RY_gate(q, -theta[index(n, l, 0, q)])
        for q in range(n):
            c.add_parametric_RZ_gate(q, -theta[index(n, l, 1, q)])
        for q in range(n - 1):
            c.add_CNOT_gate(q, q + 1)
    obs = Observable(n)
    for q in range(n - 1):
        obs.add_operator(1.0, "Z %d Z %d" % (q, q + 1))
    for q in range(n):
        obs.add_operator(0.5, "X %d" % q)
    return lambda: -np.array(c.backprop(obs))


def timed(fn):
    t0 = time.perf_counter()
    fn()
    return time.perf_counter() - t0


def main():
    cases = [tuple(int(x) for x in c.split("x")) for c in ARGS.cases.split(",")]
    rounds = max(5, ARGS.rounds)
    print("threads=%d cpus=%s rounds=%d load=%s" % (ARGS.threads, ",".join(map(str, sorted(CPUS))), rounds,
                                                   "8 spinning threads" if ARGS.load else "none"))
    print("%-7s %-7s %12s %14s %12s %12s %12s %s" % ("qubits", "params", "vantrel3 ms", "lightning ms", "qulacs ms",
                                                   "ours/light", "ours/qulacs", "max |diff|"))
    peers = [("lightning", lightning)] + ([] if ARGS.no_qulacs else [("qulacs", qulacs)])
    for n, layers in cases:
        theta = angles(n, layers)
        sides = [("vantrel3", ours(n, layers, theta))]
        for name, make in peers:
            try:
                sides.append((name, make(n, layers, theta)))
            except ImportError:
                pass
        # Gradients checked equal before anything is timed.
        reference = sides[0][1]()
        worst = 0.0
        for name, fn in sides[1:]:
            diff = float(np.max(np.abs(fn() - reference)))
            worst = max(worst, diff)
            if diff > 1e-8:
                print("%-7d %-7d gradients differ from %s by %.1e: not timed" % (n, theta.size, name, diff))
                sides = None
                break
        if sides is None:
            continue
        times = {name: [] for name, _ in sides}
        load = None
        if ARGS.load:
            from background import BackgroundLoad

            load = BackgroundLoad(threads=8)
            load.start()
            time.sleep(0.5)
        try:
            for _ in range(rounds):
                for name, fn in sides:
                    times[name].append(timed(fn))
        finally:
            if load is not None:
                load.stop()
        med = {name: statistics.median(t) * 1e3 for name, t in times.items()}
        light = med.get("lightning", float("nan"))
        qul = med.get("qulacs", float("nan"))
        print("%-7d %-7d %12.2f %14.2f %12.2f %12.2f %12.2f %.1e" % (
            n, theta.size, med["vantrel3"], light, qul, med["vantrel3"] / light, med["vantrel3"] / qul, worst))
        sys.stdout.flush()


if __name__ == "__main__":
    main()
