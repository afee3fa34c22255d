"""Adjoint gradients of one hardware-efficient ansatz in vantrel3, in
PennyLane's lightning.qubit (diff_method="adjoint") and in qulacs (backprop),
in one run: times, ratios, and agreement of the gradients to 1e-8.

Ansatz: `layers` times (RY on every qubit, RZ on every qubit, CNOT ladder);
observable: sum_i Z_i Z_{i+1} + 0.5 sum_i X_i. Gradients are taken with
respect to the standard angles, R(t) = exp(-i t P / 2).

Run from the repository root after bench/peers/setup_variational.sh:
    OMP_NUM_THREADS=1 PYTHONPATH=build/python bench/peers/.venv/bin/python bench/peers/variational_peers.py
"""
import os
import statistics
import sys
import time

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "build", "python"))

CASES = [(int(a), int(b)) for a, b in (c.split("x") for c in os.environ.get("CASES", "12x4,12x40,16x4,16x32,20x3").split(","))]


def angles(n, layers):
    count = 2 * n * layers
    return np.sin(0.37 * np.arange(count) + 0.1)


def index(n, layer, axis, q):
    return (layer * 2 + axis) * n + q


def timed(fn, reps):
    times, out = [], None
    for _ in range(reps):
        t0 = time.perf_counter()
        out = fn()
        times.append(time.perf_counter() - t0)
    return statistics.median(times), out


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


def pennylane(n, layers, theta):
    import pennylane as qml
    from pennylane import numpy as pnp

    dev = qml.device("lightning.qubit", wires=n)
    obs = [qml.PauliZ(q) @ qml.PauliZ(q + 1) for q in range(n - 1)] + [qml.PauliX(q) for q in range(n)]
    h = qml.Hamiltonian([1.0] * (n - 1) + [0.5] * n, obs)

    @qml.qnode(dev, diff_method="adjoint")
    def energy(p):
        for l in range(layers):
            for q in range(n):
                qml.RY(p[index(n, l, 0, q)], wires=q)
            for q in range(n):
                qml.RZ(p[index(n, l, 1, q)], wires=q)
            for q in range(n - 1):
                qml.CNOT(wires=[q, q + 1])
        return qml.expval(h)

    grad = qml.grad(energy)
    p = pnp.array(theta, requires_grad=True)
    return lambda: np.array(grad(p))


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


def main():
    print("OMP_NUM_THREADS=%s" % os.environ.get("OMP_NUM_THREADS", "(unset)"))
    print("%-8s %-7s %12s %14s %12s %10s %10s %s" % ("qubits", "params", "vantrel3 ms", "lightning ms",
                                                     "qulacs ms", "x lightning", "x qulacs", "max |diff|"))
    for n, layers in CASES:
        theta = angles(n, layers)
        reps = 5 if n <= 16 else 2
        t_ours, g_ours = timed(ours(n, layers, theta), reps)
        row = [n, theta.size, t_ours * 1e3]
        diffs = []
        for peer in (pennylane, qulacs):
            try:
                t_peer, g_peer = timed(peer(n, layers, theta), reps)
            except ImportError:
                row.append(float("nan"))
                continue
            row.append(t_peer * 1e3)
            diffs.append(float(np.max(np.abs(g_peer - g_ours))))
        ratios = [row[3] / row[2], row[4] / row[2]]
        worst = max(diffs) if diffs else float("nan")
        print("%-8d %-7d %12.2f %14.2f %12.2f %10.2f %10.2f %.1e %s" % (
            row[0], row[1], row[2], row[3], row[4], ratios[0], ratios[1], worst,
            "ok" if worst <= 1e-8 else "DIFFER"))


if __name__ == "__main__":
    main()
